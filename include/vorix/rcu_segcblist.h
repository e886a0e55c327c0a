/*
 * RCU callback lists. An rcu_cblist is a plain counted list; an
 * rcu_segcblist is one singly linked list cut into four segments by tail
 * pointers, each assigned segment tagged with the grace period it waits for.
 * Callbacks never move one by one: grace periods ending move whole segments
 * by pointer assignments.
 *
 * The owner serialises every operation (a CPU with interrupts off, or the
 * flavour's lock); only `len` is read without it, so its changes are fenced.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

#include <asm/barrier.h>

struct rcu_cblist {
	struct rcu_head *head;
	struct rcu_head **tail; /* &head when empty */
	long len;
};

#define RCU_CBLIST_INITIALIZER(n) { .head = nullptr, .tail = &(n).head, .len = 0 }

/* Segments of an rcu_segcblist, in list order. */
#define RCU_DONE_TAIL      0 /* grace period over: ready to invoke */
#define RCU_WAIT_TAIL      1 /* waiting for gp_seq[RCU_WAIT_TAIL] */
#define RCU_NEXT_READY_TAIL 2 /* waiting for the later gp_seq[RCU_NEXT_READY_TAIL] */
#define RCU_NEXT_TAIL      3 /* just queued, no grace period yet */
#define RCU_CBLIST_NSEGS   4

#define SEGCBLIST_ENABLED   0x01
#define SEGCBLIST_LOCKING   0x04
#define SEGCBLIST_OFFLOADED 0x20

struct rcu_segcblist {
	struct rcu_head *head;
	struct rcu_head **tails[RCU_CBLIST_NSEGS];
	unsigned long gp_seq[RCU_CBLIST_NSEGS];
	long len; /* every callback, also those extracted and still running */
	long seglen[RCU_CBLIST_NSEGS];
	u8 flags;
};

#define RCU_SEGCBLIST_INITIALIZER(n)                                                      \
	{ .head = nullptr, .tails = {&(n).head, &(n).head, &(n).head, &(n).head},           \
	  .gp_seq = {0, 0, 0, 0}, .len = 0, .seglen = {0, 0, 0, 0}, .flags = 0 }

/* The plain list. */
EXTERN_C void rcu_cblist_init(struct rcu_cblist *rclp);
EXTERN_C void rcu_cblist_enqueue(struct rcu_cblist *rclp, struct rcu_head *rhp);
EXTERN_C void rcu_cblist_flush_enqueue(struct rcu_cblist *drclp, struct rcu_cblist *srclp,
				       struct rcu_head *rhp);

/* Takes the first callback off, or returns null. Inline: it runs once per
 * callback invoked. */
static inline struct rcu_head *rcu_cblist_dequeue(struct rcu_cblist *rclp)
{
	struct rcu_head *rhp = rclp->head;

	if (!rhp)
		return nullptr;
	rclp->len--;
	rclp->head = rhp->next;
	if (!rclp->head)
		rclp->tail = &rclp->head;
	return rhp;
}

static inline bool rcu_segcblist_is_enabled(const struct rcu_segcblist *rsclp)
{
	return rsclp->flags & SEGCBLIST_ENABLED;
}

static inline bool rcu_segcblist_empty(const struct rcu_segcblist *rsclp)
{
	return !READ_ONCE(rsclp->head);
}

static inline long rcu_segcblist_n_cbs(const struct rcu_segcblist *rsclp)
{
	return READ_ONCE(rsclp->len);
}

/* True when segment `seg` holds no callback. */
static inline bool rcu_segcblist_segempty(const struct rcu_segcblist *rsclp, int seg)
{
	if (seg == RCU_DONE_TAIL)
		return &rsclp->head == rsclp->tails[RCU_DONE_TAIL];
	return rsclp->tails[seg - 1] == rsclp->tails[seg];
}

/* True when nothing follows segment `seg` (no callback after its tail). */
static inline bool rcu_segcblist_restempty(const struct rcu_segcblist *rsclp, int seg)
{
	return !READ_ONCE(*READ_ONCE(rsclp->tails[seg]));
}

EXTERN_C void rcu_segcblist_init(struct rcu_segcblist *rsclp);
EXTERN_C void rcu_segcblist_disable(struct rcu_segcblist *rsclp);
EXTERN_C void rcu_segcblist_offload(struct rcu_segcblist *rsclp, bool offload);
EXTERN_C bool rcu_segcblist_ready_cbs(struct rcu_segcblist *rsclp);
EXTERN_C bool rcu_segcblist_pend_cbs(struct rcu_segcblist *rsclp);
EXTERN_C struct rcu_head *rcu_segcblist_first_cb(struct rcu_segcblist *rsclp);
EXTERN_C struct rcu_head *rcu_segcblist_first_pend_cb(struct rcu_segcblist *rsclp);
EXTERN_C bool rcu_segcblist_nextgp(struct rcu_segcblist *rsclp, unsigned long *lp);
EXTERN_C long rcu_segcblist_get_seglen(struct rcu_segcblist *rsclp, int seg);
EXTERN_C long rcu_segcblist_n_segment_cbs(struct rcu_segcblist *rsclp);

/* The count is read without the owner's lock (barriers look for
 * callbacks), so it changes only between full barriers. */
static inline void rcu_segcblist_add_len(struct rcu_segcblist *rsclp, long v)
{
	smp_mb();
	WRITE_ONCE(rsclp->len, rsclp->len + v);
	smp_mb();
}

static inline void rcu_segcblist_inc_len(struct rcu_segcblist *rsclp)
{
	rcu_segcblist_add_len(rsclp, 1);
}

static inline void rcu_segcblist_add_seglen(struct rcu_segcblist *rsclp, int seg, long v)
{
	WRITE_ONCE(rsclp->seglen[seg], rsclp->seglen[seg] + v);
}

static inline void rcu_segcblist_inc_seglen(struct rcu_segcblist *rsclp, int seg)
{
	rcu_segcblist_add_seglen(rsclp, seg, 1);
}

/* Queues rhp at the end, in the segment that has no grace period yet.
 * Inline: call_rcu's fast path. */
static inline void rcu_segcblist_enqueue(struct rcu_segcblist *rsclp, struct rcu_head *rhp)
{
	rcu_segcblist_inc_len(rsclp);
	rcu_segcblist_inc_seglen(rsclp, RCU_NEXT_TAIL);
	rhp->next = nullptr;
	WRITE_ONCE(*rsclp->tails[RCU_NEXT_TAIL], rhp);
	WRITE_ONCE(rsclp->tails[RCU_NEXT_TAIL], &rhp->next);
}
EXTERN_C bool rcu_segcblist_entrain(struct rcu_segcblist *rsclp, struct rcu_head *rhp);
EXTERN_C void rcu_segcblist_extract_done_cbs(struct rcu_segcblist *rsclp, struct rcu_cblist *rclp);
EXTERN_C void rcu_segcblist_extract_pend_cbs(struct rcu_segcblist *rsclp, struct rcu_cblist *rclp);
EXTERN_C void rcu_segcblist_insert_count(struct rcu_segcblist *rsclp, struct rcu_cblist *rclp);
EXTERN_C void rcu_segcblist_insert_done_cbs(struct rcu_segcblist *rsclp, struct rcu_cblist *rclp);
EXTERN_C void rcu_segcblist_insert_pend_cbs(struct rcu_segcblist *rsclp, struct rcu_cblist *rclp);
EXTERN_C void rcu_segcblist_advance(struct rcu_segcblist *rsclp, unsigned long seq);
EXTERN_C bool rcu_segcblist_accelerate(struct rcu_segcblist *rsclp, unsigned long seq);
EXTERN_C void rcu_segcblist_merge(struct rcu_segcblist *dst_rsclp, struct rcu_segcblist *src_rsclp);
