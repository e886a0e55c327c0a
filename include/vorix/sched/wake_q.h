/*
 * Wake queues: tasks to wake once a lock's internal spinlock is dropped.
 * Wake-ups decided under the spinlock are collected here and issued after
 * it is released, so a woken task does not at once block on that spinlock.
 *
 * A task is on at most one wake queue at a time (its wake_q node links
 * it); queueing it again while it is queued anywhere is a no-op, since one
 * wake-up is as good as two. The queue holds a reference on each task.
 */
#pragma once

#include <vorix/compiler.h>

struct task_struct;

struct wake_q_node {
	struct wake_q_node *next; /* null: not queued; WAKE_Q_TAIL: last */
};

struct wake_q_head {
	struct wake_q_node *first;
	struct wake_q_node **lastp;
};

#define WAKE_Q_TAIL (reinterpret_cast<struct wake_q_node *>(0x01))

#define WAKE_Q_HEAD_INITIALIZER(name) { WAKE_Q_TAIL, &name.first }
#define DEFINE_WAKE_Q(name) struct wake_q_head name = WAKE_Q_HEAD_INITIALIZER(name)

static inline void wake_q_init(struct wake_q_head *head)
{
	head->first = WAKE_Q_TAIL;
	head->lastp = &head->first;
}

static inline bool wake_q_empty(struct wake_q_head *head)
{
	return head->first == WAKE_Q_TAIL;
}

/* Queues task, taking a reference, unless it is queued already. */
EXTERN_C void wake_q_add(struct wake_q_head *head, struct task_struct *task);
/* The same, consuming a reference the caller holds. */
EXTERN_C void wake_q_add_safe(struct wake_q_head *head, struct task_struct *task);
/* Wakes every queued task in order and drops the references; the head
 * must be re-initialised before it is used again. */
EXTERN_C void wake_up_q(struct wake_q_head *head);
