#include <vorix/capability.h>
#include <vorix/cred.h>
#include <vorix/errno.h>
#include <vorix/fs_context.h>
#include <vorix/mount.h>
#include <vorix/rcupdate.h>
#include "../mount.h"
#include "vfs_fixture.h"

namespace vfs_fixture {

static struct fs *fs_of(struct super_block *sb) { return static_cast<struct fs *>(sb->s_fs_info); }

struct dentry *fixture_lookup(struct inode *dir, struct dentry *dentry, unsigned int)
{
	fs_of(dir->i_sb)->n.lookups++;
	d_add(dentry, nullptr);
	return nullptr;
}

void fixture_evict(struct inode *inode)
{
	fs_of(inode->i_sb)->n.evicted++;
	clear_inode(inode);
}

constinit const struct inode_operations dir_iops = {.lookup = fixture_lookup};
/* Files and directories open with no operations of their own. */
static constinit const struct file_operations plain_fops = {};
constinit const struct super_operations sops = {.evict_inode = fixture_evict};

/* The instance kmount is filling; mounts are made one at a time. */
static struct fs *building;
/* Inodes the last unmount of a kernel mount could not evict. */
static int left_behind;

static int fill_super(struct super_block *sb, struct fs_context *)
{
	struct fs *f = building;

	sb->s_op = &sops;
	sb->s_blocksize_bits = 12;
	sb->s_blocksize = 4096;
	sb->s_time_gran = 1;
	sb->s_fs_info = f;
	f->sb = sb;
	f->root = d_make_root(make_inode(f, S_IFDIR | 0755));
	sb->s_root = f->root;
	return f->root ? 0 : -ENOMEM;
}

static int get_tree(struct fs_context *fc) { return get_tree_nodev(fc, fill_super); }

static constinit const struct fs_context_operations context_ops = {.get_tree = get_tree};

static int init_fs_context(struct fs_context *fc)
{
	fc->ops = &context_ops;
	return 0;
}

static void kill_sb(struct super_block *sb) RELEASE(&sb->s_umount)
{
	struct inode *inode;

	kill_anon_super(sb);
	left_behind = 0;
	spin_lock(&sb->s_inode_list_lock);
	list_for_each_entry(inode, &sb->s_inodes, i_sb_list)
		left_behind++;
	spin_unlock(&sb->s_inode_list_lock);
}

constinit struct file_system_type fs_type = {
	.name = "vfstest", .init_fs_context = init_fs_context, .kill_sb = kill_sb,
};

bool kmount(struct fs *f)
{
	*f = {};
	building = f;
	struct vfsmount *m = kern_mount(&fs_type);
	building = nullptr;
	if (IS_ERR(m)) {
		*f = {};
		return false;
	}
	f->mnt = m;
	return true;
}

int kunmount(struct fs *f)
{
	if (!f->mnt)
		return 0;
	kern_unmount(f->mnt);
	/* Inodes and dentries go after a grace period. */
	rcu_barrier();
	f->mnt = nullptr;
	f->sb = nullptr;
	f->root = nullptr;
	return left_behind;
}

struct inode *make_inode(struct fs *f, umode_t mode)
{
	struct inode *inode = new_inode(f->sb);

	if (!inode)
		return nullptr;
	inode->i_ino = get_next_ino();
	inode->i_mode = mode;
	if (S_ISDIR(mode)) {
		inode->i_op = &dir_iops;
		set_nlink(inode, 2);
	}
	if (S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode) || S_ISSOCK(mode))
		init_special_inode(inode, mode, 0);
	else
		inode->i_fop = &plain_fops;
	return inode;
}

bool mount(struct fs *f)
{
	struct super_block *sb = static_cast<struct super_block *>(kzalloc(sizeof(*sb), GFP_KERNEL));
	struct inode *root;

	*f = {};
	if (!sb)
		return false;
	sb->s_op = &sops;
	sb->s_type = &fs_type;
	strscpy(sb->s_id, "vfstest", sizeof(sb->s_id));
	mutex_init(&sb->s_vfs_rename_mutex);
	sb->s_flags = SB_ACTIVE;
	sb->s_blocksize_bits = 12;
	sb->s_blocksize = 4096;
	sb->s_user_ns = &init_user_ns;
	sb->s_fs_info = f;
	sb->s_time_gran = 1;
	spin_lock_init(&sb->s_inode_list_lock);
	INIT_LIST_HEAD(&sb->s_inodes);
	if (list_lru_init(&sb->s_dentry_lru) || list_lru_init(&sb->s_inode_lru)) {
		kfree(sb);
		return false;
	}
	f->sb = sb;
	root = make_inode(f, S_IFDIR | 0755);
	f->root = d_make_root(root);
	if (!f->root) {
		kfree(sb);
		return false;
	}
	sb->s_root = f->root;
	return true;
}

int unmount(struct fs *f)
{
	struct super_block *sb = f->sb;
	struct inode *inode;
	int left = 0;

	shrink_dcache_sb(sb);
	dput(f->root);
	sb->s_flags &= ~SB_ACTIVE;
	shrink_dcache_sb(sb);
	evict_inodes(sb);
	spin_lock(&sb->s_inode_list_lock);
	list_for_each_entry(inode, &sb->s_inodes, i_sb_list)
		left++;
	spin_unlock(&sb->s_inode_list_lock);
	if (!left) {
		/* Inodes and dentries go after a grace period. */
		synchronize_rcu();
		rcu_barrier();
		kfree(sb);
	}
	return left;
}

int set_mount_flags(struct vfsmount *mnt, unsigned int set, unsigned int clear)
{
	unsigned int want = (mnt->mnt_flags | set) & ~clear;

	lock_mount_hash();
	int err = change_mount_ro_state(real_mount(mnt), want);
	if (!err)
		mnt->mnt_flags = (mnt->mnt_flags & MNT_READ_ONLY) | (want & ~MNT_READ_ONLY);
	unlock_mount_hash();
	return err;
}

struct dentry *add_child(struct fs *f, struct dentry *dir, const char *name, umode_t mode)
{
	struct dentry *d = d_alloc_name(dir, name);

	if (!d)
		return nullptr;
	d_add(d, make_inode(f, mode));
	return d;
}

const struct cred *act_as(uid_t uid, gid_t gid, int cap)
{
	struct cred *c = prepare_creds();

	if (!c)
		return nullptr;
	c->fsuid = c->euid = KUIDT_INIT(uid);
	c->fsgid = c->egid = KGIDT_INIT(gid);
	c->cap_effective = CAP_EMPTY_SET;
	if (cap)
		cap_raise(&c->cap_effective, cap);
	set_groups(c, &init_groups);
	const struct cred *old = override_creds(c);
	put_cred(c);
	return old;
}

bool wait_until_blocked(struct task_struct *task)
{
	for (int i = 0; i < 100; i++) {
		if (READ_ONCE(task->__state) & TASK_UNINTERRUPTIBLE)
			return true;
		msleep(10);
	}
	return false;
}

} // namespace vfs_fixture
