/*
 * The first program of the test archive: shows its arguments and
 * environment; forks and executes a program and a "#!" script, takes a
 * signal, reads a clock through the vDSO and reaps its children; then runs
 * every test program in /bin, in name order, as a TAP subtest, reports one
 * case per program and powers the board off.
 */
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/reboot.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "tap.h"

#define MAX_PROGRAMS 64

static char programs[MAX_PROGRAMS][64];

static int by_name(const void *a, const void *b) { return strcmp(a, b); }

/* The test programs: every entry of /bin, sorted; -1 when /bin cannot be
 * read or holds more than fits. */
static int find_programs(void)
{
	DIR *dir = opendir("/bin");
	struct dirent *d;
	int n = 0;

	if (!dir)
		return -1;
	while ((d = readdir(dir))) {
		if (d->d_name[0] == '.')
			continue;
		if (n == MAX_PROGRAMS) {
			n = -1;
			break;
		}
		snprintf(programs[n++], sizeof(programs[0]), "/bin/%s", d->d_name);
	}
	closedir(dir);
	if (n > 0)
		qsort(programs, (size_t)n, sizeof(programs[0]), by_name);
	return n;
}

static volatile sig_atomic_t caught;

static void on_signal(int sig) { caught = sig; }

/* Forks, executes path and reaps it: its wait status, or -1. */
static int spawn(const char *path, char *const argv[], char *const envp[])
{
	int status;
	pid_t pid = fork();

	if (pid == 0) {
		execve(path, argv, envp);
		_exit(127);
	}
	if (pid < 0 || waitpid(pid, &status, 0) != pid)
		return -1;
	return status;
}

#define MILESTONE_CASES 4

static void milestone(void)
{
	/* /bin/exec checks the vector it gets against EXPECT_ARGV. */
	char *prog_argv[] = {"/bin/exec", "hello", NULL};
	char *prog_env[] = {"EXPECT_ARGV=/bin/exec|hello", NULL};
	char *script_argv[] = {"/scripts/plain", "x", NULL};
	char *script_env[] = {"EXPECT_ARGV=/bin/exec|/scripts/plain|x", NULL};

	tap_ok(spawn("/bin/exec", prog_argv, prog_env) == 0, "fork, execute a program, reap it");
	tap_ok(spawn("/scripts/plain", script_argv, script_env) == 0, "fork, execute a #! script, reap it");

	/* The handler returns through the vDSO's trampoline. */
	struct sigaction sa = {.sa_handler = on_signal};
	sigemptyset(&sa.sa_mask);
	caught = 0;
	if (!tap_ok(sigaction(SIGUSR1, &sa, NULL) == 0 && kill(getpid(), SIGUSR1) == 0 && caught == SIGUSR1,
		    "SIGUSR1 taken, its handler returned"))
		tap_diag("  caught %d", (int)caught);

	struct timespec a = {0}, b = {0};
	int ok = getauxval(AT_SYSINFO_EHDR) != 0 && clock_gettime(CLOCK_MONOTONIC, &a) == 0 &&
		 clock_gettime(CLOCK_MONOTONIC, &b) == 0;
	tap_ok(ok && (b.tv_sec > a.tv_sec || (b.tv_sec == a.tv_sec && b.tv_nsec >= a.tv_nsec)),
	       "CLOCK_MONOTONIC through the vDSO does not go back");
}

int main(int argc, char **argv, char **envp)
{
	char *child_env[] = {"TAP_SUBTEST=1", "HOME=/", NULL};
	int n = find_programs();

	for (int i = 0; i < argc; i++)
		tap_line("argv[%d]=%s", i, argv[i]);
	for (int i = 0; envp[i]; i++)
		tap_line("envp[%d]=%s", i, envp[i]);

	tap_plan(MILESTONE_CASES + 1 + (n > 0 ? n : 0));
	milestone();
	if (!tap_ok(n > 0, "the test programs in /bin"))
		tap_diag("  found %d", n);
	for (int i = 0; i < n; i++) {
		int status = 0;
		pid_t pid = fork();

		if (pid == 0) {
			char *child_argv[] = {(char *)programs[i], NULL};

			execve(programs[i], child_argv, child_env);
			_exit(127);
		}
		if (pid < 0 || waitpid(pid, &status, 0) != pid) {
			tap_ok(0, "%s: started and reaped", programs[i]);
			continue;
		}
		if (!tap_ok(WIFEXITED(status) && WEXITSTATUS(status) == 0, "%s", programs[i]))
			tap_diag("  wait status %#x", status);
	}
	sync();
	reboot(RB_POWER_OFF);
	return 1;
}
