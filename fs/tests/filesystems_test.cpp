/*
 * The file-system type registry: unique names, lookups by name with and
 * without a sub-type, the block-device name list and the /proc text.
 */
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/ktest.h>
#include <vorix/string.h>

#include "../internal.h"

extern "C" long sys_sysfs(int option, unsigned long arg1, unsigned long arg2);

namespace {

struct file_system_type tblk = {.name = "ktblk", .fs_flags = FS_REQUIRES_DEV};
struct file_system_type tnodev = {.name = "ktnodev", .fs_flags = 0};
struct file_system_type tsub = {.name = "ktsub", .fs_flags = FS_HAS_SUBTYPE};
struct file_system_type tdup = {.name = "ktblk", .fs_flags = 0};

/* Registers the three test types for a case's lifetime. */
struct registered {
	bool ok = false;
	registered()
	{
		ok = !register_filesystem(&tblk) && !register_filesystem(&tnodev) && !register_filesystem(&tsub);
	}
	~registered()
	{
		(void)unregister_filesystem(&tsub);
		(void)unregister_filesystem(&tnodev);
		(void)unregister_filesystem(&tblk);
	}
};

void duplicate_names_and_records_are_refused(ktest *t)
{
	registered r;
	KASSERT_TRUE(t, r.ok);
	KEXPECT_EQ(t, register_filesystem(&tdup), -EBUSY);
	KEXPECT_EQ(t, register_filesystem(&tnodev), -EBUSY);
	struct file_system_type *fs = get_fs_type("ktblk");
	KEXPECT_EQ(t, fs, &tblk);
	if (fs)
		put_filesystem(fs);
	KEXPECT_EQ(t, unregister_filesystem(&tdup), -EINVAL);
}

void lookup_by_name_honours_subtypes(ktest *t)
{
	registered r;
	KASSERT_TRUE(t, r.ok);
	static const struct {
		const char *name;
		struct file_system_type *want;
	} cases[] = {
		{"ktsub", &tsub},  {"ktsub.fuse", &tsub},  {"ktnodev", &tnodev},
		{"ktnodev.x", nullptr}, {"ktno", nullptr}, {"ktnodevx", nullptr},
	};
	for (const auto &c : cases) {
		struct file_system_type *fs = get_fs_type(c.name);
		KEXPECT_EQ(t, fs, c.want);
		if (fs)
			put_filesystem(fs);
	}
}

void unregistered_types_are_gone(ktest *t)
{
	{
		registered r;
		KASSERT_TRUE(t, r.ok);
	}
	KEXPECT_EQ(t, get_fs_type("ktblk"), nullptr);
	KEXPECT_EQ(t, tblk.next, nullptr);
	KEXPECT_EQ(t, unregister_filesystem(&tblk), -EINVAL);
}

void block_names_are_listed_and_truncated(ktest *t)
{
	registered r;
	KASSERT_TRUE(t, r.ok);
	static struct file_system_type tblk2 = {.name = "ktblk2", .fs_flags = FS_REQUIRES_DEV};
	KASSERT_EQ(t, register_filesystem(&tblk2), 0);
	char buf[64];
	int all = list_bdev_fs_names(buf, sizeof(buf));
	/* The names of the test types are last, in registration order. */
	KEXPECT_GE(t, all, 2);
	u64 mark = ktest_log_mark();
	char small[7];
	int n = list_bdev_fs_names(small, sizeof(small));
	KEXPECT_LT(t, n, all);
	KEXPECT_EQ(t, ktest_logged_since(mark, "list_bdev_fs_names: truncating file system list"), 1);
	/* Without other block types, "ktblk\0" fits and "ktblk2\0" does not. */
	if (all == 2) {
		KEXPECT_EQ(t, n, 1);
		KEXPECT_STREQ(t, small, "ktblk");
	}
	(void)unregister_filesystem(&tblk2);
}

void proc_text_marks_nodev_types(ktest *t)
{
	registered r;
	KASSERT_TRUE(t, r.ok);
	char buf[512];
	size_t len = filesystems_show(buf, sizeof(buf));
	KASSERT_TRUE(t, len < sizeof(buf));
	KEXPECT_TRUE(t, strstr(buf, "\tktblk\nnodev\tktnodev\nnodev\tktsub\n") != nullptr);
	long lines = 0;
	for (size_t i = 0; i < len; i++)
		lines += buf[i] == '\n';
	KEXPECT_EQ(t, sys_sysfs(3, 0, 0), lines);
}

void sysfs_call_rejects_bad_options(ktest *t)
{
	registered r;
	KASSERT_TRUE(t, r.ok);
	KEXPECT_EQ(t, sys_sysfs(0, 0, 0), -EINVAL);
	KEXPECT_EQ(t, sys_sysfs(4, 0, 0), -EINVAL);
	KEXPECT_EQ(t, sys_sysfs(2, 100000, 0), -EINVAL);
	/* A kernel address is no user buffer. */
	KEXPECT_EQ(t, sys_sysfs(2, 0, 0x80001000), -EFAULT);
	KEXPECT_EQ(t, sys_sysfs(1, 0x80001000, 0), -EFAULT);
}

const ktest_case cases[] = {
	KTEST_CASE(duplicate_names_and_records_are_refused),
	KTEST_CASE(lookup_by_name_honours_subtypes),
	KTEST_CASE(unregistered_types_are_gone),
	KTEST_CASE(block_names_are_listed_and_truncated),
	KTEST_CASE(proc_text_marks_nodev_types),
	KTEST_CASE(sysfs_call_rejects_bad_options),
	{},
};

} // namespace

KTEST_SUITE(filesystems, KTEST_LATE, cases);
