/*
 * devtmpfs: a kernel-private memory file system holding a node for every
 * registered device with a device number. One thread, "kdevtmpfs", does all
 * of the file-system work in its own root; device registration only queues
 * a request and waits for its answer.
 */
#include <vorix/completion.h>
#include <vorix/device.h>
#include <vorix/fs.h>
#include <vorix/fs_context.h>
#include <vorix/fs_parser.h>
#include <vorix/fs_struct.h>
#include <vorix/init.h>
#include <vorix/init_syscalls.h>
#include <vorix/kstrtox.h>
#include <vorix/kthread.h>
#include <vorix/mount.h>
#include <vorix/namei.h>
#include <vorix/path.h>
#include <vorix/printk.h>
#include <vorix/sched.h>
#include <vorix/shmem_fs.h>
#include <vorix/slab.h>
#include <vorix/spinlock.h>
#include <vorix/string.h>
#include <uapi/vorix/fcntl.h>

#include "../../fs/internal.h"
#include "base.h"

/* The kdevtmpfs task; its address also marks the inodes it created. */
static struct task_struct *thread;

static int mount_dev = 1;

static DEFINE_SPINLOCK(req_lock);

static struct req {
	struct req *next;
	struct completion done;
	int err;
	const char *name;
	umode_t mode; /* 0: remove the node */
	kuid_t uid;
	kgid_t gid;
	struct device *dev;
} *requests; /* a stack, under req_lock */

static struct vfsmount *mnt;
static DECLARE_COMPLETION(setup_done);

static int __init mount_param(char *str)
{
	mount_dev = static_cast<int>(simple_strtoul(str, nullptr, 0));
	return 1;
}
__setup("devtmpfs.mount=", mount_param);

/* The instance the thread works in; its super block goes with every entry
 * left in it. */
static struct file_system_type internal_fs_type = {
	.name = "devtmpfs",
	.init_fs_context = shmem_init_fs_context,
	.kill_sb = kill_litter_super,
};

/* Every mount of the public type shows the one internal instance. */
static struct dentry *public_dev_mount(struct file_system_type *fs_type, int flags, const char *dev_name, void *data)
{
	struct super_block *s = mnt->mnt_sb;
	int err;

	atomic_inc(&s->s_active);
	down_write(&s->s_umount);
	err = reconfigure_single(s, flags, data);
	if (err < 0) {
		deactivate_locked_super(s);
		return static_cast<struct dentry *>(ERR_PTR(err));
	}
	/* A mount returns its root with the super block locked. */
	__release(&s->s_umount);
	return dget(s->s_root);
}

static struct file_system_type dev_fs_type = {
	.name = "devtmpfs",
	.mount = public_dev_mount,
};

static bool is_blockdev(const struct device *dev)
{
	/* CALL SITE: dev->class_ == &block_class once block devices exist. */
	return false;
}

static int devtmpfs_submit_req(struct req *req, const char *tmp)
{
	init_completion(&req->done);

	spin_lock(&req_lock);
	req->next = requests;
	requests = req;
	spin_unlock(&req_lock);

	wake_up_process(thread);
	wait_for_completion(&req->done);

	kfree(tmp);
	return req->err;
}

int devtmpfs_create_node(struct device *dev)
{
	const char *tmp = nullptr;
	struct req req;

	if (!thread)
		return 0;

	req.mode = 0;
	req.uid = GLOBAL_ROOT_UID;
	req.gid = GLOBAL_ROOT_GID;
	req.name = device_get_devnode(dev, &req.mode, &req.uid, &req.gid, &tmp);
	if (!req.name)
		return -ENOMEM;

	if (req.mode == 0)
		req.mode = 0600;
	if (is_blockdev(dev))
		req.mode |= S_IFBLK;
	else
		req.mode |= S_IFCHR;

	req.dev = dev;
	return devtmpfs_submit_req(&req, tmp);
}

int devtmpfs_delete_node(struct device *dev)
{
	const char *tmp = nullptr;
	struct req req;

	if (!thread)
		return 0;

	req.name = device_get_devnode(dev, nullptr, nullptr, nullptr, &tmp);
	if (!req.name)
		return -ENOMEM;

	req.mode = 0;
	req.dev = dev;
	return devtmpfs_submit_req(&req, tmp);
}

/* Mode, owner and group of a node the thread made or is about to remove. */
static void devtmpfs_setattr(struct dentry *dentry, umode_t mode, kuid_t uid, kgid_t gid)
{
	struct iattr newattrs = {};

	newattrs.ia_mode = mode;
	newattrs.ia_uid = uid;
	newattrs.ia_gid = gid;
	newattrs.ia_valid = IA_MODE | IA_UID | IA_GID;
	inode_lock(d_inode(dentry));
	(void)notify_change(&nop_mnt_idmap, dentry, &newattrs, nullptr);
	inode_unlock(d_inode(dentry));
}

static int dev_mkdir(const char *name, umode_t mode)
{
	struct dentry *dentry;
	struct path path;
	int err;

	dentry = kern_path_create(AT_FDCWD, name, &path, LOOKUP_DIRECTORY);
	if (IS_ERR(dentry))
		return static_cast<int>(PTR_ERR(dentry));

	err = vfs_mkdir(&nop_mnt_idmap, d_inode(path.dentry), dentry, mode);
	if (!err)
		d_inode(dentry)->i_private = &thread;
	done_path_create(&path, dentry);
	return err;
}

/* Every missing directory above a node, outermost first. */
static int create_path(const char *nodepath)
{
	char *path = kstrdup(nodepath, GFP_KERNEL);
	char *s;
	int err = 0;

	if (!path)
		return -ENOMEM;

	s = path;
	for (;;) {
		s = strchr(s, '/');
		if (!s)
			break;
		s[0] = '\0';
		err = dev_mkdir(path, 0755);
		if (err && err != -EEXIST)
			break;
		s[0] = '/';
		s++;
	}
	kfree(path);
	return err;
}

static int handle_create(const char *nodename, umode_t mode, kuid_t uid, kgid_t gid, struct device *dev)
{
	struct dentry *dentry;
	struct path path;
	int err;

	dentry = kern_path_create(AT_FDCWD, nodename, &path, 0);
	if (dentry == ERR_PTR(-ENOENT)) {
		(void)create_path(nodename);
		dentry = kern_path_create(AT_FDCWD, nodename, &path, 0);
	}
	if (IS_ERR(dentry))
		return static_cast<int>(PTR_ERR(dentry));

	err = vfs_mknod(&nop_mnt_idmap, d_inode(path.dentry), dentry, mode, dev->devt);
	if (!err) {
		devtmpfs_setattr(dentry, mode, uid, gid);

		/* mark as kernel-created inode */
		d_inode(dentry)->i_private = &thread;
	}
	done_path_create(&path, dentry);
	return err;
}

static int dev_rmdir(const char *name)
{
	struct path parent;
	struct dentry *dentry;
	int err;

	dentry = kern_path_locked(name, &parent);
	if (IS_ERR(dentry))
		return static_cast<int>(PTR_ERR(dentry));
	lockdep_assert_held(&d_inode(parent.dentry)->i_rwsem); /* the parent comes locked */
	if (d_really_is_negative(dentry))
		err = -ENOENT;
	else if (d_inode(dentry)->i_private == &thread)
		err = vfs_rmdir(&nop_mnt_idmap, d_inode(parent.dentry), dentry);
	else
		err = -EPERM;

	dput(dentry);
	inode_unlock(d_inode(parent.dentry));
	path_put(&parent);
	return err;
}

/* The now possibly empty directories above a removed node, innermost first. */
static int delete_path(const char *nodepath)
{
	char *path = kstrdup(nodepath, GFP_KERNEL);
	int err = 0;

	if (!path)
		return -ENOMEM;

	for (;;) {
		char *base = strrchr(path, '/');

		if (!base)
			break;
		base[0] = '\0';
		err = dev_rmdir(path);
		if (err)
			break;
	}
	kfree(path);
	return err;
}

/* Whether the node is one the thread made for this very device. */
static bool dev_mynode(struct device *dev, struct inode *inode)
{
	if (inode->i_private != &thread)
		return false;
	if (is_blockdev(dev)) {
		if (!S_ISBLK(inode->i_mode))
			return false;
	} else if (!S_ISCHR(inode->i_mode)) {
		return false;
	}
	return inode->i_rdev == dev->devt;
}

static int handle_remove(const char *nodename, struct device *dev)
{
	struct path parent;
	struct dentry *dentry;
	bool deleted = false;
	int err = 0;

	dentry = kern_path_locked(nodename, &parent);
	if (IS_ERR(dentry))
		return static_cast<int>(PTR_ERR(dentry));
	lockdep_assert_held(&d_inode(parent.dentry)->i_rwsem); /* the parent comes locked */

	if (d_really_is_negative(dentry)) {
		err = -ENOENT;
	} else if (dev_mynode(dev, d_inode(dentry))) {
		/* Hard links to the node lose their access before it goes. */
		devtmpfs_setattr(dentry, d_inode(dentry)->i_mode & ~0777, GLOBAL_ROOT_UID, GLOBAL_ROOT_GID);
		err = vfs_unlink(&nop_mnt_idmap, d_inode(parent.dentry), dentry, nullptr);
		if (!err || err == -ENOENT)
			deleted = true;
	}
	dput(dentry);
	inode_unlock(d_inode(parent.dentry));
	path_put(&parent);

	if (deleted && strchr(nodename, '/'))
		(void)delete_path(nodename);
	return err;
}

static int handle(const char *name, umode_t mode, kuid_t uid, kgid_t gid, struct device *dev)
{
	if (mode)
		return handle_create(name, mode, uid, gid, dev);
	return handle_remove(name, dev);
}

static void __noreturn devtmpfs_work_loop(void)
{
	for (;;) {
		spin_lock(&req_lock);
		while (requests) {
			struct req *req = requests;

			requests = nullptr;
			spin_unlock(&req_lock);
			while (req) {
				struct req *next = req->next;

				req->err = handle(req->name, req->mode, req->uid, req->gid, req->dev);
				complete(&req->done);
				req = next;
			}
			spin_lock(&req_lock);
		}
		__set_current_state(TASK_IDLE);
		spin_unlock(&req_lock);
		schedule();
	}
}

/*
 * The thread works with paths relative to the instance's root.
 * CALL SITE: a private mount namespace (unshare of CLONE_NEWNS) with the
 * public type mounted on its "/" and entered through "/..", once tasks
 * carry namespace sets; until then the thread's own root and working
 * directory are the internal mount, which confines its paths the same way.
 */
static int devtmpfs_setup(void *p)
{
	struct path root;
	int err;

	err = unshare_fs_struct();
	if (err)
		goto out;
	root.mnt = mnt;
	root.dentry = mnt->mnt_root;
	set_fs_pwd(current->fs, &root);
	set_fs_root(current->fs, &root);
out:
	*static_cast<int *>(p) = err;
	return err;
}

static int devtmpfsd(void *p)
{
	int err = devtmpfs_setup(p);

	complete(&setup_done);
	if (err)
		return err;
	devtmpfs_work_loop();
}

/* Mounts devtmpfs on "dev" of the caller's working directory; the root
 * mounting code calls it before the new root becomes "/". */
int devtmpfs_mount(void)
{
	int err;

	if (!mount_dev)
		return 0;
	if (!thread)
		return 0;

	err = init_mount("devtmpfs", "dev", "devtmpfs", SB_SILENT, nullptr);
	if (err)
		pr_info("devtmpfs: error mounting %d\n", err);
	else
		pr_info("devtmpfs: mounted\n");
	return err;
}

int __init devtmpfs_init(void)
{
	char opts[] = "mode=0755";
	int err;

	mnt = vfs_kern_mount(&internal_fs_type, 0, "devtmpfs", opts);
	if (IS_ERR(mnt)) {
		pr_err("devtmpfs: unable to create devtmpfs %ld\n", PTR_ERR(mnt));
		return static_cast<int>(PTR_ERR(mnt));
	}
	err = register_filesystem(&dev_fs_type);
	if (err) {
		pr_err("devtmpfs: unable to register devtmpfs type %d\n", err);
		return err;
	}

	thread = kthread_run(devtmpfsd, &err, "kdevtmpfs");
	if (!IS_ERR(thread)) {
		wait_for_completion(&setup_done);
	} else {
		err = static_cast<int>(PTR_ERR(thread));
		thread = nullptr;
	}

	if (err) {
		pr_err("devtmpfs: unable to create devtmpfs %d\n", err);
		(void)unregister_filesystem(&dev_fs_type);
		thread = nullptr;
		return err;
	}

	pr_info("devtmpfs: initialized\n");
	return 0;
}
