/* Stack and register dumps of tasks. */
#pragma once

#include <vorix/compiler.h>

struct pt_regs;
struct task_struct;

EXTERN_C void show_regs(struct pt_regs *regs);
EXTERN_C void show_stack(struct task_struct *task, unsigned long *sp, const char *loglvl);
EXTERN_C void dump_stack(void);
EXTERN_C void dump_stack_lvl(const char *log_lvl);
EXTERN_C void dump_stack_print_info(const char *log_lvl);
EXTERN_C void show_regs_print_info(const char *log_lvl);
EXTERN_C void sched_show_task(struct task_struct *p);
EXTERN_C void dump_cpu_task(int cpu);
