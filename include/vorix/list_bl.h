/*
 * Hash lists whose head carries its own lock in bit 0 of the first-entry
 * pointer: a bucket costs one word. Entries are at least 4-byte aligned, so
 * the bit is free; readers under RCU mask it off, writers hold it.
 */
#pragma once

#include <asm/bitops.h>
#include <asm/processor.h>
#include <vorix/compiler.h>
#include <vorix/kernel.h>
#include <vorix/list.h>
#include <vorix/preempt.h>
#include <vorix/rcupdate.h>

struct hlist_bl_node {
	struct hlist_bl_node *next, **pprev;
};

struct hlist_bl_head {
	struct hlist_bl_node *first; /* bit 0: the bucket lock */
};

static_assert(sizeof(hlist_bl_head) == 4 && sizeof(hlist_bl_node) == 8);

#define LIST_BL_LOCKMASK 1UL

static inline void INIT_HLIST_BL_HEAD(hlist_bl_head *h) { h->first = nullptr; }
static inline void INIT_HLIST_BL_NODE(hlist_bl_node *h)
{
	h->next = nullptr;
	h->pprev = nullptr;
}

static inline bool hlist_bl_unhashed(const hlist_bl_node *h) { return !h->pprev; }

static inline hlist_bl_node *hlist_bl_first(const hlist_bl_head *h)
{
	return reinterpret_cast<hlist_bl_node *>(reinterpret_cast<unsigned long>(READ_ONCE(h->first)) &
						 ~LIST_BL_LOCKMASK);
}

static inline void hlist_bl_set_first(hlist_bl_head *h, hlist_bl_node *n)
{
	WRITE_ONCE(h->first, reinterpret_cast<hlist_bl_node *>(reinterpret_cast<unsigned long>(n) |
							       LIST_BL_LOCKMASK));
}

static inline void hlist_bl_set_first_rcu(hlist_bl_head *h, hlist_bl_node *n)
{
	smp_wmb();
	hlist_bl_set_first(h, n);
}

static inline bool hlist_bl_empty(const hlist_bl_head *h) { return !hlist_bl_first(h); }

/* Writers: the bucket lock must be held (bit 0 set). */
static inline void hlist_bl_add_head_rcu(hlist_bl_node *n, hlist_bl_head *h)
{
	hlist_bl_node *first = hlist_bl_first(h);

	n->next = first;
	if (first)
		first->pprev = &n->next;
	n->pprev = &h->first;
	hlist_bl_set_first_rcu(h, n);
}

static inline void hlist_bl_add_head(hlist_bl_node *n, hlist_bl_head *h) { hlist_bl_add_head_rcu(n, h); }

static inline void __hlist_bl_del(hlist_bl_node *n)
{
	hlist_bl_node *next = n->next;
	hlist_bl_node **pprev = n->pprev;

	/* The head's pointer keeps its lock bit; inner links have none. */
	WRITE_ONCE(*pprev, reinterpret_cast<hlist_bl_node *>(reinterpret_cast<unsigned long>(next) |
							     (reinterpret_cast<unsigned long>(*pprev) &
							      LIST_BL_LOCKMASK)));
	if (next)
		next->pprev = pprev;
}

/* Removal that leaves `next` intact for RCU readers standing on n. */
static inline void hlist_bl_del_init_rcu(hlist_bl_node *n)
{
	if (!hlist_bl_unhashed(n)) {
		__hlist_bl_del(n);
		WRITE_ONCE(n->pprev, nullptr);
	}
}

static inline void hlist_bl_del_rcu(hlist_bl_node *n)
{
	__hlist_bl_del(n);
	n->pprev = reinterpret_cast<hlist_bl_node **>(0x122);
}

static inline void hlist_bl_del_init(hlist_bl_node *n)
{
	if (!hlist_bl_unhashed(n)) {
		__hlist_bl_del(n);
		INIT_HLIST_BL_NODE(n);
	}
}

static inline void hlist_bl_lock(hlist_bl_head *b)
{
	preempt_disable();
	while (test_and_set_bit_lock(0, reinterpret_cast<volatile unsigned long *>(&b->first))) {
		do
			cpu_relax();
		while (reinterpret_cast<unsigned long>(READ_ONCE(b->first)) & LIST_BL_LOCKMASK);
	}
}

static inline void hlist_bl_unlock(hlist_bl_head *b)
{
	clear_bit_unlock(0, reinterpret_cast<volatile unsigned long *>(&b->first));
	preempt_enable();
}

static inline bool hlist_bl_is_locked(const hlist_bl_head *b)
{
	return reinterpret_cast<unsigned long>(READ_ONCE(b->first)) & LIST_BL_LOCKMASK;
}

#define hlist_bl_entry(ptr, type, member) container_of(ptr, type, member)

#define hlist_bl_for_each_entry(tpos, pos, head, member)                                  \
	for (pos = hlist_bl_first(head);                                                  \
	     pos && ({ tpos = hlist_bl_entry(pos, __typeof__(*tpos), member); true; });   \
	     pos = READ_ONCE(pos->next))

#define hlist_bl_for_each_entry_rcu(tpos, pos, head, member) hlist_bl_for_each_entry(tpos, pos, head, member)
