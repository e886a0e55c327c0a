/* Clone flags: how a new task shares or copies its creator's resources. */
#pragma once

#include <vorix/types.h>

#define CSIGNAL              0x000000ff /* legacy clone: the exit signal */
#define CLONE_NEWTIME        0x00000080 /* new time namespace (clone3, unshare) */
#define CLONE_VM             0x00000100 /* share the address space */
#define CLONE_FS             0x00000200 /* share root, working directory, umask */
#define CLONE_FILES          0x00000400 /* share the descriptor table */
#define CLONE_SIGHAND        0x00000800 /* share the signal handlers */
#define CLONE_PIDFD          0x00001000 /* return a process file descriptor */
#define CLONE_PTRACE         0x00002000 /* a traced creator's child is traced too */
#define CLONE_VFORK          0x00004000 /* creator sleeps until the child releases the mm */
#define CLONE_PARENT         0x00008000 /* the child gets the creator's parent */
#define CLONE_THREAD         0x00010000 /* join the creator's thread group */
#define CLONE_NEWNS          0x00020000 /* new mount namespace */
#define CLONE_SYSVSEM        0x00040000 /* share the semaphore undo list */
#define CLONE_SETTLS         0x00080000 /* set the thread pointer */
#define CLONE_PARENT_SETTID  0x00100000 /* store the new thread ID in the creator */
#define CLONE_CHILD_CLEARTID 0x00200000 /* clear the child's ID word at exit or exec */
#define CLONE_DETACHED       0x00400000 /* no effect */
#define CLONE_UNTRACED       0x00800000 /* no tracing event for this creation */
#define CLONE_CHILD_SETTID   0x01000000 /* the child stores its thread ID */
#define CLONE_NEWCGROUP      0x02000000
#define CLONE_NEWUTS         0x04000000
#define CLONE_NEWIPC         0x08000000
#define CLONE_NEWUSER        0x10000000
#define CLONE_NEWPID         0x20000000
#define CLONE_NEWNET         0x40000000
#define CLONE_IO             0x80000000 /* share the I/O context */

/* Flags beyond 32 bits: clone3 only. */
#define CLONE_CLEAR_SIGHAND  0x100000000ULL /* handlers not set to ignore become default */
#define CLONE_INTO_CGROUP    0x200000000ULL /* start in the control group given */

/* The clone3 record; pointer fields use only their low 32 bits. Older
 * programs pass the first 64 (up to tls) or 80 bytes (up to set_tid_size). */
struct clone_args {
	u64 flags;
	u64 pidfd;        /* where the process descriptor goes */
	u64 child_tid;
	u64 parent_tid;
	u64 exit_signal;
	u64 stack;        /* lowest address of the child's stack */
	u64 stack_size;
	u64 tls;
	u64 set_tid;      /* wanted thread ids, innermost namespace first */
	u64 set_tid_size;
	u64 cgroup;       /* descriptor of the control group (CLONE_INTO_CGROUP) */
};

static_assert(sizeof(struct clone_args) == 88);
static_assert(__builtin_offsetof(struct clone_args, exit_signal) == 32);
static_assert(__builtin_offsetof(struct clone_args, tls) == 56);
static_assert(__builtin_offsetof(struct clone_args, set_tid) == 64);
static_assert(__builtin_offsetof(struct clone_args, cgroup) == 80);

#define CLONE_ARGS_SIZE_VER0 64 /* up to tls */
#define CLONE_ARGS_SIZE_VER1 80 /* adds set_tid and set_tid_size */
#define CLONE_ARGS_SIZE_VER2 88 /* adds cgroup */
