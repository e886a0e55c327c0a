/* kernfs through the VFS: super blocks per tag, inodes from nodes, lookup
 * and revalidation, symlink text. */
#include <vorix/dcache.h>
#include <vorix/delayed_call.h>
#include <vorix/fs.h>
#include <vorix/fs_context.h>
#include <vorix/kernel.h>
#include <vorix/ktest.h>
#include <vorix/mount.h>
#include <vorix/namei.h>
#include <vorix/path.h>
#include <vorix/slab.h>
#include <vorix/string.h>

#include "../kernfs-internal.h"

namespace {

struct kernfs_root *test_kf_root;
const void *next_tag; /* the tag the next mount asks for */

void ktfs_free(struct fs_context *fc)
{
	kernfs_free_fs_context(fc);
	kfree(fc->fs_private);
}

const struct fs_context_operations ktfs_ops = {
	.free = ktfs_free,
	.get_tree = kernfs_get_tree,
};

int ktfs_init_fs_context(struct fs_context *fc)
{
	struct kernfs_fs_context *kfc =
		static_cast<struct kernfs_fs_context *>(kzalloc(sizeof(*kfc), GFP_KERNEL));

	if (!kfc)
		return -ENOMEM;
	kfc->root = test_kf_root;
	kfc->ns_tag = const_cast<void *>(next_tag);
	kfc->magic = 0x6b6e6673;
	fc->fs_private = kfc;
	fc->ops = &ktfs_ops;
	return 0;
}

struct file_system_type ktfs_type = {
	.name = "kernfs_test",
	.init_fs_context = ktfs_init_fs_context,
	.kill_sb = kernfs_kill_sb,
};

/* A private hierarchy mounted once with no tag; everything goes at the end.
 * Kernel-internal mounts go at once when released. */
struct fixture {
	struct kernfs_root *root = nullptr;
	struct kernfs_node *kn = nullptr;
	struct vfsmount *mnt = nullptr;

	fixture()
	{
		root = kernfs_create_root(nullptr, 0, nullptr);
		if (IS_ERR(root))
			return;
		kn = kernfs_root_to_node(root);
		mnt = mount_tag(nullptr);
	}
	~fixture()
	{
		if (mnt && !IS_ERR(mnt))
			kern_unmount(mnt);
		if (kn)
			kernfs_destroy_root(root);
	}
	bool ok() const { return kn && mnt && !IS_ERR(mnt); }

	struct vfsmount *mount_tag(const void *tag)
	{
		test_kf_root = root;
		next_tag = tag;
		return vfs_kern_mount(&ktfs_type, SB_KERNMOUNT, "kernfs_test", nullptr);
	}

	/* 0 and the path, or the lookup's error. */
	int lookup(const char *name, struct path *p, struct vfsmount *m = nullptr)
	{
		m = m ? m : mnt;
		return vfs_path_lookup(m->mnt_root, m, name, 0, p);
	}
};

const struct kernfs_ops empty_ops = {};

struct kernfs_node *mkfile(struct kernfs_node *parent, const char *name, loff_t size = 0, const void *ns = nullptr)
{
	return __kernfs_create_file(parent, name, 0644, GLOBAL_ROOT_UID, GLOBAL_ROOT_GID, size, &empty_ops, nullptr,
				    ns, nullptr);
}

void one_super_block_per_tag(ktest *t)
{
	fixture f;
	KASSERT_TRUE(t, f.ok());
	int tag_a, tag_b;

	struct vfsmount *a1 = f.mount_tag(&tag_a);
	struct vfsmount *a2 = f.mount_tag(&tag_a);
	struct vfsmount *b = f.mount_tag(&tag_b);
	KASSERT_TRUE(t, !IS_ERR(a1) && !IS_ERR(a2) && !IS_ERR(b));

	KEXPECT_EQ(t, a1->mnt_sb, a2->mnt_sb);
	KEXPECT_NE(t, a1->mnt_sb, b->mnt_sb);
	KEXPECT_NE(t, a1->mnt_sb, f.mnt->mnt_sb);
	KEXPECT_EQ(t, kernfs_super_ns(a1->mnt_sb), static_cast<const void *>(&tag_a));
	KEXPECT_EQ(t, kernfs_super_ns(b->mnt_sb), static_cast<const void *>(&tag_b));
	KEXPECT_EQ(t, kernfs_root_from_sb(b->mnt_sb), f.root);
	KEXPECT_EQ(t, kernfs_root_from_sb(a1->mnt_sb), f.root);
	KEXPECT_EQ(t, a1->mnt_sb->s_magic, 0x6b6e6673ul);
	KEXPECT_TRUE(t, a1->mnt_sb->s_iflags & SB_I_NOEXEC);
	KEXPECT_TRUE(t, a1->mnt_sb->s_iflags & SB_I_NODEV);

	int supers = 0;
	struct kernfs_super_info *info;
	list_for_each_entry(info, &f.root->supers, node)
		supers++;
	KEXPECT_EQ(t, supers, 3);

	kern_unmount(a1);
	kern_unmount(a2);
	kern_unmount(b);
	supers = 0;
	list_for_each_entry(info, &f.root->supers, node)
		supers++;
	KEXPECT_EQ(t, supers, 1);
}

void inodes_follow_their_nodes(ktest *t)
{
	fixture f;
	KASSERT_TRUE(t, f.ok());

	struct kernfs_node *dir = kernfs_create_dir(f.kn, "a", 0750, nullptr);
	KASSERT_TRUE(t, !IS_ERR(dir));
	static const char *const subdirs[] = { "x", "y", "z" };
	for (const char *name : subdirs)
		KASSERT_TRUE(t, !IS_ERR(kernfs_create_dir(dir, name, 0755, nullptr)));
	struct kernfs_node *file = mkfile(dir, "size", 123);
	KASSERT_TRUE(t, !IS_ERR(file));

	struct path p;
	KASSERT_EQ(t, f.lookup("a", &p), 0);
	struct inode *inode = d_inode(p.dentry);
	KEXPECT_EQ(t, inode->i_mode, static_cast<umode_t>(S_IFDIR | 0750));
	KEXPECT_EQ(t, inode->i_nlink, 5u); /* three subdirectories */
	KEXPECT_EQ(t, inode->i_ino, kernfs_ino(dir));
	KEXPECT_EQ(t, inode->i_generation, kernfs_gen(dir));
	KEXPECT_EQ(t, kernfs_node_from_dentry(p.dentry), dir);
	path_put(&p);

	KASSERT_EQ(t, f.lookup("a/size", &p), 0);
	inode = d_inode(p.dentry);
	KEXPECT_EQ(t, inode->i_mode, static_cast<umode_t>(S_IFREG | 0644));
	KEXPECT_EQ(t, inode->i_size, 123);

	/* Owner changes reach the inode at its next permission check. */
	KEXPECT_EQ(t, kernfs_set_owner(file, KUIDT_INIT(7), KGIDT_INIT(8)), 0);
	KEXPECT_EQ(t, inode->i_op->permission(&nop_mnt_idmap, inode, MAY_READ), 0);
	KEXPECT_EQ(t, __kuid_val(inode->i_uid), 7u);
	KEXPECT_EQ(t, __kgid_val(inode->i_gid), 8u);
	KEXPECT_EQ(t, inode->i_op->permission(&nop_mnt_idmap, inode, MAY_READ | MAY_NOT_BLOCK), -ECHILD);
	path_put(&p);

	/* Hidden nodes cannot be looked up. */
	kernfs_show(file, false);
	KEXPECT_EQ(t, f.lookup("a/size", &p), -ENOENT);
	kernfs_show(file, true);
	KASSERT_EQ(t, f.lookup("a/size", &p), 0);
	path_put(&p);
}

void removed_and_added_nodes_revalidate(ktest *t)
{
	fixture f;
	KASSERT_TRUE(t, f.ok());
	struct kernfs_node *file = mkfile(f.kn, "gone");
	KASSERT_TRUE(t, !IS_ERR(file));

	struct path p;
	KASSERT_EQ(t, f.lookup("gone", &p), 0);
	path_put(&p);
	kernfs_remove(file);
	KEXPECT_EQ(t, f.lookup("gone", &p), -ENOENT);

	/* A cached negative entry gives way once the directory changes. */
	KEXPECT_EQ(t, f.lookup("late", &p), -ENOENT);
	KASSERT_TRUE(t, !IS_ERR(mkfile(f.kn, "late")));
	KASSERT_EQ(t, f.lookup("late", &p), 0);
	path_put(&p);

	/* A renamed node is found under its new name only. */
	struct kernfs_node *old = mkfile(f.kn, "old");
	KASSERT_TRUE(t, !IS_ERR(old));
	KASSERT_EQ(t, f.lookup("old", &p), 0);
	path_put(&p);
	KASSERT_EQ(t, kernfs_rename(old, f.kn, "new"), 0);
	KEXPECT_EQ(t, f.lookup("old", &p), -ENOENT);
	KASSERT_EQ(t, f.lookup("new", &p), 0);
	KEXPECT_EQ(t, kernfs_node_from_dentry(p.dentry), old);
	path_put(&p);
}

void tagged_directories_show_the_mounts_tag(ktest *t)
{
	fixture f;
	KASSERT_TRUE(t, f.ok());
	int tag_a, tag_b;

	struct kernfs_node *dir = kernfs_create_dir(f.kn, "net", 0755, nullptr);
	KASSERT_TRUE(t, !IS_ERR(dir));
	kernfs_enable_ns(dir);
	struct kernfs_node *fa = mkfile(dir, "lo", 1, &tag_a);
	struct kernfs_node *fb = mkfile(dir, "lo", 2, &tag_b);
	KASSERT_TRUE(t, !IS_ERR(fa) && !IS_ERR(fb));

	struct vfsmount *ma = f.mount_tag(&tag_a);
	struct vfsmount *mb = f.mount_tag(&tag_b);
	KASSERT_TRUE(t, !IS_ERR(ma) && !IS_ERR(mb));
	struct path p;
	KASSERT_EQ(t, f.lookup("net/lo", &p, ma), 0);
	KEXPECT_EQ(t, kernfs_node_from_dentry(p.dentry), fa);
	path_put(&p);
	KASSERT_EQ(t, f.lookup("net/lo", &p, mb), 0);
	KEXPECT_EQ(t, kernfs_node_from_dentry(p.dentry), fb);
	path_put(&p);
	kern_unmount(ma);
	kern_unmount(mb);
}

void symlink_reads_as_relative_path(ktest *t)
{
	fixture f;
	KASSERT_TRUE(t, f.ok());

	struct kernfs_node *a = kernfs_create_dir(f.kn, "a", 0755, nullptr);
	KASSERT_TRUE(t, !IS_ERR(a));
	struct kernfs_node *b = kernfs_create_dir(a, "b", 0755, nullptr);
	struct kernfs_node *c = kernfs_create_dir(a, "c", 0755, nullptr);
	KASSERT_TRUE(t, !IS_ERR(b) && !IS_ERR(c));
	struct kernfs_node *d = mkfile(c, "d");
	KASSERT_TRUE(t, !IS_ERR(d));
	KASSERT_TRUE(t, !IS_ERR(kernfs_create_link(b, "l", d)));
	KASSERT_TRUE(t, !IS_ERR(kernfs_create_link(f.kn, "top", d)));

	static const struct {
		const char *link;
		const char *text;
	} rows[] = {
		{ "a/b/l", "../c/d" },
		{ "top", "a/c/d" },
	};
	for (const auto &row : rows) {
		struct path p;
		KASSERT_EQ(t, f.lookup(row.link, &p), 0);
		struct inode *inode = d_inode(p.dentry);
		KEXPECT_TRUE(t, S_ISLNK(inode->i_mode));
		struct delayed_call done = {};
		KEXPECT_EQ(t, inode->i_op->get_link(nullptr, inode, &done), ERR_PTR(-ECHILD));
		const char *text = inode->i_op->get_link(p.dentry, inode, &done);
		KASSERT_TRUE(t, !IS_ERR(text));
		KEXPECT_STREQ(t, text, row.text);
		do_delayed_call(&done);
		path_put(&p);
	}

	/* Following the link lands on the target. */
	struct path p;
	KASSERT_EQ(t, f.lookup("a/b/l", &p), 0);
	path_put(&p);
	KASSERT_EQ(t, vfs_path_lookup(f.mnt->mnt_root, f.mnt, "a/b/l", LOOKUP_FOLLOW, &p), 0);
	KEXPECT_EQ(t, kernfs_node_from_dentry(p.dentry), d);
	path_put(&p);
}

void node_dentry_walks_down_from_the_root(ktest *t)
{
	fixture f;
	KASSERT_TRUE(t, f.ok());
	struct kernfs_node *a = kernfs_create_dir(f.kn, "a", 0755, nullptr);
	KASSERT_TRUE(t, !IS_ERR(a));
	struct kernfs_node *b = kernfs_create_dir(a, "b", 0755, nullptr);
	KASSERT_TRUE(t, !IS_ERR(b));
	struct kernfs_node *c = mkfile(b, "c");
	KASSERT_TRUE(t, !IS_ERR(c));
	struct super_block *sb = f.mnt->mnt_sb;

	struct dentry *d = kernfs_node_dentry(f.kn, sb);
	KEXPECT_EQ(t, d, sb->s_root);
	dput(d);
	d = kernfs_node_dentry(c, sb);
	KASSERT_TRUE(t, !IS_ERR(d));
	KEXPECT_EQ(t, kernfs_node_from_dentry(d), c);
	KEXPECT_EQ(t, kernfs_node_from_dentry(d->d_parent), b);
	dput(d);
}

void directory_calls_need_syscall_ops(ktest *t)
{
	fixture f;
	KASSERT_TRUE(t, f.ok());
	struct kernfs_node *dir = kernfs_create_dir(f.kn, "d", 0755, nullptr);
	KASSERT_TRUE(t, !IS_ERR(dir));

	struct path p;
	KASSERT_EQ(t, f.lookup("d", &p), 0);
	struct inode *inode = d_inode(p.dentry);
	struct dentry *child = d_alloc_name(p.dentry, "new");
	KASSERT_TRUE(t, child);
	KEXPECT_EQ(t, inode->i_op->mkdir(&nop_mnt_idmap, inode, child, 0755), -EPERM);
	KEXPECT_EQ(t, d_inode(f.mnt->mnt_root)->i_op->rmdir(d_inode(f.mnt->mnt_root), p.dentry), -EPERM);
	KEXPECT_EQ(t, inode->i_op->rename(&nop_mnt_idmap, inode, p.dentry, inode, child, 1), -EINVAL);
	dput(child);
	path_put(&p);
}

const ktest_case cases[] = {
	KTEST_CASE(one_super_block_per_tag),
	KTEST_CASE(inodes_follow_their_nodes),
	KTEST_CASE(removed_and_added_nodes_revalidate),
	KTEST_CASE(tagged_directories_show_the_mounts_tag),
	KTEST_CASE(symlink_reads_as_relative_path),
	KTEST_CASE(node_dentry_walks_down_from_the_root),
	KTEST_CASE(directory_calls_need_syscall_ops),
	{},
};

} // namespace

KTEST_SUITE(kernfs_mount, KTEST_LATE, cases);
