/*
 * The answer of every system-call slot this system does not implement.
 */
#include <vorix/errno.h>
#include <vorix/syscalls.h>

extern "C" long sys_ni_syscall(void)
{
	return -ENOSYS;
}
