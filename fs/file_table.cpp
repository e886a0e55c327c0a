/*
 * Open-file objects: allocation under the system-wide limit, already-open
 * files for pseudo file systems, and the final release. The last fput
 * never releases in the dropping context: the release runs as task work
 * on the way back to user mode, or from a work item for kernel threads and
 * interrupt context. Objects are freed after an RCU grace period so that
 * lock-free descriptor lookups may still test their count.
 */
#include <vorix/bug.h>
#include <vorix/capability.h>
#include <vorix/cred.h>
#include <vorix/dcache.h>
#include <vorix/errno.h>
#include <vorix/cdev.h>
#include <vorix/fdtable.h>
#include <vorix/fsnotify.h>
#include <vorix/fs.h>
#include <vorix/init.h>
#include <vorix/llist.h>
#include <vorix/mm.h>
#include <vorix/mount.h>
#include <vorix/panic.h>
#include <vorix/string.h>
#include <vorix/percpu_counter.h>
#include <vorix/pid.h>
#include <vorix/preempt.h>
#include <vorix/printk.h>
#include <vorix/rcupdate.h>
#include <vorix/sched.h>
#include <vorix/slab.h>
#include <uapi/vorix/fcntl.h>
#include <uapi/vorix/stat.h>
#include <vorix/sysctl.h>
#include <vorix/task_work.h>
#include <vorix/vmstat.h>
#include <vorix/workqueue.h>

#include "files_internal.h"

constinit struct files_stat_struct files_stat = {
	.nr_files = 0,
	.nr_free_files = 0,
	.max_files = 8192,
};

int fs_overflowuid = 65534;
int fs_overflowgid = 65534;

namespace {

struct kmem_cache *filp_cachep;
struct percpu_counter nr_files;
/* The largest count at which the file-max message was printed. */
long old_max;

struct backing_file *to_backing_file(struct file *f) { return container_of(f, struct backing_file, file); }

void file_free_rcu(struct rcu_head *head)
{
	struct file *f = container_of(head, struct file, f_rcuhead);

	put_cred(f->f_cred);
	if (unlikely(f->f_mode & FMODE_BACKING_FILE))
		kfree(to_backing_file(f));
	else
		kmem_cache_free(filp_cachep, f);
}

void file_free(struct file *f)
{
	security_file_free(f);
	if (unlikely(f->f_mode & FMODE_BACKING_FILE)) {
		security_backing_file_free(f);
		path_put(backing_file_real_path(f));
	}
	if (likely(!(f->f_mode & FMODE_UNCOUNTED)))
		percpu_counter_dec(&nr_files);
	call_rcu(&f->f_rcuhead, file_free_rcu);
}

long get_nr_files() { return static_cast<long>(percpu_counter_read_positive(&nr_files)); }

int init_file(struct file *f, int flags, const struct cred *cred)
{
	int error;

	f->f_cred = get_cred(cred);
	error = security_file_alloc(f);
	if (unlikely(error)) {
		put_cred(f->f_cred);
		return error;
	}
	atomic_long_set(&f->f_count, 1);
	rwlock_init(&f->f_owner.lock);
	spin_lock_init(&f->f_lock);
	mutex_init(&f->f_pos_lock);
	f->f_flags = static_cast<unsigned int>(flags);
	f->f_mode = OPEN_FMODE(flags);
	return 0;
}

} // namespace

extern "C" unsigned long get_max_files(void) { return files_stat.max_files; }

extern "C" struct file *alloc_empty_file(int flags, const struct cred *cred)
{
	struct file *f;
	int error;

	/* Privileged users can go above max_files. */
	if (get_nr_files() >= static_cast<long>(files_stat.max_files) && !capable(CAP_SYS_ADMIN)) {
		/* percpu_counters are inaccurate: do an expensive check before
		 * we go and fail. */
		if (percpu_counter_sum_positive(&nr_files) >= static_cast<s64>(files_stat.max_files))
			goto over;
	}

	f = static_cast<struct file *>(kmem_cache_zalloc(filp_cachep, GFP_KERNEL));
	if (unlikely(!f))
		return static_cast<struct file *>(ERR_PTR(-ENOMEM));

	error = init_file(f, flags, cred);
	if (unlikely(error)) {
		kmem_cache_free(filp_cachep, f);
		return static_cast<struct file *>(ERR_PTR(error));
	}

	percpu_counter_inc(&nr_files);
	return f;

over:
	/* Ran out of file handles: report each new high-water mark once. */
	if (get_nr_files() > old_max) {
		pr_info("VFS: file-max limit %lu reached\n", get_max_files());
		old_max = get_nr_files();
	}
	return static_cast<struct file *>(ERR_PTR(-ENFILE));
}

extern "C" struct file *alloc_empty_file_noaccount(int flags, const struct cred *cred)
{
	struct file *f;
	int error;

	f = static_cast<struct file *>(kmem_cache_zalloc(filp_cachep, GFP_KERNEL));
	if (unlikely(!f))
		return static_cast<struct file *>(ERR_PTR(-ENOMEM));

	error = init_file(f, flags, cred);
	if (unlikely(error)) {
		kmem_cache_free(filp_cachep, f);
		return static_cast<struct file *>(ERR_PTR(error));
	}

	f->f_mode |= FMODE_UNCOUNTED;
	return f;
}

extern "C" struct file *alloc_empty_backing_file(int flags, const struct cred *cred, const struct file *user_file)
{
	struct backing_file *ff;
	int error;

	ff = static_cast<struct backing_file *>(kzalloc(sizeof(struct backing_file), GFP_KERNEL));
	if (unlikely(!ff))
		return static_cast<struct file *>(ERR_PTR(-ENOMEM));

	error = init_file(&ff->file, flags, cred);
	if (unlikely(error)) {
		kfree(ff);
		return static_cast<struct file *>(ERR_PTR(error));
	}

	/* The real path and the security blob are released with the file. */
	ff->file.f_mode |= FMODE_BACKING_FILE | FMODE_UNCOUNTED;
	error = security_backing_file_alloc(&ff->file, user_file);
	if (unlikely(error)) {
		fput(&ff->file);
		return static_cast<struct file *>(ERR_PTR(error));
	}
	return &ff->file;
}

extern "C" struct path *backing_file_real_path(struct file *f) { return &to_backing_file(f)->real_path; }

extern "C" void *backing_file_security(const struct file *f)
{
	return container_of(f, struct backing_file, file)->security;
}

extern "C" void backing_file_set_security(struct file *f, void *security) { to_backing_file(f)->security = security; }

namespace {

void file_init_path(struct file *file, const struct path *path, const struct file_operations *fop)
{
	file->f_path = *path;
	file->f_inode = d_inode(path->dentry);
	file->f_mapping = d_inode(path->dentry)->i_mapping;
	file->f_wb_err = errseq_sample(&file->f_mapping->wb_err);
	/* CALL SITE: f_sb_err sampled from the super block's s_wb_err once
	 * super blocks exist. */
	if (fop->llseek)
		file->f_mode |= FMODE_SEEKABLE;
	if ((file->f_mode & FMODE_READ) && likely(fop->read || fop->read_iter))
		file->f_mode |= FMODE_HAS_READ;
	if ((file->f_mode & FMODE_WRITE) && likely(fop->write || fop->write_iter))
		file->f_mode |= FMODE_HAS_WRITE;
	file->f_iocb_flags = static_cast<unsigned int>(iocb_flags(file));
	file->f_mode |= FMODE_IS_OPEN;
	file->f_op = fop;
	if ((file->f_mode & (FMODE_READ | FMODE_WRITE)) == FMODE_READ)
		i_readcount_inc(path->dentry->d_inode);
}

} // namespace

extern "C" struct file *alloc_file(const struct path *path, int flags, const struct file_operations *fop)
{
	struct file *file = alloc_empty_file(flags, current_cred());

	if (!IS_ERR(file))
		file_init_path(file, path, fop);
	return file;
}

extern "C" struct file *alloc_file_pseudo(struct inode *inode, struct vfsmount *mnt, const char *name, int flags,
					  const struct file_operations *fops)
{
	struct path path;
	struct file *file;

	struct qstr this_name = {};

	this_name.len = static_cast<u32>(strlen(name));
	this_name.name = reinterpret_cast<const unsigned char *>(name);
	path.dentry = d_alloc_pseudo(mnt->mnt_sb, &this_name);
	if (!path.dentry)
		return static_cast<struct file *>(ERR_PTR(-ENOMEM));
	/* CALL SITE: without default dentry operations on the super block, the
	 * dentry gets those whose d_dname is simple_dname, once super blocks
	 * and path names exist. */
	path.mnt = mntget(mnt);
	d_instantiate(path.dentry, inode);
	file = alloc_file(&path, flags, fops);
	if (IS_ERR(file)) {
		/* The caller keeps its inode reference. */
		ihold(inode);
		path_put(&path);
	}
	return file;
}

extern "C" struct file *alloc_file_clone(struct file *base, int flags, const struct file_operations *fops)
{
	struct file *f = alloc_file(&base->f_path, flags, fops);

	if (!IS_ERR(f)) {
		path_get(&f->f_path);
		f->f_mapping = base->f_mapping;
	}
	return f;
}

namespace {

/* The release, in this order; a file whose open never completed is only
 * freed. */
void __fput(struct file *file)
{
	struct dentry *dentry = file->f_path.dentry;
	struct vfsmount *mnt = file->f_path.mnt;
	struct inode *inode = file->f_inode;
	fmode_t mode = file->f_mode;

	if (unlikely(!(file->f_mode & FMODE_IS_OPEN)))
		goto out;

	might_sleep();

	fsnotify_close(file);
	/* CALL SITE: eventpoll_release(file) once event polls exist. */
	/* CALL SITE: locks_remove_file(file) once file locks exist. */

	if (unlikely(file->f_flags & O_SIGIO)) {
		if (file->f_op->fasync)
			file->f_op->fasync(-1, file, 0);
	}
	if (file->f_op->release)
		file->f_op->release(inode, file);
	if (unlikely(S_ISCHR(inode->i_mode) && inode->i_cdev != nullptr && !(mode & FMODE_PATH_ONLY)))
		cdev_put(inode->i_cdev);
	fops_put(file->f_op);
	put_pid(file->f_owner.pid);
	put_file_access(file);
	dput(dentry);
	if (unlikely(mode & FMODE_UNMOUNT_ON_CLOSE))
		dissolve_on_fput(mnt);
	mntput(mnt);
out:
	file_free(file);
}

struct llist_head delayed_fput_list;

void delayed_fput(struct work_struct *)
{
	struct llist_node *node = llist_del_all(&delayed_fput_list);
	struct file *f, *t;

	llist_for_each_entry_safe(f, t, node, f_llist)
		__fput(f);
}

void ____fput(struct callback_head *work) { __fput(container_of(work, struct file, f_rcuhead)); }

/* Run one tick after the first file is queued, so a burst of closes is
 * released in one pass. */
DECLARE_DELAYED_WORK(delayed_fput_work, delayed_fput);

} // namespace

extern "C" void flush_delayed_fput(void)
{
	delayed_fput(nullptr);
	flush_delayed_work(&delayed_fput_work);
}

extern "C" void fput(struct file *file)
{
	if (atomic_long_dec_and_test(&file->f_count)) {
		struct task_struct *task = current;

		if (likely(!in_interrupt() && !(task->flags & PF_KTHREAD))) {
			init_task_work(&file->f_rcuhead, ____fput);
			if (!task_work_add(task, &file->f_rcuhead, TWA_RESUME))
				return;
			/* After the task has gone through exit_task_work(): the
			 * delayed list takes the file. */
		}

		if (llist_add(&file->f_llist, &delayed_fput_list))
			schedule_delayed_work(&delayed_fput_work, 1);
	}
}

/* Synchronous release for the few callers that need the file gone before
 * they return (close). */
extern "C" void __fput_sync(struct file *file)
{
	if (atomic_long_dec_and_test(&file->f_count))
		__fput(file);
}

extern "C" void __init files_init(void)
{
	filp_cachep = kmem_cache_create("filp", sizeof(struct file), 0,
					SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_ACCOUNT, nullptr);
	if (percpu_counter_init(&nr_files, 0, GFP_KERNEL))
		panic("VFS: cannot count open files");
}

/* One file per 10 KiB of the memory not held at boot, at least 8192. */
extern "C" void __init files_maxfiles_init(void)
{
	unsigned long n;
	unsigned long nr_pages = totalram_pages();
	long free = static_cast<long>(global_zone_page_state(NR_FREE_PAGES));
	unsigned long memreserve = (nr_pages - static_cast<unsigned long>(free < 0 ? 0 : free)) * 3 / 2;

	memreserve = min(memreserve, nr_pages - 1);
	n = ((nr_pages - memreserve) * (PAGE_SIZE / 1024)) / 10;

	files_stat.max_files = max(n, 8192ul);
}

/* "file-nr": the count is refreshed only when read. */
extern "C" int proc_nr_files(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	files_stat.nr_files = static_cast<unsigned long>(get_nr_files());
	return proc_doulongvec_minmax(table, write, buffer, lenp, ppos);
}

/* The open-file switches under "fs": the counts and the limits. */
extern "C" const struct ctl_table fs_stat_sysctls[] = {
	{"file-nr", &files_stat, sizeof(files_stat), 0444, proc_nr_files, nullptr, nullptr},
	{"file-max", &files_stat.max_files, sizeof(files_stat.max_files), 0644, proc_doulongvec_minmax,
	 SYSCTL_LONG_ZERO, SYSCTL_LONG_MAX},
	{"nr_open", &sysctl_nr_open, sizeof(unsigned int), 0644, proc_douintvec_minmax,
	 const_cast<unsigned int *>(&sysctl_nr_open_min), const_cast<unsigned int *>(&sysctl_nr_open_max)},
	{},
};

/* The identities shown in place of those a 16-bit field cannot hold. */
extern "C" const struct ctl_table fs_shared_sysctls[] = {
	{"overflowuid", &fs_overflowuid, sizeof(int), 0644, proc_dointvec_minmax, SYSCTL_ZERO, SYSCTL_MAXOLDUID},
	{"overflowgid", &fs_overflowgid, sizeof(int), 0644, proc_dointvec_minmax, SYSCTL_ZERO, SYSCTL_MAXOLDUID},
	{},
};

static int __init init_fs_stat_sysctls(void)
{
	/* CALL SITE: register_sysctl_init("fs", fs_stat_sysctls) and the
	 * "fs/binfmt_misc" mount point once /proc/sys exists; until then the
	 * values keep their defaults and boot sizing. */
	return 0;
}
fs_initcall(init_fs_stat_sysctls);

static int __init init_fs_sysctls(void)
{
	/* CALL SITE: register_sysctl_init("fs", fs_shared_sysctls) once
	 * /proc/sys exists. */
	return 0;
}
early_initcall(init_fs_sysctls);
