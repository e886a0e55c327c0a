/*
 * Softirqs, bottom-half control and the hard-interrupt bracket.
 *
 * A softirq runs on the CPU that raised it, with interrupts enabled and
 * without sleeping: at hard-interrupt exit, when bottom halves are enabled
 * again, or in the CPU's "ksoftirqd/%u" once one call has done enough. The
 * pending mask of a CPU is changed only by that CPU with interrupts off;
 * the processing unit in the preemption count keeps a nested attempt out.
 */
#define pr_fmt(fmt) "softirq: " fmt

#include <vorix/bug.h>
#include <vorix/context_tracking.h>
#include <vorix/cpuhotplug.h>
#include <vorix/init.h>
#include <vorix/interrupt.h>
#include <vorix/irq.h>
#include <vorix/jiffies.h>
#include <vorix/kallsyms.h>
#include <vorix/kernel_stat.h>
#include <vorix/printk.h>
#include <vorix/rcupdate.h>
#include <vorix/sched.h>
#include <vorix/smp.h>
#include <vorix/smpboot.h>

DEFINE_PER_CPU_ALIGNED(irq_cpustat_t, irq_stat);
DEFINE_PER_CPU(struct task_struct *, ksoftirqd);

extern "C" {

const char *const softirq_to_name[NR_SOFTIRQS] = {
	"HI", "TIMER", "NET_TX", "NET_RX", "BLOCK", "IRQ_POLL", "TASKLET", "SCHED", "HRTIMER", "RCU",
};

/* The tick learns that an idle CPU took an interrupt. */
void tick_irq_enter(void);

} // extern "C"

namespace {

/* Filled at start-up by open_softirq, read-only afterwards. */
constinit struct softirq_action softirq_vec[NR_SOFTIRQS] = {};

/* At most this many passes over the pending mask in one call, and none
 * started once the next tick has come. */
constexpr int MAX_SOFTIRQ_RESTART = 10;
constexpr unsigned long MAX_SOFTIRQ_TIME = 1; /* jiffies */

void wakeup_softirqd(void)
{
	struct task_struct *tsk = __this_cpu_read(ksoftirqd);

	if (tsk)
		wake_up_process(tsk);
}

void handle_softirqs(bool ksirqd)
{
	unsigned long end = jiffies + MAX_SOFTIRQ_TIME;
	unsigned long old_flags = current->flags;
	int max_restart = MAX_SOFTIRQ_RESTART;

	/* Softirqs are not the allocation context of the task they
	 * interrupted: no access to the emergency reserves. */
	current->flags &= ~PF_MEMALLOC;

	unsigned int pending = local_softirq_pending();
	preempt_count_add(SOFTIRQ_OFFSET);

restart:
	set_softirq_pending(0);
	local_irq_enable();

	for (unsigned int vec_nr = 0; pending; vec_nr++, pending >>= 1) {
		if (!(pending & 1))
			continue;

		struct softirq_action *h = &softirq_vec[vec_nr];
		int prev_count = preempt_count();

		kstat_incr_softirqs_this_cpu(vec_nr);
		/* CALL SITE: trace_softirq_entry(vec_nr) once trace events exist. */
		h->action(h);
		/* CALL SITE: trace_softirq_exit(vec_nr) once trace events exist. */
		if (unlikely(prev_count != preempt_count())) {
			pr_err("huh, entered softirq %u %s %p with preempt_count %08x, exited with %08x?\n",
			       vec_nr, softirq_to_name[vec_nr], reinterpret_cast<void *>(h->action),
			       prev_count, preempt_count());
			preempt_count_set(prev_count);
		}
	}

	if (ksirqd)
		rcu_softirq_qs();

	local_irq_disable();

	pending = local_softirq_pending();
	if (pending) {
		if (time_before(jiffies, end) && !need_resched() && --max_restart)
			goto restart;
		wakeup_softirqd();
	}

	preempt_count_sub(SOFTIRQ_OFFSET);
	WARN_ON_ONCE(in_interrupt());
	current->flags = (current->flags & ~PF_MEMALLOC) | (old_flags & PF_MEMALLOC);
}

} // namespace

extern "C" void open_softirq(int nr, void (*action)(struct softirq_action *))
{
	softirq_vec[nr].action = action;
}

extern "C" void __raise_softirq_irqoff(unsigned int nr)
{
	/* CALL SITE: trace_softirq_raise(nr) once trace events exist. */
	or_softirq_pending(1u << nr);
}

extern "C" void raise_softirq_irqoff(unsigned int nr)
{
	__raise_softirq_irqoff(nr);

	/* In interrupt or with bottom halves off the softirq runs on the way
	 * out; otherwise only the softirq thread will get to it soon. */
	if (!in_interrupt())
		wakeup_softirqd();
}

extern "C" void raise_softirq(unsigned int nr)
{
	unsigned long flags;

	local_irq_save(flags);
	raise_softirq_irqoff(nr);
	local_irq_restore(flags);
}

extern "C" void __do_softirq(void)
{
	handle_softirqs(false);
}

extern "C" void do_softirq(void)
{
	unsigned long flags;

	if (in_interrupt())
		return;

	local_irq_save(flags);
	if (local_softirq_pending())
		handle_softirqs(false);
	local_irq_restore(flags);
}

extern "C" void __local_bh_enable_ip(unsigned long ip, unsigned int cnt)
{
	(void)ip;
	WARN_ON_ONCE(in_hardirq());

	/* Keep preemption off until the softirqs have run. */
	preempt_count_sub(static_cast<int>(cnt) - 1);

	if (unlikely(!in_interrupt() && local_softirq_pending()))
		do_softirq();

	preempt_count_dec();
	preempt_check_resched();
}

extern "C" void _local_bh_enable(void)
{
	WARN_ON_ONCE(in_hardirq());
	preempt_count_sub(SOFTIRQ_DISABLE_OFFSET);
}

extern "C" void irq_enter_rcu(void)
{
	__irq_enter_raw();
	if (is_idle_task(current) && irq_count() == HARDIRQ_OFFSET)
		tick_irq_enter();
}

extern "C" void irq_enter(void)
{
	/* An interrupt of an idle CPU makes RCU watch it again. */
	ct_irq_enter();
	irq_enter_rcu();
}

extern "C" void irq_exit_rcu(void)
{
	/* The interrupt paths come here with interrupts off already. */
	if (!irqs_disabled())
		local_irq_disable();
	__irq_exit_raw();
	if (!in_interrupt() && local_softirq_pending()) {
		if (force_irqthreads() && __this_cpu_read(ksoftirqd))
			wakeup_softirqd();
		else
			handle_softirqs(false);
	}
}

extern "C" void irq_exit(void)
{
	irq_exit_rcu();
	ct_irq_exit();
}

extern "C" int ksoftirqd_should_run(unsigned int)
{
	return local_softirq_pending();
}

extern "C" void run_ksoftirqd(unsigned int)
{
	local_irq_disable();
	if (local_softirq_pending()) {
		handle_softirqs(true);
		local_irq_enable();
		cond_resched();
		return;
	}
	local_irq_enable();
}

namespace {

constinit struct smp_hotplug_thread softirq_threads = {
	.store = &ksoftirqd,
	.thread_should_run = ksoftirqd_should_run,
	.thread_fn = run_ksoftirqd,
	.thread_comm = "ksoftirqd/%u",
};

int __init spawn_ksoftirqd(void)
{
	/* The state a dead CPU's softirqs would be taken over in; nothing
	 * to call while only this CPU runs. */
	BUG_ON(cpuhp_setup_state_nocalls(CPUHP_SOFTIRQ_DEAD, "softirq:dead", nullptr, nullptr));
	BUG_ON(smpboot_register_percpu_thread(&softirq_threads));
	return 0;
}
early_initcall(spawn_ksoftirqd);

} // namespace

extern "C" void __init softirq_init(void)
{
	/* CALL SITE: empty every possible CPU's tasklet lists and open the
	 * TASKLET and HI vectors with tasklet_action and tasklet_hi_action once
	 * tasklets exist. Nothing raises those vectors before then. */
}

/* Platform hooks of the interrupt start-up: nothing to do on this board. */
extern "C" int __init arch_probe_nr_irqs(void)
{
	return 0;
}

extern "C" int __init arch_early_irq_init(void)
{
	return 0;
}

extern "C" unsigned int arch_dynirq_lower_bound(unsigned int from)
{
	return from;
}
