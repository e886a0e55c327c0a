/* Page flag bits and the page-type word of the page descriptor. */
#pragma once

#include <vorix/mm_types.h>

enum pageflags : u8 {
	PG_locked,
	PG_writeback,
	PG_referenced,
	PG_uptodate,
	PG_dirty,
	PG_lru,
	PG_head,
	PG_waiters,
	PG_active,
	PG_workingset,
	PG_error,
	PG_slab,
	PG_owner_priv_1,
	PG_arch_1,
	PG_reserved,
	PG_private,
	PG_private_2,
	PG_mappedtodisk,
	PG_reclaim,
	PG_swapbacked,
	PG_unevictable,
	PG_mlocked,
	__NR_PAGEFLAGS,

	/* A free block already reported to the host. */
	PG_reported = PG_uptodate,
};
static_assert(PG_head == 6 && PG_reserved == 14 && PG_mlocked == 21 && __NR_PAGEFLAGS == 22);

/* The zone index sits in the top two bits of flags; there are no node or
 * section bits. */
#define ZONES_WIDTH   2
#define ZONES_PGSHIFT 30
#define ZONES_MASK    ((1UL << ZONES_WIDTH) - 1)
static_assert(__NR_PAGEFLAGS <= ZONES_PGSHIFT);

static inline bool page_flag_test(const struct page *page, enum pageflags bit)
{
	return (READ_ONCE(page->flags) >> bit) & 1;
}
static inline void __page_flag_set(struct page *page, enum pageflags bit) { page->flags |= 1UL << bit; }
static inline void __page_flag_clear(struct page *page, enum pageflags bit) { page->flags &= ~(1UL << bit); }

static inline bool PageHead(const struct page *page) { return page_flag_test(page, PG_head); }
static inline bool PageReserved(const struct page *page) { return page_flag_test(page, PG_reserved); }
static inline void __SetPageReserved(struct page *page) { __page_flag_set(page, PG_reserved); }
static inline void __ClearPageReserved(struct page *page) { __page_flag_clear(page, PG_reserved); }

static inline bool PageTail(const struct page *page) { return READ_ONCE(page->compound_head) & 1; }

/*
 * Compound pages. A tail's compound_head word holds its head's address with
 * bit 0 set; the order sits in the low byte of the first tail's flags.
 */
static inline struct page *compound_head(const struct page *page)
{
	unsigned long head = READ_ONCE(page->compound_head);
	return reinterpret_cast<struct page *>((head & 1) ? head - 1 : reinterpret_cast<unsigned long>(page));
}

/* 0 for a page that is not a compound head. */
static inline unsigned int compound_order(const struct page *page)
{
	return PageHead(page) ? static_cast<unsigned int>(page[1].flags & 0xff) : 0;
}

static inline unsigned long compound_nr(const struct page *page) { return 1UL << compound_order(page); }

static inline void set_compound_order(struct page *head, unsigned int order)
{
	head[1].flags = (head[1].flags & ~0xffUL) | order;
}

/*
 * A page type lives in the _mapcount word of a page that is never mapped:
 * the top nibble is 0xf (so the word still reads as a large negative
 * mapcount) and the type's own bit is clear. -1 means no type.
 */
#define PAGE_TYPE_BASE 0xf0000000u
#define PAGE_MAPCOUNT_RESERVE -128
#define PG_buddy   0x00000080u
#define PG_offline 0x00000100u /* a balloon page */
#define PG_table   0x00000200u /* a page-table page */
#define PG_guard   0x00000400u
#define PG_hugetlb 0x00000800u

static inline bool PageType(const struct page *page, unsigned int flag)
{
	return (READ_ONCE(page->page_type) & (PAGE_TYPE_BASE | flag)) == PAGE_TYPE_BASE;
}

static inline bool PageBuddy(const struct page *page) { return PageType(page, PG_buddy); }
static inline void __SetPageBuddy(struct page *page) { page->page_type &= ~PG_buddy; }
static inline void __ClearPageBuddy(struct page *page) { page->page_type |= PG_buddy; }

static inline bool PageOffline(const struct page *page) { return PageType(page, PG_offline); }
static inline void __SetPageOffline(struct page *page) { page->page_type &= ~PG_offline; }
static inline void __ClearPageOffline(struct page *page) { page->page_type |= PG_offline; }

/* The order of a free block, read from its head page. */
static inline unsigned int buddy_order(const struct page *page) { return page->private_; }
/* The same without the guarantee that the page stays a free head: callers
 * that race with the allocator bound the value themselves. */
static inline unsigned int buddy_order_unsafe(const struct page *page) { return READ_ONCE(page->private_); }
