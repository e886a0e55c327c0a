/* Program execution: the kernel's own entry, which PID 1 uses to start the
 * first program. */
#pragma once

#include <vorix/compiler.h>

/* Replaces the calling kernel-started task's program; 0, or a negative
 * error (-ENOENT when the file does not exist). */
[[nodiscard]] EXTERN_C int kernel_execve(const char *filename, const char *const *argv,
					 const char *const *envp);
