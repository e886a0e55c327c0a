/* Task work: newest-first order, work added while running, cancellation,
 * the refusals (a finished task, NMI mode on another task), and which
 * notifications wake a sleeping task. */
#include <vorix/atomic.h>
#include <vorix/completion.h>
#include <vorix/errno.h>
#include <vorix/ktest.h>
#include <vorix/kthread.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/sched/task.h>
#include <vorix/string.h>
#include <vorix/task_work.h>

#include "task_helpers.h"

namespace {

/* Callbacks append their letter to the log. */
char order[16];
unsigned int norder;

struct tagged_work {
	struct callback_head cb;
	char tag;
	struct tagged_work *chain; /* queued by the callback, once */
};

void log_reset()
{
	norder = 0;
	order[0] = '\0';
}

void tagged_fn(struct callback_head *cb)
{
	auto *w = container_of(cb, struct tagged_work, cb);

	if (norder + 1 < sizeof(order)) {
		order[norder++] = w->tag;
		order[norder] = '\0';
	}
	if (w->chain) {
		struct tagged_work *next = w->chain;

		w->chain = nullptr;
		(void)task_work_add(current, &next->cb, TWA_NONE);
	}
}

void other_fn(struct callback_head *) {}

void make(tagged_work *w, char tag)
{
	memset(w, 0, sizeof(*w));
	init_task_work(&w->cb, tagged_fn);
	w->tag = tag;
}

void entries_run_newest_first(ktest *t)
{
	tagged_work a, b, c;

	log_reset();
	make(&a, 'a');
	make(&b, 'b');
	make(&c, 'c');
	KEXPECT_EQ(t, task_work_add(current, &a.cb, TWA_NONE), 0);
	KEXPECT_EQ(t, task_work_add(current, &b.cb, TWA_NONE), 0);
	KEXPECT_EQ(t, task_work_add(current, &c.cb, TWA_NONE), 0);
	KEXPECT_TRUE(t, task_work_pending(current));
	task_work_run();
	KEXPECT_STREQ(t, order, "cba");
	KEXPECT_FALSE(t, task_work_pending(current));
}

void entry_added_by_a_callback_runs_in_the_same_call(ktest *t)
{
	tagged_work a, late;

	log_reset();
	make(&a, 'a');
	make(&late, 'z');
	a.chain = &late;
	KEXPECT_EQ(t, task_work_add(current, &a.cb, TWA_NONE), 0);
	task_work_run();
	KEXPECT_STREQ(t, order, "az");
	KEXPECT_FALSE(t, task_work_pending(current));
}

void cancel_removes_only_pending_entries(ktest *t)
{
	tagged_work a, b, c;
	struct callback_head other;

	log_reset();
	make(&a, 'a');
	make(&b, 'b');
	make(&c, 'c');
	init_task_work(&other, other_fn);
	KEXPECT_EQ(t, task_work_add(current, &a.cb, TWA_NONE), 0);
	KEXPECT_EQ(t, task_work_add(current, &other, TWA_NONE), 0);
	KEXPECT_EQ(t, task_work_add(current, &b.cb, TWA_NONE), 0);

	/* The most recent entry with that function. */
	KEXPECT_EQ(t, task_work_cancel_func(current, tagged_fn), &b.cb);
	KEXPECT_TRUE(t, task_work_cancel(current, &other));
	/* Never queued. */
	KEXPECT_FALSE(t, task_work_cancel(current, &c.cb));
	task_work_run();
	KEXPECT_STREQ(t, order, "a");
	/* Already ran. */
	KEXPECT_FALSE(t, task_work_cancel(current, &a.cb));
	KEXPECT_EQ(t, task_work_cancel_func(current, tagged_fn), nullptr);
}

/* A thread that sleeps interruptibly until told to stop or until a
 * notify-signal breaks its sleep. */
struct sleeper {
	atomic_t woken_by_signal;
	struct completion started;
	struct completion handled; /* after each run of its task work */
};

void sleeper_init(sleeper *s)
{
	atomic_set(&s->woken_by_signal, 0);
	init_completion(&s->started);
	init_completion(&s->handled);
}

int sleeper_fn(void *data)
{
	auto *s = static_cast<sleeper *>(data);

	complete(&s->started);
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (kthread_should_stop())
			break;
		if (signal_pending(current)) {
			atomic_inc(&s->woken_by_signal);
			clear_thread_flag(TIF_NOTIFY_SIGNAL);
			/* Kernel threads run their task work themselves. */
			__set_current_state(TASK_RUNNING);
			task_work_run();
			complete(&s->handled);
			continue;
		}
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	return 0;
}

void signal_mode_wakes_a_sleeper_resume_mode_does_not(ktest *t)
{
	sleeper s;
	tagged_work w1, w2;

	sleeper_init(&s);
	log_reset();
	make(&w1, '1');
	make(&w2, '2');

	struct task_struct *k = kthread_run(sleeper_fn, &s, "ktest_tw");
	KASSERT_TRUE(t, !IS_ERR(k));
	wait_for_completion(&s.started);
	KASSERT_TRUE(t, ktest_tasks::wait_until_sleeping(k, TASK_INTERRUPTIBLE));

	/* Resume: noted for the way back to user space, the sleep goes on. */
	KEXPECT_EQ(t, task_work_add(k, &w1.cb, TWA_RESUME), 0);
	KEXPECT_TRUE(t, test_tsk_thread_flag(k, TIF_NOTIFY_RESUME));
	KEXPECT_EQ(t, READ_ONCE(k->__state), static_cast<unsigned int>(TASK_INTERRUPTIBLE));
	KEXPECT_FALSE(t, READ_ONCE(k->on_rq));
	KEXPECT_EQ(t, atomic_read(&s.woken_by_signal), 0);

	/* Signal: the sleep ends and the thread runs both entries. */
	KEXPECT_EQ(t, task_work_add(k, &w2.cb, TWA_SIGNAL), 0);
	wait_for_completion(&s.handled);
	KEXPECT_EQ(t, atomic_read(&s.woken_by_signal), 1);
	KEXPECT_STREQ(t, order, "21");

	ktest_tasks::stop_until_released(k);
}

void refusals_queue_nothing(ktest *t)
{
	sleeper s;
	tagged_work w;

	sleeper_init(&s);
	make(&w, 'x');

	struct task_struct *k = kthread_run(sleeper_fn, &s, "ktest_tw_end");
	KASSERT_TRUE(t, !IS_ERR(k));
	wait_for_completion(&s.started);

	/* NMI mode is for the running task only. */
	KEXPECT_EQ(t, task_work_add(k, &w.cb, TWA_NMI_CURRENT), -EINVAL);
	KEXPECT_FALSE(t, task_work_pending(k));

	/* A task that has run its final task work takes no more. */
	get_task_struct(k);
	ktest_tasks::stop_until_released(k);
	KEXPECT_TRUE(t, ktest_tasks::wait_until_dead(k));
	KEXPECT_EQ(t, task_work_add(k, &w.cb, TWA_NONE), -ESRCH);
	put_task_struct(k);
}

void nmi_mode_marks_the_running_task(ktest *t)
{
	tagged_work w;
	bool had_flag = test_thread_flag(TIF_NOTIFY_RESUME);

	log_reset();
	make(&w, 'n');
	KEXPECT_EQ(t, task_work_add(current, &w.cb, TWA_NMI_CURRENT), 0);
	KEXPECT_TRUE(t, test_thread_flag(TIF_NOTIFY_RESUME));
	task_work_run();
	KEXPECT_STREQ(t, order, "n");
	if (!had_flag)
		clear_thread_flag(TIF_NOTIFY_RESUME);
}

const ktest_case cases[] = {
	KTEST_CASE(entries_run_newest_first),
	KTEST_CASE(entry_added_by_a_callback_runs_in_the_same_call),
	KTEST_CASE(cancel_removes_only_pending_entries),
	KTEST_CASE(signal_mode_wakes_a_sleeper_resume_mode_does_not),
	KTEST_CASE(refusals_queue_nothing),
	KTEST_CASE(nmi_mode_marks_the_running_task),
	{},
};

} // namespace

KTEST_SUITE(task_work, KTEST_LATE, cases);
