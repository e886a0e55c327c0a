/*
 * Exception-table entries for the routines that touch user memory. Each
 * entry is a pair of 32-bit words: the address of an instruction that may
 * fault and the address to continue at when the fault cannot be resolved.
 * The fix-ups learn the faulting address from the current task's
 * thread.cp0_baduaddr, where the page-fault path leaves it.
 */
#pragma once

#include <asm/asm-offsets.h>

/* The task pointer is the first word of thread_info. */
#ifndef TI_TASK
#define TI_TASK 0
#endif
/* Offset of thread.cp0_baduaddr within the task. The task layout defines it
 * in asm-offsets.h; until it does, the fix-ups cannot run anyway (there is
 * no page-fault path without tasks) and this stand-in keeps them assembling. */
#ifndef THREAD_BUADDR
#define THREAD_BUADDR 0
#endif

/* EXC(handler, instruction): the instruction, with its table entry. */
#define EXC(handler, ...)             \
9:	__VA_ARGS__;                  \
	.section __ex_table, "a";     \
	.word 9b, handler;            \
	.previous

/* reg := the address whose access faulted (gp holds thread_info). */
#define LOAD_FAULT_ADDR(reg)          \
	lw	reg, TI_TASK($28);    \
	lw	reg, THREAD_BUADDR(reg)
