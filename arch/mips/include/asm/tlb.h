/*
 * The TLB gather: one per unmapping operation. It collects the pages whose
 * entries were cleared and the range whose TLB entries must go, so that a
 * page is freed only after no CPU can reach it through a stale entry, and
 * the TLB is flushed once per batch rather than once per page.
 */
#pragma once

#include <asm/pgtable.h>
#include <vorix/compiler.h>
#include <vorix/mm_types.h>
#include <vorix/swap.h>

struct vm_area_struct;

/* Pages of one batch. The first is built in; every further one is a page
 * of its own, and there are at most MAX_GATHER_BATCH_COUNT of those. */
struct mmu_gather_batch {
	struct mmu_gather_batch *next;
	unsigned int nr;
	unsigned int max;
	struct encoded_page *encoded_pages[];
};

#define MMU_GATHER_BUNDLE 8
#define MAX_GATHER_BATCH ((PAGE_SIZE - sizeof(struct mmu_gather_batch)) / sizeof(void *))
#define MAX_GATHER_BATCH_COUNT (10000UL / MAX_GATHER_BATCH)
static_assert(MAX_GATHER_BATCH == 1021 && MAX_GATHER_BATCH_COUNT == 9);

/* Bit 0 of an entry: the page's reverse mapping is removed after the flush. */
#define ENCODED_PAGE_BIT_DELAY_RMAP 1UL

/* The built-in batch's entries follow it: its storage is __pages. */
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wgnu-variable-sized-type-not-at-end"
struct mmu_gather {
	struct mm_struct *mm;
	/* The range to flush: empty when start is the user limit and end 0
	 * (~0 and ~0 for a whole address space). */
	unsigned long start;
	unsigned long end;
	unsigned int fullmm : 1;         /* the whole space goes: one flush at the end */
	unsigned int need_flush_all : 1;
	unsigned int freed_tables : 1;   /* page-table pages were freed */
	unsigned int delayed_rmap : 1;   /* some pages still hold their reverse mapping */
	unsigned int cleared_ptes : 1;
	unsigned int cleared_pmds : 1;
	unsigned int cleared_puds : 1;
	unsigned int cleared_p4ds : 1;
	unsigned int vma_exec : 1;
	unsigned int vma_huge : 1;
	unsigned int vma_pfn : 1;
	unsigned int unshared_tables : 1;
	unsigned int fully_unshared_tables : 1;
	unsigned int batch_count;
	struct mmu_gather_batch *active;
	struct mmu_gather_batch local;
	struct encoded_page *__pages[MMU_GATHER_BUNDLE];
};
#pragma clang diagnostic pop
static_assert(__builtin_offsetof(struct mmu_gather, __pages) ==
	      __builtin_offsetof(struct mmu_gather, local) + sizeof(struct mmu_gather_batch),
	      "the built-in batch's entries follow it");

EXTERN_C {
void tlb_gather_mmu(struct mmu_gather *tlb, struct mm_struct *mm);
void tlb_gather_mmu_fullmm(struct mmu_gather *tlb, struct mm_struct *mm);
void tlb_gather_mmu_vma(struct mmu_gather *tlb, struct vm_area_struct *vma);
void tlb_finish_mmu(struct mmu_gather *tlb);
void tlb_flush_mmu(struct mmu_gather *tlb);
void tlb_flush_mmu_tlbonly(struct mmu_gather *tlb);
/* True when the gather is full and must be flushed before more is added. */
bool __tlb_remove_page_size(struct mmu_gather *tlb, struct encoded_page *page, int page_size);
void tlb_flush_rmaps(struct mmu_gather *tlb, struct vm_area_struct *vma);
void tlb_start_vma(struct mmu_gather *tlb, struct vm_area_struct *vma);
void tlb_end_vma(struct mmu_gather *tlb, struct vm_area_struct *vma);
}

static inline void __tlb_adjust_range(struct mmu_gather *tlb, unsigned long address, unsigned int range_size)
{
	if (address < tlb->start)
		tlb->start = address;
	if (address + range_size > tlb->end)
		tlb->end = address + range_size;
}

static inline void __tlb_reset_range(struct mmu_gather *tlb)
{
	if (tlb->fullmm) {
		tlb->start = tlb->end = ~0UL;
	} else {
		tlb->start = 0x80000000UL;
		tlb->end = 0;
	}
	tlb->freed_tables = 0;
	tlb->cleared_ptes = 0;
	tlb->cleared_pmds = 0;
	tlb->cleared_puds = 0;
	tlb->cleared_p4ds = 0;
	tlb->unshared_tables = 0;
}

/* Notes a cleared entry for the flush. */
static inline void tlb_remove_tlb_entry(struct mmu_gather *tlb, pte_t *, unsigned long address)
{
	__tlb_adjust_range(tlb, address, PAGE_SIZE);
	tlb->cleared_ptes = 1;
}

static inline void tlb_flush_pmd_range(struct mmu_gather *tlb, unsigned long address, unsigned long size)
{
	__tlb_adjust_range(tlb, address, static_cast<unsigned int>(size));
	tlb->cleared_pmds = 1;
}

/* Adds a page; true when the gather is now full. */
[[nodiscard]] static inline bool __tlb_remove_page(struct mmu_gather *tlb, struct page *page, bool delay_rmap)
{
	struct encoded_page *enc = encode_page(page, delay_rmap ? ENCODED_PAGE_BIT_DELAY_RMAP : 0);
	struct mmu_gather_batch *batch = tlb->active;

	/* Inline while the page does not fill its batch: once a page. */
	if (likely(batch->nr + 1 < batch->max)) {
		batch->encoded_pages[batch->nr++] = enc;
		return false;
	}
	return __tlb_remove_page_size(tlb, enc, static_cast<int>(PAGE_SIZE));
}

/* Adds a page and flushes at once when that filled the gather. */
static inline void tlb_remove_page(struct mmu_gather *tlb, struct page *page)
{
	if (__tlb_remove_page(tlb, page, false))
		tlb_flush_mmu(tlb);
}
