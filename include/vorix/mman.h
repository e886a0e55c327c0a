/*
 * Memory commitment: the pages promised to private writable mappings and
 * other users of anonymous memory, checked against the overcommit policy.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/percpu_counter.h>
#include <vorix/types.h>

/* The flags the shared and private mapping types accept (others are
 * dropped); the shared-validate type refuses anything else. */
#define LEGACY_MAP_MASK 0x7c0ffc13UL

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

struct mm_struct;
struct ctl_table;
struct work_struct;

/* Commits pages under the overcommit policy: 0, or -ENOMEM with the pages
 * given back and a rate-limited report. cap_sys_admin may use the
 * administrator's reserve. */
EXTERN_C [[nodiscard]] int __vm_enough_memory(struct mm_struct *mm, long pages, int cap_sys_admin);
/* The security framework's checks of a commitment, a mapping address and
 * a file mapping: 0 or a negative error. */
EXTERN_C [[nodiscard]] int security_vm_enough_memory_mm(struct mm_struct *mm, long pages);
EXTERN_C [[nodiscard]] int security_mmap_addr(unsigned long addr);
struct file;
EXTERN_C [[nodiscard]] int security_mmap_file(struct file *file, unsigned long prot, unsigned long flags);

/* The strict policy's limit, in pages. */
EXTERN_C unsigned long vm_commit_limit(void);
/* Committed pages, exactly, never below 0. */
EXTERN_C unsigned long vm_memory_committed(void);
EXTERN_C void sync_overcommit_as(struct work_struct *dummy);

/* The handlers of "overcommit_memory", "overcommit_ratio" and
 * "overcommit_kbytes". */
EXTERN_C int overcommit_policy_handler(const struct ctl_table *table, int write, void *buffer,
				       size_t *lenp, loff_t *ppos);
EXTERN_C int overcommit_ratio_handler(const struct ctl_table *table, int write, void *buffer,
				      size_t *lenp, loff_t *ppos);
EXTERN_C int overcommit_kbytes_handler(const struct ctl_table *table, int write, void *buffer,
				       size_t *lenp, loff_t *ppos);

static inline void vm_acct_memory(long pages)
{
	percpu_counter_add_batch(&vm_committed_as, pages, vm_committed_as_batch);
}

static inline void vm_unacct_memory(long pages)
{
	vm_acct_memory(-pages);
}
