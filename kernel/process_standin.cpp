/*
 * Weak stand-in for what the process core calls of program execution until
 * it lands; its definition replaces this.
 */
#include <vorix/binfmts.h>
#include <vorix/errno.h>

extern "C" {

/* CALL SITE: program execution's kernel_execve. Until it exists no file
 * can be found to run. */
__weak int kernel_execve(const char *, const char *const *, const char *const *)
{
	return -ENOENT;
}

} // extern "C"
