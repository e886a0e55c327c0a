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

/* CALL SITE: anon_inode_getfile, anon_inode_getfile_secure, anon_inode_getfd
 * and anon_inode_getfd_secure, once open files (alloc_file_pseudo) and
 * descriptor tables exist. */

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
