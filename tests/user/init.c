/*
 * The first program of the test archive: shows its arguments and
 * environment, runs each test program in turn as a TAP subtest, reports
 * one case per program and powers the board off.
 */
#include <stdlib.h>
#include <sys/reboot.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tap.h"

static const char *const programs[] = {
	"/bin/entry",
	"/bin/exec",
};

int main(int argc, char **argv, char **envp)
{
	char *child_env[] = {"TAP_SUBTEST=1", "HOME=/", NULL};
	int n = (int)(sizeof(programs) / sizeof(programs[0]));

	for (int i = 0; i < argc; i++)
		tap_line("argv[%d]=%s", i, argv[i]);
	for (int i = 0; envp[i]; i++)
		tap_line("envp[%d]=%s", i, envp[i]);

	tap_plan(n);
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
