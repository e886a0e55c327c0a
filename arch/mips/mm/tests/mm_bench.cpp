/*
 * Memory-management figures in executed instructions (instruction-counted
 * clock): clear_page and copy_page against plain one-word loops measured in
 * the same run, and the length of the generated TLB refill handler against
 * the shortest correct one.
 */
#include <asm/cpu-features.h>
#include <asm/cpu-info.h>
#include <asm/page.h>
#include <vorix/kbench.h>
#include <vorix/printk.h>
#include "refill.h"

namespace {

alignas(PAGE_SIZE) u8 bench_dst[PAGE_SIZE];
alignas(PAGE_SIZE) u8 bench_src[PAGE_SIZE];

constexpr unsigned int ITERS = 16;

/* The plain loops: one word per iteration, the store in the delay slot. */
void plain_clear(void *page)
{
	void *end;
	asm volatile(".set push\n.set noreorder\n"
		     "	addiu	%1, %0, 4096\n"
		     "1:	addiu	%0, %0, 4\n"
		     "	bne	%0, %1, 1b\n"
		     "	 sw	$0, -4(%0)\n"
		     ".set pop"
		     : "+r"(page), "=&r"(end)
		     :
		     : "memory");
}

void plain_copy(void *to, const void *from)
{
	void *end;
	u32 word;
	asm volatile(".set push\n.set noreorder\n"
		     "	addiu	%2, %0, 4096\n"
		     "1:	lw	%3, 0(%1)\n"
		     "	addiu	%1, %1, 4\n"
		     "	addiu	%0, %0, 4\n"
		     "	bne	%0, %2, 1b\n"
		     "	 sw	%3, -4(%0)\n"
		     ".set pop"
		     : "+r"(to), "+r"(from), "=&r"(end), "=&r"(word)
		     :
		     : "memory");
}

void clear_page_against_plain_store_loop(ktest *t)
{
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	u32 op = kbench_measure([] { clear_page(bench_dst); }, ITERS);
	u32 limit = kbench_measure([] { plain_clear(bench_dst); }, ITERS);

	kbench_report(t, "plain 4 KiB store loop", limit, 0);
	/* Goal: at most 1.1 times the plain loop. */
	kbench_report(t, "clear_page", op, limit * 11 / 10);
	kbench_report_ratio("clear_page", op, limit);
}

void copy_page_against_plain_copy_loop(ktest *t)
{
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	u32 op = kbench_measure([] { copy_page(bench_dst, bench_src); }, ITERS);
	u32 limit = kbench_measure([] { plain_copy(bench_dst, bench_src); }, ITERS);

	kbench_report(t, "plain 4 KiB copy loop", limit, 0);
	kbench_report(t, "copy_page", op, 0);
	kbench_report_ratio("copy_page", op, limit);
}

int refill_length() { return refill::length(); }

/*
 * The shortest correct refill handler for two-level tables reached through
 * pgd_current[Context >> 25], with only k0 and k1 free, in the Release 1
 * instructions the generator uses:
 *   this CPU's directory   mfc0 Context, lui, srl, addu, lw         5
 *   the directory entry    mfc0 BadVAddr, srl, sll, addu, lw        5
 *   the PTE pair           mfc0 Context, srl, andi, addu, lw, lw    6
 *   EntryLo0 and EntryLo1  srl, mtc0, srl, mtc0                     4
 *   tlbwr, eret                                                     2
 * 22, because each index computation consumes the register holding the
 * value it came from while the other register holds the running base, so
 * three coprocessor reads are needed; none of the loads can be dropped. The
 * TLB write hazard adds an ehb on Release 2 cores (23, the 24Kf) and a
 * no-op before and after tlbwr on the 4Kc (24).
 *
 * Release 2's rotr and ins do better on the 24Kf: one Context read serves
 * all three fields, each rotated into the low bits and inserted into the
 * page-aligned base it indexes (mfc0, lui, rotr 25, ins, lw; rotr 20, ins,
 * lw; rotr 23, ins, lw, lw; srl, mtc0, srl, mtc0; ehb, tlbwr, eret): 19.
 * The goal below is the Release 1 form, which the handler follows on every
 * processor; the Release 2 figure is printed beside it.
 */
int shortest_refill(int *r2_form)
{
	*r2_form = 0;
	if (cpu_data[0].kscratch_mask)
		return 0; /* a different handler shape: no bound here */
	if (current_cpu_type() == CPU_4KC)
		return 24;
	if (cpu_has_mips_r2_r6) {
		*r2_form = 19;
		return 23;
	}
	return 0;
}

void tlb_refill_handler_length(ktest *t)
{
	int r2_form;
	int len = refill_length();
	int shortest = shortest_refill(&r2_form);

	KASSERT_TRUE(t, len > 0);
	/* Goal: within two instructions of the shortest correct sequence. */
	kbench_report(t, "tlb refill handler", static_cast<u32>(len) * 100,
		      shortest ? static_cast<u32>(shortest + 2) * 100 : 0);
	if (shortest)
		kbench_report_ratio("tlb_refill", static_cast<u32>(len) * 100, static_cast<u32>(shortest) * 100);
	if (r2_form)
		kbench_report_ratio("tlb_refill_vs_r2_form", static_cast<u32>(len) * 100,
			     static_cast<u32>(r2_form) * 100);
}

const ktest_case cases[] = {
	KTEST_CASE(clear_page_against_plain_store_loop),
	KTEST_CASE(copy_page_against_plain_copy_loop),
	KTEST_CASE(tlb_refill_handler_length),
	{},
};

} // namespace

KTEST_SUITE(mm_bench, KTEST_LATE, cases);
