/* Task references: a task record lives while anyone holds one. */
#pragma once

#include <vorix/refcount.h>
#include <vorix/sched.h>

/* Frees the task record; reached through the last put_task_struct. */
EXTERN_C void __put_task_struct(struct task_struct *t);

static inline struct task_struct *get_task_struct(struct task_struct *t)
{
	refcount_inc(&t->usage);
	return t;
}

static inline void put_task_struct(struct task_struct *t)
{
	if (refcount_dec_and_test(&t->usage))
		__put_task_struct(t);
}
