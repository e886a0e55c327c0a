/*
 * kernfs file nodes: creation, the open-file side (reads through the
 * sequence-file engine or a page buffer, bounded writes, mappings),
 * change notification and the draining of open files when a node goes.
 */
#include <vorix/bug.h>
#include <vorix/fs.h>
#include <vorix/fsnotify.h>
#include <vorix/kernel.h>
#include <vorix/list.h>
#include <vorix/mm.h>
#include <vorix/mutex.h>
#include <vorix/rcupdate.h>
#include <vorix/seq_file.h>
#include <vorix/slab.h>
#include <vorix/spinlock.h>
#include <vorix/string.h>
#include <vorix/uio.h>
#include <vorix/wait.h>
#include <vorix/workqueue.h>

#include "kernfs-internal.h"


/*
 * The open node of a node is installed and removed, and release callbacks
 * and draining run, under one of these, chosen by the node's address.
 */
#define NR_KERNFS_LOCK_BITS 2
#define NR_KERNFS_LOCKS     (1 << NR_KERNFS_LOCK_BITS)

static struct kernfs_global_locks {
	struct mutex open_file_mutex[NR_KERNFS_LOCKS];
} kernfs_locks_storage;
static struct kernfs_global_locks *kernfs_locks;

void __init kernfs_lock_init(void)
{
	kernfs_locks = &kernfs_locks_storage;
	for (int i = 0; i < NR_KERNFS_LOCKS; i++)
		mutex_init(&kernfs_locks->open_file_mutex[i]);
}

static struct mutex *kernfs_open_file_mutex_ptr(struct kernfs_node *kn)
{
	u32 idx = (static_cast<u32>(reinterpret_cast<uintptr_t>(kn)) * 0x61C88647u) >> (32 - NR_KERNFS_LOCK_BITS);

	return &kernfs_locks->open_file_mutex[idx];
}

/* The open node, with the hashed mutex held. */
static struct kernfs_open_node *kernfs_deref_open_node_locked(struct kernfs_node *kn)
{
	return rcu_dereference_protected(kn->attr.open, true);
}

static struct kernfs_open_file *kernfs_of(struct file *file)
{
	return static_cast<struct kernfs_open_file *>(static_cast<struct seq_file *>(file->private_data)->private_);
}

/* The open node of an open file: it lives as long as the file. */
static struct kernfs_open_node *of_on(struct kernfs_open_file *of)
{
	return rcu_dereference_protected(of->kn->attr.open, true);
}

static const struct kernfs_ops *kernfs_ops(struct kernfs_node *kn) { return kn->attr.ops; }

/* ---- reading through the sequence-file engine ---- */

/* The owner's stop and the active reference, at once when the owner's
 * iterator reports the node gone, else from kernfs_seq_stop. */
static void kernfs_seq_stop_active(struct seq_file *sf, void *v)
{
	struct kernfs_open_file *of = static_cast<struct kernfs_open_file *>(sf->private_);
	const struct kernfs_ops *ops = kernfs_ops(of->kn);

	if (ops->seq_stop)
		ops->seq_stop(sf, v);
	kernfs_put_active(of->kn);
}

static void *kernfs_seq_start(struct seq_file *sf, loff_t *ppos)
{
	struct kernfs_open_file *of = static_cast<struct kernfs_open_file *>(sf->private_);
	const struct kernfs_ops *ops;

	/* Held until kernfs_seq_stop, which the sequence-file engine calls
	 * after show: it takes the lock over from here. */
	mutex_lock(&of->mutex);
	__release(&of->mutex);
	if (!kernfs_get_active(of->kn))
		return ERR_PTR(-ENODEV);

	ops = kernfs_ops(of->kn);
	if (ops->seq_start) {
		void *next = ops->seq_start(sf, ppos);

		if (next == ERR_PTR(-ENODEV))
			kernfs_seq_stop_active(sf, next);
		return next;
	}
	/* One record. */
	return *ppos ? nullptr : SEQ_START_TOKEN;
}

static void *kernfs_seq_next(struct seq_file *sf, void *v, loff_t *ppos)
{
	struct kernfs_open_file *of = static_cast<struct kernfs_open_file *>(sf->private_);
	const struct kernfs_ops *ops = kernfs_ops(of->kn);

	if (ops->seq_next) {
		void *next = ops->seq_next(sf, v, ppos);

		if (next == ERR_PTR(-ENODEV))
			kernfs_seq_stop_active(sf, next);
		return next;
	}
	++*ppos;
	return nullptr;
}

static void kernfs_seq_stop(struct seq_file *sf, void *v)
{
	struct kernfs_open_file *of = static_cast<struct kernfs_open_file *>(sf->private_);

	lockdep_assert_held(&of->mutex); /* since kernfs_seq_start */
	if (v != ERR_PTR(-ENODEV))
		kernfs_seq_stop_active(sf, v);
	mutex_unlock(&of->mutex);
}

static int kernfs_seq_show(struct seq_file *sf, void *v)
{
	struct kernfs_open_file *of = static_cast<struct kernfs_open_file *>(sf->private_);

	of->event = atomic_read(&of_on(of)->event);
	return of->kn->attr.ops->seq_show(sf, v);
}

static const struct seq_operations kernfs_seq_ops = {
	.start = kernfs_seq_start,
	.stop = kernfs_seq_stop,
	.next = kernfs_seq_next,
	.show = kernfs_seq_show,
};

/* ---- reads and writes through a buffer ---- */

/* One call of the owner's read into buf, then a copy out. */
static ssize_t kernfs_file_read_buf(struct kiocb *iocb, struct iov_iter *iter, struct kernfs_open_file *of,
				    char *buf, ssize_t len)
{
	const struct kernfs_ops *ops;

	mutex_lock(&of->mutex);
	if (!kernfs_get_active(of->kn)) {
		mutex_unlock(&of->mutex);
		return -ENODEV;
	}

	of->event = atomic_read(&of_on(of)->event);

	ops = kernfs_ops(of->kn);
	if (ops->read)
		len = ops->read(of, buf, static_cast<size_t>(len), iocb->ki_pos);
	else
		len = -EINVAL;

	kernfs_put_active(of->kn);
	mutex_unlock(&of->mutex);

	if (len < 0)
		return len;
	if (copy_to_iter(buf, static_cast<size_t>(len), iter) != static_cast<size_t>(len))
		return -EFAULT;
	iocb->ki_pos += len;
	return len;
}

/*
 * A read through a kernel buffer: the preallocated one under its mutex, or
 * one of its own. The preallocated buffer holds atomic_write_len + 1 bytes
 * (a page and one when that is 0): a read never asks for more than it
 * holds.
 */
static ssize_t kernfs_file_read_iter(struct kiocb *iocb, struct iov_iter *iter)
{
	struct kernfs_open_file *of = kernfs_of(iocb->ki_filp);
	ssize_t len = static_cast<ssize_t>(min_t(size_t, iov_iter_count(iter), PAGE_SIZE));
	char *buf = of->prealloc_buf;

	if (buf) {
		mutex_guard guard(&of->prealloc_mutex);

		len = min_t(ssize_t, len, of->atomic_write_len ? static_cast<ssize_t>(of->atomic_write_len)
							      : static_cast<ssize_t>(PAGE_SIZE));
		return kernfs_file_read_buf(iocb, iter, of, buf, len);
	}
	buf = static_cast<char *>(kmalloc(static_cast<size_t>(len), GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	len = kernfs_file_read_buf(iocb, iter, of, buf, len);
	kfree(buf);
	return len;
}

static ssize_t kernfs_fop_read_iter(struct kiocb *iocb, struct iov_iter *iter)
{
	if (kernfs_of(iocb->ki_filp)->kn->flags & KERNFS_HAS_SEQ_SHOW)
		return seq_read_iter(iocb, iter);
	return kernfs_file_read_iter(iocb, iter);
}

/* The data copied into buf with a NUL after it, then one call of the
 * owner's write. */
static ssize_t kernfs_file_write_buf(struct kiocb *iocb, struct iov_iter *iter, struct kernfs_open_file *of,
				     char *buf, ssize_t len)
{
	const struct kernfs_ops *ops;

	if (copy_from_iter(buf, static_cast<size_t>(len), iter) != static_cast<size_t>(len))
		return -EFAULT;
	buf[len] = '\0';

	mutex_lock(&of->mutex);
	if (!kernfs_get_active(of->kn)) {
		mutex_unlock(&of->mutex);
		return -ENODEV;
	}

	ops = kernfs_ops(of->kn);
	if (ops->write)
		len = ops->write(of, buf, static_cast<size_t>(len), iocb->ki_pos);
	else
		len = -EINVAL;

	kernfs_put_active(of->kn);
	mutex_unlock(&of->mutex);

	if (len > 0)
		iocb->ki_pos += len;
	return len;
}

/*
 * Writes reach the owner in one call with the data in a kernel buffer
 * and a NUL after it: at most atomic_write_len bytes when that is set
 * (more is -E2BIG), else at most a page (a short write). The buffer is the
 * preallocated one under its mutex, or one of its own.
 */
static ssize_t kernfs_fop_write_iter(struct kiocb *iocb, struct iov_iter *iter)
{
	struct kernfs_open_file *of = kernfs_of(iocb->ki_filp);
	ssize_t len = static_cast<ssize_t>(iov_iter_count(iter));
	char *buf;

	if (of->atomic_write_len) {
		if (len > static_cast<ssize_t>(of->atomic_write_len))
			return -E2BIG;
	} else {
		len = min_t(ssize_t, len, static_cast<ssize_t>(PAGE_SIZE));
	}

	buf = of->prealloc_buf;
	if (buf) {
		mutex_guard guard(&of->prealloc_mutex);

		return kernfs_file_write_buf(iocb, iter, of, buf, len);
	}
	buf = static_cast<char *>(kmalloc(static_cast<size_t>(len) + 1, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	len = kernfs_file_write_buf(iocb, iter, of, buf, len);
	kfree(buf);
	return len;
}

/* ---- mappings ---- */

static void kernfs_vma_open(struct vm_area_struct *vma)
{
	struct file *file = vma->vm_file;
	struct kernfs_open_file *of = kernfs_of(file);

	if (!of->vm_ops)
		return;
	if (!kernfs_get_active(of->kn))
		return;
	if (of->vm_ops->open)
		of->vm_ops->open(vma);
	kernfs_put_active(of->kn);
}

static vm_fault_t kernfs_vma_fault(struct vm_fault *vmf)
{
	struct file *file = vmf->vma->vm_file;
	struct kernfs_open_file *of = kernfs_of(file);
	vm_fault_t ret;

	if (!of->vm_ops)
		return VM_FAULT_SIGBUS;
	if (!kernfs_get_active(of->kn))
		return VM_FAULT_SIGBUS;

	ret = VM_FAULT_SIGBUS;
	if (of->vm_ops->fault)
		ret = of->vm_ops->fault(vmf);

	kernfs_put_active(of->kn);
	return ret;
}

static vm_fault_t kernfs_vma_page_mkwrite(struct vm_fault *vmf)
{
	struct file *file = vmf->vma->vm_file;
	struct kernfs_open_file *of = kernfs_of(file);
	vm_fault_t ret;

	if (!of->vm_ops)
		return VM_FAULT_SIGBUS;
	if (!kernfs_get_active(of->kn))
		return VM_FAULT_SIGBUS;

	ret = 0;
	if (of->vm_ops->page_mkwrite)
		ret = of->vm_ops->page_mkwrite(vmf);
	else
		file_update_time(file);

	kernfs_put_active(of->kn);
	return ret;
}

static int kernfs_vma_access(struct vm_area_struct *vma, unsigned long addr, void *buf, int len, int write)
{
	struct file *file = vma->vm_file;
	struct kernfs_open_file *of = kernfs_of(file);
	int ret;

	if (!of->vm_ops)
		return -EINVAL;
	if (!kernfs_get_active(of->kn))
		return -EINVAL;

	ret = -EINVAL;
	if (of->vm_ops->access)
		ret = of->vm_ops->access(vma, addr, buf, len, write);

	kernfs_put_active(of->kn);
	return ret;
}

static const struct vm_operations_struct kernfs_vm_ops = {
	.open = kernfs_vma_open,
	.fault = kernfs_vma_fault,
	.page_mkwrite = kernfs_vma_page_mkwrite,
	.access = kernfs_vma_access,
};

static int kernfs_fop_mmap(struct file *file, struct vm_area_struct *vma)
{
	struct kernfs_open_file *of = kernfs_of(file);
	const struct kernfs_ops *ops;
	int rc;

	if (!(of->kn->flags & KERNFS_HAS_MMAP))
		return -ENODEV;

	mutex_lock(&of->mutex);

	rc = -ENODEV;
	if (!kernfs_get_active(of->kn))
		goto out_unlock;

	ops = kernfs_ops(of->kn);
	rc = ops->mmap(of, vma);
	if (rc)
		goto out_put;

	/* An owner that installed another file keeps its mapping as it is. */
	if (vma->vm_file != file)
		goto out_put;

	/* One set of mapping operations per open file, and none the wrapper
	 * cannot forward: a close would run once per area, not per file. */
	rc = -EINVAL;
	if (of->mmapped && of->vm_ops != vma->vm_ops)
		goto out_put;
	if (vma->vm_ops && vma->vm_ops->close)
		goto out_put;

	rc = 0;
	if (!of->mmapped) {
		of->mmapped = true;
		mutex_lock(kernfs_open_file_mutex_ptr(of->kn));
		of_on(of)->nr_mmapped++;
		mutex_unlock(kernfs_open_file_mutex_ptr(of->kn));
		of->vm_ops = vma->vm_ops;
	}
	vma->vm_ops = &kernfs_vm_ops;
out_put:
	kernfs_put_active(of->kn);
out_unlock:
	mutex_unlock(&of->mutex);
	return rc;
}

/* ---- open and release ---- */

/* Joins the node's open node, making it on the first open. */
static int kernfs_get_open_node(struct kernfs_node *kn, struct kernfs_open_file *of)
{
	struct kernfs_open_node *on;
	struct mutex *mutex = kernfs_open_file_mutex_ptr(kn);

	mutex_lock(mutex);
	on = kernfs_deref_open_node_locked(kn);
	if (!on) {
		on = static_cast<struct kernfs_open_node *>(kzalloc(sizeof(*on), GFP_KERNEL));
		if (!on) {
			mutex_unlock(mutex);
			return -ENOMEM;
		}
		atomic_set(&on->event, 1);
		init_waitqueue_head(&on->poll);
		INIT_LIST_HEAD(&on->files);
		rcu_assign_pointer(kn->attr.open, on);
	}

	list_add_tail(&of->list, &on->files);
	if (kn->flags & KERNFS_HAS_RELEASE)
		on->nr_to_release++;

	mutex_unlock(mutex);
	return 0;
}

/* Leaves the open node, freeing it with the last file. */
static void kernfs_unlink_open_file(struct kernfs_node *kn, struct kernfs_open_file *of, bool open_failed)
{
	struct kernfs_open_node *on;
	struct mutex *mutex = kernfs_open_file_mutex_ptr(kn);

	mutex_lock(mutex);
	on = kernfs_deref_open_node_locked(kn);
	if (!on) {
		mutex_unlock(mutex);
		return;
	}

	if (of) {
		if (kn->flags & KERNFS_HAS_RELEASE) {
			WARN_ON_ONCE(of->released == open_failed);
			if (open_failed)
				on->nr_to_release--;
		}
		if (of->mmapped)
			on->nr_mmapped--;
		list_del(&of->list);
	}

	if (list_empty(&on->files)) {
		rcu_assign_pointer(kn->attr.open, nullptr);
		kfree_rcu(on, rcu_head);
	}

	mutex_unlock(mutex);
}

static int kernfs_fop_open(struct inode *inode, struct file *file)
{
	struct kernfs_node *kn = static_cast<struct kernfs_node *>(inode->i_private);
	struct kernfs_root *root = kernfs_root_of(kn);
	const struct kernfs_ops *ops;
	struct kernfs_open_file *of;
	bool has_read, has_write, has_mmap;
	int error = -EACCES;

	if (!kernfs_get_active(kn))
		return -ENODEV;

	ops = kernfs_ops(kn);

	has_read = ops->seq_show || ops->read || ops->mmap;
	has_write = ops->write || ops->mmap;
	has_mmap = ops->mmap;

	/* sysfs-style checks: the mode and the callbacks must both allow it. */
	if (root->flags & KERNFS_ROOT_EXTRA_OPEN_PERM_CHECK) {
		if ((file->f_mode & FMODE_WRITE) && (!(inode->i_mode & 0222) || !has_write))
			goto err_out;
		if ((file->f_mode & FMODE_READ) && (!(inode->i_mode & 0444) || !has_read))
			goto err_out;
	}

	error = -ENOMEM;
	of = static_cast<struct kernfs_open_file *>(kzalloc(sizeof(*of), GFP_KERNEL));
	if (!of)
		goto err_out;

	(void)has_mmap;
	mutex_init(&of->mutex);
	of->kn = kn;
	of->file = file;
	of->atomic_write_len = ops->atomic_write_len;

	error = -EINVAL;
	if (ops->prealloc && ops->seq_show)
		goto err_free;
	if (ops->prealloc) {
		size_t len = of->atomic_write_len ? of->atomic_write_len : PAGE_SIZE;

		of->prealloc_buf = static_cast<char *>(kmalloc(len + 1, GFP_KERNEL));
		error = -ENOMEM;
		if (!of->prealloc_buf)
			goto err_free;
		mutex_init(&of->prealloc_mutex);
	}

	error = seq_open(file, ops->seq_show ? &kernfs_seq_ops : nullptr);
	if (error)
		goto err_free;

	of->seq_file = static_cast<struct seq_file *>(file->private_data);
	of->seq_file->private_ = of;

	/* The sequence file turns positional writes off; writes are the
	 * owner's and take a position. */
	if (file->f_mode & FMODE_WRITE)
		file->f_mode |= FMODE_POS_WRITE;

	error = kernfs_get_open_node(kn, of);
	if (error)
		goto err_seq_release;

	if (ops->open) {
		/* Nobody else can reach of yet: no need for its mutex. */
		error = ops->open(of);
		if (error)
			goto err_put_node;
	}

	kernfs_put_active(kn);
	return 0;

err_put_node:
	kernfs_unlink_open_file(kn, of, true);
err_seq_release:
	seq_release(inode, file);
err_free:
	kfree(of->prealloc_buf);
	kfree(of);
err_out:
	kernfs_put_active(kn);
	return error;
}

/* The owner's release, once per open file; under the hashed mutex. */
static void kernfs_release_file(struct kernfs_node *kn, struct kernfs_open_file *of)
{
	if (!of->released) {
		kn->attr.ops->release(of);
		of->released = true;
		of_on(of)->nr_to_release--;
	}
}

static int kernfs_fop_release(struct inode *inode, struct file *filp)
{
	struct kernfs_node *kn = static_cast<struct kernfs_node *>(inode->i_private);
	struct kernfs_open_file *of = kernfs_of(filp);

	if (kn->flags & KERNFS_HAS_RELEASE) {
		struct mutex *mutex = kernfs_open_file_mutex_ptr(kn);

		mutex_lock(mutex);
		kernfs_release_file(kn, of);
		mutex_unlock(mutex);
	}

	kernfs_unlink_open_file(kn, of, false);
	seq_release(inode, filp);
	kfree(of->prealloc_buf);
	kfree(of);
	return 0;
}

static int kernfs_fop_fsync(struct file *file, loff_t start, loff_t end, int datasync) { return 0; }

/* CALL SITE: poll = kernfs_fop_poll (the owner's poll, or the event
 * comparison of kernfs_generic_poll after poll_wait on the open node's
 * queue) once poll tables exist; and the splice slots once pipes do. */
const struct file_operations kernfs_file_fops = {
	.llseek = generic_file_llseek,
	.read_iter = kernfs_fop_read_iter,
	.write_iter = kernfs_fop_write_iter,
	.mmap = kernfs_fop_mmap,
	.open = kernfs_fop_open,
	.release = kernfs_fop_release,
	.fsync = kernfs_fop_fsync,
};

/*
 * Pending notifications: a list through notify_next ending in a sentinel,
 * so a node is queued exactly when its notify_next is set.
 */
#define KERNFS_NOTIFY_EOL (reinterpret_cast<struct kernfs_node *>(&kernfs_notify_list))
static DEFINE_SPINLOCK(kernfs_notify_lock);
static struct kernfs_node *kernfs_notify_list = KERNFS_NOTIFY_EOL; /* under kernfs_notify_lock */

/* A modify event for the node's cached inode in every super block of its
 * hierarchy: through the parent directory when that is cached too. */
static void kernfs_notify_supers(struct kernfs_node *kn)
{
	struct kernfs_root *root = kernfs_root_of(kn);
	struct kernfs_super_info *info;

	down_read(&root->kernfs_supers_rwsem);
	list_for_each_entry(info, &root->supers, node) {
		struct kernfs_node *parent;
		struct inode *p_inode = nullptr;
		struct inode *inode;
		struct qstr name;

		inode = ilookup(info->sb, kernfs_ino(kn));
		if (!inode)
			continue;

		name = QSTR_INIT(reinterpret_cast<const unsigned char *>(kn->name), static_cast<u32>(strlen(kn->name)));
		parent = kernfs_get_parent(kn);
		if (parent) {
			p_inode = ilookup(info->sb, kernfs_ino(parent));
			if (p_inode) {
				(void)fsnotify(FSN_MODIFY | FSN_EVENT_ON_CHILD, inode, FSNOTIFY_EVENT_INODE, p_inode,
					       &name, inode, 0);
				iput(p_inode);
			}
			kernfs_put(parent);
		}

		if (!p_inode)
			fsnotify_inode(inode, FSN_MODIFY);

		iput(inode);
	}
	up_read(&root->kernfs_supers_rwsem);
}

static void kernfs_notify_workfn(struct work_struct *work)
{
	struct kernfs_node *kn;
	unsigned long flags;

	for (;;) {
		spin_lock_irqsave(&kernfs_notify_lock, flags);
		kn = kernfs_notify_list;
		if (kn == KERNFS_NOTIFY_EOL) {
			spin_unlock_irqrestore(&kernfs_notify_lock, flags);
			return;
		}
		kernfs_notify_list = kn->attr.notify_next;
		kn->attr.notify_next = nullptr;
		spin_unlock_irqrestore(&kernfs_notify_lock, flags);

		kernfs_notify_supers(kn);
		kernfs_put(kn);
	}
}

static DECLARE_WORK(kernfs_notify_work, kernfs_notify_workfn);

void kernfs_notify(struct kernfs_node *kn)
{
	struct kernfs_open_node *on;
	unsigned long flags;

	if (WARN_ON(kernfs_type(kn) != KERNFS_FILE))
		return;

	/* Kick fsnotify-less pollers. */
	rcu_read_lock();
	on = rcu_dereference(kn->attr.open);
	if (on) {
		atomic_inc(&on->event);
		wake_up_interruptible(&on->poll);
	}
	rcu_read_unlock();

	/* Schedule the notification work once per pending node. */
	spin_lock_irqsave(&kernfs_notify_lock, flags);
	if (!kn->attr.notify_next) {
		kernfs_get(kn);
		kn->attr.notify_next = kernfs_notify_list;
		kernfs_notify_list = kn;
		schedule_work(&kernfs_notify_work);
	}
	spin_unlock_irqrestore(&kernfs_notify_lock, flags);
}

bool kernfs_should_drain_open_files(struct kernfs_node *kn)
{
	struct kernfs_open_node *on;
	bool ret;

	if (kernfs_type(kn) != KERNFS_FILE)
		return false;

	rcu_read_lock();
	on = rcu_dereference(kn->attr.open);
	ret = on && (on->nr_mmapped || on->nr_to_release);
	rcu_read_unlock();
	return ret;
}

void kernfs_drain_open_files(struct kernfs_node *kn)
{
	struct kernfs_open_node *on;
	struct kernfs_open_file *of;
	struct mutex *mutex = kernfs_open_file_mutex_ptr(kn);

	mutex_lock(mutex);
	on = kernfs_deref_open_node_locked(kn);
	if (!on) {
		mutex_unlock(mutex);
		return;
	}

	list_for_each_entry(of, &on->files, list) {
		struct inode *inode = file_inode(of->file);

		if (of->mmapped) {
			unmap_mapping_range(inode->i_mapping, 0, 0, 1);
			of->mmapped = false;
			on->nr_mmapped--;
		}

		if (kn->flags & KERNFS_HAS_RELEASE)
			kernfs_release_file(kn, of);
	}

	WARN_ON_ONCE(on->nr_mmapped || on->nr_to_release);
	mutex_unlock(mutex);
}

struct kernfs_node *__kernfs_create_file(struct kernfs_node *parent, const char *name, umode_t mode,
					 kuid_t uid, kgid_t gid, loff_t size, const struct kernfs_ops *ops,
					 void *priv, const void *ns, void *key)
{
	struct kernfs_node *kn;
	unsigned int flags;
	int rc;

	flags = KERNFS_FILE;

	kn = kernfs_new_node(parent, name, (mode & 07777) | S_IFREG, uid, gid, flags);
	if (!kn)
		return static_cast<struct kernfs_node *>(ERR_PTR(-ENOMEM));

	kn->attr.ops = ops;
	kn->attr.size = size;
	kn->ns = ns;
	kn->priv = priv;

	if (ops->seq_show)
		kn->flags |= KERNFS_HAS_SEQ_SHOW;
	if (ops->mmap)
		kn->flags |= KERNFS_HAS_MMAP;
	if (ops->release)
		kn->flags |= KERNFS_HAS_RELEASE;

	rc = kernfs_add_one(kn);
	if (rc) {
		kernfs_put(kn);
		return static_cast<struct kernfs_node *>(ERR_PTR(rc));
	}
	return kn;
}
