/*
 * ramfs: the simplest memory file system. File data lives only in the
 * page cache and is never written back or evicted; names live only in the
 * dentry cache, each pinned by an extra reference until it is unlinked.
 * There are no limits and no accounting.
 */
#include <vorix/dcache.h>
#include <vorix/errno.h>
#include <vorix/file.h>
#include <vorix/fs.h>
#include <vorix/fs_context.h>
#include <vorix/fs_parser.h>
#include <vorix/gfp.h>
#include <vorix/init.h>
#include <vorix/namei.h>
#include <vorix/pagemap.h>
#include <vorix/printk.h>
#include <vorix/ramfs.h>
#include <vorix/seq_file.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <uapi/vorix/stat.h>

namespace {

constexpr unsigned long RAMFS_MAGIC = 0x858458f6;
constexpr umode_t RAMFS_DEFAULT_MODE = 0755;

struct ramfs_mount_opts {
	umode_t mode;
};

struct ramfs_fs_info {
	struct ramfs_mount_opts mount_opts;
};

enum ramfs_param {
	Opt_mode,
};

const struct fs_parameter_spec ramfs_fs_parameters[] = {
	fsparam_u32oct("mode", Opt_mode),
	{},
};

extern const struct inode_operations ramfs_dir_inode_operations;

/* Attaches a new inode to dentry and pins the name until it is unlinked. */
int ramfs_mknod(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry, umode_t mode, dev_t dev)
{
	struct inode *inode = ramfs_get_inode(dir->i_sb, dir, mode, dev);

	if (!inode)
		return -ENOSPC;
	d_instantiate(dentry, inode);
	dget(dentry);
	dir->i_mtime = inode_set_ctime_current(dir);
	return 0;
}

int ramfs_mkdir(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry, umode_t mode)
{
	int retval = ramfs_mknod(idmap, dir, dentry, mode | S_IFDIR, 0);

	if (!retval)
		inc_nlink(dir);
	return retval;
}

int ramfs_create(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry, umode_t mode, bool)
{
	return ramfs_mknod(idmap, dir, dentry, mode | S_IFREG, 0);
}

int ramfs_symlink(struct mnt_idmap *, struct inode *dir, struct dentry *dentry, const char *symname)
{
	struct inode *inode = ramfs_get_inode(dir->i_sb, dir, S_IFLNK | S_IRWXUGO, 0);
	int error;

	if (!inode)
		return -ENOSPC;
	error = page_symlink(inode, symname, static_cast<int>(strlen(symname)) + 1);
	if (error) {
		iput(inode);
		return error;
	}
	d_instantiate(dentry, inode);
	dget(dentry);
	dir->i_mtime = inode_set_ctime_current(dir);
	return 0;
}

int ramfs_tmpfile(struct mnt_idmap *, struct inode *dir, struct file *file, umode_t mode)
{
	struct inode *inode = ramfs_get_inode(dir->i_sb, dir, mode, 0);

	if (!inode)
		return -ENOSPC;
	d_tmpfile(file, inode);
	return finish_open(file, file->f_path.dentry, nullptr);
}

constinit const struct inode_operations ramfs_dir_inode_operations = {
	.lookup = simple_lookup,
	.create = ramfs_create,
	.link = simple_link,
	.unlink = simple_unlink,
	.symlink = ramfs_symlink,
	.mkdir = ramfs_mkdir,
	.rmdir = simple_rmdir,
	.mknod = ramfs_mknod,
	.rename = simple_rename,
	.tmpfile = ramfs_tmpfile,
};

/* The target lives in the first page of the mapping, which page_get_link
 * reads through its kernel address. */
constinit const struct inode_operations ramfs_symlink_inode_operations = {
	.get_link = page_get_link,
};

int ramfs_show_options(struct seq_file *m, struct dentry *root)
{
	struct ramfs_fs_info *fsi = static_cast<struct ramfs_fs_info *>(root->d_sb->s_fs_info);

	if (fsi->mount_opts.mode != RAMFS_DEFAULT_MODE)
		seq_printf(m, ",mode=%o", fsi->mount_opts.mode);
	return 0;
}

/* CALL SITE: .statfs = simple_statfs once the statfs calls exist. */
constinit const struct super_operations ramfs_ops = {
	.drop_inode = generic_delete_inode,
	.show_options = ramfs_show_options,
};

int ramfs_parse_param(struct fs_context *fc, struct fs_parameter *param)
{
	struct ramfs_fs_info *fsi = static_cast<struct ramfs_fs_info *>(fc->s_fs_info);
	struct fs_parse_result result;
	int opt = fs_parse(fc, ramfs_fs_parameters, param, &result);

	if (opt == -ENOPARAM) {
		/* "source" is the generic code's; options of other memory file
		 * systems (size=, nr_inodes=) are accepted and ignored, so that
		 * a mount line written for either works with both. */
		opt = vfs_parse_fs_param_source(fc, param);
		if (opt != -ENOPARAM)
			return opt;
		return 0;
	}
	if (opt < 0)
		return opt;
	if (opt == Opt_mode)
		fsi->mount_opts.mode = static_cast<umode_t>(result.uint_32 & S_IALLUGO);
	return 0;
}

int ramfs_fill_super(struct super_block *sb, struct fs_context *fc)
{
	struct ramfs_fs_info *fsi = static_cast<struct ramfs_fs_info *>(sb->s_fs_info);
	struct inode *inode;

	sb->s_maxbytes = MAX_LFS_FILESIZE;
	sb->s_blocksize = PAGE_SIZE;
	sb->s_blocksize_bits = PAGE_SHIFT;
	sb->s_magic = RAMFS_MAGIC;
	sb->s_op = &ramfs_ops;
	sb->s_time_gran = 1;

	inode = ramfs_get_inode(sb, nullptr, static_cast<umode_t>(S_IFDIR | fsi->mount_opts.mode), 0);
	sb->s_root = d_make_root(inode);
	if (!sb->s_root)
		return -ENOMEM;
	return 0;
}

int ramfs_get_tree(struct fs_context *fc) { return get_tree_nodev(fc, ramfs_fill_super); }

void ramfs_free_fc(struct fs_context *fc) { kfree(fc->s_fs_info); }

constinit const struct fs_context_operations ramfs_context_ops = {
	.free = ramfs_free_fc,
	.parse_param = ramfs_parse_param,
	.get_tree = ramfs_get_tree,
};

void ramfs_kill_sb(struct super_block *sb) RELEASE(&sb->s_umount)
{
	kfree(sb->s_fs_info);
	kill_litter_super(sb);
}

struct file_system_type ramfs_fs_type = {
	.name = "ramfs",
	.fs_flags = FS_USERNS_MOUNT,
	.init_fs_context = ramfs_init_fs_context,
	.parameters = ramfs_fs_parameters,
	.kill_sb = ramfs_kill_sb,
};

} // namespace

struct inode *ramfs_get_inode(struct super_block *sb, const struct inode *dir, umode_t mode, dev_t dev)
{
	struct inode *inode = new_inode(sb);

	if (!inode)
		return nullptr;
	inode->i_ino = get_next_ino();
	inode_init_owner(&nop_mnt_idmap, inode, dir, mode);
	inode->i_mapping->a_ops = &ram_aops;
	mapping_set_gfp_mask(inode->i_mapping, GFP_HIGHUSER);
	mapping_set_unevictable(inode->i_mapping);
	simple_inode_init_ts(inode);
	switch (mode & S_IFMT) {
	default:
		init_special_inode(inode, mode, dev);
		break;
	case S_IFREG:
		inode->i_op = &ramfs_file_inode_operations;
		inode->i_fop = &ramfs_file_operations;
		break;
	case S_IFDIR:
		inode->i_op = &ramfs_dir_inode_operations;
		inode->i_fop = &simple_dir_operations;
		/* A directory starts with two links: its name and its ".". */
		inc_nlink(inode);
		break;
	case S_IFLNK:
		inode->i_op = &ramfs_symlink_inode_operations;
		/* page_get_link needs the body at a kernel address. */
		inode_nohighmem(inode);
		break;
	}
	return inode;
}

int ramfs_init_fs_context(struct fs_context *fc)
{
	struct ramfs_fs_info *fsi = static_cast<struct ramfs_fs_info *>(kzalloc(sizeof(*fsi), GFP_KERNEL));

	if (!fsi)
		return -ENOMEM;
	fsi->mount_opts.mode = RAMFS_DEFAULT_MODE;
	fc->s_fs_info = fsi;
	fc->ops = &ramfs_context_ops;
	return 0;
}

static int __init init_ramfs_fs(void)
{
	return register_filesystem(&ramfs_fs_type);
}
fs_initcall(init_ramfs_fs);
