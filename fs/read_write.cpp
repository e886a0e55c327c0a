/*
 * The synchronous data path of one buffer: the request record that reads
 * and writes hand to a file's iterator operations.
 */
#include <vorix/fs.h>

extern "C" void init_sync_kiocb(struct kiocb *kiocb, struct file *filp)
{
	*kiocb = {};
	kiocb->ki_filp = filp;
	kiocb->ki_flags = static_cast<int>(filp->f_iocb_flags);
	/* CALL SITE: ki_ioprio = __get_task_ioprio(current) once I/O
	 * priorities exist; until then every request has the default, 0. */
}
