/*
 * Program execution from user space: the new image's argv, envp and
 * auxiliary vector (its entries in the kernel's order, the base platform
 * naming the processor's ISA), "#!" scripts (argument rewriting, chains up to the
 * format-search limit), and the refusals: missing file, text and binary
 * that no format takes, the argument-length limit, a file open for
 * writing, a file without execute permission, a NULL argv, and a
 * segment whose file size exceeds its memory size.
 *
 * Run with "child" as argv[1], or with EXPECT_ARGV in its environment,
 * the program checks what it was started with and answers by its exit
 * status, which the parent tests.
 */
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tap.h"

#define SELF "/bin/exec"

extern char **environ;

/* The types of the auxiliary vector in the order the kernel writes them:
 * AT_SYSINFO_EHDR, AT_HWCAP, AT_PAGESZ, AT_CLKTCK, AT_PHDR, AT_PHENT,
 * AT_PHNUM, AT_BASE, AT_FLAGS, AT_ENTRY, AT_UID, AT_EUID, AT_GID,
 * AT_EGID, AT_SECURE, AT_RANDOM, AT_EXECFN, AT_PLATFORM,
 * AT_BASE_PLATFORM, AT_RSEQ_FEATURE_SIZE, AT_RSEQ_ALIGN, AT_NULL. */
static const unsigned long auxv_order[] = {33, 16, 6, 17, 3, 4, 5, 7, 8, 9, 11, 12, 13, 14, 23, 25, 31, 15, 24, 27, 28, 0};

/* The vector as the kernel left it, right after envp's NULL (main runs
 * before anything can change environ). */
static const unsigned long *auxv_of(char **envp)
{
	while (*envp)
		envp++;
	return (const unsigned long *)(envp + 1);
}

static int auxv_in_order(const unsigned long *auxv)
{
	for (unsigned i = 0; i < sizeof(auxv_order) / sizeof(auxv_order[0]); i++)
		if (auxv[2 * i] != auxv_order[i])
			return 0;
	return 1;
}

static jmp_buf probe_env;

static void on_sigill(int sig)
{
	(void)sig;
	longjmp(probe_env, 1);
}

/* The ISA the processor runs, by whether a release-2 instruction (SEB)
 * executes: "mips32r2" on the 24K, "mips32" on the 4K. */
static const char *isa_level(void)
{
	struct sigaction sa, old;
	static const char *volatile level;
	int in = 0x1ff, out = 0;

	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = on_sigill;
	sigemptyset(&sa.sa_mask);
	sa.sa_flags = SA_NODEFER;
	sigaction(SIGILL, &sa, &old);
	level = "mips32";
	if (!setjmp(probe_env)) {
		__asm__ __volatile__(".set push\n\t.set mips32r2\n\tseb %0, %1\n\t.set pop" : "=r"(out) : "r"(in));
		if (out == -1)
			level = "mips32r2";
	}
	sigaction(SIGILL, &old, NULL);
	return level;
}

/* The child's checks, by the word after "child": 0 when all hold. */
static int child_main(int argc, char **argv, char **envp)
{
	const char *what = argc > 2 ? argv[2] : "";

	/* Started through /scripts/shebang, "#!/bin/exec child": the line's
	 * argument, the script's path, then the caller's argv[1] on. */
	if (!strcmp(what, "/scripts/shebang"))
		return !(argc == 5 && !strcmp(argv[3], "child") && !strcmp(argv[4], "script"));
	if (!strcmp(what, "args"))
		return !(argc == 5 && !strcmp(argv[3], "one") && !strcmp(argv[4], "two words") &&
			 environ[0] && !strcmp(environ[0], "A=1") && environ[1] && !strcmp(environ[1], "B=") &&
			 !environ[2]);
	if (!strcmp(what, "auxv")) {
		/* The first entry that is wrong, counted from 10 so the
		 * parent's report names it. */
		const char *execfn = (const char *)getauxval(AT_EXECFN);
		const int holds[] = {
			getauxval(AT_PAGESZ) == 4096,
			getauxval(AT_CLKTCK) == 100,
			getauxval(AT_PHENT) == sizeof(Elf32_Phdr),
			getauxval(AT_ENTRY) != 0,
			getauxval(AT_RANDOM) != 0,
			execfn && !strcmp(execfn, SELF),
			getauxval(AT_SECURE) == 0,
			/* Started by /init, which runs as root. */
			getauxval(AT_UID) == 0 && getauxval(AT_EUID) == 0,
			getauxval(AT_GID) == 0 && getauxval(AT_EGID) == 0,
			auxv_in_order(auxv_of(envp)),
		};
		for (unsigned i = 0; i < sizeof(holds) / sizeof(holds[0]); i++)
			if (!holds[i])
				return 10 + (int)i;
		return 0;
	}
	return 2;
}

/* Started with EXPECT_ARGV="a|b|c": 0 when argv is exactly a, b, c. */
static int argv_matches(int argc, char **argv, const char *want)
{
	for (int i = 0; i < argc; i++) {
		size_t n = strlen(argv[i]);

		if (strncmp(want, argv[i], n) || (want[n] != '|' && want[n] != '\0'))
			return 3;
		want += n;
		if (*want == '|')
			want++;
		else if (i != argc - 1)
			return 3;
	}
	return *want ? 3 : 0;
}

/* Runs path with argv and envp in a child; its wait status, or -errno
 * from a failed execve. */
static int run(const char *path, char *const argv[], char *const envp[])
{
	int status;
	pid_t pid = fork();

	if (pid == 0) {
		execve(path, argv, envp);
		_exit(100 + (errno & 0x7f));
	}
	if (pid < 0 || waitpid(pid, &status, 0) != pid)
		return -1000;
	if (WIFEXITED(status) && WEXITSTATUS(status) >= 100)
		return -(WEXITSTATUS(status) - 100);
	return status;
}

static int exec_errno(const char *path, char *const argv[])
{
	char *env[] = {NULL};
	int r = run(path, argv, env);

	return r < 0 ? -r : 0;
}

static void new_image_sees_its_vectors(void)
{
	char *args[] = {SELF, "child", "args", "one", "two words", NULL};
	char *env[] = {"A=1", "B=", NULL};
	char *aux[] = {SELF, "child", "auxv", NULL};

	TAP_EQ(run(SELF, args, env), 0, "argv and envp arrive as given");
	TAP_EQ(run(SELF, aux, env), 0, "the auxiliary vector describes the image");
}

/* Scripts whose lines name this program or each other. */
static void scripts_rewrite_their_arguments(void)
{
	char *argv[] = {"/scripts/shebang", "child", "script", NULL};
	char *env[] = {NULL};

	TAP_EQ(run("/scripts/shebang", argv, env), 0, "#! line with one argument runs its interpreter");

	char *chain5[] = {"/scripts/chain5", NULL};
	char *chain6[] = {"/scripts/chain6", NULL};

	TAP_EQ(run("/scripts/chain5", chain5, env), 0, "five chained scripts run");
	TAP_EQ(exec_errno("/scripts/chain6", chain6), ELOOP, "six chained scripts give ELOOP");

	/* The "#!" line's forms: the argument vector each gives /bin/exec,
	 * whose caller passed {script, "x"}. make_fixtures.py writes them. */
	static char cut[244];
	memset(cut, 'b', 243);
	const struct {
		const char *script, *arg, *what;
		int err;
	} lines[] = {
		{"/scripts/plain", NULL, "#!/bin/exec: interpreter, script, the caller's argv[1]", 0},
		{"/scripts/blanks", "-x -e", "#! /bin/exec -x -e and a blank: one argument with its inner blank", 0},
		{"/scripts/tab", NULL, "a tab before the newline: no argument", 0},
		{"/scripts/nonl", NULL, "a short script without a newline runs", 0},
		{"/scripts/nul", NULL, "a NUL hides the newline and what follows it", 0},
		{"/scripts/cut", cut, "an argument reaching byte 255 ends before it", 0},
		{"/scripts/long", NULL, "a name filling all 256 bytes: ENOEXEC", ENOEXEC},
		{"/scripts/blank", NULL, "only blanks after #!: ENOEXEC", ENOEXEC},
	};
	for (unsigned i = 0; i < sizeof(lines) / sizeof(lines[0]); i++) {
		static char want[512];
		static char expect[sizeof(want) + 16];
		char *argv[] = {(char *)lines[i].script, "x", NULL};
		char *envp[] = {expect, NULL};

		snprintf(want, sizeof(want), "%s%s%s|%s|x", SELF, lines[i].arg ? "|" : "",
			 lines[i].arg ? lines[i].arg : "", lines[i].script);
		snprintf(expect, sizeof(expect), "EXPECT_ARGV=%s", want);
		if (lines[i].err)
			TAP_EQ(exec_errno(lines[i].script, argv), lines[i].err, "%s", lines[i].what);
		else
			TAP_EQ(run(lines[i].script, argv, envp), 0, "%s", lines[i].what);
	}
}

static void refusals(void)
{
	char *argv[] = {"x", NULL};
	static char big[131073];

	TAP_EQ(exec_errno("/nonexistent", argv), ENOENT, "missing file: ENOENT");
	TAP_EQ(exec_errno("/fixtures/text", argv), ENOEXEC, "text without #!: ENOEXEC");
	TAP_EQ(exec_errno("/fixtures/binary", argv), ENOEXEC, "unknown binary: ENOEXEC");
	TAP_EQ(exec_errno("/fixtures/noexec", argv), EACCES, "mode 0644: EACCES");

	memset(big, 'a', 131071);
	big[131071] = '\0';
	char *ok_args[] = {SELF, "child", "none", big, NULL};
	TAP_EQ(run(SELF, ok_args, (char *[]){NULL}), 2 << 8, "a 131071-byte argument is accepted");
	big[131071] = 'a';
	big[131072] = '\0';
	TAP_EQ(exec_errno(SELF, ok_args), E2BIG, "a 131072-byte argument: E2BIG");

	/* A program open for writing cannot run. */
	int in = open(SELF, O_RDONLY), out = open("/tmp-exec-copy", O_WRONLY | O_CREAT | O_TRUNC, 0755);
	char buf[4096];
	ssize_t n;

	while (in >= 0 && out >= 0 && (n = read(in, buf, sizeof(buf))) > 0)
		(void)!write(out, buf, (size_t)n);
	close(in);
	TAP_EQ(exec_errno("/tmp-exec-copy", argv), ETXTBSY, "file open for writing: ETXTBSY");
	close(out);
	unlink("/tmp-exec-copy");

	/* A NULL argv still gives the program an argv[0] of "". */
	TAP_EQ(run("/fixtures/argc", NULL, (char *[]){NULL}), 0, "NULL argv: argc 1, argv[0] empty");

	int st = run("/fixtures/filesz", argv, (char *[]){NULL});
	tap_ok(st > 0 && WIFSIGNALED(st) && WTERMSIG(st) == SIGSEGV, "p_filesz > p_memsz: killed by SIGSEGV");

	/* The kernel reports the fault on the console as well. */
	st = run("/fixtures/segv", argv, (char *[]){NULL});
	TAP_EQ(st & 0x7f, SIGSEGV, "a write to address 0: killed by SIGSEGV");
}

/* The processor's base platform: the ISA level it runs. */
static void base_platform_names_the_isa(void)
{
	const char *base = (const char *)getauxval(AT_BASE_PLATFORM);
	const char *want = isa_level();

	if (!tap_ok(base && !strcmp(base, want), "AT_BASE_PLATFORM names the processor's ISA"))
		tap_diag("  AT_BASE_PLATFORM \"%s\", expected \"%s\"", base ? base : "(none)", want);
}

int main(int argc, char **argv, char **envp)
{
	if (argc > 1 && !strcmp(argv[1], "child"))
		return child_main(argc, argv, envp);
	if (getenv("EXPECT_ARGV"))
		return argv_matches(argc, argv, getenv("EXPECT_ARGV"));
	/* The end of a script chain: /scripts/chain1 names this program. */
	if (argc > 1 && !strncmp(argv[1], "/scripts/chain", 14))
		return 0;

	tap_plan(24);
	new_image_sees_its_vectors();
	base_platform_names_the_isa();
	scripts_rewrite_their_arguments();
	refusals();
	return tap_failures() ? 1 : 0;
}
