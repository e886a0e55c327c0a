/*
 * Sizes and offsets shared by assembly and C++: the one place they are
 * written. The C++ side checks each one against the structure it describes
 * with static_assert (asm/ptrace.h, asm/thread_info.h, asm/processor.h,
 * vorix/sched.h), so a layout change that forgets this file fails the build.
 */
#pragma once

#define THREAD_SIZE  8192 /* kernel stack per task, thread_info at its base */
#define THREAD_MASK  (THREAD_SIZE - 1)
#define IRQ_STACK_SIZE THREAD_SIZE
/* Left free above the user frame at the top of every kernel stack. */
#define KERNEL_STACK_GAP 32
/* The kernelsp value of a task: its stack top minus the free gap. */
#define KERNEL_STACK_TOP_OFFSET (THREAD_SIZE - KERNEL_STACK_GAP) /* 8160 */
/* Where the interrupt entry puts the interrupted stack pointer. */
#define IRQ_STACK_START (IRQ_STACK_SIZE - 16) /* 8176 */

/* struct pt_regs, the exception register frame */
#define PT_SIZE     184
#define PT_R0       32
#define PT_R1       36
#define PT_R2       40
#define PT_R3       44
#define PT_R4       48
#define PT_R5       52
#define PT_R6       56
#define PT_R7       60
#define PT_R8       64
#define PT_R9       68
#define PT_R10      72
#define PT_R11      76
#define PT_R12      80
#define PT_R13      84
#define PT_R14      88
#define PT_R15      92
#define PT_R16      96
#define PT_R17      100
#define PT_R18      104
#define PT_R19      108
#define PT_R20      112
#define PT_R21      116
#define PT_R22      120
#define PT_R23      124
#define PT_R24      128
#define PT_R25      132
#define PT_R26      136
#define PT_R27      140
#define PT_R28      144
#define PT_R29      148
#define PT_R30      152
#define PT_R31      156
#define PT_STATUS   160
#define PT_HI       164
#define PT_LO       168
#define PT_BVADDR   172
#define PT_CAUSE    176
#define PT_EPC      180

/* struct thread_info, at the base of every kernel stack */
#define TI_SIZE     28
#define TI_TASK     0
#define TI_FLAGS    4
#define TI_TP_VALUE 8
#define TI_CPU      12
#define TI_PRE_COUNT 16
#define TI_REGS     20
#define TI_SYSCALL  24

/* struct task_struct and its thread_struct: offsets from the task, as the
 * context switch and the fix-ups address them */
#define TASK_STATE    0
#define TASK_STACK    4
#define TASK_FLAGS    8
#define TASK_THREAD   48
#define THREAD_REG16  (TASK_THREAD + 0)
#define THREAD_REG17  (TASK_THREAD + 4)
#define THREAD_REG18  (TASK_THREAD + 8)
#define THREAD_REG19  (TASK_THREAD + 12)
#define THREAD_REG20  (TASK_THREAD + 16)
#define THREAD_REG21  (TASK_THREAD + 20)
#define THREAD_REG22  (TASK_THREAD + 24)
#define THREAD_REG23  (TASK_THREAD + 28)
#define THREAD_REG29  (TASK_THREAD + 32)
#define THREAD_REG30  (TASK_THREAD + 36)
#define THREAD_REG31  (TASK_THREAD + 40)
#define THREAD_STATUS (TASK_THREAD + 44)
#define THREAD_FPU    (TASK_THREAD + 48) /* struct mips_fpu_struct, 8-byte aligned */
#define THREAD_FPR0   THREAD_FPU
#define THREAD_FCR31  (THREAD_FPU + 256)
#define THREAD_BVADDR (TASK_THREAD + 384)
#define THREAD_BUADDR (TASK_THREAD + 388)
#define THREAD_ECODE  (TASK_THREAD + 392)
#define THREAD_TRAPNO (TASK_THREAD + 396)
