/*
 * Cost of a 64 KiB vzalloc and vfree against what it is built from: sixteen
 * order-0 pages from the per-CPU lists, each cleared.
 */
#include <asm/page.h>
#include <vorix/gfp.h>
#include <vorix/highmem.h>
#include <vorix/kbench.h>
#include <vorix/printk.h>
#include <vorix/vmalloc.h>
#include <vorix/vmstat.h>

namespace {

unsigned long page_faults(void)
{
	unsigned long events[NR_VM_EVENT_ITEMS];

	all_vm_events(events);
	return events[PGFAULT];
}

void vzalloc_64k_against_sixteen_cleared_pages(ktest *t)
{
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	constexpr unsigned iters = 64;
	const unsigned long faults = page_faults();

	u32 op = kbench_measure([] { vfree(vzalloc(64UL << 10)); }, iters);
	const unsigned long traps = page_faults() - faults;
	u32 limit = kbench_measure(
		[] {
			for (int i = 0; i < 16; i++) {
				struct page *p = alloc_page(GFP_KERNEL);
				if (!p)
					continue;
				clear_page(page_address(p));
				__free_page(p);
			}
		},
		iters);
	kbench_report_ratio("vzalloc+vfree 64 KiB", op, limit);
	/* The kernel's own mappings take no fault: the refill handler finds
	 * them. */
	printk("# bench vzalloc+vfree 64 KiB traps/op %lu\n", traps / (iters + 1));
	KEXPECT_EQ(t, traps, 0u);
}

const ktest_case cases[] = {
	KTEST_CASE(vzalloc_64k_against_sixteen_cleared_pages),
	{},
};

} // namespace

KTEST_SUITE(vmalloc_bench, KTEST_LATE, cases);
