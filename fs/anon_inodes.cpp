/*
 * Files without a name in any directory (event counters, signal and timer
 * descriptors and the like) live on an internal file system that users
 * cannot mount, and share one inode unless they ask for one of their own.
 */
#include <vorix/anon_inodes.h>
#include <vorix/dcache.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/fs_context.h>
#include <vorix/fs_struct.h>
#include <vorix/init.h>
#include <vorix/kernel.h>
#include <vorix/mount.h>
#include <vorix/panic.h>
#include <vorix/pseudo_fs.h>
#include <vorix/string.h>

#include <vorix/file.h>
#include <uapi/vorix/fcntl.h>

#include "files_internal.h"
#include "internal.h"

namespace {

constexpr unsigned long ANON_INODE_FS_MAGIC = 0x09041934;

/* Every dentry here is named after what its creator called it. */
char *anon_inodefs_dname(struct dentry *dentry, char *buffer, int buflen)
{
	return dynamic_dname(buffer, buflen, "anon_inode:%s", dentry->d_name.name);
}

const struct dentry_operations anon_inodefs_dentry_operations = {
	.d_dname = anon_inodefs_dname,
};

int anon_inodefs_init_fs_context(struct fs_context *fc)
{
	struct pseudo_fs_context *ctx = init_pseudo(fc, ANON_INODE_FS_MAGIC);

	if (!ctx)
		return -ENOMEM;
	ctx->dops = &anon_inodefs_dentry_operations;
	return 0;
}

/* Not registered: nobody can mount it by name. */
struct file_system_type anon_inode_fs_type = {
	.name = "anon_inodefs",
	.init_fs_context = anon_inodefs_init_fs_context,
	.kill_sb = kill_anon_super,
};

} // namespace

extern "C" {

struct vfsmount *anon_inode_mnt;
struct inode *anon_inode_inode;

struct inode *anon_inode_make_secure_inode(struct super_block *sb, const char *name,
					   const struct inode *context_inode)
{
	const struct qstr qname =
		QSTR_INIT(reinterpret_cast<const unsigned char *>(name), static_cast<u32>(strlen(name)));
	struct inode *inode = alloc_anon_inode(sb);
	int error;

	if (IS_ERR(inode))
		return inode;
	/* An inode of its own is labelled: the security hooks apply to it. */
	inode->i_flags &= ~IFLAG_PRIVATE;
	error = security_inode_init_security_anon(inode, &qname, context_inode);
	if (error) {
		iput(inode);
		return static_cast<struct inode *>(ERR_PTR(error));
	}
	return inode;
}

} // extern "C"

namespace {

/* A file on the shared inode, or with make_inode on one of its own. */
struct file *__anon_inode_getfile(const char *name, const struct file_operations *fops, void *priv, int flags,
				  const struct inode *context_inode, bool make_inode)
{
	struct inode *inode;
	struct file *file;

	if (fops->owner && !try_module_get(fops->owner))
		return static_cast<struct file *>(ERR_PTR(-ENOENT));
	if (make_inode) {
		inode = anon_inode_make_secure_inode(anon_inode_mnt->mnt_sb, name, context_inode);
		if (IS_ERR(inode)) {
			file = static_cast<struct file *>(static_cast<void *>(inode));
			goto err;
		}
	} else {
		inode = anon_inode_inode;
		if (IS_ERR(inode)) {
			file = static_cast<struct file *>(ERR_PTR(-ENODEV));
			goto err;
		}
		ihold(inode);
	}
	/* Only the access mode and non-blocking mode pass to the file. */
	file = alloc_file_pseudo(inode, anon_inode_mnt, name, flags & (O_ACCMODE | O_NONBLOCK), fops);
	if (IS_ERR(file)) {
		iput(inode);
		goto err;
	}
	file->f_mapping = inode->i_mapping;
	file->private_data = priv;
	return file;
err:
	module_put(fops->owner);
	return file;
}

int __anon_inode_getfd(const char *name, const struct file_operations *fops, void *priv, int flags,
		       const struct inode *context_inode, bool make_inode)
{
	int fd = get_unused_fd_flags(static_cast<unsigned int>(flags));

	if (fd < 0)
		return fd;
	struct file *file = __anon_inode_getfile(name, fops, priv, flags, context_inode, make_inode);

	if (IS_ERR(file)) {
		put_unused_fd(static_cast<unsigned int>(fd));
		return static_cast<int>(PTR_ERR(file));
	}
	fd_install(static_cast<unsigned int>(fd), file);
	return fd;
}

} // namespace

extern "C" {

struct file *anon_inode_getfile(const char *name, const struct file_operations *fops, void *priv, int flags)
{
	return __anon_inode_getfile(name, fops, priv, flags, nullptr, false);
}

struct file *anon_inode_getfile_secure(const char *name, const struct file_operations *fops, void *priv,
				       int flags, const struct inode *context_inode)
{
	return __anon_inode_getfile(name, fops, priv, flags, context_inode, true);
}

int anon_inode_getfd(const char *name, const struct file_operations *fops, void *priv, int flags)
{
	return __anon_inode_getfd(name, fops, priv, flags, nullptr, false);
}

int anon_inode_getfd_secure(const char *name, const struct file_operations *fops, void *priv, int flags,
			    const struct inode *context_inode)
{
	return __anon_inode_getfd(name, fops, priv, flags, context_inode, true);
}

} // extern "C"

static int __init anon_inode_init(void)
{
	anon_inode_mnt = kern_mount(&anon_inode_fs_type);
	if (IS_ERR(anon_inode_mnt))
		panic("anon_inode_init() kernel mount failed (%ld)\n", PTR_ERR(anon_inode_mnt));

	anon_inode_inode = alloc_anon_inode(anon_inode_mnt->mnt_sb);
	if (IS_ERR(anon_inode_inode))
		panic("anon_inode_init() inode allocation failed (%ld)\n", PTR_ERR(anon_inode_inode));
	return 0;
}
fs_initcall(anon_inode_init);
