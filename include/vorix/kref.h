/* Object reference counts with a release callback on the last put. */
#pragma once

#include <vorix/refcount.h>
#include <vorix/spinlock.h>

struct kref {
	refcount_t refcount;
};

#define KREF_INIT(n) { .refcount = REFCOUNT_INIT(n) }

static inline void kref_init(struct kref *kref) { refcount_set(&kref->refcount, 1); }
static inline unsigned int kref_read(const struct kref *kref) { return refcount_read(&kref->refcount); }
static inline void kref_get(struct kref *kref) { refcount_inc(&kref->refcount); }

/* Returns 1 if release ran (the object is gone), else 0. */
static inline int kref_put(struct kref *kref, void (*release)(struct kref *kref))
{
	if (refcount_dec_and_test(&kref->refcount)) {
		release(kref);
		return 1;
	}
	return 0;
}

/* release runs with lock held and must drop it: a hand-off through a
 * function pointer, which the thread-safety analysis cannot follow, so the
 * lock leaves its sight here. */
static inline int kref_put_lock(struct kref *kref, void (*release)(struct kref *kref), spinlock_t *lock)
{
	if (refcount_dec_and_lock(&kref->refcount, lock)) {
		__release(lock);
		release(kref);
		return 1;
	}
	return 0;
}

/* For lookups that race with the final put: fails once the count hit 0. */
[[nodiscard]] static inline int kref_get_unless_zero(struct kref *kref)
{
	return refcount_inc_not_zero(&kref->refcount);
}
