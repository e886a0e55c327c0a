/*
 * Threads as a program sees them: the thread-id word named by
 * CLONE_CHILD_CLEARTID is cleared when its thread ends, so pthread_join
 * returns (in the first process, in a child forked from a threaded
 * process, and in a thread joining threads of its own); and execve from a
 * thread that is not the leader ends the other threads and goes on with
 * the process's pid, its parent waiting on that pid as before.
 *
 * Run as "report <file>" the program writes its pid and thread id into
 * the file and exits: the image a thread executes.
 */
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "tap.h"

#define SELF "/bin/threads"
#define NR_JOINED 4
#define CASE_SECONDS 5

static void *returns_its_number(void *arg)
{
	return arg;
}

/* Creates and joins NR_JOINED threads: 0 when each came back with its own
 * value, else the first thread that did not. */
static int create_and_join(void)
{
	pthread_t t[NR_JOINED];

	for (long i = 0; i < NR_JOINED; i++)
		if (pthread_create(&t[i], NULL, returns_its_number, (void *)(i + 1)))
			return 10 + (int)i;
	for (long i = 0; i < NR_JOINED; i++) {
		void *r = NULL;

		if (pthread_join(t[i], &r) || r != (void *)(i + 1))
			return 20 + (int)i;
	}
	return 0;
}

static void *joins_threads(void *arg)
{
	(void)arg;
	return (void *)(long)create_and_join();
}

static void *sleeps(void *arg)
{
	(void)arg;
	for (;;)
		pause();
	return NULL;
}

/* Runs fn in a child with a time limit; its wait status, or -1. */
static int in_child(int (*fn)(void))
{
	int status;
	pid_t pid = fork();

	if (pid == 0) {
		tap_die_after(CASE_SECONDS);
		_exit(fn());
	}
	if (pid < 0 || waitpid(pid, &status, 0) != pid)
		return -1;
	return status;
}

static int join_in_process(void)
{
	return create_and_join();
}

/* Forked while another thread runs: the child is single-threaded and
 * creates threads of its own. */
static int join_after_fork(void)
{
	pthread_t busy;
	int status;

	if (pthread_create(&busy, NULL, sleeps, NULL))
		return 2;
	pid_t pid = fork();
	if (pid == 0)
		_exit(create_and_join());
	if (pid < 0 || waitpid(pid, &status, 0) != pid)
		return 3;
	return WIFEXITED(status) ? WEXITSTATUS(status) : 4;
}

static int join_in_thread(void)
{
	pthread_t t;
	void *r = (void *)-1L;

	if (pthread_create(&t, NULL, joins_threads, NULL) || pthread_join(t, &r))
		return 5;
	return (int)(long)r;
}

static void joins_return(void)
{
	const struct {
		int (*fn)(void);
		const char *what;
	} cases[] = {
		{join_in_process, "pthread_join returns for each of four threads"},
		{join_after_fork, "pthread_join returns in a child forked from a threaded process"},
		{join_in_thread, "pthread_join returns in a thread joining threads of its own"},
	};

	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
		TAP_EQ(in_child(cases[i].fn), 0, "%s", cases[i].what);
}

/* Where the new image reports. */
#define REPORT "/threads-report"

static void *executes(void *arg)
{
	char *argv[] = {SELF, "report", REPORT, NULL};
	char *envp[] = {NULL};

	(void)arg;
	execve(SELF, argv, envp);
	_exit(99);
}

/* The leader either waits in pause or has already ended with
 * pthread_exit; two more threads sleep; the last one executes. */
static int exec_from_thread(int leader_exits)
{
	pthread_t t;

	for (int i = 0; i < 2; i++)
		if (pthread_create(&t, NULL, sleeps, NULL))
			return 2;
	if (pthread_create(&t, NULL, executes, NULL))
		return 3;
	if (leader_exits)
		pthread_exit(NULL);
	for (;;)
		pause();
}

static void exec_keeps_the_pid(void)
{
	const struct {
		int leader_exits;
		const char *what;
	} cases[] = {
		{0, "execve from a third thread: the process keeps its pid"},
		{1, "execve from a thread after the leader ended: the process keeps its pid"},
	};

	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		int status = -1;
		long pid_seen = 0, tid_seen = 0;
		char buf[64] = "";

		unlink(REPORT);
		pid_t pid = fork();
		if (pid == 0) {
			tap_die_after(CASE_SECONDS);
			_exit(exec_from_thread(cases[i].leader_exits));
		}
		pid_t reaped = pid > 0 ? waitpid(pid, &status, 0) : -1;
		int fd = open(REPORT, O_RDONLY);
		if (fd >= 0 && read(fd, buf, sizeof(buf) - 1) > 0)
			sscanf(buf, "%ld %ld", &pid_seen, &tid_seen);
		if (fd >= 0)
			close(fd);
		unlink(REPORT);
		/* The new image is the process's only thread: its leader. */
		if (!tap_ok(pid > 0 && pid_seen == pid && tid_seen == pid && reaped == pid && status == 0, "%s",
			    cases[i].what))
			tap_diag("  child %d, new image pid %ld tid %ld, reaped %d, wait status %#x", (int)pid,
				 pid_seen, tid_seen, (int)reaped, status);
	}
}

int main(int argc, char **argv)
{
	if (argc == 3 && !strcmp(argv[1], "report")) {
		int fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);

		return fd < 0 || dprintf(fd, "%ld %ld\n", (long)getpid(), (long)syscall(SYS_gettid)) < 0 || close(fd);
	}

	tap_plan(5);
	joins_return();
	exec_keeps_the_pid();
	return tap_failures() ? 1 : 0;
}
