/*
 * Maple tree gaps, empty-area search, range allocation and destruction.
 *
 * Internal nodes of allocation-range trees record for each child the largest
 * run of empty indices below it, so that a search for a free window of a
 * given size descends only where one can be. Destruction frees whole trees
 * without memory of its own: the bookkeeping of the walk lives in the dead
 * nodes themselves.
 */
#include <trace/events/maple_tree.h>
#include <vorix/printk.h>

#include "maple_tree_internal.h"

/* ---- gaps ---- */

/* Largest empty range of the cursor's leaf (its min and max must be right). */
unsigned long mas_leaf_max_gap(struct ma_state *mas)
{
	enum maple_type mt = mte_node_type(mas->node);
	struct maple_node *mn = mas_mn(mas);
	void __rcu **slots = ma_slots(mn, mt);
	unsigned long *pivots = ma_pivots(mn, mt);
	unsigned long max_gap = 0, gap;
	unsigned char end, i;

	end = ma_data_end(mn, mt, pivots, mas->max);
	for (i = 0; i <= end; i++) {
		unsigned long lo, hi;

		if (slots[i])
			continue;
		lo = mas_safe_min(mas, pivots, i);
		hi = i < end ? pivots[i] : mas->max;
		/* A range to ULONG_MAX is counted without overflow. */
		gap = hi - (lo - 1);
		if (gap > max_gap)
			max_gap = gap;
		/* Two empty slots are never adjacent. */
		i++;
	}
	return max_gap;
}

static unsigned long ma_max_gap(struct maple_node *node, unsigned long *gaps, enum maple_type mt,
				unsigned char *off)
{
	unsigned char offset, i;
	unsigned long max_gap = 0;

	i = offset = ma_meta_end(node, mt);
	do {
		if (gaps[i] > max_gap) {
			max_gap = gaps[i];
			offset = i;
		}
	} while (i--);

	*off = offset;
	return max_gap;
}

unsigned long mas_max_gap(struct ma_state *mas)
{
	enum maple_type mt = mte_node_type(mas->node);
	struct maple_node *node;
	unsigned long *gaps;

	if (ma_is_leaf(mt))
		return mas_leaf_max_gap(mas);

	node = mas_mn(mas);
	/* Only allocation-range nodes keep gaps. */
	BUG_ON(mt != maple_arange_64);
	gaps = ma_gaps(node, mt);
	return gaps[ma_meta_gap(node)];
}

/* Store a child's new largest gap and carry it up while it matters. */
static void mas_parent_gap(struct ma_state *mas, unsigned char offset, unsigned long new_gap)
{
	unsigned long meta_gap;
	struct maple_node *pnode;
	struct maple_enode *penode;
	unsigned long *pgaps;
	unsigned char meta_offset;
	enum maple_type pmt;

	pnode = mte_parent(mas->node);
	pmt = mas_parent_type(mas, mas->node);
	penode = mt_mk_node(pnode, pmt);
	pgaps = ma_gaps(pnode, pmt);

	for (;;) {
		BUG_ON(pmt != maple_arange_64);
		meta_offset = ma_meta_gap(pnode);
		meta_gap = pgaps[meta_offset];

		pgaps[offset] = new_gap;
		if (meta_gap == new_gap)
			return;

		if (offset != meta_offset) {
			if (meta_gap > new_gap)
				return;
			ma_set_meta_gap(pnode, pmt, offset);
		} else if (new_gap < meta_gap) {
			new_gap = ma_max_gap(pnode, pgaps, pmt, &meta_offset);
			ma_set_meta_gap(pnode, pmt, meta_offset);
		}

		if (ma_is_root(pnode))
			return;

		/* One level up. */
		pnode = mte_parent(penode);
		pmt = mas_parent_type(mas, penode);
		pgaps = ma_gaps(pnode, pmt);
		offset = mte_parent_slot(penode);
		penode = mt_mk_node(pnode, pmt);
	}
}

void mas_update_gap(struct ma_state *mas)
{
	unsigned char pslot;
	unsigned long p_gap, max_gap;

	if (!mt_is_alloc(mas->tree))
		return;
	if (mte_is_root(mas->node))
		return;

	max_gap = mas_max_gap(mas);
	pslot = mte_parent_slot(mas->node);
	p_gap = ma_gaps(mte_parent(mas->node), mas_parent_type(mas, mas->node))[pslot];
	if (p_gap != max_gap)
		mas_parent_gap(mas, pslot, max_gap);
}

void mte_set_gap(const struct maple_enode *mn, unsigned char gap, unsigned long val)
{
	if (mte_node_type(mn) == maple_arange_64)
		mte_to_node(mn)->ma64.gap[gap] = val;
}

/* ---- searching for an empty window ---- */

/* Tree empty or a single entry at index 0. */
static int mas_sparse_area(struct ma_state *mas, unsigned long min, unsigned long max,
			   unsigned long size, bool fwd)
{
	if (!unlikely(mas_is_none(mas)) && min == 0) {
		min++;
		if (min > max || max - min + 1 < size)
			return -EBUSY;
	}
	if (fwd) {
		mas->index = min;
		mas->last = min + size - 1;
	} else {
		mas->last = max;
		mas->index = max - size + 1;
	}
	return 0;
}

/* Move on to the next node of the search; false with -EBUSY at the end. */
static bool mas_skip_node(struct ma_state *mas)
{
	if (mas_is_err(mas))
		return false;

	for (;;) {
		if (mte_is_root(mas->node)) {
			if (mas->offset >= mas_data_end(mas)) {
				mas_set_err(mas, -EBUSY);
				return false;
			}
			break;
		}
		mas_ascend(mas);
		if (mas->offset < mas_data_end(mas))
			break;
	}
	mas->offset++;
	return true;
}

/* One step of the forward search; true when done. */
static bool mas_anode_descend(struct ma_state *mas, unsigned long size)
{
	enum maple_type type = mte_node_type(mas->node);
	struct maple_node *node = mas_mn(mas);
	unsigned long *pivots = ma_pivots(node, type);
	void __rcu **slots = ma_slots(node, type);
	unsigned long *gaps = ma_gaps(node, type);
	unsigned long pivot, min, gap = 0;
	unsigned char offset, data_end;
	bool found = false;

	offset = mas->offset;
	min = mas_safe_min(mas, pivots, offset);
	data_end = ma_data_end(node, type, pivots, mas->max);
	for (; offset <= data_end; offset++) {
		pivot = mas_logical_pivot(mas, pivots, offset, type);

		/* Not within lower bounds */
		if (mas->index > pivot)
			goto next_slot;

		if (gaps)
			gap = gaps[offset];
		else if (!mas_slot(mas, slots, offset))
			gap = ::min<unsigned long>(pivot, mas->last) - ::max<unsigned long>(mas->index, min) + 1;
		else
			goto next_slot;

		if (gap >= size) {
			if (ma_is_leaf(type)) {
				found = true;
				break;
			}
			mas->node = (struct maple_enode *)mas_slot(mas, slots, offset);
			mas->min = min;
			mas->max = pivot;
			offset = 0;
			break;
		}
next_slot:
		min = pivot + 1;
		if (mas->last <= pivot) {
			mas_set_err(mas, -EBUSY);
			return true;
		}
	}

	mas->offset = offset;
	return found;
}

static void mas_awalk(struct ma_state *mas, unsigned long size)
{
	struct maple_enode *last = nullptr;

	while (!mas_is_err(mas) && !mas_anode_descend(mas, size)) {
		if (last == mas->node)
			mas_skip_node(mas);
		else
			last = mas->node;
	}
}

EXTERN_C int mas_empty_area(struct ma_state *mas, unsigned long min, unsigned long max,
			    unsigned long size)
{
	unsigned char offset;
	unsigned long *pivots;
	enum maple_type mt;

	if (min > max)
		return -EINVAL;
	if (size == 0 || max - min < size - 1)
		return -EINVAL;

	if (mas_is_start(mas))
		mas_start(mas);
	else if (mas->offset >= 2)
		mas->offset -= 2;
	else if (!mas_skip_node(mas))
		return -EBUSY;

	if (mas_is_none(mas) || mas_is_ptr(mas))
		return mas_sparse_area(mas, min, max, size, true);

	/* The start of the window can only be within these values. */
	mas->index = min;
	mas->last = max;
	mas_awalk(mas, size);

	if (unlikely(mas_is_err(mas)))
		return xa_err(mas->node);

	offset = mas->offset;
	if (unlikely(offset == MAPLE_NODE_SLOTS))
		return -EBUSY;

	mt = mte_node_type(mas->node);
	pivots = ma_pivots(mas_mn(mas), mt);
	min = mas_safe_min(mas, pivots, offset);
	if (mas->index < min)
		mas->index = min;
	mas->last = mas->index + size - 1;
	return 0;
}

/* Step back to the previous node of a reverse search. */
static bool mas_rewind_node(struct ma_state *mas)
{
	unsigned char slot;

	do {
		if (mte_is_root(mas->node)) {
			slot = mas->offset;
			if (!slot)
				return false;
		} else {
			mas_ascend(mas);
			slot = mas->offset;
		}
	} while (!slot);

	mas->offset = --slot;
	return true;
}

/* One step of the reverse search; true when done. */
static bool mas_rev_awalk(struct ma_state *mas, unsigned long size, unsigned long *gap_min,
			  unsigned long *gap_max)
{
	enum maple_type type = mte_node_type(mas->node);
	struct maple_node *node = mas_mn(mas);
	unsigned long *pivots, *gaps;
	void __rcu **slots;
	unsigned long gap = 0;
	unsigned long max, min;
	unsigned char offset;

	if (unlikely(mas_is_err(mas)))
		return true;

	pivots = ma_pivots(node, type);
	slots = ma_slots(node, type);
	gaps = ma_gaps(node, type);
	offset = mas->offset;
	min = mas_safe_min(mas, pivots, offset);
	/* Skip out of bounds. */
	while (mas->last < min)
		min = mas_safe_min(mas, pivots, --offset);

	max = mas_logical_pivot(mas, pivots, offset, type);
	while (mas->index <= max) {
		gap = 0;
		if (gaps)
			gap = gaps[offset];
		else if (!mas_slot(mas, slots, offset))
			gap = max - min + 1;

		if (gap) {
			if (size <= gap && size <= mas->last - min + 1)
				break;

			if (!gaps) {
				/* The slot before an empty one holds an entry. */
				if (offset < 2)
					goto ascend;
				offset -= 2;
				max = pivots[offset];
				min = mas_safe_min(mas, pivots, offset);
				continue;
			}
		}

		if (!offset)
			goto ascend;

		offset--;
		max = min - 1;
		min = mas_safe_min(mas, pivots, offset);
	}

	if (unlikely(mas->index > max || size - 1 > max - mas->index))
		goto no_space;

	if (unlikely(ma_is_leaf(type))) {
		mas->offset = offset;
		*gap_min = min;
		*gap_max = min + gap - 1;
		return true;
	}

	/* Descend. */
	mas->node = (struct maple_enode *)mas_slot(mas, slots, offset);
	mas->min = min;
	mas->max = max;
	mas->offset = mas_data_end(mas);
	return false;

ascend:
	if (!mte_is_root(mas->node))
		return false;

no_space:
	mas_set_err(mas, -EBUSY);
	return false;
}

EXTERN_C int mas_empty_area_rev(struct ma_state *mas, unsigned long min, unsigned long max,
				unsigned long size)
{
	struct maple_enode *last = mas->node;

	if (min > max)
		return -EINVAL;
	if (size == 0 || max - min < size - 1)
		return -EINVAL;

	if (mas_is_start(mas)) {
		mas_start(mas);
		if (mas_is_active(mas))
			mas->offset = mas_data_end(mas);
	} else if (mas->offset >= 2) {
		mas->offset -= 2;
	} else if (!mas_rewind_node(mas)) {
		return -EBUSY;
	}

	if (mas_is_none(mas) || mas_is_ptr(mas))
		return mas_sparse_area(mas, min, max, size, false);

	/* The end of the window can only be within these values. */
	mas->index = min;
	mas->last = max;

	while (!mas_rev_awalk(mas, size, &min, &max)) {
		if (mas_is_err(mas))
			break;
		if (last == mas->node) {
			if (!mas_rewind_node(mas))
				return -EBUSY;
		} else {
			last = mas->node;
		}
	}

	if (mas_is_err(mas))
		return xa_err(mas->node);

	if (unlikely(mas->offset == MAPLE_NODE_SLOTS))
		return -EBUSY;

	/* max is now the end of the gap found. */
	if (max < mas->last)
		mas->last = max;
	mas->index = mas->last - size + 1;
	return 0;
}

static int mtree_alloc_search(struct maple_tree *mt, unsigned long *startp, void *entry,
			      unsigned long size, unsigned long min, unsigned long max, gfp_t gfp,
			      bool rev)
{
	int ret = 0;
	unsigned long start;
	MA_STATE(mas, mt, 0, 0);

	if (!mt_is_alloc(mt))
		return -EINVAL;
	if (WARN_ON_ONCE(mt_is_reserved(entry)))
		return -EINVAL;

	mtree_lock(mt);
retry:
	ret = rev ? mas_empty_area_rev(&mas, min, max, size) : mas_empty_area(&mas, min, max, size);
	if (ret)
		goto unlock;

	start = mas.index;
	mas_insert(&mas, entry);
	/* mas_nomem may have dropped the lock: the window may be gone. */
	if (mas_nomem(&mas, gfp)) {
		mas_reset(&mas);
		goto retry;
	}

	if (mas_is_err(&mas))
		ret = xa_err(mas.node);
	else
		*startp = start;
unlock:
	mtree_unlock(mt);
	return ret;
}

EXTERN_C int mtree_alloc_range(struct maple_tree *mt, unsigned long *startp, void *entry,
			       unsigned long size, unsigned long min, unsigned long max, gfp_t gfp)
{
	return mtree_alloc_search(mt, startp, entry, size, min, max, gfp, false);
}

EXTERN_C int mtree_alloc_rrange(struct maple_tree *mt, unsigned long *startp, void *entry,
				unsigned long size, unsigned long min, unsigned long max, gfp_t gfp)
{
	return mtree_alloc_search(mt, startp, entry, size, min, max, gfp, true);
}

/* ---- destruction ---- */

/* Mark the children of a node whose children are leaves (or done) dead and
 * turn their slots into plain node addresses; returns how many. */
static unsigned char mte_dead_leaves(struct maple_enode *enode, struct maple_tree *mt, void __rcu **slots)
{
	struct maple_node *node;
	enum maple_type type;
	void *entry;
	int offset;

	for (offset = 0; offset < mt_slots[mte_node_type(enode)]; offset++) {
		entry = mt_slot(mt, slots, offset);
		type = mte_node_type((struct maple_enode *)entry);
		node = mte_to_node((struct maple_enode *)entry);
		/* Both address and type: metadata in the last slot stops here too. */
		if (!node || !type)
			break;

		mte_set_node_dead((struct maple_enode *)entry);
		node->type = type;
		rcu_assign_pointer(slots[offset], node);
	}
	return offset;
}

/* Down the first children to the lowest internal node, marking each dead
 * and recording where it hangs. */
static void __rcu **mte_destroy_descend(struct maple_enode **enode, struct maple_tree *mt,
					struct maple_enode *prev, unsigned char offset)
{
	struct maple_node *node;
	struct maple_enode *next = *enode;
	void __rcu **slots = nullptr;
	enum maple_type type;
	unsigned char next_offset = 0;

	do {
		*enode = next;
		node = mte_to_node(*enode);
		type = mte_node_type(*enode);
		slots = ma_slots(node, type);
		next = (struct maple_enode *)mt_slot_locked(mt, slots, next_offset);
		if (mte_dead_node(next))
			next = (struct maple_enode *)mt_slot_locked(mt, slots, ++next_offset);

		mte_set_node_dead(*enode);
		node->type = type;
		node->piv_parent = prev;
		node->parent_slot = offset;
		offset = next_offset;
		next_offset = 0;
		prev = *enode;
	} while (!mte_is_leaf(next));

	return slots;
}

static void mt_clear_meta(struct maple_tree *mt, struct maple_node *mn, enum maple_type type)
{
	struct maple_metadata *meta;

	switch (type) {
	case maple_range_64:
		/* With all 32 children gathered the last slot is no metadata. */
		if (mn->slot_len >= MAPLE_RANGE64_SLOTS)
			return;
		[[fallthrough]];
	case maple_arange_64:
		meta = ma_meta(mn, type);
		break;
	default:
		return;
	}
	meta->gap = 0;
	meta->end = 0;
}

void mt_destroy_walk(struct maple_enode *enode, struct maple_tree *mt, bool free)
{
	void __rcu **slots;
	struct maple_node *node = mte_to_node(enode);
	struct maple_enode *start;

	if (mte_is_leaf(enode)) {
		mte_set_node_dead(enode);
		node->type = mte_node_type(enode);
		goto free_leaf;
	}

	start = enode;
	slots = mte_destroy_descend(&enode, mt, start, 0);
	node = mte_to_node(enode);
	do {
		enum maple_type type;
		unsigned char offset;
		struct maple_enode *parent, *tmp;

		node->slot_len = mte_dead_leaves(enode, mt, slots);
		if (free)
			mt_free_bulk(node->slot_len, slots);
		offset = node->parent_slot + 1;
		enode = node->piv_parent;
		if (mte_to_node(enode) == node)
			goto free_leaf;

		type = mte_node_type(enode);
		slots = ma_slots(mte_to_node(enode), type);
		if (offset >= mt_slots[type])
			goto next;

		tmp = (struct maple_enode *)mt_slot_locked(mt, slots, offset);
		if (mte_node_type(tmp) && mte_to_node(tmp)) {
			parent = enode;
			enode = tmp;
			slots = mte_destroy_descend(&enode, mt, parent, offset);
		}
next:
		node = mte_to_node(enode);
	} while (start != enode);

	node = mte_to_node(enode);
	node->slot_len = mte_dead_leaves(enode, mt, slots);
	if (free)
		mt_free_bulk(node->slot_len, slots);

free_leaf:
	if (free)
		mt_free_one(node);
	else
		mt_clear_meta(mt, node, node->type);
}

/* Frees a dead subtree prepared by mt_destroy_walk without freeing. */
static void mt_free_dead(struct maple_node *node, unsigned char levels)
{
	if (!ma_is_leaf(node->type)) {
		void __rcu **slots = ma_slots(node, node->type);

		/* The height bounds the recursion (at most 31 levels). */
		if (!WARN_ON(!levels)) {
			for (unsigned char i = 0; i < node->slot_len; i++)
				mt_free_dead((struct maple_node *)slots[i], levels - 1);
		}
	}
	mt_free_one(node);
}

void mt_free_walk(struct callback_head *head)
{
	mt_free_dead(container_of(head, struct maple_node, rcu), MAPLE_HEIGHT_MAX);
}

void mte_destroy_walk(struct maple_enode *enode, struct maple_tree *mt)
{
	struct maple_node *node = mte_to_node(enode);

	if (mt_in_rcu(mt)) {
		mt_destroy_walk(enode, mt, false);
		call_rcu(&node->rcu, mt_free_walk);
	} else {
		mt_destroy_walk(enode, mt, true);
	}
}

EXTERN_C void __mt_destroy(struct maple_tree *mt)
{
	void *root = mt->ma_root;

	rcu_assign_pointer(mt->ma_root, nullptr);
	if (xa_is_node(root))
		mte_destroy_walk(mte_safe_root(root), mt);
	mt->ma_flags = 0;
}

EXTERN_C void mtree_destroy(struct maple_tree *mt)
{
	mtree_lock(mt);
	__mt_destroy(mt);
	mtree_unlock(mt);
}
