/*
 * What the scheduler calls of subsystems that are not built yet. Each has
 * one weak definition in sched_standin.cpp; the real one replaces it.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

struct task_struct;

/* CALL SITE: the CPU hot-plug core's notice that a CPU is idle. */
EXTERN_C void cpuhp_online_idle(int state);
/* CALL SITE: the reschedule interrupt. */
EXTERN_C void smp_send_reschedule(int cpu);
