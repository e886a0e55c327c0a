/*
 * Calls of time keeping into other parts of the kernel that are still
 * being built. Each has one weak stand-in in time_standin.cpp; the real
 * routine replaces it, and this header and the stand-in go when it lands.
 */
#pragma once

#include <vorix/compiler.h>

/* CALL SITE: RCU's per-tick hook. */
EXTERN_C void rcu_sched_clock_irq(int user);
