/*
 * Weak stand-ins for routines other parts of the kernel own, until they
 * exist (see time_standin.h).
 */
#include "time_standin.h"

extern "C" {

/* CALL SITE: rcu_sched_clock_irq (RCU): no grace period to drive. */
__weak void rcu_sched_clock_irq(int) {}

} // extern "C"
