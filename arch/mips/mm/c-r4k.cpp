/*
 * Primary and secondary cache probing and the R4000-style maintenance
 * routines. The probe fills the running processor's cache_desc records; the
 * routines matching the probed line sizes are selected once and published
 * through the operation table of <asm/cacheflush.h>.
 */
#include <asm/cacheflush.h>
#include <asm/mmu_context.h>
#include <asm/pgtable.h>
#include <asm/cpu.h>
#include <asm/cpu-info.h>
#include <asm/mipsregs.h>
#include <asm/r4kcache.h>
#include <asm/traps.h>
#include <vorix/smp.h>
#include <vorix/bug.h>
#include <vorix/highmem.h>
#include <vorix/mm.h>
#include <vorix/sched.h>
#include <vorix/init.h>
#include <vorix/kernel.h>
#include <vorix/panic.h>
#include <vorix/pgtable.h>
#include <vorix/preempt.h>
#include <vorix/printk.h>

#include "page-gen.h"

#ifndef MIPS_IC_SNOOPS_REMOTE
#define MIPS_IC_SNOOPS_REMOTE 0x00000010
#endif

extern "C" {
extern char except_vec2_generic[] __attribute__((weak));
}

constinit unsigned long icache_size, dcache_size, scache_size;

/* The routines chosen for the probed line sizes. */
static constinit void (*r4k_blast_dcache)(void) = cache_noop;
static constinit void (*r4k_blast_icache)(void) = cache_noop;
static constinit void (*r4k_blast_dcache_page)(unsigned long addr) = nullptr;
static constinit void (*r4k_blast_icache_page)(unsigned long addr) = nullptr;

/* Board-level (secondary) cache operations; null without a managed L2. */
struct bcache_ops {
	void (*bc_wback_inv)(unsigned long addr, unsigned long size);
	void (*bc_inv)(unsigned long addr, unsigned long size);
};
static constinit const bcache_ops *bcops = nullptr;

namespace {

inline void write_c0_taglo(u32 v) { __write_c0(28, 0, v); }
inline void write_c0_taghi(u32 v) { __write_c0(29, 0, v); }

enum : int { R4K_HIT = 1, R4K_INDEX = 2 };

template <unsigned int lsize> void blast_dcache() { blast_cache_index<Index_Writeback_Inv_D, lsize>(current_cpu_data.dcache); }
template <unsigned int lsize> void blast_icache() { blast_cache_index<Index_Invalidate_I, lsize>(current_cpu_data.icache); }
template <unsigned int lsize> void blast_dcache_page(unsigned long a) { blast_cache_page<Hit_Writeback_Inv_D, lsize>(a); }
template <unsigned int lsize> void blast_icache_page(unsigned long a) { blast_cache_page<Hit_Invalidate_I, lsize>(a); }
void page_noop(unsigned long) {}

template <typename F> F pick(unsigned int lsize, F f16, F f32, F f64, F f128, F none)
{
	switch (lsize) {
	case 16: return f16;
	case 32: return f32;
	case 64: return f64;
	case 128: return f128;
	default: return none;
	}
}

/* Without a coherence manager hit-type operations are local to the CPU that
 * issues them, and every CPU has to run them itself. */
bool r4k_op_needs_ipi(int /*type*/)
{
	/* CALL SITE: test cpu_foreign_map[0] once multiprocessor bring-up exists;
	 * until then there is no other CPU to reach. */
	return false;
}

void r4k_on_each_cpu(int type, void (*func)(void *), void *info)
{
	preempt_disable();
	/* The other CPUs that do not share this one's caches; with no such CPU
	 * yet, all the others. */
	if (r4k_op_needs_ipi(type))
		smp_call_function_many(cpu_online_mask, func, info, 1);
	func(info);
	preempt_enable();
}

/* A hit operation on a user address: a fault skips the line instead of
 * oopsing (the exception table resumes at the next instruction). */
template <unsigned int op> void protected_cache_op(unsigned long addr)
{
	__asm__ __volatile__(".set push\n\t.set mips32\n"
			     "1:\tcache %0, 0(%1)\n2:\n\t.set pop\n"
			     "\t.section __ex_table, \"a\"\n\t.word 1b, 2b\n\t.previous"
			     : : "i"(op), "r"(addr) : "memory");
}

template <unsigned int op> void protected_blast_range(unsigned long start, unsigned long end, unsigned int lsize)
{
	if (!lsize || start >= end)
		return;
	unsigned long addr = start & ~static_cast<unsigned long>(lsize - 1);
	const unsigned long aend = (end - 1) & ~static_cast<unsigned long>(lsize - 1);
	for (;;) {
		protected_cache_op<op>(addr);
		if (addr == aend)
			break;
		addr += lsize;
	}
}

void local_r4k___flush_cache_all(void *)
{
	r4k_blast_dcache();
	r4k_blast_icache();
}

void r4k___flush_cache_all() { r4k_on_each_cpu(R4K_INDEX, local_r4k___flush_cache_all, nullptr); }

/*
 * Whether the address space can have lines in the caches an operation
 * reaches: one that never had an ASID on those CPUs never ran there.
 */
bool has_valid_asid(const struct mm_struct *mm, int type)
{
	if (r4k_op_needs_ipi(type)) {
		/* CALL SITE: only this CPU's siblings, once multiprocessor
		 * bring-up gives them; until then this CPU alone. */
		return cpu_context(smp_processor_id(), mm) != 0;
	}
	for (unsigned int i = 0; i < nr_cpu_ids; i++) {
		if (cpu_present(i) && cpu_context(i, mm))
			return true;
	}
	return false;
}

void local_r4k_flush_cache_range(void *args)
{
	const struct vm_area_struct *vma = static_cast<const struct vm_area_struct *>(args);
	const bool exec = vma->vm_flags & VM_EXEC;

	if (!has_valid_asid(vma->vm_mm, R4K_INDEX))
		return;
	/* A remapped range must not be read through stale aliases; code must
	 * reach memory for an instruction cache that does not fill from the
	 * data cache. */
	if (cpu_has_dc_aliases() || (exec && !cpu_has_ic_fills_f_dc()))
		r4k_blast_dcache();
	if (exec)
		r4k_blast_icache();
}

void r4k_flush_cache_mm(mm_struct *mm)
{
	if (!cpu_has_dc_aliases())
		return;
	r4k_on_each_cpu(
		R4K_INDEX,
		[](void *arg) {
			if (has_valid_asid(static_cast<struct mm_struct *>(arg), R4K_INDEX))
				r4k_blast_dcache();
		},
		mm);
}

void r4k_flush_cache_range(vm_area_struct *vma, unsigned long, unsigned long)
{
	if (cpu_has_dc_aliases() || (vma->vm_flags & VM_EXEC))
		r4k_on_each_cpu(R4K_INDEX, local_r4k_flush_cache_range, vma);
}

struct flush_cache_page_args {
	struct vm_area_struct *vma;
	unsigned long addr;
	unsigned long pfn;
};

/*
 * One user page by hit: through the user address when the page is mapped
 * live in the current address space, else through a temporary kernel
 * mapping (at the user address's colour when the data cache aliases).
 */
void local_r4k_flush_cache_page(void *args)
{
	const struct flush_cache_page_args *fcp = static_cast<const struct flush_cache_page_args *>(args);
	struct vm_area_struct *vma = fcp->vma;
	struct mm_struct *mm = vma->vm_mm;
	const bool exec = vma->vm_flags & VM_EXEC;
	unsigned long addr = fcp->addr & PAGE_MASK;

	if (!has_valid_asid(mm, R4K_HIT))
		return;
	const pte_t pte = *pte_offset_kernel(pmd_offset_mm(mm, addr), addr);
	if (!pte_present(pte))
		return;

	struct page *page = pfn_to_page(fcp->pfn);
	void *vaddr = nullptr;
	bool map_coherent = false;
	if (mm != current->active_mm || !(pte & _PAGE_VALID)) {
		struct folio *folio = page_folio(page);
		map_coherent = cpu_has_dc_aliases() && folio_mapped(folio) && !folio_test_arch_1(folio);
		vaddr = map_coherent ? kmap_coherent(page, addr) : kmap_atomic(page);
		addr = reinterpret_cast<unsigned long>(vaddr);
	}

	if (cpu_has_dc_aliases() || (exec && !cpu_has_ic_fills_f_dc())) {
		if (vaddr)
			r4k_blast_dcache_page(addr);
		else
			protected_blast_range<Hit_Writeback_Inv_D>(addr, addr + PAGE_SIZE,
								   current_cpu_data.dcache.linesz);
	}
	if (exec) {
		/* A virtually tagged cache is emptied of the space's lines by
		 * giving it a new ASID. */
		if (cpu_has_vtag_icache() && mm == current->active_mm)
			drop_mmu_context(mm);
		else if (vaddr)
			r4k_blast_icache_page(addr);
		else
			protected_blast_range<Hit_Invalidate_I>(addr, addr + PAGE_SIZE, current_cpu_data.icache.linesz);
	}

	if (map_coherent)
		kunmap_coherent();
	else if (vaddr)
		kunmap_atomic(vaddr);
}

void r4k_flush_cache_page(vm_area_struct *vma, unsigned long addr, unsigned long pfn)
{
	struct flush_cache_page_args args = {vma, addr, pfn};

	/* Neither side has work: no alias can hold the page's lines, and no
	 * instruction fetch reaches the page of an area that is not executable. */
	if (!cpu_has_dc_aliases() && !(vma->vm_flags & VM_EXEC))
		return;
	r4k_on_each_cpu(R4K_HIT, local_r4k_flush_cache_page, &args);
}

void local_r4k_flush_data_cache_page(void *addr)
{
	r4k_blast_dcache_page(reinterpret_cast<unsigned long>(addr));
}

void r4k_flush_data_cache_page(unsigned long addr)
{
	if (preempt_count() != 0)
		local_r4k_flush_data_cache_page(reinterpret_cast<void *>(addr));
	else
		r4k_on_each_cpu(R4K_HIT, local_r4k_flush_data_cache_page, reinterpret_cast<void *>(addr));
}

struct flush_icache_range_args {
	unsigned long start;
	unsigned long end;
	int type;
	bool user;
};

void __local_r4k_flush_icache_range(unsigned long start, unsigned long end, int type, bool user)
{
	const cpuinfo_mips &c = current_cpu_data;
	const unsigned long len = end - start;
	if (!cpu_has_ic_fills_f_dc()) {
		if (type == R4K_INDEX || ((type & R4K_INDEX) && len >= dcache_size))
			r4k_blast_dcache();
		else if (user)
			protected_blast_range<Hit_Writeback_Inv_D>(start, end, c.dcache.linesz);
		else
			blast_cache_range<Hit_Writeback_Inv_D>(start, end, c.dcache.linesz);
	}
	if (type == R4K_INDEX || ((type & R4K_INDEX) && len > icache_size))
		r4k_blast_icache();
	else if (user)
		protected_blast_range<Hit_Invalidate_I>(start, end, c.icache.linesz);
	else
		blast_cache_range<Hit_Invalidate_I>(start, end, c.icache.linesz);
}

void local_r4k_flush_icache_range_ipi(void *p)
{
	auto *a = static_cast<flush_icache_range_args *>(p);
	__local_r4k_flush_icache_range(a->start, a->end, a->type, a->user);
}

void local_r4k_flush_icache_range(unsigned long start, unsigned long end)
{
	__local_r4k_flush_icache_range(start, end, R4K_HIT | R4K_INDEX, false);
}

void local_r4k_flush_icache_user_range(unsigned long start, unsigned long end)
{
	__local_r4k_flush_icache_range(start, end, R4K_HIT | R4K_INDEX, true);
}

inline void instruction_hazard()
{
	/* Release 1 has no jr.hb; the pipeline is refilled by the call return. */
	__asm__ __volatile__("" ::: "memory");
}

void __r4k_flush_icache_range(unsigned long start, unsigned long end, bool user)
{
	flush_icache_range_args args = {start, end, R4K_HIT | R4K_INDEX, user};
	if (r4k_op_needs_ipi(R4K_INDEX) && !r4k_op_needs_ipi(R4K_HIT)) {
		unsigned long size = end - start;
		unsigned long cache_size = icache_size;
		if (!cpu_has_ic_fills_f_dc()) {
			size *= 2;
			cache_size += dcache_size;
		}
		if (size <= cache_size)
			args.type &= ~R4K_INDEX;
	}
	r4k_on_each_cpu(args.type, local_r4k_flush_icache_range_ipi, &args);
	instruction_hazard();
}

void r4k_flush_icache_range(unsigned long start, unsigned long end) { __r4k_flush_icache_range(start, end, false); }
void r4k_flush_icache_user_range(unsigned long start, unsigned long end) { __r4k_flush_icache_range(start, end, true); }

void r4k_flush_icache_all()
{
	if (cpu_has_vtag_icache())
		r4k_blast_icache();
}

void r4k_flush_kernel_vmap_range(unsigned long vaddr, int size)
{
	if (size <= 0)
		return;
	if (static_cast<unsigned long>(size) >= dcache_size)
		r4k_on_each_cpu(R4K_INDEX, [](void *) { r4k_blast_dcache(); }, nullptr);
	else {
		flush_icache_range_args a = {vaddr, vaddr + size, R4K_HIT, false};
		r4k_on_each_cpu(R4K_HIT, [](void *p) {
			auto *r = static_cast<flush_icache_range_args *>(p);
			blast_cache_range<Hit_Writeback_Inv_D>(r->start, r->end, current_cpu_data.dcache.linesz);
		}, &a);
	}
}

void r4k__flush_cache_vmap() { r4k_blast_dcache(); }
void r4k__flush_cache_vunmap() { r4k_blast_dcache(); }

/* DMA never uses cross-CPU calls: callers may hold interrupts off. */
void r4k_dma_cache_wback_inv(unsigned long addr, unsigned long size)
{
	if (WARN_ON(size == 0))
		return;
	preempt_disable();
	if (!r4k_op_needs_ipi(R4K_INDEX) && size >= dcache_size)
		r4k_blast_dcache();
	else
		blast_cache_range<Hit_Writeback_Inv_D>(addr, addr + size, current_cpu_data.dcache.linesz);
	preempt_enable();
	if (bcops)
		bcops->bc_wback_inv(addr, size);
	__asm__ __volatile__("sync" ::: "memory");
}

void r4k_dma_cache_inv(unsigned long addr, unsigned long size)
{
	if (WARN_ON(size == 0))
		return;
	preempt_disable();
	if (!r4k_op_needs_ipi(R4K_INDEX) && size >= dcache_size)
		r4k_blast_dcache();
	else
		blast_cache_range<Hit_Invalidate_D>(addr, addr + size, current_cpu_data.dcache.linesz);
	preempt_enable();
	if (bcops)
		bcops->bc_inv(addr, size);
	__asm__ __volatile__("sync" ::: "memory");
}

/* MIPS L2 by hit: whole lines from the aligned start through the last byte. */
void mips_sc_wback_inv(unsigned long addr, unsigned long size)
{
	blast_cache_range<Hit_Writeback_Inv_SD>(addr, addr + size, cpu_data[0].scache.linesz);
}

void mips_sc_inv(unsigned long addr, unsigned long size)
{
	const unsigned int lsize = cpu_data[0].scache.linesz;
	const unsigned long almask = ~static_cast<unsigned long>(lsize - 1);
	/* Partial first and last lines keep the bytes outside the range. */
	cache_op<Hit_Writeback_Inv_SD>(addr & almask);
	cache_op<Hit_Writeback_Inv_SD>((addr + size - 1) & almask);
	blast_cache_range<Hit_Invalidate_SD>(addr, addr + size, lsize);
}

constinit const bcache_ops mips_sc_ops = {
	.bc_wback_inv = mips_sc_wback_inv,
	.bc_inv = mips_sc_inv,
};

u32 lowest_bit(u32 v) { return v ? __builtin_ctz(v) : 0; }

void fill_geometry(cache_desc *c, unsigned long size)
{
	if (!c->linesz || !c->ways) {
		c->waysize = 0;
		c->sets = 0;
		return;
	}
	c->waysize = size / c->ways;
	c->sets = size / (c->linesz * c->ways);
	c->waybit = lowest_bit(c->waysize);
}

/* NEVADA and RM7000 keep the geometry in fixed Config fields. */
void decode_config_fixed(u32 config, unsigned int ways, cpuinfo_mips *c)
{
	icache_size = 4096UL << ((config >> 9) & 7);
	c->icache.linesz = 16 << ((config >> 5) & 1);
	c->icache.ways = ways;
	dcache_size = 4096UL << ((config >> 6) & 7);
	c->dcache.linesz = 16 << ((config >> 4) & 1);
	c->dcache.ways = ways;
	c->options |= 1ull << 11;
	fill_geometry(&c->icache, icache_size);
	fill_geometry(&c->dcache, dcache_size);
	c->icache.waybit = lowest_bit(icache_size / ways);
	c->dcache.waybit = lowest_bit(dcache_size / ways);
}

void rm7k_erratum31()
{
	write_c0_taglo(0);
	write_c0_taghi(0);
	for (unsigned long addr = 0x80000000UL; addr <= 0x80001000UL; addr += 32) {
		for (unsigned long w = 0; w < 0x4000; w += 0x1000)
			cache_op<Index_Store_Tag_I>(addr + w);
		for (unsigned long w = 0; w < 0x4000; w += 0x1000)
			cache_op<Fill_I>(addr + w);
		for (unsigned long w = 0; w < 0x4000; w += 0x1000)
			cache_op<Index_Store_Tag_I>(addr + w);
	}
}

bool has_74k_erratum(cpuinfo_mips *c)
{
	const unsigned int imp = (c->processor_id >> 8) & 0xff;
	const unsigned int rev = c->processor_id & 0xff;
	switch (imp) {
	case 0x97:
		if (rev > 0x50)
			return false;
		if (rev == 0x50)
			write_c0_config6(read_c0_config6() | (1u << 13));
		return true;
	case 0x9a:
		if (rev >= 0x25)
			return false;
		write_c0_config6(read_c0_config6() | (1u << 13));
		return true;
	default:
		BUG();
	}
}

void probe_pcache()
{
	cpuinfo_mips *c = &current_cpu_data;
	const u32 config = read_c0_config();

	switch (c->cputype) {
	case CPU_NEVADA:
		decode_config_fixed(config, 2, c);
		break;
	case CPU_RM7000:
		rm7k_erratum31();
		decode_config_fixed(config, 4, c);
		c->options |= MIPS_CPU_PREFETCH;
		break;
	default: {
		if (!(config & (1u << 31)))
			panic("Don't know how to probe P-caches on this cpu.");
		const char *why = r4k_decode_config1(config, read_c0_config1(), &c->icache, &c->dcache);
		if (why)
			panic("%s", why);
		icache_size = c->icache.waysize * c->icache.ways;
		dcache_size = c->dcache.waysize * c->dcache.ways;
		c->options |= MIPS_CPU_PREFETCH;
		break;
	}
	}

	switch (c->cputype) {
	case CPU_I6400: case CPU_I6500: case CPU_20KC: case CPU_25KF: case CPU_SB1: case CPU_SB1A:
		c->dcache.flags |= MIPS_CACHE_PINDEX;
		break;
	case CPU_24K: case CPU_34K: case CPU_1004K: case CPU_74K: case CPU_1074K: case CPU_M14KC:
	case CPU_M14KEC: case CPU_INTERAPTIV: case CPU_P5600: case CPU_PROAPTIV: case CPU_M5150:
	case CPU_P6600: case CPU_M6250: case CPU_QEMU_GENERIC: {
		bool erratum = false;
		if (c->cputype == CPU_74K || c->cputype == CPU_1074K)
			erratum = has_74k_erratum(c);
		const u32 config7 = read_c0_config7();
		if (!(config7 & (1u << 10)) && c->icache.waysize > PAGE_SIZE)
			c->icache.flags |= MIPS_CACHE_ALIASES;
		if (!erratum && (config7 & (1u << 16)))
			c->dcache.flags |= MIPS_CACHE_PINDEX;
		else if (erratum || c->dcache.waysize > PAGE_SIZE)
			c->dcache.flags |= MIPS_CACHE_ALIASES;
		break;
	}
	default:
		if (c->dcache.waysize > PAGE_SIZE)
			c->dcache.flags |= MIPS_CACHE_ALIASES;
		break;
	}
	if (c->dcache.flags & MIPS_CACHE_PINDEX)
		c->dcache.flags &= ~MIPS_CACHE_ALIASES;
	/* CALL SITE: with a coherence manager (mips_cm_present()), mark the I-cache
	 * MIPS_IC_SNOOPS_REMOTE; the probe for it does not exist yet. */
	switch (c->cputype) {
	case CPU_ALCHEMY: case CPU_I6400: case CPU_I6500:
		c->icache.flags |= MIPS_CACHE_IC_F_DC;
		break;
	case CPU_20KC:
		c->icache.flags |= MIPS_CACHE_VTAG;
		break;
	default:
		break;
	}

	pr_info("Primary instruction cache %ldkB, %s, %s, linesize %d bytes.\n",
		static_cast<long>(icache_size >> 10),
		(c->icache.flags & MIPS_CACHE_VTAG) ? "VIVT" : "VIPT",
		way_string(c->icache.ways), c->icache.linesz);
	pr_info("Primary data cache %ldkB, %s, %s, %s, linesize %d bytes\n",
		static_cast<long>(dcache_size >> 10),
		(c->dcache.flags & MIPS_CACHE_PINDEX) ? "PIPT" : "VIPT",
		way_string(c->dcache.ways),
		(c->dcache.flags & MIPS_CACHE_ALIASES) ? "cache aliases" : "no aliases",
		c->dcache.linesz);
}

/* Config2's L2 fields; false when there is no usable secondary cache. */
bool mips_sc_probe_config2(cpuinfo_mips *c)
{
	if (!(c->isa_level & (MIPS_CPU_ISA_M32R1 | MIPS_CPU_ISA_M32R2 | MIPS_CPU_ISA_M64R1 |
			      MIPS_CPU_ISA_M64R2 | MIPS_CPU_ISA_M32R5 | MIPS_CPU_ISA_M64R5 |
			      MIPS_CPU_ISA_M32R6 | 0x800)))
		return false;
	if (!(read_c0_config() & (1u << 31)) || !(read_c0_config1() & (1u << 31)))
		return false;
	const u32 config2 = read_c0_config2();
	switch (c->cputype) {
	case CPU_34K: case CPU_1004K: case CPU_74K: case CPU_INTERAPTIV: case CPU_P5600:
	case CPU_PROAPTIV: case CPU_1074K: case CPU_P6600: case CPU_QEMU_GENERIC:
		if (config2 & (1u << 12))
			return false;
		break;
	default:
		break;
	}
	const unsigned int lcode = (config2 >> 4) & 0xf;
	const unsigned int scode = (config2 >> 8) & 0xf;
	const unsigned int wcode = config2 & 0xf;
	if (lcode < 1 || lcode > 7 || scode > 7 || wcode > 7)
		return false;
	c->scache.linesz = 2 << lcode;
	c->scache.sets = 64 << scode;
	c->scache.ways = wcode + 1;
	return true;
}

void setup_scache()
{
	cpuinfo_mips *c = &current_cpu_data;
	if (c->cputype == CPU_NEVADA || c->cputype == CPU_RM7000)
		return;
	/* CALL SITE: probe through the coherence manager's L2 configuration
	 * register (revision >= 0x800) once the manager is probed. */
	if (!mips_sc_probe_config2(c))
		return;
	c->scache.flags &= ~MIPS_CACHE_NOT_PRESENT;
	/* L2 prefetch control lives in the coherence manager; none here. */
	bcops = &mips_sc_ops;
	scache_size = static_cast<unsigned long>(c->scache.ways) * c->scache.sets * c->scache.linesz;
	c->scache.waysize = scache_size / c->scache.ways;
	c->scache.waybit = lowest_bit(c->scache.waysize);
	printk("MIPS secondary cache %ldkB, %s, linesize %d bytes.\n",
	       static_cast<long>(scache_size >> 10), way_string(c->scache.ways), c->scache.linesz);
}

void r4k_cache_error_setup()
{
	switch (current_cpu_type()) {
	case CPU_SB1:
	case CPU_SB1A:
		set_uncached_handler(0x100, nullptr, 0x80);
		break;
	default:
		if (except_vec2_generic)
			set_uncached_handler(0x100, except_vec2_generic, 0x80);
		/* else CALL SITE: the cache-error vector's code is not in the image yet. */
		break;
	}
}

void au1x00_fixup_config_od()
{
	switch (read_c0_prid()) {
	case 0x00030100: case 0x00030201: case 0x00030202: case 0x01030200:
	case 0x02030200: case 0x02030201: case 0x02030202:
		write_c0_config(read_c0_config() | (1u << 19));
		break;
	default:
		break;
	}
}

void coherency_setup()
{
	if (cca < 0 || cca > 7)
		cca = static_cast<int>(read_c0_config() & 7);
	_page_cachable_default = static_cast<unsigned long>(cca) << 9;
	write_c0_config((read_c0_config() & ~7u) | static_cast<u32>(cca));
	if (current_cpu_type() == CPU_ALCHEMY)
		au1x00_fixup_config_od();
}

} // namespace

extern "C" const char *way_string(unsigned int ways)
{
	static const char *const names[] = {
		nullptr, "direct mapped", "2-way", "3-way", "4-way", "5-way", "6-way", "7-way", "8-way",
		"9-way", "10-way", "11-way", "12-way", "13-way", "14-way", "15-way", "16-way",
	};
	return ways >= 1 && ways <= 16 ? names[ways] : "";
}

extern "C" const char *r4k_decode_config1(u32 config, u32 config1, cache_desc *ic, cache_desc *dc)
{
	*ic = {};
	*dc = {};
	const unsigned int il = (config1 >> 19) & 7;
	if (il == 7)
		return "Invalid icache line size";
	if (il) {
		ic->linesz = 2 << il;
		ic->ways = 1 + ((config1 >> 16) & 7);
		const unsigned long sets = 32UL << (((config1 >> 22) + 1) & 7);
		fill_geometry(ic, sets * ic->ways * ic->linesz);
		if (config & (1u << 3))
			ic->flags |= MIPS_CACHE_VTAG;
	} else {
		ic->flags |= MIPS_CACHE_NOT_PRESENT;
	}
	const unsigned int dl = (config1 >> 10) & 7;
	if (dl == 7)
		return "Invalid dcache line size";
	if (dl) {
		dc->linesz = 2 << dl;
		dc->ways = 1 + ((config1 >> 7) & 7);
		const unsigned long sets = 32UL << (((config1 >> 13) + 1) & 7);
		fill_geometry(dc, sets * dc->ways * dc->linesz);
	} else {
		dc->flags |= MIPS_CACHE_NOT_PRESENT;
	}
	return nullptr;
}

extern "C" void __weak r4k_cache_init_pm(void) {}

extern "C" void r4k_cache_init(void)
{
	cpuinfo_mips *c = &current_cpu_data;

	probe_pcache();
	setup_scache();

	r4k_blast_dcache_page = pick<void (*)(unsigned long)>(c->dcache.linesz, blast_dcache_page<16>,
		blast_dcache_page<32>, blast_dcache_page<64>, blast_dcache_page<128>, page_noop);
	r4k_blast_icache_page = pick<void (*)(unsigned long)>(c->icache.linesz, blast_icache_page<16>,
		blast_icache_page<32>, blast_icache_page<64>, blast_icache_page<128>, page_noop);
	r4k_blast_dcache = pick<void (*)()>(c->dcache.linesz, blast_dcache<16>, blast_dcache<32>,
		blast_dcache<64>, blast_dcache<128>, cache_noop);
	r4k_blast_icache = pick<void (*)()>(c->icache.linesz, blast_icache<16>, blast_icache<32>,
		blast_icache<64>, blast_icache<128>, cache_noop);

	shm_align_mask = PAGE_SIZE - 1;
	if (c->dcache.linesz && (c->dcache.flags & MIPS_CACHE_ALIASES))
		shm_align_mask = max(static_cast<unsigned long>(c->dcache.sets) * c->dcache.linesz - 1,
				     PAGE_SIZE - 1);

	flush_cache_all = cache_noop;
	__flush_cache_all = r4k___flush_cache_all;
	flush_cache_mm = r4k_flush_cache_mm;
	flush_cache_page = r4k_flush_cache_page;
	flush_cache_range = r4k_flush_cache_range;
	__flush_cache_vmap = r4k__flush_cache_vmap;
	__flush_cache_vunmap = r4k__flush_cache_vunmap;
	flush_icache_all = r4k_flush_icache_all;
	__flush_kernel_vmap_range = r4k_flush_kernel_vmap_range;
	flush_data_cache_page = r4k_flush_data_cache_page;
	flush_icache_range = r4k_flush_icache_range;
	local_flush_icache_range = local_r4k_flush_icache_range;
	__flush_icache_user_range = r4k_flush_icache_user_range;
	__local_flush_icache_user_range = local_r4k_flush_icache_user_range;
	_dma_cache_wback_inv = r4k_dma_cache_wback_inv;
	_dma_cache_wback = r4k_dma_cache_wback_inv;
	_dma_cache_inv = r4k_dma_cache_inv;

	/* The generators do nothing on a second call (secondary CPUs). */
	build_clear_page();
	build_copy_page();

	local_r4k___flush_cache_all(nullptr);
	coherency_setup();
	board_cache_error_setup = r4k_cache_error_setup;
}
