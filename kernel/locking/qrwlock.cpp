/*
 * Queued read-write lock slow paths. Task-context readers and all writers
 * queue in order on wait_lock, so a waiting writer is not starved by a
 * stream of readers; readers in interrupt context never queue behind a
 * waiting writer (the interrupted task might be that writer's reader).
 */
#include <trace/events/lock.h>
#include <vorix/preempt.h>
#include <vorix/spinlock.h>

extern "C" {

void __lockfunc queued_read_lock_slowpath(struct qrwlock *lock)
{
	if (unlikely(in_interrupt())) {
		/* Keep the reader count already added and overtake a merely
		 * waiting writer: wait only while one holds the lock. */
		atomic_cond_read_acquire(&lock->cnts, !(VAL & _QW_LOCKED));
		return;
	}
	atomic_sub(_QR_BIAS, &lock->cnts);

	trace_contention_begin(lock, LCB_F_SPIN | LCB_F_READ);
	arch_spin_lock(&lock->wait_lock);
	atomic_add(_QR_BIAS, &lock->cnts);
	/* At the head of the queue: only a writer holding the lock stops us. */
	atomic_cond_read_acquire(&lock->cnts, !(VAL & _QW_LOCKED));
	arch_spin_unlock(&lock->wait_lock);
	trace_contention_end(lock, 0);
}

void __lockfunc queued_write_lock_slowpath(struct qrwlock *lock)
{
	int cnts;

	trace_contention_begin(lock, LCB_F_SPIN | LCB_F_WRITE);
	arch_spin_lock(&lock->wait_lock);

	cnts = atomic_read(&lock->cnts);
	if (!cnts && atomic_try_cmpxchg_acquire(&lock->cnts, &cnts, _QW_LOCKED))
		goto unlock;

	/* Announce the writer so new readers stay out, then wait for the
	 * readers inside to leave. */
	atomic_or(_QW_WAITING, &lock->cnts);
	do {
		cnts = atomic_cond_read_relaxed(&lock->cnts, VAL == _QW_WAITING);
	} while (!atomic_try_cmpxchg_acquire(&lock->cnts, &cnts, _QW_LOCKED));
unlock:
	arch_spin_unlock(&lock->wait_lock);
	trace_contention_end(lock, 0);
}

} // extern "C"
