/*
 * The job-control word of a task (task_struct.jobctl, changed under
 * siglock): its part in a group stop, and pending ptrace traps.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

struct task_struct;

#define JOBCTL_STOP_SIGMASK 0xffff /* the signal of the group stop */

#define JOBCTL_STOP_DEQUEUED_BIT 16 /* a stop signal was dequeued */
#define JOBCTL_STOP_PENDING_BIT  17 /* must take part in a group stop */
#define JOBCTL_STOP_CONSUME_BIT  18 /* its participation counts down group_stop_count */
#define JOBCTL_TRAP_STOP_BIT     19 /* a ptrace stop trap is pending */
#define JOBCTL_TRAP_NOTIFY_BIT   20 /* a ptrace notify trap is pending */
#define JOBCTL_TRAPPING_BIT      21 /* a tracer waits for the trap */
#define JOBCTL_LISTENING_BIT     22 /* a seized tracee listens in a stop */
#define JOBCTL_TRAP_FREEZE_BIT   23 /* the cgroup freezer wants it frozen */
#define JOBCTL_PTRACE_FROZEN_BIT 24 /* the tracer froze the stopped tracee */
#define JOBCTL_STOPPED_BIT       26 /* sleeps in a group stop */
#define JOBCTL_TRACED_BIT        27 /* sleeps in a ptrace stop */

#define JOBCTL_STOP_DEQUEUED (1UL << JOBCTL_STOP_DEQUEUED_BIT)
#define JOBCTL_STOP_PENDING  (1UL << JOBCTL_STOP_PENDING_BIT)
#define JOBCTL_STOP_CONSUME  (1UL << JOBCTL_STOP_CONSUME_BIT)
#define JOBCTL_TRAP_STOP     (1UL << JOBCTL_TRAP_STOP_BIT)
#define JOBCTL_TRAP_NOTIFY   (1UL << JOBCTL_TRAP_NOTIFY_BIT)
#define JOBCTL_TRAPPING      (1UL << JOBCTL_TRAPPING_BIT)
#define JOBCTL_LISTENING     (1UL << JOBCTL_LISTENING_BIT)
#define JOBCTL_TRAP_FREEZE   (1UL << JOBCTL_TRAP_FREEZE_BIT)
#define JOBCTL_PTRACE_FROZEN (1UL << JOBCTL_PTRACE_FROZEN_BIT)
#define JOBCTL_STOPPED       (1UL << JOBCTL_STOPPED_BIT)
#define JOBCTL_TRACED        (1UL << JOBCTL_TRACED_BIT)

#define JOBCTL_TRAP_MASK    (JOBCTL_TRAP_STOP | JOBCTL_TRAP_NOTIFY)
#define JOBCTL_PENDING_MASK (JOBCTL_STOP_PENDING | JOBCTL_TRAP_MASK)
static_assert(JOBCTL_TRAP_MASK == 0x180000 && JOBCTL_PENDING_MASK == 0x1a0000);

EXTERN_C bool task_set_jobctl_pending(struct task_struct *task, unsigned long mask);
EXTERN_C void task_clear_jobctl_trapping(struct task_struct *task);
EXTERN_C void task_clear_jobctl_pending(struct task_struct *task, unsigned long mask);
EXTERN_C bool task_participate_group_stop(struct task_struct *task);
EXTERN_C void task_join_group_stop(struct task_struct *task);
