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

/* CALL SITE: the vDSO's arch_setup_additional_pages; until its image
 * exists a program gets no vDSO and AT_SYSINFO_EHDR is 0. */
__weak int arch_setup_additional_pages(struct vorix_binprm *, int)
{
	return 0;
}

/* CALL SITE: show_unhandled_signals of the signal calls (its
 * debug.exception-trace setting); on, as it starts, until they land. */
__weak int show_unhandled_signals = 1;

} // extern "C"
