/* Timer queues: nodes ordered by expiry, the earliest found in constant
 * time. No lock of its own; users serialise access. */
#pragma once

#include <vorix/rbtree.h>
#include <vorix/timerqueue_types.h>

EXTERN_C bool timerqueue_add(struct timerqueue_head *head, struct timerqueue_node *node);
EXTERN_C bool timerqueue_del(struct timerqueue_head *head, struct timerqueue_node *node);
EXTERN_C struct timerqueue_node *timerqueue_iterate_next(struct timerqueue_node *node);

static inline struct timerqueue_node *timerqueue_getnext(struct timerqueue_head *head)
{
	struct rb_node *leftmost = rb_first_cached(&head->rb_root);
	return rb_entry_safe(leftmost, struct timerqueue_node, node);
}

static inline void timerqueue_init(struct timerqueue_node *node) { RB_CLEAR_NODE(&node->node); }
static inline bool timerqueue_node_queued(struct timerqueue_node *node) { return !RB_EMPTY_NODE(&node->node); }
static inline ktime_t timerqueue_node_expires(struct timerqueue_node *node) { return node->expires; }
static inline void timerqueue_init_head(struct timerqueue_head *head) { head->rb_root = RB_ROOT_CACHED; }
