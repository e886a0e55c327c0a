/*
 * Processor numbers and cross-CPU function calls.
 *
 * A call to another CPU is a small record queued on that CPU's lock-less
 * list; the interrupt that drains the list runs the function in that CPU's
 * interrupt context. Every task's thread_info records the processor it
 * runs on, so the processor number stays right on two processors.
 */
#pragma once

#include <asm/thread_info.h>
#include <vorix/compiler.h>
#include <vorix/cpumask.h>
#include <vorix/preempt.h>
#include <vorix/smp_types.h>
#include <vorix/threads.h>

#define raw_smp_processor_id() ((int)current_thread_info()->cpu)
/* Meaningful only while the caller cannot migrate (preemption disabled). */
#define smp_processor_id()     raw_smp_processor_id()

/* The current CPU, kept until put_cpu. */
#define get_cpu()                           \
	({                                  \
		preempt_disable();          \
		smp_processor_id();         \
	})
#define put_cpu() preempt_enable()

/* Step 10 of start-up: the back end's boot-processor hook; processor 0 is
 * possible and online. */
EXTERN_C void smp_prepare_boot_cpu(void);

typedef void (*smp_call_func_t)(void *info);
typedef bool (*smp_cond_func_t)(int cpu, void *info);

/* One request to run func(info) on another CPU; owned by its sender from
 * locking it until the target unlocks it. */
struct __call_single_data {
	struct __call_single_node node;
	smp_call_func_t func;
	void *info;
} __aligned(16);
typedef struct __call_single_data call_single_data_t;

#define CSD_INIT(_func, _info) \
	{.node = CSD_INIT_NODE(0), .func = (_func), .info = (_info)}
#define INIT_CSD(_csd, _func, _info)                          \
	do {                                                  \
		*(_csd) = (call_single_data_t)CSD_INIT((_func), (_info)); \
	} while (0)

/* Flags of smp_call_function_many_cond. */
#define SCF_WAIT      (1U << 0)
#define SCF_RUN_LOCAL (1U << 1)

EXTERN_C int smp_call_function_single(int cpu, smp_call_func_t func, void *info, int wait);
EXTERN_C int smp_call_function_single_async(int cpu, call_single_data_t *csd);
EXTERN_C int smp_call_function_any(const struct cpumask *mask, smp_call_func_t func, void *info, int wait);
EXTERN_C void smp_call_function_many_cond(const struct cpumask *mask, smp_call_func_t func, void *info,
					  unsigned int scf_flags, smp_cond_func_t cond_func);
EXTERN_C void smp_call_function_many(const struct cpumask *mask, smp_call_func_t func, void *info,
				     bool wait);
EXTERN_C void smp_call_function(smp_call_func_t func, void *info, int wait);
EXTERN_C void on_each_cpu_cond_mask(smp_cond_func_t cond_func, smp_call_func_t func, void *info,
				    bool wait, const struct cpumask *mask);
EXTERN_C void kick_all_cpus_sync(void);
EXTERN_C void wake_up_all_idle_cpus(void);
EXTERN_C int smp_call_on_cpu(unsigned int cpu, int (*func)(void *), void *par, bool phys);

static inline void on_each_cpu(smp_call_func_t func, void *info, int wait)
{
	on_each_cpu_cond_mask(nullptr, func, info, wait, cpu_online_mask);
}
static inline void on_each_cpu_mask(const struct cpumask *mask, smp_call_func_t func, void *info,
				    bool wait)
{
	on_each_cpu_cond_mask(nullptr, func, info, wait, mask);
}

/* The receiving side: the call-function interrupt's handler, and the
 * drains of the idle loop and the migration stopper. */
EXTERN_C void generic_smp_call_function_single_interrupt(void);
EXTERN_C void flush_smp_call_function_queue(void);
EXTERN_C void __smp_call_single_queue(int cpu, struct llist_node *node);

/* CPU hot-plug callbacks of the call-function data. */
EXTERN_C int smpcfd_prepare_cpu(unsigned int cpu);
EXTERN_C int smpcfd_dead_cpu(unsigned int cpu);
EXTERN_C int smpcfd_dying_cpu(unsigned int cpu);

/* Start-up. */
EXTERN_C void call_function_init(void);
EXTERN_C void smp_init(void);
EXTERN_C void idle_threads_init(void);
EXTERN_C void idle_thread_set_boot_cpu(void);
EXTERN_C void bringup_nonboot_cpus(unsigned int max_cpus);
EXTERN_C unsigned int setup_max_cpus;

/* The platform's inter-processor interrupts for the call-function list. */
EXTERN_C void arch_send_call_function_single_ipi(int cpu);
EXTERN_C void arch_send_call_function_ipi_mask(const struct cpumask *mask);
