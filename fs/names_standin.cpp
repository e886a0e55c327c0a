/*
 * Stand-ins for what the name and inode caches call of the other VFS
 * shares and of subsystems that do not exist yet. Each is weak, so the
 * real routine replaces it at link time; each goes when the real one lands.
 */
#include <vorix/compiler.h>
#include <vorix/errno.h>
#include <vorix/cred.h>
#include <vorix/slab.h>
#include <vorix/pagemap.h>
#include <vorix/string.h>
#include <uapi/vorix/fcntl.h>
#include <vorix/fs_struct.h>
#include <vorix/fsnotify.h>
#include <vorix/sched.h>
#include "internal.h"

extern "C" {

/* CALL SITE: the device control group; with no group every device is
 * allowed. */
__weak int devcgroup_check_permission(short, u32, u32, short) { return 0; }
/* CALL SITE: the file-lock code's leases; no inode has one yet. */
__weak int break_deleg(struct inode *, unsigned int) { return 0; }
/* CALL SITE: the file operations of block devices and FIFOs, installed
 * on special inodes. */
__weak const struct file_operations def_blk_fops = {};
__weak const struct file_operations pipefifo_fops = {};

/* CALL SITE: inode write-back's __mark_inode_dirty: until write-back
 * exists the bits are only kept in i_state (after the file system's
 * dirty_inode for a synchronous dirtying). */
__weak void __mark_inode_dirty(struct inode *inode, int flags)
{
	if (!flags)
		return;
	if ((flags & I_DIRTY_SYNC) && inode->i_sb->s_op->dirty_inode) {
		inode->i_sb->s_op->dirty_inode(inode, flags & (I_DIRTY_INODE | I_DIRTY_TIME));
		flags &= ~I_DIRTY_TIME;
	}
	spin_lock(&inode->i_lock);
	inode->i_state |= static_cast<unsigned long>(flags);
	spin_unlock(&inode->i_lock);
}
}

/* CALL SITE: the page cache's read_mapping_page, with reading through the
 * address-space operations; until it lands only a page already cached and
 * current is found. */
extern "C" __weak struct page *read_mapping_page(struct address_space *mapping, pgoff_t index, struct file *)
{
	struct page *page = pagecache_get_page(mapping, index, 0, 0);

	if (!page)
		return static_cast<struct page *>(ERR_PTR(-EIO));
	if (!folio_test_uptodate(page_folio(page))) {
		put_page(page);
		return static_cast<struct page *>(ERR_PTR(-EIO));
	}
	return page;
}
