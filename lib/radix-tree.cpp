/*
 * The radix tree and the node memory shared with the XArray, the IDR and the
 * IDA.
 */
#include <vorix/bug.h>
#include <vorix/cpuhotplug.h>
#include <vorix/errno.h>
#include <vorix/find.h>
#include <vorix/percpu.h>
#include <vorix/preempt.h>
#include <vorix/radix-tree.h>
#include <vorix/slab.h>
#include <vorix/smp.h>
#include <vorix/string.h>
#include <vorix/threads.h>

/* Run once per object when its slab is made; a node goes back to the cache
 * in this state (radix_tree_node_rcu_free). */
static void radix_tree_node_ctor(void *arg)
{
	auto *node = static_cast<struct xa_node *>(arg);
	memset(node, 0, sizeof(*node));
	INIT_LIST_HEAD(&node->private_list);
}

constinit static struct kmem_cache *radix_tree_node_cachep = nullptr;

/*
 * The one place node memory comes from. The cache is made at
 * radix_tree_init, right after the slab allocator starts; nothing builds a
 * tree before, and a request then fails.
 */
struct xa_node *radix_tree_node_alloc_raw(gfp_t gfp, struct list_lru *lru)
{
	if (WARN_ON_ONCE(!radix_tree_node_cachep))
		return nullptr;
	auto *node = static_cast<struct xa_node *>(kmem_cache_alloc_lru(radix_tree_node_cachep, lru, gfp));
	BUG_ON((unsigned long)node & 3);
	return node;
}

void radix_tree_node_rcu_free(struct callback_head *head)
{
	struct xa_node *node = container_of(head, struct xa_node, rcu_head);

	memset(node->slots, 0, sizeof(node->slots));
	memset(node->tags, 0, sizeof(node->tags));
	INIT_LIST_HEAD(&node->private_list);
	kmem_cache_free(radix_tree_node_cachep, node);
}

/* ---- the per-CPU reserve ---- */

/* Guarded by disabled preemption on its own CPU. */
static DEFINE_PER_CPU(struct radix_tree_preload, radix_tree_preloads);

static struct radix_tree_preload *this_cpu_preload(void)
{
	return this_cpu_ptr(&radix_tree_preloads);
}

static int __radix_tree_preload(gfp_t gfp_mask, unsigned nr)
{
	gfp_mask &= ~__GFP_ACCOUNT;
	preempt_disable();
	struct radix_tree_preload *rtp = this_cpu_preload();
	while (rtp->nr < nr) {
		preempt_enable();
		struct radix_tree_node *node = radix_tree_node_alloc_raw(gfp_mask, nullptr);
		if (!node)
			return -ENOMEM;
		preempt_disable();
		rtp = this_cpu_preload();
		if (rtp->nr < nr) {
			node->parent = rtp->nodes;
			rtp->nodes = node;
			rtp->nr++;
		} else {
			radix_tree_node_rcu_free(&node->rcu_head);
		}
	}
	return 0;
}

int radix_tree_preload(gfp_t gfp_mask)
{
	WARN_ON_ONCE(!(gfp_mask & __GFP_DIRECT_RECLAIM));
	return __radix_tree_preload(gfp_mask, RADIX_TREE_PRELOAD_SIZE);
}

int radix_tree_maybe_preload(gfp_t gfp_mask)
{
	if (gfp_mask & __GFP_DIRECT_RECLAIM)
		return __radix_tree_preload(gfp_mask, RADIX_TREE_PRELOAD_SIZE);
	preempt_disable();
	return 0;
}

void radix_tree_preload_end(void) { preempt_enable(); }

void idr_preload(gfp_t gfp_mask)
{
	if (__radix_tree_preload(gfp_mask, RADIX_TREE_PRELOAD_SIZE))
		preempt_disable();
}

int radix_tree_cpu_dead(unsigned int cpu)
{
	struct radix_tree_preload *rtp = per_cpu_ptr(&radix_tree_preloads, cpu);
	while (rtp->nr) {
		struct radix_tree_node *node = rtp->nodes;
		rtp->nodes = node->parent;
		radix_tree_node_rcu_free(&node->rcu_head);
		rtp->nr--;
	}
	return 0;
}

void radix_tree_init(void)
{
	radix_tree_node_cachep = kmem_cache_create("radix_tree_node", sizeof(struct radix_tree_node), 0,
						   SLAB_PANIC | SLAB_RECLAIM_ACCOUNT, radix_tree_node_ctor);
	int ret = cpuhp_setup_state_nocalls(CPUHP_RADIX_DEAD, "lib/radix:dead", nullptr, radix_tree_cpu_dead);
	WARN_ON_ONCE(ret < 0);
}

/* ---- helpers ---- */

#ifndef IDR_FREE
#define IDR_FREE 0
#endif

static inline struct radix_tree_node *entry_to_node(const void *ptr) { return xa_to_node(ptr); }
static inline void *node_to_entry(const struct radix_tree_node *node) { return xa_mk_node(node); }

static inline bool is_idr(const struct radix_tree_root *root) { return root->xa_flags & ROOT_IS_IDR; }
static inline gfp_t root_gfp_mask(const struct radix_tree_root *root) { return root->xa_flags & 0x03FFFFF0u; }

static inline void tag_set(struct radix_tree_node *node, unsigned tag, unsigned offset)
{
	node->tags[tag][offset / 32] |= 1UL << (offset % 32);
}
static inline void tag_clear(struct radix_tree_node *node, unsigned tag, unsigned offset)
{
	node->tags[tag][offset / 32] &= ~(1UL << (offset % 32));
}
static inline bool tag_get(const struct radix_tree_node *node, unsigned tag, unsigned offset)
{
	return node->tags[tag][offset / 32] & (1UL << (offset % 32));
}
static inline void root_tag_set(struct radix_tree_root *root, unsigned tag)
{
	root->xa_flags |= (gfp_t)1 << (tag + ROOT_TAG_SHIFT);
}
static inline void root_tag_clear(struct radix_tree_root *root, unsigned tag)
{
	root->xa_flags &= ~((gfp_t)1 << (tag + ROOT_TAG_SHIFT));
}
static inline void root_tag_clear_all(struct radix_tree_root *root)
{
	root->xa_flags &= (1u << ROOT_TAG_SHIFT) - 1;
}
static inline bool root_tag_get(const struct radix_tree_root *root, unsigned tag)
{
	return root->xa_flags & (1u << (tag + ROOT_TAG_SHIFT));
}
static inline unsigned root_tags_get(const struct radix_tree_root *root)
{
	return root->xa_flags >> ROOT_TAG_SHIFT;
}
static inline bool any_tag_set(const struct radix_tree_node *node, unsigned tag)
{
	return node->tags[tag][0] | node->tags[tag][1];
}
static inline void all_tag_set(struct radix_tree_node *node, unsigned tag)
{
	node->tags[tag][0] = ~0UL;
	node->tags[tag][1] = ~0UL;
}
static unsigned long radix_tree_find_next_bit(const struct radix_tree_node *node, unsigned tag,
					      unsigned long offset)
{
	if (offset >= RADIX_TREE_MAP_SIZE)
		return RADIX_TREE_MAP_SIZE;
	return find_next_bit(node->tags[tag], RADIX_TREE_MAP_SIZE, offset);
}

static inline unsigned long shift_maxindex(unsigned int shift)
{
	return (RADIX_TREE_MAP_SIZE << shift) - 1;
}
static inline unsigned long node_maxindex(const struct radix_tree_node *node)
{
	return shift_maxindex(node->shift);
}
static inline unsigned long next_index(unsigned long index, const struct radix_tree_node *node,
				       unsigned long offset)
{
	return (index & ~node_maxindex(node)) + (offset << node->shift);
}
static inline unsigned long get_slot_offset(const struct radix_tree_node *parent, void __rcu **slot)
{
	return slot - parent->slots;
}

static unsigned int radix_tree_descend(const struct radix_tree_node *parent, void **nodep,
				       unsigned long index)
{
	unsigned int offset = (index >> parent->shift) & RADIX_TREE_MAP_MASK;
	*nodep = rcu_dereference_raw(parent->slots[offset]);
	return offset;
}

static unsigned radix_tree_load_root(const struct radix_tree_root *root, void **nodep,
				     unsigned long *maxindex)
{
	void *node = rcu_dereference_raw(root->xa_head);
	*nodep = node;
	if (xa_is_node(node)) {
		struct radix_tree_node *n = entry_to_node(node);
		*maxindex = node_maxindex(n);
		return n->shift + RADIX_TREE_MAP_SHIFT;
	}
	*maxindex = 0;
	return 0;
}

static void radix_tree_node_free(struct radix_tree_node *node)
{
	node->array = (struct xarray *)1;
	call_rcu(&node->rcu_head, radix_tree_node_rcu_free);
}

static struct radix_tree_node *radix_tree_node_alloc(gfp_t gfp_mask, struct radix_tree_node *parent,
						     struct radix_tree_root *root, unsigned int shift,
						     unsigned int offset, unsigned int count,
						     unsigned int nr_values)
{
	struct radix_tree_node *ret = nullptr;

	if (!(gfp_mask & __GFP_DIRECT_RECLAIM) && !in_interrupt()) {
		ret = radix_tree_node_alloc_raw(gfp_mask | __GFP_NOWARN, nullptr);
		if (!ret) {
			struct radix_tree_preload *rtp = this_cpu_preload();
			if (rtp->nr) {
				ret = rtp->nodes;
				rtp->nodes = ret->parent;
				rtp->nr--;
			}
		}
	} else {
		ret = radix_tree_node_alloc_raw(gfp_mask, nullptr);
	}
	BUG_ON(radix_tree_is_internal_node(ret));
	if (ret) {
		ret->shift = shift;
		ret->offset = offset;
		ret->count = count;
		ret->nr_values = nr_values;
		ret->parent = parent;
		ret->array = root;
	}
	return ret;
}

/* ---- growing and shrinking ---- */

static int radix_tree_extend(struct radix_tree_root *root, gfp_t gfp, unsigned long index,
			     unsigned int shift)
{
	unsigned int maxshift = shift;
	void *entry;

	while (index > shift_maxindex(maxshift))
		maxshift += RADIX_TREE_MAP_SHIFT;

	entry = rcu_dereference_raw(root->xa_head);
	if (!entry && (!is_idr(root) || root_tag_get(root, IDR_FREE)))
		goto out;

	do {
		struct radix_tree_node *node =
			radix_tree_node_alloc(gfp, nullptr, root, shift, 0, 1, 0);
		if (!node)
			return -ENOMEM;
		if (is_idr(root)) {
			all_tag_set(node, IDR_FREE);
			if (!root_tag_get(root, IDR_FREE)) {
				tag_clear(node, IDR_FREE, 0);
				root_tag_set(root, IDR_FREE);
			}
		} else {
			for (unsigned tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++)
				if (root_tag_get(root, tag))
					tag_set(node, tag, 0);
		}
		BUG_ON(shift > 32);
		if (xa_is_node(entry))
			entry_to_node(entry)->parent = node;
		else if (xa_is_value(entry))
			node->nr_values = 1;
		node->slots[0] = entry;
		entry = node_to_entry(node);
		rcu_assign_pointer(root->xa_head, entry);
		shift += RADIX_TREE_MAP_SHIFT;
	} while (shift <= maxshift);
out:
	return maxshift + RADIX_TREE_MAP_SHIFT;
}

static bool radix_tree_shrink(struct radix_tree_root *root)
{
	bool shrunk = false;

	for (;;) {
		void *head = rcu_dereference_raw(root->xa_head);
		if (!xa_is_node(head))
			break;
		struct radix_tree_node *node = entry_to_node(head);
		if (node->count != 1)
			break;
		void *child = node->slots[0];
		if (!child)
			break;
		/* an IDR keeps its IDs in a node, never in the head */
		if (!node->shift && is_idr(root))
			break;
		if (!xa_is_node(child) && node->shift)
			break;
		if (xa_is_node(child))
			entry_to_node(child)->parent = nullptr;
		root->xa_head = child;
		if (is_idr(root) && !tag_get(node, IDR_FREE, 0))
			root_tag_clear(root, IDR_FREE);
		node->count = 0;
		if (!xa_is_node(child))
			node->slots[0] = RADIX_TREE_RETRY;
		WARN_ON_ONCE(!list_empty(&node->private_list));
		radix_tree_node_free(node);
		shrunk = true;
	}
	return shrunk;
}

static bool delete_node(struct radix_tree_root *root, struct radix_tree_node *node)
{
	bool deleted = false;

	do {
		struct radix_tree_node *parent;

		if (node->count) {
			if (node_to_entry(node) == rcu_dereference_raw(root->xa_head))
				deleted |= radix_tree_shrink(root);
			return deleted;
		}
		parent = node->parent;
		if (parent) {
			parent->slots[node->offset] = nullptr;
			parent->count--;
		} else {
			if (!is_idr(root))
				root_tag_clear_all(root);
			root->xa_head = nullptr;
		}
		WARN_ON_ONCE(!list_empty(&node->private_list));
		radix_tree_node_free(node);
		deleted = true;
		node = parent;
	} while (node);
	return deleted;
}

/* ---- insert and lookup ---- */

static int __radix_tree_create(struct radix_tree_root *root, unsigned long index,
			       struct radix_tree_node **nodep, void __rcu ***slotp)
{
	struct radix_tree_node *node = nullptr;
	void *child;
	void __rcu **slot = &root->xa_head;
	unsigned long maxindex;
	unsigned int shift, offset = 0;
	gfp_t gfp = root_gfp_mask(root);

	shift = radix_tree_load_root(root, &child, &maxindex);
	if (index > maxindex) {
		int error = radix_tree_extend(root, gfp, index, shift);
		if (error < 0)
			return error;
		shift = error;
		child = rcu_dereference_raw(root->xa_head);
	}
	while (shift > 0) {
		shift -= RADIX_TREE_MAP_SHIFT;
		if (!child) {
			struct radix_tree_node *n = radix_tree_node_alloc(gfp, node, root, shift, offset, 0, 0);
			if (!n)
				return -ENOMEM;
			rcu_assign_pointer(*slot, node_to_entry(n));
			if (node)
				node->count++;
			child = node_to_entry(n);
		} else if (!xa_is_node(child)) {
			break;
		}
		node = entry_to_node(child);
		offset = radix_tree_descend(node, &child, index);
		slot = &node->slots[offset];
	}
	*nodep = node;
	*slotp = slot;
	return 0;
}

int radix_tree_insert(struct radix_tree_root *root, unsigned long index, void *item)
{
	struct radix_tree_node *node;
	void __rcu **slot;

	BUG_ON(radix_tree_is_internal_node(item));
	int error = __radix_tree_create(root, index, &node, &slot);
	if (error)
		return error;
	if (*slot)
		return -EEXIST;
	rcu_assign_pointer(*slot, item);
	if (node) {
		unsigned offset = get_slot_offset(node, slot);
		node->count++;
		if (xa_is_value(item))
			node->nr_values++;
		BUG_ON(tag_get(node, 0, offset) || tag_get(node, 1, offset) || tag_get(node, 2, offset));
	} else {
		BUG_ON(root_tags_get(root));
	}
	return 0;
}

void *__radix_tree_lookup(const struct radix_tree_root *root, unsigned long index,
			  struct radix_tree_node **nodep, void __rcu ***slotp)
{
	struct radix_tree_node *parent;
	void __rcu **slot;
	void *node;
	unsigned long maxindex;

restart:
	parent = nullptr;
	slot = (void __rcu **)&root->xa_head;
	radix_tree_load_root(root, &node, &maxindex);
	if (index > maxindex)
		return nullptr;
	while (xa_is_node(node)) {
		parent = entry_to_node(node);
		unsigned offset = radix_tree_descend(parent, &node, index);
		slot = parent->slots + offset;
		if (node == RADIX_TREE_RETRY)
			goto restart;
		if (parent->shift == 0)
			break;
	}
	if (nodep)
		*nodep = parent;
	if (slotp)
		*slotp = slot;
	return node;
}

void __rcu **radix_tree_lookup_slot(const struct radix_tree_root *root, unsigned long index)
{
	void __rcu **slot;
	if (!__radix_tree_lookup(root, index, nullptr, &slot))
		return nullptr;
	return slot;
}

void *radix_tree_lookup(const struct radix_tree_root *root, unsigned long index)
{
	return __radix_tree_lookup(root, index, nullptr, nullptr);
}

/* ---- replace and delete ---- */

static bool node_tag_get(const struct radix_tree_root *root, const struct radix_tree_node *node,
			 unsigned tag, unsigned offset)
{
	if (node)
		return tag_get(node, tag, offset);
	return root_tag_get(root, tag);
}

static void node_tag_set(struct radix_tree_root *root, struct radix_tree_node *node, unsigned tag,
			 unsigned offset)
{
	while (node) {
		if (tag_get(node, tag, offset))
			return;
		tag_set(node, tag, offset);
		offset = node->offset;
		node = node->parent;
	}
	if (!root_tag_get(root, tag))
		root_tag_set(root, tag);
}

static void node_tag_clear(struct radix_tree_root *root, struct radix_tree_node *node, unsigned tag,
			   unsigned offset)
{
	while (node) {
		if (!tag_get(node, tag, offset))
			return;
		tag_clear(node, tag, offset);
		if (any_tag_set(node, tag))
			return;
		offset = node->offset;
		node = node->parent;
	}
	if (root_tag_get(root, tag))
		root_tag_clear(root, tag);
}

static int calculate_count(struct radix_tree_root *root, struct radix_tree_node *node,
			   void __rcu **slot, void *item, void *old)
{
	if (is_idr(root)) {
		unsigned offset = node ? get_slot_offset(node, slot) : 0;
		if (!node_tag_get(root, node, IDR_FREE, offset))
			return 0; /* an allocated ID stays counted, even holding NULL */
		if (!old)
			return 1;
	}
	return !!item - !!old;
}

static void replace_slot(void __rcu **slot, void *item, struct radix_tree_node *node, int count,
			 int values)
{
	if (node && (count || values)) {
		node->count += count;
		node->nr_values += values;
	}
	rcu_assign_pointer(*slot, item);
}

void __radix_tree_replace(struct radix_tree_root *root, struct radix_tree_node *node,
			  void __rcu **slot, void *item)
{
	void *old = rcu_dereference_raw(*slot);
	int values = !!xa_is_value(item) - !!xa_is_value(old);
	int count = calculate_count(root, node, slot, item, old);

	WARN_ON_ONCE(!node && slot != (void __rcu **)&root->xa_head && (count || values));
	replace_slot(slot, item, node, count, values);
	if (!node)
		return;
	delete_node(root, node);
}

void radix_tree_replace_slot(struct radix_tree_root *root, void __rcu **slot, void *item)
{
	__radix_tree_replace(root, nullptr, slot, item);
}

void radix_tree_iter_replace(struct radix_tree_root *root, const struct radix_tree_iter *iter,
			     void __rcu **slot, void *item)
{
	__radix_tree_replace(root, iter->node, slot, item);
}

static bool __radix_tree_delete(struct radix_tree_root *root, struct radix_tree_node *node,
				void __rcu **slot)
{
	void *old = rcu_dereference_raw(*slot);
	int values = xa_is_value(old) ? -1 : 0;
	unsigned offset = node ? get_slot_offset(node, slot) : 0;

	if (is_idr(root))
		node_tag_set(root, node, IDR_FREE, offset);
	else
		for (unsigned tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++)
			node_tag_clear(root, node, tag, offset);
	replace_slot(slot, nullptr, node, -1, values);
	return node && delete_node(root, node);
}

void radix_tree_iter_delete(struct radix_tree_root *root, struct radix_tree_iter *iter,
			    void __rcu **slot)
{
	if (__radix_tree_delete(root, iter->node, slot))
		iter->index = iter->next_index;
}

void *radix_tree_delete_item(struct radix_tree_root *root, unsigned long index, void *item)
{
	struct radix_tree_node *node = nullptr;
	void __rcu **slot = nullptr;
	void *entry = __radix_tree_lookup(root, index, &node, &slot);

	if (!slot)
		return nullptr;
	if (!entry && (!is_idr(root) ||
		       node_tag_get(root, node, IDR_FREE, node ? get_slot_offset(node, slot) : 0)))
		return nullptr;
	if (item && entry != item)
		return nullptr;
	__radix_tree_delete(root, node, slot);
	return entry;
}

void *radix_tree_delete(struct radix_tree_root *root, unsigned long index)
{
	return radix_tree_delete_item(root, index, nullptr);
}

/* ---- tags ---- */

void *radix_tree_tag_set(struct radix_tree_root *root, unsigned long index, unsigned int tag)
{
	void *node;
	unsigned long maxindex;

	radix_tree_load_root(root, &node, &maxindex);
	BUG_ON(index > maxindex);
	while (xa_is_node(node)) {
		struct radix_tree_node *parent = entry_to_node(node);
		unsigned offset = radix_tree_descend(parent, &node, index);
		BUG_ON(!node);
		if (!tag_get(parent, tag, offset))
			tag_set(parent, tag, offset);
	}
	if (!root_tag_get(root, tag))
		root_tag_set(root, tag);
	return node;
}

void *radix_tree_tag_clear(struct radix_tree_root *root, unsigned long index, unsigned int tag)
{
	struct radix_tree_node *parent = nullptr;
	void *node;
	unsigned long maxindex;
	unsigned offset = 0;

	radix_tree_load_root(root, &node, &maxindex);
	if (index > maxindex)
		return nullptr;
	while (xa_is_node(node)) {
		parent = entry_to_node(node);
		offset = radix_tree_descend(parent, &node, index);
	}
	if (node)
		node_tag_clear(root, parent, tag, offset);
	return node;
}

void radix_tree_iter_tag_clear(struct radix_tree_root *root, const struct radix_tree_iter *iter,
			       unsigned int tag)
{
	node_tag_clear(root, iter->node, tag, iter->index & RADIX_TREE_MAP_MASK);
}

int radix_tree_tag_get(const struct radix_tree_root *root, unsigned long index, unsigned int tag)
{
	void *node;
	unsigned long maxindex;

	if (!root_tag_get(root, tag))
		return 0;
	radix_tree_load_root(root, &node, &maxindex);
	if (index > maxindex)
		return 0;
	while (xa_is_node(node)) {
		struct radix_tree_node *parent = entry_to_node(node);
		unsigned offset = radix_tree_descend(parent, &node, index);
		if (!tag_get(parent, tag, offset))
			return 0;
		if (node == RADIX_TREE_RETRY)
			break;
	}
	return 1;
}

int radix_tree_tagged(const struct radix_tree_root *root, unsigned int tag)
{
	return root_tag_get(root, tag);
}

/* ---- iteration ---- */

static void set_iter_tags(struct radix_tree_iter *iter, const struct radix_tree_node *node,
			  unsigned offset, unsigned tag)
{
	unsigned tag_long = offset / 32, tag_bit = offset % 32;

	if (!node) {
		iter->tags = 1;
		return;
	}
	iter->tags = node->tags[tag][tag_long] >> tag_bit;
	/* the cache holds one word: at most 32 slots per chunk */
	if (tag_long < 1) {
		if (tag_bit)
			iter->tags |= node->tags[tag][tag_long + 1] << (32 - tag_bit);
		iter->next_index = iter->index + 32;
	}
}

void __rcu **radix_tree_iter_resume(void __rcu **slot, struct radix_tree_iter *iter)
{
	(void)slot;
	iter->index++;
	iter->next_index = iter->index;
	iter->tags = 0;
	return nullptr;
}

void __rcu **radix_tree_next_chunk(const struct radix_tree_root *root, struct radix_tree_iter *iter,
				   unsigned flags)
{
	unsigned tag = flags & RADIX_TREE_ITER_TAG_MASK;
	struct radix_tree_node *node;
	void *child;
	unsigned long index, maxindex;
	unsigned offset;

	if ((flags & RADIX_TREE_ITER_TAGGED) && !root_tag_get(root, tag))
		return nullptr;
	index = iter->next_index;
	if (!index && iter->index)
		return nullptr;

restart:
	radix_tree_load_root(root, &child, &maxindex);
	if (index > maxindex)
		return nullptr;
	if (!child)
		return nullptr;
	if (!xa_is_node(child)) {
		iter->index = index;
		iter->next_index = maxindex + 1;
		iter->tags = 1;
		iter->node = nullptr;
		return (void __rcu **)&root->xa_head;
	}

	do {
		node = entry_to_node(child);
		offset = radix_tree_descend(node, &child, index);
		if ((flags & RADIX_TREE_ITER_TAGGED) ? !tag_get(node, tag, offset) : !child) {
			if (flags & RADIX_TREE_ITER_CONTIG)
				return nullptr;
			if (flags & RADIX_TREE_ITER_TAGGED) {
				offset = radix_tree_find_next_bit(node, tag, offset + 1);
			} else {
				while (++offset < RADIX_TREE_MAP_SIZE)
					if (rcu_dereference_raw(node->slots[offset]))
						break;
			}
			index &= ~node_maxindex(node);
			index += (unsigned long)offset << node->shift;
			if (!index) /* wrapped past the last index */
				return nullptr;
			if (offset == RADIX_TREE_MAP_SIZE)
				goto restart;
			child = rcu_dereference_raw(node->slots[offset]);
		}
		if (!child)
			goto restart;
		if (child == RADIX_TREE_RETRY)
			break;
	} while (node->shift && xa_is_node(child));

	iter->index = (index & ~node_maxindex(node)) | offset;
	iter->next_index = (index | node_maxindex(node)) + 1;
	iter->node = node;
	if (flags & RADIX_TREE_ITER_TAGGED)
		set_iter_tags(iter, node, offset, tag);
	return node->slots + offset;
}

unsigned int radix_tree_gang_lookup(const struct radix_tree_root *root, void **results,
				    unsigned long first_index, unsigned int max_items)
{
	struct radix_tree_iter iter;
	void __rcu **slot;
	unsigned int ret = 0;

	if (!max_items)
		return 0;
	radix_tree_for_each_slot(slot, root, &iter, first_index) {
		results[ret] = rcu_dereference_raw(*slot);
		if (!results[ret])
			continue;
		if (radix_tree_is_internal_node(results[ret])) {
			slot = radix_tree_iter_retry(&iter);
			continue;
		}
		if (++ret == max_items)
			break;
	}
	return ret;
}

unsigned int radix_tree_gang_lookup_tag(const struct radix_tree_root *root, void **results,
					unsigned long first_index, unsigned int max_items, unsigned int tag)
{
	struct radix_tree_iter iter;
	void __rcu **slot;
	unsigned int ret = 0;

	if (!max_items)
		return 0;
	radix_tree_for_each_tagged(slot, root, &iter, first_index, tag) {
		results[ret] = rcu_dereference_raw(*slot);
		if (!results[ret])
			continue;
		if (radix_tree_is_internal_node(results[ret])) {
			slot = radix_tree_iter_retry(&iter);
			continue;
		}
		if (++ret == max_items)
			break;
	}
	return ret;
}

unsigned int radix_tree_gang_lookup_tag_slot(const struct radix_tree_root *root, void __rcu ***results,
					     unsigned long first_index, unsigned int max_items,
					     unsigned int tag)
{
	struct radix_tree_iter iter;
	void __rcu **slot;
	unsigned int ret = 0;

	if (!max_items)
		return 0;
	radix_tree_for_each_tagged(slot, root, &iter, first_index, tag) {
		results[ret] = slot;
		if (++ret == max_items)
			break;
	}
	return ret;
}

/* ---- the IDR primitive ---- */

void __rcu **idr_get_free(struct radix_tree_root *root, struct radix_tree_iter *iter, gfp_t gfp,
			  unsigned long max)
{
	struct radix_tree_node *node = nullptr;
	void *child;
	void __rcu **slot = &root->xa_head;
	unsigned long maxindex, start = iter->next_index;
	unsigned int shift, offset = 0;

grow:
	shift = radix_tree_load_root(root, &child, &maxindex);
	if (!root_tag_get(root, IDR_FREE))
		start = start > maxindex + 1 ? start : maxindex + 1;
	if (start > max)
		return (void __rcu **)ERR_PTR(-ENOSPC);
	if (start > maxindex) {
		int error = radix_tree_extend(root, gfp, start, shift);
		if (error < 0)
			return (void __rcu **)ERR_PTR(error);
		shift = error;
		child = rcu_dereference_raw(root->xa_head);
	}
	if (start == 0 && shift == 0)
		shift = RADIX_TREE_MAP_SHIFT;

	while (shift) {
		shift -= RADIX_TREE_MAP_SHIFT;
		if (!child) {
			struct radix_tree_node *n = radix_tree_node_alloc(gfp, node, root, shift, offset, 0, 0);
			if (!n)
				return (void __rcu **)ERR_PTR(-ENOMEM);
			all_tag_set(n, IDR_FREE);
			rcu_assign_pointer(*slot, node_to_entry(n));
			if (node)
				node->count++;
			child = node_to_entry(n);
		} else if (!xa_is_node(child)) {
			break;
		}
		node = entry_to_node(child);
		offset = radix_tree_descend(node, &child, start);
		if (!tag_get(node, IDR_FREE, offset)) {
			offset = radix_tree_find_next_bit(node, IDR_FREE, offset + 1);
			start = next_index(start, node, offset);
			if (start > max || start == 0)
				return (void __rcu **)ERR_PTR(-ENOSPC);
			while (offset == RADIX_TREE_MAP_SIZE) {
				offset = node->offset + 1;
				node = node->parent;
				if (!node)
					goto grow;
				shift = node->shift;
			}
			child = rcu_dereference_raw(node->slots[offset]);
		}
		slot = &node->slots[offset];
	}

	iter->index = start;
	if (node) {
		unsigned long last = start | node_maxindex(node);
		iter->next_index = 1 + (max < last ? max : last);
	} else {
		iter->next_index = 1;
	}
	iter->node = node;
	set_iter_tags(iter, node, offset, IDR_FREE);
	return slot;
}
