/*
 * Stand-ins for what the interrupt, softirq and cross-CPU call code calls
 * in other areas before those exist. Each is a weak definition: the real
 * one replaces it at link time, and this file loses the entry in the same
 * change.
 */
#include <vorix/compiler.h>

/* CALL SITE: rcu_softirq_qs belongs to RCU; until it runs no grace period
 * waits for a quiescent state of the softirq thread. */
extern "C" __weak void rcu_softirq_qs(void) {}

