/*
 * The task record. This is its start: only the fields the exception, trap
 * and context-switch code use. The process core completes it (credentials,
 * signals, scheduling entity, address space, ...); fields the assembly
 * routines address are checked against asm/asm-offsets.h below.
 */
#pragma once

#include <asm/asm-offsets.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/thread_info.h>
#include <vorix/compiler.h>
#include <vorix/types.h>

#define TASK_COMM_LEN 16

/* Task flags (task_struct.flags). */
#define PF_IDLE       0x00000002 /* the idle task */
#define PF_EXITING    0x00000004
#define PF_KTHREAD    0x00200000 /* a kernel thread */
#define PF_USED_MATH  0x00002000 /* the task has used floating point */
#define PF_RANDOMIZE  0x00400000 /* randomise the address-space layout */

/* Task states (task_struct.__state). */
#define TASK_RUNNING 0x0000

typedef int pid_t;
struct mm_struct;

struct task_struct {
	unsigned int __state;
	void *stack; /* the 8 KiB kernel stack, thread_info at its base */
	unsigned int flags;
	pid_t pid;
	pid_t tgid;
	struct mm_struct *mm;
	struct mm_struct *active_mm;
	char comm[TASK_COMM_LEN];
	struct thread_struct thread;
};

static_assert(__builtin_offsetof(task_struct, __state) == TASK_STATE);
static_assert(__builtin_offsetof(task_struct, stack) == TASK_STACK);
static_assert(__builtin_offsetof(task_struct, flags) == TASK_FLAGS);
static_assert(__builtin_offsetof(task_struct, thread) == TASK_THREAD);

/* A task's kernel stack with its thread_info at the base. */
union thread_union {
	struct thread_info thread_info;
	unsigned long stack[THREAD_SIZE / sizeof(unsigned long)];
};
static_assert(sizeof(thread_union) == THREAD_SIZE);

/* The boot task, which becomes the idle task, and its stack. */
EXTERN_C struct task_struct init_task;
EXTERN_C union thread_union init_thread_union;

static __always_inline struct task_struct *get_current(void)
{
	return current_thread_info()->task;
}
#define current get_current()

static inline struct thread_info *task_thread_info(struct task_struct *task)
{
	return static_cast<struct thread_info *>(task->stack);
}

static inline void *task_stack_page(const struct task_struct *task)
{
	return task->stack;
}

static inline pid_t task_pid_nr(const struct task_struct *tsk)
{
	return tsk->pid;
}

static inline bool is_idle_task(const struct task_struct *p)
{
	return !!(p->flags & PF_IDLE);
}

#define set_tsk_thread_flag(tsk, flag)   set_ti_thread_flag(task_thread_info(tsk), flag)
#define clear_tsk_thread_flag(tsk, flag) clear_ti_thread_flag(task_thread_info(tsk), flag)
#define test_tsk_thread_flag(tsk, flag)  test_ti_thread_flag(task_thread_info(tsk), flag)

static inline bool need_resched(void)
{
	return test_thread_flag(TIF_NEED_RESCHED);
}

/* What a new thread is created from (fork, clone, kernel threads). */
struct kernel_clone_args {
	u64 flags;
	unsigned long stack;
	unsigned long stack_size;
	unsigned long tls;
	int (*fn)(void *);
	void *fn_arg;
};

#define CLONE_SETTLS 0x00080000

/* Architecture hooks of thread creation (copy_thread lives with the
 * processor port). */
EXTERN_C int copy_thread(struct task_struct *p, const struct kernel_clone_args *args);
EXTERN_C int arch_dup_task_struct(struct task_struct *dst, struct task_struct *src);

/* The scheduler's entry points the return path calls. */
EXTERN_C void schedule(void);
EXTERN_C void preempt_schedule_irq(void);
EXTERN_C void schedule_tail(struct task_struct *prev);

