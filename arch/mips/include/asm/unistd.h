/*
 * o32 system-call numbering: numbers 4000 to 4452, one table slot each.
 */
#pragma once

#define __NR_O32_BASE          4000
#define __NR_O32_COUNT 453

#define __NR_syscall      (__NR_O32_BASE + 0)
#define __NR_exit         (__NR_O32_BASE + 1)
#define __NR_execve       (__NR_O32_BASE + 11)
#define __NR_sigreturn    (__NR_O32_BASE + 119)
#define __NR_rt_sigreturn (__NR_O32_BASE + 193)
#define __NR_restart_syscall (__NR_O32_BASE + 253)
#define __NR_execveat     (__NR_O32_BASE + 356)

/* The errno.h numbers, for the assembly entry. */
#include <uapi/asm/errno.h>
