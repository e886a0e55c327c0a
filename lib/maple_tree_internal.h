/*
 * Maple tree internals shared by the lookup, store, rebalance and gap files:
 * node decoding, pointer encodings, the big node and the subtree state.
 * Not for users of the tree.
 */
#pragma once

#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/kernel.h>
#include <vorix/maple_tree.h>
#include <vorix/string.h>

#define MAPLE_BIG_NODE_SLOTS (MAPLE_RANGE64_SLOTS * 2 + 2)
#define MAPLE_BIG_NODE_GAPS  (MAPLE_ARANGE64_SLOTS * 2 + 1)

/* Node capacities by maple_type. */
inline constexpr unsigned char mt_slots[] = {MAPLE_NODE_SLOTS, MAPLE_RANGE64_SLOTS,
					      MAPLE_RANGE64_SLOTS, MAPLE_ARANGE64_SLOTS};
inline constexpr unsigned char mt_pivots[] = {0, MAPLE_RANGE64_SLOTS - 1, MAPLE_RANGE64_SLOTS - 1,
					       MAPLE_ARANGE64_SLOTS - 1};
inline constexpr unsigned char mt_min_slots[] = {MAPLE_NODE_SLOTS / 2, 14, 14, 9};

/* The oversized working node of splits and rebalances; lives on the stack. */
struct maple_big_node {
	struct maple_pnode *parent;
	unsigned long pivot[MAPLE_BIG_NODE_SLOTS - 1];
	union {
		struct maple_enode *slot[MAPLE_BIG_NODE_SLOTS];
		struct {
			unsigned long padding[MAPLE_BIG_NODE_GAPS];
			unsigned long gap[MAPLE_BIG_NODE_GAPS];
		};
	};
	unsigned char b_end;
	enum maple_type type;
};

/* A list of dead nodes whose whole subtrees are destroyed afterwards. */
struct ma_topiary {
	struct maple_enode *head;
	struct maple_enode *tail;
	struct maple_tree *mtree;
};

struct maple_subtree_state {
	struct ma_state *orig_l; /* old left edge */
	struct ma_state *orig_r; /* old right edge */
	struct ma_state *l;      /* new left node */
	struct ma_state *m;      /* new middle node */
	struct ma_state *r;      /* new right node */
	struct ma_topiary *free;
	struct ma_topiary *destroy;
	struct maple_big_node *bn;
};

/* ---- encodings ---- */

static inline struct maple_node *mte_to_node(const struct maple_enode *entry)
{
	return (struct maple_node *)((unsigned long)entry & ~MAPLE_NODE_MASK);
}
static inline enum maple_type mte_node_type(const struct maple_enode *entry)
{
	return (enum maple_type)(((unsigned long)entry >> 3) & 0xF);
}
static inline bool ma_is_dense(enum maple_type type) { return type < maple_leaf_64; }
static inline bool ma_is_leaf(enum maple_type type) { return type < maple_range_64; }
static inline bool mte_is_leaf(const struct maple_enode *entry) { return ma_is_leaf(mte_node_type(entry)); }
static inline struct maple_enode *mt_mk_node(const struct maple_node *node, enum maple_type type)
{
	return (struct maple_enode *)((unsigned long)node | (type << 3) | 4);
}
static inline void *mte_mk_root(const struct maple_enode *node) { return (void *)((unsigned long)node | 2); }
static inline struct maple_enode *mte_safe_root(const void *node)
{
	return (struct maple_enode *)((unsigned long)node & ~2UL);
}
static inline struct maple_pnode *ma_parent_ptr(void *ptr) { return (struct maple_pnode *)ptr; }
static inline struct maple_enode *ma_enode_ptr(void *ptr) { return (struct maple_enode *)ptr; }

static inline struct maple_node *mas_mn(const struct ma_state *mas) { return mte_to_node(mas->node); }

/* Parent word of a root node: the tree | 1. */
static inline bool ma_is_root(const struct maple_node *node) { return (unsigned long)node->parent & 1; }
static inline bool mte_is_root(const struct maple_enode *node) { return ma_is_root(mte_to_node(node)); }
static inline void *mas_tree_parent(const struct ma_state *mas) { return (void *)((unsigned long)mas->tree | 1); }

static inline struct maple_node *mte_parent(const struct maple_enode *enode)
{
	return (struct maple_node *)((unsigned long)mte_to_node(enode)->parent & ~MAPLE_NODE_MASK);
}

static inline unsigned int mte_parent_slot(const struct maple_enode *enode)
{
	unsigned long val = (unsigned long)mte_to_node(enode)->parent;

	if (val & 1)
		return 0;
	if (val & 2)
		return (val >> 3) & 0x1F;
	return (val >> 2) & 0x3F;
}

static inline bool ma_dead_node(const struct maple_node *node)
{
	struct maple_node *parent;

	/* The parent word must be read before anything that follows in the node. */
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	parent = (struct maple_node *)((unsigned long)READ_ONCE(node->parent) & ~MAPLE_NODE_MASK);
	return parent == node;
}
static inline bool mte_dead_node(const struct maple_enode *enode) { return ma_dead_node(mte_to_node(enode)); }

static inline void mte_set_node_dead(struct maple_enode *mn)
{
	mte_to_node(mn)->parent = ma_parent_ptr(mte_to_node(mn));
	__atomic_thread_fence(__ATOMIC_RELEASE);
}

/* ---- node fields ---- */

static inline unsigned long *ma_pivots(struct maple_node *node, enum maple_type type)
{
	switch (type) {
	case maple_arange_64:
		return node->ma64.pivot;
	case maple_range_64:
	case maple_leaf_64:
		return node->mr64.pivot;
	default:
		return nullptr;
	}
}
static inline unsigned long *ma_gaps(struct maple_node *node, enum maple_type type)
{
	return type == maple_arange_64 ? node->ma64.gap : nullptr;
}
static inline void __rcu **ma_slots(struct maple_node *mn, enum maple_type mt)
{
	switch (mt) {
	case maple_arange_64:
		return mn->ma64.slot;
	case maple_range_64:
	case maple_leaf_64:
		return mn->mr64.slot;
	default:
		return mn->slot;
	}
}
static inline struct maple_metadata *ma_meta(struct maple_node *mn, enum maple_type mt)
{
	return mt == maple_arange_64 ? &mn->ma64.meta : &mn->mr64.meta;
}
static inline void ma_set_meta(struct maple_node *mn, enum maple_type mt, unsigned char offset,
			       unsigned char end)
{
	struct maple_metadata *meta = ma_meta(mn, mt);

	meta->gap = offset;
	meta->end = end;
}
static inline unsigned char ma_meta_end(struct maple_node *mn, enum maple_type mt) { return ma_meta(mn, mt)->end; }
static inline unsigned char ma_meta_gap(struct maple_node *mn) { return mn->ma64.meta.gap; }
static inline void ma_set_meta_gap(struct maple_node *mn, enum maple_type mt, unsigned char offset)
{
	ma_meta(mn, mt)->gap = offset;
}

static inline void *mt_slot(const struct maple_tree *mt, void __rcu **slots, unsigned char offset)
{
	return rcu_dereference_raw(slots[offset]);
}
static inline void *mt_slot_locked(const struct maple_tree *mt, void __rcu **slots, unsigned char offset)
{
	return slots[offset];
}
static inline void *mas_slot(const struct ma_state *mas, void __rcu **slots, unsigned char offset)
{
	return mt_slot(mas->tree, slots, offset);
}
static inline void *mas_slot_locked(const struct ma_state *mas, void __rcu **slots, unsigned char offset)
{
	return slots[offset];
}
static inline void *mas_root(const struct ma_state *mas) { return rcu_dereference_raw(mas->tree->ma_root); }
static inline void *mas_root_locked(const struct ma_state *mas) { return mas->tree->ma_root; }

/* Last used offset of a node whose range ends at max. */
static inline unsigned char ma_data_end(struct maple_node *node, enum maple_type type,
					unsigned long *pivots, unsigned long max)
{
	unsigned char offset;

	if (!pivots)
		return 0;
	if (type == maple_arange_64)
		return ma_meta_end(node, type);
	offset = mt_pivots[type] - 1;
	if (likely(!pivots[offset]))
		return ma_meta_end(node, type);
	if (likely(pivots[offset] == max))
		return offset;
	return mt_pivots[type];
}
static inline unsigned char mas_data_end(struct ma_state *mas)
{
	enum maple_type type = mte_node_type(mas->node);
	struct maple_node *node = mas_mn(mas);

	return ma_data_end(node, type, ma_pivots(node, type), mas->max);
}

/* First index of the slot at offset. */
static inline unsigned long mas_safe_min(struct ma_state *mas, unsigned long *pivots, unsigned char offset)
{
	return offset ? pivots[offset - 1] + 1 : mas->min;
}
/* Last index of the slot at offset; past the pivots it is the node's max. */
static inline unsigned long mas_safe_pivot(const struct ma_state *mas, unsigned long *pivots,
					   unsigned char piv, enum maple_type type)
{
	if (piv >= mt_pivots[type])
		return mas->max;
	return pivots[piv];
}
/* As mas_safe_pivot, with an unset (zero) pivot above offset 0 meaning the node's max. */
static inline unsigned long mas_logical_pivot(const struct ma_state *mas, unsigned long *pivots,
					      unsigned char offset, enum maple_type type)
{
	unsigned long lpiv = mas_safe_pivot(mas, pivots, offset, type);

	if (likely(lpiv))
		return lpiv;
	if (likely(offset))
		return mas->max;
	return lpiv;
}

static inline unsigned int mas_mt_height(const struct ma_state *mas) { return mt_height(mas->tree); }

static inline void mas_set_err(struct ma_state *mas, long err) { mas->node = MA_ERROR(err); }

static inline void mas_set_height(struct ma_state *mas)
{
	unsigned int new_flags = mas->tree->ma_flags & ~MT_FLAGS_HEIGHT_MASK;

	BUG_ON(mas->depth > MAPLE_HEIGHT_MAX);
	new_flags |= (unsigned int)mas->depth << MT_FLAGS_HEIGHT_OFFSET;
	mas->tree->ma_flags = new_flags;
}

/* The type of the parent node, from the parent word. */
static inline enum maple_type mas_parent_type(struct ma_state *mas, struct maple_enode *enode)
{
	unsigned long p_type = (unsigned long)mte_to_node(enode)->parent;

	if (WARN_ON(p_type & 1))
		return maple_dense;
	if ((p_type & 7) == 6)
		return mt_is_alloc(mas->tree) ? maple_arange_64 : maple_range_64;
	return maple_dense;
}

static inline void mas_set_parent(struct ma_state *mas, struct maple_enode *enode,
				  const struct maple_enode *parent, unsigned char slot)
{
	unsigned long val = (unsigned long)parent;
	enum maple_type ptype = mte_node_type(parent);

	/* Only range and allocation-range nodes have children. */
	BUG_ON(ptype != maple_range_64 && ptype != maple_arange_64);
	val &= ~MAPLE_NODE_MASK;
	val |= ((unsigned long)slot << 3) | 6;
	mte_to_node(enode)->parent = ma_parent_ptr((void *)val);
}

static inline void mte_set_pivot(struct maple_enode *mn, unsigned char piv, unsigned long val)
{
	struct maple_node *node = mte_to_node(mn);
	enum maple_type type = mte_node_type(mn);

	BUG_ON(piv >= mt_pivots[type]);
	ma_pivots(node, type)[piv] = val;
}

/* Leaves (and range nodes) keep their metadata in slot 31, so it is written
 * only while that slot is unused. */
static inline void mas_leaf_set_meta(struct maple_node *node, enum maple_type type, unsigned char end)
{
	if (end < mt_slots[type] - 1)
		ma_set_meta(node, type, 0, end);
}

/* ---- shared between the maple tree files ---- */

/* Node memory: the single place nodes come from and go back to. */
struct maple_node *mt_alloc_one(gfp_t gfp);
int mt_alloc_bulk(gfp_t gfp, size_t size, void **nodes);
void mt_free_one(struct maple_node *node);
void mt_free_bulk(size_t size, void __rcu **nodes);
void mt_free_rcu(struct callback_head *head);
unsigned long mt_nr_live_nodes(void);
void ma_free_rcu(struct maple_node *node);

unsigned long mas_alloc_req(const struct ma_state *mas);
void mas_set_alloc_req(struct ma_state *mas, unsigned long count);
void mas_alloc_nodes(struct ma_state *mas, gfp_t gfp);
void mas_node_count_gfp(struct ma_state *mas, int count, gfp_t gfp);
void mas_node_count(struct ma_state *mas, int count);
struct maple_node *mas_pop_node(struct ma_state *mas);
void mas_push_node(struct ma_state *mas, struct maple_node *used);
void mas_free(struct ma_state *mas, struct maple_enode *used);

void *mas_start(struct ma_state *mas);
void *mtree_range_walk(struct ma_state *mas);
void *mas_state_walk(struct ma_state *mas);
int mas_ascend(struct ma_state *mas);
void mas_descend(struct ma_state *mas);
bool mas_prev_sibling(struct ma_state *mas);
bool mas_next_sibling(struct ma_state *mas);

void mas_put_in_tree(struct ma_state *mas, struct maple_enode *old_enode);
void mas_replace_node(struct ma_state *mas, struct maple_enode *old_enode);
void mas_adopt_children(struct ma_state *mas, struct maple_enode *parent);
void mas_wr_node_walk(struct ma_wr_state *wr_mas);
bool mas_wr_walk_index(struct ma_wr_state *wr_mas);
void mas_new_root(struct ma_state *mas, void *entry);
void *mas_insert(struct ma_state *mas, void *entry);
void mas_bulk_rebalance(struct ma_state *mas, unsigned char end, enum maple_type type);

void mas_wr_bnode(struct ma_wr_state *wr_mas);
void mas_wr_spanning_store(struct ma_wr_state *wr_mas);
void mas_destroy_rebalance(struct ma_state *mas, unsigned char end);

unsigned long mas_leaf_max_gap(struct ma_state *mas);
unsigned long mas_max_gap(struct ma_state *mas);
void mas_update_gap(struct ma_state *mas);
void mte_set_gap(const struct maple_enode *mn, unsigned char gap, unsigned long val);
void mt_destroy_walk(struct maple_enode *enode, struct maple_tree *mt, bool free);
void mte_destroy_walk(struct maple_enode *enode, struct maple_tree *mt);
void mt_free_walk(struct callback_head *head);
