/*
 * File-change notification: the dispatch of one event to the marks on the
 * object, its parent directory, its mount and its super block, merged into
 * one walk by listener; the report of a child's event to a watching parent;
 * and the clean-up when a super block goes away.
 */
#include <vorix/atomic.h>
#include <vorix/bug.h>
#include <vorix/dcache.h>
#include <vorix/fs.h>
#include <vorix/fsnotify.h>
#include <vorix/fsnotify_backend.h>
#include <vorix/init.h>
#include <vorix/mount.h>
#include <vorix/panic.h>
#include <vorix/printk.h>
#include <vorix/slab.h>
#include <vorix/srcu.h>
#include <vorix/wait_bit.h>

#include "../mount.h"
#include "fsnotify.h"

/* Every walk of a mark list reads under this; marks and connectors are
 * freed only after its grace period. */
extern "C" struct srcu_struct fsnotify_mark_srcu;
struct srcu_struct fsnotify_mark_srcu;

namespace {

atomic_t fsnotify_sync_cookie = ATOMIC_INIT(0);

const struct path *fsnotify_data_path(const void *data, int data_type)
{
	return data_type == FSNOTIFY_EVENT_PATH ? static_cast<const struct path *>(data) : nullptr;
}

struct dentry *fsnotify_data_dentry(const void *data, int data_type)
{
	switch (data_type) {
	case FSNOTIFY_EVENT_DENTRY:
		return const_cast<struct dentry *>(static_cast<const struct dentry *>(data));
	case FSNOTIFY_EVENT_PATH:
		return static_cast<const struct path *>(data)->dentry;
	default:
		return nullptr;
	}
}

struct inode *fsnotify_data_inode(const void *data, int data_type)
{
	switch (data_type) {
	case FSNOTIFY_EVENT_INODE:
		return const_cast<struct inode *>(static_cast<const struct inode *>(data));
	case FSNOTIFY_EVENT_DENTRY:
		return d_inode(static_cast<const struct dentry *>(data));
	case FSNOTIFY_EVENT_PATH:
		return d_inode(static_cast<const struct path *>(data)->dentry);
	case FSNOTIFY_EVENT_ERROR:
		return static_cast<const struct fs_error_report *>(data)->inode;
	default:
		return nullptr;
	}
}

struct super_block *fsnotify_data_sb(const void *data, int data_type)
{
	switch (data_type) {
	case FSNOTIFY_EVENT_INODE:
		return static_cast<const struct inode *>(data)->i_sb;
	case FSNOTIFY_EVENT_DENTRY:
		return static_cast<const struct dentry *>(data)->d_sb;
	case FSNOTIFY_EVENT_PATH:
		return static_cast<const struct path *>(data)->dentry->d_sb;
	case FSNOTIFY_EVENT_ERROR:
		return static_cast<const struct fs_error_report *>(data)->sb;
	default:
		return nullptr;
	}
}

/* The child events a mask asks to hear with the parent and name. */
u32 fsnotify_parent_needed_mask(u32 mask)
{
	if (!(mask & FSN_EVENT_ON_CHILD))
		return 0;
	return mask & FSN_EVENTS_POSS_ON_CHILD;
}

/* Does the object, its super block or its mount want this event with the
 * parent and the name? Never for a directory's own events. */
bool fsnotify_event_needs_parent(struct inode *inode, struct mount *mnt, u32 mask)
{
	u32 marks_mask = 0;

	if (mask & FSN_ISDIR)
		return false;
	marks_mask |= fsnotify_parent_needed_mask(READ_ONCE(inode->i_fsnotify_mask));
	marks_mask |= fsnotify_parent_needed_mask(READ_ONCE(inode->i_sb->s_fsnotify_mask));
	if (mnt)
		marks_mask |= fsnotify_parent_needed_mask(READ_ONCE(mnt->mnt_fsnotify_mask));
	return mask & marks_mask;
}

/* The part of a mark's ignore mask that applies to this event. */
u32 fsnotify_effective_ignore_mask(struct fsnotify_mark *mark, bool is_dir, int iter_type)
{
	u32 ignore_mask = fsnotify_ignored_events(mark);

	if (!ignore_mask)
		return 0;
	if (!is_dir && iter_type != FSNOTIFY_ITER_TYPE_PARENT)
		return ignore_mask;
	ignore_mask = fsnotify_ignore_mask(mark);
	if (is_dir && !(ignore_mask & FSN_ISDIR))
		return 0;
	if (iter_type == FSNOTIFY_ITER_TYPE_PARENT && !(ignore_mask & FSN_EVENT_ON_CHILD))
		return 0;
	return ignore_mask & ALL_FSNOTIFY_EVENTS;
}

int fsnotify_handle_inode_event(struct fsnotify_group *group, struct fsnotify_mark *inode_mark, u32 mask,
				const void *data, int data_type, struct inode *dir, const struct qstr *name,
				u32 cookie)
{
	const struct path *path = fsnotify_data_path(data, data_type);
	struct inode *inode = fsnotify_data_inode(data, data_type);
	const struct fsnotify_ops *ops = group->ops;

	if (WARN_ON_ONCE(!ops->handle_inode_event))
		return 0;
	if (WARN_ON_ONCE(!inode && !dir))
		return 0;
	if ((inode_mark->flags & FSN_MARK_EXCL_UNLINK) && path && d_unlinked(path->dentry))
		return 0;
	/* The event may have come for the other mark of the step. */
	if (!(mask & inode_mark->mask & ALL_FSNOTIFY_EVENTS))
		return 0;
	return ops->handle_inode_event(inode_mark, mask, inode, dir, name, cookie);
}

/* The default delivery: to the parent mark with the name, then to the
 * object's own mark without it. */
int fsnotify_handle_event(struct fsnotify_group *group, u32 mask, const void *data, int data_type,
			  struct inode *dir, const struct qstr *name, u32 cookie, struct fsnotify_iter_info *iter_info)
{
	struct fsnotify_mark *inode_mark = fsnotify_iter_mark(iter_info, FSNOTIFY_ITER_TYPE_INODE);
	struct fsnotify_mark *parent_mark = fsnotify_iter_mark(iter_info, FSNOTIFY_ITER_TYPE_PARENT);
	int ret;

	if (WARN_ON_ONCE(fsnotify_iter_mark(iter_info, FSNOTIFY_ITER_TYPE_SB)) ||
	    WARN_ON_ONCE(fsnotify_iter_mark(iter_info, FSNOTIFY_ITER_TYPE_VFSMOUNT)))
		return 0;

	/* Only a rename within one directory is told this way. */
	if (mask & FSN_RENAME) {
		struct dentry *moved = fsnotify_data_dentry(data, data_type);

		if (dir != moved->d_parent->d_inode)
			return 0;
	}

	if (parent_mark) {
		ret = fsnotify_handle_inode_event(group, parent_mark, mask, data, data_type, dir, name, 0);
		if (ret)
			return ret;
	}

	if (!inode_mark)
		return 0;

	/* The object's own listener hears of itself: no child flag, and a name
	 * only for an entry of a directory. */
	mask &= ~FSN_EVENT_ON_CHILD;
	if (!(mask & ALL_FSNOTIFY_DIRENT_EVENTS)) {
		dir = nullptr;
		name = nullptr;
	}
	return fsnotify_handle_inode_event(group, inode_mark, mask, data, data_type, dir, name, cookie);
}

int send_to_group(u32 mask, const void *data, int data_type, struct inode *dir, const struct qstr *file_name,
		  u32 cookie, struct fsnotify_iter_info *iter_info)
{
	struct fsnotify_group *group = nullptr;
	u32 test_mask = mask & ALL_FSNOTIFY_EVENTS;
	u32 marks_mask = 0;
	u32 marks_ignore_mask = 0;
	bool is_dir = mask & FSN_ISDIR;
	struct fsnotify_mark *mark;

	if (!iter_info->report_mask)
		return 0;

	/* A modification clears what the marks ignored. */
	if (mask & FSN_MODIFY) {
		for (int type = 0; type < FSNOTIFY_ITER_TYPE_COUNT; type++) {
			mark = fsnotify_iter_mark(iter_info, type);
			if (mark && !(mark->flags & FSN_MARK_IGNORED_SURV_MODIFY))
				mark->ignore_mask = 0;
		}
	}

	for (int type = 0; type < FSNOTIFY_ITER_TYPE_COUNT; type++) {
		mark = fsnotify_iter_mark(iter_info, type);
		if (!mark)
			continue;
		group = mark->group;
		marks_mask |= mark->mask;
		marks_ignore_mask |= fsnotify_effective_ignore_mask(mark, is_dir, type);
	}

	if (!(test_mask & marks_mask & ~marks_ignore_mask))
		return 0;

	if (group->ops->handle_event)
		return group->ops->handle_event(group, mask, data, data_type, dir, file_name, cookie, iter_info);
	return fsnotify_handle_event(group, mask, data, data_type, dir, file_name, cookie, iter_info);
}

/* Picks the group that comes first among the slots' head marks and the
 * slots that report for it; false when every slot is done. */
bool fsnotify_iter_select_report_types(struct fsnotify_iter_info *iter_info)
{
	struct fsnotify_group *max_prio_group = nullptr;
	struct fsnotify_mark *mark;

	for (int type = 0; type < FSNOTIFY_ITER_TYPE_COUNT; type++) {
		mark = iter_info->marks[type];
		if (mark && fsnotify_compare_groups(max_prio_group, mark->group) > 0)
			max_prio_group = mark->group;
	}
	if (!max_prio_group)
		return false;

	iter_info->current_group = max_prio_group;
	iter_info->report_mask = 0;
	for (int type = 0; type < FSNOTIFY_ITER_TYPE_COUNT; type++) {
		mark = iter_info->marks[type];
		if (!mark || mark->group != max_prio_group)
			continue;
		/* The parent slot reports only for a mark that watches children. */
		if (type == FSNOTIFY_ITER_TYPE_PARENT && !(mark->mask & FSN_EVENT_ON_CHILD) &&
		    !(fsnotify_ignore_mask(mark) & FSN_EVENT_ON_CHILD))
			continue;
		iter_info->report_mask |= 1u << type;
	}
	return true;
}

/* Moves every slot past the current group's mark. */
void fsnotify_iter_next(struct fsnotify_iter_info *iter_info)
{
	for (int type = 0; type < FSNOTIFY_ITER_TYPE_COUNT; type++) {
		struct fsnotify_mark *mark = iter_info->marks[type];

		if (mark && mark->group == iter_info->current_group)
			iter_info->marks[type] = fsnotify_next_mark(mark);
	}
}

} // namespace

extern "C" {

int fsnotify(u32 mask, const void *data, int data_type, struct inode *dir, const struct qstr *file_name,
	     struct inode *inode, u32 cookie)
{
	const struct path *path = fsnotify_data_path(data, data_type);
	struct super_block *sb = fsnotify_data_sb(data, data_type);
	struct fsnotify_iter_info iter_info = {};
	struct mount *mnt = nullptr;
	struct inode *inode2 = nullptr;
	int inode2_type = FSNOTIFY_ITER_TYPE_INODE2;
	int ret = 0;
	u32 test_mask, marks_mask;

	if (path)
		mnt = real_mount(path->mnt);

	if (!inode) {
		/* An entry event: told to the directory, and for a rename also to
		 * the new directory of the moved entry. */
		inode = dir;
		if (mask & FSN_RENAME) {
			struct dentry *moved = fsnotify_data_dentry(data, data_type);

			inode2 = moved->d_parent->d_inode;
			inode2_type = FSNOTIFY_ITER_TYPE_INODE2;
		}
	} else if (mask & FSN_EVENT_ON_CHILD) {
		inode2 = dir;
		inode2_type = FSNOTIFY_ITER_TYPE_PARENT;
	}

	/* Nothing watched: only loads, no lock. */
	if (!READ_ONCE(sb->s_fsnotify_marks) && (!mnt || !READ_ONCE(mnt->mnt_fsnotify_marks)) &&
	    (!inode || !READ_ONCE(inode->i_fsnotify_marks)) && (!inode2 || !READ_ONCE(inode2->i_fsnotify_marks)))
		return 0;

	marks_mask = READ_ONCE(sb->s_fsnotify_mask);
	if (mnt)
		marks_mask |= READ_ONCE(mnt->mnt_fsnotify_mask);
	if (inode)
		marks_mask |= READ_ONCE(inode->i_fsnotify_mask);
	if (inode2)
		marks_mask |= READ_ONCE(inode2->i_fsnotify_mask);

	test_mask = mask & ALL_FSNOTIFY_EVENTS;
	if (!(test_mask & marks_mask))
		return 0;

	iter_info.srcu_idx = srcu_read_lock(&fsnotify_mark_srcu);

	iter_info.marks[FSNOTIFY_ITER_TYPE_SB] = fsnotify_first_mark(&sb->s_fsnotify_marks);
	if (mnt)
		iter_info.marks[FSNOTIFY_ITER_TYPE_VFSMOUNT] = fsnotify_first_mark(&mnt->mnt_fsnotify_marks);
	if (inode)
		iter_info.marks[FSNOTIFY_ITER_TYPE_INODE] = fsnotify_first_mark(&inode->i_fsnotify_marks);
	if (inode2)
		iter_info.marks[inode2_type] = fsnotify_first_mark(&inode2->i_fsnotify_marks);

	/* Each group hears the event once, in group order, with all of its
	 * marks that take part. */
	while (fsnotify_iter_select_report_types(&iter_info)) {
		ret = send_to_group(mask, data, data_type, dir, file_name, cookie, &iter_info);
		if (ret && (mask & ALL_FSNOTIFY_PERM_EVENTS))
			goto out;
		fsnotify_iter_next(&iter_info);
	}
	ret = 0;
out:
	srcu_read_unlock(&fsnotify_mark_srcu, iter_info.srcu_idx);
	return ret;
}

int __fsnotify_parent(struct dentry *dentry, u32 mask, const void *data, int data_type)
{
	const struct path *path = fsnotify_data_path(data, data_type);
	struct mount *mnt = path ? real_mount(path->mnt) : nullptr;
	struct inode *inode = d_inode(dentry);
	struct dentry *parent = nullptr;
	bool parent_watched = READ_ONCE(dentry->d_flags) & DENTRY_PARENT_WATCHED;
	bool parent_needed, parent_interested = false;
	u32 p_mask;
	struct inode *p_inode = nullptr;
	struct name_snapshot name;
	const struct qstr *file_name = nullptr;
	int ret;

	if (!READ_ONCE(inode->i_fsnotify_marks) && !READ_ONCE(inode->i_sb->s_fsnotify_marks) &&
	    (!mnt || !READ_ONCE(mnt->mnt_fsnotify_marks)) && !parent_watched)
		return 0;

	parent_needed = fsnotify_event_needs_parent(inode, mnt, mask);
	if (!parent_watched && !parent_needed)
		return fsnotify(mask, data, data_type, nullptr, nullptr, inode, 0);

	parent = dget_parent(dentry);
	p_inode = parent->d_inode;
	p_mask = fsnotify_inode_watches_children(p_inode);
	if (unlikely(parent_watched && !p_mask)) {
		/* The parent stopped watching: drop the stale flag. */
		spin_lock(&dentry->d_lock);
		if (!fsnotify_inode_watches_children(p_inode))
			dentry->d_flags &= ~DENTRY_PARENT_WATCHED;
		spin_unlock(&dentry->d_lock);
	}

	parent_interested = mask & p_mask & ALL_FSNOTIFY_EVENTS;
	/* Data moved through a device node is not the directory's business. */
	if (parent_interested && (mask & (FSN_ACCESS | FSN_MODIFY)) && data_type == FSNOTIFY_EVENT_PATH &&
	    d_is_special(dentry))
		parent_interested = false;

	if (parent_needed || parent_interested) {
		WARN_ON_ONCE(inode != fsnotify_data_inode(data, data_type));
		take_dentry_name_snapshot(&name, dentry);
		file_name = &name.name;
		if (parent_interested)
			mask |= FSN_EVENT_ON_CHILD;
	}

	ret = fsnotify(mask, data, data_type, p_inode, file_name, inode, 0);

	if (file_name)
		release_dentry_name_snapshot(&name);
	dput(parent);
	return ret;
}

u32 fsnotify_get_cookie(void) { return static_cast<u32>(atomic_inc_return(&fsnotify_sync_cookie)); }

void __fsnotify_inode_delete(struct inode *inode) { fsnotify_destroy_marks(&inode->i_fsnotify_marks); }

void __fsnotify_vfsmount_delete(struct vfsmount *mnt) { fsnotify_destroy_marks(&real_mount(mnt)->mnt_fsnotify_marks); }

void fsnotify_inoderemove(struct inode *inode)
{
	fsnotify_inode(inode, FSN_DELETE_SELF);
	__fsnotify_inode_delete(inode);
}

void fsnotify_move(struct inode *old_dir, struct inode *new_dir, const struct qstr *old_name, int isdir,
		   struct inode *target, struct dentry *moved)
{
	struct inode *source = moved->d_inode;
	u32 fs_cookie = fsnotify_get_cookie();
	u32 old_dir_mask = FSN_MOVED_FROM;
	u32 new_dir_mask = FSN_MOVED_TO;
	u32 rename_mask = FSN_RENAME;
	const struct qstr *new_name = &moved->d_name;

	if (isdir) {
		old_dir_mask |= FSN_ISDIR;
		new_dir_mask |= FSN_ISDIR;
		rename_mask |= FSN_ISDIR;
	}

	/* One event with the old directory and name, then the pair that one
	 * cookie ties together. */
	fsnotify_name(rename_mask, moved, FSNOTIFY_EVENT_DENTRY, old_dir, old_name, 0);
	fsnotify_name(old_dir_mask, source, FSNOTIFY_EVENT_INODE, old_dir, old_name, fs_cookie);
	fsnotify_name(new_dir_mask, source, FSNOTIFY_EVENT_INODE, new_dir, new_name, fs_cookie);

	if (target)
		fsnotify_link_count(target);
	fsnotify_inode(source, FSN_MOVE_SELF);
}

void fsnotify_set_children_dentry_flags(struct inode *inode)
{
	struct dentry *alias;

	if (!S_ISDIR(inode->i_mode))
		return;

	spin_lock(&inode->i_lock);
	/* A directory has one alias; the walk is for form's sake. */
	hlist_for_each_entry(alias, &inode->i_dentry, d_u.d_alias) {
		struct dentry *child;

		spin_lock(&alias->d_lock);
		list_for_each_entry(child, &alias->d_subdirs, d_child) {
			if (!child->d_inode)
				continue;
			spin_lock_nested(&child->d_lock, 1);
			child->d_flags |= DENTRY_PARENT_WATCHED;
			spin_unlock(&child->d_lock);
		}
		spin_unlock(&alias->d_lock);
	}
	spin_unlock(&inode->i_lock);
}

void fsnotify_sb_delete(struct super_block *sb)
{
	struct inode *inode, *iput_inode = nullptr;

	spin_lock(&sb->s_inode_list_lock);
	list_for_each_entry(inode, &sb->s_inodes, i_sb_list) {
		spin_lock(&inode->i_lock);
		if ((inode->i_state & (I_FREEING | I_WILL_FREE | I_NEW)) || !atomic_read(&inode->i_count)) {
			spin_unlock(&inode->i_lock);
			continue;
		}
		__iget(inode);
		spin_unlock(&inode->i_lock);
		spin_unlock(&sb->s_inode_list_lock);

		iput(iput_inode);

		/* The watchers hear that their object's file system is gone. */
		fsnotify_inode(inode, FSN_UNMOUNT);
		fsnotify_destroy_marks(&inode->i_fsnotify_marks);

		iput_inode = inode;
		spin_lock(&sb->s_inode_list_lock);
	}
	spin_unlock(&sb->s_inode_list_lock);

	iput(iput_inode);

	fsnotify_destroy_marks(&sb->s_fsnotify_marks);
	/* Connectors still pinning the super block go with their last mark. */
	wait_var_event(&sb->s_fsnotify_connectors, !atomic_long_read(&sb->s_fsnotify_connectors));
}

} // extern "C"

static int __init fsnotify_init(void)
{
	if (init_srcu_struct(&fsnotify_mark_srcu))
		panic("initializing fsnotify_mark_srcu");
	fsnotify_mark_connector_cachep = kmem_cache_create("fsnotify_mark_connector",
							   sizeof(struct fsnotify_mark_connector), 0, SLAB_PANIC,
							   nullptr);
	return 0;
}
core_initcall(fsnotify_init);
