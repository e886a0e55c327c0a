/*
 * The spinlock and read-write spinlock operations. Each is out of line and
 * placed in the lock text, so a profiler can tell time spent spinning from
 * time spent in the caller (the common spin forms are also expanded inline
 * by <vorix/spinlock.h>, from the same bodies).
 *
 * Acquire: interrupts (if asked), then the preemption count, then the lock.
 * Release: the lock, then interrupts, then the preemption count, so that a
 * reschedule due at the end happens with the lock already free.
 */
#include <vorix/bottom_half.h>
#include <vorix/instruction_pointer.h>
#include <vorix/spinlock.h>

extern "C" {

extern char __lock_text_start[], __lock_text_end[];

int in_lock_functions(unsigned long addr)
{
	return addr >= reinterpret_cast<unsigned long>(__lock_text_start) &&
	       addr < reinterpret_cast<unsigned long>(__lock_text_end);
}

/*
 * One set of shapes for the read and write sides of the read-write lock:
 * `lockfn`, `trylockfn` and `unlockfn` take the bare lock word.
 */
#define BUILD_LOCK_OPS(prefix, type, lockfn, trylockfn, unlockfn)                    \
	void __lockfunc _raw_##prefix##_lock(type *lock)                              \
	{                                                                             \
		preempt_disable();                                                    \
		lockfn(lock);                                                         \
	}                                                                             \
	void __lockfunc _raw_##prefix##_lock_bh(type *lock)                           \
	{                                                                             \
		__local_bh_disable_ip(_RET_IP_, SOFTIRQ_LOCK_OFFSET);                 \
		lockfn(lock);                                                         \
	}                                                                             \
	void __lockfunc _raw_##prefix##_lock_irq(type *lock)                          \
	{                                                                             \
		local_irq_disable();                                                  \
		preempt_disable();                                                    \
		lockfn(lock);                                                         \
	}                                                                             \
	unsigned long __lockfunc _raw_##prefix##_lock_irqsave(type *lock)             \
	{                                                                             \
		unsigned long flags;                                                  \
		local_irq_save(flags);                                                \
		preempt_disable();                                                    \
		lockfn(lock);                                                         \
		return flags;                                                         \
	}                                                                             \
	int __lockfunc _raw_##prefix##_trylock(type *lock)                            \
	{                                                                             \
		preempt_disable();                                                    \
		if (trylockfn(lock))                                                  \
			return 1;                                                     \
		preempt_enable();                                                     \
		return 0;                                                             \
	}                                                                             \
	void __lockfunc _raw_##prefix##_unlock(type *lock)                            \
	{                                                                             \
		unlockfn(lock);                                                       \
		preempt_enable();                                                     \
	}                                                                             \
	void __lockfunc _raw_##prefix##_unlock_bh(type *lock)                         \
	{                                                                             \
		unlockfn(lock);                                                       \
		__local_bh_enable_ip(_RET_IP_, SOFTIRQ_LOCK_OFFSET);                  \
	}                                                                             \
	void __lockfunc _raw_##prefix##_unlock_irq(type *lock)                        \
	{                                                                             \
		unlockfn(lock);                                                       \
		local_irq_enable();                                                   \
		preempt_enable();                                                     \
	}                                                                             \
	void __lockfunc _raw_##prefix##_unlock_irqrestore(type *lock, unsigned long flags) \
	{                                                                             \
		unlockfn(lock);                                                       \
		local_irq_restore(flags);                                             \
		preempt_enable();                                                     \
	}

BUILD_LOCK_OPS(read, rwlock_t, do_raw_read_lock, do_raw_read_trylock, do_raw_read_unlock)
BUILD_LOCK_OPS(write, rwlock_t, do_raw_write_lock, do_raw_write_trylock, do_raw_write_unlock)

/* The spin forms share their bodies with the inline expansions. */
void __lockfunc _raw_spin_lock(raw_spinlock_t *lock) { __raw_spin_lock(lock); }
void __lockfunc _raw_spin_lock_irq(raw_spinlock_t *lock) { __raw_spin_lock_irq(lock); }
unsigned long __lockfunc _raw_spin_lock_irqsave(raw_spinlock_t *lock) { return __raw_spin_lock_irqsave(lock); }
int __lockfunc _raw_spin_trylock(raw_spinlock_t *lock) { return __raw_spin_trylock(lock); }
void __lockfunc _raw_spin_unlock(raw_spinlock_t *lock) { __raw_spin_unlock(lock); }
void __lockfunc _raw_spin_unlock_irq(raw_spinlock_t *lock) { __raw_spin_unlock_irq(lock); }
void __lockfunc _raw_spin_unlock_irqrestore(raw_spinlock_t *lock, unsigned long flags)
{
	__raw_spin_unlock_irqrestore(lock, flags);
}

void __lockfunc _raw_spin_lock_bh(raw_spinlock_t *lock)
{
	__local_bh_disable_ip(_RET_IP_, SOFTIRQ_LOCK_OFFSET);
	do_raw_spin_lock(lock);
}

void __lockfunc _raw_spin_unlock_bh(raw_spinlock_t *lock)
{
	do_raw_spin_unlock(lock);
	__local_bh_enable_ip(_RET_IP_, SOFTIRQ_LOCK_OFFSET);
}

int __lockfunc _raw_spin_trylock_bh(raw_spinlock_t *lock)
{
	__local_bh_disable_ip(_RET_IP_, SOFTIRQ_LOCK_OFFSET);
	if (do_raw_spin_trylock(lock))
		return 1;
	__local_bh_enable_ip(_RET_IP_, SOFTIRQ_LOCK_OFFSET);
	return 0;
}

/* Lock classes are not tracked in this build: the subclass only names the
 * nesting for readers of the code. */
void __lockfunc _raw_write_lock_nested(rwlock_t *lock, int subclass)
{
	_raw_write_lock(lock);
}

} // extern "C"
