/*
 * The in-kernel test runner. Output is TAP: a plan with the number of cases
 * of every selected suite (both stages), then one line per case, then a
 * summary; after the last stage the board is stopped so the emulator exits.
 */
#include <vorix/init.h>
#include <vorix/ktest.h>
#include <vorix/kmsg_dump.h>
#include <vorix/printk.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

extern "C" const ktest_suite *const __ktest_suites_start[];
extern "C" const ktest_suite *const __ktest_suites_end[];
extern "C" __noreturn void ktest_board_stop(void);

namespace {

constexpr size_t SELECT_MAX = 512;
constinit char selection[SELECT_MAX];
constinit bool requested = false;
constinit bool plan_printed = false;
constinit unsigned case_number = 0;
constinit unsigned passed = 0;
constinit unsigned failed = 0;

/* Suites whose names start with this prefix exercise the runner itself (a
 * failing case, a hang); they run only when named, never under "all". */
constexpr char SELFTEST_PREFIX[] = "ktest_selftest";

bool name_matches(const char *pattern, size_t plen, const char *name)
{
	if (plen && pattern[plen - 1] == '*')
		return !strncmp(pattern, name, plen - 1);
	return strlen(name) == plen && !strncmp(pattern, name, plen);
}

template <typename F> void for_each_selector(F fn)
{
	const char *p = selection;
	while (*p) {
		const char *end = strchr(p, ',');
		size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
		if (len)
			fn(p, len);
		p += len;
		if (*p == ',')
			p++;
	}
}

bool selected(const ktest_suite *s)
{
	bool hit = false;
	for_each_selector([&](const char *sel, size_t len) {
		if (len == 3 && !strncmp(sel, "all", 3))
			hit = hit || strncmp(s->name, SELFTEST_PREFIX, sizeof(SELFTEST_PREFIX) - 1);
		else if (name_matches(sel, len, s->name))
			hit = true;
	});
	return hit;
}

unsigned count_cases(const ktest_suite *s)
{
	unsigned n = 0;
	while (s->cases[n].name)
		n++;
	return n;
}

bool selector_known(const char *sel, size_t len)
{
	if (len == 3 && !strncmp(sel, "all", 3))
		return true;
	for (auto *it = __ktest_suites_start; it < __ktest_suites_end; it++)
		if (name_matches(sel, len, (*it)->name))
			return true;
	return false;
}

void print_plan()
{
	unsigned total = 0;
	for (auto *it = __ktest_suites_start; it < __ktest_suites_end; it++)
		if (selected(*it))
			total += count_cases(*it);
	for_each_selector([&](const char *sel, size_t len) { total += !selector_known(sel, len); });
	printk("TAP version 13\n1..%u\n", total);
	plan_printed = true;

	/* A name that selects nothing is a failed case of its own, so a typo in
	 * a test list can never pass silently. */
	for_each_selector([&](const char *sel, size_t len) {
		if (selector_known(sel, len))
			return;
		printk("# ktest: no suite matches '%.*s'\n", static_cast<int>(len), sel);
		printk("not ok %u ktest.select.%.*s\n", ++case_number, static_cast<int>(len), sel);
		failed++;
	});
}

} // namespace

/* "ktest=<suite>[,<suite>...]": a boot option, so the word is consumed and
 * never handed on to the first program. */
extern "C" int __init ktest_setup(char *str)
{
	size_t len = strlen(str);
	if (len >= SELECT_MAX)
		len = SELECT_MAX - 1;
	memcpy(selection, str, len);
	selection[len] = 0;
	requested = true;
	return 1;
}
__setup("ktest=", ktest_setup);

extern "C" bool ktest_requested(void)
{
	return requested;
}

extern "C" u64 ktest_log_mark(void)
{
	kmsg_dump_iter it;
	kmsg_dump_rewind(&it);
	return it.next_seq;
}

extern "C" int ktest_logged_since(u64 mark, const char *needle)
{
	kmsg_dump_iter it;
	char line[256];
	size_t len;
	int n = 0;

	/* A message without a final newline stays open until the next one. */
	printk(KERN_INFO "ktest: reading the log\n");
	kmsg_dump_rewind(&it);
	it.cur_seq = mark;
	while (kmsg_dump_get_line(&it, false, line, sizeof(line) - 1, &len)) {
		line[len < sizeof(line) - 1 ? len : sizeof(line) - 1] = '\0';
		if (strstr(line, needle))
			n++;
	}
	return n;
}

extern "C" void ktest_fail(ktest *t, const char *file, int line, const char *fmt, ...)
{
	char msg[512];
	va_list ap;
	va_start(ap, fmt);
	vscnprintf(msg, sizeof(msg), fmt, ap);
	va_end(ap);
	t->failed = true;
	printk("    # %s: %s:%d: %s\n", t->case_name, file, line, msg);
}

extern "C" bool ktest_expect_memeq(ktest *t, const char *file, int line, const char *an,
				   const char *bn, const void *a, const void *b, size_t n)
{
	auto *x = static_cast<const u8 *>(a);
	auto *y = static_cast<const u8 *>(b);
	for (size_t i = 0; i < n; i++) {
		if (x[i] != y[i]) {
			ktest_fail(t, file, line,
				   "EXPECT_MEMEQ(%s, %s, %zu): first difference at offset %zu: 0x%02x != 0x%02x",
				   an, bn, n, i, x[i], y[i]);
			return false;
		}
	}
	return true;
}

extern "C" void ktest_run_stage(ktest_stage stage)
{
	if (!requested)
		return;
	/* Lets the QEMU runner's own tests see a guest that stops before
	 * printing any plan. */
	if (!strcmp(selection, "ktest_selftest_noplan"))
		ktest_board_stop();
	if (!plan_printed)
		print_plan();

	for (auto *it = __ktest_suites_start; it < __ktest_suites_end; it++) {
		const ktest_suite *s = *it;
		if (s->stage != stage || !selected(s))
			continue;
		printk("# suite %s\n", s->name);
		for (const ktest_case *c = s->cases; c->name; c++) {
			ktest t = {c->name, false};
			c->run(&t);
			printk("%s %u %s.%s\n", t.failed ? "not ok" : "ok", ++case_number, s->name, c->name);
			if (t.failed)
				failed++;
			else
				passed++;
		}
	}

	if (stage == KTEST_LATE) {
		printk("# ktest: %u passed, %u failed\n", passed, failed);
		ktest_board_stop();
	}
}

namespace ktest_detail {

value_text show(long long v)
{
	value_text t;
	snprintf(t.buf, sizeof(t.buf), "%lld (0x%llx)", v, static_cast<unsigned long long>(v));
	return t;
}

value_text show(unsigned long long v)
{
	value_text t;
	snprintf(t.buf, sizeof(t.buf), "%llu (0x%llx)", v, v);
	return t;
}

value_text show(const void *p)
{
	value_text t;
	snprintf(t.buf, sizeof(t.buf), "0x%08lx", reinterpret_cast<unsigned long>(p));
	return t;
}

value_text show(const char *s)
{
	value_text t;
	if (s)
		snprintf(t.buf, sizeof(t.buf), "\"%.80s\"", s);
	else
		snprintf(t.buf, sizeof(t.buf), "(null)");
	return t;
}

value_text show(bool b)
{
	value_text t;
	snprintf(t.buf, sizeof(t.buf), "%s", b ? "true" : "false");
	return t;
}

bool streq(const char *a, const char *b)
{
	if (!a || !b)
		return a == b;
	return !strcmp(a, b);
}

} // namespace ktest_detail
