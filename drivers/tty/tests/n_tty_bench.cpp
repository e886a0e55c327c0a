/*
 * N_TTY's receive and read paths against a byte-copy loop over the same
 * bytes: a canonical line (input processing without echo, the line handed
 * out whole) and the real-raw path (a block copy in, the core's 64-byte
 * pieces out). The discipline is called as the flip-buffer worker and the
 * read path call it, on a line of the test-only driver.
 */
#include <vorix/kbench.h>
#include <vorix/ktest.h>
#include <vorix/printk.h>
#include <vorix/string.h>
#include "tty_test_driver.h"

namespace {

constexpr unsigned ITERS = 64;
constexpr size_t LINE = 64;
constexpr size_t BLOCK = 1024; /* sixteen lines */

u8 src[BLOCK], dst[BLOCK];

/* The limit: each byte copied on its own, as a loop that knows nothing of
 * the data would. */
void byte_copy(u8 *to, const u8 *from, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		to[i] = from[i];
		asm volatile("" ::: "memory");
	}
}

/* Receive as the flip-buffer worker does, then read it all back (a
 * canonical read returns one line). */
size_t receive_and_read(struct tty_struct *tty, const u8 *p, size_t n)
{
	struct tty_ldisc *ld = tty_ldisc_ref(tty);
	size_t got = ld ? tty_ldisc_receive_buf(ld, p, nullptr, n) : 0;

	if (ld)
		tty_ldisc_deref(ld);
	for (size_t off = 0; off < n;) {
		ssize_t r = ttytest_read(tty, dst + off, n - off);

		if (r <= 0)
			break;
		off += r;
		got += r;
	}
	return got;
}

void measure(ktest *t, const char *name, const struct ktermios *k, size_t n, unsigned goal_percent)
{
	struct tty_struct *tty = ttytest_open(0, k);
	if (IS_ERR(tty)) {
		KEXPECT_TRUE(t, !IS_ERR(tty));
		return;
	}
	size_t moved = 0;

	u32 bare = kbench_measure_sleepable([&] { byte_copy(dst, src, n); }, ITERS);
	u32 op = kbench_measure_sleepable([&] { moved = receive_and_read(tty, src, n); }, ITERS);
	KEXPECT_EQ(t, moved, 2 * n);
	KEXPECT_MEMEQ(t, dst, src, n);
	ttytest_close(tty);

	pr_info("# bench goal %s: at most %u.%02u times the limit\n", name, goal_percent / 100, goal_percent % 100);
	kbench_report_ratio(name, op / n, bare / n);
}

void canonical_line_against_a_byte_copy(ktest *t)
{
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	struct ktermios k = tty_std_termios;

	k.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHOKE | ECHOCTL);
	for (size_t i = 0; i < BLOCK; i++)
		src[i] = i % LINE == LINE - 1 ? '\n' : 'a' + i % 26;
	measure(t, "n_tty canonical receive and read per byte", &k, BLOCK, 300);
}

void real_raw_block_against_a_byte_copy(ktest *t)
{
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	struct tty_driver *d = ttytest_driver();
	struct ktermios k = tty_std_termios;

	KTEST_SKIP_UNLESS(t, d != nullptr, "no test driver");
	k.c_iflag = IGNBRK;
	k.c_oflag = 0;
	k.c_lflag = 0;
	for (size_t i = 0; i < BLOCK; i++)
		src[i] = i * 13;
	d->flags |= TTY_DRIVER_REAL_RAW;
	measure(t, "n_tty real-raw receive and read per byte", &k, BLOCK, 100);
	d->flags &= ~TTY_DRIVER_REAL_RAW;
}

const ktest_case cases[] = {
	KTEST_CASE(canonical_line_against_a_byte_copy),
	KTEST_CASE(real_raw_block_against_a_byte_copy),
	{},
};

} // namespace

KTEST_SUITE(n_tty_bench, KTEST_LATE, cases);
