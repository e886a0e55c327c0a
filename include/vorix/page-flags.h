/* Page flag bits and the page-type word of the page descriptor. */
#pragma once

#include <asm/barrier.h>
#include <asm/bitops.h>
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

/* ---- folios ---- */

/* Bits that mean something else on some folios. */
#define PG_swapcache      PG_owner_priv_1 /* swap-backed folios: in the swap cache */
#define PG_anon_exclusive PG_mappedtodisk /* anonymous pages: mapped by one process only */
#define PG_readahead      PG_reclaim

/* The low bits of a folio's mapping word: an anonymous folio points at its
 * anon_vma with bit 0 set; bit 1 marks a movable non-LRU page. */
#define PAGE_MAPPING_ANON    0x1UL
#define PAGE_MAPPING_MOVABLE 0x2UL
#define PAGE_MAPPING_KSM     (PAGE_MAPPING_ANON | PAGE_MAPPING_MOVABLE)
#define PAGE_MAPPING_FLAGS   (PAGE_MAPPING_ANON | PAGE_MAPPING_MOVABLE)

static __always_inline struct folio *page_folio(const struct page *page)
{
	return reinterpret_cast<struct folio *>(compound_head(page));
}

static __always_inline struct page *folio_page(struct folio *folio, unsigned long n)
{
	return &folio->page + n;
}

static inline bool folio_flag_test(const struct folio *folio, enum pageflags bit)
{
	return (READ_ONCE(folio->flags) >> bit) & 1;
}

static inline volatile unsigned long *folio_flags_word(struct folio *folio)
{
	return &folio->flags;
}

/*
 * folio_test_X, folio_set_X / folio_clear_X (atomic), __folio_set_X /
 * __folio_clear_X (only while nobody else can see the folio), and the
 * atomic folio_test_set_X / folio_test_clear_X.
 */
#define FOLIO_FLAG(name, bit)                                                                        \
	static inline bool folio_test_##name(const struct folio *folio) { return folio_flag_test(folio, bit); } \
	static inline void folio_set_##name(struct folio *folio) { set_bit(bit, folio_flags_word(folio)); }    \
	static inline void folio_clear_##name(struct folio *folio) { clear_bit(bit, folio_flags_word(folio)); } \
	static inline void __folio_set_##name(struct folio *folio) { folio->flags |= 1UL << bit; }             \
	static inline void __folio_clear_##name(struct folio *folio) { folio->flags &= ~(1UL << bit); }        \
	static inline bool folio_test_set_##name(struct folio *folio)                                          \
	{                                                                                                      \
		return test_and_set_bit(bit, folio_flags_word(folio));                                         \
	}                                                                                                      \
	static inline bool folio_test_clear_##name(struct folio *folio)                                        \
	{                                                                                                      \
		return test_and_clear_bit(bit, folio_flags_word(folio));                                       \
	}

FOLIO_FLAG(locked, PG_locked)
FOLIO_FLAG(writeback, PG_writeback)
FOLIO_FLAG(referenced, PG_referenced)
FOLIO_FLAG(dirty, PG_dirty)
FOLIO_FLAG(lru, PG_lru)
FOLIO_FLAG(waiters, PG_waiters)
FOLIO_FLAG(active, PG_active)
FOLIO_FLAG(workingset, PG_workingset)
FOLIO_FLAG(error, PG_error)
FOLIO_FLAG(private, PG_private)
FOLIO_FLAG(private_2, PG_private_2)
FOLIO_FLAG(reclaim, PG_reclaim)
FOLIO_FLAG(readahead, PG_readahead)
FOLIO_FLAG(swapbacked, PG_swapbacked)
FOLIO_FLAG(unevictable, PG_unevictable)
FOLIO_FLAG(mlocked, PG_mlocked)
FOLIO_FLAG(arch_1, PG_arch_1)
FOLIO_FLAG(mappedtodisk, PG_mappedtodisk)
#undef FOLIO_FLAG

static inline bool folio_test_slab(const struct folio *folio) { return folio_flag_test(folio, PG_slab); }
static inline bool folio_test_large(const struct folio *folio) { return folio_flag_test(folio, PG_head); }

/* Up to date: the read that sets the bit orders the data before it, and a
 * reader that sees the bit sees the data. */
static inline bool folio_test_uptodate(const struct folio *folio)
{
	bool ret = folio_flag_test(folio, PG_uptodate);
	if (ret)
		smp_rmb();
	return ret;
}
static inline void folio_mark_uptodate(struct folio *folio)
{
	smp_wmb();
	set_bit(PG_uptodate, folio_flags_word(folio));
}
static inline void __folio_mark_uptodate(struct folio *folio)
{
	smp_wmb();
	folio->flags |= 1UL << PG_uptodate;
}
static inline void folio_clear_uptodate(struct folio *folio) { clear_bit(PG_uptodate, folio_flags_word(folio)); }

/* In the swap cache: only meaningful on swap-backed folios. */
static inline bool folio_test_swapcache(const struct folio *folio)
{
	return folio_test_swapbacked(folio) && folio_flag_test(folio, PG_swapcache);
}
static inline void folio_set_swapcache(struct folio *folio) { set_bit(PG_swapcache, folio_flags_word(folio)); }
static inline void folio_clear_swapcache(struct folio *folio) { clear_bit(PG_swapcache, folio_flags_word(folio)); }

static inline bool folio_test_anon(const struct folio *folio)
{
	return (reinterpret_cast<unsigned long>(READ_ONCE(folio->mapping)) & PAGE_MAPPING_ANON) != 0;
}
static inline bool PageAnon(const struct page *page) { return folio_test_anon(page_folio(page)); }

static inline unsigned int folio_order(const struct folio *folio)
{
	return folio_test_large(folio) ? static_cast<unsigned int>(folio->_flags_1 & 0xff) : 0;
}
static inline long folio_nr_pages(const struct folio *folio) { return 1L << folio_order(folio); }

/* Exclusive ownership is a property of each page of an anonymous folio. */
static inline bool PageAnonExclusive(const struct page *page) { return page_flag_test(page, PG_anon_exclusive); }
static inline void SetPageAnonExclusive(struct page *page)
{
	set_bit(PG_anon_exclusive, const_cast<volatile unsigned long *>(&page->flags));
}
static inline void ClearPageAnonExclusive(struct page *page)
{
	clear_bit(PG_anon_exclusive, const_cast<volatile unsigned long *>(&page->flags));
}

/* A page-table page carries the PG_table type while a directory points at it. */
static inline bool PageTable(const struct page *page) { return PageType(page, PG_table); }
static inline void __SetPageTable(struct page *page) { page->page_type &= ~PG_table; }
static inline void __ClearPageTable(struct page *page) { page->page_type |= PG_table; }
