/* The buddy allocator on a private one-block zone: exact free counts. */
#include <vorix/gfp.h>
#include <vorix/ktest.h>
#include "buddy_arena.h"

namespace {

using namespace buddy_arena;

/* Movable requests stay on the block's own type: no fallback moves. */
constexpr gfp_t GFP_TEST = GFP_KERNEL | __GFP_MOVABLE | __GFP_NOWARN;

void expect_whole_block_free(ktest *t)
{
	KEXPECT_EQ(t, nr_free(), static_cast<long>(NR));
	for (unsigned int o = 0; o < MAX_ORDER; o++)
		KEXPECT_EQ(t, area(o), 0ul);
	KEXPECT_EQ(t, area(MAX_ORDER), 1ul);
}

void split_and_merge_back_for_every_order(ktest *t)
{
	for (unsigned int order = 0; order < MAX_ORDER; order++) {
		if (!setup(t))
			return;
		struct page *p = alloc_pages(GFP_TEST, order);
		KEXPECT_EQ(t, p, arena_page(0));
		KEXPECT_EQ(t, nr_free(), static_cast<long>(NR - (1ul << order)));
		/* The block of order 10 split once per order down to the request. */
		for (unsigned int o = 0; o <= MAX_ORDER; o++)
			KEXPECT_EQ(t, area(o), (o >= order && o < MAX_ORDER) ? 1ul : 0ul);
		KEXPECT_EQ(t, atomic_read(&p->_refcount), 1);
		__free_pages(p, order);
		expect_whole_block_free(t);
		teardown();
	}
}

void order_zero_takes_the_lowest_pages_in_turn(ktest *t)
{
	if (!setup(t))
		return;
	struct page *a = alloc_page(GFP_TEST);
	struct page *b = alloc_page(GFP_TEST);
	struct page *c = alloc_pages(GFP_TEST, 1);
	KEXPECT_EQ(t, index_of(a), 0ul);
	KEXPECT_EQ(t, index_of(b), 1ul);
	KEXPECT_EQ(t, index_of(c), 2ul);
	KEXPECT_EQ(t, nr_free(), static_cast<long>(NR - 4));
	__free_pages(c, 1);
	__free_page(b);
	__free_page(a);
	expect_whole_block_free(t);
	teardown();
}

void freed_buddies_merge_step_by_step(ktest *t)
{
	if (!setup(t))
		return;
	struct page *p[4];
	for (auto &x : p)
		x = alloc_page(GFP_TEST);
	KEXPECT_EQ(t, area(2), 1ul); /* pages 4-7 */

	__free_page(p[1]); /* buddy 0 in use: stays order 0 */
	KEXPECT_EQ(t, area(0), 1ul);
	__free_page(p[0]); /* merges with 1; the order-1 buddy 2-3 is in use */
	KEXPECT_EQ(t, area(0), 0ul);
	KEXPECT_EQ(t, area(1), 1ul);
	__free_page(p[3]);
	KEXPECT_EQ(t, area(0), 1ul);
	KEXPECT_EQ(t, nr_free(), static_cast<long>(NR - 1));
	__free_page(p[2]); /* completes every buddy up to order 10 */
	expect_whole_block_free(t);
	teardown();
}

void every_page_out_and_back_in_any_order(ktest *t)
{
	if (!setup(t))
		return;
	static struct page *pages[NR];
	for (unsigned long i = 0; i < NR; i++)
		pages[i] = alloc_page(GFP_TEST);
	KEXPECT_EQ(t, nr_free(), 0l);
	KEXPECT_EQ(t, alloc_page(GFP_TEST), static_cast<struct page *>(nullptr));
	/* A stride coprime with 1024 visits every page once. */
	for (unsigned long i = 0, j = 0; i < NR; i++, j = (j + 389) % NR)
		__free_page(pages[j]);
	expect_whole_block_free(t);
	teardown();
}

void per_cpu_lists_refill_by_batch_and_free_above_high(ktest *t)
{
	if (!setup(t))
		return;
	struct zone *z = arena_zone();
	setup_zone_pageset(z);
	/* One page block of managed memory gives the smallest sizes. */
	KEXPECT_EQ(t, z->pageset_batch, 1);
	KEXPECT_EQ(t, z->pageset_high, 4);

	struct per_cpu_pages *pcp = per_cpu_pages_of(z, smp_processor_id());
	pcp->batch = 8;
	pcp->high = 16;

	struct page *p[16];
	p[0] = alloc_page(GFP_TEST);
	KEXPECT_EQ(t, pcp->count, 7);
	KEXPECT_EQ(t, nr_free(), static_cast<long>(NR - 8));
	for (int i = 1; i < 16; i++)
		p[i] = alloc_page(GFP_TEST);
	KEXPECT_EQ(t, pcp->count, 0);
	KEXPECT_EQ(t, nr_free(), static_cast<long>(NR - 16));

	for (int i = 0; i < 15; i++)
		__free_page(p[i]);
	KEXPECT_EQ(t, pcp->count, 15);
	KEXPECT_EQ(t, nr_free(), static_cast<long>(NR - 16));
	__free_page(p[15]); /* reaching high frees one batch */
	KEXPECT_EQ(t, pcp->count, 8);
	KEXPECT_EQ(t, nr_free(), static_cast<long>(NR - 8));

	/* Order-1 frees after a burst of frees empty the list at once. */
	struct page *q = alloc_pages(GFP_TEST, 1);
	KEXPECT_EQ(t, pcp->free_factor, 0);
	pcp->free_factor = 1;
	__free_pages(q, 1);
	KEXPECT_EQ(t, pcp->count, 0);

	drain_local_pages(z);
	KEXPECT_EQ(t, pcp->count, 0);
	expect_whole_block_free(t);
	teardown();
}

void boot_lists_pass_every_free_straight_through(ktest *t)
{
	if (!setup(t))
		return;
	struct page *p = alloc_page(GFP_TEST);
	KEXPECT_EQ(t, per_cpu_pages_of(arena_zone(), smp_processor_id())->high, 0);
	__free_page(p);
	KEXPECT_EQ(t, per_cpu_pages_of(arena_zone(), smp_processor_id())->count, 0);
	expect_whole_block_free(t);
	teardown();
}

void min_mark_refuses_plain_requests_but_not_reserve_users(ktest *t)
{
	struct {
		unsigned long min;
		gfp_t gfp;
		bool granted;
	} cases[] = {
		{NR, GFP_TEST, false},                     /* free == mark: refused */
		{NR - 1, GFP_TEST, true},                  /* one above the mark */
		{NR, GFP_ATOMIC | __GFP_NOWARN, true},     /* may use part of the reserve */
		{4 * NR, GFP_ATOMIC | __GFP_NOWARN, false}, /* beyond even its share */
	};
	for (auto &c : cases) {
		if (!setup(t))
			return;
		struct zone *z = arena_zone();
		z->_watermark[WMARK_MIN] = z->_watermark[WMARK_LOW] = z->_watermark[WMARK_HIGH] = c.min;
		struct page *p = alloc_page(c.gfp);
		KEXPECT_EQ(t, p != nullptr, c.granted);
		KEXPECT_EQ(t, nr_free(), static_cast<long>(c.granted ? NR - 1 : NR));
		if (p)
			__free_page(p);
		teardown();
	}
}

void zero_flag_clears_the_page(ktest *t)
{
	if (!setup(t))
		return;
	memset(addr(arena_page(0)), 0xa5, NR << PAGE_SHIFT);
	struct page *dirty = alloc_page(GFP_TEST);
	KEXPECT_EQ(t, static_cast<u8 *>(addr(dirty))[100], 0xa5);
	struct page *p = alloc_pages(GFP_TEST | __GFP_ZERO, 1);
	const u8 *b = static_cast<const u8 *>(addr(p));
	unsigned long nonzero = 0;
	for (unsigned long i = 0; i < 2 * PAGE_SIZE; i++)
		nonzero += b[i] != 0;
	KEXPECT_EQ(t, nonzero, 0ul);
	__free_pages(p, 1);
	__free_page(dirty);
	expect_whole_block_free(t);
	teardown();
}

void alloc_pages_exact_keeps_only_the_pages_asked_for(ktest *t)
{
	struct {
		size_t size;
		unsigned long kept;
	} cases[] = {{1, 1}, {4096, 1}, {5000, 2}, {8193, 3}, {5 * 4096, 5}};
	for (auto &c : cases) {
		if (!setup(t))
			return;
		void *v = alloc_pages_exact(c.size, GFP_TEST);
		KEXPECT_EQ(t, v, addr(arena_page(0)));
		KEXPECT_EQ(t, nr_free(), static_cast<long>(NR - c.kept));
		free_pages_exact(v, c.size);
		expect_whole_block_free(t);
		teardown();
	}
}

void requests_above_the_largest_order_fail(ktest *t)
{
	if (!setup(t))
		return;
	KEXPECT_EQ(t, alloc_pages(GFP_TEST, MAX_ORDER + 1), static_cast<struct page *>(nullptr));
	KEXPECT_EQ(t, alloc_pages(GFP_TEST, MAX_ORDER), arena_page(0));
	KEXPECT_EQ(t, nr_free(), 0l);
	KEXPECT_EQ(t, alloc_page(GFP_TEST), static_cast<struct page *>(nullptr));
	__free_pages(arena_page(0), MAX_ORDER);
	expect_whole_block_free(t);
	teardown();
}

void shared_first_page_frees_the_rest_of_the_block(ktest *t)
{
	if (!setup(t))
		return;
	struct page *p = alloc_pages(GFP_TEST, 2);
	atomic_inc(&p->_refcount); /* someone else holds the first page */
	__free_pages(p, 2);
	KEXPECT_EQ(t, nr_free(), static_cast<long>(NR - 1));
	__free_pages(p, 0);
	expect_whole_block_free(t);
	teardown();
}

void get_free_pages_returns_the_direct_mapped_address(ktest *t)
{
	if (!setup(t))
		return;
	unsigned long a = get_zeroed_page(GFP_TEST);
	KEXPECT_EQ(t, a, reinterpret_cast<unsigned long>(addr(arena_page(0))));
	free_page(a);
	free_pages(0, 3); /* no-op */
	expect_whole_block_free(t);
	teardown();
}

const ktest_case cases[] = {
	KTEST_CASE(split_and_merge_back_for_every_order),
	KTEST_CASE(order_zero_takes_the_lowest_pages_in_turn),
	KTEST_CASE(freed_buddies_merge_step_by_step),
	KTEST_CASE(every_page_out_and_back_in_any_order),
	KTEST_CASE(per_cpu_lists_refill_by_batch_and_free_above_high),
	KTEST_CASE(boot_lists_pass_every_free_straight_through),
	KTEST_CASE(min_mark_refuses_plain_requests_but_not_reserve_users),
	KTEST_CASE(zero_flag_clears_the_page),
	KTEST_CASE(alloc_pages_exact_keeps_only_the_pages_asked_for),
	KTEST_CASE(requests_above_the_largest_order_fail),
	KTEST_CASE(shared_first_page_frees_the_rest_of_the_block),
	KTEST_CASE(get_free_pages_returns_the_direct_mapped_address),
	{},
};

} // namespace

KTEST_SUITE(page_alloc, KTEST_LATE, cases);
