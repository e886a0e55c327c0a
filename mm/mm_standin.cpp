/*
 * Weak stand-ins for what the address-space code calls in subsystems that
 * are not built yet. Each is replaced, with its marker, when the real one
 * lands.
 */
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/mm.h>
#include <vorix/mman.h>
#include <vorix/pagemap.h>
#include <vorix/writeback.h>
#include <vorix/sched.h>
#include "vma.h"

extern "C" {

/* CALL SITE: memfd_file_seals of memfd: no file is a memfd yet. */
__weak unsigned int memfd_file_seals(struct file *file)
{
	(void)file;
	return 0;
}

/* CALL SITE: can_do_mlock of memory locking: the privileged caller may. */
__weak bool can_do_mlock(void)
{
	return true;
}

/* CALL SITE: shmem_zero_setup of tmpfs: without tmpfs there is no object
 * for shared anonymous memory. */
__weak int shmem_zero_setup(struct vm_area_struct *vma)
{
	(void)vma;
	return -ENOMEM;
}

/* CALL SITE: shmem_get_unmapped_area of tmpfs: the address space's own
 * finder meanwhile. */
__weak unsigned long shmem_get_unmapped_area(struct file *file, unsigned long addr, unsigned long len,
					     unsigned long pgoff, unsigned long flags)
{
	return current->mm->get_unmapped_area(file, addr, len, pgoff, flags);
}

/* CALL SITE: vfs_fsync_range of the file synchronisation calls: the
 * file's own fsync meanwhile. */
__weak int vfs_fsync_range(struct file *file, loff_t start, loff_t end, int datasync)
{
	if (!file->f_op->fsync)
		return -EINVAL;
	return file->f_op->fsync(file, start, end, datasync);
}

/* CALL SITE: set_page_dirty_lock of page write-back: the page is marked
 * dirty under its lock. */
__weak bool set_page_dirty_lock(struct page *page)
{
	struct folio *folio = page_folio(page);

	folio_lock(folio);
	bool ret = folio_mark_dirty(folio);
	folio_unlock(folio);
	return ret;
}

/* CALL SITE: shmem_mapping of tmpfs: no mapping is tmpfs's yet. */
__weak bool shmem_mapping(struct address_space *mapping)
{
	(void)mapping;
	return false;
}

} // extern "C"
