/*
 * CPU stoppers and stop_machine. Each CPU has a stopper thread,
 * "migration/%u", in the stop scheduling class: work handed to it runs with
 * preemption disabled and nothing else on that CPU runs meanwhile.
 * stop_machine brings every online CPU into a lock-step state machine with
 * interrupts disabled while one or more of them run a function.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/cpumask.h>
#include <vorix/list.h>

typedef int (*cpu_stop_fn_t)(void *arg);

struct cpu_stop_done;

/* One piece of work for a stopper. */
struct cpu_stop_work {
	struct list_head list; /* in the stopper's queue */
	cpu_stop_fn_t fn;
	unsigned long caller; /* who queued it, for diagnostics */
	void *arg;
	struct cpu_stop_done *done; /* null when nobody waits */
};

struct task_struct;

/* Runs fn on cpu's stopper and waits: fn's result, or -ENOENT when that
 * stopper does not take work (not started, or parked). */
EXTERN_C int stop_one_cpu(unsigned int cpu, cpu_stop_fn_t fn, void *arg);
/* Queues fn in the caller's record without waiting; false when refused. */
EXTERN_C bool stop_one_cpu_nowait(unsigned int cpu, cpu_stop_fn_t fn, void *arg,
				  struct cpu_stop_work *work_buf);
/* Both CPUs stop together; fn runs on cpu1. */
EXTERN_C int stop_two_cpus(unsigned int cpu1, unsigned int cpu2, cpu_stop_fn_t fn, void *arg);
/* Park or unpark cpu's stopper: it takes work only while unparked. */
EXTERN_C void stop_machine_park(int cpu);
EXTERN_C void stop_machine_unpark(int cpu);
EXTERN_C void print_stop_info(const char *log_lvl, struct task_struct *task);

/* Runs fn(data) on the CPUs of cpus (null: the first online one) while
 * every online CPU spins with interrupts off; returns fn's result. */
EXTERN_C int stop_machine(cpu_stop_fn_t fn, void *data, const struct cpumask *cpus);
EXTERN_C int stop_machine_cpuslocked(cpu_stop_fn_t fn, void *data, const struct cpumask *cpus);
/* The same from a CPU that is not active yet, which busy-waits. */
EXTERN_C int stop_machine_from_inactive_cpu(cpu_stop_fn_t fn, void *data, const struct cpumask *cpus);
