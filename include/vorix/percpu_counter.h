/*
 * Per-CPU counters: a shared 64-bit count plus one 32-bit delta per CPU.
 *
 * An update changes only the running CPU's delta until that delta reaches
 * the batch; then the whole delta moves into the shared count under the
 * lock. percpu_counter_read is therefore cheap and off by up to
 * batch x online CPUs; percpu_counter_sum is exact and takes the lock.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/gfp_types.h>
#include <vorix/percpu.h>
#include <vorix/spinlock_types.h>
#include <vorix/types.h>

struct lock_class_key;

struct percpu_counter {
	raw_spinlock_t lock;   /* guards count, and the deltas against a fold */
	s64 count;
	s32 __percpu *counters;
};

/* The default batch: max(32, 2 x online CPUs), recomputed as CPUs come up. */
EXTERN_C int percpu_counter_batch;

EXTERN_C [[nodiscard]] int __percpu_counter_init_many(struct percpu_counter *fbc, s64 amount, gfp_t gfp,
						      u32 nr_counters, struct lock_class_key *key);
EXTERN_C void percpu_counter_destroy_many(struct percpu_counter *fbc, u32 nr_counters);
EXTERN_C void percpu_counter_set(struct percpu_counter *fbc, s64 amount);
EXTERN_C void percpu_counter_add_batch(struct percpu_counter *fbc, s64 amount, s32 batch);
EXTERN_C void percpu_counter_sync(struct percpu_counter *fbc);
EXTERN_C s64 __percpu_counter_sum(struct percpu_counter *fbc);
EXTERN_C int __percpu_counter_compare(struct percpu_counter *fbc, s64 rhs, s32 batch);
EXTERN_C int percpu_counter_startup(void);

#define percpu_counter_init_many(fbc, value, gfp, nr_counters) \
	__percpu_counter_init_many(fbc, value, gfp, nr_counters, nullptr)
#define percpu_counter_init(fbc, value, gfp) percpu_counter_init_many(fbc, value, gfp, 1)

static inline void percpu_counter_destroy(struct percpu_counter *fbc)
{
	percpu_counter_destroy_many(fbc, 1);
}

static inline void percpu_counter_add(struct percpu_counter *fbc, s64 amount)
{
	percpu_counter_add_batch(fbc, amount, percpu_counter_batch);
}
static inline void percpu_counter_sub(struct percpu_counter *fbc, s64 amount)
{
	percpu_counter_add(fbc, -amount);
}
static inline void percpu_counter_inc(struct percpu_counter *fbc) { percpu_counter_add(fbc, 1); }
static inline void percpu_counter_dec(struct percpu_counter *fbc) { percpu_counter_add(fbc, -1); }

/* -1, 0 or 1 as the counter is below, equal to or above rhs; exact. */
static inline int percpu_counter_compare(struct percpu_counter *fbc, s64 rhs)
{
	return __percpu_counter_compare(fbc, rhs, percpu_counter_batch);
}

/* The shared count alone: lock-free and approximate. */
static inline s64 percpu_counter_read(struct percpu_counter *fbc) { return READ_ONCE(fbc->count); }

/* As percpu_counter_read, never below 0: the deltas may hold the rest of a
 * count that is really positive. */
static inline s64 percpu_counter_read_positive(struct percpu_counter *fbc)
{
	s64 ret = READ_ONCE(fbc->count);

	return ret >= 0 ? ret : 0;
}

static inline s64 percpu_counter_sum(struct percpu_counter *fbc) { return __percpu_counter_sum(fbc); }

static inline s64 percpu_counter_sum_positive(struct percpu_counter *fbc)
{
	s64 ret = __percpu_counter_sum(fbc);

	return ret < 0 ? 0 : ret;
}

static inline bool percpu_counter_initialized(struct percpu_counter *fbc)
{
	return fbc->counters != nullptr;
}
