/*
 * The page descriptor: one per 4 KiB frame, kept in the flat array mem_map.
 * Only the words every allocator reads are spelled out; the page cache, slab
 * and networking views overlay the same 36 bytes through the unions.
 */
#pragma once

#include <vorix/atomic.h>
#include <asm/mmu.h>
#include <vorix/list.h>
#include <vorix/maple_tree.h>
#include <vorix/percpu_counter.h>
#include <vorix/rbtree_types.h>
#include <vorix/rwsem.h>
#include <vorix/seqlock.h>
#include <vorix/spinlock_types.h>
#include <vorix/types.h>

/* Words of mm_struct.saved_auxv: 23 pairs and room to spare. */
#define AT_VECTOR_SIZE 48

struct address_space;
struct anon_vma;
struct file;
struct vm_operations_struct;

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
struct user_namespace;

/* The resident-page counters of an address space (mm_struct.rss_stat). */
enum {
	MM_FILEPAGES,  /* pages of files */
	MM_ANONPAGES,  /* private anonymous pages */
	MM_SWAPENTS,   /* entries that point to swap */
	MM_SHMEMPAGES, /* pages of shared memory */
	NR_MM_COUNTERS
};

typedef unsigned long vm_flags_t;

/*
 * An address space: the mapped areas of one or more tasks, their page
 * tables and their accounting.
 */
struct mm_struct {
	unsigned long *pgd; /* pgd_t *: the page directory */
	unsigned long cpu_bitmap; /* CPUs on which this address space is live */
	mm_context_t context;
	atomic_t mm_users;  /* tasks using the mappings; the last mmput tears them down */
	atomic_t mm_count;  /* references to the record; all users together hold one */
	struct task_struct *owner; /* for memory accounting; changed by its exit */

	/* address spaces and mappings */
	/* The areas, each over [vm_start, vm_end - 1]. An RCU-mode tree locked
	 * by mmap_lock: changed with it held for writing, read with it held. */
	struct maple_tree mm_mt;
	/* The layout's free-range finder (bottom-up or top-down). */
	unsigned long (*get_unmapped_area)(struct file *filp, unsigned long addr, unsigned long len,
					   unsigned long pgoff, unsigned long flags);
	unsigned long mmap_base;        /* top of top-down, bottom of bottom-up searches */
	unsigned long mmap_legacy_base;
	unsigned long task_size;        /* end of the user address range */
	atomic_long_t pgtables_bytes;   /* bytes of page-table pages installed */
	int map_count;                  /* areas in mm_mt; mmap_lock */
	spinlock_t page_table_lock;     /* installing page tables; stack-growth counters */
	struct rw_semaphore mmap_lock;
	struct list_head mmlist;        /* on the list of address spaces with swap; mmlist_lock */
	/* Sizes in pages; mmap_lock for writing (stack growth: page_table_lock). */
	unsigned long hiwater_rss;      /* peak resident size */
	unsigned long hiwater_vm;       /* peak virtual size */
	unsigned long total_vm;
	unsigned long locked_vm;
	atomic64_t pinned_vm;
	unsigned long data_vm;          /* private writable, not stack */
	unsigned long exec_vm;          /* executable, not writable, not stack */
	unsigned long stack_vm;         /* growsdown */
	unsigned long def_flags;        /* VMA flags every new area gets */
	seqcount_t write_protect_seq;   /* odd while fork write-protects the entries */
	spinlock_t arg_lock;            /* the argument and environment bounds */
	unsigned long start_code, end_code, start_data, end_data;
	unsigned long start_brk, brk, start_stack;
	unsigned long arg_start, arg_end, env_start, env_end;
	/* The auxiliary vector handed to the program, AT_NULL-terminated. */
	unsigned long saved_auxv[AT_VECTOR_SIZE];
	struct file *exe_file;          /* the executed file; counted, RCU-read */
	struct vorix_binfmt *binfmt;    /* the format that loaded the image */
	struct percpu_counter rss_stat[NR_MM_COUNTERS];
	unsigned long flags;            /* MMF_* bits, changed atomically */
	atomic_t tlb_flush_pending;     /* TLB gathers in progress on this space */

	/* process core */
	struct user_namespace *user_ns; /* counted; its creator's, or the parent's at fork */
};

static inline unsigned long *mm_cpumask(struct mm_struct *mm) { return &mm->cpu_bitmap; }

/* Bits of mm_struct.flags. The low two are the dump mode (0 not
 * dumpable, 1 by its user, 2 only as root); bits 2 to 10 are the
 * core-dump filter, filter bit n at bit 2 + n. */
#define MMF_DUMPABLE_MASK     0x3UL
#define MMF_DUMP_FILTER_SHIFT 2
#define MMF_DUMP_FILTER_MASK  0x7fcUL
/* Anonymous private and shared memory, ELF headers and private huge pages. */
#define MMF_DUMP_FILTER_DEFAULT 0xccUL
#define MMF_DISABLE_THP       24 /* transparent huge pages are off */
#define MMF_MULTIPROCESS      26 /* shared by several processes (not inherited) */
/* Bits of mm_struct.flags the mapping code reads. */
#define MMF_OOM_SKIP         21 /* the out-of-memory killer passes it over */
#define MMF_HAS_PINNED       27 /* a page was pinned for DMA once */
#define MMF_HAS_MDWE         28 /* memory may not be both writable and executable */
#define MMF_HAS_MDWE_NO_INHERIT 30
/* What a new address space takes over from its creator's. */
#define MMF_INIT_MASK (MMF_DUMPABLE_MASK | MMF_DUMP_FILTER_MASK | (1UL << MMF_DISABLE_THP) | \
		       (1UL << MMF_HAS_MDWE) | (1UL << MMF_HAS_MDWE_NO_INHERIT))

/* The tree flags of mm_mt: ranges, RCU mode, locked by mmap_lock. */
#define MM_MT_FLAGS (MT_FLAGS_ALLOC_RANGE | MT_FLAGS_LOCK_EXTERN | MT_FLAGS_USE_RCU)
static_assert(MM_MT_FLAGS == 0x303);

/* No user-fault handling in this configuration: an empty record. */
struct vm_userfaultfd_ctx {};

/*
 * One mapped area of an address space: [vm_start, vm_end), page aligned,
 * with one set of flags, protection, backing and operations. Its range,
 * offset and backing change only with mmap_lock held for writing.
 */
struct vm_area_struct {
	unsigned long vm_start;
	unsigned long vm_end;
	struct mm_struct *vm_mm;
	unsigned long vm_page_prot; /* pgprot_t; replaced with one store */
	/* Change the flags through vm_flags_set and friends. */
	union {
		const vm_flags_t vm_flags;
		vm_flags_t __vm_flags;
	};
	/* The node in the file's i_mmap tree (empty without a file). */
	struct {
		struct rb_node rb;
		unsigned long rb_subtree_last;
	} shared;
	struct list_head anon_vma_chain; /* anon_vma_chain links; mmap_lock and the root's lock */
	struct anon_vma *anon_vma;       /* root of the private pages, or null before the first */
	const struct vm_operations_struct *vm_ops; /* null for plain anonymous memory */
	unsigned long vm_pgoff;          /* offset of vm_start in the file, in pages */
	struct file *vm_file;            /* mapped file, with a reference */
	struct file *vm_prfile;          /* the file shown for the mapping, when it differs */
	void *vm_private_data;
	atomic_long_t swap_readahead_info;
	[[no_unique_address]] struct vm_userfaultfd_ctx vm_userfaultfd_ctx;
};

static_assert(sizeof(struct vm_area_struct) == 72, "the \"vm_area_struct\" cache holds 72-byte records");
static_assert(__builtin_offsetof(struct vm_area_struct, vm_flags) == 16);
static_assert(__builtin_offsetof(struct vm_area_struct, shared) == 20);
static_assert(__builtin_offsetof(struct vm_area_struct, anon_vma_chain) == 36);
static_assert(__builtin_offsetof(struct vm_area_struct, vm_pgoff) == 52);
static_assert(__builtin_offsetof(struct vm_area_struct, swap_readahead_info) == 68);

/* A cursor over an address space's areas. */
struct vma_iterator {
	struct ma_state mas;
};

#define VMA_ITERATOR(name, __mm, __addr)                                      \
	struct vma_iterator name = {                                          \
		.mas = {.tree = &(__mm)->mm_mt, .index = (__addr), .last = (__addr), \
			.node = MAS_START, .min = 0, .max = ULONG_MAX,        \
			.alloc = nullptr, .depth = 0, .offset = 0, .mas_flags = 0}, \
	}
