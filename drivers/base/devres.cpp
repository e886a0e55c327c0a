/*
 * Device-managed resources. Each device keeps its records oldest first;
 * releasing walks them newest first. Groups are bracketed by two marker
 * nodes so that a driver can undo part of what it set up.
 */
#include <vorix/device.h>
#include <vorix/devres.h>
#include <vorix/gfp.h>
#include <vorix/percpu.h>
#include <vorix/sections.h>
#include <vorix/slab.h>
#include <vorix/spinlock.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

#include "base.h"

struct devres_node {
	struct list_head entry;
	dr_release_t release;
	const char *name;
	size_t size;
};

/* The data area starts at the DMA alignment, so managed buffers may be
 * handed to devices. */
#define DEVRES_DATA_OFFSET 128

struct devres {
	struct devres_node node;
	alignas(DEVRES_DATA_OFFSET) u8 data[];
};
static_assert(offsetof(struct devres, data) == DEVRES_DATA_OFFSET);

struct devres_group {
	struct devres_node node[2];
	void *id;
	int color; /* scratch while releasing a range */
};

static inline struct devres *data_to_devres(const void *data)
{
	return const_cast<struct devres *>(
		reinterpret_cast<const struct devres *>(static_cast<const u8 *>(data) - DEVRES_DATA_OFFSET));
}

static void set_node_dbginfo(struct devres_node *node, const char *name, size_t size)
{
	node->name = name;
	node->size = size;
}

static void devres_trace(struct device *dev, struct devres_node *node, const char *op)
{
	/* CALL SITE: trace_devres_log(dev, op, node, node->name, node->size)
	 * once trace events exist. */
}

/* Group markers release nothing of their own. */
static void group_open_release(struct device *dev, void *res) {}
static void group_close_release(struct device *dev, void *res) {}

static struct devres_group *node_to_group(struct devres_node *node)
{
	if (node->release == &group_open_release)
		return container_of(node, struct devres_group, node[0]);
	if (node->release == &group_close_release)
		return container_of(node, struct devres_group, node[1]);
	return nullptr;
}

static bool check_dr_size(size_t size, size_t *tot_size)
{
	if (__builtin_add_overflow(sizeof(struct devres), size, tot_size))
		return false;
	*tot_size = kmalloc_size_roundup(*tot_size);
	return true;
}

static struct devres *alloc_dr(dr_release_t release, size_t size, gfp_t gfp, int nid)
{
	size_t tot_size;
	struct devres *dr;

	if (!check_dr_size(size, &tot_size))
		return nullptr;

	dr = static_cast<struct devres *>(kmalloc_node(tot_size, gfp, nid));
	if (!dr)
		return nullptr;

	/* The header is always cleared; the data only when asked. */
	memset(dr, 0, offsetof(struct devres, data));
	INIT_LIST_HEAD(&dr->node.entry);
	dr->node.release = release;
	return dr;
}

static void add_dr(struct device *dev, struct devres_node *node)
{
	devres_trace(dev, node, "ADD");
	BUG_ON(!list_empty(&node->entry));
	list_add_tail(&node->entry, &dev->devres_head);
}

static void replace_dr(struct device *dev, struct devres_node *old, struct devres_node *new_)
{
	devres_trace(dev, old, "REPLACE");
	BUG_ON(!list_empty(&new_->entry));
	list_replace(&old->entry, &new_->entry);
}

extern "C" void *__devres_alloc_node(dr_release_t release, size_t size, gfp_t gfp, int nid, const char *name)
{
	struct devres *dr = alloc_dr(release, size, gfp | __GFP_ZERO, nid);

	if (unlikely(!dr))
		return nullptr;
	set_node_dbginfo(&dr->node, name, size);
	return dr->data;
}

extern "C" void devres_free(void *res)
{
	if (res) {
		struct devres *dr = data_to_devres(res);
		BUG_ON(!list_empty(&dr->node.entry));
		kfree(dr);
	}
}

extern "C" void devres_add(struct device *dev, void *res)
{
	struct devres *dr = data_to_devres(res);
	unsigned long flags;

	spin_lock_irqsave(&dev->devres_lock, flags);
	add_dr(dev, &dr->node);
	spin_unlock_irqrestore(&dev->devres_lock, flags);
}

static struct devres *find_dr(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	struct devres_node *node;

	list_for_each_entry_reverse(node, &dev->devres_head, entry) {
		struct devres *dr = container_of(node, struct devres, node);

		if (node->release != release)
			continue;
		if (match && !match(dev, dr->data, match_data))
			continue;
		return dr;
	}
	return nullptr;
}

extern "C" void devres_for_each_res(struct device *dev, dr_release_t release, dr_match_t match,
				    void *match_data, void (*fn)(struct device *, void *, void *), void *data)
{
	struct devres_node *node;
	struct devres_node *tmp;
	unsigned long flags;

	if (!fn)
		return;

	spin_lock_irqsave(&dev->devres_lock, flags);
	list_for_each_entry_safe_reverse(node, tmp, &dev->devres_head, entry) {
		struct devres *dr = container_of(node, struct devres, node);

		if (node->release != release)
			continue;
		if (match && !match(dev, dr->data, match_data))
			continue;
		fn(dev, dr->data, data);
	}
	spin_unlock_irqrestore(&dev->devres_lock, flags);
}

extern "C" void *devres_find(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	unsigned long flags;

	spin_lock_irqsave(&dev->devres_lock, flags);
	struct devres *dr = find_dr(dev, release, match, match_data);
	spin_unlock_irqrestore(&dev->devres_lock, flags);
	return dr ? dr->data : nullptr;
}

extern "C" void *devres_get(struct device *dev, void *new_res, dr_match_t match, void *match_data)
{
	struct devres *new_dr = data_to_devres(new_res);
	struct devres *dr;
	unsigned long flags;

	spin_lock_irqsave(&dev->devres_lock, flags);
	dr = find_dr(dev, new_dr->node.release, match, match_data);
	if (!dr) {
		add_dr(dev, &new_dr->node);
		dr = new_dr;
		new_res = nullptr;
	}
	spin_unlock_irqrestore(&dev->devres_lock, flags);
	devres_free(new_res);
	return dr->data;
}

extern "C" void *devres_remove(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	unsigned long flags;

	spin_lock_irqsave(&dev->devres_lock, flags);
	struct devres *dr = find_dr(dev, release, match, match_data);
	if (dr) {
		list_del_init(&dr->node.entry);
		devres_trace(dev, &dr->node, "REM");
	}
	spin_unlock_irqrestore(&dev->devres_lock, flags);
	return dr ? dr->data : nullptr;
}

extern "C" int devres_destroy(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	void *res = devres_remove(dev, release, match, match_data);

	if (unlikely(!res))
		return -ENOENT;
	devres_free(res);
	return 0;
}

extern "C" int devres_release(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	void *res = devres_remove(dev, release, match, match_data);

	if (unlikely(!res))
		return -ENOENT;
	release(dev, res);
	devres_free(res);
	return 0;
}

/* Moves the range [first, end) to todo, keeping the group markers whose
 * group is only partly inside it. Called with devres_lock held. */
static int remove_nodes(struct device *dev, struct list_head *first, struct list_head *end,
			struct list_head *todo)
{
	struct devres_node *node;
	struct devres_node *n;
	int cnt = 0;
	int nr_groups = 0;

	/* First pass: plain resources go; markers are counted and reset. */
	node = list_entry(first, struct devres_node, entry);
	list_for_each_entry_safe_from(node, n, end, entry) {
		struct devres_group *grp = node_to_group(node);

		if (grp) {
			grp->color = 0;
			nr_groups++;
		} else {
			if (&node->entry == first)
				first = first->next;
			list_move_tail(&node->entry, todo);
			cnt++;
		}
	}

	if (!nr_groups)
		return cnt;

	/* Second pass: a group with both markers in the range, or an open
	 * group whose open marker is in it, goes too. */
	node = list_entry(first, struct devres_node, entry);
	list_for_each_entry_safe_from(node, n, end, entry) {
		struct devres_group *grp = node_to_group(node);

		BUG_ON(!grp || list_empty(&grp->node[0].entry));

		grp->color++;
		if (list_empty(&grp->node[1].entry))
			grp->color++;

		BUG_ON(grp->color <= 0 || grp->color > 2);
		if (grp->color == 2) {
			list_move_tail(&grp->node[0].entry, todo);
			list_del_init(&grp->node[1].entry);
		}
	}
	return cnt;
}

static void release_nodes(struct device *dev, struct list_head *todo)
{
	struct devres_node *node;
	struct devres_node *tmp;

	list_for_each_entry_safe_reverse(node, tmp, todo, entry) {
		devres_trace(dev, node, "REL");
		if (struct devres_group *grp = node_to_group(node)) {
			grp->node[0].release(dev, nullptr);
			kfree(grp);
		} else {
			struct devres *dr = container_of(node, struct devres, node);
			node->release(dev, dr->data);
			kfree(dr);
		}
	}
}

extern "C" int devres_release_all(struct device *dev)
{
	unsigned long flags;
	LIST_HEAD(todo);
	int cnt;

	/* Never initialised: nothing to walk. */
	if (WARN_ON(dev->devres_head.next == nullptr))
		return -ENODEV;
	if (list_empty(&dev->devres_head))
		return 0;

	spin_lock_irqsave(&dev->devres_lock, flags);
	cnt = remove_nodes(dev, dev->devres_head.next, &dev->devres_head, &todo);
	spin_unlock_irqrestore(&dev->devres_lock, flags);

	release_nodes(dev, &todo);
	return cnt;
}

extern "C" void *devres_open_group(struct device *dev, void *id, gfp_t gfp)
{
	auto *grp = static_cast<struct devres_group *>(kmalloc(sizeof(struct devres_group), gfp));
	unsigned long flags;

	if (unlikely(!grp))
		return nullptr;

	grp->node[0].release = &group_open_release;
	grp->node[1].release = &group_close_release;
	INIT_LIST_HEAD(&grp->node[0].entry);
	INIT_LIST_HEAD(&grp->node[1].entry);
	set_node_dbginfo(&grp->node[0], "grp<", 0);
	set_node_dbginfo(&grp->node[1], "grp>", 0);
	grp->id = id ? id : grp;
	grp->color = 0;

	spin_lock_irqsave(&dev->devres_lock, flags);
	add_dr(dev, &grp->node[0]);
	spin_unlock_irqrestore(&dev->devres_lock, flags);
	return grp->id;
}

/* The group with this id, or the innermost open one for a null id. */
static struct devres_group *find_group(struct device *dev, void *id)
{
	struct devres_node *node;

	list_for_each_entry_reverse(node, &dev->devres_head, entry) {
		struct devres_group *grp;

		if (node->release != &group_open_release)
			continue;
		grp = container_of(node, struct devres_group, node[0]);
		if (id) {
			if (grp->id == id)
				return grp;
		} else if (list_empty(&grp->node[1].entry)) {
			return grp;
		}
	}
	return nullptr;
}

extern "C" void devres_close_group(struct device *dev, void *id)
{
	unsigned long flags;

	spin_lock_irqsave(&dev->devres_lock, flags);
	struct devres_group *grp = find_group(dev, id);
	if (grp)
		add_dr(dev, &grp->node[1]);
	else
		WARN_ON(1);
	spin_unlock_irqrestore(&dev->devres_lock, flags);
}

extern "C" void devres_remove_group(struct device *dev, void *id)
{
	unsigned long flags;

	spin_lock_irqsave(&dev->devres_lock, flags);
	struct devres_group *grp = find_group(dev, id);
	if (grp) {
		list_del_init(&grp->node[0].entry);
		list_del_init(&grp->node[1].entry);
		devres_trace(dev, &grp->node[0], "REM");
	} else {
		WARN_ON(1);
	}
	spin_unlock_irqrestore(&dev->devres_lock, flags);
	kfree(grp);
}

extern "C" int devres_release_group(struct device *dev, void *id)
{
	unsigned long flags;
	LIST_HEAD(todo);
	int cnt = 0;

	spin_lock_irqsave(&dev->devres_lock, flags);
	struct devres_group *grp = find_group(dev, id);
	if (grp) {
		struct list_head *first = &grp->node[0].entry;
		struct list_head *end = &dev->devres_head;

		if (!list_empty(&grp->node[1].entry))
			end = grp->node[1].entry.next;

		cnt = remove_nodes(dev, first, end, &todo);
		spin_unlock_irqrestore(&dev->devres_lock, flags);
		release_nodes(dev, &todo);
	} else if (list_empty(&dev->devres_head)) {
		/* The device is being torn down and took the group with it. */
		spin_unlock_irqrestore(&dev->devres_lock, flags);
	} else {
		WARN_ON(1);
		spin_unlock_irqrestore(&dev->devres_lock, flags);
	}
	return cnt;
}

/* ---- actions ---- */

struct action_devres {
	void *data;
	void (*action)(void *);
};

static int devm_action_match(struct device *dev, void *res, void *p)
{
	auto *devres = static_cast<struct action_devres *>(res);
	auto *target = static_cast<struct action_devres *>(p);

	return devres->action == target->action && devres->data == target->data;
}

static void devm_action_release(struct device *dev, void *res)
{
	auto *devres = static_cast<struct action_devres *>(res);

	devres->action(devres->data);
}

extern "C" int __devm_add_action(struct device *dev, void (*action)(void *), void *data, const char *name)
{
	auto *devres = static_cast<struct action_devres *>(
		__devres_alloc_node(devm_action_release, sizeof(struct action_devres), GFP_KERNEL, NUMA_NO_NODE,
				    name));
	if (!devres)
		return -ENOMEM;
	devres->data = data;
	devres->action = action;
	devres_add(dev, devres);
	return 0;
}

extern "C" void devm_remove_action(struct device *dev, void (*action)(void *), void *data)
{
	struct action_devres devres = { .data = data, .action = action };

	WARN_ON(devres_destroy(dev, devm_action_release, devm_action_match, &devres));
}

extern "C" void devm_release_action(struct device *dev, void (*action)(void *), void *data)
{
	struct action_devres devres = { .data = data, .action = action };

	WARN_ON(devres_release(dev, devm_action_release, devm_action_match, &devres));
}

/* ---- managed memory ---- */

/* Freeing the record frees the buffer; nothing else to undo. */
static void devm_kmalloc_release(struct device *dev, void *res) {}

static int devm_kmalloc_match(struct device *dev, void *res, void *data)
{
	return res == data;
}

extern "C" void *devm_kmalloc(struct device *dev, size_t size, gfp_t gfp)
{
	struct devres *dr;

	if (unlikely(!size))
		return ZERO_SIZE_PTR;

	dr = alloc_dr(devm_kmalloc_release, size, gfp, NUMA_NO_NODE);
	if (unlikely(!dr))
		return nullptr;

	set_node_dbginfo(&dr->node, "devm_kzalloc_release", size);
	devres_add(dev, dr->data);
	return dr->data;
}

extern "C" void *devm_krealloc(struct device *dev, void *ptr, size_t new_size, gfp_t gfp)
{
	size_t total_new_size;
	size_t total_old_size;
	struct devres *old_dr;
	struct devres *new_dr;
	unsigned long flags;

	if (unlikely(!new_size)) {
		devm_kfree(dev, ptr);
		return ZERO_SIZE_PTR;
	}

	if (unlikely(ZERO_OR_NULL_PTR(ptr)))
		return devm_kmalloc(dev, new_size, gfp);

	if (WARN_ON(is_kernel_rodata(ptr)))
		/* A constant string handed out by devm_kstrdup_const. */
		return nullptr;

	if (!check_dr_size(new_size, &total_new_size))
		return nullptr;

	total_old_size = ksize(data_to_devres(ptr));
	if (total_old_size == 0) {
		WARN(1, "Pointer doesn't point to dynamically allocated memory.");
		return nullptr;
	}

	if (total_new_size <= total_old_size)
		return ptr;

	new_dr = alloc_dr(devm_kmalloc_release, new_size, gfp, NUMA_NO_NODE);
	if (!new_dr)
		return nullptr;
	set_node_dbginfo(&new_dr->node, "devm_krealloc_release", new_size);

	spin_lock_irqsave(&dev->devres_lock, flags);
	old_dr = find_dr(dev, devm_kmalloc_release, devm_kmalloc_match, ptr);
	if (!old_dr) {
		spin_unlock_irqrestore(&dev->devres_lock, flags);
		kfree(new_dr);
		WARN(1, "Memory chunk not managed or managed by a different device.");
		return nullptr;
	}
	replace_dr(dev, &old_dr->node, &new_dr->node);
	spin_unlock_irqrestore(&dev->devres_lock, flags);

	/* No one else can use the old buffer once it is off the list. */
	memcpy(new_dr->data, old_dr->data, total_old_size - offsetof(struct devres, data));
	kfree(old_dr);
	return new_dr->data;
}

extern "C" char *devm_kstrdup(struct device *dev, const char *s, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t size = strlen(s) + 1;
	auto *buf = static_cast<char *>(devm_kmalloc(dev, size, gfp));
	if (buf)
		memcpy(buf, s, size);
	return buf;
}

extern "C" const char *devm_kstrdup_const(struct device *dev, const char *s, gfp_t gfp)
{
	if (is_kernel_rodata(s))
		return s;
	return devm_kstrdup(dev, s, gfp);
}

extern "C" char *devm_kvasprintf(struct device *dev, gfp_t gfp, const char *fmt, va_list ap)
{
	va_list aq;

	va_copy(aq, ap);
	unsigned int len = vsnprintf(nullptr, 0, fmt, aq);
	va_end(aq);

	auto *p = static_cast<char *>(devm_kmalloc(dev, len + 1, gfp));
	if (!p)
		return nullptr;
	vsnprintf(p, len + 1, fmt, ap);
	return p;
}

extern "C" char *devm_kasprintf(struct device *dev, gfp_t gfp, const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	char *p = devm_kvasprintf(dev, gfp, fmt, ap);
	va_end(ap);
	return p;
}

extern "C" void devm_kfree(struct device *dev, const void *p)
{
	/* Null, zero-size and constant strings were never managed. */
	if (unlikely(ZERO_OR_NULL_PTR(p) || is_kernel_rodata(p)))
		return;
	int rc = devres_destroy(dev, devm_kmalloc_release, devm_kmalloc_match, const_cast<void *>(p));
	WARN_ON(rc);
}

extern "C" void *devm_kmemdup(struct device *dev, const void *src, size_t len, gfp_t gfp)
{
	void *p = devm_kmalloc(dev, len, gfp);

	if (p)
		memcpy(p, src, len);
	return p;
}

struct pages_devres {
	unsigned long addr;
	unsigned int order;
};

static int devm_pages_match(struct device *dev, void *res, void *p)
{
	return static_cast<struct pages_devres *>(res)->addr == static_cast<struct pages_devres *>(p)->addr;
}

static void devm_pages_release(struct device *dev, void *res)
{
	auto *devres = static_cast<struct pages_devres *>(res);

	free_pages(devres->addr, devres->order);
}

extern "C" unsigned long devm_get_free_pages(struct device *dev, gfp_t gfp_mask, unsigned int order)
{
	unsigned long addr = __get_free_pages(gfp_mask, order);

	if (unlikely(!addr))
		return 0;

	auto *devres = static_cast<struct pages_devres *>(__devres_alloc_node(
		devm_pages_release, sizeof(struct pages_devres), GFP_KERNEL, NUMA_NO_NODE, "devm_pages_release"));
	if (unlikely(!devres)) {
		free_pages(addr, order);
		return 0;
	}
	devres->addr = addr;
	devres->order = order;
	devres_add(dev, devres);
	return addr;
}

extern "C" void devm_free_pages(struct device *dev, unsigned long addr)
{
	struct pages_devres devres = { .addr = addr, .order = 0 };

	WARN_ON(devres_release(dev, devm_pages_release, devm_pages_match, &devres));
}

static void devm_percpu_release(struct device *dev, void *pdata)
{
	free_percpu(*static_cast<void __percpu **>(pdata));
}

static int devm_percpu_match(struct device *dev, void *data, void *p)
{
	return *static_cast<void **>(data) == p;
}

extern "C" void *__devm_alloc_percpu(struct device *dev, size_t size, size_t align)
{
	void __percpu *pcpu = __alloc_percpu(size, align);

	if (!pcpu)
		return nullptr;

	auto **p = static_cast<void __percpu **>(__devres_alloc_node(devm_percpu_release, sizeof(void *), GFP_KERNEL,
								    NUMA_NO_NODE, "devm_percpu_release"));
	if (!p) {
		free_percpu(pcpu);
		return nullptr;
	}
	*p = pcpu;
	devres_add(dev, p);
	return pcpu;
}

extern "C" void devm_free_percpu(struct device *dev, void *pdata)
{
	WARN_ON(devres_release(dev, devm_percpu_release, devm_percpu_match, pdata));
}
