/*
 * Annotations for clang's thread-safety analysis (-Wthread-safety), so that
 * touching a guarded field without its lock, or leaving a function with a
 * lock still held, is a compile error rather than a race.
 *
 * Every lock type (raw_spinlock_t, spinlock_t, rwlock_t, struct mutex,
 * struct rw_semaphore, struct semaphore) is a capability, and its lock and
 * unlock operations say what they take and drop. In new code:
 *
 *   struct foo {
 *           spinlock_t lock;
 *           struct list_head items GUARDED_BY(lock);
 *           struct bar *cur PT_GUARDED_BY(lock);  // the pointee, not the pointer
 *   };
 *
 *   static void foo_add_locked(struct foo *f, ...) REQUIRES(&f->lock);
 *   static void foo_lock_both(...) ACQUIRE(&a->lock, &b->lock);  // returns holding them
 *   static void foo_unlock_both(...) RELEASE(&a->lock, &b->lock);
 *   static bool foo_try(struct foo *f) TRY_ACQUIRE(true, &f->lock);
 *   static void foo_flush(struct foo *f) EXCLUDES(&f->lock);      // takes it itself
 *
 * Read-side forms: REQUIRES_SHARED, ACQUIRE_SHARED, RELEASE_SHARED.
 * Where the caller's locking cannot be seen (a callback, a path entered
 * with the lock held by convention, a lock the caller holds by another
 * name), lockdep_assert_held(&f->lock) both documents it and tells the
 * analysis. A lockless read the design allows is marked data_race(expr).
 * Prefer the scoped guards (spin_lock_irqsave_guard, mutex_guard, ...) in
 * functions with several exits. NO_THREAD_SAFETY_ANALYSIS switches the
 * check off for one function: use it only with a comment saying why, on
 * its line or ending on the line above (start-up code that runs before
 * other CPUs, lock hand-offs the analysis cannot follow, a lock chosen at
 * run time through a table); a host check fails on one without, and on a
 * macro standing for it. The lock primitives need none: they say what they
 * did with __acquire/__release (below).
 *
 * The analysis matches lock expressions by their text: lock and unlock
 * through the same expression (`&zone->lock`, not once through an alias).
 */
#pragma once

#if defined(__clang__)
#define __thread_annotation(x) __attribute__((x))
#else
#define __thread_annotation(x)
#endif

/* On a type: objects of it are locks; `x` names the kind in messages. */
#define CAPABILITY(x)         __thread_annotation(capability(x))
/* On a class whose lifetime holds a lock (the scoped guards). */
#define SCOPED_CAPABILITY     __thread_annotation(scoped_lockable)

/* On a field or variable: reading it needs `x` held shared, writing it
 * needs `x` held exclusively. PT_: the same for what a pointer points to. */
#define GUARDED_BY(x)         __thread_annotation(guarded_by(x))
#define PT_GUARDED_BY(x)      __thread_annotation(pt_guarded_by(x))

/* On a lock: the order in which locks nest. */
#define ACQUIRED_BEFORE(...)  __thread_annotation(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...)   __thread_annotation(acquired_after(__VA_ARGS__))

/* On a function: the caller must hold (not hold) these. */
#define REQUIRES(...)         __thread_annotation(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...)  __thread_annotation(requires_shared_capability(__VA_ARGS__))
#define EXCLUDES(...)         __thread_annotation(locks_excluded(__VA_ARGS__))

/* On a function: it returns holding these (ACQUIRE), or with them dropped
 * (RELEASE). Without arguments, on a scoped guard's member: its own lock. */
#define ACQUIRE(...)          __thread_annotation(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...)   __thread_annotation(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...)          __thread_annotation(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...)   __thread_annotation(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...)  __thread_annotation(release_generic_capability(__VA_ARGS__))

/* On a function: it holds the locks after returning `ret` (the first
 * argument; 1 or true for the kernel's trylocks). */
#define TRY_ACQUIRE(...)        __thread_annotation(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) __thread_annotation(try_acquire_shared_capability(__VA_ARGS__))

/* On a function: when it returns, the lock is known to be held. */
#define ASSERT_CAPABILITY(x)        __thread_annotation(assert_capability(x))
#define ASSERT_SHARED_CAPABILITY(x) __thread_annotation(assert_shared_capability(x))

/* On a function: it returns (a reference to) the lock `x`. */
#define RETURN_CAPABILITY(x)  __thread_annotation(lock_returned(x))

/* On a function: its body is not checked; callers still see its other
 * annotations. Always with a comment saying why. */
#define NO_THREAD_SAFETY_ANALYSIS __thread_annotation(no_thread_safety_analysis)

/*
 * An access that races on purpose: a guarded field read without its lock
 * for a heuristic or a statistic that tolerates a stale value. The one
 * expression is exempt from the analysis, and says so to the reader.
 */
#define data_race(expr) ([&]() NO_THREAD_SAFETY_ANALYSIS { return (expr); }())

#ifdef __cplusplus
/*
 * What the lowest lock primitives tell the analysis: they change a lock
 * word it knows nothing about (an atomic, a bit, the arch lock under a
 * wrapper), then call one of these to say which capability they took or
 * dropped. They generate no code. Every other lock function is checked
 * against its annotation through them, so these four bodies are the only
 * ones a primitive needs exempt:
 *
 *   static void do_raw_spin_lock(raw_spinlock_t *lock) ACQUIRE(lock)
 *   {
 *           arch_spin_lock(&lock->raw_lock);
 *           __acquire(lock);
 *   }
 *
 * A trylock calls __acquire on its success path only.
 *
 * The same pair says where a lock goes out of the analysis's sight and
 * where it comes back, when the analysis cannot follow it: a lock that
 * changes hands between tasks (the run-queue lock across a context
 * switch), a function that returns an object with its lock held (the
 * caller cannot be told which lock), a lock held as a flag or a state word
 * says. The side that gives it up says __release; the side that takes it
 * over, or drops it later, says lockdep_assert_held first.
 */
template <typename T>
static inline __attribute__((always_inline)) void __acquire(T *lock) ACQUIRE(lock)
	NO_THREAD_SAFETY_ANALYSIS /* says the lock was taken; nothing to check */
{
}
template <typename T>
static inline __attribute__((always_inline)) void __release(T *lock) RELEASE(lock)
	NO_THREAD_SAFETY_ANALYSIS /* says the lock was dropped; nothing to check */
{
}
template <typename T>
static inline __attribute__((always_inline)) void __acquire_shared(T *lock) ACQUIRE_SHARED(lock)
	NO_THREAD_SAFETY_ANALYSIS /* says the lock was taken shared; nothing to check */
{
}
template <typename T>
static inline __attribute__((always_inline)) void __release_shared(T *lock) RELEASE_SHARED(lock)
	NO_THREAD_SAFETY_ANALYSIS /* says the shared hold was dropped; nothing to check */
{
}
#endif
