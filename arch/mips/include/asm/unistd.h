/*
 * o32 system-call numbering: numbers 4000 to 4452, one table slot each.
 */
#pragma once

#define __NR_O32_Linux          4000
#define __NR_O32_Linux_syscalls 453

#define __NR_syscall      (__NR_O32_Linux + 0)
#define __NR_exit         (__NR_O32_Linux + 1)
#define __NR_execve       (__NR_O32_Linux + 11)
#define __NR_sigreturn    (__NR_O32_Linux + 119)
#define __NR_rt_sigreturn (__NR_O32_Linux + 193)
#define __NR_restart_syscall (__NR_O32_Linux + 253)
#define __NR_execveat     (__NR_O32_Linux + 356)

/* The errno.h numbers, for the assembly entry. */
#include <uapi/asm/errno.h>
