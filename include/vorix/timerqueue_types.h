/* Timer queue records: a red-black tree of expiry times, earliest cached. */
#pragma once

#include <vorix/ktime.h>
#include <vorix/rbtree_types.h>

struct timerqueue_node {
	struct rb_node node; /* empty when not queued */
	ktime_t expires;
};

struct timerqueue_head {
	struct rb_root_cached rb_root;
};

static_assert(sizeof(struct timerqueue_node) == 24 && __builtin_offsetof(struct timerqueue_node, expires) == 16);
