/*
 * File-change notification, the back-end side: listeners (groups) with
 * their event queues, marks (one listener's interest in one object) and
 * the connectors that hang an object's marks off it, and the state of one
 * dispatch.
 */
#pragma once

#include <vorix/atomic.h>
#include <vorix/compiler.h>
#include <vorix/fsnotify.h>
#include <vorix/idr.h>
#include <vorix/list.h>
#include <vorix/mutex.h>
#include <vorix/refcount.h>
#include <vorix/spinlock.h>
#include <vorix/srcu.h>
#include <vorix/types.h>
#include <vorix/wait.h>

struct fasync_struct;
struct file;
struct fsnotify_event;
struct fsnotify_group;
struct fsnotify_iter_info;
struct fsnotify_mark;
struct mem_cgroup;
struct qstr;
struct ucounts;

/* A back end's handlers; any slot may be empty except handle_inode_event
 * for back ends that rely on the default delivery. */
struct fsnotify_ops {
	int (*handle_event)(struct fsnotify_group *group, u32 mask, const void *data, int data_type, struct inode *dir,
			    const struct qstr *file_name, u32 cookie, struct fsnotify_iter_info *iter_info);
	int (*handle_inode_event)(struct fsnotify_mark *mark, u32 mask, struct inode *inode, struct inode *dir,
				  const struct qstr *file_name, u32 cookie);
	void (*free_group_priv)(struct fsnotify_group *group);
	void (*freeing_mark)(struct fsnotify_mark *mark, struct fsnotify_group *group);
	void (*free_event)(struct fsnotify_group *group, struct fsnotify_event *event);
	void (*free_mark)(struct fsnotify_mark *mark);
};

/* Back ends embed this at the start of their event record. */
struct fsnotify_event {
	struct list_head list;
};

/* fsnotify_group.flags */
#define FSN_GROUP_USER 0x1 /* allocations charged to the creator's memory group */
#define FSN_GROUP_DUPS 0x2 /* several marks of the group may sit on one object */
#define FSN_GROUP_NOFS 0x4 /* mark changes run without file-system reclaim */

/* One listener. */
struct fsnotify_group {
	const struct fsnotify_ops *ops;
	refcount_t refcnt;
	spinlock_t notification_lock; /* guards notification_list, q_len and shutdown */
	struct list_head notification_list; /* oldest first */
	wait_queue_head_t notification_waitq;
	unsigned int q_len;
	unsigned int max_events;
	unsigned int priority; /* higher is served first */
	bool shutdown;         /* no more queueing */
	int flags;
	unsigned int owner_flags; /* reclaim scope saved while mark_mutex is held */
	struct mutex mark_mutex;  /* serialises the group's mark changes */
	atomic_t user_waits;      /* marks pinned across a sleep */
	struct list_head marks_list; /* mark_mutex; newest first */
	struct fasync_struct *fsn_fa;
	struct fsnotify_event *overflow_event; /* the back end's; never freed by the queue */
	struct mem_cgroup *memcg;
	union {
		void *private_data;
		struct {
			spinlock_t idr_lock;
			struct idr idr;
			struct ucounts *ucounts;
		} inotify_data;
	};
};

/* What a connector hangs off. */
enum fsnotify_obj_type : int {
	FSNOTIFY_OBJ_TYPE_ANY = -1,
	FSNOTIFY_OBJ_TYPE_INODE = 0,
	FSNOTIFY_OBJ_TYPE_VFSMOUNT = 1,
	FSNOTIFY_OBJ_TYPE_SB = 2,
	FSNOTIFY_OBJ_TYPE_COUNT = 3,
	FSNOTIFY_OBJ_TYPE_DETACHED = FSNOTIFY_OBJ_TYPE_COUNT,
};

/* fsnotify_mark_connector.flags */
#define FSN_CONN_HAS_FSID   0x1
#define FSN_CONN_HAS_IREF   0x2 /* holds a reference on its inode */
#define FSN_CONN_DESTROYING 0x4 /* every mark is going; none may join */

struct fsnotify_fsid {
	int val[2];
};

typedef struct fsnotify_mark_connector *fsnotify_connp_t;

/* All marks on one object, sorted by group. */
struct fsnotify_mark_connector {
	spinlock_t lock; /* the list, type, flags and the object's mask */
	u16 type;
	u16 flags;
	struct fsnotify_fsid fsid;
	union {
		fsnotify_connp_t *obj; /* the object's pointer to this connector */
		struct fsnotify_mark_connector *destroy_next; /* once detached */
	};
	struct hlist_head list;
};

/* fsnotify_mark.flags */
#define FSN_MARK_ALIVE               0x001
#define FSN_MARK_ATTACHED            0x002
#define FSN_MARK_EXCL_UNLINK         0x010
#define FSN_MARK_IN_ONESHOT          0x020
#define FSN_MARK_IGNORED_SURV_MODIFY 0x100
#define FSN_MARK_NO_IREF             0x200
#define FSN_MARK_HAS_IGNORE_FLAGS    0x400

/* One listener's interest in one object. */
struct fsnotify_mark {
	u32 mask; /* lock */
	refcount_t refcnt;
	struct fsnotify_group *group;
	struct list_head g_list; /* the group's mark_mutex; later the destroy list */
	spinlock_t lock;         /* mask, flags and the back end's data */
	struct hlist_node obj_list; /* the connector's lock */
	struct fsnotify_mark_connector *connector;
	u32 ignore_mask; /* lock */
	unsigned int flags; /* lock */
};

/* The slots of one dispatch. */
enum fsnotify_iter_type : int {
	FSNOTIFY_ITER_TYPE_INODE = 0,
	FSNOTIFY_ITER_TYPE_VFSMOUNT = 1,
	FSNOTIFY_ITER_TYPE_SB = 2,
	FSNOTIFY_ITER_TYPE_PARENT = 3,
	FSNOTIFY_ITER_TYPE_INODE2 = 4,
	FSNOTIFY_ITER_TYPE_COUNT = 5,
};

struct fsnotify_iter_info {
	struct fsnotify_mark *marks[FSNOTIFY_ITER_TYPE_COUNT];
	struct fsnotify_group *current_group;
	unsigned int report_mask;
	int srcu_idx;
};

static inline struct fsnotify_mark *fsnotify_iter_mark(const struct fsnotify_iter_info *iter_info, int type)
{
	return (iter_info->report_mask & (1u << type)) ? iter_info->marks[type] : nullptr;
}

EXTERN_C struct srcu_struct fsnotify_mark_srcu;

/* Groups */
EXTERN_C {
[[nodiscard]] struct fsnotify_group *fsnotify_alloc_group(const struct fsnotify_ops *ops, int flags);
void fsnotify_get_group(struct fsnotify_group *group);
void fsnotify_put_group(struct fsnotify_group *group);
void fsnotify_group_stop_queueing(struct fsnotify_group *group);
void fsnotify_destroy_group(struct fsnotify_group *group);
int fsnotify_fasync(int fd, struct file *file, int on);
void fsnotify_group_lock(struct fsnotify_group *group) ACQUIRE(&group->mark_mutex);
void fsnotify_group_unlock(struct fsnotify_group *group) RELEASE(&group->mark_mutex);
}

/* Queues */
EXTERN_C {
int fsnotify_insert_event(struct fsnotify_group *group, struct fsnotify_event *event,
			  int (*merge)(struct fsnotify_group *, struct fsnotify_event *),
			  void (*insert)(struct fsnotify_group *, struct fsnotify_event *));
bool fsnotify_notify_queue_is_empty(struct fsnotify_group *group);
struct fsnotify_event *fsnotify_peek_first_event(struct fsnotify_group *group);
struct fsnotify_event *fsnotify_remove_first_event(struct fsnotify_group *group);
void fsnotify_remove_queued_event(struct fsnotify_group *group, struct fsnotify_event *event);
void fsnotify_destroy_event(struct fsnotify_group *group, struct fsnotify_event *event);
void fsnotify_flush_notify(struct fsnotify_group *group);
}

static inline int fsnotify_add_event(struct fsnotify_group *group, struct fsnotify_event *event,
				     int (*merge)(struct fsnotify_group *, struct fsnotify_event *))
{
	return fsnotify_insert_event(group, event, merge, nullptr);
}

static inline void fsnotify_queue_overflow(struct fsnotify_group *group)
{
	fsnotify_add_event(group, group->overflow_event, nullptr);
}

static inline void fsnotify_init_event(struct fsnotify_event *event) { INIT_LIST_HEAD(&event->list); }

/* Marks */
EXTERN_C {
void fsnotify_init_mark(struct fsnotify_mark *mark, struct fsnotify_group *group);
void fsnotify_get_mark(struct fsnotify_mark *mark);
void fsnotify_put_mark(struct fsnotify_mark *mark);
int fsnotify_add_mark_locked(struct fsnotify_mark *mark, fsnotify_connp_t *connp, unsigned int obj_type,
			     int add_flags, struct fsnotify_fsid *fsid);
int fsnotify_add_mark(struct fsnotify_mark *mark, fsnotify_connp_t *connp, unsigned int obj_type, int add_flags,
		      struct fsnotify_fsid *fsid);
struct fsnotify_mark *fsnotify_find_mark(fsnotify_connp_t *connp, struct fsnotify_group *group);
void fsnotify_detach_mark(struct fsnotify_mark *mark);
void fsnotify_free_mark(struct fsnotify_mark *mark);
void fsnotify_destroy_mark(struct fsnotify_mark *mark, struct fsnotify_group *group);
void fsnotify_clear_marks_by_group(struct fsnotify_group *group, unsigned int obj_type);
void fsnotify_destroy_marks(fsnotify_connp_t *connp);
void fsnotify_recalc_mask(struct fsnotify_mark_connector *conn);
u32 fsnotify_conn_mask(struct fsnotify_mark_connector *conn);
int fsnotify_compare_groups(struct fsnotify_group *a, struct fsnotify_group *b);
void fsnotify_wait_marks_destroyed(void);
struct fsnotify_mark *fsnotify_first_mark(fsnotify_connp_t *connp);
struct fsnotify_mark *fsnotify_next_mark(struct fsnotify_mark *mark);
bool fsnotify_prepare_user_wait(struct fsnotify_iter_info *iter_info);
void fsnotify_finish_user_wait(struct fsnotify_iter_info *iter_info);
void fsnotify_set_children_dentry_flags(struct inode *inode);
}

static inline int fsnotify_add_inode_mark_locked(struct fsnotify_mark *mark, struct inode *inode, int add_flags)
{
	return fsnotify_add_mark_locked(mark, &inode->i_fsnotify_marks, FSNOTIFY_OBJ_TYPE_INODE, add_flags, nullptr);
}

static inline int fsnotify_add_inode_mark(struct fsnotify_mark *mark, struct inode *inode, int add_flags)
{
	return fsnotify_add_mark(mark, &inode->i_fsnotify_marks, FSNOTIFY_OBJ_TYPE_INODE, add_flags, nullptr);
}

/* The events a mark's ignore mask suppresses. */
static inline u32 fsnotify_ignored_events(const struct fsnotify_mark *mark)
{
	return mark->ignore_mask & ALL_FSNOTIFY_EVENTS;
}

/* The ignore mask with its flag bits as they take effect: a mark without
 * ignore flags of its own ignores directory events always, and child
 * events exactly when it watches children. */
static inline u32 fsnotify_ignore_mask(const struct fsnotify_mark *mark)
{
	u32 ignore_mask = mark->ignore_mask;

	if (mark->flags & FSN_MARK_HAS_IGNORE_FLAGS)
		return ignore_mask;
	ignore_mask |= FSN_ISDIR;
	ignore_mask &= ~FSN_EVENT_ON_CHILD;
	ignore_mask |= mark->mask & FSN_EVENT_ON_CHILD;
	return ignore_mask;
}

/* The child events a directory's mask asks for (0 unless it watches
 * children). */
static inline u32 fsnotify_inode_watches_children(const struct inode *inode)
{
	u32 mask = READ_ONCE(inode->i_fsnotify_mask);

	if (!(mask & FSN_EVENT_ON_CHILD))
		return 0;
	return mask & FSN_EVENTS_POSS_ON_CHILD;
}
