/*
 * Per-task low-level information at the base of each 8 KiB kernel stack.
 * The entry code finds it by clearing the low 13 bits of the stack pointer
 * and keeps its address in gp while in the kernel; its layout is shared with
 * the assembly routines through asm/asm-offsets.h.
 */
#pragma once

#include <asm/asm-offsets.h>
#ifndef __ASSEMBLER__
#include <vorix/compiler.h>
#include <vorix/types.h>
#endif

/* Thread flag bits of thread_info.flags. */
#define TIF_SIGPENDING        1  /* a signal is pending */
#define TIF_NEED_RESCHED      2  /* rescheduling is needed */
#define TIF_SYSCALL_AUDIT     3  /* system-call work; nothing sets it here */
#define TIF_SECCOMP           4  /* seccomp filtering of system calls */
#define TIF_NOTIFY_RESUME     5  /* notify-resume work is pending */
#define TIF_UPROBE            6  /* a uprobe needs handling on return */
#define TIF_NOTIFY_SIGNAL     7  /* a notify-signal request is pending */
#define TIF_RESTORE_SIGMASK   9  /* restore the saved signal mask after delivery */
#define TIF_USEDFPU           16 /* the FP context is live in the FPU */
#define TIF_NOHZ              19 /* system-call work; nothing sets it here */
#define TIF_FIXADE            20 /* fix up unaligned accesses */
#define TIF_LOGADE            21 /* log fixed-up unaligned accesses */
#define TIF_FPUBOUND          24 /* bound to the processors that have an FPU */
#define TIF_LOAD_WATCH        25 /* uses the watch registers */
#define TIF_SYSCALL_TRACEPOINT 26 /* system-call trace events */
#define TIF_32BIT_FPREGS      27 /* 32-bit FP registers (Status.FR = 0) */
#define TIF_HYBRID_FPREGS     28 /* hybrid FP register mode (Config5.FRE) */
#define TIF_USEDMSA           29 /* cleared for new threads; nothing sets it here */
#define TIF_MSA_CTX_LIVE      30 /* cleared for new threads and by exec */
#define TIF_SYSCALL_TRACE     31 /* system-call tracing by a tracer */

#ifdef __ASSEMBLER__
#define _TIF_BIT(n) (1 << (n))
#else
#define _TIF_BIT(n) (1u << (n))
#endif

#define _TIF_SIGPENDING        _TIF_BIT(TIF_SIGPENDING)
#define _TIF_NEED_RESCHED      _TIF_BIT(TIF_NEED_RESCHED)
#define _TIF_SYSCALL_AUDIT     _TIF_BIT(TIF_SYSCALL_AUDIT)
#define _TIF_SECCOMP           _TIF_BIT(TIF_SECCOMP)
#define _TIF_NOTIFY_RESUME     _TIF_BIT(TIF_NOTIFY_RESUME)
#define _TIF_UPROBE            _TIF_BIT(TIF_UPROBE)
#define _TIF_NOTIFY_SIGNAL     _TIF_BIT(TIF_NOTIFY_SIGNAL)
#define _TIF_RESTORE_SIGMASK   _TIF_BIT(TIF_RESTORE_SIGMASK)
#define _TIF_USEDFPU           _TIF_BIT(TIF_USEDFPU)
#define _TIF_NOHZ              _TIF_BIT(TIF_NOHZ)
#define _TIF_FIXADE            _TIF_BIT(TIF_FIXADE)
#define _TIF_LOGADE            _TIF_BIT(TIF_LOGADE)
#define _TIF_FPUBOUND          _TIF_BIT(TIF_FPUBOUND)
#define _TIF_LOAD_WATCH        _TIF_BIT(TIF_LOAD_WATCH)
#define _TIF_SYSCALL_TRACEPOINT _TIF_BIT(TIF_SYSCALL_TRACEPOINT)
#define _TIF_32BIT_FPREGS      _TIF_BIT(TIF_32BIT_FPREGS)
#define _TIF_HYBRID_FPREGS     _TIF_BIT(TIF_HYBRID_FPREGS)
#define _TIF_USEDMSA           _TIF_BIT(TIF_USEDMSA)
#define _TIF_MSA_CTX_LIVE      _TIF_BIT(TIF_MSA_CTX_LIVE)
#define _TIF_SYSCALL_TRACE     _TIF_BIT(TIF_SYSCALL_TRACE)

/* Work the return to user mode must do before ERET. */
#define _TIF_WORK_MASK                                                                  \
	(_TIF_SIGPENDING | _TIF_NEED_RESCHED | _TIF_NOTIFY_RESUME | _TIF_UPROBE |         \
	 _TIF_NOTIFY_SIGNAL) /* 0xe6 */
/* System-call entry work. */
#define _TIF_WORK_SYSCALL_ENTRY                                                         \
	(_TIF_NOHZ | _TIF_SYSCALL_TRACE | _TIF_SYSCALL_AUDIT | _TIF_SYSCALL_TRACEPOINT |  \
	 _TIF_SECCOMP) /* 0x84080018 */
/* System-call exit tracing. */
#define _TIF_WORK_SYSCALL_EXIT                                                          \
	(_TIF_NOHZ | _TIF_SYSCALL_TRACE | _TIF_SYSCALL_AUDIT | _TIF_SYSCALL_TRACEPOINT)  \
	/* 0x84080008 */
/* All work on system-call exit. */
#define _TIF_ALLWORK_MASK                                                               \
	(_TIF_NOHZ | _TIF_SIGPENDING | _TIF_NEED_RESCHED | _TIF_NOTIFY_RESUME |           \
	 _TIF_SYSCALL_TRACE | _TIF_SYSCALL_AUDIT | _TIF_SYSCALL_TRACEPOINT | _TIF_UPROBE | \
	 _TIF_NOTIFY_SIGNAL) /* 0x840800ee */

#ifndef __ASSEMBLER__
struct task_struct;
struct pt_regs;

struct thread_info {
	struct task_struct *task; /* the owning task */
	/* Thread flags; other processors set bits with LL/SC, so every change
	 * is an atomic read-modify-write. */
	unsigned long flags;
	unsigned long tp_value; /* thread pointer, user RDHWR $29 */
	u32 cpu;                /* the processor the task runs on */
	/* Preemption and interrupt nesting count; only the owning processor
	 * changes it. */
	int preempt_count;
	struct pt_regs *regs; /* frame of the innermost interrupt entry */
	long syscall;         /* number of the system call in progress */
};

static_assert(sizeof(thread_info) == TI_SIZE);
static_assert(__builtin_offsetof(thread_info, task) == TI_TASK);
static_assert(__builtin_offsetof(thread_info, flags) == TI_FLAGS);
static_assert(__builtin_offsetof(thread_info, tp_value) == TI_TP_VALUE);
static_assert(__builtin_offsetof(thread_info, cpu) == TI_CPU);
static_assert(__builtin_offsetof(thread_info, preempt_count) == TI_PRE_COUNT);
static_assert(__builtin_offsetof(thread_info, regs) == TI_REGS);
static_assert(__builtin_offsetof(thread_info, syscall) == TI_SYSCALL);

#define INIT_THREAD_INFO(tsk)                                                             \
	{                                                                                 \
		.task = &(tsk), .flags = _TIF_FIXADE, .tp_value = 0, .cpu = 0,            \
		.preempt_count = INIT_PREEMPT_COUNT, .regs = nullptr, .syscall = 0,       \
	}

/* Start-up runs with preemption disabled until the scheduler starts. */
#define PREEMPT_DISABLED   1
#define INIT_PREEMPT_COUNT PREEMPT_DISABLED

/* The running task's thread_info: the kernel keeps it in gp. */
static __always_inline struct thread_info *current_thread_info(void)
{
	struct thread_info *ti;
	__asm__("move %0, $28" : "=r"(ti));
	return ti;
}

/* Atomic flag changes: another processor may set a flag at any time. */
static inline void set_ti_thread_flag(struct thread_info *ti, int flag)
{
	__atomic_fetch_or(&ti->flags, 1ul << flag, __ATOMIC_RELAXED);
}

static inline void clear_ti_thread_flag(struct thread_info *ti, int flag)
{
	__atomic_fetch_and(&ti->flags, ~(1ul << flag), __ATOMIC_RELAXED);
}

static inline bool test_and_set_ti_thread_flag(struct thread_info *ti, int flag)
{
	return __atomic_fetch_or(&ti->flags, 1ul << flag, __ATOMIC_RELAXED) & (1ul << flag);
}

static inline bool test_and_clear_ti_thread_flag(struct thread_info *ti, int flag)
{
	return __atomic_fetch_and(&ti->flags, ~(1ul << flag), __ATOMIC_RELAXED) & (1ul << flag);
}

static inline bool test_ti_thread_flag(const struct thread_info *ti, int flag)
{
	return (READ_ONCE(ti->flags) >> flag) & 1;
}

#define set_thread_flag(flag)            set_ti_thread_flag(current_thread_info(), flag)
#define clear_thread_flag(flag)          clear_ti_thread_flag(current_thread_info(), flag)
#define test_thread_flag(flag)           test_ti_thread_flag(current_thread_info(), flag)
#define test_and_set_thread_flag(flag)   test_and_set_ti_thread_flag(current_thread_info(), flag)
#define test_and_clear_thread_flag(flag) test_and_clear_ti_thread_flag(current_thread_info(), flag)
#define read_thread_flags()              READ_ONCE(current_thread_info()->flags)
#endif /* __ASSEMBLER__ */
