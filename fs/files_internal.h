/*
 * What the open-file code shares between its units: mode and access
 * helpers, the operations-table references, and the security hooks it
 * calls.
 */
#pragma once

#include <vorix/bug.h>
#include <vorix/compiler.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/fs_struct.h>
#include <vorix/mount.h>

struct ctl_table;

/* The initial f_mode of an open request: the access mode plus one, and the
 * no-notification flag. */
static inline fmode_t OPEN_FMODE(int flags)
{
	return static_cast<fmode_t>(((flags + 1) & 3) | (flags & 0x4000000));
}

static inline void i_readcount_inc(struct inode *inode) { atomic_inc(&inode->i_readcount); }

static inline void i_readcount_dec(struct inode *inode)
{
	BUG_ON(atomic_sub_return(1, &inode->i_readcount) < 0);
}


/* CALL SITE: module references once loadable modules exist; everything
 * is built in until then, and a built-in owner is never going away. */
static inline bool try_module_get(struct module *) { return true; }
static inline void module_put(struct module *) {}
static inline void __module_get(struct module *) {}
static inline const struct file_operations *fops_get(const struct file_operations *fops) { return fops; }
static inline void fops_put(const struct file_operations *) {}

/* The state of one getdents or getdents64 call. */
struct getdents_callback {
	struct dir_context ctx;
	char __user *current_dir; /* where the next record goes */
	int prev_reclen;          /* length of the last record written; 0 if none */
	int count;                /* bytes left */
	int error;
};

struct filename;
struct open_flags;
struct path;

/* A stale answer from a walk that did not yet revalidate earns one more
 * walk that does. */
static inline bool retry_estale(long error, unsigned int flags)
{
	return error == -ESTALE && !(flags & 0x0020 /* LOOKUP_REVAL */);
}



EXTERN_C {
/* The actor of getdents64. */
bool filldir64(struct dir_context *ctx, const char *name, int namlen, loff_t offset, u64 ino, unsigned int d_type);
void put_file_access(struct file *file);
int proc_nr_files(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);

/* The security framework's hooks; they allow everything until it exists. */
int security_file_alloc(struct file *file);
void security_file_free(struct file *file);
int security_backing_file_alloc(struct file *backing_file, const struct file *user_file);
void security_backing_file_free(struct file *backing_file);
int security_file_open(struct file *file);
int security_file_permission(struct file *file, int mask);
int security_file_ioctl(struct file *file, unsigned int cmd, unsigned long arg);
int security_file_fcntl(struct file *file, unsigned int cmd, unsigned long arg);
int security_file_receive(struct file *file);
int security_inode_getattr(const struct path *path);
int security_inode_readlink(struct dentry *dentry);
}


/* The security framework's attribute hooks; they allow everything until it
 * exists, and no file carries privileges to kill. */
EXTERN_C {
int security_inode_need_killpriv(struct dentry *dentry);
int security_inode_killpriv(struct mnt_idmap *idmap, struct dentry *dentry);
int security_inode_setattr(struct mnt_idmap *idmap, struct dentry *dentry, struct iattr *attr);
}

/* The security framework's path and file hooks of the attribute calls. */
EXTERN_C {
int security_path_truncate(const struct path *path);
int security_file_truncate(struct file *file);
int security_path_chmod(const struct path *path, umode_t mode);
int security_path_chown(const struct path *path, kuid_t uid, kgid_t gid);
int security_path_chroot(const struct path *path);
}


/* CALL SITE: the hang-up of the caller's controlling terminal, once
 * terminals exist. */
EXTERN_C void tty_vhangup_self(void);


