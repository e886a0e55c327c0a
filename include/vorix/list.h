/* Intrusive doubly linked lists, embedded in the objects they link. */
#pragma once

#include <vorix/kernel.h>

struct list_head {
	struct list_head *next, *prev;
};

#define LIST_HEAD_INIT(name) { &(name), &(name) }
#define LIST_HEAD(name) struct list_head name = LIST_HEAD_INIT(name)

static inline void INIT_LIST_HEAD(list_head *list)
{
	WRITE_ONCE(list->next, list);
	list->prev = list;
}

static inline void __list_add(list_head *entry, list_head *prev, list_head *next)
{
	next->prev = entry;
	entry->next = next;
	entry->prev = prev;
	WRITE_ONCE(prev->next, entry);
}

static inline void list_add(list_head *entry, list_head *head) { __list_add(entry, head, head->next); }
static inline void list_add_tail(list_head *entry, list_head *head) { __list_add(entry, head->prev, head); }

static inline void __list_del(list_head *prev, list_head *next)
{
	next->prev = prev;
	WRITE_ONCE(prev->next, next);
}

/* Poison values make a use after removal fault at a recognisable address. */
#define LIST_POISON1 ((list_head *)0x00000100)
#define LIST_POISON2 ((list_head *)0x00000122)

static inline void list_del(list_head *entry)
{
	__list_del(entry->prev, entry->next);
	entry->next = LIST_POISON1;
	entry->prev = LIST_POISON2;
}

static inline void list_del_init(list_head *entry)
{
	__list_del(entry->prev, entry->next);
	INIT_LIST_HEAD(entry);
}

/*
 * list_del_init for an entry that another CPU tests with list_empty_careful
 * and may free once it reads empty (a waiter's on-stack entry): the store
 * that makes it read empty is the last access.
 */
static inline void list_del_init_careful(list_head *entry)
{
	__list_del(entry->prev, entry->next);
	entry->prev = entry;
	__atomic_store_n(&entry->next, entry, __ATOMIC_RELEASE);
}

static inline bool list_empty(const list_head *head) { return READ_ONCE(head->next) == head; }

#define list_entry(ptr, type, member) container_of(ptr, type, member)
#define list_first_entry(ptr, type, member) list_entry((ptr)->next, type, member)
#define list_next_entry(pos, member) list_entry((pos)->member.next, __typeof__(*(pos)), member)

#define list_for_each(pos, head) for (pos = (head)->next; pos != (head); pos = pos->next)
#define list_for_each_entry(pos, head, member)                                \
	for (pos = list_first_entry(head, __typeof__(*pos), member);          \
	     &pos->member != (head); pos = list_next_entry(pos, member))
#define list_for_each_entry_safe(pos, n, head, member)                        \
	for (pos = list_first_entry(head, __typeof__(*pos), member),          \
	     n = list_next_entry(pos, member);                                  \
	     &pos->member != (head); pos = n, n = list_next_entry(n, member))

static inline void list_replace(list_head *old, list_head *entry)
{
	entry->next = old->next;
	entry->next->prev = entry;
	entry->prev = old->prev;
	entry->prev->next = entry;
}

static inline void list_replace_init(list_head *old, list_head *entry)
{
	list_replace(old, entry);
	INIT_LIST_HEAD(old);
}

static inline void list_move(list_head *entry, list_head *head)
{
	__list_del(entry->prev, entry->next);
	list_add(entry, head);
}

static inline void list_move_tail(list_head *entry, list_head *head)
{
	__list_del(entry->prev, entry->next);
	list_add_tail(entry, head);
}

static inline bool list_is_first(const list_head *entry, const list_head *head) { return entry->prev == head; }
static inline bool list_is_last(const list_head *entry, const list_head *head) { return entry->next == head; }
static inline bool list_is_head(const list_head *entry, const list_head *head) { return entry == head; }
static inline bool list_is_singular(const list_head *head) { return !list_empty(head) && head->next == head->prev; }

/* Empty and not in the middle of being changed by another CPU's list_del_init(). */
static inline bool list_empty_careful(const list_head *head)
{
	list_head *next = READ_ONCE(head->next);
	return next == head && next == READ_ONCE(head->prev);
}

static inline void list_rotate_left(list_head *head)
{
	if (!list_empty(head))
		list_move_tail(head->next, head);
}

static inline void __list_splice(const list_head *list, list_head *prev, list_head *next)
{
	list_head *first = list->next;
	list_head *last = list->prev;

	first->prev = prev;
	prev->next = first;
	last->next = next;
	next->prev = last;
}

/* Joins list in front of head's first entry; list itself is left stale. */
static inline void list_splice(const list_head *list, list_head *head)
{
	if (!list_empty(list))
		__list_splice(list, head, head->next);
}

static inline void list_splice_tail(list_head *list, list_head *head)
{
	if (!list_empty(list))
		__list_splice(list, head->prev, head);
}

static inline void list_splice_init(list_head *list, list_head *head)
{
	if (!list_empty(list)) {
		__list_splice(list, head, head->next);
		INIT_LIST_HEAD(list);
	}
}

static inline void list_splice_tail_init(list_head *list, list_head *head)
{
	if (!list_empty(list)) {
		__list_splice(list, head->prev, head);
		INIT_LIST_HEAD(list);
	}
}

/* Moves head's entries up to and including entry onto the empty list. */
static inline void list_cut_position(list_head *list, list_head *head, list_head *entry)
{
	if (list_empty(head) || (list_is_singular(head) && head->next != entry && head != entry))
		return;
	if (entry == head) {
		INIT_LIST_HEAD(list);
		return;
	}
	list_head *new_first = entry->next;
	list->next = head->next;
	list->next->prev = list;
	list->prev = entry;
	entry->next = list;
	head->next = new_first;
	new_first->prev = head;
}

static inline size_t list_count_nodes(const list_head *head)
{
	size_t count = 0;
	for (const list_head *pos = head->next; pos != head; pos = pos->next)
		count++;
	return count;
}

#define list_last_entry(ptr, type, member) list_entry((ptr)->prev, type, member)
#define list_first_entry_or_null(ptr, type, member)                                   \
	({                                                                            \
		list_head *__head = (ptr);                                            \
		list_head *__pos = READ_ONCE(__head->next);                           \
		__pos != __head ? list_entry(__pos, type, member) : nullptr;         \
	})
#define list_prev_entry(pos, member) list_entry((pos)->member.prev, __typeof__(*(pos)), member)
#define list_entry_is_head(pos, head, member) (&(pos)->member == (head))

#define list_for_each_prev(pos, head) for (pos = (head)->prev; pos != (head); pos = pos->prev)
#define list_for_each_safe(pos, n, head) \
	for (pos = (head)->next, n = pos->next; pos != (head); pos = n, n = pos->next)
#define list_for_each_entry_reverse(pos, head, member)                        \
	for (pos = list_last_entry(head, __typeof__(*pos), member);           \
	     &pos->member != (head); pos = list_prev_entry(pos, member))
#define list_for_each_entry_continue(pos, head, member)                       \
	for (pos = list_next_entry(pos, member); &pos->member != (head);       \
	     pos = list_next_entry(pos, member))
#define list_for_each_entry_continue_reverse(pos, head, member)               \
	for (pos = list_prev_entry(pos, member); &pos->member != (head);       \
	     pos = list_prev_entry(pos, member))
#define list_for_each_entry_from(pos, head, member) \
	for (; &pos->member != (head); pos = list_next_entry(pos, member))
#define list_for_each_entry_safe_from(pos, n, head, member)                   \
	for (n = list_next_entry(pos, member); &pos->member != (head);         \
	     pos = n, n = list_next_entry(n, member))
#define list_for_each_entry_safe_reverse(pos, n, head, member)                \
	for (pos = list_last_entry(head, __typeof__(*pos), member),           \
	     n = list_prev_entry(pos, member);                                  \
	     &pos->member != (head); pos = n, n = list_prev_entry(n, member))

/*
 * Hash lists: a one-pointer head, so hash tables cost half the memory. The
 * tail is not reachable from the head; pprev points at the previous node's
 * next field (or the head's first), so deletion needs no head.
 */
struct hlist_node {
	struct hlist_node *next, **pprev;
};

struct hlist_head {
	struct hlist_node *first;
};

static_assert(sizeof(hlist_head) == 4 && sizeof(hlist_node) == 8);

#define HLIST_HEAD_INIT { nullptr }
#define HLIST_HEAD(name) struct hlist_head name = { nullptr }
#define INIT_HLIST_HEAD(ptr) ((ptr)->first = nullptr)

static inline void INIT_HLIST_NODE(hlist_node *h)
{
	h->next = nullptr;
	h->pprev = nullptr;
}

static inline bool hlist_unhashed(const hlist_node *h) { return !h->pprev; }
static inline bool hlist_empty(const hlist_head *h) { return !READ_ONCE(h->first); }

static inline void __hlist_del(hlist_node *n)
{
	hlist_node *next = n->next;
	hlist_node **pprev = n->pprev;

	WRITE_ONCE(*pprev, next);
	if (next)
		WRITE_ONCE(next->pprev, pprev);
}

#define HLIST_POISON1 ((hlist_node *)0x00000100)
#define HLIST_POISON2 ((hlist_node **)0x00000122)

static inline void hlist_del(hlist_node *n)
{
	__hlist_del(n);
	n->next = HLIST_POISON1;
	n->pprev = HLIST_POISON2;
}

static inline void hlist_del_init(hlist_node *n)
{
	if (!hlist_unhashed(n)) {
		__hlist_del(n);
		INIT_HLIST_NODE(n);
	}
}

static inline void hlist_add_head(hlist_node *n, hlist_head *h)
{
	hlist_node *first = h->first;

	WRITE_ONCE(n->next, first);
	if (first)
		WRITE_ONCE(first->pprev, &n->next);
	WRITE_ONCE(h->first, n);
	WRITE_ONCE(n->pprev, &h->first);
}

static inline void hlist_add_before(hlist_node *n, hlist_node *next)
{
	WRITE_ONCE(n->pprev, next->pprev);
	WRITE_ONCE(n->next, next);
	WRITE_ONCE(next->pprev, &n->next);
	WRITE_ONCE(*(n->pprev), n);
}

static inline void hlist_add_behind(hlist_node *n, hlist_node *prev)
{
	WRITE_ONCE(n->next, prev->next);
	WRITE_ONCE(prev->next, n);
	WRITE_ONCE(n->pprev, &prev->next);
	if (n->next)
		WRITE_ONCE(n->next->pprev, &n->next);
}

/* Moves a whole chain to an empty head. */
static inline void hlist_move_list(hlist_head *old, hlist_head *entry)
{
	entry->first = old->first;
	if (entry->first)
		entry->first->pprev = &entry->first;
	old->first = nullptr;
}

static inline bool hlist_is_singular_node(hlist_node *n, hlist_head *h) { return !n->next && n->pprev == &h->first; }

#define hlist_entry(ptr, type, member) container_of(ptr, type, member)
#define hlist_entry_safe(ptr, type, member)                               \
	({                                                                \
		__typeof__(ptr) ____ptr = (ptr);                          \
		____ptr ? hlist_entry(____ptr, type, member) : nullptr;  \
	})

#define hlist_for_each(pos, head) for (pos = (head)->first; pos; pos = pos->next)
#define hlist_for_each_safe(pos, n, head) \
	for (pos = (head)->first; pos && ({ n = pos->next; 1; }); pos = n)
#define hlist_for_each_entry(pos, head, member)                                      \
	for (pos = hlist_entry_safe((head)->first, __typeof__(*(pos)), member); pos;  \
	     pos = hlist_entry_safe((pos)->member.next, __typeof__(*(pos)), member))
#define hlist_for_each_entry_safe(pos, n, head, member)                              \
	for (pos = hlist_entry_safe((head)->first, __typeof__(*pos), member);         \
	     pos && ({ n = pos->member.next; 1; });                                    \
	     pos = hlist_entry_safe(n, __typeof__(*pos), member))
