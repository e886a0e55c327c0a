/*
 * Mounts: the mount records with their per-CPU reference and writer
 * counts, IDs, the mount and mountpoint hashes, lookups, write access and
 * read-only switches, and the kernel's own mounts.
 */
#include <vorix/bug.h>
#include <vorix/cpumask.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/fs_context.h>
#include <vorix/idr.h>
#include <vorix/kernfs.h>
#include <vorix/kobject.h>
#include <vorix/sysfs.h>
#include <vorix/irqflags.h>
#include <vorix/mnt_idmapping.h>
#include <vorix/mnt_namespace.h>
#include <vorix/percpu.h>
#include <vorix/preempt.h>
#include <vorix/printk.h>
#include <vorix/init.h>
#include <vorix/rculist.h>
#include <vorix/rcupdate.h>
#include <vorix/sched.h>
#include <vorix/shmem_fs.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/sysctl.h>
#include <vorix/task_work.h>
#include <vorix/workqueue.h>

#include <vorix/capability.h>
#include <vorix/cred.h>
#include <vorix/gfp.h>
#include <vorix/mm.h>
#include <vorix/timekeeping.h>
#include <vorix/kstrtox.h>
#include <vorix/memblock.h>
#include <vorix/panic.h>
#include <vorix/user_namespace.h>
#include <asm-generic/atomic64.h>

#include <vorix/fs_struct.h>
#include <vorix/fsnotify.h>
#include <vorix/namei.h>
#include <vorix/uaccess.h>
#include <uapi/vorix/fcntl.h>

#include <vorix/dcache.h>
#include "internal.h"
#include "mount.h"

extern "C" {
DEFINE_SEQLOCK(mount_lock);
DECLARE_RWSEM(namespace_sem);
u64 event; /* mount_lock or namespace_sem */
}

static DEFINE_IDA(mnt_id_ida);
static DEFINE_IDA(mnt_group_ida);
static struct kmem_cache *mnt_cache;

static int mnt_alloc_id(struct mount *mnt)
{
	int res = ida_alloc(&mnt_id_ida, GFP_KERNEL);

	if (res < 0)
		return res;
	mnt->mnt_id = res;
	return 0;
}

static void mnt_free_id(struct mount *mnt) { ida_free(&mnt_id_ida, static_cast<unsigned int>(mnt->mnt_id)); }

int mnt_alloc_group_id(struct mount *mnt)
{
	int res = ida_alloc_min(&mnt_group_ida, 1, GFP_KERNEL);

	if (res < 0)
		return res;
	mnt->mnt_group_id = res;
	return 0;
}

void mnt_release_group_id(struct mount *mnt)
{
	ida_free(&mnt_group_ida, static_cast<unsigned int>(mnt->mnt_group_id));
	mnt->mnt_group_id = 0;
}

static inline void mnt_add_count(struct mount *mnt, int n)
{
	unsigned long flags;

	local_irq_save(flags);
	this_cpu_ptr(mnt->mnt_pcp)->mnt_count += n;
	local_irq_restore(flags);
}

extern "C" int mnt_get_count(struct mount *mnt)
{
	int count = 0;
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		count += per_cpu_ptr(mnt->mnt_pcp, cpu)->mnt_count;
	return count;
}

static unsigned int mnt_get_writers(struct mount *mnt)
{
	int count = 0;
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		count += per_cpu_ptr(mnt->mnt_pcp, cpu)->mnt_writers;
	return static_cast<unsigned int>(count);
}

static struct mount *alloc_vfsmnt(const char *name)
{
	struct mount *mnt = static_cast<struct mount *>(kmem_cache_zalloc(mnt_cache, GFP_KERNEL));

	if (!mnt)
		return nullptr;
	if (mnt_alloc_id(mnt))
		goto out_free_cache;
	if (name) {
		mnt->mnt_devname = kstrdup_const(name, GFP_KERNEL_ACCOUNT);
		if (!mnt->mnt_devname)
			goto out_free_id;
	}
	mnt->mnt_pcp = alloc_percpu(struct mnt_pcp);
	if (!mnt->mnt_pcp)
		goto out_free_devname;
	this_cpu_ptr(mnt->mnt_pcp)->mnt_count = 1;
	INIT_HLIST_NODE(&mnt->mnt_hash);
	INIT_LIST_HEAD(&mnt->mnt_child);
	INIT_LIST_HEAD(&mnt->mnt_mounts);
	INIT_LIST_HEAD(&mnt->mnt_list);
	INIT_LIST_HEAD(&mnt->mnt_expire);
	INIT_LIST_HEAD(&mnt->mnt_share);
	INIT_LIST_HEAD(&mnt->mnt_slave_list);
	INIT_LIST_HEAD(&mnt->mnt_slave);
	INIT_LIST_HEAD(&mnt->mnt_instance);
	INIT_HLIST_NODE(&mnt->mnt_mp_list);
	INIT_LIST_HEAD(&mnt->mnt_umounting);
	INIT_HLIST_HEAD(&mnt->mnt_stuck_children);
	INIT_HLIST_HEAD(&mnt->mnt_pins);
	mnt->mnt.mnt_idmap = &nop_mnt_idmap;
	return mnt;

out_free_devname:
	kfree_const(mnt->mnt_devname);
out_free_id:
	mnt_free_id(mnt);
out_free_cache:
	kmem_cache_free(mnt_cache, mnt);
	return nullptr;
}

static void free_vfsmnt(struct mount *mnt)
{
	mnt_idmap_put(mnt_idmap(&mnt->mnt));
	kfree_const(mnt->mnt_devname);
	free_percpu(mnt->mnt_pcp);
	kmem_cache_free(mnt_cache, mnt);
}

static void delayed_free_vfsmnt(struct callback_head *head) { free_vfsmnt(container_of(head, struct mount, mnt_rcu)); }

/* Write access. */

extern "C" bool __mnt_is_readonly(struct vfsmount *mnt)
{
	return (mnt->mnt_flags & MNT_READ_ONLY) || sb_rdonly(mnt->mnt_sb);
}

static inline void mnt_inc_writers(struct mount *mnt) { this_cpu_ptr(mnt->mnt_pcp)->mnt_writers++; }
static inline void mnt_dec_writers(struct mount *mnt) { this_cpu_ptr(mnt->mnt_pcp)->mnt_writers--; }

static bool mnt_is_readonly(struct vfsmount *mnt)
{
	if (READ_ONCE(mnt->mnt_sb->s_readonly_remount))
		return true;
	smp_rmb();
	return __mnt_is_readonly(mnt);
}

extern "C" int __mnt_want_write(struct vfsmount *m)
{
	struct mount *mnt = real_mount(m);
	unsigned long flags;
	int ret = 0;

	preempt_disable();
	local_irq_save(flags);
	mnt_inc_writers(mnt);
	local_irq_restore(flags);
	/* The writer counts itself before it looks at the hold flag; the
	 * holder sets the flag before it sums: one of them sees the other. */
	smp_mb();
	while (READ_ONCE(mnt->mnt.mnt_flags) & MNT_HOLD_WRITERS)
		cpu_relax();
	smp_rmb();
	if (mnt_is_readonly(m)) {
		local_irq_save(flags);
		mnt_dec_writers(mnt);
		local_irq_restore(flags);
		ret = -EROFS;
	}
	preempt_enable();
	return ret;
}

extern "C" void __mnt_drop_write(struct vfsmount *mnt)
{
	unsigned long flags;

	preempt_disable();
	local_irq_save(flags);
	mnt_dec_writers(real_mount(mnt));
	local_irq_restore(flags);
	preempt_enable();
}

extern "C" int mnt_want_write(struct vfsmount *m)
{
	sb_start_write(m->mnt_sb);
	int ret = __mnt_want_write(m);

	if (ret)
		sb_end_write(m->mnt_sb);
	return ret;
}

extern "C" void mnt_drop_write(struct vfsmount *mnt)
{
	__mnt_drop_write(mnt);
	sb_end_write(mnt->mnt_sb);
}

/* A file opened for writing took its count at open: it only needs the
 * mount not to have turned read-only since. */
extern "C" int __mnt_want_write_file(struct file *file)
{
	if (file->f_mode & FMODE_WRITE_HELD)
		return __mnt_is_readonly(file->f_path.mnt) ? -EROFS : 0;
	return __mnt_want_write(file->f_path.mnt);
}

extern "C" int mnt_want_write_file(struct file *file)
{
	struct super_block *sb = file_inode(file)->i_sb;

	sb_start_write(sb);
	int ret = __mnt_want_write_file(file);
	if (ret)
		sb_end_write(sb);
	return ret;
}

extern "C" void __mnt_drop_write_file(struct file *file)
{
	if (!(file->f_mode & FMODE_WRITE_HELD))
		__mnt_drop_write(file->f_path.mnt);
}

extern "C" void mnt_drop_write_file(struct file *file)
{
	__mnt_drop_write_file(file);
	sb_end_write(file_inode(file)->i_sb);
}

static int mnt_hold_writers(struct mount *mnt) REQUIRES(mount_lock.lock)
{
	mnt->mnt.mnt_flags |= MNT_HOLD_WRITERS;
	smp_mb();
	if (mnt_get_writers(mnt) > 0)
		return -EBUSY;
	return 0;
}

static void mnt_unhold_writers(struct mount *mnt) REQUIRES(mount_lock.lock)
{
	smp_wmb();
	mnt->mnt.mnt_flags &= ~MNT_HOLD_WRITERS;
}

static int mnt_make_readonly(struct mount *mnt) REQUIRES(mount_lock.lock)
{
	int ret = mnt_hold_writers(mnt);

	if (!ret)
		mnt->mnt.mnt_flags |= MNT_READ_ONLY;
	mnt_unhold_writers(mnt);
	return ret;
}

int change_mount_ro_state(struct mount *mnt, unsigned int mnt_flags) REQUIRES(mount_lock.lock)
{
	bool readonly_request = (mnt_flags & MNT_READ_ONLY);

	if (readonly_request == __mnt_is_readonly(&mnt->mnt))
		return 0;
	if (readonly_request)
		return mnt_make_readonly(mnt);
	mnt->mnt.mnt_flags &= ~MNT_READ_ONLY;
	return 0;
}

void touch_mnt_namespace(struct mnt_namespace *ns)
{
	if (ns) {
		ns->event = ++event;
		wake_up_interruptible(&ns->poll);
	}
}

void set_mount_attributes(struct mount *mnt, unsigned int mnt_flags) REQUIRES(mount_lock.lock)
{
	mnt_flags |= static_cast<unsigned int>(mnt->mnt.mnt_flags) & ~MNT_USER_FLAGS_MASK;
	mnt->mnt.mnt_flags = static_cast<int>(mnt_flags);
	touch_mnt_namespace(mnt->mnt_ns);
}

bool can_change_locked_flags(struct mount *mnt, unsigned int mnt_flags)
{
	unsigned int fl = static_cast<unsigned int>(mnt->mnt.mnt_flags);

	if ((fl & MNT_READONLY_LOCKED) && !(mnt_flags & MNT_READ_ONLY))
		return false;
	if ((fl & MNT_NODEV_LOCKED) && !(mnt_flags & MNT_NO_DEV))
		return false;
	if ((fl & MNT_NOSUID_LOCKED) && !(mnt_flags & MNT_NO_SUID))
		return false;
	if ((fl & MNT_NOEXEC_LOCKED) && !(mnt_flags & MNT_NO_EXEC))
		return false;
	if ((fl & MNT_ATIME_LOCKED) && ((fl & MNT_ATIME_BITS) != (mnt_flags & MNT_ATIME_BITS)))
		return false;
	return true;
}

int sb_prepare_remount_readonly(struct super_block *sb)
{
	struct mount *mnt;
	int err = 0;

	if (atomic_long_read(&sb->s_remove_count))
		return -EBUSY;
	lock_mount_hash();
	list_for_each_entry(mnt, &sb->s_mounts, mnt_instance) {
		if (!(mnt->mnt.mnt_flags & MNT_READ_ONLY)) {
			err = mnt_hold_writers(mnt);
			if (err)
				break;
		}
	}
	if (!err && atomic_long_read(&sb->s_remove_count))
		err = -EBUSY;
	if (!err) {
		WRITE_ONCE(sb->s_readonly_remount, 1);
		smp_wmb();
	}
	list_for_each_entry(mnt, &sb->s_mounts, mnt_instance) {
		if (mnt->mnt.mnt_flags & MNT_HOLD_WRITERS)
			mnt->mnt.mnt_flags &= ~MNT_HOLD_WRITERS;
	}
	unlock_mount_hash();
	return err;
}

/* References and teardown. */

extern "C" struct vfsmount *mntget(struct vfsmount *mnt)
{
	if (mnt)
		mnt_add_count(real_mount(mnt), 1);
	return mnt;
}

static void cleanup_mnt(struct mount *mnt)
{
	struct hlist_node *p;
	struct mount *m;

	WARN_ON(mnt_get_writers(mnt));
	if (unlikely(!hlist_empty(&mnt->mnt_pins)))
		mnt_pin_kill(mnt);
	hlist_for_each_entry_safe(m, p, &mnt->mnt_stuck_children, mnt_umount) {
		hlist_del(&m->mnt_umount);
		mntput(&m->mnt);
	}
	fsnotify_vfsmount_delete(&mnt->mnt);
	dput(mnt->mnt.mnt_root);
	deactivate_super(mnt->mnt.mnt_sb);
	mnt_free_id(mnt);
	call_rcu(&mnt->mnt_rcu, delayed_free_vfsmnt);
}

static void __cleanup_mnt(struct callback_head *head) { cleanup_mnt(container_of(head, struct mount, mnt_rcu)); }

static LLIST_HEAD(delayed_mntput_list);

static void delayed_mntput(struct work_struct *unused)
{
	struct llist_node *node = llist_del_all(&delayed_mntput_list);
	struct mount *m, *t;

	llist_for_each_entry_safe(m, t, node, mnt_llist)
		cleanup_mnt(m);
}

/* Drained one tick after the first mount is queued. */
static DECLARE_DELAYED_WORK(delayed_mntput_work, delayed_mntput);

static struct mountpoint *unhash_mnt(struct mount *mnt);

extern "C" void mntput_no_expire(struct mount *mnt)
{
	rcu_read_lock();
	if (likely(READ_ONCE(mnt->mnt_ns))) {
		/* The tree holds a reference: this cannot be the last. */
		mnt_add_count(mnt, -1);
		rcu_read_unlock();
		return;
	}
	lock_mount_hash();
	smp_mb();
	mnt_add_count(mnt, -1);
	int count = mnt_get_count(mnt);

	if (count != 0) {
		WARN_ON(count < 0);
		rcu_read_unlock();
		unlock_mount_hash();
		return;
	}
	if (unlikely(mnt->mnt.mnt_flags & MNT_DYING)) {
		rcu_read_unlock();
		unlock_mount_hash();
		return;
	}
	mnt->mnt.mnt_flags |= MNT_DYING;
	rcu_read_unlock();
	list_del(&mnt->mnt_instance);
	if (unlikely(!list_empty(&mnt->mnt_mounts))) {
		struct mount *p, *tmp;

		list_for_each_entry_safe(p, tmp, &mnt->mnt_mounts, mnt_child) {
			put_mountpoint_locked(unhash_mnt(p));
			hlist_add_head(&p->mnt_umount, &mnt->mnt_stuck_children);
		}
	}
	unlock_mount_hash();
	release_ex_mountpoints();
	if (likely(!(mnt->mnt.mnt_flags & MNT_KERNEL_INTERNAL))) {
		struct task_struct *task = current;

		if (likely(!(task->flags & PF_KTHREAD))) {
			init_task_work(&mnt->mnt_rcu, __cleanup_mnt);
			if (!task_work_add(task, &mnt->mnt_rcu, TWA_RESUME))
				return;
		}
		if (llist_add(&mnt->mnt_llist, &delayed_mntput_list))
			schedule_delayed_work(&delayed_mntput_work, 1);
		return;
	}
	cleanup_mnt(mnt);
}

extern "C" void mntput(struct vfsmount *mnt)
{
	if (mnt) {
		struct mount *m = real_mount(mnt);

		if (unlikely(m->mnt_expiry_mark))
			WRITE_ONCE(m->mnt_expiry_mark, 0);
		mntput_no_expire(m);
	}
}

extern "C" void mnt_make_shortterm(struct vfsmount *mnt)
{
	if (mnt)
		real_mount(mnt)->mnt_ns = nullptr;
}

/* Runs the cleanup queued for kernel threads; tests call it before they
 * look at what a final mntput released. */
void flush_delayed_mntput_wait(void) { flush_delayed_work(&delayed_mntput_work); }

/* The mount and mountpoint hashes. */

static unsigned int m_hash_mask, m_hash_shift, mp_hash_mask, mp_hash_shift;
static struct hlist_head *mount_hashtable;
static struct hlist_head *mountpoint_hashtable;
static HLIST_HEAD(ex_mountpoints); /* released mountpoints awaiting their dput; mount_lock */

static inline struct hlist_head *m_hash(struct vfsmount *mnt, struct dentry *dentry)
{
	unsigned long tmp = reinterpret_cast<unsigned long>(mnt) / 64;

	tmp += reinterpret_cast<unsigned long>(dentry) / 64;
	tmp = tmp + (tmp >> m_hash_shift);
	return &mount_hashtable[tmp & m_hash_mask];
}

static inline struct hlist_head *mp_hash(struct dentry *dentry)
{
	unsigned long tmp = reinterpret_cast<unsigned long>(dentry) / 64;

	tmp = tmp + (tmp >> mp_hash_shift);
	return &mountpoint_hashtable[tmp & mp_hash_mask];
}

extern "C" struct mount *__lookup_mnt(struct vfsmount *mnt, struct dentry *dentry)
{
	struct mount *p;

	hlist_for_each_entry_rcu(p, m_hash(mnt, dentry), mnt_hash) {
		if (&p->mnt_parent->mnt == mnt && p->mnt_mountpoint == dentry)
			return p;
	}
	return nullptr;
}

extern "C" int __legitimize_mnt(struct vfsmount *bastard, unsigned seq)
{
	struct mount *mnt;

	if (read_seqretry(&mount_lock, seq))
		return 1;
	if (!bastard)
		return 0;
	mnt = real_mount(bastard);
	mnt_add_count(mnt, 1);
	smp_mb();
	if (likely(!read_seqretry(&mount_lock, seq)))
		return 0;
	if (bastard->mnt_flags & MNT_SYNC_UNMOUNTED) {
		mnt_add_count(mnt, -1);
		return 1;
	}
	lock_mount_hash();
	if (unlikely(bastard->mnt_flags & MNT_DYING)) {
		mnt_add_count(mnt, -1);
		unlock_mount_hash();
		return 1;
	}
	unlock_mount_hash();
	return -1;
}

extern "C" bool legitimize_mnt(struct vfsmount *bastard, unsigned seq)
{
	int res = __legitimize_mnt(bastard, seq);

	if (likely(!res))
		return true;
	if (unlikely(res < 0)) {
		rcu_read_unlock();
		mntput(bastard);
		rcu_read_lock();
	}
	return false;
}

extern "C" struct vfsmount *lookup_mnt(const struct path *path)
{
	struct mount *child_mnt;
	struct vfsmount *m;
	unsigned seq;

	rcu_read_lock();
	do {
		seq = read_seqbegin(&mount_lock);
		child_mnt = __lookup_mnt(path->mnt, path->dentry);
		m = child_mnt ? &child_mnt->mnt : nullptr;
	} while (!legitimize_mnt(m, seq));
	rcu_read_unlock();
	return m;
}

/* Drops a use of a mountpoint under mount_lock. The last one unhashes the
 * record and parks it on `list`; its dentry reference is dropped (which may
 * sleep) once the locks are released. */
static void __put_mountpoint(struct mountpoint *mp, struct hlist_head *list)
{
	if (!--mp->m_count) {
		struct dentry *dentry = mp->m_dentry;

		BUG_ON(!hlist_empty(&mp->m_list));
		spin_lock(&dentry->d_lock);
		dentry->d_flags &= ~DENTRY_MOUNTED;
		spin_unlock(&dentry->d_lock);
		hlist_del(&mp->m_hash);
		hlist_add_head(&mp->m_hash, list);
	}
}

void put_mountpoint_locked(struct mountpoint *mp) { __put_mountpoint(mp, &ex_mountpoints); }

static void release_mountpoints(struct hlist_head *list)
{
	struct mountpoint *mp;
	struct hlist_node *n;

	hlist_for_each_entry_safe(mp, n, list, m_hash) {
		hlist_del(&mp->m_hash);
		dput(mp->m_dentry);
		kfree(mp);
	}
}

/* Releases the mountpoints parked since the last call; no locks held. */
void release_ex_mountpoints(void)
{
	HLIST_HEAD(list);

	read_seqlock_excl(&mount_lock);
	hlist_move_list(&ex_mountpoints, &list);
	read_sequnlock_excl(&mount_lock);
	release_mountpoints(&list);
}

/* The mountpoint of a dentry, with a use taken; mount_lock held. */
static struct mountpoint *lookup_mountpoint(struct dentry *dentry)
{
	struct mountpoint *mp;

	hlist_for_each_entry(mp, mp_hash(dentry), m_hash) {
		if (mp->m_dentry == dentry) {
			mp->m_count++;
			return mp;
		}
	}
	return nullptr;
}

struct mountpoint *get_mountpoint(struct dentry *dentry)
{
	struct mountpoint *mp = nullptr, *n = nullptr;

	for (;;) {
		if (d_mountpoint(dentry)) {
			if (d_unlinked(dentry)) {
				mp = static_cast<struct mountpoint *>(ERR_PTR(-ENOENT));
				break;
			}
			read_seqlock_excl(&mount_lock);
			mp = lookup_mountpoint(dentry);
			read_sequnlock_excl(&mount_lock);
			if (mp)
				break;
		}
		if (!n) {
			n = static_cast<struct mountpoint *>(kmalloc(sizeof(*n), GFP_KERNEL));
			if (!n)
				return static_cast<struct mountpoint *>(ERR_PTR(-ENOMEM));
		}
		/* Another task that marked the dentry first has its record in
		 * the hash by the time the flag shows: look again. */
		int ret = d_set_mounted(dentry);
		if (ret == -EBUSY)
			continue;
		if (ret) {
			mp = static_cast<struct mountpoint *>(ERR_PTR(ret));
			break;
		}
		read_seqlock_excl(&mount_lock);
		n->m_dentry = dget(dentry);
		n->m_count = 1;
		hlist_add_head(&n->m_hash, mp_hash(dentry));
		INIT_HLIST_HEAD(&n->m_list);
		read_sequnlock_excl(&mount_lock);
		mp = n;
		n = nullptr;
		break;
	}
	kfree(n);
	return mp;
}

void put_mountpoint(struct mountpoint *mp)
{
	read_seqlock_excl(&mount_lock);
	__put_mountpoint(mp, &ex_mountpoints);
	read_sequnlock_excl(&mount_lock);
}

static void umount_mnt(struct mount *mnt)
{
	put_mountpoint_locked(unhash_mnt(mnt));
}

static struct mountpoint *unhash_mnt(struct mount *mnt)
{
	struct mountpoint *mp;

	mnt->mnt_parent = mnt;
	mnt->mnt_mountpoint = mnt->mnt.mnt_root;
	list_del_init(&mnt->mnt_child);
	hlist_del_init_rcu(&mnt->mnt_hash);
	hlist_del_init(&mnt->mnt_mp_list);
	mp = mnt->mnt_mp;
	mnt->mnt_mp = nullptr;
	return mp;
}

void mnt_set_mountpoint(struct mount *mnt, struct mountpoint *mp, struct mount *child_mnt)
{
	mp->m_count++;
	mnt_add_count(mnt, 1);
	child_mnt->mnt_mountpoint = mp->m_dentry;
	child_mnt->mnt_parent = mnt;
	child_mnt->mnt_mp = mp;
	hlist_add_head(&child_mnt->mnt_mp_list, &mp->m_list);
}

static void __attach_mnt(struct mount *mnt, struct mount *parent)
{
	hlist_add_head_rcu(&mnt->mnt_hash, m_hash(&parent->mnt, mnt->mnt_mountpoint));
	list_add_tail(&mnt->mnt_child, &parent->mnt_mounts);
}

void attach_mnt(struct mount *mnt, struct mount *parent, struct mountpoint *mp)
{
	mnt_set_mountpoint(parent, mp, mnt);
	__attach_mnt(mnt, parent);
}

/* Pre-order successor of p inside root's subtree, or null at the end. */
extern "C" struct mount *next_mnt(struct mount *p, struct mount *root)
{
	struct list_head *next = p->mnt_mounts.next;

	if (next == &p->mnt_mounts) {
		for (;;) {
			if (p == root)
				return nullptr;
			next = p->mnt_child.next;
			if (next != &p->mnt_parent->mnt_mounts)
				break;
			p = p->mnt_parent;
		}
	}
	return list_entry(next, struct mount, mnt_child);
}

struct mount *skip_mnt_tree(struct mount *p)
{
	struct list_head *prev = p->mnt_mounts.prev;

	while (prev != &p->mnt_mounts) {
		p = list_entry(prev, struct mount, mnt_child);
		prev = p->mnt_mounts.prev;
	}
	return p;
}

/* Tree changes: namespace_sem (write) around them, mount_lock inside. */

static HLIST_HEAD(unmounted); /* mounts awaiting their final put; namespace_sem */

void namespace_lock(void) { down_write(&namespace_sem); }

void namespace_unlock(void)
{
	struct hlist_head head;
	struct hlist_node *p;
	struct mount *m;
	HLIST_HEAD(mps);

	hlist_move_list(&unmounted, &head);
	read_seqlock_excl(&mount_lock);
	hlist_move_list(&ex_mountpoints, &mps);
	read_sequnlock_excl(&mount_lock);
	up_write(&namespace_sem);
	release_mountpoints(&mps);
	if (likely(hlist_empty(&head)))
		return;
	/* No lockless walker may still be inside them. */
	synchronize_rcu_expedited();
	hlist_for_each_entry_safe(m, p, &head, mnt_umount) {
		hlist_del(&m->mnt_umount);
		mntput(&m->mnt);
	}
}

void __touch_mnt_namespace(struct mnt_namespace *ns)
{
	if (ns && ns->event != event) {
		ns->event = event;
		wake_up_interruptible(&ns->poll);
	}
}

/* Hangs a prepared tree (m and the mounts on its mnt_list ring) into the
 * namespace of its parent. */
void commit_tree(struct mount *mnt)
{
	struct mount *parent = mnt->mnt_parent;
	struct mount *m;
	LIST_HEAD(head);
	struct mnt_namespace *n = parent->mnt_ns;

	BUG_ON(parent == mnt);
	list_add_tail(&head, &mnt->mnt_list);
	list_for_each_entry(m, &head, mnt_list)
		m->mnt_ns = n;
	list_splice(&head, n->list.prev);
	n->mounts += n->pending_mounts;
	n->pending_mounts = 0;
	__attach_mnt(mnt, parent);
	touch_mnt_namespace(n);
}

struct mount *clone_mnt(struct mount *old, struct dentry *root, int flag)
{
	struct super_block *sb = old->mnt.mnt_sb;
	struct mount *mnt = alloc_vfsmnt(old->mnt_devname);
	int err;

	if (!mnt)
		return static_cast<struct mount *>(ERR_PTR(-ENOMEM));
	if (flag & (COPY_AS_SLAVE | COPY_PRIVATE | COPY_SHARED_AS_SLAVE))
		mnt->mnt_group_id = 0;
	else
		mnt->mnt_group_id = old->mnt_group_id;
	if ((flag & COPY_MAKE_SHARED) && !mnt->mnt_group_id) {
		err = mnt_alloc_group_id(mnt);
		if (err) {
			mnt_free_id(mnt);
			free_vfsmnt(mnt);
			return static_cast<struct mount *>(ERR_PTR(err));
		}
	}
	mnt->mnt.mnt_flags = old->mnt.mnt_flags &
			     ~(MNT_UNMOUNTING | MNT_PROP_MARK | MNT_KERNEL_INTERNAL | MNT_HOLD_WRITERS);
	atomic_inc(&sb->s_active);
	mnt->mnt.mnt_idmap = mnt_idmap_get(mnt_idmap(&old->mnt));
	mnt->mnt.mnt_sb = sb;
	mnt->mnt.mnt_root = dget(root);
	mnt->mnt_mountpoint = mnt->mnt.mnt_root;
	mnt->mnt_parent = mnt;
	lock_mount_hash();
	list_add_tail(&mnt->mnt_instance, &sb->s_mounts);
	unlock_mount_hash();

	if ((flag & COPY_AS_SLAVE) || ((flag & COPY_SHARED_AS_SLAVE) && IS_MNT_SHARED(old))) {
		list_add(&mnt->mnt_slave, &old->mnt_slave_list);
		mnt->mnt_master = old;
		mnt->mnt.mnt_flags &= ~MNT_IS_SHARED;
	} else if (!(flag & COPY_PRIVATE)) {
		if ((flag & COPY_MAKE_SHARED) || IS_MNT_SHARED(old))
			list_add(&mnt->mnt_share, &old->mnt_share);
		if (old->mnt_master)
			list_add(&mnt->mnt_slave, &old->mnt_slave);
		mnt->mnt_master = old->mnt_master;
	} else {
		mnt->mnt.mnt_flags &= ~MNT_IS_SHARED;
	}
	if (flag & COPY_MAKE_SHARED) {
		mnt->mnt.mnt_flags &= ~MNT_IS_UNBINDABLE;
		mnt->mnt.mnt_flags |= MNT_IS_SHARED;
	}
	if ((flag & COPY_EXPIRE_LIST) && !list_empty(&old->mnt_expire))
		list_add(&mnt->mnt_expire, &old->mnt_expire);
	return mnt;
}

/* Whether the unmount of p also cuts it from its parent. */
static bool disconnect_mount(struct mount *mnt, enum umount_tree_flags how)
{
	if (how & UMOUNT_SYNC)
		return true;
	if (!mnt_has_parent(mnt))
		return true;
	if (!(mnt->mnt_parent->mnt.mnt_flags & MNT_UNMOUNTING))
		return true;
	if (how & UMOUNT_CONNECTED)
		return false;
	if (mnt->mnt.mnt_flags & MNT_LOCKED_IN)
		return false;
	return true;
}

void umount_tree(struct mount *mnt, enum umount_tree_flags how) REQUIRES(mount_lock.lock)
{
	LIST_HEAD(tmp_list);
	struct mount *p;

	if (how & UMOUNT_PROPAGATE)
		propagate_mount_unlock(mnt);
	for (p = mnt; p; p = next_mnt(p, mnt)) {
		WARN_ON_ONCE(p->mnt.mnt_flags & MNT_UNMOUNTING);
		p->mnt.mnt_flags |= MNT_UNMOUNTING;
		list_move(&p->mnt_list, &tmp_list);
	}
	/* Hidden from walks before anything is taken apart. */
	list_for_each_entry(p, &tmp_list, mnt_list)
		list_del_init(&p->mnt_child);
	if (how & UMOUNT_PROPAGATE)
		propagate_umount(&tmp_list);

	while (!list_empty(&tmp_list)) {
		struct mnt_namespace *ns;
		bool disconnect;

		p = list_first_entry(&tmp_list, struct mount, mnt_list);
		list_del_init(&p->mnt_expire);
		list_del_init(&p->mnt_list);
		ns = p->mnt_ns;
		if (ns) {
			ns->mounts--;
			__touch_mnt_namespace(ns);
		}
		p->mnt_ns = nullptr;
		if (how & UMOUNT_SYNC)
			p->mnt.mnt_flags |= MNT_SYNC_UNMOUNTED;
		disconnect = disconnect_mount(p, how);
		if (mnt_has_parent(p)) {
			mnt_add_count(p->mnt_parent, -1);
			if (!disconnect)
				list_add_tail(&p->mnt_child, &p->mnt_parent->mnt_mounts);
			else
				umount_mnt(p);
		}
		change_mnt_propagation(p, MF_PRIVATE);
		if (disconnect)
			hlist_add_head(&p->mnt_umount, &unmounted);
	}
}

struct mount *copy_tree(struct mount *src_root, struct dentry *dentry, int flag)
{
	struct mount *res, *src_parent, *src_root_child, *src_mnt, *dst_parent, *dst_mnt;

	if (!(flag & COPY_UNBINDABLE) && IS_MNT_UNBINDABLE(src_root))
		return static_cast<struct mount *>(ERR_PTR(-EINVAL));
	if (!(flag & COPY_NS_FILES) && is_mnt_ns_file(dentry))
		return static_cast<struct mount *>(ERR_PTR(-EINVAL));
	res = dst_mnt = clone_mnt(src_root, dentry, flag);
	if (IS_ERR(dst_mnt))
		return dst_mnt;
	src_parent = src_root;
	dst_mnt->mnt_mountpoint = src_root->mnt_mountpoint;

	list_for_each_entry(src_root_child, &src_root->mnt_mounts, mnt_child) {
		if (!is_subdir(src_root_child->mnt_mountpoint, dentry))
			continue;
		for (src_mnt = src_root_child; src_mnt; src_mnt = next_mnt(src_mnt, src_root_child)) {
			if (!(flag & COPY_UNBINDABLE) && IS_MNT_UNBINDABLE(src_mnt)) {
				if (src_mnt->mnt.mnt_flags & MNT_LOCKED_IN) {
					dst_mnt = static_cast<struct mount *>(ERR_PTR(-EPERM));
					goto out;
				}
				src_mnt = skip_mnt_tree(src_mnt);
				continue;
			}
			if (!(flag & COPY_NS_FILES) && is_mnt_ns_file(src_mnt->mnt.mnt_root)) {
				src_mnt = skip_mnt_tree(src_mnt);
				continue;
			}
			while (src_parent != src_mnt->mnt_parent) {
				src_parent = src_parent->mnt_parent;
				dst_mnt = dst_mnt->mnt_parent;
			}
			src_parent = src_mnt;
			dst_parent = dst_mnt;
			dst_mnt = clone_mnt(src_mnt, src_mnt->mnt.mnt_root, flag);
			if (IS_ERR(dst_mnt))
				goto out;
			lock_mount_hash();
			list_add_tail(&dst_mnt->mnt_list, &res->mnt_list);
			attach_mnt(dst_mnt, dst_parent, src_parent->mnt_mp);
			unlock_mount_hash();
		}
	}
	return res;
out:
	if (res) {
		lock_mount_hash();
		umount_tree(res, UMOUNT_SYNC);
		unlock_mount_hash();
	}
	return dst_mnt;
}

void lock_mnt_tree(struct mount *mnt)
{
	for (struct mount *p = mnt; p; p = next_mnt(p, mnt)) {
		int flags = p->mnt.mnt_flags | MNT_ATIME_LOCKED;

		if (flags & MNT_READ_ONLY)
			flags |= MNT_READONLY_LOCKED;
		if (flags & MNT_NO_DEV)
			flags |= MNT_NODEV_LOCKED;
		if (flags & MNT_NO_SUID)
			flags |= MNT_NOSUID_LOCKED;
		if (flags & MNT_NO_EXEC)
			flags |= MNT_NOEXEC_LOCKED;
		/* Automounts stay unlockable. */
		if (list_empty(&p->mnt_expire))
			flags |= MNT_LOCKED_IN;
		p->mnt.mnt_flags = flags;
	}
}

static void cleanup_group_ids(struct mount *mnt, struct mount *end)
{
	for (struct mount *p = mnt; p != end; p = next_mnt(p, mnt)) {
		if (p->mnt_group_id && !IS_MNT_SHARED(p))
			mnt_release_group_id(p);
	}
}

int invent_group_ids(struct mount *mnt, bool recurse)
{
	for (struct mount *p = mnt; p; p = recurse ? next_mnt(p, mnt) : nullptr) {
		if (!p->mnt_group_id && !IS_MNT_SHARED(p)) {
			int err = mnt_alloc_group_id(p);

			if (err) {
				cleanup_group_ids(mnt, p);
				return err;
			}
		}
	}
	return 0;
}

int count_mounts(struct mnt_namespace *ns, struct mount *mnt)
{
	unsigned int max = static_cast<unsigned int>(READ_ONCE(sysctl_mount_max));
	unsigned int mounts = 0;

	if (ns->mounts >= max)
		return -ENOSPC;
	max -= ns->mounts;
	if (ns->pending_mounts >= max)
		return -ENOSPC;
	max -= ns->pending_mounts;
	for (struct mount *p = mnt; p; p = next_mnt(p, mnt))
		mounts++;
	if (mounts > max)
		return -ENOSPC;
	ns->pending_mounts += mounts;
	return 0;
}

/* Moves a mounted mnt onto mp of parent; the old mountpoint and the old
 * parent's reference go. */
static void mnt_change_mountpoint(struct mount *parent, struct mountpoint *mp, struct mount *mnt)
	REQUIRES(mount_lock.lock)
{
	struct mountpoint *old_mp = mnt->mnt_mp;
	struct mount *old_parent = mnt->mnt_parent;

	list_del_init(&mnt->mnt_child);
	hlist_del_init(&mnt->mnt_mp_list);
	hlist_del_init_rcu(&mnt->mnt_hash);
	attach_mnt(mnt, parent, mp);
	put_mountpoint_locked(old_mp);
	mnt_add_count(old_parent, -1);
}

/*
 * Attaches source's tree at dest_mp of top or, with MNT_TREE_BENEATH,
 * between top and what top sits on (top then sits on source's root). A
 * moved tree keeps its old mountpoint record for the caller to put. No
 * propagation: no mount is shared before propagation exists.
 */
int attach_recursive_mnt(struct mount *source_mnt, struct mount *top_mnt, struct mountpoint *dest_mp,
			 unsigned int flags)
{
	struct mnt_namespace *ns = top_mnt->mnt_ns;
	bool moving = flags & MNT_TREE_MOVE;
	bool beneath = flags & MNT_TREE_BENEATH;
	struct mountpoint *smp;
	int err = 0;

	/* Where top goes when source slips in beneath it. */
	smp = get_mountpoint(source_mnt->mnt.mnt_root);
	if (IS_ERR(smp))
		return static_cast<int>(PTR_ERR(smp));
	if (!moving) {
		err = count_mounts(ns, source_mnt);
		if (err)
			goto out;
	}
	/* CALL SITE: mount propagation's propagate_mnt for a shared
	 * destination; no mount can be shared before it exists. */
	lock_mount_hash();
	if (moving) {
		unhash_mnt(source_mnt);
		if (beneath) {
			mnt_set_mountpoint(top_mnt->mnt_parent, top_mnt->mnt_mp, source_mnt);
			__attach_mnt(source_mnt, source_mnt->mnt_parent);
			mnt_change_mountpoint(source_mnt, smp, top_mnt);
		} else {
			attach_mnt(source_mnt, top_mnt, dest_mp);
		}
		touch_mnt_namespace(source_mnt->mnt_ns);
	} else {
		if (source_mnt->mnt_ns) {
			/* An anonymous namespace's tree: the caller frees it. */
			list_del_init(&source_mnt->mnt_ns->list);
		}
		if (beneath) {
			mnt_set_mountpoint(top_mnt->mnt_parent, top_mnt->mnt_mp, source_mnt);
			mnt_change_mountpoint(source_mnt, smp, top_mnt);
		} else {
			mnt_set_mountpoint(top_mnt, dest_mp, source_mnt);
		}
		commit_tree(source_mnt);
	}
	put_mountpoint_locked(smp);
	unlock_mount_hash();
	return 0;
out:
	ns->pending_mounts = 0;
	put_mountpoint(smp);
	return err;
}

int graft_tree(struct mount *mnt, struct mount *p, struct mountpoint *mp)
{
	if (mnt->mnt.mnt_sb->s_flags & SB_NOUSER)
		return -EINVAL;
	if (d_is_dir(mp->m_dentry) != d_is_dir(mnt->mnt.mnt_root))
		return -ENOTDIR;
	return attach_recursive_mnt(mnt, p, mp, 0);
}

/* Whether a mount sits on path; a look that raced with a tree change is
 * repeated under the lock. */
static bool path_overmounted(const struct path *path)
{
	bool over;

	rcu_read_lock();
	unsigned seq = read_seqbegin(&mount_lock);
	over = __lookup_mnt(path->mnt, path->dentry);
	bool moved = read_seqretry(&mount_lock, seq);
	rcu_read_unlock();
	if (likely(!moved))
		return over;
	read_seqlock_excl(&mount_lock);
	over = __lookup_mnt(path->mnt, path->dentry);
	read_sequnlock_excl(&mount_lock);
	return over;
}

/* Drops the mountpoint of a tree change and the locks around it: the
 * mount-point directory's inode lock and namespace_sem. */
static void unlock_mount(struct mountpoint *mp) RELEASE(namespace_sem)
{
	struct inode *inode = mp->m_dentry->d_inode;

	lockdep_assert_held(&inode->i_rwsem); /* since lock_mount */
	read_seqlock_excl(&mount_lock);
	put_mountpoint_locked(mp);
	read_sequnlock_excl(&mount_lock);
	namespace_unlock();
	inode_unlock(inode);
}

/*
 * Locks the place a tree goes to and returns its counted mountpoint, with
 * the directory's inode lock and namespace_sem held. Mounts stacked on the
 * path are followed to the top one (path is updated, its references with
 * it). With beneath, the place is under path's top mount: the mount point
 * that mount sits on. Nothing is held on an error. The caller asserts
 * namespace_sem; unlock_mount drops both locks.
 */
static struct mountpoint *do_lock_mount(struct path *path, bool beneath)
{
	struct path under = {};
	struct mountpoint *mp = static_cast<struct mountpoint *>(ERR_PTR(-ENOENT));
	struct dentry *dentry;

	for (;;) {
		struct mount *m = real_mount(path->mnt);

		if (beneath) {
			path_put(&under);
			read_seqlock_excl(&mount_lock);
			under.mnt = mntget(&m->mnt_parent->mnt);
			under.dentry = dget(m->mnt_mountpoint);
			read_sequnlock_excl(&mount_lock);
			dentry = under.dentry;
		} else {
			dentry = path->dentry;
		}
		inode_lock(dentry->d_inode);
		namespace_lock();
		if (unlikely(cant_mount(dentry) || !is_mounted(path->mnt)))
			break;
		if (beneath && unlikely(m->mnt_mountpoint != dentry || &m->mnt_parent->mnt != under.mnt)) {
			/* The top mount moved meanwhile. */
			namespace_unlock();
			inode_unlock(dentry->d_inode);
			continue;
		}
		struct vfsmount *top = lookup_mnt(path);

		if (unlikely(top)) {
			namespace_unlock();
			inode_unlock(dentry->d_inode);
			path_put(path);
			path->mnt = top;
			path->dentry = dget(top->mnt_root);
			continue;
		}
		mp = get_mountpoint(dentry);
		if (IS_ERR(mp))
			break;
		/* The tree keeps what under refers to while namespace_sem is
		 * held, so these are not the last references. */
		path_put(&under);
		/* Returned locked, for unlock_mount. */
		__release(&dentry->d_inode->i_rwsem);
		__release(&namespace_sem);
		return mp;
	}
	namespace_unlock();
	inode_unlock(dentry->d_inode);
	path_put(&under);
	return mp;
}

static struct mountpoint *lock_mount(struct path *path) { return do_lock_mount(path, false); }

int do_add_mount(struct mount *newmnt, struct mountpoint *mp, const struct path *path, int mnt_flags)
{
	struct mount *parent = real_mount(path->mnt);

	mnt_flags &= ~static_cast<int>(MNT_KERNEL_FLAGS_MASK);
	if (unlikely(!check_mnt(parent))) {
		/* Only automounts go on mounts outside the caller's
		 * namespace, and only while their parent is mounted. */
		if (!(mnt_flags & MNT_AUTO_SHRINK) || !is_mounted(path->mnt))
			return -EINVAL;
	}
	if (path->mnt->mnt_sb == newmnt->mnt.mnt_sb && path_mounted(path))
		return -EBUSY;
	if (d_is_symlink(newmnt->mnt.mnt_root))
		return -EINVAL;
	newmnt->mnt.mnt_flags = mnt_flags;
	return graft_tree(newmnt, parent, mp);
}

/* Takes everything off a dentry that goes away, in every namespace. */
void __detach_mounts(struct dentry *dentry)
{
	struct mountpoint *mp;

	namespace_lock();
	lock_mount_hash();
	mp = lookup_mountpoint(dentry);
	if (mp) {
		d_drop(dentry);
		event++;
		while (!hlist_empty(&mp->m_list)) {
			struct mount *mnt = hlist_entry(mp->m_list.first, struct mount, mnt_mp_list);

			if (mnt->mnt.mnt_flags & MNT_UNMOUNTING) {
				umount_mnt(mnt);
				hlist_add_head(&mnt->mnt_umount, &unmounted);
			} else {
				umount_tree(mnt, UMOUNT_CONNECTED);
			}
		}
		put_mountpoint_locked(mp);
	}
	unlock_mount_hash();
	namespace_unlock();
}

/*
 * Attaches what an automount made. The walk passes two references: one
 * that the tree keeps and one dropped here. Another task that attached
 * first wins quietly: this result is dropped and the walk follows the
 * mount already there.
 */
int finish_automount(struct vfsmount *m, const struct path *path)
{
	struct dentry *dentry = path->dentry;
	struct mountpoint *mp;
	struct mount *mnt;
	int err;

	if (!m)
		return 0;
	if (IS_ERR(m))
		return static_cast<int>(PTR_ERR(m));
	mnt = real_mount(m);
	WARN_ON(mnt_get_count(mnt) < 2);

	if (m->mnt_sb == path->mnt->mnt_sb && m->mnt_root == dentry) {
		err = -ELOOP;
		goto discard;
	}
	inode_lock(dentry->d_inode);
	namespace_lock();
	if (unlikely(cant_mount(dentry))) {
		err = -ENOENT;
		goto discard_locked;
	}
	if (path_overmounted(path)) {
		err = 0;
		goto discard_locked;
	}
	mp = get_mountpoint(dentry);
	if (IS_ERR(mp)) {
		err = static_cast<int>(PTR_ERR(mp));
		goto discard_locked;
	}
	err = do_add_mount(mnt, mp, path, path->mnt->mnt_flags | MNT_AUTO_SHRINK);
	/* unlock_mount drops the directory's lock through mp. */
	__release(&dentry->d_inode->i_rwsem);
	unlock_mount(mp);
	if (unlikely(err))
		goto discard;
	mntput(m);
	return 0;

discard_locked:
	namespace_unlock();
	inode_unlock(dentry->d_inode);
discard:
	if (!list_empty(&mnt->mnt_expire)) {
		namespace_lock();
		list_del_init(&mnt->mnt_expire);
		namespace_unlock();
	}
	mntput(m);
	mntput(m);
	return err;
}

/* The last close of a file that held a detached tree: the tree goes with
 * its anonymous namespace; a tree attached meanwhile stays. */
extern "C" void dissolve_on_fput(struct vfsmount *mnt)
{
	struct mnt_namespace *ns = nullptr;

	namespace_lock();
	lock_mount_hash();
	if (is_mounted(mnt) && is_anon_ns(real_mount(mnt)->mnt_ns)) {
		ns = real_mount(mnt)->mnt_ns;
		umount_tree(real_mount(mnt), UMOUNT_CONNECTED);
	}
	unlock_mount_hash();
	namespace_unlock();
	if (ns)
		free_mnt_ns(ns);
}

extern "C" void drop_collected_mounts(struct vfsmount *mnt)
{
	namespace_lock();
	lock_mount_hash();
	umount_tree(real_mount(mnt), static_cast<enum umount_tree_flags>(0));
	unlock_mount_hash();
	namespace_unlock();
}

extern "C" int iterate_mounts(int (*f)(struct vfsmount *, void *), void *arg, struct vfsmount *root)
{
	struct mount *mnt;
	int res = f(root, arg);

	if (res)
		return res;
	list_for_each_entry(mnt, &real_mount(root)->mnt_list, mnt_list) {
		res = f(&mnt->mnt, arg);
		if (res)
			return res;
	}
	return 0;
}

extern "C" int may_umount_tree(struct vfsmount *m)
{
	struct mount *mnt = real_mount(m);
	int actual_refs = 0, minimum_refs = 0;

	read_seqlock_excl(&mount_lock);
	for (struct mount *p = mnt; p; p = next_mnt(p, mnt)) {
		actual_refs += mnt_get_count(p);
		minimum_refs += 2;
	}
	read_sequnlock_excl(&mount_lock);
	return actual_refs > minimum_refs ? 0 : 1;
}

extern "C" int may_umount(struct vfsmount *mnt)
{
	int ret = 1;

	down_read(&namespace_sem);
	lock_mount_hash();
	if (propagate_mount_busy(real_mount(mnt), 2))
		ret = 0;
	unlock_mount_hash();
	up_read(&namespace_sem);
	return ret;
}

extern "C" struct vfsmount *mnt_clone_internal(const struct path *path)
{
	struct mount *p = clone_mnt(real_mount(path->mnt), path->dentry, COPY_PRIVATE);

	if (IS_ERR(p))
		return static_cast<struct vfsmount *>(static_cast<void *>(p));
	p->mnt.mnt_flags |= MNT_KERNEL_INTERNAL;
	return &p->mnt;
}

void mnt_set_expiry(struct vfsmount *mnt, struct list_head *expiry_list)
{
	namespace_lock();
	list_add_tail(&real_mount(mnt)->mnt_expire, expiry_list);
	namespace_unlock();
}

void mark_mounts_for_expiry(struct list_head *mounts)
{
	struct mount *mnt, *next;
	LIST_HEAD(graveyard);

	if (list_empty(mounts))
		return;
	namespace_lock();
	lock_mount_hash();
	list_for_each_entry_safe(mnt, next, mounts, mnt_expire) {
		if (!xchg(&mnt->mnt_expiry_mark, 1) || propagate_mount_busy(mnt, 1))
			continue;
		list_move(&mnt->mnt_expire, &graveyard);
	}
	while (!list_empty(&graveyard)) {
		mnt = list_first_entry(&graveyard, struct mount, mnt_expire);
		if (propagate_mount_busy(mnt, 1)) {
			list_move(&mnt->mnt_expire, mounts);
			continue;
		}
		touch_mnt_namespace(mnt->mnt_ns);
		umount_tree(mnt, static_cast<enum umount_tree_flags>(UMOUNT_PROPAGATE | UMOUNT_SYNC));
	}
	unlock_mount_hash();
	namespace_unlock();
}

extern "C" void put_mnt_ns(struct mnt_namespace *ns)
{
	if (!refcount_dec_and_test(&ns->ns.count))
		return;
	if (ns->root)
		drop_collected_mounts(&ns->root->mnt);
	free_mnt_ns(ns);
}

/* Kernel mounts. */

extern "C" struct vfsmount *vfs_create_mount(struct fs_context *fc)
{
	struct mount *mnt;

	if (!fc->root)
		return static_cast<struct vfsmount *>(ERR_PTR(-EINVAL));
	mnt = alloc_vfsmnt(fc->source ? fc->source : "none");
	if (!mnt)
		return static_cast<struct vfsmount *>(ERR_PTR(-ENOMEM));
	if (fc->sb_flags & SB_KERNMOUNT)
		mnt->mnt.mnt_flags = MNT_KERNEL_INTERNAL;
	atomic_inc(&fc->root->d_sb->s_active);
	mnt->mnt.mnt_sb = fc->root->d_sb;
	mnt->mnt.mnt_root = dget(fc->root);
	mnt->mnt_mountpoint = mnt->mnt.mnt_root;
	mnt->mnt_parent = mnt;
	lock_mount_hash();
	list_add_tail(&mnt->mnt_instance, &mnt->mnt.mnt_sb->s_mounts);
	unlock_mount_hash();
	return &mnt->mnt;
}

extern "C" struct vfsmount *fc_mount(struct fs_context *fc)
{
	int err = vfs_get_tree(fc);

	if (!err) {
		up_write(&fc->root->d_sb->s_umount);
		return vfs_create_mount(fc);
	}
	return static_cast<struct vfsmount *>(ERR_PTR(err));
}

extern "C" struct vfsmount *vfs_kern_mount(struct file_system_type *type, int flags, const char *name, void *data)
{
	struct fs_context *fc;
	struct vfsmount *mnt;
	int ret = 0;

	if (!type)
		return static_cast<struct vfsmount *>(ERR_PTR(-EINVAL));
	fc = fs_context_for_mount(type, static_cast<unsigned int>(flags));
	if (IS_ERR(fc))
		return static_cast<struct vfsmount *>(static_cast<void *>(fc));
	if (name)
		ret = vfs_parse_fs_string(fc, "source", name, strlen(name));
	if (!ret)
		ret = parse_monolithic_mount_data(fc, data);
	if (!ret)
		mnt = fc_mount(fc);
	else
		mnt = static_cast<struct vfsmount *>(ERR_PTR(ret));
	put_fs_context(fc);
	return mnt;
}

extern "C" struct vfsmount *kern_mount(struct file_system_type *type)
{
	struct vfsmount *mnt = vfs_kern_mount(type, SB_KERNMOUNT, type->name, nullptr);

	if (!IS_ERR(mnt))
		real_mount(mnt)->mnt_ns = MNT_NS_KERNEL_MARK;
	return mnt;
}

extern "C" void kern_unmount(struct vfsmount *mnt)
{
	if (!IS_ERR(mnt)) {
		mnt_make_shortterm(mnt);
		synchronize_rcu();
		mntput(mnt);
	}
}

extern "C" void kern_unmount_array(struct vfsmount *mnt[], unsigned int num)
{
	for (unsigned int i = 0; i < num; i++)
		mnt_make_shortterm(mnt[i]);
	synchronize_rcu_expedited();
	for (unsigned int i = 0; i < num; i++)
		mntput(mnt[i]);
}

/* Mount namespaces. */

int sysctl_mount_max = 100000;

/* fs.mount-max, at least 1. CALL SITE: sysctl registration under "fs" at
 * the file-system level; until it exists the row serves its handler alone. */
const struct ctl_table fs_namespace_sysctls[] = {
	{"mount-max", &sysctl_mount_max, sizeof(int), 0644, proc_dointvec_minmax, SYSCTL_ONE, nullptr},
};
static atomic64_t mnt_ns_seq = ATOMIC64_INIT(1);
/* CALL SITE: namespace sets; until tasks carry one, every task lives in
 * the initial mount namespace. */
static struct mnt_namespace *init_mnt_ns;

extern "C" struct mnt_namespace *current_mnt_ns(void) { return init_mnt_ns; }

/* Whether a mount of the caller's namespace sits on dentry: a dentry
 * covered only in another namespace can still be removed here. */
extern "C" bool __is_local_mountpoint(struct dentry *dentry)
{
	struct mnt_namespace *ns = current_mnt_ns();
	struct mount *mnt;
	bool covered = false;

	if (!d_mountpoint(dentry) || !ns)
		return false;
	down_read(&namespace_sem);
	list_for_each_entry(mnt, &ns->list, mnt_list) {
		if (mnt_is_cursor(mnt))
			continue;
		if (mnt->mnt_mountpoint == dentry) {
			covered = true;
			break;
		}
	}
	up_read(&namespace_sem);
	return covered;
}

extern "C" bool check_mnt(const struct mount *mnt) { return mnt->mnt_ns == current_mnt_ns(); }

static void dec_mnt_namespaces(struct ucounts *ucounts) { dec_ucount(ucounts, UCOUNT_MNT_NAMESPACES); }

extern "C" void free_mnt_ns(struct mnt_namespace *ns)
{
	/* CALL SITE: /proc inode numbers of named namespaces; none are
	 * handed out before /proc exists. */
	dec_mnt_namespaces(ns->ucounts);
	put_user_ns(ns->user_ns);
	kfree(ns);
}

extern "C" struct mnt_namespace *alloc_mnt_ns(struct user_namespace *user_ns, bool anon)
{
	struct ucounts *ucounts = inc_ucount(user_ns, current_euid(), UCOUNT_MNT_NAMESPACES);
	struct mnt_namespace *new_ns;

	if (!ucounts)
		return static_cast<struct mnt_namespace *>(ERR_PTR(-ENOSPC));
	new_ns = static_cast<struct mnt_namespace *>(kzalloc(sizeof(*new_ns), GFP_KERNEL_ACCOUNT));
	if (!new_ns) {
		dec_mnt_namespaces(ucounts);
		return static_cast<struct mnt_namespace *>(ERR_PTR(-ENOMEM));
	}
	if (!anon)
		new_ns->seq = static_cast<u64>(atomic64_add_return(1, &mnt_ns_seq));
	new_ns->ns.ops = nullptr; /* CALL SITE: the namespace files' mntns_operations. */
	refcount_set(&new_ns->ns.count, 1);
	INIT_LIST_HEAD(&new_ns->list);
	init_waitqueue_head(&new_ns->poll);
	spin_lock_init(&new_ns->ns_lock);
	new_ns->user_ns = get_user_ns(user_ns);
	new_ns->ucounts = ucounts;
	return new_ns;
}

/* Boot: the mount cache, the two hashes and the initial tree. */

static unsigned long mhash_entries __initdata;
static int __init set_mhash_entries(char *str)
{
	if (!str)
		return 0;
	mhash_entries = simple_strtoul(str, &str, 0);
	return 1;
}
__setup("mhash_entries=", set_mhash_entries);

static unsigned long mphash_entries __initdata;
static int __init set_mphash_entries(char *str)
{
	if (!str)
		return 0;
	mphash_entries = simple_strtoul(str, &str, 0);
	return 1;
}
__setup("mphash_entries=", set_mphash_entries);

static char *initramfs_options __initdata;
static int __init initramfs_options_setup(char *str)
{
	initramfs_options = str;
	return 1;
}
__setup("initramfs_options=", initramfs_options_setup);

static void __init init_mount_tree(void)
{
	struct vfsmount *mnt;
	struct mount *m;
	struct mnt_namespace *ns;
	struct path root;

	mnt = vfs_kern_mount(&rootfs_fs_type, 0, "rootfs", initramfs_options);
	if (IS_ERR(mnt))
		panic("Can't create rootfs");
	ns = alloc_mnt_ns(&init_user_ns, false);
	if (IS_ERR(ns))
		panic("Can't allocate initial namespace");
	m = real_mount(mnt);
	ns->root = m;
	ns->mounts = 1;
	list_add(&m->mnt_list, &ns->list);
	/* CALL SITE: the initial task's namespace set; until namespace sets
	 * exist the initial namespace is every task's. */
	init_mnt_ns = ns;
	get_mnt_ns(ns);
	m->mnt_ns = ns;
	m->mnt.mnt_flags |= MNT_LOCKED_IN;
	root.mnt = mnt;
	root.dentry = mnt->mnt_root;
	set_fs_pwd(current->fs, &root);
	set_fs_root(current->fs, &root);
}

constinit struct kobject *fs_kobj;

extern "C" void __init mnt_init(void)
{
	int err;

	mnt_cache = kmem_cache_create("mnt_cache", sizeof(struct mount), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_ACCOUNT,
				      nullptr);
	mount_hashtable = static_cast<struct hlist_head *>(alloc_large_system_hash(
		"Mount-cache", sizeof(struct hlist_head), mhash_entries, 19, HASH_ZERO, &m_hash_shift, &m_hash_mask, 0, 0));
	mountpoint_hashtable = static_cast<struct hlist_head *>(alloc_large_system_hash(
		"Mountpoint-cache", sizeof(struct hlist_head), mphash_entries, 19, HASH_ZERO, &mp_hash_shift, &mp_hash_mask,
		0, 0));
	if (!mount_hashtable || !mountpoint_hashtable)
		panic("Failed to allocate mount hash table\n");
	kernfs_init();

	err = sysfs_init();
	if (err)
		pr_warn("%s: sysfs_init error: %d\n", __func__, err);
	fs_kobj = kobject_create_and_add("fs", nullptr);
	if (!fs_kobj)
		pr_warn("%s: kobj create error\n", __func__);
	shmem_init();
	init_rootfs();
	init_mount_tree();
}

/* The mount and umount calls, from a path on. */

static bool may_mount(void)
{
	struct mnt_namespace *ns = current_mnt_ns();

	return ns_capable(ns ? ns->user_ns : &init_user_ns, CAP_SYS_ADMIN);
}

/* Thirty years of 365 days. */
static constexpr time64_t TIMESTAMP_HORIZON = 946080000;

void mnt_warn_timestamp_expiry(const struct path *mountpoint, struct vfsmount *mnt)
{
	struct super_block *sb = mnt->mnt_sb;

	if (__mnt_is_readonly(mnt) || (sb->s_iflags & SB_I_TS_EXPIRY_WARNED) ||
	    ktime_get_real_seconds() + TIMESTAMP_HORIZON <= sb->s_time_max)
		return;
	char *buf = reinterpret_cast<char *>(__get_free_page(GFP_KERNEL));
	char *mntpath = buf ? d_path(mountpoint, buf, PAGE_SIZE) : static_cast<char *>(ERR_PTR(-ENOMEM));

	if (IS_ERR(mntpath))
		mntpath = const_cast<char *>("(unknown)");
	pr_warn("%s filesystem being %s at %s supports timestamps until %ptTd (0x%llx)\n", sb->s_type->name,
		is_mounted(mnt) ? "remounted" : "mounted", mntpath, &sb->s_time_max,
		static_cast<unsigned long long>(sb->s_time_max));
	sb->s_iflags |= SB_I_TS_EXPIRY_WARNED;
	free_page(reinterpret_cast<unsigned long>(buf));
}

static int do_reconfigure_mnt(struct path *path, unsigned int mnt_flags)
{
	struct super_block *sb = path->mnt->mnt_sb;
	struct mount *mnt = real_mount(path->mnt);
	int ret;

	if (!check_mnt(mnt) || !path_mounted(path))
		return -EINVAL;
	if (!can_change_locked_flags(mnt, mnt_flags))
		return -EPERM;
	down_read(&sb->s_umount);
	lock_mount_hash();
	ret = change_mount_ro_state(mnt, mnt_flags);
	if (ret == 0)
		set_mount_attributes(mnt, mnt_flags);
	unlock_mount_hash();
	up_read(&sb->s_umount);
	mnt_warn_timestamp_expiry(path, &mnt->mnt);
	return ret;
}

static int do_remount(struct path *path, int ms_flags, int sb_flags, int mnt_flags, void *data)
{
	struct super_block *sb = path->mnt->mnt_sb;
	struct mount *mnt = real_mount(path->mnt);
	struct fs_context *fc;
	int err;

	if (!check_mnt(mnt) || !path_mounted(path))
		return -EINVAL;
	if (!can_change_locked_flags(mnt, static_cast<unsigned int>(mnt_flags)))
		return -EPERM;
	fc = fs_context_for_reconfigure(path->dentry, static_cast<unsigned int>(sb_flags), MF_REMOUNT_SB_MASK);
	if (IS_ERR(fc))
		return static_cast<int>(PTR_ERR(fc));
	fc->oldapi = true;
	err = parse_monolithic_mount_data(fc, data);
	if (!err) {
		down_write(&sb->s_umount);
		err = -EPERM;
		if (ns_capable(sb->s_user_ns, CAP_SYS_ADMIN)) {
			err = reconfigure_super(fc);
			if (!err) {
				lock_mount_hash();
				set_mount_attributes(mnt, static_cast<unsigned int>(mnt_flags));
				unlock_mount_hash();
			}
		}
		up_write(&sb->s_umount);
	}
	mnt_warn_timestamp_expiry(path, &mnt->mnt);
	put_fs_context(fc);
	return err;
}

static int can_umount(const struct path *path, int flags)
{
	struct mount *mnt = real_mount(path->mnt);

	if (!may_mount())
		return -EPERM;
	if (!path_mounted(path))
		return -EINVAL;
	if (!check_mnt(mnt))
		return -EINVAL;
	if (mnt->mnt.mnt_flags & MNT_LOCKED_IN)
		return -EINVAL;
	if ((flags & UMNT_FORCE) && !ns_capable(path->mnt->mnt_sb->s_user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	return 0;
}

/* Unmounts the automatic submounts below mnt that nobody uses, children
 * before their parents, until a pass finds nothing more. Other mounts are
 * neither entered nor unmounted. */
static void shrink_submounts(struct mount *mnt) REQUIRES(mount_lock.lock)
{
	bool found;

	do {
		found = false;
		for (struct mount *p = next_mnt(mnt, mnt); p; p = next_mnt(p, mnt)) {
			if (!(p->mnt.mnt_flags & MNT_AUTO_SHRINK)) {
				p = skip_mnt_tree(p);
				continue;
			}
			if (!list_empty(&p->mnt_mounts) || propagate_mount_busy(p, 1))
				continue;
			touch_mnt_namespace(p->mnt_ns);
			umount_tree(p, static_cast<enum umount_tree_flags>(UMOUNT_PROPAGATE | UMOUNT_SYNC));
			found = true;
			break;
		}
	} while (found);
}

static int do_umount(struct mount *mnt, int flags)
{
	struct super_block *sb = mnt->mnt.mnt_sb;
	int retval;

	/* CALL SITE: the security modules' sb_umount hook; none exist. */
	if (flags & UMNT_EXPIRE) {
		struct mnt_namespace *ns = current_mnt_ns();

		if ((ns && &mnt->mnt == &ns->root->mnt) || (flags & (UMNT_FORCE | UMNT_LAZY)))
			return -EINVAL;
		lock_mount_hash();
		if (mnt_get_count(mnt) != 2) {
			unlock_mount_hash();
			return -EBUSY;
		}
		unlock_mount_hash();
		if (!xchg(&mnt->mnt_expiry_mark, 1))
			return -EAGAIN;
	}
	if ((flags & UMNT_FORCE) && sb->s_op->umount_begin)
		sb->s_op->umount_begin(sb);

	struct mnt_namespace *ns = current_mnt_ns();

	if (ns && mnt == ns->root && !(flags & UMNT_LAZY)) {
		/* The caller's root stays; its file system goes read-only. */
		if (!ns_capable(sb->s_user_ns, CAP_SYS_ADMIN))
			return -EPERM;
		down_write(&sb->s_umount);
		retval = 0;
		if (!sb_rdonly(sb)) {
			struct fs_context *fc = fs_context_for_reconfigure(sb->s_root, SB_RDONLY, SB_RDONLY);

			retval = IS_ERR(fc) ? static_cast<int>(PTR_ERR(fc)) : 0;
			if (!retval) {
				char none[] = "";

				retval = parse_monolithic_mount_data(fc, none);
				if (!retval)
					retval = reconfigure_super(fc);
				put_fs_context(fc);
			}
		}
		up_write(&sb->s_umount);
		return retval;
	}

	namespace_lock();
	lock_mount_hash();
	retval = -EINVAL;
	if (mnt->mnt.mnt_flags & MNT_LOCKED_IN)
		goto out;
	event++;
	if (flags & UMNT_LAZY) {
		if (!list_empty(&mnt->mnt_list))
			umount_tree(mnt, UMOUNT_PROPAGATE);
		retval = 0;
	} else {
		shrink_submounts(mnt);
		retval = -EBUSY;
		if (!propagate_mount_busy(mnt, 2)) {
			if (!list_empty(&mnt->mnt_list))
				umount_tree(mnt, static_cast<enum umount_tree_flags>(UMOUNT_PROPAGATE | UMOUNT_SYNC));
			retval = 0;
		}
	}
out:
	unlock_mount_hash();
	namespace_unlock();
	return retval;
}

/* Consumes the caller's references on path. */
int path_umount(struct path *path, int flags)
{
	struct mount *mnt = real_mount(path->mnt);
	int ret = can_umount(path, flags);

	if (!ret)
		ret = do_umount(mnt, flags);
	dput(path->dentry);
	mntput_no_expire(mnt);
	return ret;
}

static int do_change_type(struct path *path, int ms_flags)
{
	struct mount *mnt = real_mount(path->mnt);
	bool recurse = ms_flags & MF_REC;
	int type = ms_flags & ~(MF_REC | MF_SILENT);
	int err = 0;

	if (!path_mounted(path))
		return -EINVAL;
	if (type != MF_SHARED && type != MF_PRIVATE && type != MF_SLAVE && type != MF_UNBINDABLE)
		return -EINVAL;
	namespace_lock();
	if (!is_mounted(&mnt->mnt)) {
		err = -EINVAL;
		goto out_unlock;
	}
	if (!ns_capable(mnt->mnt_ns->user_ns, CAP_SYS_ADMIN)) {
		err = -EPERM;
		goto out_unlock;
	}
	if (type == MF_SHARED) {
		err = invent_group_ids(mnt, recurse);
		if (err)
			goto out_unlock;
	}
	lock_mount_hash();
	for (struct mount *m = mnt; m; m = recurse ? next_mnt(m, mnt) : nullptr)
		change_mnt_propagation(m, type);
	unlock_mount_hash();
out_unlock:
	namespace_unlock();
	return err;
}

static bool has_locked_children(struct mount *mnt, struct dentry *dentry)
{
	struct mount *child;

	list_for_each_entry(child, &mnt->mnt_mounts, mnt_child) {
		if (!is_subdir(child->mnt_mountpoint, dentry))
			continue;
		if (child->mnt.mnt_flags & MNT_LOCKED_IN)
			return true;
	}
	return false;
}

/* Whether dentry is the file of a mount namespace no newer than the
 * caller's: binding it could make a namespace hold itself. */
static bool mnt_ns_loop(struct dentry *dentry)
{
	if (!is_mnt_ns_file(dentry))
		return false;
	/* A namespace file's inode holds its namespace. */
	struct ns_common *nsc = static_cast<struct ns_common *>(dentry->d_inode->i_private);
	struct mnt_namespace *mnt_ns = container_of(nsc, struct mnt_namespace, ns);
	struct mnt_namespace *ns = current_mnt_ns();

	return ns && ns->seq >= mnt_ns->seq;
}

/* False when a mount of the subtree is rooted at such a namespace file. */
static bool check_for_nsfs_mounts(struct mount *subtree)
{
	bool ret = true;

	read_seqlock_excl(&mount_lock);
	for (struct mount *p = subtree; p; p = next_mnt(p, subtree)) {
		if (mnt_ns_loop(p->mnt.mnt_root)) {
			ret = false;
			break;
		}
	}
	read_sequnlock_excl(&mount_lock);
	return ret;
}

static bool tree_contains_unbindable(struct mount *mnt)
{
	for (struct mount *p = mnt; p; p = next_mnt(p, mnt))
		if (IS_MNT_UNBINDABLE(p))
			return true;
	return false;
}

/* The copy a bind mount attaches: the mount alone or, recursive, with the
 * mounts below old_path's dentry. */
static struct mount *__do_loopback(const struct path *old_path, bool recurse)
{
	struct mount *old = real_mount(old_path->mnt);
	struct mount *mnt;

	if (IS_MNT_UNBINDABLE(old))
		return static_cast<struct mount *>(ERR_PTR(-EINVAL));
	/* Outside the caller's namespace only namespace files may be bound. */
	if (!check_mnt(old) && old_path->dentry->d_op != &ns_dentry_operations)
		return static_cast<struct mount *>(ERR_PTR(-EINVAL));
	if (recurse) {
		if (!is_mounted(&old->mnt))
			return static_cast<struct mount *>(ERR_PTR(-EINVAL));
		mnt = copy_tree(old, old_path->dentry, COPY_NS_FILES);
	} else {
		if (has_locked_children(old, old_path->dentry))
			return static_cast<struct mount *>(ERR_PTR(-EINVAL));
		mnt = clone_mnt(old, old_path->dentry, 0);
	}
	if (!IS_ERR(mnt))
		mnt->mnt.mnt_flags &= ~MNT_LOCKED_IN;
	return mnt;
}

static int do_loopback(struct path *path, const char *old_name, bool recurse)
{
	struct path old_path;
	struct mountpoint *mp;
	struct mount *mnt, *parent;
	int err;

	if (!old_name || !*old_name)
		return -EINVAL;
	err = kern_path(old_name, LOOKUP_FOLLOW | LOOKUP_AUTOMOUNT, &old_path);
	if (err)
		return err;
	err = -EINVAL;
	if (mnt_ns_loop(old_path.dentry))
		goto out;
	mp = lock_mount(path);
	if (IS_ERR(mp)) {
		err = static_cast<int>(PTR_ERR(mp));
		goto out;
	}
	lockdep_assert_held(&namespace_sem);
	parent = real_mount(path->mnt);
	if (!check_mnt(parent))
		goto out_unlock;
	mnt = __do_loopback(&old_path, recurse);
	if (IS_ERR(mnt)) {
		err = static_cast<int>(PTR_ERR(mnt));
		goto out_unlock;
	}
	err = graft_tree(mnt, parent, mp);
	if (err) {
		lock_mount_hash();
		umount_tree(mnt, UMOUNT_SYNC);
		unlock_mount_hash();
	}
out_unlock:
	unlock_mount(mp);
out:
	path_put(&old_path);
	return err;
}

/* The refusals of a move beneath the top mount at to. */
static int can_move_mount_beneath(const struct path *from, const struct path *to, const struct mountpoint *mp)
{
	struct mount *mnt_from = real_mount(from->mnt);
	struct mount *mnt_to = real_mount(to->mnt);
	struct mount *parent_mnt_to = mnt_to->mnt_parent;
	struct mnt_namespace *ns = current_mnt_ns();

	if (!mnt_has_parent(mnt_to))
		return -EINVAL;
	if (!path_mounted(to))
		return -EINVAL;
	if (mnt_to->mnt.mnt_flags & MNT_LOCKED_IN)
		return -EINVAL;
	/* What would sit beneath must itself be the top. */
	if (path_overmounted(from))
		return -EINVAL;
	/* The caller's root and the namespace's root stay where they are. */
	if (&mnt_to->mnt == current->fs->root.mnt)
		return -EINVAL;
	if (ns && parent_mnt_to == ns->root)
		return -EINVAL;
	/* Beneath itself or one of its own ancestors would make a loop. */
	for (struct mount *p = mnt_from;; p = p->mnt_parent) {
		if (p == mnt_to)
			return -EINVAL;
		if (!mnt_has_parent(p))
			break;
	}
	if (propagation_would_overmount(parent_mnt_to, mnt_to, mp))
		return -EINVAL;
	if (propagation_would_overmount(parent_mnt_to, mnt_from, mp))
		return -EINVAL;
	return 0;
}

int do_move_mount(struct path *old_path, struct path *new_path, bool beneath)
{
	struct mountpoint *mp, *old_mp;
	struct mount *old, *p, *parent;
	struct mnt_namespace *ns;
	unsigned int flags = 0;
	bool attached;
	int err;

	mp = do_lock_mount(new_path, beneath);
	if (IS_ERR(mp))
		return static_cast<int>(PTR_ERR(mp));
	lockdep_assert_held(&namespace_sem);
	old = real_mount(old_path->mnt);
	p = real_mount(new_path->mnt);
	parent = old->mnt_parent;
	attached = mnt_has_parent(old);
	if (attached)
		flags |= MNT_TREE_MOVE;
	old_mp = old->mnt_mp;
	ns = old->mnt_ns;

	err = -EINVAL;
	if (!check_mnt(p))
		goto out;
	if (!is_mounted(&old->mnt))
		goto out;
	/* A mounted tree of the caller's namespace, or a detached one. */
	if (attached ? !check_mnt(old) : !is_anon_ns(ns))
		goto out;
	if (old->mnt.mnt_flags & MNT_LOCKED_IN)
		goto out;
	if (!path_mounted(old_path))
		goto out;
	if (d_is_dir(new_path->dentry) != d_is_dir(old_path->dentry))
		goto out;
	/* A shared parent would have to take the move to its peers. */
	if (attached && IS_MNT_SHARED(parent))
		goto out;
	if (beneath) {
		err = can_move_mount_beneath(old_path, new_path, mp);
		if (err)
			goto out;
		err = -EINVAL;
		p = p->mnt_parent;
		flags |= MNT_TREE_BENEATH;
	}
	if (IS_MNT_SHARED(p) && tree_contains_unbindable(old))
		goto out;
	err = -ELOOP;
	if (!check_for_nsfs_mounts(old))
		goto out;
	/* Not into its own subtree. */
	for (struct mount *q = p;; q = q->mnt_parent) {
		if (q == old)
			goto out;
		if (!mnt_has_parent(q))
			break;
	}
	err = attach_recursive_mnt(old, real_mount(new_path->mnt), mp, flags);
	if (err)
		goto out;
	list_del_init(&old->mnt_expire);
	if (attached)
		put_mountpoint(old_mp);
out:
	unlock_mount(mp);
	if (!err) {
		if (attached)
			mntput_no_expire(parent);
		else
			free_mnt_ns(ns);
	}
	return err;
}

static int do_move_mount_old(struct path *path, const char *old_name)
{
	struct path old_path;
	int err;

	if (!old_name || !*old_name)
		return -EINVAL;
	err = kern_path(old_name, LOOKUP_FOLLOW, &old_path);
	if (err)
		return err;
	err = do_move_mount(&old_path, path, false);
	path_put(&old_path);
	return err;
}

/* Whether some mount of ns already shows sb's file system whole, with no
 * fewer restrictions than new_mnt_flags ask for; its locks are added. */
bool mnt_already_visible(struct mnt_namespace *ns, const struct super_block *sb, unsigned int *new_mnt_flags)
{
	unsigned int new_flags = *new_mnt_flags;
	bool visible = false;
	struct mount *mnt;

	down_read(&namespace_sem);
	spin_lock(&ns->ns_lock);
	list_for_each_entry(mnt, &ns->list, mnt_list) {
		if (mnt_is_cursor(mnt))
			continue;
		if (mnt->mnt.mnt_sb->s_type != sb->s_type || mnt->mnt.mnt_root != mnt->mnt.mnt_sb->s_root)
			continue;
		unsigned int mnt_flags = static_cast<unsigned int>(mnt->mnt.mnt_flags);

		if (sb_rdonly(mnt->mnt.mnt_sb))
			mnt_flags |= MNT_READONLY_LOCKED;
		if ((mnt_flags & MNT_READONLY_LOCKED) && !(new_flags & MNT_READ_ONLY))
			continue;
		if ((mnt_flags & MNT_ATIME_LOCKED) && (mnt_flags & MNT_ATIME_BITS) != (new_flags & MNT_ATIME_BITS))
			continue;
		/* Locked mounts hide something unless they cover empty
		 * directories that can never have entries. */
		bool hidden = false;
		struct mount *child;

		list_for_each_entry(child, &mnt->mnt_mounts, mnt_child) {
			if ((child->mnt.mnt_flags & MNT_LOCKED_IN) && !is_empty_dir_inode(child->mnt_mountpoint->d_inode)) {
				hidden = true;
				break;
			}
		}
		if (hidden)
			continue;
		*new_mnt_flags |= mnt_flags & (MNT_READONLY_LOCKED | MNT_ATIME_LOCKED);
		visible = true;
		break;
	}
	spin_unlock(&ns->ns_lock);
	up_read(&namespace_sem);
	return visible;
}

/* Whether a mount inside a user namespace would show more of a file
 * system than its caller can already see. */
static bool mount_too_revealing(const struct super_block *sb, unsigned int *new_mnt_flags)
{
	constexpr unsigned long required_iflags = SB_I_NOEXEC | SB_I_NODEV;
	struct mnt_namespace *ns = current_mnt_ns();

	if (!ns || ns->user_ns == &init_user_ns)
		return false;
	if (!(sb->s_iflags & SB_I_USERNS_VISIBLE))
		return false;
	if ((sb->s_iflags & required_iflags) != required_iflags) {
		pr_warn_once("Expected s_iflags to contain 0x%lx\n", required_iflags);
		return true;
	}
	return !mnt_already_visible(ns, sb, new_mnt_flags);
}

/* Mounts the tree fc made on mountpoint; fc holds its super block's
 * s_umount. */
static int do_new_mount_fc(struct fs_context *fc, struct path *mountpoint, unsigned int mnt_flags)
	RELEASE(&fc->root->d_sb->s_umount)
{
	struct super_block *sb = fc->root->d_sb;
	struct mountpoint *mp;
	struct vfsmount *mnt;
	int error = 0;

	/* CALL SITE: the security modules' sb_kern_mount hook; none exist. */
	if (mount_too_revealing(sb, &mnt_flags))
		error = -EPERM;
	if (unlikely(error)) {
		fc_drop_locked(fc);
		return error;
	}
	up_write(&fc->root->d_sb->s_umount);
	mnt = vfs_create_mount(fc);
	if (IS_ERR(mnt))
		return static_cast<int>(PTR_ERR(mnt));
	mnt_warn_timestamp_expiry(mountpoint, mnt);
	mp = lock_mount(mountpoint);
	if (IS_ERR(mp)) {
		mntput(mnt);
		return static_cast<int>(PTR_ERR(mp));
	}
	lockdep_assert_held(&namespace_sem);
	error = do_add_mount(real_mount(mnt), mp, mountpoint, static_cast<int>(mnt_flags));
	unlock_mount(mp);
	if (error < 0)
		mntput(mnt);
	return error;
}

static int do_new_mount(struct path *path, const char *fstype, unsigned int sb_flags, unsigned int mnt_flags,
			const char *name, void *data)
{
	struct file_system_type *type;
	struct fs_context *fc;
	const char *subtype = nullptr;
	int err = 0;

	if (!fstype)
		return -EINVAL;
	type = get_fs_type(fstype);
	if (!type)
		return -ENODEV;
	if (type->fs_flags & FS_HAS_SUBTYPE) {
		subtype = strchr(fstype, '.');
		if (subtype) {
			subtype++;
			if (!*subtype) {
				put_filesystem(type);
				return -EINVAL;
			}
		}
	}
	fc = fs_context_for_mount(type, sb_flags);
	put_filesystem(type);
	if (IS_ERR(fc))
		return static_cast<int>(PTR_ERR(fc));
	fc->oldapi = true;
	if (subtype)
		err = vfs_parse_fs_string(fc, "subtype", subtype, strlen(subtype));
	if (!err && name)
		err = vfs_parse_fs_string(fc, "source", name, strlen(name));
	if (!err)
		err = parse_monolithic_mount_data(fc, data);
	if (!err && !mount_capable(fc))
		err = -EPERM;
	if (!err) {
		err = vfs_get_tree(fc);
		if (!err)
			err = do_new_mount_fc(fc, path, mnt_flags);
	}
	put_fs_context(fc);
	return err;
}

static bool mand_warned;

int path_mount(const char *dev_name, struct path *path, const char *type_page, unsigned long flags,
	       void *data_page)
{
	unsigned int mnt_flags = 0, sb_flags;

	if ((flags & MF_MAGIC_MASK) == MF_MAGIC)
		flags &= ~MF_MAGIC_MASK;
	if (data_page)
		static_cast<char *>(data_page)[PAGE_SIZE - 1] = 0;
	if (flags & MF_NO_USER)
		return -EINVAL;
	/* CALL SITE: the security modules' sb_mount hook; none exist. */
	if (!may_mount())
		return -EPERM;
	if ((flags & MF_MAND_LOCK) && !mand_warned) {
		mand_warned = true;
		pr_warn("=======================================================\n"
			"WARNING: The mand mount option has been deprecated and\n"
			"         and is ignored by this kernel. Remove the mand\n"
			"         option from the mount to silence this warning.\n"
			"=======================================================\n");
	}
	if (!(flags & MF_NO_ATIME))
		mnt_flags |= MNT_REL_ATIME;
	if (flags & MF_NO_SUID)
		mnt_flags |= MNT_NO_SUID;
	if (flags & MF_NO_DEV)
		mnt_flags |= MNT_NO_DEV;
	if (flags & MF_NO_EXEC)
		mnt_flags |= MNT_NO_EXEC;
	if (flags & MF_NO_ATIME)
		mnt_flags |= MNT_NO_ATIME;
	if (flags & MF_NO_DIR_ATIME)
		mnt_flags |= MNT_NO_DIR_ATIME;
	if (flags & MF_STRICT_ATIME)
		mnt_flags &= ~(MNT_REL_ATIME | MNT_NO_ATIME);
	if (flags & MF_READ_ONLY)
		mnt_flags |= MNT_READ_ONLY;
	if (flags & MF_NO_SYMLINKS)
		mnt_flags |= MNT_NO_SYMLINKS;
	if ((flags & MF_REMOUNT) &&
	    ((flags & (MF_NO_ATIME | MF_NO_DIR_ATIME | MF_REL_ATIME | MF_STRICT_ATIME)) == 0)) {
		/* A remount keeps the atime mode unless one is given. */
		mnt_flags &= ~MNT_ATIME_BITS;
		mnt_flags |= static_cast<unsigned int>(path->mnt->mnt_flags) & MNT_ATIME_BITS;
	}
	sb_flags = static_cast<unsigned int>(flags & MF_SB_FLAGS_MASK);

	if ((flags & (MF_REMOUNT | MF_BIND)) == (MF_REMOUNT | MF_BIND))
		return do_reconfigure_mnt(path, mnt_flags);
	if (flags & MF_REMOUNT)
		return do_remount(path, static_cast<int>(flags), static_cast<int>(sb_flags),
				  static_cast<int>(mnt_flags), data_page);
	if (flags & MF_BIND)
		return do_loopback(path, dev_name, flags & MF_REC);
	if (flags & (MF_SHARED | MF_PRIVATE | MF_SLAVE | MF_UNBINDABLE))
		return do_change_type(path, static_cast<int>(flags));
	if (flags & MF_MOVE)
		return do_move_mount_old(path, dev_name);
	return do_new_mount(path, type_page, sb_flags, mnt_flags, dev_name, data_page);
}

/* The mount call's strings: at most a page each, copied as they stand. */
static char *copy_mount_string(const void __user *data)
{
	return data ? strndup_user(static_cast<const char __user *>(data), PATH_MAX) : nullptr;
}

/* The option page: one bulk copy, then byte by byte up to the first byte
 * that cannot be read; what was not copied is zero. */
static void *copy_mount_options(const void __user *data)
{
	if (!data)
		return nullptr;
	char *copy = static_cast<char *>(kmalloc(PAGE_SIZE, GFP_KERNEL));

	if (!copy)
		return ERR_PTR(-ENOMEM);
	unsigned long left = copy_from_user(copy, data, PAGE_SIZE);
	unsigned long offset = PAGE_SIZE - left;

	while (left) {
		if (copy_from_user(copy + offset, static_cast<const char __user *>(data) + offset, 1))
			break;
		left--;
		offset++;
	}
	if (left == PAGE_SIZE) {
		kfree(copy);
		return ERR_PTR(-EFAULT);
	}
	memset(copy + offset, 0, left);
	return copy;
}

long do_mount(const char *dev_name, const char __user *dir_name, const char *type_page, unsigned long flags,
	      void *data_page)
{
	struct path path;
	int ret = user_path_at(AT_FDCWD, dir_name, LOOKUP_FOLLOW, &path);

	if (ret)
		return ret;
	ret = path_mount(dev_name, &path, type_page, flags, data_page);
	path_put(&path);
	return ret;
}

long ksys_umount(const char __user *name, int flags)
{
	unsigned int lookup_flags = LOOKUP_MOUNTPOINT;
	struct path path;
	int ret;

	if (flags & ~(UMNT_FORCE | UMNT_LAZY | UMNT_EXPIRE | UMNT_NO_FOLLOW))
		return -EINVAL;
	if (!(flags & UMNT_NO_FOLLOW))
		lookup_flags |= LOOKUP_FOLLOW;
	ret = user_path_at(AT_FDCWD, name, lookup_flags, &path);
	if (ret)
		return ret;
	return path_umount(&path, flags);
}

extern "C" {

long sys_mount(const char __user *dev_name, const char __user *dir_name, const char __user *type,
	       unsigned long flags, const void __user *data)
{
	char *kernel_type, *kernel_dev;
	void *options;
	long ret;

	kernel_type = copy_mount_string(type);
	if (IS_ERR(kernel_type))
		return PTR_ERR(kernel_type);
	kernel_dev = copy_mount_string(dev_name);
	if (IS_ERR(kernel_dev)) {
		ret = PTR_ERR(kernel_dev);
		goto out_type;
	}
	options = copy_mount_options(data);
	if (IS_ERR(options)) {
		ret = PTR_ERR(options);
		goto out_dev;
	}
	ret = do_mount(kernel_dev, dir_name, kernel_type, flags, options);
	kfree(options);
out_dev:
	kfree(kernel_dev);
out_type:
	kfree(kernel_type);
	return ret;
}

long sys_umount(const char __user *name, int flags) { return ksys_umount(name, flags); }

long sys_oldumount(const char __user *name) { return ksys_umount(name, 0); }

} // extern "C"

/* Mount queries and private copies. */

extern "C" struct vfsmount *vfs_submount(const struct dentry *mountpoint, struct file_system_type *type,
					 const char *name, void *data)
{
	/* Only file systems of the initial user namespace may automount. */
	if (mountpoint->d_sb->s_user_ns != &init_user_ns)
		return static_cast<struct vfsmount *>(ERR_PTR(-EPERM));
	return vfs_kern_mount(type, SB_SUBMOUNT, name, data);
}

extern "C" struct vfsmount *collect_mounts(const struct path *path)
{
	struct mount *tree;

	namespace_lock();
	if (!check_mnt(real_mount(path->mnt)))
		tree = static_cast<struct mount *>(ERR_PTR(-EINVAL));
	else
		tree = copy_tree(real_mount(path->mnt), path->dentry, COPY_UNBINDABLE | COPY_NS_FILES | COPY_PRIVATE);
	namespace_unlock();
	if (IS_ERR(tree))
		return static_cast<struct vfsmount *>(static_cast<void *>(tree));
	return &tree->mnt;
}

extern "C" struct vfsmount *clone_private_mount(const struct path *path)
{
	struct mount *old_mnt = real_mount(path->mnt);
	struct mount *new_mnt;

	down_read(&namespace_sem);
	if (IS_MNT_UNBINDABLE(old_mnt) || !check_mnt(old_mnt)) {
		new_mnt = static_cast<struct mount *>(ERR_PTR(-EINVAL));
	} else if (!ns_capable(old_mnt->mnt_ns->user_ns, CAP_SYS_ADMIN)) {
		new_mnt = static_cast<struct mount *>(ERR_PTR(-EPERM));
	} else if (has_locked_children(old_mnt, path->dentry)) {
		new_mnt = static_cast<struct mount *>(ERR_PTR(-EINVAL));
	} else {
		new_mnt = clone_mnt(old_mnt, path->dentry, COPY_PRIVATE);
	}
	up_read(&namespace_sem);
	if (IS_ERR(new_mnt))
		return static_cast<struct vfsmount *>(static_cast<void *>(new_mnt));
	/* Long-term: released with kern_unmount. */
	new_mnt->mnt_ns = MNT_NS_KERNEL_MARK;
	return &new_mnt->mnt;
}

static bool is_path_reachable(struct mount *mnt, struct dentry *dentry, const struct path *root)
{
	while (&mnt->mnt != root->mnt && mnt_has_parent(mnt)) {
		dentry = mnt->mnt_mountpoint;
		mnt = mnt->mnt_parent;
	}
	return &mnt->mnt == root->mnt && is_subdir(dentry, root->dentry);
}

extern "C" bool path_is_under(const struct path *path1, const struct path *path2)
{
	bool res;

	read_seqlock_excl(&mount_lock);
	res = is_path_reachable(real_mount(path1->mnt), path1->dentry, path2);
	read_sequnlock_excl(&mount_lock);
	return res;
}

extern "C" bool current_chrooted(void)
{
	struct mnt_namespace *ns = current_mnt_ns();
	struct path ns_root, fs_root;
	bool chrooted;

	if (!ns)
		return false;
	ns_root.mnt = mntget(&ns->root->mnt);
	ns_root.dentry = dget(ns_root.mnt->mnt_root);
	/* Down to the top of the stack mounted on the namespace root. */
	for (;;) {
		struct vfsmount *mounted = lookup_mnt(&ns_root);

		if (!mounted)
			break;
		path_put(&ns_root);
		ns_root.mnt = mounted;
		ns_root.dentry = dget(mounted->mnt_root);
	}
	get_fs_root(current->fs, &fs_root);
	chrooted = !path_equal(&fs_root, &ns_root);
	path_put(&fs_root);
	path_put(&ns_root);
	return chrooted;
}

extern "C" bool mnt_may_suid(struct vfsmount *mnt)
{
	return !(mnt->mnt_flags & MNT_NO_SUID) && check_mnt(real_mount(mnt)) &&
	       current_in_userns(mnt->mnt_sb->s_user_ns);
}
