/*
 * The queued spinlock word.
 *
 * One 32-bit word, seen three ways (bit 0 is the least significant bit; the
 * processor is big-endian, so the byte holding bits 0-7 is the last byte in
 * memory):
 *   bits  0-7   locked: 1 while held; the release stores 0 into this byte
 *   bits  8-15  pending: 1 while one CPU waits on the word itself
 *   bits  0-15  locked_pending: written whole when the pending CPU takes it
 *   bits 16-17  tail index: nesting level of the last queued CPU's node
 *   bits 18-31  tail CPU: last queued CPU + 1; 0 when nobody is queued
 * The free lock is 0; held without contention it is 0x1.
 */
#pragma once

#include <vorix/atomic.h>
#include <vorix/types.h>

typedef struct qspinlock {
	union {
		atomic_t val;
		struct {
			u16 tail;
			u16 locked_pending;
		};
		struct {
			u8 __reserved[2];
			u8 pending;
			u8 locked;
		};
	};
} arch_spinlock_t;

#define __ARCH_SPIN_LOCK_UNLOCKED { { .val = ATOMIC_INIT(0) } }

static_assert(sizeof(arch_spinlock_t) == 4);
static_assert(__builtin_offsetof(qspinlock, tail) == 0);
static_assert(__builtin_offsetof(qspinlock, locked_pending) == 2);
static_assert(__builtin_offsetof(qspinlock, pending) == 2);
static_assert(__builtin_offsetof(qspinlock, locked) == 3);

#define _Q_SET_MASK(type) (((1U << _Q_##type##_BITS) - 1) << _Q_##type##_OFFSET)

#define _Q_LOCKED_OFFSET 0
#define _Q_LOCKED_BITS   8
#define _Q_LOCKED_MASK   _Q_SET_MASK(LOCKED)

#define _Q_PENDING_OFFSET (_Q_LOCKED_OFFSET + _Q_LOCKED_BITS)
#define _Q_PENDING_BITS   8
#define _Q_PENDING_MASK   _Q_SET_MASK(PENDING)

#define _Q_TAIL_IDX_OFFSET (_Q_PENDING_OFFSET + _Q_PENDING_BITS)
#define _Q_TAIL_IDX_BITS   2
#define _Q_TAIL_IDX_MASK   _Q_SET_MASK(TAIL_IDX)

#define _Q_TAIL_CPU_OFFSET (_Q_TAIL_IDX_OFFSET + _Q_TAIL_IDX_BITS)
#define _Q_TAIL_CPU_BITS   (32 - _Q_TAIL_CPU_OFFSET)
#define _Q_TAIL_CPU_MASK   _Q_SET_MASK(TAIL_CPU)

#define _Q_TAIL_OFFSET _Q_TAIL_IDX_OFFSET
#define _Q_TAIL_MASK   (_Q_TAIL_IDX_MASK | _Q_TAIL_CPU_MASK)

#define _Q_LOCKED_PENDING_MASK (_Q_LOCKED_MASK | _Q_PENDING_MASK)

#define _Q_LOCKED_VAL  (1U << _Q_LOCKED_OFFSET)
#define _Q_PENDING_VAL (1U << _Q_PENDING_OFFSET)

static_assert(_Q_LOCKED_MASK == 0xff && _Q_PENDING_MASK == 0xff00 && _Q_TAIL_IDX_MASK == 0x30000 &&
	      _Q_TAIL_CPU_MASK == 0xfffc0000 && _Q_TAIL_MASK == 0xffff0000);
