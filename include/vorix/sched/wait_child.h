/* Waiting for children from inside the kernel. */
#pragma once

#include <vorix/compiler.h>
#include <vorix/pid_types.h>
#include <vorix/types.h>
#include <vorix/uidgid.h>

struct rusage;

/* What waitid reports of the child it found. */
struct waitid_info {
	pid_t pid;
	uid_t uid;
	int status; /* exit value, or the signal that killed, stopped or continued it */
	int cause;  /* a CLD_* code */
};

/* wait4 with a kernel rusage record (or null): the pid reported, 0 with
 * WNOHANG and nothing to report, or -errno. The status goes to user
 * memory at stat_addr when it is given. */
EXTERN_C long kernel_wait4(pid_t upid, int __user *stat_addr, int options, struct rusage *ru);
/* waitid (which is P_ALL, P_PID, P_PGID or P_PIDFD): as kernel_wait4,
 * filling *infop. */
EXTERN_C long kernel_waitid(int which, pid_t upid, struct waitid_info *infop, int options,
			    struct rusage *ru);
