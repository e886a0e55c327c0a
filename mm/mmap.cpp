/*
 * Address spaces: the mapped areas of an mm_struct, kept in its maple tree
 * keyed by address range, and the lookups every mapping path uses.
 */
#include <asm/processor.h>
#include <uapi/vorix/mman.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/kstrtox.h>
#include <vorix/mm.h>
#include <vorix/mman.h>
#include <vorix/mmzone.h>
#include <vorix/percpu_counter.h>
#include <vorix/sched.h>
#include <vorix/vmstat.h>
#include "internal.h"

/* No hooks: the table of a new record and of one whose close has run. */
constinit const struct vm_operations_struct vma_dummy_vm_ops = {};

constinit int sysctl_max_map_count = DEFAULT_MAX_MAP_COUNT;

/* 256 pages. */
constinit unsigned long stack_guard_gap = 256UL << PAGE_SHIFT;

/* The reserves held back under the strict overcommit policy, in KiB; both
 * are recomputed from free memory at start-up. */
constinit unsigned long sysctl_user_reserve_kbytes = 1UL << 17;
constinit unsigned long sysctl_admin_reserve_kbytes = 1UL << 13;

/* Random page bits of the mmap base ("mmap_rnd_bits"). */
constinit const int mmap_rnd_bits_min = 8;
constinit const int mmap_rnd_bits_max = 15;
static_assert(mmap_rnd_bits_min <= mmap_rnd_bits_max);
constinit int mmap_rnd_bits = 8;

extern "C" struct vm_area_struct *find_vma(struct mm_struct *mm, unsigned long addr)
{
	unsigned long index = addr;

	mmap_assert_locked(mm);
	return static_cast<struct vm_area_struct *>(mt_find(&mm->mm_mt, &index, ULONG_MAX));
}

extern "C" struct vm_area_struct *find_vma_intersection(struct mm_struct *mm, unsigned long start_addr,
							 unsigned long end_addr)
{
	unsigned long index = start_addr;

	mmap_assert_locked(mm);
	return static_cast<struct vm_area_struct *>(mt_find(&mm->mm_mt, &index, end_addr - 1));
}

extern "C" struct vm_area_struct *find_vma_prev(struct mm_struct *mm, unsigned long addr,
						struct vm_area_struct **pprev)
{
	struct vm_area_struct *vma;
	VMA_ITERATOR(vmi, mm, addr);

	vma = static_cast<struct vm_area_struct *>(mas_walk(&vmi.mas));
	*pprev = vma_prev(&vmi);
	if (!vma)
		vma = vma_next(&vmi);
	return vma;
}

/* ---- The free-range search ---- */

namespace {

unsigned long unmapped_area(struct vm_unmapped_area_info *info)
{
	unsigned long length, gap;
	unsigned long low_limit;
	struct vm_area_struct *tmp;
	MA_STATE(mas, &current->mm->mm_mt, 0, 0);

	/* Room for the alignment too. */
	length = info->length + info->align_mask;
	if (length < info->length)
		return -ENOMEM;

	low_limit = info->low_limit;
	if (low_limit < mmap_min_addr)
		low_limit = mmap_min_addr;

retry:
	if (mas_empty_area(&mas, low_limit, info->high_limit - 1, length))
		return -ENOMEM;

	gap = mas.index;
	gap += (info->align_offset - gap) & info->align_mask;
	tmp = static_cast<struct vm_area_struct *>(mas_next(&mas, ULONG_MAX));
	if (tmp && (tmp->vm_flags & VM_GROWSDOWN)) {
		/* The stack above keeps its guard gap free. */
		if (vm_start_gap(tmp) < gap + length - 1) {
			low_limit = tmp->vm_end;
			mas_reset(&mas);
			goto retry;
		}
	} else {
		tmp = static_cast<struct vm_area_struct *>(mas_prev(&mas, 0));
		if (tmp && vm_end_gap(tmp) > gap) {
			low_limit = tmp->vm_end;
			mas_reset(&mas);
			goto retry;
		}
	}
	return gap;
}

unsigned long unmapped_area_topdown(struct vm_unmapped_area_info *info)
{
	unsigned long length, gap, gap_end;
	unsigned long low_limit, high_limit;
	struct vm_area_struct *tmp;
	MA_STATE(mas, &current->mm->mm_mt, 0, 0);

	length = info->length + info->align_mask;
	if (length < info->length)
		return -ENOMEM;

	low_limit = info->low_limit;
	if (low_limit < mmap_min_addr)
		low_limit = mmap_min_addr;
	high_limit = info->high_limit;

retry:
	if (mas_empty_area_rev(&mas, low_limit, high_limit - 1, length))
		return -ENOMEM;

	gap = mas.last + 1 - info->length;
	gap -= (gap - info->align_offset) & info->align_mask;
	gap_end = mas.last;
	tmp = static_cast<struct vm_area_struct *>(mas_next(&mas, ULONG_MAX));
	if (tmp && (tmp->vm_flags & VM_GROWSDOWN)) {
		if (vm_start_gap(tmp) <= gap_end) {
			high_limit = vm_start_gap(tmp);
			mas_reset(&mas);
			goto retry;
		}
	} else {
		tmp = static_cast<struct vm_area_struct *>(mas_prev(&mas, 0));
		if (tmp && vm_end_gap(tmp) > gap) {
			high_limit = tmp->vm_start;
			mas_reset(&mas);
			goto retry;
		}
	}
	return gap;
}

} // namespace

extern "C" unsigned long vm_unmapped_area(struct vm_unmapped_area_info *info)
{
	unsigned long addr;

	if (info->flags & VM_UNMAPPED_AREA_TOPDOWN)
		addr = unmapped_area_topdown(info);
	else
		addr = unmapped_area(info);
	/* CALL SITE: trace_vm_unmapped_area(addr, info) once the tracing core
	 * exists. */
	return addr;
}

namespace {

/* A hint is used when it fits below the task size, at or above
 * mmap_min_addr, and between the previous area's end and the next one's
 * guard start. */
bool hint_fits(struct mm_struct *mm, unsigned long addr, unsigned long len)
{
	struct vm_area_struct *vma, *prev;

	if (TASK_SIZE - len < addr || addr < mmap_min_addr)
		return false;
	vma = find_vma_prev(mm, addr, &prev);
	return (!vma || addr + len <= vm_start_gap(vma)) && (!prev || addr >= vm_end_gap(prev));
}

} // namespace

extern "C" unsigned long generic_get_unmapped_area(struct file *filp, unsigned long addr, unsigned long len,
						   unsigned long pgoff, unsigned long flags)
{
	struct mm_struct *mm = current->mm;
	struct vm_unmapped_area_info info = {};

	if (len > TASK_SIZE - mmap_min_addr)
		return -ENOMEM;
	if (flags & MAP_FIXED)
		return addr;
	if (addr) {
		addr = PAGE_ALIGN(addr);
		if (hint_fits(mm, addr, len))
			return addr;
	}

	info.flags = 0;
	info.length = len;
	info.low_limit = mm->mmap_base;
	info.high_limit = TASK_SIZE;
	return vm_unmapped_area(&info);
}

extern "C" unsigned long generic_get_unmapped_area_topdown(struct file *filp, unsigned long addr,
							   unsigned long len, unsigned long pgoff,
							   unsigned long flags)
{
	struct mm_struct *mm = current->mm;
	struct vm_unmapped_area_info info = {};

	if (len > TASK_SIZE - mmap_min_addr)
		return -ENOMEM;
	if (flags & MAP_FIXED)
		return addr;
	if (addr) {
		addr = PAGE_ALIGN(addr);
		if (hint_fits(mm, addr, len))
			return addr;
	}

	info.flags = VM_UNMAPPED_AREA_TOPDOWN;
	info.length = len;
	info.low_limit = PAGE_SIZE;
	info.high_limit = mm->mmap_base;
	addr = vm_unmapped_area(&info);

	/* No room below the base: search the rest bottom-up, from a third of
	 * the user range. */
	if (offset_in_page(addr)) {
		info.flags = 0;
		info.low_limit = PAGE_ALIGN(TASK_SIZE / 3);
		info.high_limit = TASK_SIZE;
		addr = vm_unmapped_area(&info);
	}
	return addr;
}

/*
 * "stack_guard_gap=": a number of pages. A count of 524288 or more would
 * reach the 2 GiB user range (and wrap to a zero gap at 1048576, silently
 * turning the guard off), so such values, like text that is not a whole
 * number, keep the old gap.
 */
namespace {

constexpr unsigned long STACK_GUARD_GAP_MAX_PAGES = 524288;

int __init cmdline_parse_stack_guard_gap(char *p)
{
	char *endptr;
	unsigned long val = simple_strtoul(p, &endptr, 10);

	if (!*endptr && endptr != p && val < STACK_GUARD_GAP_MAX_PAGES)
		stack_guard_gap = val << PAGE_SHIFT;
	return 1;
}

/* Free memory in KiB; a negative count reads as 0. */
unsigned long free_kbytes(void)
{
	long free_pages = static_cast<long>(global_zone_page_state(NR_FREE_PAGES));

	if (free_pages < 0)
		free_pages = 0;
	return static_cast<unsigned long>(free_pages) << (PAGE_SHIFT - 10);
}

/* A user may not commit the last 1/32 of memory (at most 128 MiB), so that
 * there is room to recover a runaway process. */
int __init init_user_reserve(void)
{
	unsigned long kb = free_kbytes() / 32;

	sysctl_user_reserve_kbytes = kb < (1UL << 17) ? kb : (1UL << 17);
	return 0;
}
subsys_initcall(init_user_reserve);

/* The administrator keeps 1/32 of memory (at most 8 MiB) to log in with. */
int __init init_admin_reserve(void)
{
	unsigned long kb = free_kbytes() / 32;

	sysctl_admin_reserve_kbytes = kb < (1UL << 13) ? kb : (1UL << 13);
	return 0;
}
subsys_initcall(init_admin_reserve);

/* Memory is never hot-plugged here, so the reserves need no refresh. */
int __init init_reserve_notifier(void)
{
	return 0;
}
subsys_initcall(init_reserve_notifier);

} // namespace

__setup("stack_guard_gap=", cmdline_parse_stack_guard_gap);

extern "C" void __init mmap_init(void)
{
	int ret;

	ret = percpu_counter_init(&vm_committed_as, 0, GFP_KERNEL);
	BUG_ON(ret);
}
