/*
 * kernfs file nodes: creation, change notification and the draining of
 * open files when a node goes away.
 */
#include <vorix/bug.h>
#include <vorix/kernel.h>
#include <vorix/list.h>
#include <vorix/rcupdate.h>
#include <vorix/spinlock.h>
#include <vorix/wait.h>
#include <vorix/workqueue.h>

#include "kernfs-internal.h"

/* One per node with open files. */
struct kernfs_open_node {
	struct rcu_head rcu_head;
	atomic_t event; /* starts at 1; bumped by every notification */
	wait_queue_head_t poll;
	struct list_head files; /* kernfs_open_file.list */
	unsigned int nr_mmapped;
	unsigned int nr_to_release;
};

/*
 * Pending notifications: a list through notify_next ending in a sentinel,
 * so a node is queued exactly when its notify_next is set.
 */
#define KERNFS_NOTIFY_EOL (reinterpret_cast<struct kernfs_node *>(&kernfs_notify_list))
static DEFINE_SPINLOCK(kernfs_notify_lock);
static struct kernfs_node *kernfs_notify_list = KERNFS_NOTIFY_EOL; /* under kernfs_notify_lock */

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

		/* CALL SITE: the modify event of file-system notification on the
		 * node's cached inodes in every super block of its root, once
		 * kernfs is mounted through the VFS and notification exists. */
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
	/* CALL SITE: unmapping and early release of the open files, once
	 * kernfs files can be opened through the VFS; no open node exists
	 * before, so there is nothing to drain. */
	WARN_ON_ONCE(kn->attr.open);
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
