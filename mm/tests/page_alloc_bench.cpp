/*
 * Cost of the page allocator's fast path: one order-0 page allocated and
 * freed again through the per-CPU lists of the system's own zones.
 */
#include <vorix/gfp.h>
#include <vorix/kbench.h>

namespace {

void order0_pair_through_pcp_lists(ktest *t)
{
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	u32 c = kbench_measure(
		[] {
			struct page *p = alloc_page(GFP_KERNEL);
			if (p)
				__free_page(p);
		},
		256);
	/* The target is 200; the figure is reported, not enforced, until the
	 * fast paths get there. */
	kbench_report(t, "order-0 alloc+free", c, 0);
}

void order0_get_free_page_pair(ktest *t)
{
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	u32 c = kbench_measure([] { free_page(__get_free_page(GFP_KERNEL)); }, 256);
	kbench_report(t, "__get_free_page+free_page", c, 0);
}

const ktest_case cases[] = {
	KTEST_CASE(order0_pair_through_pcp_lists),
	KTEST_CASE(order0_get_free_page_pair),
	{},
};

} // namespace

KTEST_SUITE(page_alloc_bench, KTEST_LATE, cases);
