/* kernfs through the VFS: super blocks per tag, inodes from nodes, lookup
 * and revalidation, symlink text. */
#include <vorix/cred.h>
#include <vorix/dcache.h>
#include <vorix/delayed_call.h>
#include <vorix/fs.h>
#include <vorix/fs_context.h>
#include <vorix/kernel.h>
#include <vorix/ktest.h>
#include <vorix/mount.h>
#include <vorix/namei.h>
#include <vorix/path.h>
#include <vorix/seq_file.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/workqueue.h>
#include <uapi/vorix/fcntl.h>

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
	struct iattr owner = {};
	owner.ia_valid = IA_UID | IA_GID;
	owner.ia_uid = KUIDT_INIT(7);
	owner.ia_gid = KGIDT_INIT(8);
	KEXPECT_EQ(t, kernfs_setattr(file, &owner), 0);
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

	/* Without the owner's show_path the path is the dentry's own. */
	char text[32] = {};
	struct seq_file m = {};
	m.buf = text;
	m.size = sizeof(text) - 1;
	KEXPECT_EQ(t, sb->s_op->show_path(&m, d), 0);
	KEXPECT_STREQ(t, text, "/a/b/c");
	m.count = 0;
	KEXPECT_EQ(t, sb->s_op->show_options(&m, d), 0);
	KEXPECT_EQ(t, m.count, 0u);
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

	/* A mount point's directory stays empty for the VFS too. */
	KASSERT_TRUE(t, !IS_ERR(kernfs_create_empty_dir(f.kn, "mnt")));
	KASSERT_EQ(t, f.lookup("mnt", &p), 0);
	KEXPECT_TRUE(t, is_empty_dir_inode(d_inode(p.dentry)));
	path_put(&p);
}

/* ---- open files ---- */

struct file_log {
	size_t last_write;      /* bytes the last write call got */
	bool nul_after;         /* and a NUL after them */
	size_t last_read_ask;   /* bytes the last read call was asked for */
	int releases;
	int opens;
};
file_log flog;

ssize_t log_read(struct kernfs_open_file *of, char *buf, size_t bytes, loff_t off)
{
	flog.last_read_ask = bytes;
	if (off >= 5)
		return 0;
	size_t n = min_t(size_t, bytes, 5 - static_cast<size_t>(off));
	memcpy(buf, &"hello"[off], n);
	return static_cast<ssize_t>(n);
}

ssize_t log_write(struct kernfs_open_file *of, char *buf, size_t bytes, loff_t off)
{
	flog.last_write = bytes;
	flog.nul_after = buf[bytes] == '\0';
	return static_cast<ssize_t>(bytes);
}

int log_open(struct kernfs_open_file *of)
{
	flog.opens++;
	return 0;
}

void log_release(struct kernfs_open_file *of) { flog.releases++; }

const struct kernfs_ops rw_ops = { .open = log_open, .release = log_release, .read = log_read, .write = log_write };
const struct kernfs_ops atomic_ops = { .read = log_read, .atomic_write_len = 100, .prealloc = true, .write = log_write };

int show_hello(struct seq_file *sf, void *v)
{
	seq_puts(sf, "hello\n");
	return 0;
}

const struct kernfs_ops seq_ops = { .seq_show = show_hello };

struct file *open_node(fixture &f, const char *name, int flags)
{
	struct path p;
	if (f.lookup(name, &p))
		return static_cast<struct file *>(ERR_PTR(-ENOENT));
	struct file *file = dentry_open(&p, flags, current_cred());
	path_put(&p);
	return file;
}

/* At once: the suites' task never returns to user space to run a
 * deferred close. */
void close_file(struct file *file) { __fput_sync(file); }

void writes_reach_the_owner_bounded(ktest *t)
{
	fixture f;
	KASSERT_TRUE(t, f.ok());
	KASSERT_TRUE(t, !IS_ERR(__kernfs_create_file(f.kn, "rw", 0644, GLOBAL_ROOT_UID, GLOBAL_ROOT_GID, 0, &rw_ops,
						    nullptr, nullptr, nullptr)));
	KASSERT_TRUE(t, !IS_ERR(__kernfs_create_file(f.kn, "atomic", 0644, GLOBAL_ROOT_UID, GLOBAL_ROOT_GID, 0,
						    &atomic_ops, nullptr, nullptr, nullptr)));
	char *data = static_cast<char *>(kmalloc(5000, GFP_KERNEL));
	KASSERT_TRUE(t, data);
	memset(data, 'x', 5000);

	static const struct {
		const char *name;
		size_t len;
		ssize_t result;
		size_t owner_got;
	} rows[] = {
		{ "rw", 4096, 4096, 4096 }, /* whole */
		{ "rw", 5000, 4096, 4096 }, /* a short write */
		{ "rw", 3, 3, 3 },
		{ "atomic", 100, 100, 100 },
		{ "atomic", 101, -E2BIG, 0 },
	};
	for (const auto &row : rows) {
		flog = {};
		struct file *file = open_node(f, row.name, O_WRONLY);
		KASSERT_TRUE(t, !IS_ERR(file));
		loff_t pos = 0;
		KEXPECT_EQ(t, kernel_write(file, data, row.len, &pos), row.result);
		KEXPECT_EQ(t, flog.last_write, row.owner_got);
		if (row.owner_got)
			KEXPECT_TRUE(t, flog.nul_after);
		close_file(file);
	}

	/* A read through the preallocated buffer never asks for more than
	 * the buffer holds: atomic_write_len bytes here, not a page. */
	flog = {};
	struct file *file = open_node(f, "atomic", O_RDONLY);
	KASSERT_TRUE(t, !IS_ERR(file));
	loff_t pos = 0;
	KEXPECT_EQ(t, kernel_read(file, data, 4096, &pos), 5);
	KEXPECT_EQ(t, flog.last_read_ask, 100u);
	KEXPECT_EQ(t, memcmp(data, "hello", 5), 0);
	close_file(file);
	kfree(data);
}

void open_files_drain_on_removal(ktest *t)
{
	fixture f;
	KASSERT_TRUE(t, f.ok());
	struct kernfs_node *kn = __kernfs_create_file(f.kn, "rw", 0644, GLOBAL_ROOT_UID, GLOBAL_ROOT_GID, 0, &rw_ops,
						      nullptr, nullptr, nullptr);
	KASSERT_TRUE(t, !IS_ERR(kn));
	flog = {};
	struct file *file = open_node(f, "rw", O_RDWR);
	KASSERT_TRUE(t, !IS_ERR(file));
	KEXPECT_EQ(t, flog.opens, 1);

	char buf[8];
	loff_t pos = 0;
	KEXPECT_EQ(t, kernel_read(file, buf, sizeof(buf), &pos), 5);

	/* Removal runs the owed release at once; the file then reports the
	 * node gone, and its close releases nothing twice. */
	kernfs_remove(kn);
	KEXPECT_EQ(t, flog.releases, 1);
	pos = 0;
	KEXPECT_EQ(t, kernel_read(file, buf, sizeof(buf), &pos), -ENODEV);
	KEXPECT_EQ(t, kernel_write(file, "x", 1, &pos), -ENODEV);
	close_file(file);
	KEXPECT_EQ(t, flog.releases, 1);
}

void sequence_files_and_notification(ktest *t)
{
	fixture f;
	KASSERT_TRUE(t, f.ok());
	struct kernfs_node *kn = __kernfs_create_file(f.kn, "seq", 0444, GLOBAL_ROOT_UID, GLOBAL_ROOT_GID, 0,
						      &seq_ops, nullptr, nullptr, nullptr);
	KASSERT_TRUE(t, !IS_ERR(kn));
	struct file *file = open_node(f, "seq", O_RDONLY);
	KASSERT_TRUE(t, !IS_ERR(file));

	char buf[16] = {};
	loff_t pos = 2;
	KEXPECT_EQ(t, kernel_read(file, buf, sizeof(buf), &pos), 4);
	KEXPECT_EQ(t, memcmp(buf, "llo\n", 4), 0);

	/* The event count moves with every notification; a read records
	 * it; two notifications before the work runs queue the node once. */
	struct kernfs_open_file *of =
		static_cast<struct kernfs_open_file *>(static_cast<struct seq_file *>(file->private_data)->private_);
	int seen = of->event;
	int refs = atomic_read(&kn->count);
	preempt_disable(); /* the work may not run in between */
	kernfs_notify(kn);
	kernfs_notify(kn);
	bool queued = kn->attr.notify_next != nullptr;
	int queued_refs = atomic_read(&kn->count);
	preempt_enable();
	KEXPECT_TRUE(t, queued);
	KEXPECT_EQ(t, queued_refs, refs + 1);
	KEXPECT_EQ(t, atomic_read(&kn->attr.open->event), seen + 2);
	pos = 0;
	KEXPECT_EQ(t, kernel_read(file, buf, sizeof(buf), &pos), 6);
	KEXPECT_EQ(t, of->event, seen + 2);
	flush_scheduled_work();
	KEXPECT_EQ(t, kn->attr.notify_next, static_cast<struct kernfs_node *>(nullptr));
	close_file(file);
	KEXPECT_EQ(t, kn->attr.open, static_cast<struct kernfs_open_node *>(nullptr));

	/* Opening for a kind of access the callbacks lack is refused on a
	 * hierarchy that asks for the check; this one does not. */
	file = open_node(f, "seq", O_WRONLY);
	KEXPECT_FALSE(t, IS_ERR(file));
	if (!IS_ERR(file))
		close_file(file);
}

/* A directory reader that takes a few entries per call. */
struct lister {
	struct dir_context ctx;
	int budget;
	char names[64][12];
	int n;
};

bool list_one(struct dir_context *ctx, const char *name, int len, loff_t pos, u64 ino, unsigned int type)
{
	struct lister *l = container_of(ctx, struct lister, ctx);

	if (l->budget-- <= 0 || l->n >= 64)
		return false;
	snprintf(l->names[l->n++], sizeof(l->names[0]), "%.*s", len, name);
	return true;
}

void directory_reads_continue_across_calls(ktest *t)
{
	fixture f;
	KASSERT_TRUE(t, f.ok());
	struct kernfs_node *dir = kernfs_create_dir(f.kn, "d", 0755, nullptr);
	KASSERT_TRUE(t, !IS_ERR(dir));
	char name[12];
	for (int i = 0; i < 20; i++) {
		snprintf(name, sizeof(name), "n%d", i);
		KASSERT_TRUE(t, !IS_ERR(mkfile(dir, name)));
	}
	kernfs_show(mkfile(dir, "hidden"), false);

	struct file *file = open_node(f, "d", O_RDONLY | O_DIRECTORY);
	KASSERT_TRUE(t, !IS_ERR(file));
	static struct lister l;
	l = {};
	l.ctx.actor = list_one;
	for (int call = 0; call < 10; call++) {
		l.budget = 3;
		KEXPECT_EQ(t, iterate_dir(file, &l.ctx), 0);
	}
	close_file(file);

	/* ".", "..", then every visible child exactly once. */
	KASSERT_EQ(t, l.n, 22);
	KEXPECT_STREQ(t, l.names[0], ".");
	KEXPECT_STREQ(t, l.names[1], "..");
	for (int i = 0; i < 20; i++) {
		snprintf(name, sizeof(name), "n%d", i);
		int found = 0;
		for (int j = 2; j < l.n; j++)
			found += !strcmp(l.names[j], name);
		KEXPECT_EQ(t, found, 1);
	}
}

const ktest_case cases[] = {
	KTEST_CASE(one_super_block_per_tag),
	KTEST_CASE(inodes_follow_their_nodes),
	KTEST_CASE(removed_and_added_nodes_revalidate),
	KTEST_CASE(tagged_directories_show_the_mounts_tag),
	KTEST_CASE(symlink_reads_as_relative_path),
	KTEST_CASE(node_dentry_walks_down_from_the_root),
	KTEST_CASE(directory_calls_need_syscall_ops),
	KTEST_CASE(writes_reach_the_owner_bounded),
	KTEST_CASE(open_files_drain_on_removal),
	KTEST_CASE(sequence_files_and_notification),
	KTEST_CASE(directory_reads_continue_across_calls),
	{},
};

} // namespace

KTEST_SUITE(kernfs_mount, KTEST_LATE, cases);
