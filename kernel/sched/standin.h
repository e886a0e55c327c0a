/*
 * What the scheduler calls of subsystems that are not built yet. Each has
 * one weak definition in sched_standin.cpp; the real one replaces it.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

struct cpumask;
struct task_struct;

/* CALL SITE: the reschedule interrupt. */
EXTERN_C void smp_send_reschedule(int cpu);
/* CALL SITE: cpusets: the CPUs the task's cpuset allows. */
EXTERN_C void cpuset_cpus_allowed(struct task_struct *p, struct cpumask *mask);

