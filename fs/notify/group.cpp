/*
 * Listeners: creation, references, and the orderly shutdown that stops
 * queueing, removes every mark and waits until no dispatch can reach the
 * group before its queue is emptied.
 */
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/fsnotify_backend.h>
#include <vorix/slab.h>
#include <vorix/wait.h>

#include "fsnotify.h"

extern "C" {

void fsnotify_group_stop_queueing(struct fsnotify_group *group)
{
	spin_lock(&group->notification_lock);
	group->shutdown = true;
	spin_unlock(&group->notification_lock);
}

void fsnotify_destroy_group(struct fsnotify_group *group)
{
	fsnotify_group_stop_queueing(group);

	fsnotify_clear_marks_by_group(group, static_cast<unsigned int>(FSNOTIFY_OBJ_TYPE_ANY));

	/* Marks pinned across a sleep keep their group until released. */
	wait_event(group->notification_waitq, !atomic_read(&group->user_waits));

	/* No dispatch may still stand on one of the group's marks. */
	fsnotify_wait_marks_destroyed();

	fsnotify_flush_notify(group);

	/* The queue never frees the overflow event: it is freed here. */
	if (group->overflow_event)
		group->ops->free_event(group, group->overflow_event);

	fsnotify_put_group(group);
}

void fsnotify_get_group(struct fsnotify_group *group) { refcount_inc(&group->refcnt); }

void fsnotify_put_group(struct fsnotify_group *group)
{
	if (!refcount_dec_and_test(&group->refcnt))
		return;
	if (group->ops->free_group_priv)
		group->ops->free_group_priv(group);
	/* CALL SITE: mem_cgroup_put(group->memcg) once memory control groups
	 * exist. */
	kfree(group);
}

struct fsnotify_group *fsnotify_alloc_group(const struct fsnotify_ops *ops, int flags)
{
	/* CALL SITE: with FSN_GROUP_USER the allocation is charged to the
	 * creator's memory control group (GFP_KERNEL_ACCOUNT) and memcg is
	 * set, once memory control groups exist. */
	struct fsnotify_group *group = static_cast<struct fsnotify_group *>(kzalloc(sizeof(*group), GFP_KERNEL));

	if (!group)
		return static_cast<struct fsnotify_group *>(ERR_PTR(-ENOMEM));

	refcount_set(&group->refcnt, 1);
	atomic_set(&group->user_waits, 0);

	spin_lock_init(&group->notification_lock);
	INIT_LIST_HEAD(&group->notification_list);
	init_waitqueue_head(&group->notification_waitq);
	group->max_events = ~0u;

	mutex_init(&group->mark_mutex);
	INIT_LIST_HEAD(&group->marks_list);

	group->ops = ops;
	group->flags = flags;
	return group;
}

int fsnotify_fasync(int fd, struct file *file, int on)
{
	struct fsnotify_group *group = static_cast<struct fsnotify_group *>(file->private_data);

	return (fasync_helper(fd, file, on, &group->fsn_fa) >= 0) ? 0 : -EIO;
}

void fsnotify_group_lock(struct fsnotify_group *group)
{
	mutex_lock(&group->mark_mutex);
	/* CALL SITE: memalloc_nofs_save for a FSN_GROUP_NOFS group, kept in
	 * owner_flags, once allocation scopes exist; until then no reclaim
	 * enters a file system. */
	if (group->flags & FSN_GROUP_NOFS)
		group->owner_flags = 1;
}

void fsnotify_group_unlock(struct fsnotify_group *group)
{
	if (group->flags & FSN_GROUP_NOFS)
		group->owner_flags = 0;
	mutex_unlock(&group->mark_mutex);
}

} // extern "C"
