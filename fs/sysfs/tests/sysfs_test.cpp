/* sysfs: attribute files, groups, binary bounds, links and the emit rules. */
#include <vorix/dcache.h>
#include <vorix/fs.h>
#include <vorix/gfp.h>
#include <vorix/kernfs.h>
#include <vorix/kobject.h>
#include <vorix/ktest.h>
#include <vorix/mm.h>
#include <vorix/mount.h>
#include <vorix/namei.h>
#include <vorix/path.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/sysfs.h>
#include <uapi/vorix/fcntl.h>

#include "../../../drivers/base/tests/sysfs_access.h"

namespace {

int show_len;
int stores;

ssize_t test_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	memset(buf, 'v', show_len);
	return show_len;
}

ssize_t test_store(struct kobject *kobj, struct kobj_attribute *attr, const char *buf, size_t count)
{
	stores++;
	return count;
}

struct kobj_attribute attr_a = __ATTR(a, 0644, test_show, test_store);
struct kobj_attribute attr_b = __ATTR(b, 0444, test_show, nullptr);
struct kobj_attribute attr_c = __ATTR(c, 0666, test_show, test_store);
struct kobj_attribute attr_d = __ATTR(d, 0400, test_show, nullptr);
struct kobj_attribute attr_a_again = __ATTR(a, 0444, test_show, nullptr);
struct kobj_attribute attr_p = __ATTR(p, 0644 | SYSFS_PREALLOC, test_show, test_store);
int shows;

ssize_t counting_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	shows++;
	/* The page is zeroed for every show. */
	return buf[0] || buf[4095] ? -EIO : test_show(kobj, attr, buf);
}

struct kobj_attribute attr_s = __ATTR(s, 0644, counting_show, test_store);

struct attribute *abcd_attrs[] = { &attr_a.attr, &attr_b.attr, &attr_c.attr, &attr_d.attr, nullptr };
struct attribute *dup_attrs[] = { &attr_a.attr, &attr_b.attr, &attr_a_again.attr, nullptr };

umode_t hide_third(struct kobject *kobj, struct attribute *attr, int n) { return n == 2 ? 0 : attr->mode; }

const struct attribute_group visible_group = { .name = "grp", .is_visible = hide_third, .attrs = abcd_attrs };
const struct attribute_group failing_group = { .name = "bad", .attrs = dup_attrs };
const struct attribute_group plain_group = { .attrs = abcd_attrs };

size_t bin_count;
loff_t bin_pos;

ssize_t bin_read(struct file *, struct kobject *, struct bin_attribute *, char *buf, loff_t off, size_t count)
{
	bin_pos = off;
	bin_count = count;
	return count;
}

ssize_t bin_write(struct file *, struct kobject *, struct bin_attribute *, char *buf, loff_t off, size_t count)
{
	bin_count = count;
	return count;
}

struct bin_attribute bin_attr = __BIN_ATTR(blob, 0644, bin_read, bin_write, 100);

struct kobject *mkobj(const char *name, struct kobject *parent)
{
	return kobject_create_and_add(name, parent);
}

struct kernfs_node *child(struct kobject *kobj, const char *path)
{
	struct kernfs_node *kn = kernfs_walk_and_get(kobj->sd, path);
	kernfs_put(kn); /* the test's objects keep the node */
	return kn;
}

/* One read of an open file at pos, as user space has it. */
ssize_t read_at(const char *path, char *page, size_t count, loff_t pos)
{
	return sysfs_access::with_open_file(path, O_RDONLY, [&](struct file *f) {
		return kernel_read(f, page, count, &pos);
	});
}

ssize_t write_bytes(const char *path, const char *buf, size_t count)
{
	return sysfs_access::with_open_file(path, O_WRONLY, [&](struct file *f) {
		loff_t pos = 0;
		return kernel_write(f, buf, count, &pos);
	});
}

void text_reads_are_bounded_by_a_page(ktest *t)
{
	struct kobject *k = mkobj("vorix-sysfs", nullptr);
	KASSERT_TRUE(t, k);
	KASSERT_EQ(t, sysfs_create_file(k, &attr_s.attr), 0);
	KASSERT_EQ(t, sysfs_create_file(k, &attr_p.attr), 0);
	struct kernfs_node *kn = child(k, "s");
	KASSERT_TRUE(t, kn);
	KEXPECT_EQ(t, static_cast<int>(kn->mode), S_IFREG | 0644);
	KEXPECT_EQ(t, kn->attr.size, 4096);

	char *page = reinterpret_cast<char *>(get_zeroed_page(GFP_KERNEL));
	KASSERT_TRUE(t, page);

	static const char *const paths[] = { "vorix-sysfs/s", "vorix-sysfs/p" };
	for (const char *path : paths) {
		show_len = 4096;
		u64 mark = ktest_log_mark();
		KEXPECT_EQ(t, read_at(path, page, 4096, 0), 4095);
		KEXPECT_EQ(t, ktest_logged_since(mark, "fill_read_buffer:"), 1);
		KEXPECT_EQ(t, ktest_logged_since(mark, "returned bad count"), 1);

		/* A read at an offset serves the tail of a fresh show. */
		show_len = 10;
		shows = 0;
		KEXPECT_EQ(t, read_at(path, page, 100, 4), 6);
		KEXPECT_EQ(t, read_at(path, page, 100, 10), 0);
		if (path == paths[0])
			KEXPECT_EQ(t, shows, 2);

		/* Zero bytes reach no store. */
		stores = 0;
		KEXPECT_EQ(t, write_bytes(path, page, 0), 0);
		KEXPECT_EQ(t, stores, 0);
		KEXPECT_EQ(t, write_bytes(path, page, 3), 3);
		KEXPECT_EQ(t, stores, 1);
	}

	free_page(reinterpret_cast<unsigned long>(page));
	kobject_put(k);
}

void groups_apply_visibility_and_roll_back(ktest *t)
{
	struct kobject *k = mkobj("vorix-groups", nullptr);
	KASSERT_TRUE(t, k);

	u64 mark = ktest_log_mark();
	KEXPECT_EQ(t, sysfs_create_group(k, &visible_group), 0);
	KEXPECT_TRUE(t, child(k, "grp/a"));
	KEXPECT_TRUE(t, child(k, "grp/b"));
	KEXPECT_FALSE(t, child(k, "grp/c"));
	KEXPECT_TRUE(t, child(k, "grp/d"));
	/* 0666 of c is hidden here; d's 0400 is accepted silently. */
	KEXPECT_EQ(t, ktest_logged_since(mark, "Invalid permissions"), 0);

	KEXPECT_EQ(t, sysfs_create_group(k, &plain_group), 0);
	KEXPECT_EQ(t, ktest_logged_since(mark, "Attribute c: Invalid permissions 0666"), 1);
	struct kernfs_node *c = child(k, "c");
	KASSERT_TRUE(t, c);
	KEXPECT_EQ(t, static_cast<int>(c->mode & 0777), 0664);
	sysfs_remove_group(k, &plain_group);
	KEXPECT_FALSE(t, child(k, "a"));

	/* A failing third file leaves no directory behind. */
	KEXPECT_EQ(t, sysfs_create_group(k, &failing_group), -EEXIST);
	KEXPECT_FALSE(t, child(k, "bad"));

	sysfs_remove_group(k, &visible_group);
	KEXPECT_FALSE(t, child(k, "grp"));
	kobject_put(k);
}

void binary_files_respect_their_size(ktest *t)
{
	struct kobject *k = mkobj("vorix-bin", nullptr);
	KASSERT_TRUE(t, k);
	KASSERT_EQ(t, sysfs_create_bin_file(k, &bin_attr), 0);
	struct kernfs_node *kn = child(k, "blob");
	KASSERT_TRUE(t, kn);
	char buf[32];
	struct kernfs_open_file of = {};
	of.kn = kn;

	KEXPECT_EQ(t, kn->attr.ops->read(&of, buf, 20, 90), 10);
	KEXPECT_EQ(t, bin_count, 10u);
	KEXPECT_EQ(t, bin_pos, 90);
	KEXPECT_EQ(t, kn->attr.ops->read(&of, buf, 20, 100), 0);
	KEXPECT_EQ(t, kn->attr.ops->write(&of, buf, 20, 100), -EFBIG);
	KEXPECT_EQ(t, kn->attr.ops->write(&of, buf, 20, 95), 5);
	sysfs_remove_bin_file(k, &bin_attr);
	kobject_put(k);
}

void emit_refuses_buffers_that_are_no_page(ktest *t)
{
	char *page = reinterpret_cast<char *>(get_zeroed_page(GFP_KERNEL));
	KASSERT_TRUE(t, page);
	KEXPECT_EQ(t, sysfs_emit(page, "%d\n", 42), 3);
	KEXPECT_STREQ(t, page, "42\n");
	KEXPECT_EQ(t, sysfs_emit_at(page, 3, "%s", "x"), 1);
	KEXPECT_STREQ(t, page, "42\nx");

	u64 mark = ktest_log_mark();
	KEXPECT_EQ(t, sysfs_emit(page + 8, "%d", 1), 0);
	KEXPECT_EQ(t, sysfs_emit_at(page, 4096, "%d", 1), 0);
	KEXPECT_EQ(t, sysfs_emit_at(page, -1, "%d", 1), 0);
	KEXPECT_EQ(t, ktest_logged_since(mark, "invalid sysfs_emit: buf:"), 1);
	KEXPECT_EQ(t, ktest_logged_since(mark, "invalid sysfs_emit_at: buf:"), 2);

	/* A long text is cut to the page, terminator included. */
	memset(page, 0, 4096);
	char *big = static_cast<char *>(kmalloc(5000, GFP_KERNEL));
	memset(big, 'y', 4999);
	big[4999] = 0;
	KEXPECT_EQ(t, sysfs_emit(page, "%s", big), 4095);
	KEXPECT_EQ(t, page[4095], 0);
	kfree(big);
	free_page(reinterpret_cast<unsigned long>(page));
}

void links_and_directories(ktest *t)
{
	struct kobject *a = mkobj("vorix-la", nullptr);
	struct kobject *b = mkobj("vorix-lb", nullptr);
	KASSERT_TRUE(t, a && b);

	KEXPECT_EQ(t, sysfs_create_link(a, b, "to-b"), 0);
	u64 mark = ktest_log_mark();
	KEXPECT_EQ(t, sysfs_create_link(a, b, "to-b"), -EEXIST);
	KEXPECT_EQ(t, ktest_logged_since(mark, "sysfs: cannot create duplicate filename '/vorix-la/to-b'"), 1);
	KEXPECT_EQ(t, sysfs_create_link_nowarn(a, b, "to-b"), -EEXIST);
	KEXPECT_EQ(t, ktest_logged_since(mark, "cannot create duplicate filename"), 1);

	/* The link names b; renaming it as a link to a is refused. */
	KEXPECT_EQ(t, sysfs_rename_link_ns(a, a, "to-b", "x", nullptr), -EINVAL);
	KEXPECT_EQ(t, sysfs_rename_link_ns(a, b, "to-b", "b-link", nullptr), 0);
	KEXPECT_TRUE(t, child(a, "b-link"));
	sysfs_remove_link(a, "b-link");
	KEXPECT_FALSE(t, child(a, "b-link"));

	/* A directory under a parent without one, and a link to an object
	 * whose directory is gone. */
	struct kobject orphan = {};
	orphan.parent = b;
	orphan.name = "o";
	struct kernfs_node *bsd = b->sd;
	b->sd = nullptr;
	KEXPECT_EQ(t, sysfs_create_dir_ns(&orphan, nullptr), -ENOENT);
	KEXPECT_EQ(t, sysfs_create_link(a, b, "gone"), -ENOENT);
	b->sd = bsd;

	kobject_put(a);
	kobject_put(b);
}


/* The hierarchy through a mount: directories, links and attribute files of
 * registered objects, and one super block for every mount. */
void mount_shows_the_hierarchy(ktest *t)
{
	struct file_system_type *type = get_fs_type("sysfs");
	KASSERT_TRUE(t, type);
	struct vfsmount *m = vfs_kern_mount(type, SB_KERNMOUNT, "sysfs", nullptr);
	struct vfsmount *m2 = vfs_kern_mount(type, SB_KERNMOUNT, "sysfs", nullptr);
	put_filesystem(type);
	KASSERT_TRUE(t, !IS_ERR(m) && !IS_ERR(m2));
	KEXPECT_EQ(t, m->mnt_sb, m2->mnt_sb);
	KEXPECT_EQ(t, m->mnt_sb->s_magic, 0x62656572ul);
	kern_unmount(m2);

	static const struct {
		const char *path;
		umode_t type;
	} rows[] = {
		{ "devices/platform/serial8250.0", S_IFDIR },
		{ "devices/platform/serial8250.0/modalias", S_IFREG },
		{ "bus/platform/devices/serial8250.0", S_IFLNK },
		{ "kernel", S_IFDIR },
		{ "fs", S_IFDIR },
		{ "firmware/devicetree/base", S_IFDIR },
	};
	for (const auto &row : rows) {
		struct path p;
		int err = vfs_path_lookup(m->mnt_root, m, row.path, 0, &p);
		if (err) {
			ktest_fail(t, __FILE__, __LINE__, "%s: %d", row.path, err);
			continue;
		}
		KEXPECT_EQ(t, d_inode(p.dentry)->i_mode & S_IFMT, row.type);
		path_put(&p);
	}

	/* A bus's device link leads to the device's own directory. */
	struct path dev, link;
	KASSERT_EQ(t, vfs_path_lookup(m->mnt_root, m, "devices/platform/serial8250.0", 0, &dev), 0);
	KASSERT_EQ(t, vfs_path_lookup(m->mnt_root, m, "bus/platform/devices/serial8250.0", LOOKUP_FOLLOW, &link),
		   0);
	KEXPECT_EQ(t, link.dentry, dev.dentry);
	path_put(&link);
	path_put(&dev);

	struct path p;
	KEXPECT_EQ(t, vfs_path_lookup(m->mnt_root, m, "devices/platform/no-such-device", 0, &p), -ENOENT);
	kern_unmount(m);
}

const ktest_case cases[] = {
	KTEST_CASE(text_reads_are_bounded_by_a_page),
	KTEST_CASE(groups_apply_visibility_and_roll_back),
	KTEST_CASE(binary_files_respect_their_size),
	KTEST_CASE(emit_refuses_buffers_that_are_no_page),
	KTEST_CASE(links_and_directories),
	KTEST_CASE(mount_shows_the_hierarchy),
	{},
};

} // namespace

KTEST_SUITE(sysfs, KTEST_LATE, cases);
