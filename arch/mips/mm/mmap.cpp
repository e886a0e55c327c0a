/*
 * The processor's choice of free user address ranges: shared and file
 * mappings keep the cache colour of their file offset, so that a page is
 * never cached at two colours; and the test of kernel linear addresses.
 */
#include <asm/cacheflush.h>
#include <asm/page.h>
#include <asm/processor.h>
#include <uapi/vorix/mman.h>
#include <vorix/errno.h>
#include <vorix/mm.h>
#include <vorix/mman.h>
#include <vorix/mmzone.h>
#include <vorix/sched.h>

namespace {

enum mmap_allocation_direction { UP, DOWN };

inline unsigned long colour_align(unsigned long addr, unsigned long pgoff)
{
	return ((addr + shm_align_mask) & ~shm_align_mask) + ((pgoff << PAGE_SHIFT) & shm_align_mask);
}

unsigned long arch_get_unmapped_area_common(struct file *filp, unsigned long addr0, unsigned long len,
					    unsigned long pgoff, unsigned long flags,
					    enum mmap_allocation_direction dir)
{
	struct mm_struct *mm = current->mm;
	unsigned long addr = addr0;
	struct vm_unmapped_area_info info = {};

	if (unlikely(len > TASK_SIZE))
		return -ENOMEM;

	if (flags & MAP_FIXED) {
		if (addr > TASK_SIZE - len)
			return -EINVAL;
		/* A shared mapping at another colour than its offset would be
		 * cached twice. */
		if ((flags & MAP_SHARED) && ((addr - (pgoff << PAGE_SHIFT)) & shm_align_mask))
			return -EINVAL;
		return addr;
	}

	const bool do_color_align = filp || (flags & MAP_SHARED);

	if (addr) {
		if (do_color_align)
			addr = colour_align(addr, pgoff);
		else
			addr = PAGE_ALIGN(addr);
		struct vm_area_struct *vma = find_vma(mm, addr);
		if (TASK_SIZE - len >= addr && (!vma || addr + len <= vm_start_gap(vma)))
			return addr;
	}

	info.length = len;
	info.align_mask = do_color_align ? (PAGE_MASK & shm_align_mask) : 0;
	info.align_offset = pgoff << PAGE_SHIFT;

	if (dir == DOWN) {
		info.flags = VM_UNMAPPED_AREA_TOPDOWN;
		info.low_limit = PAGE_SIZE;
		info.high_limit = mm->mmap_base;
		addr = vm_unmapped_area(&info);
		if (!(addr & ~PAGE_MASK))
			return addr;
		/* Top-down found no room: try from the base upwards. */
	}

	info.flags = 0;
	info.low_limit = mm->mmap_base;
	info.high_limit = TASK_SIZE;
	return vm_unmapped_area(&info);
}

} // namespace

extern "C" unsigned long arch_get_unmapped_area(struct file *filp, unsigned long addr0, unsigned long len,
						unsigned long pgoff, unsigned long flags)
{
	return arch_get_unmapped_area_common(filp, addr0, len, pgoff, flags, UP);
}

extern "C" unsigned long arch_get_unmapped_area_topdown(struct file *filp, unsigned long addr0,
							unsigned long len, unsigned long pgoff,
							unsigned long flags)
{
	return arch_get_unmapped_area_common(filp, addr0, len, pgoff, flags, DOWN);
}

extern "C" bool __virt_addr_valid(const volatile void *kaddr)
{
	unsigned long vaddr = reinterpret_cast<unsigned long>(kaddr);

	if (vaddr < PAGE_OFFSET || vaddr >= 0xc0000000UL)
		return false;
	return pfn_valid((vaddr & 0x1fffffffUL) >> PAGE_SHIFT);
}
