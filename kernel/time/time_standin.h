/*
 * Calls of time keeping into other parts of the kernel that are still
 * being built. Each has one weak stand-in in time_standin.cpp; the real
 * routine replaces it, and this header and the stand-in go when it lands.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/cpumask.h>

/* CALL SITE: stop_machine, owned by the CPU stoppers. */
typedef int (*cpu_stop_fn_t)(void *arg);
EXTERN_C int stop_machine(cpu_stop_fn_t fn, void *data, const struct cpumask *cpus);

/* CALL SITE: smp_call_function_single, owned by the cross-CPU calls. */
typedef void (*smp_call_func_t)(void *info);
EXTERN_C int smp_call_function_single(int cpu, smp_call_func_t func, void *info, int wait);

/* CALL SITE: capable, owned by the capabilities. */
#define CAP_SYS_TIME 25
EXTERN_C bool capable(int cap);

/* CALL SITE: irq_set_affinity and irq_can_set_affinity, owned by the
 * interrupt requests. */
EXTERN_C int irq_set_affinity(unsigned int irq, const struct cpumask *cpumask);
EXTERN_C bool irq_can_set_affinity(unsigned int irq);

/* CALL SITE: softirq vectors, open_softirq and raise_softirq, owned by the
 * softirq code. */
enum {
	HI_SOFTIRQ = 0,
	TIMER_SOFTIRQ,
	NET_TX_SOFTIRQ,
	NET_RX_SOFTIRQ,
	BLOCK_SOFTIRQ,
	IRQ_POLL_SOFTIRQ,
	TASKLET_SOFTIRQ,
	SCHED_SOFTIRQ,
	HRTIMER_SOFTIRQ,
	RCU_SOFTIRQ,
	NR_SOFTIRQS
};
struct softirq_action {
	void (*action)(struct softirq_action *);
};
EXTERN_C void open_softirq(int nr, void (*action)(struct softirq_action *));
EXTERN_C void raise_softirq(unsigned int nr);
EXTERN_C void raise_softirq_irqoff(unsigned int nr);

/* CALL SITE: the per-tick hooks of irq_work, the scheduler and RCU. */
EXTERN_C void irq_work_tick(void);
EXTERN_C void scheduler_tick(void);
EXTERN_C void rcu_sched_clock_irq(int user);
