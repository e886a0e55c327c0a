/* The /proc entry tree: order, inode numbers, names and removal. */
#include <vorix/errno.h>
#include <vorix/ktest.h>
#include <vorix/proc_fs.h>
#include <vorix/string.h>
#include <uapi/vorix/stat.h>

#include "../internal.h"

namespace {

const struct proc_ops no_ops = {};

void children_list_shorter_names_first(ktest *t)
{
	struct proc_dir_entry *dir = proc_mkdir("vorix-order", nullptr);
	KTEST_SKIP_UNLESS(t, dir, "directory not created");

	static const char *const names[] = { "bb", "a", "ccc", "ab", "b", "a-very-long-name-beyond-inline" };
	for (const char *n : names)
		KEXPECT_TRUE(t, proc_create(n, 0, dir, &no_ops) != nullptr);

	static const char *const order[] = { "a", "b", "ab", "bb", "ccc", "a-very-long-name-beyond-inline" };
	for (unsigned int i = 0; i < ARRAY_SIZE(order); i++) {
		struct proc_dir_entry *de = proc_subdir_nth(dir, i);
		KEXPECT_TRUE(t, de != nullptr);
		if (!de)
			continue;
		KEXPECT_STREQ(t, de->name, order[i]);
		KEXPECT_EQ(t, de->mode, static_cast<umode_t>(S_IFREG | 0444));
		KEXPECT_GE(t, de->low_ino, 0xF0000000u);
		pde_put(de);
	}
	KEXPECT_EQ(t, proc_subdir_nth(dir, ARRAY_SIZE(order)), nullptr);

	/* A second entry of a name is refused. */
	u64 mark = ktest_log_mark();
	KEXPECT_EQ(t, proc_create("bb", 0, dir, &no_ops), nullptr);
	KEXPECT_EQ(t, ktest_logged_since(mark, "proc_dir_entry 'vorix-order/bb' already registered"), 1);

	KEXPECT_EQ(t, remove_proc_subtree("vorix-order", nullptr), 0);
	KEXPECT_EQ(t, remove_proc_subtree("vorix-order", nullptr), -ENOENT);
}

void names_are_checked(ktest *t)
{
	static const struct {
		const char *name;
		const char *message;
	} refused[] = {
		{ "123", "create '/proc/123' by hand" },
		{ ".", "name '.'" },
		{ "..", "name '..'" },
		{ "no-such-dir/x", "name 'no-such-dir/x'" },
	};
	for (const auto &c : refused) {
		u64 mark = ktest_log_mark();
		KEXPECT_EQ(t, proc_create(c.name, 0, nullptr, &no_ops), nullptr);
		KEXPECT_EQ(t, ktest_logged_since(mark, c.message), 1);
	}
	/* "0123" is no number, so it may be created at the top. */
	KEXPECT_TRUE(t, proc_create("0123", 0, nullptr, &no_ops) != nullptr);
	remove_proc_entry("0123", nullptr);

	static const struct {
		const char *name;
		unsigned int value;
	} numbers[] = {
		{ "0", 0 }, { "42", 42 }, { "01", ~0u }, { "4294967279", 4294967279u }, { "4294967280", ~0u }, { "4294967289", ~0u }, { "1a", ~0u },
	};
	for (const auto &c : numbers)
		KEXPECT_EQ(t, name_to_int(c.name, strlen(c.name)), c.value);

	/* A mount point takes no entries. */
	struct proc_dir_entry *mp = proc_create_mount_point("vorix-mnt");
	KEXPECT_TRUE(t, mp != nullptr);
	u64 mark = ktest_log_mark();
	KEXPECT_EQ(t, proc_create("vorix-mnt/x", 0, nullptr, &no_ops), nullptr);
	KEXPECT_EQ(t, ktest_logged_since(mark, "attempt to add to permanently empty directory"), 1);
	remove_proc_entry("vorix-mnt", nullptr);
}

void subtrees_go_whole_and_inode_numbers_return(ktest *t)
{
	struct proc_dir_entry *top = proc_mkdir("vorix-tree", nullptr);
	KTEST_SKIP_UNLESS(t, top, "directory not created");
	struct proc_dir_entry *sub = proc_mkdir("vorix-tree/sub", nullptr);
	KEXPECT_TRUE(t, sub != nullptr);
	KEXPECT_EQ(t, top->nlink, 3u);
	struct proc_dir_entry *link = proc_symlink("vorix-tree/sub/link", nullptr, "/sys/kernel");
	KEXPECT_TRUE(t, link != nullptr);
	if (link) {
		KEXPECT_EQ(t, link->size, 11);
		KEXPECT_STREQ(t, static_cast<const char *>(link->data), "/sys/kernel");
	}
	unsigned int ino = sub->low_ino;

	KEXPECT_EQ(t, remove_proc_subtree("vorix-tree", nullptr), 0);

	/* The lowest free number comes back first. */
	unsigned int again;
	KEXPECT_EQ(t, proc_alloc_inum(&again), 0);
	KEXPECT_LE(t, again, ino);
	proc_free_inum(again);

	/* A permanent entry stays. */
	static const struct proc_ops permanent = { .proc_flags = PROC_ENTRY_PERMANENT };
	struct proc_dir_entry *p = proc_create("vorix-perm", 0, nullptr, &permanent);
	KEXPECT_TRUE(t, p != nullptr);
	u64 mark = ktest_log_mark();
	KEXPECT_EQ(t, remove_proc_subtree("vorix-perm", nullptr), -EINVAL);
	KEXPECT_EQ(t, ktest_logged_since(mark, "removing permanent /proc entry '/proc/vorix-perm'"), 1);
	/* Leave /proc as it was: the test takes the mark away again. */
	if (p) {
		p->flags &= ~PROC_ENTRY_PERMANENT;
		remove_proc_entry("vorix-perm", nullptr);
	}
}

const ktest_case cases[] = {
	KTEST_CASE(children_list_shorter_names_first),
	KTEST_CASE(names_are_checked),
	KTEST_CASE(subtrees_go_whole_and_inode_numbers_return),
	{},
};

} // namespace

KTEST_SUITE(proc_tree, KTEST_LATE, cases);
