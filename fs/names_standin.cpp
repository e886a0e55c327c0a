/*
 * Stand-ins for what the name and inode caches call of the other VFS
 * shares and of subsystems that do not exist yet. Each is weak, so the
 * real routine replaces it at link time; each goes when the real one lands.
 */
#include <vorix/compiler.h>
#include "internal.h"

extern "C" {

/* CALL SITE: the open-file share's files_init and files_maxfiles_init. */
__weak void files_init(void) {}
__weak void files_maxfiles_init(void) {}
/* CALL SITE: the open-file share's chrdev_init and cd_forget. */
__weak void chrdev_init(void) {}
__weak void cd_forget(struct inode *) {}
/* CALL SITE: the open-file share's notification (fsnotify_inoderemove). */
__weak void fsnotify_inoderemove(struct inode *) {}
/* CALL SITE: the security framework's inode hooks; with no module loaded
 * they allow everything. */
__weak void security_d_instantiate(struct dentry *, struct inode *) {}
__weak int security_inode_alloc(struct inode *) { return 0; }
__weak void security_inode_free(struct inode *) {}
__weak int security_inode_permission(struct inode *, int) { return 0; }
__weak int security_inode_follow_link(struct dentry *, struct inode *, bool) { return 0; }
__weak int security_inode_readlink(struct dentry *) { return 0; }

/* CALL SITE: inode write-back's __mark_inode_dirty: until write-back
 * exists the bits are only kept in i_state (after the file system's
 * dirty_inode for a synchronous dirtying). */
__weak void __mark_inode_dirty(struct inode *inode, int flags) NO_THREAD_SAFETY_ANALYSIS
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
