/*
 * The processor's side of high-memory mappings: the protection the mappings
 * use, kernel page-table writes for the persistent and local slots, and the
 * TLB flushes that make a changed slot visible.
 */
#pragma once

#include <asm/cacheflush.h>
#include <asm/pgtable-32.h>
#include <asm/tlbflush.h>
#include <vorix/compiler.h>

#define LAST_PKMAP_MASK (LAST_PKMAP - 1)
static_assert((LAST_PKMAP & LAST_PKMAP_MASK) == 0, "the slot search wraps with a mask");

/* The local slots of all CPUs, lowest address first. */
#define KMAP_LOCAL_START fix_to_virt(FIX_KMAP_END)
#define KMAP_LOCAL_LAST  fix_to_virt(FIX_KMAP_BEGIN)
static_assert(FIX_KMAP_BEGIN == 17 && FIX_KMAP_END == 48);
static_assert(KMAP_LOCAL_LAST == 0xfffcf000UL && KMAP_LOCAL_START == 0xfffb0000UL);

/* Read-write kernel protection with the default cache mode. */
static inline unsigned long kmap_prot(void) { return _page_cachable_default | __PAGE_KERNEL_BITS; }

/* A kernel entry is empty when only the global bit of its pair is left. */
static inline bool kmap_pte_none(pte_t pte) { return (pte & ~_PAGE_GLOBAL) == 0; }

struct page;

EXTERN_C {
/* Writes a slot's entry. A global entry makes its even/odd neighbour global
 * too while that one is empty: the TLB holds both halves of a pair in one
 * entry, which is global only when both halves are. */
void kmap_set_pte(pte_t *ptep, pte_t pte);
/* Empties a slot's entry, keeping the global bit its neighbour needs. */
void kmap_clear_pte(pte_t *ptep);
/* After a slot was given a new frame: writes back the frame's data-cache
 * lines that a write through another mapping left dirty. */
void kmap_sync_new_frame(struct page *page, unsigned long vaddr);
/* The entry of a kernel address in the fixed-map or persistent-map table. */
pte_t *kmap_kernel_pte(unsigned long vaddr);
/* Removes one persistent slot's address from the TLB of every CPU. */
void kmap_flush_tlb(unsigned long addr);
/* Removes the whole persistent area from the TLB of every CPU. */
void kmap_flush_tlb_all_slots(void);
/* A data cache with aliases cannot keep persistent mappings coherent. */
void flush_cache_kmaps(void);
}

/* Local slots belong to one CPU: only its TLB can hold them. */
static inline void arch_kmap_local_post_map(unsigned long vaddr) { local_flush_tlb_one(vaddr); }
static inline void arch_kmap_local_post_unmap(unsigned long vaddr) { local_flush_tlb_one(vaddr); }
