/* Command-line parsing: integer lists, sizes, name=value words, option
 * lists and argument vectors. */
#include <vorix/cmdline.h>
#include <vorix/kernel.h>
#include <vorix/ktest.h>
#include <vorix/string.h>

namespace {

void get_option_reads_one_number(ktest *t)
{
	static constexpr struct {
		const char *text;
		int ret;
		int value;
		unsigned int advance;
	} cases[] = {
		{"-7,x", 2, -7, 3},   {"42", 1, 42, 2},    {"0x10,", 2, 16, 5},
		{"3-5", 3, 3, 1},     {"x", 0, 0, 0},      {"", 0, 12345, 0},
		{"010 ", 1, 8, 3},    {"-", 0, 0, 1},
	};
	for (const auto &c : cases) {
		char buf[16];
		strscpy(buf, c.text, sizeof(buf));
		char *cur = buf;
		int v = 12345;
		KEXPECT_EQ(t, get_option(&cur, &v), c.ret);
		KEXPECT_EQ(t, v, c.value);
		KEXPECT_EQ(t, static_cast<unsigned>(cur - buf), c.advance);
		if (t->failed) {
			ktest_fail(t, __FILE__, __LINE__, "text \"%s\"", c.text);
			return;
		}
	}
	char *null_cur = nullptr;
	KEXPECT_EQ(t, get_option(&null_cur, nullptr), 0);
	char buf[] = "5";
	char *cur = buf;
	KEXPECT_EQ(t, get_option(&cur, nullptr), 1);
}

struct options_case {
	const char *text;
	int nints;
	int count;
	int values[8];
	unsigned int stop;
};

void get_options_lists_and_ranges(ktest *t)
{
	static constexpr options_case cases[] = {
		{"1,2,3", 10, 3, {1, 2, 3}, 5},
		{"4-6,9", 10, 4, {4, 5, 6, 9}, 5},
		{"1,2,3", 3, 2, {1, 2}, 4},
		{"", 10, 0, {}, 0},
		{"5-2", 10, 0, {}, 2},
		{"1-4", 10, 4, {1, 2, 3, 4}, 3},
		{"1-4", 3, 2, {1, 2}, 2},
		{"1-3", 3, 2, {1, 2}, 2},
		{"7,-1,x", 10, 2, {7, -1}, 5},
		{"2-2", 10, 1, {2}, 3},
		{"0x10,010", 10, 2, {16, 8}, 8},
	};
	for (const auto &c : cases) {
		int ints[12];
		for (int &v : ints)
			v = -999;
		const char *end = get_options(c.text, c.nints, ints);
		KEXPECT_EQ(t, ints[0], c.count);
		for (int i = 0; i < c.count; i++)
			KEXPECT_EQ(t, ints[i + 1], c.values[i]);
		/* Nothing beyond the capacity is touched. */
		for (int i = c.nints; i < 12; i++)
			KEXPECT_EQ(t, ints[i], -999);
		KEXPECT_EQ(t, static_cast<unsigned>(end - c.text), c.stop);
		if (t->failed) {
			ktest_fail(t, __FILE__, __LINE__, "\"%s\" capacity %d", c.text, c.nints);
			return;
		}
	}
	/* Validation mode counts without storing beyond element 0. */
	int only[2] = {-999, -999};
	get_options("1-100,200", 0, only);
	KEXPECT_EQ(t, only[0], 101);
	KEXPECT_EQ(t, only[1], -999);
}

void memparse_applies_binary_suffixes(ktest *t)
{
	static constexpr struct {
		const char *text;
		unsigned long long want;
		unsigned int end;
	} cases[] = {
		{"64K", 65536, 3},          {"1g", 1ULL << 30, 2},       {"3x", 3, 1},
		{"0x10M", 16ULL << 20, 5},  {"2T", 2ULL << 40, 2},       {"1p", 1ULL << 50, 2},
		{"1E", 1ULL << 60, 2},      {"16E", 0, 3},               {"128", 128, 3},
		{"k", 0, 1},                {"0", 0, 1},                 {"010k", 8192, 4},
	};
	for (const auto &c : cases) {
		char *end;
		KEXPECT_EQ(t, memparse(c.text, &end), c.want);
		KEXPECT_EQ(t, static_cast<unsigned>(end - c.text), c.end);
	}
	KEXPECT_EQ(t, memparse("4M", nullptr), 4ULL << 20);
}

struct arg_case {
	const char *text;
	const char *param;
	const char *val; /* null: no value */
	const char *next;
};

void next_arg_splits_words_in_place(ktest *t)
{
	static constexpr arg_case cases[] = {
		{"a=b c", "a", "b", "c"},
		{"flag", "flag", nullptr, ""},
		{"=x", "=x", nullptr, ""},
		{"console=\"ttyS0 115200\" quiet", "console", "ttyS0 115200", "quiet"},
		{"\"a b\"  next", "a b", nullptr, "next"},
		{"\"a=b c\" z", "a", "b c", "z"},
		{"k=\"v\"", "k", "v", ""},
		{"k=", "k", "", ""},
		{"a=b=c\td", "a", "b=c", "d"},
		{"x=\"unterminated y", "x", "unterminated y", ""},
		{"\"\"", "", nullptr, ""},
	};
	for (const auto &c : cases) {
		char buf[48];
		strscpy(buf, c.text, sizeof(buf));
		char *param, *val;
		char *next = next_arg(buf, &param, &val);
		KEXPECT_STREQ(t, param, c.param);
		if (c.val)
			KEXPECT_STREQ(t, val, c.val);
		else
			KEXPECT_EQ(t, val, nullptr);
		KEXPECT_STREQ(t, next, c.next);
		if (t->failed) {
			ktest_fail(t, __FILE__, __LINE__, "text '%s'", c.text);
			return;
		}
	}
}

void parse_option_str_matches_whole_elements(ktest *t)
{
	KEXPECT_TRUE(t, parse_option_str("nosmp,quiet", "quiet"));
	KEXPECT_TRUE(t, parse_option_str("nosmp,quiet", "nosmp"));
	KEXPECT_FALSE(t, parse_option_str("nosmp,quiet", "qui"));
	KEXPECT_FALSE(t, parse_option_str("nosmp,quiet", "quiets"));
	KEXPECT_FALSE(t, parse_option_str("", "quiet"));
	KEXPECT_TRUE(t, parse_option_str("a,,b", "b"));
}

void argv_split_counts_and_terminates(ktest *t)
{
	int argc = -1;
	char **argv = argv_split(GFP_KERNEL, "  ls   -l ", &argc);
	KASSERT_TRUE(t, argv);
	KEXPECT_EQ(t, argc, 2);
	KEXPECT_STREQ(t, argv[0], "ls");
	KEXPECT_STREQ(t, argv[1], "-l");
	KEXPECT_EQ(t, argv[2], nullptr);
	argv_free(argv);

	/* No quoting: quotes stay part of the words. */
	argv = argv_split(GFP_KERNEL, "sh -c \"a b\"", nullptr);
	KASSERT_TRUE(t, argv);
	KEXPECT_STREQ(t, argv[2], "\"a");
	KEXPECT_STREQ(t, argv[3], "b\"");
	KEXPECT_EQ(t, argv[4], nullptr);
	argv_free(argv);

	argv = argv_split(GFP_KERNEL, " \t\n", &argc);
	KASSERT_TRUE(t, argv);
	KEXPECT_EQ(t, argc, 0);
	KEXPECT_EQ(t, argv[0], nullptr);
	argv_free(argv);
}

const ktest_case cmdline_cases[] = {
	KTEST_CASE(get_option_reads_one_number),
	KTEST_CASE(get_options_lists_and_ranges),
	KTEST_CASE(memparse_applies_binary_suffixes),
	KTEST_CASE(next_arg_splits_words_in_place),
	KTEST_CASE(parse_option_str_matches_whole_elements),
	KTEST_CASE(argv_split_counts_and_terminates),
	{},
};

} // namespace

KTEST_SUITE(cmdline, KTEST_EARLY, cmdline_cases);
