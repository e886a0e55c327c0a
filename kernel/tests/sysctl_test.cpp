/* The sysctl value handlers on kernel buffers: parsing, bounds, vectors,
 * the write-position policy, strings, booleans and bitmaps. */
#include <vorix/bitmap.h>
#include <vorix/errno.h>
#include <vorix/ktest.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/sysctl.h>

namespace {

/* One handler call as the file layer makes it: a write gets the text and a
 * NUL after it; a read gets room bytes. */
struct call_result {
	int ret;
	size_t len;
	loff_t pos;
	char out[96];
};

call_result do_write(const ctl_table *table, const char *text, loff_t pos = 0)
{
	call_result r = {};
	char buf[96];
	strlcpy(buf, text, sizeof(buf));
	r.len = strlen(text);
	r.pos = pos;
	r.ret = table->proc_handler(table, 1, buf, &r.len, &r.pos);
	return r;
}

call_result do_read(const ctl_table *table, size_t room = 64, loff_t pos = 0)
{
	call_result r = {};
	r.len = room;
	r.pos = pos;
	r.ret = table->proc_handler(table, 0, r.out, &r.len, &r.pos);
	r.out[r.len < sizeof(r.out) ? r.len : sizeof(r.out) - 1] = 0;
	return r;
}

/* Runs a body under a write policy and puts the policy back. */
struct policy_scope {
	int saved;
	explicit policy_scope(int mode) : saved(sysctl_writes_strict) { sysctl_writes_strict = mode; }
	~policy_scope() { sysctl_writes_strict = saved; }
};

void intvec_parses_numbers_as_specified(ktest *t)
{
	int val;
	ctl_table row = {"v", &val, sizeof(int), 0644, proc_dointvec, nullptr, nullptr};
	static const struct {
		const char *in;
		int ret;
		size_t len; /* reported on success */
		int val;
	} cases[] = {
		{"  42\n", 0, 5, 42},
		{"0x10", 0, 4, 16},
		{"0X1f\n", 0, 5, 31},
		{"010", 0, 3, 8},
		{"-0", 0, 2, 0},
		{"2147483647", 0, 10, 2147483647},
		{"-2147483648", 0, 11, -2147483647 - 1},
		{"7\t", 0, 2, 7},
		{"   ", -EINVAL, 0, -1},
		{"\n", -EINVAL, 0, -1},
		{"12a", -EINVAL, 0, -1},
		{"0x", -EINVAL, 0, -1},
		{"-", -EINVAL, 0, -1},
		{"--1", -EINVAL, 0, -1},
		{"+1", -EINVAL, 0, -1},
		{"x1", -EINVAL, 0, -1},
		{"1,2", -EINVAL, 0, -1},
		{"2147483648", -EINVAL, 0, -1},
		{"-2147483649", -EINVAL, 0, -1},
		{"4294967296", -EINVAL, 0, -1},
		{"000000000000000000001", -EINVAL, 0, -1}, /* 21 characters */
		{"00000000000000000001", 0, 20, 1},        /* 20 characters */
	};
	for (const auto &tc : cases) {
		val = -1;
		call_result r = do_write(&row, tc.in);
		KEXPECT_EQ(t, r.ret, tc.ret);
		KEXPECT_EQ(t, val, tc.val);
		if (!tc.ret) {
			KEXPECT_EQ(t, r.len, tc.len);
			KEXPECT_EQ(t, r.pos, static_cast<loff_t>(tc.len));
		}
		if (t->failed) {
			ktest_fail(t, __FILE__, __LINE__, "input \"%s\"", tc.in);
			return;
		}
	}
	/* A write of nothing is a no-op. */
	size_t len = 0;
	loff_t pos = 0;
	char empty[1] = {0};
	KEXPECT_EQ(t, proc_dointvec(&row, 1, empty, &len, &pos), 0);
	KEXPECT_EQ(t, len, 0u);
}

void intvec_fills_slots_and_reports_what_it_used(ktest *t)
{
	int vec[3];
	ctl_table row = {"vec", vec, sizeof(vec), 0644, proc_dointvec, nullptr, nullptr};
	static const struct {
		const char *in;
		int ret;
		size_t len;
		int v[3];
	} cases[] = {
		{"1 2", 0, 3, {1, 2, 9}},
		{"4 5 6 7", 0, 6, {4, 5, 6}}, /* the fourth is left unconsumed */
		{" 1\t2\n3 \n", 0, 8, {1, 2, 3}},
		{"1 x", -EINVAL, 0, {1, 9, 9}}, /* earlier values stay */
		{"x 1", -EINVAL, 0, {9, 9, 9}},
	};
	for (const auto &tc : cases) {
		vec[0] = vec[1] = vec[2] = 9;
		call_result r = do_write(&row, tc.in);
		KEXPECT_EQ(t, r.ret, tc.ret);
		if (!tc.ret)
			KEXPECT_EQ(t, r.len, tc.len);
		KEXPECT_EQ(t, vec[0], tc.v[0]);
		KEXPECT_EQ(t, vec[1], tc.v[1]);
		KEXPECT_EQ(t, vec[2], tc.v[2]);
	}
}

void intvec_read_is_tab_separated_and_ends_once(ktest *t)
{
	int vec[2] = {-5, 7};
	ctl_table row = {"vec", vec, sizeof(vec), 0644, proc_dointvec, nullptr, nullptr};
	call_result r = do_read(&row);
	KEXPECT_EQ(t, r.ret, 0);
	KEXPECT_STREQ(t, r.out, "-5\t7\n");
	KEXPECT_EQ(t, r.len, 5u);
	KEXPECT_EQ(t, r.pos, 5);
	/* The next read on the same open file is at its end. */
	call_result again = do_read(&row, 64, r.pos);
	KEXPECT_EQ(t, again.ret, 0);
	KEXPECT_EQ(t, again.len, 0u);
	/* A short buffer cuts the text and gets no newline. */
	call_result small = do_read(&row, 4);
	KEXPECT_STREQ(t, small.out, "-5\t7");
	KEXPECT_EQ(t, small.len, 4u);
	/* A row without a variable or length reads as empty. */
	ctl_table none = {"none", nullptr, 4, 0644, proc_dointvec, nullptr, nullptr};
	KEXPECT_EQ(t, do_read(&none).len, 0u);
	KEXPECT_EQ(t, do_write(&none, "1").len, 0u);
}

void write_position_policy(ktest *t)
{
	int val = 1;
	ctl_table row = {"v", &val, sizeof(int), 0644, proc_dointvec, nullptr, nullptr};
	{
		policy_scope strict(SYSCTL_WRITES_STRICT);
		call_result r = do_write(&row, "42", 3);
		KEXPECT_EQ(t, r.ret, 0);
		KEXPECT_EQ(t, val, 1);   /* swallowed */
		KEXPECT_EQ(t, r.len, 2u);  /* but counted as consumed */
		KEXPECT_EQ(t, r.pos, 5);
	}
	{
		policy_scope legacy(SYSCTL_WRITES_LEGACY);
		call_result r = do_write(&row, "42", 3);
		KEXPECT_EQ(t, r.ret, 0);
		KEXPECT_EQ(t, val, 42);
		KEXPECT_EQ(t, r.pos, 5);
	}
	{
		policy_scope warn(SYSCTL_WRITES_WARN);
		KEXPECT_EQ(t, do_write(&row, "43", 3).ret, 0);
		KEXPECT_EQ(t, val, 43);
	}
	/* Beyond the first 4095 bytes nothing is parsed, but all is consumed. */
	size_t big_len = 5000;
	char *big = static_cast<char *>(kmalloc(big_len + 1, GFP_KERNEL));
	KASSERT_TRUE(t, big != nullptr);
	memset(big, ' ', big_len);
	big[big_len] = 0;
	big[0] = '7';
	big[4500] = '8'; /* never seen */
	size_t len = big_len;
	loff_t pos = 0;
	KEXPECT_EQ(t, proc_dointvec(&row, 1, big, &len, &pos), 0);
	KEXPECT_EQ(t, val, 7);
	KEXPECT_EQ(t, len, big_len);
	kfree(big);
}

void minmax_and_time_conversions(ktest *t)
{
	int val;
	int lo = -1, hi = 1, one = 1, jmin = 10, jmax = 100;
	ctl_table strict_row = {"s", &val, sizeof(int), 0644, proc_dointvec_minmax, &lo, &hi};
	ctl_table both_one = {"modules_disabled", &val, sizeof(int), 0644, proc_dointvec_minmax, &one, &one};
	ctl_table jif = {"j", &val, sizeof(int), 0644, proc_dointvec_jiffies, nullptr, nullptr};
	ctl_table uhz = {"u", &val, sizeof(int), 0644, proc_dointvec_userhz_jiffies, nullptr, nullptr};
	ctl_table ms = {"m", &val, sizeof(int), 0644, proc_dointvec_ms_jiffies, nullptr, nullptr};
	ctl_table msmm = {"mm", &val, sizeof(int), 0644, proc_dointvec_ms_jiffies_minmax, &jmin, &jmax};
	ctl_table lower_only = {"lo", &val, sizeof(int), 0644, proc_dointvec_minmax, SYSCTL_ZERO, nullptr};

	static const struct {
		const ctl_table *row;
		const char *in;
		int ret;
		int stored; /* the variable afterwards, starting from 5 */
	} writes[] = {
		{&strict_row, "-1", 0, -1},
		{&strict_row, "1", 0, 1},
		{&strict_row, "2", -EINVAL, 5},
		{&strict_row, "-2", -EINVAL, 5},
		{&both_one, "0", -EINVAL, 5},
		{&both_one, "1", 0, 1},
		{&lower_only, "2147483647", 0, 2147483647},
		{&lower_only, "-1", -EINVAL, 5},
		{&jif, "3", 0, 300},
		{&jif, "-3", 0, -300},
		{&jif, "21474836", 0, 2147483600},
		{&jif, "21474837", -EINVAL, 5},
		{&uhz, "250", 0, 250},
		{&uhz, "4294967295", -EINVAL, 5}, /* would not fit an int */
		{&ms, "25", 0, 3},                /* rounds up to whole ticks */
		{&ms, "1000", 0, 100},
		{&msmm, "50", -EINVAL, 5},        /* 5 ticks: below 10 */
		{&msmm, "500", 0, 50},
		{&msmm, "1001", -EINVAL, 5},      /* 101 ticks: above 100 */
	};
	for (const auto &tc : writes) {
		val = 5;
		call_result r = do_write(tc.row, tc.in);
		KEXPECT_EQ(t, r.ret, tc.ret);
		KEXPECT_EQ(t, val, tc.stored);
		if (t->failed) {
			ktest_fail(t, __FILE__, __LINE__, "row %s, input \"%s\"", tc.row->procname, tc.in);
			return;
		}
	}

	static const struct {
		const ctl_table *row;
		int val;
		const char *out;
	} reads[] = {
		{&jif, 250, "2\n"},
		{&jif, -250, "-2\n"},
		{&uhz, 250, "250\n"},
		{&ms, 3, "30\n"},
		{&ms, -3, "-30\n"},
		{&strict_row, -1, "-1\n"},
	};
	for (const auto &tc : reads) {
		val = tc.val;
		call_result r = do_read(tc.row);
		KEXPECT_EQ(t, r.ret, 0);
		KEXPECT_STREQ(t, r.out, tc.out);
	}
}

void unsigned_single_values(ktest *t)
{
	unsigned int u;
	unsigned int umin = 10, umax = 20, big = 300, small = 100;
	u8 byte;
	ctl_table plain = {"u", &u, sizeof(u), 0644, proc_douintvec, nullptr, nullptr};
	ctl_table bounded = {"ub", &u, sizeof(u), 0644, proc_douintvec_minmax, &umin, &umax};
	ctl_table u8row = {"b", &byte, 1, 0644, proc_dou8vec_minmax, nullptr, nullptr};
	ctl_table u8bounded = {"bb", &byte, 1, 0644, proc_dou8vec_minmax, nullptr, &small};
	ctl_table u8bad = {"bx", &byte, 1, 0644, proc_dou8vec_minmax, nullptr, &big};

	/* Text after the number is ignored; the position stays. */
	u = 0;
	call_result r = do_write(&plain, "7 and more");
	KEXPECT_EQ(t, r.ret, 0);
	KEXPECT_EQ(t, u, 7u);
	KEXPECT_EQ(t, r.len, 10u);
	KEXPECT_EQ(t, r.pos, 0);

	static const struct {
		const ctl_table *row;
		const char *in;
		int ret;
		unsigned stored; /* starting from 5 */
	} writes[] = {
		{&plain, "4294967295", 0, 4294967295u},
		{&plain, "4294967296", -EINVAL, 5},
		{&plain, "-1", -EINVAL, 5},
		{&plain, "  ", -EINVAL, 5},
		{&plain, "7x", -EINVAL, 5},
		{&bounded, "9", -EINVAL, 5},
		{&bounded, "10", 0, 10},
		{&bounded, "20", 0, 20},
		{&bounded, "21", -EINVAL, 5},
		{&u8row, "255", 0, 255},
		{&u8row, "256", -EINVAL, 5},
		{&u8bounded, "101", -EINVAL, 5},
		{&u8bounded, "100", 0, 100},
		{&u8bad, "1", -EINVAL, 5}, /* a bound that does not fit a byte */
	};
	for (const auto &tc : writes) {
		u = 5;
		byte = 5;
		call_result w = do_write(tc.row, tc.in);
		KEXPECT_EQ(t, w.ret, tc.ret);
		KEXPECT_EQ(t, tc.row->data == &byte ? byte : u, tc.stored);
		if (t->failed) {
			ktest_fail(t, __FILE__, __LINE__, "row %s, input \"%s\"", tc.row->procname, tc.in);
			return;
		}
	}

	u = 4294967295u;
	r = do_read(&plain);
	KEXPECT_STREQ(t, r.out, "4294967295\n");
	KEXPECT_EQ(t, r.pos, 11);
	KEXPECT_EQ(t, do_read(&plain, 64, 11).len, 0u);
	byte = 200;
	KEXPECT_STREQ(t, do_read(&u8row).out, "200\n");

	/* Only single values are handled. */
	unsigned int pair[2];
	ctl_table vec = {"pair", pair, sizeof(pair), 0644, proc_douintvec, nullptr, nullptr};
	r = do_write(&vec, "1");
	KEXPECT_EQ(t, r.ret, -EINVAL);
	KEXPECT_EQ(t, r.len, 0u);
	ctl_table u8wide = {"bw", &u, sizeof(u), 0644, proc_dou8vec_minmax, nullptr, nullptr};
	KEXPECT_EQ(t, do_write(&u8wide, "1").ret, -EINVAL);

	/* Strict policy: a write at a non-zero position is swallowed. */
	policy_scope strict(SYSCTL_WRITES_STRICT);
	u = 5;
	r = do_write(&plain, "9", 2);
	KEXPECT_EQ(t, r.ret, 0);
	KEXPECT_EQ(t, u, 5u);
}

void unsigned_long_vectors(ktest *t)
{
	unsigned long vec[2];
	unsigned long lmin = 10, lmax = 1000;
	ctl_table plain = {"l", vec, sizeof(vec), 0644, proc_doulongvec_minmax, nullptr, nullptr};
	ctl_table bounded = {"lb", vec, sizeof(vec), 0644, proc_doulongvec_minmax, &lmin, &lmax};
	ctl_table ms = {"lm", vec, sizeof(vec[0]), 0644, proc_doulongvec_ms_jiffies_minmax, nullptr, nullptr};

	static const struct {
		const ctl_table *row;
		const char *in;
		int ret;
		unsigned long v0, v1; /* starting from 5, 5 */
	} writes[] = {
		{&plain, "4294967295 0", 0, 4294967295ul, 0},
		{&plain, "-1", -EINVAL, 5, 5},
		{&plain, "1 -1", -EINVAL, 1, 5},
		{&bounded, "10 1000", 0, 10, 1000},
		{&bounded, "9", -EINVAL, 5, 5},
		{&bounded, "11 1001", -EINVAL, 11, 5},
		{&ms, "1000", 0, 100, 5},
		{&ms, "15", 0, 1, 5},                     /* scaled down, truncated */
		{&ms, "4294967295", 0, 429496729, 5},     /* scaled without wrapping */
	};
	for (const auto &tc : writes) {
		vec[0] = vec[1] = 5;
		call_result r = do_write(tc.row, tc.in);
		KEXPECT_EQ(t, r.ret, tc.ret);
		KEXPECT_EQ(t, vec[0], tc.v0);
		KEXPECT_EQ(t, vec[1], tc.v1);
		if (t->failed) {
			ktest_fail(t, __FILE__, __LINE__, "row %s, input \"%s\"", tc.row->procname, tc.in);
			return;
		}
	}
	vec[0] = 1;
	vec[1] = 4294967295ul;
	KEXPECT_STREQ(t, do_read(&plain).out, "1\t4294967295\n");
	vec[0] = 500000000; /* five million seconds of ticks */
	KEXPECT_STREQ(t, do_read(&ms).out, "5000000000\n");
}

void booleans(ktest *t)
{
	bool b;
	ctl_table row = {"b", &b, sizeof(bool), 0644, proc_dobool, nullptr, nullptr};
	static const struct {
		const char *in;
		int ret;
		bool before, after;
	} cases[] = {
		{"1", 0, false, true}, {"5", 0, false, true}, {"-1", 0, false, true},
		{"0", 0, true, false}, {"x", -EINVAL, true, true},
	};
	for (const auto &tc : cases) {
		b = tc.before;
		KEXPECT_EQ(t, do_write(&row, tc.in).ret, tc.ret);
		KEXPECT_EQ(t, b, tc.after);
	}
	b = true;
	KEXPECT_STREQ(t, do_read(&row).out, "1\n");
	int wide = 0;
	ctl_table bad = {"bad", &wide, sizeof(int), 0644, proc_dobool, nullptr, nullptr};
	KEXPECT_EQ(t, do_write(&bad, "1").ret, -EINVAL);
	KEXPECT_EQ(t, wide, 0);
}

void strings(ktest *t)
{
	char s[8];
	ctl_table row = {"s", s, sizeof(s), 0644, proc_dostring, nullptr, nullptr};

	strlcpy(s, "old", sizeof(s));
	call_result r = do_write(&row, "hi\nthere");
	KEXPECT_EQ(t, r.ret, 0);
	KEXPECT_STREQ(t, s, "hi");
	KEXPECT_EQ(t, r.len, 8u); /* the whole write counts */
	KEXPECT_EQ(t, r.pos, 8);

	do_write(&row, "abcdefghijk");
	KEXPECT_STREQ(t, s, "abcdefg"); /* maxlen - 1 bytes */

	{
		policy_scope strict(SYSCTL_WRITES_STRICT);
		do_write(&row, "abc");
		r = do_write(&row, "de", 3);
		KEXPECT_STREQ(t, s, "abcde");
		KEXPECT_EQ(t, r.pos, 5);
		/* Beyond the end of the text: ignored. */
		r = do_write(&row, "zz", 6);
		KEXPECT_EQ(t, r.ret, 0);
		KEXPECT_EQ(t, r.pos, 6);
		KEXPECT_STREQ(t, s, "abcde");
	}
	{
		policy_scope legacy(SYSCTL_WRITES_LEGACY);
		do_write(&row, "xy", 3);
		KEXPECT_STREQ(t, s, "xy");
	}

	strlcpy(s, "hello", sizeof(s));
	r = do_read(&row);
	KEXPECT_STREQ(t, r.out, "hello\n");
	KEXPECT_EQ(t, r.pos, 6);
	KEXPECT_EQ(t, do_read(&row, 64, 6).len, 0u);
	r = do_read(&row, 3);
	KEXPECT_STREQ(t, r.out, "hel");
	r = do_read(&row, 64, 3);
	KEXPECT_STREQ(t, r.out, "lo\n");

	/* A 300-byte write into a 256-byte string keeps the first 255. */
	char *path = static_cast<char *>(kzalloc(256, GFP_KERNEL));
	char *text = static_cast<char *>(kmalloc(301, GFP_KERNEL));
	KASSERT_TRUE(t, path && text);
	memset(text, 'p', 300);
	text[300] = 0;
	ctl_table modprobe = {"modprobe", path, 256, 0644, proc_dostring, nullptr, nullptr};
	size_t len = 300;
	loff_t pos = 0;
	KEXPECT_EQ(t, proc_dostring(&modprobe, 1, text, &len, &pos), 0);
	KEXPECT_EQ(t, strlen(path), 255u);
	KEXPECT_EQ(t, len, 300u);
	kfree(text);
	kfree(path);
}

void bitmaps(ktest *t)
{
	unsigned long *bits = bitmap_zalloc(64, GFP_KERNEL);
	KASSERT_TRUE(t, bits != nullptr);
	ctl_table row = {"bits", &bits, 64, 0644, proc_do_large_bitmap, nullptr, nullptr};

	call_result r = do_write(&row, "1-3,5\n");
	KEXPECT_EQ(t, r.ret, 0);
	KEXPECT_EQ(t, r.len, 6u);
	KEXPECT_EQ(t, bits[0], 0x2eul);
	KEXPECT_STREQ(t, do_read(&row).out, "1-3,5\n");

	static const struct {
		const char *in;
		int ret;
	} bad[] = {
		{"3-1", -EINVAL}, {"64", -EINVAL}, {"1-64", -EINVAL}, {"-1", -EINVAL}, {"1;2", -EINVAL},
	};
	for (const auto &tc : bad) {
		KEXPECT_EQ(t, do_write(&row, tc.in).ret, tc.ret);
		KEXPECT_EQ(t, bits[0], 0x2eul); /* nothing changes on error */
	}

	/* At position 0 the bitmap is replaced; later writes add to it. */
	do_write(&row, "\n\n0,63");
	KEXPECT_STREQ(t, do_read(&row).out, "0,63\n");
	do_write(&row, "10-12", 5);
	KEXPECT_STREQ(t, do_read(&row).out, "0,10-12,63\n");
	KEXPECT_STREQ(t, do_read(&row, 4).out, "0,10");

	bitmap_zero(bits, 64);
	KEXPECT_STREQ(t, do_read(&row).out, "\n");
	bitmap_free(bits);
}

const ktest_case sysctl_cases[] = {
	KTEST_CASE(intvec_parses_numbers_as_specified),
	KTEST_CASE(intvec_fills_slots_and_reports_what_it_used),
	KTEST_CASE(intvec_read_is_tab_separated_and_ends_once),
	KTEST_CASE(write_position_policy),
	KTEST_CASE(minmax_and_time_conversions),
	KTEST_CASE(unsigned_single_values),
	KTEST_CASE(unsigned_long_vectors),
	KTEST_CASE(booleans),
	KTEST_CASE(strings),
	KTEST_CASE(bitmaps),
	{},
};

} // namespace

KTEST_SUITE(sysctl, KTEST_EARLY, sysctl_cases);
