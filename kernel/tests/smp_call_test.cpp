/*
 * Cross-CPU function calls on the one online CPU: calls to itself, refused
 * targets, record locking, and the order in which a CPU drains its list.
 */
#include <vorix/errno.h>
#include <vorix/irq_work.h>
#include <vorix/ktest.h>
#include <vorix/percpu.h>
#include <vorix/sched.h>
#include <vorix/timer.h>
#include <vorix/smp.h>
#include <vorix/string.h>

DECLARE_PER_CPU_SHARED_ALIGNED(struct llist_head, call_single_queue);

namespace {

constinit unsigned int calls;
constinit bool irqs_were_off;
constinit char order[8];
constinit unsigned int norder;
constinit unsigned int flags_seen;

void count_call(void *)
{
	calls++;
	irqs_were_off = irqs_disabled();
}

void calls_to_this_cpu_run_at_once(ktest *t)
{
	int cpu = get_cpu();
	put_cpu();

	for (int wait = 0; wait < 2; wait++) {
		calls = 0;
		irqs_were_off = false;
		KEXPECT_EQ(t, smp_call_function_single(cpu, count_call, nullptr, wait), 0);
		KEXPECT_EQ(t, calls, 1u);
		KEXPECT_TRUE(t, irqs_were_off);
	}

	calls = 0;
	call_single_data_t csd = CSD_INIT(count_call, nullptr);
	KEXPECT_EQ(t, smp_call_function_single_async(cpu, &csd), 0);
	KEXPECT_EQ(t, calls, 1u);
	KEXPECT_EQ(t, csd.node.u_flags, 0u);

	calls = 0;
	on_each_cpu(count_call, nullptr, 1);
	KEXPECT_EQ(t, calls, num_online_cpus());
	KEXPECT_EQ(t, smp_call_function_any(cpumask_of(cpu), count_call, nullptr, 1), 0);
	KEXPECT_EQ(t, smp_call_on_cpu(static_cast<unsigned int>(cpu), [](void *) { return 7; }, nullptr, false), 7);
}

constinit struct task_struct *worker_seen;

int note_worker(void *arg)
{
	worker_seen = current;
	/* Process context: sleeping is allowed. */
	might_sleep();
	schedule_timeout_uninterruptible(1);
	return static_cast<int>(reinterpret_cast<unsigned long>(arg));
}

void a_call_on_a_cpu_runs_in_one_of_its_workers(ktest *t)
{
	int cpu = get_cpu();
	put_cpu();

	worker_seen = nullptr;
	KEXPECT_EQ(t, smp_call_on_cpu(static_cast<unsigned int>(cpu), note_worker,
				      reinterpret_cast<void *>(-3), true), -3);
	KASSERT_TRUE(t, worker_seen != nullptr);
	KEXPECT_TRUE(t, worker_seen != current);
	KEXPECT_TRUE(t, worker_seen->flags & PF_KTHREAD);
	KEXPECT_EQ(t, task_cpu(worker_seen), static_cast<unsigned int>(cpu));
}

void offline_and_unknown_cpus_are_refused(ktest *t)
{
	if (num_online_cpus() > 1) {
		ktest_skip(t, "every possible CPU is online");
		return;
	}
	calls = 0;
	static const int targets[] = {1, 5, -1};
	for (int target : targets) {
		KEXPECT_EQ(t, smp_call_function_single(target, count_call, nullptr, 1), -ENXIO);
		/* The per-CPU record came back unlocked: a second call works. */
		KEXPECT_EQ(t, smp_call_function_single(target, count_call, nullptr, 0), -ENXIO);
	}
	KEXPECT_EQ(t, calls, 0u);
	KEXPECT_EQ(t, smp_call_function_any(cpumask_of(1), count_call, nullptr, 1), -ENXIO);
	KEXPECT_EQ(t, smp_call_on_cpu(1, [](void *) { return 7; }, nullptr, false), -ENXIO);

	/* No other CPU: these find nobody to call or kick. */
	smp_call_function(count_call, nullptr, 1);
	kick_all_cpus_sync();
	wake_up_all_idle_cpus();
	KEXPECT_EQ(t, calls, 0u);
}

void an_async_record_still_in_flight_is_busy(ktest *t)
{
	call_single_data_t csd = CSD_INIT(count_call, nullptr);
	csd.node.u_flags = CSD_FLAG_LOCK;
	calls = 0;
	KEXPECT_EQ(t, smp_call_function_single_async(smp_processor_id(), &csd), -EBUSY);
	KEXPECT_EQ(t, csd.node.u_flags, static_cast<unsigned int>(CSD_FLAG_LOCK));
	KEXPECT_EQ(t, calls, 0u);
}

bool reject_all(int, void *)
{
	return false;
}

void a_filter_can_turn_every_cpu_down(ktest *t)
{
	calls = 0;
	preempt_disable();
	smp_call_function_many_cond(cpu_online_mask, count_call, nullptr, SCF_WAIT | SCF_RUN_LOCAL, reject_all);
	preempt_enable();
	KEXPECT_EQ(t, calls, 0u);
	on_each_cpu_cond_mask(reject_all, count_call, nullptr, true, cpu_online_mask);
	KEXPECT_EQ(t, calls, 0u);
}

void record_irq_work(struct irq_work *)
{
	if (norder < sizeof(order) - 1)
		order[norder++] = 'w';
}

/* The idle loop's drain: synchronous calls first, then the rest in arrival
 * order; a synchronous record stays locked while its function runs, an
 * asynchronous one is unlocked before. */
void the_drain_runs_synchronous_calls_first(ktest *t)
{
	static call_single_data_t a, s, b;
	static struct irq_work w = IRQ_WORK_INIT(record_irq_work);
	/* Each record's function gets the record itself to look at. */
	smp_call_func_t note = [](void *arg) {
		auto *csd = static_cast<call_single_data_t *>(arg);
		char c = csd == &a ? 'a' : csd == &s ? 's' : 'b';
		if (norder < sizeof(order) - 1)
			order[norder++] = c;
		if (csd->node.u_flags & CSD_FLAG_LOCK)
			flags_seen |= 1u << (norder - 1);
	};
	a = CSD_INIT(note, &a);
	s = CSD_INIT(note, &s);
	b = CSD_INIT(note, &b);
	a.node.u_flags = CSD_FLAG_LOCK | CSD_TYPE_ASYNC;
	s.node.u_flags = CSD_FLAG_LOCK | CSD_TYPE_SYNC;
	b.node.u_flags = CSD_FLAG_LOCK | CSD_TYPE_ASYNC;
	atomic_set(&w.node.a_flags, IRQ_WORK_CLAIMED | CSD_TYPE_IRQ_WORK);

	norder = 0;
	flags_seen = 0;
	memset(order, 0, sizeof(order));
	unsigned long flags;
	local_irq_save(flags);
	struct llist_head *q = this_cpu_ptr(&call_single_queue);
	llist_add(&a.node.llist, q);
	llist_add(&s.node.llist, q);
	llist_add(&w.node.llist, q);
	llist_add(&b.node.llist, q);
	local_irq_restore(flags);

	flush_smp_call_function_queue();
	KEXPECT_STREQ(t, order, "sawb");
	/* Only the synchronous record was still locked in its function. */
	KEXPECT_EQ(t, flags_seen, 1u);
	KEXPECT_EQ(t, a.node.u_flags | s.node.u_flags | b.node.u_flags, 0u);
	KEXPECT_FALSE(t, irq_work_is_busy(&w));
	KEXPECT_TRUE(t, llist_empty(this_cpu_ptr(&call_single_queue)));
}

const ktest_case cases[] = {
	KTEST_CASE(calls_to_this_cpu_run_at_once),
	KTEST_CASE(a_call_on_a_cpu_runs_in_one_of_its_workers),
	KTEST_CASE(offline_and_unknown_cpus_are_refused),
	KTEST_CASE(an_async_record_still_in_flight_is_busy),
	KTEST_CASE(a_filter_can_turn_every_cpu_down),
	KTEST_CASE(the_drain_runs_synchronous_calls_first),
	{},
};

} // namespace

KTEST_SUITE(smp_call, KTEST_LATE, cases);
