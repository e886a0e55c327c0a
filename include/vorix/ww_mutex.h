/*
 * Wound/wait mutexes: mutexes that a task can take in any order as a set,
 * under an acquire context. Each context draws a ticket (stamp) from its
 * class; the smaller is older. When two contexts collide, the younger backs
 * off: ww_mutex_lock returns -EDEADLK, and the caller releases every lock of
 * the context and starts again (keeping its ticket).
 *
 * Two algorithms, chosen per class:
 *   wait-die    a younger context that holds locks never waits behind an
 *               older one: it dies (backs off) at once;
 *   wound-wait  an older context wounds a younger holder, which backs off
 *               the next time it has to wait.
 */
#pragma once

#include <vorix/atomic.h>
#include <vorix/mutex.h>
#include <vorix/types.h>

struct task_struct;

struct ww_class {
	atomic_long_t stamp; /* the last ticket handed out */
	unsigned int is_wait_die;
};

struct ww_acquire_ctx {
	struct task_struct *task;
	unsigned long stamp;   /* ticket: smaller is older */
	unsigned int acquired; /* ww mutexes held under this context */
	unsigned short wounded;     /* an older context asked us to back off */
	unsigned short is_wait_die; /* 1: wait-die, 0: wound-wait */
};

struct CAPABILITY("ww_mutex") ww_mutex {
	struct mutex base;
	struct ww_acquire_ctx *ctx; /* the holder's context; null without one */
};

#define __WW_CLASS_INITIALIZER(ww_class, _is_wait_die) \
	{ .stamp = ATOMIC_LONG_INIT(0), .is_wait_die = _is_wait_die }

#define DEFINE_WD_CLASS(classname) struct ww_class classname = __WW_CLASS_INITIALIZER(classname, 1)
#define DEFINE_WW_CLASS(classname) struct ww_class classname = __WW_CLASS_INITIALIZER(classname, 0)

static inline void ww_mutex_init(struct ww_mutex *lock, struct ww_class *ww_class)
{
	__mutex_init(&lock->base, nullptr, nullptr);
	lock->ctx = nullptr;
}

/* Starts a set of acquisitions by the current task with a fresh ticket. */
EXTERN_C void ww_acquire_init(struct ww_acquire_ctx *ctx, struct ww_class *ww_class);

/* Marks the end of the acquire phase; only lock validation uses it. */
static inline void ww_acquire_done(struct ww_acquire_ctx *ctx) {}
/* Ends the context; every lock taken under it must have been released. */
static inline void ww_acquire_fini(struct ww_acquire_ctx *ctx) {}

static inline bool ww_mutex_is_locked(struct ww_mutex *lock)
{
	return mutex_is_locked(&lock->base);
}

static inline void ww_mutex_destroy(struct ww_mutex *lock) {}

/*
 * 0 on success; -EALREADY when ctx already holds this lock; -EDEADLK when
 * the caller must back off; the interruptible form also -EINTR. A null
 * context makes the lock a plain mutex.
 */
EXTERN_C [[nodiscard]] int ww_mutex_lock(struct ww_mutex *lock, struct ww_acquire_ctx *ctx) TRY_ACQUIRE(0, lock);
EXTERN_C [[nodiscard]] int ww_mutex_lock_interruptible(struct ww_mutex *lock, struct ww_acquire_ctx *ctx)
	TRY_ACQUIRE(0, lock);
/* 1 when taken, 0 when not; never sleeps and never backs off. */
EXTERN_C int ww_mutex_trylock(struct ww_mutex *lock, struct ww_acquire_ctx *ctx) TRY_ACQUIRE(1, lock);
EXTERN_C void ww_mutex_unlock(struct ww_mutex *lock) RELEASE(lock);
