/*
 * The resource trees: every known range of memory addresses and of port
 * numbers, who describes it and who has claimed it.
 *
 * Children of a record are sorted by start and never overlap; a described
 * range may hold busy regions below it. resource_lock guards both trees:
 * queries read, changes write, and nothing sleeps while it is held.
 */
#include <asm/page.h>
#include <vorix/bug.h>
#include <vorix/cmdline.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/ioport.h>
#include <vorix/kernel.h>
#include <vorix/printk.h>
#include <vorix/resource_ext.h>
#include <vorix/sched/debug.h>
#include <vorix/slab.h>
#include <vorix/spinlock.h>
#include <vorix/string.h>

extern "C" {

constinit struct resource ioport_resource = {
	.start = 0,
	.end = IO_SPACE_LIMIT,
	.name = "PCI IO",
	.flags = IORES_TYPE_IO,
	.desc = IORES_DESC_NONE,
	.parent = nullptr,
	.sibling = nullptr,
	.child = nullptr,
};

constinit struct resource iomem_resource = {
	.start = 0,
	.end = ~static_cast<resource_size_t>(0),
	.name = "PCI mem",
	.flags = IORES_TYPE_MEM,
	.desc = IORES_DESC_NONE,
	.parent = nullptr,
	.sibling = nullptr,
	.child = nullptr,
};

constinit int strict_iomem_checks = 0;

} // extern "C"

static constinit DEFINE_RWLOCK(resource_lock);

/*
 * Waiters on a muxed range sleep on muxed_resource_wait until its owner
 * releases it; the wait needs the scheduler, which does not exist yet.
 */

/* Pre-order successor of p, never leaving the subtree below top. */
static resource *next_resource(resource *p, bool skip_children, resource *top)
{
	if (!skip_children && p->child)
		return p->child;
	while (!p->sibling && p->parent) {
		p = p->parent;
		if (p == top)
			return nullptr;
	}
	return p == top ? nullptr : p->sibling;
}

#define for_each_resource(_root, _p, _skip_children) \
	for ((_p) = (_root)->child; (_p); (_p) = next_resource(_p, _skip_children, _root))

static void free_resource(resource *res)
{
	/* Region records come from kmalloc; the allocator reports any other. */
	kfree(res);
}

static resource *alloc_resource(gfp_t flags)
{
	return static_cast<resource *>(kzalloc(sizeof(resource), flags));
}

/*
 * The conflict rule: link new below root unless a child overlaps it. Returns
 * null on success, the first overlapping child, or root itself when the
 * range is inverted or leaves root.
 */
static resource *__request_resource(resource *root, resource *res) REQUIRES(&resource_lock)
{
	resource_size_t start = res->start;
	resource_size_t end = res->end;

	if (end < start || start < root->start || end > root->end)
		return root;
	resource **p = &root->child;
	for (;;) {
		resource *tmp = *p;
		if (!tmp || tmp->start > end) {
			res->sibling = tmp;
			*p = res;
			res->parent = root;
			return nullptr;
		}
		p = &tmp->sibling;
		if (tmp->end < start)
			continue;
		return tmp;
	}
}

static int __release_resource(resource *old, bool release_child) REQUIRES(&resource_lock)
{
	if (!old->parent)
		return -EINVAL;
	resource **p = &old->parent->child;
	for (;;) {
		resource *tmp = *p;
		if (!tmp)
			break;
		if (tmp == old) {
			if (release_child || !tmp->child) {
				*p = tmp->sibling;
			} else {
				resource *chd;
				for (chd = tmp->child;; chd = chd->sibling) {
					chd->parent = tmp->parent;
					if (!chd->sibling)
						break;
				}
				*p = tmp->child;
				chd->sibling = tmp->sibling;
				/* The children belong to the old parent now. */
				old->child = nullptr;
			}
			old->parent = nullptr;
			return 0;
		}
		p = &tmp->sibling;
	}
	return -EINVAL;
}

static void __release_child_resources(resource *r) REQUIRES(&resource_lock)
{
	resource *p = r->child;
	r->child = nullptr;
	while (p) {
		resource *tmp = p;
		p = p->sibling;
		tmp->parent = nullptr;
		tmp->sibling = nullptr;
		__release_child_resources(tmp);
		printk(KERN_DEBUG "release child resource %pR\n", tmp);
		/* Keep the size so the record can be placed again. */
		resource_size_t size = resource_size(tmp);
		tmp->start = 0;
		tmp->end = size - 1;
	}
}

extern "C" void release_child_resources(resource *r)
{
	write_lock(&resource_lock);
	__release_child_resources(r);
	write_unlock(&resource_lock);
}

extern "C" resource *request_resource_conflict(resource *root, resource *res)
{
	write_lock(&resource_lock);
	resource *conflict = __request_resource(root, res);
	write_unlock(&resource_lock);
	return conflict;
}

extern "C" int request_resource(resource *root, resource *res)
{
	return request_resource_conflict(root, res) ? -EBUSY : 0;
}

extern "C" int release_resource(resource *old)
{
	write_lock(&resource_lock);
	int ret = __release_resource(old, true);
	write_unlock(&resource_lock);
	return ret;
}

extern "C" int remove_resource(resource *old)
{
	write_lock(&resource_lock);
	int ret = __release_resource(old, false);
	write_unlock(&resource_lock);
	return ret;
}

/*
 * Insert res below parent, descending into a record that contains it and
 * adopting the run of records that it contains. Returns null or the record
 * in the way.
 */
static resource *__insert_resource(resource *parent, resource *res) REQUIRES(&resource_lock)
{
	resource *first, *next;

	for (;; parent = first) {
		first = __request_resource(parent, res);
		if (!first)
			return first;
		if (first == parent)
			return first;
		if (WARN_ON(first == res)) /* already linked here */
			return first;
		if (first->start > res->start || first->end < res->end)
			break;
		if (first->start == res->start && first->end == res->end)
			break;
	}

	for (next = first;; next = next->sibling) {
		if (next->start < res->start || next->end > res->end)
			return next;
		if (!next->sibling)
			break;
		if (next->sibling->start > res->end)
			break;
	}

	res->parent = parent;
	res->sibling = next->sibling;
	res->child = first;
	next->sibling = nullptr;
	for (next = first; next; next = next->sibling)
		next->parent = res;

	if (parent->child == first) {
		parent->child = res;
	} else {
		next = parent->child;
		while (next->sibling != first)
			next = next->sibling;
		next->sibling = res;
	}
	return nullptr;
}

extern "C" resource *insert_resource_conflict(resource *parent, resource *res)
{
	write_lock(&resource_lock);
	resource *conflict = __insert_resource(parent, res);
	write_unlock(&resource_lock);
	return conflict;
}

extern "C" int insert_resource(resource *parent, resource *res)
{
	return insert_resource_conflict(parent, res) ? -EBUSY : 0;
}

extern "C" void insert_resource_expand_to_fit(resource *root, resource *res)
{
	if (res->parent)
		return;

	write_lock(&resource_lock);
	for (;;) {
		resource *conflict = __insert_resource(root, res);
		if (!conflict || conflict == root)
			break;
		/* Grow until the record in the way fits inside. */
		if (conflict->start < res->start)
			res->start = conflict->start;
		if (conflict->end > res->end)
			res->end = conflict->end;
		printk(KERN_INFO "resource: Expanded resource %s due to conflict with %s\n", res->name,
		       conflict->name);
	}
	write_unlock(&resource_lock);
}

static int __adjust_resource(resource *res, resource_size_t start, resource_size_t size)
	REQUIRES(&resource_lock)
{
	resource *parent = res->parent;
	resource_size_t end = start + size - 1;
	resource *tmp;

	/* An empty or wrapping range would break the tree's order. */
	if (!size || end < start)
		return -EINVAL;
	if (parent) {
		if (start < parent->start || end > parent->end)
			return -EBUSY;
		if (res->sibling && res->sibling->start <= end)
			return -EBUSY;
		tmp = parent->child;
		if (tmp != res) {
			while (tmp->sibling != res)
				tmp = tmp->sibling;
			if (start <= tmp->end)
				return -EBUSY;
		}
	}
	for (tmp = res->child; tmp; tmp = tmp->sibling)
		if (tmp->start < start || tmp->end > end)
			return -EBUSY;

	res->start = start;
	res->end = end;
	return 0;
}

extern "C" int adjust_resource(resource *res, resource_size_t start, resource_size_t size)
{
	write_lock(&resource_lock);
	int ret = __adjust_resource(res, start, size);
	write_unlock(&resource_lock);
	return ret;
}

static resource_size_t simple_align_resource(void *, const resource *avail, resource_size_t,
					     resource_size_t)
{
	return avail->start;
}

static void resource_clip(resource *res, resource_size_t min, resource_size_t max)
{
	if (res->start < min)
		res->start = min;
	if (res->end > max)
		res->end = max;
}

/*
 * Find a free window of size bytes below root for res. old is the record
 * being moved, whose own space counts as free.
 */
static int __find_resource(resource *root, resource *old, resource *res, resource_size_t size,
			   const resource_constraint *constraint) REQUIRES(&resource_lock)
{
	resource *self = root->child;
	resource tmp = *res, avail, alloc;

	tmp.start = root->start;
	/* A first child at the root's start leaves no gap before it. */
	if (self && self->start == root->start) {
		tmp.start = (self == old) ? old->start : self->end + 1;
		self = self->sibling;
	}
	for (;;) {
		if (self)
			tmp.end = (self == old) ? self->end : self->start - 1;
		else
			tmp.end = root->end;

		if (tmp.end >= tmp.start)
			resource_clip(&tmp, constraint->min, constraint->max);
		/* An empty gap, or one emptied by the bounds, is not offered. */
		if (tmp.end >= tmp.start) {
			avail.start = ALIGN(tmp.start, constraint->align);
			avail.end = tmp.end;
			avail.flags = res->flags & ~IORES_FLAG_UNSET;
			/* A start that wrapped while aligning has no room above it. */
			if (avail.start >= tmp.start) {
				alloc.flags = avail.flags;
				alloc.start = constraint->alignf(constraint->alignf_data, &avail, size,
								 constraint->align);
				alloc.end = alloc.start + size - 1;
				if (alloc.start <= alloc.end && resource_contains(&avail, &alloc)) {
					res->start = alloc.start;
					res->end = alloc.end;
					return 0;
				}
			}
		}
		if (!self || self->end == root->end)
			break;
		if (self != old)
			tmp.start = self->end + 1;
		self = self->sibling;
	}
	return -EBUSY;
}

static int reallocate_resource(resource *root, resource *old, resource_size_t newsize,
			       const resource_constraint *constraint)
{
	resource res = *old;

	write_lock_guard guard(&resource_lock);
	int err = __find_resource(root, old, &res, newsize, constraint);
	if (err)
		return err;
	if (resource_contains(&res, old)) {
		old->start = res.start;
		old->end = res.end;
		return 0;
	}
	if (old->child)
		return -EBUSY;
	if (resource_contains(old, &res)) {
		old->start = res.start;
		old->end = res.end;
		return 0;
	}
	__release_resource(old, true);
	*old = res;
	/* The window was free apart from old itself. */
	resource *conflict = __request_resource(root, old);
	WARN_ON(conflict);
	return conflict ? -EBUSY : 0;
}

extern "C" int allocate_resource(resource *root, resource *res, resource_size_t size,
				 resource_size_t min, resource_size_t max, resource_size_t align,
				 resource_alignf alignf, void *alignf_data)
{
	if (!align)
		align = 1;
	if (align & (align - 1))
		return -EINVAL;

	resource_constraint constraint = {
		.min = min,
		.max = max,
		.align = align,
		.alignf = alignf ? alignf : simple_align_resource,
		.alignf_data = alignf_data,
	};

	if (res->parent)
		return reallocate_resource(root, res, size, &constraint);

	write_lock(&resource_lock);
	int err = __find_resource(root, nullptr, res, size, &constraint);
	if (err >= 0 && __request_resource(root, res))
		err = -EBUSY;
	write_unlock(&resource_lock);
	return err;
}

extern "C" resource *lookup_resource(resource *root, resource_size_t start)
{
	resource *res;

	read_lock(&resource_lock);
	for (res = root->child; res; res = res->sibling)
		if (res->start == start)
			break;
	read_unlock(&resource_lock);
	return res;
}

extern "C" resource_size_t resource_alignment(resource *res)
{
	switch (res->flags & (IORES_FLAG_SIZEALIGN | IORES_FLAG_STARTALIGN)) {
	case IORES_FLAG_SIZEALIGN:
		return resource_size(res);
	case IORES_FLAG_STARTALIGN:
		return res->start;
	default:
		return 0;
	}
}

static void __reserve_region_with_split(resource *root, resource_size_t start, resource_size_t end,
					const char *name) REQUIRES(&resource_lock)
{
	resource *parent = root;
	resource *res = alloc_resource(GFP_ATOMIC);
	resource *next_res = nullptr;
	unsigned long type = resource_type(root);

	if (!res)
		return;
	res->name = name;
	res->start = start;
	res->end = end;
	res->flags = type | IORES_FLAG_BUSY;
	res->desc = IORES_DESC_NONE;

	for (;;) {
		resource *conflict = __request_resource(parent, res);
		if (!conflict) {
			if (!next_res)
				break;
			res = next_res;
			next_res = nullptr;
			continue;
		}
		/* Nothing of this piece is free. */
		if (conflict->start <= res->start && conflict->end >= res->end) {
			free_resource(res);
			if (WARN_ON(next_res))
				free_resource(next_res);
			break;
		}
		if (conflict->start > res->start) {
			/* Keep the part before the conflict; try the part after it next. */
			end = res->end;
			res->end = conflict->start - 1;
			if (conflict->end < end) {
				next_res = alloc_resource(GFP_ATOMIC);
				if (!next_res) {
					free_resource(res);
					break;
				}
				next_res->name = name;
				next_res->start = conflict->end + 1;
				next_res->end = end;
				next_res->flags = type | IORES_FLAG_BUSY;
				next_res->desc = IORES_DESC_NONE;
			}
		} else {
			res->start = conflict->end + 1;
		}
	}
}

extern "C" void __init reserve_region_with_split(resource *root, resource_size_t start,
						 resource_size_t end, const char *name)
{
	bool abort = false;

	write_lock(&resource_lock);
	if (root->start > start || root->end < end) {
		printk(KERN_ERR "resource: requested range [0x%llx-0x%llx] not in root %pr\n",
		       static_cast<unsigned long long>(start), static_cast<unsigned long long>(end), root);
		if (start > root->end || end < root->start) {
			abort = true;
		} else {
			if (end > root->end)
				end = root->end;
			if (start < root->start)
				start = root->start;
			printk(KERN_ERR "resource: fixing request to [0x%llx-0x%llx]\n",
			       static_cast<unsigned long long>(start), static_cast<unsigned long long>(end));
		}
		dump_stack();
	}
	if (!abort)
		__reserve_region_with_split(root, start, end, name);
	write_unlock(&resource_lock);
}

/* Region records. */

static int __request_region_locked(resource *res, resource *parent, resource_size_t start,
				   resource_size_t n, const char *name, int flags) REQUIRES(&resource_lock)
{
	res->name = name;
	res->start = start;
	res->end = start + n - 1;

	for (;;) {
		res->flags = resource_type(parent) | resource_ext_type(parent);
		res->flags |= IORES_FLAG_BUSY | static_cast<unsigned long>(flags);
		res->desc = parent->desc;

		resource *conflict = __request_resource(parent, res);
		if (!conflict)
			break;
		if (parent == &iomem_resource && conflict->desc == IORES_DESC_DEVICE_PRIVATE_MEMORY) {
			printk(KERN_WARNING "resource: Unaddressable device %s %pR conflicts with %pR",
			       conflict->name, conflict, res);
		}
		if (conflict != parent && !(conflict->flags & IORES_FLAG_BUSY)) {
			/* Regions nest inside the ranges that describe them. */
			parent = conflict;
			continue;
		}
		if (conflict->flags & static_cast<unsigned long>(flags) & IORES_FLAG_MUXED) {
			/*
			 * The owner of a muxed range hands it on when it releases it:
			 * wait on muxed_resource_wait and retry. Without a scheduler
			 * nobody else can run to release it, so the request fails
			 * rather than waiting for ever.
			 */
			return -EBUSY;
		}
		return -EBUSY;
	}
	return 0;
}

extern "C" resource *__request_region(resource *parent, resource_size_t start, resource_size_t n,
				      const char *name, int flags)
{
	/* Allocated before the lock: the allocation may sleep. */
	resource *res = alloc_resource(GFP_KERNEL);
	if (!res)
		return nullptr;

	write_lock(&resource_lock);
	int ret = __request_region_locked(res, parent, start, n, name, flags);
	write_unlock(&resource_lock);

	if (ret) {
		free_resource(res);
		return nullptr;
	}
	/* revoke_iomem(res) for the memory tree: needs the iomem pseudo file system. */
	return res;
}

extern "C" void __release_region(resource *parent, resource_size_t start, resource_size_t n)
{
	resource **p = &parent->child;
	resource_size_t end = start + n - 1;
	resource *found = nullptr;

	{
		write_lock_guard guard(&resource_lock);
		for (resource *res = *p; res; res = *p) {
			if (res->start <= start && res->end >= end) {
				if (!(res->flags & IORES_FLAG_BUSY)) {
					p = &res->child;
					continue;
				}
				if (res->start == start && res->end == end) {
					*p = res->sibling;
					found = res;
				}
				break;
			}
			p = &res->sibling;
		}
	}
	if (found) {
		/* wake_up(&muxed_resource_wait) for a muxed record: needs the scheduler. */
		free_resource(found);
		return;
	}

	printk(KERN_WARNING "resource: Trying to free nonexistent resource <%pa-%pa>\n", &start, &end);
}

/* Queries on the memory tree. */

static bool is_type_match(const resource *p, unsigned long flags, unsigned long desc)
{
	return (p->flags & flags) == flags && (desc == IORES_DESC_NONE || desc == p->desc);
}

extern "C" int region_intersects(resource_size_t start, size_t size, unsigned long flags,
				 unsigned long desc)
{
	int type = 0, other = 0;

	if (!size)
		return REGION_DISJOINT;
	resource res = {};
	res.start = start;
	res.end = start + size - 1;
	if (res.end < start)
		res.end = ~static_cast<resource_size_t>(0);

	read_lock(&resource_lock);
	for (resource *p = iomem_resource.child; p; p = p->sibling) {
		if (!resource_overlaps(p, &res))
			continue;
		if (is_type_match(p, flags, desc)) {
			type++;
			continue;
		}
		/*
		 * A non-matching record may hold matching ones: the part of the
		 * range inside it counts as matched only when they cover it from
		 * its low end up without a hole.
		 */
		bool covered = false;
		resource_size_t ostart = max(res.start, p->start);
		resource_size_t oend = min(res.end, p->end);
		resource *dp;
		for_each_resource(p, dp, false) {
			if (!resource_overlaps(dp, &res))
				continue;
			if (!is_type_match(dp, flags, desc))
				continue;
			type++;
			if (dp->start > ostart)
				break;
			if (dp->end >= oend) {
				covered = true;
				break;
			}
			ostart = max(ostart, dp->end + 1);
		}
		if (!covered)
			other++;
	}
	read_unlock(&resource_lock);

	if (type == 0)
		return REGION_DISJOINT;
	if (other == 0)
		return REGION_INTERSECTS;
	return REGION_MIXED;
}

/*
 * The first record (pre-order) overlapping [start, end] that has all of
 * flags and the wanted desc, as a copy clipped to the range.
 */
static int find_next_iomem_res(u64 start, u64 end, unsigned long flags, unsigned long desc,
			       resource *res)
{
	resource *p;
	bool skip_children = false;

	if (start >= end)
		return -EINVAL;

	read_lock(&resource_lock);
	for (p = iomem_resource.child; p; p = next_resource(p, skip_children, &iomem_resource)) {
		if (p->start > end) {
			p = nullptr;
			break;
		}
		/* A record ending below the range has nothing for us below it. */
		skip_children = p->end < start;
		if (skip_children)
			continue;
		if (is_type_match(p, flags, desc))
			break;
	}
	if (p) {
		*res = {};
		res->start = static_cast<resource_size_t>(max<u64>(start, p->start));
		res->end = static_cast<resource_size_t>(min<u64>(end, p->end));
		res->flags = p->flags;
		res->desc = p->desc;
		res->parent = p->parent;
	}
	read_unlock(&resource_lock);
	return p ? 0 : -ENODEV;
}

static int __walk_iomem_res_desc(u64 start, u64 end, unsigned long flags, unsigned long desc,
				 void *arg, int (*func)(resource *, void *))
{
	resource res;
	int ret = -EINVAL;

	while (start < end && !find_next_iomem_res(start, end, flags, desc, &res)) {
		ret = func(&res, arg);
		if (ret)
			break;
		/* 64-bit, so a record ending at the top of the space ends the walk. */
		start = static_cast<u64>(res.end) + 1;
	}
	return ret;
}

extern "C" int walk_iomem_res_desc(unsigned long desc, unsigned long flags, u64 start, u64 end,
				   void *arg, int (*func)(resource *, void *))
{
	return __walk_iomem_res_desc(start, end, flags, desc, arg, func);
}

extern "C" int walk_system_ram_res(u64 start, u64 end, void *arg, int (*func)(resource *, void *))
{
	return __walk_iomem_res_desc(start, end, IORES_SYSTEM_RAM | IORES_FLAG_BUSY, IORES_DESC_NONE,
				     arg, func);
}

extern "C" int walk_mem_res(u64 start, u64 end, void *arg, int (*func)(resource *, void *))
{
	return __walk_iomem_res_desc(start, end, IORES_TYPE_MEM | IORES_FLAG_BUSY, IORES_DESC_NONE,
				     arg, func);
}

extern "C" int walk_system_ram_range(unsigned long start_pfn, unsigned long nr_pages, void *arg,
				     int (*func)(unsigned long, unsigned long, void *))
{
	u64 start = static_cast<u64>(start_pfn) << PAGE_SHIFT;
	u64 end = ((static_cast<u64>(start_pfn) + nr_pages) << PAGE_SHIFT) - 1;
	resource res;
	int ret = -EINVAL;

	while (start < end &&
	       !find_next_iomem_res(start, end, IORES_SYSTEM_RAM | IORES_FLAG_BUSY, IORES_DESC_NONE, &res)) {
		/* Whole pages only. */
		u64 pfn = (static_cast<u64>(res.start) + PAGE_SIZE - 1) >> PAGE_SHIFT;
		u64 end_pfn = (static_cast<u64>(res.end) + 1) >> PAGE_SHIFT;
		if (end_pfn > pfn)
			ret = func(static_cast<unsigned long>(pfn), static_cast<unsigned long>(end_pfn - pfn), arg);
		if (ret)
			break;
		start = static_cast<u64>(res.end) + 1;
	}
	return ret;
}

static int __is_ram(unsigned long, unsigned long, void *)
{
	return 1;
}

extern "C" int page_is_ram(unsigned long pfn)
{
	return walk_system_ram_range(pfn, 1, nullptr, __is_ram) == 1;
}

extern "C" int iomem_map_sanity_check(resource_size_t addr, unsigned long size)
{
	resource_size_t end = addr + size - 1;
	resource *p;
	int err = 0;

	read_lock(&resource_lock);
	for_each_resource(&iomem_resource, p, false) {
		if (p->start > end || p->end < addr)
			continue;
		/* Within the pages of one record is fine, and so is a claimed region. */
		if ((p->start >> PAGE_SHIFT) <= (addr >> PAGE_SHIFT) &&
		    (p->end >> PAGE_SHIFT) >= (end >> PAGE_SHIFT))
			continue;
		if (p->flags & IORES_FLAG_BUSY)
			continue;
		printk(KERN_WARNING
		       "resource: resource sanity check: requesting [mem %pa-%pa], which spans more than %s %pR\n",
		       &addr, &end, p->name, p);
		err = -1;
		break;
	}
	read_unlock(&resource_lock);
	return err;
}

extern "C" bool iomem_is_exclusive(u64 addr)
{
	u64 first = addr & ~static_cast<u64>(PAGE_SIZE - 1);
	u64 last = first + PAGE_SIZE - 1;
	bool skip_children = false, err = false;
	resource *p;

	read_lock(&resource_lock);
	for_each_resource(&iomem_resource, p, skip_children) {
		if (p->start > last)
			break;
		if (p->end < first) {
			skip_children = true;
			continue;
		}
		skip_children = false;
		/* System RAM the kernel keeps for itself is never mapped by user space. */
		if ((p->flags & IORES_SYSTEM_RAM) == IORES_SYSTEM_RAM && (p->flags & IORES_FLAG_EXCLUSIVE)) {
			err = true;
			break;
		}
		if (!strict_iomem_checks || !(p->flags & IORES_FLAG_BUSY))
			continue;
		if (p->flags & IORES_FLAG_EXCLUSIVE) {
			err = true;
			break;
		}
	}
	read_unlock(&resource_lock);
	return err;
}

/* Resource lists. */

extern "C" resource_entry *resource_list_create_entry(resource *res, size_t extra_size)
{
	auto *entry = static_cast<resource_entry *>(kzalloc(sizeof(resource_entry) + extra_size, GFP_KERNEL));
	if (entry) {
		INIT_LIST_HEAD(&entry->node);
		entry->res = res ? res : &entry->__res;
	}
	return entry;
}

extern "C" void resource_list_free(list_head *head)
{
	list_head *pos = head->next;
	while (pos != head) {
		list_head *next = pos->next;
		resource_entry *entry = container_of(pos, resource_entry, node);
		list_del(&entry->node);
		kfree(entry);
		pos = next;
	}
}

/* ---- Boot options ------------------------------------------------------- */

extern "C" int __init reserve_ranges(char *str, struct resource *table, int max, int *reserved)
{
	for (;;) {
		int start, count;

		if (get_option(&str, &start) != GET_OPTION_COMMA)
			break;
		if (get_option(&str, &count) == GET_OPTION_NONE)
			break;
		if (*reserved >= max)
			continue;

		struct resource *res = table + *reserved;
		struct resource *parent;
		auto io_start = static_cast<resource_size_t>(static_cast<unsigned int>(start));
		/* Below 64 KiB a range is taken for port numbers. */
		if (io_start < 0x10000) {
			res->flags = IORES_TYPE_IO;
			parent = &ioport_resource;
		} else {
			res->flags = IORES_TYPE_MEM;
			parent = &iomem_resource;
		}
		res->name = "reserved";
		res->start = io_start;
		res->end = io_start + static_cast<unsigned int>(count) - 1;
		res->flags |= IORES_FLAG_BUSY;
		res->desc = IORES_DESC_NONE;
		res->child = nullptr;
		/* A range that does not fit the tree takes no slot. */
		if (request_resource(parent, res) == 0)
			(*reserved)++;
	}
	return 1;
}

namespace {

constexpr int MAXRESERVE = 4;

/* "reserve=start,count[,start,count...]": ranges no driver may claim. */
int __init reserve_setup(char *str)
{
	/* Linked into the trees for good: not start-up memory. */
	static struct resource reserve[MAXRESERVE];
	static int reserved;

	return reserve_ranges(str, reserve, MAXRESERVE, &reserved);
}
__setup("reserve=", reserve_setup);

} // namespace

/* "iomem=relaxed" or "iomem=strict"; strict wins when both are named. */
extern "C" int __init strict_iomem(char *str)
{
	if (strstr(str, "relaxed"))
		strict_iomem_checks = 0;
	if (strstr(str, "strict"))
		strict_iomem_checks = 1;
	return 1;
}
__setup("iomem=", strict_iomem);
