/*
 * Protections of anonymous mappings as a program sees them: a page made
 * write-only with mprotect can be read as well as written (on these cores
 * every valid page is readable), whether it is private or shared, whether
 * it was touched before or not; in the process that mapped it, in a
 * second thread, and in a child forked after the mapping was made.
 */
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "tap.h"

#define PAGE 4096
#define OFF 100
#define OLD 0x5a
#define NEW 0x33
#define CASE_SECONDS 2

struct mcase {
	int shared, touched, write;
};

/* The first half of a case: the mapping, touched or not. */
static volatile unsigned char *map_page(const struct mcase *c)
{
	void *p = mmap(NULL, PAGE, PROT_READ | PROT_WRITE, (c->shared ? MAP_SHARED : MAP_PRIVATE) | MAP_ANONYMOUS,
		       -1, 0);

	if (p == MAP_FAILED)
		return NULL;
	if (c->touched)
		((volatile unsigned char *)p)[OFF] = OLD;
	return p;
}

/* The second half: write-only, then the access. 0 when it gave what the
 * page holds. */
static int access_page(const struct mcase *c, volatile unsigned char *p)
{
	if (mprotect((void *)p, PAGE, PROT_WRITE))
		return 2;
	if (c->write) {
		p[OFF] = NEW;
		if (mprotect((void *)p, PAGE, PROT_READ))
			return 3;
		return p[OFF] == NEW ? 0 : 4;
	}
	return p[OFF] == (c->touched ? OLD : 0) ? 0 : 5;
}

static int whole_case(const struct mcase *c)
{
	volatile unsigned char *p = map_page(c);

	return p ? access_page(c, p) : 6;
}

static const struct mcase *thread_case;

static void *in_thread(void *arg)
{
	(void)arg;
	/* Ends the process: its status is the case's result. */
	_exit(whole_case(thread_case));
}

enum where { IN_PROCESS, IN_THREAD, IN_FORKED_CHILD };

/* Runs the case in a child of its own, where it was asked: the child's
 * wait status. */
static int run_case(const struct mcase *c, enum where where)
{
	int status;
	pid_t pid = fork();

	if (pid == 0) {
		tap_die_after(CASE_SECONDS);
		if (where == IN_PROCESS)
			_exit(whole_case(c));
		if (where == IN_THREAD) {
			pthread_t t;

			thread_case = c;
			if (pthread_create(&t, NULL, in_thread, NULL))
				_exit(7);
			for (;;)
				pause();
		}
		/* Mapped (and touched) here, made write-only and accessed in
		 * the copy. */
		volatile unsigned char *p = map_page(c);
		if (!p)
			_exit(6);
		pid_t copy = fork();
		if (copy == 0)
			_exit(access_page(c, p));
		if (copy < 0 || waitpid(copy, &status, 0) != copy)
			_exit(8);
		_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 9);
	}
	if (pid < 0 || waitpid(pid, &status, 0) != pid)
		return -1;
	return status;
}

int main(void)
{
	static const struct {
		struct mcase c;
		const char *what;
	} cases[] = {
		{{0, 0, 0}, "private, untouched, read after PROT_WRITE"},
		{{0, 0, 1}, "private, untouched, written after PROT_WRITE"},
		{{0, 1, 0}, "private, touched, read after PROT_WRITE"},
		{{0, 1, 1}, "private, touched, written after PROT_WRITE"},
		{{1, 0, 0}, "shared, untouched, read after PROT_WRITE"},
		{{1, 0, 1}, "shared, untouched, written after PROT_WRITE"},
		{{1, 1, 0}, "shared, touched, read after PROT_WRITE"},
		{{1, 1, 1}, "shared, touched, written after PROT_WRITE"},
	};
	static const char *const where_name[] = {"process", "second thread", "forked child"};
	const int n = (int)(sizeof(cases) / sizeof(cases[0]));

	tap_plan(n);
	for (int i = 0; i < n; i++) {
		int status[3];

		for (int w = IN_PROCESS; w <= IN_FORKED_CHILD; w++)
			status[w] = run_case(&cases[i].c, (enum where)w);
		/* A status of 14 (SIGALRM) is an access that faulted for ever. */
		if (!tap_ok(!status[0] && !status[1] && !status[2], "%s", cases[i].what))
			for (int w = IN_PROCESS; w <= IN_FORKED_CHILD; w++)
				tap_diag("  in the %s: wait status %#x", where_name[w], status[w]);
	}
	return tap_failures() ? 1 : 0;
}
