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

/* CALL SITE: vfs_fsync_range of the file synchronisation calls: the
 * file's own fsync meanwhile. */
__weak int vfs_fsync_range(struct file *file, loff_t start, loff_t end, int datasync)
{
	if (!file->f_op->fsync)
		return -EINVAL;
	return file->f_op->fsync(file, start, end, datasync);
}


} // extern "C"
