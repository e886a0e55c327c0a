/*
 * Backtraces of CPUs on request (lock-up detectors, SysRq), and the lock
 * debugging switch crash reports turn off.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

struct cpumask;
struct pt_regs;

/* Asks the CPUs of mask (less exclude_cpu, unless it is -1) for their
 * backtraces; `raise` interrupts the others. One request at a time. */
EXTERN_C void nmi_trigger_cpumask_backtrace(const struct cpumask *mask, int exclude_cpu,
					    void (*raise)(const struct cpumask *mask));
/* On a CPU: prints its backtrace if it was asked; true then. */
EXTERN_C bool nmi_cpu_backtrace(struct pt_regs *regs);
/* True when the program counter lies in the idle loop's wait. */
EXTERN_C bool cpu_in_idle(unsigned long pc);

EXTERN_C int debug_locks;
EXTERN_C int debug_locks_silent;
/* 1 when this call switched lock debugging off and may report why. */
EXTERN_C int debug_locks_off(void);
EXTERN_C int __debug_locks_off(void);
