/* The kinds of process identifier a task has. */
#pragma once

typedef int pid_t;

enum pid_type : int {
	PIDTYPE_PID,  /* thread */
	PIDTYPE_TGID, /* thread group */
	PIDTYPE_PGID, /* process group */
	PIDTYPE_SID,  /* session */
	PIDTYPE_MAX,
};
