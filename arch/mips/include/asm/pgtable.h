/*
 * Page-table access for the TLB and fault code: the per-CPU directory the
 * refill handler walks, and lookups in the kernel directory, whose empty
 * slots all point at invalid_pte_table.
 */
#pragma once

#include <asm/cpu-info.h>
#include <asm/pgtable-32.h>
#include <vorix/compiler.h>

/* PTE bit positions the generated handlers test and shift by. */
#define _PAGE_PRESENT_SHIFT 0
#define _PAGE_WRITE_SHIFT   2
#define _PAGE_GLOBAL_SHIFT  _PTE_TO_ENTRYLO_SHIFT
static_assert(_PAGE_WRITE == 1UL << _PAGE_WRITE_SHIFT && _PAGE_GLOBAL == 1UL << _PAGE_GLOBAL_SHIFT);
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
static inline void set_pte(pte_t *ptep, pte_t pte) { *ptep = pte; }

/*
 * The PTE slot of a kernel address, creating its page table when the
 * directory slot is empty; nullptr when no page could be had.
 */
EXTERN_C pte_t *pte_alloc_kernel(unsigned long addr);

/* Page tables come straight from the page allocator: no cache to set up,
 * so the generic empty hook stays. */
EXTERN_C void pgtable_cache_init(void);
