/* Work queues as the system uses them now: items run in a kernel thread
 * where they may sleep, a pending item is not queued twice, flushing waits
 * for a queue or an item, and cancelling takes a pending item back. */
#include <vorix/atomic.h>
#include <vorix/completion.h>
#include <vorix/ktest.h>
#include <vorix/kthread.h>
#include <vorix/sched.h>
#include <vorix/workqueue.h>

namespace {

struct counted_work {
	struct work_struct work;
	atomic_t runs;
	struct task_struct *ran_in;
	struct completion *gate; /* the item waits here when set */
};

void counted_fn(struct work_struct *work)
{
	auto *c = container_of(work, struct counted_work, work);

	c->ran_in = current;
	if (c->gate)
		wait_for_completion(c->gate);
	atomic_inc(&c->runs);
}

void init_counted(counted_work *c, struct completion *gate = nullptr)
{
	INIT_WORK(&c->work, counted_fn);
	atomic_set(&c->runs, 0);
	c->ran_in = nullptr;
	c->gate = gate;
}

void item_runs_once_in_a_kernel_thread(ktest *t)
{
	counted_work a;

	init_counted(&a);
	KEXPECT_TRUE(t, schedule_work(&a.work));
	/* It may have run already when the worker preempted us. */
	flush_work(&a.work);
	KEXPECT_EQ(t, atomic_read(&a.runs), 1);
	KASSERT_TRUE(t, a.ran_in != nullptr);
	KEXPECT_NE(t, a.ran_in, current);
	KEXPECT_TRUE(t, a.ran_in->flags & PF_KTHREAD);
	/* Nothing left to wait for. */
	KEXPECT_FALSE(t, flush_work(&a.work));
}

void pending_item_is_not_queued_twice(ktest *t)
{
	DECLARE_COMPLETION_ONSTACK(gate);
	counted_work blocker, b;

	init_counted(&blocker, &gate);
	init_counted(&b);
	/* The blocker holds the worker, so b stays pending. */
	KEXPECT_TRUE(t, schedule_work(&blocker.work));
	KEXPECT_TRUE(t, schedule_work(&b.work));
	KEXPECT_FALSE(t, schedule_work(&b.work));
	KEXPECT_TRUE(t, work_pending(&b.work));
	complete(&gate);
	flush_scheduled_work();
	KEXPECT_EQ(t, atomic_read(&b.runs), 1);
	KEXPECT_EQ(t, atomic_read(&blocker.runs), 1);
}

void cancel_takes_back_a_pending_item(ktest *t)
{
	DECLARE_COMPLETION_ONSTACK(gate);
	counted_work blocker, b;

	init_counted(&blocker, &gate);
	init_counted(&b);
	struct workqueue_struct *wq = alloc_workqueue("ktest_wq", 0, 0);
	KASSERT_TRUE(t, wq != nullptr);
	KEXPECT_TRUE(t, queue_work(wq, &blocker.work));
	KEXPECT_TRUE(t, queue_work(wq, &b.work));
	KEXPECT_TRUE(t, cancel_work_sync(&b.work));
	KEXPECT_FALSE(t, work_pending(&b.work));
	/* Not pending any more: nothing to cancel. */
	KEXPECT_FALSE(t, cancel_work_sync(&b.work));
	complete(&gate);
	destroy_workqueue(wq);
	KEXPECT_EQ(t, atomic_read(&b.runs), 0);
	KEXPECT_EQ(t, atomic_read(&blocker.runs), 1);
}

void item_may_queue_itself_again(ktest *t)
{
	struct requeue {
		struct work_struct work;
		int left;
		int runs;
	} r;

	INIT_WORK(&r.work, [](struct work_struct *work) {
		auto *self = container_of(work, struct requeue, work);

		self->runs++;
		if (--self->left > 0)
			schedule_work(work);
	});
	r.left = 3;
	r.runs = 0;
	KEXPECT_TRUE(t, schedule_work(&r.work));
	flush_scheduled_work();
	KEXPECT_EQ(t, r.runs, 3);
}

void every_online_cpu_runs_the_function(ktest *t)
{
	static atomic_t calls;

	atomic_set(&calls, 0);
	KEXPECT_EQ(t, schedule_on_each_cpu([](struct work_struct *) { atomic_inc(&calls); }), 0);
	KEXPECT_EQ(t, atomic_read(&calls), static_cast<int>(num_online_cpus()));
}

const ktest_case cases[] = {
	KTEST_CASE(item_runs_once_in_a_kernel_thread),
	KTEST_CASE(pending_item_is_not_queued_twice),
	KTEST_CASE(cancel_takes_back_a_pending_item),
	KTEST_CASE(item_may_queue_itself_again),
	KTEST_CASE(every_online_cpu_runs_the_function),
	{},
};

} // namespace

KTEST_SUITE(workqueue, KTEST_LATE, cases);
