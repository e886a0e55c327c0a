/*
 * Weak stand-ins for what super blocks, mounts and the simple file systems
 * call before its owners exist. Each real definition replaces its entry.
 */
#include <vorix/kernel.h>
#include <vorix/errno.h>
#include <vorix/mount.h>
#include <vorix/path.h>
#include <vorix/shrinker.h>

extern "C" {

/* CALL SITE: reclaim's shrinker registry. No reclaim runs yet, so a
 * shrinker is only recorded and never called. */
__weak int prealloc_shrinker(struct shrinker *shrinker, const char *fmt, ...) { return 0; }
__weak void register_shrinker_prepared(struct shrinker *shrinker) {}
__weak void unregister_shrinker(struct shrinker *shrinker) {}
__weak void free_prealloced_shrinker(struct shrinker *shrinker) {}

} // extern "C"

#include "dcache_standin.h"

extern "C" {

/* CALL SITE: the directory cache's references. */
__weak struct dentry *dget(struct dentry *dentry)
{
	if (dentry)
		dentry->d_count++;
	return dentry;
}

__weak void dput(struct dentry *dentry)
{
	if (dentry)
		dentry->d_count--;
}

} // extern "C"

#include "internal.h"

extern "C" {

/* CALL SITE: the directory cache's unmount, shrink, prune and genocide
 * walks. The stand-in dentries hold no children, so there is nothing to
 * walk. */
__weak void shrink_dcache_for_umount(struct super_block *sb) {}
__weak void shrink_dcache_sb(struct super_block *sb) {}
__weak void d_genocide(struct dentry *root) {}
__weak long prune_dcache_sb(struct super_block *sb, struct shrink_control *sc) { return 0; }

/* CALL SITE: the inode cache's prune and eviction at unmount. */
__weak long prune_icache_sb(struct super_block *sb, struct shrink_control *sc) { return 0; }
__weak void evict_inodes(struct super_block *sb) {}

/* CALL SITE: the sync calls' whole-file-system sync; nothing can be dirty
 * without write-back. */
__weak int sync_filesystem(struct super_block *sb) { return 0; }

/* CALL SITE: notification's removal of a super block's marks. */
__weak void fsnotify_sb_delete(struct super_block *sb) {}

} // extern "C"

extern "C" {

/* CALL SITE: the path walk's path_get and path_put. */
__weak void path_get(const struct path *path)
{
	mntget(path->mnt);
	dget(path->dentry);
}

__weak void path_put(const struct path *path)
{
	dput(path->dentry);
	mntput(path->mnt);
}

} // extern "C"

#include <vorix/bitops.h>
#include <vorix/printk.h>
#include <vorix/slab.h>

extern "C" {

/* CALL SITE: the page allocator's boot-time hash allocator. Until it
 * exists a table of the requested (or 1024) buckets, rounded up to a power
 * of two, comes from the general allocator, silently. */
__weak void *alloc_large_system_hash(const char *tablename, unsigned long bucketsize, unsigned long numentries,
				     int scale, int flags, unsigned int *_hash_shift, unsigned int *_hash_mask,
				     unsigned long low_limit, unsigned long high_limit)
{
	unsigned long n = 1;

	while (n < (numentries ? numentries : 1024))
		n <<= 1;
	void *table = kzalloc(n * bucketsize, GFP_KERNEL);

	if (_hash_shift)
		*_hash_shift = static_cast<unsigned int>(fls_long(n) - 1);
	if (_hash_mask)
		*_hash_mask = static_cast<unsigned int>(n - 1);
	return table;
}

} // extern "C"

#include "mount.h"

extern "C" {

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

/* CALL SITE: the directory cache's is_subdir and d_is_dir. Stand-in
 * dentries form no tree but their own roots. */
__weak bool is_subdir(struct dentry *new_dentry, struct dentry *old_dentry)
{
	for (struct dentry *d = new_dentry;; d = d->d_parent) {
		if (d == old_dentry)
			return true;
		if (d->d_parent == d || !d->d_parent)
			return false;
	}
}

__weak bool d_is_dir(const struct dentry *dentry) { return true; }

} // extern "C"

#include <vorix/init.h>

/* CALL SITE: the directory cache's vfs_caches_init, which sets up the mount
 * tables at boot; until it lands they are set up at the file-system level. */
static int __init mount_tables_standin_init(void)
{
	mnt_init();
	return 0;
}
fs_initcall(mount_tables_standin_init);

extern "C" {

/* CALL SITE: path strings, once the directory cache gives dentries their
 * names; until then a path has no text and callers fall back. */
__weak char *d_path(const struct path *path, char *buf, int buflen)
{
	return static_cast<char *>(ERR_PTR(-ENAMETOOLONG));
}

} // extern "C"

extern "C" struct dentry *make_root_dir_standin(struct super_block *sb)
{
	struct dentry *d = static_cast<struct dentry *>(kzalloc(sizeof(*d), GFP_KERNEL));

	if (d) {
		d->d_sb = sb;
		d->d_parent = d;
		d->d_count = 1;
	}
	return d;
}
