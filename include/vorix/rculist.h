/*
 * Lists that readers walk under RCU while one writer (holding the list's
 * lock) changes them: an entry is complete before it becomes reachable, and
 * a removed entry keeps its forward link so that a reader standing on it
 * still finds its way on; it may be freed only after a grace period.
 */
#pragma once

#include <vorix/list.h>
#include <vorix/rcupdate.h>

static inline void __list_add_rcu(list_head *entry, list_head *prev, list_head *next)
{
	entry->next = next;
	entry->prev = prev;
	rcu_assign_pointer(prev->next, entry);
	next->prev = entry;
}

static inline void list_add_rcu(list_head *entry, list_head *head)
{
	__list_add_rcu(entry, head, head->next);
}

static inline void list_add_tail_rcu(list_head *entry, list_head *head)
{
	__list_add_rcu(entry, head->prev, head);
}

/* Unlinks the entry; its next pointer stays valid for readers on it. */
static inline void list_del_rcu(list_head *entry)
{
	__list_del(entry->prev, entry->next);
	entry->prev = LIST_POISON2;
}

static inline void list_replace_rcu(list_head *old, list_head *entry)
{
	entry->next = old->next;
	entry->prev = old->prev;
	rcu_assign_pointer(entry->prev->next, entry);
	entry->next->prev = entry;
	old->prev = LIST_POISON2;
}

#define list_entry_rcu(ptr, type, member) container_of(READ_ONCE(ptr), type, member)

#define list_first_or_null_rcu(ptr, type, member)                                     \
	({                                                                            \
		list_head *__head = (ptr);                                            \
		list_head *__next = READ_ONCE(__head->next);                          \
		__next != __head ? list_entry_rcu(__next, type, member) : nullptr;    \
	})

#define list_next_or_null_rcu(head, ptr, type, member)                                \
	({                                                                            \
		list_head *__head = (head);                                           \
		list_head *__next = READ_ONCE((ptr)->next);                           \
		__next != __head ? list_entry_rcu(__next, type, member) : nullptr;    \
	})

#define list_for_each_entry_rcu(pos, head, member)                                    \
	for (pos = list_entry_rcu((head)->next, __typeof__(*pos), member);            \
	     &pos->member != (head);                                                  \
	     pos = list_entry_rcu(pos->member.next, __typeof__(*pos), member))

#define hlist_first_rcu(head) (*reinterpret_cast<hlist_node *volatile *>(&(head)->first))
#define hlist_next_rcu(node)  (*reinterpret_cast<hlist_node *volatile *>(&(node)->next))

static inline void hlist_add_head_rcu(hlist_node *n, hlist_head *h)
{
	hlist_node *first = h->first;

	n->next = first;
	n->pprev = &h->first;
	rcu_assign_pointer(h->first, n);
	if (first)
		first->pprev = &n->next;
}

static inline void hlist_del_rcu(hlist_node *n)
{
	__hlist_del(n);
	n->pprev = HLIST_POISON2;
}

static inline void hlist_del_init_rcu(hlist_node *n)
{
	if (!hlist_unhashed(n)) {
		__hlist_del(n);
		WRITE_ONCE(n->pprev, nullptr);
	}
}

static inline void hlist_replace_rcu(hlist_node *old, hlist_node *n)
{
	hlist_node *next = old->next;

	n->next = next;
	n->pprev = old->pprev;
	rcu_assign_pointer(*n->pprev, n);
	if (next)
		next->pprev = &n->next;
	old->pprev = HLIST_POISON2;
}

#define hlist_for_each_entry_rcu(pos, head, member)                                       \
	for (pos = hlist_entry_safe(READ_ONCE((head)->first), __typeof__(*(pos)), member); \
	     pos; pos = hlist_entry_safe(READ_ONCE((pos)->member.next), __typeof__(*(pos)), member))

/* Swaps two lists of one entry at most each (or empty), head and back link. */
static inline void hlists_swap_heads_rcu(hlist_head *left, hlist_head *right)
{
	hlist_node *node1 = left->first;
	hlist_node *node2 = right->first;

	rcu_assign_pointer(left->first, node2);
	rcu_assign_pointer(right->first, node1);
	WRITE_ONCE(node2->pprev, &left->first);
	WRITE_ONCE(node1->pprev, &right->first);
}
