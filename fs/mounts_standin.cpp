/*
 * Weak stand-ins for what super blocks, mounts and the simple file systems
 * call before its owners exist. Each real definition replaces its entry.
 */
#include <vorix/dcache.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/kernel.h>
#include <vorix/mount.h>
#include <vorix/page-flags.h>
#include <vorix/path.h>
#include <vorix/shrinker.h>

#include "internal.h"
#include "mount.h"

extern "C" {

/* CALL SITE: reclaim's shrinker registry. No reclaim runs yet, so a
 * shrinker is only recorded and never called. */
__weak int prealloc_shrinker(struct shrinker *shrinker, const char *fmt, ...) { return 0; }
__weak void register_shrinker_prepared(struct shrinker *shrinker) {}
__weak void unregister_shrinker(struct shrinker *shrinker) {}
__weak void free_prealloced_shrinker(struct shrinker *shrinker) {}

/* CALL SITE: the page cache's noop_dirty_folio for mappings that are
 * never written back: the folio is marked dirty and nothing more. */
__weak bool noop_dirty_folio(struct address_space *mapping, struct folio *folio)
{
	return !folio_test_set_dirty(folio);
}

/* CALL SITE: the security framework's labelling of an anonymous inode;
 * with no module loaded it allows everything. */
__weak int security_inode_init_security_anon(struct inode *inode, const struct qstr *name,
					     const struct inode *context_inode)
{
	return 0;
}

/* CALL SITE: the sync calls' whole-file-system sync; nothing can be dirty
 * without write-back. */
__weak int sync_filesystem(struct super_block *sb) { return 0; }

/* CALL SITE: mount propagation. No mount is shared or a slave before it
 * exists, so making a mount private only clears the shared flag, and a
 * mount is busy when it has children or more than refcnt users. */
__weak void change_mnt_propagation(struct mount *mnt, int type)
{
	if (type == MF_PRIVATE)
		mnt->mnt.mnt_flags &= ~MNT_IS_SHARED;
}

__weak int propagate_mount_busy(struct mount *mnt, int refcnt)
{
	return !list_empty(&mnt->mnt_mounts) || mnt_get_count(mnt) > refcnt;
}

__weak void propagate_mount_unlock(struct mount *mnt) {}
__weak int propagate_umount(struct list_head *list) { return 0; }

/* CALL SITE: detaching the mounts of a dentry that goes away, and
 * automounts, not built yet: nothing is detached and an automount is
 * refused. */
__weak void __detach_mounts(struct dentry *dentry) {}
__weak int finish_automount(struct vfsmount *m, const struct path *path)
{
	if (IS_ERR(m))
		return static_cast<int>(PTR_ERR(m));
	if (!m)
		return 0;
	mntput(m);
	return -EOPNOTSUPP;
}

/* CALL SITE: the namespace file system; no namespace file exists yet. */
__weak bool is_mnt_ns_file(struct dentry *dentry) { return false; }

} // extern "C"
