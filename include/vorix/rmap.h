/*
 * The reverse map: which page-table entries map a folio.
 *
 * Anonymous memory: every area that may hold anonymous pages is linked to
 * one or more anon_vma objects by anon_vma_chain records; an anonymous
 * folio records the anon_vma it was first mapped under, and a walk over
 * that anon_vma's interval tree finds every area that can map it, the
 * copies made by fork included. File memory: the mapping's i_mmap tree
 * holds the areas that map the file.
 */
#pragma once

#include <vorix/atomic.h>
#include <vorix/compiler.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/page-flags.h>
#include <vorix/list.h>
#include <vorix/mm.h>
#include <vorix/mm_types.h>
#include <vorix/pgtable.h>
#include <vorix/rbtree_types.h>
#include <vorix/rwsem.h>

struct folio;
struct page;
struct vm_area_struct;
struct mem_cgroup;
struct pglist_data;

/* One generation of anonymous memory (cache "anon_vma"). */
struct anon_vma {
	struct anon_vma *root;        /* oldest ancestor; a root points to itself */
	struct rw_semaphore rwsem;    /* the root's only: held to link, unlink and walk */
	atomic_t refcount;
	unsigned long num_children;   /* children whose parent this is; root lock */
	unsigned long num_active_vmas; /* areas whose own anon_vma this is; root lock */
	struct anon_vma *parent;      /* the anon_vma of the area it was forked from */
	/* The chains linked to this anon_vma, by page range; root lock. The
	 * root pointer's bit 0 marks a root locked by mm_take_all_locks. */
	struct rb_root_cached rb_root;
};

/* The link of one area with one anon_vma (cache "anon_vma_chain"). */
struct anon_vma_chain {
	struct vm_area_struct *vma;
	struct anon_vma *anon_vma;
	struct list_head same_vma;    /* in the area's list, newest first; mmap_lock and root lock */
	struct rb_node rb;            /* in the anon_vma's interval tree; root lock */
	unsigned long rb_subtree_last;
};

static inline void anon_vma_lock_write(struct anon_vma *anon_vma) ACQUIRE(&anon_vma->root->rwsem)
{
	down_write(&anon_vma->root->rwsem);
}

static inline void anon_vma_unlock_write(struct anon_vma *anon_vma) RELEASE(&anon_vma->root->rwsem)
{
	up_write(&anon_vma->root->rwsem);
}

static inline void anon_vma_lock_read(struct anon_vma *anon_vma) ACQUIRE_SHARED(&anon_vma->root->rwsem)
{
	down_read(&anon_vma->root->rwsem);
}

static inline void anon_vma_unlock_read(struct anon_vma *anon_vma) RELEASE_SHARED(&anon_vma->root->rwsem)
{
	up_read(&anon_vma->root->rwsem);
}

/* Flags of the add operations. */
typedef int rmap_t;
#define RMAP_NONE      0x0
#define RMAP_EXCLUSIVE 0x1 /* the only mapping: the page becomes PG_anon_exclusive */
#define RMAP_COMPOUND  0x2 /* the whole folio by one entry: never here */

static inline int anon_vma_trylock_read(struct anon_vma *anon_vma)
	TRY_ACQUIRE_SHARED(1, &anon_vma->root->rwsem)
{
	return down_read_trylock(&anon_vma->root->rwsem);
}

static inline void get_anon_vma(struct anon_vma *anon_vma) { atomic_inc(&anon_vma->refcount); }
EXTERN_C void __put_anon_vma(struct anon_vma *anon_vma);
static inline void put_anon_vma(struct anon_vma *anon_vma)
{
	if (atomic_dec_and_test(&anon_vma->refcount))
		__put_anon_vma(anon_vma);
}

/* Anonymous interval tree: the chains of an anon_vma keyed by the page-offset
 * range of their area; the root's lock held. */
EXTERN_C void anon_vma_interval_tree_insert(struct anon_vma_chain *node, struct rb_root_cached *root);
EXTERN_C void anon_vma_interval_tree_remove(struct anon_vma_chain *node, struct rb_root_cached *root);
EXTERN_C struct anon_vma_chain *anon_vma_interval_tree_iter_first(struct rb_root_cached *root,
								  unsigned long first, unsigned long last);
EXTERN_C struct anon_vma_chain *anon_vma_interval_tree_iter_next(struct anon_vma_chain *node,
								 unsigned long first, unsigned long last);

#define anon_vma_interval_tree_foreach(avc, root, start, last)                    \
	for (avc = anon_vma_interval_tree_iter_first(root, start, last); avc;     \
	     avc = anon_vma_interval_tree_iter_next(avc, start, last))

/* Mapped-page counts not yet applied, of one node. Start from {}. */
struct rmap_stat_batch {
	struct pglist_data *pgdat;
	long nr_anon; /* pages no longer mapped: NR_ANON_MAPPED to take off */
	long nr_file; /* likewise NR_FILE_MAPPED */
};

EXTERN_C {
void anon_vma_init(void);
[[nodiscard]] int __anon_vma_prepare(struct vm_area_struct *vma);
[[nodiscard]] int anon_vma_clone(struct vm_area_struct *dst, struct vm_area_struct *src);
[[nodiscard]] int anon_vma_fork(struct vm_area_struct *vma, struct vm_area_struct *pvma);
void unlink_anon_vmas(struct vm_area_struct *vma);
struct anon_vma *folio_get_anon_vma(struct folio *folio);

/* Map counting; called with the entry's page-table lock held. */
void folio_add_new_anon_rmap(struct folio *folio, struct vm_area_struct *vma, unsigned long address);
void page_add_anon_rmap(struct page *page, struct vm_area_struct *vma, unsigned long address, rmap_t flags);
void folio_add_file_rmap_range(struct folio *folio, struct page *page, unsigned int nr_pages,
			       struct vm_area_struct *vma, bool compound);
void page_add_file_rmap(struct page *page, struct vm_area_struct *vma, bool compound);
void page_remove_rmap(struct page *page, struct vm_area_struct *vma, bool compound);
/* page_remove_rmap of one small page whose change of the mapped-page counts
 * is gathered in *batch, to be made by rmap_stat_flush: an unmapping pass
 * changes them once instead of once a page. */
void page_remove_rmap_batched(struct page *page, struct vm_area_struct *vma, struct rmap_stat_batch *batch);
void rmap_stat_flush(struct rmap_stat_batch *batch);
void page_move_anon_rmap(struct page *page, struct vm_area_struct *vma);
void page_add_new_anon_rmap(struct page *page, struct vm_area_struct *vma, unsigned long address);
}

/* Whether accesses to the area tell anything about what will be wanted
 * again: not under sequential or random access advice, nor for a file
 * opened not to be reused. */
static inline bool vma_has_recency(const struct vm_area_struct *vma)
{
	if (vma->vm_flags & (VM_SEQ_READ | VM_RAND_READ))
		return false;
	if (vma->vm_file && (vma->vm_file->f_mode & FMODE_NO_REUSE))
		return false;
	return true;
}

/* An area's anon_vma, made on the first anonymous fault. */
[[nodiscard]] static inline int anon_vma_prepare(struct vm_area_struct *vma)
{
	if (likely(vma->anon_vma))
		return 0;
	return __anon_vma_prepare(vma);
}

/* A fork-time copy of a page map: a page that may be pinned while
 * exclusive cannot be shared and must be copied (-EBUSY). */
EXTERN_C [[nodiscard]] int page_try_dup_anon_rmap(struct page *page, bool compound, struct vm_area_struct *vma);

static inline void page_dup_file_rmap(struct page *page, bool)
{
	atomic_inc(&page->_mapcount);
}

/* ---- finding the entries that map a folio ---- */

static inline pgoff_t folio_pgoff(const struct folio *folio) { return folio->index; }
/* A page's offset in its file or anonymous object. */
static inline pgoff_t page_to_pgoff(const struct page *page)
{
	const struct folio *folio = page_folio(page);
	return folio->index + static_cast<pgoff_t>(page - &folio->page);
}

/* The address of the first of nr_pages pages at pgoff in the area, or
 * -EFAULT when the area does not map them. A folio straddling the area's
 * start is found at the start. */
static inline unsigned long vma_pgoff_address(pgoff_t pgoff, unsigned long nr_pages,
					      const struct vm_area_struct *vma)
{
	if (pgoff >= vma->vm_pgoff) {
		unsigned long address = vma->vm_start + ((pgoff - vma->vm_pgoff) << PAGE_SHIFT);
		if (address < vma->vm_start || address >= vma->vm_end)
			return static_cast<unsigned long>(-EFAULT);
		return address;
	}
	if (pgoff + nr_pages - 1 >= vma->vm_pgoff)
		return vma->vm_start;
	return static_cast<unsigned long>(-EFAULT);
}
static inline unsigned long vma_address(const struct page *page, const struct vm_area_struct *vma)
{
	return vma_pgoff_address(page_to_pgoff(page), compound_nr(page), vma);
}

#define PVMW_SYNC      0x1 /* map and lock strictly, even entries that look empty */
#define PVMW_MIGRATION 0x2 /* look for migration entries (none exist here) */

struct page_vma_mapped_walk {
	unsigned long pfn;      /* first frame looked for */
	unsigned long nr_pages; /* frames looked for */
	pgoff_t pgoff;          /* file or anonymous offset of the first page */
	struct vm_area_struct *vma;
	unsigned long address;  /* set by the caller to the start, then the current entry's */
	pmd_t *pmd;
	pte_t *pte;             /* mapped while set */
	spinlock_t *ptl;        /* held while set */
	unsigned int flags;
};

#define DEFINE_FOLIO_VMA_WALK(name, _folio, _vma, _address, _flags)                          \
	struct page_vma_mapped_walk name = {.pfn = folio_pfn(_folio),                          \
					    .nr_pages = static_cast<unsigned long>(folio_nr_pages(_folio)), \
					    .pgoff = folio_pgoff(_folio), .vma = (_vma),        \
					    .address = (_address), .pmd = nullptr, .pte = nullptr, \
					    .ptl = nullptr, .flags = (_flags)}

static inline void page_vma_mapped_walk_done(struct page_vma_mapped_walk *pvmw)
{
	if (pvmw->pte)
		pte_unmap(pvmw->pte);
	if (pvmw->ptl) {
		/* Page-table locks are untracked: see pte_offset_map_lock. */
		lockdep_assert_held(pvmw->ptl);
		spin_unlock(pvmw->ptl);
	}
}

EXTERN_C {
/* The next entry of the area mapping one of the frames, returned mapped
 * and locked; false (everything released) when there is none left. */
bool page_vma_mapped_walk(struct page_vma_mapped_walk *pvmw);
int page_mapped_in_vma(struct page *page, struct vm_area_struct *vma);
}

/* ---- walks ---- */

struct rmap_walk_control {
	void *arg;
	bool try_lock;  /* give up rather than sleep for the lock */
	bool contended; /* set when try_lock made the walk give up */
	/* Called for each area that can map the folio; false stops. */
	bool (*rmap_one)(struct folio *folio, struct vm_area_struct *vma, unsigned long addr, void *arg);
	int (*done)(struct folio *folio);
	struct anon_vma *(*anon_lock)(struct folio *folio, struct rmap_walk_control *rwc);
	bool (*invalid_vma)(struct vm_area_struct *vma, void *arg);
};

/* try_to_unmap and try_to_migrate flags. */
enum ttu_flags : unsigned int {
	TTU_SPLIT_HUGE_PMD = 0x4,
	TTU_IGNORE_MLOCK = 0x8,
	TTU_SYNC = 0x10,
	TTU_HWPOISON = 0x20,
	TTU_BATCH_FLUSH = 0x40,
	TTU_RMAP_LOCKED = 0x80,
};

EXTERN_C {
void rmap_walk(struct folio *folio, struct rmap_walk_control *rwc);
void rmap_walk_locked(struct folio *folio, struct rmap_walk_control *rwc);
struct anon_vma *folio_lock_anon_vma_read(struct folio *folio, struct rmap_walk_control *rwc);
int folio_referenced(struct folio *folio, int is_locked, struct mem_cgroup *memcg, unsigned long *vm_flags);
int folio_mkclean(struct folio *folio);
int pfn_mkclean_range(unsigned long pfn, unsigned long nr_pages, pgoff_t pgoff, struct vm_area_struct *vma);
void try_to_unmap(struct folio *folio, enum ttu_flags flags);
unsigned long page_address_in_vma(struct page *page, struct vm_area_struct *vma);
pmd_t *mm_find_pmd(struct mm_struct *mm, unsigned long address);
}
