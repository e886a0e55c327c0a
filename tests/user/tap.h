/*
 * A small TAP producer for the user-space test programs. Lines go out
 * with write(2) on descriptor 1, one call each, so output from a parent
 * and its children never interleaves within a line and nothing waits in
 * a stdio buffer across fork or exec.
 */
#ifndef VORIX_TAP_H
#define VORIX_TAP_H

#include <stdarg.h>

/* "1..n". */
void tap_plan(int n);
/* "ok N - name" or "not ok N - name"; returns cond. */
int tap_ok(int cond, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* "ok N - name # SKIP reason". */
void tap_skip(const char *reason, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* "# ..." diagnostics. */
void tap_diag(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* A line as it stands, with a newline. */
void tap_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* Cases that failed so far. */
int tap_failures(void);
/* Ends the calling process with SIGALRM after that many seconds: a case
 * that would wait for ever fails alone instead of stalling the suite. */
void tap_die_after(int seconds);

/* ok when a equals b, with both shown on failure. */
#define TAP_EQ(a, b, ...)                                                              \
	do {                                                                           \
		long long tap_a_ = (long long)(a), tap_b_ = (long long)(b);            \
		if (!tap_ok(tap_a_ == tap_b_, __VA_ARGS__))                            \
			tap_diag("  %s = %lld, expected %s = %lld", #a, tap_a_, #b,      \
				 tap_b_);                                              \
	} while (0)

#endif
