/* Signal numbers (MIPS numbering) and codes the trap handlers send. */
#pragma once

#include <vorix/compiler.h>

#define SIGHUP   1
#define SIGINT   2
#define SIGQUIT  3
#define SIGILL   4
#define SIGTRAP  5
#define SIGABRT  6
#define SIGEMT   7
#define SIGFPE   8
#define SIGKILL  9
#define SIGBUS   10
#define SIGSEGV  11
#define SIGSYS   12
#define SIGPIPE  13
#define SIGALRM  14
#define SIGTERM  15
#define SIGUSR1  16
#define SIGUSR2  17
#define SIGCHLD  18
#define SIGPWR   19
#define SIGWINCH 20
#define SIGURG   21
#define SIGIO    22
#define SIGSTOP  23
#define SIGTSTP  24
#define SIGCONT  25
#define SIGTTIN  26
#define SIGTTOU  27
#define SIGVTALRM 28
#define SIGPROF  29
#define SIGXCPU  30
#define SIGXFSZ  31
/* Real-time signals from 32; 128 signals in all. */
#define SIGRTMIN 32
#define _NSIG    128

#define ILL_ILLOPC 1
#define FPE_INTDIV 1
#define FPE_INTOVF 2
#define FPE_FLTDIV 3
#define FPE_FLTOVF 4
#define FPE_FLTUND 5
#define FPE_FLTRES 6
#define FPE_FLTINV 7
#define FPE_FLTUNK 14
#define TRAP_BRKPT 1
#define TRAP_HWBKPT 4
#define BUS_ADRERR 2
#define SEGV_MAPERR 1
#define SEGV_ACCERR 2

/* Sending a signal to the current task (the signal layer's). */
EXTERN_C void force_sig(int sig);
EXTERN_C int force_sig_fault(int sig, int code, void __user *addr);
