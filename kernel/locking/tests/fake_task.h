/*
 * Stand-in tasks for the lock tests: records that hold or wait for a lock
 * without running. They stay TASK_RUNNING, so waking one is the no-op it is
 * for any running task, and each holds one reference of its own, so the
 * references a wake queue takes and drops can be checked.
 */
#pragma once

#include <asm/mipsregs.h>
#include <vorix/sched.h>
#include <vorix/string.h>

inline void fake_task_init(struct task_struct *t, const char *name)
{
	memset(t, 0, sizeof(*t));
	t->__state = TASK_RUNNING;
	t->prio = DEFAULT_PRIO;
	refcount_set(&t->usage, 1);
	strscpy(t->comm, name, sizeof(t->comm));
}

/* Sets or clears a pending signal on the running task, so that an
 * interruptible wait ends before it sleeps. */
struct pending_signal {
	pending_signal() { set_thread_flag(TIF_SIGPENDING); }
	~pending_signal() { clear_thread_flag(TIF_SIGPENDING); }
	pending_signal(const pending_signal &) = delete;
	pending_signal &operator=(const pending_signal &) = delete;
};

/* The slow paths of sleeping locks turn interrupts on when they leave their
 * internal spinlock (they are only ever entered with interrupts on); this
 * keeps every interrupt line masked meanwhile, before handlers exist, and
 * puts Status back afterwards. */
struct irq_lines_masked {
	irq_lines_masked() : status(read_c0_status()) { write_c0_status(status & ~0xff00u); }
	~irq_lines_masked() { write_c0_status(status); }
	irq_lines_masked(const irq_lines_masked &) = delete;
	irq_lines_masked &operator=(const irq_lines_masked &) = delete;
	u32 status;
};
