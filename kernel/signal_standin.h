/*
 * What the signal code calls of core dumps and time accounting before they
 * exist; defined weakly in signal_standin.cpp.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

struct kernel_siginfo;
struct task_struct;

/* The core-dump engine's. */
EXTERN_C void do_coredump(const struct kernel_siginfo *siginfo);

/* CPU-time accounting: user and system time of a task in nanoseconds. */
EXTERN_C void task_cputime(struct task_struct *t, u64 *utime, u64 *stime);
