/*
 * Kernel threads for the scheduler tests, made by hand: a task record and a
 * stack set up for a first switch, forked into the scheduler with
 * sched_fork/sched_cgroup_fork and started with wake_up_new_task. The body
 * runs, then the thread dies through do_task_dead; the fixture frees it
 * once it is off its CPU. Until start-up creates PID 1, the tests run on
 * the boot CPU's idle task, which cannot sleep: it lets the threads run by
 * calling the scheduler until they are done.
 */
#pragma once

#include <asm/mipsregs.h>
#include <vorix/completion.h>
#include <vorix/gfp.h>
#include <vorix/rcupdate.h>
#include <vorix/sched.h>
#include <vorix/slab.h>
#include <vorix/string.h>

#include "../sched.h"

namespace sched_test {

struct thread {
	struct task_struct *task;
	int (*fn)(void *arg);
	void *arg;
	volatile bool finished;
};

int thread_entry(void *data);

/* A task copied from the current one, as fork would, but never queued. */
inline struct task_struct *make_task(struct thread *th, const char *name)
{
	struct task_struct *p = static_cast<struct task_struct *>(kzalloc(sizeof(*p), GFP_KERNEL));
	unsigned long stack = __get_free_pages(GFP_KERNEL | __GFP_ZERO, 1);
	if (!p || !stack) {
		kfree(p);
		if (stack)
			free_pages(stack, 1);
		return nullptr;
	}
	memcpy(p, current, sizeof(*p));
	p->stack = reinterpret_cast<void *>(stack);
	struct thread_info *ti = task_thread_info(p);
	ti->task = p;
	ti->flags = 0;
	ti->cpu = task_thread_info(current)->cpu;
	p->pid = 900;
	p->flags = PF_KTHREAD;
	p->mm = nullptr;
	p->active_mm = nullptr;
	p->kmap_ctrl.idx = 0;
	p->wake_q.next = nullptr;
	/* The copy must not carry the creator's counts. The scheduler's put of
	 * rcu_users after the last switch leaves one, so the task is never
	 * queued for freeing: the fixture frees it itself once it is off its
	 * CPU. */
	refcount_set(&p->usage, 2);
	refcount_set(&p->rcu_users, 2);
	raw_spin_lock_init(&p->pi_lock);
	p->cpus_ptr = &p->cpus_mask;
	cpumask_copy(&p->cpus_mask, cpu_possible_mask);
	p->nr_cpus_allowed = static_cast<int>(cpumask_weight(cpu_possible_mask));
	p->user_cpus_ptr = nullptr;
	p->migration_disabled = 0;
	/* The copy's read-side state is the creator's: its list entry points
	 * at the creator's (so it never looks empty) and may carry a deferred
	 * unlock. Start outside every section, queued nowhere, as fork does. */
	rcu_copy_process(p);
	/* Policy, priorities and weight are the creator's, as fork leaves
	 * them for sched_fork. */
	strscpy(p->comm, name, sizeof(p->comm));

	struct kernel_clone_args args = {};
	args.fn = thread_entry;
	args.fn_arg = th;
	if (copy_thread(p, &args) || sched_fork(0, p)) {
		free_pages(stack, 1);
		kfree(p);
		return nullptr;
	}
	sched_cgroup_fork(p, &args);
	sched_post_fork(p);
	return p;
}

/* Creates the thread without starting it, so its policy can be set first. */
inline bool create(struct thread *th, const char *name, int (*fn)(void *), void *arg)
{
	th->fn = fn;
	th->arg = arg;
	th->finished = false;
	th->task = make_task(th, name);
	return th->task != nullptr;
}

inline void start(struct thread *th)
{
	wake_up_new_task(th->task);
}

inline bool run(struct thread *th, const char *name, int (*fn)(void *), void *arg)
{
	if (!create(th, name, fn, arg))
		return false;
	start(th);
	return true;
}

/* Whether the caller is this CPU's idle task, which cannot sleep. */
inline bool on_idle_task()
{
	return current == idle_task(static_cast<int>(task_cpu(current)));
}

/* Gives up the rest of the current request, as a yield would. */
inline void yield_cpu()
{
	struct rq_flags rf;
	struct rq *rq;

	local_irq_disable();
	rq = this_rq();
	rq_lock(rq, &rf);
	if (current->sched_class->yield_task)
		current->sched_class->yield_task(rq);
	preempt_disable();
	rq_unlock_irq(rq, &rf);
	sched_preempt_enable_no_resched();
	schedule();
}

/* Lets other tasks run until cond() holds: the idle task calls the
 * scheduler in a loop; any other caller yields. */
template <typename F> inline void run_until(F cond)
{
	while (!cond()) {
		if (on_idle_task())
			schedule_preempt_disabled();
		else
			yield_cpu();
	}
}

/* Frees a thread that was created but never started. */
inline void discard(struct thread *th)
{
	struct task_struct *p = th->task;
	free_pages(reinterpret_cast<unsigned long>(p->stack), 1);
	kfree(p);
	th->task = nullptr;
}

/* Waits until the thread died and is off its CPU, then frees it. */
inline void reap(struct thread *th)
{
	struct task_struct *p = th->task;
	if (!p)
		return;
	run_until([p] { return READ_ONCE(p->__state) == TASK_DEAD && !smp_load_acquire(&p->on_cpu); });
	free_pages(reinterpret_cast<unsigned long>(p->stack), 1);
	kfree(p);
	th->task = nullptr;
}

inline int thread_entry(void *data)
{
	struct thread *th = static_cast<struct thread *>(data);
	th->fn(th->arg);
	th->finished = true;
	/* The last switch is entered with preemption off, as exit does. */
	preempt_disable();
	do_task_dead();
}

/* While start-up still runs with interrupts off (before the interrupt
 * controllers exist), keeps every interrupt line masked during the tests:
 * a switch enables interrupts, and nothing could serve one. Restores
 * Status, the interrupt state included, afterwards. */
struct quiet_irqs {
	quiet_irqs() : status(read_c0_status())
	{
		if (irqs_disabled())
			write_c0_status(status & ~0xff00u);
	}
	~quiet_irqs() { write_c0_status(status); }
	quiet_irqs(const quiet_irqs &) = delete;
	quiet_irqs &operator=(const quiet_irqs &) = delete;
	u32 status;
};

/* Runs body() on a fresh kernel thread and waits until it is done: for
 * tests of calls that may sleep, which start-up's idle task must not make. */
template <typename F> inline void on_thread(F body)
{
	quiet_irqs q;
	struct thread th;
	auto tramp = [](void *arg) -> int {
		(*static_cast<F *>(arg))();
		return 0;
	};
	if (!run(&th, "ktest-body", tramp, &body)) {
		body(); /* no memory for a thread: the caller's own context */
		return;
	}
	reap(&th);
}

} // namespace sched_test
