/*
 * Weak stand-ins for what the address-space code calls in subsystems that
 * are not built yet. Each is replaced, with its marker, when the real one
 * lands.
 */
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/mm.h>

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

} // extern "C"
