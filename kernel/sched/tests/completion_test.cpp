/*
 * Simple wait queues and completions: the event count, the saturated
 * complete_all, the wait variants' results, and the order in which
 * sleeping waiters are woken.
 */
#include <limits.h>
#include <vorix/completion.h>
#include <vorix/errno.h>
#include <vorix/ktest.h>
#include <vorix/sched.h>

#include "sched_fixture.h"

namespace {

using namespace sched_test;

void events_are_counted_and_consumed(ktest *t)
{
	on_thread([t] {
		DECLARE_COMPLETION(x);

		complete(&x);
		KEXPECT_EQ(t, x.done, 1u);
		wait_for_completion(&x); /* returns without sleeping */
		KEXPECT_EQ(t, x.done, 0u);

		for (int i = 0; i < 3; i++)
			complete(&x);
		KEXPECT_TRUE(t, completion_done(&x));
		for (int i = 0; i < 3; i++)
			KEXPECT_TRUE(t, try_wait_for_completion(&x));
		KEXPECT_FALSE(t, try_wait_for_completion(&x));
		KEXPECT_FALSE(t, completion_done(&x));

		reinit_completion(&x);
		KEXPECT_EQ(t, x.done, 0u);
	});
}

void complete_all_saturates(ktest *t)
{
	on_thread([t] {
		DECLARE_COMPLETION(x);

		complete_all(&x);
		KEXPECT_EQ(t, x.done, UINT_MAX);
		for (int i = 0; i < 5; i++) {
			wait_for_completion(&x);
			KEXPECT_TRUE(t, try_wait_for_completion(&x));
		}
		complete(&x);
		KEXPECT_EQ(t, x.done, UINT_MAX);
		KEXPECT_EQ(t, wait_for_completion_timeout(&x, 0), 1ul);
		KEXPECT_EQ(t, x.done, UINT_MAX);
	});
}

void waits_that_cannot_sleep_report_their_result(ktest *t)
{
	on_thread([t] {
		static const struct {
			const char *what;
			unsigned int done;
			bool signal;
			int which;   /* 0 timeout(0), 1 interruptible, 2 killable-timeout(0), 3 interruptible-timeout(5) */
			long want;
			unsigned int done_after;
		} cases[] = {
			{"an event and no time left still succeeds", 1, false, 0, 1, 0},
			{"no event and no time left times out", 0, false, 0, 0, 0},
			{"a pending signal ends an interruptible wait", 0, true, 1, -ERESTARTSYS, 0},
			{"an event is taken before the signal is looked at", 1, true, 1, 0, 0},
			{"an ordinary signal does not end a killable wait", 0, true, 2, 0, 0},
			{"interruptible with time left and a signal", 0, true, 3, -ERESTARTSYS, 0},
			{"interruptible with an event returns the time left", 2, true, 3, 5, 1},
		};

		for (const auto &c : cases) {
			DECLARE_COMPLETION(x);
			x.done = c.done;
			if (c.signal)
				set_thread_flag(TIF_SIGPENDING);
			long ret = 0;
			switch (c.which) {
			case 0:
				ret = static_cast<long>(wait_for_completion_timeout(&x, 0));
				break;
			case 1:
				ret = wait_for_completion_interruptible(&x);
				break;
			case 2:
				ret = wait_for_completion_killable_timeout(&x, 0);
				break;
			case 3:
				ret = wait_for_completion_interruptible_timeout(&x, 5);
				break;
			}
			clear_thread_flag(TIF_SIGPENDING);
			if (ret != c.want || x.done != c.done_after)
				ktest_fail(t, __FILE__, __LINE__, "%s: returned %ld, done %u", c.what, ret, x.done);
			KEXPECT_EQ(t, current->__state, static_cast<unsigned int>(TASK_RUNNING));
			KEXPECT_FALSE(t, swait_active(&x.wait));
		}
	});
}

struct waiter_arg {
	struct completion *x;
	int id;
	int *log;
	int *n;
};

int wait_and_log(void *data)
{
	struct waiter_arg *a = static_cast<struct waiter_arg *>(data);
	wait_for_completion(a->x);
	a->log[(*a->n)++] = a->id;
	return 0;
}

void sleeping_waiters_wake_in_arrival_order(ktest *t)
{
	quiet_irqs q;
	DECLARE_COMPLETION(x);
	int log[3] = {};
	int n = 0;
	struct waiter_arg args[3];
	struct thread th[3];

	for (int i = 0; i < 3; i++) {
		args[i] = {&x, i, log, &n};
		KASSERT_TRUE(t, run(&th[i], "ktest-wait", wait_and_log, &args[i]));
		struct task_struct *p = th[i].task;
		/* Queue them one at a time, in order. */
		run_until([p] { return !READ_ONCE(p->on_rq); });
	}

	complete(&x);
	run_until([&] { return n == 1; });
	KEXPECT_EQ(t, log[0], 0);
	KEXPECT_FALSE(t, th[1].finished || th[2].finished);

	/* One event at a time, so the order they run in is the order they
	 * were woken in. */
	complete(&x);
	run_until([&] { return n == 2; });
	complete(&x);
	run_until([&] { return n == 3; });
	KEXPECT_EQ(t, log[1], 1);
	KEXPECT_EQ(t, log[2], 2);
	for (auto &h : th)
		reap(&h);
}

void swake_up_all_on_an_empty_queue_does_nothing(ktest *t)
{
	DECLARE_SWAIT_QUEUE_HEAD(q);
	swake_up_all(&q);
	swake_up_one(&q);
	KEXPECT_FALSE(t, swait_active(&q));
	KEXPECT_FALSE(t, raw_spin_is_locked(&q.lock));
}

const ktest_case cases[] = {
	KTEST_CASE(events_are_counted_and_consumed),
	KTEST_CASE(complete_all_saturates),
	KTEST_CASE(waits_that_cannot_sleep_report_their_result),
	KTEST_CASE(sleeping_waiters_wake_in_arrival_order),
	KTEST_CASE(swake_up_all_on_an_empty_queue_does_nothing),
	{},
};

} // namespace

KTEST_SUITE(completion, KTEST_LATE, cases);
