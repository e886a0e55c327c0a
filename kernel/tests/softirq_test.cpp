/*
 * Softirqs: when a raised vector runs (bottom-half enable, hard-interrupt
 * exit), the pass limit, and the repair of a leaked preemption count. The
 * cases borrow the IRQ_POLL vector, which nothing else in this system
 * raises.
 */
#include <vorix/interrupt.h>
#include <vorix/jiffies.h>
#include <vorix/kernel_stat.h>
#include <vorix/ktest.h>
#include <vorix/sched.h>
#include <vorix/smp.h>

namespace {

constexpr unsigned int VEC = IRQ_POLL_SOFTIRQ;

constinit unsigned int runs;
constinit int count_in_action;
constinit bool reraise;
constinit bool leak;

/* The frame of the run that counts: a later run of the vector (a tick's
 * interrupt exit, the softirq thread) has another frame and is neither
 * counted nor re-raised, so a count covers exactly one pass loop. */
constinit void *counted_frame;

void test_action(struct softirq_action *)
{
	void *frame = __builtin_frame_address(0);

	if (!counted_frame)
		counted_frame = frame;
	else if (frame != counted_frame)
		return;
	runs++;
	count_in_action = preempt_count();
	if (reraise)
		raise_softirq_irqoff(VEC);
	if (leak)
		preempt_count_add(1);
}

/* The borrowed vector for one case; left unraised and unopened. */
class borrowed_vector {
public:
	borrowed_vector()
	{
		runs = 0;
		counted_frame = nullptr;
		reraise = leak = false;
		open_softirq(VEC, test_action);
	}
	~borrowed_vector()
	{
		reraise = false;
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

void a_vector_that_raises_itself_stops_after_ten_passes(ktest *t)
{
	borrowed_vector v;
	reraise = true;

	unsigned long start = jiffies;
	bool was_set = test_thread_flag(TIF_NEED_RESCHED);
	unsigned long preemptions = current->nivcsw;
	local_bh_disable();
	raise_softirq(VEC);
	local_bh_enable();
	bool tick = jiffies != start;
	/* A wake-up from a handler (RCU's, waking its grace-period thread)
	 * may make a reschedule due, and it runs at the enable. */
	bool resched = was_set || current->nivcsw != preemptions;

	/* Ten passes, unless a tick or a due reschedule cut them short. */
	if (tick || resched)
		KEXPECT_LE(t, runs, 10u);
	else
		KEXPECT_EQ(t, runs, 10u);
	/* Still pending: left to the softirq thread. A tick's interrupt exit
	 * or the task a due reschedule ran may have run it meanwhile. */
	if (!tick && !resched && jiffies == start)
		KEXPECT_TRUE(t, local_softirq_pending() & (1u << VEC) ||
				    this_cpu_ksoftirqd() != nullptr);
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
	KTEST_CASE(a_vector_that_raises_itself_stops_after_ten_passes),
	KTEST_CASE(names_follow_the_vector_numbers),
	{},
};

} // namespace

KTEST_SUITE(softirq, KTEST_LATE, cases);
