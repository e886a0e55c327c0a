/*
 * The software-managed TLB of the running CPU: boot set-up, invalidation,
 * loading an entry after a page-table change, wired and temporary entries,
 * ASID allocation with a generation counter, and the diagnostic dump.
 * Every operation is local and runs with interrupts off, since EntryHi
 * (the current ASID), Index and EntryLo are shared with the refill handler.
 */
#include <asm/cacheflush.h>
#include <asm/cpu-features.h>
#include <asm/cpu-info.h>
#include <asm/hazards.h>
#include <asm/mipsregs.h>
#include <asm/mmu_context.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include <vorix/bug.h>
#include <vorix/cmdline.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/irqflags.h>
#include <vorix/memblock.h>
#include <vorix/mm_types.h>
#include <vorix/panic.h>
#include <vorix/printk.h>
#include <vorix/sched.h>
#include <vorix/slab.h>
#include <vorix/smp.h>
#include <vorix/sort.h>

extern "C" {
int temp_tlb_entry;
}
static int ntlb;

namespace {

constexpr u32 MIPS_ENTRYHI_EHINV = 1u << 10;
constexpr u32 ENTRYHI_ASID_MASK = 0xff;
constexpr u32 PM_4K = 0;

u32 unique_entryhi(int idx)
{
	return (0x80000000u + static_cast<u32>(idx) * 8192u) | (cpu_has_tlbinv ? MIPS_ENTRYHI_EHINV : 0);
}

void mtc0_tlbw_hazard()
{
	__asm__ __volatile__("sll $0, $0, 1\n\tsll $0, $0, 1\n\tsll $0, $0, 3" ::: "memory");
}

/* The hardware walker must not refill behind our back while entries are
 * rewritten: a per-CPU nesting count, the first stop and the last start
 * touch PWCtl. */
noinline void __htw_stop()
{
	unsigned long flags;
	local_irq_save(flags);
	if (!current_cpu_data.htw_seq++) {
		write_c0_pwctl(read_c0_pwctl() & ~0x80000000u);
		mtc0_tlbw_hazard();
	}
	local_irq_restore(flags);
}

noinline void __htw_start()
{
	unsigned long flags;
	local_irq_save(flags);
	if (!--current_cpu_data.htw_seq) {
		write_c0_pwctl(read_c0_pwctl() | 0x80000000u);
		mtc0_tlbw_hazard();
	}
	local_irq_restore(flags);
}

/* The test inline: most processors have no walker, and every TLB write
 * asks. */
inline void htw_stop()
{
	if (cpu_has_htw)
		__htw_stop();
}

inline void htw_start()
{
	if (cpu_has_htw)
		__htw_start();
}

int flush_threshold()
{
	const struct cpuinfo_mips &c = current_cpu_data;

	return c.tlbsizeftlbsets ? c.tlbsize / 8 : c.tlbsize / 2;
}

/* Probe one page pair and invalidate the entry that holds it. */
void invalidate_pair(u32 entryhi)
{
	write_c0_entryhi(entryhi);
	mtc0_tlbw_hazard();
	tlb_probe();
	int idx = static_cast<int>(read_c0_index());
	write_c0_entrylo0(0);
	write_c0_entrylo1(0);
	if (idx < 0)
		return;
	write_c0_entryhi(unique_entryhi(idx));
	mtc0_tlbw_hazard();
	tlb_write_indexed();
}

} // namespace

extern "C" void local_flush_tlb_all(void)
{
	unsigned long flags;
	const struct cpuinfo_mips &c = current_cpu_data;

	local_irq_save(flags);
	u32 old_ctx = read_c0_entryhi();
	htw_stop();
	write_c0_entrylo0(0);
	write_c0_entrylo1(0);

	int entry = static_cast<int>(read_c0_wired() & 0xffff);

	if (cpu_has_tlbinv && !entry) {
		if (c.tlbsizevtlb) {
			write_c0_index(0);
			mtc0_tlbw_hazard();
			tlbinvf();
		}
		for (entry = c.tlbsizevtlb; entry < c.tlbsizevtlb + c.tlbsizeftlbsets; entry++) {
			write_c0_index(static_cast<u32>(entry));
			mtc0_tlbw_hazard();
			tlbinvf();
		}
	} else {
		for (; entry < c.tlbsize; entry++) {
			write_c0_entryhi(unique_entryhi(entry));
			write_c0_index(static_cast<u32>(entry));
			mtc0_tlbw_hazard();
			tlb_write_indexed();
		}
	}
	write_c0_entryhi(old_ctx);
	htw_start();
	local_irq_restore(flags);
}

extern "C" void local_flush_tlb_range(struct vm_area_struct *vma, unsigned long start, unsigned long end)
{
	struct mm_struct *mm = vma->vm_mm;
	int cpu = smp_processor_id();

	if (!cpu_context(cpu, mm))
		return;

	unsigned long flags;
	local_irq_save(flags);
	start &= PAGE_MASK << 1;
	end = (end + 2 * PAGE_SIZE - 1) & (PAGE_MASK << 1);
	long size = static_cast<long>((end - start) >> (PAGE_SHIFT + 1));
	if (size <= flush_threshold()) {
		u32 old_entryhi = read_c0_entryhi();
		u32 asid = cpu_asid(cpu, mm);

		htw_stop();
		for (; start < end; start += 2 * PAGE_SIZE)
			invalidate_pair(static_cast<u32>(start) | asid);
		write_c0_entryhi(old_entryhi);
		htw_start();
	} else {
		drop_mmu_context(mm);
	}
	local_irq_restore(flags);
}

/* The entries of an address space stop matching once it has a new ASID. */
extern "C" void local_flush_tlb_mm(struct mm_struct *mm)
{
	drop_mmu_context(mm);
}

extern "C" void local_flush_tlb_kernel_range(unsigned long start, unsigned long end)
{
	unsigned long flags;
	long size = static_cast<long>(((end - start + PAGE_SIZE - 1) >> PAGE_SHIFT) + 1) / 2;

	local_irq_save(flags);
	if (size <= flush_threshold()) {
		u32 old_entryhi = read_c0_entryhi();

		start &= PAGE_MASK << 1;
		end = (end + 2 * PAGE_SIZE - 1) & (PAGE_MASK << 1);
		htw_stop();
		for (; start < end; start += 2 * PAGE_SIZE)
			invalidate_pair(static_cast<u32>(start));
		write_c0_entryhi(old_entryhi);
		htw_start();
	} else {
		local_flush_tlb_all();
	}
	local_irq_restore(flags);
}

extern "C" void local_flush_tlb_page(struct vm_area_struct *vma, unsigned long page)
{
	int cpu = smp_processor_id();

	if (!cpu_context(cpu, vma->vm_mm))
		return;

	unsigned long flags;
	local_irq_save(flags);
	u32 old_entryhi = read_c0_entryhi();
	htw_stop();
	invalidate_pair(static_cast<u32>(page & (PAGE_MASK << 1)) | cpu_asid(cpu, vma->vm_mm));
	write_c0_entryhi(old_entryhi);
	htw_start();
	local_irq_restore(flags);
}

extern "C" void local_flush_tlb_one(unsigned long page)
{
	unsigned long flags;

	local_irq_save(flags);
	u32 old_entryhi = read_c0_entryhi();
	htw_stop();
	invalidate_pair(static_cast<u32>(page & (PAGE_MASK << 1)));
	write_c0_entryhi(old_entryhi);
	htw_start();
	local_irq_restore(flags);
}

/* Load the TLB with the page-table pair of address after its PTE changed. */
extern "C" void __update_tlb(struct vm_area_struct *vma, unsigned long address, pte_t)
{
	if (current->active_mm != vma->vm_mm)
		return;

	unsigned long flags;
	local_irq_save(flags);
	htw_stop();
	address &= PAGE_MASK << 1;
	write_c0_entryhi(static_cast<u32>(address) | (read_c0_entryhi() & ENTRYHI_ASID_MASK));
	mtc0_tlbw_hazard();
	tlb_probe();
	int idx = static_cast<int>(read_c0_index());
	pgd_t *pgd = vma->vm_mm->pgd + pgd_index(address);
	pte_t *ptep = pte_offset_kernel(pgd, address);
	write_c0_entrylo0(static_cast<u32>(ptep[0] >> _PAGE_GLOBAL_SHIFT));
	write_c0_entrylo1(static_cast<u32>(ptep[1] >> _PAGE_GLOBAL_SHIFT));
	mtc0_tlbw_hazard();
	if (idx < 0)
		tlb_write_random();
	else
		tlb_write_indexed();
	htw_start();
	local_irq_restore(flags);
}

extern "C" void add_wired_entry(unsigned long entrylo0, unsigned long entrylo1,
				unsigned long entryhi, unsigned long pagemask)
{
	unsigned long flags;

	local_irq_save(flags);
	u32 old_ctx = read_c0_entryhi();
	htw_stop();
	u32 old_pagemask = read_c0_pagemask();
	u32 wired = read_c0_wired() & 0xffff;
	write_c0_wired(wired + 1);
	write_c0_index(wired);
	write_c0_pagemask(static_cast<u32>(pagemask));
	write_c0_entryhi(static_cast<u32>(entryhi));
	write_c0_entrylo0(static_cast<u32>(entrylo0));
	write_c0_entrylo1(static_cast<u32>(entrylo1));
	mtc0_tlbw_hazard();
	tlb_write_indexed();
	write_c0_entryhi(old_ctx);
	write_c0_pagemask(old_pagemask);
	htw_start();
	local_flush_tlb_all();
	local_irq_restore(flags);
}

extern "C" int add_temporary_entry(unsigned long entrylo0, unsigned long entrylo1,
				   unsigned long entryhi, unsigned long pagemask)
{
	int ret = 0;
	unsigned long flags;

	local_irq_save(flags);
	htw_stop();
	u32 old_ctx = read_c0_entryhi();
	u32 old_pagemask = read_c0_pagemask();
	int wired = static_cast<int>(read_c0_wired() & 0xffff);
	if (--temp_tlb_entry < wired) {
		printk(KERN_WARNING "No TLB space left for add_temporary_entry\n");
		ret = -ENOSPC;
		goto out;
	}

	write_c0_index(static_cast<u32>(temp_tlb_entry));
	write_c0_pagemask(static_cast<u32>(pagemask));
	write_c0_entryhi(static_cast<u32>(entryhi));
	write_c0_entrylo0(static_cast<u32>(entrylo0));
	write_c0_entrylo1(static_cast<u32>(entrylo1));
	mtc0_tlbw_hazard();
	tlb_write_indexed();
	write_c0_entryhi(old_ctx);
	write_c0_pagemask(old_pagemask);
out:
	htw_start();
	local_irq_restore(flags);
	return ret;
}

/* ---- address-space identifiers ---- */

extern "C" void get_new_mmu_context(struct mm_struct *mm)
{
	unsigned int cpu = static_cast<unsigned int>(smp_processor_id());
	u64 asid = asid_cache(cpu) + 1;

	if (!(asid & cpu_asid_mask(&cpu_data[cpu]))) {
		/* A generation is used up: no entry of the old one may match. */
		if (cpu_data[cpu].icache.flags & MIPS_CACHE_VTAG)
			flush_icache_all();
		local_flush_tlb_all();
	}
	cpu_context(cpu, mm) = asid;
	asid_cache(cpu) = asid;
}

extern "C" void check_mmu_context(struct mm_struct *mm)
{
	unsigned int cpu = static_cast<unsigned int>(smp_processor_id());

	if ((cpu_context(cpu, mm) ^ asid_cache(cpu)) & asid_version_mask(cpu))
		get_new_mmu_context(mm);
}

extern "C" void check_switch_mmu_context(struct mm_struct *mm)
{
	unsigned int cpu = static_cast<unsigned int>(smp_processor_id());

	check_mmu_context(mm);
	write_c0_entryhi(cpu_asid(cpu, mm));
	tlbmiss_handler_setup_pgd(reinterpret_cast<unsigned long>(mm->pgd));
	if (cpu_has_htw) {
		write_c0_pwbase(static_cast<u32>(reinterpret_cast<unsigned long>(mm->pgd)));
		ehb();
	}
}

extern "C" void switch_mm_irqs_off(struct mm_struct *prev, struct mm_struct *next, struct task_struct *)
{
	const unsigned int cpu = static_cast<unsigned int>(smp_processor_id());

	htw_stop();
	check_switch_mmu_context(next);
	if (prev)
		*mm_cpumask(prev) &= ~(1UL << cpu);
	*mm_cpumask(next) |= 1UL << cpu;
	htw_start();
}

extern "C" void drop_mmu_context(struct mm_struct *mm)
{
	unsigned long flags;

	local_irq_save(flags);
	unsigned int cpu = static_cast<unsigned int>(smp_processor_id());

	if (!cpu_context(cpu, mm)) {
		/* No ASID here: nothing to drop. */
	} else if (*mm_cpumask(mm) & (1UL << cpu)) {
		/* Live here: a fresh ASID at once; entries of the old one stay but
		 * no longer match. */
		htw_stop();
		get_new_mmu_context(mm);
		write_c0_entryhi(cpu_asid(cpu, mm));
		htw_start();
	} else {
		cpu_context(cpu, mm) = 0;
	}
	local_irq_restore(flags);
}

/* ---- diagnostics ---- */

namespace {

const char *msk2str(u32 mask)
{
	switch (mask) {
	case 0x0000: return "4kb";
	case 0x6000: return "16kb";
	case 0x1e000: return "64kb";
	case 0x7e000: return "256kb";
	}
	return "";
}

void dump_tlb(int first, int last)
{
	u32 s_entryhi = read_c0_entryhi();
	u32 s_pagemask = read_c0_pagemask();
	u32 s_index = read_c0_index();
	u32 asidmask = ENTRYHI_ASID_MASK;
	u32 s_asid = s_entryhi & asidmask;

	for (int i = first; i <= last; i++) {
		write_c0_index(static_cast<u32>(i));
		mtc0_tlbw_hazard();
		tlb_read();
		u32 pagemask = read_c0_pagemask();
		u32 entryhi = read_c0_entryhi();
		u32 entrylo0 = read_c0_entrylo0();
		u32 entrylo1 = read_c0_entrylo1();

		if (cpu_has_tlbinv && (entryhi & MIPS_ENTRYHI_EHINV))
			continue;
		if ((entryhi & ~0x1ffffu) == 0x80000000u)
			continue;
		if (!((entrylo0 | entrylo1) & 1) && (entryhi & asidmask) != s_asid)
			continue;

		printk(KERN_INFO "Index: %2d pgmask=%s ", i, msk2str(pagemask));
		printk(KERN_CONT "va=%0*lx asid=%0*lx", 8, static_cast<unsigned long>(entryhi & ~0x1fffu),
		       2, static_cast<unsigned long>(entryhi & asidmask));
		printk(KERN_CONT "\n\t[");
		u32 lo[2] = {entrylo0, entrylo1};
		for (int k = 0; k < 2; k++) {
			u32 e = lo[k];
			if (cpu_has_rixi)
				printk(KERN_CONT "ri=%d xi=%d ", static_cast<int>((e >> 31) & 1),
				       static_cast<int>((e >> 30) & 1));
			printk(k ? KERN_CONT "pa=%0*llx c=%d d=%d v=%d g=%d]\n"
				 : KERN_CONT "pa=%0*llx c=%d d=%d v=%d g=%d] [",
			       8, static_cast<unsigned long long>((e << 6) & 0xfffff000u),
			       static_cast<int>((e >> 3) & 7), static_cast<int>((e >> 2) & 1),
			       static_cast<int>((e >> 1) & 1), static_cast<int>(e & 1));
		}
	}
	printk(KERN_INFO "\n");

	write_c0_entryhi(s_entryhi);
	write_c0_index(s_index);
	write_c0_pagemask(s_pagemask);
}

} // namespace

extern "C" void dump_tlb_all(void)
{
	dump_tlb(0, current_cpu_data.tlbsize - 1);
}

extern "C" void dump_tlb_regs(void)
{
	printk(KERN_INFO "Index    : %0x\n", read_c0_index());
	printk(KERN_INFO "PageMask : %0x\n", read_c0_pagemask());
	printk(KERN_INFO "EntryHi  : %0*lx\n", 8, static_cast<unsigned long>(read_c0_entryhi()));
	printk(KERN_INFO "EntryLo0 : %0*lx\n", 8, static_cast<unsigned long>(read_c0_entrylo0()));
	printk(KERN_INFO "EntryLo1 : %0*lx\n", 8, static_cast<unsigned long>(read_c0_entrylo1()));
	printk(KERN_INFO "Wired    : %0x\n", read_c0_wired());
	printk(KERN_INFO "PageGrain: %0x\n", read_c0_pagegrain());
	if (cpu_has_htw) {
		printk(KERN_INFO "PWField  : %0*lx\n", 8, static_cast<unsigned long>(read_c0_pwfield()));
		printk(KERN_INFO "PWSize   : %0*lx\n", 8, static_cast<unsigned long>(read_c0_pwsize()));
		printk(KERN_INFO "PWCtl    : %0x\n", read_c0_pwctl());
	}
}

/* ---- boot set-up ---- */

namespace {

struct tlbent {
	bool wired;
	bool global;
	u32 asid;
	u32 vpn;
	u32 pagesz;
	int index;
};

int r4k_entry_cmp(const void *a, const void *b)
{
	const struct tlbent &ea = *static_cast<const struct tlbent *>(a);
	const struct tlbent &eb = *static_cast<const struct tlbent *>(b);

	if (ea.wired != eb.wired)
		return ea.wired ? -1 : 1;
	if (ea.global != eb.global)
		return ea.global ? -1 : 1;
	if (ea.vpn != eb.vpn)
		return ea.vpn < eb.vpn ? -1 : 1;
	if (ea.asid != eb.asid)
		return ea.asid < eb.asid ? -1 : 1;
	if (ea.pagesz != eb.pagesz)
		return ea.pagesz < eb.pagesz ? -1 : 1;
	return 0;
}

void r4k_tlb_uniquify_read(struct tlbent *ents, int tlbsize, int wired)
{
	for (int i = 0; i < tlbsize; i++) {
		write_c0_index(static_cast<u32>(i));
		mtc0_tlbw_hazard();
		tlb_read();
		u32 hi = read_c0_entryhi();
		u32 lo0 = read_c0_entrylo0();
		u32 pm = read_c0_pagemask();
		ents[i].wired = i < wired;
		ents[i].global = lo0 & 1;
		ents[i].asid = hi & ENTRYHI_ASID_MASK;
		ents[i].vpn = hi >> 13;
		/* A pair covers 2 x (PageMask + 4 KiB): count it in 8 KiB units. */
		ents[i].pagesz = ((pm >> 13) | 0) + 1;
		ents[i].index = i;
	}
}

void r4k_tlb_uniquify_write(struct tlbent *ents, int tlbsize)
{
	const int vmbits = current_cpu_data.vmbits ? current_cpu_data.vmbits : 32;
	const u32 vpn_limit = vmbits >= 32 ? (1u << 19) : (1u << (vmbits - 13));
	u32 vpn = 0, asid = 0;
	int j = 0;

	write_c0_pagemask(PM_4K);
	for (int i = 0; i < tlbsize; i++) {
		if (ents[i].wired)
			continue;
		for (;;) {
			bool moved = false;
			/* Step past every recorded entry that covers the candidate. */
			for (j = 0; j < tlbsize; j++) {
				const struct tlbent &e = ents[j];
				if (e.vpn <= vpn && vpn < e.vpn + e.pagesz &&
				    (e.global || e.wired || e.asid == asid)) {
					if (e.global || e.wired || e.pagesz > 1 || e.vpn != vpn) {
						vpn = e.vpn + e.pagesz;
						asid = 0;
					} else if (++asid > ENTRYHI_ASID_MASK) {
						asid = 0;
						vpn++;
					}
					moved = true;
				}
			}
			if (!moved)
				break;
		}
		if (vpn >= vpn_limit) {
			pr_warn("TLB uniquify: no unique EntryHi left\n");
			dump_tlb_all();
			return;
		}
		write_c0_index(static_cast<u32>(ents[i].index));
		write_c0_entryhi((vpn << 13) | asid);
		write_c0_entrylo0(0);
		write_c0_entrylo1(0);
		mtc0_tlbw_hazard();
		tlb_write_indexed();
		ents[i].vpn = vpn;
		ents[i].asid = asid;
		ents[i].pagesz = 1;
		ents[i].global = false;
		if (++asid > ENTRYHI_ASID_MASK) {
			asid = 0;
			vpn++;
		}
	}
}

void r4k_tlb_uniquify()
{
	const int tlbsize = current_cpu_data.tlbsize;
	struct tlbent *ents;
	size_t bytes = sizeof(*ents) * static_cast<size_t>(tlbsize);

	/* Boot memory until the slab allocator runs (a processor brought up
	 * later finds boot memory handed over). */
	const bool from_slab = slab_is_available();
	if (from_slab)
		ents = static_cast<struct tlbent *>(kmalloc(bytes, GFP_KERNEL));
	else
		ents = static_cast<struct tlbent *>(memblock_alloc_raw(bytes, sizeof(long)));
	if (WARN_ON(!ents))
		return;

	htw_stop();
	u32 old_entryhi = read_c0_entryhi();
	int wired = static_cast<int>(read_c0_wired() & 0xffff);
	r4k_tlb_uniquify_read(ents, tlbsize, wired);
	sort(ents, static_cast<size_t>(tlbsize), sizeof(*ents), r4k_entry_cmp, nullptr);
	r4k_tlb_uniquify_write(ents, tlbsize);
	write_c0_entryhi(old_entryhi);
	write_c0_pagemask(PM_4K);
	htw_start();
	if (from_slab)
		kfree(ents);
	else
		memblock_free(ents, bytes);
}

} // namespace

static int __init set_ntlb(char *str)
{
	get_option(&str, &ntlb);
	return 1;
}
__setup("ntlb=", set_ntlb);

extern "C" void tlb_init(void)
{
	write_c0_pagemask(PM_4K);
	if (read_c0_pagemask() != PM_4K)
		panic("MMU doesn't support PAGE_SIZE=0x%lx", PAGE_SIZE);

	write_c0_wired(0);
	if (cpu_has_rixi)
		write_c0_pagegrain(read_c0_pagegrain() | (1u << 31) | (1u << 30));

	temp_tlb_entry = current_cpu_data.tlbsize - 1;

	if (!cpu_has_tlbinv)
		r4k_tlb_uniquify();
	local_flush_tlb_all();

	if (ntlb) {
		if (ntlb > 1 && ntlb <= current_cpu_data.tlbsize) {
			int wired = current_cpu_data.tlbsize - ntlb;
			write_c0_wired(static_cast<u32>(wired));
			write_c0_index(static_cast<u32>(wired - 1));
			printk(KERN_INFO "Restricting TLB to %d entries\n", ntlb);
		} else {
			printk(KERN_INFO "Ignoring invalid argument ntlb=%d\n", ntlb);
		}
	}

	build_tlb_refill_handler();
}

/* The standard page size needs nothing set up at an initialisation level. */
extern "C" int r4k_tlb_init_pm(void)
{
	return 0;
}
