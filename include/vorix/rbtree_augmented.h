/*
 * Augmented red-black trees: each node carries a value computed from its
 * subtree, kept correct by callbacks at every structural change. Also the
 * colour and linking helpers the tree code and augmented users share.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/rbtree.h>
#include <vorix/rcupdate.h>

struct rb_augment_callbacks {
	/* Recompute from node upward until stop, or until a value stops changing. */
	void (*propagate)(struct rb_node *node, struct rb_node *stop);
	/* newn takes over old's position: copy the augmented value. */
	void (*copy)(struct rb_node *old, struct rb_node *newn);
	/* A rotation made newn the parent of old. */
	void (*rotate)(struct rb_node *old, struct rb_node *newn);
};

EXTERN_C void __rb_insert_augmented(struct rb_node *node, struct rb_root *root,
				    void (*augment_rotate)(struct rb_node *old, struct rb_node *newn));

/* The caller linked node as a leaf and already updated the augmented values
 * on the path down; this rebalances and keeps them right. */
static inline void rb_insert_augmented(struct rb_node *node, struct rb_root *root,
				       const struct rb_augment_callbacks *augment)
{
	__rb_insert_augmented(node, root, augment->rotate);
}

static inline void rb_insert_augmented_cached(struct rb_node *node, struct rb_root_cached *root,
					      bool newleft, const struct rb_augment_callbacks *augment)
{
	if (newleft)
		root->rb_leftmost = node;
	rb_insert_augmented(node, &root->rb_root, augment);
}

/*
 * Callbacks for an augmented value RBAUGMENTED in RBSTRUCT computed by
 * RBCOMPUTE(node, exit): RBCOMPUTE updates the node's value and returns true
 * when exit is set and the value did not change, which ends propagation.
 */
#define RB_DECLARE_CALLBACKS(RBSTATIC, RBNAME, RBSTRUCT, RBFIELD, RBAUGMENTED, RBCOMPUTE)        \
	static inline void RBNAME##_propagate(struct rb_node *rb, struct rb_node *stop)          \
	{                                                                                         \
		while (rb != stop) {                                                              \
			RBSTRUCT *node = rb_entry(rb, RBSTRUCT, RBFIELD);                         \
			if (RBCOMPUTE(node, true))                                                \
				break;                                                            \
			rb = rb_parent(&node->RBFIELD);                                           \
		}                                                                                 \
	}                                                                                         \
	static inline void RBNAME##_copy(struct rb_node *rb_old, struct rb_node *rb_new)         \
	{                                                                                         \
		RBSTRUCT *old = rb_entry(rb_old, RBSTRUCT, RBFIELD);                              \
		RBSTRUCT *newn = rb_entry(rb_new, RBSTRUCT, RBFIELD);                             \
		newn->RBAUGMENTED = old->RBAUGMENTED;                                             \
	}                                                                                         \
	static void RBNAME##_rotate(struct rb_node *rb_old, struct rb_node *rb_new)              \
	{                                                                                         \
		RBSTRUCT *old = rb_entry(rb_old, RBSTRUCT, RBFIELD);                              \
		RBSTRUCT *newn = rb_entry(rb_new, RBSTRUCT, RBFIELD);                             \
		newn->RBAUGMENTED = old->RBAUGMENTED;                                             \
		RBCOMPUTE(old, false);                                                            \
	}                                                                                         \
	RBSTATIC const struct rb_augment_callbacks RBNAME = {                                    \
		.propagate = RBNAME##_propagate,                                                  \
		.copy = RBNAME##_copy,                                                            \
		.rotate = RBNAME##_rotate,                                                        \
	};

/* The common case: the augmented value is the maximum of RBCOMPUTE over the subtree. */
#define RB_DECLARE_CALLBACKS_MAX(RBSTATIC, RBNAME, RBSTRUCT, RBFIELD, RBTYPE, RBAUGMENTED, RBCOMPUTE)   \
	static inline bool RBNAME##_compute_max(RBSTRUCT *node, bool exit)                                \
	{                                                                                                 \
		RBSTRUCT *child;                                                                          \
		RBTYPE max = RBCOMPUTE(node);                                                             \
		if (node->RBFIELD.rb_left) {                                                              \
			child = rb_entry(node->RBFIELD.rb_left, RBSTRUCT, RBFIELD);                       \
			if (child->RBAUGMENTED > max)                                                     \
				max = child->RBAUGMENTED;                                                 \
		}                                                                                         \
		if (node->RBFIELD.rb_right) {                                                             \
			child = rb_entry(node->RBFIELD.rb_right, RBSTRUCT, RBFIELD);                      \
			if (child->RBAUGMENTED > max)                                                     \
				max = child->RBAUGMENTED;                                                 \
		}                                                                                         \
		if (exit && node->RBAUGMENTED == max)                                                     \
			return true;                                                                      \
		node->RBAUGMENTED = max;                                                                  \
		return false;                                                                             \
	}                                                                                                 \
	RB_DECLARE_CALLBACKS(RBSTATIC, RBNAME, RBSTRUCT, RBFIELD, RBAUGMENTED, RBNAME##_compute_max)

#define RB_RED   0
#define RB_BLACK 1

#define __rb_parent(pc)   ((struct rb_node *)((pc) & ~3ul))
#define __rb_color(pc)    ((pc) & 1)
#define __rb_is_black(pc) __rb_color(pc)
#define __rb_is_red(pc)   (!__rb_color(pc))
#define rb_color(rb)      __rb_color((rb)->__rb_parent_color)
#define rb_is_red(rb)     __rb_is_red((rb)->__rb_parent_color)
#define rb_is_black(rb)   __rb_is_black((rb)->__rb_parent_color)

static inline void rb_set_parent(struct rb_node *rb, struct rb_node *p)
{
	rb->__rb_parent_color = rb_color(rb) + (unsigned long)p;
}

static inline void rb_set_parent_color(struct rb_node *rb, struct rb_node *p, int color)
{
	rb->__rb_parent_color = (unsigned long)p + color;
}

static inline void __rb_change_child(struct rb_node *old, struct rb_node *newn, struct rb_node *parent,
				     struct rb_root *root)
{
	if (parent) {
		if (parent->rb_left == old)
			WRITE_ONCE(parent->rb_left, newn);
		else
			WRITE_ONCE(parent->rb_right, newn);
	} else {
		WRITE_ONCE(root->rb_node, newn);
	}
}

static inline void __rb_change_child_rcu(struct rb_node *old, struct rb_node *newn, struct rb_node *parent,
					 struct rb_root *root)
{
	if (parent) {
		if (parent->rb_left == old)
			rcu_assign_pointer(parent->rb_left, newn);
		else
			rcu_assign_pointer(parent->rb_right, newn);
	} else {
		rcu_assign_pointer(root->rb_node, newn);
	}
}

EXTERN_C void __rb_erase_color(struct rb_node *parent, struct rb_root *root,
			       void (*augment_rotate)(struct rb_node *old, struct rb_node *newn));

/* Unlinks node with the augmented callbacks; returns the parent from which
 * erase rebalancing must start, or NULL when none is needed. */
static __always_inline struct rb_node *__rb_erase_augmented(struct rb_node *node, struct rb_root *root,
							    const struct rb_augment_callbacks *augment)
{
	struct rb_node *child = node->rb_right;
	struct rb_node *tmp = node->rb_left;
	struct rb_node *parent, *rebalance;
	unsigned long pc;

	if (!tmp) {
		/* No left child: the right child (maybe none) takes node's place and
		 * colour. A lone child of a black node is red, so no rebalance. */
		pc = node->__rb_parent_color;
		parent = __rb_parent(pc);
		__rb_change_child(node, child, parent, root);
		if (child) {
			child->__rb_parent_color = pc;
			rebalance = nullptr;
		} else {
			rebalance = __rb_is_black(pc) ? parent : nullptr;
		}
		tmp = parent;
	} else if (!child) {
		tmp->__rb_parent_color = pc = node->__rb_parent_color;
		parent = __rb_parent(pc);
		__rb_change_child(node, tmp, parent, root);
		rebalance = nullptr;
		tmp = parent;
	} else {
		struct rb_node *successor = child, *child2;

		tmp = child->rb_left;
		if (!tmp) {
			/* The successor is node's right child and keeps its right subtree. */
			parent = successor;
			child2 = successor->rb_right;
			augment->copy(node, successor);
		} else {
			do {
				parent = successor;
				successor = tmp;
				tmp = tmp->rb_left;
			} while (tmp);
			child2 = successor->rb_right;
			WRITE_ONCE(parent->rb_left, child2);
			WRITE_ONCE(successor->rb_right, child);
			rb_set_parent(child, successor);
			augment->copy(node, successor);
			augment->propagate(parent, successor);
		}

		tmp = node->rb_left;
		WRITE_ONCE(successor->rb_left, tmp);
		rb_set_parent(tmp, successor);

		pc = node->__rb_parent_color;
		tmp = __rb_parent(pc);
		__rb_change_child(node, successor, tmp, root);

		if (child2) {
			rb_set_parent_color(child2, parent, RB_BLACK);
			rebalance = nullptr;
		} else {
			rebalance = rb_is_black(successor) ? parent : nullptr;
		}
		successor->__rb_parent_color = pc;
		tmp = successor;
	}

	augment->propagate(tmp, nullptr);
	return rebalance;
}

static __always_inline void rb_erase_augmented(struct rb_node *node, struct rb_root *root,
					       const struct rb_augment_callbacks *augment)
{
	struct rb_node *rebalance = __rb_erase_augmented(node, root, augment);
	if (rebalance)
		__rb_erase_color(rebalance, root, augment->rotate);
}

static __always_inline void rb_erase_augmented_cached(struct rb_node *node, struct rb_root_cached *root,
						      const struct rb_augment_callbacks *augment)
{
	if (root->rb_leftmost == node)
		root->rb_leftmost = rb_next(node);
	rb_erase_augmented(node, &root->rb_root, augment);
}
