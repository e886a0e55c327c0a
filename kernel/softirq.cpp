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
#include <vorix/wait_bit.h>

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

/*
 * Tasklets. Each CPU keeps two lists (normal and high priority), appended
 * at the tail and touched only by that CPU with interrupts off. The SCHED
 * bit makes scheduling idempotent, the RUN bit keeps one tasklet off two
 * CPUs at once.
 */
namespace {

struct tasklet_head {
	struct tasklet_struct *head;
	struct tasklet_struct **tail; /* the last next field, or &head when empty */
};

DEFINE_PER_CPU(struct tasklet_head, tasklet_vec);
DEFINE_PER_CPU(struct tasklet_head, tasklet_hi_vec);

/* Appends t to this CPU's list and raises its vector; interrupts are off. */
void tasklet_enqueue_irqoff(struct tasklet_head *list, struct tasklet_struct *t, unsigned int softirq_nr)
{
	t->next = nullptr;
	*list->tail = t;
	list->tail = &t->next;
	raise_softirq_irqoff(softirq_nr);
}

void __tasklet_schedule_common(struct tasklet_struct *t, struct tasklet_head __percpu *headp,
			       unsigned int softirq_nr)
{
	unsigned long flags;

	local_irq_save(flags);
	tasklet_enqueue_irqoff(this_cpu_ptr(headp), t, softirq_nr);
	local_irq_restore(flags);
}

/* Gives up the SCHED bit before a run; false (with a warning) if nobody
 * held it, which means the list was corrupted. */
bool tasklet_clear_sched(struct tasklet_struct *t)
{
	if (test_and_clear_bit(TASKLET_STATE_SCHED, &t->state)) {
		wake_up_var(&t->state);
		return true;
	}
	WARN_ONCE(1, "tasklet SCHED state not set: %s %pS\n", t->use_callback ? "callback" : "func",
		  t->use_callback ? reinterpret_cast<void *>(t->callback) : reinterpret_cast<void *>(t->func));
	return false;
}

void tasklet_action_common(struct tasklet_head *tl_head, unsigned int softirq_nr)
{
	local_irq_disable();
	struct tasklet_struct *list = tl_head->head;
	tl_head->head = nullptr;
	tl_head->tail = &tl_head->head;
	local_irq_enable();

	while (list) {
		struct tasklet_struct *t = list;
		list = list->next;

		if (tasklet_trylock(t)) {
			if (!atomic_read(&t->count)) {
				if (tasklet_clear_sched(t)) {
					/* CALL SITE: trace_tasklet_entry(t, func) and
					 * trace_tasklet_exit(t, func) around the call once trace
					 * events exist. */
					if (t->use_callback)
						t->callback(t);
					else
						t->func(t->data);
				}
				tasklet_unlock(t);
				continue;
			}
			tasklet_unlock(t);
		}

		/* Disabled, or running on the other CPU: keep it queued. */
		local_irq_disable();
		tasklet_enqueue_irqoff(tl_head, t, softirq_nr);
		local_irq_enable();
	}
}

void tasklet_action(struct softirq_action *)
{
	tasklet_action_common(this_cpu_ptr(&tasklet_vec), TASKLET_SOFTIRQ);
}

void tasklet_hi_action(struct softirq_action *)
{
	tasklet_action_common(this_cpu_ptr(&tasklet_hi_vec), HI_SOFTIRQ);
}

} // namespace

extern "C" void __tasklet_schedule(struct tasklet_struct *t)
{
	__tasklet_schedule_common(t, &tasklet_vec, TASKLET_SOFTIRQ);
}

extern "C" void __tasklet_hi_schedule(struct tasklet_struct *t)
{
	__tasklet_schedule_common(t, &tasklet_hi_vec, HI_SOFTIRQ);
}

extern "C" void tasklet_setup(struct tasklet_struct *t, void (*callback)(struct tasklet_struct *))
{
	t->next = nullptr;
	t->state = 0;
	atomic_set(&t->count, 0);
	t->callback = callback;
	t->use_callback = true;
	t->data = 0;
}

extern "C" void tasklet_init(struct tasklet_struct *t, void (*func)(unsigned long), unsigned long data)
{
	t->next = nullptr;
	t->state = 0;
	atomic_set(&t->count, 0);
	t->func = func;
	t->use_callback = false;
	t->data = data;
}

extern "C" void tasklet_unlock(struct tasklet_struct *t)
{
	smp_mb__before_atomic();
	clear_bit(TASKLET_STATE_RUN, &t->state);
	smp_mb__after_atomic();
	wake_up_var(&t->state);
}

extern "C" void tasklet_unlock_wait(struct tasklet_struct *t)
{
	wait_var_event(&t->state, !test_bit(TASKLET_STATE_RUN, &t->state));
}

extern "C" void tasklet_unlock_spin_wait(struct tasklet_struct *t)
{
	while (test_bit(TASKLET_STATE_RUN, &t->state))
		cpu_relax();
}

extern "C" void tasklet_kill(struct tasklet_struct *t)
{
	if (in_interrupt())
		pr_notice("Attempt to kill tasklet from interrupt\n");

	/* Owning the SCHED bit keeps everybody else from scheduling it. */
	while (test_and_set_bit(TASKLET_STATE_SCHED, &t->state))
		wait_var_event(&t->state, !test_bit(TASKLET_STATE_SCHED, &t->state));

	tasklet_unlock_wait(t);
	clear_bit(TASKLET_STATE_SCHED, &t->state);
	smp_mb__after_atomic();
	wake_up_var(&t->state);
}

extern "C" void __init softirq_init(void)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		per_cpu(tasklet_vec, cpu).tail = &per_cpu(tasklet_vec, cpu).head;
		per_cpu(tasklet_hi_vec, cpu).tail = &per_cpu(tasklet_hi_vec, cpu).head;
	}
	open_softirq(TASKLET_SOFTIRQ, tasklet_action);
	open_softirq(HI_SOFTIRQ, tasklet_hi_action);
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
