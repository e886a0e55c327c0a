/*
 * The XArray: a sparse array of pointer-sized entries indexed by an unsigned
 * long, kept as a radix tree of 64-slot nodes with three mark bits per slot.
 * Readers walk it under the RCU read lock alone; writers hold xa_lock.
 */
#pragma once

#include <vorix/bug.h>
#include <vorix/compiler.h>
#include <vorix/gfp_types.h>
#include <vorix/kernel.h>
#include <vorix/list.h>
#include <vorix/rcupdate.h>
#include <vorix/spinlock.h>
#include <vorix/types.h>

struct list_lru;

/* ---- entry encoding: the low two bits classify a word ---- */

static inline void *xa_mk_value(unsigned long v) { return (void *)((v << 1) | 1); }
static inline unsigned long xa_to_value(const void *entry) { return (unsigned long)entry >> 1; }
static inline bool xa_is_value(const void *entry) { return (unsigned long)entry & 1; }

static inline void *xa_mk_internal(unsigned long v) { return (void *)((v << 2) | 2); }
static inline unsigned long xa_to_internal(const void *entry) { return (unsigned long)entry >> 2; }
static inline bool xa_is_internal(const void *entry) { return ((unsigned long)entry & 3) == 2; }

#define XA_ZERO_ENTRY  xa_mk_internal(257)
#define XA_RETRY_ENTRY xa_mk_internal(256)

static inline bool xa_is_zero(const void *entry) { return entry == XA_ZERO_ENTRY; }
static inline bool xa_is_retry(const void *entry) { return entry == XA_RETRY_ENTRY; }

/* An error travels as an internal entry: -errno for errno 1..4095 is
 * 0xFFFFC006..0xFFFFFFFE. */
static inline bool xa_is_err(const void *entry)
{
	return xa_is_internal(entry) && (unsigned long)entry > 0xFFFFC005UL;
}
static inline int xa_err(const void *entry)
{
	return xa_is_err(entry) ? (int)((long)entry >> 2) : 0;
}

/* The normal interface refuses sibling and retry entries. */
static inline bool xa_is_advanced(const void *entry)
{
	return xa_is_internal(entry) && (unsigned long)entry <= 0x402;
}

static inline bool xa_is_sibling(const void *entry)
{
	return xa_is_internal(entry) && (unsigned long)entry < 0x100;
}
static inline void *xa_mk_sibling(unsigned int offset) { return xa_mk_internal(offset); }
static inline unsigned long xa_to_sibling(const void *entry) { return xa_to_internal(entry); }

/* ---- array head and flags ---- */

typedef unsigned int xa_mark_t;
#define XA_MARK_0    0u
#define XA_MARK_1    1u
#define XA_MARK_2    2u
#define XA_PRESENT   8u
#define XA_MARK_MAX  XA_MARK_2
#define XA_FREE_MARK XA_MARK_0
#define XA_MAX_MARKS 3

#define XA_LOCK_IRQ          1u
#define XA_LOCK_BH           2u
#define XA_FLAGS_LOCK_MASK   3u
#define XA_FLAGS_TRACK_FREE  0x4u
#define XA_FLAGS_ZERO_BUSY   0x8u
#define XA_FLAGS_ALLOC_WRAPPED 0x10u
#define XA_FLAGS_ACCOUNT     0x20u
#define XA_FLAGS_MARK(mark)  (0x4000000u << (mark))
#define XA_FLAGS_MARK_MASK   (XA_FLAGS_MARK(0) | XA_FLAGS_MARK(1) | XA_FLAGS_MARK(2))
#define XA_FLAGS_ALLOC       (XA_FLAGS_TRACK_FREE | XA_FLAGS_MARK(XA_FREE_MARK))
#define XA_FLAGS_ALLOC1      (XA_FLAGS_TRACK_FREE | XA_FLAGS_ZERO_BUSY)

struct xarray {
	spinlock_t xa_lock;
	gfp_t xa_flags; /* written under xa_lock */
	void __rcu *xa_head;
};

#define XARRAY_INIT(name, flags) { .xa_lock = __SPIN_LOCK_UNLOCKED(name.xa_lock), .xa_flags = (flags), .xa_head = nullptr }

#define DEFINE_XARRAY_FLAGS(name, flags) struct xarray name = XARRAY_INIT(name, flags)
#define DEFINE_XARRAY(name)        DEFINE_XARRAY_FLAGS(name, 0)
#define DEFINE_XARRAY_ALLOC(name)  DEFINE_XARRAY_FLAGS(name, XA_FLAGS_ALLOC)
#define DEFINE_XARRAY_ALLOC1(name) DEFINE_XARRAY_FLAGS(name, XA_FLAGS_ALLOC1)
#define DEFINE_XA(name)            DEFINE_XARRAY(name)

static inline void xa_init_flags(struct xarray *xa, gfp_t flags)
{
	spin_lock_init(&xa->xa_lock);
	xa->xa_flags = flags;
	xa->xa_head = nullptr;
}
static inline void xa_init(struct xarray *xa) { xa_init_flags(xa, 0); }
static inline bool xa_empty(const struct xarray *xa) { return xa->xa_head == nullptr; }
static inline bool xa_marked(const struct xarray *xa, xa_mark_t mark)
{
	return xa->xa_flags & XA_FLAGS_MARK(mark);
}

#define xa_lock(xa)                    spin_lock(&(xa)->xa_lock)
#define xa_unlock(xa)                  spin_unlock(&(xa)->xa_lock)
#define xa_lock_bh(xa)                 spin_lock_bh(&(xa)->xa_lock)
#define xa_unlock_bh(xa)               spin_unlock_bh(&(xa)->xa_lock)
#define xa_lock_irq(xa)                spin_lock_irq(&(xa)->xa_lock)
#define xa_unlock_irq(xa)              spin_unlock_irq(&(xa)->xa_lock)
#define xa_lock_irqsave(xa, flags)     spin_lock_irqsave(&(xa)->xa_lock, flags)
#define xa_unlock_irqrestore(xa, flags) spin_unlock_irqrestore(&(xa)->xa_lock, flags)

/* ---- nodes ---- */

#define XA_CHUNK_SHIFT 6
#define XA_CHUNK_SIZE  (1UL << XA_CHUNK_SHIFT)
#define XA_CHUNK_MASK  (XA_CHUNK_SIZE - 1)
#define XA_MARK_LONGS  2

struct xa_node {
	u8 shift;     /* index bits below this node */
	u8 offset;    /* slot in the parent */
	u8 count;     /* non-empty slots */
	u8 nr_values; /* value entries among them */
	struct xa_node __rcu *parent; /* also the preallocation chain */
	struct xarray *array;         /* 1 once queued for freeing */
	union {
		struct list_head private_list; /* shadow-node tracking */
		struct callback_head rcu_head;
	};
	void __rcu *slots[XA_CHUNK_SIZE];
	union {
		unsigned long tags[XA_MAX_MARKS][XA_MARK_LONGS];
		unsigned long marks[XA_MAX_MARKS][XA_MARK_LONGS];
	};
};
static_assert(sizeof(struct xa_node) == 300);
static_assert(offsetof(struct xa_node, parent) == 4);
static_assert(offsetof(struct xa_node, array) == 8);
static_assert(offsetof(struct xa_node, private_list) == 12);
static_assert(offsetof(struct xa_node, slots) == 20);
static_assert(offsetof(struct xa_node, marks) == 276);

static inline void *xa_mk_node(const struct xa_node *node) { return (void *)((unsigned long)node | 2); }
static inline struct xa_node *xa_to_node(const void *entry)
{
	return (struct xa_node *)((unsigned long)entry - 2);
}
static inline bool xa_is_node(const void *entry)
{
	return xa_is_internal(entry) && (unsigned long)entry > 4096;
}

typedef void (*xa_update_node_t)(struct xa_node *node);

/* ---- the operation cursor ---- */

struct xa_state {
	struct xarray *xa;
	unsigned long xa_index;
	unsigned char xa_shift;
	unsigned char xa_sibs;
	unsigned char xa_offset;
	unsigned char xa_pad;
	struct xa_node *xa_node;
	struct xa_node *xa_alloc;
	xa_update_node_t xa_update;
	struct list_lru *xa_lru;
};

#define XAS_BOUNDS  ((struct xa_node *)1UL)
#define XAS_RESTART ((struct xa_node *)3UL)
#define XA_ERROR(errno) ((struct xa_node *)(((unsigned long)(errno) << 2) | 2UL))

#define XA_STATE(name, array, index)                                                      \
	struct xa_state name = {.xa = (array), .xa_index = (index), .xa_shift = 0,        \
				.xa_sibs = 0, .xa_offset = 0, .xa_pad = 0,                  \
				.xa_node = XAS_RESTART, .xa_alloc = nullptr,                 \
				.xa_update = nullptr, .xa_lru = nullptr}

static inline int xas_error(const struct xa_state *xas) { return xa_err(xas->xa_node); }
static inline void xas_set_err(struct xa_state *xas, long err) { xas->xa_node = XA_ERROR(err); }
static inline bool xas_invalid(const struct xa_state *xas) { return (unsigned long)xas->xa_node & 3; }
static inline bool xas_valid(const struct xa_state *xas) { return !xas_invalid(xas); }
static inline bool xas_is_node(const struct xa_state *xas)
{
	return xas_valid(xas) && xas->xa_node;
}
static inline bool xas_top(const struct xa_node *node) { return node <= XAS_RESTART; }
static inline void xas_reset(struct xa_state *xas) { xas->xa_node = XAS_RESTART; }
static inline bool xas_retry(struct xa_state *xas, const void *entry)
{
	if (xa_is_zero(entry))
		return true;
	if (!xa_is_retry(entry))
		return false;
	xas_reset(xas);
	return true;
}
static inline void xas_set(struct xa_state *xas, unsigned long index)
{
	xas->xa_index = index;
	xas->xa_node = XAS_RESTART;
}
static inline void xas_set_update(struct xa_state *xas, xa_update_node_t update) { xas->xa_update = update; }

EXTERN_C void *xas_load(struct xa_state *xas);
EXTERN_C void *xas_store(struct xa_state *xas, void *entry);
EXTERN_C bool xas_get_mark(const struct xa_state *xas, xa_mark_t mark);
EXTERN_C void xas_set_mark(const struct xa_state *xas, xa_mark_t mark);
EXTERN_C void xas_clear_mark(const struct xa_state *xas, xa_mark_t mark);
EXTERN_C void xas_init_marks(const struct xa_state *xas);
EXTERN_C bool xas_nomem(struct xa_state *xas, gfp_t gfp);
EXTERN_C void xas_destroy(struct xa_state *xas);
EXTERN_C void xas_pause(struct xa_state *xas);
EXTERN_C void xas_create_range(struct xa_state *xas);
EXTERN_C void *xas_find(struct xa_state *xas, unsigned long max);
EXTERN_C void *xas_find_marked(struct xa_state *xas, unsigned long max, xa_mark_t mark);
EXTERN_C void *xas_find_conflict(struct xa_state *xas);
EXTERN_C void *__xas_next(struct xa_state *xas);
EXTERN_C void *__xas_prev(struct xa_state *xas);

static inline void *xas_reload(struct xa_state *xas)
{
	struct xa_node *node = xas->xa_node;
	if (!node)
		return xas->xa->xa_head;
	return node->slots[xas->xa_offset];
}
static inline void *xas_next(struct xa_state *xas) { return __xas_next(xas); }
static inline void *xas_prev(struct xa_state *xas) { return __xas_prev(xas); }

/* ---- the normal interface ---- */

struct xa_limit {
	u32 max;
	u32 min;
};
#define XA_LIMIT(_min, _max) ((struct xa_limit){.max = (_max), .min = (_min)})
#define xa_limit_32b XA_LIMIT(0, 0xFFFFFFFFu)
#define xa_limit_31b XA_LIMIT(0, 0x7FFFFFFFu)
#define xa_limit_16b XA_LIMIT(0, 0xFFFFu)

EXTERN_C void *xa_load(struct xarray *xa, unsigned long index);
EXTERN_C void *xa_store(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp);
EXTERN_C void *__xa_store(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp);
EXTERN_C void *xa_erase(struct xarray *xa, unsigned long index);
EXTERN_C void *__xa_erase(struct xarray *xa, unsigned long index);
EXTERN_C void *__xa_cmpxchg(struct xarray *xa, unsigned long index, void *old, void *entry, gfp_t gfp);
EXTERN_C [[nodiscard]] int __xa_insert(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp);
EXTERN_C [[nodiscard]] int __xa_alloc(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit, gfp_t gfp);
EXTERN_C [[nodiscard]] int __xa_alloc_cyclic(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit,
					     u32 *next, gfp_t gfp);
EXTERN_C bool xa_get_mark(struct xarray *xa, unsigned long index, xa_mark_t mark);
EXTERN_C void xa_set_mark(struct xarray *xa, unsigned long index, xa_mark_t mark);
EXTERN_C void xa_clear_mark(struct xarray *xa, unsigned long index, xa_mark_t mark);
EXTERN_C void __xa_set_mark(struct xarray *xa, unsigned long index, xa_mark_t mark);
EXTERN_C void __xa_clear_mark(struct xarray *xa, unsigned long index, xa_mark_t mark);
EXTERN_C void *xa_find(struct xarray *xa, unsigned long *index, unsigned long max, xa_mark_t filter);
EXTERN_C void *xa_find_after(struct xarray *xa, unsigned long *index, unsigned long max, xa_mark_t filter);
EXTERN_C unsigned int xa_extract(struct xarray *xa, void **dst, unsigned long start, unsigned long max,
				 unsigned int n, xa_mark_t filter);
EXTERN_C void xa_destroy(struct xarray *xa);
EXTERN_C void xa_delete_node(struct xa_node *node, xa_update_node_t update);

static inline void *xa_cmpxchg(struct xarray *xa, unsigned long index, void *old, void *entry, gfp_t gfp)
{
	xa_lock(xa);
	void *curr = __xa_cmpxchg(xa, index, old, entry, gfp);
	xa_unlock(xa);
	return curr;
}
[[nodiscard]] static inline int xa_insert(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	xa_lock(xa);
	int err = __xa_insert(xa, index, entry, gfp);
	xa_unlock(xa);
	return err;
}
[[nodiscard]] static inline int xa_alloc(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit, gfp_t gfp)
{
	xa_lock(xa);
	int err = __xa_alloc(xa, id, entry, limit, gfp);
	xa_unlock(xa);
	return err;
}
[[nodiscard]] static inline int xa_alloc_cyclic(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit,
						u32 *next, gfp_t gfp)
{
	xa_lock(xa);
	int err = __xa_alloc_cyclic(xa, id, entry, limit, next, gfp);
	xa_unlock(xa);
	return err;
}
[[nodiscard]] static inline int xa_reserve(struct xarray *xa, unsigned long index, gfp_t gfp)
{
	return xa_err(xa_cmpxchg(xa, index, nullptr, XA_ZERO_ENTRY, gfp));
}
static inline void xa_release(struct xarray *xa, unsigned long index)
{
	xa_cmpxchg(xa, index, XA_ZERO_ENTRY, nullptr, 0);
}

#define xa_for_each_range(xa, index, entry, start, last)                               \
	for (index = start, entry = xa_find(xa, &index, last, XA_PRESENT); entry;        \
	     entry = xa_find_after(xa, &index, last, XA_PRESENT))
#define xa_for_each_start(xa, index, entry, start) \
	xa_for_each_range(xa, index, entry, start, ~0UL)
#define xa_for_each(xa, index, entry) xa_for_each_start(xa, index, entry, 0)
#define xa_for_each_marked(xa, index, entry, filter)                                   \
	for (index = 0, entry = xa_find(xa, &index, ~0UL, filter); entry;                \
	     entry = xa_find_after(xa, &index, ~0UL, filter))

/* Node memory: one place decides the cache and its alignment. */
EXTERN_C [[nodiscard]] struct xa_node *radix_tree_node_alloc_raw(gfp_t gfp, struct list_lru *lru);
EXTERN_C void radix_tree_node_free_now(struct xa_node *node);
EXTERN_C void radix_tree_node_rcu_free(struct callback_head *head);
