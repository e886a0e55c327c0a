/*
 * Wait queues: a locked list of entries, each with a wake function, on
 * which tasks sleep until a condition becomes true.
 *
 * Queue order: priority entries first (in the order they were added),
 * then non-exclusive entries (most recent first), then exclusive entries
 * (in the order they were added). A wake-up calls the entries' wake
 * functions in that order, until its budget of exclusive wake-ups is
 * spent. The head's lock is always taken with interrupts disabled, since
 * wake-ups come from interrupt handlers.
 */
#pragma once

#include <vorix/list.h>
#include <vorix/spinlock.h>

/* The wait_event and wake_up macros use the task states, current and
 * schedule() of <vorix/sched.h> where they are expanded; this header stays
 * light because the memory-zone records embed wait queue heads. */
struct task_struct;
struct wait_queue_entry;
typedef struct wait_queue_entry wait_queue_entry_t;

/* Returns < 0 to stop the walk, 0 when the waiter was not woken, > 0 when
 * it was. Called with the head's lock held and interrupts disabled. */
typedef int (*wait_queue_func_t)(struct wait_queue_entry *wq_entry, unsigned mode, int flags, void *key);

/* wait_queue_entry.flags */
#define WQ_FLAG_EXCLUSIVE 0x01 /* a successful wake-up spends one unit of budget */
#define WQ_FLAG_WOKEN     0x02 /* set by woken_wake_function, consumed by wait_woken */
#define WQ_FLAG_BOOKMARK  0x04 /* a walker's place-holder; every walk skips it */
#define WQ_FLAG_CUSTOM    0x08
#define WQ_FLAG_DONE      0x10
#define WQ_FLAG_PRIORITY  0x20 /* stays at the front, ahead of all others */

struct wait_queue_entry {
	unsigned int flags;
	/* The task to wake, for the standard wake functions ("private" is a
	 * keyword here). */
	void *private_;
	wait_queue_func_t func;
	struct list_head entry; /* points to itself while not queued */
};

struct wait_queue_head {
	spinlock_t lock;
	struct list_head head; /* entries in wake order; guarded by lock */
};
typedef struct wait_queue_head wait_queue_head_t;

#define __WAIT_QUEUE_HEAD_INITIALIZER(name) {.lock = __SPIN_LOCK_UNLOCKED(name.lock), .head = LIST_HEAD_INIT(name.head)}
#define DECLARE_WAIT_QUEUE_HEAD(name) struct wait_queue_head name = __WAIT_QUEUE_HEAD_INITIALIZER(name)

EXTERN_C void __init_waitqueue_head(struct wait_queue_head *wq_head, const char *name, void *key);
#define init_waitqueue_head(wq_head) __init_waitqueue_head((wq_head), #wq_head, nullptr)

/* The standard wake functions. */
EXTERN_C int default_wake_function(struct wait_queue_entry *wq_entry, unsigned mode, int flags, void *key);
EXTERN_C int autoremove_wake_function(struct wait_queue_entry *wq_entry, unsigned mode, int sync, void *key);
EXTERN_C int woken_wake_function(struct wait_queue_entry *wq_entry, unsigned mode, int sync, void *key);

#define __WAITQUEUE_INITIALIZER(name, tsk) {.flags = 0, .private_ = (tsk), .func = default_wake_function, .entry = {nullptr, nullptr}}
#define DECLARE_WAITQUEUE(name, tsk) struct wait_queue_entry name = __WAITQUEUE_INITIALIZER(name, tsk)

static inline void init_waitqueue_entry(struct wait_queue_entry *wq_entry, struct task_struct *p)
{
	wq_entry->flags = 0;
	wq_entry->private_ = p;
	wq_entry->func = default_wake_function;
}

static inline void init_waitqueue_func_entry(struct wait_queue_entry *wq_entry, wait_queue_func_t func)
{
	wq_entry->flags = 0;
	wq_entry->private_ = nullptr;
	wq_entry->func = func;
}

/* An entry for the prepare/finish loop: the current task, removed from the
 * queue by its wake-up. */
#define DEFINE_WAIT_FUNC(name, function)                                     \
	struct wait_queue_entry name = {                                     \
		.flags = 0,                                                  \
		.private_ = current,                                         \
		.func = function,                                            \
		.entry = LIST_HEAD_INIT((name).entry),                       \
	}
#define DEFINE_WAIT(name) DEFINE_WAIT_FUNC(name, autoremove_wake_function)

EXTERN_C void init_wait_entry(struct wait_queue_entry *wq_entry, int flags);
#define init_wait(wait) init_wait_entry((wait), 0)

/* Whether anyone waits; without the lock, so the caller orders its
 * condition change before it (see wq_has_sleeper). */
static inline int waitqueue_active(struct wait_queue_head *wq_head)
{
	return !list_empty(&wq_head->head);
}

static inline bool wq_has_single_sleeper(struct wait_queue_head *wq_head)
{
	return list_is_singular(&wq_head->head);
}

static inline bool wq_has_sleeper(struct wait_queue_head *wq_head)
{
	/* Pairs with the barrier in set_current_state of the sleeper. */
	smp_mb();
	return waitqueue_active(wq_head);
}

EXTERN_C void add_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);
EXTERN_C void add_wait_queue_exclusive(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);
EXTERN_C void add_wait_queue_priority(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);
EXTERN_C void remove_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);

/* Unlocked list changes for callers holding the head's lock. */
static inline void __add_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	struct list_head *head = &wq_head->head;
	struct wait_queue_entry *wq;

	list_for_each_entry(wq, &wq_head->head, entry) {
		if (!(wq->flags & WQ_FLAG_PRIORITY))
			break;
		head = &wq->entry;
	}
	list_add(&wq_entry->entry, head);
}

static inline void __add_wait_queue_exclusive(struct wait_queue_head *wq_head,
					      struct wait_queue_entry *wq_entry)
{
	wq_entry->flags |= WQ_FLAG_EXCLUSIVE;
	__add_wait_queue(wq_head, wq_entry);
}

static inline void __add_wait_queue_entry_tail(struct wait_queue_head *wq_head,
					       struct wait_queue_entry *wq_entry)
{
	list_add_tail(&wq_entry->entry, &wq_head->head);
}

static inline void __add_wait_queue_entry_tail_exclusive(struct wait_queue_head *wq_head,
							 struct wait_queue_entry *wq_entry)
{
	wq_entry->flags |= WQ_FLAG_EXCLUSIVE;
	__add_wait_queue_entry_tail(wq_head, wq_entry);
}

static inline void __remove_wait_queue(struct wait_queue_head *, struct wait_queue_entry *wq_entry)
{
	list_del(&wq_entry->entry);
}

/* Waking. mode: the task states to end (TASK_NORMAL wakes either sleeping
 * state); nr_exclusive: how many exclusive waiters may be woken, 0 for
 * all. __wake_up returns the number of exclusive waiters woken. */
EXTERN_C int __wake_up(struct wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, void *key);
EXTERN_C void __wake_up_on_current_cpu(struct wait_queue_head *wq_head, unsigned int mode, void *key);
EXTERN_C void __wake_up_locked_key(struct wait_queue_head *wq_head, unsigned int mode, void *key);
EXTERN_C void __wake_up_locked_key_bookmark(struct wait_queue_head *wq_head, unsigned int mode,
					   void *key, struct wait_queue_entry *bookmark);
EXTERN_C void __wake_up_sync_key(struct wait_queue_head *wq_head, unsigned int mode, void *key);
EXTERN_C void __wake_up_locked_sync_key(struct wait_queue_head *wq_head, unsigned int mode, void *key);
EXTERN_C void __wake_up_locked(struct wait_queue_head *wq_head, unsigned int mode, int nr);
EXTERN_C void __wake_up_sync(struct wait_queue_head *wq_head, unsigned int mode);
EXTERN_C void __wake_up_pollfree(struct wait_queue_head *wq_head);

#define wake_up(x)                      __wake_up(x, TASK_NORMAL, 1, nullptr)
#define wake_up_nr(x, nr)               __wake_up(x, TASK_NORMAL, nr, nullptr)
#define wake_up_all(x)                  __wake_up(x, TASK_NORMAL, 0, nullptr)
#define wake_up_locked(x)               __wake_up_locked((x), TASK_NORMAL, 1)
#define wake_up_all_locked(x)           __wake_up_locked((x), TASK_NORMAL, 0)
#define wake_up_interruptible(x)        __wake_up(x, TASK_INTERRUPTIBLE, 1, nullptr)
#define wake_up_interruptible_nr(x, nr) __wake_up(x, TASK_INTERRUPTIBLE, nr, nullptr)
#define wake_up_interruptible_all(x)    __wake_up(x, TASK_INTERRUPTIBLE, 0, nullptr)
#define wake_up_interruptible_sync(x)   __wake_up_sync((x), TASK_INTERRUPTIBLE)
#define wake_up_poll(x, m)              __wake_up(x, TASK_NORMAL, 1, (void *)(unsigned long)(m))
#define wake_up_interruptible_poll(x, m) __wake_up(x, TASK_INTERRUPTIBLE, 1, (void *)(unsigned long)(m))

/* The sleeping side: prepare, test the condition, schedule(), finish. */
EXTERN_C void prepare_to_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state);
EXTERN_C bool prepare_to_wait_exclusive(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry,
				       int state);
EXTERN_C long prepare_to_wait_event(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry,
				    int state);
EXTERN_C void finish_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);
EXTERN_C long wait_woken(struct wait_queue_entry *wq_entry, unsigned mode, long timeout);
EXTERN_C int do_wait_intr(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
	REQUIRES(&wq_head->lock);
EXTERN_C int do_wait_intr_irq(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
	REQUIRES(&wq_head->lock);

/* ---- wait_event: sleep until a condition holds ---- */

#define ___wait_is_interruptible(state) \
	(!__builtin_constant_p(state) || (state & (TASK_INTERRUPTIBLE | TASK_WAKEKILL)))

/*
 * The common loop: `ret` starts at `ret0`; `cmd` sleeps. A pending signal
 * ends an interruptible or killable wait with -ERESTARTSYS (-512).
 */
#define ___wait_event(wq_head, condition, state, exclusive, ret0, cmd)                     \
	({                                                                                 \
		struct wait_queue_entry __wq_entry;                                        \
		long __ret = ret0;                                                         \
		init_wait_entry(&__wq_entry, exclusive ? WQ_FLAG_EXCLUSIVE : 0);           \
		for (;;) {                                                                 \
			long __int = prepare_to_wait_event(&(wq_head), &__wq_entry, state); \
			if (condition)                                                     \
				break;                                                     \
			if (___wait_is_interruptible(state) && __int) {                    \
				__ret = __int;                                             \
				goto __out;                                                \
			}                                                                  \
			cmd;                                                               \
		}                                                                          \
		finish_wait(&(wq_head), &__wq_entry);                                      \
	__out:	__ret;                                                                     \
	})

#define ___wait_cond_timeout(condition)                          \
	({                                                       \
		bool __cond = (condition);                       \
		if (__cond && !__ret)                            \
			__ret = 1;                               \
		__cond || !__ret;                                \
	})

#define wait_event(wq_head, condition)                                                         \
	do {                                                                                   \
		might_sleep();                                                                 \
		if (condition)                                                                 \
			break;                                                                 \
		(void)___wait_event(wq_head, condition, TASK_UNINTERRUPTIBLE, 0, 0, schedule()); \
	} while (0)

#define wait_event_idle(wq_head, condition)                                            \
	do {                                                                           \
		might_sleep();                                                         \
		if (!(condition))                                                      \
			(void)___wait_event(wq_head, condition, TASK_IDLE, 0, 0, schedule()); \
	} while (0)

#define wait_event_interruptible(wq_head, condition)                                            \
	({                                                                                      \
		int __ret_ei = 0;                                                               \
		might_sleep();                                                                  \
		if (!(condition))                                                               \
			__ret_ei = (int)___wait_event(wq_head, condition, TASK_INTERRUPTIBLE, 0, 0, \
						      schedule());                                \
		__ret_ei;                                                                       \
	})

#define wait_event_killable(wq_head, condition)                                             \
	({                                                                                  \
		int __ret_ek = 0;                                                           \
		might_sleep();                                                              \
		if (!(condition))                                                           \
			__ret_ek = (int)___wait_event(wq_head, condition, TASK_KILLABLE, 0, 0, \
						      schedule());                            \
		__ret_ek;                                                                   \
	})

/* Result: 0 when the time-out passed with the condition false, else the
 * jiffies left (at least 1). */
#define wait_event_timeout(wq_head, condition, timeout)                                      \
	({                                                                                   \
		long __ret_et = timeout;                                                     \
		might_sleep();                                                               \
		if (!___wait_cond_timeout_outer(condition, __ret_et))                        \
			__ret_et = ___wait_event(wq_head, ___wait_cond_timeout(condition),   \
						 TASK_UNINTERRUPTIBLE, 0, timeout,           \
						 __ret = schedule_timeout(__ret));           \
		__ret_et;                                                                    \
	})

#define wait_event_interruptible_timeout(wq_head, condition, timeout)                        \
	({                                                                                   \
		long __ret_eit = timeout;                                                    \
		might_sleep();                                                               \
		if (!___wait_cond_timeout_outer(condition, __ret_eit))                       \
			__ret_eit = ___wait_event(wq_head, ___wait_cond_timeout(condition),  \
						  TASK_INTERRUPTIBLE, 0, timeout,            \
						  __ret = schedule_timeout(__ret));          \
		__ret_eit;                                                                   \
	})

#define wait_event_killable_timeout(wq_head, condition, timeout)                             \
	({                                                                                   \
		long __ret_ekt = timeout;                                                    \
		might_sleep();                                                               \
		if (!___wait_cond_timeout_outer(condition, __ret_ekt))                       \
			__ret_ekt = ___wait_event(wq_head, ___wait_cond_timeout(condition),  \
						  TASK_KILLABLE, 0, timeout,                 \
						  __ret = schedule_timeout(__ret));          \
		__ret_ekt;                                                                   \
	})

/* The fast-path test before sleeping, with the same rule as inside. */
#define ___wait_cond_timeout_outer(condition, ret)   \
	({                                           \
		bool __c = (condition);              \
		if (__c && !(ret))                   \
			(ret) = 1;                   \
		__c || !(ret);                       \
	})

#define wait_event_interruptible_exclusive(wq_head, condition)                                   \
	({                                                                                       \
		int __ret_eie = 0;                                                               \
		might_sleep();                                                                   \
		if (!(condition))                                                                \
			__ret_eie = (int)___wait_event(wq_head, condition, TASK_INTERRUPTIBLE, 1, 0, \
						       schedule());                                \
		__ret_eie;                                                                       \
	})

/* For callers that hold the head's lock (plain or with interrupts off):
 * the lock is dropped around each sleep. */
#define __wait_event_interruptible_locked(wq, condition, exclusive, fn)    \
	({                                                                 \
		int __ret_l;                                               \
		DEFINE_WAIT(__wait);                                       \
		if (exclusive)                                             \
			__wait.flags |= WQ_FLAG_EXCLUSIVE;                 \
		do {                                                       \
			__ret_l = fn(&(wq), &__wait);                      \
			if (__ret_l)                                       \
				break;                                     \
		} while (!(condition));                                    \
		__remove_wait_queue(&(wq), &__wait);                       \
		__set_current_state(TASK_RUNNING);                         \
		__ret_l;                                                   \
	})

#define wait_event_interruptible_locked(wq, condition) \
	((condition) ? 0 : __wait_event_interruptible_locked(wq, condition, 0, do_wait_intr))
#define wait_event_interruptible_locked_irq(wq, condition) \
	((condition) ? 0 : __wait_event_interruptible_locked(wq, condition, 0, do_wait_intr_irq))
