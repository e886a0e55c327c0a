/*
 * Reshaping the areas of an address space: the two-phase update through
 * which every merge, expansion, shrink and split publishes its result, and
 * the cursor stores it uses. The caller holds the mmap lock for writing.
 */
#pragma once

#include <uapi/vorix/personality.h>

#include <vorix/mm.h>
#include <vorix/sched.h>
#include <vorix/shmem_fs.h>

struct anon_vma;
struct address_space;

/* One reshaping, as vma_prepare and vma_complete see it. */
struct vma_prepare {
	struct vm_area_struct *vma;      /* stays; its range changes */
	struct vm_area_struct *adj_next; /* a neighbour whose start moves */
	struct file *file;               /* vma's file */
	struct address_space *mapping;
	struct anon_vma *anon_vma;       /* vma's, else adj_next's */
	struct vm_area_struct *insert;   /* made by a split, to be stored */
	struct vm_area_struct *remove;   /* absorbed by a merge */
	struct vm_area_struct *remove2;
};

void init_vma_prep(struct vma_prepare *vp, struct vm_area_struct *vma);
void init_multi_vma_prep(struct vma_prepare *vp, struct vm_area_struct *vma, struct vm_area_struct *next,
			 struct vm_area_struct *remove, struct vm_area_struct *remove2);
/* Takes the file and anon_vma locks and takes the areas out of the
 * interval trees; vma_complete puts them back, stores an inserted area,
 * releases the locks and frees the removed areas. */
void vma_prepare(struct vma_prepare *vp);
void vma_complete(struct vma_prepare *vp, struct vma_iterator *vmi, struct mm_struct *mm);

/* ---- Cursor stores: always after a successful preallocation ---- */

/* The range [start, end) of the next store, keeping the cursor's walk. */
static inline void vma_iter_config(struct vma_iterator *vmi, unsigned long start, unsigned long end)
{
	vmi->mas.index = start;
	vmi->mas.last = end - 1;
}

/* Reserves the tree nodes a store of vma over the configured range needs. */
[[nodiscard]] static inline int vma_iter_prealloc(struct vma_iterator *vmi, struct vm_area_struct *vma)
{
	return mas_preallocate(&vmi->mas, vma, GFP_KERNEL);
}

static inline void vma_iter_store(struct vma_iterator *vmi, struct vm_area_struct *vma)
{
	/* A positioned cursor whose range does not hold the area's start
	 * restarts its walk. */
	if (!mas_is_start(&vmi->mas) &&
	    (vmi->mas.index > vma->vm_start || vmi->mas.last < vma->vm_start))
		mas_pause(&vmi->mas);
	vma_iter_config(vmi, vma->vm_start, vma->vm_end);
	mas_store_prealloc(&vmi->mas, vma);
}

[[nodiscard]] static inline int vma_iter_store_gfp(struct vma_iterator *vmi, struct vm_area_struct *vma, gfp_t gfp)
{
	if (!mas_is_start(&vmi->mas) &&
	    (vmi->mas.index > vma->vm_start || vmi->mas.last < vma->vm_start))
		mas_pause(&vmi->mas);
	vma_iter_config(vmi, vma->vm_start, vma->vm_end);
	return mas_store_gfp(&vmi->mas, vma, gfp);
}

/* Stores one of the entries reserved for a bulk copy (fork). */
static inline void vma_iter_bulk_store(struct vma_iterator *vmi, struct vm_area_struct *vma)
{
	vmi->mas.index = vma->vm_start;
	vmi->mas.last = vma->vm_end - 1;
	mas_store(&vmi->mas, vma);
}

static inline void vma_iter_clear(struct vma_iterator *vmi)
{
	mas_store_prealloc(&vmi->mas, nullptr);
}

[[nodiscard]] static inline int vma_iter_clear_gfp(struct vma_iterator *vmi, unsigned long start, unsigned long end,
						   gfp_t gfp)
{
	vma_iter_config(vmi, start, end);
	return mas_store_gfp(&vmi->mas, nullptr, gfp);
}

/* Releases reserved nodes that no store used. */
static inline void vma_iter_free(struct vma_iterator *vmi)
{
	mas_destroy(&vmi->mas);
}

/* The area at the cursor's position. */
static inline struct vm_area_struct *vma_iter_load(struct vma_iterator *vmi)
{
	return static_cast<struct vm_area_struct *>(mas_walk(&vmi->mas));
}

/* ---- Mergeability ---- */

bool can_vma_merge_before(struct vm_area_struct *vma, unsigned long vm_flags, struct anon_vma *anon_vma,
			  struct file *file, pgoff_t vm_pgoff);
bool can_vma_merge_after(struct vm_area_struct *vma, unsigned long vm_flags, struct anon_vma *anon_vma,
			 struct file *file, pgoff_t vm_pgoff);

/* The pages of the areas inside [addr, end). */
unsigned long count_vma_pages_range(struct mm_struct *mm, unsigned long addr, unsigned long end);

/* Unmaps the pages and frees the page tables of the areas detached into
 * mas, between prev's end and next's start. */
void unmap_region(struct mm_struct *mm, struct ma_state *mas, struct vm_area_struct *vma,
		  struct vm_area_struct *prev, struct vm_area_struct *next, unsigned long start,
		  unsigned long end, unsigned long tree_end, bool mm_wr_locked);

/* Runs close, drops the file and frees the record of a detached area. */
void remove_vma(struct vm_area_struct *vma);

/* The layout choices a task's personality and its exec made. */
static inline bool task_reads_imply_exec(struct task_struct *tsk)
{
	return tsk->personality & READ_IMPLIES_EXEC;
}
static inline bool task_compat_layout(struct task_struct *tsk) { return tsk->personality & ADDR_COMPAT_LAYOUT; }
static inline bool task_brk_randomized(struct task_struct *tsk) { return tsk->brk_randomized; }

/* ---- What the mapping code needs of subsystems not built yet ---- */

/* The seals of a memfd file (none for other files). */
EXTERN_C unsigned int memfd_file_seals(struct file *file);
/* Whether the caller may lock memory. */
EXTERN_C bool can_do_mlock(void);
/* Faults the pages of a range in. */
EXTERN_C int __mm_populate(unsigned long addr, unsigned long len, int ignore_errors);
static inline void mm_populate(unsigned long addr, unsigned long len)
{
	(void)__mm_populate(addr, len, 1);
}
EXTERN_C long populate_vma_page_range(struct vm_area_struct *vma, unsigned long start, unsigned long end,
				      int *locked);
