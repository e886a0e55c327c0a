/*
 * Mutexes: sleeping mutual exclusion, taken only where sleeping is allowed.
 *
 * The owner word is the whole state: 0 when free, else the owning task's
 * address with three flags in its low bits (tasks are 8-byte aligned):
 *   0x01 MUTEX_FLAG_WAITERS  someone waits: the unlock must wake the first
 *   0x02 MUTEX_FLAG_HANDOFF  the first waiter asks to be handed the lock
 *   0x04 MUTEX_FLAG_PICKUP   the lock was handed to the task in the upper
 *                            bits, which has not taken it yet
 * The flags may stay set while the task part is 0. Waiters sleep in FIFO
 * order on wait_list; there is no spinning on a running owner.
 *
 * A mutex is a capability for clang's thread-safety analysis: fields it
 * protects say GUARDED_BY(lock), functions entered with it held say
 * REQUIRES(&obj->lock), and `mutex_guard guard(&obj->lock);` holds it to
 * the end of the scope (see <vorix/thread_safety.h>).
 */
#pragma once

#include <vorix/atomic.h>
#include <vorix/compiler.h>
#include <vorix/list.h>
#include <vorix/spinlock_types.h>

struct task_struct;
struct lock_class_key;

struct CAPABILITY("mutex") mutex {
	atomic_long_t owner;
	raw_spinlock_t wait_lock;   /* guards wait_list and the waiter side of the flags */
	struct list_head wait_list; /* mutex_waiter, first waiter first */
};

#define MUTEX_FLAG_WAITERS 0x01
#define MUTEX_FLAG_HANDOFF 0x02
#define MUTEX_FLAG_PICKUP  0x04
#define MUTEX_FLAGS        0x07

#define __MUTEX_INITIALIZER(lockname)                                       \
	{                                                                   \
		.owner = ATOMIC_LONG_INIT(0),                               \
		.wait_lock = __RAW_SPIN_LOCK_UNLOCKED(lockname.wait_lock), \
		.wait_list = LIST_HEAD_INIT(lockname.wait_list),            \
	}

#define DEFINE_MUTEX(mutexname) struct mutex mutexname = __MUTEX_INITIALIZER(mutexname)

/* Name and class key serve lock validation, which is not built. */
EXTERN_C void __mutex_init(struct mutex *lock, const char *name, struct lock_class_key *key);
#define mutex_init(mutex) __mutex_init((mutex), #mutex, nullptr)
static inline void mutex_destroy(struct mutex *lock) {}

/* The owning task, without the flags; null when free. */
static inline struct task_struct *__mutex_owner(struct mutex *lock)
{
	return reinterpret_cast<struct task_struct *>(atomic_long_read(&lock->owner) & ~MUTEX_FLAGS);
}

EXTERN_C bool mutex_is_locked(struct mutex *lock);

EXTERN_C void mutex_lock(struct mutex *lock) ACQUIRE(lock);
/* 0, or -EINTR when a signal (fatal signal for _killable) ends the wait. */
EXTERN_C [[nodiscard]] int mutex_lock_interruptible(struct mutex *lock) TRY_ACQUIRE(0, lock);
EXTERN_C [[nodiscard]] int mutex_lock_killable(struct mutex *lock) TRY_ACQUIRE(0, lock);
/* As mutex_lock, the sleep accounted as waiting for I/O. */
EXTERN_C void mutex_lock_io(struct mutex *lock) ACQUIRE(lock);
/* 1 when taken, 0 when not; never sleeps. */
EXTERN_C int mutex_trylock(struct mutex *lock) TRY_ACQUIRE(1, lock);
EXTERN_C void mutex_unlock(struct mutex *lock) RELEASE(lock);

/* Decrements cnt; when that takes it to 0, returns 1 with the mutex held. */
EXTERN_C int atomic_dec_and_mutex_lock(atomic_t *cnt, struct mutex *lock) TRY_ACQUIRE(1, lock);

/* Lock classes are not tracked: the nesting annotations are plain locks. */
#define mutex_lock_nested(lock, subclass)               mutex_lock(lock)
#define mutex_lock_interruptible_nested(lock, subclass) mutex_lock_interruptible(lock)
#define mutex_lock_killable_nested(lock, subclass)      mutex_lock_killable(lock)
#define mutex_lock_io_nested(lock, subclass)            mutex_lock_io(lock)
#define mutex_lock_nest_lock(lock, nest_lock)           mutex_lock(lock)

/* The caller holds the mutex (documentation, and a fact for the analysis). */
static __always_inline void lockdep_assert_held(struct mutex *lock) ASSERT_CAPABILITY(lock) {}

#ifdef __cplusplus
/* Scoped form: the mutex is held for the guard's lifetime. */
struct SCOPED_CAPABILITY mutex_guard {
	explicit mutex_guard(struct mutex *l) ACQUIRE(l) : lock(l) { mutex_lock(l); }
	~mutex_guard() RELEASE() { mutex_unlock(lock); }
	mutex_guard(const mutex_guard &) = delete;
	mutex_guard &operator=(const mutex_guard &) = delete;
	struct mutex *lock;
};
#endif
