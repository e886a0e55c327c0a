/*
 * Weak stand-ins for what the address-space code calls in subsystems that
 * are not built yet. Each is replaced, with its marker, when the real one
 * lands.
 */
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/mm.h>
#include <vorix/mman.h>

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

} // extern "C"
