/*
 * Per-CPU coherent temporary mappings: a page mapped at the same cache
 * colour as a user address, through a wired TLB entry, so the kernel's
 * accesses land in the same D-cache lines as the user's. Mappings nest
 * strictly: the last one made is the first one released.
 *
 * Also the page-table writes and TLB flushes behind the persistent and
 * local high-memory slots.
 */
#include <asm/cacheflush.h>
#include <asm/highmem.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include <asm/mipsregs.h>
#include <asm/pgtable-32.h>
#include <vorix/bug.h>
#include <vorix/irqflags.h>
#include <vorix/mmzone.h>
#include <vorix/page-flags.h>
#include <vorix/preempt.h>

namespace {

constexpr unsigned int tlb_hazard_count = 4;

inline void cmap_tlb_hazard()
{
	for (unsigned int i = 0; i < tlb_hazard_count; i++)
		__asm__ __volatile__("sll $0, $0, 1" ::: "memory");
	__asm__ __volatile__("sll $0, $0, 3" ::: "memory");
}

inline void cmap_tlbwi()
{
	__asm__ __volatile__("tlbwi" ::: "memory");
	cmap_tlb_hazard();
}

inline u32 cmap_read_wired() { return __read_c0(6, 0); }
inline void cmap_write_wired(u32 v) { __write_c0(6, 0, v); }
inline void cmap_write_index(u32 v) { __write_c0(0, 0, v); }
inline void cmap_write_entrylo0(u32 v) { __write_c0(2, 0, v); }
inline void cmap_write_entrylo1(u32 v) { __write_c0(3, 0, v); }

/* An EntryHi no access can match: a distinct even/odd pair in unmapped KSEG0. */
inline u32 unique_entryhi(u32 idx) { return 0x80000000u + (idx << (PAGE_SHIFT + 1)); }

/* PG_arch_1 marks a page whose D-cache lines at its kernel colour are dirty. */
inline bool page_dcache_dirty(const struct page *page) { return page_flag_test(page, PG_arch_1); }

} // namespace

void *__kmap_pfn_pgprot(unsigned long pfn, unsigned long addr, unsigned long prot)
{
	preempt_disable();
	/* CALL SITE: pagefault_disable(); once the fault path counts it. */
	const unsigned long vaddr = kmap_coherent_slot(addr, in_interrupt());
	const u32 entrylo = static_cast<u32>(pfn_pte(pfn, prot) >> _PTE_TO_ENTRYLO_SHIFT);

	unsigned long flags;
	local_irq_save(flags);
	const u32 old_ctx = read_c0_entryhi();
	write_c0_entryhi(static_cast<u32>(vaddr & (PAGE_MASK << 1)));
	cmap_write_entrylo0(entrylo);
	cmap_write_entrylo1(entrylo);
	const u32 wired = cmap_read_wired();
	cmap_write_wired(wired + 1);
	cmap_write_index(wired);
	cmap_tlb_hazard();
	cmap_tlbwi();
	write_c0_entryhi(old_ctx);
	local_irq_restore(flags);
	return reinterpret_cast<void *>(vaddr);
}

static void *__kmap_pgprot(struct page *page, unsigned long addr, unsigned long prot)
{
	BUG_ON(page_dcache_dirty(page));
	return __kmap_pfn_pgprot(page_to_pfn(page), addr, prot);
}

void *kmap_coherent(struct page *page, unsigned long addr)
{
	return __kmap_pgprot(page, addr, _page_cachable_default | __PAGE_KERNEL_BITS);
}

void *kmap_noncoherent(struct page *page, unsigned long addr)
{
	return __kmap_pgprot(page, addr, _CACHE_CACHABLE_NONCOHERENT | __PAGE_KERNEL_BITS);
}

void kunmap_coherent(void)
{
	unsigned long flags;
	local_irq_save(flags);
	const u32 old_ctx = read_c0_entryhi();
	const u32 wired = cmap_read_wired() - 1;
	cmap_write_wired(wired);
	cmap_write_index(wired);
	write_c0_entryhi(unique_entryhi(wired));
	cmap_write_entrylo0(0);
	cmap_write_entrylo1(0);
	cmap_tlb_hazard();
	cmap_tlbwi();
	write_c0_entryhi(old_ctx);
	local_irq_restore(flags);
	/* CALL SITE: pagefault_enable(); with the matching disable above. */
	preempt_enable();
}

/* The even/odd neighbour of an entry: tables are page aligned, so the pair
 * differs only in the entry's lowest index bit. */
static pte_t *kmap_pte_buddy(pte_t *ptep)
{
	return reinterpret_cast<pte_t *>(reinterpret_cast<unsigned long>(ptep) ^ sizeof(pte_t));
}

void kmap_set_pte(pte_t *ptep, pte_t pte)
{
	set_pte(ptep, pte);
	if (pte & _PAGE_GLOBAL) {
		pte_t *buddy = kmap_pte_buddy(ptep);
		if (kmap_pte_none(*buddy))
			set_pte(buddy, *buddy | _PAGE_GLOBAL);
	}
}

void kmap_clear_pte(pte_t *ptep)
{
	set_pte(ptep, (*kmap_pte_buddy(ptep) & _PAGE_GLOBAL) ? _PAGE_GLOBAL : 0);
}

void kmap_sync_new_frame(struct page *page, unsigned long vaddr)
{
	if (!page_dcache_dirty(page))
		return;
	flush_data_cache_page(vaddr);
	__page_flag_clear(page, PG_arch_1);
}

pte_t *kmap_kernel_pte(unsigned long vaddr)
{
	pgd_t *pgd = pgd_offset_k(vaddr);
	/* paging_init made both tables; an empty slot here is a broken directory. */
	BUG_ON(pgd_none(*pgd));
	return pte_offset_kernel(pgd, vaddr);
}

void kmap_flush_tlb(unsigned long addr)
{
	/* CALL SITE: the same flush on the other CPUs once cross-CPU calls exist;
	 * only the boot CPU runs until then. */
	local_flush_tlb_one(addr);
}

void kmap_flush_tlb_all_slots(void)
{
	/* CALL SITE: flush_tlb_kernel_range() on every CPU once cross-CPU calls
	 * exist; only the boot CPU runs until then. */
	local_flush_tlb_kernel_range(PKMAP_ADDR(0), PKMAP_ADDR(LAST_PKMAP));
}

void flush_cache_kmaps(void)
{
	/* A slot reused for another page would leave the old page's lines at a
	 * colour no later access reaches. */
	BUG_ON(cpu_has_dc_aliases());
}
