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
/* CALL SITE: the security framework's say on reading and changing a task's
 * scheduling; 0 allows. */
EXTERN_C int security_task_setscheduler(struct task_struct *p);
EXTERN_C int security_task_getscheduler(struct task_struct *p);

