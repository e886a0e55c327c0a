/*
 * The generic page-table walker: a table of callbacks for areas, holes,
 * directory slots and entries, steered through the walk state.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/pgtable.h>

struct mm_walk;
struct vm_area_struct;
struct address_space;

/* The lock the caller holds for the walk; the walker takes none for it. */
enum page_walk_lock : int {
	PGWALK_RDLOCK = 0,
	PGWALK_WRLOCK = 1,
	PGWALK_WRLOCK_VERIFY = 2,
};

/* Every callback is optional; a non-zero result ends the walk with it. The
 * three upper levels and pmd_entry all see the one directory slot. */
struct mm_walk_ops {
	int (*pgd_entry)(pgd_t *pgd, unsigned long addr, unsigned long next, struct mm_walk *walk);
	int (*p4d_entry)(pgd_t *p4d, unsigned long addr, unsigned long next, struct mm_walk *walk);
	int (*pud_entry)(pgd_t *pud, unsigned long addr, unsigned long next, struct mm_walk *walk);
	int (*pmd_entry)(pmd_t *pmd, unsigned long addr, unsigned long next, struct mm_walk *walk);
	int (*pte_entry)(pte_t *pte, unsigned long addr, unsigned long next, struct mm_walk *walk);
	/* depth 0: no page table; -1: outside every area. */
	int (*pte_hole)(unsigned long addr, unsigned long next, int depth, struct mm_walk *walk);
	int (*hugetlb_entry)(pte_t *pte, unsigned long hmask, unsigned long addr, unsigned long next,
			     struct mm_walk *walk);
	/* 0: walk the area; positive: skip it; negative: end the walk. */
	int (*test_walk)(unsigned long addr, unsigned long next, struct mm_walk *walk);
	int (*pre_vma)(unsigned long start, unsigned long end, struct mm_walk *walk);
	void (*post_vma)(struct mm_walk *walk);
	enum page_walk_lock walk_lock;
};

/* What a callback may ask of the walk. */
enum page_walk_action : int {
	ACTION_SUBTREE = 0,  /* descend */
	ACTION_CONTINUE = 1, /* skip the level below */
	ACTION_AGAIN = 2,    /* redo this level */
};

struct mm_walk {
	const struct mm_walk_ops *ops;
	struct mm_struct *mm;
	pgd_t *pgd; /* a directory to walk instead of mm's, or null */
	struct vm_area_struct *vma; /* null in holes and kernel walks */
	enum page_walk_action action;
	bool no_vma;
	void *private_;
};

EXTERN_C {
int walk_page_range(struct mm_struct *mm, unsigned long start, unsigned long end, const struct mm_walk_ops *ops,
		    void *private_);
int walk_page_range_vma(struct vm_area_struct *vma, unsigned long start, unsigned long end,
			const struct mm_walk_ops *ops, void *private_);
int walk_page_vma(struct vm_area_struct *vma, const struct mm_walk_ops *ops, void *private_);
/* The caller holds the mapping's i_mmap_rwsem. */
int walk_page_mapping(struct address_space *mapping, pgoff_t first_index, pgoff_t nr,
		      const struct mm_walk_ops *ops, void *private_);
int walk_kernel_page_table_range(unsigned long start, unsigned long end, const struct mm_walk_ops *ops,
				 pgd_t *pgd, void *private_);
int walk_page_range_debug(struct mm_struct *mm, unsigned long start, unsigned long end,
			  const struct mm_walk_ops *ops, pgd_t *pgd, void *private_);
}
