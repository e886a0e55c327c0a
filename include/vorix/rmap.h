/*
 * The reverse map's anonymous half: each area that may hold anonymous pages
 * is linked, through anon_vma_chain records, to the anon_vma objects its
 * pages may be filed under; a walk of an anon_vma's interval tree finds
 * every area that can map one of its pages, fork's copies included.
 */
#pragma once

#include <vorix/atomic.h>
#include <vorix/compiler.h>
#include <vorix/list.h>
#include <vorix/mm_types.h>
#include <vorix/rbtree_types.h>
#include <vorix/rwsem.h>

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

/* Links dst to every anon_vma of src (a split or a merge's taker). */
EXTERN_C [[nodiscard]] int anon_vma_clone(struct vm_area_struct *dst, struct vm_area_struct *src);
/* Drops every chain of the area, freeing anon_vmas nothing uses any more. */
EXTERN_C void unlink_anon_vmas(struct vm_area_struct *vma);
/* Gives the area an anon_vma (a neighbour's or a new one): 0 or -ENOMEM. */
EXTERN_C [[nodiscard]] int __anon_vma_prepare(struct vm_area_struct *vma);

[[nodiscard]] static inline int anon_vma_prepare(struct vm_area_struct *vma)
{
	if (likely(vma->anon_vma))
		return 0;
	return __anon_vma_prepare(vma);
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
