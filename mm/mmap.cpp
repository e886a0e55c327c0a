/*
 * Address spaces: the mapped areas of an mm_struct, kept in its maple tree
 * keyed by address range, and the lookups every mapping path uses.
 */
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/kstrtox.h>
#include <vorix/mm.h>
#include <vorix/mman.h>
#include <vorix/mmzone.h>
#include <vorix/percpu_counter.h>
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
