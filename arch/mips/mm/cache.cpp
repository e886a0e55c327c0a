/*
 * The cache operation table, the page-protection table built from the cache
 * coherency attribute, the "cca" option and the cacheflush system call.
 */
#include <asm/cacheflush.h>
#include <asm/cpu.h>
#include <asm/cpu-features.h>
#include <asm/cpu-info.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include <vorix/highmem.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/kstrtox.h>
#include <vorix/mm.h>
#include <vorix/mmzone.h>
#include <vorix/page-flags.h>
#include <vorix/pfn.h>

void cache_noop(void) {}

constinit void (*flush_cache_all)(void) = cache_noop;
constinit void (*__flush_cache_all)(void) = cache_noop;
constinit void (*flush_cache_mm)(struct mm_struct *mm);
constinit void (*flush_cache_range)(struct vm_area_struct *vma, unsigned long start, unsigned long end);
constinit void (*flush_cache_page)(struct vm_area_struct *vma, unsigned long page, unsigned long pfn);
constinit void (*flush_icache_range)(unsigned long start, unsigned long end);
constinit void (*local_flush_icache_range)(unsigned long start, unsigned long end);
constinit void (*__flush_icache_user_range)(unsigned long start, unsigned long end);
constinit void (*__local_flush_icache_user_range)(unsigned long start, unsigned long end);
constinit void (*__flush_kernel_vmap_range)(unsigned long vaddr, int size);
constinit void (*__flush_cache_vmap)(void);
constinit void (*__flush_cache_vunmap)(void);
constinit void (*flush_icache_all)(void) = cache_noop;
constinit void (*flush_data_cache_page)(unsigned long addr);
constinit void (*_dma_cache_wback_inv)(unsigned long start, unsigned long size);
constinit void (*_dma_cache_wback)(unsigned long start, unsigned long size);
constinit void (*_dma_cache_inv)(unsigned long start, unsigned long size);

/* -1 until "cca=" or the cache set-up (from Config.K0) fixes it. */
constinit int cca = -1;
constinit unsigned long _page_cachable_default;
constinit unsigned long shm_align_mask = PAGE_SIZE - 1;
constinit pgprot_t protection_map[16];

void flush_dcache_page(struct page *page)
{
	if (cpu_has_dc_aliases()) {
		/* An aliasing cache leaves high memory unused: the page is low. */
		flush_data_cache_page(reinterpret_cast<unsigned long>(__va(PFN_PHYS(page_to_pfn(page)))));
		return;
	}
	if (!cpu_has_ic_fills_f_dc())
		__page_flag_set(page, PG_arch_1);
}

static int __init cca_setup(char *str)
{
	/* A bare "cca" names no attribute. */
	if (!str)
		return -EINVAL;
	if (kstrtoint(str, 0, &cca))
		cca = -1;
	return 0;
}
early_param("cca", cca_setup);

namespace {

void setup_protection_map()
{
	const pgprot_t c = _page_cachable_default;
	const pgprot_t ro = c | _PAGE_PRESENT;
	const pgprot_t none = ro | _PAGE_NO_READ;
	/* Without read-inhibit in the TLB a valid entry is always readable, and
	 * the fault handler accepts a read from any accessible area: a
	 * write-only mapping is therefore mapped readable. Marking it no-read
	 * would leave its entries invalid and a read would fault for ever. */
	const pgprot_t map[16] = {
		none, ro, ro, ro, ro, ro, ro, ro,
		none, ro, ro | _PAGE_WRITE, ro | _PAGE_WRITE, ro, ro, ro | _PAGE_WRITE, ro | _PAGE_WRITE,
	};
	for (int i = 0; i < 16; i++)
		protection_map[i] = map[i];
}

} // namespace

pgprot_t vm_get_page_prot(unsigned long vm_flags)
{
	return protection_map[vm_flags & (VM_READ | VM_WRITE | VM_EXEC | VM_SHARED)];
}

void cpu_cache_init(void)
{
	if (cpu_has_4k_cache)
		r4k_cache_init();
	setup_protection_map();
}

/* Whatever "cache" names, data is written back and instructions invalidated:
 * the only use of this call is making freshly written code runnable. */
long sys_cacheflush(unsigned long addr, unsigned long bytes, unsigned int /*cache*/)
{
	if (bytes == 0)
		return 0;
	if (addr >= 0x80000000UL || bytes > 0x80000000UL - addr)
		return -EFAULT;
	__flush_icache_user_range(addr, addr + bytes);
	return 0;
}

/*
 * A page about to be mapped at address: lines the kernel left dirty in the
 * data cache (PG_arch_1) are written back when the page may be executed
 * (the instruction cache does not fill from the data cache) or when the
 * kernel address has another colour than the user address.
 */
void __update_cache(unsigned long address, pte_t pte)
{
	const unsigned long pfn = pte_pfn(pte);

	if (unlikely(!pfn_valid(pfn)))
		return;
	struct folio *folio = page_folio(pfn_to_page(pfn));
	if (!folio_test_arch_1(folio))
		return;

	const bool exec = !cpu_has_ic_fills_f_dc();
	address &= PAGE_MASK;
	const long nr = folio_nr_pages(folio);
	for (long i = 0; i < nr; i++) {
		struct page *page = folio_page(folio, static_cast<unsigned long>(i));
		void *addr = PageHighMem(page) ? kmap_atomic(page) : lowmem_page_address(page);
		const unsigned long kaddr = reinterpret_cast<unsigned long>(addr);
		if (exec || ((kaddr ^ address) & shm_align_mask & PAGE_MASK))
			flush_data_cache_page(kaddr);
		if (PageHighMem(page))
			kunmap_atomic(addr);
	}
	folio_clear_arch_1(folio);
}
