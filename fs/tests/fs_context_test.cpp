/*
 * File-system contexts: option strings, the common flag keywords, source
 * rules, the message log, duplication and the legacy adapter's limits.
 */
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/fs_context.h>
#include <vorix/ktest.h>
#include <vorix/slab.h>
#include <vorix/string.h>

#include "mounts_fixture.h"

using namespace mounts_fixture;

namespace {

/* A context for ktfs with a log, freed at the end of the case. */
struct ctx {
	struct fs_context *fc;
	explicit ctx(struct file_system_type *type = &ktfs_type)
	{
		fc = fs_context_for_mount(type, 0);
		if (IS_ERR(fc)) {
			fc = nullptr;
			return;
		}
		fc->log.log = static_cast<struct fc_log *>(kzalloc(sizeof(struct fc_log), GFP_KERNEL));
		if (fc->log.log)
			refcount_set(&fc->log.log->usage, 1);
	}
	~ctx()
	{
		if (fc)
			put_fs_context(fc);
	}
	const char *last() const
	{
		struct fc_log *l = fc->log.log;
		return l->head == l->tail ? "" : l->buffer[(l->head - 1) & 7];
	}
	const char *seen() const { return static_cast<struct mounts_fixture::seen *>(fc->fs_private)->text; }
};

void option_strings_split_and_dispatch(ktest *t)
{
	ctx c;
	KASSERT_TRUE(t, c.fc && c.fc->log.log);
	char opts[] = "ro,,=x,mode=0755,noatime";
	KEXPECT_EQ(t, generic_parse_monolithic(c.fc, opts), 0);
	KEXPECT_EQ(t, c.fc->sb_flags, SB_RDONLY);
	KEXPECT_EQ(t, c.fc->sb_flags_mask, SB_RDONLY);
	KEXPECT_STREQ(t, c.seen(), "mode=0755,noatime");
}

void flag_keywords_set_and_clear(ktest *t)
{
	static const struct {
		const char *key;
		unsigned int flags, mask;
	} cases[] = {
		{"dirsync", SB_DIRSYNC, SB_DIRSYNC},  {"lazytime", SB_LAZYTIME, SB_LAZYTIME},
		{"mand", SB_MANDLOCK, SB_MANDLOCK},   {"ro", SB_RDONLY, SB_RDONLY},
		{"sync", SB_SYNCHRONOUS, SB_SYNCHRONOUS}, {"async", 0, SB_SYNCHRONOUS},
		{"nolazytime", 0, SB_LAZYTIME},       {"nomand", 0, SB_MANDLOCK},
		{"rw", 0, SB_RDONLY},
	};
	for (const auto &k : cases) {
		ctx c;
		KASSERT_TRUE(t, c.fc);
		c.fc->sb_flags = SB_SYNCHRONOUS | SB_LAZYTIME | SB_MANDLOCK | SB_RDONLY;
		unsigned int before = c.fc->sb_flags & ~k.mask;
		/* Keywords match by key whatever the value. */
		KEXPECT_EQ(t, vfs_parse_fs_string(c.fc, k.key, "x", 1), 0);
		KEXPECT_EQ(t, c.fc->sb_flags, before | k.flags);
		KEXPECT_EQ(t, c.fc->sb_flags_mask, k.mask);
		KEXPECT_STREQ(t, c.seen(), "");
	}
}

void source_is_taken_once_as_a_string(ktest *t)
{
	ctx c;
	KASSERT_TRUE(t, c.fc && c.fc->log.log);
	KEXPECT_EQ(t, vfs_parse_fs_string(c.fc, "source", nullptr, 0), -EINVAL);
	KEXPECT_STREQ(t, c.last(), "e Non-string source\n");
	KEXPECT_EQ(t, vfs_parse_fs_string(c.fc, "source", "dev0", 4), 0);
	KEXPECT_STREQ(t, c.fc->source, "dev0");
	KEXPECT_EQ(t, vfs_parse_fs_string(c.fc, "source", "dev1", 4), -EINVAL);
	KEXPECT_STREQ(t, c.last(), "e Multiple sources\n");
	/* The value is copied with exactly the given length. */
	KEXPECT_EQ(t, vfs_parse_fs_string(c.fc, "uid", "1000xyz", 4), 0);
	KEXPECT_STREQ(t, c.seen(), "uid=1000");
}

void the_log_keeps_the_last_eight(ktest *t)
{
	ctx c;
	KASSERT_TRUE(t, c.fc && c.fc->log.log);
	struct fc_log *log = c.fc->log.log;
	for (int i = 1; i <= 9; i++)
		logfc(log, "kt", i == 9 ? 'w' : 'i', "message %d", i);
	KEXPECT_EQ(t, static_cast<u8>(log->head - log->tail), 8u);
	KEXPECT_STREQ(t, log->buffer[log->tail & 7], "i kt: message 2\n");
	KEXPECT_STREQ(t, c.last(), "w kt: message 9\n");
	/* Without a log the message goes to the kernel log. */
	u64 mark = ktest_log_mark();
	logfc(nullptr, "kt", 'e', "to the console %d", 7);
	KEXPECT_EQ(t, ktest_logged_since(mark, "kt: to the console 7"), 1);
}

void unknown_keys_and_unnamed_parameters_fail(ktest *t)
{
	ctx c;
	KASSERT_TRUE(t, c.fc && c.fc->log.log);
	struct fs_parameter p = {};
	p.type = fs_value_is_flag;
	KEXPECT_EQ(t, vfs_parse_fs_param(c.fc, &p), -EINVAL);
	KEXPECT_STREQ(t, c.last(), "e Unnamed parameter\n\n");
	KEXPECT_EQ(t, vfs_parse_fs_string(c.fc, "bogus", nullptr, 0), -EINVAL);
	KEXPECT_STREQ(t, c.last(), "e ktfs: Unknown parameter 'bogus'\n");
}

void legacy_options_respect_their_limits(ktest *t)
{
	ctx c(&ktfs_legacy_type);
	KASSERT_TRUE(t, c.fc && c.fc->log.log);
	/* 4000 bytes of options so far: a 1-byte key and 100-byte value overflow. */
	char *big = static_cast<char *>(kmalloc(4000, GFP_KERNEL));
	KASSERT_TRUE(t, big);
	memset(big, 'a', 3999);
	big[3999] = 0;
	KEXPECT_EQ(t, vfs_parse_fs_string(c.fc, "k", big, 3998), 0); /* "k=" and 3998: 4000 bytes */
	kfree(big);
	char value[101];
	memset(value, 'v', 100);
	value[100] = 0;
	KEXPECT_EQ(t, vfs_parse_fs_string(c.fc, "x", value, 100), -EINVAL);
	KEXPECT_STREQ(t, c.last(), "e VFS: Legacy: Cumulative options too large\n");
	/* 4000 + 93 + 2 still fits. */
	KEXPECT_EQ(t, vfs_parse_fs_string(c.fc, "y", value, 91), 0);

	ctx d(&ktfs_legacy_type);
	KASSERT_TRUE(t, d.fc && d.fc->log.log);
	KEXPECT_EQ(t, vfs_parse_fs_string(d.fc, "opt", "a,b", 3), -EINVAL);
	KEXPECT_STREQ(t, d.last(), "e VFS: Legacy: Option 'opt' contained comma\n");
	KEXPECT_EQ(t, vfs_parse_fs_string(d.fc, "opt", "ab", 2), 0);
	char mono[] = "x=1";
	KEXPECT_EQ(t, parse_monolithic_mount_data(d.fc, mono), -EINVAL);
}

void duplicates_share_the_log_and_copy_private_state(ktest *t)
{
	ctx c;
	KASSERT_TRUE(t, c.fc && c.fc->log.log);
	KEXPECT_EQ(t, vfs_parse_fs_string(c.fc, "a", "1", 1), 0);
	struct fs_context *dup = vfs_dup_fs_context(c.fc);
	KASSERT_TRUE(t, !IS_ERR(dup));
	KEXPECT_EQ(t, dup->log.log, c.fc->log.log);
	KEXPECT_EQ(t, refcount_read(&c.fc->log.log->usage), 2u);
	KEXPECT_STREQ(t, static_cast<struct mounts_fixture::seen *>(dup->fs_private)->text, "a=1");
	KEXPECT_NE(t, dup->fs_private, c.fc->fs_private);
	put_fs_context(dup);
	KEXPECT_EQ(t, refcount_read(&c.fc->log.log->usage), 1u);
	ctx s(&ktfs_single_type);
	KASSERT_TRUE(t, s.fc);
	KEXPECT_EQ(t, PTR_ERR(vfs_dup_fs_context(s.fc)), -EOPNOTSUPP);
}

void a_context_with_a_root_gets_no_second_tree(ktest *t)
{
	ctx c;
	KASSERT_TRUE(t, c.fc);
	KASSERT_EQ(t, vfs_get_tree(c.fc), 0);
	lockdep_assert_held(&c.fc->root->d_sb->s_umount); /* returned locked */
	struct super_block *sb = c.fc->root->d_sb;
	KEXPECT_TRUE(t, sb->s_flags & SB_BORN);
	KEXPECT_EQ(t, vfs_get_tree(c.fc), -EBUSY);
	up_write(&c.fc->root->d_sb->s_umount);
}

const ktest_case cases[] = {
	KTEST_CASE(option_strings_split_and_dispatch),
	KTEST_CASE(flag_keywords_set_and_clear),
	KTEST_CASE(source_is_taken_once_as_a_string),
	KTEST_CASE(the_log_keeps_the_last_eight),
	KTEST_CASE(unknown_keys_and_unnamed_parameters_fail),
	KTEST_CASE(legacy_options_respect_their_limits),
	KTEST_CASE(duplicates_share_the_log_and_copy_private_state),
	KTEST_CASE(a_context_with_a_root_gets_no_second_tree),
	{},
};

} // namespace

KTEST_SUITE(fs_context, KTEST_LATE, cases);
