/*
 * Per-CPU read-write semaphores: a reader only bumps a per-CPU counter
 * while no writer is about; a writer switches readers to their slow path
 * through RCU-sync, blocks new ones and waits for the counts to drain.
 */
#pragma once

#include <vorix/atomic.h>
#include <vorix/compiler.h>
#include <vorix/percpu.h>
#include <vorix/preempt.h>
#include <vorix/rcu_sync.h>
#include <vorix/rcuwait.h>
#include <vorix/wait.h>

struct percpu_rw_semaphore {
	struct rcu_sync rss;
	unsigned int __percpu *read_count; /* only the sum over CPUs means anything */
	struct rcuwait writer;             /* the writer waiting for readers to drain */
	wait_queue_head_t waiters;         /* blocked readers and writers, FIFO */
	atomic_t block;                    /* 1 while a writer holds or takes it */
};

EXTERN_C bool __percpu_down_read(struct percpu_rw_semaphore *sem, bool try_);
EXTERN_C void percpu_down_write(struct percpu_rw_semaphore *sem);
EXTERN_C void percpu_up_write(struct percpu_rw_semaphore *sem);
EXTERN_C bool percpu_is_read_locked(struct percpu_rw_semaphore *sem);
[[nodiscard]] EXTERN_C int __percpu_init_rwsem(struct percpu_rw_semaphore *sem, const char *name,
					       void *key);
EXTERN_C void percpu_free_rwsem(struct percpu_rw_semaphore *sem);

#define percpu_init_rwsem(sem) __percpu_init_rwsem((sem), #sem, nullptr)

static inline void percpu_down_read(struct percpu_rw_semaphore *sem)
{
	preempt_disable();
	if (likely(rcu_sync_is_idle(&sem->rss)))
		this_cpu_inc(*sem->read_count);
	else
		__percpu_down_read(sem, false);
	preempt_enable();
}

static inline bool percpu_down_read_trylock(struct percpu_rw_semaphore *sem)
{
	bool ret = true;

	preempt_disable();
	if (likely(rcu_sync_is_idle(&sem->rss)))
		this_cpu_inc(*sem->read_count);
	else
		ret = __percpu_down_read(sem, true);
	preempt_enable();
	return ret;
}

static inline void percpu_up_read(struct percpu_rw_semaphore *sem)
{
	preempt_disable();
	if (likely(rcu_sync_is_idle(&sem->rss))) {
		this_cpu_dec(*sem->read_count);
	} else {
		/* The writer may be summing: order the decrement, then wake it. */
		smp_mb();
		this_cpu_dec(*sem->read_count);
		rcuwait_wake_up(&sem->writer);
	}
	preempt_enable();
}
