/*
 * Page-table access for the TLB and fault code: the per-CPU directory the
 * refill handler walks, and lookups in the kernel directory, whose empty
 * slots all point at invalid_pte_table.
 */
#pragma once

#include <asm/cmpxchg.h>
#include <asm/cpu-info.h>
#include <asm/page.h>
#include <asm/pgtable-32.h>
#include <vorix/compiler.h>

/* PTE bit positions. */
#define _PAGE_PRESENT_SHIFT  0
#define _PAGE_NO_READ_SHIFT  1 /* in a swap entry: the exclusive marker */
#define _PAGE_WRITE_SHIFT    2
#define _PAGE_ACCESSED_SHIFT 3
#define _PAGE_MODIFIED_SHIFT 4
#define _PAGE_SPECIAL_SHIFT  5 /* no page to count: the zero page, raw frames */
#define _PAGE_GLOBAL_SHIFT   _PTE_TO_ENTRYLO_SHIFT
#define _PAGE_VALID_SHIFT    7 /* hardware read: set with accessed when readable */
#define _PAGE_DIRTY_SHIFT    8 /* hardware write: set with modified when writable */
#define _PAGE_SPECIAL        (1UL << _PAGE_SPECIAL_SHIFT)
static_assert(_PAGE_WRITE == 1UL << _PAGE_WRITE_SHIFT && _PAGE_GLOBAL == 1UL << _PAGE_GLOBAL_SHIFT);
static_assert(_PAGE_NO_READ == 1UL << _PAGE_NO_READ_SHIFT && _PAGE_ACCESSED == 1UL << _PAGE_ACCESSED_SHIFT &&
	      _PAGE_MODIFIED == 1UL << _PAGE_MODIFIED_SHIFT && _PAGE_VALID == 1UL << _PAGE_VALID_SHIFT &&
	      _PAGE_DIRTY == 1UL << _PAGE_DIRTY_SHIFT);
static_assert(sizeof(pte_t) == 4 && sizeof(pgd_t) == 4, "the handlers walk 4-byte entries");

/* Written by tlbmiss_handler_setup_pgd: the directory each CPU walks. */
EXTERN_C unsigned long pgd_current[NR_CPUS];

static inline unsigned long pte_val(pte_t pte) { return pte; }
static inline pte_t __pte(unsigned long v) { return v; }
static inline pgd_t *pgd_offset_k(unsigned long addr) { return swapper_pg_dir + pgd_index(addr); }
static inline bool pgd_none(pgd_t pgd) { return pgd == reinterpret_cast<unsigned long>(invalid_pte_table); }
static inline pte_t *pte_offset_kernel(pgd_t *pgd, unsigned long addr)
{
	return reinterpret_cast<pte_t *>(*pgd) + pte_index(addr);
}
static inline bool pte_present(pte_t pte) { return pte & _PAGE_PRESENT; }

/* ---- entries ---- */

/* An entry is empty when no bit but global is set: the global bit may stay
 * behind because its even/odd partner is global. */
static inline bool pte_none(pte_t pte) { return !(pte & ~_PAGE_GLOBAL); }
static inline bool pte_same(pte_t a, pte_t b) { return a == b; }
static inline unsigned long pte_pfn(pte_t pte) { return pte >> _PFN_SHIFT; }
static inline bool pte_write(pte_t pte) { return pte & _PAGE_WRITE; }
static inline bool pte_dirty(pte_t pte) { return pte & _PAGE_MODIFIED; }
static inline bool pte_young(pte_t pte) { return pte & _PAGE_ACCESSED; }
static inline bool pte_special(pte_t pte) { return pte & _PAGE_SPECIAL; }

/* Young: accessed, and readable by the TLB unless reads are refused. */
static constexpr pte_t pte_mkyoung(pte_t pte)
{
	pte |= _PAGE_ACCESSED;
	if (!(pte & _PAGE_NO_READ))
		pte |= _PAGE_VALID;
	return pte;
}
static constexpr pte_t pte_mkold(pte_t pte) { return pte & ~(_PAGE_ACCESSED | _PAGE_VALID); }
/* Dirty: modified, and writable by the TLB when writes are allowed. */
static constexpr pte_t pte_mkdirty(pte_t pte)
{
	pte |= _PAGE_MODIFIED;
	if (pte & _PAGE_WRITE)
		pte |= _PAGE_DIRTY;
	return pte;
}
static constexpr pte_t pte_mkclean(pte_t pte) { return pte & ~(_PAGE_MODIFIED | _PAGE_DIRTY); }
static constexpr pte_t pte_mkwrite_novma(pte_t pte)
{
	pte |= _PAGE_WRITE;
	if (pte & _PAGE_MODIFIED)
		pte |= _PAGE_DIRTY;
	return pte;
}
static constexpr pte_t pte_wrprotect(pte_t pte) { return pte & ~(_PAGE_WRITE | _PAGE_DIRTY); }
static constexpr pte_t pte_mkspecial(pte_t pte) { return pte | _PAGE_SPECIAL; }
static_assert(pte_mkold(~0UL) == ~0x88UL && pte_mkclean(~0UL) == ~0x110UL && pte_wrprotect(~0UL) == ~0x104UL);

/* The other entry of the even/odd pair that one TLB entry maps: tables are
 * page aligned, so the two differ only in the lowest index bit. */
static inline pte_t *ptep_buddy(pte_t *ptep)
{
	return reinterpret_cast<pte_t *>(reinterpret_cast<unsigned long>(ptep) ^ sizeof(pte_t));
}

/*
 * Stores an entry. A TLB entry is global only when both of its pages are,
 * so a global entry also makes an empty partner global.
 */
static inline void set_pte(pte_t *ptep, pte_t pte)
{
	WRITE_ONCE(*ptep, pte);
	if (pte & _PAGE_GLOBAL) {
		pte_t *buddy = ptep_buddy(ptep);
		if (READ_ONCE(*buddy) == 0)
			cmpxchg(buddy, static_cast<pte_t>(0), static_cast<pte_t>(_PAGE_GLOBAL));
	}
}

struct mm_struct;
struct vm_fault;

/* Empties an entry, keeping the global bit while the partner is global. */
static inline void pte_clear(struct mm_struct *, unsigned long, pte_t *ptep)
{
	WRITE_ONCE(*ptep, (READ_ONCE(*ptep_buddy(ptep)) & _PAGE_GLOBAL) ? _PAGE_GLOBAL : 0);
}

/* Makes the data cache coherent for a page about to be mapped at address:
 * a page the kernel left dirty in the cache (PG_arch_1) is written back when
 * it may be executed or the cache aliases. */
EXTERN_C void __update_cache(unsigned long address, pte_t pte);

/* Installs nr entries for consecutive frames from pte on; a present entry
 * that replaces an empty one or another frame first has the cache made
 * coherent. */
static inline void set_ptes(struct mm_struct *, unsigned long addr, pte_t *ptep, pte_t pte, unsigned int nr)
{
	for (;;) {
		pte_t old = READ_ONCE(*ptep);
		if (pte_present(pte) && (!pte_present(old) || pte_pfn(old) != pte_pfn(pte)))
			__update_cache(addr, pte);
		set_pte(ptep, pte);
		if (--nr == 0)
			break;
		ptep++;
		addr += PAGE_SIZE;
		pte += 1UL << _PFN_SHIFT;
	}
}
static inline void set_pte_at(struct mm_struct *mm, unsigned long addr, pte_t *ptep, pte_t pte)
{
	set_ptes(mm, addr, ptep, pte, 1);
}

static inline pte_t ptep_get(pte_t *ptep) { return READ_ONCE(*ptep); }
/* The TLB handlers set the accessed and modified bits without the table
 * lock: the exchange is atomic so that a bit set meanwhile comes back to
 * the caller instead of being lost with the entry. */
static inline pte_t ptep_get_and_clear(struct mm_struct *, unsigned long, pte_t *ptep)
{
	const pte_t empty = (READ_ONCE(*ptep_buddy(ptep)) & _PAGE_GLOBAL) ? _PAGE_GLOBAL : 0;
	return xchg(ptep, empty);
}
static inline pte_t ptep_get_and_clear_full(struct mm_struct *mm, unsigned long addr, pte_t *ptep, int)
{
	return ptep_get_and_clear(mm, addr, ptep);
}
static inline void ptep_set_wrprotect(struct mm_struct *, unsigned long, pte_t *ptep)
{
	WRITE_ONCE(*ptep, pte_wrprotect(READ_ONCE(*ptep)));
}

/* ---- swap entries in a page table ---- */

/* Present, global and valid clear; bit 1 the exclusive marker, bits 8-12
 * the swap type, bits 13-31 the offset. */
#define _PAGE_SWP_EXCLUSIVE _PAGE_NO_READ
static inline unsigned long __swp_type(pte_t pte) { return (pte >> 8) & 0x1f; }
static inline unsigned long __swp_offset(pte_t pte) { return pte >> 13; }
static constexpr pte_t __swp_entry_pte(unsigned long type, unsigned long offset)
{
	return ((type & 0x1f) << 8) | (offset << 13);
}
static inline bool pte_swp_exclusive(pte_t pte) { return pte & _PAGE_SWP_EXCLUSIVE; }
static inline pte_t pte_swp_mkexclusive(pte_t pte) { return pte | _PAGE_SWP_EXCLUSIVE; }
static inline pte_t pte_swp_clear_exclusive(pte_t pte) { return pte & ~_PAGE_SWP_EXCLUSIVE; }

/* ---- the zero pages ---- */

/* The first zero page's frame: set at start-up by init_zero_pfn. */
EXTERN_C unsigned long zero_pfn;
static inline bool is_zero_pfn(unsigned long pfn) { return pfn - zero_pfn <= (zero_page_mask >> PAGE_SHIFT); }
/* The zero page of an address's cache colour. */
static inline unsigned long my_zero_pfn(unsigned long addr)
{
	return __pa(reinterpret_cast<void *>(empty_zero_page + (addr & zero_page_mask))) >> PAGE_SHIFT;
}

/* ---- the directory ---- */

/* The middle level is folded: a directory slot stands for it. */
typedef pgd_t pmd_t;
static inline bool pmd_none(pmd_t pmd) { return pmd == reinterpret_cast<unsigned long>(invalid_pte_table); }
static inline bool pmd_bad(pmd_t pmd) { return pmd & ~PAGE_MASK; }
static inline bool pmd_present(pmd_t pmd) { return !pmd_none(pmd); }
static inline bool pmd_same(pmd_t a, pmd_t b) { return a == b; }
static inline void pmd_clear(pmd_t *pmdp) { WRITE_ONCE(*pmdp, reinterpret_cast<unsigned long>(invalid_pte_table)); }
static inline unsigned long pmd_page_vaddr(pmd_t pmd) { return pmd; }
static inline pgd_t *pgd_offset_pgd(pgd_t *pgd, unsigned long addr) { return pgd + pgd_index(addr); }
/* The end of addr's directory slot, or end if that comes first. */
static inline unsigned long pgd_addr_end(unsigned long addr, unsigned long end)
{
	unsigned long boundary = (addr + PGDIR_SIZE) & PGDIR_MASK;
	return boundary - 1 < end - 1 ? boundary : end;
}
#define pmd_addr_end pgd_addr_end

/* Loads the TLB with the entries of a changed range when its address space
 * is live here. */
struct vm_area_struct;
EXTERN_C void __update_tlb(struct vm_area_struct *vma, unsigned long address, pte_t pte);
static inline void update_mmu_cache_range(struct vm_fault *, struct vm_area_struct *vma, unsigned long address,
					  pte_t *ptep, unsigned int nr)
{
	for (;;) {
		__update_tlb(vma, address, READ_ONCE(*ptep));
		if (--nr == 0)
			break;
		ptep++;
		address += PAGE_SIZE;
	}
}
static inline void update_mmu_cache(struct vm_area_struct *vma, unsigned long address, pte_t *ptep)
{
	update_mmu_cache_range(nullptr, vma, address, ptep, 1);
}

/*
 * The PTE slot of a kernel address, creating its page table when the
 * directory slot is empty; nullptr when no page could be had.
 */
EXTERN_C pte_t *pte_alloc_kernel(unsigned long addr);

/* Page tables come straight from the page allocator: no cache to set up,
 * so the generic empty hook stays. */
EXTERN_C void pgtable_cache_init(void);
