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

/* Sending a signal to the current task. The signal layer provides these;
 * until it exists the trap handlers' calls end in stand-ins that report the
 * signal loudly (no user program can run yet to receive one). */
EXTERN_C void force_sig(int sig);
EXTERN_C int force_sig_fault(int sig, int code, void *addr);
