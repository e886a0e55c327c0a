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
#include <vorix/sched.h>
#include "vma.h"

extern "C" {

/* CALL SITE: vm_insert_page of the page-insertion code (mapping pages and
 * frames into user areas): until it exists no page can be inserted. */
__weak int vm_insert_page(struct vm_area_struct *vma, unsigned long addr, struct page *page)
{
	(void)vma;
	(void)addr;
	(void)page;
	WARN_ONCE(1, "vm_insert_page: pages cannot be inserted into user areas yet\n");
	return -EFAULT;
}

/* CALL SITE: the security framework's "mmap_min_addr" (and its sysctl);
 * until then the default of its Part. */
__weak unsigned long mmap_min_addr = 4096;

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

/* CALL SITE: __mm_populate of get_user_pages: the pages come on first touch. */
__weak int __mm_populate(unsigned long addr, unsigned long len, int ignore_errors)
{
	(void)addr;
	(void)len;
	(void)ignore_errors;
	return 0;
}

/* CALL SITE: populate_vma_page_range of get_user_pages, likewise. */
__weak long populate_vma_page_range(struct vm_area_struct *vma, unsigned long start, unsigned long end,
				    int *locked)
{
	(void)vma;
	(void)locked;
	return static_cast<long>((end - start) >> PAGE_SHIFT);
}

/* CALL SITE: access_process_vm of cross-process memory access. */
__weak int access_process_vm(struct task_struct *tsk, unsigned long addr, void *buf, int len,
			     unsigned int gup_flags)
{
	(void)tsk;
	(void)addr;
	(void)buf;
	(void)len;
	(void)gup_flags;
	return 0;
}

} // extern "C"
