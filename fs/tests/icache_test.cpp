/*
 * The inode cache on the fixture file system: lookups by number, inodes
 * being created, numbers for file systems without their own, link counts.
 */
#include <vorix/completion.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/ktest.h>
#include <vorix/sprintf.h>
#include "vfs_fixture.h"

using namespace vfs_fixture;

static void iget_locked_gives_a_new_inode_once_then_the_cached_one(ktest *t)
{
	struct fs f;

	KTEST_SKIP_UNLESS(t, mount(&f), "no memory for the fixture");
	struct inode *a = iget_locked(f.sb, 1000);
	KEXPECT_NE(t, a, nullptr);
	KEXPECT_TRUE(t, data_race(a->i_state) & I_NEW);
	KEXPECT_EQ(t, a->i_ino, 1000ul);
	a->i_mode = S_IFREG | 0644;
	unlock_new_inode(a);
	KEXPECT_FALSE(t, data_race(a->i_state) & I_NEW);

	struct inode *b = iget_locked(f.sb, 1000);
	KEXPECT_EQ(t, b, a);
	KEXPECT_EQ(t, atomic_read(&a->i_count), 2);
	struct inode *c = ilookup(f.sb, 1000);
	KEXPECT_EQ(t, c, a);
	KEXPECT_EQ(t, ilookup(f.sb, 1001), nullptr);
	iput(c);
	iput(b);
	/* Hashed with a link: the last put keeps it cached on the LRU. */
	iput(a);
	KEXPECT_EQ(t, f.n.evicted, 0);
	KEXPECT_EQ(t, list_lru_count(&f.sb->s_inode_lru), 1ul);
	KEXPECT_EQ(t, ilookup(f.sb, 1000), a);
	iput(a);
	KEXPECT_EQ(t, unmount(&f), 0);
	KEXPECT_EQ(t, f.n.evicted, 2); /* the inode and the root */
}

struct racer {
	struct super_block *sb;
	struct completion started;
	struct inode *result;
	bool done;
};

static int iget_racer(void *arg)
{
	auto *r = static_cast<struct racer *>(arg);

	complete(&r->started);
	r->result = iget_locked(r->sb, 77);
	WRITE_ONCE(r->done, true);
	while (!kthread_should_stop())
		msleep(1);
	return 0;
}

static void iget_locked_racer_waits_until_the_inode_is_filled(ktest *t)
{
	struct fs f;
	struct racer r = {};

	KTEST_SKIP_UNLESS(t, mount(&f), "no memory for the fixture");
	r.sb = f.sb;
	init_completion(&r.started);
	struct inode *a = iget_locked(f.sb, 77);
	KEXPECT_TRUE(t, a && (data_race(a->i_state) & I_NEW));

	struct task_struct *k = kthread_run(iget_racer, &r, "ktest_iget");
	KEXPECT_FALSE(t, IS_ERR(k));
	wait_for_completion(&r.started);
	KEXPECT_TRUE(t, wait_until_blocked(k));
	KEXPECT_FALSE(t, READ_ONCE(r.done));

	a->i_mode = S_IFREG | 0600;
	unlock_new_inode(a);
	for (int i = 0; i < 100 && !READ_ONCE(r.done); i++)
		msleep(10);
	KEXPECT_EQ(t, READ_ONCE(r.result), a);
	KEXPECT_EQ(t, atomic_read(&a->i_count), 2);
	kthread_stop(k);
	iput(r.result);
	iput(a);
	KEXPECT_EQ(t, unmount(&f), 0);
}

static void inode_being_created_is_not_handed_out(ktest *t)
{
	struct fs f;

	KTEST_SKIP_UNLESS(t, mount(&f), "no memory for the fixture");
	struct inode *a = make_inode(&f, S_IFREG | 0644);
	struct inode *b = make_inode(&f, S_IFREG | 0644);
	a->i_ino = b->i_ino = 4242;

	KEXPECT_EQ(t, insert_inode_locked(a), 0);
	KEXPECT_EQ(t, data_race(a->i_state) & (I_NEW | I_BEING_CREATED), I_NEW | I_BEING_CREATED);
	KEXPECT_EQ(t, ilookup(f.sb, 4242), nullptr);
	KEXPECT_EQ(t, iget_locked(f.sb, 4242), nullptr);
	KEXPECT_EQ(t, insert_inode_locked(b), -EBUSY);
	unlock_new_inode(a);
	KEXPECT_EQ(t, insert_inode_locked(b), -EBUSY);

	struct inode *found = ilookup(f.sb, 4242);
	KEXPECT_EQ(t, found, a);
	iput(found);
	/* A failed creation: waiters find it unhashed and start over. */
	clear_nlink(a);
	iput(a);
	KEXPECT_EQ(t, ilookup(f.sb, 4242), nullptr);
	KEXPECT_EQ(t, insert_inode_locked(b), 0);
	unlock_new_inode(b);
	clear_nlink(b);
	iput(b);
	KEXPECT_EQ(t, unmount(&f), 0);
}

static void numbers_for_file_systems_without_their_own(ktest *t)
{
	struct fs f;

	KTEST_SKIP_UNLESS(t, mount(&f), "no memory for the fixture");
	unsigned int prev = get_next_ino();
	for (int i = 0; i < 3000; i++) {
		unsigned int n = get_next_ino();
		if (n == 0 || n == prev) {
			KEXPECT_NE(t, n, 0u);
			KEXPECT_NE(t, n, prev);
			break;
		}
		prev = n;
	}

	unsigned long u = iunique(f.sb, 1000);
	KEXPECT_GT(t, u, 1000ul);
	struct inode *taken = make_inode(&f, S_IFREG | 0644);
	taken->i_ino = u + 1;
	insert_inode_hash(taken);
	unsigned long v = iunique(f.sb, 1000);
	KEXPECT_NE(t, v, u + 1);
	KEXPECT_GT(t, v, 1000ul);
	clear_nlink(taken);
	iput(taken);
	KEXPECT_EQ(t, unmount(&f), 0);
}

static void link_counts_track_pending_removals(ktest *t)
{
	struct fs f;

	KTEST_SKIP_UNLESS(t, mount(&f), "no memory for the fixture");
	struct inode *i = make_inode(&f, S_IFREG | 0644);
	long base = atomic_long_read(&f.sb->s_remove_count);

	set_nlink(i, 0);
	KEXPECT_EQ(t, atomic_long_read(&f.sb->s_remove_count), base + 1);
	set_nlink(i, 0);
	KEXPECT_EQ(t, atomic_long_read(&f.sb->s_remove_count), base + 1);
	set_nlink(i, 2);
	KEXPECT_EQ(t, atomic_long_read(&f.sb->s_remove_count), base);
	drop_nlink(i);
	KEXPECT_EQ(t, i->i_nlink, 1u);
	drop_nlink(i);
	KEXPECT_EQ(t, atomic_long_read(&f.sb->s_remove_count), base + 1);
	/* Freeing an unlinked inode ends its pending removal. */
	iput(i);
	KEXPECT_EQ(t, atomic_long_read(&f.sb->s_remove_count), base);
	KEXPECT_EQ(t, unmount(&f), 0);
}

/* What a mapping dump prints at each depth it can read. */
static void mapping_dump_reads_what_it_safely_can(ktest *t)
{
	static const char long_name[] = "a-name-of-seventy-bytes-kept-outside-0123456789-0123456789-012345678";
	struct fs f;

	KTEST_SKIP_UNLESS(t, mount(&f), "no memory for the fixture");
	struct inode *lone = make_inode(&f, S_IFREG | 0644);
	struct dentry *named = add_child(&f, f.root, "named", S_IFREG | 0644);
	struct dentry *longer = add_child(&f, f.root, long_name, S_IFREG | 0644);
	KASSERT_TRUE(t, lone && named && longer);
	char want[96];
	u64 mark = ktest_log_mark();

	dump_mapping(reinterpret_cast<const struct address_space *>(0x10));
	KEXPECT_EQ(t, ktest_logged_since(mark, "invalid mapping:"), 1);

	snprintf(want, sizeof(want), "aops:%ps ino:%lx\n", &empty_aops, lone->i_ino);
	dump_mapping(lone->i_mapping);
	KEXPECT_EQ(t, ktest_logged_since(mark, want), 1);

	snprintf(want, sizeof(want), "aops:%ps ino:%lx dentry name(?):\"named\"", &empty_aops,
		 named->d_inode->i_ino);
	dump_mapping(named->d_inode->i_mapping);
	KEXPECT_EQ(t, ktest_logged_since(mark, want), 1);

	/* Names are cut at 63 bytes. */
	dump_mapping(longer->d_inode->i_mapping);
	snprintf(want, sizeof(want), "dentry name(?):\"%.63s\"\n", long_name);
	KEXPECT_EQ(t, ktest_logged_since(mark, want), 1);

	struct address_space hostless = {};
	hostless.a_ops = &empty_aops;
	dump_mapping(&hostless);
	snprintf(want, sizeof(want), "aops:%ps\n", &empty_aops);
	KEXPECT_EQ(t, ktest_logged_since(mark, want), 1);

	iput(lone);
	dput(named);
	dput(longer);
	KEXPECT_EQ(t, unmount(&f), 0);
}

static const ktest_case icache_cases[] = {
	KTEST_CASE(iget_locked_gives_a_new_inode_once_then_the_cached_one),
	KTEST_CASE(iget_locked_racer_waits_until_the_inode_is_filled),
	KTEST_CASE(inode_being_created_is_not_handed_out),
	KTEST_CASE(numbers_for_file_systems_without_their_own),
	KTEST_CASE(link_counts_track_pending_removals),
	KTEST_CASE(mapping_dump_reads_what_it_safely_can),
	{},
};
KTEST_SUITE(icache, KTEST_LATE, icache_cases);
