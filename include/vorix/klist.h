/*
 * Lists whose nodes are reference counted, so that iteration survives
 * concurrent removal: a removed node stays in the list, marked dead, until
 * the last iterator holding it moves on.
 */
#pragma once

#include <vorix/kref.h>
#include <vorix/list.h>
#include <vorix/spinlock.h>

struct klist_node;

struct klist {
	spinlock_t k_lock;      /* protects k_list and the nodes' dead marks */
	struct list_head k_list;
	void (*get)(struct klist_node *);
	void (*put)(struct klist_node *);
};

#define KLIST_INIT(_name, _get, _put) { .k_lock = __SPIN_LOCK_UNLOCKED(_name.k_lock), \
	.k_list = LIST_HEAD_INIT(_name.k_list), .get = _get, .put = _put }
#define DEFINE_KLIST(_name, _get, _put) struct klist _name = KLIST_INIT(_name, _get, _put)

struct klist_node {
	void *n_klist; /* the owning klist; bit 0 set = dead */
	struct list_head n_node;
	struct kref n_ref;
};

struct klist_iter {
	struct klist *i_klist;
	struct klist_node *i_cur;
};

EXTERN_C void klist_init(struct klist *k, void (*get)(struct klist_node *), void (*put)(struct klist_node *));
EXTERN_C void klist_add_tail(struct klist_node *n, struct klist *k);
EXTERN_C void klist_add_head(struct klist_node *n, struct klist *k);
EXTERN_C void klist_add_behind(struct klist_node *n, struct klist_node *pos);
EXTERN_C void klist_add_before(struct klist_node *n, struct klist_node *pos);
EXTERN_C void klist_del(struct klist_node *n);
EXTERN_C void klist_remove(struct klist_node *n);
EXTERN_C int klist_node_attached(struct klist_node *n);
EXTERN_C void klist_iter_init(struct klist *k, struct klist_iter *i);
EXTERN_C void klist_iter_init_node(struct klist *k, struct klist_iter *i, struct klist_node *n);
EXTERN_C void klist_iter_exit(struct klist_iter *i);
EXTERN_C struct klist_node *klist_prev(struct klist_iter *i);
EXTERN_C struct klist_node *klist_next(struct klist_iter *i);
