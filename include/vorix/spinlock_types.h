/*
 * The spinlock records. raw_spinlock_t always spins; spinlock_t holds
 * exactly one raw_spinlock_t and behaves the same in this build. Both wrap
 * the architecture's queued lock word.
 */
#pragma once

#include <asm-generic/qspinlock_types.h>
#include <vorix/rwlock_types.h>
#include <vorix/thread_safety.h>

typedef struct CAPABILITY("spinlock") raw_spinlock {
	arch_spinlock_t raw_lock;
} raw_spinlock_t;

typedef struct CAPABILITY("spinlock") spinlock {
	struct raw_spinlock rlock;
} spinlock_t;

#define __RAW_SPIN_LOCK_UNLOCKED(name) { .raw_lock = __ARCH_SPIN_LOCK_UNLOCKED }
#define __SPIN_LOCK_UNLOCKED(name)     { .rlock = __RAW_SPIN_LOCK_UNLOCKED(name) }

#define DEFINE_RAW_SPINLOCK(x) raw_spinlock_t x = __RAW_SPIN_LOCK_UNLOCKED(x)
#define DEFINE_SPINLOCK(x)     spinlock_t x = __SPIN_LOCK_UNLOCKED(x)

static_assert(sizeof(raw_spinlock_t) == 4 && sizeof(spinlock_t) == 4);
