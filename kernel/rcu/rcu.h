/*
 * RCU's private helpers: grace-period sequence numbers.
 *
 * A sequence number is an unsigned word whose two low bits are the phase
 * (0 idle, 1 in progress) and whose upper bits count completed grace
 * periods. Comparisons are modular, so counters may wrap.
 */
#pragma once

#include <vorix/bug.h>
#include <vorix/compiler.h>
#include <vorix/types.h>

#include <asm/barrier.h>

#define ULONG_CMP_GE(a, b) (0x7FFFFFFFUL >= (unsigned long)((a) - (b)))
#define ULONG_CMP_LT(a, b) (0x7FFFFFFFUL < (unsigned long)((a) - (b)))

#define RCU_SEQ_CTR_SHIFT  2
#define RCU_SEQ_STATE_MASK ((1UL << RCU_SEQ_CTR_SHIFT) - 1)

/* A cookie that every poll reports as done: snapshots have phase 0. */
#define RCU_GET_STATE_COMPLETED 0x1

/* The counter wraps to 0 after 300 grace periods, so wrap bugs show early. */
#define RCU_SEQ_INITIAL (static_cast<unsigned long>(-300) << RCU_SEQ_CTR_SHIFT)

static inline unsigned long rcu_seq_ctr(unsigned long s)
{
	return s >> RCU_SEQ_CTR_SHIFT;
}

static inline int rcu_seq_state(unsigned long s)
{
	return static_cast<int>(s & RCU_SEQ_STATE_MASK);
}

static inline void rcu_seq_set_state(unsigned long *sp, int newstate)
{
	WARN_ON_ONCE(newstate & ~static_cast<int>(RCU_SEQ_STATE_MASK));
	WRITE_ONCE(*sp, (*sp & ~RCU_SEQ_STATE_MASK) + static_cast<unsigned long>(newstate));
}

static inline void rcu_seq_start(unsigned long *sp)
{
	WRITE_ONCE(*sp, *sp + 1);
	smp_mb();
	WARN_ON_ONCE(rcu_seq_state(*sp) != 1);
}

static inline unsigned long rcu_seq_endval(const unsigned long *sp)
{
	return (*sp | RCU_SEQ_STATE_MASK) + 1;
}

static inline void rcu_seq_end(unsigned long *sp)
{
	smp_mb();
	WARN_ON_ONCE(!rcu_seq_state(*sp));
	WRITE_ONCE(*sp, rcu_seq_endval(sp));
}

/* The first value the counter holds once a full grace period that begins
 * after now has ended. */
static inline unsigned long rcu_seq_snap(const unsigned long *sp)
{
	unsigned long s = (READ_ONCE(*sp) + 2 * RCU_SEQ_STATE_MASK + 1) & ~RCU_SEQ_STATE_MASK;

	smp_mb();
	return s;
}

static inline unsigned long rcu_seq_current(const unsigned long *sp)
{
	smp_mb();
	return READ_ONCE(*sp);
}

static inline bool rcu_seq_started(const unsigned long *sp, unsigned long s)
{
	return ULONG_CMP_LT((s - 1) & ~RCU_SEQ_STATE_MASK, READ_ONCE(*sp));
}

static inline bool rcu_seq_done(const unsigned long *sp, unsigned long s)
{
	return ULONG_CMP_GE(READ_ONCE(*sp), s);
}

/* Done, or so far beyond s that the counter must have wrapped past it:
 * only a value 1 to 7 below s counts as not yet done. */
static inline bool rcu_seq_done_exact(const unsigned long *sp, unsigned long s)
{
	unsigned long cur_s = READ_ONCE(*sp);

	return ULONG_CMP_GE(cur_s, s) ||
	       ULONG_CMP_LT(cur_s, s - (2 * RCU_SEQ_STATE_MASK + 1));
}

static inline bool rcu_seq_completed_gp(unsigned long old, unsigned long new_s)
{
	return ULONG_CMP_LT(old, new_s & ~RCU_SEQ_STATE_MASK);
}

static inline bool rcu_seq_new_gp(unsigned long old, unsigned long new_s)
{
	return ULONG_CMP_LT((old + RCU_SEQ_STATE_MASK) & ~RCU_SEQ_STATE_MASK, new_s);
}

static inline unsigned long rcu_seq_diff(unsigned long new_s, unsigned long old)
{
	unsigned long rnd_diff;

	if (old == new_s)
		return 0;
	rnd_diff = (new_s & ~RCU_SEQ_STATE_MASK) - ((old + RCU_SEQ_STATE_MASK) & ~RCU_SEQ_STATE_MASK) +
		   ((new_s & RCU_SEQ_STATE_MASK) || (old & RCU_SEQ_STATE_MASK));
	if (ULONG_CMP_GE(RCU_SEQ_STATE_MASK, rnd_diff))
		return 1;
	return (new_s - old) >> RCU_SEQ_CTR_SHIFT;
}
