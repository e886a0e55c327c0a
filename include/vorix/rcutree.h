/*
 * Tree RCU's hooks for the rest of the kernel: CPU hot-plug steps, the
 * deferred quiescent-state report of context tracking, diagnostics.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

struct task_struct;

EXTERN_C void rcu_preempt_deferred_qs(struct task_struct *t);
EXTERN_C int rcutree_prepare_cpu(unsigned int cpu);
EXTERN_C void rcu_cpu_starting(unsigned int cpu);
EXTERN_C int rcutree_online_cpu(unsigned int cpu);
EXTERN_C int rcutree_offline_cpu(unsigned int cpu);
EXTERN_C int rcutree_dying_cpu(unsigned int cpu);
EXTERN_C int rcutree_dead_cpu(unsigned int cpu);
EXTERN_C void rcu_report_dead(unsigned int cpu);
EXTERN_C bool rcu_cpu_online(int cpu);
EXTERN_C bool rcu_cpu_beenfullyonline(int cpu);
EXTERN_C int rcu_needs_cpu(void);
EXTERN_C void rcu_request_urgent_qs_task(struct task_struct *t);
EXTERN_C int rcu_is_cpu_rrupt_from_idle(void);

EXTERN_C unsigned long rcu_get_gp_seq(void);
EXTERN_C unsigned long rcu_exp_batches_completed(void);
EXTERN_C int rcu_get_gp_kthreads_prio(void);
EXTERN_C void rcutorture_get_gp_data(int test_type, int *flags, unsigned long *gp_seq);

/* Stall reporting. */
EXTERN_C void rcu_cpu_stall_reset(void);
EXTERN_C void rcu_sysrq_start(void);
EXTERN_C void rcu_sysrq_end(void);
EXTERN_C void show_rcu_gp_kthreads(void);
EXTERN_C bool rcu_gp_might_be_stalled(void);
EXTERN_C int rcu_cpu_stall_suppress;
EXTERN_C int rcu_cpu_stall_timeout;
