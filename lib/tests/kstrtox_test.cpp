/* Strict and lenient number parsing. */
#include <vorix/errno.h>
#include <vorix/kernel.h>
#include <vorix/kstrtox.h>
#include <vorix/ktest.h>

namespace {

constexpr unsigned long long UNTOUCHED = 0x5a5a5a5a5a5a5a5aULL;

struct ull_case {
	const char *s;
	unsigned base;
	int err;
	unsigned long long want;
};

void kstrtoull_accepts_whole_numbers_only(ktest *t)
{
	static constexpr ull_case cases[] = {
		{"0", 10, 0, 0},
		{"42\n", 10, 0, 42},
		{"+42", 10, 0, 42},
		{"18446744073709551615", 10, 0, ~0ULL},
		{"18446744073709551616", 10, -ERANGE, 0},
		{"99999999999999999999", 10, -ERANGE, 0},
		{"ffffffffffffffff", 16, 0, ~0ULL},
		{"10000000000000000", 16, -ERANGE, 0},
		{"1777777777777777777777", 8, 0, ~0ULL},
		{"2000000000000000000000", 8, -ERANGE, 0},
		{"0x1A", 0, 0, 26},
		{"017", 0, 0, 15},
		{"0", 0, 0, 0},
		{"08", 0, -EINVAL, 0},
		{"0x", 0, -EINVAL, 0},
		{"0x", 16, -EINVAL, 0},
		{"ff", 16, 0, 255},
		{"0XFF", 16, 0, 255},
		{"1010", 2, 0, 10},
		{"102", 2, -EINVAL, 0},
		{"42\n\n", 10, -EINVAL, 0},
		{" 42", 10, -EINVAL, 0},
		{"42 ", 10, -EINVAL, 0},
		{"", 10, -EINVAL, 0},
		{"\n", 10, -EINVAL, 0},
		{"-1", 10, -EINVAL, 0},
		{"++1", 10, -EINVAL, 0},
		{"1a", 10, -EINVAL, 0},
	};
	for (const auto &c : cases) {
		unsigned long long v = UNTOUCHED;
		KEXPECT_EQ(t, kstrtoull(c.s, c.base, &v), c.err);
		KEXPECT_EQ(t, v, c.err ? UNTOUCHED : c.want);
		if (t->failed) {
			ktest_fail(t, __FILE__, __LINE__, "input \"%s\" base %u", c.s, c.base);
			return;
		}
	}
}

struct ll_case {
	const char *s;
	unsigned base;
	int err;
	long long want;
};

void kstrtoll_handles_sign_and_limits(ktest *t)
{
	static constexpr ll_case cases[] = {
		{"-0", 10, 0, 0},
		{"-9223372036854775808", 10, 0, S64_MIN},
		{"9223372036854775807", 10, 0, S64_MAX},
		{"-9223372036854775809", 10, -ERANGE, 0},
		{"9223372036854775808", 10, -ERANGE, 0},
		{"-18446744073709551615", 10, -ERANGE, 0},
		{"-0x10", 0, 0, -16},
		{"+5", 10, 0, 5},
		{"-+5", 10, -EINVAL, 0},
		{"--5", 10, -EINVAL, 0},
		{"-", 10, -EINVAL, 0},
	};
	for (const auto &c : cases) {
		long long v = static_cast<long long>(UNTOUCHED);
		KEXPECT_EQ(t, kstrtoll(c.s, c.base, &v), c.err);
		KEXPECT_EQ(t, v, c.err ? static_cast<long long>(UNTOUCHED) : c.want);
		if (t->failed) {
			ktest_fail(t, __FILE__, __LINE__, "input \"%s\"", c.s);
			return;
		}
	}
}

void narrow_conversions_check_their_range(ktest *t)
{
	unsigned int ui = 7;
	KEXPECT_EQ(t, kstrtouint("42\n", 10, &ui), 0);
	KEXPECT_EQ(t, ui, 42u);
	KEXPECT_EQ(t, kstrtouint("-0", 10, &ui), -EINVAL);
	KEXPECT_EQ(t, kstrtouint("4294967295", 10, &ui), 0);
	KEXPECT_EQ(t, ui, 4294967295u);
	KEXPECT_EQ(t, kstrtouint("4294967296", 10, &ui), -ERANGE);
	KEXPECT_EQ(t, ui, 4294967295u);

	int i = 7;
	KEXPECT_EQ(t, kstrtoint("-0", 10, &i), 0);
	KEXPECT_EQ(t, i, 0);
	KEXPECT_EQ(t, kstrtoint("-2147483648", 10, &i), 0);
	KEXPECT_EQ(t, i, S32_MIN);
	KEXPECT_EQ(t, kstrtoint("2147483648", 10, &i), -ERANGE);
	KEXPECT_EQ(t, kstrtoint("-2147483649", 10, &i), -ERANGE);
	KEXPECT_EQ(t, i, S32_MIN);

	unsigned long ul;
	KEXPECT_EQ(t, kstrtoul("0xffffffff", 0, &ul), 0);
	KEXPECT_EQ(t, ul, 0xfffffffful);
	KEXPECT_EQ(t, kstrtoul("0x100000000", 0, &ul), -ERANGE);
	long l;
	KEXPECT_EQ(t, kstrtol("-2147483648", 10, &l), 0);
	KEXPECT_EQ(t, l, static_cast<long>(S32_MIN));
	KEXPECT_EQ(t, kstrtol("2147483648", 10, &l), -ERANGE);

	u16 u16v;
	KEXPECT_EQ(t, kstrtou16("65535", 10, &u16v), 0);
	KEXPECT_EQ(t, u16v, 65535u);
	KEXPECT_EQ(t, kstrtou16("65536", 10, &u16v), -ERANGE);
	s16 s16v;
	KEXPECT_EQ(t, kstrtos16("-32768", 10, &s16v), 0);
	KEXPECT_EQ(t, s16v, -32768);
	KEXPECT_EQ(t, kstrtos16("32768", 10, &s16v), -ERANGE);
	u8 u8v = 9;
	KEXPECT_EQ(t, kstrtou8("256", 10, &u8v), -ERANGE);
	KEXPECT_EQ(t, u8v, 9u);
	KEXPECT_EQ(t, kstrtou8("0xff", 0, &u8v), 0);
	KEXPECT_EQ(t, u8v, 255u);
	s8 s8v = 9;
	KEXPECT_EQ(t, kstrtos8("-129", 10, &s8v), -ERANGE);
	KEXPECT_EQ(t, kstrtos8("-128", 10, &s8v), 0);
	KEXPECT_EQ(t, s8v, -128);
	KEXPECT_EQ(t, kstrtos8("x", 10, &s8v), -EINVAL);
}

void kstrtobool_reads_first_characters(ktest *t)
{
	static constexpr struct {
		const char *s;
		int err;
		bool want;
	} cases[] = {
		{"y", 0, true},      {"Yes", 0, true},  {"t", 0, true},   {"True", 0, true},
		{"1", 0, true},      {"on", 0, true},   {"On", 0, true},  {"oN\n", 0, true},
		{"n", 0, false},     {"No", 0, false},  {"f", 0, false},  {"FALSE", 0, false},
		{"0", 0, false},     {"0x", 0, false},  {"off", 0, false}, {"OF", 0, false},
		{"ok", -EINVAL, 0},  {"o", -EINVAL, 0}, {"", -EINVAL, 0}, {"2", -EINVAL, 0},
		{" y", -EINVAL, 0},
	};
	for (const auto &c : cases) {
		bool v = !c.want;
		KEXPECT_EQ(t, kstrtobool(c.s, &v), c.err);
		if (!c.err)
			KEXPECT_EQ(t, v, c.want);
	}
	bool v = true;
	KEXPECT_EQ(t, kstrtobool(nullptr, &v), -EINVAL);
	KEXPECT_TRUE(t, v);
}

void parse_integer_marks_overflow_and_honours_limit(ktest *t)
{
	unsigned long long v;
	KEXPECT_EQ(t, _parse_integer("18446744073709551616", 10, &v), KSTRTOX_OVERFLOW | 20);
	KEXPECT_EQ(t, _parse_integer("18446744073709551615x", 10, &v), 20u);
	KEXPECT_EQ(t, v, ~0ULL);
	KEXPECT_EQ(t, _parse_integer_limit("12345", 10, &v, 3), 3u);
	KEXPECT_EQ(t, v, 123u);
	KEXPECT_EQ(t, _parse_integer_limit("12345", 10, &v, 0), 0u);
	KEXPECT_EQ(t, v, 0u);
	KEXPECT_EQ(t, _parse_integer("fFg", 16, &v), 2u);
	KEXPECT_EQ(t, v, 0xffu);

	unsigned base = 0;
	const char *s = "0x";
	KEXPECT_EQ(t, _parse_integer_fixup_radix(s, &base), s);
	KEXPECT_EQ(t, base, 8u);
	base = 0;
	s = "0Xa";
	KEXPECT_EQ(t, _parse_integer_fixup_radix(s, &base), s + 2);
	KEXPECT_EQ(t, base, 16u);
	base = 16;
	s = "0x";
	KEXPECT_EQ(t, _parse_integer_fixup_radix(s, &base), s + 2);
	base = 0;
	s = "9";
	KEXPECT_EQ(t, _parse_integer_fixup_radix(s, &base), s);
	KEXPECT_EQ(t, base, 10u);
}

void simple_conversions_wrap_and_report_end(ktest *t)
{
	char *end;
	KEXPECT_EQ(t, simple_strtoul("4294967296", &end, 10), 0u);
	KEXPECT_EQ(t, *end, '\0');
	const char *s = "0x";
	KEXPECT_EQ(t, simple_strtoull(s, &end, 16), 0u);
	KEXPECT_EQ(t, end, s + 2);
	s = "-12abc";
	KEXPECT_EQ(t, simple_strtol(s, &end, 10), -12);
	KEXPECT_EQ(t, end, s + 3);
	s = "-0x8000000000000000";
	KEXPECT_EQ(t, simple_strtoll(s, &end, 0), S64_MIN);
	KEXPECT_EQ(t, *end, '\0');
	s = "+1";
	KEXPECT_EQ(t, simple_strtol(s, &end, 10), 0);
	KEXPECT_EQ(t, end, s);
	/* A field that holds only the prefix converts nothing. */
	s = "0x12";
	KEXPECT_EQ(t, simple_strntoull(s, &end, 16, 2), 0u);
	KEXPECT_EQ(t, end, s + 2);
	KEXPECT_EQ(t, simple_strntoull(s, &end, 16, 3), 1u);
	KEXPECT_EQ(t, end, s + 3);
	KEXPECT_EQ(t, simple_strtoull("12", nullptr, 0), 12u);
}

const ktest_case kstrtox_cases[] = {
	KTEST_CASE(kstrtoull_accepts_whole_numbers_only),
	KTEST_CASE(kstrtoll_handles_sign_and_limits),
	KTEST_CASE(narrow_conversions_check_their_range),
	KTEST_CASE(kstrtobool_reads_first_characters),
	KTEST_CASE(parse_integer_marks_overflow_and_honours_limit),
	KTEST_CASE(simple_conversions_wrap_and_report_end),
	{},
};

} // namespace

KTEST_SUITE(kstrtox, KTEST_EARLY, kstrtox_cases);
