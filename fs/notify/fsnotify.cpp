/*
 * File-change notification: dispatch of events to the marks of the
 * objects they concern.
 */
#include <vorix/atomic.h>
#include <vorix/fsnotify.h>

/* CALL SITE: the dispatch to marks and listeners comes with the mark
 * lists; until then no object has a connector, the hooks' gates stop every
 * event before it gets here, and these deliver nothing. */
extern "C" int fsnotify(u32, const void *, int, struct inode *, const struct qstr *, struct inode *, u32) { return 0; }
extern "C" int __fsnotify_parent(struct dentry *, u32, const void *, int) { return 0; }
extern "C" void __fsnotify_inode_delete(struct inode *) {}
extern "C" void __fsnotify_vfsmount_delete(struct vfsmount *) {}
extern "C" void fsnotify_sb_delete(struct super_block *) {}

namespace {
atomic_t fsnotify_sync_cookie = ATOMIC_INIT(0);
}

extern "C" u32 fsnotify_get_cookie(void) { return static_cast<u32>(atomic_inc_return(&fsnotify_sync_cookie)); }

extern "C" void fsnotify_inoderemove(struct inode *inode)
{
	fsnotify_inode(inode, FSN_DELETE_SELF);
	__fsnotify_inode_delete(inode);
}
