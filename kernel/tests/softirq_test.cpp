/*
 * Softirqs: when a raised vector runs (bottom-half enable, hard-interrupt
 * exit, the softirq thread), the pass limit and the hand-off to
 * "ksoftirqd/0", forced threading, and the repair of a leaked preemption
 * count. The cases borrow the IRQ_POLL vector, which nothing else in this
 * system raises.
 */
#include <vorix/completion.h>
#include <vorix/interrupt.h>
#include <vorix/jiffies.h>
#include <vorix/kernel_stat.h>
#include <vorix/kthread.h>
#include <vorix/ktest.h>
#include <vorix/printk.h>
#include <vorix/sched.h>
#include <vorix/smp.h>
#include <vorix/string.h>

namespace {

constexpr unsigned int VEC = IRQ_POLL_SOFTIRQ;

constexpr unsigned int MAX_RUNS = 16;

constinit unsigned int runs;
constinit int count_in_action;
constinit bool reraise;
/* With reraise: the vector raises itself until it has run this often,
 * then completes last_run. */
constinit unsigned int reraise_until;
constinit bool leak;
constinit struct task_struct *ran_in[MAX_RUNS];
/* The CPU's interrupt count when each run began. */
constinit unsigned long irqs_at_run[MAX_RUNS];
struct completion last_run;

void test_action(struct softirq_action *)
{
	if (runs < MAX_RUNS) {
		ran_in[runs] = current;
		irqs_at_run[runs] = kstat_cpu_irqs_sum(smp_processor_id());
	}
	runs++;
	count_in_action = preempt_count();
	if (reraise && (!reraise_until || runs < reraise_until))
		raise_softirq_irqoff(VEC);
	if (reraise_until && runs == reraise_until)
		complete(&last_run);
	if (leak)
		preempt_count_add(1);
}

bool is_ksoftirqd(struct task_struct *tsk)
{
	return tsk && tsk == per_cpu(ksoftirqd, smp_processor_id());
}

/* The borrowed vector for one case; left unraised and unopened. */
class borrowed_vector {
public:
	borrowed_vector()
	{
		runs = 0;
		reraise = leak = false;
		reraise_until = 0;
		memset(ran_in, 0, sizeof(ran_in));
		memset(irqs_at_run, 0, sizeof(irqs_at_run));
		init_completion(&last_run);
		open_softirq(VEC, test_action);
	}
	~borrowed_vector()
	{
		reraise = false;
		reraise_until = 0;
		unsigned long flags;
		local_irq_save(flags);
		set_softirq_pending(local_softirq_pending() & ~(1u << VEC));
		local_irq_restore(flags);
		open_softirq(VEC, nullptr);
	}
	borrowed_vector(const borrowed_vector &) = delete;
	borrowed_vector &operator=(const borrowed_vector &) = delete;
};

void raised_with_bottom_halves_off_runs_at_enable(ktest *t)
{
	borrowed_vector v;
	unsigned int before = kstat_softirqs_cpu(VEC, smp_processor_id());

	local_bh_disable();
	raise_softirq(VEC);
	KEXPECT_EQ(t, runs, 0u);
	KEXPECT_TRUE(t, local_softirq_pending() & (1u << VEC));
	local_bh_enable();
	KEXPECT_EQ(t, runs, 1u);
	KEXPECT_FALSE(t, local_softirq_pending() & (1u << VEC));
	/* Served: the processing unit, and bottom halves enabled again. */
	KEXPECT_EQ(t, count_in_action & SOFTIRQ_MASK, static_cast<int>(SOFTIRQ_OFFSET));
	KEXPECT_EQ(t, kstat_softirqs_cpu(VEC, smp_processor_id()) - before, 1u);
}

void raised_in_hard_interrupt_runs_at_its_exit(ktest *t)
{
	borrowed_vector v;
	unsigned long flags;

	local_irq_save(flags);
	irq_enter();
	raise_softirq_irqoff(VEC);
	/* Nested: nothing runs inside the interrupt. */
	do_softirq();
	unsigned int inside = runs;
	irq_exit();
	unsigned int after = runs;
	local_irq_restore(flags);

	KEXPECT_EQ(t, inside, 0u);
	KEXPECT_EQ(t, after, 1u);
	KEXPECT_EQ(t, count_in_action & HARDIRQ_MASK, 0);
}

void a_leaked_preemption_count_is_repaired(ktest *t)
{
	borrowed_vector v;
	leak = true;
	int before = preempt_count();

	u64 mark = ktest_log_mark();
	local_bh_disable();
	raise_softirq(VEC);
	local_bh_enable();
	KEXPECT_EQ(t, runs, 1u);
	KEXPECT_EQ(t, preempt_count(), before);
	KEXPECT_EQ(t, ktest_logged_since(mark, "softirq: huh, entered softirq 5 IRQ_POLL"), 1);
}

void the_softirq_thread_is_bound_to_its_cpu(ktest *t)
{
	struct task_struct *tsk = per_cpu(ksoftirqd, smp_processor_id());

	KASSERT_TRUE(t, tsk != nullptr);
	KEXPECT_STREQ(t, tsk->comm, "ksoftirqd/0");
	KEXPECT_TRUE(t, tsk->flags & PF_KTHREAD);
	KEXPECT_TRUE(t, kthread_is_per_cpu(tsk));
	KEXPECT_EQ(t, tsk->nr_cpus_allowed, 1);
	KEXPECT_EQ(t, this_cpu_ksoftirqd(), tsk);
}

void raised_from_a_task_runs_in_the_softirq_thread(ktest *t)
{
	borrowed_vector v;
	reraise = true;
	reraise_until = 1;

	/* Neither in interrupt nor with bottom halves off: only the thread
	 * is woken, and the vector runs there, unless an interrupt came
	 * first and ran it on its way out. */
	preempt_disable();
	unsigned long irqs = kstat_cpu_irqs_sum(smp_processor_id());
	raise_softirq(VEC);
	KEXPECT_FALSE(t, runs != 0 && irqs_at_run[0] == irqs);
	KEXPECT_EQ(t, READ_ONCE(this_cpu_ksoftirqd()->__state), static_cast<unsigned int>(TASK_RUNNING));
	preempt_enable();
	KASSERT_TRUE(t, wait_for_completion_timeout(&last_run, HZ) != 0);
	KEXPECT_EQ(t, runs, 1u);
	if (irqs_at_run[0] == irqs)
		KEXPECT_TRUE(t, is_ksoftirqd(ran_in[0]));
	else
		KEXPECT_TRUE(t, is_ksoftirqd(ran_in[0]) || ran_in[0] == current);
	KEXPECT_FALSE(t, local_softirq_pending() & (1u << VEC));
}

void a_self_raising_vector_goes_on_in_the_softirq_thread(ktest *t)
{
	borrowed_vector v;
	reraise = true;
	reraise_until = 15;

	unsigned int cpu = smp_processor_id();
	unsigned long irqs = kstat_cpu_irqs_sum(cpu);
	bool was_set = test_thread_flag(TIF_NEED_RESCHED);
	local_bh_disable();
	raise_softirq(VEC);
	local_bh_enable();

	KASSERT_TRUE(t, wait_for_completion_timeout(&last_run, HZ) != 0);
	bool quiet = kstat_cpu_irqs_sum(cpu) == irqs;
	KEXPECT_EQ(t, runs, 15u);
	KEXPECT_TRUE(t, ran_in[0] == current);
	/* The first call runs ten passes in this task, fewer if a tick or a
	 * due reschedule cuts it short; the rest runs in "ksoftirqd/0". An
	 * interrupt taken before the thread runs may serve some of the rest
	 * on its way out, in this task: only the runs before any interrupt
	 * count as the call's. */
	unsigned int here = 0;
	while (here < 15 && ran_in[here] == current && irqs_at_run[here] == irqs)
		here++;
	KEXPECT_LE(t, here, 10u);
	if (quiet) {
		if (!was_set)
			KEXPECT_EQ(t, here, 10u);
		KEXPECT_GE(t, here, 1u);
		KEXPECT_TRUE(t, is_ksoftirqd(ran_in[here]));
		KEXPECT_STREQ(t, ran_in[here]->comm, "ksoftirqd/0");
	} else {
		pr_info("# %lu interrupts came meanwhile: the hand-over point is not checked\n",
			kstat_cpu_irqs_sum(cpu) - irqs);
	}
}

void forced_threading_leaves_interrupt_exit_to_the_thread(ktest *t)
{
	borrowed_vector v;
	reraise = true;
	reraise_until = 1;
	int saved = force_irqthreads_key;
	unsigned long flags;

	local_irq_save(flags);
	WRITE_ONCE(force_irqthreads_key, 1);
	irq_enter();
	raise_softirq_irqoff(VEC);
	irq_exit();
	unsigned int at_exit = runs;
	local_irq_restore(flags);

	/* Still forced while the thread gets to it, or a tick's exit in
	 * between would run the vector itself. */
	bool ran = wait_for_completion_timeout(&last_run, HZ) != 0;
	WRITE_ONCE(force_irqthreads_key, saved);
	KEXPECT_EQ(t, at_exit, 0u);
	KASSERT_TRUE(t, ran);
	KEXPECT_TRUE(t, is_ksoftirqd(ran_in[0]));
}

void names_follow_the_vector_numbers(ktest *t)
{
	static const char *const want[NR_SOFTIRQS] = {
		"HI", "TIMER", "NET_TX", "NET_RX", "BLOCK", "IRQ_POLL", "TASKLET", "SCHED", "HRTIMER", "RCU",
	};
	for (unsigned int i = 0; i < NR_SOFTIRQS; i++)
		KEXPECT_STREQ(t, softirq_to_name[i], want[i]);
}

const ktest_case cases[] = {
	KTEST_CASE(raised_with_bottom_halves_off_runs_at_enable),
	KTEST_CASE(raised_in_hard_interrupt_runs_at_its_exit),
	KTEST_CASE(a_leaked_preemption_count_is_repaired),
	KTEST_CASE(the_softirq_thread_is_bound_to_its_cpu),
	KTEST_CASE(raised_from_a_task_runs_in_the_softirq_thread),
	KTEST_CASE(a_self_raising_vector_goes_on_in_the_softirq_thread),
	KTEST_CASE(forced_threading_leaves_interrupt_exit_to_the_thread),
	KTEST_CASE(names_follow_the_vector_numbers),
	{},
};

} // namespace

KTEST_SUITE(softirq, KTEST_LATE, cases);
