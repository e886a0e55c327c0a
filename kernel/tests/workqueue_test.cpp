/* Work queues: the item's word, queueing, delayed and cancelled items,
 * concurrency management of the per-CPU pools, ordering, flushing with its
 * colours, draining, destruction, freezing and the rescuers. */
#include <vorix/atomic.h>
#include <vorix/completion.h>
#include <vorix/delay.h>
#include <vorix/errno.h>
#include <vorix/jiffies.h>
#include <vorix/kbench.h>
#include <vorix/ktest.h>
#include <vorix/kthread.h>
#include <vorix/sched.h>
#include <vorix/smp.h>
#include <vorix/timer.h>
#include <vorix/workqueue.h>

#include "../workqueue_internal.h"

namespace {

struct gated_work {
	struct work_struct work;
	atomic_t runs;
	atomic_t running;  /* instances running now */
	int max_running;   /* most instances seen at once */
	struct task_struct *ran_in;
	struct completion *gate; /* the first run waits here when set */
	struct completion started;
	unsigned long ran_at;
	bool in_rescuer;
};

void gated_fn(struct work_struct *work)
{
	auto *g = container_of(work, struct gated_work, work);
	int now = atomic_inc_return(&g->running);

	if (now > g->max_running)
		g->max_running = now;
	g->ran_in = current;
	g->ran_at = jiffies;
	g->in_rescuer = current_is_workqueue_rescuer();
	complete(&g->started);
	if (g->gate && atomic_read(&g->runs) == 0)
		wait_for_completion(g->gate);
	atomic_inc(&g->runs);
	atomic_dec(&g->running);
}

void init_gated(gated_work *g, struct completion *gate = nullptr)
{
	INIT_WORK(&g->work, gated_fn);
	atomic_set(&g->runs, 0);
	atomic_set(&g->running, 0);
	g->max_running = 0;
	g->ran_in = nullptr;
	g->gate = gate;
	init_completion(&g->started);
	g->ran_at = 0;
	g->in_rescuer = false;
}

unsigned long word(struct work_struct *w)
{
	return static_cast<unsigned long>(atomic_long_read(&w->data));
}

void item_runs_once_in_a_worker(ktest *t)
{
	gated_work a;

	init_gated(&a);
	KEXPECT_EQ(t, word(&a.work), 0xffffffe0UL);
	KEXPECT_TRUE(t, schedule_work(&a.work));
	flush_work(&a.work);
	KEXPECT_EQ(t, atomic_read(&a.runs), 1);
	KASSERT_TRUE(t, a.ran_in != nullptr);
	KEXPECT_TRUE(t, a.ran_in->flags & PF_WQ_WORKER);
	KEXPECT_FALSE(t, work_pending(&a.work));
	/* Idle again: nothing to wait for, and the word names its pool. */
	KEXPECT_FALSE(t, flush_work(&a.work));
	KEXPECT_EQ(t, word(&a.work) & 0x1fUL, 0UL);
	KEXPECT_NE(t, word(&a.work) >> 5, 0x7ffffffUL);
}

/* A limit of 1: the second item waits inactive, with the word the pool
 * gives it, and cancelling it leaves the active count alone. */
void words_of_active_and_inactive_items(ktest *t)
{
	DECLARE_COMPLETION_ONSTACK(gate);
	gated_work a, b;
	struct workqueue_struct *wq = alloc_workqueue("ktest_limit1", 0, 1);

	KASSERT_TRUE(t, wq != nullptr);
	init_gated(&a, &gate);
	init_gated(&b);
	preempt_disable();
	int cpu = smp_processor_id();
	KEXPECT_TRUE(t, queue_work_on(cpu, wq, &a.work));
	KEXPECT_TRUE(t, queue_work_on(cpu, wq, &b.work));
	struct pool_workqueue *pwq = wq_test_cpu_pwq(wq, cpu);
	unsigned long color = static_cast<unsigned long>(pwq->work_color) << 4;
	KEXPECT_EQ(t, word(&a.work), reinterpret_cast<unsigned long>(pwq) | color | 0x5);
	KEXPECT_EQ(t, word(&b.work), reinterpret_cast<unsigned long>(pwq) | color | 0x7);
	preempt_enable();
	KEXPECT_TRUE(t, workqueue_congested(cpu, wq));
	wait_for_completion(&a.started);
	KEXPECT_EQ(t, pwq->nr_active, 1);
	KEXPECT_TRUE(t, cancel_work(&b.work));
	KEXPECT_EQ(t, pwq->nr_active, 1);
	KEXPECT_FALSE(t, work_pending(&b.work));
	KEXPECT_FALSE(t, workqueue_congested(cpu, wq));
	complete(&gate);
	destroy_workqueue(wq);
	KEXPECT_EQ(t, atomic_read(&b.runs), 0);
	KEXPECT_EQ(t, atomic_read(&a.runs), 1);
}

void noop_fn(struct work_struct *) {}

/* The results of every queueing, cancelling and flushing call on an item
 * in each state. */
void results_table(ktest *t)
{
	struct delayed_work dw;
	struct work_struct w;

	INIT_DELAYED_WORK(&dw, noop_fn);
	INIT_WORK(&w, noop_fn);

	/* Armed on its timer: pending, not queued again. */
	KEXPECT_TRUE(t, queue_delayed_work(system_wq, &dw, 10 * HZ));
	KEXPECT_TRUE(t, delayed_work_pending(&dw));
	KEXPECT_FALSE(t, queue_delayed_work(system_wq, &dw, 1));
	KEXPECT_FALSE(t, queue_work(system_wq, &dw.work));
	KEXPECT_EQ(t, work_busy(&dw.work), static_cast<unsigned int>(WORK_BUSY_PENDING));
	/* Pending: re-armed (true); cancelled (true); idle: nothing (false). */
	KEXPECT_TRUE(t, mod_delayed_work(system_wq, &dw, 10 * HZ));
	KEXPECT_TRUE(t, cancel_delayed_work(&dw));
	KEXPECT_FALSE(t, cancel_delayed_work(&dw));
	KEXPECT_FALSE(t, cancel_delayed_work_sync(&dw));
	/* Idle: armed (false), then taken back synchronously (true). */
	KEXPECT_FALSE(t, mod_delayed_work(system_wq, &dw, 10 * HZ));
	KEXPECT_TRUE(t, timer_pending(&dw.timer));
	KEXPECT_TRUE(t, cancel_delayed_work_sync(&dw));
	KEXPECT_FALSE(t, timer_pending(&dw.timer));
	KEXPECT_EQ(t, word(&dw.work), 0xffffffe0UL);
	/* Flushing an armed item runs it at once (it may have run before the
	 * flush looks, so only the run is certain). */
	static int runs;
	runs = 0;
	INIT_DELAYED_WORK(&dw, [](struct work_struct *) { runs++; });
	KEXPECT_TRUE(t, queue_delayed_work(system_wq, &dw, 10 * HZ));
	flush_delayed_work(&dw);
	KEXPECT_EQ(t, runs, 1);
	KEXPECT_FALSE(t, delayed_work_pending(&dw));
	KEXPECT_FALSE(t, flush_delayed_work(&dw));

	KEXPECT_FALSE(t, cancel_work(&w));
	KEXPECT_FALSE(t, cancel_work_sync(&w));
	KEXPECT_FALSE(t, flush_work(&w));
	KEXPECT_EQ(t, work_busy(&w), 0u);
}

void zero_delay_queues_at_once(ktest *t)
{
	struct counted {
		struct delayed_work dw;
		int runs;
	} c;

	INIT_DELAYED_WORK(&c.dw, [](struct work_struct *work) {
		container_of(to_delayed_work(work), struct counted, dw)->runs++;
	});
	c.runs = 0;
	KEXPECT_TRUE(t, queue_delayed_work(system_wq, &c.dw, 0));
	KEXPECT_FALSE(t, timer_pending(&c.dw.timer));
	flush_work(&c.dw.work);
	KEXPECT_EQ(t, c.runs, 1);
	/* mod with 0 on an idle item: queued at once, false. */
	KEXPECT_FALSE(t, mod_delayed_work(system_wq, &c.dw, 0));
	KEXPECT_FALSE(t, timer_pending(&c.dw.timer));
	flush_work(&c.dw.work);
	KEXPECT_EQ(t, c.runs, 2);
}

void delayed_item_waits_its_delay(ktest *t)
{
	struct dated {
		struct delayed_work dw;
		unsigned long at;
		struct completion done;
	} d;

	INIT_DELAYED_WORK(&d.dw, [](struct work_struct *work) {
		auto *self = container_of(to_delayed_work(work), struct dated, dw);

		self->at = jiffies;
		complete(&self->done);
	});
	init_completion(&d.done);
	unsigned long start = jiffies;
	KEXPECT_TRUE(t, queue_delayed_work(system_unbound_wq, &d.dw, 5));
	wait_for_completion(&d.done);
	KEXPECT_GE(t, d.at - start, 5UL);
	flush_work(&d.dw.work);
}

/* A per-CPU pool keeps its CPU busy: an item that blocks lets the pool
 * wake (or make) a second worker for the next item. */
void blocking_item_wakes_a_second_worker(ktest *t)
{
	DECLARE_COMPLETION_ONSTACK(gate);
	gated_work a, b;

	init_gated(&a, &gate);
	init_gated(&b);
	KEXPECT_TRUE(t, queue_work(system_wq, &a.work));
	KEXPECT_TRUE(t, queue_work(system_wq, &b.work));
	/* b runs while a still sleeps. */
	KEXPECT_NE(t, wait_for_completion_timeout(&b.started, 5 * HZ), 0UL);
	flush_work(&b.work);
	KEXPECT_EQ(t, atomic_read(&a.runs), 0);
	KEXPECT_EQ(t, atomic_read(&b.runs), 1);
	KEXPECT_NE(t, a.ran_in, b.ran_in);
	complete(&gate);
	flush_work(&a.work);
	KEXPECT_EQ(t, atomic_read(&a.runs), 1);
}

/* Queued again while it runs: the second run follows the first on the
 * same worker, never beside it. */
void item_is_not_reentered(ktest *t)
{
	DECLARE_COMPLETION_ONSTACK(gate);
	gated_work a;
	struct task_struct *first;

	init_gated(&a, &gate);
	KEXPECT_TRUE(t, queue_work(system_wq, &a.work));
	wait_for_completion(&a.started);
	first = a.ran_in;
	KEXPECT_EQ(t, work_busy(&a.work), static_cast<unsigned int>(WORK_BUSY_RUNNING));
	KEXPECT_TRUE(t, queue_work(system_wq, &a.work));
	KEXPECT_FALSE(t, queue_work(system_wq, &a.work));
	KEXPECT_EQ(t, work_busy(&a.work), static_cast<unsigned int>(WORK_BUSY_PENDING | WORK_BUSY_RUNNING));
	complete(&gate);
	flush_work(&a.work);
	KEXPECT_EQ(t, atomic_read(&a.runs), 2);
	KEXPECT_EQ(t, a.max_running, 1);
	KEXPECT_EQ(t, a.ran_in, first);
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
	/* Each flush waits for the instance queued at that moment. */
	while (READ_ONCE(r.left) > 0)
		flush_work(&r.work);
	flush_work(&r.work);
	KEXPECT_EQ(t, r.runs, 3);
}

struct order_item {
	struct work_struct work;
	int index;
	int *log;
	int *pos;
};

void ordered_queue_keeps_order(ktest *t)
{
	constexpr int N = 8;
	order_item items[N];
	int log[N], pos = 0;
	struct workqueue_struct *wq = alloc_ordered_workqueue("ktest_ordered", 0);

	KASSERT_TRUE(t, wq != nullptr);
	for (int i = 0; i < N; i++) {
		items[i] = {.work = {}, .index = i, .log = log, .pos = &pos};
		INIT_WORK(&items[i].work, [](struct work_struct *work) {
			auto *it = container_of(work, struct order_item, work);

			/* Sleeping would let a second worker run the next one
			 * if the queue were not ordered. */
			if (it->index % 2 == 0)
				msleep(2);
			it->log[(*it->pos)++] = it->index;
		});
		KEXPECT_TRUE(t, queue_work(wq, &items[i].work));
	}
	flush_workqueue(wq);
	KEXPECT_EQ(t, pos, N);
	for (int i = 0; i < N; i++)
		KEXPECT_EQ(t, log[i], i);
	destroy_workqueue(wq);
}

void limits_are_clamped(ktest *t)
{
	static const struct {
		int asked;
		int got;
		bool warns;
	} cases[] = {
		{0, 256, false},
		{1, 1, false},
		{512, 512, false},
		{1000, 512, true},
		{-1, 1, true},
	};

	for (const auto &c : cases) {
		u64 mark = ktest_log_mark();
		struct workqueue_struct *wq = alloc_workqueue("ktest_clamp", 0, c.asked);

		KASSERT_TRUE(t, wq != nullptr);
		KEXPECT_EQ(t, wq->saved_max_active, c.got);
		KEXPECT_EQ(t, ktest_logged_since(mark, "requested for ktest_clamp is out of range") > 0, c.warns);
		destroy_workqueue(wq);
	}

	/* Unbound with a limit of 1: ordered until the limit changes. */
	struct workqueue_struct *wq = alloc_workqueue("ktest_ord1", WQ_UNBOUND, 1);
	KASSERT_TRUE(t, wq != nullptr);
	KEXPECT_TRUE(t, wq->flags & __WQ_ORDERED);
	workqueue_set_max_active(wq, 4);
	KEXPECT_FALSE(t, wq->flags & __WQ_ORDERED);
	KEXPECT_EQ(t, wq->saved_max_active, 4);
	destroy_workqueue(wq);
}

void standard_queues_exist(ktest *t)
{
	static const struct {
		struct workqueue_struct **wq;
		const char *name;
		unsigned int flags;
		int max_active;
	} cases[] = {
		{&system_wq, "events", 0, 256},
		{&system_percpu_wq, "events", 0, 256},
		{&system_highpri_wq, "events_highpri", WQ_HIGHPRI, 256},
		{&system_long_wq, "events_long", 0, 256},
		{&system_unbound_wq, "events_unbound", WQ_UNBOUND, 512},
		{&system_dfl_wq, "events_unbound", WQ_UNBOUND, 512},
		{&system_freezable_wq, "events_freezable", WQ_FREEZABLE, 256},
		{&system_power_efficient_wq, "events_power_efficient", WQ_POWER_EFFICIENT, 256},
		/* Names keep 23 characters. */
		{&system_freezable_power_efficient_wq, "events_freezable_power_",
		 WQ_FREEZABLE | WQ_POWER_EFFICIENT, 256},
	};

	for (const auto &c : cases) {
		KASSERT_TRUE(t, *c.wq != nullptr);
		KEXPECT_STREQ(t, (*c.wq)->name, c.name);
		KEXPECT_EQ(t, (*c.wq)->flags & 0xff, c.flags);
		KEXPECT_EQ(t, (*c.wq)->saved_max_active, c.max_active);
	}
	KEXPECT_NE(t, system_wq, system_percpu_wq);
}

/* Fifteen colours are in flight behind one held item; the sixteenth
 * flusher waits on the overflow list until the first colour completes. */
struct flusher_arg {
	struct workqueue_struct *wq;
	struct completion done;
};

int flusher_thread(void *data)
{
	auto *f = static_cast<flusher_arg *>(data);

	flush_workqueue(f->wq);
	complete(&f->done);
	return 0;
}

void sixteenth_flusher_overflows(ktest *t)
{
	constexpr int N = 16;
	DECLARE_COMPLETION_ONSTACK(gate);
	gated_work a;
	flusher_arg f[N];
	struct workqueue_struct *wq = alloc_workqueue("ktest_flush", 0, 0);

	KASSERT_TRUE(t, wq != nullptr);
	init_gated(&a, &gate);
	KEXPECT_TRUE(t, queue_work(wq, &a.work));
	wait_for_completion(&a.started);
	for (int i = 0; i < N; i++) {
		f[i].wq = wq;
		init_completion(&f[i].done);
		struct task_struct *k = kthread_run(flusher_thread, &f[i], "ktest_flusher%d", i);
		KASSERT_TRUE(t, !IS_ERR(k));
	}
	/* Wait until all sixteen have arrived. */
	for (int tries = 0; tries < 500; tries++) {
		mutex_lock(&wq->mutex);
		bool full = !list_empty(&wq->flusher_overflow);
		int queued = 0;
		struct wq_flusher *pos;
		list_for_each_entry(pos, &wq->flusher_queue, list)
			queued++;
		mutex_unlock(&wq->mutex);
		if (full && queued == N - 2)
			break;
		msleep(2);
	}
	mutex_lock(&wq->mutex);
	KEXPECT_FALSE(t, list_empty(&wq->flusher_overflow));
	KEXPECT_EQ(t, wq->work_color, (wq->flush_color + WORK_NR_COLORS - 1) % static_cast<int>(WORK_NR_COLORS));
	mutex_unlock(&wq->mutex);
	for (int i = 0; i < N; i++)
		KEXPECT_FALSE(t, completion_done(&f[i].done));
	complete(&gate);
	for (int i = 0; i < N; i++)
		KEXPECT_NE(t, wait_for_completion_timeout(&f[i].done, 10 * HZ), 0UL);
	mutex_lock(&wq->mutex);
	KEXPECT_TRUE(t, list_empty(&wq->flusher_overflow));
	KEXPECT_TRUE(t, list_empty(&wq->flusher_queue));
	KEXPECT_EQ(t, wq->flush_color, wq->work_color);
	mutex_unlock(&wq->mutex);
	destroy_workqueue(wq);
}

/* Items that requeue themselves keep a drain going; the tenth try warns. */
void drain_warns_at_tenth_try(ktest *t)
{
	struct chain {
		struct work_struct work;
		struct workqueue_struct *wq;
		int left;
	} c;
	struct workqueue_struct *wq = alloc_workqueue("ktest_drain", 0, 0);

	KASSERT_TRUE(t, wq != nullptr);
	INIT_WORK(&c.work, [](struct work_struct *work) {
		auto *self = container_of(work, struct chain, work);

		/* Sleeping lets the drainer look between the runs. */
		msleep(1);
		if (--self->left > 0)
			queue_work(self->wq, work);
	});
	c.wq = wq;
	c.left = 14;
	u64 mark = ktest_log_mark();
	KEXPECT_TRUE(t, queue_work(wq, &c.work));
	drain_workqueue(wq);
	KEXPECT_EQ(t, c.left, 0);
	KEXPECT_EQ(t, ktest_logged_since(mark, "workqueue ktest_drain: drain_workqueue() isn't complete after 10 tries"), 1);
	/* Drained: queueing works again. */
	KEXPECT_TRUE(t, queue_work(wq, &c.work));
	destroy_workqueue(wq);
}

/* Queueing from outside on a queue being drained is refused once with a
 * warning and a false result; the item is given back idle. */
void outside_queueing_while_draining_is_refused(ktest *t)
{
	struct workqueue_struct *wq = alloc_workqueue("ktest_dying", 0, 0);
	struct work_struct w;

	KASSERT_TRUE(t, wq != nullptr);
	INIT_WORK(&w, noop_fn);
	mutex_lock(&wq->mutex);
	wq->flags |= __WQ_DRAINING;
	mutex_unlock(&wq->mutex);
	KEXPECT_FALSE(t, queue_work(wq, &w));
	KEXPECT_FALSE(t, work_pending(&w));
	/* Nothing loops on a later cancel. */
	KEXPECT_FALSE(t, cancel_work_sync(&w));
	mutex_lock(&wq->mutex);
	wq->flags &= ~__WQ_DRAINING;
	mutex_unlock(&wq->mutex);
	destroy_workqueue(wq);
}

void busy_destroy_is_reported_and_kept(ktest *t)
{
	struct workqueue_struct *wq = alloc_workqueue("ktest_busy", 0, 0);

	KASSERT_TRUE(t, wq != nullptr);
	preempt_disable();
	struct pool_workqueue *pwq = wq_test_cpu_pwq(wq, smp_processor_id());
	preempt_enable();
	/* A reference nobody drops: the pwq looks busy. */
	raw_spin_lock_irq(&pwq->pool->lock);
	pwq->refcnt++;
	raw_spin_unlock_irq(&pwq->pool->lock);
	u64 mark = ktest_log_mark();
	destroy_workqueue(wq);
	KEXPECT_EQ(t, ktest_logged_since(mark, "destroy_workqueue: ktest_busy has the following busy pwq"), 1);
	KEXPECT_EQ(t, ktest_logged_since(mark, "  pwq "), 1);
	/* Kept: the queue is still whole (and stays so; it is leaked). */
	KEXPECT_STREQ(t, wq->name, "ktest_busy");
	KEXPECT_TRUE(t, wq->flags & __WQ_DESTROYING);
}

void freezing_holds_new_items(ktest *t)
{
	gated_work a;
	struct workqueue_struct *wq = alloc_workqueue("ktest_frz", WQ_FREEZABLE, 0);

	KASSERT_TRUE(t, wq != nullptr);
	init_gated(&a);
	freeze_workqueues_begin();
	KEXPECT_FALSE(t, freeze_workqueues_busy());
	KEXPECT_TRUE(t, queue_work(wq, &a.work));
	msleep(20);
	KEXPECT_EQ(t, atomic_read(&a.runs), 0);
	/* Held, not active: the queue is not busy. */
	KEXPECT_FALSE(t, freeze_workqueues_busy());
	thaw_workqueues();
	flush_work(&a.work);
	KEXPECT_EQ(t, atomic_read(&a.runs), 1);
	destroy_workqueue(wq);
}

/* With no worker to be had, a WQ_MEM_RECLAIM queue's item runs on its
 * rescuer. */
void rescuer_runs_when_workers_cannot_be_made(ktest *t)
{
	constexpr int MAX_BLOCKERS = 16;
	DECLARE_COMPLETION_ONSTACK(gate);
	gated_work blockers[MAX_BLOCKERS];
	gated_work probe;
	struct workqueue_struct *wq = alloc_workqueue("ktest_reclaim", WQ_MEM_RECLAIM | WQ_HIGHPRI, 0);
	int n = 0;

	KASSERT_TRUE(t, wq != nullptr);
	preempt_disable();
	int cpu = smp_processor_id();
	preempt_enable();
	struct worker_pool *pool = wq_test_cpu_pool(cpu, 1);

	WRITE_ONCE(wq_test_fail_create_worker, true);
	/* Every worker of the high-priority pool blocks (the last one becomes
	 * the manager that cannot make more). */
	while (n < MAX_BLOCKERS && READ_ONCE(pool->nr_idle) > 0) {
		init_gated(&blockers[n], &gate);
		queue_work_on(cpu, system_highpri_wq, &blockers[n].work);
		wait_for_completion_timeout(&blockers[n].started, HZ / 5);
		n++;
		msleep(5);
	}
	init_gated(&probe);
	KEXPECT_TRUE(t, queue_work_on(cpu, wq, &probe.work));
	KEXPECT_NE(t, wait_for_completion_timeout(&probe.started, 5 * HZ), 0UL);
	KEXPECT_TRUE(t, probe.in_rescuer);
	WRITE_ONCE(wq_test_fail_create_worker, false);
	complete_all(&gate);
	for (int i = 0; i < n; i++)
		flush_work(&blockers[i].work);
	flush_work(&probe.work);
	destroy_workqueue(wq);
}

/* An item that keeps the CPU past the threshold stops counting, so the
 * next item of the pool starts beside it. */
void cpu_hog_turns_cpu_intensive(ktest *t)
{
	struct hog {
		struct work_struct work;
		volatile bool stop;
		struct completion started;
	} h;
	gated_work b;

	KEXPECT_GT(t, wq_cpu_intensive_thresh_us, 0UL);
	KEXPECT_LE(t, wq_cpu_intensive_thresh_us, 1000000UL);
	INIT_WORK(&h.work, [](struct work_struct *work) {
		auto *self = container_of(work, struct hog, work);

		complete(&self->started);
		while (!self->stop)
			cpu_relax();
	});
	h.stop = false;
	init_completion(&h.started);
	init_gated(&b);
	preempt_disable();
	int cpu = smp_processor_id();
	preempt_enable();
	KEXPECT_TRUE(t, queue_work_on(cpu, system_wq, &h.work));
	wait_for_completion(&h.started);
	KEXPECT_TRUE(t, queue_work_on(cpu, system_wq, &b.work));
	/* The hog never sleeps: only the CPU-intensive mark lets b start. */
	unsigned long limit = msecs_to_jiffies(wq_cpu_intensive_thresh_us / 1000) + 5 * HZ;
	KEXPECT_NE(t, wait_for_completion_timeout(&b.started, limit), 0UL);
	h.stop = true;
	flush_work(&h.work);
	flush_work(&b.work);
}

/* Idle workers beyond the ratio go after 300 s, never the last two. */
void idle_workers_are_culled(ktest *t)
{
	KTEST_SKIP_UNLESS(t, kbench_clock_counts_instructions(),
			  "300 s of idle time pass at once only on the instruction-counted clock");
	constexpr int N = 8;
	DECLARE_COMPLETION_ONSTACK(gate);
	gated_work items[N];
	preempt_disable();
	int cpu = smp_processor_id();
	preempt_enable();
	struct worker_pool *pool = wq_test_cpu_pool(cpu, 0);

	/* Blocked items make the pool grow to N workers or more. */
	for (int i = 0; i < N; i++) {
		init_gated(&items[i], &gate);
		queue_work_on(cpu, system_wq, &items[i].work);
		wait_for_completion(&items[i].started);
	}
	complete_all(&gate);
	for (int i = 0; i < N; i++)
		flush_work(&items[i].work);
	KEXPECT_GE(t, READ_ONCE(pool->nr_workers), N);
	msleep(310 * 1000);
	/* (idle - 2) * 4 >= busy stops once at most two idle remain. */
	KEXPECT_LE(t, READ_ONCE(pool->nr_idle), 2);
	KEXPECT_GE(t, READ_ONCE(pool->nr_idle), 1);
}

void every_online_cpu_runs_the_function(ktest *t)
{
	static atomic_t calls;

	atomic_set(&calls, 0);
	KEXPECT_EQ(t, schedule_on_each_cpu([](struct work_struct *) { atomic_inc(&calls); }), 0);
	KEXPECT_EQ(t, atomic_read(&calls), static_cast<int>(num_online_cpus()));
	KEXPECT_EQ(t, work_on_cpu(0, [](void *arg) -> long { return reinterpret_cast<long>(arg) + 1; },
				  reinterpret_cast<void *>(41)),
		   42L);
	KEXPECT_EQ(t, work_on_cpu_safe(1, [](void *) -> long { return 0; }, nullptr),
		   cpu_online(1) ? 0L : static_cast<long>(-ENODEV));
}

void execute_in_process_context_runs_at_once(ktest *t)
{
	static int ran;
	struct execute_work ew;

	ran = 0;
	KEXPECT_EQ(t, execute_in_process_context([](struct work_struct *) { ran++; }, &ew), 0);
	KEXPECT_EQ(t, ran, 1);
}

void rcu_work_runs_after_a_grace_period(ktest *t)
{
	struct rcu_work rw;
	static int ran;

	ran = 0;
	INIT_RCU_WORK(&rw, [](struct work_struct *) { ran++; });
	KEXPECT_TRUE(t, queue_rcu_work(system_wq, &rw));
	KEXPECT_FALSE(t, queue_rcu_work(system_wq, &rw));
	KEXPECT_TRUE(t, flush_rcu_work(&rw));
	KEXPECT_EQ(t, ran, 1);
}

void flushing_a_system_queue_is_warned_about(ktest *t)
{
	u64 mark = ktest_log_mark();
	__warn_flushing_systemwide_wq();
	KEXPECT_EQ(t, ktest_logged_since(mark, "WARNING: Flushing system-wide workqueues will be prohibited in near future."),
		   1);
	KEXPECT_EQ(t, ktest_logged_since(mark, "Call Trace:"), 1);
}

const ktest_case cases[] = {
	KTEST_CASE(item_runs_once_in_a_worker),
	KTEST_CASE(words_of_active_and_inactive_items),
	KTEST_CASE(results_table),
	KTEST_CASE(zero_delay_queues_at_once),
	KTEST_CASE(delayed_item_waits_its_delay),
	KTEST_CASE(blocking_item_wakes_a_second_worker),
	KTEST_CASE(item_is_not_reentered),
	KTEST_CASE(item_may_queue_itself_again),
	KTEST_CASE(ordered_queue_keeps_order),
	KTEST_CASE(limits_are_clamped),
	KTEST_CASE(standard_queues_exist),
	KTEST_CASE(sixteenth_flusher_overflows),
	KTEST_CASE(drain_warns_at_tenth_try),
	KTEST_CASE(outside_queueing_while_draining_is_refused),
	KTEST_CASE(busy_destroy_is_reported_and_kept),
	KTEST_CASE(freezing_holds_new_items),
	KTEST_CASE(rescuer_runs_when_workers_cannot_be_made),
	KTEST_CASE(cpu_hog_turns_cpu_intensive),
	KTEST_CASE(every_online_cpu_runs_the_function),
	KTEST_CASE(execute_in_process_context_runs_at_once),
	KTEST_CASE(rcu_work_runs_after_a_grace_period),
	KTEST_CASE(idle_workers_are_culled),
	KTEST_CASE(flushing_a_system_queue_is_warned_about),
	{},
};

} // namespace

KTEST_SUITE(workqueue, KTEST_LATE, cases);
