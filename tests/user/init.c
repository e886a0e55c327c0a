/*
 * The first program of the test archive: shows its arguments and
 * environment; forks and executes a program and a "#!" script, takes a
 * signal, reads a clock through the vDSO and reaps its children; then runs
 * every test program in /bin, in name order, as a TAP subtest, reports one
 * case per program and powers the board off.
 */
#include <dirent.h>
#include <elf.h>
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
static void *volatile caught_return;

static void on_signal(int sig)
{
	caught = sig;
	caught_return = __builtin_return_address(0);
}

/* The vDSO as mapped: its first byte and its length, from its one
 * loadable segment (linked at 0). */
static const Elf32_Ehdr *vdso_image(unsigned long *len)
{
	const Elf32_Ehdr *eh = (const Elf32_Ehdr *)getauxval(AT_SYSINFO_EHDR);

	*len = 0;
	if (!eh)
		return NULL;
	const Elf32_Phdr *ph = (const Elf32_Phdr *)((const char *)eh + eh->e_phoff);
	for (int i = 0; i < eh->e_phnum; i++)
		if (ph[i].p_type == PT_LOAD)
			*len = ph[i].p_memsz;
	return eh;
}

/* A function the vDSO exports, by name; NULL if it has none so named.
 * (The C library looks for other version names and so calls the kernel.) */
static void *vdso_function(const char *name)
{
	unsigned long len;
	const Elf32_Ehdr *eh = vdso_image(&len);
	const char *base = (const char *)eh;
	const Elf32_Word *hash = NULL;
	const Elf32_Sym *syms = NULL;
	const char *strs = NULL;

	if (!eh)
		return NULL;
	const Elf32_Phdr *ph = (const Elf32_Phdr *)(base + eh->e_phoff);
	for (int i = 0; i < eh->e_phnum; i++) {
		if (ph[i].p_type != PT_DYNAMIC)
			continue;
		for (const Elf32_Dyn *d = (const Elf32_Dyn *)(base + ph[i].p_vaddr); d->d_tag != DT_NULL; d++) {
			if (d->d_tag == DT_HASH)
				hash = (const Elf32_Word *)(base + d->d_un.d_ptr);
			else if (d->d_tag == DT_SYMTAB)
				syms = (const Elf32_Sym *)(base + d->d_un.d_ptr);
			else if (d->d_tag == DT_STRTAB)
				strs = base + d->d_un.d_ptr;
		}
	}
	if (!hash || !syms || !strs)
		return NULL;
	for (Elf32_Word i = 0; i < hash[1]; i++)
		if (ELF32_ST_TYPE(syms[i].st_info) == STT_FUNC && syms[i].st_shndx != SHN_UNDEF &&
		    !strcmp(strs + syms[i].st_name, name))
			return (void *)(base + syms[i].st_value);
	return NULL;
}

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

	/* The handler returns to the vDSO's trampoline, which calls
	 * sigreturn. */
	unsigned long vdso_len;
	const char *vdso = (const char *)vdso_image(&vdso_len);
	struct sigaction sa = {.sa_handler = on_signal};
	sigemptyset(&sa.sa_mask);
	caught = 0;
	int ok = sigaction(SIGUSR1, &sa, NULL) == 0 && kill(getpid(), SIGUSR1) == 0 && caught == SIGUSR1;
	const char *ret = caught_return;
	if (!tap_ok(ok && vdso && ret >= vdso && ret < vdso + vdso_len,
		    "SIGUSR1 taken, its handler returned through the vDSO"))
		tap_diag("  caught %d, handler's return address %p, vDSO %p+%#lx", (int)caught, (void *)ret,
			 (void *)vdso, vdso_len);

	/* The vDSO's own clock against the system call's. */
	struct {
		long long tv_sec, tv_nsec;
	} v1 = {0}, v2 = {0};
	struct timespec k = {0};
	int (*vdso_gettime)(clockid_t, void *) = (int (*)(clockid_t, void *))vdso_function("__vdso_clock_gettime64");
	ok = vdso_gettime && vdso_gettime(CLOCK_MONOTONIC, &v1) == 0 && clock_gettime(CLOCK_MONOTONIC, &k) == 0 &&
	     vdso_gettime(CLOCK_MONOTONIC, &v2) == 0;
	long long t1 = v1.tv_sec * 1000000000LL + v1.tv_nsec, t2 = v2.tv_sec * 1000000000LL + v2.tv_nsec;
	long long tk = (long long)k.tv_sec * 1000000000LL + k.tv_nsec;
	if (!tap_ok(ok && t1 <= tk && tk <= t2, "CLOCK_MONOTONIC through the vDSO agrees with the system call"))
		tap_diag("  vDSO %lld, call %lld, vDSO %lld (function %p)", t1, tk, t2, (void *)vdso_gettime);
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
