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

/* CALL SITE: security_vm_enough_memory_mm of the security framework: what
 * the capability module gives a privileged caller. */
__weak int security_vm_enough_memory_mm(struct mm_struct *mm, long pages)
{
	return __vm_enough_memory(mm, pages, 1);
}

/* CALL SITE: security_mmap_addr of the security framework, which allows
 * every address at or above mmap_min_addr to a privileged caller. */
__weak int security_mmap_addr(unsigned long addr)
{
	(void)addr;
	return 0;
}

/* CALL SITE: security_mmap_file of the security framework. */
__weak int security_mmap_file(struct file *file, unsigned long prot, unsigned long flags)
{
	(void)file;
	(void)prot;
	(void)flags;
	return 0;
}

/* CALL SITE: security_file_mprotect of the security framework, whose
 * modules all allow the change meanwhile. */
__weak int security_file_mprotect(struct vm_area_struct *vma, unsigned long reqprot, unsigned long prot)
{
	(void)vma;
	(void)reqprot;
	(void)prot;
	return 0;
}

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

} // extern "C"
