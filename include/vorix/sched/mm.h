/*
 * A task's references to address spaces: `mm_users` keeps the mappings,
 * `mm_count` the record itself (all users together hold one count, and a
 * kernel thread running on a borrowed address space holds another).
 */
#pragma once

#include <vorix/atomic.h>
#include <vorix/mm_types.h>
#include <vorix/sched.h>

EXTERN_C void __mmdrop(struct mm_struct *mm);
EXTERN_C void mmput(struct mm_struct *mm);

static inline void mmgrab(struct mm_struct *mm)
{
	atomic_inc(&mm->mm_count);
}

static inline void mmdrop(struct mm_struct *mm)
{
	if (unlikely(atomic_dec_and_test(&mm->mm_count)))
		__mmdrop(mm);
}

static inline void mmget(struct mm_struct *mm)
{
	atomic_inc(&mm->mm_users);
}

[[nodiscard]] static inline bool mmget_not_zero(struct mm_struct *mm)
{
	return atomic_inc_not_zero(&mm->mm_users);
}

/* The task's address space with a user reference, or null for a task
 * without one and for kernel threads (which only borrow one). */
EXTERN_C struct mm_struct *get_task_mm(struct task_struct *task);

/* A new empty address space for the running task (exec's), with one user
 * and one count, or null. */
[[nodiscard]] EXTERN_C struct mm_struct *mm_alloc(void);
/* Sets the executed file an address space keeps (counted and denied for
 * writing), or clears it; -EACCES when the file is open for writing. */
EXTERN_C int set_mm_exe_file(struct mm_struct *mm, struct file *new_exe_file);
/* The cache of address-space records, made at boot. */
EXTERN_C void mm_cache_init(void);
/* The core-dump filter of a new address space without a creator's to
 * inherit (flag-word position); "coredump_filter=" sets it. */
EXTERN_C unsigned long default_dump_filter;

/* A scope in which the task's allocations may not call into file systems
 * (it holds what their reclaim could wait for). Scopes nest: restore gives
 * back what save returned. */
[[nodiscard]] static inline unsigned int memalloc_nofs_save(void)
{
	const unsigned int flags = current->flags & PF_MEMALLOC_NOFS;
	current->flags |= PF_MEMALLOC_NOFS;
	return flags;
}

static inline void memalloc_nofs_restore(unsigned int flags)
{
	current->flags = (current->flags & ~PF_MEMALLOC_NOFS) | flags;
}
