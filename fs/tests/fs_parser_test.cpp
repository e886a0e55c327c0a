/*
 * Parameter tables: key lookup with "no" negation and flag/value forms,
 * each type function's accepted and refused values, and the messages.
 */
#include <vorix/errno.h>
#include <vorix/fs_parser.h>
#include <vorix/ktest.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

namespace {

enum { Opt_acl, Opt_mode, Opt_size, Opt_sync, Opt_sync_v, Opt_bool, Opt_fd, Opt_kind, Opt_old, Opt_name, Opt_ename,
       Opt_s32, Opt_u64 };

const struct constant_table kinds[] = {{"fast", 1}, {"slow", 2}, {}};

const struct fs_parameter_spec specs[] = {
	fsparam_flag_no("acl", Opt_acl),
	fsparam_u32oct("mode", Opt_mode),
	fsparam_u32("size", Opt_size),
	fsparam_flag("sync", Opt_sync),
	fsparam_string("sync", Opt_sync_v),
	fsparam_bool("bool", Opt_bool),
	fsparam_fd("fd", Opt_fd),
	fsparam_enum("kind", Opt_kind, kinds),
	{"old", nullptr, Opt_old, fs_param_deprecated, nullptr},
	fsparam_string("name", Opt_name),
	{"ename", fs_param_is_string, Opt_ename, fs_param_can_be_empty, nullptr},
	fsparam_s32("s32", Opt_s32),
	fsparam_u64("u64", Opt_u64),
	{},
};

/* A log of its own, so the messages can be read back. */
struct logged {
	struct fc_log log = {};
	struct p_log plog = {"kt", &log};
	logged() { refcount_set(&log.usage, 1); }
	~logged()
	{
		for (int i = 0; i < 8; i++)
			if (log.need_free & (1u << i))
				kfree(log.buffer[i]);
	}
	const char *last() const { return log.head == log.tail ? "" : log.buffer[(log.head - 1) & 7]; }
	int count() const { return static_cast<u8>(log.head - log.tail); }
};

int parse(logged &l, const char *key, const char *value, struct fs_parse_result *r)
{
	char buf[64];
	struct fs_parameter p = {};

	p.key = key;
	if (value) {
		strscpy(buf, value, sizeof(buf));
		p.type = fs_value_is_string;
		p.string = buf;
		p.size = strlen(buf);
	} else {
		p.type = fs_value_is_flag;
	}
	return __fs_parse(&l.plog, specs, &p, r);
}

void negation_and_forms_pick_the_right_row(ktest *t)
{
	logged l;
	struct fs_parse_result r;

	KEXPECT_EQ(t, parse(l, "noacl", nullptr, &r), Opt_acl);
	KEXPECT_TRUE(t, r.negated);
	KEXPECT_FALSE(t, r.boolean);
	KEXPECT_EQ(t, parse(l, "acl", nullptr, &r), Opt_acl);
	KEXPECT_FALSE(t, r.negated);
	KEXPECT_TRUE(t, r.boolean);
	/* "sync" exists as a flag and as a string: the form decides. */
	KEXPECT_EQ(t, parse(l, "sync", nullptr, &r), Opt_sync);
	KEXPECT_EQ(t, parse(l, "sync", "x", &r), Opt_sync_v);
	/* Only rows that allow it take "no"; a lone "no" is no key. */
	KEXPECT_EQ(t, parse(l, "nosync", nullptr, &r), -ENOPARAM);
	KEXPECT_EQ(t, parse(l, "no", nullptr, &r), -ENOPARAM);
	KEXPECT_EQ(t, parse(l, "unknown", "1", &r), -ENOPARAM);
	KEXPECT_EQ(t, l.count(), 0);
	KEXPECT_EQ(t, parse(l, "acl", "1", &r), -EINVAL);
	KEXPECT_STREQ(t, l.last(), "e kt: Unexpected value for 'acl'\n");
}

void values_convert_or_are_refused(ktest *t)
{
	static const struct {
		const char *key, *value;
		int ret;
		u64 want; /* compared as the row's width */
	} cases[] = {
		{"bool", "yes", Opt_bool, 1},   {"bool", "true", Opt_bool, 1},      {"bool", "1", Opt_bool, 1},
		{"bool", "no", Opt_bool, 0},    {"bool", "false", Opt_bool, 0},     {"bool", "0", Opt_bool, 0},
		{"bool", "on", -EINVAL, 0},     {"mode", "0755", Opt_mode, 0755},   {"mode", "0789", -EINVAL, 0},
		{"size", "0x10", Opt_size, 16}, {"size", "4294967296", -EINVAL, 0}, {"size", "12\n", Opt_size, 12},
		{"size", "12x", -EINVAL, 0},    {"size", "", -EINVAL, 0},           {"kind", "slow", Opt_kind, 2},
		{"kind", "medium", -EINVAL, 0}, {"fd", "3", Opt_fd, 3},             {"fd", "4294967295", -EINVAL, 0},
		{"fd", "2147483648", -EINVAL, 0}, {"fd", "", -EINVAL, 0},           {"name", "", -EINVAL, 0},
		{"ename", "", Opt_ename, 0},    {"s32", "-5", Opt_s32, static_cast<u64>(-5)},
		{"u64", "0x100000000", Opt_u64, 0x100000000ull},
	};
	for (const auto &c : cases) {
		logged l;
		struct fs_parse_result r;
		int ret = parse(l, c.key, c.value, &r);

		KEXPECT_EQ(t, ret, c.ret);
		if (ret < 0) {
			char want[64];

			snprintf(want, sizeof(want), "e kt: Bad value for '%s'\n", c.key);
			KEXPECT_STREQ(t, l.last(), want);
			continue;
		}
		if (!strcmp(c.key, "bool"))
			KEXPECT_EQ(t, r.boolean, c.want != 0);
		else if (!strcmp(c.key, "u64"))
			KEXPECT_EQ(t, r.uint_64, c.want);
		else if (!strcmp(c.key, "s32"))
			KEXPECT_EQ(t, r.int_32, static_cast<int>(c.want));
		else
			KEXPECT_EQ(t, r.uint_32, static_cast<unsigned int>(c.want));
	}
}

void descriptors_come_from_files_too(ktest *t)
{
	logged l;
	struct fs_parse_result r;
	struct fs_parameter p = {};

	p.key = "fd";
	p.type = fs_value_is_file;
	p.dirfd = 3;
	KEXPECT_EQ(t, __fs_parse(&l.plog, specs, &p, &r), Opt_fd);
	KEXPECT_EQ(t, r.uint_32, 3u);
	p.dirfd = -1;
	KEXPECT_EQ(t, __fs_parse(&l.plog, specs, &p, &r), -EINVAL);
	p.key = "bool";
	p.type = fs_value_is_blob;
	KEXPECT_EQ(t, __fs_parse(&l.plog, specs, &p, &r), -EINVAL);
}

void deprecated_keys_warn_and_work(ktest *t)
{
	logged l;
	struct fs_parse_result r;

	KEXPECT_EQ(t, parse(l, "old", nullptr, &r), Opt_old);
	KEXPECT_STREQ(t, l.last(), "w kt: Deprecated parameter 'old'\n");
	KEXPECT_EQ(t, lookup_constant(kinds, "fast", -1), 1);
	KEXPECT_EQ(t, lookup_constant(kinds, "none", -1), -1);
}

const ktest_case cases[] = {
	KTEST_CASE(negation_and_forms_pick_the_right_row),
	KTEST_CASE(values_convert_or_are_refused),
	KTEST_CASE(descriptors_come_from_files_too),
	KTEST_CASE(deprecated_keys_warn_and_work),
	{},
};

} // namespace

KTEST_SUITE(fs_parser, KTEST_LATE, cases);
