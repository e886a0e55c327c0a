/*
 * Weak stand-ins for what the system-call entry and program execution
 * call in layers that do not exist yet; each real definition replaces its
 * entry here.
 */
#include <asm/elf.h>
#include <vorix/errno.h>
#include <vorix/file.h>

extern "C" {

/* CALL SITE: the pipe layer's do_pipe_flags, which comes with pipes;
 * until then pipe answers ENOSYS. */
__weak int do_pipe_flags(int *, int)
{
	return -ENOSYS;
}

} // extern "C"
