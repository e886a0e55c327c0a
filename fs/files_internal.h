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
#include <vorix/security.h>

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
extern const struct ctl_table fs_stat_sysctls[];
extern const struct ctl_table fs_shared_sysctls[];

}



/* The mode and owner changes shared by the calls and start-up's file
 * operations; chown_common's caller holds write access to the mount. */
EXTERN_C {
[[nodiscard]] int chmod_common(const struct path *path, umode_t mode);
[[nodiscard]] int chown_common(const struct path *path, uid_t user, gid_t group);
}




