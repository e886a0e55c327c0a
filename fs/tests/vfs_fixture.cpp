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
constinit const struct super_operations sops = {.evict_inode = fixture_evict};
constinit struct file_system_type fs_type = {.name = "vfstest"};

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

struct dentry *add_child(struct fs *f, struct dentry *dir, const char *name, umode_t mode)
{
	struct dentry *d = d_alloc_name(dir, name);

	if (!d)
		return nullptr;
	d_add(d, make_inode(f, mode));
	return d;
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
