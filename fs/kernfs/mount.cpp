/*
 * kernfs super blocks: one per hierarchy and namespace tag, filled on the
 * first mount and shared by every later one with the same pair.
 */
#include <vorix/bug.h>
#include <vorix/dcache.h>
#include <vorix/fs.h>
#include <vorix/fs_context.h>
#include <vorix/kernel.h>
#include <vorix/namei.h>
#include <vorix/printk.h>
#include <vorix/random.h>
#include <vorix/seq_file.h>
#include <vorix/slab.h>
#include <vorix/string.h>

#include "kernfs-internal.h"

static void kernfs_evict_inode_op(struct inode *inode) { kernfs_evict_inode(inode); }

static int kernfs_sop_show_options(struct seq_file *sf, struct dentry *dentry)
{
	struct kernfs_root *root = kernfs_root_of(kernfs_dentry_node(dentry));
	struct kernfs_syscall_ops *scops = root->syscall_ops;

	if (scops && scops->show_options)
		return scops->show_options(sf, root);
	return 0;
}

static int kernfs_sop_show_path(struct seq_file *sf, struct dentry *dentry)
{
	struct kernfs_node *node = kernfs_dentry_node(dentry);
	struct kernfs_root *root = kernfs_root_of(node);
	struct kernfs_syscall_ops *scops = root->syscall_ops;

	if (scops && scops->show_path)
		return scops->show_path(sf, node, root);

	(void)seq_dentry(sf, dentry, " \t\n\\");
	return 0;
}

/* CALL SITE: statfs (simple_statfs with the file-system id folded from
 * s_uuid) once the statistics record exists. */
const struct super_operations kernfs_sops = {
	.drop_inode = generic_delete_inode,
	.evict_inode = kernfs_evict_inode_op,
	.show_options = kernfs_sop_show_options,
	.show_path = kernfs_sop_show_path,
};

struct kernfs_root *kernfs_root_from_sb(struct super_block *sb)
{
	if (sb->s_op == &kernfs_sops)
		return kernfs_info(sb)->root;
	return nullptr;
}

const void *kernfs_super_ns(struct super_block *sb) { return kernfs_info(sb)->ns; }

/* The child of parent on the way down to child. */
static struct kernfs_node *find_next_ancestor(struct kernfs_node *child, struct kernfs_node *parent)
{
	if (child == parent) {
		printk_once(KERN_CRIT "BUG in find_next_ancestor: called with parent == child");
		return nullptr;
	}

	while (child->parent != parent) {
		if (!child->parent)
			return nullptr;
		child = child->parent;
	}
	return child;
}

struct dentry *kernfs_node_dentry(struct kernfs_node *kn, struct super_block *sb)
{
	struct dentry *dentry;
	struct kernfs_node *knparent;

	BUG_ON(sb->s_op != &kernfs_sops);

	dentry = dget(sb->s_root);

	/* The root node of kn's hierarchy: the walk starts there. */
	knparent = find_next_ancestor(kn, nullptr);
	if (WARN_ON(!knparent)) {
		dput(dentry);
		return static_cast<struct dentry *>(ERR_PTR(-EINVAL));
	}

	for (;;) {
		struct dentry *dtmp;
		struct kernfs_node *kntmp;

		if (kn == knparent)
			return dentry;
		kntmp = find_next_ancestor(kn, knparent);
		if (WARN_ON(!kntmp)) {
			dput(dentry);
			return static_cast<struct dentry *>(ERR_PTR(-EINVAL));
		}
		dtmp = lookup_positive_unlocked(kntmp->name, dentry, static_cast<int>(strlen(kntmp->name)));
		dput(dentry);
		if (IS_ERR(dtmp))
			return dtmp;
		knparent = kntmp;
		dentry = dtmp;
	}
}

static int kernfs_fill_super(struct super_block *sb, struct kernfs_fs_context *kfc)
{
	struct kernfs_super_info *info = kernfs_info(sb);
	struct kernfs_root *kf_root = kfc->root;
	struct inode *inode;
	struct dentry *root;

	info->sb = sb;
	/* Userspace would break if executables or devices appear on sysfs. */
	sb->s_iflags |= SB_I_NOEXEC | SB_I_NODEV;
	sb->s_blocksize = PAGE_SIZE;
	sb->s_blocksize_bits = PAGE_SHIFT;
	sb->s_magic = kfc->magic;
	sb->s_op = &kernfs_sops;
	/* CALL SITE: the "trusted.", "security." and "user." handlers
	 * (kernfs_xattr_handlers) once in-memory extended-attribute sets
	 * exist, and kernfs_export_ops for KERNFS_ROOT_SUPPORT_EXPORTOP roots
	 * once file handles can be decoded. */
	sb->s_time_gran = 1;
	/* Entries need no I/O to be recreated. */
	sb->s_shrink.seeks = 0;

	down_read(&kf_root->kernfs_rwsem);
	inode = kernfs_get_inode(sb, info->root->kn);
	up_read(&kf_root->kernfs_rwsem);
	if (!inode) {
		pr_debug("kernfs: could not get root inode\n");
		return -ENOMEM;
	}

	root = d_make_root(inode);
	if (!root) {
		pr_debug("%s: could not get root dentry!\n", __func__);
		return -ENOMEM;
	}
	sb->s_root = root;
	sb->s_d_op = &kernfs_dops;
	return 0;
}

static int kernfs_test_super(struct super_block *sb, struct fs_context *fc)
{
	struct kernfs_super_info *sb_info = kernfs_info(sb);
	struct kernfs_super_info *info = static_cast<struct kernfs_super_info *>(fc->s_fs_info);

	return sb_info->root == info->root && sb_info->ns == info->ns;
}

static int kernfs_set_super(struct super_block *sb, struct fs_context *fc)
{
	struct kernfs_fs_context *kfc = static_cast<struct kernfs_fs_context *>(fc->fs_private);

	/* The new super block owns the tag from now on. */
	kfc->ns_tag = nullptr;
	return set_anon_super_fc(sb, fc);
}

int kernfs_get_tree(struct fs_context *fc)
{
	struct kernfs_fs_context *kfc = static_cast<struct kernfs_fs_context *>(fc->fs_private);
	struct super_block *sb;
	struct kernfs_super_info *info;
	int error;

	info = static_cast<struct kernfs_super_info *>(kzalloc(sizeof(*info), GFP_KERNEL));
	if (!info)
		return -ENOMEM;

	info->root = kfc->root;
	info->ns = kfc->ns_tag;
	INIT_LIST_HEAD(&info->node);

	fc->s_fs_info = info;
	sb = sget_fc(fc, kernfs_test_super, kernfs_set_super);
	if (IS_ERR(sb))
		return static_cast<int>(PTR_ERR(sb));
	lockdep_assert_held(&sb->s_umount); /* sget_fc hands it over locked */

	if (!sb->s_root) {
		struct kernfs_super_info *sbi = kernfs_info(sb);
		struct kernfs_root *root = kfc->root;

		kfc->new_sb_created = true;

		error = kernfs_fill_super(sb, kfc);
		if (error) {
			deactivate_locked_super(sb);
			return error;
		}
		sb->s_flags |= SB_ACTIVE;

		for (size_t i = 0; i < sizeof(sb->s_uuid); i += 4) {
			u32 r = get_random_u32();

			memcpy(sb->s_uuid + i, &r, 4);
		}
		/* A version 4, variant 1 UUID. */
		sb->s_uuid[6] = static_cast<u8>((sb->s_uuid[6] & 0x0f) | 0x40);
		sb->s_uuid[8] = static_cast<u8>((sb->s_uuid[8] & 0x3f) | 0x80);
		sb->s_uuid_len = sizeof(sb->s_uuid);

		down_write(&root->kernfs_supers_rwsem);
		list_add(&sbi->node, &sbi->root->supers);
		up_write(&root->kernfs_supers_rwsem);
	}

	fc->root = dget(sb->s_root);
	/* A tree is got with its super block locked: vfs_get_tree takes it. */
	__release(&sb->s_umount);
	return 0;
}

void kernfs_free_fs_context(struct fs_context *fc)
{
	/* The tag belongs to the owner of the request. */
	kfree(fc->s_fs_info);
	fc->s_fs_info = nullptr;
}

void kernfs_kill_sb(struct super_block *sb) RELEASE(&sb->s_umount)
{
	struct kernfs_super_info *info = kernfs_info(sb);
	struct kernfs_root *root = info->root;

	down_write(&root->kernfs_supers_rwsem);
	list_del(&info->node);
	up_write(&root->kernfs_supers_rwsem);

	/* Shutting the super block down drops its dentries and evicts its
	 * inodes, which still look at info. */
	kill_anon_super(sb);
	kfree(info);
}
