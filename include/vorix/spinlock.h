/*
 * Spinlocks and reader-writer spinlocks.
 *
 * Start-up form: one processor and no preemption, so a lock only has to keep
 * the compiler from moving accesses across it, and the irq forms mask local
 * interrupts. The lock word records the holder state for debugging. The
 * locking primitives replace these bodies; the names and types stay.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/irqflags.h>
#include <vorix/spinlock_types.h>

#define DEFINE_RAW_SPINLOCK(x) raw_spinlock_t x = __RAW_SPIN_LOCK_UNLOCKED(x)
#define DEFINE_SPINLOCK(x)     spinlock_t x = __SPIN_LOCK_UNLOCKED(x)

static inline void raw_spin_lock_init(raw_spinlock_t *lock) { lock->raw_lock.val = 0; }
static inline void raw_spin_lock(raw_spinlock_t *lock)
{
	WRITE_ONCE(lock->raw_lock.val, 1);
	barrier();
}
static inline void raw_spin_unlock(raw_spinlock_t *lock)
{
	barrier();
	WRITE_ONCE(lock->raw_lock.val, 0);
}
static inline bool raw_spin_trylock(raw_spinlock_t *lock)
{
	if (READ_ONCE(lock->raw_lock.val))
		return false;
	raw_spin_lock(lock);
	return true;
}
static inline bool raw_spin_is_locked(raw_spinlock_t *lock) { return READ_ONCE(lock->raw_lock.val) != 0; }

static inline void spin_lock_init(spinlock_t *lock) { raw_spin_lock_init(&lock->rlock); }
static inline void spin_lock(spinlock_t *lock) { raw_spin_lock(&lock->rlock); }
static inline void spin_unlock(spinlock_t *lock) { raw_spin_unlock(&lock->rlock); }
static inline bool spin_trylock(spinlock_t *lock) { return raw_spin_trylock(&lock->rlock); }
static inline bool spin_is_locked(spinlock_t *lock) { return raw_spin_is_locked(&lock->rlock); }

static inline void spin_lock_irq(spinlock_t *lock)
{
	local_irq_disable();
	spin_lock(lock);
}
static inline void spin_unlock_irq(spinlock_t *lock)
{
	spin_unlock(lock);
	local_irq_enable();
}
#define spin_lock_irqsave(lock, flags)    \
	do {                              \
		local_irq_save(flags);    \
		spin_lock(lock);          \
	} while (0)
#define spin_unlock_irqrestore(lock, flags) \
	do {                                \
		spin_unlock(lock);          \
		local_irq_restore(flags);   \
	} while (0)
#define raw_spin_lock_irqsave(lock, flags) \
	do {                               \
		local_irq_save(flags);     \
		raw_spin_lock(lock);       \
	} while (0)
#define raw_spin_unlock_irqrestore(lock, flags) \
	do {                                    \
		raw_spin_unlock(lock);          \
		local_irq_restore(flags);       \
	} while (0)

/* Reader-writer spinlock: count of readers, or -1 while written. */
typedef struct {
	int cnt;
} rwlock_t;

#define __RW_LOCK_UNLOCKED(name) { 0 }
#define DEFINE_RWLOCK(x) rwlock_t x = __RW_LOCK_UNLOCKED(x)

static inline void rwlock_init(rwlock_t *lock) { lock->cnt = 0; }
static inline void read_lock(rwlock_t *lock)
{
	WRITE_ONCE(lock->cnt, lock->cnt + 1);
	barrier();
}
static inline void read_unlock(rwlock_t *lock)
{
	barrier();
	WRITE_ONCE(lock->cnt, lock->cnt - 1);
}
static inline void write_lock(rwlock_t *lock)
{
	WRITE_ONCE(lock->cnt, -1);
	barrier();
}
static inline void write_unlock(rwlock_t *lock)
{
	barrier();
	WRITE_ONCE(lock->cnt, 0);
}
#define read_lock_irqsave(lock, flags)  \
	do {                            \
		local_irq_save(flags);  \
		read_lock(lock);        \
	} while (0)
#define read_unlock_irqrestore(lock, flags) \
	do {                                \
		read_unlock(lock);          \
		local_irq_restore(flags);   \
	} while (0)
#define write_lock_irqsave(lock, flags) \
	do {                            \
		local_irq_save(flags);  \
		write_lock(lock);       \
	} while (0)
#define write_unlock_irqrestore(lock, flags) \
	do {                                 \
		write_unlock(lock);          \
		local_irq_restore(flags);    \
	} while (0)
