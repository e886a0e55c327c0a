/*
 * Weak stand-ins for what the process core calls of program execution and
 * of the address-space teardown until they land; their definitions
 * replace these.
 */
#include <vorix/binfmts.h>
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/maple_tree.h>
#include <vorix/mm.h>
#include <vorix/mmap_lock.h>

#include "process_standin.h"

extern "C" {

/* CALL SITE: program execution's kernel_execve. Until it exists no file
 * can be found to run. */
__weak int kernel_execve(const char *, const char *const *, const char *const *)
{
	return -ENOENT;
}

/* CALL SITE: the address-space code's exit_mmap. Until it exists only an
 * address space without areas can be torn down; areas would be lost. */
__weak void exit_mmap(struct mm_struct *mm)
{
	mmap_write_lock(mm);
	WARN_ONCE(mm->map_count, "exit_mmap: %d areas cannot be torn down yet\n", mm->map_count);
	__mt_destroy(&mm->mm_mt);
	mmap_write_unlock(mm);
}

} // extern "C"
