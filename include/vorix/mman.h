/*
 * Memory commitment: the pages promised to private writable mappings and
 * other users of anonymous memory, checked against the overcommit policy.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/percpu_counter.h>
#include <vorix/types.h>

/* Overcommit policies ("overcommit_memory"). */
#define OVERCOMMIT_GUESS  0
#define OVERCOMMIT_ALWAYS 1
#define OVERCOMMIT_NEVER  2

/* Committed pages: approximate per CPU, folded every vm_committed_as_batch. */
EXTERN_C struct percpu_counter vm_committed_as;
EXTERN_C s32 vm_committed_as_batch;

/* Sets vm_committed_as_batch for an overcommit policy. */
EXTERN_C void mm_compute_batch(int overcommit_policy);

EXTERN_C int sysctl_overcommit_memory;
EXTERN_C int sysctl_overcommit_ratio;
EXTERN_C unsigned long sysctl_overcommit_kbytes;
EXTERN_C unsigned long sysctl_user_reserve_kbytes;
EXTERN_C unsigned long sysctl_admin_reserve_kbytes;

static inline void vm_acct_memory(long pages)
{
	percpu_counter_add_batch(&vm_committed_as, pages, vm_committed_as_batch);
}

static inline void vm_unacct_memory(long pages)
{
	vm_acct_memory(-pages);
}
