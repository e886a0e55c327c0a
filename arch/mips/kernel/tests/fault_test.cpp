/*
 * Deliberate kernel-mode faults for the emulator tests of the oops path.
 * "ktest_fault=KIND" on the command line picks one; the report (or, for
 * "warn", the warning followed by normal completion) is what the tests
 * check. Without the option the case only confirms that nothing was asked.
 */
#include <vorix/bug.h>
#include <vorix/ktest.h>
#include <vorix/printk.h>
#include <vorix/string.h>

extern "C" char boot_command_line[];

namespace {

/* Kept out of line so each report names its own function. */
noinline void fault_break(void)
{
	__asm__ __volatile__("break 0");
}

noinline void fault_trap(void)
{
	__asm__ __volatile__("teq $0, $0, 0");
}

noinline void fault_ri(void)
{
	/* Major opcode 0x3b is reserved before Release 6. */
	__asm__ __volatile__(".word 0xec000000");
}

noinline void fault_badaddr(void)
{
	(void)*reinterpret_cast<volatile u32 *>(0x00000004);
}

noinline void fault_unaligned(void)
{
	static u32 words[2];
	(void)*reinterpret_cast<volatile u32 *>(reinterpret_cast<char *>(words) + 2);
}

noinline void fault_bug(void)
{
	BUG();
}

noinline void fault_bug_on(int v)
{
	BUG_ON(v != 0);
}

noinline void fault_warn(void)
{
	WARN(1, "ktest_fault: deliberate warning\n");
}

const struct {
	const char *name;
	void (*fn)(void);
} kinds[] = {
	{"break", fault_break},         {"trap", fault_trap}, {"ri", fault_ri},
	{"badaddr", fault_badaddr},     {"unaligned", fault_unaligned},
	{"bug", fault_bug},             {"warn", fault_warn},
};

void inject(ktest *t)
{
	const char *p = strstr(boot_command_line, "ktest_fault=");
	if (!p)
		return;
	p += strlen("ktest_fault=");
	size_t len = strcspn(p, " ");

	if (len == 6 && !strncmp(p, "bug_on", 6)) {
		printk("ktest_fault: bug_on\n");
		fault_bug_on(static_cast<int>(len));
		ktest_fail(t, __FILE__, __LINE__, "survived bug_on");
		return;
	}
	for (const auto &k : kinds) {
		if (strlen(k.name) == len && !strncmp(p, k.name, len)) {
			printk("ktest_fault: %s\n", k.name);
			k.fn();
			printk("ktest_fault: %s returned\n", k.name);
			return;
		}
	}
	ktest_fail(t, __FILE__, __LINE__, "unknown ktest_fault kind '%.*s'", static_cast<int>(len), p);
}

const ktest_case cases[] = {KTEST_CASE(inject), {}};

} // namespace

KTEST_SUITE(fault_inject, KTEST_LATE, cases);
