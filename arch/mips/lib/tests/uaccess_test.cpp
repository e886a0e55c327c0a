/*
 * The copy, fill and user-string routines on kernel buffers: every length
 * and alignment class the routines split on, with guard bytes around the
 * destination. Faults and their fix-ups need the page-fault path and are
 * tested with it.
 */
#include <asm/uaccess.h>
#include <vorix/errno.h>
#include <vorix/ktest.h>
#include <vorix/string.h>

namespace {

constexpr size_t BUF = 320;
constexpr size_t GUARD = 8;
constexpr u8 GUARD_BYTE = 0xa5;

/* Lengths around every group size of the copy and fill loops. */
constexpr size_t lengths[] = {0, 1, 2, 3, 4, 5, 7, 8, 12, 15, 16, 17, 28, 31, 32, 33,
			      36, 48, 63, 64, 65, 100, 127, 128, 129, 200, 255, 256, 300};

u8 pattern(size_t i) { return static_cast<u8>(i * 37 + 11); }

/* The raw routines check no range, so kernel buffers stand in for the user
 * side here: only how they copy is under test. */
template <typename T> T __user *as_user(T *p) { return (__force T __user *)p; }

struct bufs {
	u8 src[BUF + 8];
	u8 dst[BUF + 2 * GUARD + 8];
};
bufs b; /* too big for the stack of a test case */

void fill_src()
{
	for (size_t i = 0; i < sizeof(b.src); i++)
		b.src[i] = pattern(i);
	for (size_t i = 0; i < sizeof(b.dst); i++)
		b.dst[i] = GUARD_BYTE;
}

/* The bytes outside [off, off + len) of the destination are untouched. */
bool guards_intact(size_t off, size_t len)
{
	for (size_t i = 0; i < sizeof(b.dst); i++)
		if ((i < GUARD + off || i >= GUARD + off + len) && b.dst[i] != GUARD_BYTE)
			return false;
	return true;
}

void copy_from_user_copies_every_length_and_alignment(ktest *t)
{
	for (size_t so = 0; so < 4; so++)
		for (size_t doff = 0; doff < 4; doff++)
			for (size_t len : lengths) {
				fill_src();
				u8 *d = b.dst + GUARD + doff;
				unsigned long left = raw_copy_from_user(d, as_user(b.src + so), len);
				KEXPECT_EQ(t, left, 0ul);
				if (memcmp(d, b.src + so, len) != 0 || !guards_intact(doff, len)) {
					ktest_fail(t, __FILE__, __LINE__, "src+%zu dst+%zu len %zu", so,
						   doff, len);
					return;
				}
			}
}

void copy_to_user_copies_every_length_and_alignment(ktest *t)
{
	for (size_t so = 0; so < 4; so++)
		for (size_t doff = 0; doff < 4; doff++)
			for (size_t len : lengths) {
				fill_src();
				u8 *d = b.dst + GUARD + doff;
				KEXPECT_EQ(t, raw_copy_to_user(as_user(d), b.src + so, len), 0ul);
				if (memcmp(d, b.src + so, len) != 0 || !guards_intact(doff, len)) {
					ktest_fail(t, __FILE__, __LINE__, "src+%zu dst+%zu len %zu", so,
						   doff, len);
					return;
				}
			}
}

void memcpy_returns_destination_and_copies_exactly(ktest *t)
{
	fill_src();
	KEXPECT_EQ(t, memcpy(b.dst + GUARD + 1, b.src + 3, 3), static_cast<void *>(b.dst + GUARD + 1));
	KEXPECT_MEMEQ(t, b.dst + GUARD + 1, b.src + 3, 3);
	KEXPECT_TRUE(t, guards_intact(1, 3));
	fill_src();
	KEXPECT_EQ(t, memcpy(b.dst + GUARD, b.src, 0), static_cast<void *>(b.dst + GUARD));
	KEXPECT_TRUE(t, guards_intact(0, 0));
}

/* memmove with every small shift in both directions, against a byte copy
 * through a separate buffer. */
void memmove_handles_overlap_both_ways(ktest *t)
{
	static u8 expect[BUF];
	for (int shift = -9; shift <= 9; shift++)
		for (size_t len : lengths) {
			if (len + 20 > BUF)
				continue;
			for (size_t i = 0; i < BUF; i++)
				b.src[i] = pattern(i);
			u8 *s = b.src + 10;
			u8 *d = s + shift;
			memcpy(expect, b.src, BUF);
			for (size_t i = 0; i < len; i++)
				expect[10 + shift + i] = b.src[10 + i];
			KEXPECT_EQ(t, memmove(d, s, len), static_cast<void *>(d));
			if (memcmp(expect, b.src, BUF) != 0) {
				ktest_fail(t, __FILE__, __LINE__, "shift %d len %zu", shift, len);
				return;
			}
		}
}

void memset_and_clear_user_fill_exactly(ktest *t)
{
	for (size_t doff = 0; doff < 4; doff++)
		for (size_t len : lengths) {
			fill_src();
			u8 *d = b.dst + GUARD + doff;
			KEXPECT_EQ(t, memset(d, 0x1234, len), static_cast<void *>(d));
			bool ok = guards_intact(doff, len);
			for (size_t i = 0; i < len; i++)
				ok &= d[i] == 0x34;
			fill_src();
			KEXPECT_EQ(t, __clear_user(as_user(d), len), 0ul);
			ok &= guards_intact(doff, len);
			for (size_t i = 0; i < len; i++)
				ok &= d[i] == 0;
			if (!ok) {
				ktest_fail(t, __FILE__, __LINE__, "dst+%zu len %zu", doff, len);
				return;
			}
		}
}

void strncpy_from_user_stops_at_nul_or_limit(ktest *t)
{
	static const struct {
		const char *src;
		long limit;
		long ret;
		size_t stored; /* bytes written, the NUL included when copied */
	} cases[] = {
		{"abc", 2, 2, 2},  {"abc", 10, 3, 4}, {"abc", 3, 3, 3},
		{"abc", 4, 3, 4},  {"", 5, 0, 1},     {"a", 1, 1, 1},
	};
	for (const auto &c : cases) {
		char dst[16];
		memset(dst, 0x7f, sizeof(dst));
		KEXPECT_EQ(t, __strncpy_from_user(dst, as_user(c.src), c.limit), c.ret);
		KEXPECT_MEMEQ(t, dst, c.src, c.stored);
		KEXPECT_EQ(t, dst[c.stored], 0x7f);
	}
}

void strnlen_user_counts_the_nul(ktest *t)
{
	static const struct {
		const char *s;
		long limit;
		long ret;
	} cases[] = {
		{"abc", 10, 4}, {"abc", 2, 3}, {"abc", 3, 4}, {"abc", 4, 4}, {"", 1, 1}, {"", 0, 1},
		{"abc", 0, 1},
	};
	for (const auto &c : cases)
		KEXPECT_EQ(t, __strnlen_user(as_user(c.s), c.limit), c.ret);
}

const ktest_case uaccess_cases[] = {
	KTEST_CASE(copy_from_user_copies_every_length_and_alignment),
	KTEST_CASE(copy_to_user_copies_every_length_and_alignment),
	KTEST_CASE(memcpy_returns_destination_and_copies_exactly),
	KTEST_CASE(memmove_handles_overlap_both_ways),
	KTEST_CASE(memset_and_clear_user_fill_exactly),
	KTEST_CASE(strncpy_from_user_stops_at_nul_or_limit),
	KTEST_CASE(strnlen_user_counts_the_nul),
	{},
};

} // namespace

KTEST_SUITE(uaccess, KTEST_EARLY, uaccess_cases);
