/*
 * Read-write spinlocks: any number of readers or one writer, with the same
 * preemption, interrupt and bottom-half forms as spinlocks. Include
 * <vorix/spinlock.h> rather than this header.
 */
#pragma once

#include <asm-generic/qrwlock.h>
#include <vorix/compiler.h>
#include <vorix/irqflags.h>
#include <vorix/rwlock_types.h>

EXTERN_C void _raw_read_lock(rwlock_t *lock) ACQUIRE_SHARED(lock);
EXTERN_C void _raw_read_lock_bh(rwlock_t *lock) ACQUIRE_SHARED(lock);
EXTERN_C void _raw_read_lock_irq(rwlock_t *lock) ACQUIRE_SHARED(lock);
EXTERN_C unsigned long _raw_read_lock_irqsave(rwlock_t *lock) ACQUIRE_SHARED(lock);
EXTERN_C int _raw_read_trylock(rwlock_t *lock) TRY_ACQUIRE_SHARED(1, lock);
EXTERN_C void _raw_read_unlock(rwlock_t *lock) RELEASE_SHARED(lock);
EXTERN_C void _raw_read_unlock_bh(rwlock_t *lock) RELEASE_SHARED(lock);
EXTERN_C void _raw_read_unlock_irq(rwlock_t *lock) RELEASE_SHARED(lock);
EXTERN_C void _raw_read_unlock_irqrestore(rwlock_t *lock, unsigned long flags) RELEASE_SHARED(lock);

EXTERN_C void _raw_write_lock(rwlock_t *lock) ACQUIRE(lock);
EXTERN_C void _raw_write_lock_nested(rwlock_t *lock, int subclass) ACQUIRE(lock);
EXTERN_C void _raw_write_lock_bh(rwlock_t *lock) ACQUIRE(lock);
EXTERN_C void _raw_write_lock_irq(rwlock_t *lock) ACQUIRE(lock);
EXTERN_C unsigned long _raw_write_lock_irqsave(rwlock_t *lock) ACQUIRE(lock);
EXTERN_C int _raw_write_trylock(rwlock_t *lock) TRY_ACQUIRE(1, lock);
EXTERN_C void _raw_write_unlock(rwlock_t *lock) RELEASE(lock);
EXTERN_C void _raw_write_unlock_bh(rwlock_t *lock) RELEASE(lock);
EXTERN_C void _raw_write_unlock_irq(rwlock_t *lock) RELEASE(lock);
EXTERN_C void _raw_write_unlock_irqrestore(rwlock_t *lock, unsigned long flags) RELEASE(lock);

/* The lock word alone; they tell the analysis through __acquire and
 * __release (see spinlock.h). */
static __always_inline void do_raw_read_lock(rwlock_t *lock) ACQUIRE_SHARED(lock)
{
	arch_read_lock(&lock->raw_lock);
	__acquire_shared(lock);
}
static __always_inline int do_raw_read_trylock(rwlock_t *lock) TRY_ACQUIRE_SHARED(1, lock)
{
	if (!arch_read_trylock(&lock->raw_lock))
		return 0;
	__acquire_shared(lock);
	return 1;
}
static __always_inline void do_raw_read_unlock(rwlock_t *lock) RELEASE_SHARED(lock)
{
	arch_read_unlock(&lock->raw_lock);
	__release_shared(lock);
}
static __always_inline void do_raw_write_lock(rwlock_t *lock) ACQUIRE(lock)
{
	arch_write_lock(&lock->raw_lock);
	__acquire(lock);
}
static __always_inline int do_raw_write_trylock(rwlock_t *lock) TRY_ACQUIRE(1, lock)
{
	if (!arch_write_trylock(&lock->raw_lock))
		return 0;
	__acquire(lock);
	return 1;
}
static __always_inline void do_raw_write_unlock(rwlock_t *lock) RELEASE(lock)
{
	arch_write_unlock(&lock->raw_lock);
	__release(lock);
}

static inline void rwlock_init(rwlock_t *lock)
{
	*lock = rwlock_t __RW_LOCK_UNLOCKED(lock);
}

#define rwlock_is_contended(lock) arch_rwlock_is_contended(&(lock)->raw_lock)

#define read_lock(lock)              _raw_read_lock(lock)
#define read_lock_bh(lock)           _raw_read_lock_bh(lock)
#define read_lock_irq(lock)          _raw_read_lock_irq(lock)
#define read_trylock(lock)           _raw_read_trylock(lock)
#define read_unlock(lock)            _raw_read_unlock(lock)
#define read_unlock_bh(lock)         _raw_read_unlock_bh(lock)
#define read_unlock_irq(lock)        _raw_read_unlock_irq(lock)
#define read_unlock_irqrestore(lock, flags) _raw_read_unlock_irqrestore(lock, flags)
#define read_lock_irqsave(lock, flags)                  \
	do {                                            \
		(flags) = _raw_read_lock_irqsave(lock); \
	} while (0)

#define write_lock(lock)             _raw_write_lock(lock)
#define write_lock_nested(lock, subclass) _raw_write_lock_nested(lock, subclass)
#define write_lock_bh(lock)          _raw_write_lock_bh(lock)
#define write_lock_irq(lock)         _raw_write_lock_irq(lock)
#define write_trylock(lock)          _raw_write_trylock(lock)
#define write_unlock(lock)           _raw_write_unlock(lock)
#define write_unlock_bh(lock)        _raw_write_unlock_bh(lock)
#define write_unlock_irq(lock)       _raw_write_unlock_irq(lock)
#define write_unlock_irqrestore(lock, flags) _raw_write_unlock_irqrestore(lock, flags)
#define write_lock_irqsave(lock, flags)                  \
	do {                                             \
		(flags) = _raw_write_lock_irqsave(lock); \
	} while (0)

#ifdef __cplusplus
struct SCOPED_CAPABILITY read_lock_guard {
	explicit read_lock_guard(rwlock_t *l) ACQUIRE_SHARED(l) : lock(l) { read_lock(l); }
	~read_lock_guard() RELEASE() { read_unlock(lock); }
	read_lock_guard(const read_lock_guard &) = delete;
	read_lock_guard &operator=(const read_lock_guard &) = delete;
	rwlock_t *lock;
};

struct SCOPED_CAPABILITY write_lock_guard {
	explicit write_lock_guard(rwlock_t *l) ACQUIRE(l) : lock(l) { write_lock(l); }
	~write_lock_guard() RELEASE() { write_unlock(lock); }
	write_lock_guard(const write_lock_guard &) = delete;
	write_lock_guard &operator=(const write_lock_guard &) = delete;
	rwlock_t *lock;
};

struct SCOPED_CAPABILITY write_lock_irqsave_guard {
	explicit write_lock_irqsave_guard(rwlock_t *l) ACQUIRE(l) : lock(l) { write_lock_irqsave(l, flags); }
	~write_lock_irqsave_guard() RELEASE() { write_unlock_irqrestore(lock, flags); }
	write_lock_irqsave_guard(const write_lock_irqsave_guard &) = delete;
	write_lock_irqsave_guard &operator=(const write_lock_irqsave_guard &) = delete;
	rwlock_t *lock;
	unsigned long flags;
};
#endif
