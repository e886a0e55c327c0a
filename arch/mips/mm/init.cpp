/*
 * Memory and page-table set-up at boot: the kernel page directory, the zone
 * limits handed to the page allocator, the memory accessibility attribute
 * registers, and the freeing of start-up memory.
 */
#include <asm/cacheflush.h>
#include <asm/cpu-features.h>
#include <asm/cpu-info.h>
#include <asm/hazards.h>
#include <asm/mipsregs.h>
#include <asm/pgtable-32.h>
#include <vorix/bug.h>
#include <vorix/gfp.h>
#include <vorix/highmem.h>
#include <vorix/init.h>
#include <vorix/kernel.h>
#include <vorix/memblock.h>
#include <vorix/mm.h>
#include <vorix/mmzone.h>
#include <vorix/page-flags.h>
#include <vorix/pfn.h>
#include <vorix/panic.h>
#include <vorix/printk.h>
#include <vorix/sections.h>
#include <vorix/string.h>

extern "C" {
extern unsigned long highstart_pfn, highend_pfn;
}

alignas(PAGE_SIZE) constinit pgd_t swapper_pg_dir[PTRS_PER_PGD];
alignas(PAGE_SIZE) constinit pte_t invalid_pte_table[PTRS_PER_PTE];
constinit pte_t *pkmap_page_table;
constinit unsigned long empty_zero_page, zero_page_mask;
constinit void *high_memory;

void __weak prom_free_prom_memory(void) {}

void __init fixrange_init(unsigned long start, unsigned long end, pgd_t *pgd_base)
{
	const pgd_t invalid = reinterpret_cast<pgd_t>(invalid_pte_table);
	/* The last 4 MiB step ends at 2^32, which wraps to 0: count steps instead. */
	for (unsigned long i = pgd_index(start); i < PTRS_PER_PGD; i++) {
		const unsigned long vaddr = i << PGDIR_SHIFT;
		if (vaddr >= end)
			break;
		if (pgd_base[i] != invalid)
			continue;
		void *pte = memblock_alloc(PAGE_SIZE, PAGE_SIZE);
		if (!pte)
			panic("%s: Failed to allocate %lu bytes align=%lx\n", "fixrange_init", PAGE_SIZE,
			      PAGE_SIZE);
		pgd_base[i] = reinterpret_cast<pgd_t>(pte);
	}
}

void __init pagetable_init(void)
{
	pgd_init(swapper_pg_dir);
	pgd_init(swapper_pg_dir + USER_PTRS_PER_PGD);
	fixrange_init(0xffc00000UL, 0xfffe1000UL, swapper_pg_dir);
	fixrange_init(PKMAP_BASE, PKMAP_BASE + LAST_PKMAP * PAGE_SIZE, swapper_pg_dir);
	pkmap_page_table = reinterpret_cast<pte_t *>(swapper_pg_dir[pgd_index(PKMAP_BASE)]);
}

/* A new address space's directory: an empty user half and the kernel half as
 * it is now; kernel mappings added later reach it through the vmalloc fault. */
pgd_t *pgd_alloc(struct mm_struct *)
{
	pgd_t *ret = reinterpret_cast<pgd_t *>(__get_free_pages(GFP_KERNEL, 0));
	if (!ret)
		return nullptr;
	pgd_init(ret);
	memcpy(ret + USER_PTRS_PER_PGD, swapper_pg_dir + USER_PTRS_PER_PGD,
	       (PTRS_PER_PGD - USER_PTRS_PER_PGD) * sizeof(pgd_t));
	return ret;
}

void pgd_free(struct mm_struct *, pgd_t *pgd)
{
	free_pages(reinterpret_cast<unsigned long>(pgd), 0);
}

unsigned long mips_zone_limits(unsigned long max_low, unsigned long highend, bool dc_aliases,
			       unsigned long *max_zone_pfns)
{
	for (int i = 0; i < MAX_NR_ZONES; i++)
		max_zone_pfns[i] = 0;
	max_zone_pfns[ZONE_DMA] = min(4096UL, max_low);
	max_zone_pfns[ZONE_NORMAL] = max_low;
	max_zone_pfns[ZONE_HIGHMEM] = highend > max_low ? highend : max_low;
	if (dc_aliases && highend > max_low) {
		max_zone_pfns[ZONE_HIGHMEM] = max_low;
		return (highend - max_low) << (PAGE_SHIFT - 10);
	}
	return 0;
}

void __init paging_init(void)
{
	unsigned long max_zone_pfns[MAX_NR_ZONES];

	pagetable_init();
	const unsigned long ignored = mips_zone_limits(max_low_pfn, highend_pfn, cpu_has_dc_aliases(),
						       max_zone_pfns);
	if (ignored)
		pr_warn("This processor doesn't support highmem. %ldk highmem ignored\n",
			static_cast<long>(ignored));
	max_mapnr = highend_pfn ? highend_pfn : max_low_pfn;
	high_memory = __va(PFN_PHYS(max_low_pfn));
	free_area_init(max_zone_pfns);
}

/* Memory accessibility attribute registers (MAAR 17/1, MAARI 17/2). */
namespace {

inline u32 read_c0_maar() { return __read_c0(17, 1); }
inline void write_c0_maar(u32 v) { __write_c0(17, 1, v); }
inline u32 read_c0_maari() { return __read_c0(17, 2); }
inline void write_c0_maari(u32 v) { __write_c0(17, 2, v); }

struct maar_config {
	phys_addr_t lower;
	phys_addr_t upper;
	unsigned int attrs;
};

constexpr unsigned int MIPS_MAAR_VL = 1;
constexpr unsigned int MIPS_MAAR_S = 2;
constexpr unsigned long MAAR_ALIGN = 0x10000;

struct {
	struct maar_config cfgs[3];
	unsigned int used;
} recorded;

void write_maar_pair(unsigned int idx, phys_addr_t lower, phys_addr_t upper, unsigned int attrs)
{
	BUG_ON(lower & (MAAR_ALIGN - 1));
	BUG_ON((upper & (MAAR_ALIGN - 1)) != MAAR_ALIGN - 1);
	write_c0_maari(idx << 1);
	ehb();
	write_c0_maar(attrs | MIPS_MAAR_VL | ((upper >> 4) & ~0xfffu));
	write_c0_maari((idx << 1) | 1);
	ehb();
	write_c0_maar(attrs | MIPS_MAAR_VL | static_cast<u32>(lower >> 4));
}

} // namespace

unsigned int __weak platform_maar_init(unsigned int num_pairs)
{
	maar_config cfg[16];
	unsigned int n = 0;
	phys_addr_t start, end;
	u64 i;
	for_each_mem_range(i, &start, &end) {
		if (n >= 16) {
			WARN(1, "maar_res_walk: more than 16 memory ranges\n");
			break;
		}
		const phys_addr_t lo = ALIGN(start, MAAR_ALIGN);
		const phys_addr_t hi = ALIGN_DOWN(end, MAAR_ALIGN);
		if (hi <= lo)
			continue;
		cfg[n++] = {lo, hi - 1, MIPS_MAAR_S};
	}
	const unsigned int used = min(num_pairs, n);
	for (unsigned int k = 0; k < used; k++)
		write_maar_pair(k, cfg[k].lower, cfg[k].upper, cfg[k].attrs);
	if (num_pairs < n)
		pr_warn("Not enough MAAR pairs (%u) for all memory regions (%u)\n", num_pairs, n);
	return used;
}

void maar_init(void)
{
	if (!cpu_has_maar)
		return;
	write_c0_maari(~0u);
	ehb();
	const unsigned int num_maars = read_c0_maari() + 1;
	WARN_ON(num_maars % 2);
	const unsigned int num_pairs = num_maars / 2;

	if (recorded.used) {
		BUG_ON(recorded.used > num_pairs);
		for (unsigned int k = 0; k < recorded.used; k++)
			write_maar_pair(k, recorded.cfgs[k].lower, recorded.cfgs[k].upper,
					recorded.cfgs[k].attrs);
		for (unsigned int k = recorded.used * 2; k < num_maars; k++) {
			write_c0_maari(k);
			ehb();
			write_c0_maar(0);
		}
		return;
	}

	const unsigned int used = platform_maar_init(num_pairs);
	for (unsigned int k = used * 2; k < num_maars; k++) {
		write_c0_maari(k);
		ehb();
		write_c0_maar(0);
	}
	pr_info("MAAR configuration:\n");
	for (unsigned int k = 0; k < num_pairs; k++) {
		write_c0_maari(k << 1);
		ehb();
		const u32 upper = read_c0_maar();
		write_c0_maari((k << 1) | 1);
		ehb();
		const u32 lower = read_c0_maar();
		pr_info("  [%d]: ", k);
		if (!(lower & MIPS_MAAR_VL) || !(upper & MIPS_MAAR_VL)) {
			pr_cont("disabled\n");
			continue;
		}
		const phys_addr_t lo = static_cast<phys_addr_t>(lower & ~0xffffu) << 4;
		const phys_addr_t hi = (static_cast<phys_addr_t>(upper & ~0xffffu) << 4) | 0xffff;
		pr_cont("%pa-%pa", &lo, &hi);
		if (lower & MIPS_MAAR_S)
			pr_cont(" speculate");
		pr_cont("\n");
		if (recorded.used < 3)
			recorded.cfgs[recorded.used++] = {lo, hi, lower & MIPS_MAAR_S};
	}
}

namespace {

/* Freed start-up memory is filled with this, so a stale use shows. */
constexpr int INITMEM_POISON = 0xcc;

/* The shared page of zeroes behind every read of never-written anonymous
 * memory: never freed, never counted as managed. */
void __init setup_zero_pages(void)
{
	struct page *page = alloc_pages(GFP_KERNEL | __GFP_ZERO, 0);
	if (!page)
		panic("Oh boy, that early out of memory?");
	empty_zero_page = reinterpret_cast<unsigned long>(lowmem_page_address(page));
	split_page(page, 0);
	__SetPageReserved(page);
	adjust_managed_page_count(page, -1);
	zero_page_mask = 0;
}

/* Frames above the direct map go to the allocator one by one; frames in
 * holes stay reserved. A D-cache that aliases cannot map them safely. */
void __init mem_init_free_highmem(void)
{
	if (cpu_has_dc_aliases())
		return;
	for (unsigned long pfn = highstart_pfn; pfn < highend_pfn; pfn++) {
		struct page *page = pfn_to_page(pfn);
		if (!memblock_is_memory(PFN_PHYS(pfn))) {
			__SetPageReserved(page);
			continue;
		}
		free_reserved_page(page);
	}
}

} // namespace

void __init mem_init(void)
{
	maar_init();
	memblock_free_all();
	setup_zero_pages();
	mem_init_free_highmem();
}

void free_init_pages(const char *what, unsigned long begin, unsigned long end)
{
	for (unsigned long pfn = PFN_UP(begin); pfn < PFN_DOWN(end); pfn++) {
		struct page *page = pfn_to_page(pfn);
		void *addr = phys_to_virt(PFN_PHYS(pfn));
		memset(addr, INITMEM_POISON, PAGE_SIZE);
		free_reserved_page(page);
	}
	pr_info("Freeing %s: %ldk freed\n", what, static_cast<long>((end - begin) >> 10));
}

void free_initmem(void)
{
	prom_free_prom_memory();
	free_reserved_area(__init_begin, __init_end, INITMEM_POISON,
			   "unused kernel image (initmem)");
}

/*
 * Copies a page for a user mapping at vaddr. With an aliasing data cache
 * the source is read at the user address's colour, where a writer through
 * the user mapping left its lines; the copy's lines are written back when
 * its kernel address has another colour than the user address, or when the
 * area is executable and the instruction cache does not fill from the data
 * cache.
 */
extern "C" void copy_user_highpage(struct page *to, struct page *from, unsigned long vaddr,
				   struct vm_area_struct *vma)
{
	struct folio *src = page_folio(from);
	void *vto = kmap_atomic(to);

	if (cpu_has_dc_aliases() && folio_mapped(src) && !folio_test_arch_1(src)) {
		void *vfrom = kmap_coherent(from, vaddr);
		copy_page(vto, vfrom);
		kunmap_coherent();
	} else {
		void *vfrom = kmap_atomic(from);
		copy_page(vto, vfrom);
		kunmap_atomic(vfrom);
	}
	if (((vma->vm_flags & VM_EXEC) && !cpu_has_ic_fills_f_dc()) ||
	    ((reinterpret_cast<unsigned long>(vto) ^ vaddr) & shm_align_mask & PAGE_MASK))
		flush_data_cache_page(reinterpret_cast<unsigned long>(vto));
	kunmap_atomic(vto);
	/* The copy is complete before the page can be mapped anywhere. */
	smp_wmb();
}
