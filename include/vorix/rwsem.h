/*
 * Read-write semaphores: sleeping reader-writer locks, any number of
 * readers or one writer.
 *
 * count:
 *   bit  0      a writer holds the lock
 *   bit  1      the wait list is not empty
 *   bit  2      hand-off: the lock must go to the first waiter
 *   bits 8-30   active readers, in units of 0x100
 *   bit  31     reader-count overflow (readers go to the slow path)
 * owner: the writer while write-held; while read-held, the last reader to
 * enter (a hint) with bit 0 set; bit 1 marks it non-spinnable.
 *
 * Waiters queue in arrival order; readers at the head are admitted
 * together, writers one at a time. A waiter that has waited longer than a
 * tick may demand a hand-off, after which newcomers cannot steal the lock.
 *
 * For clang's thread-safety analysis a read hold is a shared hold: readers
 * of a GUARDED_BY(sem) field need REQUIRES_SHARED(&obj->sem) or a read
 * lock, writers the write lock. Scoped forms: rwsem_read_guard and
 * rwsem_write_guard (see <vorix/thread_safety.h>).
 */
#pragma once

#include <vorix/atomic.h>
#include <vorix/compiler.h>
#include <vorix/list.h>
#include <vorix/spinlock_types.h>

struct lock_class_key;

struct CAPABILITY("rw_semaphore") rw_semaphore {
	atomic_long_t count;
	atomic_long_t owner;
	raw_spinlock_t wait_lock;   /* guards wait_list; taken with interrupts off */
	struct list_head wait_list; /* rwsem_waiter, in arrival order */
};

#define RWSEM_UNLOCKED_VALUE 0L

#define __RWSEM_INITIALIZER(name)                                         \
	{                                                                 \
		.count = ATOMIC_LONG_INIT(RWSEM_UNLOCKED_VALUE),          \
		.owner = ATOMIC_LONG_INIT(0),                             \
		.wait_lock = __RAW_SPIN_LOCK_UNLOCKED(name.wait_lock),    \
		.wait_list = LIST_HEAD_INIT((name).wait_list),            \
	}

#define DECLARE_RWSEM(name) struct rw_semaphore name = __RWSEM_INITIALIZER(name)

/* Name and class key serve lock validation, which is not built. */
EXTERN_C void __init_rwsem(struct rw_semaphore *sem, const char *name, struct lock_class_key *key);
#define init_rwsem(sem) __init_rwsem((sem), #sem, nullptr)

/* Held by anyone, or waited for. */
static inline bool rwsem_is_locked(struct rw_semaphore *sem)
{
	return atomic_long_read(&sem->count) != RWSEM_UNLOCKED_VALUE;
}

static inline bool rwsem_is_contended(struct rw_semaphore *sem)
{
	return !list_empty(&sem->wait_list);
}

EXTERN_C void down_read(struct rw_semaphore *sem) ACQUIRE_SHARED(sem);
/* 0, or -EINTR when a signal (fatal signal for _killable) ends the wait. */
EXTERN_C [[nodiscard]] int down_read_interruptible(struct rw_semaphore *sem) TRY_ACQUIRE_SHARED(0, sem);
EXTERN_C [[nodiscard]] int down_read_killable(struct rw_semaphore *sem) TRY_ACQUIRE_SHARED(0, sem);
/* 1 when taken, 0 when not. */
EXTERN_C int down_read_trylock(struct rw_semaphore *sem) TRY_ACQUIRE_SHARED(1, sem);
EXTERN_C void up_read(struct rw_semaphore *sem) RELEASE_SHARED(sem);

EXTERN_C void down_write(struct rw_semaphore *sem) ACQUIRE(sem);
EXTERN_C [[nodiscard]] int down_write_killable(struct rw_semaphore *sem) TRY_ACQUIRE(0, sem);
EXTERN_C int down_write_trylock(struct rw_semaphore *sem) TRY_ACQUIRE(1, sem);
EXTERN_C void up_write(struct rw_semaphore *sem) RELEASE(sem);

/* Turns the caller's write lock into a read lock, admitting waiting
 * readers with it, without letting a writer in between. */
EXTERN_C void downgrade_write(struct rw_semaphore *sem) RELEASE(sem) ACQUIRE_SHARED(sem);

/* Lock classes are not tracked: the nesting annotations are plain locks. */
#define down_read_nested(sem, subclass)         down_read(sem)
#define down_read_killable_nested(sem, subclass) down_read_killable(sem)
#define down_write_nested(sem, subclass)        down_write(sem)
#define down_write_killable_nested(sem, subclass) down_write_killable(sem)
#define down_read_non_owner(sem)                down_read(sem)
#define up_read_non_owner(sem)                  up_read(sem)

/* The caller holds the semaphore (documentation, and a fact for the analysis). */
static __always_inline void lockdep_assert_held(struct rw_semaphore *sem) ASSERT_CAPABILITY(sem) {}
static __always_inline void lockdep_assert_held_write(struct rw_semaphore *sem) ASSERT_CAPABILITY(sem) {}
static __always_inline void lockdep_assert_held_read(struct rw_semaphore *sem) ASSERT_SHARED_CAPABILITY(sem) {}

#ifdef __cplusplus
/* Scoped forms. */
struct SCOPED_CAPABILITY rwsem_read_guard {
	explicit rwsem_read_guard(struct rw_semaphore *s) ACQUIRE_SHARED(s) : sem(s) { down_read(s); }
	~rwsem_read_guard() RELEASE() { up_read(sem); }
	rwsem_read_guard(const rwsem_read_guard &) = delete;
	rwsem_read_guard &operator=(const rwsem_read_guard &) = delete;
	struct rw_semaphore *sem;
};

struct SCOPED_CAPABILITY rwsem_write_guard {
	explicit rwsem_write_guard(struct rw_semaphore *s) ACQUIRE(s) : sem(s) { down_write(s); }
	~rwsem_write_guard() RELEASE() { up_write(sem); }
	rwsem_write_guard(const rwsem_write_guard &) = delete;
	rwsem_write_guard &operator=(const rwsem_write_guard &) = delete;
	struct rw_semaphore *sem;
};
#endif
