/*
 * What the signal code calls of core dumps before they
 * exist; defined weakly in signal_standin.cpp.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

struct kernel_siginfo;
struct task_struct;

/* The core-dump engine's. */
EXTERN_C void do_coredump(const struct kernel_siginfo *siginfo);
