/*
 * Simple wait queues: a raw spinlock that hard interrupts may take, and
 * entries that carry only the task to wake. A wake-up always wakes the
 * first waiter (or all of them) in arrival order.
 */
#pragma once

#include <vorix/list.h>
#include <vorix/sched.h>
#include <vorix/spinlock.h>

struct swait_queue_head {
	raw_spinlock_t lock;         /* held with interrupts disabled */
	struct list_head task_list;  /* swait_queue entries, oldest first; lock */
};

struct swait_queue {
	struct task_struct *task;
	struct list_head task_list; /* points to itself while not queued */
};

#define __SWAIT_QUEUE_HEAD_INITIALIZER(name) \
	{.lock = __RAW_SPIN_LOCK_UNLOCKED(name.lock), .task_list = LIST_HEAD_INIT((name).task_list)}
#define DECLARE_SWAIT_QUEUE_HEAD(name) struct swait_queue_head name = __SWAIT_QUEUE_HEAD_INITIALIZER(name)

#define DECLARE_SWAITQUEUE(name) struct swait_queue name = {.task = current, .task_list = LIST_HEAD_INIT((name).task_list)}

EXTERN_C void __init_swait_queue_head(struct swait_queue_head *q, const char *name, void *key);
#define init_swait_queue_head(q) __init_swait_queue_head((q), #q, nullptr)

static inline int swait_active(struct swait_queue_head *wq)
{
	return !list_empty(&wq->task_list);
}

EXTERN_C void swake_up_one(struct swait_queue_head *q);
EXTERN_C void swake_up_all(struct swait_queue_head *q);
EXTERN_C void swake_up_locked(struct swait_queue_head *q, int wake_flags);
EXTERN_C void swake_up_all_locked(struct swait_queue_head *q);

EXTERN_C void prepare_to_swait_exclusive(struct swait_queue_head *q, struct swait_queue *wait, int state);
EXTERN_C long prepare_to_swait_event(struct swait_queue_head *q, struct swait_queue *wait, int state);
EXTERN_C void __prepare_to_swait(struct swait_queue_head *q, struct swait_queue *wait);
EXTERN_C void finish_swait(struct swait_queue_head *q, struct swait_queue *wait);
EXTERN_C void __finish_swait(struct swait_queue_head *q, struct swait_queue *wait);
