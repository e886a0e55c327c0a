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
