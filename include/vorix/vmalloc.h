/*
 * Kernel virtual areas: ranges of the mapped kernel segment handed out as
 * vmap_area records, and the vm_struct that describes a vmalloc, vmap or
 * ioremap area built on one. Memory from vmalloc is contiguous in virtual
 * addresses only; its pages come one by one from the page allocator.
 */
#pragma once

#include <asm/cacheflush.h>
#include <asm/pgtable-32.h>
#include <vorix/compiler.h>
#include <vorix/gfp.h>
#include <vorix/list.h>
#include <vorix/rbtree_types.h>
#include <vorix/types.h>

struct page;
struct notifier_block;
struct seq_buf;
struct iov_iter;
struct vm_area_struct;
struct work_struct;

/* vm_struct flags. */
#define VM_IOREMAP           0x00000001UL /* device memory */
#define VM_ALLOC             0x00000002UL /* vmalloc: pages owned by the area */
#define VM_MAP               0x00000004UL /* vmap: the caller's pages */
#define VM_USERMAP           0x00000008UL /* may be mapped into user space */
#define VM_DMA_COHERENT      0x00000010UL
#define VM_UNINITIALIZED     0x00000020UL /* pages not mapped yet */
#define VM_NO_GUARD          0x00000040UL
#define VM_FLUSH_RESET_PERMS 0x00000100UL /* flush the direct-map aliases on free */
#define VM_MAP_PUT_PAGES     0x00000200UL /* vmap owns the page array and pages */
#define VM_ALLOW_HUGE_VMAP   0x00000400UL /* accepted; only small pages are mapped */

/* vmap_area flags of busy ranges. */
#define VMAP_RAM   0x1UL
#define VMAP_BLOCK 0x2UL

/* ioremap areas are aligned to their size rounded up to a power of two,
 * up to this order. */
#define IOREMAP_MAX_ORDER (7 + PAGE_SHIFT)

struct vm_struct {
	struct vm_struct *next; /* vmlist, before vmalloc_init only */
	void *addr;
	unsigned long size; /* includes the guard page unless VM_NO_GUARD */
	unsigned long flags;
	struct page **pages;
	unsigned int nr_pages;
	phys_addr_t phys_addr;
	const void *caller;
};

static_assert(sizeof(struct vm_struct) == 32);
static_assert(__builtin_offsetof(struct vm_struct, addr) == 4);
static_assert(__builtin_offsetof(struct vm_struct, size) == 8);
static_assert(__builtin_offsetof(struct vm_struct, flags) == 12);
static_assert(__builtin_offsetof(struct vm_struct, pages) == 16);
static_assert(__builtin_offsetof(struct vm_struct, nr_pages) == 20);
static_assert(__builtin_offsetof(struct vm_struct, phys_addr) == 24);
static_assert(__builtin_offsetof(struct vm_struct, caller) == 28);

struct vmap_area {
	unsigned long va_start;
	unsigned long va_end; /* exclusive */
	struct rb_node rb_node; /* busy, free or purge tree */
	struct list_head list;  /* the list beside that tree, sorted by address */
	union {
		unsigned long subtree_max_size; /* free tree only */
		struct vm_struct *vm;           /* busy tree only */
	};
	unsigned long flags; /* busy ranges: VMAP_RAM, VMAP_BLOCK */
};

static_assert(sizeof(struct vmap_area) == 36);
static_assert(__builtin_offsetof(struct vmap_area, rb_node) == 8);
static_assert(__builtin_offsetof(struct vmap_area, list) == 20);
static_assert(__builtin_offsetof(struct vmap_area, vm) == 28);
static_assert(__builtin_offsetof(struct vmap_area, flags) == 32);

/* One unsigned comparison: the vmalloc range starts where the unmapped
 * segments end. */
static inline bool is_vmalloc_addr(const void *x)
{
	unsigned long addr = reinterpret_cast<unsigned long>(x);
	return addr - VMALLOC_START < VMALLOC_END - VMALLOC_START;
}
static inline bool is_vmalloc_or_module_addr(const void *x) { return is_vmalloc_addr(x); }

/* Usable bytes of an area: its size without the guard page. */
static inline size_t get_vm_area_size(const struct vm_struct *area)
{
	if (!(area->flags & VM_NO_GUARD))
		return area->size - PAGE_SIZE;
	return area->size;
}

/* The protection of vmalloc and vmap mappings. */
static inline pgprot_t vmalloc_page_kernel(void) { return _page_cachable_default | __PAGE_KERNEL_BITS; }

EXTERN_C {

/* The virtual-area allocator. */
[[nodiscard]] struct vmap_area *alloc_vmap_area(unsigned long size, unsigned long align, unsigned long vstart,
						unsigned long vend, int node, gfp_t gfp_mask, unsigned long va_flags);
void free_vmap_area_noflush(struct vmap_area *va);
struct vmap_area *find_vmap_area(unsigned long addr);
struct vmap_area *find_unlink_vmap_area(unsigned long addr);
int register_vmap_purge_notifier(struct notifier_block *nb);
int unregister_vmap_purge_notifier(struct notifier_block *nb);
void reclaim_and_purge_vmap_areas(void);
bool __purge_vmap_area_lazy(unsigned long start, unsigned long end);
void drain_vmap_area_work(struct work_struct *work);
unsigned long lazy_max_pages(void);
/* Pages of lazily freed ranges whose TLB entries are not flushed yet. */
unsigned long vmap_lazy_nr_pages(void);

/* Areas with a vm_struct. */
[[nodiscard]] struct vm_struct *__get_vm_area_node(unsigned long size, unsigned long align, unsigned long flags,
						   unsigned long start, unsigned long end, int node, gfp_t gfp_mask,
						   const void *caller);
[[nodiscard]] struct vm_struct *get_vm_area(unsigned long size, unsigned long flags);
[[nodiscard]] struct vm_struct *get_vm_area_caller(unsigned long size, unsigned long flags, const void *caller);
[[nodiscard]] struct vm_struct *__get_vm_area_caller(unsigned long size, unsigned long flags, unsigned long start,
						     unsigned long end, const void *caller);
struct vm_struct *find_vm_area(const void *addr);
struct vm_struct *remove_vm_area(const void *addr);
void free_vm_area(struct vm_struct *area);

/* vmalloc and its flavours. */
[[nodiscard]] void *__vmalloc_node_range(unsigned long size, unsigned long align, unsigned long start,
					 unsigned long end, gfp_t gfp_mask, pgprot_t prot, unsigned long vm_flags,
					 int node, const void *caller);
[[nodiscard]] void *__vmalloc_node(unsigned long size, unsigned long align, gfp_t gfp_mask, int node,
				   const void *caller);
[[nodiscard]] void *__vmalloc(unsigned long size, gfp_t gfp_mask);
[[nodiscard]] void *vmalloc(unsigned long size);
[[nodiscard]] void *vzalloc(unsigned long size);
[[nodiscard]] void *vmalloc_node(unsigned long size, int node);
[[nodiscard]] void *vzalloc_node(unsigned long size, int node);
[[nodiscard]] void *vmalloc_huge(unsigned long size, gfp_t gfp_mask);
[[nodiscard]] void *vmalloc_32(unsigned long size);
[[nodiscard]] void *vmalloc_user(unsigned long size);
[[nodiscard]] void *vmalloc_32_user(unsigned long size);
void vfree(const void *addr);
void vfree_atomic(const void *addr);
void delayed_vfree_work(struct work_struct *work);

[[nodiscard]] void *vmap(struct page **pages, unsigned int count, unsigned long flags, pgprot_t prot);
void vunmap(const void *addr);

/* Kernel page tables of the vmalloc range. */
int vmap_pages_range_noflush(unsigned long addr, unsigned long end, pgprot_t prot,
			     struct page **pages, unsigned int page_shift);
int __vmap_pages_range_noflush(unsigned long addr, unsigned long end, pgprot_t prot,
			       struct page **pages, unsigned int page_shift);
int vmap_small_pages_range_noflush(unsigned long addr, unsigned long end, pgprot_t prot,
				   struct page **pages);
int ioremap_page_range(unsigned long addr, unsigned long end, phys_addr_t phys_addr, pgprot_t prot);
void vunmap_range_noflush(unsigned long start, unsigned long end);
void __vunmap_range_noflush(unsigned long start, unsigned long end);
void vunmap_range(unsigned long addr, unsigned long end);

/* Ranges at fixed offsets from one base, for the per-CPU allocator's chunks. */
struct vm_struct **pcpu_get_vm_areas(const unsigned long *offsets, const size_t *sizes, int nr_vms,
				     size_t align);
void pcpu_free_vm_areas(struct vm_struct **vms, int nr_vms);

/* Short-lived mappings of a few pages: up to 32 pages come from per-CPU
 * blocks without a vm_struct; unmap with the same count. */
[[nodiscard]] void *vm_map_ram(struct page **pages, unsigned int count, int node);
void vm_unmap_ram(const void *mem, unsigned int count);

/* Flushing of lazily unmapped aliases. */
void vm_unmap_aliases(void);
void _vm_unmap_aliases(unsigned long start, unsigned long end, int flush);

/* Maps the pages of a vmalloc_user (or DMA-coherent) area, from page pgoff
 * on, into a user area at uaddr; the area becomes "dontexpand" and
 * "dontdump". 0, -EINVAL for a bad or unsuitable range, or the insertion's
 * error. The _range form maps the whole user area. */
int remap_vmalloc_range_partial(struct vm_area_struct *vma, unsigned long uaddr, void *kaddr,
				unsigned long pgoff, unsigned long size);
int remap_vmalloc_range(struct vm_area_struct *vma, void *addr, unsigned long pgoff);

/* Copies count bytes of kernel virtual memory from addr into the iterator:
 * mapped pages of areas as they are, zeros for holes, guard pages, device
 * memory and unused vm_map_ram pages. Returns the bytes delivered. */
long vread_iter(struct iov_iter *iter, const char *addr, size_t count);

struct page *vmalloc_to_page(const void *addr);
unsigned long vmalloc_to_pfn(const void *addr);
unsigned long vmalloc_nr_pages(void);
bool vmalloc_dump_obj(void *object);

/* What /proc/vmallocinfo shows, one line per area, into a buffer. */
void vmallocinfo_show(struct seq_buf *m);

/* Boot. */
void vmalloc_init(void);
void vm_area_add_early(struct vm_struct *vm);
void vm_area_register_early(struct vm_struct *vm, size_t align);

} // EXTERN_C
