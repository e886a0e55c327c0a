/* The formatted scanner: what it stores, what it counts, where it stops. */
#include <vorix/ktest.h>
#include <vorix/kstrtox.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

namespace {

/* Formats go through a variable: some are deliberately outside C's set. */
int scan(const char *buf, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vsscanf(buf, fmt, ap);
	va_end(ap);
	return n;
}

void integers_store_by_base_and_count(ktest *t)
{
	static const struct {
		const char *text;
		const char *fmt;
		int count;
		int value;
	} cases[] = {
		{"12", "%d", 1, 12},
		{"  -12", "%d", 1, -12},
		{"-", "%d", 0, 0},
		{"-5", "%1d", 0, 0},
		{"-5", "%2d", 1, -5},
		{"1234", "%2d", 1, 12},
		{"0x1f", "%i", 1, 31},
		{"017", "%i", 1, 15},
		{"-0x10", "%i", 1, -16},
		{"0x1F", "%x", 1, 31},
		{"ff", "%X", 1, 255},
		{"g", "%x", 0, 0},
		{"17", "%o", 1, 15},
		{"8", "%o", 0, 0},
		{"+5", "%d", 0, 0},
		{"-5", "%u", 0, 0},
		{"4294967295", "%u", 1, -1},
		{"4294967296", "%d", 1, 0},
		{"", "%d", 0, 0},
		{"x12", "%d", 0, 0},
		{"val=42", "val=%d", 1, 42},
		{"val:42", "val=%d", 0, 0},
	};
	for (const auto &c : cases) {
		int v = 0;
		int n = scan(c.text, c.fmt, &v);
		if (n != c.count || v != c.value)
			ktest_fail(t, __FILE__, __LINE__, "\"%s\" with \"%s\": %d stored %d, want %d stored %d",
				   c.text, c.fmt, n, v, c.count, c.value);
	}
}

void i_conversion_stops_after_a_bare_zero_prefix(ktest *t)
{
	int v = -1, pos = -1;
	KEXPECT_EQ(t, scan("0x", "%i%n", &v, &pos), 1);
	KEXPECT_EQ(t, v, 0);
	KEXPECT_EQ(t, pos, 1);
}

void qualifiers_truncate_to_the_destination(ktest *t)
{
	unsigned char uc = 0;
	signed char sc = 0;
	short s = 0;
	unsigned short us = 0;
	long l = 0;
	unsigned long ul = 0;
	long long ll = 0;
	unsigned long long ull = 0;
	size_t z = 0;

	KEXPECT_EQ(t, scan("300", "%hhu", &uc), 1);
	KEXPECT_EQ(t, uc, 44u);
	KEXPECT_EQ(t, scan("255", "%hhd", &sc), 1);
	KEXPECT_EQ(t, sc, -1);
	KEXPECT_EQ(t, scan("70000", "%hd", &s), 1);
	KEXPECT_EQ(t, s, 4464);
	KEXPECT_EQ(t, scan("ffff1", "%hx", &us), 1);
	KEXPECT_EQ(t, us, 0xfff1u);
	KEXPECT_EQ(t, scan("-2147483648", "%ld", &l), 1);
	KEXPECT_EQ(t, l, -2147483647L - 1);
	KEXPECT_EQ(t, scan("deadbeef", "%lx", &ul), 1);
	KEXPECT_EQ(t, ul, 0xdeadbeefUL);
	KEXPECT_EQ(t, scan("-9223372036854775808", "%lld", &ll), 1);
	KEXPECT_EQ(t, ll, -9223372036854775807LL - 1);
	KEXPECT_EQ(t, scan("18446744073709551615", "%llu", &ull), 1);
	KEXPECT_EQ(t, ull, ~0ULL);
	KEXPECT_EQ(t, scan("18446744073709551616", "%llu", &ull), 1);
	KEXPECT_EQ(t, ull, 0u);
	KEXPECT_EQ(t, scan("123456789012", "%Lu", &ull), 1);
	KEXPECT_EQ(t, ull, 123456789012ULL);
	KEXPECT_EQ(t, scan("4096", "%zu", &z), 1);
	KEXPECT_EQ(t, z, 4096u);
	KEXPECT_EQ(t, scan("7", "%zd", &z), 1);
	KEXPECT_EQ(t, z, 7u);
	/* "t" and "j" are no qualifiers here: the scan ends. */
	int v = -1;
	KEXPECT_EQ(t, scan("7", "%td", &v), 0);
	KEXPECT_EQ(t, scan("7", "%jd", &v), 0);
	KEXPECT_EQ(t, v, -1);
}

void white_space_literals_and_skips(ktest *t)
{
	int a = 0, b = 0;
	KEXPECT_EQ(t, scan("12 34", "%d %d", &a, &b), 2);
	KEXPECT_EQ(t, a * 100 + b, 1234);
	a = b = 0;
	KEXPECT_EQ(t, scan("12 34", "%d%d", &a, &b), 2);
	KEXPECT_EQ(t, a * 100 + b, 1234);
	a = b = 0;
	KEXPECT_EQ(t, scan("12,34", "%d , %d", &a, &b), 2);
	KEXPECT_EQ(t, b, 34);
	KEXPECT_EQ(t, scan("12;34", "%d,%d", &a, &b), 1);
	a = 0;
	KEXPECT_EQ(t, scan("1 2", "%*d %d", &a), 1);
	KEXPECT_EQ(t, a, 2);
	KEXPECT_EQ(t, scan("", "%*d %d", &a), 0);
	KEXPECT_EQ(t, scan("50%", "%d%%", &a), 1);
	KEXPECT_EQ(t, scan("50x", "%d%%%d", &a, &b), 1);
	/* A skipped set is not supported. */
	char s[8] = "unset";
	KEXPECT_EQ(t, scan("ab cd", "%*[a-z] %s", s), 0);
	KEXPECT_STREQ(t, s, "unset");
	/* A width of zero, or one that wraps to a negative 16-bit value, ends the scan. */
	KEXPECT_EQ(t, scan("5", "%0d", &a), 0);
	KEXPECT_EQ(t, scan("5", "%40000d", &a), 0);
}

void n_reports_characters_consumed_without_counting(ktest *t)
{
	int v = 0, pos = -1;
	KEXPECT_EQ(t, scan("123abc", "%d%n", &v, &pos), 1);
	KEXPECT_EQ(t, pos, 3);
	pos = -1;
	KEXPECT_EQ(t, scan("", "%n", &pos), 0);
	KEXPECT_EQ(t, pos, 0);
	pos = -1;
	KEXPECT_EQ(t, scan("  x", " x%n", &pos), 0);
	KEXPECT_EQ(t, pos, 3);
}

void chars_and_strings_copy_fields(ktest *t)
{
	char c[8];
	memset(c, '#', sizeof(c));
	KEXPECT_EQ(t, scan("", "%c", c), 0);
	KEXPECT_EQ(t, scan("ab", "%3c", c), 1);
	KEXPECT_MEMEQ(t, c, "ab##", 4);
	KEXPECT_EQ(t, scan(" q", "%c", c), 1);
	KEXPECT_EQ(t, c[0], ' ');

	char w[16], r[16];
	KEXPECT_EQ(t, scan("   word rest", "%s %s", w, r), 2);
	KEXPECT_STREQ(t, w, "word");
	KEXPECT_STREQ(t, r, "rest");
	KEXPECT_EQ(t, scan("abcdef", "%3s%s", w, r), 2);
	KEXPECT_STREQ(t, w, "abc");
	KEXPECT_STREQ(t, r, "def");
	/* Only spaces left: the conversion still counts, with an empty text. */
	strscpy(w, "old", sizeof(w));
	KEXPECT_EQ(t, scan("   ", "%s", w), 1);
	KEXPECT_STREQ(t, w, "");
}

void sets_match_listed_characters_only(ktest *t)
{
	char a[8], b[8];
	KEXPECT_EQ(t, scan("00:0a", "%2[^:]:%2[^:]", a, b), 2);
	KEXPECT_STREQ(t, a, "00");
	KEXPECT_STREQ(t, b, "0a");
	KEXPECT_EQ(t, scan("cabd", "%7[abc]", a), 1);
	KEXPECT_STREQ(t, a, "cab");
	/* No width, an empty set, a missing "]", or no first match: nothing. */
	strscpy(a, "unset", sizeof(a));
	KEXPECT_EQ(t, scan("abc", "%[abc]", a), 0);
	KEXPECT_EQ(t, scan("abc", "%3[]", a), 0);
	KEXPECT_EQ(t, scan("abc", "%3[abc", a), 0);
	KEXPECT_EQ(t, scan("xyz", "%3[abc]", a), 0);
	KEXPECT_STREQ(t, a, "unset");
	/* A negated set stops at the end of the input. */
	KEXPECT_EQ(t, scan("xy", "%7[^:]", a), 1);
	KEXPECT_STREQ(t, a, "xy");
	/* No ranges: "-" is a member like any other. */
	KEXPECT_EQ(t, scan("a-zb", "%7[a-z]", a), 1);
	KEXPECT_STREQ(t, a, "a-z");
}

void unknown_conversions_end_the_scan(ktest *t)
{
	int a = 0, b = -1;
	KEXPECT_EQ(t, scan("1 2", "%d %q", &a, &b), 1);
	KEXPECT_EQ(t, b, -1);
	KEXPECT_EQ(t, scan("1", "%", &a), 0);
	KEXPECT_EQ(t, scan("1", "%l", &a), 0);
}

void simple_conversions_wrap_and_report_the_end(ktest *t)
{
	static const struct {
		const char *text;
		unsigned base;
		long long value; /* simple_strtoll */
		unsigned long ul;  /* simple_strtoul */
		long l;            /* simple_strtol */
		unsigned consumed;
	} cases[] = {
		{"4294967296", 10, 4294967296LL, 0, 0, 10},
		{"0x", 16, 0, 0, 0, 2},
		{"-12abc", 10, -12, 0, -12, 3},
		{"-0x10", 0, -16, 0, -16, 5},
		{"0755", 0, 0755, 0755, 0755, 4},
		{"0xg", 0, 0, 0, 0, 1},
		{"z", 36, 0, 0, 0, 0},
		{"+5", 10, 0, 0, 0, 0},
		{" 5", 10, 0, 0, 0, 0},
		{"-9223372036854775808", 10, -9223372036854775807LL - 1, 0, 0, 20},
	};
	for (const auto &c : cases) {
		char *end;
		KEXPECT_EQ(t, simple_strtoll(c.text, &end, c.base), c.value);
		KEXPECT_EQ(t, static_cast<unsigned>(end - c.text), c.consumed);
		KEXPECT_EQ(t, simple_strtol(c.text, &end, c.base), c.l);
		if (c.text[0] != '-')
			KEXPECT_EQ(t, simple_strtoul(c.text, &end, c.base), c.ul);
	}
	char *end;
	KEXPECT_EQ(t, simple_strtoul("4294967297", &end, 10), 1u);
	KEXPECT_EQ(t, simple_strtoull("0x", &end, 16), 0u);
	KEXPECT_EQ(t, static_cast<unsigned>(end - static_cast<const char *>("0x") ), 2u);
	KEXPECT_EQ(t, simple_strtoul("ffffffff", nullptr, 16), 0xffffffffUL);
}

const ktest_case sscanf_cases[] = {
	KTEST_CASE(integers_store_by_base_and_count),
	KTEST_CASE(i_conversion_stops_after_a_bare_zero_prefix),
	KTEST_CASE(qualifiers_truncate_to_the_destination),
	KTEST_CASE(white_space_literals_and_skips),
	KTEST_CASE(n_reports_characters_consumed_without_counting),
	KTEST_CASE(chars_and_strings_copy_fields),
	KTEST_CASE(sets_match_listed_characters_only),
	KTEST_CASE(unknown_conversions_end_the_scan),
	KTEST_CASE(simple_conversions_wrap_and_report_the_end),
	{},
};

} // namespace

KTEST_SUITE(sscanf, KTEST_EARLY, sscanf_cases);
