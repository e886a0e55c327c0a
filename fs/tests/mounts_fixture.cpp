/* The mount suites' file system. */
#include <vorix/completion.h>
#include <vorix/errno.h>
#include <vorix/kthread.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

#include <vorix/mnt_namespace.h>
#include <vorix/mount.h>
#include <vorix/user_namespace.h>

#include "../mount.h"
#include "mounts_fixture.h"

namespace mounts_fixture {

int ktfs_fill_error;
int ktfs_freeze_error;
int ktfs_freeze_calls, ktfs_unfreeze_calls;
void (*ktfs_fill_hook)(void);

static int ktfs_freeze_fs(struct super_block *sb)
{
	ktfs_freeze_calls++;
	return ktfs_freeze_error;
}

static int ktfs_unfreeze_fs(struct super_block *sb)
{
	ktfs_unfreeze_calls++;
	return 0;
}

static const struct super_operations ktfs_sops = {
	.freeze_fs = ktfs_freeze_fs,
	.unfreeze_fs = ktfs_unfreeze_fs,
};

/* Directories of the test file system: every name it has is in the cache. */
static struct dentry *ktfs_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	d_add(dentry, nullptr);
	return nullptr;
}

static const struct inode_operations ktfs_dir_iops = {
	.lookup = ktfs_lookup,
};

struct inode *make_dir_inode(struct super_block *sb)
{
	struct inode *inode = new_inode(sb);

	if (inode) {
		inode->i_ino = get_next_ino();
		inode->i_mode = S_IFDIR | 0755;
		inode->i_op = &ktfs_dir_iops;
		set_nlink(inode, 2);
	}
	return inode;
}

struct inode *make_inode(struct super_block *sb, umode_t mode)
{
	struct inode *inode = new_inode(sb);

	if (inode) {
		inode->i_ino = get_next_ino();
		inode->i_mode = mode;
		set_nlink(inode, 1);
	}
	return inode;
}

struct dentry *make_root(struct super_block *sb)
{
	struct inode *inode = make_dir_inode(sb);

	return inode ? d_make_root(inode) : nullptr;
}

static int ktfs_fill_super(struct super_block *sb, struct fs_context *fc)
{
	if (ktfs_fill_hook) {
		void (*hook)(void) = ktfs_fill_hook;

		ktfs_fill_hook = nullptr;
		hook();
	}
	if (ktfs_fill_error) {
		int err = ktfs_fill_error;

		ktfs_fill_error = 0;
		return err;
	}
	sb->s_op = &ktfs_sops;
	if (fc->fs_type == &ktfs_time32_type)
		sb->s_time_max = 0x7fffffff;
	sb->s_root = make_root(sb);
	return sb->s_root ? 0 : -ENOMEM;
}

static int ktfs_get_tree(struct fs_context *fc) { return get_tree_nodev(fc, ktfs_fill_super); }
static int ktfs_get_tree_single(struct fs_context *fc) { return get_tree_single(fc, ktfs_fill_super); }

static int ktfs_parse_param(struct fs_context *fc, struct fs_parameter *param)
{
	struct seen *s = static_cast<struct seen *>(fc->fs_private);
	size_t len = strlen(s->text);

	if (!strcmp(param->key, "source") || !strcmp(param->key, "bogus"))
		return -ENOPARAM;
	snprintf(s->text + len, sizeof(s->text) - len, "%s%s%s%s", len ? "," : "", param->key,
		 param->type == fs_value_is_string ? "=" : "", param->type == fs_value_is_string ? param->string : "");
	return 0;
}

static void ktfs_free(struct fs_context *fc) { kfree(fc->fs_private); }

static int ktfs_dup(struct fs_context *fc, struct fs_context *src)
{
	fc->fs_private = kmemdup(src->fs_private, sizeof(struct seen), GFP_KERNEL);
	return fc->fs_private ? 0 : -ENOMEM;
}

static const struct fs_context_operations ktfs_ops = {
	.free = ktfs_free,
	.dup = ktfs_dup,
	.parse_param = ktfs_parse_param,
	.get_tree = ktfs_get_tree,
};

static const struct fs_context_operations ktfs_single_ops = {
	.free = ktfs_free,
	.parse_param = ktfs_parse_param,
	.get_tree = ktfs_get_tree_single,
};

static int ktfs_init_fs_context(struct fs_context *fc)
{
	fc->fs_private = kzalloc(sizeof(struct seen), GFP_KERNEL);
	if (!fc->fs_private)
		return -ENOMEM;
	fc->ops = fc->fs_type == &ktfs_single_type ? &ktfs_single_ops : &ktfs_ops;
	return 0;
}

static void ktfs_kill_sb(struct super_block *sb) RELEASE(&sb->s_umount) { kill_anon_super(sb); }

static int ktfs_legacy_fill(struct super_block *sb, void *data, int silent)
{
	sb->s_root = make_root(sb);
	return sb->s_root ? 0 : -ENOMEM;
}

char ktfs_legacy_data[4096];

static struct dentry *ktfs_legacy_mount(struct file_system_type *type, int flags, const char *dev, void *data)
{
	if (data)
		strscpy(ktfs_legacy_data, static_cast<const char *>(data), sizeof(ktfs_legacy_data));
	else
		ktfs_legacy_data[0] = 0;
	return mount_nodev(type, flags, data, ktfs_legacy_fill);
}

struct file_system_type ktfs_type = {
	.name = "ktfs", .init_fs_context = ktfs_init_fs_context, .kill_sb = ktfs_kill_sb,
};
struct file_system_type ktfs_single_type = {
	.name = "ktfs_single", .init_fs_context = ktfs_init_fs_context, .kill_sb = ktfs_kill_sb,
};
struct file_system_type ktfs_subtype_type = {
	.name = "ktfssub", .fs_flags = FS_HAS_SUBTYPE, .init_fs_context = ktfs_init_fs_context, .kill_sb = ktfs_kill_sb,
};
struct file_system_type ktfs_time32_type = {
	.name = "ktfs32", .init_fs_context = ktfs_init_fs_context, .kill_sb = ktfs_kill_sb,
};
struct file_system_type ktfs_legacy_type = {
	.name = "ktfs_legacy", .mount = ktfs_legacy_mount, .kill_sb = ktfs_kill_sb,
};

struct mnt_namespace *ns_with_new_root(bool anon, const char *dev)
{
	struct mnt_namespace *ns = alloc_mnt_ns(&init_user_ns, anon);
	if (IS_ERR(ns))
		return ns;
	struct vfsmount *m = vfs_kern_mount(&ktfs_type, 0, dev, nullptr);
	if (IS_ERR(m)) {
		free_mnt_ns(ns);
		return static_cast<struct mnt_namespace *>(static_cast<void *>(m));
	}
	struct mount *root = real_mount(m);
	root->mnt_ns = ns;
	ns->root = root;
	list_add(&root->mnt_list, &ns->list);
	ns->mounts = 1;
	return ns;
}

struct kthread_call {
	void (*fn)(void *);
	void *arg;
	struct completion done;
};

static int kthread_call_fn(void *data)
{
	struct kthread_call *c = static_cast<struct kthread_call *>(data);

	c->fn(c->arg);
	complete(&c->done);
	return 0;
}

void run_in_kthread(void (*fn)(void *), void *arg)
{
	struct kthread_call c = {fn, arg, {}};

	init_completion(&c.done);
	struct task_struct *k = kthread_run(kthread_call_fn, &c, "ktest_mounts");

	if (IS_ERR(k)) {
		fn(arg);
		return;
	}
	wait_for_completion(&c.done);
}

registered::registered()
{
	ok = !register_filesystem(&ktfs_type) && !register_filesystem(&ktfs_single_type) &&
	     !register_filesystem(&ktfs_legacy_type) && !register_filesystem(&ktfs_subtype_type) &&
	     !register_filesystem(&ktfs_time32_type);
}

registered::~registered()
{
	(void)unregister_filesystem(&ktfs_time32_type);
	(void)unregister_filesystem(&ktfs_subtype_type);
	(void)unregister_filesystem(&ktfs_legacy_type);
	(void)unregister_filesystem(&ktfs_single_type);
	(void)unregister_filesystem(&ktfs_type);
}

} // namespace mounts_fixture
