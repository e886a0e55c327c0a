/*
 * The queued read-write lock: a count word and a spinlock that queues
 * contenders.
 *
 * cnts:
 *   bits 0-7   wlocked: 0xff while a writer holds the lock (the last byte in
 *              memory; the writer's release stores 0 into it)
 *   bit  8     a writer is waiting
 *   bits 9-31  readers holding or trying the lock, in units of 0x200
 */
#pragma once

#include <asm-generic/qspinlock_types.h>
#include <vorix/atomic.h>
#include <vorix/types.h>

typedef struct qrwlock {
	union {
		atomic_t cnts;
		struct {
			u8 __lstate[3];
			u8 wlocked;
		};
	};
	arch_spinlock_t wait_lock; /* queues task-context readers and writers */
} arch_rwlock_t;

#define __ARCH_RW_LOCK_UNLOCKED { { .cnts = ATOMIC_INIT(0) }, __ARCH_SPIN_LOCK_UNLOCKED }

static_assert(sizeof(arch_rwlock_t) == 8);
static_assert(__builtin_offsetof(qrwlock, wlocked) == 3);
static_assert(__builtin_offsetof(qrwlock, wait_lock) == 4);

#define _QW_WAITING  0x100 /* a writer is waiting */
#define _QW_LOCKED   0x0ff /* a writer holds the lock */
#define _QW_WMASK    0x1ff /* writer held or waiting */
#define _QR_SHIFT    9
#define _QR_BIAS     (1U << _QR_SHIFT) /* one reader */
