/*
 * Threads as a program sees them: the thread-id word named by
 * CLONE_CHILD_CLEARTID is cleared when its thread ends, so pthread_join
 * returns (in the first process, in a child forked from a threaded
 * process, and in a thread joining threads of its own).
 */
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "tap.h"

#define NR_JOINED 4
#define CASE_SECONDS 5

/* Ends the calling process with SIGALRM after that many seconds: a case
 * that would wait for ever fails alone instead of stalling the suite. */
static void die_after(int seconds)
{
	struct itimerspec its = {{0, 0}, {seconds, 0}};
	timer_t id;

	if (timer_create(CLOCK_MONOTONIC, NULL, &id) == 0)
		timer_settime(id, 0, &its, NULL);
}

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
		die_after(CASE_SECONDS);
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

int main(void)
{
	tap_plan(3);
	joins_return();
	return tap_failures() ? 1 : 0;
}
