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

/* Kept out of line and unmangled, so each report names its own function. */
extern "C" {

noinline void ktest_fault_break(void)
{
	__asm__ __volatile__("break 0");
}

noinline void ktest_fault_trap(void)
{
	__asm__ __volatile__("teq $0, $0, 0");
}

noinline void ktest_fault_ri(void)
{
	/* Major opcode 0x3b is reserved before Release 6. */
	__asm__ __volatile__(".word 0xec000000");
}

noinline void ktest_fault_ov(void)
{
	__asm__ __volatile__(".set push\n\t.set noat\n\t"
			     "lui	$1, 0x7fff\n\t"
			     "add	$1, $1, $1\n\t"
			     ".set pop" ::: "$1");
}

noinline void ktest_fault_badaddr(void)
{
	(void)*reinterpret_cast<volatile u32 *>(0x00000004);
}

noinline void ktest_fault_bug(void)
{
	BUG();
}

noinline void ktest_fault_bug_on(void)
{
	BUG_ON(READ_ONCE(boot_command_line[0]) != 0x7f);
}

noinline void ktest_fault_warn(void)
{
	WARN(1, "ktest_fault: deliberate warning\n");
}

} // extern "C"

namespace {

const struct {
	const char *name;
	void (*fn)(void);
} kinds[] = {
	{"break", ktest_fault_break},     {"trap", ktest_fault_trap},
	{"ri", ktest_fault_ri},           {"ov", ktest_fault_ov},
	{"badaddr", ktest_fault_badaddr}, {"bug", ktest_fault_bug},
	{"bug_on", ktest_fault_bug_on},   {"warn", ktest_fault_warn},
};

void inject(ktest *t)
{
	const char *p = strstr(boot_command_line, "ktest_fault=");
	KTEST_SKIP_UNLESS(t, p, "no ktest_fault= kind on the command line");
	p += strlen("ktest_fault=");
	size_t len = strcspn(p, " ");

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
