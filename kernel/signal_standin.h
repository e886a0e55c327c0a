/*
 * What the signal code calls of the scheduler, exit, wait, core dumps and
 * time accounting before they exist; defined weakly in signal_standin.cpp.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

struct kernel_siginfo;
struct task_struct;

/* The scheduler's. */
EXTERN_C int wake_up_state(struct task_struct *p, unsigned int state);
EXTERN_C void kick_process(struct task_struct *p);
EXTERN_C int task_curr(const struct task_struct *p);
/* A special (stopped or traced) sleep state that only its own wake-up ends. */
EXTERN_C void set_special_state_standin(unsigned int state);

/* Exit's and wait's. */
EXTERN_C int is_current_pgrp_orphaned(void);
EXTERN_C void __wake_up_parent(struct task_struct *p, struct task_struct *parent);

/* The core-dump engine's. */
EXTERN_C void do_coredump(const struct kernel_siginfo *siginfo);

/* CPU-time accounting: user and system time of a task in nanoseconds. */
EXTERN_C void task_cputime(struct task_struct *t, u64 *utime, u64 *stime);
