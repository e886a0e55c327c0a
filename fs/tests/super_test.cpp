/*
 * Super blocks: instances per mount or shared, refusals of sharing,
 * anonymous device numbers, active references without s_umount, failed
 * fills, the legacy mount path, walks and the shrinker's count.
 */
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/fs_context.h>
#include <vorix/kdev_t.h>
#include <vorix/ktest.h>
#include <vorix/shrinker.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/workqueue.h>

#include "../internal.h"
#include "mounts_fixture.h"

using namespace mounts_fixture;

namespace {

/* A mounted instance: the context keeps the root and an active reference. */
struct instance {
	struct fs_context *fc = nullptr;
	struct super_block *sb = nullptr;
	int err = 0;

	explicit instance(struct file_system_type *type, bool exclusive = false)
	{
		fc = fs_context_for_mount(type, 0);
		if (IS_ERR(fc)) {
			err = static_cast<int>(PTR_ERR(fc));
			fc = nullptr;
			return;
		}
		fc->log.log = static_cast<struct fc_log *>(kzalloc(sizeof(struct fc_log), GFP_KERNEL));
		if (fc->log.log)
			refcount_set(&fc->log.log->usage, 1);
		fc->exclusive = exclusive;
		err = vfs_get_tree(fc);
		if (!err) {
			sb = fc->root->d_sb;
			up_write(&fc->root->d_sb->s_umount);
		}
	}
	~instance()
	{
		if (fc)
			put_fs_context(fc);
	}
	const char *last() const
	{
		struct fc_log *l = fc->log.log;
		return l->head == l->tail ? "" : l->buffer[(l->head - 1) & 7];
	}
};

void nodev_mounts_get_instances_of_their_own(ktest *t)
{
	dev_t first_dev;
	{
		instance a(&ktfs_type), b(&ktfs_type);
		KASSERT_EQ(t, a.err, 0);
		KASSERT_EQ(t, b.err, 0);
		KEXPECT_NE(t, a.sb, b.sb);
		KEXPECT_EQ(t, MAJOR(a.sb->s_dev), 0u);
		KEXPECT_NE(t, MINOR(a.sb->s_dev), 0u);
		KEXPECT_NE(t, a.sb->s_dev, b.sb->s_dev);
		KEXPECT_STREQ(t, a.sb->s_id, "ktfs");
		KEXPECT_EQ(t, a.sb->s_type, &ktfs_type);
		KEXPECT_EQ(t, atomic_read(&a.sb->s_active), 1);
		KEXPECT_TRUE(t, (a.sb->s_flags & (SB_BORN | SB_ACTIVE)) == (SB_BORN | SB_ACTIVE));
		first_dev = a.sb->s_dev;
	}
	/* Killing the instances gave their numbers back, lowest first. */
	instance c(&ktfs_type);
	KASSERT_EQ(t, c.err, 0);
	KEXPECT_EQ(t, c.sb->s_dev, first_dev < c.sb->s_dev ? c.sb->s_dev : first_dev);
	KEXPECT_LE(t, c.sb->s_dev, first_dev);
}

void single_instances_are_shared_unless_exclusive(ktest *t)
{
	instance a(&ktfs_single_type);
	KASSERT_EQ(t, a.err, 0);
	{
		instance b(&ktfs_single_type);
		KASSERT_EQ(t, b.err, 0);
		KEXPECT_EQ(t, b.sb, a.sb);
		KEXPECT_EQ(t, atomic_read(&a.sb->s_active), 2);
	}
	KEXPECT_EQ(t, atomic_read(&a.sb->s_active), 1);
	instance x(&ktfs_single_type, true);
	KEXPECT_EQ(t, x.err, -EBUSY);
	KEXPECT_STREQ(t, x.last(), "w reusing existing filesystem not allowed\n");
	KEXPECT_EQ(t, atomic_read(&a.sb->s_active), 1);
}

void a_second_active_reference_drops_without_s_umount(ktest *t)
{
	instance a(&ktfs_type);
	KASSERT_EQ(t, a.err, 0);
	atomic_inc(&a.sb->s_active);
	/* Holding s_umount shared: a deactivation that wanted it exclusively
	 * would never return. */
	down_read(&a.sb->s_umount);
	deactivate_super(a.sb);
	up_read(&a.sb->s_umount);
	KEXPECT_EQ(t, atomic_read(&a.sb->s_active), 1);
}

void a_failed_fill_returns_its_error_and_number(ktest *t)
{
	dev_t next;
	{
		instance probe(&ktfs_type);
		KASSERT_EQ(t, probe.err, 0);
		next = probe.sb->s_dev;
	}
	ktfs_fill_error = -EIO;
	{
		instance a(&ktfs_type);
		KEXPECT_EQ(t, a.err, -EIO);
		KEXPECT_EQ(t, a.fc->root, nullptr);
	}
	instance b(&ktfs_type);
	KASSERT_EQ(t, b.err, 0);
	KEXPECT_EQ(t, b.sb->s_dev, next);
}

void legacy_types_mount_through_the_adapter(ktest *t)
{
	instance a(&ktfs_legacy_type);
	KASSERT_EQ(t, a.err, 0);
	KEXPECT_EQ(t, a.sb->s_type, &ktfs_legacy_type);
	KEXPECT_TRUE(t, a.sb->s_flags & SB_BORN);
	KEXPECT_EQ(t, a.sb->s_root->d_sb, a.sb);
}

void walks_visit_live_instances(ktest *t)
{
	instance a(&ktfs_type), b(&ktfs_single_type);
	KASSERT_EQ(t, a.err, 0);
	KASSERT_EQ(t, b.err, 0);
	struct tally {
		struct super_block *want;
		int hits, all;
	} tl = {a.sb, 0, 0};
	iterate_supers([](struct super_block *sb, void *arg) {
		struct tally *t = static_cast<struct tally *>(arg);
		t->all++;
		t->hits += sb == t->want;
	}, &tl);
	KEXPECT_EQ(t, tl.hits, 1);
	KEXPECT_GE(t, tl.all, 2);
	tl = {b.sb, 0, 0};
	iterate_supers_type(&ktfs_single_type, [](struct super_block *sb, void *arg) {
		struct tally *t = static_cast<struct tally *>(arg);
		t->all++;
		t->hits += sb == t->want;
	}, &tl);
	KEXPECT_EQ(t, tl.hits, 1);
	KEXPECT_EQ(t, tl.all, 1);
}

void the_cache_count_follows_the_pressure(ktest *t)
{
	instance a(&ktfs_type);
	KASSERT_EQ(t, a.err, 0);
	struct shrink_control sc = {};
	KEXPECT_EQ(t, super_cache_count_for_test(a.sb, &sc), SHRINK_EMPTY);
	static struct list_head items[400];
	for (int i = 0; i < 400; i++) {
		INIT_LIST_HEAD(&items[i]);
		KASSERT_TRUE(t, list_lru_add_obj(i < 300 ? &a.sb->s_dentry_lru : &a.sb->s_inode_lru, &items[i]));
	}
	static const struct {
		int pressure;
		unsigned long count;
	} cases[] = {{100, 400}, {200, 800}, {0, 0}, {150, 600}};
	int saved = sysctl_vfs_cache_pressure;
	for (const auto &c : cases) {
		sysctl_vfs_cache_pressure = c.pressure;
		KEXPECT_EQ(t, super_cache_count_for_test(a.sb, &sc), c.count);
	}
	sysctl_vfs_cache_pressure = saved;
	for (int i = 0; i < 400; i++)
		list_lru_del_obj(i < 300 ? &a.sb->s_dentry_lru : &a.sb->s_inode_lru, &items[i]);
}

bool writes_blocked(struct super_block *sb)
{
	if (!down_read_trylock(&sb->s_writers.rw_sem[SB_FREEZE_WRITE - 1]))
		return true;
	up_read(&sb->s_writers.rw_sem[SB_FREEZE_WRITE - 1]);
	return false;
}

void freezes_stack_by_holder(ktest *t)
{
	instance a(&ktfs_type);
	KASSERT_EQ(t, a.err, 0);
	struct super_block *sb = a.sb;
	int calls = ktfs_freeze_calls;

	KEXPECT_EQ(t, thaw_super(sb, FREEZE_HOLDER_USERSPACE), -EINVAL);
	KEXPECT_EQ(t, freeze_super(sb, FREEZE_HOLDER_USERSPACE), 0);
	KEXPECT_EQ(t, ktfs_freeze_calls, calls + 1);
	KEXPECT_EQ(t, sb->s_writers.frozen, SB_FREEZE_COMPLETE);
	KEXPECT_TRUE(t, writes_blocked(sb));
	KEXPECT_EQ(t, atomic_read(&sb->s_active), 2);
	KEXPECT_EQ(t, freeze_super(sb, FREEZE_HOLDER_USERSPACE), -EBUSY);
	KEXPECT_EQ(t, freeze_super(sb, FREEZE_HOLDER_KERNEL), 0);
	KEXPECT_EQ(t, atomic_read(&sb->s_active), 3);

	/* A frozen super block cannot be reconfigured. */
	struct fs_context *fc = fs_context_for_reconfigure(sb->s_root, SB_RDONLY, SB_RDONLY);
	KASSERT_TRUE(t, !IS_ERR(fc));
	down_write(&sb->s_umount);
	KEXPECT_EQ(t, reconfigure_super(fc), -EBUSY);
	up_write(&sb->s_umount);
	put_fs_context(fc);

	KEXPECT_EQ(t, thaw_super(sb, FREEZE_HOLDER_USERSPACE), 0);
	KEXPECT_EQ(t, sb->s_writers.frozen, SB_FREEZE_COMPLETE);
	KEXPECT_TRUE(t, writes_blocked(sb));
	KEXPECT_EQ(t, thaw_super(sb, FREEZE_HOLDER_USERSPACE), -EINVAL);
	int unfreezes = ktfs_unfreeze_calls;
	KEXPECT_EQ(t, thaw_super(sb, FREEZE_HOLDER_KERNEL), 0);
	KEXPECT_EQ(t, ktfs_unfreeze_calls, unfreezes + 1);
	KEXPECT_EQ(t, sb->s_writers.frozen, SB_UNFROZEN);
	KEXPECT_FALSE(t, writes_blocked(sb));
	KEXPECT_EQ(t, atomic_read(&sb->s_active), 1);
}

void read_only_and_failed_freezes(ktest *t)
{
	instance a(&ktfs_type);
	KASSERT_EQ(t, a.err, 0);
	struct super_block *sb = a.sb;

	/* A failing freeze_fs leaves the super block unfrozen and writable. */
	ktfs_freeze_error = -EIO;
	u64 mark = ktest_log_mark();
	KEXPECT_EQ(t, freeze_super(sb, FREEZE_HOLDER_USERSPACE), -EIO);
	ktfs_freeze_error = 0;
	KEXPECT_EQ(t, ktest_logged_since(mark, "VFS:Filesystem freeze failed"), 1);
	KEXPECT_EQ(t, sb->s_writers.frozen, SB_UNFROZEN);
	KEXPECT_FALSE(t, writes_blocked(sb));
	KEXPECT_EQ(t, atomic_read(&sb->s_active), 1);

	/* Read-only: frozen at once, without the level semaphores. */
	down_write(&sb->s_umount);
	sb->s_flags |= SB_RDONLY;
	up_write(&sb->s_umount);
	int calls = ktfs_freeze_calls;
	KEXPECT_EQ(t, freeze_super(sb, FREEZE_HOLDER_USERSPACE), 0);
	KEXPECT_EQ(t, ktfs_freeze_calls, calls);
	KEXPECT_EQ(t, sb->s_writers.frozen, SB_FREEZE_COMPLETE);
	KEXPECT_FALSE(t, writes_blocked(sb));
	KEXPECT_EQ(t, thaw_super(sb, FREEZE_HOLDER_USERSPACE), 0);
	KEXPECT_EQ(t, sb->s_writers.frozen, SB_UNFROZEN);
	KEXPECT_EQ(t, atomic_read(&sb->s_active), 1);
}

void device_numbers_find_live_instances(ktest *t)
{
	instance a(&ktfs_type);
	KASSERT_EQ(t, a.err, 0);
	struct super_block *sb = user_get_super(a.sb->s_dev, false);
	KEXPECT_EQ(t, sb, a.sb);
	if (sb) {
		lockdep_assert_held_read(&sb->s_umount); /* returned locked, shared */
		drop_super(sb);
	}
	sb = user_get_super(a.sb->s_dev, true);
	KEXPECT_EQ(t, sb, a.sb);
	if (sb) {
		lockdep_assert_held_write(&sb->s_umount); /* returned locked, exclusive */
		drop_super_exclusive(sb);
	}
	KEXPECT_EQ(t, user_get_super(MKDEV(0, MINORMASK), false), nullptr);
}

void one_completion_queue_per_instance(ktest *t)
{
	instance a(&ktfs_type);
	KASSERT_EQ(t, a.err, 0);
	KEXPECT_EQ(t, sb_init_dio_done_wq(a.sb), 0);
	struct workqueue_struct *wq = a.sb->s_dio_done_wq;
	KEXPECT_TRUE(t, wq != nullptr);
	KEXPECT_EQ(t, sb_init_dio_done_wq(a.sb), 0);
	KEXPECT_EQ(t, a.sb->s_dio_done_wq, wq);
}

void the_emergency_thaw_releases_user_freezes(ktest *t)
{
	instance a(&ktfs_type);
	KASSERT_EQ(t, a.err, 0);
	KASSERT_EQ(t, freeze_super(a.sb, FREEZE_HOLDER_USERSPACE), 0);
	u64 mark = ktest_log_mark();
	emergency_thaw_all();
	flush_workqueue(system_percpu_wq);
	KEXPECT_EQ(t, ktest_logged_since(mark, "Emergency Thaw complete"), 1);
	KEXPECT_EQ(t, a.sb->s_writers.frozen, SB_UNFROZEN);
	KEXPECT_EQ(t, atomic_read(&a.sb->s_active), 1);
}

const ktest_case cases[] = {
	KTEST_CASE(nodev_mounts_get_instances_of_their_own),
	KTEST_CASE(single_instances_are_shared_unless_exclusive),
	KTEST_CASE(a_second_active_reference_drops_without_s_umount),
	KTEST_CASE(a_failed_fill_returns_its_error_and_number),
	KTEST_CASE(legacy_types_mount_through_the_adapter),
	KTEST_CASE(walks_visit_live_instances),
	KTEST_CASE(the_cache_count_follows_the_pressure),
	KTEST_CASE(freezes_stack_by_holder),
	KTEST_CASE(read_only_and_failed_freezes),
	KTEST_CASE(device_numbers_find_live_instances),
	KTEST_CASE(one_completion_queue_per_instance),
	KTEST_CASE(the_emergency_thaw_releases_user_freezes),
	{},
};

} // namespace

KTEST_SUITE(super, KTEST_LATE, cases);
