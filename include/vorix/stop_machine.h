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

/* Runs fn(data) on the CPUs of cpus (null: the first online one) while
 * every online CPU spins with interrupts off; returns fn's result. */
EXTERN_C int stop_machine(cpu_stop_fn_t fn, void *data, const struct cpumask *cpus);
EXTERN_C int stop_machine_cpuslocked(cpu_stop_fn_t fn, void *data, const struct cpumask *cpus);
