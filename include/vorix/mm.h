/*
 * The memory core's start-up, and the mapped areas of address spaces: their
 * flags, operations, lookups and the cursor over an address space's areas.
 */
#pragma once

#include <asm/cacheflush.h>
#include <asm/page.h>
#include <vorix/bug.h>
#include <vorix/compiler.h>
#include <vorix/gfp_types.h>
#include <vorix/kernel.h>
#include <vorix/mm_types.h>
#include <vorix/mmap_lock.h>

/* Start-up of the memory core, called in this order by start_kernel. */

/* Zone lists, the hand-off of boot memory to the page allocator, the
 * "Memory:" report, then the slab and vmalloc allocators. */
EXTERN_C void mm_core_init(void);
/* The architecture's part of the hand-off (memblock_free_all, zero pages,
 * high memory). */
EXTERN_C void mem_init(void);
EXTERN_C void mem_init_print_info(void);
/* Moves every populated zone from the boot per-CPU page lists to its own. */
EXTERN_C void setup_per_cpu_pageset(void);
/* Gives the start-up code's pages back to the page allocator. */
EXTERN_C void free_initmem(void);

/* ---- Mapped areas --------------------------------------------------------- */

/* VMA flag bits (vm_area_struct.vm_flags). */
#define VM_DATA_DEFAULT_FLAGS (VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC)
#define VM_NONE        0x00000000UL
#define VM_READ        0x00000001UL
#define VM_WRITE       0x00000002UL
#define VM_EXEC        0x00000004UL
#define VM_SHARED      0x00000008UL
#define VM_MAYREAD     0x00000010UL /* may-bits: what mprotect may add later */
#define VM_MAYWRITE    0x00000020UL
#define VM_MAYEXEC     0x00000040UL
#define VM_MAYSHARE    0x00000080UL
#define VM_GROWSDOWN   0x00000100UL /* a stack that grows down on access below it */
#define VM_UFFD_MISSING 0x00000200UL
#define VM_PFNMAP      0x00000400UL /* raw frames without page descriptors */
#define VM_UFFD_WP     0x00001000UL
#define VM_LOCKED      0x00002000UL
#define VM_IO          0x00004000UL /* device I/O memory */
#define VM_SEQ_READ    0x00008000UL
#define VM_RAND_READ   0x00010000UL
#define VM_DONTCOPY    0x00020000UL /* not inherited by fork */
#define VM_DONTEXPAND  0x00040000UL /* never grown by mremap */
#define VM_LOCKONFAULT 0x00080000UL
#define VM_ACCOUNT     0x00100000UL /* charged to the overcommit commitment */
#define VM_NORESERVE   0x00200000UL
#define VM_HUGETLB     0x00400000UL
#define VM_SYNC        0x00800000UL
#define VM_ARCH_1      0x01000000UL
#define VM_WIPEONFORK  0x02000000UL
#define VM_DONTDUMP    0x04000000UL
#define VM_MIXEDMAP    0x10000000UL
#define VM_HUGEPAGE    0x20000000UL
#define VM_NOHUGEPAGE  0x40000000UL
#define VM_MERGEABLE   0x80000000UL

#define VM_STACK        VM_GROWSDOWN
#define VM_ACCESS_FLAGS (VM_READ | VM_WRITE | VM_EXEC)
/* Never merged, never grown by mremap, refused where ordinary pages are needed. */
#define VM_SPECIAL      (VM_IO | VM_DONTEXPAND | VM_PFNMAP | VM_MIXEDMAP)
#define VM_LOCKED_MASK  (VM_LOCKED | VM_LOCKONFAULT)
static_assert(VM_SPECIAL == 0x10044400 && VM_LOCKED_MASK == 0x00082000);

/* Page tables are freed from here up to the top (0: the top of the range). */
#define FIRST_USER_ADDRESS    0UL
#define USER_PGTABLES_CEILING 0UL

/* An address rounded up to a page boundary, and its offset in its page. */
#define PAGE_ALIGN(addr) ALIGN(addr, PAGE_SIZE)
#define offset_in_page(p) (reinterpret_cast<unsigned long>(p) & ~PAGE_MASK)

/* What a fault handler is told (the full record belongs to the fault code). */
struct vm_fault;

/* The operations of a mapped area; every slot may be empty. */
struct vm_operations_struct {
	void (*open)(struct vm_area_struct *area);
	/* Runs once when the area goes; vma_dummy_vm_ops replaces the table after. */
	void (*close)(struct vm_area_struct *area);
	/* Non-zero refuses a split at addr and is returned to the caller. */
	int (*may_split)(struct vm_area_struct *area, unsigned long addr);
	int (*mremap)(struct vm_area_struct *area);
	int (*mprotect)(struct vm_area_struct *vma, unsigned long start, unsigned long end,
			unsigned long newflags);
	vm_fault_t (*fault)(struct vm_fault *vmf);
	vm_fault_t (*huge_fault)(struct vm_fault *vmf, unsigned int order);
	vm_fault_t (*map_pages)(struct vm_fault *vmf, pgoff_t start_pgoff, pgoff_t end_pgoff);
	unsigned long (*pagesize)(struct vm_area_struct *area);
	vm_fault_t (*page_mkwrite)(struct vm_fault *vmf);
	vm_fault_t (*pfn_mkwrite)(struct vm_fault *vmf);
	int (*access)(struct vm_area_struct *vma, unsigned long addr, void *buf, int len, int write);
	const char *(*name)(struct vm_area_struct *vma);
	struct page *(*find_special_page)(struct vm_area_struct *vma, unsigned long addr);
};

/* The table of a new record, and of one whose close has run: no hooks. */
EXTERN_C const struct vm_operations_struct vma_dummy_vm_ops;

static inline unsigned long vma_pages(const struct vm_area_struct *vma)
{
	return (vma->vm_end - vma->vm_start) >> PAGE_SHIFT;
}

static inline bool vma_is_anonymous(const struct vm_area_struct *vma)
{
	return !vma->vm_ops;
}

static inline void vma_set_anonymous(struct vm_area_struct *vma)
{
	vma->vm_ops = nullptr;
}

static inline bool vma_is_accessible(const struct vm_area_struct *vma)
{
	return vma->vm_flags & VM_ACCESS_FLAGS;
}

static inline bool is_shared_maywrite(vm_flags_t flags)
{
	return (flags & (VM_SHARED | VM_MAYWRITE)) == (VM_SHARED | VM_MAYWRITE);
}

static inline bool vma_is_shared_maywrite(const struct vm_area_struct *vma)
{
	return is_shared_maywrite(vma->vm_flags);
}

/* A fresh record: owned by mm, no hooks, not yet anonymous. */
static inline void vma_init(struct vm_area_struct *vma, struct mm_struct *mm)
{
	vma->vm_mm = mm;
	vma->vm_ops = &vma_dummy_vm_ops;
	INIT_LIST_HEAD(&vma->anon_vma_chain);
}

/* The flags change only through these, under mmap_lock for writing. */
static inline void vm_flags_init(struct vm_area_struct *vma, vm_flags_t flags)
{
	vma->__vm_flags = flags;
}
static inline void vm_flags_reset(struct vm_area_struct *vma, vm_flags_t flags)
{
	vm_flags_init(vma, flags);
}
static inline void vm_flags_set(struct vm_area_struct *vma, vm_flags_t flags)
{
	vma->__vm_flags |= flags;
}
static inline void vm_flags_clear(struct vm_area_struct *vma, vm_flags_t flags)
{
	vma->__vm_flags &= ~flags;
}
static inline void vm_flags_mod(struct vm_area_struct *vma, vm_flags_t set, vm_flags_t clear)
{
	vma->__vm_flags = (vma->__vm_flags | set) & ~clear;
}

/* The gap kept free below a stack area. */
EXTERN_C unsigned long stack_guard_gap;
/* The lowest address a mapping may use. */
EXTERN_C unsigned long mmap_min_addr;
/* The limit on an address space's area count ("max_map_count"). */
EXTERN_C int sysctl_max_map_count;
#define DEFAULT_MAX_MAP_COUNT 65530
/* Random page bits of the mmap base, and their bounds. */
EXTERN_C int mmap_rnd_bits;
EXTERN_C const int mmap_rnd_bits_min;
EXTERN_C const int mmap_rnd_bits_max;

/* Where a stack area's guard begins: vm_start less the gap, clamped at 0. */
static inline unsigned long stack_guard_start_gap(const struct vm_area_struct *vma)
{
	if (vma->vm_flags & VM_GROWSDOWN)
		return stack_guard_gap;
	return 0;
}

static inline unsigned long vm_start_gap(const struct vm_area_struct *vma)
{
	unsigned long gap = stack_guard_start_gap(vma);
	unsigned long vm_start = vma->vm_start;

	vm_start -= gap;
	if (vm_start > vma->vm_start)
		vm_start = 0;
	return vm_start;
}

static inline unsigned long vm_end_gap(const struct vm_area_struct *vma)
{
	return vma->vm_end;
}

static inline bool range_in_vma(const struct vm_area_struct *vma, unsigned long start, unsigned long end)
{
	return vma && vma->vm_start <= start && end <= vma->vm_end;
}

/* Records of mapped areas (cache "vm_area_struct"): a zeroed area of mm;
 * a copy with an empty chain list; release. Null when memory runs out. */
EXTERN_C [[nodiscard]] struct vm_area_struct *vm_area_alloc(struct mm_struct *mm);
EXTERN_C [[nodiscard]] struct vm_area_struct *vm_area_dup(struct vm_area_struct *orig);
EXTERN_C void vm_area_free(struct vm_area_struct *vma);
EXTERN_C void __vm_area_free(struct vm_area_struct *vma);

/* Lookups; the caller holds mmap_lock at least for reading. */
/* The first area ending above addr, or null. */
EXTERN_C struct vm_area_struct *find_vma(struct mm_struct *mm, unsigned long addr);
/* The first area intersecting [start_addr, end_addr), or null. */
EXTERN_C struct vm_area_struct *find_vma_intersection(struct mm_struct *mm, unsigned long start_addr,
						      unsigned long end_addr);
/* As find_vma, and the area before addr's position in *pprev. */
EXTERN_C struct vm_area_struct *find_vma_prev(struct mm_struct *mm, unsigned long addr,
					      struct vm_area_struct **pprev);

/* The area containing addr, or null. */
static inline struct vm_area_struct *vma_lookup(struct mm_struct *mm, unsigned long addr)
{
	return static_cast<struct vm_area_struct *>(mtree_load(&mm->mm_mt, addr));
}

/* ---- The file interval tree ---- */

/* The areas mapping a file (its mapping's i_mmap) keyed by the range of file
 * pages each maps, [vm_pgoff, vm_pgoff + pages - 1]; i_mmap_rwsem held. */
EXTERN_C void vma_interval_tree_insert(struct vm_area_struct *node, struct rb_root_cached *root);
/* node right after prev in tree order; both start at the same page. */
EXTERN_C void vma_interval_tree_insert_after(struct vm_area_struct *node, struct vm_area_struct *prev,
					     struct rb_root_cached *root);
EXTERN_C void vma_interval_tree_remove(struct vm_area_struct *node, struct rb_root_cached *root);
/* The areas whose page range meets [first, last], in tree order. */
EXTERN_C struct vm_area_struct *vma_interval_tree_iter_first(struct rb_root_cached *root, unsigned long first,
							     unsigned long last);
EXTERN_C struct vm_area_struct *vma_interval_tree_iter_next(struct vm_area_struct *node, unsigned long first,
							    unsigned long last);

#define vma_interval_tree_foreach(vma, root, start, last)                    \
	for (vma = vma_interval_tree_iter_first(root, start, last); vma;     \
	     vma = vma_interval_tree_iter_next(vma, start, last))

/* ---- Walking the areas ---- */

static inline void vma_iter_init(struct vma_iterator *vmi, struct mm_struct *mm, unsigned long addr)
{
	MA_STATE(mas, &mm->mm_mt, addr, addr);

	vmi->mas = mas;
}

/* The next area that starts below max. */
static inline struct vm_area_struct *vma_find(struct vma_iterator *vmi, unsigned long max)
{
	return static_cast<struct vm_area_struct *>(mas_find(&vmi->mas, max - 1));
}

static inline struct vm_area_struct *vma_next(struct vma_iterator *vmi)
{
	return static_cast<struct vm_area_struct *>(mas_next(&vmi->mas, ULONG_MAX));
}

static inline struct vm_area_struct *vma_prev(struct vma_iterator *vmi)
{
	return static_cast<struct vm_area_struct *>(mas_prev(&vmi->mas, 0));
}

static inline struct vm_area_struct *vma_iter_next_range(struct vma_iterator *vmi)
{
	return static_cast<struct vm_area_struct *>(mas_next_range(&vmi->mas, ULONG_MAX));
}

static inline struct vm_area_struct *vma_iter_prev_range(struct vma_iterator *vmi)
{
	return static_cast<struct vm_area_struct *>(mas_prev_range(&vmi->mas, 0));
}

static inline unsigned long vma_iter_addr(struct vma_iterator *vmi)
{
	return vmi->mas.index;
}

static inline unsigned long vma_iter_end(struct vma_iterator *vmi)
{
	return vmi->mas.last + 1;
}

static inline void vma_iter_set(struct vma_iterator *vmi, unsigned long addr)
{
	mas_set(&vmi->mas, addr);
}

#define for_each_vma(__vmi, __vma) while (((__vma) = vma_next(&(__vmi))) != nullptr)

/* The areas intersecting [vmi position, end). */
#define for_each_vma_range(__vmi, __vma, __end) \
	while (((__vma) = vma_find(&(__vmi), (__end))) != nullptr)

/* ---- Resident-page counters ---- */

static inline unsigned long get_mm_counter(struct mm_struct *mm, int member)
{
	return static_cast<unsigned long>(percpu_counter_read_positive(&mm->rss_stat[member]));
}

static inline void add_mm_counter(struct mm_struct *mm, int member, long value)
{
	percpu_counter_add(&mm->rss_stat[member], value);
}

static inline void inc_mm_counter(struct mm_struct *mm, int member)
{
	percpu_counter_inc(&mm->rss_stat[member]);
}

static inline void dec_mm_counter(struct mm_struct *mm, int member)
{
	percpu_counter_dec(&mm->rss_stat[member]);
}

/* Resident pages: file, anonymous and shared memory. */
static inline unsigned long get_mm_rss(struct mm_struct *mm)
{
	return get_mm_counter(mm, MM_FILEPAGES) + get_mm_counter(mm, MM_ANONPAGES) +
	       get_mm_counter(mm, MM_SHMEMPAGES);
}

static inline unsigned long get_mm_hiwater_rss(struct mm_struct *mm)
{
	unsigned long rss = get_mm_rss(mm);

	return mm->hiwater_rss > rss ? mm->hiwater_rss : rss;
}

static inline void update_hiwater_rss(struct mm_struct *mm)
{
	unsigned long rss = get_mm_rss(mm);

	if (mm->hiwater_rss < rss)
		mm->hiwater_rss = rss;
}

static inline void update_hiwater_vm(struct mm_struct *mm)
{
	if (mm->hiwater_vm < mm->total_vm)
		mm->hiwater_vm = mm->total_vm;
}

/* Inserts one page into a user area at addr: 0 or a negative error. */
EXTERN_C [[nodiscard]] int vm_insert_page(struct vm_area_struct *vma, unsigned long addr, struct page *page);
/* num pages from addr on; *num is left holding the pages not inserted. */
EXTERN_C [[nodiscard]] int vm_insert_pages(struct vm_area_struct *vma, unsigned long addr, struct page **pages,
					   unsigned long *num);
/* The whole area from the array, starting at its vm_pgoff (or at 0). */
EXTERN_C [[nodiscard]] int vm_map_pages(struct vm_area_struct *vma, struct page **pages, unsigned long num);
EXTERN_C [[nodiscard]] int vm_map_pages_zero(struct vm_area_struct *vma, struct page **pages, unsigned long num);

/* A frame number with flags in its top bits, for the mixed inserts. */
typedef struct {
	u64 val;
} pfn_t;
#define PFN_SPECIAL (1ULL << 59) /* map it special whatever it is */
#define PFN_DEV     (1ULL << 61) /* a device's frame */
static inline pfn_t __pfn_to_pfn_t(unsigned long pfn, u64 flags) { return pfn_t{pfn | flags}; }
static inline unsigned long pfn_t_to_pfn(pfn_t pfn) { return static_cast<unsigned long>(pfn.val & 0xffffffffULL); }

/* Raw frames from a fault handler: never over an entry already there. */
EXTERN_C vm_fault_t vmf_insert_pfn(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn);
EXTERN_C vm_fault_t vmf_insert_pfn_prot(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn,
					pgprot_t pgprot);
EXTERN_C vm_fault_t vmf_insert_mixed(struct vm_area_struct *vma, unsigned long addr, pfn_t pfn);
EXTERN_C vm_fault_t vmf_insert_mixed_mkwrite(struct vm_area_struct *vma, unsigned long addr, pfn_t pfn);
/* A physical range over [addr, addr + size) at mmap time: 0 or an error,
 * and nothing mapped after an error. */
EXTERN_C [[nodiscard]] int remap_pfn_range(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn,
					   unsigned long size, pgprot_t prot);
EXTERN_C [[nodiscard]] int remap_pfn_range_notrack(struct vm_area_struct *vma, unsigned long addr,
						   unsigned long pfn, unsigned long size, pgprot_t prot);
EXTERN_C [[nodiscard]] int vm_iomap_memory(struct vm_area_struct *vma, phys_addr_t start, unsigned long len);

/* fn for each entry of a range (created, or only those not empty). */
typedef int (*pte_fn_t)(pte_t *pte, unsigned long addr, void *data);
EXTERN_C int apply_to_page_range(struct mm_struct *mm, unsigned long addr, unsigned long size, pte_fn_t fn,
				 void *data);
EXTERN_C int apply_to_existing_page_range(struct mm_struct *mm, unsigned long addr, unsigned long size,
					  pte_fn_t fn, void *data);
/* The entry of addr, its page table allocated when missing, locked. */
EXTERN_C pte_t *__get_locked_pte(struct mm_struct *mm, unsigned long addr, spinlock_t **ptl);
/* A present entry, returned with its table lock held: 0 or -EINVAL. */
EXTERN_C int follow_pte(struct mm_struct *mm, unsigned long address, pte_t **ptepp, spinlock_t **ptlp);
EXTERN_C int follow_pfn(struct vm_area_struct *vma, unsigned long address, unsigned long *pfn);
EXTERN_C int follow_phys(struct vm_area_struct *vma, unsigned long address, unsigned int flags,
			 unsigned long *prot, phys_addr_t *phys);
/* The access operation of mappings of physical ranges. */
EXTERN_C int generic_access_phys(struct vm_area_struct *vma, unsigned long addr, void *buf, int len, int write);
/* Bytes copied to or from another address space (a short count is the
 * only sign of a fault). */
EXTERN_C int __access_remote_vm(struct mm_struct *mm, unsigned long addr, void *buf, int len,
				unsigned int gup_flags);
EXTERN_C int access_remote_vm(struct mm_struct *mm, unsigned long addr, void *buf, int len,
			      unsigned int gup_flags);

/* ---- Memory from kmalloc or vmalloc ---- */

/* kmalloc when a cheap attempt gives one block, else (when the caller may
 * sleep) vmalloc; null above 2 GiB. Free with kvfree. */
EXTERN_C [[nodiscard]] void *kvmalloc_node(size_t size, gfp_t flags, int node);
EXTERN_C void kvfree(const void *addr);
/* Zeroes len bytes before freeing. */
EXTERN_C void kvfree_sensitive(const void *addr, size_t len);
EXTERN_C [[nodiscard]] void *kvrealloc(const void *p, size_t oldsize, size_t newsize, gfp_t flags);
[[nodiscard]] static inline void *kvmalloc(size_t size, gfp_t flags)
{
	return kvmalloc_node(size, flags, -1);
}
[[nodiscard]] static inline void *kvzalloc(size_t size, gfp_t flags)
{
	return kvmalloc_node(size, flags | __GFP_ZERO, -1);
}
/* vmalloc of n x size: null when the product overflows. */
EXTERN_C [[nodiscard]] void *__vmalloc_array(size_t n, size_t size, gfp_t flags);
EXTERN_C [[nodiscard]] void *vmalloc_array(size_t n, size_t size);
EXTERN_C [[nodiscard]] void *__vcalloc(size_t n, size_t size, gfp_t flags);
EXTERN_C [[nodiscard]] void *vcalloc(size_t n, size_t size);

/* ---- Odds and ends ---- */

/* Whether the task's user stack pointer lies in the area. */
EXTERN_C int vma_is_stack_for_current(struct vm_area_struct *vma);
/* memcmp of two pages' contents. */
EXTERN_C int memcmp_pages(struct page *page1, struct page *page2);
/* Copies every page of src into the same page of dst. */
EXTERN_C void folio_copy(struct folio *dst, struct folio *src);
/* Continues a report line with what kind of memory p is. */
EXTERN_C void mem_dump_obj(void *object);
/* Taking memory off line excludes readers of physical memory. */
EXTERN_C struct rw_semaphore page_offline_rwsem;
EXTERN_C void page_offline_freeze(void) ACQUIRE_SHARED(&page_offline_rwsem);
EXTERN_C void page_offline_thaw(void) RELEASE_SHARED(&page_offline_rwsem);
EXTERN_C void page_offline_begin(void) ACQUIRE(&page_offline_rwsem);
EXTERN_C void page_offline_end(void) RELEASE(&page_offline_rwsem);

/* ---- The free-range search ---- */

#define VM_UNMAPPED_AREA_TOPDOWN 1

/* A request for a free range of length bytes in [low_limit, high_limit),
 * with (result - align_offset) & align_mask == 0. */
struct vm_unmapped_area_info {
	unsigned long flags;
	unsigned long length;
	unsigned long low_limit;
	unsigned long high_limit;
	unsigned long align_mask;
	unsigned long align_offset;
};

/* The lowest (top-down: highest) fitting range, or -ENOMEM. */
EXTERN_C unsigned long vm_unmapped_area(struct vm_unmapped_area_info *info);
/* The generic bottom-up and top-down finders. */
EXTERN_C unsigned long generic_get_unmapped_area(struct file *filp, unsigned long addr, unsigned long len,
						 unsigned long pgoff, unsigned long flags);
EXTERN_C unsigned long generic_get_unmapped_area_topdown(struct file *filp, unsigned long addr,
							 unsigned long len, unsigned long pgoff,
							 unsigned long flags);
/* The processor's finders, by layout. */
EXTERN_C unsigned long arch_get_unmapped_area(struct file *filp, unsigned long addr, unsigned long len,
					      unsigned long pgoff, unsigned long flags);
EXTERN_C unsigned long arch_get_unmapped_area_topdown(struct file *filp, unsigned long addr,
						      unsigned long len, unsigned long pgoff,
						      unsigned long flags);
/* ---- Area records and their files ---- */

/* Takes and drops the references on an area's file and display file, and
 * names the file shown for it. */
EXTERN_C void vma_do_get_file(struct vm_area_struct *vma);
EXTERN_C void vma_do_fput(struct vm_area_struct *vma);
EXTERN_C struct file *vma_do_pr_or_file(struct vm_area_struct *vma);
EXTERN_C void vma_do_file_update_time(struct vm_area_struct *vma);
#define vma_get_file(vma)         vma_do_get_file(vma)
#define vma_fput(vma)             vma_do_fput(vma)
#define vma_pr_or_file(vma)       vma_do_pr_or_file(vma)
#define vma_file_update_time(vma) vma_do_file_update_time(vma)

/* Stores an area in the tree (and its file's tree): 0 or -ENOMEM. */
EXTERN_C [[nodiscard]] int vma_link(struct mm_struct *mm, struct vm_area_struct *vma);
/* Inserts a caller-built area (exec's stack, special mappings): 0 or
 * -ENOMEM when the range is taken or the commitment refused. */
EXTERN_C [[nodiscard]] int insert_vm_struct(struct mm_struct *mm, struct vm_area_struct *vma);
EXTERN_C void unlink_file_vma(struct vm_area_struct *vma);
struct address_space;
EXTERN_C void __remove_shared_vm_struct(struct vm_area_struct *vma, struct address_space *mapping);

/* Page protections. */
EXTERN_C pgprot_t vm_pgprot_modify(pgprot_t oldprot, unsigned long vm_flags);
EXTERN_C bool vma_wants_writenotify(struct vm_area_struct *vma, pgprot_t vm_page_prot);
EXTERN_C bool vma_needs_dirty_tracking(struct vm_area_struct *vma);
EXTERN_C void vma_set_page_prot(struct vm_area_struct *vma);

/* ---- Changing protections (mmap lock held for writing) ---- */

/* Flags of change_protection. */
#define MM_CP_TRY_CHANGE_WRITABLE 0x1UL /* entries may turn writable when safe */
#define MM_CP_PROT_NUMA           0x2UL /* not supported: warned about once */
#define MM_CP_UFFD_WP             0x4UL
#define MM_CP_UFFD_WP_RESOLVE     0x8UL
#define MM_CP_UFFD_WP_ALL         (MM_CP_UFFD_WP | MM_CP_UFFD_WP_RESOLVE)

struct mmu_gather;
struct vma_iterator;
/* Gives [start, end) of vma (inside it) the flags newflags, splitting or
 * merging; *pprev becomes the area now covering the range. */
EXTERN_C [[nodiscard]] int mprotect_fixup(struct vma_iterator *vmi, struct mmu_gather *tlb,
					  struct vm_area_struct *vma, struct vm_area_struct **pprev,
					  unsigned long start, unsigned long end, unsigned long newflags);
/* Applies vma's vm_page_prot to the present entries of [start, end); the
 * number of entries changed. */
EXTERN_C long change_protection(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long start,
				unsigned long end, unsigned long cp_flags);
/* Whether the entry of addr may be made writable without a write fault. */
EXTERN_C bool can_change_pte_writable(struct vm_area_struct *vma, unsigned long addr, pte_t pte);
/* The area flags of mmap's and mprotect's access bits. */
EXTERN_C unsigned long calc_vm_prot_bits(unsigned long prot);
/* The security framework's check of a protection change. */
EXTERN_C [[nodiscard]] int security_file_mprotect(struct vm_area_struct *vma, unsigned long reqprot,
						  unsigned long prot);

/* Areas such as the vDSO: pages the kernel gives, never split. */
struct vm_special_mapping {
	const char *name;
	struct page **pages; /* null-terminated */
	vm_fault_t (*fault)(const struct vm_special_mapping *sm, struct vm_area_struct *vma,
			    struct vm_fault *vmf);
	int (*mremap)(const struct vm_special_mapping *sm, struct vm_area_struct *new_vma);
};
EXTERN_C struct vm_area_struct *_install_special_mapping(struct mm_struct *mm, unsigned long addr,
							 unsigned long len, unsigned long vm_flags,
							 const struct vm_special_mapping *spec);
EXTERN_C [[nodiscard]] int install_special_mapping(struct mm_struct *mm, unsigned long addr, unsigned long len,
						   unsigned long vm_flags, struct page **pages);
EXTERN_C bool vma_is_special_mapping(const struct vm_area_struct *vma, const struct vm_special_mapping *sm);

/* Every file and anon_vma lock of an address space, each once: 0, or
 * -EINTR with nothing held when a signal came. */
EXTERN_C [[nodiscard]] int mm_take_all_locks(struct mm_struct *mm);
EXTERN_C void mm_drop_all_locks(struct mm_struct *mm);

/* ---- Merging and splitting (mmap lock held for writing) ---- */

struct mempolicy;
struct anon_vma_name;
/* The area that now covers [addr, end), grown from or into a neighbour,
 * or null. */
EXTERN_C struct vm_area_struct *vma_merge(struct vma_iterator *vmi, struct mm_struct *mm,
					  struct vm_area_struct *prev, unsigned long addr, unsigned long end,
					  unsigned long vm_flags, struct anon_vma *anon_vma, struct file *file,
					  pgoff_t pgoff, struct mempolicy *policy,
					  struct vm_userfaultfd_ctx vm_userfaultfd_ctx, struct anon_vma_name *anon_name);
EXTERN_C [[nodiscard]] int vma_expand(struct vma_iterator *vmi, struct vm_area_struct *vma, unsigned long start,
				      unsigned long end, pgoff_t pgoff, struct vm_area_struct *next);
EXTERN_C [[nodiscard]] int vma_shrink(struct vma_iterator *vmi, struct vm_area_struct *vma, unsigned long start,
				      unsigned long end, pgoff_t pgoff);
/* Splits at addr; the new record takes the lower part with new_below. */
EXTERN_C [[nodiscard]] int __split_vma(struct vma_iterator *vmi, struct vm_area_struct *vma, unsigned long addr,
				       int new_below);
/* The same, refused (-ENOMEM) at the area limit. */
EXTERN_C [[nodiscard]] int split_vma(struct vma_iterator *vmi, struct vm_area_struct *vma, unsigned long addr,
				     int new_below);
EXTERN_C struct vm_area_struct *copy_vma(struct vm_area_struct **vmap, unsigned long addr, unsigned long len,
					 pgoff_t pgoff, bool *need_rmap_locks, bool keep_source);
/* The anon_vma of a touching neighbour the area may share, or null. */
EXTERN_C struct anon_vma *find_mergeable_anon_vma(struct vm_area_struct *vma);

/* ---- Mapping and unmapping ---- */

struct list_head;
/* The mapped address or a negative error; *populate the bytes to fault in
 * after unlocking. The mmap lock is held for writing. */
EXTERN_C unsigned long do_mmap(struct file *file, unsigned long addr, unsigned long len, unsigned long prot,
			       unsigned long flags, vm_flags_t vm_flags, unsigned long pgoff,
			       unsigned long *populate, struct list_head *uf);
EXTERN_C unsigned long mmap_region(struct file *file, unsigned long addr, unsigned long len,
				   vm_flags_t vm_flags, unsigned long pgoff, struct list_head *uf);
EXTERN_C unsigned long get_unmapped_area(struct file *file, unsigned long addr, unsigned long len,
					 unsigned long pgoff, unsigned long flags);
/* In-kernel mapping: takes and releases the mmap lock. */
EXTERN_C unsigned long vm_mmap_pgoff(struct file *file, unsigned long addr, unsigned long len,
				     unsigned long prot, unsigned long flag, unsigned long pgoff);
EXTERN_C unsigned long vm_mmap(struct file *file, unsigned long addr, unsigned long len, unsigned long prot,
			       unsigned long flag, unsigned long offset);
EXTERN_C unsigned long ksys_mmap_pgoff(unsigned long addr, unsigned long len, unsigned long prot,
				       unsigned long flags, unsigned long fd, unsigned long pgoff);
/* Unmapping [start, start + len): 0 or a negative error; with unlock a
 * success returns with the mmap lock released. */
EXTERN_C int do_vmi_munmap(struct vma_iterator *vmi, struct mm_struct *mm, unsigned long start, size_t len,
			   struct list_head *uf, bool unlock);
EXTERN_C int do_vmi_align_munmap(struct vma_iterator *vmi, struct vm_area_struct *vma, struct mm_struct *mm,
				 unsigned long start, unsigned long end, struct list_head *uf, bool unlock);
EXTERN_C int do_munmap(struct mm_struct *mm, unsigned long start, size_t len, struct list_head *uf);
EXTERN_C int do_vma_munmap(struct vma_iterator *vmi, struct vm_area_struct *vma, unsigned long start,
			   unsigned long end, struct list_head *uf, bool unlock);
EXTERN_C int __vm_munmap(unsigned long start, size_t len, bool unlock);
EXTERN_C int vm_munmap(unsigned long start, size_t len);

/* ---- Limits, the heap, stacks and teardown ---- */

EXTERN_C bool ignore_rlimit_data;
EXTERN_C bool may_expand_vm(struct mm_struct *mm, vm_flags_t flags, unsigned long npages);
EXTERN_C void vm_stat_account(struct mm_struct *mm, vm_flags_t flags, long npages);
EXTERN_C bool mlock_future_ok(struct mm_struct *mm, unsigned long flags, unsigned long bytes);
EXTERN_C [[nodiscard]] int vm_brk_flags(unsigned long addr, unsigned long request, unsigned long flags);
EXTERN_C [[nodiscard]] int vm_brk(unsigned long addr, unsigned long len);
/* Grows a stack area down to address: 0 or a negative error. */
EXTERN_C int expand_downwards(struct vm_area_struct *vma, unsigned long address);
EXTERN_C int expand_stack_locked(struct vm_area_struct *vma, unsigned long address);
EXTERN_C struct vm_area_struct *find_extend_vma_locked(struct mm_struct *mm, unsigned long addr);
/* Entered with the mmap lock held for reading; returns the area with it
 * held for reading, or null with no lock held. */
EXTERN_C struct vm_area_struct *expand_stack(struct mm_struct *mm, unsigned long addr)
	RELEASE_SHARED(&mm->mmap_lock) TRY_ACQUIRE_SHARED(true, &mm->mmap_lock);
/* Tears every area down; the last user of the address space calls it. */
EXTERN_C void exit_mmap(struct mm_struct *mm);

/* The system calls' bodies. */
EXTERN_C unsigned long sys_brk(unsigned long brk);
EXTERN_C long sys_munmap(unsigned long addr, size_t len);
EXTERN_C long sys_mprotect(unsigned long start, size_t len, unsigned long prot);
EXTERN_C long sys_msync(unsigned long start, size_t len, int flags);
EXTERN_C unsigned long sys_mremap(unsigned long addr, unsigned long old_len, unsigned long new_len,
				  unsigned long flags, unsigned long new_addr);
/* Moves the entries of [old_addr, old_addr + len) to new_addr: the bytes
 * moved. */
EXTERN_C unsigned long move_page_tables(struct vm_area_struct *vma, unsigned long old_addr,
					struct vm_area_struct *new_vma, unsigned long new_addr, unsigned long len,
					bool need_rmap_locks);
EXTERN_C long sys_remap_file_pages(unsigned long start, unsigned long size, unsigned long prot,
				   unsigned long pgoff, unsigned long flags);

/* ---- get_user_pages and pinning ---- */

/* How a lookup takes pages: the bits callers pass ... */
#define FOLL_WRITE            0x1    /* the pages will be written */
#define FOLL_GET              0x2    /* a plain reference on each page */
#define FOLL_DUMP             0x4    /* core dumps: holes and special pages are errors */
#define FOLL_FORCE            0x8    /* past missing permissions, as a debugger may */
#define FOLL_NOWAIT           0x10   /* a fault that would wait for I/O returns early */
#define FOLL_NOFAULT          0x20   /* never fault: a missing page is an error */
#define FOLL_HWPOISON         0x40   /* report poisoned pages as -EHWPOISON */
#define FOLL_ANON             0x80   /* anonymous areas only */
#define FOLL_LONGTERM         0x100  /* the pin may be held indefinitely */
#define FOLL_SPLIT_PMD        0x200
#define FOLL_PCI_P2PDMA       0x400
#define FOLL_INTERRUPTIBLE    0x800  /* any signal interrupts the retries */
#define FOLL_HONOR_NUMA_FAULT 0x1000
/* ... and those the calls add themselves. */
#define FOLL_TOUCH            0x10000  /* mark the pages accessed (and dirty for writes) */
#define FOLL_TRIED            0x20000  /* the fault is a retry */
#define FOLL_REMOTE           0x40000  /* not the caller's address space */
#define FOLL_PIN              0x80000  /* a pin on each page */
#define FOLL_FAST_ONLY        0x100000 /* the lock-free walk and nothing else */
#define FOLL_UNLOCKABLE       0x200000 /* the walk may let the mmap lock go */
#define FOLL_MADV_POPULATE    0x400000

/* Each returns the pages taken (maybe fewer than asked) or an error when
 * none was; the caller releases exactly that many. */
EXTERN_C long get_user_pages(unsigned long start, unsigned long nr_pages, unsigned int gup_flags,
			     struct page **pages);
EXTERN_C long get_user_pages_remote(struct mm_struct *mm, unsigned long start, unsigned long nr_pages,
				    unsigned int gup_flags, struct page **pages, int *locked);
EXTERN_C long get_user_pages_unlocked(unsigned long start, unsigned long nr_pages, struct page **pages,
				      unsigned int gup_flags);
EXTERN_C long pin_user_pages(unsigned long start, unsigned long nr_pages, unsigned int gup_flags,
			     struct page **pages);
EXTERN_C long pin_user_pages_remote(struct mm_struct *mm, unsigned long start, unsigned long nr_pages,
				    unsigned int gup_flags, struct page **pages, int *locked);
EXTERN_C long pin_user_pages_unlocked(unsigned long start, unsigned long nr_pages, struct page **pages,
				      unsigned int gup_flags);
EXTERN_C long get_user_pages_fast(unsigned long start, int nr_pages, unsigned int gup_flags, struct page **pages);
EXTERN_C long get_user_pages_fast_only(unsigned long start, int nr_pages, unsigned int gup_flags,
				       struct page **pages);
EXTERN_C long pin_user_pages_fast(unsigned long start, int nr_pages, unsigned int gup_flags, struct page **pages);
EXTERN_C void unpin_user_page(struct page *page);
EXTERN_C void unpin_user_pages(struct page **pages, unsigned long npages);
EXTERN_C void unpin_user_pages_dirty_lock(struct page **pages, unsigned long npages, bool make_dirty);
EXTERN_C void unpin_user_page_range_dirty_lock(struct page *page, unsigned long npages, bool make_dirty);
/* One more pin on a folio the caller has pinned already. */
EXTERN_C void folio_add_pin(struct folio *folio);
/* Resolves one fault (mmap lock held for reading): 0 or an error;
 * *unlocked tells that the lock was let go meanwhile. */
EXTERN_C [[nodiscard]] int fixup_user_fault(struct mm_struct *mm, unsigned long address, unsigned int fault_flags,
					    bool *unlocked) REQUIRES_SHARED(&mm->mmap_lock);
/* Pre-faulting a user buffer: the bytes that could not be faulted in. */
EXTERN_C size_t fault_in_writeable(char __user *uaddr, size_t size);
EXTERN_C size_t fault_in_subpage_writeable(char __user *uaddr, size_t size);
EXTERN_C size_t fault_in_readable(const char __user *uaddr, size_t size);
EXTERN_C size_t fault_in_safe_writeable(const char __user *uaddr, size_t size);
EXTERN_C long faultin_page_range(struct mm_struct *mm, unsigned long start, unsigned long end, bool write,
				 int *locked);
/* A referenced page of the current address space for a core dump, or
 * null for holes and the zero page. */
EXTERN_C struct page *get_dump_page(unsigned long addr);

/* Reading another task's memory (get_cmdline). */
EXTERN_C int access_process_vm(struct task_struct *tsk, unsigned long addr, void *buf, int len,
			       unsigned int gup_flags);
/* A task's command line into buffer: the bytes copied. */
EXTERN_C int get_cmdline(struct task_struct *task, char *buffer, int buflen);

struct rlimit;
/* The layout of a new address space (exec): base and finder. */
EXTERN_C void arch_pick_mmap_layout(struct mm_struct *mm, struct rlimit *rlim_stack);
EXTERN_C unsigned long arch_mmap_rnd(void);
EXTERN_C unsigned long randomize_page(unsigned long start, unsigned long range);
EXTERN_C unsigned long arch_randomize_brk(struct mm_struct *mm);
EXTERN_C unsigned long randomize_stack_top(unsigned long stack_top);
EXTERN_C int sysctl_legacy_va_layout;
EXTERN_C void vma_set_file(struct vm_area_struct *vma, struct file *file);
/* Locked-memory accounting against the task's limit. */
EXTERN_C [[nodiscard]] int account_locked_vm(struct mm_struct *mm, unsigned long pages, bool inc);
EXTERN_C [[nodiscard]] int __account_locked_vm(struct mm_struct *mm, unsigned long pages, bool inc,
					       struct task_struct *task, bool bypass_rlim);


/* The kernel's own address space. */
EXTERN_C struct mm_struct init_mm;

/* Creates the commitment counter (process set-up). */
EXTERN_C void mmap_init(void);

/* ---- folio and page references, map counts ---- */

#include <asm/page.h>
#include <vorix/highmem.h>
#include <vorix/mmzone.h>
#include <vorix/page-flags.h>

struct anon_vma;
struct address_space;

/* A pin (get_user_pages with FOLL_PIN) adds this to a small folio's count. */
#define GUP_PIN_COUNTING_BIAS 1024

static inline int folio_ref_count(const struct folio *folio) { return atomic_read(&folio->_refcount); }
static inline int page_ref_count(const struct page *page) { return atomic_read(&page->_refcount); }
static inline void folio_ref_add(struct folio *folio, int nr) { atomic_add(nr, &folio->_refcount); }
static inline void folio_ref_inc(struct folio *folio) { atomic_inc(&folio->_refcount); }
static inline bool folio_ref_sub_and_test(struct folio *folio, int nr)
{
	return atomic_sub_and_test(nr, &folio->_refcount);
}
static inline bool folio_ref_dec_and_test(struct folio *folio) { return atomic_dec_and_test(&folio->_refcount); }
/* A reference unless the count is already 0 (the folio is being freed):
 * for lookups that find a folio without holding one. */
[[nodiscard]] static inline bool folio_try_get(struct folio *folio)
{
	return atomic_add_unless(&folio->_refcount, 1, 0);
}
[[nodiscard]] static inline bool folio_ref_try_add_rcu(struct folio *folio, int count)
{
	return atomic_add_unless(&folio->_refcount, count, 0);
}

/* Frees a folio whose last reference went. */
EXTERN_C void __folio_put(struct folio *folio);

static inline void folio_get(struct folio *folio) { folio_ref_inc(folio); }
static inline void folio_put(struct folio *folio)
{
	if (folio_ref_dec_and_test(folio))
		__folio_put(folio);
}
static inline void folio_put_refs(struct folio *folio, int refs)
{
	if (folio_ref_sub_and_test(folio, refs))
		__folio_put(folio);
}
static inline void get_page(struct page *page) { folio_get(page_folio(page)); }
static inline void put_page(struct page *page) { folio_put(page_folio(page)); }

static inline unsigned long folio_pfn(const struct folio *folio) { return page_to_pfn(&folio->page); }
static inline struct folio *pfn_folio(unsigned long pfn) { return page_folio(pfn_to_page(pfn)); }
/* The kernel address of a folio in low memory. */
static inline void *folio_address(const struct folio *folio) { return page_address(&folio->page); }

/* Map counts: each page's _mapcount counts its page-table entries minus one. */
static inline int page_mapcount(const struct page *page) { return atomic_read(&page->_mapcount) + 1; }
static inline int folio_entire_mapcount(const struct folio *folio)
{
	return atomic_read(&folio->_entire_mapcount) + 1;
}
#define FOLIO_PAGES_MAPPED 0x7fffff /* the page count in _nr_pages_mapped */
#define COMPOUND_MAPPED    0x800000 /* the whole-folio mapping bias */
EXTERN_C int folio_total_mapcount(struct folio *folio);
static inline int folio_mapcount(struct folio *folio)
{
	if (likely(!folio_test_large(folio)))
		return atomic_read(&folio->_mapcount) + 1;
	return folio_total_mapcount(folio);
}
static inline bool folio_large_is_mapped(const struct folio *folio)
{
	return atomic_read(&folio->_nr_pages_mapped) > 0 || atomic_read(&folio->_entire_mapcount) >= 0;
}
static inline bool folio_mapped(const struct folio *folio)
{
	if (likely(!folio_test_large(folio)))
		return atomic_read(&folio->_mapcount) >= 0;
	return folio_large_is_mapped(folio);
}
static inline bool page_mapped(const struct page *page) { return folio_mapped(page_folio(page)); }

/* May the folio be pinned for DMA? A guess that errs towards yes. */
static inline bool folio_maybe_dma_pinned(const struct folio *folio)
{
	if (folio_test_large(folio))
		return atomic_read(&folio->_pincount) > 0;
	return folio_ref_count(folio) >= GUP_PIN_COUNTING_BIAS;
}
static inline bool page_maybe_dma_pinned(const struct page *page)
{
	return folio_maybe_dma_pinned(page_folio(page));
}


/* The out-of-memory reaper is tearing the address space down. */
#define MMF_UNSTABLE 22

/* Guards the list of address spaces that hold swap entries, headed by
 * init_mm's mmlist. */
EXTERN_C spinlock_t mmlist_lock;

/* The mapping code's parts the fault, reverse-map and unmapping code use:
 * leaving a file's area tree, growing a stack (mmap_lock held for writing),
 * and the anon_vma of a neighbour an area could share. */
EXTERN_C void unlink_file_vma(struct vm_area_struct *vma);
EXTERN_C [[nodiscard]] int expand_stack_locked(struct vm_area_struct *vma, unsigned long address);
EXTERN_C struct anon_vma *find_mergeable_anon_vma(struct vm_area_struct *vma);

/* The mapping of a folio: its file's address_space, or null for anonymous
 * memory and slabs; the anon_vma of an anonymous folio, or null. */
EXTERN_C struct address_space *folio_mapping(struct folio *folio);
EXTERN_C struct anon_vma *folio_anon_vma(struct folio *folio);
EXTERN_C struct address_space *page_mapping(struct page *page);

/* ---- page faults ---- */

#include <asm/pgtable.h>
#include <vorix/errno.h>

struct pt_regs;
struct ma_state;

/* What a fault may do (vm_fault.flags). */
enum fault_flag : unsigned int {
	FAULT_FLAG_WRITE = 0x1,
	FAULT_FLAG_MKWRITE = 0x2,
	FAULT_FLAG_ALLOW_RETRY = 0x4, /* may drop the mmap lock to wait */
	FAULT_FLAG_RETRY_NOWAIT = 0x8, /* ... but must not wait, and keeps the lock */
	FAULT_FLAG_KILLABLE = 0x10,
	FAULT_FLAG_TRIED = 0x20, /* the repeat of a fault that was retried */
	FAULT_FLAG_USER = 0x40,
	FAULT_FLAG_REMOTE = 0x80,
	FAULT_FLAG_INSTRUCTION = 0x100,
	FAULT_FLAG_INTERRUPTIBLE = 0x200,
	FAULT_FLAG_UNSHARE = 0x400, /* break sharing of a page without writing */
	FAULT_FLAG_ORIG_PTE_VALID = 0x800,
	FAULT_FLAG_VMA_LOCK = 0x1000,
};
/* What a processor's fault handler starts with. */
#define FAULT_FLAG_DEFAULT (FAULT_FLAG_ALLOW_RETRY | FAULT_FLAG_KILLABLE | FAULT_FLAG_INTERRUPTIBLE)
static_assert(FAULT_FLAG_DEFAULT == 0x214);

/* What a fault did (vm_fault_t bits). */
enum vm_fault_reason : unsigned int {
	VM_FAULT_OOM = 0x000001,
	VM_FAULT_SIGBUS = 0x000002,
	VM_FAULT_MAJOR = 0x000004,
	VM_FAULT_HWPOISON = 0x000010,
	VM_FAULT_HWPOISON_LARGE = 0x000020,
	VM_FAULT_SIGSEGV = 0x000040,
	VM_FAULT_NOPAGE = 0x000100,   /* the entry is in place: nothing to map */
	VM_FAULT_LOCKED = 0x000200,   /* the page comes back locked */
	VM_FAULT_RETRY = 0x000400,    /* the mmap lock was dropped: repeat */
	VM_FAULT_FALLBACK = 0x000800,
	VM_FAULT_DONE_COW = 0x001000,
	VM_FAULT_NEEDDSYNC = 0x002000,
	VM_FAULT_COMPLETED = 0x004000, /* finished, the mmap lock released */
	VM_FAULT_HINDEX_MASK = 0x0f0000,
};
#define VM_FAULT_ERROR (VM_FAULT_OOM | VM_FAULT_SIGBUS | VM_FAULT_SIGSEGV | VM_FAULT_HWPOISON | \
			VM_FAULT_HWPOISON_LARGE | VM_FAULT_FALLBACK)
static_assert(VM_FAULT_ERROR == 0x873);

/*
 * One fault, on the stack of handle_mm_fault; handed to every step and to
 * the area's fault, map_pages and page_mkwrite operations. The first five
 * members are fixed for the whole fault.
 */
struct vm_fault {
	struct vm_area_struct *vma;
	gfp_t gfp_mask;         /* for page-cache allocations */
	pgoff_t pgoff;          /* of the address in the file or anonymous object */
	unsigned long address;  /* rounded down to the page */
	unsigned long real_address;
	unsigned int flags;     /* fault_flag bits */
	pmd_t *pmd;             /* the directory slot of the address */
	pmd_t *pud;             /* the same slot: the level is folded */
	union {
		pte_t orig_pte; /* read before the lock; valid with FAULT_FLAG_ORIG_PTE_VALID */
		pmd_t orig_pmd;
	};
	struct page *cow_page;  /* the private copy of a file page */
	struct page *page;      /* what the area's fault operation returned */
	pte_t *pte;             /* the mapped entry, or null */
	spinlock_t *ptl;        /* the lock that guards pte */
	struct page *prealloc_pte; /* a page table allocated before a page lock was taken */
};

/* A private mapping that may become writable: writes copy. */
static inline bool is_cow_mapping(vm_flags_t flags)
{
	return (flags & (VM_SHARED | VM_MAYWRITE)) == VM_MAYWRITE;
}

/* Makes an entry writable when the area is. */
static inline pte_t maybe_mkwrite(pte_t pte, struct vm_area_struct *vma)
{
	if (likely(vma->vm_flags & VM_WRITE))
		pte = pte_mkwrite_novma(pte);
	return pte;
}

/* The resident counter a file page counts in. */
static inline int mm_counter_file(struct page *page)
{
	return page_flag_test(compound_head(page), PG_swapbacked) ? MM_SHMEMPAGES : MM_FILEPAGES;
}

EXTERN_C {
vm_fault_t handle_mm_fault(struct vm_area_struct *vma, unsigned long address, unsigned int flags,
			   struct pt_regs *regs);
/* The area covering address with the mmap lock held for reading, growing a
 * stack to reach it; null with the lock released. */
struct vm_area_struct *lock_mm_and_find_vma(struct mm_struct *mm, unsigned long address, struct pt_regs *regs)
	TRY_ACQUIRE_SHARED(true, &mm->mmap_lock);
vm_fault_t finish_fault(struct vm_fault *vmf);
void set_pte_range(struct vm_fault *vmf, struct folio *folio, struct page *page, unsigned int nr,
		   unsigned long addr);
vm_fault_t do_swap_page(struct vm_fault *vmf);
vm_fault_t do_wp_page(struct vm_fault *vmf);
vm_fault_t finish_mkwrite_fault(struct vm_fault *vmf);
void print_vma_addr(const char *prefix, unsigned long ip);

/* The page of a present entry, or null when it has none to count. */
struct page *vm_normal_page(struct vm_area_struct *vma, unsigned long addr, pte_t pte);
struct folio *vm_normal_folio(struct vm_area_struct *vma, unsigned long addr, pte_t pte);
void print_bad_pte(struct vm_area_struct *vma, unsigned long addr, pte_t pte, struct page *page);

/* Page tables. */
[[nodiscard]] int __pte_alloc(struct mm_struct *mm, pmd_t *pmd);
[[nodiscard]] int __pte_alloc_kernel(pmd_t *pmd);
void pmd_install(struct mm_struct *mm, pmd_t *pmd, struct page **pte);
[[nodiscard]] int copy_page_range(struct vm_area_struct *dst_vma, struct vm_area_struct *src_vma);

/* Unmapping. */
struct mmu_gather;
struct zap_details;
void unmap_page_range(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long addr,
		      unsigned long end, struct zap_details *details);
void unmap_vmas(struct mmu_gather *tlb, struct ma_state *mas, struct vm_area_struct *vma,
		unsigned long start_addr, unsigned long end_addr, unsigned long tree_end, bool mm_wr_locked);
void zap_page_range_single(struct vm_area_struct *vma, unsigned long address, unsigned long size,
			   struct zap_details *details);
void zap_vma_ptes(struct vm_area_struct *vma, unsigned long address, unsigned long size);
void unmap_mapping_range(struct address_space *mapping, loff_t const holebegin, loff_t const holelen,
			 int even_cows);
void unmap_mapping_pages(struct address_space *mapping, pgoff_t start, pgoff_t nr, bool even_cows);
void unmap_mapping_folio(struct folio *folio);
struct inode;
/* A file's size changes: its mappings and cache beyond newsize go; a
 * grown size write-protects the page straddling the old end. */
void truncate_pagecache(struct inode *inode, loff_t newsize);
void truncate_setsize(struct inode *inode, loff_t newsize);
void pagecache_isize_extended(struct inode *inode, loff_t from, loff_t to);
/* Hole punching: unmaps and truncates [lstart, lend], keeping private
 * copies. */
void truncate_pagecache_range(struct inode *inode, loff_t lstart, loff_t lend);
void free_pgtables(struct mmu_gather *tlb, struct ma_state *mas, struct vm_area_struct *vma,
		   unsigned long floor, unsigned long ceiling, bool mm_wr_locked);
void free_pgd_range(struct mmu_gather *tlb, unsigned long addr, unsigned long end, unsigned long floor,
		    unsigned long ceiling);

/* The zero page's frame and the fault-around window. */
extern unsigned long fault_around_pages;
extern int randomize_va_space;
int fault_around_bytes_get(void *data, u64 *val);
vm_fault_t do_set_pmd(struct vm_fault *vmf, struct page *page);
#define TNF_FAULT_LOCAL 0x08
int numa_migrate_prep(struct page *page, struct vm_area_struct *vma, unsigned long addr, int page_nid,
		      int *flags);
int fault_around_bytes_set(void *data, u64 val);
}

/* What unmapping spares: with even_cows false, private copies (anonymous
 * pages, swap entries and poisoned markers) stay. */
struct zap_details {
	struct folio *single_folio;
	bool even_cows;
	unsigned int zap_flags;
};
#define ZAP_FLAG_DROP_MARKER 0x1u
#define ZAP_FLAG_UNMAP       0x2u

static inline vm_fault_t vmf_error(int err) { return err == -ENOMEM ? VM_FAULT_OOM : VM_FAULT_SIGBUS; }
