/* The memory, string and formatting routines everything else builds on. */
#include <vorix/ktest.h>
#include <vorix/kstrtox.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

namespace {

void memmove_handles_overlap_both_ways(ktest *t)
{
	/* Every offset and length combination of a small buffer, against a
	 * byte-at-a-time model, so word-sized fast paths are covered. */
	for (unsigned src = 0; src < 8; src++) {
		for (unsigned dst = 0; dst < 8; dst++) {
			for (unsigned len = 0; len <= 24; len++) {
				u8 buf[40], model[40];
				for (unsigned i = 0; i < sizeof(buf); i++)
					buf[i] = model[i] = static_cast<u8>(i * 7 + 1);
				u8 tmp[40];
				for (unsigned i = 0; i < len; i++)
					tmp[i] = model[src + i];
				for (unsigned i = 0; i < len; i++)
					model[dst + i] = tmp[i];
				memmove(buf + dst, buf + src, len);
				if (memcmp(buf, model, sizeof(buf))) {
					KEXPECT_MEMEQ(t, buf, model, sizeof(buf));
					return;
				}
			}
		}
	}
}

void memset_fills_unaligned_ranges_exactly(ktest *t)
{
	for (unsigned off = 0; off < 4; off++) {
		for (unsigned len = 0; len < 13; len++) {
			u8 buf[24];
			memset(buf, 0x11, sizeof(buf));
			memset(buf + off, 0xab, len);
			for (unsigned i = 0; i < sizeof(buf); i++) {
				u8 want = (i >= off && i < off + len) ? 0xab : 0x11;
				if (buf[i] != want) {
					KEXPECT_EQ(t, buf[i], want);
					return;
				}
			}
		}
	}
}

void strlcpy_and_strlcat_truncate_and_report_length(ktest *t)
{
	char buf[6];
	KEXPECT_EQ(t, strlcpy(buf, "abcdefgh", sizeof(buf)), 8u);
	KEXPECT_STREQ(t, buf, "abcde");
	KEXPECT_EQ(t, strlcpy(buf, "ab", sizeof(buf)), 2u);
	KEXPECT_EQ(t, strlcat(buf, "cdefg", sizeof(buf)), 7u);
	KEXPECT_STREQ(t, buf, "abcde");
	KEXPECT_EQ(t, strlcat(buf, "x", sizeof(buf)), 6u);
	KEXPECT_STREQ(t, buf, "abcde");
}

void compare_functions_order_as_unsigned_bytes(ktest *t)
{
	KEXPECT_LT(t, strcmp("a", "\xff"), 0);
	KEXPECT_GT(t, memcmp("\x80", "\x7f", 1), 0);
	KEXPECT_EQ(t, strncmp("abcx", "abcy", 3), 0);
	KEXPECT_EQ(t, strstr("malta board", "board") - "malta board", 6);
	KEXPECT_EQ(t, strstr("malta", "x"), nullptr);
	KEXPECT_EQ(t, strrchr("a/b/c", '/') - "a/b/c", 3);
}

struct format_case {
	const char *fmt;
	long long value;
	const char *want;
};

void vsnprintf_formats_integers(ktest *t)
{
	static constexpr format_case cases[] = {
		{"%d", -42, "-42"},
		{"%5d|", 42, "   42|"},
		{"%-5d|", 42, "42   |"},
		{"%05d", -42, "-0042"},
		{"%+d", 7, "+7"},
		{"% d", 7, " 7"},
		{"%x", 0xbeef, "beef"},
		{"%#X", 0xbeef, "0XBEEF"},
		{"%#o", 8, "010"},
		{"%.3d", 5, "005"},
		{"%.0d", 0, "0"},
		{"%u", -1, "4294967295"},
		{"%hhu", 0x1ff, "255"},
		{"%hd", 0x18000, "-32768"},
	};
	for (const auto &c : cases) {
		char buf[32];
		snprintf(buf, sizeof(buf), c.fmt, static_cast<int>(c.value));
		KEXPECT_STREQ(t, buf, c.want);
	}
	char buf[48];
	snprintf(buf, sizeof(buf), "%lld|%llx", -9223372036854775807LL - 1, 0xfedcba9876543210ULL);
	KEXPECT_STREQ(t, buf, "-9223372036854775808|fedcba9876543210");
	snprintf(buf, sizeof(buf), "%zu %ld", static_cast<size_t>(4096), -5L);
	KEXPECT_STREQ(t, buf, "4096 -5");
}

void vsnprintf_formats_strings_and_truncates(ktest *t)
{
	char buf[8];
	KEXPECT_EQ(t, snprintf(buf, sizeof(buf), "%s-%s", "vorix", "malta"), 11);
	KEXPECT_STREQ(t, buf, "vorix-m");
	snprintf(buf, sizeof(buf), "[%.2s]", "abc");
	KEXPECT_STREQ(t, buf, "[ab]");
	snprintf(buf, sizeof(buf), "%-3s|", "a");
	KEXPECT_STREQ(t, buf, "a  |");
	snprintf(buf, sizeof(buf), "%s", static_cast<const char *>(nullptr));
	KEXPECT_STREQ(t, buf, "(null)");
	snprintf(buf, sizeof(buf), "%c%%%c", 'x', 'y');
	KEXPECT_STREQ(t, buf, "x%y");
	KEXPECT_EQ(t, scnprintf(buf, sizeof(buf), "%s", "0123456789"), 7);
	KEXPECT_EQ(t, snprintf(nullptr, 0, "%d", 12345), 5);
}

void simple_strtoul_detects_base(ktest *t)
{
	struct {
		const char *text;
		unsigned base;
		unsigned long long want;
		unsigned consumed;
	} cases[] = {
		{"0x3f8,", 0, 0x3f8, 5}, {"0755", 0, 0755, 4}, {"38400n8", 0, 38400, 5},
		{"0", 0, 0, 1},          {"0xg", 0, 0, 1},     {"ff", 16, 0xff, 2},
		{"0x10", 16, 0x10, 4},   {"18446744073709551615", 10, 18446744073709551615ull, 20},
	};
	for (const auto &c : cases) {
		char *end;
		KEXPECT_EQ(t, simple_strtoull(c.text, &end, c.base), c.want);
		KEXPECT_EQ(t, static_cast<unsigned>(end - c.text), c.consumed);
	}
}

const ktest_case string_cases[] = {
	KTEST_CASE(memmove_handles_overlap_both_ways),
	KTEST_CASE(memset_fills_unaligned_ranges_exactly),
	KTEST_CASE(strlcpy_and_strlcat_truncate_and_report_length),
	KTEST_CASE(compare_functions_order_as_unsigned_bytes),
	KTEST_CASE(vsnprintf_formats_integers),
	KTEST_CASE(vsnprintf_formats_strings_and_truncates),
	KTEST_CASE(simple_strtoul_detects_base),
	{},
};

} // namespace

KTEST_SUITE(string, KTEST_EARLY, string_cases);
