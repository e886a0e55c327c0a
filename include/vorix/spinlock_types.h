/* The spinlock records: one 32-bit lock word, 0 when unlocked. The lock
 * operations themselves live with the locking primitives. */
#pragma once

#include <vorix/types.h>

struct qspinlock {
	u32 val;
};

typedef struct raw_spinlock {
	struct qspinlock raw_lock;
} raw_spinlock_t;

typedef struct spinlock {
	struct raw_spinlock rlock;
} spinlock_t;

#define __RAW_SPIN_LOCK_UNLOCKED(name) { { 0 } }
#define __SPIN_LOCK_UNLOCKED(name) { __RAW_SPIN_LOCK_UNLOCKED(name) }

static_assert(sizeof(spinlock_t) == 4);
