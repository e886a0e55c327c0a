/*
 * 64-bit atomics under hashed spinlocks. LL/SC covers only 32-bit words, so
 * each operation, reads included, holds the lock chosen by the counter's
 * address with interrupts off: a reader never sees half of an update, and
 * the counters may be used from interrupt context.
 */
#include <vorix/atomic.h>
#include <vorix/spinlock.h>

namespace {

constexpr unsigned NR_LOCKS = 16;
constexpr unsigned L1_CACHE_BYTES = 64;

/* One lock per cache line, so that contention on one lock does not bounce
 * its neighbours' lines too. */
union atomic64_lock_slot {
	raw_spinlock_t lock;
	char pad[L1_CACHE_BYTES];
};
static_assert(sizeof(atomic64_lock_slot) == L1_CACHE_BYTES);

__aligned(L1_CACHE_BYTES) constinit atomic64_lock_slot atomic64_lock[NR_LOCKS] = {
#define A64_LOCK(i) { .lock = __RAW_SPIN_LOCK_UNLOCKED(atomic64_lock[i].lock) }
	A64_LOCK(0), A64_LOCK(1), A64_LOCK(2), A64_LOCK(3), A64_LOCK(4), A64_LOCK(5), A64_LOCK(6), A64_LOCK(7),
	A64_LOCK(8), A64_LOCK(9), A64_LOCK(10), A64_LOCK(11), A64_LOCK(12), A64_LOCK(13), A64_LOCK(14), A64_LOCK(15),
#undef A64_LOCK
};

} // namespace

/* Hash of the cache-line number: all accesses to one counter, and to any two
 * counters in one line, use the same lock. */
/* Exposed for the tests of the lock choice. */
extern "C" raw_spinlock_t *atomic64_lock_addr(const atomic64_t *v);
extern "C" raw_spinlock_t *atomic64_lock_addr(const atomic64_t *v)
{
	unsigned long addr = (unsigned long)v;

	addr >>= 6;
	addr ^= (addr >> 8) ^ (addr >> 16);
	return &atomic64_lock[addr & (NR_LOCKS - 1)].lock;
}

extern "C" s64 generic_atomic64_read(const atomic64_t *v)
{
	unsigned long flags;
	raw_spinlock_t *lock = atomic64_lock_addr(v);
	s64 val;

	raw_spin_lock_irqsave(lock, flags);
	val = v->counter;
	raw_spin_unlock_irqrestore(lock, flags);
	return val;
}

extern "C" void generic_atomic64_set(atomic64_t *v, s64 i)
{
	unsigned long flags;
	raw_spinlock_t *lock = atomic64_lock_addr(v);

	raw_spin_lock_irqsave(lock, flags);
	v->counter = i;
	raw_spin_unlock_irqrestore(lock, flags);
}

/* Wrap-around arithmetic is done on u64 so overflow is defined. */
#define ATOMIC64_OP(op, c_op)                                                 \
	extern "C" void generic_atomic64_##op(s64 a, atomic64_t *v)           \
	{                                                                     \
		unsigned long flags;                                          \
		raw_spinlock_t *lock = atomic64_lock_addr(v);                          \
                                                                              \
		raw_spin_lock_irqsave(lock, flags);                           \
		v->counter = (s64)((u64)v->counter c_op (u64)a);              \
		raw_spin_unlock_irqrestore(lock, flags);                      \
	}

#define ATOMIC64_OP_RETURN(op, c_op)                                          \
	extern "C" s64 generic_atomic64_##op##_return(s64 a, atomic64_t *v)   \
	{                                                                     \
		unsigned long flags;                                          \
		raw_spinlock_t *lock = atomic64_lock_addr(v);                          \
		s64 val;                                                      \
                                                                              \
		raw_spin_lock_irqsave(lock, flags);                           \
		val = v->counter = (s64)((u64)v->counter c_op (u64)a);        \
		raw_spin_unlock_irqrestore(lock, flags);                      \
		return val;                                                   \
	}

#define ATOMIC64_FETCH_OP(op, c_op)                                           \
	extern "C" s64 generic_atomic64_fetch_##op(s64 a, atomic64_t *v)      \
	{                                                                     \
		unsigned long flags;                                          \
		raw_spinlock_t *lock = atomic64_lock_addr(v);                          \
		s64 val;                                                      \
                                                                              \
		raw_spin_lock_irqsave(lock, flags);                           \
		val = v->counter;                                             \
		v->counter = (s64)((u64)val c_op (u64)a);                     \
		raw_spin_unlock_irqrestore(lock, flags);                      \
		return val;                                                   \
	}

ATOMIC64_OP(add, +)
ATOMIC64_OP(sub, -)
ATOMIC64_OP(and, &)
ATOMIC64_OP(or, |)
ATOMIC64_OP(xor, ^)
ATOMIC64_OP_RETURN(add, +)
ATOMIC64_OP_RETURN(sub, -)
ATOMIC64_FETCH_OP(add, +)
ATOMIC64_FETCH_OP(sub, -)
ATOMIC64_FETCH_OP(and, &)
ATOMIC64_FETCH_OP(or, |)
ATOMIC64_FETCH_OP(xor, ^)

extern "C" s64 generic_atomic64_dec_if_positive(atomic64_t *v)
{
	unsigned long flags;
	raw_spinlock_t *lock = atomic64_lock_addr(v);
	s64 val;

	raw_spin_lock_irqsave(lock, flags);
	val = (s64)((u64)v->counter - 1);
	if (val >= 0)
		v->counter = val;
	raw_spin_unlock_irqrestore(lock, flags);
	return val;
}

extern "C" s64 generic_atomic64_cmpxchg(atomic64_t *v, s64 o, s64 n)
{
	unsigned long flags;
	raw_spinlock_t *lock = atomic64_lock_addr(v);
	s64 val;

	raw_spin_lock_irqsave(lock, flags);
	val = v->counter;
	if (val == o)
		v->counter = n;
	raw_spin_unlock_irqrestore(lock, flags);
	return val;
}

extern "C" s64 generic_atomic64_xchg(atomic64_t *v, s64 n)
{
	unsigned long flags;
	raw_spinlock_t *lock = atomic64_lock_addr(v);
	s64 val;

	raw_spin_lock_irqsave(lock, flags);
	val = v->counter;
	v->counter = n;
	raw_spin_unlock_irqrestore(lock, flags);
	return val;
}

extern "C" s64 generic_atomic64_fetch_add_unless(atomic64_t *v, s64 a, s64 u)
{
	unsigned long flags;
	raw_spinlock_t *lock = atomic64_lock_addr(v);
	s64 val;

	raw_spin_lock_irqsave(lock, flags);
	val = v->counter;
	if (val != u)
		v->counter = (s64)((u64)val + (u64)a);
	raw_spin_unlock_irqrestore(lock, flags);
	return val;
}
