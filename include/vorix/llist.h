/*
 * Lock-less singly linked lists (stacks). Producers push with
 * compare-and-exchange on first, concurrently with each other and with a
 * consumer; callers of llist_del_first() that may run at the same time as
 * each other must serialise themselves (an entry popped and pushed again
 * between another popper's reads would otherwise be mistaken for unchanged).
 * llist_del_all() needs no such care.
 */
#pragma once

#include <vorix/atomic.h>
#include <vorix/kernel.h>

struct llist_head {
	struct llist_node *first;
};

struct llist_node {
	struct llist_node *next;
};

#define LLIST_HEAD_INIT(name) { nullptr }
#define LLIST_HEAD(name) struct llist_head name = LLIST_HEAD_INIT(name)

static inline void init_llist_head(struct llist_head *list) { list->first = nullptr; }

/* A node that is not on any list points at itself. */
static inline void init_llist_node(struct llist_node *node) { node->next = node; }
static inline bool llist_on_list(const struct llist_node *node) { return node->next != node; }

#define llist_entry(ptr, type, member) container_of(ptr, type, member)
#define member_address_is_nonnull(ptr, member) ((uintptr_t)(ptr) + __builtin_offsetof(__typeof__(*(ptr)), member) != 0)

#define llist_for_each(pos, node) for ((pos) = (node); pos; (pos) = (pos)->next)
#define llist_for_each_safe(pos, n, node) \
	for ((pos) = (node); (pos) && ((n) = (pos)->next, true); (pos) = (n))
#define llist_for_each_entry(pos, node, member)                                         \
	for ((pos) = llist_entry((node), __typeof__(*(pos)), member);                   \
	     member_address_is_nonnull(pos, member);                                     \
	     (pos) = llist_entry((pos)->member.next, __typeof__(*(pos)), member))
#define llist_for_each_entry_safe(pos, n, node, member)                                  \
	for (pos = llist_entry((node), __typeof__(*pos), member);                        \
	     member_address_is_nonnull(pos, member) &&                                    \
	     (n = llist_entry(pos->member.next, __typeof__(*n), member), true);           \
	     pos = n)

static inline bool llist_empty(const struct llist_head *head) { return READ_ONCE(head->first) == nullptr; }
static inline struct llist_node *llist_next(struct llist_node *node) { return node->next; }

EXTERN_C bool llist_add_batch(struct llist_node *new_first, struct llist_node *new_last,
			      struct llist_head *head);
EXTERN_C struct llist_node *llist_del_first(struct llist_head *head);
EXTERN_C struct llist_node *llist_reverse_order(struct llist_node *head);

/* True if the list was empty before. */
static inline bool llist_add(struct llist_node *node, struct llist_head *head)
{
	return llist_add_batch(node, node, head);
}

/* Takes the whole chain at once; safe against concurrent producers and consumers. */
static inline struct llist_node *llist_del_all(struct llist_head *head)
{
	return xchg(&head->first, (struct llist_node *)nullptr);
}
