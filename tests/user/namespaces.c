/*
 * Namespaces the kernel does not make yet are refused, never silently
 * shared: clone, clone3 and unshare answer EINVAL for CLONE_NEWNS,
 * CLONE_NEWUTS, CLONE_NEWIPC, CLONE_NEWNET, CLONE_NEWPID, CLONE_NEWCGROUP
 * and CLONE_NEWTIME, while unshare of what it can leave succeeds.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tap.h"

#ifndef CLONE_NEWTIME
#define CLONE_NEWTIME 0x00000080
#endif
#define NR_clone3 4435

/* The first 64 bytes of clone3's record. */
struct clone_args64 {
	uint64_t flags, pidfd, child_tid, parent_tid, exit_signal, stack, stack_size, tls;
};

/* A child that was made after all ends at once and is reaped. */
static long reap_if_child(long r)
{
	if (r == 0)
		_exit(0);
	if (r > 0)
		waitpid((pid_t)r, NULL, 0);
	return r;
}

/* errno of the call, 0 when it succeeded. */
static int clone_errno(unsigned long flags)
{
	long r = reap_if_child(syscall(SYS_clone, flags | SIGCHLD, 0, 0, 0, 0));

	return r < 0 ? errno : 0;
}

static int clone3_errno(unsigned long flags)
{
	struct clone_args64 args;

	memset(&args, 0, sizeof(args));
	args.flags = flags;
	args.exit_signal = SIGCHLD;
	long r = reap_if_child(syscall(NR_clone3, &args, sizeof(args)));

	return r < 0 ? errno : 0;
}

static int unshare_errno(unsigned long flags)
{
	return unshare((int)flags) ? errno : 0;
}

/* A child sharing the descriptor table takes a private copy and closes
 * one of its descriptors there: 0 when the caller's stays open. */
static int closes_in_private_table(void)
{
	int status = -1;
	int fd = dup(1);

	if (fd < 0)
		return 2;
	pid_t pid = (pid_t)syscall(SYS_clone, CLONE_FILES | SIGCHLD, 0, 0, 0, 0);
	if (pid == 0)
		_exit(unshare(CLONE_FILES) || close(fd) ? 3 : 0);
	if (pid < 0 || waitpid(pid, &status, 0) != pid || status != 0)
		return 4;
	int open_here = fcntl(fd, F_GETFD) >= 0;
	close(fd);
	return open_here ? 0 : 5;
}

int main(void)
{
	static const struct {
		const char *name;
		unsigned long flag;
		int legacy_clone; /* the flag fits beside the exit signal */
	} flags[] = {
		{"CLONE_NEWNS", CLONE_NEWNS, 1},       {"CLONE_NEWUTS", CLONE_NEWUTS, 1},
		{"CLONE_NEWIPC", CLONE_NEWIPC, 1},     {"CLONE_NEWNET", CLONE_NEWNET, 1},
		{"CLONE_NEWPID", CLONE_NEWPID, 1},     {"CLONE_NEWCGROUP", CLONE_NEWCGROUP, 1},
		{"CLONE_NEWTIME", CLONE_NEWTIME, 0},
	};
	const int n = (int)(sizeof(flags) / sizeof(flags[0]));
	int planned = 2;

	for (int i = 0; i < n; i++)
		planned += 2 + flags[i].legacy_clone;
	tap_plan(planned);
	for (int i = 0; i < n; i++) {
		if (flags[i].legacy_clone)
			TAP_EQ(clone_errno(flags[i].flag), EINVAL, "clone with %s: EINVAL", flags[i].name);
		TAP_EQ(clone3_errno(flags[i].flag), EINVAL, "clone3 with %s: EINVAL", flags[i].name);
		TAP_EQ(unshare_errno(flags[i].flag), EINVAL, "unshare of %s: EINVAL", flags[i].name);
	}
	/* What can be left is: a single-threaded caller's descriptor table,
	 * file-system context and (already private) handlers. */
	TAP_EQ(unshare_errno(CLONE_FILES | CLONE_FS | CLONE_SIGHAND | CLONE_SYSVSEM), 0,
	       "unshare of the descriptor table, file-system context and handlers succeeds");
	TAP_EQ(closes_in_private_table(), 0, "after unshare(CLONE_FILES) a close leaves the sharer's table alone");
	return tap_failures() ? 1 : 0;
}
