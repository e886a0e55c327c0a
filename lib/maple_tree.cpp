/*
 * Maple tree: node memory, the cursor's spare-node stack, and the read side
 * (walks, point lookups, iteration in both directions, the one-shot finders).
 *
 * Readers may run without the tree lock under RCU: every node a reader can
 * reach is published with one pointer store after it is complete, and a
 * replaced node is marked dead (its parent word points at itself) before it
 * is released, so a reader tests for death after reading a node and starts
 * again when it finds one.
 */
#include <trace/events/maple_tree.h>
#include <vorix/init.h>
#include <vorix/printk.h>
#include <vorix/slab.h>

#include "maple_tree_internal.h"

/* ---- node memory ----
 *
 * Nodes are 256 bytes aligned to 256, so that their low 8 bits carry the
 * encodings: the node cache "maple_node" gives exactly that. These four
 * functions are the only place nodes are allocated and freed. The cache is
 * made at maple_tree_init, right after the slab allocator starts; nothing
 * builds a tree before, and a request then fails rather than handing out
 * misaligned memory.
 */
constinit static struct kmem_cache *maple_node_cache = nullptr;

/* Nodes handed out and not yet returned: lets tests see leaks. */
constinit static unsigned long mt_live_nodes = 0;

unsigned long mt_nr_live_nodes(void)
{
	return __atomic_load_n(&mt_live_nodes, __ATOMIC_RELAXED);
}

struct maple_node *mt_alloc_one(gfp_t gfp)
{
	if (WARN_ON_ONCE(!maple_node_cache))
		return nullptr;
	auto *node = static_cast<struct maple_node *>(kmem_cache_alloc(maple_node_cache, gfp));
	if (node)
		__atomic_fetch_add(&mt_live_nodes, 1, __ATOMIC_RELAXED);
	return node;
}

int mt_alloc_bulk(gfp_t gfp, size_t size, void **nodes)
{
	if (WARN_ON_ONCE(!maple_node_cache))
		return 0;
	/* All or nothing, as the bulk interface of the caches. */
	int ret = kmem_cache_alloc_bulk(maple_node_cache, gfp, size, nodes);
	if (ret)
		__atomic_fetch_add(&mt_live_nodes, size, __ATOMIC_RELAXED);
	return ret;
}

void mt_free_one(struct maple_node *node)
{
	__atomic_fetch_sub(&mt_live_nodes, 1, __ATOMIC_RELAXED);
	kmem_cache_free(maple_node_cache, node);
}

void mt_free_bulk(size_t size, void __rcu **nodes)
{
	__atomic_fetch_sub(&mt_live_nodes, size, __ATOMIC_RELAXED);
	kmem_cache_free_bulk(maple_node_cache, size, (void **)nodes);
}

void mt_free_rcu(struct callback_head *head)
{
	mt_free_one(container_of(head, struct maple_node, rcu));
}

void ma_free_rcu(struct maple_node *node)
{
	WARN_ON(node->parent != ma_parent_ptr(node));
	/* Readers may still walk it without the tree's lock. */
	call_rcu(&node->rcu, mt_free_rcu);
}

void __init maple_tree_init(void)
{
	maple_node_cache = kmem_cache_create("maple_node", sizeof(struct maple_node),
					     sizeof(struct maple_node), SLAB_PANIC, nullptr);
}

/* ---- the spare-node stack ---- */

EXTERN_C unsigned long mas_allocated(const struct ma_state *mas)
{
	if (!mas->alloc || ((unsigned long)mas->alloc & 1))
		return 0;
	return mas->alloc->total;
}

unsigned long mas_alloc_req(const struct ma_state *mas)
{
	if ((unsigned long)mas->alloc & 1)
		return (unsigned long)mas->alloc >> 1;
	if (mas->alloc)
		return mas->alloc->request_count;
	return 0;
}

void mas_set_alloc_req(struct ma_state *mas, unsigned long count)
{
	if (!mas->alloc || ((unsigned long)mas->alloc & 1)) {
		mas->alloc = count ? (struct maple_alloc *)((count << 1) | 1) : nullptr;
		return;
	}
	mas->alloc->request_count = count;
}

struct maple_node *mas_pop_node(struct ma_state *mas)
{
	struct maple_alloc *ret, *node = mas->alloc;
	unsigned long total = mas_allocated(mas);
	unsigned long req = mas_alloc_req(mas);

	/* A write counts its nodes beforehand; running dry is a bug. */
	if (WARN_ON(!total))
		return nullptr;

	if (total == 1) {
		mas->alloc = nullptr;
		ret = node;
		goto single_node;
	}

	if (node->node_count == 1) {
		/* The element in the first slot becomes the head. */
		mas->alloc = node->slot[0];
		mas->alloc->total = node->total - 1;
		ret = node;
		goto new_head;
	}

	node->total--;
	ret = node->slot[--node->node_count];
	node->slot[node->node_count] = nullptr;

single_node:
new_head:
	if (req)
		mas_set_alloc_req(mas, req + 1);
	memset(ret, 0, sizeof(struct maple_node));
	return (struct maple_node *)ret;
}

void mas_push_node(struct ma_state *mas, struct maple_node *used)
{
	struct maple_alloc *reuse = (struct maple_alloc *)used;
	struct maple_alloc *head = mas->alloc;
	unsigned long count = mas_allocated(mas);
	unsigned long requested = mas_alloc_req(mas);

	reuse->request_count = 0;
	reuse->node_count = 0;
	if (count && head->node_count < MAPLE_ALLOC_SLOTS) {
		head->slot[head->node_count++] = reuse;
		head->total++;
		goto done;
	}

	reuse->total = 1;
	if (count) {
		reuse->slot[0] = head;
		reuse->node_count = 1;
		reuse->total += head->total;
	}
	mas->alloc = reuse;
done:
	if (requested > 1)
		mas_set_alloc_req(mas, requested - 1);
	else if (requested)
		mas_set_alloc_req(mas, requested);
}

void mas_alloc_nodes(struct ma_state *mas, gfp_t gfp)
{
	struct maple_alloc *node;
	unsigned long allocated = mas_allocated(mas);
	unsigned long requested = mas_alloc_req(mas);
	unsigned int max_req = 0;
	void **slots = nullptr;
	int count;

	if (!requested)
		return;

	mas_set_alloc_req(mas, 0);
	if (mas->mas_flags & MA_STATE_PREALLOC) {
		/*
		 * The reservation fell short of what this write needs: say so
		 * once and allocate the rest rather than run dry in the middle
		 * of the change.
		 */
		WARN_ON_ONCE(1);
	}

	while (requested) {
		/* A new head element whenever there is none or it is full. */
		if (!allocated || mas->alloc->node_count == MAPLE_ALLOC_SLOTS) {
			node = (struct maple_alloc *)mt_alloc_one(gfp);
			if (!node)
				goto nomem_one;
			if (allocated) {
				node->slot[0] = mas->alloc;
				node->node_count = 1;
			} else {
				node->node_count = 0;
			}
			mas->alloc = node;
			node->total = ++allocated;
			node->request_count = 0;
			requested--;
			continue;
		}

		node = mas->alloc;
		max_req = min<unsigned long>(requested, MAPLE_ALLOC_SLOTS - node->node_count);
		slots = (void **)&node->slot[node->node_count];
		count = mt_alloc_bulk(gfp, max_req, slots);
		if (!count)
			goto nomem_bulk;
		if (node->node_count == 0) {
			/* The first slot links the next element. */
			node->slot[0]->node_count = 0;
			node->slot[0]->request_count = 0;
		}
		node->node_count += count;
		allocated += count;
		requested -= count;
		node->total = allocated;
	}
	mas->alloc->total = allocated;
	return;

nomem_bulk:
	memset(slots, 0, max_req * sizeof(void *));
nomem_one:
	mas_set_alloc_req(mas, requested);
	if (mas->alloc && !((unsigned long)mas->alloc & 1))
		mas->alloc->total = allocated;
	mas_set_err(mas, -ENOMEM);
}

void mas_node_count_gfp(struct ma_state *mas, int count, gfp_t gfp)
{
	unsigned long allocated = mas_allocated(mas);

	if (allocated < (unsigned long)count) {
		mas_set_alloc_req(mas, count - allocated);
		mas_alloc_nodes(mas, gfp);
	}
}

void mas_node_count(struct ma_state *mas, int count)
{
	mas_node_count_gfp(mas, count, GFP_NOWAIT | __GFP_NOWARN);
}

void mas_free(struct ma_state *mas, struct maple_enode *used)
{
	struct maple_node *tmp = mte_to_node(used);

	if (mt_in_rcu(mas->tree))
		ma_free_rcu(tmp);
	else
		mas_push_node(mas, tmp);
}

/* Drops and retakes the tree's own lock around a sleeping allocation, which
 * callers hold only when the tree has no external lock: a condition the
 * thread-safety analysis cannot express. */
EXTERN_C bool mas_nomem(struct ma_state *mas, gfp_t gfp) NO_THREAD_SAFETY_ANALYSIS
{
	if (likely(mas->node != MA_ERROR(-ENOMEM))) {
		mas_destroy(mas);
		return false;
	}

	if ((gfp & __GFP_DIRECT_RECLAIM) && !mt_external_lock(mas->tree)) {
		mtree_unlock(mas->tree);
		mas_alloc_nodes(mas, gfp);
		mtree_lock(mas->tree);
	} else {
		mas_alloc_nodes(mas, gfp);
	}

	if (!mas_allocated(mas))
		return false;

	mas->node = MAS_START;
	return true;
}

EXTERN_C void mas_destroy(struct ma_state *mas)
{
	struct maple_alloc *node;

	/* A bulk load may leave its last leaf short of the minimum fill. */
	if (mas->mas_flags & MA_STATE_REBALANCE) {
		unsigned char end;

		mas->node = MAS_START;
		mas_start(mas);
		if (mas_is_active(mas)) {
			mtree_range_walk(mas);
			if (mas_is_active(mas) && !mte_is_root(mas->node)) {
				end = mas_data_end(mas) + 1;
				if (end < mt_min_slots[mte_node_type(mas->node)] - 1)
					mas_destroy_rebalance(mas, end);
			}
		}
		mas->mas_flags &= ~MA_STATE_REBALANCE;
	}
	mas->mas_flags &= ~(MA_STATE_BULK | MA_STATE_PREALLOC);

	while (mas->alloc && !((unsigned long)mas->alloc & 1)) {
		unsigned char count;

		node = mas->alloc;
		count = node->node_count;
		mas->alloc = count ? node->slot[0] : nullptr;
		if (count > 1)
			mt_free_bulk(count - 1, (void __rcu **)&node->slot[1]);
		mt_free_one((struct maple_node *)node);
	}
	mas->alloc = nullptr;
}

/* ---- walking ---- */

void *mas_start(struct ma_state *mas)
{
	if (likely(mas_is_start(mas))) {
		void *root;

retry:
		mas->min = 0;
		mas->max = ULONG_MAX;
		mas->depth = 0;

		root = mas_root(mas);
		if (likely(xa_is_node(root))) {
			mas->depth = 1;
			mas->node = mte_safe_root(root);
			mas->offset = 0;
			if (mte_dead_node(mas->node))
				goto retry;
			return nullptr;
		}

		if (!root) {
			mas->node = MAS_NONE;
			mas->offset = MAPLE_NODE_SLOTS;
			return nullptr;
		}

		/* A single entry at index 0. */
		mas->node = MAS_ROOT;
		mas->offset = MAPLE_NODE_SLOTS;
		if (mas->index > 0)
			return nullptr;
		return root;
	}
	return nullptr;
}

void *mtree_range_walk(struct ma_state *mas)
{
	unsigned long *pivots;
	unsigned char offset, end;
	struct maple_node *node;
	struct maple_enode *next;
	enum maple_type type;
	void __rcu **slots;
	unsigned long min = mas->min, max = mas->max;
	unsigned long smin, smax;

	next = mas->node;
	for (;;) {
		node = mte_to_node(next);
		type = mte_node_type(next);
		pivots = ma_pivots(node, type);
		end = ma_data_end(node, type, pivots, max);
		if (unlikely(ma_dead_node(node)))
			goto dead_node;

		offset = 0;
		while (offset < end && pivots[offset] < mas->index)
			offset++;
		smin = offset ? pivots[offset - 1] + 1 : min;
		smax = offset < end ? pivots[offset] : max;

		slots = ma_slots(node, type);
		next = (struct maple_enode *)mt_slot(mas->tree, slots, offset);
		if (unlikely(ma_dead_node(node)))
			goto dead_node;

		if (ma_is_leaf(type))
			break;
		min = smin;
		max = smax;
		mas->depth++;
	}

	mas->offset = offset;
	mas->index = smin;
	mas->last = smax;
	mas->min = min;
	mas->max = max;
	mas->node = mt_mk_node(node, type);
	return next;

dead_node:
	mas_reset(mas);
	return nullptr;
}

void *mas_state_walk(struct ma_state *mas)
{
	void *entry = mas_start(mas);

	if (mas_is_none(mas) || mas_is_ptr(mas))
		return entry;
	return mtree_range_walk(mas);
}

EXTERN_C void *mas_walk(struct ma_state *mas)
{
	void *entry;

	mas_reset(mas);
retry:
	entry = mas_state_walk(mas);
	if (mas_is_start(mas))
		goto retry;

	if (mas_is_ptr(mas)) {
		if (!mas->index) {
			mas->last = 0;
			return entry;
		}
		mas->index = 1;
		mas->last = ULONG_MAX;
		mas->node = MAS_NONE;
		return nullptr;
	}

	if (mas_is_none(mas)) {
		mas->index = 0;
		mas->last = ULONG_MAX;
	}
	return entry;
}

EXTERN_C void *mtree_load(struct maple_tree *mt, unsigned long index)
{
	MA_STATE(mas, mt, index, index);
	void *entry;

	trace_ma_read(__func__, &mas);
	rcu_read_lock();
retry:
	entry = mas_start(&mas);
	if (unlikely(mas_is_none(&mas)))
		goto unlock;

	if (unlikely(mas_is_ptr(&mas))) {
		if (index)
			entry = nullptr;
		goto unlock;
	}

	{
		/* The lookup walk: only the running max is tracked. */
		struct maple_enode *next = mas.node;
		unsigned long max = ULONG_MAX;

		for (;;) {
			struct maple_node *node = mte_to_node(next);
			enum maple_type type = mte_node_type(next);
			unsigned long *pivots = ma_pivots(node, type);
			unsigned char end = ma_data_end(node, type, pivots, max);
			unsigned char offset = 0;

			if (unlikely(ma_dead_node(node)))
				goto restart;
			while (offset < end && pivots[offset] < index)
				offset++;
			if (offset < end)
				max = pivots[offset];
			next = (struct maple_enode *)mt_slot(mt, ma_slots(node, type), offset);
			if (unlikely(ma_dead_node(node)))
				goto restart;
			if (ma_is_leaf(type)) {
				entry = next;
				break;
			}
		}
	}

	if (xa_is_zero(entry))
		entry = nullptr;
unlock:
	rcu_read_unlock();
	return entry;

restart:
	mas_reset(&mas);
	goto retry;
}

/* ---- moving between nodes ---- */

int mas_ascend(struct ma_state *mas)
{
	struct maple_enode *p_enode, *a_enode;
	struct maple_node *a_node, *p_node;
	unsigned long min, max;
	enum maple_type a_type;
	unsigned char offset;
	bool set_min, set_max;

	a_node = mas_mn(mas);
	if (ma_is_root(a_node)) {
		mas->offset = 0;
		return 0;
	}

	p_node = mte_parent(mas->node);
	if (unlikely(a_node == p_node))
		return 1;

	a_type = mas_parent_type(mas, mas->node);
	mas->offset = mte_parent_slot(mas->node);
	a_enode = mt_mk_node(p_node, a_type);

	/* The parent word must not have changed while it was read. */
	if (p_node != mte_parent(mas->node))
		return 1;

	mas->node = a_enode;
	if (mte_is_root(a_enode)) {
		mas->max = ULONG_MAX;
		mas->min = 0;
		return 0;
	}

	set_min = !mas->min;
	set_max = mas->max == ULONG_MAX;
	min = 0;
	max = ULONG_MAX;
	p_enode = a_enode;
	while (!(set_min && set_max)) {
		unsigned long *pivots;

		if (mte_is_root(p_enode))
			break;
		p_node = mte_parent(p_enode);
		a_type = mas_parent_type(mas, p_enode);
		offset = mte_parent_slot(p_enode);
		pivots = ma_pivots(p_node, a_type);
		if (!set_min && offset) {
			set_min = true;
			min = pivots[offset - 1] + 1;
		}
		if (!set_max && offset < mt_pivots[a_type]) {
			set_max = true;
			max = pivots[offset];
		}
		if (unlikely(ma_dead_node(p_node)))
			return 1;
		p_enode = mt_mk_node(p_node, a_type);
	}

	mas->min = min;
	mas->max = max;
	return 0;
}

void mas_descend(struct ma_state *mas)
{
	enum maple_type type = mte_node_type(mas->node);
	struct maple_node *node = mas_mn(mas);
	unsigned long *pivots = ma_pivots(node, type);
	void __rcu **slots = ma_slots(node, type);

	if (mas->offset)
		mas->min = pivots[mas->offset - 1] + 1;
	mas->max = mas_logical_pivot(mas, pivots, mas->offset, type);
	mas->node = (struct maple_enode *)mas_slot(mas, slots, mas->offset);
	mas->depth++;
}

bool mas_prev_sibling(struct ma_state *mas)
{
	unsigned int p_slot = mte_parent_slot(mas->node);

	if (mte_is_root(mas->node))
		return false;
	if (!p_slot)
		return false;
	mas_ascend(mas);
	mas->offset = p_slot - 1;
	mas_descend(mas);
	return true;
}

bool mas_next_sibling(struct ma_state *mas)
{
	struct ma_state parent = *mas;

	if (mte_is_root(mas->node))
		return false;
	mas_ascend(&parent);
	parent.offset = mte_parent_slot(mas->node) + 1;
	if (parent.offset > mas_data_end(&parent))
		return false;
	*mas = parent;
	mas_descend(mas);
	return true;
}

/*
 * The leaf after the cursor's, up to max. Returns 1 when a dead node was
 * met (the caller walks again); sets the none state when there is no next
 * leaf.
 */
static int mas_next_node(struct ma_state *mas, struct maple_node *node, unsigned long max)
{
	unsigned long min, *pivots;
	struct maple_enode *enode;
	unsigned char node_end;
	enum maple_type mt;
	void __rcu **slots;
	int level = 0;

	if (mas->max >= max)
		goto no_entry;

	min = mas->max + 1;
	do {
		if (ma_is_root(node))
			goto no_entry;
		if (mas_ascend(mas))
			return 1;
		level++;
		node = mas_mn(mas);
		mt = mte_node_type(mas->node);
		pivots = ma_pivots(node, mt);
		node_end = ma_data_end(node, mt, pivots, mas->max);
		if (unlikely(ma_dead_node(node)))
			return 1;
	} while (unlikely(mas->offset >= node_end));

	slots = ma_slots(node, mt);
	mas->offset++;
	mas->max = mas_logical_pivot(mas, pivots, mas->offset, mt);
	enode = (struct maple_enode *)mas_slot(mas, slots, mas->offset);
	if (unlikely(ma_dead_node(node)))
		return 1;

	while (--level) {
		node = mte_to_node(enode);
		mt = mte_node_type(enode);
		slots = ma_slots(node, mt);
		pivots = ma_pivots(node, mt);
		mas->max = pivots[0] ? pivots[0] : mas->max;
		enode = (struct maple_enode *)mas_slot(mas, slots, 0);
		if (unlikely(ma_dead_node(node)))
			return 1;
	}

	mas->node = enode;
	mas->min = min;
	mas->offset = 0;
	return 0;

no_entry:
	if (unlikely(ma_dead_node(node)))
		return 1;
	mas->node = MAS_NONE;
	return 0;
}

/* The leaf before the cursor's, down to min; as mas_next_node. */
static int mas_prev_node(struct ma_state *mas, unsigned long min)
{
	struct maple_enode *enode;
	struct maple_node *node;
	unsigned long *pivots, max;
	unsigned char offset;
	enum maple_type mt;
	void __rcu **slots;
	int level = 0;

	if (!mas->min || mas->min - 1 < min)
		goto no_entry;

	max = mas->min - 1;
	node = mas_mn(mas);
	do {
		if (ma_is_root(node))
			goto no_entry;
		if (mas_ascend(mas))
			return 1;
		level++;
		node = mas_mn(mas);
		if (unlikely(ma_dead_node(node)))
			return 1;
	} while (!mas->offset);

	offset = --mas->offset;
	mt = mte_node_type(mas->node);
	pivots = ma_pivots(node, mt);
	slots = ma_slots(node, mt);
	if (offset)
		mas->min = pivots[offset - 1] + 1;
	enode = (struct maple_enode *)mas_slot(mas, slots, offset);
	if (unlikely(ma_dead_node(node)))
		return 1;

	while (--level) {
		node = mte_to_node(enode);
		mt = mte_node_type(enode);
		pivots = ma_pivots(node, mt);
		slots = ma_slots(node, mt);
		offset = ma_data_end(node, mt, pivots, max);
		if (offset)
			mas->min = pivots[offset - 1] + 1;
		enode = (struct maple_enode *)mas_slot(mas, slots, offset);
		if (unlikely(ma_dead_node(node)))
			return 1;
	}

	mas->node = enode;
	mas->max = max;
	node = mas_mn(mas);
	mt = mte_node_type(enode);
	pivots = ma_pivots(node, mt);
	mas->offset = ma_data_end(node, mt, pivots, max);
	if (unlikely(ma_dead_node(node)))
		return 1;
	return 0;

no_entry:
	mas->node = MAS_NONE;
	return 0;
}

/* Walk again to the save point after meeting a replaced node. */
static void mas_rewalk(struct ma_state *mas, unsigned long index)
{
	mas_set(mas, index);
	do {
		mas_state_walk(mas);
	} while (mas_is_start(mas));
}

/* The forward step of every forward operation. */
static void *mas_next_slot(struct ma_state *mas, unsigned long max, bool empty, bool set_overflow)
{
	unsigned long save_point = mas->last;
	unsigned long pivot, *pivots;
	struct maple_node *node;
	unsigned char data_end;
	enum maple_type type;
	void __rcu **slots;
	void *entry;

retry:
	node = mas_mn(mas);
	type = mte_node_type(mas->node);
	pivots = ma_pivots(node, type);
	data_end = ma_data_end(node, type, pivots, mas->max);
	if (unlikely(ma_dead_node(node))) {
		mas_rewalk(mas, save_point);
		goto retry;
	}

	if (mas->max >= max) {
		if (mas->offset >= data_end)
			goto overflow;
		pivot = pivots[mas->offset];
		if (unlikely(ma_dead_node(node))) {
			mas_rewalk(mas, save_point);
			goto retry;
		}
		if (pivot >= max)
			goto overflow;
	}

	for (;;) {
		if (mas->offset < data_end) {
			mas->index = pivots[mas->offset] + 1;
			mas->offset++;
			mas->last = mas->offset < data_end ? pivots[mas->offset] : mas->max;
		} else {
			if (mas_next_node(mas, node, max)) {
				mas_rewalk(mas, save_point);
				goto retry;
			}
			if (WARN_ON_ONCE(mas_is_none(mas))) {
				mas->node = MAS_OVERFLOW;
				return nullptr;
			}
			node = mas_mn(mas);
			type = mte_node_type(mas->node);
			pivots = ma_pivots(node, type);
			data_end = ma_data_end(node, type, pivots, mas->max);
			mas->index = mas->min;
			mas->last = data_end ? pivots[0] : mas->max;
		}

		slots = ma_slots(node, type);
		entry = mt_slot(mas->tree, slots, mas->offset);
		if (unlikely(ma_dead_node(node))) {
			mas_rewalk(mas, save_point);
			goto retry;
		}
		if (entry)
			return entry;
		if (empty)
			return nullptr;
		if (mas->last >= max)
			goto overflow;
	}

overflow:
	if (set_overflow)
		mas->node = MAS_OVERFLOW;
	return nullptr;
}

/* The backward step, the mirror image of mas_next_slot. */
static void *mas_prev_slot(struct ma_state *mas, unsigned long min, bool empty, bool set_underflow)
{
	unsigned long save_point = mas->index;
	unsigned long pivot, *pivots;
	struct maple_node *node;
	enum maple_type type;
	void __rcu **slots;
	void *entry;

retry:
	node = mas_mn(mas);
	type = mte_node_type(mas->node);
	pivots = ma_pivots(node, type);
	if (unlikely(ma_dead_node(node))) {
		mas_rewalk(mas, save_point);
		goto retry;
	}

	if (mas->min <= min) {
		pivot = mas_safe_min(mas, pivots, mas->offset);
		if (unlikely(ma_dead_node(node))) {
			mas_rewalk(mas, save_point);
			goto retry;
		}
		if (pivot <= min)
			goto underflow;
	}

	for (;;) {
		if (mas->offset) {
			mas->offset--;
			mas->last = mas->index - 1;
			mas->index = mas_safe_min(mas, pivots, mas->offset);
		} else {
			if (mas_prev_node(mas, min)) {
				mas_rewalk(mas, save_point);
				goto retry;
			}
			if (mas_is_none(mas))
				goto underflow;
			mas->last = mas->max;
			node = mas_mn(mas);
			type = mte_node_type(mas->node);
			pivots = ma_pivots(node, type);
			mas->index = mas_safe_min(mas, pivots, mas->offset);
		}

		slots = ma_slots(node, type);
		entry = mt_slot(mas->tree, slots, mas->offset);
		if (unlikely(ma_dead_node(node))) {
			mas_rewalk(mas, save_point);
			goto retry;
		}
		if (entry)
			return entry;
		if (empty)
			return nullptr;
		if (mas->index <= min)
			goto underflow;
	}

underflow:
	if (set_underflow)
		mas->node = MAS_UNDERFLOW;
	return nullptr;
}

/* ---- forward iteration ---- */

/* Returns true when the answer (in *entry) is known without a step. */
static bool mas_find_setup(struct ma_state *mas, unsigned long max, void **entry)
{
	if (mas_is_active(mas))
		return mas->last >= max;

	if (mas_is_paused(mas)) {
		if (unlikely(mas->last >= max))
			return true;
		mas->index = ++mas->last;
		mas->node = MAS_START;
	} else if (mas_is_none(mas)) {
		if (unlikely(mas->last >= max))
			return true;
		mas->index = mas->last;
		mas->node = MAS_START;
	} else if (mas_is_overflow(mas) || mas_is_underflow(mas)) {
		if (unlikely(mas->index > max)) {
			mas->node = MAS_OVERFLOW;
			return true;
		}
		mas->node = MAS_START;
	}

	if (mas_is_start(mas)) {
		if (mas->index > max)
			return true;
		*entry = mas_walk(mas);
		if (*entry)
			return true;
	}

	if (unlikely(!mas_is_active(mas))) {
		if (mas_is_none(mas))
			return true;
		if (mas_is_ptr(mas)) {
			mas->node = MAS_NONE;
			mas->index = 1;
			mas->last = ULONG_MAX;
			return true;
		}
	}

	if (mas->index == max)
		return true;
	return false;
}

EXTERN_C void *mas_find(struct ma_state *mas, unsigned long max)
{
	void *entry = nullptr;

	if (mas_find_setup(mas, max, &entry))
		return entry;
	return mas_next_slot(mas, max, false, false);
}

EXTERN_C void *mas_find_range(struct ma_state *mas, unsigned long max)
{
	void *entry = nullptr;

	if (mas_find_setup(mas, max, &entry))
		return entry;
	return mas_next_slot(mas, max, true, false);
}

static bool mas_next_setup(struct ma_state *mas, unsigned long max, void **entry)
{
	bool was_none = mas_is_none(mas);

	if (unlikely(mas->last >= max)) {
		mas->node = MAS_OVERFLOW;
		return true;
	}

	if (mas_is_active(mas))
		return false;

	if (mas_is_none(mas) || mas_is_paused(mas) || mas_is_overflow(mas)) {
		mas->node = MAS_START;
	} else if (mas_is_underflow(mas)) {
		mas->node = MAS_START;
		*entry = mas_walk(mas);
		if (*entry)
			return true;
	}

	if (mas_is_start(mas))
		mas_walk(mas);

	if (mas_is_none(mas))
		return true;

	if (mas_is_ptr(mas)) {
		*entry = nullptr;
		if (was_none && mas->index == 0) {
			mas->index = mas->last = 0;
			return true;
		}
		mas->index = 1;
		mas->last = ULONG_MAX;
		mas->node = MAS_NONE;
		return true;
	}
	return false;
}

EXTERN_C void *mas_next(struct ma_state *mas, unsigned long max)
{
	void *entry = nullptr;

	if (mas_next_setup(mas, max, &entry))
		return entry;
	return mas_next_slot(mas, max, false, true);
}

EXTERN_C void *mas_next_range(struct ma_state *mas, unsigned long max)
{
	void *entry = nullptr;

	if (mas_next_setup(mas, max, &entry))
		return entry;
	return mas_next_slot(mas, max, true, true);
}

/* ---- backward iteration ---- */

static bool mas_prev_setup(struct ma_state *mas, unsigned long min, void **entry)
{
	if (unlikely(mas->index <= min)) {
		mas->node = MAS_UNDERFLOW;
		return true;
	}

	if (mas_is_active(mas))
		return false;

	if (mas_is_overflow(mas)) {
		mas->node = MAS_START;
		*entry = mas_walk(mas);
		if (*entry)
			return true;
	}

	if (mas_is_none(mas) || mas_is_paused(mas) || mas_is_underflow(mas))
		mas->node = MAS_START;

	if (mas_is_start(mas))
		mas_walk(mas);

	if (unlikely(mas_is_ptr(mas))) {
		if (!mas->index) {
			mas->node = MAS_NONE;
			return true;
		}
		mas->index = mas->last = 0;
		*entry = mas_root(mas);
		return true;
	}

	if (mas_is_none(mas)) {
		if (mas->index) {
			/* The root entry, when there is one, lies before. */
			mas->index = mas->last = 0;
			mas->node = MAS_ROOT;
			*entry = mas_root(mas);
			return true;
		}
		return true;
	}
	return false;
}

EXTERN_C void *mas_prev(struct ma_state *mas, unsigned long min)
{
	void *entry = nullptr;

	if (mas_prev_setup(mas, min, &entry))
		return entry;
	return mas_prev_slot(mas, min, false, true);
}

EXTERN_C void *mas_prev_range(struct ma_state *mas, unsigned long min)
{
	void *entry = nullptr;

	if (mas_prev_setup(mas, min, &entry))
		return entry;
	return mas_prev_slot(mas, min, true, true);
}

static bool mas_find_rev_setup(struct ma_state *mas, unsigned long min, void **entry)
{
	if (mas_is_active(mas))
		return mas->index <= min;

	if (mas_is_paused(mas)) {
		if (unlikely(mas->index <= min)) {
			mas->node = MAS_NONE;
			return true;
		}
		mas->node = MAS_START;
		mas->last = --mas->index;
	} else if (mas_is_none(mas)) {
		if (mas->index <= min) {
			mas->node = MAS_NONE;
			return true;
		}
		mas->last = mas->index;
		mas->node = MAS_START;
	} else if (mas_is_overflow(mas) || mas_is_underflow(mas)) {
		if (mas->last <= min) {
			mas->node = MAS_UNDERFLOW;
			return true;
		}
		mas->node = MAS_START;
	}

	if (mas_is_start(mas)) {
		if (mas->index < min)
			return true;
		*entry = mas_walk(mas);
		if (*entry)
			return true;
	}

	if (unlikely(!mas_is_active(mas))) {
		if (mas_is_none(mas)) {
			/* Walked to an empty tree or past the root entry. */
			mas->index = mas->last = 0;
			mas->node = MAS_ROOT;
			*entry = mas_root(mas);
			return true;
		}
		if (mas_is_ptr(mas)) {
			mas->node = MAS_NONE;
			return true;
		}
	}

	if (mas->index < min)
		return true;
	return false;
}

EXTERN_C void *mas_find_rev(struct ma_state *mas, unsigned long min)
{
	void *entry = nullptr;

	if (mas_find_rev_setup(mas, min, &entry))
		return entry;
	return mas_prev_slot(mas, min, false, false);
}

EXTERN_C void *mas_find_range_rev(struct ma_state *mas, unsigned long min)
{
	void *entry = nullptr;

	if (mas_find_rev_setup(mas, min, &entry))
		return entry;
	return mas_prev_slot(mas, min, true, false);
}

/* ---- one-shot finders ---- */

EXTERN_C void *mt_find(struct maple_tree *mt, unsigned long *index, unsigned long max)
{
	MA_STATE(mas, mt, *index, *index);
	void *entry;

	trace_ma_read(__func__, &mas);
	if (*index > max)
		return nullptr;

	rcu_read_lock();
	do {
		entry = mas_state_walk(&mas);
	} while (mas_is_start(&mas));

	if (unlikely(xa_is_zero(entry)))
		entry = nullptr;
	if (entry)
		goto unlock;

	while (mas_is_active(&mas) && mas.last < max) {
		entry = mas_next_slot(&mas, max, false, true);
		if (likely(entry && !xa_is_zero(entry)))
			break;
	}
	if (unlikely(xa_is_zero(entry)))
		entry = nullptr;
unlock:
	rcu_read_unlock();
	if (likely(entry))
		*index = mas.last + 1;
	return entry;
}

EXTERN_C void *mt_find_after(struct maple_tree *mt, unsigned long *index, unsigned long max)
{
	if (!*index)
		return nullptr;
	return mt_find(mt, index, max);
}

EXTERN_C void *mt_next(struct maple_tree *mt, unsigned long index, unsigned long max)
{
	MA_STATE(mas, mt, index, index);
	void *entry;

	rcu_read_lock();
	entry = mas_next(&mas, max);
	rcu_read_unlock();
	return entry;
}

EXTERN_C void *mt_prev(struct maple_tree *mt, unsigned long index, unsigned long min)
{
	MA_STATE(mas, mt, index, index);
	void *entry;

	rcu_read_lock();
	entry = mas_prev(&mas, min);
	rcu_read_unlock();
	return entry;
}
