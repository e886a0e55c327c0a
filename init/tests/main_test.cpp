/* Start-up: the words the command line hands on to the first program, the
 * early pass, and the initialisation levels with their blacklist. */
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/kernel.h>
#include <vorix/ktest.h>
#include <vorix/moduleparam.h>
#include <vorix/preempt.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/utsname.h>

extern const char *argv_init[];
extern const char *envp_init[];
extern const char *panic_later;
extern const char *panic_param;
extern char *execute_command;
extern "C" int unknown_bootoption(char *param, char *val, const char *, void *);
extern "C" int set_init_arg(char *param, char *val, const char *, void *);
extern "C" int do_early_param(char *param, char *val, const char *, void *);
extern "C" int initcall_blacklist(char *str);

/* ---- Initialisation functions of every level, recording their order ---- */
extern "C" {
constinit char ktest_initcall_order[16];
constinit unsigned ktest_initcall_count;
constinit int ktest_blacklisted_calls;
}

#define KTEST_LEVEL_FN(level, tag)                                          \
	extern "C" int ktest_initcall_##level(void)                         \
	{                                                                   \
		if (ktest_initcall_count < sizeof(ktest_initcall_order) - 1) \
			ktest_initcall_order[ktest_initcall_count++] = tag;  \
		return 0;                                                   \
	}

KTEST_LEVEL_FN(late, '7')
KTEST_LEVEL_FN(early, 'e')
KTEST_LEVEL_FN(device, '6')
KTEST_LEVEL_FN(pure, '0')
KTEST_LEVEL_FN(rootfs, 'r')
KTEST_LEVEL_FN(fs, '5')
KTEST_LEVEL_FN(core, '1')
KTEST_LEVEL_FN(subsys, '4')
KTEST_LEVEL_FN(postcore, '2')
KTEST_LEVEL_FN(arch, '3')
KTEST_LEVEL_FN(core_sync, 's')

/* Registered out of order on purpose: the sections, not the source, order them. */
late_initcall(ktest_initcall_late);
early_initcall(ktest_initcall_early);
device_initcall(ktest_initcall_device);
pure_initcall(ktest_initcall_pure);
rootfs_initcall(ktest_initcall_rootfs);
fs_initcall(ktest_initcall_fs);
core_initcall_sync(ktest_initcall_core_sync);
core_initcall(ktest_initcall_core);
subsys_initcall(ktest_initcall_subsys);
postcore_initcall(ktest_initcall_postcore);
arch_initcall(ktest_initcall_arch);

extern "C" int ktest_blacklisted_fn_a(void)
{
	ktest_blacklisted_calls++;
	return 5;
}
extern "C" int ktest_blacklisted_fn_b(void)
{
	ktest_blacklisted_calls++;
	return 6;
}
extern "C" int ktest_allowed_fn(void)
{
	return 7;
}

/* Leaves preemption disabled, as a faulty initialisation function might. */
extern "C" int ktest_unbalanced_fn(void)
{
	preempt_disable();
	return 3;
}

/* An early row, and one named "earlycon" that a "console=" word also runs. */
namespace {
constinit int early_probe_calls;
constinit char early_probe_val[16];
constinit int earlycon_probe_calls;

int __init ktest_early_probe(char *val)
{
	early_probe_calls++;
	strscpy(early_probe_val, val ?: "(null)", sizeof(early_probe_val));
	return val && !strcmp(val, "bad");
}
early_param("ktest_early_probe", ktest_early_probe);

int __init ktest_earlycon_probe(char *)
{
	earlycon_probe_calls++;
	return 0;
}
early_param("earlycon", ktest_earlycon_probe);

/* Saves the first program's arrays and restores them, so the cases can
 * fill them from scratch. */
struct init_args_state {
	const char *argv[34];
	const char *envp[34];
	const char *later, *param;
	char *exec;

	void save()
	{
		memcpy(argv, argv_init, sizeof(argv));
		memcpy(envp, envp_init, sizeof(envp));
		later = panic_later;
		param = panic_param;
		exec = execute_command;
		for (int i = 1; i < 34; i++)
			argv_init[i] = nullptr;
		for (int i = 2; i < 34; i++)
			envp_init[i] = nullptr;
		panic_later = panic_param = nullptr;
	}
	void restore()
	{
		memcpy(argv_init, argv, sizeof(argv));
		memcpy(envp_init, envp, sizeof(envp));
		panic_later = later;
		panic_param = param;
		execute_command = exec;
	}
};

constinit init_args_state saved = {};
/* The arrays point into the parsed text, so each parse of one case gets
 * its own buffer. */
constinit char lines[4][512];
constinit unsigned next_line;

/* The main pass and the "--" pass of start_kernel over one line. */
void boot_parse(const char *text)
{
	char *line = lines[next_line++ % ARRAY_SIZE(lines)];
	strscpy(line, text, sizeof(lines[0]));
	char *after = parse_args("Booting kernel", line, nullptr, 0, -1, -1, nullptr, unknown_bootoption);
	if (!IS_ERR_OR_NULL(after))
		parse_args("Setting init args", after, nullptr, 0, -1, -1, nullptr, set_init_arg);
}

/* The arrays as one text: "argv|envp" with the fixed entries left out. */
const char *arrays_text(void)
{
	static char buf[512];
	size_t n = 0;
	buf[0] = 0;
	for (int i = 1; argv_init[i]; i++)
		n += scnprintf(buf + n, sizeof(buf) - n, "%s%s", i > 1 ? " " : "", argv_init[i]);
	n += scnprintf(buf + n, sizeof(buf) - n, "|");
	for (int i = 2; envp_init[i]; i++)
		n += scnprintf(buf + n, sizeof(buf) - n, "%s%s", i > 2 ? " " : "", envp_init[i]);
	return buf;
}

void words_go_to_arguments_and_environment(ktest *t)
{
	static constexpr struct {
		const char *line;
		const char *arrays;
	} cases[] = {
		{"a=1 b -- c=2 d", "b c=2 d|a=1"},
		{"foo.bar=1 x.y plain", "plain|"},
		{"v=1 w=3 v=2", "|v=2 w=3"},
		{"p q init=/bin/sh r", "r|"},
		{"BOOT_IMAGE=/vmlinuz kexec_jump k", "k|"},
		{"-- x.y=1 -- z", "x.y=1|"},
		{"q=\"a b\"", "|q=a b"},
	};
	for (const auto &c : cases) {
		saved.save();
		boot_parse(c.line);
		const char *got = arrays_text();
		bool ok = !strcmp(got, c.arrays) && !panic_later;
		if (ok && strstr(c.line, "init="))
			ok = execute_command && !strcmp(execute_command, "/bin/sh");
		saved.restore();
		if (!ok)
			ktest_fail(t, __FILE__, __LINE__, "\"%s\": got \"%s\", expected \"%s\"", c.line,
				   got, c.arrays);
	}
}

void argument_and_environment_limits(ktest *t)
{
	static char text[512];
	size_t n = 0;
	/* 32 arguments fit; the 33rd is the one reported. */
	for (int i = 1; i <= 33; i++)
		n += scnprintf(text + n, sizeof(text) - n, "a%d ", i);
	saved.save();
	boot_parse(text);
	const char *later = panic_later, *param = panic_param;
	const char *slot32 = argv_init[32], *slot33 = argv_init[33];
	saved.restore();
	KEXPECT_STREQ(t, later, "init");
	KEXPECT_STREQ(t, param, "a33");
	KEXPECT_STREQ(t, slot32, "a32");
	KEXPECT_EQ(t, slot33, nullptr);

	n = 0;
	for (int i = 1; i <= 31; i++)
		n += scnprintf(text + n, sizeof(text) - n, "e%d=1 ", i);
	saved.save();
	boot_parse(text);
	later = panic_later;
	const char *last = envp_init[32];
	boot_parse("e32=1 e33=1");
	const char *later2 = panic_later, *param2 = panic_param;
	slot33 = envp_init[33];
	saved.restore();
	KEXPECT_EQ(t, later, nullptr);
	KEXPECT_STREQ(t, last, "e31=1");
	KEXPECT_STREQ(t, later2, "env");
	KEXPECT_STREQ(t, param2, "e32=1");
	KEXPECT_EQ(t, slot33, nullptr);

	/* Once over the limit, later words are dropped. */
	saved.save();
	boot_parse(text);
	boot_parse("e32=1 more");
	const char *arg1 = argv_init[1];
	saved.restore();
	KEXPECT_EQ(t, arg1, nullptr);
}

void early_pass_runs_matching_rows(ktest *t)
{
	early_probe_calls = 0;
	earlycon_probe_calls = 0;
	char text[] = "ktest_early_probe=good ktest-early-probe other=1 console=ttyS9 ktest_early_probe=bad";
	parse_early_options(text);
	KEXPECT_EQ(t, early_probe_calls, 3);
	KEXPECT_STREQ(t, early_probe_val, "bad");
	KEXPECT_EQ(t, earlycon_probe_calls, 1);

	/* The main pass treats an early row's word as consumed. */
	saved.save();
	boot_parse("ktest_early_probe=x ktest_early_probe");
	const char *got = arrays_text();
	saved.restore();
	KEXPECT_STREQ(t, got, "|");
}

void initcalls_run_in_level_order(ktest *t)
{
	KEXPECT_STREQ(t, ktest_initcall_order, "e01s2345r67");
}

void blacklisted_initcalls_are_skipped(ktest *t)
{
	char names[] = "ktest_blacklisted_fn_a,ktest_blacklisted_fn_b";
	KEXPECT_EQ(t, initcall_blacklist(names), 1);
	ktest_blacklisted_calls = 0;
	KEXPECT_EQ(t, do_one_initcall(ktest_blacklisted_fn_a), -EPERM);
	KEXPECT_EQ(t, do_one_initcall(ktest_blacklisted_fn_b), -EPERM);
	KEXPECT_EQ(t, ktest_blacklisted_calls, 0);
	KEXPECT_EQ(t, do_one_initcall(ktest_allowed_fn), 7);
}

void hostname_option_sets_and_truncates_nodename(ktest *t)
{
	char saved[sizeof(init_uts_ns.name.nodename)];
	memcpy(saved, init_uts_ns.name.nodename, sizeof(saved));

	char key[] = "hostname";
	char name[] = "malta-1";
	do_early_param(key, name, "", nullptr);
	KEXPECT_STREQ(t, init_uts_ns.name.nodename, "malta-1");

	char long_name[80];
	memset(long_name, 'x', sizeof(long_name) - 1);
	long_name[sizeof(long_name) - 1] = 0;
	do_early_param(key, long_name, "", nullptr);
	KEXPECT_EQ(t, strlen(init_uts_ns.name.nodename), 64u);

	memcpy(init_uts_ns.name.nodename, saved, sizeof(saved));
}

void initcall_preemption_imbalance_is_repaired(ktest *t)
{
	int before = preempt_count();
	KEXPECT_EQ(t, do_one_initcall(ktest_unbalanced_fn), 3);
	KEXPECT_EQ(t, preempt_count(), before);
}

const ktest_case cases[] = {
	KTEST_CASE(hostname_option_sets_and_truncates_nodename),
	KTEST_CASE(initcall_preemption_imbalance_is_repaired),
	KTEST_CASE(words_go_to_arguments_and_environment),
	KTEST_CASE(argument_and_environment_limits),
	KTEST_CASE(early_pass_runs_matching_rows),
	KTEST_CASE(initcalls_run_in_level_order),
	KTEST_CASE(blacklisted_initcalls_are_skipped),
	{},
};

} // namespace

KTEST_SUITE(init_main, KTEST_LATE, cases);
