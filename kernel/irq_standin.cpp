/*
 * Stand-ins for what the interrupt, softirq and cross-CPU call code calls
 * in other areas before those exist. Each is a weak definition: the real
 * one replaces it at link time, and this file loses the entry in the same
 * change.
 */
#include <vorix/compiler.h>

/* CALL SITE: tick_irq_enter belongs to the tick code (time keeping); with a
 * periodic tick an idle CPU taking an interrupt has nothing to catch up. */
extern "C" __weak void tick_irq_enter(void) {}

/* CALL SITE: rcu_softirq_qs belongs to RCU; until it runs no grace period
 * waits for a quiescent state of the softirq thread. */
extern "C" __weak void rcu_softirq_qs(void) {}

/* CALL SITE: sched_ttwu_pending belongs to the scheduler; until it queues
 * remote wake-ups nothing of that type reaches a CPU's call list. */
extern "C" __weak void sched_ttwu_pending(void *) {}

/* CALL SITE: wake_up_if_idle belongs to the scheduler; with one CPU there
 * is no other idle CPU to kick. */
extern "C" __weak void wake_up_if_idle(int) {}
