/*
 * Kthread workers: queueing, delayed items, modifying and cancelling them,
 * flushing one item or the whole worker, and destroying a worker.
 */
#include <vorix/completion.h>
#include <vorix/kernel.h>
#include <vorix/sched/task.h>
#include <vorix/jiffies.h>
#include <vorix/kthread.h>
#include <vorix/ktest.h>
#include <vorix/sched.h>
#include <vorix/string.h>

namespace {

/* An item that counts its runs and may be held inside its function. */
struct probe {
	struct kthread_delayed_work dwork;
	unsigned int runs;
	struct task_struct *ran_in;
	unsigned int order; /* sequence number of the last run */
	bool requeue_once;  /* queues itself again during its first run */
	struct completion started;
	struct completion release;
	bool hold;
};

constinit unsigned int run_sequence;

void probe_fn(struct kthread_work *work)
{
	struct kthread_delayed_work *dwork = container_of(work, struct kthread_delayed_work, work);
	struct probe *p = container_of(dwork, struct probe, dwork);

	p->runs++;
	p->ran_in = current;
	p->order = ++run_sequence;
	complete(&p->started);
	if (p->hold)
		wait_for_completion(&p->release);
	if (p->requeue_once && p->runs == 1)
		kthread_queue_work(work->worker, work);
}

void probe_init(struct probe *p)
{
	memset(p, 0, sizeof(*p));
	kthread_init_delayed_work(&p->dwork, probe_fn);
	init_completion(&p->started);
	init_completion(&p->release);
}

struct kthread_worker *make_worker(ktest *t)
{
	struct kthread_worker *w = kthread_create_worker(0, "ktw_test");
	if (IS_ERR(w)) {
		ktest_fail(t, __FILE__, __LINE__, "kthread_create_worker: %ld", PTR_ERR(w));
		return nullptr;
	}
	return w;
}

void items_run_in_order_in_the_worker_thread(ktest *t)
{
	struct kthread_worker *w = make_worker(t);
	KASSERT_TRUE(t, w != nullptr);
	KEXPECT_STREQ(t, w->task->comm, "ktw_test");

	struct probe a, b, c;
	probe_init(&a);
	probe_init(&b);
	probe_init(&c);
	a.hold = true;
	KEXPECT_TRUE(t, kthread_queue_work(w, &a.dwork.work));
	KASSERT_TRUE(t, wait_for_completion_timeout(&a.started, HZ) != 0);
	KEXPECT_TRUE(t, kthread_queue_work(w, &b.dwork.work));
	KEXPECT_TRUE(t, kthread_queue_work(w, &c.dwork.work));
	/* Pending: a second queueing is refused. */
	KEXPECT_FALSE(t, kthread_queue_work(w, &b.dwork.work));
	complete(&a.release);
	kthread_flush_worker(w);

	KEXPECT_EQ(t, a.runs, 1u);
	KEXPECT_EQ(t, b.runs, 1u);
	KEXPECT_EQ(t, c.runs, 1u);
	KEXPECT_LT(t, a.order, b.order);
	KEXPECT_LT(t, b.order, c.order);
	KEXPECT_TRUE(t, a.ran_in == w->task && c.ran_in == w->task);
	kthread_destroy_worker(w);
}

void an_item_queued_while_it_runs_runs_again(ktest *t)
{
	struct kthread_worker *w = make_worker(t);
	KASSERT_TRUE(t, w != nullptr);
	struct probe p;
	probe_init(&p);
	p.requeue_once = true;

	KEXPECT_TRUE(t, kthread_queue_work(w, &p.dwork.work));
	/* The second queueing lands behind the first flush's marker. */
	kthread_flush_worker(w);
	kthread_flush_worker(w);
	KEXPECT_EQ(t, p.runs, 2u);
	kthread_destroy_worker(w);
}

void delayed_items_wait_their_delay(ktest *t)
{
	struct kthread_worker *w = make_worker(t);
	KASSERT_TRUE(t, w != nullptr);
	struct probe now, later;
	probe_init(&now);
	probe_init(&later);

	/* A delay of 0 queues at once. */
	KEXPECT_TRUE(t, kthread_queue_delayed_work(w, &now.dwork, 0));
	KEXPECT_FALSE(t, timer_pending(&now.dwork.timer));
	kthread_flush_worker(w);
	KEXPECT_EQ(t, now.runs, 1u);

	unsigned long start = jiffies;
	KEXPECT_TRUE(t, kthread_queue_delayed_work(w, &later.dwork, 5));
	KEXPECT_FALSE(t, kthread_queue_delayed_work(w, &later.dwork, 5));
	KEXPECT_TRUE(t, timer_pending(&later.dwork.timer));
	KASSERT_TRUE(t, wait_for_completion_timeout(&later.started, 2 * HZ) != 0);
	KEXPECT_GE(t, jiffies - start, 5ul);
	kthread_destroy_worker(w);
}

void mod_and_cancel_results(ktest *t)
{
	struct kthread_worker *w = make_worker(t);
	KASSERT_TRUE(t, w != nullptr);

	static const struct {
		const char *what;
		int prepare;   /* 0 idle, 1 armed for 10 s, 2 queued behind a held item */
		int op;        /* 0 mod to 10 s, 1 mod to 0, 2 cancel_delayed_sync, 3 cancel_sync */
		bool result;
		bool pending_after;
	} cases[] = {
		{"mod of an idle item", 0, 0, false, true},
		{"mod of an idle item to 0", 0, 1, false, true},
		{"mod of an armed item", 1, 0, true, true},
		{"mod of an armed item to 0", 1, 1, true, true},
		{"cancel of an idle item", 0, 2, false, false},
		{"cancel of an armed item", 1, 2, true, false},
		{"cancel of a queued item", 2, 3, true, false},
	};
	for (const auto &c : cases) {
		struct probe blocker, p;
		probe_init(&blocker);
		probe_init(&p);
		blocker.hold = true;
		kthread_queue_work(w, &blocker.dwork.work);
		KASSERT_TRUE(t, wait_for_completion_timeout(&blocker.started, HZ) != 0);

		if (c.prepare == 1)
			kthread_queue_delayed_work(w, &p.dwork, 10 * HZ);
		else if (c.prepare == 2)
			kthread_queue_work(w, &p.dwork.work);

		bool result = false;
		switch (c.op) {
		case 0: result = kthread_mod_delayed_work(w, &p.dwork, 10 * HZ); break;
		case 1: result = kthread_mod_delayed_work(w, &p.dwork, 0); break;
		case 2: result = kthread_cancel_delayed_work_sync(&p.dwork); break;
		case 3: result = kthread_cancel_work_sync(&p.dwork.work); break;
		}
		bool pending = !list_empty(&p.dwork.work.node);
		if (result != c.result || pending != c.pending_after)
			ktest_fail(t, __FILE__, __LINE__, "%s: result %d pending %d", c.what, result, pending);

		complete(&blocker.release);
		kthread_cancel_delayed_work_sync(&p.dwork);
		kthread_flush_worker(w);
		if (c.op == 2 || c.op == 3)
			KEXPECT_EQ(t, p.runs, 0u);
	}
	kthread_destroy_worker(w);
}

void cancel_waits_for_a_running_item(ktest *t)
{
	struct kthread_worker *w = make_worker(t);
	KASSERT_TRUE(t, w != nullptr);
	struct probe p;
	probe_init(&p);
	p.hold = true;

	kthread_queue_work(w, &p.dwork.work);
	KASSERT_TRUE(t, wait_for_completion_timeout(&p.started, HZ) != 0);
	/* Running, not pending: false, after the run has ended. Released
	 * from a second item's view: the canceller sleeps meanwhile. */
	complete(&p.release);
	KEXPECT_FALSE(t, kthread_cancel_work_sync(&p.dwork.work));
	KEXPECT_EQ(t, p.runs, 1u);
	KEXPECT_TRUE(t, w->current_work != &p.dwork.work);
	kthread_destroy_worker(w);
}

void flush_of_one_item(ktest *t)
{
	struct kthread_worker *w = make_worker(t);
	KASSERT_TRUE(t, w != nullptr);
	struct probe p, never, timed;
	probe_init(&p);
	probe_init(&never);
	probe_init(&timed);

	kthread_queue_work(w, &p.dwork.work);
	kthread_flush_work(&p.dwork.work);
	KEXPECT_EQ(t, p.runs, 1u);
	/* Never queued: nothing to wait for. */
	kthread_flush_work(&never.dwork.work);
	/* Still on its timer: nothing to wait for either, and no marker
	 * left behind in the delayed list. */
	kthread_queue_delayed_work(w, &timed.dwork, 10 * HZ);
	kthread_flush_work(&timed.dwork.work);
	KEXPECT_EQ(t, timed.runs, 0u);
	KEXPECT_TRUE(t, kthread_cancel_delayed_work_sync(&timed.dwork));
	KEXPECT_TRUE(t, list_empty(&w->delayed_work_list));
	/* An idle worker's flush returns once its marker has run. */
	kthread_flush_worker(w);
	kthread_destroy_worker(w);
}

void destroy_runs_what_was_queued_and_stops_the_thread(ktest *t)
{
	struct kthread_worker *w = make_worker(t);
	KASSERT_TRUE(t, w != nullptr);
	struct probe p;
	probe_init(&p);
	struct task_struct *task = w->task;
	get_task_struct(task);

	kthread_queue_work(w, &p.dwork.work);
	kthread_destroy_worker(w);
	KEXPECT_EQ(t, p.runs, 1u);
	KEXPECT_TRUE(t, task->exit_state != 0 || (task->flags & PF_EXITING));
	put_task_struct(task);
}

const ktest_case cases[] = {
	KTEST_CASE(items_run_in_order_in_the_worker_thread),
	KTEST_CASE(an_item_queued_while_it_runs_runs_again),
	KTEST_CASE(delayed_items_wait_their_delay),
	KTEST_CASE(mod_and_cancel_results),
	KTEST_CASE(cancel_waits_for_a_running_item),
	KTEST_CASE(flush_of_one_item),
	KTEST_CASE(destroy_runs_what_was_queued_and_stops_the_thread),
	{},
};

} // namespace

KTEST_SUITE(kthread_worker, KTEST_LATE, cases);
