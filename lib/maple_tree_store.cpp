/*
 * Maple tree stores: every change is a store of one entry (or NULL) over a
 * range. A store is classified into the cheapest operation that keeps the
 * tree valid: a root store, an exact overwrite, an append, a slot store, a
 * rewrite of one leaf, or (when the leaf overflows, underfills or the range
 * spans leaves) the big-node algorithms of maple_tree_split.cpp.
 *
 * A store never allocates in the middle of a change: it reserves the nodes
 * it may need on the cursor's spare-node stack first. In RCU mode changes
 * that a reader could see half done are made in a new node that is then
 * published with one pointer store.
 */
#include <trace/events/maple_tree.h>
#include <vorix/printk.h>

#include "maple_tree_internal.h"

/* ---- publishing nodes ---- */

void mas_put_in_tree(struct ma_state *mas, struct maple_enode *old_enode)
{
	unsigned char offset;
	void __rcu **slots;

	if (mte_is_root(mas->node)) {
		mas_mn(mas)->parent = ma_parent_ptr(mas_tree_parent(mas));
		rcu_assign_pointer(mas->tree->ma_root, mte_mk_root(mas->node));
		mas_set_height(mas);
	} else {
		offset = mte_parent_slot(mas->node);
		slots = ma_slots(mte_parent(mas->node), mas_parent_type(mas, mas->node));
		rcu_assign_pointer(slots[offset], mas->node);
	}
	mte_set_node_dead(old_enode);
}

void mas_replace_node(struct ma_state *mas, struct maple_enode *old_enode)
{
	/* Same-level replacement: a new root keeps the tree's height. */
	if (mte_is_root(mas->node))
		mas->depth = mas_mt_height(mas);
	mas_put_in_tree(mas, old_enode);
	mas_free(mas, old_enode);
}

/* Point every child of parent back at it, at its offset. */
void mas_adopt_children(struct ma_state *mas, struct maple_enode *parent)
{
	enum maple_type type = mte_node_type(parent);
	struct maple_node *node = mte_to_node(parent);
	void __rcu **slots = ma_slots(node, type);
	unsigned long *pivots = ma_pivots(node, type);
	struct maple_enode *child;
	unsigned char offset;

	offset = ma_data_end(node, type, pivots, mas->max);
	do {
		child = (struct maple_enode *)mas_slot_locked(mas, slots, offset);
		mas_set_parent(mas, child, parent, offset);
	} while (offset--);
}

/* ---- walking for a write ---- */

void mas_wr_node_walk(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;
	unsigned char count, offset;

	wr_mas->node = mas_mn(mas);
	wr_mas->type = mte_node_type(mas->node);
	wr_mas->pivots = ma_pivots(wr_mas->node, wr_mas->type);
	count = wr_mas->node_end = ma_data_end(wr_mas->node, wr_mas->type, wr_mas->pivots, mas->max);
	offset = mas->offset;
	while (offset < count && mas->index > wr_mas->pivots[offset])
		offset++;

	wr_mas->r_max = offset < count ? wr_mas->pivots[offset] : mas->max;
	wr_mas->r_min = mas_safe_min(mas, wr_mas->pivots, offset);
	wr_mas->offset_end = mas->offset = offset;
}

static void mas_wr_walk_descend(struct ma_wr_state *wr_mas)
{
	mas_wr_node_walk(wr_mas);
	wr_mas->slots = ma_slots(wr_mas->node, wr_mas->type);
}

static void mas_wr_walk_traverse(struct ma_wr_state *wr_mas)
{
	wr_mas->mas->max = wr_mas->r_max;
	wr_mas->mas->min = wr_mas->r_min;
	wr_mas->mas->node = (struct maple_enode *)wr_mas->content;
	wr_mas->mas->offset = 0;
	wr_mas->mas->depth++;
}

/* Whether the store reaches past the slot (or leaf) it starts in. */
static bool mas_is_span_wr(struct ma_wr_state *wr_mas)
{
	unsigned long max = wr_mas->r_max;
	unsigned long last = wr_mas->mas->last;

	if (last < max)
		return false;

	if (ma_is_leaf(wr_mas->type)) {
		max = wr_mas->mas->max;
		if (last < max)
			return false;
	}

	if (last == max) {
		/* NULL stored up to the end of a node must merge with what follows. */
		if (wr_mas->entry || last == ULONG_MAX)
			return false;
	}

	trace_ma_write(__func__, wr_mas->mas, wr_mas->r_max, wr_mas->entry);
	return true;
}

/* Down to the leaf of the store; false for a spanning store. */
static bool mas_wr_walk(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;

	for (;;) {
		mas_wr_walk_descend(wr_mas);
		if (unlikely(mas_is_span_wr(wr_mas)))
			return false;

		wr_mas->content = mas_slot_locked(mas, wr_mas->slots, mas->offset);
		if (ma_is_leaf(wr_mas->type))
			return true;
		mas_wr_walk_traverse(wr_mas);
	}
}

bool mas_wr_walk_index(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;

	for (;;) {
		mas_wr_walk_descend(wr_mas);
		wr_mas->content = mas_slot_locked(mas, wr_mas->slots, mas->offset);
		if (ma_is_leaf(wr_mas->type))
			return true;
		mas_wr_walk_traverse(wr_mas);
	}
}

/* Where last falls in the leaf. */
static void mas_wr_end_piv(struct ma_wr_state *wr_mas)
{
	while (wr_mas->offset_end < wr_mas->node_end &&
	       wr_mas->mas->last > wr_mas->pivots[wr_mas->offset_end])
		wr_mas->offset_end++;

	if (wr_mas->offset_end < wr_mas->node_end)
		wr_mas->end_piv = wr_mas->pivots[wr_mas->offset_end];
	else
		wr_mas->end_piv = wr_mas->mas->max;
}

/* A NULL store absorbs the empty ranges beside it: no two adjacent NULLs. */
static void mas_wr_extend_null(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;

	if (!mas_slot_locked(mas, wr_mas->slots, wr_mas->offset_end)) {
		mas->last = wr_mas->end_piv;
	} else if (mas->last == wr_mas->end_piv && wr_mas->node_end != wr_mas->offset_end &&
		   !mas_slot_locked(mas, wr_mas->slots, wr_mas->offset_end + 1)) {
		wr_mas->offset_end++;
		if (wr_mas->offset_end == wr_mas->node_end)
			mas->last = mas->max;
		else
			mas->last = wr_mas->pivots[wr_mas->offset_end];
		wr_mas->end_piv = mas->last;
	}

	if (!wr_mas->content) {
		mas->index = wr_mas->r_min;
	} else if (mas->index == wr_mas->r_min && mas->offset &&
		   !mas_slot_locked(mas, wr_mas->slots, mas->offset - 1)) {
		mas->offset--;
		wr_mas->r_min = mas->index = mas_safe_min(mas, wr_mas->pivots, mas->offset);
		wr_mas->r_max = wr_mas->pivots[mas->offset];
	}
}

static unsigned char mas_wr_new_end(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;
	unsigned char new_end = wr_mas->node_end + 2;

	new_end -= wr_mas->offset_end - mas->offset;
	if (wr_mas->r_min == mas->index)
		new_end--;
	if (wr_mas->end_piv == mas->last)
		new_end--;
	return new_end;
}

void mas_bulk_rebalance(struct ma_state *mas, unsigned char end, enum maple_type type)
{
	if (!(mas->mas_flags & MA_STATE_BULK))
		return;
	if (mte_is_root(mas->node))
		return;
	if (end > mt_min_slots[type])
		mas->mas_flags &= ~MA_STATE_REBALANCE;
}

/* ---- root stores ---- */

static void mas_root_expand(struct ma_state *mas, void *entry)
{
	void *contents = mas_root_locked(mas);
	enum maple_type type = maple_leaf_64;
	struct maple_node *node;
	void __rcu **slots;
	unsigned long *pivots;
	int slot = 0;

	mas_node_count(mas, 1);
	if (unlikely(mas_is_err(mas)))
		return;

	node = mas_pop_node(mas);
	pivots = ma_pivots(node, type);
	slots = ma_slots(node, type);
	node->parent = ma_parent_ptr(mas_tree_parent(mas));
	mas->node = mt_mk_node(node, type);

	if (mas->index) {
		if (contents) {
			rcu_assign_pointer(slots[slot], contents);
			if (likely(mas->index > 1))
				slot++;
		}
		pivots[slot++] = mas->index - 1;
	}

	rcu_assign_pointer(slots[slot], entry);
	mas->offset = slot;
	pivots[slot] = mas->last;
	if (mas->last != ULONG_MAX)
		pivots[++slot] = ULONG_MAX;

	mas->min = 0;
	mas->max = ULONG_MAX;
	mas->depth = 1;
	mas_set_height(mas);
	ma_set_meta(node, maple_leaf_64, 0, slot);
	rcu_assign_pointer(mas->tree->ma_root, mte_mk_root(mas->node));
}

static void mas_store_root(struct ma_state *mas, void *entry)
{
	if (!entry) {
		if (!mas->index)
			rcu_assign_pointer(mas->tree->ma_root, nullptr);
		mas->node = MAS_START;
		return;
	}

	/* An entry with low bits 2 would read as a node in the root word. */
	if (mas->last != 0 || mas->index != 0 || xa_is_internal(entry)) {
		mas_root_expand(mas, entry);
		return;
	}

	rcu_assign_pointer(mas->tree->ma_root, entry);
	mas->node = MAS_START;
}

/* A store over the whole index space replaces the tree. */
void mas_new_root(struct ma_state *mas, void *entry)
{
	struct maple_enode *root = (struct maple_enode *)mas_root_locked(mas);
	enum maple_type type = maple_leaf_64;
	struct maple_node *node;
	void __rcu **slots;
	unsigned long *pivots;

	if (!entry) {
		mas->depth = 0;
		mas_set_height(mas);
		rcu_assign_pointer(mas->tree->ma_root, nullptr);
		mas->node = MAS_START;
		goto done;
	}

	mas_node_count(mas, 1);
	if (mas_is_err(mas))
		return;

	node = mas_pop_node(mas);
	pivots = ma_pivots(node, type);
	slots = ma_slots(node, type);
	node->parent = ma_parent_ptr(mas_tree_parent(mas));
	mas->node = mt_mk_node(node, type);
	rcu_assign_pointer(slots[0], entry);
	pivots[0] = mas->last;
	mas->min = 0;
	mas->max = ULONG_MAX;
	mas->offset = 0;
	mas->depth = 1;
	mas_set_height(mas);
	rcu_assign_pointer(mas->tree->ma_root, mte_mk_root(mas->node));

done:
	if (xa_is_node(root))
		mte_destroy_walk(mte_safe_root(root), mas->tree);
}

/* ---- in-leaf stores ---- */

static bool mas_wr_append(struct ma_wr_state *wr_mas, unsigned char new_end)
{
	struct ma_state *mas = wr_mas->mas;
	void __rcu **slots;
	unsigned char end;

	if (mt_in_rcu(mas->tree))
		return false;
	if (mas->offset != wr_mas->node_end)
		return false;

	end = wr_mas->node_end;
	if (new_end < mt_pivots[wr_mas->type]) {
		wr_mas->pivots[new_end] = wr_mas->pivots[end];
		ma_set_meta(wr_mas->node, wr_mas->type, 0, new_end);
	}

	slots = wr_mas->slots;
	if (new_end == end + 1) {
		if (mas->last == wr_mas->r_max) {
			/* Append to end of range */
			rcu_assign_pointer(slots[new_end], wr_mas->entry);
			wr_mas->pivots[end] = mas->index - 1;
			mas->offset = new_end;
		} else {
			/* Append to start of range */
			rcu_assign_pointer(slots[new_end], wr_mas->content);
			wr_mas->pivots[end] = mas->last;
			rcu_assign_pointer(slots[end], wr_mas->entry);
		}
	} else {
		/* Append to the range without touching any boundaries. */
		rcu_assign_pointer(slots[new_end], wr_mas->content);
		wr_mas->pivots[end + 1] = mas->last;
		rcu_assign_pointer(slots[end + 1], wr_mas->entry);
		wr_mas->pivots[end] = mas->index - 1;
		mas->offset = end + 1;
	}

	if (!wr_mas->content || !wr_mas->entry)
		mas_update_gap(mas);

	trace_ma_write(__func__, mas, new_end, wr_mas->entry);
	return true;
}

/* The store moves at most two pivots and the slot count stays. */
static bool mas_wr_slot_store(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;
	unsigned char offset = mas->offset;
	void __rcu **slots = wr_mas->slots;
	bool gap = false;

	gap |= !mas_slot_locked(mas, slots, offset);
	gap |= !mas_slot_locked(mas, slots, offset + 1);

	if (wr_mas->offset_end - offset == 1) {
		if (mas->index == wr_mas->r_min) {
			/* Overwriting the range and a part of the next one */
			rcu_assign_pointer(slots[offset], wr_mas->entry);
			wr_mas->pivots[offset] = mas->last;
		} else {
			/* Overwriting a part of the range and the next one */
			rcu_assign_pointer(slots[offset + 1], wr_mas->entry);
			wr_mas->pivots[offset] = mas->index - 1;
			mas->offset++;
		}
	} else if (!mt_in_rcu(mas->tree)) {
		/* A whole slot and parts of both neighbours; readers could see
		 * the two pivots change one at a time. */
		gap |= !mas_slot_locked(mas, slots, offset + 2);
		rcu_assign_pointer(slots[offset + 1], wr_mas->entry);
		wr_mas->pivots[offset] = mas->index - 1;
		wr_mas->pivots[offset + 1] = mas->last;
		mas->offset++;
	} else {
		return false;
	}

	trace_ma_write(__func__, mas, 0, wr_mas->entry);
	if (!wr_mas->entry || gap)
		mas_update_gap(mas);
	return true;
}

/* Rewrite the leaf in one pass. */
static bool mas_wr_node_store(struct ma_wr_state *wr_mas, unsigned char new_end)
{
	struct ma_state *mas = wr_mas->mas;
	void __rcu **dst_slots;
	unsigned long *dst_pivots;
	unsigned char copy_size, offset_end = wr_mas->offset_end;
	unsigned char offset = mas->offset;
	struct maple_node reuse, *newnode;
	bool in_rcu = mt_in_rcu(mas->tree);

	/* An insufficient node is rebalanced instead. */
	if (!mte_is_root(mas->node) && new_end <= mt_min_slots[wr_mas->type] &&
	    !(mas->mas_flags & MA_STATE_BULK))
		return false;

	if (mas->last == wr_mas->end_piv)
		offset_end++; /* the slot at offset_end is consumed whole */
	else if (unlikely(wr_mas->r_max == ULONG_MAX))
		mas_bulk_rebalance(mas, wr_mas->node_end, wr_mas->type);

	if (in_rcu) {
		mas_node_count(mas, 1);
		if (mas_is_err(mas))
			return false;
		newnode = mas_pop_node(mas);
	} else {
		memset(&reuse, 0, sizeof(struct maple_node));
		newnode = &reuse;
	}

	newnode->parent = mas_mn(mas)->parent;
	dst_pivots = ma_pivots(newnode, wr_mas->type);
	dst_slots = ma_slots(newnode, wr_mas->type);
	memcpy(dst_pivots, wr_mas->pivots, sizeof(unsigned long) * offset);
	memcpy(dst_slots, wr_mas->slots, sizeof(void *) * offset);

	/* The head of the overwritten range survives. */
	if (wr_mas->r_min < mas->index) {
		rcu_assign_pointer(dst_slots[offset], wr_mas->content);
		dst_pivots[offset++] = mas->index - 1;
	}

	if (offset < mt_pivots[wr_mas->type])
		dst_pivots[offset] = mas->last;
	rcu_assign_pointer(dst_slots[offset], wr_mas->entry);

	if (offset_end <= wr_mas->node_end) {
		copy_size = wr_mas->node_end - offset_end + 1;
		memcpy(dst_slots + offset + 1, wr_mas->slots + offset_end, sizeof(void *) * copy_size);
		memcpy(dst_pivots + offset + 1, wr_mas->pivots + offset_end,
		       sizeof(unsigned long) * (copy_size - 1));
		if (new_end < mt_pivots[wr_mas->type])
			dst_pivots[new_end] = mas->max;
	}

	mas_leaf_set_meta(newnode, maple_leaf_64, new_end);
	if (in_rcu) {
		struct maple_enode *old_enode = mas->node;

		mas->node = mt_mk_node(newnode, wr_mas->type);
		mas_replace_node(mas, old_enode);
	} else {
		memcpy(wr_mas->node, newnode, sizeof(struct maple_node));
	}
	trace_ma_write(__func__, mas, 0, wr_mas->entry);
	mas_update_gap(mas);
	return true;
}

static void mas_wr_modify(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;
	unsigned char new_end;

	/* Exact overwrite of one slot. */
	if (wr_mas->r_min == mas->index && wr_mas->r_max == mas->last) {
		rcu_assign_pointer(wr_mas->slots[mas->offset], wr_mas->entry);
		if (!!wr_mas->entry ^ !!wr_mas->content)
			mas_update_gap(mas);
		return;
	}

	new_end = mas_wr_new_end(wr_mas);
	if (new_end >= mt_slots[wr_mas->type])
		goto store_bnode;

	if (mas_wr_append(wr_mas, new_end))
		return;
	if (new_end == wr_mas->node_end && mas_wr_slot_store(wr_mas))
		return;
	if (mas_wr_node_store(wr_mas, new_end))
		return;
	if (mas_is_err(mas))
		return;

store_bnode:
	mas_wr_bnode(wr_mas);
}

/* Classify the store and perform it. */
static void mas_wr_store_entry(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;

	wr_mas->content = mas_start(mas);
	if (mas_is_none(mas) || mas_is_ptr(mas)) {
		mas_store_root(mas, wr_mas->entry);
		return;
	}

	if (unlikely(!mas_wr_walk(wr_mas))) {
		mas_wr_spanning_store(wr_mas);
		return;
	}

	mas_wr_end_piv(wr_mas);
	if (!wr_mas->entry)
		mas_wr_extend_null(wr_mas);

	if (unlikely(!mas->index && mas->last == ULONG_MAX)) {
		mas_new_root(mas, wr_mas->entry);
		return;
	}

	mas_wr_modify(wr_mas);
}

/* Decide whether the store can resume from the cursor's node. */
static void mas_wr_store_setup(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;

	if (mas_is_start(mas))
		return;
	if (!mas_is_active(mas))
		goto reset;
	if (mas->last > mas->max || mas->index < mas->min)
		goto reset;
	if (!wr_mas->entry && mte_is_leaf(mas->node) && mas->last == mas->max)
		goto reset;
	/* The node walk scans from offset: start at the node's first slot. */
	mas->offset = 0;
	return;

reset:
	mas_reset(mas);
}

/* ---- entry points ---- */

EXTERN_C void *mas_store(struct ma_state *mas, void *entry)
{
	MA_WR_STATE(wr_mas, mas, entry);

	trace_ma_write(__func__, mas, 0, entry);
	if (WARN_ON_ONCE(mas->index > mas->last)) {
		mas_set_err(mas, -EINVAL);
		return nullptr;
	}
	mas_wr_store_setup(&wr_mas);
	mas_wr_store_entry(&wr_mas);
	return wr_mas.content;
}

EXTERN_C int mas_store_gfp(struct ma_state *mas, void *entry, gfp_t gfp)
{
	MA_WR_STATE(wr_mas, mas, entry);

	if (WARN_ON_ONCE(mas->index > mas->last))
		return -EINVAL;
	mas_wr_store_setup(&wr_mas);
	trace_ma_write(__func__, mas, 0, entry);
retry:
	mas_wr_store_entry(&wr_mas);
	if (unlikely(mas_nomem(mas, gfp)))
		goto retry;

	if (unlikely(mas_is_err(mas)))
		return xa_err(mas->node);
	return 0;
}

EXTERN_C void mas_store_prealloc(struct ma_state *mas, void *entry)
{
	MA_WR_STATE(wr_mas, mas, entry);

	mas_wr_store_setup(&wr_mas);
	trace_ma_write(__func__, mas, 0, entry);
	mas_wr_store_entry(&wr_mas);
	/* The caller reserved the nodes for exactly this store. */
	BUG_ON(mas_is_err(mas));
	mas_destroy(mas);
}

EXTERN_C int mas_preallocate(struct ma_state *mas, void *entry, gfp_t gfp)
{
	MA_WR_STATE(wr_mas, mas, entry);
	unsigned long index = mas->index, last = mas->last;
	unsigned char node_size;
	int request = 1;
	int ret;

	mas->mas_flags &= ~MA_STATE_PREALLOC;
	if (unlikely(!mas->index && mas->last == ULONG_MAX))
		goto ask_now;

	mas_wr_store_setup(&wr_mas);
	wr_mas.content = mas_start(mas);
	if (unlikely(mas_is_none(mas) || mas_is_ptr(mas)))
		goto ask_now;

	if (unlikely(!mas_wr_walk(&wr_mas))) {
		/* Spanning store: the worst case. */
		request = 1 + mas_mt_height(mas) * 3;
		goto ask_now;
	}

	mas_wr_end_piv(&wr_mas);
	if (!entry) {
		/*
		 * A NULL store takes in its empty neighbours, so count for the
		 * range it will really cover; the cursor keeps its range.
		 */
		mas_wr_extend_null(&wr_mas);
		if (!mas->index && mas->last == ULONG_MAX) {
			mas->index = index;
			mas->last = last;
			goto ask_now;
		}
	}

	/* Exact fit, no nodes needed. */
	if (wr_mas.r_min == mas->index && wr_mas.r_max == mas->last)
		goto no_nodes;

	node_size = mas_wr_new_end(&wr_mas);
	if (node_size == wr_mas.node_end) {
		/* Slot store: in place, or one pivot moves under RCU. */
		if (!mt_in_rcu(mas->tree))
			goto no_nodes;
		if (wr_mas.offset_end - mas->offset == 1)
			goto no_nodes;
	}

	mas->index = index;
	mas->last = last;
	if (node_size >= mt_slots[wr_mas.type]) {
		/* Split: the worst case. */
		request = 1 + mas_mt_height(mas) * 2;
		goto ask_now;
	}

	if (unlikely(mte_is_root(mas->node)))
		goto ask_now;

	/* A rebalance may collapse nodes up to the root. */
	if (node_size - 1 <= mt_min_slots[wr_mas.type])
		request = mas_mt_height(mas) * 2 - 1;

ask_now:
	mas_node_count_gfp(mas, request, gfp);
	if (likely(!mas_is_err(mas))) {
		mas->mas_flags |= MA_STATE_PREALLOC;
		return 0;
	}

	mas_set_alloc_req(mas, 0);
	ret = xa_err(mas->node);
	mas_reset(mas);
	mas_destroy(mas);
	mas_reset(mas);
	return ret;

no_nodes:
	mas->index = index;
	mas->last = last;
	mas->mas_flags |= MA_STATE_PREALLOC;
	return 0;
}

EXTERN_C int mas_expected_entries(struct ma_state *mas, unsigned long nr_entries)
{
	int nonleaf_cap = MAPLE_ARANGE64_SLOTS - 2;
	struct maple_enode *enode = mas->node;
	unsigned long nr_nodes;
	int ret;

	/* In-order bulk insertion: splits favour the left node. */
	mas->mas_flags |= MA_STATE_BULK;

	/* A gap between entries and a trailing NULL; a wrong guess only
	 * means allocating during the load. */
	nr_nodes = max(nr_entries, nr_entries * 2 + 1);
	if (!mt_is_alloc(mas->tree))
		nonleaf_cap = MAPLE_RANGE64_SLOTS - 2;

	/* Leaves, with room to grow. */
	nr_nodes = DIV_ROUND_UP(nr_nodes, MAPLE_RANGE64_SLOTS - 2);
	/* Internal nodes. */
	nr_nodes += DIV_ROUND_UP(nr_nodes, (unsigned long)nonleaf_cap);
	/* Working room for a split and new parents. */
	mas_node_count_gfp(mas, nr_nodes + 3, GFP_KERNEL);
	mas->mas_flags |= MA_STATE_PREALLOC;

	if (!mas_is_err(mas))
		return 0;

	ret = xa_err(mas->node);
	mas->node = enode;
	mas_destroy(mas);
	return ret;
}

EXTERN_C void *mas_erase(struct ma_state *mas)
{
	void *entry;
	MA_WR_STATE(wr_mas, mas, nullptr);

	if (!mas_is_active(mas) || mas->index < mas->min || mas->index > mas->max) {
		entry = mas_walk(mas);
	} else {
		entry = mtree_range_walk(mas);
		if (mas_is_start(mas))
			entry = mas_walk(mas);
	}
	if (!entry)
		return nullptr;

write_retry:
	/* From the root, so that a NULL at the end of a node is seen as spanning. */
	mas_reset(mas);
	mas_wr_store_setup(&wr_mas);
	mas_wr_store_entry(&wr_mas);
	if (mas_nomem(mas, GFP_KERNEL))
		goto write_retry;
	return entry;
}

/* The insert behind mtree_insert_range and mtree_alloc_range: fills only an empty range. */
void *mas_insert(struct ma_state *mas, void *entry)
{
	MA_WR_STATE(wr_mas, mas, entry);

	wr_mas.content = mas_start(mas);
	if (wr_mas.content)
		goto exists;

	if (mas_is_none(mas) || mas_is_ptr(mas)) {
		mas_store_root(mas, entry);
		return nullptr;
	}

	/* A spanning write always overwrites something. */
	if (!mas_wr_walk(&wr_mas))
		goto exists;

	wr_mas.offset_end = mas->offset;
	wr_mas.end_piv = wr_mas.r_max;
	if (wr_mas.content || mas->last > wr_mas.r_max)
		goto exists;

	if (!entry)
		return nullptr;

	mas_wr_modify(&wr_mas);
	return wr_mas.content;

exists:
	mas_set_err(mas, -EEXIST);
	return wr_mas.content;
}

EXTERN_C int mtree_store_range(struct maple_tree *mt, unsigned long index, unsigned long last,
			       void *entry, gfp_t gfp)
{
	MA_STATE(mas, mt, index, last);
	MA_WR_STATE(wr_mas, &mas, entry);

	trace_ma_write(__func__, &mas, 0, entry);
	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return -EINVAL;
	if (index > last)
		return -EINVAL;

	mtree_lock(mt);
retry:
	mas_wr_store_entry(&wr_mas);
	if (mas_nomem(&mas, gfp))
		goto retry;
	mtree_unlock(mt);

	if (mas_is_err(&mas))
		return xa_err(mas.node);
	return 0;
}

EXTERN_C int mtree_store(struct maple_tree *mt, unsigned long index, void *entry, gfp_t gfp)
{
	return mtree_store_range(mt, index, index, entry, gfp);
}

EXTERN_C int mtree_insert_range(struct maple_tree *mt, unsigned long first, unsigned long last,
				void *entry, gfp_t gfp)
{
	MA_STATE(ms, mt, first, last);

	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return -EINVAL;
	if (first > last)
		return -EINVAL;

	mtree_lock(mt);
retry:
	mas_insert(&ms, entry);
	if (mas_nomem(&ms, gfp))
		goto retry;
	mtree_unlock(mt);

	if (mas_is_err(&ms))
		return xa_err(ms.node);
	return 0;
}

EXTERN_C int mtree_insert(struct maple_tree *mt, unsigned long index, void *entry, gfp_t gfp)
{
	return mtree_insert_range(mt, index, index, entry, gfp);
}

EXTERN_C void *mtree_erase(struct maple_tree *mt, unsigned long index)
{
	MA_STATE(mas, mt, index, index);
	void *entry;

	trace_ma_op(__func__, &mas);
	mtree_lock(mt);
	entry = mas_erase(&mas);
	mtree_unlock(mt);
	return entry;
}
