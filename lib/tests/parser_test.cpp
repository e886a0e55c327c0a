/* Option pattern tables and the conversions of captured arguments. */
#include <vorix/errno.h>
#include <vorix/kernel.h>
#include <vorix/ktest.h>
#include <vorix/parser.h>
#include <vorix/slab.h>
#include <vorix/string.h>

namespace {

enum { Opt_uid = 1, Opt_mode, Opt_name, Opt_err, Opt_pct, Opt_four, Opt_pair, Opt_short, Opt_bad };

const match_table_t tokens = {
	{Opt_uid, "uid=%u"},
	{Opt_mode, "mode=%o"},
	{Opt_name, "name=%s"},
	{Opt_pct, "100%%=%d"},
	{Opt_four, "q=%u,%u,%u,%u"},
	{Opt_pair, "range=%d:%x"},
	{Opt_short, "tag=%3s"},
	{Opt_bad, "bad=%q"},
	{Opt_err, nullptr},
};

struct token_case {
	const char *opt;
	int token;
	int nargs;
	const char *args[MAX_OPT_ARGS];
};

void match_token_selects_first_matching_row(ktest *t)
{
	static constexpr token_case cases[] = {
		{"uid=1000", Opt_uid, 1, {"1000"}},
		{"uid=0x10", Opt_uid, 1, {"0x10"}},
		{"uid=", Opt_err, 0, {}},
		{"uid=12a", Opt_err, 0, {}},
		{"mode=0755", Opt_mode, 1, {"0755"}},
		{"mode=0755x", Opt_err, 0, {}},
		{"mode=9", Opt_err, 0, {}},
		{"name=", Opt_err, 0, {}},
		{"name=a b", Opt_name, 1, {"a b"}},
		{"other", Opt_err, 0, {}},
		{"100%=-5", Opt_pct, 1, {"-5"}},
		{"100x=-5", Opt_err, 0, {}},
		{"q=1,2,3,4", Opt_err, 0, {}},
		{"range=-3:ff", Opt_pair, 2, {"-3", "ff"}},
		{"tag=abcdef", Opt_err, 0, {}},
		{"tag=ab", Opt_short, 1, {"ab"}},
		{"bad=1", Opt_err, 0, {}},
	};
	for (const auto &c : cases) {
		char buf[32];
		strscpy(buf, c.opt, sizeof(buf));
		substring_t args[MAX_OPT_ARGS];
		KEXPECT_EQ(t, match_token(buf, tokens, args), c.token);
		for (int i = 0; i < c.nargs; i++) {
			char arg[16];
			match_strlcpy(arg, &args[i], sizeof(arg));
			KEXPECT_STREQ(t, arg, c.args[i]);
		}
		if (t->failed) {
			ktest_fail(t, __FILE__, __LINE__, "option \"%s\"", c.opt);
			return;
		}
	}
}

void length_limited_string_capture(ktest *t)
{
	/* "%3s" takes at most three characters; the pattern then has to
	 * end where the string ends, so only a longer literal tail fails. */
	static const match_table_t table = {{1, "id=%2sx"}, {2, "id=%3s"}, {0, nullptr}};
	char a[] = "id=abx";
	char b[] = "id=abc";
	substring_t args[MAX_OPT_ARGS];
	KEXPECT_EQ(t, match_token(a, table, args), 1);
	KEXPECT_EQ(t, args[0].to - args[0].from, 2);
	KEXPECT_EQ(t, match_token(b, table, args), 2);
	KEXPECT_EQ(t, args[0].to - args[0].from, 3);
}

substring_t arg_of(char *s)
{
	return {s, s + strlen(s)};
}

void numeric_arguments_convert_or_fail(ktest *t)
{
	static constexpr struct {
		const char *text;
		int (*fn)(substring_t *, int *);
		int err;
		int want;
	} cases[] = {
		{"0x10", match_int, 0, 16},
		{"-12", match_int, 0, -12},
		{"010", match_int, 0, 8},
		{"12abc", match_int, 0, 12},
		{"abc", match_int, -EINVAL, 0},
		{"123456789012345678901234567890", match_int, -ERANGE, 0},
		{"12345678901234567890123", match_int, 0, 0x714244cb},
		{"755", match_octal, 0, 0755},
		{"8", match_octal, -EINVAL, 0},
		{"ff", match_hex, 0, 255},
		{"0xff", match_hex, 0, 255},
		{"-a", match_hex, 0, -10},
		{"g", match_hex, -EINVAL, 0},
	};
	for (const auto &c : cases) {
		char buf[40];
		strscpy(buf, c.text, sizeof(buf));
		substring_t s = arg_of(buf);
		int v = 777;
		KEXPECT_EQ(t, c.fn(&s, &v), c.err);
		KEXPECT_EQ(t, v, c.err ? 777 : c.want);
		if (t->failed) {
			ktest_fail(t, __FILE__, __LINE__, "argument \"%s\"", c.text);
			return;
		}
	}

	static constexpr struct {
		const char *text;
		int err;
		unsigned int want;
	} ucases[] = {
		{"4294967295", 0, 4294967295u}, {"4294967296", -ERANGE, 0}, {"12a", -EINVAL, 0},
		{"0x10", -EINVAL, 0},           {"7\n", 0, 7},              {"", -EINVAL, 0},
	};
	for (const auto &c : ucases) {
		char buf[32];
		strscpy(buf, c.text, sizeof(buf));
		substring_t s = arg_of(buf);
		unsigned int v = 777;
		KEXPECT_EQ(t, match_uint(&s, &v), c.err);
		KEXPECT_EQ(t, v, c.err ? 777u : c.want);
	}

	char buf[32] = "0x10000000000";
	substring_t s = arg_of(buf);
	u64 v64 = 0;
	KEXPECT_EQ(t, match_u64(&s, &v64), 0);
	KEXPECT_EQ(t, v64, 0x10000000000ULL);
	strscpy(buf, "18446744073709551616", sizeof(buf));
	s = arg_of(buf);
	KEXPECT_EQ(t, match_u64(&s, &v64), -ERANGE);
	strscpy(buf, "1 ", sizeof(buf));
	s = arg_of(buf);
	KEXPECT_EQ(t, match_u64(&s, &v64), -EINVAL);
	KEXPECT_EQ(t, v64, 0x10000000000ULL);

	/* The argument is a piece of a longer string: conversion stops at
	 * its end, not at the string's. */
	char opt[] = "12345";
	substring_t part = {opt, opt + 2};
	int iv;
	KEXPECT_EQ(t, match_int(&part, &iv), 0);
	KEXPECT_EQ(t, iv, 12);
}

void match_wildcard_cases(ktest *t)
{
	static constexpr struct {
		const char *pattern;
		const char *str;
		bool want;
	} cases[] = {
		{"a*c", "abbc", true},  {"a*c", "ac", true},     {"a*c", "abcd", false},
		{"*", "", true},        {"a?c", "ac", false},    {"a?c", "abc", true},
		{"", "", true},         {"", "a", false},        {"a", "", false},
		{"*b*", "aabaa", true}, {"*b*", "aaaa", false},  {"a*b*c", "axbxbxc", true},
		{"*.ko", "ext4.ko", true}, {"*.ko", "ext4.kox", false}, {"??", "a", false},
		{"ab*", "ab", true},
	};
	for (const auto &c : cases) {
		KEXPECT_EQ(t, match_wildcard(c.pattern, c.str), c.want);
		if (t->failed) {
			ktest_fail(t, __FILE__, __LINE__, "pattern \"%s\" string \"%s\"", c.pattern,
				   c.str);
			return;
		}
	}
}

void argument_copies(ktest *t)
{
	char src[] = "hello world";
	substring_t s = {src, src + 5};
	char buf[8];
	memset(buf, '#', sizeof(buf));
	KEXPECT_EQ(t, match_strlcpy(buf, &s, 4), 5u);
	KEXPECT_MEMEQ(t, buf, "hel\0#", 5);
	memset(buf, '#', sizeof(buf));
	KEXPECT_EQ(t, match_strlcpy(buf, &s, 0), 5u);
	KEXPECT_EQ(t, buf[0], '#');
	char *dup = match_strdup(&s);
	KASSERT_TRUE(t, dup);
	KEXPECT_STREQ(t, dup, "hello");
	kfree(dup);
}

const ktest_case parser_cases[] = {
	KTEST_CASE(match_token_selects_first_matching_row),
	KTEST_CASE(length_limited_string_capture),
	KTEST_CASE(numeric_arguments_convert_or_fail),
	KTEST_CASE(match_wildcard_cases),
	KTEST_CASE(argument_copies),
	{},
};

} // namespace

KTEST_SUITE(parser, KTEST_EARLY, parser_cases);
