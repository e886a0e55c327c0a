/*
 * What the signal code calls of exit, wait, core dumps and time
 * accounting before they exist; defined weakly in signal_standin.cpp.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

struct kernel_siginfo;
struct task_struct;

/* Exit's and wait's. */
EXTERN_C int is_current_pgrp_orphaned(void);
EXTERN_C void __wake_up_parent(struct task_struct *p, struct task_struct *parent);

/* The core-dump engine's. */
EXTERN_C void do_coredump(const struct kernel_siginfo *siginfo);

/* CPU-time accounting: user and system time of a task in nanoseconds. */
EXTERN_C void task_cputime(struct task_struct *t, u64 *utime, u64 *stime);
