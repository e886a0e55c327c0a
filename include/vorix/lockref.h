/*
 * A spinlock and a count used together (directory entries). Every
 * operation takes the lock; there is no combined 64-bit lock-less path on
 * this processor. A count of -128 marks the object dead.
 */
#pragma once

#include <vorix/spinlock.h>

struct lockref {
	union {
		struct {
			spinlock_t lock;
			int count;
		};
	};
};

static_assert(sizeof(struct lockref) == 8 && __builtin_offsetof(struct lockref, count) == 4);

EXTERN_C void lockref_get(struct lockref *lockref);
EXTERN_C int lockref_put_return(struct lockref *lockref);
EXTERN_C int lockref_get_not_zero(struct lockref *lockref);
EXTERN_C int lockref_put_not_zero(struct lockref *lockref);
EXTERN_C int lockref_put_or_lock(struct lockref *lockref) TRY_ACQUIRE(0, &lockref->lock);
EXTERN_C void lockref_mark_dead(struct lockref *lockref) REQUIRES(&lockref->lock);
EXTERN_C int lockref_get_not_dead(struct lockref *lockref);

static inline bool __lockref_is_dead(const struct lockref *l) { return l->count < 0; }
