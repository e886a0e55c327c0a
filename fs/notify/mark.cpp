/*
 * Notification marks: one listener's interest in one inode, mount or super
 * block. An object's marks hang on a connector, sorted by group so that a
 * dispatch can merge the lists of several objects. Unlinking keeps forward
 * links, and marks and connectors are freed by two batched reapers after a
 * grace period of fsnotify_mark_srcu, so walks under its read side never
 * see freed memory.
 */
#include <vorix/atomic.h>
#include <vorix/bug.h>
#include <vorix/dcache.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/fsnotify_backend.h>
#include <vorix/kernel.h>
#include <vorix/printk.h>
#include <vorix/ratelimit.h>
#include <vorix/rculist.h>
#include <vorix/slab.h>
#include <vorix/spinlock.h>
#include <vorix/string.h>
#include <vorix/srcu.h>
#include <vorix/wait_bit.h>
#include <vorix/workqueue.h>

#include "../mount.h"
#include "fsnotify.h"

extern "C" struct kmem_cache *fsnotify_mark_connector_cachep;
struct kmem_cache *fsnotify_mark_connector_cachep;

namespace {

DEFINE_SPINLOCK(destroy_lock);
LIST_HEAD(destroy_list);
struct fsnotify_mark_connector *connector_destroy_list;

void fsnotify_mark_destroy_workfn(struct work_struct *work);
void fsnotify_connector_destroy_workfn(struct work_struct *work);
DECLARE_DELAYED_WORK(reaper_work, fsnotify_mark_destroy_workfn);
DECLARE_WORK(connector_reaper_work, fsnotify_connector_destroy_workfn);

/* Inserts n before next on an RCU-read list. */
void hlist_add_before_rcu(struct hlist_node *n, struct hlist_node *next)
{
	WRITE_ONCE(n->pprev, next->pprev);
	n->next = next;
	rcu_assign_pointer(*reinterpret_cast<struct hlist_node **>(n->pprev), n);
	WRITE_ONCE(next->pprev, &n->next);
}

/* Inserts n after prev on an RCU-read list. */
void hlist_add_behind_rcu(struct hlist_node *n, struct hlist_node *prev)
{
	n->next = prev->next;
	WRITE_ONCE(n->pprev, &prev->next);
	rcu_assign_pointer(prev->next, n);
	if (n->next)
		WRITE_ONCE(n->next->pprev, &n->next);
}

u32 *fsnotify_conn_mask_p(struct fsnotify_mark_connector *conn)
{
	switch (conn->type) {
	case FSNOTIFY_OBJ_TYPE_INODE:
		return &container_of(conn->obj, struct inode, i_fsnotify_marks)->i_fsnotify_mask;
	case FSNOTIFY_OBJ_TYPE_VFSMOUNT:
		return &container_of(conn->obj, struct mount, mnt_fsnotify_marks)->mnt_fsnotify_mask;
	case FSNOTIFY_OBJ_TYPE_SB:
		return &container_of(conn->obj, struct super_block, s_fsnotify_marks)->s_fsnotify_mask;
	default:
		return nullptr;
	}
}

struct inode *fsnotify_conn_inode(struct fsnotify_mark_connector *conn)
{
	return container_of(conn->obj, struct inode, i_fsnotify_marks);
}

/* The super block an object lives on. */
struct super_block *fsnotify_connector_sb(struct fsnotify_mark_connector *conn)
{
	switch (conn->type) {
	case FSNOTIFY_OBJ_TYPE_INODE:
		return fsnotify_conn_inode(conn)->i_sb;
	case FSNOTIFY_OBJ_TYPE_VFSMOUNT:
		return container_of(conn->obj, struct mount, mnt_fsnotify_marks)->mnt.mnt_sb;
	case FSNOTIFY_OBJ_TYPE_SB:
		return container_of(conn->obj, struct super_block, s_fsnotify_marks);
	default:
		return nullptr;
	}
}

void fsnotify_get_sb_connectors(struct fsnotify_mark_connector *conn)
{
	struct super_block *sb = fsnotify_connector_sb(conn);

	if (sb)
		atomic_long_inc(&sb->s_fsnotify_connectors);
}

void fsnotify_put_sb_connectors(struct fsnotify_mark_connector *conn)
{
	struct super_block *sb = fsnotify_connector_sb(conn);

	/* Unmount waits for the count to reach zero. */
	if (sb && atomic_long_dec_and_test(&sb->s_fsnotify_connectors))
		wake_up_var(&sb->s_fsnotify_connectors);
}

void fsnotify_get_inode_ref(struct inode *inode)
{
	ihold(inode);
	atomic_long_inc(&inode->i_sb->s_fsnotify_connectors);
}

void fsnotify_put_inode_ref(struct inode *inode)
{
	struct super_block *sb = inode->i_sb;

	iput(inode);
	if (atomic_long_dec_and_test(&sb->s_fsnotify_connectors))
		wake_up_var(&sb->s_fsnotify_connectors);
}

/* The object's mask from its attached marks; whether the inode must stay
 * pinned. The connector's lock is held. */
bool __fsnotify_recalc_mask(struct fsnotify_mark_connector *conn)
{
	u32 new_mask = 0;
	bool want_iref = false;
	struct fsnotify_mark *mark;

	hlist_for_each_entry(mark, &conn->list, obj_list) {
		if (!(mark->flags & FSN_MARK_ATTACHED))
			continue;
		new_mask |= mark->mask;
		if (fsnotify_ignored_events(mark)) {
			new_mask |= mark->ignore_mask;
			/* A modify event must come to clear the ignore mask. */
			if (!(mark->flags & FSN_MARK_IGNORED_SURV_MODIFY))
				new_mask |= FSN_MODIFY;
		}
		if (conn->type == FSNOTIFY_OBJ_TYPE_INODE && !(mark->flags & FSN_MARK_NO_IREF))
			want_iref = true;
	}
	*fsnotify_conn_mask_p(conn) = new_mask;
	return want_iref;
}

/* Takes or (when drop) releases the inode pin as wanted; the inode to
 * release after unlocking, or null. The connector's lock is held. */
struct inode *fsnotify_update_iref(struct fsnotify_mark_connector *conn, bool want_iref, bool drop)
{
	bool has_iref = conn->flags & FSN_CONN_HAS_IREF;
	struct inode *inode = nullptr;

	if (conn->type != FSNOTIFY_OBJ_TYPE_INODE || want_iref == has_iref)
		return nullptr;
	if (want_iref) {
		fsnotify_get_inode_ref(fsnotify_conn_inode(conn));
		conn->flags |= FSN_CONN_HAS_IREF;
	} else if (drop) {
		inode = fsnotify_conn_inode(conn);
		conn->flags &= ~FSN_CONN_HAS_IREF;
	}
	return inode;
}

bool watches_children(u32 mask) { return (mask & FSN_EVENT_ON_CHILD) && (mask & FSN_EVENTS_POSS_ON_CHILD); }

/* Cuts the connector off its object; the inode to release, or null. The
 * connector's lock is held. */
struct inode *fsnotify_detach_connector_from_object(struct fsnotify_mark_connector *conn)
{
	struct inode *inode = nullptr;

	if (conn->type == FSNOTIFY_OBJ_TYPE_DETACHED)
		return nullptr;

	*fsnotify_conn_mask_p(conn) = 0;
	if (conn->type == FSNOTIFY_OBJ_TYPE_INODE && (conn->flags & FSN_CONN_HAS_IREF)) {
		inode = fsnotify_conn_inode(conn);
		conn->flags &= ~FSN_CONN_HAS_IREF;
	}
	fsnotify_put_sb_connectors(conn);
	rcu_assign_pointer(*conn->obj, nullptr);
	conn->obj = nullptr;
	conn->type = FSNOTIFY_OBJ_TYPE_DETACHED;
	return inode;
}

void fsnotify_final_mark_destroy(struct fsnotify_mark *mark)
{
	struct fsnotify_group *group = mark->group;

	if (WARN_ON_ONCE(!group))
		return;
	group->ops->free_mark(mark);
	fsnotify_put_group(group);
}

void fsnotify_drop_object(struct inode *inode)
{
	if (inode)
		fsnotify_put_inode_ref(inode);
}

void fsnotify_connector_destroy_workfn(struct work_struct *)
{
	struct fsnotify_mark_connector *conn, *free;

	spin_lock(&destroy_lock);
	conn = connector_destroy_list;
	connector_destroy_list = nullptr;
	spin_unlock(&destroy_lock);

	synchronize_srcu(&fsnotify_mark_srcu);
	while (conn) {
		free = conn;
		conn = conn->destroy_next;
		kmem_cache_free(fsnotify_mark_connector_cachep, free);
	}
}

void fsnotify_mark_destroy_workfn(struct work_struct *)
{
	struct fsnotify_mark *mark, *next;
	LIST_HEAD(private_destroy_list);

	spin_lock(&destroy_lock);
	list_replace_init(&destroy_list, &private_destroy_list);
	spin_unlock(&destroy_lock);

	/* One grace period for the whole batch. */
	synchronize_srcu(&fsnotify_mark_srcu);

	list_for_each_entry_safe(mark, next, &private_destroy_list, g_list) {
		list_del_init(&mark->g_list);
		fsnotify_final_mark_destroy(mark);
	}
}

/* Finds the object's connector, locked; null when there is none (or only
 * a detached one). */
struct fsnotify_mark_connector *fsnotify_grab_connector(fsnotify_connp_t *connp)
{
	struct fsnotify_mark_connector *conn;
	int idx;

	idx = srcu_read_lock(&fsnotify_mark_srcu);
	conn = srcu_dereference(*connp, &fsnotify_mark_srcu);
	if (!conn)
		goto out;
	spin_lock(&conn->lock);
	if (conn->type == FSNOTIFY_OBJ_TYPE_DETACHED) {
		spin_unlock(&conn->lock);
		srcu_read_unlock(&fsnotify_mark_srcu, idx);
		return nullptr;
	}
	__release(&conn->lock); /* returned locked */
out:
	srcu_read_unlock(&fsnotify_mark_srcu, idx);
	return conn;
}

int fsnotify_attach_connector_to_object(fsnotify_connp_t *connp, unsigned int obj_type,
					struct fsnotify_fsid *fsid)
{
	struct fsnotify_mark_connector *conn = static_cast<struct fsnotify_mark_connector *>(
		kmem_cache_alloc(fsnotify_mark_connector_cachep, GFP_KERNEL));

	if (!conn)
		return -ENOMEM;
	spin_lock_init(&conn->lock);
	INIT_HLIST_HEAD(&conn->list);
	conn->flags = 0;
	conn->type = static_cast<u16>(obj_type);
	conn->obj = connp;
	if (fsid) {
		conn->fsid = *fsid;
		conn->flags = FSN_CONN_HAS_FSID;
	} else {
		conn->fsid = {};
	}
	fsnotify_get_sb_connectors(conn);

	/* Another task may have installed one meanwhile: then use that. */
	if (cmpxchg(connp, static_cast<struct fsnotify_mark_connector *>(nullptr), conn)) {
		fsnotify_put_sb_connectors(conn);
		kmem_cache_free(fsnotify_mark_connector_cachep, conn);
	}
	return 0;
}

/* Puts the mark on the object's list in group order. The mark's lock is
 * not held on entry nor on return. */
int fsnotify_add_mark_list(struct fsnotify_mark *mark, fsnotify_connp_t *connp, unsigned int obj_type,
			   struct fsnotify_fsid *fsid)
{
	struct fsnotify_mark *lmark, *last = nullptr;
	struct fsnotify_mark_connector *conn;
	int cmp;
	int err = 0;

	if (WARN_ON(obj_type >= FSNOTIFY_OBJ_TYPE_COUNT))
		return -EINVAL;

	/* An identifier of all zeros names no file system. */
	if (fsid && WARN_ON_ONCE(!fsid->val[0] && !fsid->val[1]))
		return -ENODEV;

restart:
	spin_lock(&mark->lock);
	conn = fsnotify_grab_connector(connp);
	if (!conn) {
		spin_unlock(&mark->lock);
		err = fsnotify_attach_connector_to_object(connp, obj_type, fsid);
		if (err)
			return err;
		goto restart;
	}
	lockdep_assert_held(&conn->lock); /* fsnotify_grab_connector locked it */
	if (fsid && !(conn->flags & FSN_CONN_HAS_FSID)) {
		conn->fsid = *fsid;
		/* The identifier before the flag that says it is there. */
		smp_wmb();
		conn->flags |= FSN_CONN_HAS_FSID;
	} else if (fsid && (conn->flags & FSN_CONN_HAS_FSID) &&
		   (fsid->val[0] != conn->fsid.val[0] || fsid->val[1] != conn->fsid.val[1])) {
		pr_warn_ratelimited("%s: fsid mismatch on object of type %u: %x.%x != %x.%x\n", __func__,
				    conn->type, fsid->val[0], fsid->val[1], conn->fsid.val[0], conn->fsid.val[1]);
		err = -EXDEV;
		goto out_err;
	}

	if (conn->flags & FSN_CONN_DESTROYING) {
		err = -ENOENT;
		goto out_err;
	}

	if (hlist_empty(&conn->list)) {
		hlist_add_head_rcu(&mark->obj_list, &conn->list);
		goto added;
	}

	hlist_for_each_entry(lmark, &conn->list, obj_list) {
		last = lmark;

		if ((lmark->flags & FSN_MARK_ATTACHED) && lmark->group == mark->group &&
		    !(mark->group->flags & FSN_GROUP_DUPS)) {
			err = -EEXIST;
			goto out_err;
		}

		cmp = fsnotify_compare_groups(lmark->group, mark->group);
		if (cmp >= 0) {
			hlist_add_before_rcu(&mark->obj_list, &lmark->obj_list);
			goto added;
		}
	}

	BUG_ON(last == nullptr);
	hlist_add_behind_rcu(&mark->obj_list, &last->obj_list);
added:
	/* After the mark is on the list: whoever sees the connector sees a
	 * complete list. */
	WRITE_ONCE(mark->connector, conn);
out_err:
	spin_unlock(&conn->lock);
	spin_unlock(&mark->lock);
	return err;
}

bool fsnotify_group_locked(struct fsnotify_group *group) { return mutex_is_locked(&group->mark_mutex); }

} // namespace

extern "C" {

u32 fsnotify_conn_mask(struct fsnotify_mark_connector *conn)
{
	u32 *maskp;

	if (WARN_ON(!conn || conn->type >= FSNOTIFY_OBJ_TYPE_COUNT))
		return 0;
	maskp = fsnotify_conn_mask_p(conn);
	return maskp ? READ_ONCE(*maskp) : 0;
}

void fsnotify_recalc_mask(struct fsnotify_mark_connector *conn)
{
	bool update_children;

	if (!conn)
		return;

	spin_lock(&conn->lock);
	update_children = conn->type == FSNOTIFY_OBJ_TYPE_INODE && !watches_children(fsnotify_conn_mask(conn));
	if (conn->type != FSNOTIFY_OBJ_TYPE_DETACHED) {
		bool want_iref = __fsnotify_recalc_mask(conn);

		/* Adding never releases a held pin. */
		(void)fsnotify_update_iref(conn, want_iref, false);
	}
	update_children &= conn->type == FSNOTIFY_OBJ_TYPE_INODE && watches_children(fsnotify_conn_mask(conn));
	spin_unlock(&conn->lock);

	/* A directory that starts watching its children marks them. */
	if (update_children)
		fsnotify_set_children_dentry_flags(fsnotify_conn_inode(conn));
}

void fsnotify_get_mark(struct fsnotify_mark *mark)
{
	WARN_ON_ONCE(!refcount_read(&mark->refcnt));
	refcount_inc(&mark->refcnt);
}

void fsnotify_put_mark(struct fsnotify_mark *mark)
{
	struct fsnotify_mark_connector *conn = READ_ONCE(mark->connector);
	struct inode *inode = nullptr;
	bool free_conn = false;

	/* Never attached: nothing to unlink. */
	if (!conn) {
		if (refcount_dec_and_test(&mark->refcnt))
			fsnotify_final_mark_destroy(mark);
		return;
	}

	if (!refcount_dec_and_lock(&mark->refcnt, &conn->lock))
		return;

	/* Unlinked, but the forward link stays for walks standing on it. */
	hlist_del_init_rcu(&mark->obj_list);
	if (hlist_empty(&conn->list)) {
		inode = fsnotify_detach_connector_from_object(conn);
		free_conn = true;
	} else {
		bool want_iref = __fsnotify_recalc_mask(conn);

		inode = fsnotify_update_iref(conn, want_iref, true);
	}
	WRITE_ONCE(mark->connector, nullptr);
	spin_unlock(&conn->lock);

	fsnotify_drop_object(inode);

	if (free_conn) {
		spin_lock(&destroy_lock);
		conn->destroy_next = connector_destroy_list;
		connector_destroy_list = conn;
		spin_unlock(&destroy_lock);
		queue_work(system_unbound_wq, &connector_reaper_work);
	}

	/* The batch collects for one tick before its grace period. */
	spin_lock(&destroy_lock);
	list_add(&mark->g_list, &destroy_list);
	spin_unlock(&destroy_lock);
	queue_delayed_work(system_unbound_wq, &reaper_work, 1);
}

/* Pins the mark of one slot across a sleep: a reference, and the mark
 * still attached. */
static bool fsnotify_get_mark_safe(struct fsnotify_mark *mark)
{
	if (!mark)
		return true;

	if (refcount_inc_not_zero(&mark->refcnt)) {
		spin_lock(&mark->lock);
		if (mark->flags & FSN_MARK_ATTACHED) {
			/* The group waits for user_waits to drain on shutdown. */
			atomic_inc(&mark->group->user_waits);
			spin_unlock(&mark->lock);
			return true;
		}
		spin_unlock(&mark->lock);
		fsnotify_put_mark(mark);
	}
	return false;
}

static void fsnotify_put_mark_wake(struct fsnotify_mark *mark)
{
	if (mark) {
		struct fsnotify_group *group = mark->group;

		fsnotify_put_mark(mark);
		/* A shutting-down group waits for its last pinned mark. */
		if (atomic_dec_and_test(&group->user_waits) && group->shutdown)
			wake_up(&group->notification_waitq);
	}
}

bool fsnotify_prepare_user_wait(struct fsnotify_iter_info *iter_info)
{
	int type;

	for (type = 0; type < FSNOTIFY_ITER_TYPE_COUNT; type++) {
		while (!fsnotify_get_mark_safe(iter_info->marks[type])) {
			/* The notified group's own mark cannot go away under it. */
			if (iter_info->marks[type]->group == iter_info->current_group)
				goto fail;
			iter_info->marks[type] = fsnotify_next_mark(iter_info->marks[type]);
		}
	}

	srcu_read_unlock(&fsnotify_mark_srcu, iter_info->srcu_idx);
	return true;

fail:
	for (type--; type >= 0; type--)
		fsnotify_put_mark_wake(iter_info->marks[type]);
	return false;
}

void fsnotify_finish_user_wait(struct fsnotify_iter_info *iter_info)
{
	iter_info->srcu_idx = srcu_read_lock(&fsnotify_mark_srcu);
	for (int type = 0; type < FSNOTIFY_ITER_TYPE_COUNT; type++)
		fsnotify_put_mark_wake(iter_info->marks[type]);
}

void fsnotify_detach_mark(struct fsnotify_mark *mark)
{
	WARN_ON_ONCE(!fsnotify_group_locked(mark->group));

	spin_lock(&mark->lock);
	/* A second detach does nothing. */
	if (!(mark->flags & FSN_MARK_ATTACHED)) {
		spin_unlock(&mark->lock);
		return;
	}
	mark->flags &= ~FSN_MARK_ATTACHED;
	list_del_init(&mark->g_list);
	spin_unlock(&mark->lock);

	/* The group list's reference */
	fsnotify_put_mark(mark);
}

void fsnotify_free_mark(struct fsnotify_mark *mark)
{
	struct fsnotify_group *group = mark->group;

	spin_lock(&mark->lock);
	/* A second free does nothing. */
	if (!(mark->flags & FSN_MARK_ALIVE)) {
		spin_unlock(&mark->lock);
		return;
	}
	mark->flags &= ~FSN_MARK_ALIVE;
	spin_unlock(&mark->lock);

	if (group->ops->freeing_mark)
		group->ops->freeing_mark(mark, group);
}

void fsnotify_destroy_mark(struct fsnotify_mark *mark, struct fsnotify_group *group)
{
	fsnotify_group_lock(group);
	fsnotify_detach_mark(mark);
	fsnotify_group_unlock(group);
	fsnotify_free_mark(mark);
}

int fsnotify_compare_groups(struct fsnotify_group *a, struct fsnotify_group *b)
{
	if (a == b)
		return 0;
	if (!a)
		return 1;
	if (!b)
		return -1;
	if (a->priority < b->priority)
		return 1;
	if (a->priority > b->priority)
		return -1;
	if (a < b)
		return 1;
	return -1;
}

int fsnotify_add_mark_locked(struct fsnotify_mark *mark, fsnotify_connp_t *connp, unsigned int obj_type, int,
			     struct fsnotify_fsid *fsid)
{
	struct fsnotify_group *group = mark->group;
	int ret;

	WARN_ON_ONCE(!fsnotify_group_locked(group));

	/* On the group's list first, with a reference for it. */
	spin_lock(&mark->lock);
	mark->flags |= FSN_MARK_ALIVE | FSN_MARK_ATTACHED;
	list_add(&mark->g_list, &group->marks_list);
	fsnotify_get_mark(mark);
	spin_unlock(&mark->lock);

	ret = fsnotify_add_mark_list(mark, connp, obj_type, fsid);
	if (ret)
		goto err;

	fsnotify_recalc_mask(mark->connector);
	return ret;
err:
	spin_lock(&mark->lock);
	mark->flags &= ~(FSN_MARK_ALIVE | FSN_MARK_ATTACHED);
	list_del_init(&mark->g_list);
	spin_unlock(&mark->lock);

	fsnotify_put_mark(mark);
	return ret;
}

int fsnotify_add_mark(struct fsnotify_mark *mark, fsnotify_connp_t *connp, unsigned int obj_type, int add_flags,
		      struct fsnotify_fsid *fsid)
{
	int ret;
	struct fsnotify_group *group = mark->group;

	fsnotify_group_lock(group);
	ret = fsnotify_add_mark_locked(mark, connp, obj_type, add_flags, fsid);
	fsnotify_group_unlock(group);
	return ret;
}

struct fsnotify_mark *fsnotify_find_mark(fsnotify_connp_t *connp, struct fsnotify_group *group)
{
	struct fsnotify_mark_connector *conn = fsnotify_grab_connector(connp);
	struct fsnotify_mark *mark;

	if (!conn)
		return nullptr;
	lockdep_assert_held(&conn->lock); /* fsnotify_grab_connector locked it */

	hlist_for_each_entry(mark, &conn->list, obj_list) {
		if (mark->group == group && (mark->flags & FSN_MARK_ATTACHED)) {
			fsnotify_get_mark(mark);
			spin_unlock(&conn->lock);
			return mark;
		}
	}
	spin_unlock(&conn->lock);
	return nullptr;
}

void fsnotify_clear_marks_by_group(struct fsnotify_group *group, unsigned int obj_type)
{
	struct fsnotify_mark *lmark, *mark;
	LIST_HEAD(to_free);
	struct list_head *head = &to_free;

	if (obj_type == static_cast<unsigned int>(FSNOTIFY_OBJ_TYPE_ANY)) {
		head = &group->marks_list;
		goto clear;
	}

	fsnotify_group_lock(group);
	list_for_each_entry_safe(mark, lmark, &group->marks_list, g_list) {
		if (mark->connector->type == obj_type)
			list_move(&mark->g_list, &to_free);
	}
	fsnotify_group_unlock(group);

clear:
	/* Only the first mark is ever taken: others may go whenever the lock
	 * is dropped. */
	while (1) {
		fsnotify_group_lock(group);
		if (list_empty(head)) {
			fsnotify_group_unlock(group);
			break;
		}
		mark = list_first_entry(head, struct fsnotify_mark, g_list);
		fsnotify_get_mark(mark);
		fsnotify_detach_mark(mark);
		fsnotify_group_unlock(group);
		fsnotify_free_mark(mark);
		fsnotify_put_mark(mark);
	}
}

void fsnotify_destroy_marks(fsnotify_connp_t *connp)
{
	struct fsnotify_mark_connector *conn;
	struct fsnotify_mark *mark, *old_mark = nullptr;
	struct inode *inode;

	conn = fsnotify_grab_connector(connp);
	if (!conn)
		return;
	lockdep_assert_held(&conn->lock); /* fsnotify_grab_connector locked it */

	/* No new mark may join while these go. */
	conn->flags |= FSN_CONN_DESTROYING;
	hlist_for_each_entry(mark, &conn->list, obj_list) {
		/* The reference keeps the mark on the list across the unlock. */
		fsnotify_get_mark(mark);
		spin_unlock(&conn->lock);
		if (old_mark)
			fsnotify_put_mark(old_mark);
		old_mark = mark;
		fsnotify_destroy_mark(mark, mark->group);
		spin_lock(&conn->lock);
	}
	inode = fsnotify_detach_connector_from_object(conn);
	spin_unlock(&conn->lock);
	if (old_mark)
		fsnotify_put_mark(old_mark);
	fsnotify_drop_object(inode);
}

void fsnotify_init_mark(struct fsnotify_mark *mark, struct fsnotify_group *group)
{
	memset(mark, 0, sizeof(*mark));
	spin_lock_init(&mark->lock);
	refcount_set(&mark->refcnt, 1);
	INIT_LIST_HEAD(&mark->g_list);
	fsnotify_get_group(group);
	mark->group = group;
	WRITE_ONCE(mark->connector, nullptr);
}

void fsnotify_wait_marks_destroyed(void) { flush_delayed_work(&reaper_work); }

struct fsnotify_mark *fsnotify_first_mark(fsnotify_connp_t *connp)
{
	struct fsnotify_mark_connector *conn = srcu_dereference(*connp, &fsnotify_mark_srcu);
	struct hlist_node *node;

	if (!conn)
		return nullptr;
	node = srcu_dereference(conn->list.first, &fsnotify_mark_srcu);
	return hlist_entry_safe(node, struct fsnotify_mark, obj_list);
}

struct fsnotify_mark *fsnotify_next_mark(struct fsnotify_mark *mark)
{
	struct hlist_node *node = nullptr;

	if (mark)
		node = srcu_dereference(mark->obj_list.next, &fsnotify_mark_srcu);
	return hlist_entry_safe(node, struct fsnotify_mark, obj_list);
}

} // extern "C"
