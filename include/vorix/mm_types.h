/*
 * The page descriptor: one per 4 KiB frame, kept in the flat array mem_map.
 * Only the words every allocator reads are spelled out; the page cache, slab
 * and networking views overlay the same 36 bytes through the unions.
 */
#pragma once

#include <vorix/atomic.h>
#include <asm/mmu.h>
#include <vorix/list.h>
#include <vorix/types.h>

struct address_space;

struct page {
	unsigned long flags; /* pageflags bits 0-21, zone index in bits 30-31 */
	union {
		struct {
			/* A free block's head is linked into its free list through
			 * buddy_list, a cached page into its per-CPU list through
			 * pcp_list; other owners use lru. */
			union {
				struct list_head lru;
				struct list_head buddy_list;
				struct list_head pcp_list;
			};
			struct address_space *mapping;
			unsigned long index; /* migrate type while on a per-CPU list */
			/* The owner's private word (named private_ because private is
			 * a C++ keyword): the order of a free block's head. */
			unsigned long private_;
		};
		struct {
			/* A tail page of a compound page: the head's address plus 1. */
			unsigned long compound_head;
		};
	};
	union {
		atomic_t _mapcount;
		unsigned int page_type;
	};
	atomic_t _refcount;
	unsigned long memcg_data;
};

static_assert(sizeof(struct page) == 36, "the memory map is sized as pages x 36");
static_assert(__builtin_offsetof(struct page, flags) == 0);
static_assert(__builtin_offsetof(struct page, lru) == 4);
static_assert(__builtin_offsetof(struct page, compound_head) == 4);
static_assert(__builtin_offsetof(struct page, mapping) == 12);
static_assert(__builtin_offsetof(struct page, index) == 16);
static_assert(__builtin_offsetof(struct page, private_) == 20);
static_assert(__builtin_offsetof(struct page, _mapcount) == 24);
static_assert(__builtin_offsetof(struct page, page_type) == 24);
static_assert(__builtin_offsetof(struct page, _refcount) == 28);
static_assert(__builtin_offsetof(struct page, memcg_data) == 32);

/* A swap slot: type << 26 | offset. */
typedef struct {
	unsigned long val;
} swp_entry_t;

/*
 * A folio: a page, or the head of a power-of-two group of pages handled as
 * one unit, seen through the same descriptors. The first part overlays the
 * head page; a large folio keeps its mapping counts in the first tail page.
 * The page cache and anonymous memory use single-page folios only.
 */
struct folio {
	union {
		struct {
			unsigned long flags;
			union {
				struct list_head lru;
				struct {
					void *__filler;
					unsigned int mlock_count; /* while unevictable */
				};
			};
			/* An address_space, or for anonymous memory the anon_vma
			 * plus PAGE_MAPPING_ANON. */
			struct address_space *mapping;
			pgoff_t index;
			union {
				void *private_;
				swp_entry_t swap; /* while in the swap cache */
			};
			atomic_t _mapcount;
			atomic_t _refcount;
			unsigned long memcg_data;
		};
		struct page page;
	};
	/* The first tail page of a large folio. */
	union {
		struct {
			unsigned long _flags_1; /* the order in the low byte */
			unsigned long _head_1;
			unsigned long _folio_avail;
			unsigned long _mapping_1;
			/* Pages with at least one mapping, in the low 23 bits;
			 * 0x800000 would mark a mapping of the whole folio. */
			atomic_t _nr_pages_mapped;
			atomic_t _pincount;
			atomic_t _entire_mapcount; /* -1: no whole-folio mapping */
		};
		struct page __page_1;
	};
};

static_assert(sizeof(struct folio) == 2 * sizeof(struct page));
static_assert(__builtin_offsetof(struct folio, flags) == __builtin_offsetof(struct page, flags));
static_assert(__builtin_offsetof(struct folio, lru) == __builtin_offsetof(struct page, lru));
static_assert(__builtin_offsetof(struct folio, mapping) == __builtin_offsetof(struct page, mapping));
static_assert(__builtin_offsetof(struct folio, index) == __builtin_offsetof(struct page, index));
static_assert(__builtin_offsetof(struct folio, private_) == __builtin_offsetof(struct page, private_));
static_assert(__builtin_offsetof(struct folio, _mapcount) == __builtin_offsetof(struct page, _mapcount));
static_assert(__builtin_offsetof(struct folio, _refcount) == __builtin_offsetof(struct page, _refcount));
static_assert(__builtin_offsetof(struct folio, memcg_data) == __builtin_offsetof(struct page, memcg_data));
static_assert(__builtin_offsetof(struct folio, _nr_pages_mapped) == sizeof(struct page) + __builtin_offsetof(struct page, index));
static_assert(__builtin_offsetof(struct folio, _pincount) == sizeof(struct page) + __builtin_offsetof(struct page, private_));
static_assert(__builtin_offsetof(struct folio, _entire_mapcount) == sizeof(struct page) + __builtin_offsetof(struct page, _mapcount));

/* The result bits of a page fault (VM_FAULT_*). */
typedef unsigned int vm_fault_t;

static inline unsigned long page_private(const struct page *page) { return page->private_; }
static inline void set_page_private(struct page *page, unsigned long v) { page->private_ = v; }

/* The first word of an allocated page's lru: 2 when it was taken below the
 * watermarks. */
#define PAGE_PFMEMALLOC 2UL
/* The mapping word of compound tail pages from index 3 on. */
#define TAIL_MAPPING ((struct address_space *)0x400)

struct task_struct;

/*
 * An address space. Only what the TLB and fault code and the task
 * references read is here so far; the address-space code adds its mapping
 * tree, locks and counters.
 */
struct mm_struct {
	unsigned long *pgd; /* pgd_t *: the page directory */
	unsigned long cpu_bitmap; /* CPUs on which this address space is live */
	mm_context_t context;
	atomic_t mm_users;  /* tasks using the mappings; the last mmput tears them down */
	atomic_t mm_count;  /* references to the record; all users together hold one */
	struct task_struct *owner; /* for memory accounting; changed by its exit */
};

static inline unsigned long *mm_cpumask(struct mm_struct *mm) { return &mm->cpu_bitmap; }

/* One mapping of an address space: [vm_start, vm_end). */
struct vm_area_struct {
	unsigned long vm_start;
	unsigned long vm_end;
	struct mm_struct *vm_mm;
	unsigned long vm_flags;
};
