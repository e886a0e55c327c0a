/*
 * Maple tree node split and rebalance. When a store cannot be done inside
 * one leaf, the data concerned is gathered into a big node and spread over
 * one, two or three new nodes per level, pushing into neighbours or pulling
 * them in where that keeps the ripple short. New nodes are built off-tree
 * and published with one pointer store (mas_wmb_replace); the children then
 * adopt their new parents and the replaced nodes are freed.
 */
#include <trace/events/maple_tree.h>
#include <vorix/printk.h>

#include "maple_tree_internal.h"

/* ---- big node copies ---- */

/* Copy slots mas_start..mas_end of the cursor's node into the big node at
 * mab_start; stops after the slot that ends at the node's max. b_end
 * becomes the next free offset. */
static void mas_mab_cp(struct ma_state *mas, unsigned char mas_start, unsigned char mas_end,
		       struct maple_big_node *b_node, unsigned char mab_start)
{
	enum maple_type mt = mte_node_type(mas->node);
	struct maple_node *node = mas_mn(mas);
	unsigned long *pivots = ma_pivots(node, mt);
	void __rcu **slots = ma_slots(node, mt);
	unsigned long *gaps = nullptr;
	unsigned int i, j;

	if (!ma_is_leaf(mt) && mt_is_alloc(mas->tree))
		gaps = ma_gaps(node, mt);

	for (i = mas_start, j = mab_start; i <= mas_end && i < mt_slots[mt]; i++, j++) {
		unsigned long piv = mas_logical_pivot(mas, pivots, i, mt);

		b_node->pivot[j] = piv;
		b_node->slot[j] = (struct maple_enode *)mas_slot_locked(mas, slots, i);
		if (gaps)
			b_node->gap[j] = gaps[i];
		if (piv == mas->max) {
			j++;
			break;
		}
	}
	b_node->b_end = j;
}

/* Copy big-node entries mab_start..mab_end into the cursor's node. */
static void mab_mas_cp(struct maple_big_node *b_node, unsigned char mab_start, unsigned char mab_end,
		       struct ma_state *mas, bool new_max)
{
	enum maple_type mt = mte_node_type(mas->node);
	struct maple_node *node = mte_to_node(mas->node);
	void __rcu **slots = ma_slots(node, mt);
	unsigned long *pivots = ma_pivots(node, mt);
	unsigned int i, j = 0;
	unsigned char end;

	if (mab_end - mab_start > mt_pivots[mt])
		mab_end--;

	if (!pivots[mt_pivots[mt] - 1])
		slots[mt_pivots[mt]] = nullptr;

	i = mab_start;
	do {
		if (j < mt_pivots[mt])
			pivots[j] = b_node->pivot[i];
		j++;
		i++;
	} while (i <= mab_end && likely(b_node->pivot[i]));

	memcpy(slots, b_node->slot + mab_start, sizeof(void *) * (i - mab_start));
	if (new_max)
		mas->max = b_node->pivot[i - 1];

	end = j - 1;
	if (likely(!ma_is_leaf(mt) && mt_is_alloc(mas->tree))) {
		unsigned long max_gap = 0, *gaps = ma_gaps(node, mt);
		unsigned char offset = 0;

		do {
			gaps[--j] = b_node->gap[--i];
			if (gaps[j] > max_gap) {
				offset = j;
				max_gap = gaps[j];
			}
		} while (j);
		ma_set_meta(node, mt, offset, end);
	} else {
		mas_leaf_set_meta(node, mt, end);
	}
}

static void mab_shift_right(struct maple_big_node *b_node, unsigned char shift)
{
	unsigned long size = b_node->b_end * sizeof(unsigned long);

	memmove(b_node->pivot + shift, b_node->pivot, size);
	memmove(b_node->slot + shift, b_node->slot, size);
	if (b_node->type == maple_arange_64)
		memmove(b_node->gap + shift, b_node->gap, size);
}

/* Append a new node (its max and largest gap) to the big node. */
static void mab_set_b_end(struct maple_big_node *b_node, struct ma_state *mas, struct maple_enode *mn)
{
	if (!mn)
		return;

	b_node->slot[b_node->b_end] = mn;
	if (mt_is_alloc(mas->tree))
		b_node->gap[b_node->b_end] = mas_max_gap(mas);
	b_node->pivot[b_node->b_end++] = mas->max;
}

static struct maple_enode *mas_new_ma_node(struct ma_state *mas, struct maple_big_node *b_node)
{
	return mt_mk_node(mas_pop_node(mas), b_node->type);
}

/* Gather the leaf and the store into the big node. */
static void mas_store_b_node(struct ma_wr_state *wr_mas, struct maple_big_node *b_node,
			     unsigned char offset_end)
{
	struct ma_state *mas = wr_mas->mas;
	unsigned char slot = mas->offset;
	unsigned char b_end = 0;
	unsigned long piv;

	b_node->type = wr_mas->type;
	if (slot) {
		mas_mab_cp(mas, 0, slot - 1, b_node, 0);
		b_end = b_node->b_end;
		piv = b_node->pivot[b_end - 1];
	} else {
		piv = mas->min - 1;
	}

	/* The head of the overwritten range survives. */
	if (piv + 1 < mas->index) {
		b_node->slot[b_end] = (struct maple_enode *)wr_mas->content;
		if (!wr_mas->content)
			b_node->gap[b_end] = mas->index - 1 - piv;
		b_node->pivot[b_end++] = mas->index - 1;
	}

	mas->offset = b_end;
	b_node->slot[b_end] = (struct maple_enode *)wr_mas->entry;
	b_node->pivot[b_end] = mas->last;

	if (mas->last >= mas->max)
		goto b_end;

	piv = mas_safe_pivot(mas, wr_mas->pivots, offset_end, wr_mas->type);
	if (piv > mas->last) {
		/* The tail of the range at offset_end survives. */
		if (piv == ULONG_MAX)
			mas_bulk_rebalance(mas, slot, wr_mas->type);
		if (offset_end != slot)
			wr_mas->content = mas_slot_locked(mas, wr_mas->slots, offset_end);
		b_node->slot[++b_end] = (struct maple_enode *)wr_mas->content;
		if (!wr_mas->content)
			b_node->gap[b_end] = piv - mas->last + 1;
		b_node->pivot[b_end] = piv;
	}

	slot = offset_end + 1;
	if (slot > wr_mas->node_end)
		goto b_end;

	mas_mab_cp(mas, slot, wr_mas->node_end + 1, b_node, ++b_end);
	b_node->b_end--;
	return;

b_end:
	b_node->b_end = b_end;
}

/* ---- split points ---- */

static bool mab_middle_node(struct maple_big_node *b_node, int split, unsigned char slot_count)
{
	unsigned char size = b_node->b_end;

	if (size >= 2 * slot_count)
		return true;
	if (!b_node->slot[split] && size >= 2 * slot_count - 1)
		return true;
	return false;
}

/* Never end a node on an empty slot. */
static int mab_no_null_split(struct maple_big_node *b_node, unsigned char split, unsigned char slot_count)
{
	if (!b_node->slot[split]) {
		if (split < slot_count - 1 && (b_node->b_end - split) > mt_min_slots[b_node->type])
			split++;
		else
			split--;
	}
	return split;
}

static int mab_calc_split(struct ma_state *mas, struct maple_big_node *bn, unsigned char *mid_split,
			  unsigned long min)
{
	unsigned char b_end = bn->b_end;
	int split = b_end / 2;
	unsigned char slot_count = mt_slots[bn->type];

	if (unlikely(mas->mas_flags & MA_STATE_BULK)) {
		/* Ascending inserts fill the left node. */
		*mid_split = 0;
		split = b_end - mt_min_slots[bn->type];
		if (!ma_is_leaf(bn->type))
			return split;
		mas->mas_flags |= MA_STATE_REBALANCE;
		if (!bn->slot[split])
			split--;
		return split;
	}

	*mid_split = 0;
	if (unlikely(mab_middle_node(bn, split, slot_count))) {
		split = b_end / 3;
		*mid_split = split * 2;
	}

	split = mab_no_null_split(bn, split, slot_count);
	if (unlikely(*mid_split))
		*mid_split = mab_no_null_split(bn, *mid_split, slot_count);
	return split;
}

/* ---- publishing a rebuilt subtree ---- */

static void mat_add(struct ma_topiary *mat, struct maple_enode *dead_enode)
{
	mte_set_node_dead(dead_enode);
	((struct maple_topiary *)mte_to_node(dead_enode))->next = nullptr;
	if (!mat->tail) {
		mat->tail = mat->head = dead_enode;
		return;
	}
	((struct maple_topiary *)mte_to_node(mat->tail))->next = dead_enode;
	mat->tail = dead_enode;
}

static void mas_mat_destroy(struct ma_state *mas, struct ma_topiary *mat)
{
	struct maple_enode *next;
	struct maple_node *node;
	bool in_rcu = mt_in_rcu(mas->tree);

	while (mat->head) {
		next = ((struct maple_topiary *)mte_to_node(mat->head))->next;
		node = mte_to_node(mat->head);
		mt_destroy_walk(mat->head, mas->tree, !in_rcu);
		if (in_rcu) {
			call_rcu(&node->rcu, mt_free_walk);
		}
		mat->head = next;
	}
}

/* The next child (from mas->offset on) whose parent word still points at
 * the cursor's node. */
static bool mas_find_child(struct ma_state *mas, struct ma_state *child)
{
	enum maple_type mt = mte_node_type(mas->node);
	struct maple_node *node = mas_mn(mas);
	void __rcu **slots = ma_slots(node, mt);
	unsigned long *pivots = ma_pivots(node, mt);
	unsigned char end = ma_data_end(node, mt, pivots, mas->max);
	struct maple_enode *entry;
	unsigned char offset;

	for (offset = mas->offset; offset <= end; offset++) {
		entry = (struct maple_enode *)mas_slot_locked(mas, slots, offset);
		if (mte_parent(entry) == node) {
			*child = *mas;
			mas->offset = offset + 1;
			child->offset = offset;
			mas_descend(child);
			child->offset = 0;
			return true;
		}
	}
	return false;
}

static void mas_topiary_node(struct ma_state *mas, struct ma_state *tmp_mas, bool in_rcu)
{
	struct maple_enode *enode;

	if (mas_is_none(tmp_mas))
		return;

	enode = tmp_mas->node;
	mte_set_node_dead(enode);
	if (in_rcu)
		ma_free_rcu(mte_to_node(enode));
	else
		mas_push_node(mas, mte_to_node(enode));
}

static void mas_topiary_replace(struct ma_state *mas, struct maple_enode *old_enode)
{
	struct ma_state tmp[3], tmp_next[3];
	struct ma_topiary subtrees = {nullptr, nullptr, mas->tree};
	bool in_rcu;
	int i, n;

	/* Place the new data in the tree, then mark the old top dead. */
	mas_put_in_tree(mas, old_enode);

	/* New nodes find their new children (already pointing at them) and
	 * then adopt every child. */
	tmp[0] = *mas;
	tmp[0].offset = 0;
	tmp[1].node = MAS_NONE;
	tmp[2].node = MAS_NONE;
	while (!mte_is_leaf(tmp[0].node)) {
		n = 0;
		for (i = 0; i < 3; i++) {
			if (mas_is_none(&tmp[i]))
				continue;
			while (n < 3) {
				if (!mas_find_child(&tmp[i], &tmp_next[n]))
					break;
				n++;
			}
			mas_adopt_children(&tmp[i], tmp[i].node);
		}

		if (WARN_ON(n == 0))
			break;
		while (n < 3)
			tmp_next[n++].node = MAS_NONE;
		for (i = 0; i < 3; i++)
			tmp[i] = tmp_next[i];
	}

	/* Collect the old nodes that are no longer in the tree. */
	if (mte_is_leaf(old_enode)) {
		mas_free(mas, old_enode);
		return;
	}

	tmp[0] = *mas;
	tmp[0].offset = 0;
	tmp[0].node = old_enode;
	tmp[1].node = MAS_NONE;
	tmp[2].node = MAS_NONE;
	in_rcu = mt_in_rcu(mas->tree);
	do {
		n = 0;
		for (i = 0; i < 3; i++) {
			if (mas_is_none(&tmp[i]))
				continue;
			while (n < 3) {
				if (!mas_find_child(&tmp[i], &tmp_next[n]))
					break;
				/* Wholly inside the written range: a dead subtree. */
				if (tmp_next[n].min >= mas->index && tmp_next[n].max <= mas->last) {
					mat_add(&subtrees, tmp_next[n].node);
					tmp_next[n].node = MAS_NONE;
				} else {
					n++;
				}
			}
		}

		if (WARN_ON(n == 0)) {
			for (i = 0; i < 3; i++)
				mas_topiary_node(mas, &tmp[i], in_rcu);
			goto destroy;
		}

		while (n < 3)
			tmp_next[n++].node = MAS_NONE;
		for (i = 0; i < 3; i++) {
			mas_topiary_node(mas, &tmp[i], in_rcu);
			tmp[i] = tmp_next[i];
		}
	} while (!mte_is_leaf(tmp[0].node));

	for (i = 0; i < 3; i++)
		mas_topiary_node(mas, &tmp[i], in_rcu);

destroy:
	mas_mat_destroy(mas, &subtrees);
}

static void mas_wmb_replace(struct ma_state *mas, struct maple_enode *old_enode)
{
	mas_topiary_replace(mas, old_enode);
	if (mte_is_leaf(mas->node))
		return;
	mas_update_gap(mas);
}

/* ---- split ---- */

static void mas_set_split_parent(struct ma_state *mas, struct maple_enode *left,
				 struct maple_enode *right, unsigned char *slot, unsigned char split)
{
	if (!mas_is_active(mas))
		return;

	if (*slot <= split)
		mas_set_parent(mas, mas->node, left, *slot);
	else if (right)
		mas_set_parent(mas, mas->node, right, *slot - split - 1);
	(*slot)++;
}

static void mast_split_data(struct maple_subtree_state *mast, struct ma_state *mas, unsigned char split)
{
	unsigned char p_slot;

	mab_mas_cp(mast->bn, 0, split, mast->l, true);
	mte_set_pivot(mast->r->node, 0, mast->r->max);
	mab_mas_cp(mast->bn, split + 1, mast->bn->b_end, mast->r, false);
	mast->l->offset = mte_parent_slot(mas->node);
	mast->l->max = mast->bn->pivot[split];
	mast->r->min = mast->l->max + 1;
	if (mte_is_leaf(mas->node))
		return;

	p_slot = mast->orig_l->offset;
	mas_set_split_parent(mast->orig_l, mast->l->node, mast->r->node, &p_slot, split);
	mas_set_split_parent(mast->orig_r, mast->l->node, mast->r->node, &p_slot, split);
}

/* Refill the big node from the parent level with the new left and right
 * nodes in place of skip old slots. */
static void mast_fill_bnode(struct maple_subtree_state *mast, struct ma_state *mas, unsigned char skip)
{
	bool cp = true;
	unsigned char split;

	memset(mast->bn, 0, sizeof(struct maple_big_node));

	if (mte_is_root(mas->node))
		cp = false;
	else
		mas_ascend(mas);

	if (cp && mast->l->offset)
		mas_mab_cp(mas, 0, mast->l->offset - 1, mast->bn, 0);

	split = mast->bn->b_end;
	mab_set_b_end(mast->bn, mast->l, mast->l->node);
	mast->r->offset = mast->bn->b_end;
	mab_set_b_end(mast->bn, mast->r, mast->r->node);
	if (mast->bn->pivot[mast->bn->b_end - 1] == mas->max)
		cp = false;

	if (cp)
		mas_mab_cp(mas, split + skip, mt_slots[mte_node_type(mas->node)] - 1, mast->bn,
			   mast->bn->b_end);

	mast->bn->b_end--;
	mast->bn->type = mte_node_type(mas->node);
}

static void mas_split_final_node(struct maple_subtree_state *mast, struct ma_state *mas, int height)
{
	struct maple_enode *ancestor;

	if (mte_is_root(mas->node)) {
		mast->bn->type = mt_is_alloc(mas->tree) ? maple_arange_64 : maple_range_64;
		mas->depth = height;
	}

	ancestor = mas_new_ma_node(mas, mast->bn);
	mas_set_parent(mas, mast->l->node, ancestor, mast->l->offset);
	mas_set_parent(mas, mast->r->node, ancestor, mast->r->offset);
	mte_to_node(ancestor)->parent = mas_mn(mas)->parent;

	mast->l->node = ancestor;
	mab_mas_cp(mast->bn, 0, mt_slots[mast->bn->type] - 1, mast->l, true);
	mas->offset = mast->bn->b_end - 1;
}

/* Try to absorb the overflow into the left or right sibling. */
static bool mas_push_data(struct ma_state *mas, int height, struct maple_subtree_state *mast, bool left)
{
	unsigned char slot_total = mast->bn->b_end;
	unsigned char end, space, split;
	struct ma_state tmp_mas = *mas;

	if (left && !mas_prev_sibling(&tmp_mas))
		return false;
	if (!left && !mas_next_sibling(&tmp_mas))
		return false;

	end = mas_data_end(&tmp_mas);
	slot_total += end;
	/* Leave room in both nodes so the next store does not split again. */
	space = 2 * mt_slots[mte_node_type(mas->node)] - 2;
	if (ma_is_leaf(mast->bn->type))
		space--;
	if (mas->max == ULONG_MAX)
		space--;
	if (slot_total >= space)
		return false;

	mast->bn->b_end++;
	if (left) {
		mab_shift_right(mast->bn, end + 1);
		mas_mab_cp(&tmp_mas, 0, end, mast->bn, 0);
		mast->bn->b_end = slot_total + 1;
	} else {
		mas_mab_cp(&tmp_mas, 0, end, mast->bn, mast->bn->b_end);
	}

	split = mt_slots[mast->bn->type] - 2;
	if (left) {
		/* The sibling's place is the left edge now. */
		*mas = tmp_mas;
		tmp_mas.node = mast->l->node;
		*mast->l = tmp_mas;
	} else {
		tmp_mas.node = mast->r->node;
		*mast->r = tmp_mas;
		split = slot_total - split;
	}
	split = mab_no_null_split(mast->bn, split, mt_slots[mast->bn->type]);
	if (left)
		mast->orig_l->offset += end + 1;

	mast_split_data(mast, mas, split);
	mast_fill_bnode(mast, mas, 2);
	mas_split_final_node(mast, mas, height + 1);
	return true;
}

static void mas_split(struct ma_state *mas, struct maple_big_node *b_node)
{
	struct maple_subtree_state mast;
	int height = 0;
	unsigned char mid_split, split = 0;
	struct maple_enode *old;
	MA_STATE(l_mas, mas->tree, mas->index, mas->last);
	MA_STATE(r_mas, mas->tree, mas->index, mas->last);
	MA_STATE(prev_l_mas, mas->tree, mas->index, mas->last);
	MA_STATE(prev_r_mas, mas->tree, mas->index, mas->last);

	trace_ma_op(__func__, mas);
	mas->depth = mas_mt_height(mas);
	mas_node_count(mas, 1 + mas->depth * 2);
	if (mas_is_err(mas))
		return;

	mast.l = &l_mas;
	mast.r = &r_mas;
	mast.m = nullptr;
	mast.orig_l = &prev_l_mas;
	mast.orig_r = &prev_r_mas;
	mast.free = nullptr;
	mast.destroy = nullptr;
	mast.bn = b_node;

	while (height++ <= mas->depth) {
		if (mt_slots[b_node->type] > b_node->b_end) {
			mas_split_final_node(&mast, mas, height);
			break;
		}

		l_mas = r_mas = *mas;
		l_mas.node = mas_new_ma_node(mas, b_node);
		r_mas.node = mas_new_ma_node(mas, b_node);

		if (mas_push_data(mas, height, &mast, true))
			break;
		if (mas_push_data(mas, height, &mast, false))
			break;

		split = mab_calc_split(mas, b_node, &mid_split, prev_l_mas.min);
		mast_split_data(&mast, mas, split);
		/* mab_mas_cp above may have overwritten r->max. */
		mast.r->max = mas->max;
		mast_fill_bnode(&mast, mas, 1);
		prev_l_mas = *mast.l;
		prev_r_mas = *mast.r;
	}

	old = mas->node;
	mas->node = l_mas.node;
	mas_wmb_replace(mas, old);
	mtree_range_walk(mas);
}

/* ---- spanning rebalance ---- */

static void mas_node_or_none(struct ma_state *mas, struct maple_enode *enode)
{
	mas->node = enode ? enode : MAS_NONE;
}

static bool mas_is_root_limits(const struct ma_state *mas)
{
	return !mas->min && mas->max == ULONG_MAX;
}

static void mast_rebalance_next(struct maple_subtree_state *mast)
{
	unsigned char b_end = mast->bn->b_end;

	mas_mab_cp(mast->orig_r, 0, mt_slots[mte_node_type(mast->orig_r->node)], mast->bn, b_end);
	mast->orig_r->last = mast->orig_r->max;
}

static void mast_rebalance_prev(struct maple_subtree_state *mast)
{
	unsigned char end = mas_data_end(mast->orig_l) + 1;
	unsigned char b_end = mast->bn->b_end;

	mab_shift_right(mast->bn, end);
	mas_mab_cp(mast->orig_l, 0, end - 1, mast->bn, 0);
	mast->l->min = mast->orig_l->min;
	mast->orig_l->index = mast->orig_l->min;
	mast->bn->b_end = end + b_end;
	mast->l->offset += end;
}

/* Pull in the nearest neighbour (right preferred) at the edges' level. */
static bool mast_spanning_rebalance(struct maple_subtree_state *mast)
{
	struct ma_state r_tmp = *mast->orig_r;
	struct ma_state l_tmp = *mast->orig_l;
	unsigned char depth = 0;

	do {
		mas_ascend(mast->orig_r);
		mas_ascend(mast->orig_l);
		depth++;
		if (mast->orig_r->offset < mas_data_end(mast->orig_r)) {
			mast->orig_r->offset++;
			do {
				mas_descend(mast->orig_r);
				mast->orig_r->offset = 0;
			} while (--depth);

			mast_rebalance_next(mast);
			*mast->orig_l = l_tmp;
			return true;
		} else if (mast->orig_l->offset != 0) {
			mast->orig_l->offset--;
			do {
				mas_descend(mast->orig_l);
				mast->orig_l->offset = mas_data_end(mast->orig_l);
			} while (--depth);

			mast_rebalance_prev(mast);
			*mast->orig_r = r_tmp;
			return true;
		}
	} while (!mte_is_root(mast->orig_r->node));

	*mast->orig_r = r_tmp;
	*mast->orig_l = l_tmp;
	return false;
}

static void mast_ascend(struct maple_subtree_state *mast)
{
	MA_WR_STATE(wr_mas, mast->orig_r, nullptr);

	mas_ascend(mast->orig_l);
	mas_ascend(mast->orig_r);

	mast->orig_r->offset = 0;
	mast->orig_r->index = mast->r->max;
	if (mast->orig_r->last < mast->orig_r->index)
		mast->orig_r->last = mast->orig_r->index;
	mas_wr_node_walk(&wr_mas);

	mast->orig_l->offset = 0;
	mast->orig_l->index = mast->l->min;
	wr_mas.mas = mast->orig_l;
	mas_wr_node_walk(&wr_mas);

	mast->bn->type = wr_mas.type;
}

static void mast_combine_cp_left(struct maple_subtree_state *mast)
{
	unsigned char l_slot = mast->orig_l->offset;

	if (!l_slot)
		return;
	mas_mab_cp(mast->orig_l, 0, l_slot - 1, mast->bn, 0);
}

static void mast_combine_cp_right(struct maple_subtree_state *mast)
{
	if (mast->bn->pivot[mast->bn->b_end - 1] >= mast->orig_r->max)
		return;
	mas_mab_cp(mast->orig_r, mast->orig_r->offset + 1, mt_slots[mte_node_type(mast->orig_r->node)],
		   mast->bn, mast->bn->b_end);
	mast->orig_r->last = mast->orig_r->max;
}

static bool mast_sufficient(struct maple_subtree_state *mast)
{
	return mast->bn->b_end > mt_min_slots[mast->bn->type];
}

static bool mast_overflow(struct maple_subtree_state *mast)
{
	return mast->bn->b_end >= mt_slots[mte_node_type(mast->orig_l->node)];
}

/* New left (and right, and middle) nodes for the big node. */
static unsigned char mas_mab_to_node(struct ma_state *mas, struct maple_big_node *b_node,
				     struct maple_enode **left, struct maple_enode **right,
				     struct maple_enode **middle, unsigned char *mid_split, unsigned long min)
{
	unsigned char split = 0;
	unsigned char slot_count = mt_slots[b_node->type];

	*left = mas_new_ma_node(mas, b_node);
	*right = nullptr;
	*middle = nullptr;
	*mid_split = 0;

	if (b_node->b_end < slot_count) {
		split = b_node->b_end;
	} else {
		split = mab_calc_split(mas, b_node, mid_split, min);
		*right = mas_new_ma_node(mas, b_node);
	}

	if (*mid_split)
		*middle = mas_new_ma_node(mas, b_node);
	return split;
}

/* The new nodes of the level below sit at consecutive big-node offsets
 * from l->offset: give each its parent among the new nodes of this level. */
static void mast_set_split_parents(struct maple_subtree_state *mast, struct maple_enode *left,
				   struct maple_enode *middle, struct maple_enode *right,
				   unsigned char split, unsigned char mid_split)
{
	struct ma_state *below[3] = {mast->l, mast->m, mast->r};
	unsigned char slot;

	if (mas_is_none(mast->l))
		return;

	slot = mast->l->offset;
	for (int i = 0; i < 3; i++) {
		struct ma_state *child = below[i];

		if (!mas_is_active(child))
			continue;
		if (slot <= split || !right)
			mas_set_parent(child, child->node, left, slot);
		else if (middle && slot <= mid_split)
			mas_set_parent(child, child->node, middle, slot - split - 1);
		else if (middle)
			mas_set_parent(child, child->node, right, slot - mid_split - 1);
		else
			mas_set_parent(child, child->node, right, slot - split - 1);
		slot++;
	}
}

static void mast_cp_to_nodes(struct maple_subtree_state *mast, struct maple_enode *left,
			     struct maple_enode *middle, struct maple_enode *right, unsigned char split,
			     unsigned char mid_split)
{
	bool new_lmax = true;

	mas_node_or_none(mast->l, left);
	mas_node_or_none(mast->m, middle);
	mas_node_or_none(mast->r, right);

	mast->l->min = mast->orig_l->min;
	if (split == mast->bn->b_end) {
		mast->l->max = mast->orig_r->max;
		new_lmax = false;
	}

	mab_mas_cp(mast->bn, 0, split, mast->l, new_lmax);

	if (middle) {
		mab_mas_cp(mast->bn, 1 + split, mid_split, mast->m, true);
		mast->m->min = mast->bn->pivot[split] + 1;
		split = mid_split;
	}

	mast->r->max = mast->orig_r->max;
	if (right) {
		mab_mas_cp(mast->bn, 1 + split, mast->bn->b_end, mast->r, false);
		mast->r->min = mast->bn->pivot[split] + 1;
	}
}

static void mas_spanning_rebalance(struct ma_state *mas, struct maple_subtree_state *mast,
				   unsigned char count)
{
	unsigned char split, mid_split;
	unsigned char slot = 0;
	struct maple_enode *left = nullptr, *middle = nullptr, *right = nullptr;
	struct maple_enode *old_enode;
	MA_STATE(l_mas, mas->tree, mas->index, mas->index);
	MA_STATE(r_mas, mas->tree, mas->index, mas->last);
	MA_STATE(m_mas, mas->tree, mas->index, mas->index);

	mast->l = &l_mas;
	mast->m = &m_mas;
	mast->r = &r_mas;
	l_mas.node = r_mas.node = m_mas.node = MAS_NONE;

	/* Not the whole tree and short of data: take in a neighbour first. */
	if ((mast->orig_l->min != 0 || mast->orig_r->max != ULONG_MAX) &&
	    unlikely(mast->bn->b_end <= mt_min_slots[mast->bn->type]))
		mast_spanning_rebalance(mast);

	l_mas.depth = 0;

	while (count--) {
		mast->bn->b_end--;
		mast->bn->type = mte_node_type(mast->orig_l->node);
		split = mas_mab_to_node(mas, mast->bn, &left, &right, &middle, &mid_split,
					mast->orig_l->min);
		mast_set_split_parents(mast, left, middle, right, split, mid_split);
		mast_cp_to_nodes(mast, left, middle, right, split, mid_split);

		/* The next level's data goes into the big node. */
		memset(mast->bn, 0, sizeof(struct maple_big_node));
		mast->bn->type = mte_node_type(left);
		l_mas.depth++;

		if (mas_is_root_limits(mast->l))
			goto new_root;

		mast_ascend(mast);
		mast_combine_cp_left(mast);
		l_mas.offset = mast->bn->b_end;
		mab_set_b_end(mast->bn, &l_mas, left);
		mab_set_b_end(mast->bn, &m_mas, middle);
		mab_set_b_end(mast->bn, &r_mas, right);

		mast_combine_cp_right(mast);
		mast->orig_l->last = mast->orig_l->max;

		if (mast_sufficient(mast))
			continue;
		if (mast_overflow(mast))
			continue;

		/* The old left edge is the root: the big node holds the new root. */
		if (mas_is_root_limits(mast->orig_l))
			break;

		mast_spanning_rebalance(mast);
		/* Data taken from a neighbour may need another level. */
		if (!count)
			count++;
	}

	l_mas.node = mt_mk_node(mas_pop_node(mas), mte_node_type(mast->orig_l->node));
	l_mas.depth++;
	l_mas.min = mast->orig_l->min;
	mab_mas_cp(mast->bn, 0, mt_slots[mast->bn->type] - 1, &l_mas, true);
	mas_set_parent(mas, left, l_mas.node, slot);
	if (middle)
		mas_set_parent(mas, middle, l_mas.node, ++slot);
	if (right)
		mas_set_parent(mas, right, l_mas.node, ++slot);

	if (mas_is_root_limits(&l_mas)) {
new_root:
		mas_mn(mast->l)->parent = ma_parent_ptr(mas_tree_parent(mas));
		while (!mte_is_root(mast->orig_l->node))
			mast_ascend(mast);
	} else {
		mas_mn(&l_mas)->parent = mas_mn(mast->orig_l)->parent;
	}

	old_enode = mast->orig_l->node;
	mas->depth = l_mas.depth;
	mas->node = l_mas.node;
	mas->min = l_mas.min;
	mas->max = l_mas.max;
	mas->offset = l_mas.offset;
	mas_wmb_replace(mas, old_enode);
	mtree_range_walk(mas);
}

/* Combine an insufficient node with a sibling. */
static void mas_rebalance(struct ma_state *mas, struct maple_big_node *b_node)
{
	char empty_count = mas_mt_height(mas);
	struct maple_subtree_state mast;
	unsigned char shift, b_end = ++b_node->b_end;
	MA_STATE(l_mas, mas->tree, mas->index, mas->last);
	MA_STATE(r_mas, mas->tree, mas->index, mas->last);

	trace_ma_op(__func__, mas);

	mas_node_count(mas, empty_count * 2 - 1);
	if (mas_is_err(mas))
		return;

	mast.orig_l = &l_mas;
	mast.orig_r = &r_mas;
	mast.free = nullptr;
	mast.destroy = nullptr;
	mast.bn = b_node;
	mast.bn->type = mte_node_type(mas->node);

	l_mas = r_mas = *mas;
	if (mas_next_sibling(&r_mas)) {
		mas_mab_cp(&r_mas, 0, mt_slots[mte_node_type(r_mas.node)], b_node, b_end);
		r_mas.last = r_mas.index = r_mas.max;
	} else {
		mas_prev_sibling(&l_mas);
		shift = mas_data_end(&l_mas) + 1;
		mab_shift_right(b_node, shift);
		mas->offset += shift;
		mas_mab_cp(&l_mas, 0, shift - 1, b_node, 0);
		b_node->b_end = shift + b_end;
		l_mas.index = l_mas.last = l_mas.min;
	}

	mas_spanning_rebalance(mas, &mast, empty_count);
}

/* ---- write entry points ---- */

/* Reuse the leaf in place (not in RCU mode). */
static bool mas_reuse_node(struct ma_wr_state *wr_mas, struct maple_big_node *bn, unsigned char end)
{
	if (mt_in_rcu(wr_mas->mas->tree))
		return false;

	if (end > bn->b_end) {
		int clear = mt_slots[wr_mas->type] - bn->b_end;

		memset(wr_mas->slots + bn->b_end, 0, sizeof(void *) * clear--);
		memset(wr_mas->pivots + bn->b_end, 0, sizeof(void *) * clear);
	}
	mab_mas_cp(bn, 0, bn->b_end, wr_mas->mas, false);
	return true;
}

static void mas_commit_b_node(struct ma_wr_state *wr_mas, struct maple_big_node *b_node, unsigned char end)
{
	struct ma_state *mas = wr_mas->mas;
	unsigned char b_end = b_node->b_end;
	enum maple_type b_type = b_node->type;
	struct maple_enode *old_enode;
	struct maple_node *node;

	if (b_end < mt_min_slots[b_type] && !mte_is_root(mas->node) && mas_mt_height(mas) > 1) {
		mas_rebalance(mas, b_node);
		return;
	}

	if (b_end >= mt_slots[b_type]) {
		mas_split(mas, b_node);
		return;
	}

	if (mas_reuse_node(wr_mas, b_node, end))
		goto reuse_node;

	mas_node_count(mas, 1);
	if (mas_is_err(mas))
		return;

	node = mas_pop_node(mas);
	node->parent = mas_mn(mas)->parent;
	old_enode = mas->node;
	mas->node = mt_mk_node(node, b_type);
	mab_mas_cp(b_node, 0, b_end, mas, false);
	mas_replace_node(mas, old_enode);
reuse_node:
	mas_update_gap(mas);
}

void mas_wr_bnode(struct ma_wr_state *wr_mas)
{
	struct maple_big_node b_node;

	trace_ma_write(__func__, wr_mas->mas, 0, wr_mas->entry);
	memset(&b_node, 0, sizeof(struct maple_big_node));
	mas_store_b_node(wr_mas, &b_node, wr_mas->offset_end);
	mas_commit_b_node(wr_mas, &b_node, wr_mas->node_end);
}

/* Take in the empty ranges at both edges of a spanning NULL store. */
static void mas_extend_spanning_null(struct ma_wr_state *l_wr_mas, struct ma_wr_state *r_wr_mas)
{
	struct ma_state *r_mas = r_wr_mas->mas;
	struct ma_state *l_mas = l_wr_mas->mas;
	unsigned char l_slot;

	l_slot = l_mas->offset;
	if (!l_wr_mas->content)
		l_mas->index = l_wr_mas->r_min;

	if (l_mas->index == l_wr_mas->r_min && l_slot &&
	    !mas_slot_locked(l_mas, l_wr_mas->slots, l_slot - 1)) {
		if (l_slot > 1)
			l_mas->index = l_wr_mas->pivots[l_slot - 2] + 1;
		else
			l_mas->index = l_mas->min;
		l_mas->offset = l_slot - 1;
	}

	if (!r_wr_mas->content) {
		if (r_mas->last < r_wr_mas->r_max)
			r_mas->last = r_wr_mas->r_max;
		r_mas->offset++;
	} else if (r_mas->last == r_wr_mas->r_max && r_mas->last < r_mas->max &&
		   !mas_slot_locked(r_mas, r_wr_mas->slots, r_mas->offset + 1)) {
		r_mas->last = mas_logical_pivot(r_mas, r_wr_mas->pivots, r_mas->offset + 1, r_wr_mas->type);
		r_mas->offset++;
	}
}

void mas_wr_spanning_store(struct ma_wr_state *wr_mas)
{
	struct maple_subtree_state mast;
	struct maple_big_node b_node;
	struct ma_state *mas = wr_mas->mas;
	unsigned char height;
	MA_STATE(l_mas, nullptr, 0, 0);
	MA_STATE(r_mas, nullptr, 0, 0);
	MA_WR_STATE(r_wr_mas, &r_mas, wr_mas->entry);
	MA_WR_STATE(l_wr_mas, &l_mas, wr_mas->entry);

	trace_ma_op(__func__, mas);

	if (unlikely(!mas->index && mas->last == ULONG_MAX)) {
		mas_new_root(mas, wr_mas->entry);
		return;
	}

	/* Up to three new nodes per level plus a new root. */
	height = mas_mt_height(mas);
	mas_node_count(mas, 1 + height * 3);
	if (mas_is_err(mas))
		return;

	/* The right edge: the slot after the stored range. */
	r_mas = *mas;
	if (r_mas.last + 1)
		r_mas.last++;
	r_mas.index = r_mas.last;
	mas_wr_walk_index(&r_wr_mas);
	r_mas.last = r_mas.index = mas->last;

	/* The left edge. */
	l_mas = *mas;
	mas_wr_walk_index(&l_wr_mas);

	if (!wr_mas->entry) {
		mas_extend_spanning_null(&l_wr_mas, &r_wr_mas);
		mas->offset = l_mas.offset;
		mas->index = l_mas.index;
		mas->last = l_mas.last = r_mas.last;
	}

	/* Taking in empty ranges may cover the whole index space. */
	if (!l_mas.index && r_mas.last == ULONG_MAX) {
		mas_set_range(mas, 0, ULONG_MAX);
		mas_new_root(mas, wr_mas->entry);
		return;
	}

	memset(&b_node, 0, sizeof(struct maple_big_node));
	mas_store_b_node(&l_wr_mas, &b_node, l_wr_mas.node_end);
	/* The rest of the right leaf, after the stored range. */
	if (r_mas.last < r_mas.max && r_mas.offset <= r_wr_mas.node_end)
		mas_mab_cp(&r_mas, r_mas.offset, r_wr_mas.node_end, &b_node, b_node.b_end + 1);
	else
		b_node.b_end++;

	/* From here the left edge searches for index only. */
	l_mas.index = l_mas.last = mas->index;

	mast.bn = &b_node;
	mast.orig_l = &l_mas;
	mast.orig_r = &r_mas;
	mast.free = nullptr;
	mast.destroy = nullptr;
	mas_spanning_rebalance(mas, &mast, height + 1);
}

/* ---- closing a bulk load ---- */

void mas_destroy_rebalance(struct ma_state *mas, unsigned char end)
{
	enum maple_type mt = mte_node_type(mas->node);
	struct maple_node reuse, *newnode, *parent, *new_left, *left, *node;
	struct maple_enode *eparent, *old_eparent, *old_left = nullptr, *old_leaf = nullptr;
	unsigned char offset, tmp, split = mt_slots[mt] / 2;
	void __rcu **l_slots, **slots;
	unsigned long *l_pivs, *pivs, gap;
	bool in_rcu = mt_in_rcu(mas->tree);
	struct ma_state l_mas = *mas;

	if (!mas_prev_sibling(&l_mas))
		return;

	if (in_rcu) {
		/* New leaf, new left leaf and new parent. */
		mas_node_count(mas, 3);
		if (mas_is_err(mas))
			return;
		newnode = mas_pop_node(mas);
	} else {
		memset(&reuse, 0, sizeof(reuse));
		newnode = &reuse;
	}

	node = mas_mn(mas);
	newnode->parent = node->parent;
	slots = ma_slots(newnode, mt);
	pivs = ma_pivots(newnode, mt);
	left = mas_mn(&l_mas);
	l_slots = ma_slots(left, mt);
	l_pivs = ma_pivots(left, mt);
	if (!l_slots[split])
		split++;
	tmp = mas_data_end(&l_mas) - split;

	/* The left leaf's entries after split, then the last leaf's own. */
	memcpy(slots, l_slots + split + 1, sizeof(void *) * tmp);
	memcpy(pivs, l_pivs + split + 1, sizeof(unsigned long) * tmp);
	pivs[tmp] = l_mas.max;
	memcpy(slots + tmp, ma_slots(node, mt), sizeof(void *) * end);
	memcpy(pivs + tmp, ma_pivots(node, mt), sizeof(unsigned long) * end);

	l_mas.max = l_pivs[split];
	mas->min = l_mas.max + 1;
	old_eparent = mt_mk_node(mte_parent(l_mas.node), mas_parent_type(&l_mas, l_mas.node));
	tmp += end;
	if (!in_rcu) {
		unsigned char max_p = mt_pivots[mt];
		unsigned char max_s = mt_slots[mt];

		if (tmp < max_p)
			memset(pivs + tmp, 0, sizeof(unsigned long) * (max_p - tmp));
		if (tmp < max_s)
			memset(slots + tmp, 0, sizeof(void *) * (max_s - tmp));

		memcpy(node, newnode, sizeof(struct maple_node));
		ma_set_meta(node, mt, 0, tmp - 1);
		mte_set_pivot(old_eparent, mte_parent_slot(l_mas.node), l_pivs[split]);

		/* Remove the moved entries from the left leaf. */
		tmp = split + 1;
		memset(l_pivs + tmp, 0, sizeof(unsigned long) * (max_p - tmp));
		memset(l_slots + tmp, 0, sizeof(void *) * (max_s - tmp));
		ma_set_meta(left, mt, 0, split);
		eparent = old_eparent;
		goto done;
	}

	/* RCU: publish copies of both leaves and of the parent. */
	old_leaf = mas->node;
	old_left = l_mas.node;
	mas->node = mt_mk_node(newnode, mt);
	ma_set_meta(newnode, mt, 0, tmp - 1);

	new_left = mas_pop_node(mas);
	new_left->parent = left->parent;
	mt = mte_node_type(l_mas.node);
	slots = ma_slots(new_left, mt);
	pivs = ma_pivots(new_left, mt);
	memcpy(slots, l_slots, sizeof(void *) * (split + 1));
	memcpy(pivs, l_pivs, sizeof(unsigned long) * (split + 1));
	ma_set_meta(new_left, mt, 0, split);
	l_mas.node = mt_mk_node(new_left, mt);

	offset = mte_parent_slot(mas->node);
	mt = mas_parent_type(&l_mas, l_mas.node);
	parent = mas_pop_node(mas);
	slots = ma_slots(parent, mt);
	pivs = ma_pivots(parent, mt);
	memcpy(parent, mte_to_node(old_eparent), sizeof(struct maple_node));
	rcu_assign_pointer(slots[offset], mas->node);
	rcu_assign_pointer(slots[offset - 1], l_mas.node);
	pivs[offset - 1] = l_mas.max;
	eparent = mt_mk_node(parent, mt);

done:
	if (mt_is_alloc(mas->tree)) {
		gap = mas_leaf_max_gap(mas);
		mte_set_gap(eparent, mte_parent_slot(mas->node), gap);
		gap = mas_leaf_max_gap(&l_mas);
		mte_set_gap(eparent, mte_parent_slot(l_mas.node), gap);
	}
	mas_ascend(mas);

	if (in_rcu) {
		mas->node = eparent;
		mas_replace_node(mas, old_eparent);
		mas_adopt_children(mas, mas->node);
		mte_set_node_dead(old_leaf);
		ma_free_rcu(mte_to_node(old_leaf));
		mte_set_node_dead(old_left);
		ma_free_rcu(mte_to_node(old_left));
	}

	mas_update_gap(mas);
}
