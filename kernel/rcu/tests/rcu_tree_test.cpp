/*
 * Tree RCU on the running system: readers only count; a reader preempted
 * inside its section is queued once and holds normal, polled and expedited
 * grace periods until it unlocks; callbacks run in order after a grace
 * period; barriers; batched freeing; the parameters' clamps.
 */
#include <vorix/errno.h>
#include <vorix/jiffies.h>
#include <vorix/ktest.h>
#include <vorix/moduleparam.h>
#include <vorix/percpu-refcount.h>
#include <vorix/rcupdate.h>
#include <vorix/slab.h>
#include <vorix/sched/signal.h>
#include <vorix/string.h>
#include <vorix/timer.h>

#include "../tree.h"
#include "rcu_thread.h"

extern "C" int param_set_first_fqs_jiffies(const char *val, const struct kernel_param *kp);
extern "C" int param_set_next_fqs_jiffies(const char *val, const struct kernel_param *kp);

namespace {

using namespace rcu_test;

void read_side_only_counts(ktest *t)
{
	struct task_struct *me = current;

	rcu_read_lock();
	rcu_read_lock();
	KEXPECT_EQ(t, me->rcu_read_lock_nesting, 2);
	rcu_read_unlock();
	KEXPECT_EQ(t, me->rcu_read_lock_nesting, 1);
	rcu_read_unlock();
	KEXPECT_EQ(t, me->rcu_read_lock_nesting, 0);
	KEXPECT_EQ(t, me->rcu_read_unlock_special.s, 0u);
	KEXPECT_TRUE(t, list_empty(&me->rcu_node_entry));
}

struct order_cb {
	struct rcu_head head;
	int idx;
	int *log;
	int *n;
};

void order_cb_fn(struct rcu_head *h)
{
	struct order_cb *c = container_of(h, struct order_cb, head);

	c->log[(*c->n)++] = c->idx;
}

void call_rcu_runs_in_queue_order_after_a_grace_period(ktest *t)
{
	normal_gps mode;
	static struct order_cb cbs[32];
	static int log[32];
	int n = 0;
	unsigned long gp = rcu_get_gp_seq();

	for (int i = 0; i < 32; i++) {
		cbs[i] = {{}, i, log, &n};
		call_rcu(&cbs[i].head, order_cb_fn);
	}
	/* Nothing runs before its grace period. */
	KEXPECT_EQ(t, READ_ONCE(n), 0);
	rcu_barrier();
	KASSERT_EQ(t, n, 32);
	for (int i = 0; i < 32; i++)
		KEXPECT_EQ(t, log[i], i);
	/* A full grace period that started after the callbacks were queued
	 * has ended. The root node hears of the end before the callbacks
	 * run; the global counter only after, so it may still lag here. func
	 * was cleared before the call. */
	KEXPECT_TRUE(t, ULONG_CMP_GE(READ_ONCE(rcu_get_root()->gp_seq), rcu_seq_snap(&gp)));
	KEXPECT_TRUE(t, cbs[31].head.func == nullptr);
}

void call_rcu_refuses_a_null_function(ktest *t)
{
	struct rcu_head h = {};
	long before = rcu_get_n_cbs_cpu(smp_processor_id());

	call_rcu(&h, nullptr);
	KEXPECT_EQ(t, rcu_get_n_cbs_cpu(smp_processor_id()), before);
}

int sync_fn(void *)
{
	synchronize_rcu();
	return 0;
}

int sync_exp_fn(void *)
{
	synchronize_rcu_expedited();
	return 0;
}

int blkd_count(struct rcu_node *rnp)
{
	int n = 0;
	struct list_head *e;
	unsigned long flags;

	raw_spin_lock_irqsave(&rnp->lock, flags);
	list_for_each(e, &rnp->blkd_tasks)
		n++;
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
	return n;
}

bool on_blkd_list(struct rcu_node *rnp, struct list_head *entry)
{
	bool found = false;
	struct list_head *e;
	unsigned long flags;

	raw_spin_lock_irqsave(&rnp->lock, flags);
	list_for_each(e, &rnp->blkd_tasks)
		found = found || e == entry;
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
	return found;
}

void preempted_reader_holds_every_kind_of_grace_period(ktest *t)
{
	normal_gps mode;
	struct held_reader r;
	struct thread sync, sync_exp;
	struct rcu_node *rnp = rcu_get_root();

	KASSERT_TRUE(t, hold_grace_periods(&r));

	/* Preempted inside the section: queued on the leaf, once, however
	 * often it is preempted. */
	struct task_struct *p = r.th.task;
	KEXPECT_TRUE(t, READ_ONCE(p->rcu_read_unlock_special.b.blocked));
	KEXPECT_TRUE(t, READ_ONCE(p->rcu_blocked_node) == rnp);
	int queued = blkd_count(rnp);
	let_reader_spin();
	let_reader_spin();
	KEXPECT_EQ(t, blkd_count(rnp), queued);

	unsigned long cookie = start_poll_synchronize_rcu();
	struct rcu_gp_oldstate full;
	start_poll_synchronize_rcu_full(&full);
	KASSERT_TRUE(t, start(&sync, "rcu-sync", sync_fn, nullptr));
	KASSERT_TRUE(t, start(&sync_exp, "rcu-sync-exp", sync_exp_fn, nullptr));
	for (int i = 0; i < 10; i++)
		let_reader_spin();
	KEXPECT_FALSE(t, finished(&sync));
	KEXPECT_FALSE(t, finished(&sync_exp));
	KEXPECT_FALSE(t, poll_state_synchronize_rcu(cookie));
	KEXPECT_FALSE(t, poll_state_synchronize_rcu_full(&full));
	KEXPECT_TRUE(t, READ_ONCE(rnp->gp_tasks) != nullptr);

	/* The unlock ends all of them. */
	KEXPECT_TRUE(t, release_grace_periods(&r));
	KEXPECT_TRUE(t, join(&sync));
	KEXPECT_TRUE(t, join(&sync_exp));
	cond_synchronize_rcu(cookie);
	KEXPECT_TRUE(t, poll_state_synchronize_rcu(cookie));
	KEXPECT_TRUE(t, poll_state_synchronize_rcu_full(&full));
	/* Other tasks may be preempted in readers of a later grace period
	 * by now: it is this reader that has left the node's lists. The
	 * thread is gone, so only its entry's address is compared. */
	KEXPECT_FALSE(t, on_blkd_list(rnp, &p->rcu_node_entry));
	KEXPECT_TRUE(t, READ_ONCE(rnp->gp_tasks) != &p->rcu_node_entry);
	KEXPECT_TRUE(t, READ_ONCE(rnp->exp_tasks) != &p->rcu_node_entry);
}

bool cookie_done_after(void (*wait)(void))
{
	for (int i = 0; i < 5; i++) {
		while (rcu_gp_in_progress())
			schedule_timeout_uninterruptible(1);
		unsigned long c = get_state_synchronize_rcu();
		wait();
		if (poll_state_synchronize_rcu(c))
			return true;
	}
	return false;
}

void polled_cookies(ktest *t)
{
	normal_gps mode;
	struct rcu_gp_oldstate done;

	KEXPECT_TRUE(t, poll_state_synchronize_rcu(get_completed_synchronize_rcu()));
	get_completed_synchronize_rcu_full(&done);
	KEXPECT_TRUE(t, poll_state_synchronize_rcu_full(&done));

	unsigned long c = get_state_synchronize_rcu();
	KEXPECT_FALSE(t, poll_state_synchronize_rcu(c));
	/* A normal or an expedited grace period satisfies the cookie, unless
	 * one of the other kind overlapped it (the counter then follows that
	 * one): try while nothing else runs. */
	KEXPECT_TRUE(t, cookie_done_after(synchronize_rcu));
	KEXPECT_TRUE(t, cookie_done_after(synchronize_rcu_expedited));
	unsigned long c2 = get_state_synchronize_rcu();
	synchronize_rcu();
	synchronize_rcu();
	KEXPECT_TRUE(t, poll_state_synchronize_rcu(c2));

	/* A polled expedited request is served by work. */
	c = start_poll_synchronize_rcu_expedited();
	for (int i = 0; i < 500 && !poll_state_synchronize_rcu(c); i++)
		schedule_timeout_uninterruptible(1);
	KEXPECT_TRUE(t, poll_state_synchronize_rcu(c));
}

void expedited_grace_period_advances_its_own_counter(ktest *t)
{
	unsigned long s = rcu_exp_batches_completed();

	if (rcu_gp_is_normal()) {
		synchronize_rcu_expedited();
		KEXPECT_EQ(t, rcu_exp_batches_completed(), s);
		return;
	}
	synchronize_rcu_expedited();
	KEXPECT_TRUE(t, ULONG_CMP_GE(rcu_exp_batches_completed(), s + 4));
	KEXPECT_EQ(t, rcu_seq_state(rcu_exp_batches_completed()), 0);
}

void barrier_with_nothing_queued_returns(ktest *t)
{
	rcu_barrier();
	unsigned long seq = READ_ONCE(rcu_state.barrier_sequence);
	rcu_barrier();
	KEXPECT_EQ(t, READ_ONCE(rcu_state.barrier_sequence), seq + 4);
	KEXPECT_EQ(t, per_cpu_ptr(&rcu_data, smp_processor_id())->barrier_seq_snap, seq + 4);
}

int barrier_fn(void *)
{
	rcu_barrier();
	return 0;
}

struct flag_cb {
	struct rcu_head head;
	volatile bool ran;
};

void flag_cb_fn(struct rcu_head *h)
{
	WRITE_ONCE(container_of(h, struct flag_cb, head)->ran, true);
}

/* A barrier that begins after another call started and then finds a
 * whole barrier done meanwhile shares its result instead of waiting. */
void barrier_exits_early_when_a_later_barrier_finished(ktest *t)
{
	normal_gps mode;
	struct held_reader r;
	struct thread b;
	struct flag_cb cb = {{}, false};

	/* A callback that cannot run until the reader leaves. */
	KASSERT_TRUE(t, hold_grace_periods(&r));
	call_rcu(&cb.head, flag_cb_fn);

	mutex_lock(&rcu_state.barrier_mutex);
	if (!start(&b, "rcu-barrier", barrier_fn, nullptr)) {
		/* Give back what the case took, and let the callback on this
		 * stack run, before failing it. */
		mutex_unlock(&rcu_state.barrier_mutex);
		(void)release_grace_periods(&r);
		rcu_barrier();
		ktest_fail(t, __FILE__, __LINE__, "the barrier thread did not start");
		return;
	}
	let_reader_spin(); /* it took its snapshot and waits for the mutex */
	rcu_seq_start(&rcu_state.barrier_sequence);
	rcu_seq_end(&rcu_state.barrier_sequence);
	int cpu;
	for_each_possible_cpu(cpu)
		WRITE_ONCE(per_cpu_ptr(&rcu_data, cpu)->barrier_seq_snap, rcu_state.barrier_sequence);
	mutex_unlock(&rcu_state.barrier_mutex);
	KEXPECT_TRUE(t, join(&b, HZ));
	KEXPECT_FALSE(t, READ_ONCE(cb.ran));

	KEXPECT_TRUE(t, release_grace_periods(&r));
	rcu_barrier();
	KEXPECT_TRUE(t, READ_ONCE(cb.ran));
}

void fqs_delay_parameters_are_clamped(ktest *t)
{
	static const struct {
		const char *val;
		bool next;
		int ret;
		unsigned long stored;
	} cases[] = {
		{"0", true, 0, 1},   {"500", true, 0, 100},   {"7", true, 0, 7},
		{"0", false, 0, 0},  {"500", false, 0, 100},  {"0x10", false, 0, 16},
		{"x", false, -EINVAL, 42}, {"", true, -EINVAL, 42},
	};
	unsigned long saved_sched_qs = jiffies_to_sched_qs;

	for (const auto &c : cases) {
		unsigned long v = 42;
		struct kernel_param kp = {};

		kp.arg = &v;
		int ret = c.next ? param_set_next_fqs_jiffies(c.val, &kp)
				 : param_set_first_fqs_jiffies(c.val, &kp);
		KEXPECT_EQ(t, ret, c.ret);
		KEXPECT_EQ(t, v, c.stored);
	}
	WRITE_ONCE(jiffies_to_sched_qs, saved_sched_qs);
	/* The defaults derived at boot. */
	KEXPECT_EQ(t, jiffies_till_first_fqs, 1ul);
	KEXPECT_EQ(t, jiffies_till_next_fqs, 1ul);
	KEXPECT_EQ(t, jiffies_to_sched_qs, 10ul);
}

void stall_timeouts_are_clamped(ktest *t)
{
	int saved = rcu_cpu_stall_timeout;
	int saved_exp = rcu_exp_cpu_stall_timeout;

	rcu_cpu_stall_timeout = 1;
	KEXPECT_EQ(t, rcu_jiffies_till_stall_check(), 300ul);
	KEXPECT_EQ(t, rcu_cpu_stall_timeout, 3);
	rcu_cpu_stall_timeout = 1000;
	KEXPECT_EQ(t, rcu_jiffies_till_stall_check(), 30000ul);
	KEXPECT_EQ(t, rcu_cpu_stall_timeout, 300);
	rcu_cpu_stall_timeout = 21;
	KEXPECT_EQ(t, rcu_exp_jiffies_till_stall_check(), 2100ul);
	rcu_exp_cpu_stall_timeout = 1;
	KEXPECT_EQ(t, rcu_exp_jiffies_till_stall_check(), 2ul);
	KEXPECT_EQ(t, rcu_exp_cpu_stall_timeout, 20);
	rcu_cpu_stall_timeout = saved;
	rcu_exp_cpu_stall_timeout = saved_exp;
}

/* Objects of a poisoning cache: freed ones are overwritten, so one still
 * holding its pattern has not been freed. */
struct kfree_obj {
	u32 pattern[6];
	struct rcu_head rh;
};
static_assert(sizeof(struct kfree_obj) == 32);

constexpr u32 PATTERN = 0x5a5aa5a5;

bool intact(struct kfree_obj *o)
{
	for (u32 w : o->pattern)
		if (w != PATTERN)
			return false;
	return true;
}

void kfree_rcu_frees_nothing_before_the_grace_period(ktest *t)
{
	normal_gps mode;
	constexpr int N = 1019;
	struct kmem_cache *cache = kmem_cache_create("ktest-kfree-rcu", sizeof(struct kfree_obj), 0,
						     SLAB_POISON, nullptr);
	KASSERT_TRUE(t, cache != nullptr);
	static struct kfree_obj *objs[N + 2];
	struct held_reader r;

	for (int i = 0; i < N + 2; i++) {
		objs[i] = static_cast<struct kfree_obj *>(kmem_cache_alloc(cache, GFP_KERNEL));
		KASSERT_TRUE(t, objs[i] != nullptr);
		for (u32 &w : objs[i]->pattern)
			w = PATTERN;
	}

	/* A reader that started before the frees. */
	KASSERT_TRUE(t, hold_grace_periods(&r));

	/* The first object has no rcu_head: its caller may sleep, so it gets
	 * a fresh block. 1018 more fill that block, which pulls the drain in
	 * to a jiffy; one more goes with its rcu_head. */
	kvfree_rcu_mightsleep(objs[0]);
	for (int i = 1; i < N; i++)
		kfree_rcu(objs[i], rh);
	kfree_rcu(objs[N], rh);
	for (int i = 0; i < 30; i++)
		let_reader_spin();
	int kept = 0;
	for (int i = 0; i < N + 1; i++)
		kept += intact(objs[i]);
	KEXPECT_EQ(t, kept, N + 1);

	KEXPECT_TRUE(t, release_grace_periods(&r));
	/* The drain ran a jiffy after the block filled; its batch is freed
	 * after the grace period the reader held. */
	int freed = 0;
	for (int tries = 0; tries < 300 && freed < N; tries++) {
		schedule_timeout_uninterruptible(1);
		freed = 0;
		for (int i = 0; i < N; i++)
			freed += !intact(objs[i]);
	}
	KEXPECT_EQ(t, freed, N);
	kmem_cache_free(cache, objs[N + 1]);

	/* Everything goes before the cache does. */
	for (int tries = 0; tries < 1000 && intact(objs[N]); tries++)
		schedule_timeout_uninterruptible(1);
	KEXPECT_FALSE(t, intact(objs[N]));
	rcu_barrier();
	kmem_cache_destroy(cache);
}

/* The grace-period thread runs under its name. */
void grace_period_thread_runs_as_rcu_preempt(ktest *t)
{
	struct task_struct *p;
	bool found = false;

	rcu_read_lock();
	for_each_process(p)
		if (!strcmp(p->comm, "rcu_preempt"))
			found = true;
	rcu_read_unlock();
	KEXPECT_TRUE(t, found);
	KEXPECT_TRUE(t, rcu_state.gp_kthread != nullptr);
}

/* Memory code that frees through RCU waits for readers. */
struct destroy_arg {
	struct kmem_cache *cache;
};

int destroy_fn(void *arg)
{
	kmem_cache_destroy(static_cast<struct destroy_arg *>(arg)->cache);
	return 0;
}

int confirmed_calls;

void count_confirm(struct percpu_ref *)
{
	confirmed_calls++;
}

void noop_release(struct percpu_ref *) {}

void deferred_frees_of_the_memory_code_wait_for_readers(ktest *t)
{
	normal_gps mode;
	struct held_reader r;
	struct thread destroyer;

	KASSERT_TRUE(t, hold_grace_periods(&r));

	/* A per-CPU reference switches to atomic mode only after readers that
	 * saw per-CPU mode are done. */
	struct percpu_ref ref;
	confirmed_calls = 0;
	KASSERT_EQ(t, percpu_ref_init(&ref, noop_release, PERCPU_REF_ALLOW_REINIT, GFP_KERNEL), 0);
	percpu_ref_switch_to_atomic(&ref, count_confirm);

	/* A type-safe cache's slabs stay slabs until readers are done: its
	 * destruction waits for them. */
	struct destroy_arg da;
	da.cache = kmem_cache_create("ktest-typesafe", 64, 0, SLAB_TYPESAFE_BY_RCU, nullptr);
	KASSERT_TRUE(t, da.cache != nullptr);
	void *obj = kmem_cache_alloc(da.cache, GFP_KERNEL);
	KASSERT_TRUE(t, obj != nullptr);
	kmem_cache_free(da.cache, obj);
	KASSERT_TRUE(t, start(&destroyer, "ktest-destroy", destroy_fn, &da));

	for (int i = 0; i < 10; i++)
		let_reader_spin();
	KEXPECT_EQ(t, confirmed_calls, 0);
	KEXPECT_FALSE(t, finished(&destroyer));

	KEXPECT_TRUE(t, release_grace_periods(&r));
	KEXPECT_TRUE(t, join(&destroyer));
	rcu_barrier();
	KEXPECT_EQ(t, confirmed_calls, 1);
	percpu_ref_exit(&ref);
}

/* Flavours for the multi-flavour wait: each counts its calls and queues
 * on the tree flavour. */
constinit int flavour_calls[2];

void flavour_a(struct rcu_head *head, rcu_callback_t func)
{
	flavour_calls[0]++;
	call_rcu(head, func);
}

void flavour_b(struct rcu_head *head, rcu_callback_t func)
{
	flavour_calls[1]++;
	call_rcu_hurry(head, func);
}

/* Each flavour is waited for once, and with checktiny the tree flavour
 * not at all; a skipped element is left as it was. */
void multi_flavour_wait_queues_each_flavour_once(ktest *t)
{
	constexpr unsigned int UNTOUCHED = 0x77;
	struct {
		bool checktiny;
		int n;
		call_rcu_func_t funcs[3];
		int calls[2];
		bool used[3]; /* the element was queued and waited for */
	} cases[] = {
		{false, 3, {flavour_a, flavour_a, flavour_b}, {1, 1}, {true, false, true}},
		{true, 2, {call_rcu, flavour_a}, {1, 0}, {false, true}},
		{false, 2, {call_rcu, flavour_b}, {0, 1}, {true, true}},
		{false, 0, {flavour_a}, {0, 0}, {false}},
	};
	for (auto &c : cases) {
		struct rcu_synchronize rs[3];
		for (auto &r : rs)
			r.completion.done = UNTOUCHED;
		flavour_calls[0] = flavour_calls[1] = 0;
		__wait_rcu_gp(c.checktiny, c.n, c.funcs, rs);
		KEXPECT_EQ(t, flavour_calls[0], c.calls[0]);
		KEXPECT_EQ(t, flavour_calls[1], c.calls[1]);
		/* A waited-for completion was set up at 0, completed once and
		 * consumed. */
		for (int i = 0; i < 3; i++)
			KEXPECT_EQ(t, rs[i].completion.done, c.used[i] ? 0u : UNTOUCHED);
	}
}

/* Grace periods are expedited during boot and on request, nested; with
 * "rcupdate.rcu_normal" never, except while the scheduler starts. */
void expedited_and_normal_modes(ktest *t)
{
	bool normal_param = rcu_gp_is_normal();

	if (!rcu_inkernel_boot_has_ended())
		KEXPECT_TRUE(t, rcu_gp_is_expedited());
	{
		normal_gps mode;
		bool expedited_param = rcu_gp_is_expedited();
		rcu_expedite_gp();
		rcu_expedite_gp();
		KEXPECT_TRUE(t, rcu_gp_is_expedited());
		rcu_unexpedite_gp();
		KEXPECT_TRUE(t, rcu_gp_is_expedited());
		rcu_unexpedite_gp();
		KEXPECT_EQ(t, rcu_gp_is_expedited(), expedited_param);
	}

	/* While the scheduler starts, expedited grace periods stay allowed. */
	unsigned long flags;
	local_irq_save(flags);
	int active = rcu_scheduler_active;
	rcu_scheduler_active = 1;
	bool while_starting = rcu_gp_is_normal();
	rcu_scheduler_active = active;
	local_irq_restore(flags);
	KEXPECT_FALSE(t, while_starting);
	KEXPECT_EQ(t, rcu_gp_is_normal(), normal_param);
}

const ktest_case cases[] = {
	KTEST_CASE(read_side_only_counts),
	KTEST_CASE(call_rcu_runs_in_queue_order_after_a_grace_period),
	KTEST_CASE(call_rcu_refuses_a_null_function),
	KTEST_CASE(preempted_reader_holds_every_kind_of_grace_period),
	KTEST_CASE(polled_cookies),
	KTEST_CASE(expedited_grace_period_advances_its_own_counter),
	KTEST_CASE(barrier_with_nothing_queued_returns),
	KTEST_CASE(barrier_exits_early_when_a_later_barrier_finished),
	KTEST_CASE(fqs_delay_parameters_are_clamped),
	KTEST_CASE(stall_timeouts_are_clamped),
	KTEST_CASE(kfree_rcu_frees_nothing_before_the_grace_period),
	KTEST_CASE(grace_period_thread_runs_as_rcu_preempt),
	KTEST_CASE(deferred_frees_of_the_memory_code_wait_for_readers),
	KTEST_CASE(multi_flavour_wait_queues_each_flavour_once),
	KTEST_CASE(expedited_and_normal_modes),
	{},
};

} // namespace

KTEST_SUITE(rcu_tree, KTEST_LATE, cases);
