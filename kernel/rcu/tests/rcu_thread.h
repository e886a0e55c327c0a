/*
 * The RCU tests' fixture: a kernel thread that runs fn(arg) and says it is
 * done, and normal grace periods during boot's expedited ones.
 */
#pragma once

#include <vorix/completion.h>
#include <vorix/jiffies.h>
#include <vorix/kthread.h>
#include <vorix/rcupdate.h>
#include <vorix/sched.h>
#include <vorix/timer.h>

namespace rcu_test {

struct thread {
	int (*fn)(void *arg);
	void *arg;
	struct task_struct *task;
	struct completion done;
};

inline int thread_entry(void *data)
{
	struct thread *th = static_cast<struct thread *>(data);

	th->fn(th->arg);
	complete(&th->done);
	return 0;
}

inline bool start(struct thread *th, const char *name, int (*fn)(void *), void *arg)
{
	th->fn = fn;
	th->arg = arg;
	init_completion(&th->done);
	th->task = kthread_run(thread_entry, th, "%s", name);
	return !IS_ERR(th->task);
}

/* True when it finished within the time given. */
inline bool join(struct thread *th, unsigned long timeout = 10 * HZ)
{
	return wait_for_completion_timeout(&th->done, timeout) != 0;
}

inline bool finished(struct thread *th)
{
	return completion_done(&th->done);
}

/* A reader preempted inside its section: it holds every grace period
 * that starts after it entered, until it is released. */
struct held_reader {
	struct thread th;
	volatile bool in;
	volatile bool release;
};

inline int held_reader_fn(void *arg)
{
	struct held_reader *r = static_cast<struct held_reader *>(arg);

	rcu_read_lock();
	WRITE_ONCE(r->in, true);
	while (!READ_ONCE(r->release))
		cpu_relax();
	rcu_read_unlock();
	return 0;
}

/* Lets the spinning reader run and be preempted again. */
inline void let_reader_spin(void)
{
	schedule_timeout_uninterruptible(3);
}

/* Starts the reader; returns once it was preempted inside its section. */
inline bool hold_grace_periods(struct held_reader *r)
{
	r->in = false;
	r->release = false;
	if (!start(&r->th, "rcu-reader", held_reader_fn, r))
		return false;
	while (!READ_ONCE(r->in))
		let_reader_spin();
	let_reader_spin();
	return true;
}

/* Lets the reader leave its section; true when it finished. */
inline bool release_grace_periods(struct held_reader *r)
{
	WRITE_ONCE(r->release, true);
	return join(&r->th);
}

/* Normal grace periods for the length of a test: boot keeps them
 * expedited until it ends. */
struct normal_gps {
	bool was_boot;
	normal_gps() : was_boot(!rcu_inkernel_boot_has_ended())
	{
		if (was_boot)
			rcu_unexpedite_gp();
	}
	~normal_gps()
	{
		if (was_boot)
			rcu_expedite_gp();
	}
};

} // namespace rcu_test
