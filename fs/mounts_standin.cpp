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

/* CALL SITE: the file-system I/O helpers' buffer and inode write-out;
 * without write-back there are no buffers and nothing to write. */
__weak int sync_mapping_buffers(struct address_space *) { return 0; }
__weak int sync_inode_metadata(struct inode *, int) { return 0; }

/* CALL SITE: the block layer's cache flush; memory file systems have no
 * block device. */
__weak int blkdev_issue_flush(struct block_device *) { return 0; }

/* CALL SITE: file encryption's revalidation of a name seen without the
 * key; no key can be added yet, so such a name stays valid. */
__weak int fscrypt_d_revalidate(struct dentry *, unsigned int) { return 1; }

/* CALL SITE: the sync calls' whole-file-system sync; nothing can be dirty
 * without write-back. */
__weak int sync_filesystem(struct super_block *sb) { return 0; }

/* CALL SITE: mount propagation. No mount has peers, a master or slaves
 * before it exists: a type change only sets the flags of the one mount,
 * and a mount is busy when it has children or more than refcnt users. */
__weak void change_mnt_propagation(struct mount *mnt, int type)
{
	if (type == MF_SHARED)
		return;
	mnt->mnt.mnt_flags &= ~MNT_IS_SHARED;
	if (type == MF_UNBINDABLE)
		mnt->mnt.mnt_flags |= MNT_IS_UNBINDABLE;
	else if (type != MF_SLAVE)
		mnt->mnt.mnt_flags &= ~MNT_IS_UNBINDABLE;
}

__weak int propagate_mount_busy(struct mount *mnt, int refcnt)
{
	return !list_empty(&mnt->mnt_mounts) || mnt_get_count(mnt) > refcnt;
}

__weak void propagate_mount_unlock(struct mount *mnt) {}
__weak int propagate_umount(struct list_head *list) { return 0; }
__weak bool propagation_would_overmount(const struct mount *from, const struct mount *to,
					const struct mountpoint *mp)
{
	return false;
}

/* CALL SITE: the namespace file system; no namespace file exists yet, so
 * no dentry carries its operations. */
__weak bool is_mnt_ns_file(struct dentry *dentry) { return false; }
__weak const struct dentry_operations ns_dentry_operations = {};

} // extern "C"
