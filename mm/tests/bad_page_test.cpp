/* Pages freed or found in an impossible state are reported and never reused. */
#include <vorix/ktest.h>
#include <vorix/printk.h>
#include <vorix/sprintf.h>
#include "buddy_arena.h"

namespace {

using namespace buddy_arena;

constexpr gfp_t GFP_TEST = GFP_KERNEL | __GFP_MOVABLE | __GFP_NOWARN;

bool setup_checked(ktest *t)
{
	if (!setup(t))
		return false;
	check_pages_enabled = true;
	return true;
}

/* Takes every page the zone will still give; true when p is among them. */
bool drain_zone_finds(struct page *p, unsigned long *taken)
{
	static struct page *pages[NR];
	unsigned long n = 0;
	bool found = false;
	struct page *q;

	while (n < NR && (q = alloc_page(GFP_TEST))) {
		found |= q == p;
		pages[n++] = q;
	}
	*taken = n;
	while (n)
		__free_page(pages[--n]);
	return found;
}

void freed_page_in_a_bad_state_is_reported_and_leaked(ktest *t)
{
	struct {
		const char *what;
		void (*spoil)(struct page *);
		const char *reason;
	} cases[] = {
		{"lru flag", [](struct page *p) { __page_flag_set(p, PG_lru); },
		 "page dumped because: PAGE_FLAGS_CHECK_AT_FREE flag(s) set"},
		{"flag and mapping (the last failing test wins)",
		 [](struct page *p) {
			 __page_flag_set(p, PG_lru);
			 p->mapping = reinterpret_cast<struct address_space *>(0x1000);
		 },
		 "page dumped because: PAGE_FLAGS_CHECK_AT_FREE flag(s) set"},
		{"mapcount", [](struct page *p) { atomic_set(&p->_mapcount, 0); },
		 "page dumped because: nonzero mapcount"},
		{"mapping", [](struct page *p) {
			 p->mapping = reinterpret_cast<struct address_space *>(0x1000);
		 }, "page dumped because: non-NULL mapping"},
	};
	for (auto &c : cases) {
		if (!setup_checked(t))
			return;
		struct page *p = alloc_page(GFP_TEST);
		c.spoil(p);
		u64 mark = ktest_log_mark();
		__free_page(p);
		KEXPECT_EQ(t, ktest_logged_since(mark, "BUG: Bad page state in process "), 1);
		KEXPECT_EQ(t, ktest_logged_since(mark, c.reason), 1);
		KEXPECT_EQ(t, nr_free(), static_cast<long>(NR - 1));
		unsigned long taken;
		KEXPECT_EQ(t, drain_zone_finds(p, &taken), false);
		KEXPECT_EQ(t, taken, NR - 1);
		teardown();
	}
}

void report_names_the_frame(ktest *t)
{
	if (!setup_checked(t))
		return;
	struct page *p = alloc_page(GFP_TEST);
	__page_flag_set(p, PG_reserved);
	char expect[64];
	snprintf(expect, sizeof(expect), "  pfn:%05lx", page_to_pfn(p));
	u64 mark = ktest_log_mark();
	__free_page(p);
	KEXPECT_EQ(t, ktest_logged_since(mark, expect), 1);
	teardown();
}

void second_free_of_a_free_page_is_reported_and_ignored(ktest *t)
{
	if (!setup_checked(t))
		return;
	struct page *a = alloc_page(GFP_TEST);
	struct page *b = alloc_page(GFP_TEST);
	__free_page(b);
	KEXPECT_EQ(t, nr_free(), static_cast<long>(NR - 1));

	/* The per-CPU free path takes no reference: only the checks stop it. */
	u64 mark = ktest_log_mark();
	free_unref_page(b, 0);
	KEXPECT_EQ(t, ktest_logged_since(mark, "BUG: Bad page state in process "), 1);
	KEXPECT_EQ(t, ktest_logged_since(mark, "page dumped because: nonzero mapcount"), 1);
	KEXPECT_EQ(t, nr_free(), static_cast<long>(NR - 1));
	KEXPECT_EQ(t, area(0), 1ul);

	/* The free page kept its mark, so it still merges. */
	__free_page(a);
	KEXPECT_EQ(t, nr_free(), static_cast<long>(NR));
	KEXPECT_EQ(t, area(MAX_ORDER), 1ul);
	teardown();
}

void bad_free_page_is_skipped_on_allocation(ktest *t)
{
	if (!setup_checked(t))
		return;
	/* Page 5 lies inside the free block: spoil it behind the allocator's back. */
	struct page *bad = arena_page(5);
	__page_flag_set(bad, PG_dirty);
	u64 mark = ktest_log_mark();
	unsigned long taken;
	KEXPECT_EQ(t, drain_zone_finds(bad, &taken), false);
	KEXPECT_EQ(t, taken, NR - 1);
	KEXPECT_EQ(t, ktest_logged_since(mark, "page dumped because: PAGE_FLAGS_CHECK_AT_PREP flag(s) set"), 1);
	teardown();
}

const ktest_case cases[] = {
	KTEST_CASE(freed_page_in_a_bad_state_is_reported_and_leaked),
	KTEST_CASE(report_names_the_frame),
	KTEST_CASE(second_free_of_a_free_page_is_reported_and_ignored),
	KTEST_CASE(bad_free_page_is_skipped_on_allocation),
	{},
};

} // namespace

KTEST_SUITE(bad_page, KTEST_LATE, cases);
