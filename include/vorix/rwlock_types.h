/* The read-write spinlock record: the architecture's queued read-write lock. */
#pragma once

#include <asm-generic/qrwlock_types.h>
#include <vorix/thread_safety.h>

typedef struct CAPABILITY("rwlock") {
	arch_rwlock_t raw_lock;
} rwlock_t;

#define __RW_LOCK_UNLOCKED(name) { .raw_lock = __ARCH_RW_LOCK_UNLOCKED }
#define DEFINE_RWLOCK(x) rwlock_t x = __RW_LOCK_UNLOCKED(x)

static_assert(sizeof(rwlock_t) == 8);
