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
#include <vorix/timekeeping.h>

#include "internal.h"
#include "mount.h"

extern "C" {

/* CALL SITE: reclaim's shrinker registry. No reclaim runs yet, so a
 * shrinker is only recorded and never called. */
__weak int prealloc_shrinker(struct shrinker *shrinker, const char *fmt, ...) { return 0; }
__weak void register_shrinker_prepared(struct shrinker *shrinker) {}
__weak void unregister_shrinker(struct shrinker *shrinker) {}
__weak void free_prealloced_shrinker(struct shrinker *shrinker) {}

/* CALL SITE: the directory cache's unmount walk. Until it exists the root
 * goes with its last reference and every unused dentry of the super block
 * is pruned; nothing reports dentries still in use. */
__weak void shrink_dcache_for_umount(struct super_block *sb)
{
	struct dentry *root = sb->s_root;

	sb->s_root = nullptr;
	dput(root);
	shrink_dcache_sb(sb);
}

/* CALL SITE: the inode attribute helpers' current_time and
 * inode_set_ctime_current. Until they exist "now" is the coarse real time,
 * not yet cut to the super block's granularity and range. */
__weak struct timespec64 current_time(struct inode *inode)
{
	struct timespec64 now;

	ktime_get_coarse_real_ts64(&now);
	return now;
}

__weak struct timespec64 inode_set_ctime_current(struct inode *inode)
{
	return inode_set_ctime_to_ts(inode, current_time(inode));
}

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

/* CALL SITE: the directory cache's d_genocide. */
__weak void d_genocide(struct dentry *root) {}

/* CALL SITE: the sync calls' whole-file-system sync; nothing can be dirty
 * without write-back. */
__weak int sync_filesystem(struct super_block *sb) { return 0; }

/* CALL SITE: notification's removal of a super block's marks. */
__weak void fsnotify_sb_delete(struct super_block *sb) {}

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

/* CALL SITE: the namespace file system; no namespace file exists yet. */
__weak bool is_mnt_ns_file(struct dentry *dentry) { return false; }

} // extern "C"
