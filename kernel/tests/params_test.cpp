/* Kernel and module parameters: name matching, the word parser, the
 * standard types and the registration macros. */
#define MODULE_PARAM_PREFIX "ktest_params."
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/kernel.h>
#include <vorix/ktest.h>
#include <vorix/moduleparam.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

namespace {

/* Rows placed in the image's tables by the registration macros. */
constinit int registered_int = 7;
module_param(registered_int, int, 0644);
constinit unsigned int registered_list[3];
constinit unsigned int registered_list_num;
module_param_array(registered_list, uint, &registered_list_num, 0444);
constinit int registered_core = 0;
core_param(ktest_params_core, registered_core, int, 0);

void parameq_folds_dash_and_underscore(ktest *t)
{
	static constexpr struct {
		const char *a, *b;
		bool eq;
	} cases[] = {
		{"foo-bar", "foo_bar", true}, {"foo_bar", "foo-bar", true}, {"foo", "foobar", false},
		{"foobar", "foo", false},     {"a-b-c", "a_b_c", true},     {"", "", true},
		{"Foo", "foo", false},
	};
	for (const auto &c : cases)
		if (parameq(c.a, c.b) != c.eq)
			ktest_fail(t, __FILE__, __LINE__, "parameq(\"%s\", \"%s\") != %d", c.a, c.b, c.eq);
	KEXPECT_TRUE(t, parameqn("foo-x", "foo_y", 4));
	KEXPECT_FALSE(t, parameqn("foo-x", "foo_y", 5));
}

/* Variables behind the parameter table of the parse tests. */
struct vars {
	int foo_bar;
	int dash_name;
	int foobar;
	bool flag;
	char *text;
	char buf[8];
	unsigned int list[2];
	unsigned int list_num;
	bool once;
	bool inv;
	int bint;
	int late;
};

constinit vars v = {};
constinit char str_buf[8];
constinit kparam_string str_desc = {sizeof(str_buf), str_buf};
constinit kparam_array list_desc = {2, sizeof(unsigned int), &v.list_num, &param_ops_uint, v.list};

kernel_param make(const char *name, const kernel_param_ops *ops, void *arg, s8 level = -1)
{
	kernel_param kp = {};
	kp.name = name;
	kp.ops = ops;
	kp.perm = 0644;
	kp.level = level;
	kp.arg = arg;
	return kp;
}

struct unknown_log {
	unsigned calls;
	char last[64];
};

int record_unknown(char *param, char *val, const char *doing, void *arg)
{
	auto *log = static_cast<unknown_log *>(arg);
	log->calls++;
	scnprintf(log->last, sizeof(log->last), "%s|%s|%s", param, val ?: "(null)", doing);
	return 0;
}

char *run(const char *line, char *buf, size_t size, parse_unknown_fn unknown = nullptr,
	  void *arg = nullptr)
{
	static kernel_param params[12];
	params[0] = make("foo_bar", &param_ops_int, &v.foo_bar);
	params[1] = make("dash-name", &param_ops_int, &v.dash_name);
	params[2] = make("foobar", &param_ops_int, &v.foobar);
	params[3] = make("flag", &param_ops_bool, &v.flag);
	params[4] = make("text", &param_ops_charp, &v.text);
	params[5] = make("buf", &param_ops_string, nullptr);
	params[5].str = &str_desc;
	params[6] = make("list", &param_array_ops, nullptr);
	params[6].arr = &list_desc;
	params[7] = make("once", &param_ops_bool_enable_only, &v.once);
	params[8] = make("inv", &param_ops_invbool, &v.inv);
	params[9] = make("bint", &param_ops_bint, &v.bint);
	params[10] = make("late", &param_ops_int, &v.late, 6);
	strscpy(buf, line, size);
	return parse_args("ktest", buf, params, 11, -1, -1, arg, unknown);
}

void parse_args_matches_names_and_reports_errors(ktest *t)
{
	static constexpr struct {
		const char *line;
		long ret; /* 0: null result; else the error */
	} cases[] = {
		{"foo-bar=1", 0},
		{"dash_name=2", 0},
		{"foo=1", -ENOENT},
		{"flag", 0},
		{"foo_bar", -EINVAL},
		{"foo_bar=", -EINVAL},
		{"buf=", 0},
		{"foo_bar=12abc", -EINVAL},
		{"late=5", 0},
		{"buf=toolongtext", -ENOSPC},
		/* Parsing goes on after an error and returns the last one. */
		{"nothere=1 foo_bar=x foobar=3", -EINVAL},
		{"   ", 0},
	};
	for (const auto &c : cases) {
		memset(&v, 0, sizeof(v));
		strscpy(str_buf, "old", sizeof(str_buf));
		char buf[64];
		char *ret = run(c.line, buf, sizeof(buf));
		long got = ret ? PTR_ERR(ret) : 0;
		if (got != c.ret)
			ktest_fail(t, __FILE__, __LINE__, "\"%s\": result %ld, expected %ld", c.line, got, c.ret);
	}

	memset(&v, 0, sizeof(v));
	char buf[96];
	KEXPECT_EQ(t, run("foo-bar=1 dash_name=2 flag foobar=0x10", buf, sizeof(buf)), nullptr);
	KEXPECT_EQ(t, v.foo_bar, 1);
	KEXPECT_EQ(t, v.dash_name, 2);
	KEXPECT_EQ(t, v.foobar, 16);
	KEXPECT_TRUE(t, v.flag);

	/* A row outside the levels asked for is accepted and left alone. */
	KEXPECT_EQ(t, run("late=5", buf, sizeof(buf)), nullptr);
	KEXPECT_EQ(t, v.late, 0);
	KEXPECT_EQ(t, run("nothere=1 foobar=3", buf, sizeof(buf)), ERR_PTR(-ENOENT));
	KEXPECT_EQ(t, v.foobar, 3);
	strscpy(str_buf, "old", sizeof(str_buf));
	KEXPECT_EQ(t, run("buf=", buf, sizeof(buf)), nullptr);
	KEXPECT_STREQ(t, str_buf, "");
}

void parse_args_unknown_callback_and_double_dash(ktest *t)
{
	char buf[64];
	unknown_log log = {};
	char *rest = run("a=1 -- b=2", buf, sizeof(buf), record_unknown, &log);
	KEXPECT_STREQ(t, rest, "b=2");
	KEXPECT_EQ(t, log.calls, 1u);
	KEXPECT_STREQ(t, log.last, "a|1|ktest");

	/* Without the callback the unknown word's error wins over the "--". */
	KEXPECT_EQ(t, run("a=1 -- b=2", buf, sizeof(buf)), ERR_PTR(-ENOENT));
	/* "--" with a value is an ordinary word. */
	log = {};
	KEXPECT_EQ(t, run("--=x", buf, sizeof(buf), record_unknown, &log), nullptr);
	KEXPECT_STREQ(t, log.last, "--|x|ktest");
	/* Nothing after "--": an empty rest, not null. */
	rest = run("flag --", buf, sizeof(buf), record_unknown, &log);
	KEXPECT_STREQ(t, rest, "");
}

void parse_args_strips_quotes(ktest *t)
{
	char buf[64];
	unknown_log log = {};
	KEXPECT_EQ(t, run("param=\"a b\"", buf, sizeof(buf), record_unknown, &log), nullptr);
	KEXPECT_STREQ(t, log.last, "param|a b|ktest");
	KEXPECT_EQ(t, run("\"x=1 y\"", buf, sizeof(buf), record_unknown, &log), nullptr);
	KEXPECT_STREQ(t, log.last, "x|1 y|ktest");
	KEXPECT_EQ(t, log.calls, 2u);
}

void integer_setters_parse_and_range_check(ktest *t)
{
	union {
		unsigned char u8v;
		short s16v;
		unsigned short u16v;
		int intv;
		unsigned int uintv;
		long longv;
		unsigned long long ullv;
	} var;
	static constexpr struct {
		const kernel_param_ops *ops;
		const char *text;
		int ret;
		long long value;
	} cases[] = {
		{&param_ops_int, "42", 0, 42},          {&param_ops_int, "-42", 0, -42},
		{&param_ops_int, "+7", 0, 7},           {&param_ops_int, "0x1f", 0, 31},
		{&param_ops_int, "010", 0, 8},          {&param_ops_int, "5\n", 0, 5},
		{&param_ops_int, "2147483648", -ERANGE, 0}, {&param_ops_int, "", -EINVAL, 0},
		{&param_ops_int, "1 ", -EINVAL, 0},     {&param_ops_uint, "-1", -EINVAL, 0},
		{&param_ops_uint, "4294967295", 0, 4294967295LL},
		{&param_ops_byte, "255", 0, 255},       {&param_ops_byte, "256", -ERANGE, 0},
		{&param_ops_short, "-32768", 0, -32768}, {&param_ops_short, "32768", -ERANGE, 0},
		{&param_ops_ushort, "65535", 0, 65535}, {&param_ops_long, "-2147483648", 0, -2147483648LL},
		{&param_ops_ullong, "0xffffffffffffffff", 0, -1},
		{&param_ops_hexint, "0x10", 0, 16},
	};
	for (const auto &c : cases) {
		memset(&var, 0, sizeof(var));
		kernel_param kp = make("n", c.ops, &var);
		int ret = c.ops->set(c.text, &kp);
		long long got = c.ops == &param_ops_byte     ? var.u8v :
				c.ops == &param_ops_short    ? var.s16v :
				c.ops == &param_ops_ushort   ? var.u16v :
				c.ops == &param_ops_uint     ? var.uintv :
				c.ops == &param_ops_hexint   ? var.uintv :
				c.ops == &param_ops_long     ? var.longv :
				c.ops == &param_ops_ullong   ? static_cast<long long>(var.ullv) :
							       var.intv;
		if (ret != c.ret || got != c.value)
			ktest_fail(t, __FILE__, __LINE__, "set \"%s\": %d/%lld, expected %d/%lld", c.text,
				   ret, got, c.ret, c.value);
	}

	unsigned int u = 9;
	kernel_param kp = make("u", &param_ops_uint, &u);
	KEXPECT_EQ(t, param_set_uint_minmax("5", &kp, 1, 10), 0);
	KEXPECT_EQ(t, u, 5u);
	KEXPECT_EQ(t, param_set_uint_minmax("11", &kp, 1, 10), -EINVAL);
	KEXPECT_EQ(t, param_set_uint_minmax(nullptr, &kp, 1, 10), -EINVAL);
	KEXPECT_EQ(t, param_set_uint_minmax("x", &kp, 1, 10), -EINVAL);
	KEXPECT_EQ(t, u, 5u);
}

void getters_format_values(ktest *t)
{
	static char out[KPARAM_BUF_SIZE];
	int i = -3;
	unsigned int h = 16;
	bool b = true;
	char s[] = "hello";
	char *p = s;
	kernel_param kp = make("x", &param_ops_int, &i);
	KEXPECT_EQ(t, param_ops_int.get(out, &kp), 3);
	KEXPECT_STREQ(t, out, "-3\n");
	kp.arg = &h;
	KEXPECT_EQ(t, param_ops_hexint.get(out, &kp), 9);
	KEXPECT_STREQ(t, out, "0x000010\n");
	kp.arg = &b;
	param_ops_bool.get(out, &kp);
	KEXPECT_STREQ(t, out, "Y\n");
	param_ops_invbool.get(out, &kp);
	KEXPECT_STREQ(t, out, "N\n");
	kp.arg = &p;
	param_ops_charp.get(out, &kp);
	KEXPECT_STREQ(t, out, "hello\n");
}

void booleans_accept_words_and_enable_only_stays_on(ktest *t)
{
	static constexpr struct {
		const char *text;
		int ret;
		bool value;
	} cases[] = {
		{"y", 0, true},  {"Yes", 0, true},  {"true", 0, true}, {"1", 0, true},
		{"on", 0, true}, {"n", 0, false},   {"off", 0, false}, {"0", 0, false},
		{"F", 0, false}, {"o", -EINVAL, false}, {"", -EINVAL, false}, {"x", -EINVAL, false},
	};
	for (const auto &c : cases) {
		bool b = false;
		kernel_param kp = make("b", &param_ops_bool, &b);
		int ret = param_set_bool(c.text, &kp);
		if (ret != c.ret || b != c.value)
			ktest_fail(t, __FILE__, __LINE__, "bool \"%s\": %d/%d", c.text, ret, b);
	}

	char buf[64];
	memset(&v, 0, sizeof(v));
	KEXPECT_EQ(t, run("once=Y", buf, sizeof(buf)), nullptr);
	KEXPECT_EQ(t, run("once=N", buf, sizeof(buf)), ERR_PTR(-EROFS));
	KEXPECT_TRUE(t, v.once);
	KEXPECT_EQ(t, run("once", buf, sizeof(buf)), nullptr);
	KEXPECT_TRUE(t, v.once);

	/* invbool stores the negation and needs a value; bint stores 0 or 1. */
	KEXPECT_EQ(t, run("inv=0 bint", buf, sizeof(buf)), nullptr);
	KEXPECT_TRUE(t, v.inv);
	KEXPECT_EQ(t, v.bint, 1);
	KEXPECT_EQ(t, run("inv", buf, sizeof(buf)), ERR_PTR(-EINVAL));
	v.bint = 5;
	KEXPECT_EQ(t, run("bint=x", buf, sizeof(buf)), ERR_PTR(-EINVAL));
	KEXPECT_EQ(t, v.bint, 5);
}

void charp_and_string_limits(ktest *t)
{
	static char val[1030];
	char *p = nullptr;
	kernel_param kp = make("c", &param_ops_charp, &p);
	memset(val, 'a', 1024);
	val[1024] = 0;
	KEXPECT_EQ(t, param_set_charp(val, &kp), 0);
	KEXPECT_EQ(t, strlen(p), 1024u);
	char *before = p;
	val[1024] = 'a';
	val[1025] = 0;
	KEXPECT_EQ(t, param_set_charp(val, &kp), -ENOSPC);
	KEXPECT_EQ(t, p, before);

	char small[4];
	kparam_string desc = {sizeof(small), small};
	kernel_param sp = make("s", &param_ops_string, nullptr);
	sp.str = &desc;
	KEXPECT_EQ(t, param_set_copystring("abc", &sp), 0);
	KEXPECT_STREQ(t, small, "abc");
	KEXPECT_EQ(t, param_set_copystring("abcd", &sp), -ENOSPC);
	KEXPECT_STREQ(t, small, "abc");
}

void arrays_split_at_commas_and_stop_at_max(ktest *t)
{
	static char out[KPARAM_BUF_SIZE];
	char buf[64];
	memset(&v, 0, sizeof(v));
	KEXPECT_EQ(t, run("list=1,2,3", buf, sizeof(buf)), ERR_PTR(-EINVAL));
	KEXPECT_EQ(t, v.list_num, 2u);
	KEXPECT_EQ(t, v.list[0], 1u);
	KEXPECT_EQ(t, v.list[1], 2u);

	KEXPECT_EQ(t, run("list=7", buf, sizeof(buf)), nullptr);
	KEXPECT_EQ(t, v.list_num, 1u);
	KEXPECT_EQ(t, v.list[0], 7u);
	/* A bad element stops the walk; the count says how many were stored. */
	KEXPECT_EQ(t, run("list=4,x", buf, sizeof(buf)), ERR_PTR(-EINVAL));
	KEXPECT_EQ(t, v.list_num, 1u);
	KEXPECT_EQ(t, run("list=", buf, sizeof(buf)), ERR_PTR(-EINVAL));
	KEXPECT_EQ(t, v.list_num, 0u);

	KEXPECT_EQ(t, run("list=5,6", buf, sizeof(buf)), nullptr);
	kernel_param kp = make("list", &param_array_ops, nullptr);
	kp.arr = &list_desc;
	KEXPECT_EQ(t, param_array_ops.get(out, &kp), 4);
	KEXPECT_STREQ(t, out, "5,6\n");
}

void registered_rows_are_in_the_tables(ktest *t)
{
	const kernel_param *found_int = nullptr, *found_core = nullptr;
	for (const kernel_param *kp = __start___param; kp < __stop___param; kp++) {
		if (!strcmp(kp->name, "ktest_params.registered_int"))
			found_int = kp;
		if (!strcmp(kp->name, "ktest_params_core"))
			found_core = kp;
	}
	KASSERT_TRUE(t, found_int);
	KASSERT_TRUE(t, found_core);
	KEXPECT_EQ(t, found_int->perm, 0644);
	KEXPECT_EQ(t, found_int->level, -1);

	char line[] = "ktest_params.registered_int=11 ktest_params.registered_list=1,2,3 "
		      "ktest_params_core=4";
	unsigned num = static_cast<unsigned>(__stop___param - __start___param);
	KEXPECT_EQ(t, parse_args("ktest", line, __start___param, num, -1, -1, nullptr, nullptr),
		   nullptr);
	KEXPECT_EQ(t, registered_int, 11);
	KEXPECT_EQ(t, registered_list_num, 3u);
	KEXPECT_EQ(t, registered_list[2], 3u);
	KEXPECT_EQ(t, registered_core, 4);
}

const ktest_case cases[] = {
	KTEST_CASE(parameq_folds_dash_and_underscore),
	KTEST_CASE(parse_args_matches_names_and_reports_errors),
	KTEST_CASE(parse_args_unknown_callback_and_double_dash),
	KTEST_CASE(parse_args_strips_quotes),
	KTEST_CASE(integer_setters_parse_and_range_check),
	KTEST_CASE(getters_format_values),
	KTEST_CASE(booleans_accept_words_and_enable_only_stays_on),
	KTEST_CASE(charp_and_string_limits),
	KTEST_CASE(arrays_split_at_commas_and_stop_at_max),
	KTEST_CASE(registered_rows_are_in_the_tables),
	{},
};

} // namespace

KTEST_SUITE(params, KTEST_EARLY, cases);
