/*
 * Super blocks: allocation, finding or creating the instance for a mount
 * request, active and passive references, the s_umount protocol with its
 * three stages (born, dying, dead) and shutdown; the ready-made tree-getting
 * functions and anonymous device numbers; walks over all super blocks.
 */
#include <vorix/backing-dev.h>
#include <vorix/bug.h>
#include <vorix/cred.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/fs_context.h>
#include <vorix/idr.h>
#include <vorix/printk.h>
#include <vorix/rcupdate.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/user_namespace.h>
#include <vorix/wait_bit.h>
#include <vorix/workqueue.h>

#include <vorix/dcache.h>
#include "internal.h"

extern "C" {
LIST_HEAD(super_blocks);
DEFINE_SPINLOCK(sb_lock);
}

static const struct super_operations default_op = {};

static DEFINE_IDA(unnamed_dev_ida);

static unsigned long super_cache_scan(struct shrinker *shrink, struct shrink_control *sc);
static unsigned long super_cache_count(struct shrinker *shrink, struct shrink_control *sc);

static void destroy_super_work(struct work_struct *work)
{
	struct super_block *s = container_of(work, struct super_block, destroy_work);

	kfree(s);
}

static void destroy_super_rcu(struct callback_head *head)
{
	struct super_block *s = container_of(head, struct super_block, rcu);

	INIT_WORK(&s->destroy_work, destroy_super_work);
	queue_work(system_percpu_wq, &s->destroy_work);
}

/* Frees a record that never went on the lists. */
static void destroy_unused_super(struct super_block *s)
{
	if (!s)
		return;
	lockdep_assert_held(&s->s_umount); /* since alloc_super */
	up_write(&s->s_umount);
	list_lru_destroy(&s->s_dentry_lru);
	list_lru_destroy(&s->s_inode_lru);
	put_user_ns(s->s_user_ns);
	kfree(s->s_subtype);
	free_prealloced_shrinker(&s->s_shrink);
	/* Nobody has seen it: no grace period needed. */
	kfree(s);
}

static struct super_block *alloc_super(struct file_system_type *type, unsigned int flags,
				       struct user_namespace *user_ns)
{
	struct super_block *s = static_cast<struct super_block *>(kzalloc(sizeof(*s), GFP_KERNEL));

	if (!s)
		return nullptr;
	INIT_LIST_HEAD(&s->s_mounts);
	s->s_user_ns = get_user_ns(user_ns);
	init_rwsem(&s->s_umount);
	/* Born locked: the creator fills it before anyone else may use it. The
	 * lock goes with the record (sget hands it on); whoever receives it
	 * asserts it. */
	down_write(&s->s_umount);
	__release(&s->s_umount);
	/* CALL SITE: the security modules' sb_alloc hook; none exist, so it
	 * always allows. */
	for (int i = 0; i < SB_FREEZE_LEVELS; i++)
		init_rwsem(&s->s_writers.rw_sem[i]);
	s->s_bdi = &noop_backing_dev_info;
	s->s_flags = flags;
	if (s->s_user_ns != &init_user_ns)
		s->s_iflags |= SB_I_NODEV;
	INIT_HLIST_NODE(&s->s_instances);
	INIT_HLIST_BL_HEAD(&s->s_roots);
	mutex_init(&s->s_sync_lock);
	INIT_LIST_HEAD(&s->s_inodes);
	spin_lock_init(&s->s_inode_list_lock);
	INIT_LIST_HEAD(&s->s_inodes_wb);
	spin_lock_init(&s->s_inode_wblist_lock);
	INIT_LIST_HEAD(&s->s_list);
	s->s_count = 1;
	atomic_set(&s->s_active, 1);
	mutex_init(&s->s_vfs_rename_mutex);
	s->s_maxbytes = 0x7fffffff;
	s->s_op = &default_op;
	s->s_time_gran = 1000000000;
	s->s_time_min = S64_MIN;
	s->s_time_max = S64_MAX;

	s->s_shrink.seeks = DEFAULT_SEEKS;
	s->s_shrink.scan_objects = super_cache_scan;
	s->s_shrink.count_objects = super_cache_count;
	s->s_shrink.batch = 1024;
	s->s_shrink.flags = SHRINKER_NUMA_AWARE | SHRINKER_MEMCG_AWARE;
	if (prealloc_shrinker(&s->s_shrink, "sb-%s", type->name))
		goto fail;
	if (__list_lru_init(&s->s_dentry_lru, true, nullptr, &s->s_shrink))
		goto fail;
	if (__list_lru_init(&s->s_inode_lru, true, nullptr, &s->s_shrink))
		goto fail;
	return s;
fail:
	destroy_unused_super(s);
	return nullptr;
}

static void __put_super(struct super_block *s) REQUIRES(sb_lock)
{
	if (--s->s_count)
		return;
	list_del_init(&s->s_list);
	WARN_ON(s->s_dentry_lru.initialised);
	WARN_ON(s->s_inode_lru.initialised);
	WARN_ON(!list_empty(&s->s_mounts));
	/* CALL SITE: the security modules' sb_free hook; none exist, so there
	 * is no blob to free. */
	put_user_ns(s->s_user_ns);
	kfree(s->s_subtype);
	call_rcu(&s->rcu, destroy_super_rcu);
}

extern "C" void put_super(struct super_block *sb)
{
	spin_lock(&sb_lock);
	__put_super(sb);
	spin_unlock(&sb_lock);
}

/* The record is freed from a work item after a grace period; its type
 * reference goes now (the record keeps nothing of the type after this). */
static void put_super_and_type(struct super_block *s)
{
	struct file_system_type *type = s->s_type;

	spin_lock(&sb_lock);
	hlist_del_init(&s->s_instances);
	__put_super(s);
	spin_unlock(&sb_lock);
	put_filesystem(type);
}

extern "C" void super_wake(struct super_block *sb, unsigned int flag)
{
	WARN_ON_ONCE(flag & (flag - 1));
	/* The bit is published before the waiters look again. */
	smp_store_release(&sb->s_flags, sb->s_flags | flag);
	smp_mb();
	wake_up_var(&sb->s_flags);
}

static bool super_flags(const struct super_block *sb, unsigned int flags)
{
	return smp_load_acquire(&sb->s_flags) & flags;
}

/* Both return holding s_umount: true once the super block is born, false
 * when it is dying. */
bool super_lock_excl(struct super_block *sb) ACQUIRE(&sb->s_umount)
{
	for (;;) {
		down_write(&sb->s_umount);
		if (sb->s_flags & SB_DYING)
			return false;
		if (sb->s_flags & SB_BORN)
			return true;
		up_write(&sb->s_umount);
		wait_var_event(&sb->s_flags, super_flags(sb, SB_BORN | SB_DYING));
	}
}

bool super_lock_shared(struct super_block *sb) ACQUIRE_SHARED(&sb->s_umount)
{
	for (;;) {
		down_read(&sb->s_umount);
		if (sb->s_flags & SB_DYING)
			return false;
		if (sb->s_flags & SB_BORN)
			return true;
		up_read(&sb->s_umount);
		wait_var_event(&sb->s_flags, super_flags(sb, SB_BORN | SB_DYING));
	}
}

/* Returns holding s_umount in the mode the caller chose at run time, which
 * no annotation can say: the caller takes the lock over. */
extern "C" bool super_lock(struct super_block *sb, bool excl)
{
	bool born;

	if (excl) {
		born = super_lock_excl(sb);
		__release(&sb->s_umount);
	} else {
		born = super_lock_shared(sb);
		__release_shared(&sb->s_umount);
	}
	return born;
}

extern "C" bool grab_super(struct super_block *s) RELEASE(sb_lock) TRY_ACQUIRE(true, &s->s_umount)
{
	bool locked;

	s->s_count++;
	spin_unlock(&sb_lock);
	locked = super_lock_excl(s);
	if (locked) {
		if (atomic_inc_not_zero(&s->s_active)) {
			put_super(s);
			return true;
		}
	}
	up_write(&s->s_umount);
	put_super(s);
	return false;
}

extern "C" bool grab_super_dead(struct super_block *sb) RELEASE(sb_lock) TRY_ACQUIRE(true, &sb->s_umount)
{
	sb->s_count++;
	if (grab_super(sb)) {
		put_super(sb);
		return true;
	}
	wait_var_event(&sb->s_flags, super_flags(sb, SB_DEAD));
	put_super(sb);
	return false;
}

void kill_super_notify(struct super_block *sb)
{
	if (super_flags(sb, SB_DEAD))
		return;
	spin_lock(&sb_lock);
	hlist_del_init(&sb->s_instances);
	spin_unlock(&sb_lock);
	super_wake(sb, SB_DEAD);
}

extern "C" void deactivate_locked_super(struct super_block *s) RELEASE(&s->s_umount)
{
	struct file_system_type *fs = s->s_type;

	if (atomic_dec_and_test(&s->s_active)) {
		unregister_shrinker(&s->s_shrink);
		fs->kill_sb(s);
		/* kill_sb ends in generic_shutdown_super, which dropped it. */
		__release(&s->s_umount);
		kill_super_notify(s);
		list_lru_destroy(&s->s_dentry_lru);
		list_lru_destroy(&s->s_inode_lru);
		put_super_and_type(s);
	} else {
		up_write(&s->s_umount);
	}
}

extern "C" void deactivate_super(struct super_block *s)
{
	if (atomic_add_unless(&s->s_active, -1, 1))
		return;
	down_write(&s->s_umount);
	deactivate_locked_super(s);
}

extern "C" void generic_shutdown_super(struct super_block *sb) RELEASE(&sb->s_umount)
{
	const struct super_operations *sop = sb->s_op;

	if (sb->s_root) {
		shrink_dcache_for_umount(sb);
		sync_filesystem(sb);
		sb->s_flags &= ~SB_ACTIVE;
		/* CALL SITE: control-group write-back switches; none exist. */
		evict_inodes(sb);
		fsnotify_sb_delete(sb);
		/* CALL SITE: the security modules' sb_delete hook and the file
		 * encryption keyring; neither exists. */
		if (sb->s_dio_done_wq) {
			destroy_workqueue(sb->s_dio_done_wq);
			sb->s_dio_done_wq = nullptr;
		}
		if (sop->put_super)
			sop->put_super(sb);
		if (!list_empty(&sb->s_inodes)) {
			pr_err("VFS: Busy inodes after unmount of %s (%s)\n", sb->s_id, sb->s_type->name);
			/* CALL SITE: the inode cache's record; once it lands each
			 * remaining inode's i_op, i_sb and i_mapping get the poison
			 * value 0xf5 here, under s_inode_list_lock. */
		}
	}
	super_wake(sb, SB_DYING);
	up_write(&sb->s_umount);
	if (sb->s_bdi != &noop_backing_dev_info) {
		/* CALL SITE: the backing devices' unregister and put; no super
		 * block can own one yet. */
		sb->s_iflags &= ~SB_I_PERSB_BDI;
		sb->s_bdi = &noop_backing_dev_info;
	}
}

static int sget_match_ns(struct super_block *old, struct user_namespace *user_ns, bool exclusive,
			 struct fs_context *fc)
{
	if (exclusive) {
		if (fc)
			warnf(fc, "reusing existing filesystem not allowed");
		return -EBUSY;
	}
	if (old->s_user_ns != user_ns) {
		if (fc)
			warnf(fc, "reusing existing filesystem in another namespace not allowed");
		return -EBUSY;
	}
	return 0;
}

extern "C" struct super_block *sget_fc(struct fs_context *fc, int (*test)(struct super_block *, struct fs_context *),
				       int (*set)(struct super_block *, struct fs_context *))
{
	struct super_block *s = nullptr;
	struct super_block *old;
	struct user_namespace *user_ns = fc->global ? &init_user_ns : fc->user_ns;
	int err;

	if (user_ns != &init_user_ns && !(fc->fs_type->fs_flags & FS_USERNS_MOUNT)) {
		errorf(fc, "VFS: Mounting from non-initial user namespace is not allowed");
		return static_cast<struct super_block *>(ERR_PTR(-EPERM));
	}
retry:
	spin_lock(&sb_lock);
	if (test) {
		hlist_for_each_entry(old, &fc->fs_type->fs_supers, s_instances) {
			if (old->s_flags & SB_DEAD)
				continue;
			if (test(old, fc))
				goto share_extant_sb;
		}
	}
	if (!s) {
		spin_unlock(&sb_lock);
		s = alloc_super(fc->fs_type, fc->sb_flags, user_ns);
		if (!s)
			return static_cast<struct super_block *>(ERR_PTR(-ENOMEM));
		goto retry;
	}
	s->s_fs_info = fc->s_fs_info;
	err = set(s, fc);
	if (err) {
		s->s_fs_info = nullptr;
		spin_unlock(&sb_lock);
		destroy_unused_super(s);
		return static_cast<struct super_block *>(ERR_PTR(err));
	}
	fc->s_fs_info = nullptr;
	s->s_type = fc->fs_type;
	s->s_iflags |= fc->s_iflags;
	strscpy(s->s_id, s->s_type->name, sizeof(s->s_id));
	list_add_tail(&s->s_list, &super_blocks);
	hlist_add_head(&s->s_instances, &s->s_type->fs_supers);
	spin_unlock(&sb_lock);
	get_filesystem(s->s_type);
	register_shrinker_prepared(&s->s_shrink);
	return s;

share_extant_sb:
	err = sget_match_ns(old, user_ns, fc->exclusive, fc);
	if (err) {
		spin_unlock(&sb_lock);
		destroy_unused_super(s);
		return static_cast<struct super_block *>(ERR_PTR(err));
	}
	if (!grab_super_dead(old))
		goto retry;
	destroy_unused_super(s);
	/* Returned locked, as a new record is. */
	__release(&old->s_umount);
	return old;
}

extern "C" struct super_block *sget(struct file_system_type *type, int (*test)(struct super_block *, void *),
				    int (*set)(struct super_block *, void *), int flags,
				    void *data)
{
	struct user_namespace *user_ns = current_user_ns();
	struct super_block *s = nullptr;
	struct super_block *old;
	int err;

	if (flags & SB_SUBMOUNT)
		user_ns = &init_user_ns;
retry:
	spin_lock(&sb_lock);
	if (test) {
		hlist_for_each_entry(old, &type->fs_supers, s_instances) {
			if (old->s_flags & SB_DEAD)
				continue;
			if (!test(old, data))
				continue;
			if (user_ns != old->s_user_ns) {
				spin_unlock(&sb_lock);
				destroy_unused_super(s);
				return static_cast<struct super_block *>(ERR_PTR(-EBUSY));
			}
			if (!grab_super_dead(old))
				goto retry;
			destroy_unused_super(s);
			/* Returned locked, as a new record is. */
			__release(&old->s_umount);
			return old;
		}
	}
	if (!s) {
		spin_unlock(&sb_lock);
		s = alloc_super(type, static_cast<unsigned int>(flags) & ~SB_SUBMOUNT, user_ns);
		if (!s)
			return static_cast<struct super_block *>(ERR_PTR(-ENOMEM));
		goto retry;
	}
	err = set(s, data);
	if (err) {
		spin_unlock(&sb_lock);
		destroy_unused_super(s);
		return static_cast<struct super_block *>(ERR_PTR(err));
	}
	s->s_type = type;
	strscpy(s->s_id, type->name, sizeof(s->s_id));
	list_add_tail(&s->s_list, &super_blocks);
	hlist_add_head(&s->s_instances, &type->fs_supers);
	spin_unlock(&sb_lock);
	get_filesystem(type);
	register_shrinker_prepared(&s->s_shrink);
	return s;
}

/* Anonymous device numbers: minors 1 to 0xfffff of major 0. */

extern "C" int get_anon_bdev(dev_t *p)
{
	int dev = ida_alloc_range(&unnamed_dev_ida, 1, MINORMASK, GFP_ATOMIC);

	if (dev == -ENOSPC)
		dev = -EMFILE;
	if (dev < 0)
		return dev;
	*p = MKDEV(0, static_cast<unsigned int>(dev));
	return 0;
}

extern "C" void free_anon_bdev(dev_t dev) { ida_free(&unnamed_dev_ida, MINOR(dev)); }

extern "C" int set_anon_super(struct super_block *s, void *data) { return get_anon_bdev(&s->s_dev); }

extern "C" int set_anon_super_fc(struct super_block *sb, struct fs_context *fc) { return set_anon_super(sb, nullptr); }

extern "C" void kill_anon_super(struct super_block *sb) RELEASE(&sb->s_umount)
{
	dev_t dev = sb->s_dev;

	generic_shutdown_super(sb);
	kill_super_notify(sb);
	free_anon_bdev(dev);
}

extern "C" void kill_litter_super(struct super_block *sb) RELEASE(&sb->s_umount)
{
	if (sb->s_root)
		d_genocide(sb->s_root);
	kill_anon_super(sb);
}

extern "C" void kill_block_super(struct super_block *sb) RELEASE(&sb->s_umount)
{
	generic_shutdown_super(sb);
	/* CALL SITE: the block layer's sync_blockdev and bdev_release; no
	 * block device can be mounted yet, so s_bdev is always empty. */
	WARN_ON_ONCE(sb->s_bdev);
}

extern "C" void retire_super(struct super_block *sb)
{
	WARN_ON(!sb->s_bdev);
	down_write(&sb->s_umount);
	sb->s_iflags &= ~SB_I_PERSB_BDI;
	sb->s_iflags |= SB_I_RETIRED;
	up_write(&sb->s_umount);
}

/* Tree-getting functions for types without a device. */

static int test_single_super(struct super_block *s, struct fs_context *fc) { return 1; }

static int test_keyed_super(struct super_block *sb, struct fs_context *fc) { return sb->s_fs_info == fc->s_fs_info; }

static int vfs_get_super(struct fs_context *fc, int (*test)(struct super_block *, struct fs_context *),
			 int (*fill_super)(struct super_block *sb, struct fs_context *fc))
{
	struct super_block *sb = sget_fc(fc, test, set_anon_super_fc);
	int err;

	if (IS_ERR(sb))
		return static_cast<int>(PTR_ERR(sb));
	lockdep_assert_held(&sb->s_umount); /* sget_fc hands it over locked */
	if (!sb->s_root) {
		err = fill_super(sb, fc);
		if (err) {
			deactivate_locked_super(sb);
			return err;
		}
		sb->s_flags |= SB_ACTIVE;
	}
	fc->root = dget(sb->s_root);
	/* A tree is got with its super block locked: vfs_get_tree takes it. */
	__release(&sb->s_umount);
	return 0;
}

extern "C" int get_tree_nodev(struct fs_context *fc, int (*fill_super)(struct super_block *, struct fs_context *))
{
	return vfs_get_super(fc, nullptr, fill_super);
}

extern "C" int get_tree_single(struct fs_context *fc, int (*fill_super)(struct super_block *, struct fs_context *))
{
	return vfs_get_super(fc, test_single_super, fill_super);
}

extern "C" int get_tree_keyed(struct fs_context *fc, int (*fill_super)(struct super_block *, struct fs_context *),
			      void *key)
{
	fc->s_fs_info = key;
	return vfs_get_super(fc, test_keyed_super, fill_super);
}

static int compare_single(struct super_block *s, void *p) { return 1; }

extern "C" struct dentry *mount_nodev(struct file_system_type *fs_type, int flags, void *data,
				      int (*fill_super)(struct super_block *, void *, int))
{
	struct super_block *s = sget(fs_type, nullptr, set_anon_super, flags, nullptr);

	if (IS_ERR(s))
		return static_cast<struct dentry *>(static_cast<void *>(s));
	lockdep_assert_held(&s->s_umount); /* sget hands it over locked */
	int error = fill_super(s, data, flags & SB_SILENT ? 1 : 0);

	if (error) {
		deactivate_locked_super(s);
		return static_cast<struct dentry *>(ERR_PTR(error));
	}
	s->s_flags |= SB_ACTIVE;
	/* A mount returns its root with the super block locked. */
	__release(&s->s_umount);
	return dget(s->s_root);
}

extern "C" int reconfigure_single(struct super_block *s, int flags, void *data)
{
	struct fs_context *fc = fs_context_for_reconfigure(s->s_root, static_cast<unsigned int>(flags),
							   MF_REMOUNT_SB_MASK);
	int ret;

	if (IS_ERR(fc))
		return static_cast<int>(PTR_ERR(fc));
	ret = parse_monolithic_mount_data(fc, data);
	if (ret >= 0)
		ret = reconfigure_super(fc);
	put_fs_context(fc);
	return ret;
}

extern "C" struct dentry *mount_single(struct file_system_type *fs_type, int flags, void *data,
				       int (*fill_super)(struct super_block *, void *, int))
{
	struct super_block *s = sget(fs_type, compare_single, set_anon_super, flags, nullptr);
	int error;

	if (IS_ERR(s))
		return static_cast<struct dentry *>(static_cast<void *>(s));
	lockdep_assert_held(&s->s_umount); /* sget hands it over locked */
	if (!s->s_root) {
		error = fill_super(s, data, flags & SB_SILENT ? 1 : 0);
		if (!error)
			s->s_flags |= SB_ACTIVE;
	} else {
		error = reconfigure_single(s, flags, data);
	}
	if (unlikely(error)) {
		deactivate_locked_super(s);
		return static_cast<struct dentry *>(ERR_PTR(error));
	}
	/* A mount returns its root with the super block locked. */
	__release(&s->s_umount);
	return dget(s->s_root);
}

/* The pins' kill callbacks may need s_umount themselves. */
static void sb_kill_pins(struct super_block *sb) REQUIRES(&sb->s_umount)
{
	up_write(&sb->s_umount);
	group_pin_kill(&sb->s_pins);
	down_write(&sb->s_umount);
}

/* Reconfiguration: the common step of remount requests. The caller holds
 * s_umount of the context's super block for writing. */
int reconfigure_super(struct fs_context *fc)
{
	struct super_block *sb = fc->root->d_sb;
	bool force = fc->sb_flags & SB_FORCE;
	bool remount_ro = false;
	int retval;

	lockdep_assert_held(&sb->s_umount);

	if (fc->sb_flags_mask & ~MF_REMOUNT_SB_MASK)
		return -EINVAL;
	if (sb->s_writers.frozen != SB_UNFROZEN)
		return -EBUSY;
	/* CALL SITE: the security modules' sb_remount hook; none exist. */
	if (fc->sb_flags_mask & SB_RDONLY) {
		/* CALL SITE: the block layer's read-only device test; no block
		 * device can be mounted yet. */
		remount_ro = (fc->sb_flags & SB_RDONLY) && !sb_rdonly(sb);
	}
	if (remount_ro && !hlist_empty(&sb->s_pins)) {
		sb_kill_pins(sb);
		if (!sb->s_root)
			return 0;
		if (sb->s_writers.frozen != SB_UNFROZEN)
			return -EBUSY;
		remount_ro = !sb_rdonly(sb);
	}
	shrink_dcache_sb(sb);
	if (remount_ro) {
		if (force) {
			WRITE_ONCE(sb->s_readonly_remount, 1);
			smp_wmb();
		} else {
			retval = sb_prepare_remount_readonly(sb);
			if (retval)
				return retval;
		}
	} else if ((fc->sb_flags_mask & SB_RDONLY) && !(fc->sb_flags & SB_RDONLY) && sb_rdonly(sb)) {
		WRITE_ONCE(sb->s_readonly_remount, 1);
		smp_wmb();
	}
	if (fc->ops->reconfigure) {
		retval = fc->ops->reconfigure(fc);
		if (retval) {
			if (!force) {
				smp_wmb();
				WRITE_ONCE(sb->s_readonly_remount, 0);
				return retval;
			}
			WARN(1, "forced remount of a %s fs returned %i\n", sb->s_type->name, retval);
		}
	}
	WRITE_ONCE(sb->s_flags, (sb->s_flags & ~fc->sb_flags_mask) | (fc->sb_flags & fc->sb_flags_mask));
	smp_wmb();
	WRITE_ONCE(sb->s_readonly_remount, 0);
	return 0;
}

/* Walks over super blocks. */

/* One step of a walk: calls f on sb (born, live, with a root) with only a
 * passive reference held across it, and drops the previous record's. */
static void iterate_one(struct super_block *sb, struct super_block **prev, void (*f)(struct super_block *, void *),
			void *arg) REQUIRES(sb_lock)
{
	sb->s_count++;
	spin_unlock(&sb_lock);
	bool locked = super_lock_shared(sb);

	if (locked && sb->s_root)
		f(sb, arg);
	up_read(&sb->s_umount);
	spin_lock(&sb_lock);
	if (*prev)
		__put_super(*prev);
	*prev = sb;
}

extern "C" void iterate_supers(void (*f)(struct super_block *, void *), void *arg)
{
	struct super_block *sb, *p = nullptr;

	spin_lock(&sb_lock);
	list_for_each_entry(sb, &super_blocks, s_list) {
		if (!super_flags(sb, SB_DYING))
			iterate_one(sb, &p, f, arg);
	}
	if (p)
		__put_super(p);
	spin_unlock(&sb_lock);
}

extern "C" void iterate_supers_type(struct file_system_type *type, void (*f)(struct super_block *, void *),
				    void *arg)
{
	struct super_block *sb, *p = nullptr;

	spin_lock(&sb_lock);
	hlist_for_each_entry(sb, &type->fs_supers, s_instances)
		iterate_one(sb, &p, f, arg);
	if (p)
		__put_super(p);
	spin_unlock(&sb_lock);
}

/* The cache shrinker of each super block. */

int sysctl_vfs_cache_pressure = 100;

static unsigned long vfs_pressure_ratio(unsigned long val)
{
	unsigned long p = static_cast<unsigned long>(sysctl_vfs_cache_pressure);

	return (val / 100) * p + (val % 100) * p / 100;
}

static unsigned long super_cache_count(struct shrinker *shrink, struct shrink_control *sc)
{
	struct super_block *sb = container_of(shrink, struct super_block, s_shrink);
	unsigned long total_objects = 0;

	if (!super_flags(sb, SB_BORN))
		return 0;
	if (sb->s_op && sb->s_op->nr_cached_objects)
		total_objects = static_cast<unsigned long>(sb->s_op->nr_cached_objects(sb, sc));
	total_objects += list_lru_count_one(&sb->s_dentry_lru, sc->nid, sc->memcg);
	total_objects += list_lru_count_one(&sb->s_inode_lru, sc->nid, sc->memcg);
	if (!total_objects)
		return SHRINK_EMPTY;
	return vfs_pressure_ratio(total_objects);
}

static unsigned long super_cache_scan(struct shrinker *shrink, struct shrink_control *sc)
{
	struct super_block *sb = container_of(shrink, struct super_block, s_shrink);
	unsigned long fs_objects = 0, total_objects, freed = 0, dentries, inodes;

	if (!(sc->gfp_mask & __GFP_FS))
		return SHRINK_STOP;
	if (!super_trylock_shared(sb))
		return SHRINK_STOP;
	if (sb->s_op->nr_cached_objects)
		fs_objects = static_cast<unsigned long>(sb->s_op->nr_cached_objects(sb, sc));
	inodes = list_lru_count_one(&sb->s_inode_lru, sc->nid, sc->memcg);
	dentries = list_lru_count_one(&sb->s_dentry_lru, sc->nid, sc->memcg);
	total_objects = dentries + inodes + fs_objects + 1;
	if (!total_objects)
		total_objects = 1;
	auto share = [&](unsigned long x) {
		unsigned long n = sc->nr_to_scan;
		return (n / total_objects) * x + ((n % total_objects) * x) / total_objects;
	};
	unsigned long d = share(dentries), i = share(inodes), f = share(fs_objects);

	sc->nr_to_scan = d + 1;
	freed = prune_dcache_sb(sb, sc);
	sc->nr_to_scan = i + 1;
	freed += prune_icache_sb(sb, sc);
	if (f) {
		sc->nr_to_scan = f + 1;
		freed += static_cast<unsigned long>(sb->s_op->free_cached_objects(sb, sc));
	}
	up_read(&sb->s_umount);
	return freed;
}

bool super_trylock_shared(struct super_block *sb) TRY_ACQUIRE_SHARED(true, &sb->s_umount)
{
	if (down_read_trylock(&sb->s_umount)) {
		if (!(sb->s_flags & SB_DYING) && sb->s_root && (sb->s_flags & SB_BORN))
			return true;
		up_read(&sb->s_umount);
	}
	return false;
}

/* For tests of the shrinker's arithmetic. */
unsigned long super_cache_count_for_test(struct super_block *sb, struct shrink_control *sc)
{
	return super_cache_count(&sb->s_shrink, sc);
}

/* Freezing: every modification waits while a freeze holds the super block. */

static void sb_wake_frozen(struct super_block *sb)
{
	smp_mb();
	wake_up_var(&sb->s_writers.frozen);
}

/*
 * The freeze locks are held from a freeze to its thaw, which may come in
 * another system call or another task: these two are the only places that
 * take and drop them, and hand them over between each other.
 */
static void sb_freeze_lock(struct super_block *sb, int level)
{
	down_write(&sb->s_writers.rw_sem[level - 1]);
	__release(&sb->s_writers.rw_sem[level - 1]); /* until sb_freeze_unlock */
}

static void sb_freeze_unlock(struct super_block *sb, int level)
{
	/* Released in reverse order, 3 to 1. */
	for (level--; level >= 0; level--) {
		lockdep_assert_held(&sb->s_writers.rw_sem[level]); /* since sb_freeze_lock */
		up_write(&sb->s_writers.rw_sem[level]);
	}
}

static bool wait_for_partially_frozen(struct super_block *sb) REQUIRES(&sb->s_umount)
{
	u16 frozen = sb->s_writers.frozen;

	up_write(&sb->s_umount);
	/* CALL SITE: a killable variable wait; until it exists the wait
	 * ends only when the freeze in progress finishes or fails. */
	wait_var_event(&sb->s_writers.frozen, READ_ONCE(sb->s_writers.frozen) != frozen);
	down_write(&sb->s_umount);
	return true;
}

extern "C" int freeze_super(struct super_block *sb, enum freeze_holder who)
{
	int ret;

	atomic_inc(&sb->s_active);
	if (!super_lock_excl(sb))
		WARN(1, "Dying superblock while freezing!");
retry:
	if (sb->s_writers.frozen == SB_FREEZE_COMPLETE) {
		if (sb->s_writers.freeze_holders & who) {
			deactivate_locked_super(sb);
			return -EBUSY;
		}
		WARN_ON(sb->s_writers.freeze_holders == 0);
		/* Another holder: this one takes its share of the freeze. */
		sb->s_writers.freeze_holders |= who;
		up_write(&sb->s_umount);
		return 0;
	}
	if (sb->s_writers.frozen != SB_UNFROZEN) {
		wait_for_partially_frozen(sb);
		goto retry;
	}
	if (!(sb->s_flags & SB_BORN)) {
		/* Died before it was born: nothing to freeze, nor to hold. */
		deactivate_locked_super(sb);
		return 0;
	}
	if (sb_rdonly(sb)) {
		sb->s_writers.freeze_holders |= who;
		sb->s_writers.frozen = SB_FREEZE_COMPLETE;
		sb_wake_frozen(sb);
		up_write(&sb->s_umount);
		return 0;
	}
	sb->s_writers.frozen = SB_FREEZE_WRITE;
	/* Writers may need s_umount to finish: wait for them without it. */
	up_write(&sb->s_umount);
	sb_freeze_lock(sb, SB_FREEZE_WRITE);
	if (!super_lock_excl(sb))
		WARN(1, "Dying superblock while freezing!");
	sb->s_writers.frozen = SB_FREEZE_PAGEFAULT;
	sb_freeze_lock(sb, SB_FREEZE_PAGEFAULT);
	ret = sync_filesystem(sb);
	if (ret) {
		sb->s_writers.frozen = SB_UNFROZEN;
		sb_freeze_unlock(sb, SB_FREEZE_PAGEFAULT);
		sb_wake_frozen(sb);
		deactivate_locked_super(sb);
		return ret;
	}
	sb->s_writers.frozen = SB_FREEZE_FS;
	sb_freeze_lock(sb, SB_FREEZE_FS);
	if (sb->s_op->freeze_fs) {
		ret = sb->s_op->freeze_fs(sb);
		if (ret) {
			pr_err("VFS:Filesystem freeze failed\n");
			sb->s_writers.frozen = SB_UNFROZEN;
			sb_freeze_unlock(sb, SB_FREEZE_FS);
			sb_wake_frozen(sb);
			deactivate_locked_super(sb);
			return ret;
		}
	}
	sb->s_writers.freeze_holders |= who;
	sb->s_writers.frozen = SB_FREEZE_COMPLETE;
	sb_wake_frozen(sb);
	up_write(&sb->s_umount);
	return 0;
}

extern "C" int thaw_super_locked(struct super_block *sb, enum freeze_holder who) RELEASE(&sb->s_umount)
{
	int error;

	if (sb->s_writers.frozen != SB_FREEZE_COMPLETE || !(sb->s_writers.freeze_holders & who)) {
		up_write(&sb->s_umount);
		return -EINVAL;
	}
	if (sb->s_writers.freeze_holders & ~who) {
		sb->s_writers.freeze_holders &= ~who;
		deactivate_locked_super(sb);
		return 0;
	}
	if (sb_rdonly(sb)) {
		sb->s_writers.freeze_holders = 0;
		sb->s_writers.frozen = SB_UNFROZEN;
		sb_wake_frozen(sb);
		deactivate_locked_super(sb);
		return 0;
	}
	if (sb->s_op->unfreeze_fs) {
		error = sb->s_op->unfreeze_fs(sb);
		if (error) {
			pr_err("VFS:Filesystem thaw failed\n");
			up_write(&sb->s_umount);
			return error;
		}
	}
	sb->s_writers.freeze_holders &= ~who;
	sb->s_writers.frozen = SB_UNFROZEN;
	sb_wake_frozen(sb);
	sb_freeze_unlock(sb, SB_FREEZE_FS);
	deactivate_locked_super(sb);
	return 0;
}

extern "C" int thaw_super(struct super_block *sb, enum freeze_holder who)
{
	if (!super_lock_excl(sb))
		WARN(1, "Dying superblock while thawing!");
	return thaw_super_locked(sb, who);
}

/* Lookups by device number, and per-super-block services. */

extern "C" struct super_block *user_get_super(dev_t dev, bool excl)
{
	struct super_block *sb;

	spin_lock(&sb_lock);
	list_for_each_entry(sb, &super_blocks, s_list) {
		if (sb->s_dev != dev)
			continue;
		sb->s_count++;
		spin_unlock(&sb_lock);
		/* Returned locked in the mode asked for: drop_super or
		 * drop_super_exclusive takes the lock over. */
		if (excl) {
			if (super_lock_excl(sb) && sb->s_root) {
				__release(&sb->s_umount);
				return sb;
			}
			up_write(&sb->s_umount);
		} else {
			if (super_lock_shared(sb) && sb->s_root) {
				__release_shared(&sb->s_umount);
				return sb;
			}
			up_read(&sb->s_umount);
		}
		put_super(sb);
		return nullptr;
	}
	spin_unlock(&sb_lock);
	return nullptr;
}

extern "C" void drop_super(struct super_block *sb) RELEASE_SHARED(&sb->s_umount)
{
	up_read(&sb->s_umount);
	put_super(sb);
}

extern "C" void drop_super_exclusive(struct super_block *sb) RELEASE(&sb->s_umount)
{
	up_write(&sb->s_umount);
	put_super(sb);
}

extern "C" int sb_init_dio_done_wq(struct super_block *sb)
{
	struct workqueue_struct *old;
	struct workqueue_struct *wq = alloc_workqueue("dio/%s", WQ_MEM_RECLAIM, 0, sb->s_id);

	if (!wq)
		return -ENOMEM;
	/* Several writers may race to create it: exactly one queue stays. */
	old = cmpxchg(&sb->s_dio_done_wq, static_cast<struct workqueue_struct *>(nullptr), wq);
	if (old)
		destroy_workqueue(wq);
	return 0;
}

/* Emergency actions, started where sleeping is not allowed: each runs
 * from its own work item over every super block that is not dying. */

static void __iterate_supers(void (*f)(struct super_block *))
{
	struct super_block *sb, *p = nullptr;

	spin_lock(&sb_lock);
	list_for_each_entry(sb, &super_blocks, s_list) {
		if (super_flags(sb, SB_DYING))
			continue;
		sb->s_count++;
		spin_unlock(&sb_lock);
		f(sb);
		spin_lock(&sb_lock);
		if (p)
			__put_super(p);
		p = sb;
	}
	if (p)
		__put_super(p);
	spin_unlock(&sb_lock);
}

static void do_emergency_remount_callback(struct super_block *sb)
{
	down_write(&sb->s_umount);
	if ((sb->s_flags & SB_BORN) && sb->s_root && sb->s_bdev && !sb_rdonly(sb)) {
		struct fs_context *fc = fs_context_for_reconfigure(sb->s_root, SB_RDONLY | SB_FORCE, SB_RDONLY);

		if (!IS_ERR(fc)) {
			if (parse_monolithic_mount_data(fc, nullptr) == 0)
				(void)reconfigure_super(fc);
			put_fs_context(fc);
		}
	}
	up_write(&sb->s_umount);
}

static void do_emergency_remount(struct work_struct *work)
{
	__iterate_supers(do_emergency_remount_callback);
	kfree(work);
	printk("Emergency Remount complete\n");
}

extern "C" void emergency_remount(void)
{
	struct work_struct *work = static_cast<struct work_struct *>(kmalloc(sizeof(*work), GFP_ATOMIC));

	if (work) {
		INIT_WORK(work, do_emergency_remount);
		queue_work(system_percpu_wq, work);
	}
}

static void do_thaw_all_callback(struct super_block *sb)
{
	bool locked = super_lock_excl(sb);

	if (!locked || !atomic_inc_not_zero(&sb->s_active)) {
		up_write(&sb->s_umount);
		return;
	}
	up_write(&sb->s_umount);
	/* CALL SITE: the block layer's thaw_bdev, repeated with "Emergency
	 * Thaw on %pg" while it thaws something; no block device can be
	 * mounted yet. */
	if (super_lock_excl(sb))
		(void)thaw_super_locked(sb, FREEZE_HOLDER_USERSPACE);
	else
		up_write(&sb->s_umount);
	deactivate_super(sb);
}

static void do_thaw_all(struct work_struct *work)
{
	__iterate_supers(do_thaw_all_callback);
	kfree(work);
	pr_warn("Emergency Thaw complete\n");
}

extern "C" void emergency_thaw_all(void)
{
	struct work_struct *work = static_cast<struct work_struct *>(kmalloc(sizeof(*work), GFP_ATOMIC));

	if (work) {
		INIT_WORK(work, do_thaw_all);
		queue_work(system_percpu_wq, work);
	}
}
