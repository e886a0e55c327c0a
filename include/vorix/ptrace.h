/* Tracing state of a task as the signal code sees it (task_struct.ptrace). */
#pragma once

#include <vorix/sched.h>

#define PT_PTRACED 0x00000001
#define PT_SEIZED  0x00010000 /* attached with the seize request */

/* Event stops (bits 8-15 of a ptrace_notify code). */
#define PTRACE_EVENT_STOP 128

/* The tracer is not the real parent's thread group. */
static inline bool ptrace_reparented(struct task_struct *child)
{
	return child->real_parent->signal != child->parent->signal;
}
