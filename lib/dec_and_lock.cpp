/*
 * Decrement a counter and take a lock only for the transition to zero, so
 * that the final put and a lookup under the lock cannot race while every
 * other decrement stays lock-less.
 */
#include <vorix/refcount.h>
#include <vorix/spinlock.h>

namespace {

/* Decrements unless the counter is 1; true when it did. */
inline bool atomic_add_unless_one(atomic_t *atomic)
{
	int v = atomic_read(atomic);
	while (v != 1) {
		if (atomic_try_cmpxchg(atomic, &v, v - 1))
			return true;
	}
	return false;
}

} // namespace

extern "C" int _atomic_dec_and_lock(atomic_t *atomic, spinlock_t *lock)
{
	if (atomic_add_unless_one(atomic))
		return 0;

	spin_lock(lock);
	if (atomic_dec_and_test(atomic))
		return 1;
	spin_unlock(lock);
	return 0;
}

extern "C" int _atomic_dec_and_lock_irqsave(atomic_t *atomic, spinlock_t *lock, unsigned long *flags)
{
	if (atomic_add_unless_one(atomic))
		return 0;

	spin_lock_irqsave(lock, *flags);
	if (atomic_dec_and_test(atomic))
		return 1;
	spin_unlock_irqrestore(lock, *flags);
	return 0;
}

extern "C" int _atomic_dec_and_raw_lock(atomic_t *atomic, raw_spinlock_t *lock)
{
	if (atomic_add_unless_one(atomic))
		return 0;

	raw_spin_lock(lock);
	if (atomic_dec_and_test(atomic))
		return 1;
	raw_spin_unlock(lock);
	return 0;
}

extern "C" int _atomic_dec_and_raw_lock_irqsave(atomic_t *atomic, raw_spinlock_t *lock, unsigned long *flags)
{
	if (atomic_add_unless_one(atomic))
		return 0;

	raw_spin_lock_irqsave(lock, *flags);
	if (atomic_dec_and_test(atomic))
		return 1;
	raw_spin_unlock_irqrestore(lock, *flags);
	return 0;
}
