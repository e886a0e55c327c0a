/*
 * Costs of faults and unmapping in executed instructions (instruction-
 * counted clock), each against a limit measured in the same run.
 */
#include <asm/mipsregs.h>
#include <asm/uaccess.h>
#include <uapi/vorix/mman.h>
#include <vorix/gfp.h>
#include <vorix/kbench.h>
#include <vorix/ktest.h>
#include <vorix/mm.h>
#include <vorix/mman.h>
#include <vorix/uaccess.h>

#include "../../kernel/sched/tests/sched_fixture.h"
#include "fault_fixture.h"

namespace {

using namespace fault_fixture;

constexpr unsigned long BASE = 0x00400000;

/* Ticks of one run of body, interrupts off. */
template <typename F> u64 ticks_of(F &&body)
{
	unsigned long flags;
	local_irq_save(flags);
	const u32 start = read_c0_count();
	body();
	const u32 end = read_c0_count();
	local_irq_restore(flags);
	return end - start;
}

alignas(PAGE_SIZE) u8 bench_dst[PAGE_SIZE];
alignas(PAGE_SIZE) u8 bench_src[PAGE_SIZE];

/* The plain loops of the limits: eight words per iteration. */
void unrolled_clear(void *page)
{
	void *end;
	asm volatile(".set push\n.set noreorder\n"
		     "	addiu	%1, %0, 4096\n"
		     "1:	sw	$0, 0(%0)\n"
		     "	sw	$0, 4(%0)\n"
		     "	sw	$0, 8(%0)\n"
		     "	sw	$0, 12(%0)\n"
		     "	sw	$0, 16(%0)\n"
		     "	sw	$0, 20(%0)\n"
		     "	sw	$0, 24(%0)\n"
		     "	addiu	%0, %0, 32\n"
		     "	bne	%0, %1, 1b\n"
		     "	 sw	$0, -4(%0)\n"
		     ".set pop"
		     : "+r"(page), "=&r"(end)
		     :
		     : "memory");
}

void unrolled_copy(void *to, const void *from)
{
	void *end;
	u32 w0, w1, w2, w3;
	asm volatile(".set push\n.set noreorder\n"
		     "	addiu	%2, %0, 4096\n"
		     "1:	lw	%3, 0(%1)\n"
		     "	lw	%4, 4(%1)\n"
		     "	lw	%5, 8(%1)\n"
		     "	lw	%6, 12(%1)\n"
		     "	sw	%3, 0(%0)\n"
		     "	sw	%4, 4(%0)\n"
		     "	sw	%5, 8(%0)\n"
		     "	sw	%6, 12(%0)\n"
		     "	lw	%3, 16(%1)\n"
		     "	lw	%4, 20(%1)\n"
		     "	lw	%5, 24(%1)\n"
		     "	lw	%6, 28(%1)\n"
		     "	sw	%3, 16(%0)\n"
		     "	sw	%4, 20(%0)\n"
		     "	sw	%5, 24(%0)\n"
		     "	addiu	%1, %1, 32\n"
		     "	addiu	%0, %0, 32\n"
		     "	bne	%0, %2, 1b\n"
		     "	 sw	%6, -4(%0)\n"
		     ".set pop"
		     : "+r"(to), "+r"(from), "=&r"(end), "=&r"(w0), "=&r"(w1), "=&r"(w2), "=&r"(w3)
		     :
		     : "memory");
}

/*
 * A trap round trip: a load from a user address while no address space is
 * live. The refill finds no entry, the exception's handler finds the
 * copy's fix-up, and the copy returns.
 */
u32 trap_round_trip(void)
{
	u32 v;
	const void __user *unmapped = reinterpret_cast<const void __user *>(0x1000);
	return kbench_measure([&] { (void)raw_copy_from_user(&v, unmapped, 4); }, 64);
}

/* Faults taken per operation, in hundredths. */
u32 traps_per_op(unsigned long faults, unsigned long ops) { return static_cast<u32>(faults * 100 / ops); }

/* The limit: an order-0 page allocated and freed through the per-CPU lists. */
u32 order0_pair(void)
{
	return kbench_measure(
		[] {
			struct page *p = alloc_page(GFP_KERNEL);
			if (p)
				__free_page(p);
		},
		256);
}

/*
 * munmap of 1024 written pages of one area, per page: the area taken out
 * of the tree, its entries removed through the gather, the pages freed
 * after the flush, the page table freed and the commitment returned.
 */
void unmap_1024_written_pages_per_page(ktest *t)
{
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	constexpr unsigned long NR = 1024;
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm);

	unsigned long addr = 0;
	int err = -1;
	u64 used = 0;
	long written = 0;
	sched_test::on_thread([&] {
		adopt_mm(mm);
		addr = vm_mmap(nullptr, 0, NR * PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, 0);
		if (!IS_ERR_VALUE(addr)) {
			u32 __user *page = static_cast<u32 __user *>(user_addr(addr));
			for (unsigned long i = 0; i < NR; i++)
				(void)put_user(static_cast<u32>(i), page + i * PAGE_SIZE / sizeof(u32));
			written = rss(mm, MM_ANONPAGES);
			used = ticks_of([&] { err = vm_munmap(addr, NR * PAGE_SIZE); });
		}
		release_mm(mm);
	});
	KASSERT_TRUE(t, !IS_ERR_VALUE(addr));
	KEXPECT_EQ(t, written, static_cast<long>(NR));
	KEXPECT_EQ(t, err, 0);
	KEXPECT_EQ(t, rss(mm, MM_ANONPAGES), 0);

	const u32 op = kbench_ticks_to_centi(used, NR);
	const u32 limit = order0_pair();
	kbench_report(t, "order-0 alloc+free pair", limit, 0);
	kbench_report(t, "munmap of a written page (1024 in one area)", op, 0);
	/* Goal: at most 1.25 times the pair. */
	kbench_report_ratio("munmap_1024_per_page", op, limit);
	destroy_mm(mm);
}

constexpr unsigned long NR_TOUCH = 256;

/* A first store to each of NR_TOUCH pages from BASE of an adopted space,
 * timed on a thread of its own, beside a trap round trip timed there. */
struct touch_run {
	u32 trap;              /* one trap round trip */
	u64 used;              /* ticks of all the stores */
	unsigned long faults;  /* faults they took */
};

struct touch_run touch_each_page(struct mm_struct *mm)
{
	struct touch_run run = {};

	sched_test::on_thread([&] {
		run.trap = trap_round_trip();
		adopt_mm(mm);
		const unsigned long faults0 = vm_event(PGFAULT);
		run.used = ticks_of([] {
			u32 __user *page = static_cast<u32 __user *>(user_addr(BASE));
			for (unsigned long i = 0; i < NR_TOUCH; i++)
				(void)put_user(static_cast<u32>(i), page + i * PAGE_SIZE / sizeof(u32));
		});
		run.faults = vm_event(PGFAULT) - faults0;
		release_mm(mm);
	});
	return run;
}

/* First writes to fresh anonymous pages of an adopted space: a trap, a
 * zeroed page, an entry. */
void first_write_to_fresh_pages(ktest *t)
{
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm);
	KASSERT_TRUE(t, add_anon(mm, BASE, BASE + NR_TOUCH * PAGE_SIZE));
	const struct touch_run run = touch_each_page(mm);
	KEXPECT_EQ(t, rss(mm, MM_ANONPAGES), static_cast<long>(NR_TOUCH));

	const u32 op = kbench_ticks_to_centi(run.used, NR_TOUCH);
	const u32 clear = kbench_measure([] { unrolled_clear(bench_dst); }, 16);
	kbench_report(t, "trap round trip", run.trap, 0);
	kbench_report(t, "8x-unrolled 4 KiB store loop", clear, 0);
	kbench_report(t, "first write to a fresh anonymous page", op, 0);
	/* Goal: at most 1.5 times a trap and a zeroed page. */
	kbench_report_ratio("first_write", op, run.trap + clear);
	kbench_report_ratio("first_write_traps_per_op", traps_per_op(run.faults, NR_TOUCH), 100);
	destroy_mm(mm);
}

/* First writes to pages shared copy-on-write with a parent: a trap, a
 * copied page, an entry. */
void copy_on_write_first_write(ktest *t)
{
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	struct mm_struct *parent = create_mm();
	struct mm_struct *child = create_mm();
	KASSERT_TRUE(t, parent && child);
	struct vm_area_struct *pvma = add_anon(parent, BASE, BASE + NR_TOUCH * PAGE_SIZE);
	KASSERT_TRUE(t, pvma);
	for (unsigned long i = 0; i < NR_TOUCH; i++)
		KASSERT_EQ(t, fault(parent, BASE + i * PAGE_SIZE, FAULT_FLAG_WRITE), 0u);
	KASSERT_TRUE(t, dup_area(child, pvma));
	const struct touch_run run = touch_each_page(child);
	/* Every page was copied: none is shared any more. */
	KEXPECT_EQ(t, page_mapcount(page_at(parent, BASE)), 1);
	KEXPECT_NE(t, page_at(parent, BASE), page_at(child, BASE));

	const u32 op = kbench_ticks_to_centi(run.used, NR_TOUCH);
	const u32 copy = kbench_measure([] { unrolled_copy(bench_dst, bench_src); }, 16);
	kbench_report(t, "8x-unrolled 4 KiB copy loop", copy, 0);
	kbench_report(t, "copy-on-write first write", op, 0);
	/* Goal: at most 1.4 times a trap and a copied page. */
	kbench_report_ratio("cow_first_write", op, run.trap + copy);
	kbench_report_ratio("cow_first_write_traps_per_op", traps_per_op(run.faults, NR_TOUCH), 100);
	destroy_mm(child);
	destroy_mm(parent);
}

const ktest_case cases[] = {
	KTEST_CASE(first_write_to_fresh_pages),
	KTEST_CASE(copy_on_write_first_write),
	KTEST_CASE(unmap_1024_written_pages_per_page),
	{},
};

} // namespace

KTEST_SUITE(fault_bench, KTEST_LATE, cases);
