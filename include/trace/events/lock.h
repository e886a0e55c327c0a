/*
 * Lock-contention events of the "lock" event system, emitted by every lock:
 * contention_begin (lock_addr, flags) when a slow path starts waiting,
 * printed as "%p (flags=%s)\n" with the flag names joined by "|", and
 * contention_end (lock_addr, ret) when it stops, printed as
 * "%p (ret=%d)\n"; ret is 0 on acquisition, else the error returned.
 *
 * Start-up form: the tracing core does not exist yet, so no event can be
 * enabled and emitting one does nothing. The tracing core replaces these
 * bodies with the generated event family; callers stay as they are.
 */
#pragma once

#include <vorix/compiler.h>

#define LCB_F_SPIN   (1U << 0)
#define LCB_F_READ   (1U << 1)
#define LCB_F_WRITE  (1U << 2)
#define LCB_F_RT     (1U << 3)
#define LCB_F_PERCPU (1U << 4)
#define LCB_F_MUTEX  (1U << 5)

static inline void trace_contention_begin(void *lock_addr, unsigned int flags) {}
static inline void trace_contention_end(void *lock_addr, int ret) {}
