/*
 * The kernel threads the deferred-work machinery starts at boot, by their
 * full names: RCU's grace-period thread, the hot-plug thread of CPU 0, the
 * release worker of the work-queue core, the first workers of the standard
 * pools and the rescuers of RCU's reclaim-safe queues.
 */
#include <vorix/ktest.h>
#include <vorix/kthread.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/sched/task.h>
#include <vorix/string.h>

namespace {

/* One '*' in a pattern stands for any run of characters. */
bool name_matches(const char *name, const char *pattern)
{
	const char *star = strchr(pattern, '*');
	if (!star)
		return !strcmp(name, pattern);
	size_t head = static_cast<size_t>(star - pattern), tail = strlen(star + 1), len = strlen(name);
	return len >= head + tail && !strncmp(name, pattern, head) && !strcmp(name + len - tail, star + 1);
}

bool thread_named(const char *pattern)
{
	struct task_struct *p;
	bool found = false;

	read_lock(&tasklist_lock);
	for_each_process(p) {
		/* Kernel threads keep their full names beyond the 15 of comm. */
		char full[64];
		if (p->flags & PF_KTHREAD)
			get_kthread_comm(full, sizeof(full), p);
		else
			strscpy(full, p->comm, sizeof(full));
		if (name_matches(full, pattern)) {
			found = true;
			break;
		}
	}
	read_unlock(&tasklist_lock);
	return found;
}

void boot_threads_carry_their_names(ktest *t)
{
	/* Idle workers beyond a pool's first are culled after five minutes,
	 * so a later run may find another of each pool's numbers; the
	 * pattern of their names stays. */
	static const char *const names[] = {
		"rcu_preempt", "cpuhp/0", "pool_workqueue_release", "kworker/0:*", "kworker/0:*H",
		"kworker/u2:*", "kworker/R-rcu_gp", "kworker/R-rcu_par_gp",
	};
	for (const char *name : names)
		if (!thread_named(name))
			ktest_fail(t, __FILE__, __LINE__, "no thread named \"%s\"", name);
}

const ktest_case cases[] = {
	KTEST_CASE(boot_threads_carry_their_names),
	{},
};

} // namespace

KTEST_SUITE(thread_names, KTEST_LATE, cases);
