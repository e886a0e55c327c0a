/* The TAP producer: formatted into a buffer, written in one call. */
#include "tap.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int tap_next = 1;
static int tap_failed;

/* A program run by /init reports its cases as a subtest, indented. */
static const char *indent(void)
{
	static const char *cached;

	if (!cached)
		cached = getenv("TAP_SUBTEST") ? "    " : "";
	return cached;
}

static void emit(const char *prefix, const char *fmt, va_list ap, const char *suffix)
{
	char buf[512];
	int n = snprintf(buf, sizeof(buf), "%s%s", indent(), prefix);

	if (n < 0 || n >= (int)sizeof(buf))
		n = 0;
	int m = vsnprintf(buf + n, sizeof(buf) - (size_t)n, fmt, ap);
	if (m < 0)
		m = 0;
	n += m;
	if (n > (int)sizeof(buf) - 64)
		n = (int)sizeof(buf) - 64;
	n += snprintf(buf + n, sizeof(buf) - (size_t)n, "%s\n", suffix);
	(void)!write(1, buf, (size_t)n);
}

void tap_plan(int n)
{
	char buf[40];
	int len = snprintf(buf, sizeof(buf), "%s1..%d\n", indent(), n);

	(void)!write(1, buf, (size_t)len);
}

int tap_ok(int cond, const char *fmt, ...)
{
	char prefix[40];
	va_list ap;

	snprintf(prefix, sizeof(prefix), "%sok %d - ", cond ? "" : "not ", tap_next++);
	if (!cond)
		tap_failed++;
	va_start(ap, fmt);
	emit(prefix, fmt, ap, "");
	va_end(ap);
	return cond;
}

void tap_skip(const char *reason, const char *fmt, ...)
{
	char prefix[40], suffix[160];
	va_list ap;

	snprintf(prefix, sizeof(prefix), "ok %d - ", tap_next++);
	snprintf(suffix, sizeof(suffix), " # SKIP %s", reason);
	va_start(ap, fmt);
	emit(prefix, fmt, ap, suffix);
	va_end(ap);
}

void tap_diag(const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	emit("# ", fmt, ap, "");
	va_end(ap);
}

void tap_line(const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	emit("", fmt, ap, "");
	va_end(ap);
}

int tap_failures(void) { return tap_failed; }

void tap_die_after(int seconds)
{
	struct itimerspec its = {{0, 0}, {seconds, 0}};
	timer_t id;

	if (timer_create(CLOCK_MONOTONIC, NULL, &id) == 0)
		timer_settime(id, 0, &its, NULL);
}
