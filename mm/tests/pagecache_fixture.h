/*
 * A bare cached file for the page-cache and unmapping suites: an inode whose
 * own address_space has no operations, and exact readings of the node
 * statistics the memory code moves.
 */
#pragma once

#include <vorix/backing-dev.h>
#include <vorix/cpumask.h>
#include <vorix/fs.h>
#include <vorix/gfp.h>
#include <vorix/pagemap.h>
#include <vorix/rbtree.h>
#include <vorix/rwsem.h>
#include <vorix/slab.h>
#include <vorix/spinlock.h>
#include <vorix/vmstat.h>

#include "../internal.h"

namespace pagecache_fixture {

inline constexpr struct address_space_operations no_aops = {};

/* The cached file belongs to no mounted file system: its super block is
 * not active, so the inode LRU never takes the inode. */
inline struct super_block *unmounted_sb(void)
{
	static struct super_block sb;
	sb.s_bdi = &noop_backing_dev_info;
	return &sb;
}

inline struct inode *create_inode(void)
{
	auto *inode = static_cast<struct inode *>(kzalloc(sizeof(struct inode), GFP_KERNEL));

	if (!inode)
		return nullptr;
	spin_lock_init(&inode->i_lock);
	inode->i_sb = unmounted_sb();
	inode->i_blkbits = PAGE_SHIFT;
	inode->i_ino = 42;
	struct address_space *mapping = &inode->i_data;
	mapping->host = inode;
	xa_init_flags(&mapping->i_pages, XA_LOCK_IRQ | XA_FLAGS_ACCOUNT);
	init_rwsem(&mapping->invalidate_lock);
	init_rwsem(&mapping->i_mmap_rwsem);
	mapping->i_mmap = RB_ROOT_CACHED;
	mapping->gfp_mask = GFP_HIGHUSER_MOVABLE;
	mapping->a_ops = &no_aops;
	spin_lock_init(&mapping->private_lock);
	INIT_LIST_HEAD(&mapping->private_list);
	inode->i_mapping = mapping;
	return inode;
}

/* Removes whatever folios are left and frees the inode. */
inline void destroy_inode(struct inode *inode)
{
	struct address_space *mapping = &inode->i_data;
	pgoff_t index = 0;
	void *entry;

	xa_for_each(&mapping->i_pages, index, entry) {
		if (xa_is_value(entry)) {
			xa_erase(&mapping->i_pages, index);
			continue;
		}
		struct folio *folio = static_cast<struct folio *>(entry);
		folio_get(folio);
		folio_lock(folio);
		filemap_remove_folio(folio);
		folio_unlock(folio);
		folio_put(folio);
	}
	xa_destroy(&mapping->i_pages);
	kfree(inode);
}

/* A new folio in the cache at index, unlocked, held only by the cache. */
inline struct folio *add_folio(struct address_space *mapping, pgoff_t index)
{
	struct folio *folio = folio_alloc(GFP_KERNEL, 0);

	if (!folio)
		return nullptr;
	if (filemap_add_folio(mapping, folio, index, GFP_KERNEL)) {
		folio_put(folio);
		return nullptr;
	}
	folio_unlock(folio);
	folio_put(folio);
	return folio;
}

/* A node statistic with every CPU's unfolded difference included. */
inline long node_stat_exact(enum node_stat_item item)
{
	struct pglist_data *pgdat = NODE_DATA(0);
	long x = atomic_long_read(&pgdat->vm_stat[item]);

	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		x += per_cpu_nodestat_of(pgdat, static_cast<int>(cpu))->vm_node_stat_diff[item];
	return x;
}

} // namespace pagecache_fixture
