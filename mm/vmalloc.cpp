/*
 * The kernel's virtual-area allocator and vmalloc.
 *
 * Busy ranges of the mapped kernel segment live in one red-black tree, free
 * ranges in a second one whose nodes also carry the largest free size below
 * them, so the lowest gap that fits is found in logarithmic time. A freed
 * range is not reusable at once: its page-table entries are cleared, but the
 * TLB is flushed only when enough freed space has piled up in the purge
 * tree, so one kernel-range flush covers many frees.
 *
 * On top of that, a vm_struct describes an area made by vmalloc, vmap or
 * ioremap: its pages, its guard page and who made it.
 */
#include <limits.h>

#include <asm/cacheflush.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include <vorix/atomic.h>
#include <vorix/bitmap.h>
#include <vorix/bitops.h>
#include <vorix/bug.h>
#include <vorix/cpumask.h>
#include <vorix/errno.h>
#include <vorix/gfp.h>
#include <vorix/init.h>
#include <vorix/kernel.h>
#include <vorix/llist.h>
#include <vorix/memblock.h>
#include <vorix/mm.h>
#include <vorix/mm_types.h>
#include <vorix/mmzone.h>
#include <vorix/mutex.h>
#include <vorix/pgtable.h>
#include <vorix/notifier.h>
#include <vorix/numa.h>
#include <vorix/preempt.h>
#include <vorix/printk.h>
#include <vorix/ratelimit.h>
#include <vorix/rbtree_augmented.h>
#include <vorix/rculist.h>
#include <vorix/sched.h>
#include <vorix/seq_buf.h>
#include <vorix/slab.h>
#include <vorix/smp.h>
#include <vorix/spinlock.h>
#include <vorix/string.h>
#include <vorix/sched/signal.h>
#include <vorix/timer.h>
#include <vorix/vmalloc.h>
#include <vorix/workqueue.h>
#include <vorix/xarray.h>
#include <vorix/uio.h>

#include "internal.h"


/* The return address of the function using it: who made an area. */
#define vm_caller() __builtin_return_address(0)

namespace {

/* ---- Global state ----------------------------------------------------- */

/* Busy ranges. */
constinit DEFINE_SPINLOCK(vmap_area_lock);
constinit struct rb_root vmap_area_root = RB_ROOT;
constinit LIST_HEAD(vmap_area_list);

/* Free ranges; the tree is augmented with subtree_max_size. */
constinit DEFINE_SPINLOCK(free_vmap_area_lock);
constinit struct rb_root free_vmap_area_root = RB_ROOT;
constinit LIST_HEAD(free_vmap_area_list);

/* Ranges freed but whose TLB entries may still be live. */
constinit DEFINE_SPINLOCK(purge_vmap_area_lock);
constinit struct rb_root purge_vmap_area_root = RB_ROOT;
constinit LIST_HEAD(purge_vmap_area_list);

constinit atomic_long_t vmap_lazy_nr = ATOMIC_LONG_INIT(0);
constinit DEFINE_MUTEX(vmap_purge_lock);

/* A spare record per CPU for splitting a free range in two, filled before
 * free_vmap_area_lock is taken so that the common path never allocates
 * under it. Written under free_vmap_area_lock. */
constinit struct vmap_area *ne_fit_preload_node[NR_CPUS] = {};

constinit BLOCKING_NOTIFIER_HEAD(vmap_notify_list);

/* Set at the end of vmalloc_init; early registration uses vmlist before. */
constinit bool vmap_initialized;
constinit struct vm_struct *vmlist;

constinit atomic_long_t nr_vmalloc_pages = ATOMIC_LONG_INIT(0);

/* Addresses freed in interrupt context, linked through their first word;
 * the work item frees them in task context. */
struct vfree_deferred {
	struct llist_head list;
	struct work_struct wq;
};
constinit struct vfree_deferred vfree_deferred[NR_CPUS] = {};

constinit DEFINE_RATELIMIT_STATE(vmap_alloc_ratelimit, DEFAULT_RATELIMIT_INTERVAL,
				 DEFAULT_RATELIMIT_BURST);

/* ---- Records ---------------------------------------------------------- */

/* The records' own cache, made by vmalloc_init. */
constinit struct kmem_cache *vmap_area_cachep;

struct vmap_area *va_alloc(gfp_t gfp, int node = NUMA_NO_NODE)
{
	return static_cast<struct vmap_area *>(kmem_cache_alloc_node(vmap_area_cachep, gfp, node));
}

struct vmap_area *va_zalloc(gfp_t gfp) { return va_alloc(gfp | __GFP_ZERO); }

void va_free(struct vmap_area *va) { kmem_cache_free(vmap_area_cachep, va); }

inline unsigned long va_size(const struct vmap_area *va) { return va->va_end - va->va_start; }

inline unsigned long get_subtree_max_size(const struct rb_node *node)
{
	return node ? rb_entry(node, struct vmap_area, rb_node)->subtree_max_size : 0;
}

RB_DECLARE_CALLBACKS_MAX(, free_vmap_area_rb_augment_cb, struct vmap_area, rb_node, unsigned long,
			 subtree_max_size, va_size)

/* ---- Tree and list maintenance ---------------------------------------- */

/*
 * Where va goes in a tree: from the root, or from a node already in it when
 * the caller knows va belongs below that node. Returns the link to fill and
 * its parent, or nullptr when va overlaps a range already there.
 */
struct rb_node **find_va_links(struct vmap_area *va, struct rb_root *root, struct rb_node *from,
			       struct rb_node **parent)
{
	struct rb_node **link;
	struct vmap_area *tmp = nullptr;

	if (root) {
		link = &root->rb_node;
		if (!*link) {
			*parent = nullptr;
			return link;
		}
	} else {
		link = &from;
	}

	do {
		tmp = rb_entry(*link, struct vmap_area, rb_node);
		if (va->va_end <= tmp->va_start) {
			link = &(*link)->rb_left;
		} else if (va->va_start >= tmp->va_end) {
			link = &(*link)->rb_right;
		} else {
			WARN(1, "vmalloc bug: 0x%lx-0x%lx overlaps with 0x%lx-0x%lx\n", va->va_start,
			     va->va_end, tmp->va_start, tmp->va_end);
			return nullptr;
		}
	} while (*link);

	*parent = &tmp->rb_node;
	return link;
}

/* The list element that will follow a record linked at (parent, link): the
 * parent's successor for a right child, the parent itself for a left one. */
struct list_head *get_va_next_sibling(struct rb_node *parent, struct rb_node **link)
{
	if (!parent)
		return nullptr;
	struct list_head *list = &rb_entry(parent, struct vmap_area, rb_node)->list;
	return &parent->rb_right == link ? list->next : list;
}

void __link_va(struct vmap_area *va, struct rb_root *root, struct rb_node *parent,
	       struct rb_node **link, struct list_head *head, bool augment)
{
	/* The list stays sorted: just after the parent when va is its right
	 * child, just before it otherwise. */
	if (parent) {
		head = &rb_entry(parent, struct vmap_area, rb_node)->list;
		if (&parent->rb_right != link)
			head = head->prev;
	}

	rb_link_node(&va->rb_node, parent, link);
	if (augment) {
		/* Rotations read the value; 0 is right until propagation. */
		va->subtree_max_size = 0;
		rb_insert_augmented(&va->rb_node, root, &free_vmap_area_rb_augment_cb);
	} else {
		rb_insert_color(&va->rb_node, root);
	}
	list_add(&va->list, head);
}

inline void link_va(struct vmap_area *va, struct rb_root *root, struct rb_node *parent,
		    struct rb_node **link, struct list_head *head)
{
	__link_va(va, root, parent, link, head, false);
}

inline void link_va_augment(struct vmap_area *va, struct rb_root *root, struct rb_node *parent,
			    struct rb_node **link, struct list_head *head)
{
	__link_va(va, root, parent, link, head, true);
}

void __unlink_va(struct vmap_area *va, struct rb_root *root, bool augment)
{
	if (WARN_ON(RB_EMPTY_NODE(&va->rb_node)))
		return;
	if (augment)
		rb_erase_augmented(&va->rb_node, root, &free_vmap_area_rb_augment_cb);
	else
		rb_erase(&va->rb_node, root);
	list_del_init(&va->list);
	RB_CLEAR_NODE(&va->rb_node);
}

inline void unlink_va(struct vmap_area *va, struct rb_root *root) { __unlink_va(va, root, false); }
inline void unlink_va_augment(struct vmap_area *va, struct rb_root *root) { __unlink_va(va, root, true); }

/* Recompute the subtree maxima from va towards the root, stopping at the
 * first node whose value does not change. */
inline void augment_tree_propagate_from(struct vmap_area *va)
{
	free_vmap_area_rb_augment_cb.propagate(&va->rb_node, nullptr);
}

void insert_vmap_area(struct vmap_area *va, struct rb_root *root, struct list_head *head)
{
	struct rb_node *parent;
	struct rb_node **link = find_va_links(va, root, nullptr, &parent);
	if (link)
		link_va(va, root, parent, link, head);
}

void insert_vmap_area_augment(struct vmap_area *va, struct rb_node *from, struct rb_root *root,
			      struct list_head *head)
{
	struct rb_node *parent;
	struct rb_node **link = from ? find_va_links(va, nullptr, from, &parent)
				     : find_va_links(va, root, nullptr, &parent);
	if (link) {
		link_va_augment(va, root, parent, link, head);
		augment_tree_propagate_from(va);
	}
}

/*
 * Put a range into a tree, merging it with a neighbour it touches. Returns
 * the record that now holds the range (va itself or the neighbour that
 * absorbed it, va being freed then), or nullptr after an overlap warning.
 */
struct vmap_area *__merge_or_add_vmap_area(struct vmap_area *va, struct rb_root *root,
					   struct list_head *head, bool augment)
{
	struct rb_node *parent;
	bool merged = false;

	struct rb_node **link = find_va_links(va, root, nullptr, &parent);
	if (!link)
		return nullptr;

	struct list_head *next = get_va_next_sibling(parent, link);
	if (next) {
		/* The successor starts where va ends: grow it downwards. */
		if (next != head) {
			struct vmap_area *sibling = list_entry(next, struct vmap_area, list);
			if (sibling->va_start == va->va_end) {
				sibling->va_start = va->va_start;
				va_free(va);
				va = sibling;
				merged = true;
			}
		}
		/* The predecessor ends where va starts: grow it upwards. */
		if (next->prev != head) {
			struct vmap_area *sibling = list_entry(next->prev, struct vmap_area, list);
			if (sibling->va_end == va->va_start) {
				if (merged)
					__unlink_va(va, root, augment);
				sibling->va_end = va->va_end;
				va_free(va);
				va = sibling;
				merged = true;
			}
		}
	}

	if (!merged)
		__link_va(va, root, parent, link, head, augment);
	return va;
}

inline struct vmap_area *merge_or_add_vmap_area(struct vmap_area *va, struct rb_root *root,
						struct list_head *head)
{
	return __merge_or_add_vmap_area(va, root, head, false);
}

struct vmap_area *merge_or_add_vmap_area_augment(struct vmap_area *va, struct rb_root *root,
						 struct list_head *head)
{
	va = __merge_or_add_vmap_area(va, root, head, true);
	if (va)
		augment_tree_propagate_from(va);
	return va;
}

/* ---- Searching and carving free space --------------------------------- */

/* Whether [max(va_start, vstart) aligned up, + size) lies inside va. */
bool is_within_this_va(const struct vmap_area *va, unsigned long size, unsigned long align,
		       unsigned long vstart)
{
	unsigned long nva_start = va->va_start > vstart ? ALIGN(va->va_start, align) : ALIGN(vstart, align);

	/* The rounding or the size may wrap round the top of the space. */
	if (nva_start + size < nva_start || nva_start < vstart)
		return false;
	return nva_start + size <= va->va_end;
}

/*
 * The lowest-addressed free range that can hold the aligned request above
 * vstart. With adjust_search_size, a subtree is entered only if it has a gap
 * of size + align - 1, which holds the request at any alignment.
 */
struct vmap_area *find_vmap_lowest_match(struct rb_root *root, unsigned long size, unsigned long align,
					 unsigned long vstart, bool adjust_search_size)
{
	unsigned long length = adjust_search_size ? size + align - 1 : size;
	struct rb_node *node = root->rb_node;

	while (node) {
		struct vmap_area *va = rb_entry(node, struct vmap_area, rb_node);

		if (get_subtree_max_size(node->rb_left) >= length && vstart < va->va_start) {
			node = node->rb_left;
			continue;
		}
		if (is_within_this_va(va, size, align, vstart))
			return va;
		if (get_subtree_max_size(node->rb_right) >= length) {
			node = node->rb_right;
			continue;
		}

		/* Nothing below fits: climb, trying each ancestor and then its
		 * right subtree, which lies above everything searched so far. */
		while ((node = rb_parent(node))) {
			va = rb_entry(node, struct vmap_area, rb_node);
			if (is_within_this_va(va, size, align, vstart))
				return va;
			if (get_subtree_max_size(node->rb_right) >= length && vstart <= va->va_start) {
				/* Keep out of the left part already searched. */
				vstart = va->va_start + 1;
				node = node->rb_right;
				break;
			}
		}
	}
	return nullptr;
}

enum fit_type : u8 {
	NOTHING_FIT = 0,
	FL_FIT_TYPE = 1, /* full fit */
	LE_FIT_TYPE = 2, /* left edge fit */
	RE_FIT_TYPE = 3, /* right edge fit */
	NE_FIT_TYPE = 4, /* no edge fit */
};

enum fit_type classify_va_fit_type(const struct vmap_area *va, unsigned long nva_start,
				   unsigned long size)
{
	if (nva_start < va->va_start || nva_start + size > va->va_end)
		return NOTHING_FIT;
	if (va->va_start == nva_start)
		return va->va_end == nva_start + size ? FL_FIT_TYPE : LE_FIT_TYPE;
	if (va->va_end == nva_start + size)
		return RE_FIT_TYPE;
	return NE_FIT_TYPE;
}

/* Cut [nva_start, + size) out of the free range va. Returns 0, or -1 when
 * the range does not hold it or no record could be had for a split. */
int adjust_va_to_fit_type(struct rb_root *root, struct list_head *head, struct vmap_area *va,
			  unsigned long nva_start, unsigned long size)
{
	struct vmap_area *lva = nullptr;
	enum fit_type type = classify_va_fit_type(va, nva_start, size);

	switch (type) {
	case NOTHING_FIT:
		WARN_ON_ONCE(1);
		return -1;
	case FL_FIT_TYPE:
		unlink_va_augment(va, root);
		va_free(va);
		return 0;
	case LE_FIT_TYPE:
		va->va_start += size;
		break;
	case RE_FIT_TYPE:
		va->va_end = nva_start;
		break;
	case NE_FIT_TYPE: {
		/* The left remainder needs a record of its own. */
		int cpu = smp_processor_id();
		lva = ne_fit_preload_node[cpu];
		ne_fit_preload_node[cpu] = nullptr;
		if (!lva) {
			lva = va_alloc(GFP_NOWAIT);
			if (WARN_ON_ONCE(!lva))
				return -1;
		}
		lva->va_start = va->va_start;
		lva->va_end = nva_start;
		va->va_start = nva_start + size;
		break;
	}
	}

	augment_tree_propagate_from(va);
	if (lva)
		insert_vmap_area_augment(lva, &va->rb_node, root, head);
	return 0;
}

/* A range of the free tree; returns its start, or vend when none fits.
 * Called with free_vmap_area_lock held. */
unsigned long __alloc_vmap_area(struct rb_root *root, struct list_head *head, unsigned long size,
				unsigned long align, unsigned long vstart, unsigned long vend)
{
	/* A window exactly the size of the request needs no slack for the
	 * alignment: either it is free as a whole or not at all. */
	bool adjust_search_size = align > PAGE_SIZE && vend - vstart != size;

	struct vmap_area *va = find_vmap_lowest_match(root, size, align, vstart, adjust_search_size);
	if (!va)
		return vend;

	unsigned long nva_start = va->va_start > vstart ? ALIGN(va->va_start, align) : ALIGN(vstart, align);
	if (nva_start + size < nva_start || nva_start + size > vend)
		return vend;

	if (WARN_ON_ONCE(adjust_va_to_fit_type(root, head, va, nva_start, size)))
		return vend;
	return nva_start;
}

/* Fill this CPU's spare record before the lock is taken, then take it. The
 * task may have moved to another CPU meanwhile, so the slot is read again
 * under the lock. */
void preload_this_cpu_lock(spinlock_t *lock, gfp_t gfp_mask, int node) ACQUIRE(lock)
{
	struct vmap_area *va = nullptr;

	if (!READ_ONCE(ne_fit_preload_node[raw_smp_processor_id()]))
		va = va_alloc(gfp_mask, node);

	spin_lock(lock);
	if (va) {
		int cpu = smp_processor_id();
		if (ne_fit_preload_node[cpu])
			va_free(va);
		else
			ne_fit_preload_node[cpu] = va;
	}
}

/* ---- Purging ---------------------------------------------------------- */

void flush_tlb_kernel_range(unsigned long start, unsigned long end)
{
	/* CALL SITE: the cross-CPU kernel-range flush once other CPUs run; the
	 * boot CPU is the only one until then. */
	local_flush_tlb_kernel_range(start, end);
}

void drain_vfree_deferred();
void purge_fragmented_blocks_allcpus(void);


} // namespace

extern "C" unsigned long lazy_max_pages(void)
{
	/* 32 MiB of address space per doubling of the CPUs online. */
	return static_cast<unsigned long>(fls(num_online_cpus())) * (32UL * 1024 * 1024 / PAGE_SIZE);
}

extern "C" unsigned long vmap_lazy_nr_pages(void)
{
	return static_cast<unsigned long>(atomic_long_read(&vmap_lazy_nr));
}

extern "C" bool __purge_vmap_area_lazy(unsigned long start, unsigned long end)
{
	LIST_HEAD(local_purge_list);
	unsigned int num_purged_areas = 0;

	spin_lock(&purge_vmap_area_lock);
	purge_vmap_area_root = RB_ROOT;
	list_replace_init(&purge_vmap_area_list, &local_purge_list);
	spin_unlock(&purge_vmap_area_lock);

	if (!list_empty(&local_purge_list)) {
		struct vmap_area *first = list_entry(local_purge_list.next, struct vmap_area, list);
		struct vmap_area *last = list_entry(local_purge_list.prev, struct vmap_area, list);

		start = min(start, first->va_start);
		end = max(end, last->va_end);
		flush_tlb_kernel_range(start, end);

		const long resched_threshold = static_cast<long>(lazy_max_pages() << 1);
		spin_lock(&free_vmap_area_lock);
		struct list_head *pos = local_purge_list.next;
		while (pos != &local_purge_list) {
			struct vmap_area *va = list_entry(pos, struct vmap_area, list);
			long nr = static_cast<long>(va_size(va) >> PAGE_SHIFT);

			/* The next element is read first: the merge relinks or
			 * frees this one. */
			pos = pos->next;
			INIT_LIST_HEAD(&va->list);
			if (!merge_or_add_vmap_area_augment(va, &free_vmap_area_root, &free_vmap_area_list))
				continue;
			atomic_long_sub(nr, &vmap_lazy_nr);
			num_purged_areas++;
			if (atomic_long_read(&vmap_lazy_nr) < resched_threshold)
				cond_resched_lock(&free_vmap_area_lock);
		}
		spin_unlock(&free_vmap_area_lock);
	}

	/* CALL SITE: trace_purge_vmap_area_lazy(start, end, num_purged_areas) once
	 * trace events exist. */
	return num_purged_areas > 0;
}

extern "C" void drain_vmap_area_work(struct work_struct *)
{
	do {
		mutex_lock(&vmap_purge_lock);
		__purge_vmap_area_lazy(ULONG_MAX, 0);
		mutex_unlock(&vmap_purge_lock);
	} while (vmap_lazy_nr_pages() > lazy_max_pages());
}

namespace {
DECLARE_WORK(drain_vmap_work, drain_vmap_area_work);
}

extern "C" void reclaim_and_purge_vmap_areas(void)
{
	mutex_lock(&vmap_purge_lock);
	purge_fragmented_blocks_allcpus();
	__purge_vmap_area_lazy(ULONG_MAX, 0);
	mutex_unlock(&vmap_purge_lock);
}

extern "C" void free_vmap_area_noflush(struct vmap_area *va)
{
	const unsigned long nr_lazy_max = lazy_max_pages();

	if (WARN_ON_ONCE(!list_empty(&va->list)))
		return;

	unsigned long nr_lazy = static_cast<unsigned long>(
		atomic_long_add_return(static_cast<long>(va_size(va) >> PAGE_SHIFT), &vmap_lazy_nr));

	spin_lock(&purge_vmap_area_lock);
	merge_or_add_vmap_area(va, &purge_vmap_area_root, &purge_vmap_area_list);
	spin_unlock(&purge_vmap_area_lock);

	/* CALL SITE: trace_free_vmap_area_noflush(va_start, nr_lazy, nr_lazy_max)
	 * once trace events exist. */

	/* The purge takes a mutex: a worker does it. Before the queues exist
	 * the next allocation that runs out of space purges. */
	if (unlikely(nr_lazy > nr_lazy_max) && likely(system_percpu_wq))
		queue_work(system_percpu_wq, &drain_vmap_work);
}

extern "C" struct vmap_area *alloc_vmap_area(unsigned long size, unsigned long align,
					     unsigned long vstart, unsigned long vend, int node,
					     gfp_t gfp_mask, unsigned long va_flags)
{
	const unsigned long orig_gfp = gfp_mask;
	bool purged = false;

	if (!size || (size & ~PAGE_MASK) || !align || (align & (align - 1)))
		return static_cast<struct vmap_area *>(ERR_PTR(-EINVAL));
	if (unlikely(!vmap_initialized))
		return static_cast<struct vmap_area *>(ERR_PTR(-EBUSY));

	gfp_mask &= GFP_RECLAIM_MASK;
	struct vmap_area *va = va_alloc(gfp_mask, node);
	if (unlikely(!va))
		return static_cast<struct vmap_area *>(ERR_PTR(-ENOMEM));

retry:
	preload_this_cpu_lock(&free_vmap_area_lock, gfp_mask, node);
	unsigned long addr = __alloc_vmap_area(&free_vmap_area_root, &free_vmap_area_list, size, align,
					       vstart, vend);
	spin_unlock(&free_vmap_area_lock);

	/* CALL SITE: trace_alloc_vmap_area(addr, size, align, vstart, vend, addr == vend)
	 * once trace events exist. */

	if (unlikely(addr == vend)) {
		if (!purged) {
			reclaim_and_purge_vmap_areas();
			purged = true;
			goto retry;
		}

		unsigned long freed = 0;
		blocking_notifier_call_chain(&vmap_notify_list, 0, &freed);
		if (freed > 0) {
			purged = false;
			goto retry;
		}

		if (!(orig_gfp & __GFP_NOWARN) && __ratelimit(&vmap_alloc_ratelimit))
			pr_warn("vmap allocation for size %lu failed: use vmalloc=<size> to increase size\n",
				size);
		va_free(va);
		return static_cast<struct vmap_area *>(ERR_PTR(-EBUSY));
	}

	va->va_start = addr;
	va->va_end = addr + size;
	va->vm = nullptr;
	va->flags = va_flags;

	spin_lock(&vmap_area_lock);
	insert_vmap_area(va, &vmap_area_root, &vmap_area_list);
	spin_unlock(&vmap_area_lock);

	BUG_ON(!IS_ALIGNED(va->va_start, align));
	BUG_ON(va->va_start < vstart);
	BUG_ON(va->va_end > vend);
	return va;
}

extern "C" int register_vmap_purge_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&vmap_notify_list, nb);
}

extern "C" int unregister_vmap_purge_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&vmap_notify_list, nb);
}

namespace {

struct vmap_area *__find_vmap_area(unsigned long addr, struct rb_root *root)
{
	struct rb_node *n = root->rb_node;

	while (n) {
		struct vmap_area *va = rb_entry(n, struct vmap_area, rb_node);
		if (addr < va->va_start)
			n = n->rb_left;
		else if (addr >= va->va_end)
			n = n->rb_right;
		else
			return va;
	}
	return nullptr;
}

} // namespace

extern "C" struct vmap_area *find_vmap_area(unsigned long addr)
{
	spin_lock(&vmap_area_lock);
	struct vmap_area *va = __find_vmap_area(addr, &vmap_area_root);
	spin_unlock(&vmap_area_lock);
	return va;
}

extern "C" struct vmap_area *find_unlink_vmap_area(unsigned long addr)
{
	spin_lock(&vmap_area_lock);
	struct vmap_area *va = __find_vmap_area(addr, &vmap_area_root);
	if (va)
		unlink_va(va, &vmap_area_root);
	spin_unlock(&vmap_area_lock);
	return va;
}

/* ---- Kernel page tables ------------------------------------------------ */

namespace {

/*
 * A TLB entry is global only when both of its pages are, so a global
 * mapping also marks an empty partner global (only if it is still empty).
 */
void set_kernel_pte(pte_t *ptep, pte_t pte)
{
	WRITE_ONCE(*ptep, pte);
	if (pte & _PAGE_GLOBAL) {
		pte_t *buddy = ptep_buddy(ptep);
		if (READ_ONCE(*buddy) == 0)
			cmpxchg(buddy, static_cast<pte_t>(0), static_cast<pte_t>(_PAGE_GLOBAL));
	}
}

/* An empty entry keeps the global bit while its partner is global. */
void clear_kernel_pte(pte_t *ptep)
{
	WRITE_ONCE(*ptep, (READ_ONCE(*ptep_buddy(ptep)) & _PAGE_GLOBAL) ? _PAGE_GLOBAL : 0);
}

/*
 * The entry slot of a kernel address, with a page table installed when the
 * directory slot is empty. Kernel page tables are never freed; other
 * directories pick the slot up on their first fault there.
 */
pte_t *vmalloc_pte_alloc(unsigned long addr)
{
	pmd_t *pmd = pgd_offset_k(addr);

	if (pmd_none(READ_ONCE(*pmd)) && __pte_alloc_kernel(pmd))
		return nullptr;
	return pte_offset_kernel(pmd, addr);
}

void flush_cache_vmap(unsigned long, unsigned long)
{
	if (cpu_has_dc_aliases() && __flush_cache_vmap)
		__flush_cache_vmap();
}

void flush_cache_vunmap(unsigned long, unsigned long)
{
	if (cpu_has_dc_aliases() && __flush_cache_vunmap)
		__flush_cache_vunmap();
}

} // namespace

extern "C" int vmap_small_pages_range_noflush(unsigned long addr, unsigned long end, pgprot_t prot,
					      struct page **pages)
{
	unsigned int nr = 0;

	BUG_ON(addr >= end);
	do {
		unsigned long next = pgd_addr_end(addr, end);
		pte_t *pte = vmalloc_pte_alloc(addr);
		if (!pte)
			return -ENOMEM;
		do {
			struct page *page = pages[nr];

			if (WARN_ON(!pte_none(*pte)))
				return -ENOMEM;
			if (WARN_ON(!page))
				return -ENOMEM;
			if (WARN_ON(!pfn_valid(page_to_pfn(page))))
				return -ENOMEM;
			set_kernel_pte(pte, pfn_pte(page_to_pfn(page), prot));
			nr++;
		} while (pte++, addr += PAGE_SIZE, addr != next);
	} while (addr != end);
	return 0;
}

extern "C" int __vmap_pages_range_noflush(unsigned long addr, unsigned long end, pgprot_t prot,
					  struct page **pages, unsigned int page_shift)
{
	/* Only small pages are mapped; larger shifts map their small pages. */
	WARN_ON(page_shift < PAGE_SHIFT);
	return vmap_small_pages_range_noflush(addr, end, prot, pages);
}

extern "C" int vmap_pages_range_noflush(unsigned long addr, unsigned long end, pgprot_t prot,
					struct page **pages, unsigned int page_shift)
{
	return __vmap_pages_range_noflush(addr, end, prot, pages, page_shift);
}

namespace {

int vmap_pages_range(unsigned long addr, unsigned long end, pgprot_t prot, struct page **pages,
		     unsigned int page_shift)
{
	int err = vmap_pages_range_noflush(addr, end, prot, pages, page_shift);
	flush_cache_vmap(addr, end);
	return err;
}

} // namespace

extern "C" int ioremap_page_range(unsigned long addr, unsigned long end, phys_addr_t phys_addr,
				  pgprot_t prot)
{
	const unsigned long start = addr;
	unsigned long pfn = phys_addr >> PAGE_SHIFT;

	BUG_ON(addr >= end);
	do {
		unsigned long next = pgd_addr_end(addr, end);
		pte_t *pte = vmalloc_pte_alloc(addr);
		if (!pte)
			return -ENOMEM;
		do {
			BUG_ON(!pte_none(*pte));
			set_kernel_pte(pte, pfn_pte(pfn, prot));
			pfn++;
		} while (pte++, addr += PAGE_SIZE, addr != next);
	} while (addr != end);
	flush_cache_vmap(start, end);
	return 0;
}

extern "C" void __vunmap_range_noflush(unsigned long start, unsigned long end)
{
	unsigned long addr = start;

	BUG_ON(addr >= end);
	for (unsigned long next; addr != end; addr = next) {
		next = pgd_addr_end(addr, end);
		pgd_t *pgd = pgd_offset_k(addr);

		if (pgd_none(*pgd))
			continue;
		if (pmd_bad(*pgd)) {
			pmd_clear_bad(pgd);
			continue;
		}
		pte_t *pte = pte_offset_kernel(pgd, addr);
		for (unsigned long a = addr; a != next; a += PAGE_SIZE, pte++) {
			pte_t old = READ_ONCE(*pte);
			clear_kernel_pte(pte);
			WARN_ON(!pte_none(old) && !pte_present(old));
		}
	}
}

extern "C" void vunmap_range_noflush(unsigned long start, unsigned long end)
{
	__vunmap_range_noflush(start, end);
}

extern "C" void vunmap_range(unsigned long addr, unsigned long end)
{
	flush_cache_vunmap(addr, end);
	vunmap_range_noflush(addr, end);
	flush_tlb_kernel_range(addr, end);
}

extern "C" struct page *vmalloc_to_page(const void *vmalloc_addr)
{
	const unsigned long addr = reinterpret_cast<unsigned long>(vmalloc_addr);
	pgd_t *pgd = pgd_offset_k(addr);
	pgd_t entry = READ_ONCE(*pgd);

	if (pgd_none(entry))
		return nullptr;
	if (WARN_ON_ONCE(pmd_bad(entry)))
		return nullptr;
	pte_t pte = READ_ONCE(*pte_offset_kernel(pgd, addr));
	if (!pte_present(pte))
		return nullptr;
	/* Device memory mapped by ioremap has no page descriptor. */
	unsigned long pfn = pte >> _PFN_SHIFT;
	return pfn_valid(pfn) ? pfn_to_page(pfn) : nullptr;
}

extern "C" unsigned long vmalloc_to_pfn(const void *vmalloc_addr)
{
	return page_to_pfn(vmalloc_to_page(vmalloc_addr));
}

extern "C" unsigned long vmalloc_nr_pages(void)
{
	return static_cast<unsigned long>(atomic_long_read(&nr_vmalloc_pages));
}

/* ---- Areas with a vm_struct ------------------------------------------- */

namespace {

void setup_vmalloc_vm_locked(struct vm_struct *vm, struct vmap_area *va, unsigned long flags,
			     const void *caller)
{
	vm->flags = flags;
	vm->addr = reinterpret_cast<void *>(va->va_start);
	vm->size = va_size(va);
	vm->caller = caller;
	va->vm = vm;
}

void setup_vmalloc_vm(struct vm_struct *vm, struct vmap_area *va, unsigned long flags,
		      const void *caller)
{
	spin_lock(&vmap_area_lock);
	setup_vmalloc_vm_locked(vm, va, flags, caller);
	spin_unlock(&vmap_area_lock);
}

void clear_vm_uninitialized_flag(struct vm_struct *vm)
{
	/* Readers that see the flag clear also see the mapped pages. */
	smp_wmb();
	vm->flags &= ~VM_UNINITIALIZED;
}

/* The order of the smallest power of two at or above size. */
inline int get_count_order_long(unsigned long size)
{
	return size <= 1 ? 0 : fls(static_cast<unsigned int>(size - 1));
}


} // namespace

extern "C" struct vm_struct *__get_vm_area_node(unsigned long size, unsigned long align,
						unsigned long flags, unsigned long start,
						unsigned long end, int node, gfp_t gfp_mask,
						const void *caller)
{
	BUG_ON(in_interrupt());
	size = ALIGN(size, PAGE_SIZE);
	if (unlikely(!size))
		return nullptr;

	if (flags & VM_IOREMAP) {
		int order = clamp(get_count_order_long(size), static_cast<int>(PAGE_SHIFT),
				  static_cast<int>(IOREMAP_MAX_ORDER));
		align = 1UL << order;
	}

	auto *area = static_cast<struct vm_struct *>(
		kmalloc_node(sizeof(struct vm_struct), (gfp_mask & GFP_RECLAIM_MASK) | __GFP_ZERO, node));
	if (unlikely(!area))
		return nullptr;

	if (!(flags & VM_NO_GUARD))
		size += PAGE_SIZE;

	struct vmap_area *va = alloc_vmap_area(size, align, start, end, node, gfp_mask, 0);
	if (IS_ERR(va)) {
		kfree(area);
		return nullptr;
	}

	setup_vmalloc_vm(area, va, flags, caller);
	return area;
}

extern "C" struct vm_struct *__get_vm_area_caller(unsigned long size, unsigned long flags,
						  unsigned long start, unsigned long end,
						  const void *caller)
{
	return __get_vm_area_node(size, 1, flags, start, end, NUMA_NO_NODE, GFP_KERNEL, caller);
}

extern "C" struct vm_struct *get_vm_area(unsigned long size, unsigned long flags)
{
	return __get_vm_area_node(size, 1, flags, VMALLOC_START, VMALLOC_END, NUMA_NO_NODE, GFP_KERNEL,
				  vm_caller());
}

extern "C" struct vm_struct *get_vm_area_caller(unsigned long size, unsigned long flags,
						const void *caller)
{
	return __get_vm_area_node(size, 1, flags, VMALLOC_START, VMALLOC_END, NUMA_NO_NODE, GFP_KERNEL,
				  caller);
}

extern "C" struct vm_struct *find_vm_area(const void *addr)
{
	struct vmap_area *va = find_vmap_area(reinterpret_cast<unsigned long>(addr));
	return va ? va->vm : nullptr;
}

extern "C" struct vm_struct *remove_vm_area(const void *addr)
{
	const unsigned long a = reinterpret_cast<unsigned long>(addr);

	if (WARN(!IS_ALIGNED(a, PAGE_SIZE), "Trying to vfree() bad address (%p)\n", addr))
		return nullptr;

	/*
	 * Only a range with a vm_struct is taken out of the busy tree: a range
	 * without one (vm_map_ram's) is not this caller's to free, and unlinking
	 * it here would lose it for good.
	 */
	spin_lock(&vmap_area_lock);
	struct vmap_area *va = __find_vmap_area(a, &vmap_area_root);
	if (va && va->vm)
		unlink_va(va, &vmap_area_root);
	else
		va = nullptr;
	spin_unlock(&vmap_area_lock);
	if (!va)
		return nullptr;

	struct vm_struct *vm = va->vm;
	flush_cache_vunmap(va->va_start, va->va_end);
	vunmap_range_noflush(va->va_start, va->va_end);
	free_vmap_area_noflush(va);
	return vm;
}

extern "C" void free_vm_area(struct vm_struct *area)
{
	struct vm_struct *ret = remove_vm_area(area->addr);
	BUG_ON(ret != area);
	kfree(area);
}

/* ---- Freeing ---------------------------------------------------------- */

namespace {

/* Page arrays up to a page come from kmalloc, larger ones from vmalloc. */
void free_page_array(struct page **pages)
{
	if (is_vmalloc_addr(pages))
		vfree(pages);
	else
		kfree(pages);
}

/* The direct-map address of a low-memory page; high memory has none. */
unsigned long lowmem_address(const struct page *page)
{
	unsigned long pfn = page_to_pfn(page);
	if (pfn >= max_low_pfn)
		return 0;
	return reinterpret_cast<unsigned long>(__va(static_cast<phys_addr_t>(pfn) << PAGE_SHIFT));
}

/* Before the pages of a VM_FLUSH_RESET_PERMS area go back, no TLB entry may
 * still reach them through the area or through lazily freed aliases. */
void vm_reset_perms(struct vm_struct *area)
{
	unsigned long start = ULONG_MAX, end = 0;
	int flush_dmap = 0;

	for (unsigned int i = 0; i < area->nr_pages; i++) {
		unsigned long addr = lowmem_address(area->pages[i]);
		if (addr) {
			start = min(addr, start);
			end = max(addr + PAGE_SIZE, end);
			flush_dmap = 1;
		}
	}
	_vm_unmap_aliases(start, end, flush_dmap);
}

/* What start-up deferred before the work queues existed. */
void drain_vfree_deferred()
{
	int cpu;
	for_each_possible_cpu(cpu)
		if (unlikely(!system_percpu_wq) && !llist_empty(&vfree_deferred[cpu].list))
			delayed_vfree_work(&vfree_deferred[cpu].wq);
}

} // namespace

extern "C" void vfree_atomic(const void *addr)
{
	BUG_ON(in_nmi());
	if (!addr)
		return;

	/* The freed memory's first word links it into the list; the first
	 * entry queues the work. Before the queues exist (start-up, no
	 * interrupt handlers yet) the list waits for the next drain. */
	struct vfree_deferred *p = &vfree_deferred[raw_smp_processor_id()];
	if (llist_add(static_cast<struct llist_node *>(const_cast<void *>(addr)), &p->list) &&
	    likely(system_percpu_wq))
		queue_work(system_percpu_wq, &p->wq);
}

extern "C" void delayed_vfree_work(struct work_struct *work)
{
	struct vfree_deferred *p = container_of(work, struct vfree_deferred, wq);
	struct llist_node *t = llist_del_all(&p->list);

	while (t) {
		struct llist_node *next = t->next;
		vfree(t);
		t = next;
	}
}

extern "C" void vfree(const void *addr)
{
	if (unlikely(in_interrupt())) {
		vfree_atomic(addr);
		return;
	}
	BUG_ON(in_nmi());
	drain_vfree_deferred();

	if (!addr)
		return;

	struct vm_struct *vm = remove_vm_area(addr);
	if (unlikely(!vm)) {
		/* A misaligned address has been reported already. */
		if (IS_ALIGNED(reinterpret_cast<unsigned long>(addr), PAGE_SIZE))
			WARN(1, KERN_ERR "Trying to vfree() nonexistent vm area (%p)\n", addr);
		return;
	}

	if (unlikely(vm->flags & VM_FLUSH_RESET_PERMS))
		vm_reset_perms(vm);
	for (unsigned int i = 0; i < vm->nr_pages; i++) {
		struct page *page = vm->pages[i];
		BUG_ON(!page);
		/* CALL SITE: mod_memcg_page_state(page, MEMCG_VMALLOC, -1) unless
		 * VM_MAP_PUT_PAGES, once memory control groups exist. */
		__free_page(page);
	}
	if (!(vm->flags & VM_MAP_PUT_PAGES))
		atomic_long_sub(static_cast<long>(vm->nr_pages), &nr_vmalloc_pages);
	if (vm->pages)
		free_page_array(vm->pages);
	kfree(vm);
}

extern "C" void vunmap(const void *addr)
{
	BUG_ON(in_interrupt());
	if (!addr)
		return;
	struct vm_struct *vm = remove_vm_area(addr);
	if (unlikely(!vm)) {
		if (IS_ALIGNED(reinterpret_cast<unsigned long>(addr), PAGE_SIZE))
			WARN(1, KERN_ERR "Trying to vunmap() nonexistent vm area (%p)\n", addr);
		return;
	}
	kfree(vm);
}

extern "C" void *vmap(struct page **pages, unsigned int count, unsigned long flags, pgprot_t prot)
{
	drain_vfree_deferred();

	if (WARN_ON_ONCE(flags & VM_FLUSH_RESET_PERMS))
		return nullptr;
	if (WARN_ON_ONCE(flags & VM_NO_GUARD))
		flags &= ~VM_NO_GUARD;
	if (count > totalram_pages())
		return nullptr;

	unsigned long size = static_cast<unsigned long>(count) << PAGE_SHIFT;
	struct vm_struct *area = get_vm_area_caller(size, flags, vm_caller());
	if (!area)
		return nullptr;

	unsigned long addr = reinterpret_cast<unsigned long>(area->addr);
	if (vmap_pages_range(addr, addr + size, prot, pages, PAGE_SHIFT) < 0) {
		vunmap(area->addr);
		return nullptr;
	}
	if (flags & VM_MAP_PUT_PAGES) {
		area->pages = pages;
		area->nr_pages = count;
	}
	return area->addr;
}

/* ---- vmalloc ---------------------------------------------------------- */

namespace {

/* Order-0 pages into the array until it is full or memory runs out;
 * returns how many were obtained. */
unsigned int vm_area_alloc_pages(gfp_t gfp, int nid, unsigned int nr_pages, struct page **pages)
{
	/* CALL SITE: alloc_pages_bulk_array_mempolicy / alloc_pages_bulk_array_node
	 * in batches of at most 100 (without __GFP_NOFAIL) once the bulk page
	 * allocator exists; single pages do the whole job until then. */
	unsigned int nr_allocated = 0;

	while (nr_allocated < nr_pages) {
		/* A dying task stops taking memory it will never use. */
		if (!(gfp & __GFP_NOFAIL) && fatal_signal_pending(current))
			break;
		struct page *page = alloc_pages(gfp, 0);
		if (unlikely(!page))
			break;
		pages[nr_allocated++] = page;
	}
	return nr_allocated;
}

void *__vmalloc_area_node(struct vm_struct *area, gfp_t gfp_mask, pgprot_t prot,
			  unsigned int page_shift, int node)
{
	const gfp_t nested_gfp = (gfp_mask & GFP_RECLAIM_MASK) | __GFP_ZERO;
	const bool nofail = gfp_mask & __GFP_NOFAIL;
	unsigned long addr = reinterpret_cast<unsigned long>(area->addr);
	unsigned long size = get_vm_area_size(area);
	unsigned int nr_small_pages = static_cast<unsigned int>(size >> PAGE_SHIFT);
	int ret;

	if (!(gfp_mask & (GFP_DMA | GFP_DMA32)))
		gfp_mask |= __GFP_HIGHMEM;

	unsigned long array_size = static_cast<unsigned long>(nr_small_pages) * sizeof(struct page *);
	if (array_size > PAGE_SIZE)
		area->pages = static_cast<struct page **>(
			__vmalloc_node(array_size, 1, nested_gfp, node, area->caller));
	else
		area->pages = static_cast<struct page **>(kmalloc_node(array_size, nested_gfp, node));

	if (!area->pages) {
		warn_alloc(gfp_mask, nullptr,
			   "vmalloc error: size %lu, failed to allocated page array size %lu",
			   static_cast<unsigned long>(nr_small_pages) * PAGE_SIZE, array_size);
		free_vm_area(area);
		return nullptr;
	}

	area->nr_pages = vm_area_alloc_pages(gfp_mask | __GFP_NOWARN, node, nr_small_pages, area->pages);
	atomic_long_add(static_cast<long>(area->nr_pages), &nr_vmalloc_pages);
	/* CALL SITE: mod_memcg_page_state(page, MEMCG_VMALLOC, 1) for each page
	 * under __GFP_ACCOUNT, once memory control groups exist. */

	if (area->nr_pages != nr_small_pages) {
		/* A task that is being killed stopped on purpose: no report. */
		if (!fatal_signal_pending(current))
			warn_alloc(gfp_mask, nullptr, "vmalloc error: size %lu, failed to allocate pages",
				   static_cast<unsigned long>(area->nr_pages) * PAGE_SIZE);
		goto fail;
	}

	/* CALL SITE: memalloc_nofs_save()/memalloc_noio_save() around the mapping
	 * when the flags forbid file-system calls or I/O, once tasks carry
	 * allocation scopes. */
	/* Under __GFP_NOFAIL a mapping that found no page table waits a tick
	 * for memory and tries again. */
	for (;;) {
		ret = vmap_pages_range(addr, addr + size, prot, area->pages, page_shift);
		if (ret >= 0 || !nofail)
			break;
		schedule_timeout_uninterruptible(1);
	}

	if (ret < 0) {
		warn_alloc(gfp_mask, nullptr, "vmalloc error: size %lu, failed to map pages",
			   static_cast<unsigned long>(area->nr_pages) * PAGE_SIZE);
		goto fail;
	}
	return area->addr;

fail:
	vfree(area->addr);
	return nullptr;
}

} // namespace

extern "C" void *__vmalloc_node_range(unsigned long size, unsigned long align, unsigned long start,
				      unsigned long end, gfp_t gfp_mask, pgprot_t prot,
				      unsigned long vm_flags, int node, const void *caller)
{
	const unsigned long real_size = size;

	drain_vfree_deferred();

	if (WARN_ON_ONCE(!size))
		return nullptr;

	if ((size >> PAGE_SHIFT) > totalram_pages()) {
		warn_alloc(gfp_mask, nullptr, "vmalloc error: size %lu, exceeds total pages", real_size);
		return nullptr;
	}

	struct vm_struct *area;
	for (;;) {
		area = __get_vm_area_node(real_size, align, VM_ALLOC | VM_UNINITIALIZED | vm_flags, start,
					  end, node, gfp_mask, caller);
		if (area)
			break;
		const bool nofail = gfp_mask & __GFP_NOFAIL;
		warn_alloc(gfp_mask, nullptr, "vmalloc error: size %lu, vm_struct allocation failed%s",
			   real_size, nofail ? ". Retrying." : "");
		if (!nofail)
			return nullptr;
		/* Address space comes back as others free and purge. */
		schedule_timeout_uninterruptible(1);
	}

	void *ret = __vmalloc_area_node(area, gfp_mask, prot, PAGE_SHIFT, node);
	if (!ret)
		return nullptr;

	clear_vm_uninitialized_flag(area);
	return area->addr;
}

extern "C" void *__vmalloc_node(unsigned long size, unsigned long align, gfp_t gfp_mask, int node,
				const void *caller)
{
	return __vmalloc_node_range(size, align, VMALLOC_START, VMALLOC_END, gfp_mask,
				    vmalloc_page_kernel(), 0, node, caller);
}

extern "C" void *__vmalloc(unsigned long size, gfp_t gfp_mask)
{
	return __vmalloc_node(size, 1, gfp_mask, NUMA_NO_NODE, vm_caller());
}

extern "C" void *vmalloc(unsigned long size)
{
	return __vmalloc_node(size, 1, GFP_KERNEL, NUMA_NO_NODE, vm_caller());
}

extern "C" void *vzalloc(unsigned long size)
{
	return __vmalloc_node(size, 1, GFP_KERNEL | __GFP_ZERO, NUMA_NO_NODE, vm_caller());
}

extern "C" void *vmalloc_node(unsigned long size, int node)
{
	return __vmalloc_node(size, 1, GFP_KERNEL, node, vm_caller());
}

extern "C" void *vzalloc_node(unsigned long size, int node)
{
	return __vmalloc_node(size, 1, GFP_KERNEL | __GFP_ZERO, node, vm_caller());
}

extern "C" void *vmalloc_huge(unsigned long size, gfp_t gfp_mask)
{
	return __vmalloc_node_range(size, 1, VMALLOC_START, VMALLOC_END, gfp_mask,
				    vmalloc_page_kernel(), VM_ALLOW_HUGE_VMAP, NUMA_NO_NODE, vm_caller());
}

extern "C" void *vmalloc_32(unsigned long size)
{
	return __vmalloc_node(size, 1, GFP_KERNEL | GFP_DMA32, NUMA_NO_NODE, vm_caller());
}

/* User-mappable areas are aligned to 256 KiB, so any user mapping of them
 * can share the cache colour of the kernel mapping. */
#define SHMLBA_VMALLOC 0x40000UL

extern "C" void *vmalloc_user(unsigned long size)
{
	return __vmalloc_node_range(size, SHMLBA_VMALLOC, VMALLOC_START, VMALLOC_END,
				    GFP_KERNEL | __GFP_ZERO, vmalloc_page_kernel(), VM_USERMAP,
				    NUMA_NO_NODE, vm_caller());
}

extern "C" void *vmalloc_32_user(unsigned long size)
{
	return __vmalloc_node_range(size, SHMLBA_VMALLOC, VMALLOC_START, VMALLOC_END,
				    GFP_KERNEL | GFP_DMA32 | __GFP_ZERO, vmalloc_page_kernel(),
				    VM_USERMAP, NUMA_NO_NODE, vm_caller());
}

/* ---- Per-CPU vmap blocks ------------------------------------------------ */

/*
 * vm_map_ram's small requests (up to VMAP_MAX_ALLOC pages) are carved out
 * of 4 MiB blocks that each CPU takes from the range allocator and hands
 * out from the low end up without global locks. A piece is never reused:
 * the block goes once every page of it has been handed out and unmapped,
 * or when a flush of the lazy aliases finds it with no page mapped and
 * little left to hand out. The TLB entries of unmapped pieces are flushed
 * lazily, as for freed ranges.
 */
namespace {

constexpr unsigned long VMAP_BBMAP_BITS = 1024; /* pages per block */
constexpr unsigned long VMAP_BLOCK_SIZE = VMAP_BBMAP_BITS * PAGE_SIZE;
constexpr unsigned long VMAP_MAX_ALLOC = 32;
/* A block with no page mapped is retired early below this many free pages. */
constexpr unsigned long VMAP_PURGE_THRESHOLD = VMAP_BBMAP_BITS / 4;

struct vmap_block_queue {
	spinlock_t lock;            /* guards free */
	struct list_head free;      /* this CPU's blocks with pages left; RCU list */
	struct xarray vmap_blocks;  /* block index -> block, for the addresses it owns */
};

struct vmap_block {
	spinlock_t lock;
	struct vmap_area *va;
	unsigned long free, dirty;  /* lock; read without it as hints */
	DECLARE_BITMAP(used_map, VMAP_BBMAP_BITS); /* pages mapped now; lock */
	unsigned long dirty_min, dirty_max; /* unmapped, TLB not flushed yet; lock */
	struct list_head free_list;
	struct rcu_head callback_head;
	struct list_head purge;
	unsigned int cpu;           /* whose free list holds it */
};

constinit struct vmap_block_queue vmap_block_queue[NR_CPUS] = {};

/* The xarray that holds the block of an address: chosen from the address,
 * not from the owning CPU, so that an unmapping CPU finds it. */
struct xarray *addr_to_vb_xa(unsigned long addr)
{
	int index = static_cast<int>((addr / VMAP_BLOCK_SIZE) % nr_cpu_ids);

	if (!cpu_possible(index))
		index = static_cast<int>(cpumask_next(index, cpu_possible_mask));
	if (index >= static_cast<int>(nr_cpu_ids))
		index = static_cast<int>(cpumask_first(cpu_possible_mask));
	return &vmap_block_queue[index].vmap_blocks;
}

inline unsigned long addr_to_vb_idx(unsigned long addr)
{
	return (addr - VMALLOC_START) / VMAP_BLOCK_SIZE;
}

inline unsigned long vmap_block_vaddr(unsigned long va_start, unsigned long pages_off)
{
	return va_start + (pages_off << PAGE_SHIFT);
}

/* The smallest order whose pages cover size bytes. */
inline unsigned int vb_order(unsigned long size)
{
	return static_cast<unsigned int>(get_count_order_long(size >> PAGE_SHIFT));
}

/* A range that was never visible to anyone goes straight back to the free
 * tree, without waiting for a purge. */
void free_vmap_area(struct vmap_area *va)
{
	spin_lock(&vmap_area_lock);
	unlink_va(va, &vmap_area_root);
	spin_unlock(&vmap_area_lock);
	spin_lock(&free_vmap_area_lock);
	merge_or_add_vmap_area_augment(va, &free_vmap_area_root, &free_vmap_area_list);
	spin_unlock(&free_vmap_area_lock);
}

void *new_vmap_block(unsigned int order, gfp_t gfp_mask)
{
	const int node = NUMA_NO_NODE;
	int err;

	auto *vb = static_cast<struct vmap_block *>(
		kmalloc_node(sizeof(struct vmap_block), (gfp_mask & GFP_RECLAIM_MASK) | __GFP_ZERO, node));
	if (unlikely(!vb))
		return ERR_PTR(-ENOMEM);

	struct vmap_area *va = alloc_vmap_area(VMAP_BLOCK_SIZE, VMAP_BLOCK_SIZE, VMALLOC_START,
					       VMALLOC_END, node, gfp_mask, VMAP_RAM | VMAP_BLOCK);
	if (IS_ERR(va)) {
		kfree(vb);
		return va;
	}

	void *vaddr = reinterpret_cast<void *>(vmap_block_vaddr(va->va_start, 0));
	spin_lock_init(&vb->lock);
	vb->va = va;
	vb->free = VMAP_BBMAP_BITS - (1UL << order);
	vb->dirty = 0;
	vb->dirty_min = VMAP_BBMAP_BITS;
	vb->dirty_max = 0;
	bitmap_set(vb->used_map, 0, 1U << order);
	INIT_LIST_HEAD(&vb->free_list);
	INIT_LIST_HEAD(&vb->purge);
	vb->cpu = raw_smp_processor_id();

	struct xarray *xa = addr_to_vb_xa(va->va_start);
	err = xa_insert(xa, addr_to_vb_idx(va->va_start), vb, gfp_mask);
	if (err) {
		kfree(vb);
		free_vmap_area(va);
		return ERR_PTR(err);
	}

	struct vmap_block_queue *vbq = &vmap_block_queue[vb->cpu];
	spin_lock(&vbq->lock);
	list_add_tail_rcu(&vb->free_list, &vbq->free);
	spin_unlock(&vbq->lock);
	return vaddr;
}

void free_vmap_block_rcu(struct rcu_head *head)
{
	kfree(container_of(head, struct vmap_block, callback_head));
}

void free_vmap_block(struct vmap_block *vb)
{
	struct xarray *xa = addr_to_vb_xa(vb->va->va_start);
	struct vmap_block *tmp = static_cast<struct vmap_block *>(xa_erase(xa, addr_to_vb_idx(vb->va->va_start)));

	BUG_ON(tmp != vb);
	spin_lock(&vmap_area_lock);
	unlink_va(vb->va, &vmap_area_root);
	spin_unlock(&vmap_area_lock);
	free_vmap_area_noflush(vb->va);
	call_rcu(&vb->callback_head, free_vmap_block_rcu);
}

/* With vb->lock held: retires a block that maps nothing any more and
 * (unless forced) has little left to hand out, onto purge_list. */
bool purge_fragmented_block(struct vmap_block *vb, struct list_head *purge_list, bool force_purge)
	REQUIRES(&vb->lock)
{
	struct vmap_block_queue *vbq = &vmap_block_queue[vb->cpu];

	if (vb->free + vb->dirty != VMAP_BBMAP_BITS || vb->dirty == VMAP_BBMAP_BITS)
		return false;
	if (!force_purge && vb->free >= VMAP_PURGE_THRESHOLD)
		return false;

	/* Nothing more is handed out, and it is not retired twice. */
	WRITE_ONCE(vb->free, 0UL);
	WRITE_ONCE(vb->dirty, VMAP_BBMAP_BITS);
	vb->dirty_min = 0;
	vb->dirty_max = VMAP_BBMAP_BITS;
	spin_lock(&vbq->lock);
	list_del_rcu(&vb->free_list);
	spin_unlock(&vbq->lock);
	list_add_tail(&vb->purge, purge_list);
	return true;
}

void free_purged_blocks(struct list_head *purge_list)
{
	while (!list_empty(purge_list)) {
		struct vmap_block *vb = list_first_entry(purge_list, struct vmap_block, purge);

		list_del(&vb->purge);
		free_vmap_block(vb);
	}
}

/* The forced form, when the range allocator runs out: every block of every
 * CPU's free list that maps nothing goes. */
void purge_fragmented_blocks_allcpus(void)
{
	LIST_HEAD(purge);
	int cpu;

	for_each_possible_cpu(cpu) {
		struct vmap_block_queue *vbq = &vmap_block_queue[cpu];
		struct vmap_block *vb;

		rcu_read_lock();
		list_for_each_entry_rcu(vb, &vbq->free, free_list) {
			unsigned long free = READ_ONCE(vb->free);
			unsigned long dirty = READ_ONCE(vb->dirty);

			if (free + dirty != VMAP_BBMAP_BITS || dirty == VMAP_BBMAP_BITS)
				continue;
			spin_lock(&vb->lock);
			purge_fragmented_block(vb, &purge, true);
			spin_unlock(&vb->lock);
		}
		rcu_read_unlock();
	}
	free_purged_blocks(&purge);
}

void *vb_alloc(unsigned long size, gfp_t gfp_mask)
{
	if (WARN_ON(size == 0))
		return nullptr;

	const unsigned int order = vb_order(size);
	const unsigned long want = 1UL << order;
	void *vaddr = nullptr;

	rcu_read_lock();
	struct vmap_block_queue *vbq = &vmap_block_queue[raw_smp_processor_id()];
	struct vmap_block *vb;
	list_for_each_entry_rcu(vb, &vbq->free, free_list) {
		if (READ_ONCE(vb->free) < want)
			continue;
		spin_lock(&vb->lock);
		if (vb->free < want) {
			spin_unlock(&vb->lock);
			continue;
		}
		unsigned long pages_off = VMAP_BBMAP_BITS - vb->free;
		vaddr = reinterpret_cast<void *>(vmap_block_vaddr(vb->va->va_start, pages_off));
		WRITE_ONCE(vb->free, vb->free - want);
		bitmap_set(vb->used_map, static_cast<unsigned int>(pages_off), static_cast<unsigned int>(want));
		if (vb->free == 0) {
			spin_lock(&vbq->lock);
			list_del_rcu(&vb->free_list);
			spin_unlock(&vbq->lock);
		}
		spin_unlock(&vb->lock);
		break;
	}
	rcu_read_unlock();

	if (!vaddr)
		vaddr = new_vmap_block(order, gfp_mask);
	return vaddr;
}

void vb_free(unsigned long addr, unsigned long size)
{
	const unsigned int order = vb_order(size);

	flush_cache_vunmap(addr, addr + size);

	unsigned long offset = (addr & (VMAP_BLOCK_SIZE - 1)) >> PAGE_SHIFT;
	struct vmap_block *vb = static_cast<struct vmap_block *>(xa_load(addr_to_vb_xa(addr), addr_to_vb_idx(addr)));
	BUG_ON(!vb);

	spin_lock(&vb->lock);
	bitmap_clear(vb->used_map, static_cast<unsigned int>(offset), 1U << order);
	spin_unlock(&vb->lock);

	vunmap_range_noflush(addr, addr + size);

	spin_lock(&vb->lock);
	/* Widen the range whose TLB entries are still to be flushed. */
	vb->dirty_min = min(vb->dirty_min, offset);
	vb->dirty_max = max(vb->dirty_max, offset + (1UL << order));
	WRITE_ONCE(vb->dirty, vb->dirty + (1UL << order));
	if (vb->dirty == VMAP_BBMAP_BITS) {
		BUG_ON(vb->free);
		spin_unlock(&vb->lock);
		free_vmap_block(vb);
	} else {
		spin_unlock(&vb->lock);
	}
}

} // namespace

extern "C" void *vm_map_ram(struct page **pages, unsigned int count, int node)
{
	unsigned long size = static_cast<unsigned long>(count) << PAGE_SHIFT;
	unsigned long addr;
	void *mem;

	(void)node;
	if (likely(count <= VMAP_MAX_ALLOC)) {
		mem = vb_alloc(size, GFP_KERNEL);
		if (IS_ERR_OR_NULL(mem))
			return nullptr;
		addr = reinterpret_cast<unsigned long>(mem);
	} else {
		struct vmap_area *va = alloc_vmap_area(size, PAGE_SIZE, VMALLOC_START, VMALLOC_END,
						       NUMA_NO_NODE, GFP_KERNEL, VMAP_RAM);
		if (IS_ERR(va))
			return nullptr;
		addr = va->va_start;
		mem = reinterpret_cast<void *>(addr);
	}

	if (vmap_pages_range(addr, addr + size, vmalloc_page_kernel(), pages, PAGE_SHIFT) < 0) {
		vm_unmap_ram(mem, count);
		return nullptr;
	}
	return mem;
}

extern "C" void vm_unmap_ram(const void *mem, unsigned int count)
{
	unsigned long size = static_cast<unsigned long>(count) << PAGE_SHIFT;
	unsigned long addr = reinterpret_cast<unsigned long>(mem);

	BUG_ON(!addr);
	BUG_ON(addr < VMALLOC_START);
	BUG_ON(addr > VMALLOC_END);
	BUG_ON(!IS_ALIGNED(addr, PAGE_SIZE));

	if (likely(count <= VMAP_MAX_ALLOC)) {
		vb_free(addr, size);
		return;
	}

	struct vmap_area *va = find_unlink_vmap_area(addr);
	if (WARN_ON_ONCE(!va))
		return;
	flush_cache_vunmap(va->va_start, va->va_end);
	vunmap_range_noflush(va->va_start, va->va_end);
	free_vmap_area_noflush(va);
}

/* ---- Reading vmalloc memory ------------------------------------------- */

namespace {

/* Zeros from the shared zero page, at most a page at a time; stops at the
 * first short copy. */
size_t zero_iter(struct iov_iter *iter, size_t count)
{
	struct page *zero = virt_to_page(reinterpret_cast<void *>(empty_zero_page));
	size_t remains = count;

	while (remains > 0) {
		size_t num = min(remains, static_cast<size_t>(PAGE_SIZE));
		size_t copied = copy_page_to_iter_nofault(zero, 0, num, iter);

		remains -= copied;
		if (copied < num)
			break;
	}
	return count - remains;
}

/* Page by page through the kernel page tables; a hole reads as zeros. */
size_t aligned_vread_iter(struct iov_iter *iter, const char *addr, size_t count)
{
	size_t remains = count;

	while (remains > 0) {
		unsigned long offset = reinterpret_cast<unsigned long>(addr) & ~PAGE_MASK;
		size_t length = min(static_cast<size_t>(PAGE_SIZE - offset), remains);
		struct page *page = vmalloc_to_page(addr);
		size_t copied;

		if (page)
			copied = copy_page_to_iter_nofault(page, static_cast<unsigned int>(offset), length, iter);
		else
			copied = zero_iter(iter, length);
		addr += copied;
		remains -= copied;
		if (copied != length)
			break;
	}
	return count - remains;
}

/* A vm_map_ram range: a block delivers only its pages in use, zeros for
 * the rest. */
size_t vmap_ram_vread_iter(struct iov_iter *iter, const char *addr, size_t count, unsigned long flags)
{
	const char *start = addr;
	size_t remains = count;

	if (!(flags & VMAP_BLOCK))
		return aligned_vread_iter(iter, addr, count);

	unsigned long a = reinterpret_cast<unsigned long>(addr);
	auto *vb = static_cast<struct vmap_block *>(xa_load(addr_to_vb_xa(a), addr_to_vb_idx(a)));
	if (!vb)
		return zero_iter(iter, count);

	spin_lock(&vb->lock);
	unsigned long base = vb->va->va_start;
	unsigned long rs = find_next_bit(vb->used_map, VMAP_BBMAP_BITS, 0);
	while (rs < VMAP_BBMAP_BITS && remains) {
		unsigned long re = find_next_zero_bit(vb->used_map, VMAP_BBMAP_BITS, rs);
		const char *rstart = reinterpret_cast<const char *>(base + (rs << PAGE_SHIFT));
		const char *rend = reinterpret_cast<const char *>(base + (re << PAGE_SHIFT));

		rs = find_next_bit(vb->used_map, VMAP_BBMAP_BITS, re);
		if (addr >= rend)
			continue;
		if (addr < rstart) {
			size_t to_zero = min(static_cast<size_t>(rstart - addr), remains);
			size_t zeroed = zero_iter(iter, to_zero);

			addr += zeroed;
			remains -= zeroed;
			if (remains == 0 || zeroed != to_zero)
				goto finished;
		}
		size_t n = min(static_cast<size_t>(rend - addr), remains);
		size_t copied = aligned_vread_iter(iter, addr, n);

		addr += copied;
		remains -= copied;
		if (copied != n)
			goto finished;
	}
	spin_unlock(&vb->lock);
	/* Past the last used range: zeros. */
	return count - remains + zero_iter(iter, remains);

finished:
	spin_unlock(&vb->lock);
	return static_cast<size_t>(addr - start);
}

/* The first busy range ending above addr; vmap_area_lock held. */
struct vmap_area *find_vmap_area_exceed_addr(unsigned long addr) REQUIRES(&vmap_area_lock)
{
	struct vmap_area *va = nullptr;
	struct rb_node *n = vmap_area_root.rb_node;

	while (n) {
		struct vmap_area *tmp = rb_entry(n, struct vmap_area, rb_node);

		if (tmp->va_end > addr) {
			va = tmp;
			if (tmp->va_start <= addr)
				break;
			n = n->rb_left;
		} else {
			n = n->rb_right;
		}
	}
	return va;
}

} // namespace

extern "C" long vread_iter(struct iov_iter *iter, const char *addr, size_t count)
{
	struct vmap_area *va;
	unsigned long a = reinterpret_cast<unsigned long>(addr);

	/* Nothing past the top of the address space. */
	if (a + count < count)
		count = -a;
	size_t remains = count;

	spin_lock(&vmap_area_lock);
	va = find_vmap_area_exceed_addr(a);
	if (!va || va->va_start >= a + remains)
		goto finished_zero;

	list_for_each_entry_from(va, &vmap_area_list, list) {
		if (!remains)
			break;
		struct vm_struct *vm = va->vm;
		unsigned long flags = va->flags & (VMAP_RAM | VMAP_BLOCK);

		/* A block flag needs the vm_map_ram flag with it. */
		WARN_ON(flags == VMAP_BLOCK);
		if (!vm && !flags)
			continue;
		if (vm && (vm->flags & VM_UNINITIALIZED))
			continue;
		/* Pages mapped before the flag was cleared are visible. */
		smp_rmb();

		const char *vaddr = reinterpret_cast<const char *>(va->va_start);
		size_t size = vm ? get_vm_area_size(vm) : va_size(va);
		if (addr >= vaddr + size)
			continue;
		if (addr < vaddr) {
			size_t to_zero = min(static_cast<size_t>(vaddr - addr), remains);
			size_t n = zero_iter(iter, to_zero);

			addr += n;
			remains -= n;
			if (n != to_zero)
				goto finished;
		}
		size_t n = min(static_cast<size_t>(vaddr + size - addr), remains);
		size_t copied;
		if (flags & VMAP_RAM)
			copied = vmap_ram_vread_iter(iter, addr, n, flags);
		else if (!(vm && (vm->flags & VM_IOREMAP)))
			copied = aligned_vread_iter(iter, addr, n);
		else /* device memory is not read */
			copied = zero_iter(iter, n);
		addr += copied;
		remains -= copied;
		if (copied != n)
			goto finished;
	}

finished_zero:
	spin_unlock(&vmap_area_lock);
	/* Zeros for what lies after the last area. */
	return static_cast<long>(count - remains + zero_iter(iter, remains));

finished:
	spin_unlock(&vmap_area_lock);
	return static_cast<long>(count - remains);
}

/* ---- Mapping into user space ------------------------------------------ */

extern "C" int remap_vmalloc_range_partial(struct vm_area_struct *vma, unsigned long uaddr, void *kaddr,
					   unsigned long pgoff, unsigned long size)
{
	unsigned long k = reinterpret_cast<unsigned long>(kaddr);
	unsigned long off, end_index;

	if (pgoff > (ULONG_MAX >> PAGE_SHIFT))
		return -EINVAL;
	off = pgoff << PAGE_SHIFT;
	size = PAGE_ALIGN(size);
	if (!IS_ALIGNED(uaddr, PAGE_SIZE) || !IS_ALIGNED(k, PAGE_SIZE))
		return -EINVAL;

	struct vm_struct *area = find_vm_area(kaddr);
	if (!area)
		return -EINVAL;
	if (!(area->flags & (VM_USERMAP | VM_DMA_COHERENT)))
		return -EINVAL;
	if (__builtin_add_overflow(size, off, &end_index) || end_index > get_vm_area_size(area))
		return -EINVAL;

	k += off;
	while (size > 0) {
		struct page *page = vmalloc_to_page(reinterpret_cast<void *>(k));
		int ret = vm_insert_page(vma, uaddr, page);

		if (ret)
			return ret;
		uaddr += PAGE_SIZE;
		k += PAGE_SIZE;
		size -= PAGE_SIZE;
	}
	vm_flags_set(vma, VM_DONTEXPAND | VM_DONTDUMP);
	return 0;
}

extern "C" int remap_vmalloc_range(struct vm_area_struct *vma, void *addr, unsigned long pgoff)
{
	return remap_vmalloc_range_partial(vma, vma->vm_start, addr, pgoff, vma->vm_end - vma->vm_start);
}

/* ---- Alias flushing ---------------------------------------------------- */

extern "C" void _vm_unmap_aliases(unsigned long start, unsigned long end, int flush)
{
	LIST_HEAD(purge_list);
	int cpu;

	if (unlikely(!vmap_initialized))
		return;

	mutex_lock(&vmap_purge_lock);
	for_each_possible_cpu(cpu) {
		struct xarray *xa = &vmap_block_queue[cpu].vmap_blocks;
		struct vmap_block *vb;
		unsigned long idx = 0;

		rcu_read_lock();
		while ((vb = static_cast<struct vmap_block *>(xa_find(xa, &idx, ULONG_MAX, XA_PRESENT)))) {
			idx++;
			spin_lock(&vb->lock);
			if (!purge_fragmented_block(vb, &purge_list, false) && vb->dirty_max &&
			    vb->dirty != VMAP_BBMAP_BITS) {
				unsigned long va_start = vb->va->va_start;

				start = min(start, va_start + (vb->dirty_min << PAGE_SHIFT));
				end = max(end, va_start + (vb->dirty_max << PAGE_SHIFT));
				/* Reset the flushed range. */
				vb->dirty_min = VMAP_BBMAP_BITS;
				vb->dirty_max = 0;
				flush = 1;
			}
			spin_unlock(&vb->lock);
		}
		rcu_read_unlock();
	}
	free_purged_blocks(&purge_list);

	if (!__purge_vmap_area_lazy(start, end) && flush)
		flush_tlb_kernel_range(start, end);
	mutex_unlock(&vmap_purge_lock);
}

extern "C" void vm_unmap_aliases(void)
{
	_vm_unmap_aliases(ULONG_MAX, 0, 0);
}

/* ---- Per-CPU chunk ranges --------------------------------------------- */

namespace {

/* The free range with the highest start not above addr. */
struct vmap_area *pvm_find_va_enclose_addr(unsigned long addr)
{
	struct vmap_area *va = nullptr;
	struct rb_node *n = free_vmap_area_root.rb_node;

	while (n) {
		struct vmap_area *tmp = rb_entry(n, struct vmap_area, rb_node);
		if (tmp->va_start <= addr) {
			va = tmp;
			if (tmp->va_end >= addr)
				break;
			n = n->rb_right;
		} else {
			n = n->rb_left;
		}
	}
	return va;
}

/*
 * The highest aligned end, capped at the top of the vmalloc range, that
 * leaves some room in *va or in a free range below it; *va becomes that
 * range (nullptr and 0 when there is none).
 */
unsigned long pvm_determine_end_from_reverse(struct vmap_area **va, unsigned long align)
{
	const unsigned long vmalloc_end = VMALLOC_END & ~(align - 1);

	for (; *va; *va = (*va)->list.prev == &free_vmap_area_list
			      ? nullptr
			      : list_entry((*va)->list.prev, struct vmap_area, list)) {
		unsigned long addr = min((*va)->va_end & ~(align - 1), vmalloc_end);
		if ((*va)->va_start < addr)
			return addr;
	}
	return 0;
}

void pcpu_free_records(struct vmap_area **vas, struct vm_struct **vms, int nr_vms)
{
	for (int area = 0; area < nr_vms; area++) {
		if (vas && vas[area])
			va_free(vas[area]);
		if (vms)
			kfree(vms[area]);
	}
	kfree(vas);
	kfree(vms);
}

} // namespace

/*
 * A group of ranges at the given offsets from one common base, for the
 * per-CPU allocator's chunks, placed as high in the vmalloc range as they
 * fit. Returns the array of vm_structs, or nullptr.
 */
extern "C" struct vm_struct **pcpu_get_vm_areas(const unsigned long *offsets, const size_t *sizes,
						int nr_vms, size_t align)
{
	const unsigned long vmalloc_start = ALIGN(VMALLOC_START, align);
	const unsigned long vmalloc_end = VMALLOC_END & ~(align - 1);
	bool purged = false;
	int area, last_area = 0;

	BUG_ON((align & ~PAGE_MASK) || !align || (align & (align - 1)));
	for (area = 0; area < nr_vms; area++) {
		const unsigned long start = offsets[area], end = start + sizes[area];

		BUG_ON(!IS_ALIGNED(offsets[area], align));
		BUG_ON(!IS_ALIGNED(sizes[area], align));
		if (start > offsets[last_area])
			last_area = area;
		for (int area2 = area + 1; area2 < nr_vms; area2++)
			BUG_ON(offsets[area2] < end && start < offsets[area2] + sizes[area2]);
	}
	const unsigned long last_end = offsets[last_area] + sizes[last_area];
	if (vmalloc_end - vmalloc_start < last_end) {
		WARN_ON(true);
		return nullptr;
	}

	auto **vms = static_cast<struct vm_struct **>(kcalloc(nr_vms, sizeof(struct vm_struct *), GFP_KERNEL));
	auto **vas = static_cast<struct vmap_area **>(kcalloc(nr_vms, sizeof(struct vmap_area *), GFP_KERNEL));
	if (!vas || !vms) {
		pcpu_free_records(vas, vms, vas && vms ? nr_vms : 0);
		return nullptr;
	}
	for (area = 0; area < nr_vms; area++) {
		vas[area] = va_zalloc(GFP_KERNEL);
		vms[area] = static_cast<struct vm_struct *>(kzalloc(sizeof(struct vm_struct), GFP_KERNEL));
		if (!vas[area] || !vms[area]) {
			pcpu_free_records(vas, vms, nr_vms);
			return nullptr;
		}
	}

	for (;;) {
		unsigned long base, start, end;
		int term_area;
		bool found = false;

		spin_lock(&free_vmap_area_lock);
		/* Top down, starting with the highest area. */
		area = term_area = last_area;
		start = offsets[area];
		end = start + sizes[area];
		struct vmap_area *va = pvm_find_va_enclose_addr(vmalloc_end);
		base = pvm_determine_end_from_reverse(&va, align) - end;

		for (;;) {
			/* base may have wrapped below 0: compare with last_end added. */
			if (base + last_end < vmalloc_start + last_end || !va)
				break;
			if (base + end > va->va_end) {
				/* Too high for this free range: move base down. */
				base = pvm_determine_end_from_reverse(&va, align) - end;
				term_area = area;
				continue;
			}
			if (base + start < va->va_start) {
				/* Starts below it: try the next lower free range. */
				va = rb_entry_safe(rb_prev(&va->rb_node), struct vmap_area, rb_node);
				base = pvm_determine_end_from_reverse(&va, align) - end;
				term_area = area;
				continue;
			}
			/* This area fits; go on with the previous one until the
			 * terminal area comes round again. */
			area = (area + nr_vms - 1) % nr_vms;
			if (area == term_area) {
				found = true;
				break;
			}
			start = offsets[area];
			end = start + sizes[area];
			va = pvm_find_va_enclose_addr(base + end);
		}

		if (found) {
			/* Carve every area out of its free range. */
			for (area = 0; area < nr_vms; area++) {
				start = base + offsets[area];
				unsigned long size = sizes[area];
				va = pvm_find_va_enclose_addr(start);
				if (WARN_ON_ONCE(!va) ||
				    WARN_ON_ONCE(adjust_va_to_fit_type(&free_vmap_area_root, &free_vmap_area_list,
									va, start, size)))
					break;
				vas[area]->va_start = start;
				vas[area]->va_end = start + size;
			}
			if (area == nr_vms) {
				spin_unlock(&free_vmap_area_lock);
				break;
			}
			/* An inconsistency: give back what was carved and treat it
			 * as no space. The records go with the ranges. */
			while (area--) {
				merge_or_add_vmap_area_augment(vas[area], &free_vmap_area_root,
							       &free_vmap_area_list);
				vas[area] = nullptr;
			}
		}
		spin_unlock(&free_vmap_area_lock);

		if (purged) {
			pcpu_free_records(vas, vms, nr_vms);
			return nullptr;
		}
		reclaim_and_purge_vmap_areas();
		purged = true;
		for (area = 0; area < nr_vms; area++) {
			if (vas[area])
				continue;
			vas[area] = va_zalloc(GFP_KERNEL);
			if (!vas[area]) {
				pcpu_free_records(vas, vms, nr_vms);
				return nullptr;
			}
		}
	}

	spin_lock(&vmap_area_lock);
	for (area = 0; area < nr_vms; area++) {
		insert_vmap_area(vas[area], &vmap_area_root, &vmap_area_list);
		setup_vmalloc_vm_locked(vms[area], vas[area], VM_ALLOC,
					reinterpret_cast<const void *>(pcpu_get_vm_areas));
	}
	spin_unlock(&vmap_area_lock);

	kfree(vas);
	return vms;
}

extern "C" void pcpu_free_vm_areas(struct vm_struct **vms, int nr_vms)
{
	for (int i = 0; i < nr_vms; i++)
		free_vm_area(vms[i]);
	kfree(vms);
}

/* ---- Reports ---------------------------------------------------------- */

extern "C" bool vmalloc_dump_obj(void *object)
{
	const unsigned long addr = ALIGN_DOWN(reinterpret_cast<unsigned long>(object), PAGE_SIZE);

	/* May be called while the lock is held: never spin on it. */
	if (!spin_trylock(&vmap_area_lock))
		return false;
	struct vmap_area *va = __find_vmap_area(addr, &vmap_area_root);
	if (!va || !va->vm) {
		spin_unlock(&vmap_area_lock);
		return false;
	}
	struct vm_struct *vm = va->vm;
	const unsigned int nr_pages = vm->nr_pages;
	const unsigned long start = reinterpret_cast<unsigned long>(vm->addr);
	const void *caller = vm->caller;
	spin_unlock(&vmap_area_lock);

	pr_cont(" %u-page vmalloc region starting at %#lx allocated at %pS\n", nr_pages, start, caller);
	return true;
}

namespace {

void show_vmap_area(struct seq_buf *m, struct vmap_area *va)
{
	struct vm_struct *v = va->vm;

	if (!v) {
		if (va->flags & VMAP_RAM)
			seq_buf_printf(m, "0x%pK-0x%pK %7ld vm_map_ram\n",
				       reinterpret_cast<void *>(va->va_start),
				       reinterpret_cast<void *>(va->va_end),
				       static_cast<long>(va_size(va)));
		return;
	}

	seq_buf_printf(m, "0x%pK-0x%pK %7ld", v->addr,
		       static_cast<char *>(v->addr) + v->size, static_cast<long>(v->size));
	if (v->caller)
		seq_buf_printf(m, " %pS", v->caller);
	if (v->nr_pages)
		seq_buf_printf(m, " pages=%d", static_cast<int>(v->nr_pages));
	if (v->phys_addr)
		seq_buf_printf(m, " phys=0x%08lx", static_cast<unsigned long>(v->phys_addr));
	if (v->flags & VM_IOREMAP)
		seq_buf_puts(m, " ioremap");
	if (v->flags & VM_ALLOC)
		seq_buf_puts(m, " vmalloc");
	if (v->flags & VM_MAP)
		seq_buf_puts(m, " vmap");
	if (v->flags & VM_USERMAP)
		seq_buf_puts(m, " user");
	if (v->flags & VM_DMA_COHERENT)
		seq_buf_puts(m, " dma-coherent");
	if (v->pages && is_vmalloc_addr(v->pages))
		seq_buf_puts(m, " vpages");
	seq_buf_putc(m, '\n');
}

} // namespace

/*
 * The text of /proc/vmallocinfo for every busy area in address order, then
 * the lazily freed ranges. CALL SITE: proc_vmalloc_init creating
 * "vmallocinfo" (mode 0400) over this once the proc file system exists.
 */
extern "C" void vmallocinfo_show(struct seq_buf *m)
{
	mutex_lock(&vmap_purge_lock);
	spin_lock(&vmap_area_lock);
	struct vmap_area *va;
	list_for_each_entry(va, &vmap_area_list, list)
		show_vmap_area(m, va);
	spin_lock(&purge_vmap_area_lock);
	list_for_each_entry(va, &purge_vmap_area_list, list)
		seq_buf_printf(m, "0x%pK-0x%pK %7ld unpurged vm_area\n",
			       reinterpret_cast<void *>(va->va_start),
			       reinterpret_cast<void *>(va->va_end), static_cast<long>(va_size(va)));
	spin_unlock(&purge_vmap_area_lock);
	spin_unlock(&vmap_area_lock);
	mutex_unlock(&vmap_purge_lock);
}

/* ---- Boot ------------------------------------------------------------- */

extern "C" void __init vm_area_add_early(struct vm_struct *vm)
{
	BUG_ON(vmap_initialized);

	struct vm_struct **p = &vmlist;
	for (struct vm_struct *tmp; (tmp = *p) != nullptr; p = &tmp->next) {
		if (tmp->addr >= vm->addr) {
			BUG_ON(static_cast<char *>(tmp->addr) < static_cast<char *>(vm->addr) + vm->size);
			break;
		}
		BUG_ON(static_cast<char *>(tmp->addr) + tmp->size > vm->addr);
	}
	vm->next = *p;
	*p = vm;
}

/*
 * The lowest multiple of align from VMALLOC_START on where size bytes fit
 * before the next area of the address-sorted list, or 0 when none fits
 * below VMALLOC_END. An area that ends at or below the candidate is passed
 * by: it neither blocks the candidate nor says there is room after it.
 */
extern "C" unsigned long vm_area_early_addr(const struct vm_struct *list, unsigned long size,
					    unsigned long align)
{
	unsigned long addr = ALIGN(VMALLOC_START, align);

	for (const struct vm_struct *cur = list; cur; cur = cur->next) {
		const unsigned long cstart = reinterpret_cast<unsigned long>(cur->addr);
		const unsigned long cend = cstart + cur->size;
		if (cend <= addr)
			continue;
		if (cstart >= addr && cstart - addr >= size)
			break;
		addr = ALIGN(cend, align);
		/* Rounded past the top of the address range. */
		if (addr < cend)
			return 0;
	}
	if (addr > VMALLOC_END || size > VMALLOC_END - addr)
		return 0;
	return addr;
}

extern "C" void __init vm_area_register_early(struct vm_struct *vm, size_t align)
{
	BUG_ON(vmap_initialized);
	const unsigned long addr = vm_area_early_addr(vmlist, vm->size, align);
	BUG_ON(!addr);
	vm->addr = reinterpret_cast<void *>(addr);
	vm->next = nullptr;
	vm_area_add_early(vm);
}

namespace {

void __init vmap_init_free_space(void)
{
	unsigned long vmap_start = 1;
	const unsigned long vmap_end = ULONG_MAX;
	struct vmap_area *busy;

	/* Every gap around the early busy areas becomes a free range. */
	list_for_each_entry(busy, &vmap_area_list, list) {
		if (busy->va_start > vmap_start) {
			struct vmap_area *free = va_zalloc(GFP_NOWAIT);
			if (!WARN_ON_ONCE(!free)) {
				free->va_start = vmap_start;
				free->va_end = busy->va_start;
				insert_vmap_area_augment(free, nullptr, &free_vmap_area_root,
							 &free_vmap_area_list);
			}
		}
		vmap_start = busy->va_end;
	}

	if (vmap_end > vmap_start) {
		struct vmap_area *free = va_zalloc(GFP_NOWAIT);
		if (!WARN_ON_ONCE(!free)) {
			free->va_start = vmap_start;
			free->va_end = vmap_end;
			insert_vmap_area_augment(free, nullptr, &free_vmap_area_root, &free_vmap_area_list);
		}
	}
}

} // namespace

extern "C" void __init vmalloc_init(void)
{
	vmap_area_cachep = kmem_cache_create("vmap_area", sizeof(struct vmap_area),
					     alignof(struct vmap_area), SLAB_PANIC, nullptr);

	int cpu;
	for_each_possible_cpu(cpu) {
		struct vmap_block_queue *vbq = &vmap_block_queue[cpu];

		spin_lock_init(&vbq->lock);
		INIT_LIST_HEAD(&vbq->free);
		xa_init(&vbq->vmap_blocks);
		INIT_WORK(&vfree_deferred[cpu].wq, delayed_vfree_work);
	}
	for (struct vm_struct *tmp = vmlist; tmp; tmp = tmp->next) {
		struct vmap_area *va = va_zalloc(GFP_NOWAIT);
		if (WARN_ON_ONCE(!va))
			continue;
		va->va_start = reinterpret_cast<unsigned long>(tmp->addr);
		va->va_end = va->va_start + tmp->size;
		va->vm = tmp;
		insert_vmap_area(va, &vmap_area_root, &vmap_area_list);
	}

	vmap_init_free_space();
	vmap_initialized = true;
}
