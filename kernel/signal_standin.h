/*
 * What the signal code calls of core dumps, PID file descriptors and /proc
 * before they exist; defined weakly in signal_standin.cpp.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

struct kernel_siginfo;
struct task_struct;
struct file;
struct pid;

/* The core-dump engine's. */
EXTERN_C void do_coredump(const struct kernel_siginfo *siginfo);

/* The PID file descriptors' and /proc's: the PID a descriptor stands for,
 * or ERR_PTR(-EBADF) when it is not one of theirs. */
EXTERN_C struct pid *pidfd_pid(const struct file *file);
EXTERN_C struct pid *tgid_pidfd_to_pid(const struct file *file);
