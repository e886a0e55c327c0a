/*
 * The back end through which the board starts secondary processors and
 * sends inter-processor interrupts. The board registers one table during its
 * set-up; the uniprocessor one makes only the boot processor possible.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/cpumask.h>

struct task_struct;

/* Inter-processor interrupt actions. */
#define SMP_RESCHEDULE_YOURSELF 0x1
#define SMP_CALL_FUNCTION       0x2

struct plat_smp_ops {
	void (*send_ipi_single)(int cpu, unsigned int action);
	void (*send_ipi_mask)(const struct cpumask *mask, unsigned int action);
	void (*init_secondary)(void);
	void (*smp_finish)(void);
	int (*boot_secondary)(int cpu, struct task_struct *idle);
	void (*smp_setup)(void);
	void (*prepare_cpus)(unsigned int max_cpus);
	void (*prepare_boot_cpu)(void); /* may be absent */
};

/* The registered table; written once by the board's set-up. */
EXTERN_C const struct plat_smp_ops *mp_ops;
EXTERN_C const struct plat_smp_ops up_smp_ops;

EXTERN_C void register_smp_ops(const struct plat_smp_ops *ops);

/* The back end's view of the possible processors (step 5 of setup_arch). */
static inline void plat_smp_setup(void)
{
	if (mp_ops && mp_ops->smp_setup)
		mp_ops->smp_setup();
}

/* Threads per core that "smt="/"nosmt" allow; -1 when not limited. */
EXTERN_C int smp_max_threads;

EXTERN_C int early_smt(char *s);
EXTERN_C int early_nosmt(char *s);
