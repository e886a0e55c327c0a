/*
 * The in-kernel test runner. Output is TAP: a plan with the number of cases
 * of every selected suite (both stages), then one line per case, then a
 * summary; after the last stage the board is stopped so the emulator exits.
 */
#include <asm/processor.h>
#include <vorix/init.h>
#include <vorix/ktest.h>
#include <vorix/kmsg_dump.h>
#include <vorix/printk.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/timekeeping.h>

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
constinit unsigned skipped = 0;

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

bool is_selftest(const ktest_suite *s)
{
	return !strncmp(s->name, SELFTEST_PREFIX, sizeof(SELFTEST_PREFIX) - 1);
}

/* A selector is "all", "suite" or "suite.case", each part exact or a
 * "prefix*". */
bool selector_matches(const char *sel, size_t len, const ktest_suite *s, const ktest_case *c)
{
	if (len == 3 && !strncmp(sel, "all", 3))
		return !is_selftest(s);
	const char *dot = static_cast<const char *>(memchr(sel, '.', len));
	if (!dot)
		return name_matches(sel, len, s->name);
	const size_t slen = static_cast<size_t>(dot - sel);
	return name_matches(sel, slen, s->name) && name_matches(dot + 1, len - slen - 1, c->name);
}

bool case_selected(const ktest_suite *s, const ktest_case *c)
{
	bool hit = false;
	for_each_selector([&](const char *sel, size_t len) { hit = hit || selector_matches(sel, len, s, c); });
	return hit;
}

template <typename F> void for_each_selected_case(const ktest_suite *s, F fn)
{
	for (const ktest_case *c = s->cases; c->name; c++)
		if (case_selected(s, c))
			fn(c);
}

bool selector_known(const char *sel, size_t len)
{
	for (auto *it = __ktest_suites_start; it < __ktest_suites_end; it++)
		for (const ktest_case *c = (*it)->cases; c->name; c++)
			if (selector_matches(sel, len, *it, c))
				return true;
	return false;
}

void print_plan()
{
	unsigned total = 0;
	for (auto *it = __ktest_suites_start; it < __ktest_suites_end; it++)
		for_each_selected_case(*it, [&](const ktest_case *) { total++; });
	for_each_selector([&](const char *sel, size_t len) { total += !selector_known(sel, len); });
	printk("TAP version 13\n1..%u\n", total);
	plan_printed = true;

	/* A name that selects nothing is a failed case of its own, so a typo in
	 * a test list can never pass silently. */
	for_each_selector([&](const char *sel, size_t len) {
		if (selector_known(sel, len))
			return;
		printk("# ktest: no suite or case matches '%.*s'\n", static_cast<int>(len), sel);
		printk("not ok %u ktest.select.%.*s\n", ++case_number, static_cast<int>(len), sel);
		failed++;
	});
}

void run_case(const ktest_suite *s, const ktest_case *c)
{
	ktest t = {c->name, false, nullptr};
	c->run(&t);
	++case_number;
	if (t.failed) {
		printk("not ok %u %s.%s\n", case_number, s->name, c->name);
		failed++;
	} else if (t.skip_reason) {
		printk("ok %u %s.%s # SKIP %s\n", case_number, s->name, c->name, t.skip_reason);
		skipped++;
	} else {
		printk("ok %u %s.%s\n", case_number, s->name, c->name);
		passed++;
	}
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

	for (auto *it = __ktest_suites_start; it < __ktest_suites_end; it++)
		for_each_selected_case(*it, [](const ktest_case *c) {
			if (c->boot)
				c->boot();
		});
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

extern "C" void ktest_skip(ktest *t, const char *reason)
{
	t->skip_reason = reason;
}

extern "C" bool ktest_wait_within_fn(ktest *t, s64 allowance_ns, const char *reason, bool (*met)(void *arg),
				     void *arg)
{
	const ktime_t limit = ktime_get() + allowance_ns;

	while (!met(arg)) {
		if (ktime_get() > limit) {
			/* The event may have come with the look at the clock. */
			if (met(arg))
				return true;
			ktest_skip(t, reason);
			return false;
		}
		cpu_relax();
	}
	return true;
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
		if (s->stage != stage)
			continue;
		bool header = false;
		for_each_selected_case(s, [&](const ktest_case *c) {
			if (!header)
				printk("# suite %s\n", s->name);
			header = true;
			run_case(s, c);
		});
	}

	if (stage == KTEST_LATE) {
		printk("# ktest: %u passed, %u failed, %u skipped\n", passed, failed, skipped);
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
