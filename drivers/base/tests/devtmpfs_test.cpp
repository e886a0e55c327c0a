/* devtmpfs: nodes follow device registration, with the names, modes and
 * owners the device's type or class asks for. */
#include <vorix/dcache.h>
#include <vorix/device.h>
#include <vorix/device/class.h>
#include <vorix/fs.h>
#include <vorix/kdev_t.h>
#include <vorix/ktest.h>
#include <vorix/mnt_idmapping.h>
#include <vorix/mount.h>
#include <vorix/namei.h>
#include <vorix/path.h>
#include <vorix/slab.h>
#include <vorix/string.h>

#include "../base.h"

namespace {

/* User space's view: a mount of the public type shows the one instance. */
struct devtmpfs_view {
	struct vfsmount *m = nullptr;

	devtmpfs_view()
	{
		struct file_system_type *type = get_fs_type("devtmpfs");

		if (!type)
			return;
		m = vfs_kern_mount(type, SB_KERNMOUNT, "devtmpfs", nullptr);
		put_filesystem(type);
		if (IS_ERR(m))
			m = nullptr;
	}
	~devtmpfs_view()
	{
		if (m)
			kern_unmount(m);
	}

	/* The inode at name (held until put), or null. */
	int lookup(const char *name, struct path *p) { return vfs_path_lookup(m->mnt_root, m, name, 0, p); }
	bool exists(const char *name)
	{
		struct path p;

		if (lookup(name, &p))
			return false;
		path_put(&p);
		return true;
	}
};

char *owner_devnode(const struct device *dev, umode_t *mode, kuid_t *uid, kgid_t *gid)
{
	if (mode)
		*mode = 0640;
	if (uid)
		*uid = KUIDT_INIT(5);
	if (gid)
		*gid = KGIDT_INIT(6);
	return nullptr;
}

const struct device_type owner_type = {
	.name = "devtmpfs-test",
	.devnode = owner_devnode,
};

char *open_devnode(const struct device *dev, umode_t *mode)
{
	if (mode)
		*mode = 0666;
	return nullptr;
}

struct class_ open_class = {
	.name = "devtmpfs-test",
	.devnode = open_devnode,
};

void release_dev(struct device *dev) { kfree(dev); }

struct device *add_device(const char *name, dev_t devt, const struct device_type *type, const struct class_ *cls)
{
	struct device *dev = static_cast<struct device *>(kzalloc(sizeof(*dev), GFP_KERNEL));

	if (!dev)
		return nullptr;
	device_initialize(dev);
	dev->release = release_dev;
	dev->devt = devt;
	dev->type = type;
	dev->class_ = cls;
	if (dev_set_name(dev, "%s", name) || device_add(dev)) {
		put_device(dev);
		return nullptr;
	}
	return dev;
}

void nodes_follow_registration(ktest *t)
{
	devtmpfs_view v;
	KASSERT_TRUE(t, v.m);
	KASSERT_EQ(t, class_register(&open_class), 0);

	static const struct {
		const char *name;     /* device name */
		const char *node;     /* node path in devtmpfs */
		const char *dir;      /* directory made for it, or null */
		bool owner_type;
		bool open_class;
		umode_t mode;
		unsigned int uid, gid;
	} rows[] = {
		{ "vtest0", "vtest0", nullptr, false, false, S_IFCHR | 0600, 0, 0 },
		{ "vinput!event3", "vinput/event3", "vinput", false, false, S_IFCHR | 0600, 0, 0 },
		{ "vowned", "vowned", nullptr, true, false, S_IFCHR | 0640, 5, 6 },
		{ "vopen", "vopen", nullptr, false, true, S_IFCHR | 0666, 0, 0 },
		{ "va!b!c", "va/b/c", "va/b", false, false, S_IFCHR | 0600, 0, 0 },
	};
	for (size_t i = 0; i < ARRAY_SIZE(rows); i++) {
		const auto &row = rows[i];
		dev_t devt = MKDEV(251, static_cast<unsigned int>(i));
		struct device *dev = add_device(row.name, devt, row.owner_type ? &owner_type : nullptr,
						row.open_class ? &open_class : nullptr);
		KASSERT_TRUE(t, dev);

		struct path p = {};
		KEXPECT_EQ(t, v.lookup(row.node, &p), 0);
		if (!p.dentry) {
			ktest_fail(t, __FILE__, __LINE__, "no node %s", row.node);
			device_unregister(dev);
			continue;
		}
		struct inode *inode = d_inode(p.dentry);
		KEXPECT_EQ(t, inode->i_mode, row.mode);
		KEXPECT_EQ(t, inode->i_rdev, devt);
		KEXPECT_EQ(t, __kuid_val(inode->i_uid), row.uid);
		KEXPECT_EQ(t, __kgid_val(inode->i_gid), row.gid);
		path_put(&p);
		if (row.dir) {
			KASSERT_EQ(t, v.lookup(row.dir, &p), 0);
			KEXPECT_EQ(t, d_inode(p.dentry)->i_mode, static_cast<umode_t>(S_IFDIR | 0755));
			path_put(&p);
		}

		/* Removal takes the node and the directories made for it. */
		device_unregister(dev);
		KEXPECT_FALSE(t, v.exists(row.node));
		if (row.dir) {
			char top[16];
			strscpy(top, row.dir, sizeof(top));
			*strchrnul(top, '/') = 0;
			KEXPECT_FALSE(t, v.exists(top));
		}
	}
	class_unregister(&open_class);
}

/* Entries the thread did not make are never removed by it. */
void foreign_entries_stay(ktest *t)
{
	devtmpfs_view v;
	KASSERT_TRUE(t, v.m);

	struct device *dev = add_device("vreplaced", MKDEV(251, 20), nullptr, nullptr);
	KASSERT_TRUE(t, dev);
	struct dentry *root = v.m->mnt_root;
	struct inode *dir = d_inode(root);

	/* User space replaces the node by a directory of its own. */
	inode_lock(dir);
	struct dentry *d = lookup_one_len("vreplaced", root, 9);
	if (!IS_ERR(d)) {
		KEXPECT_EQ(t, vfs_unlink(&nop_mnt_idmap, dir, d, nullptr), 0);
		dput(d);
		d = lookup_one_len("vreplaced", root, 9);
	}
	if (!IS_ERR(d))
		KEXPECT_EQ(t, vfs_mkdir(&nop_mnt_idmap, dir, d, 0700), 0);
	inode_unlock(dir);
	KASSERT_TRUE(t, !IS_ERR(d));

	device_unregister(dev);
	KEXPECT_TRUE(t, v.exists("vreplaced"));

	inode_lock(dir);
	KEXPECT_EQ(t, vfs_rmdir(&nop_mnt_idmap, dir, d), 0);
	inode_unlock(dir);
	dput(d);
	KEXPECT_FALSE(t, v.exists("vreplaced"));

	/* A node of another device number under the name stays too. */
	struct device *a = add_device("vsame", MKDEV(251, 21), nullptr, nullptr);
	KASSERT_TRUE(t, a);
	struct device b = {};
	b.devt = MKDEV(251, 22);
	KASSERT_EQ(t, dev_set_name(&b, "vsame"), 0);
	KEXPECT_EQ(t, devtmpfs_delete_node(&b), 0);
	KEXPECT_TRUE(t, v.exists("vsame"));
	kfree_const(b.kobj.name);
	device_unregister(a);
	KEXPECT_FALSE(t, v.exists("vsame"));
}

const ktest_case cases[] = {
	KTEST_CASE(nodes_follow_registration),
	KTEST_CASE(foreign_entries_stay),
	{},
};

} // namespace

KTEST_SUITE(devtmpfs, KTEST_LATE, cases);
