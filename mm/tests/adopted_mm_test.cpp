/*
 * The road of one page fault from a kernel thread that adopted an address
 * space: a copy to user memory meets no TLB entry, the refill handler finds
 * no page-table entry, and the fault installs the page; the copy then
 * completes. Many address spaces at one address each see their own data,
 * across the wrap of the 8-bit ASIDs.
 */
#include <vorix/ktest.h>
#include <vorix/mm.h>

#include "../../kernel/sched/tests/sched_fixture.h"
#include "fault_fixture.h"

namespace {

using namespace fault_fixture;

constexpr unsigned long BASE = 0x00400000;

/* The cases run on a kernel thread of their own: the start-up task that
 * runs the suites does so with preemption off, where no fault may be
 * taken. */
template <typename F> void in_thread(F body) { sched_test::on_thread(body); }

void first_touch_faults_the_page_in(ktest *t)
{
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm);
	KASSERT_TRUE(t, add_anon(mm, BASE, BASE + 4 * PAGE_SIZE));
	const unsigned long faults0 = vm_event(PGFAULT);
	static const char msg[] = "through the TLB";
	char back[sizeof(msg)] = {};
	u32 zeroes[4] = {1, 2, 3, 4};

	unsigned long left[4] = {1, 1, 1, 1};
	in_thread([&] {
		adopt_mm(mm);
		left[0] = copy_to_user(user_addr(BASE + PAGE_SIZE + 100), msg, sizeof(msg));
		left[1] = copy_from_user(back, user_addr(BASE + PAGE_SIZE + 100), sizeof(msg));
		/* A read of a page never written sees the zero page. */
		left[2] = copy_from_user(zeroes, user_addr(BASE + 3 * PAGE_SIZE), sizeof(zeroes));
		/* A copy across pages: the first one is new too. */
		left[3] = copy_to_user(user_addr(BASE + PAGE_SIZE - 4), msg, 8);
		release_mm(mm);
	});
	for (unsigned long l : left)
		KEXPECT_EQ(t, l, 0ul);

	KEXPECT_STREQ(t, back, msg);
	for (u32 z : zeroes)
		KEXPECT_EQ(t, z, 0u);
	KEXPECT_TRUE(t, is_zero_pfn(pte_pfn(pte_at(mm, BASE + 3 * PAGE_SIZE))));
	KEXPECT_EQ(t, rss(mm, MM_ANONPAGES), 2);
	/* Write, read of the zero page, write of the page before. */
	KEXPECT_EQ(t, vm_event(PGFAULT) - faults0, 3ul);
	struct page *page = page_at(mm, BASE + PAGE_SIZE);
	KASSERT_TRUE(t, page);
	KEXPECT_EQ(t, peek(page, 100) & 0xff000000u, static_cast<u32>('t') << 24);
	destroy_mm(mm);
}

void outside_every_area_fails_the_copy(ktest *t)
{
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm);
	KASSERT_TRUE(t, add_anon(mm, BASE, BASE + PAGE_SIZE, VM_READ | VM_MAYREAD));
	u32 v = 7;

	unsigned long miss = 0, ro = 0, read = 1;
	in_thread([&] {
		adopt_mm(mm);
		/* No area: the fix-up ends the copy. */
		miss = copy_to_user(user_addr(BASE + 2 * PAGE_SIZE), &v, sizeof(v));
		/* A read-only area refuses the store. */
		ro = copy_to_user(user_addr(BASE), &v, sizeof(v));
		read = copy_from_user(&v, user_addr(BASE), sizeof(v));
		release_mm(mm);
	});

	KEXPECT_EQ(t, miss, sizeof(v));
	KEXPECT_EQ(t, ro, sizeof(v));
	KEXPECT_EQ(t, read, 0ul);
	KEXPECT_EQ(t, v, 0u);
	destroy_mm(mm);
}

void many_spaces_see_their_own_data(ktest *t)
{
	constexpr unsigned int NR = 300;
	static struct mm_struct *mms[NR];
	unsigned int made = 0;

	unsigned int wrong = 0;
	in_thread([&] {
		for (; made < NR; made++) {
			mms[made] = create_mm();
			if (!mms[made] || !add_anon(mms[made], BASE, BASE + PAGE_SIZE))
				break;
			const u32 v = 0x5a000000u + made;
			adopt_mm(mms[made]);
			const unsigned long left = copy_to_user(user_addr(BASE + 8), &v, sizeof(v));
			release_mm(mms[made]);
			if (left)
				break;
		}
		/* Each again, in reverse, through whatever ASID it gets now. */
		for (unsigned int i = made; i-- > 0;) {
			u32 v = 0;
			adopt_mm(mms[i]);
			const unsigned long left = copy_from_user(&v, user_addr(BASE + 8), sizeof(v));
			release_mm(mms[i]);
			wrong += left || v != 0x5a000000u + i;
		}
	});
	KEXPECT_EQ(t, made, NR);
	KEXPECT_EQ(t, wrong, 0u);
	for (unsigned int i = 0; i < made; i++)
		destroy_mm(mms[i]);
}

const ktest_case cases[] = {
	KTEST_CASE(first_touch_faults_the_page_in),
	KTEST_CASE(outside_every_area_fails_the_copy),
	KTEST_CASE(many_spaces_see_their_own_data),
	{},
};

} // namespace

KTEST_SUITE(adopted_mm, KTEST_LATE, cases);
