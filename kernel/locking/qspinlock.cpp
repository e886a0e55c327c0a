/*
 * Queued spinlock slow path.
 *
 * A contender first tries to become the single pending waiter, which spins
 * on the lock word itself. Anyone arriving while a CPU is pending or queued
 * joins a queue of per-CPU nodes: it publishes its node as the new tail,
 * links itself behind the old tail and spins on its own node. Only the head
 * of the queue (and the pending CPU) ever spin on the lock word, so at most
 * two CPUs contend for its cache line.
 *
 * A CPU may nest queued acquisitions (a task queues, an interrupt arrives
 * and queues on another lock, and so on); each level uses its own node, up
 * to four, after which the contender just spins on the word.
 */
#include "mcs_spinlock.h"

#include <asm/barrier.h>
#include <trace/events/lock.h>
#include <vorix/smp.h>
#include <vorix/spinlock.h>
#include <vorix/threads.h>

#define MAX_NODES 4

struct qnode {
	struct mcs_spinlock mcs;
};

/*
 * Each CPU's queue nodes, one per nesting level.
 * Per-CPU areas do not exist yet: this is a plain array indexed by CPU
 * number; it becomes a per-CPU variable when they do.
 */
static constinit qnode qnodes[NR_CPUS][MAX_NODES] __aligned(16) = {};

static inline u32 encode_tail(int cpu, int idx)
{
	return (static_cast<u32>(cpu + 1) << _Q_TAIL_CPU_OFFSET) | (static_cast<u32>(idx) << _Q_TAIL_IDX_OFFSET);
}

static inline mcs_spinlock *decode_tail(u32 tail)
{
	int cpu = static_cast<int>(tail >> _Q_TAIL_CPU_OFFSET) - 1;
	int idx = static_cast<int>((tail & _Q_TAIL_IDX_MASK) >> _Q_TAIL_IDX_OFFSET);
	return &qnodes[cpu][idx].mcs;
}

/* Undoes our pending bit when someone else got there first. */
static __always_inline void clear_pending(qspinlock *lock)
{
	WRITE_ONCE(lock->pending, 0);
}

/* pending -> locked in one store: nobody else writes these two bytes now. */
static __always_inline void clear_pending_set_locked(qspinlock *lock)
{
	WRITE_ONCE(lock->locked_pending, _Q_LOCKED_VAL);
}

/* Publishes our node as the tail; returns the previous tail (in place). */
static __always_inline u32 xchg_tail(qspinlock *lock, u32 tail)
{
	return static_cast<u32>(xchg_relaxed(&lock->tail, static_cast<u16>(tail >> _Q_TAIL_OFFSET)))
	       << _Q_TAIL_OFFSET;
}

static __always_inline void set_locked(qspinlock *lock)
{
	WRITE_ONCE(lock->locked, _Q_LOCKED_VAL);
}

extern "C" void __lockfunc queued_spin_lock_slowpath(qspinlock *lock, u32 val)
{
	mcs_spinlock *prev, *next, *node;
	u32 old, tail;
	int idx, cpu;

	/* Pending set and not locked: a hand-over is in progress; look again. */
	if (val == _Q_PENDING_VAL)
		val = static_cast<u32>(atomic_read(&lock->val));

	/* Anyone pending or queued: join the queue. */
	if (val & ~_Q_LOCKED_MASK)
		goto queue;

	/* Try to become the pending waiter. */
	val = static_cast<u32>(atomic_fetch_or_acquire(_Q_PENDING_VAL, &lock->val));
	if (unlikely(val & ~_Q_LOCKED_MASK)) {
		if (!(val & _Q_PENDING_MASK))
			clear_pending(lock);
		goto queue;
	}

	/* We are pending: wait for the owner, then take the lock over. */
	if (val & _Q_LOCKED_MASK)
		smp_cond_load_acquire(&lock->locked, !VAL);
	clear_pending_set_locked(lock);
	return;

queue:
	cpu = smp_processor_id();
	node = &qnodes[cpu][0].mcs;
	idx = node->count++;
	tail = encode_tail(cpu, idx);

	trace_contention_begin(lock, LCB_F_SPIN);

	/* Every node of this CPU is in use by the levels below us. */
	if (unlikely(idx >= MAX_NODES)) {
		while (!queued_spin_trylock(lock))
			barrier();
		goto release;
	}

	node = &qnodes[cpu][idx].mcs;
	/* The count is ours before the node is: an interrupt nesting here
	 * takes the next node. */
	barrier();
	node->locked = 0;
	node->next = nullptr;

	/* The lock may have come free while we set up. */
	if (queued_spin_trylock(lock))
		goto release;

	/* The node's initialisation is visible before its publication. */
	smp_wmb();

	old = xchg_tail(lock, tail);
	next = nullptr;

	if (old & _Q_TAIL_MASK) {
		prev = decode_tail(old);
		WRITE_ONCE(prev->next, node);
		smp_cond_load_acquire(&node->locked, VAL);

		/* A successor that queued meanwhile will be waiting for us. */
		next = READ_ONCE(node->next);
		if (next)
			__builtin_prefetch(next, 1);
	}

	/* Head of the queue: wait for the owner and the pending CPU. */
	val = static_cast<u32>(atomic_cond_read_acquire(&lock->val, !(VAL & _Q_LOCKED_PENDING_MASK)));

	/* Last in the queue: take the lock and clear the tail together. */
	if (val == tail) {
		int expected = static_cast<int>(val);
		if (atomic_try_cmpxchg_relaxed(&lock->val, &expected, _Q_LOCKED_VAL))
			goto release;
	}

	/* Others queued behind us: take only the locked byte and hand the head
	 * of the queue to the next node. */
	set_locked(lock);
	if (!next)
		next = smp_cond_load_relaxed(&node->next, (VAL));
	smp_store_release(&next->locked, 1);

release:
	trace_contention_end(lock, 0);
	qnodes[cpu][0].mcs.count--;
}
