/* Resource usage of tasks as the kernel reports it. */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>
#include <uapi/vorix/resource.h>

struct task_struct;

/* Fills *r with p's usage for who (RUSAGE_SELF, _CHILDREN, _BOTH, _THREAD). */
EXTERN_C void getrusage(struct task_struct *p, int who, struct rusage *r);

