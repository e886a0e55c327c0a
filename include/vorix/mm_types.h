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
