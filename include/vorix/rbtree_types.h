/* Red-black tree records: the node embedded in the user's object and the roots. */
#pragma once

#include <vorix/types.h>

struct rb_node {
	/* Parent address with the colour in bit 0 (1 = black); bit 1 is always 0. */
	unsigned long __rb_parent_color;
	struct rb_node *rb_right;
	struct rb_node *rb_left;
} __attribute__((aligned(sizeof(long))));

struct rb_root {
	struct rb_node *rb_node;
};

/* The tree and its leftmost node, kept by the users' inline routines so the
 * minimum is found in constant time. */
struct rb_root_cached {
	struct rb_root rb_root;
	struct rb_node *rb_leftmost;
};

#define RB_ROOT        (struct rb_root){ nullptr }
#define RB_ROOT_CACHED (struct rb_root_cached){ { nullptr }, nullptr }

static_assert(sizeof(struct rb_node) == 12 && __builtin_offsetof(struct rb_node, rb_right) == 4 &&
	      __builtin_offsetof(struct rb_node, rb_left) == 8);
static_assert(sizeof(struct rb_root_cached) == 8);
