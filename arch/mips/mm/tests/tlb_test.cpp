/*
 * The generated TLB handlers and the TLB maintenance operations on the
 * running processor. QEMU keeps entries replaced by tlbwr reachable, so a
 * test that needs a refill to happen evicts every entry with tlbwi first.
 */
#include <asm/cpu-features.h>
#include <asm/cpu-info.h>
#include <asm/hazards.h>
#include <asm/mipsregs.h>
#include <asm/mmu_context.h>
#include <asm/nofault.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include <vorix/cmdline.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/irqflags.h>
#include <vorix/kernel.h>
#include <vorix/ktest.h>
#include <vorix/mm_types.h>
#include <vorix/printk.h>
#include <vorix/slab.h>
#include <vorix/smp.h>
#include <vorix/string.h>
#include "refill.h"

extern "C" {
extern unsigned long ebase;
extern unsigned long exception_handlers[32];
extern int temp_tlb_entry;
void handle_tlbl(void);
void handle_tlbs(void);
void handle_tlbm(void);
int add_temporary_entry(unsigned long entrylo0, unsigned long entrylo1, unsigned long entryhi,
			unsigned long pagemask);
}

namespace {

constexpr u32 TLBWR = 0x42000006, EHB = 0x000000c0;
/* A pair of pages in the mapped kernel area no one else uses at boot. */
constexpr unsigned long TEST_VA = 0xe0000000UL;

int refill_length() { return refill::length(); }

int probe(u32 entryhi)
{
	unsigned long flags;
	local_irq_save(flags);
	u32 old = read_c0_entryhi();
	write_c0_entryhi(entryhi);
	ehb();
	tlb_probe();
	int idx = static_cast<int>(read_c0_index());
	write_c0_entryhi(old);
	local_irq_restore(flags);
	return idx;
}

void write_entry(int idx, u32 entryhi, u32 lo0, u32 lo1)
{
	unsigned long flags;
	local_irq_save(flags);
	u32 old = read_c0_entryhi();
	write_c0_index(static_cast<u32>(idx));
	write_c0_entryhi(entryhi);
	write_c0_entrylo0(lo0);
	write_c0_entrylo1(lo1);
	write_c0_pagemask(0);
	tlb_write_indexed();
	write_c0_entryhi(old);
	local_irq_restore(flags);
}

/* A page-aligned frame of low memory for the test mapping. */
void *test_frame()
{
	static void *frame;
	if (!frame) {
		void *raw = kmalloc(2 * PAGE_SIZE, GFP_KERNEL);
		if (raw)
			frame = reinterpret_cast<void *>(ALIGN(reinterpret_cast<unsigned long>(raw), PAGE_SIZE));
	}
	return frame;
}

/* Map TEST_VA to the test frame with prot; the odd page of the pair stays
 * unmapped but global, so the loaded entry is global. */
pte_t *map_test_page(ktest *t, unsigned long prot)
{
	void *frame = test_frame();
	pte_t *ptep = pte_alloc_kernel(TEST_VA);

	if (!frame || !ptep) {
		ktest_fail(t, __FILE__, __LINE__, "no frame or page table");
		return nullptr;
	}
	set_pte(ptep, pfn_pte(__pa(frame) >> PAGE_SHIFT, prot | _CACHE_CACHABLE_NONCOHERENT));
	set_pte(ptep + 1, _PAGE_GLOBAL);
	local_flush_tlb_all();
	return ptep;
}

void unmap_test_page(pte_t *ptep)
{
	set_pte(ptep, _PAGE_GLOBAL);
	local_flush_tlb_one(TEST_VA);
}

void refill_handler_is_generated_at_vector(ktest *t)
{
	const u32 *v = reinterpret_cast<const u32 *>(ebase);
	int len = refill_length();
	int expect;

	if (current_cpu_type() == CPU_4KC)
		expect = 24; /* nop, tlbwr, nop */
	else if (cpu_has_mips_r2_r6 && !cpu_data[0].kscratch_mask)
		expect = 23; /* ehb, tlbwr */
	else
		expect = len;
	printk(KERN_INFO "tlb: refill handler %d instructions\n", len);
	KEXPECT_EQ(t, len, expect);
	KASSERT_TRUE(t, len > 3);
	/* Without KScratch the directory comes from pgd_current via Context. */
	if (!cpu_data[0].kscratch_mask)
		KEXPECT_EQ(t, v[0], 0x401b2000u); /* mfc0 k1, Context */
	if (current_cpu_type() == CPU_4KC) {
		KEXPECT_EQ(t, v[len - 3], TLBWR);
	} else if (cpu_has_mips_r2_r6) {
		KEXPECT_EQ(t, v[len - 3], EHB);
		KEXPECT_EQ(t, v[len - 2], TLBWR);
	}
	/* The rest of the vector is no-ops. */
	for (int i = len; i < 64; i++)
		KEXPECT_EQ(t, v[i], 0u);
	KEXPECT_EQ(t, exception_handlers[1], reinterpret_cast<unsigned long>(handle_tlbm));
	KEXPECT_EQ(t, exception_handlers[2], reinterpret_cast<unsigned long>(handle_tlbl));
	KEXPECT_EQ(t, exception_handlers[3], reinterpret_cast<unsigned long>(handle_tlbs));
	KEXPECT_NE(t, reinterpret_cast<const u32 *>(handle_tlbl)[0], 0u);
	KEXPECT_EQ(t, pgd_current[smp_processor_id()], reinterpret_cast<unsigned long>(swapper_pg_dir));
}

void refill_maps_kernel_page_and_flush_removes_it(ktest *t)
{
	pte_t *ptep = map_test_page(t, __PAGE_KERNEL_BITS);
	if (!ptep)
		return;
	auto *low = static_cast<volatile u32 *>(test_frame());
	auto *mapped = reinterpret_cast<volatile u32 *>(TEST_VA);

	low[0] = 0x12345678;
	low[1023] = 0x9abcdef0;
	KEXPECT_TRUE(t, probe(TEST_VA) < 0); /* evicted: the next touch refills */
	KEXPECT_EQ(t, mapped[0], 0x12345678u);
	KEXPECT_EQ(t, mapped[1023], 0x9abcdef0u);
	int idx = probe(TEST_VA);
	KEXPECT_TRUE(t, idx >= 0);
	mapped[2] = 0x55aa55aa;
	KEXPECT_EQ(t, low[2], 0x55aa55aau);

	/* A second touch hits the same entry: no new refill. */
	(void)mapped[3];
	KEXPECT_EQ(t, probe(TEST_VA), idx);

	local_flush_tlb_one(TEST_VA);
	KEXPECT_TRUE(t, probe(TEST_VA) < 0);
	/* The next touch refills it again. */
	KEXPECT_EQ(t, mapped[0], 0x12345678u);
	KEXPECT_TRUE(t, probe(TEST_VA) >= 0);
	local_flush_tlb_kernel_range(TEST_VA, TEST_VA + PAGE_SIZE);
	KEXPECT_TRUE(t, probe(TEST_VA) < 0);
	unmap_test_page(ptep);
}

void fast_paths_set_valid_then_dirty(ktest *t)
{
	/* Present and writable, but neither valid nor dirty yet. */
	pte_t *ptep = map_test_page(t, _PAGE_PRESENT | _PAGE_WRITE | _PAGE_GLOBAL);
	if (!ptep)
		return;
	auto *low = static_cast<volatile u32 *>(test_frame());
	auto *mapped = reinterpret_cast<volatile u32 *>(TEST_VA);

	low[5] = 0xcafef00d;
	KEXPECT_EQ(t, mapped[5], 0xcafef00du);
	KEXPECT_EQ(t, *ptep & 0x198, static_cast<unsigned long>(_PAGE_ACCESSED | _PAGE_VALID));

	mapped[6] = 0x0badf00d; /* a modify exception, resolved in place */
	KEXPECT_EQ(t, low[6], 0x0badf00du);
	KEXPECT_EQ(t, *ptep & 0x198, 0x198ul);
	unmap_test_page(ptep);
}

void fast_paths_send_bad_accesses_to_the_fault_handler(ktest *t)
{
	u32 val = 1;
	int err;
	unsigned long addr = TEST_VA;

	/* Not present: the load fast path gives up, the fault is fixed up. */
	pte_t *ptep = map_test_page(t, _PAGE_GLOBAL);
	if (!ptep)
		return;
	__nofault_load("lw", addr, val, err);
	KEXPECT_EQ(t, err, -EFAULT);
	KEXPECT_EQ(t, val, 0u);
	__nofault_store("sw", addr, 7u, err);
	KEXPECT_EQ(t, err, -EFAULT);

	/* Present but read-only: reads work, a store faults. */
	set_pte(ptep, pfn_pte(__pa(test_frame()) >> PAGE_SHIFT,
			      _PAGE_PRESENT | _PAGE_GLOBAL | _CACHE_CACHABLE_NONCOHERENT));
	local_flush_tlb_all();
	static_cast<volatile u32 *>(test_frame())[0] = 42;
	__nofault_load("lw", addr, val, err);
	KEXPECT_EQ(t, err, 0);
	KEXPECT_EQ(t, val, 42u);
	__nofault_store("sw", addr, 7u, err);
	KEXPECT_EQ(t, err, -EFAULT);
	KEXPECT_EQ(t, static_cast<volatile u32 *>(test_frame())[0], 42u);
	unmap_test_page(ptep);
}

void flush_range_probes_within_threshold_and_drops_above(ktest *t)
{
	static struct mm_struct mm;
	static struct vm_area_struct vma;
	int cpu = smp_processor_id();
	int top = cpu_data[cpu].tlbsize - 1;
	u64 saved_cache = asid_cache(cpu);

	vma.vm_mm = &mm;
	mm.cpu_bitmap = 0;
	cpu_context(cpu, &mm) = 0;

	/* Never ran here: nothing is touched. */
	write_entry(top, 0x00400000 | 0x42, (0x100u << 6) | 2, 0);
	cpu_context(cpu, &mm) = 0;
	local_flush_tlb_range(&vma, 0x00400000, 0x00402000);
	KEXPECT_EQ(t, probe(0x00400000 | 0x42), top);

	/* An ASID here: the pair is probed and invalidated. */
	cpu_context(cpu, &mm) = (asid_cache(cpu) & ~0xffull) | 0x42;
	local_flush_tlb_range(&vma, 0x00400000, 0x00402000);
	KEXPECT_TRUE(t, probe(0x00400000 | 0x42) < 0);

	/* Above the threshold the ASID is dropped instead. */
	int threshold = cpu_data[cpu].tlbsizeftlbsets ? cpu_data[cpu].tlbsize / 8 : cpu_data[cpu].tlbsize / 2;
	write_entry(top, 0x00400000 | 0x42, (0x100u << 6) | 2, 0);
	local_flush_tlb_range(&vma, 0x00400000, 0x00400000 + static_cast<unsigned long>(threshold + 2) * 8192);
	KEXPECT_EQ(t, cpu_context(cpu, &mm), 0ull); /* not live here: context cleared */
	KEXPECT_EQ(t, probe(0x00400000 | 0x42), top); /* no entry invalidated */

	local_flush_tlb_all();
	KEXPECT_TRUE(t, probe(0x00400000 | 0x42) < 0);
	asid_cache(cpu) = saved_cache;
}

void asid_rollover_flushes_and_stales_other_spaces(ktest *t)
{
	static struct mm_struct a, b;
	int cpu = smp_processor_id();
	u64 saved_cache = asid_cache(cpu);
	int top = cpu_data[cpu].tlbsize - 1;
	unsigned long flags;

	local_irq_save(flags);
	u32 saved_entryhi = read_c0_entryhi();
	asid_cache(cpu) = 0x3fe;
	get_new_mmu_context(&a);
	KEXPECT_EQ(t, cpu_context(cpu, &a), 0x3ffull);

	write_entry(top, 0x00400000 | 0x17, (0x100u << 6) | 2, 0);
	get_new_mmu_context(&b); /* low byte wraps: a new generation */
	KEXPECT_EQ(t, cpu_context(cpu, &b), 0x400ull);
	KEXPECT_TRUE(t, probe(0x00400000 | 0x17) < 0);

	/* b is current; a is of the old generation and is renewed. */
	check_mmu_context(&b);
	KEXPECT_EQ(t, cpu_context(cpu, &b), 0x400ull);
	check_mmu_context(&a);
	KEXPECT_EQ(t, cpu_context(cpu, &a), 0x401ull);

	/* Dropping a live context hands it a fresh ASID in EntryHi at once. */
	a.cpu_bitmap = 1UL << cpu;
	drop_mmu_context(&a);
	KEXPECT_EQ(t, cpu_context(cpu, &a), 0x402ull);
	KEXPECT_EQ(t, read_c0_entryhi() & 0xff, 0x02u);
	/* Not live here: the context is cleared, EntryHi left alone. */
	b.cpu_bitmap = 0;
	write_c0_entryhi(saved_entryhi);
	drop_mmu_context(&b);
	KEXPECT_EQ(t, cpu_context(cpu, &b), 0ull);
	KEXPECT_EQ(t, read_c0_entryhi(), saved_entryhi);

	write_c0_entryhi(saved_entryhi);
	asid_cache(cpu) = saved_cache;
	local_irq_restore(flags);
}

void temporary_entries_stop_at_wired(ktest *t)
{
	int saved = temp_tlb_entry;
	unsigned long flags;

	local_irq_save(flags);
	u32 wired = read_c0_wired();
	write_c0_wired(2);
	temp_tlb_entry = 4;
	KEXPECT_EQ(t, add_temporary_entry(0, 0, 0x00600000, 0), 0); /* index 3 */
	KEXPECT_EQ(t, add_temporary_entry(0, 0, 0x00602000, 0), 0); /* index 2 */
	KEXPECT_EQ(t, add_temporary_entry(0, 0, 0x00604000, 0), -ENOSPC);
	KEXPECT_EQ(t, probe(0x00602000), 2);
	local_flush_tlb_all(); /* above the test's wired count: the temporaries go */
	KEXPECT_TRUE(t, probe(0x00602000) < 0);
	write_c0_wired(wired);
	temp_tlb_entry = saved;
	local_irq_restore(flags);
}

/* "ntlb=N" (2..tlbsize) leaves N entries to the random replacement by
 * wiring the others; other values, or none, leave Wired at 0. */
void ntlb_option_wires_the_rest_of_the_tlb(ktest *t)
{
	int tlbsize = current_cpu_data.tlbsize;
	int n = 0;
	const char *opt = strstr(boot_command_line, "ntlb=");

	if (opt) {
		char *s = const_cast<char *>(opt + 5);
		get_option(&s, &n);
	}
	u32 expect = (n > 1 && n <= tlbsize) ? static_cast<u32>(tlbsize - n) : 0;
	KEXPECT_EQ(t, read_c0_wired() & 0xffff, expect);
}

const ktest_case tlb_cases[] = {
	KTEST_CASE(ntlb_option_wires_the_rest_of_the_tlb),
	KTEST_CASE(refill_handler_is_generated_at_vector),
	KTEST_CASE(refill_maps_kernel_page_and_flush_removes_it),
	KTEST_CASE(fast_paths_set_valid_then_dirty),
	KTEST_CASE(fast_paths_send_bad_accesses_to_the_fault_handler),
	KTEST_CASE(flush_range_probes_within_threshold_and_drops_above),
	KTEST_CASE(asid_rollover_flushes_and_stales_other_spaces),
	KTEST_CASE(temporary_entries_stop_at_wired),
	{},
};

} // namespace

KTEST_SUITE(tlb, KTEST_EARLY, tlb_cases);
