/* The start-up kmalloc pool: reuse after free, merging, zeroing, bad frees. */
#include <vorix/ktest.h>
#include <vorix/slab.h>
#include <vorix/string.h>

namespace {

void freed_neighbours_merge_into_one_block(ktest *t)
{
	void *a = kmalloc(1000, GFP_KERNEL);
	void *b = kmalloc(1000, GFP_KERNEL);
	void *c = kmalloc(1000, GFP_KERNEL);
	KASSERT_TRUE(t, a && b && c);
	kfree(a);
	kfree(c);
	kfree(b);
	/* All three and their headers are one free block again. */
	void *big = kmalloc(3000, GFP_KERNEL);
	KEXPECT_EQ(t, big, a);
	kfree(big);
}

void kzalloc_zeroes_and_sizes_round_up(ktest *t)
{
	auto *p = static_cast<u8 *>(kmalloc(64, GFP_KERNEL));
	KASSERT_TRUE(t, p != nullptr);
	memset(p, 0xff, 64);
	kfree(p);
	auto *z = static_cast<u8 *>(kzalloc(61, GFP_KERNEL));
	KASSERT_TRUE(t, z != nullptr);
	KEXPECT_EQ(t, ksize(z), 64u);
	for (unsigned i = 0; i < 64; i++)
		if (z[i]) {
			KEXPECT_EQ(t, z[i], 0);
			break;
		}
	kfree(z);
}

void impossible_requests_fail_cleanly(ktest *t)
{
	KEXPECT_EQ(t, kmalloc(0, GFP_KERNEL), ZERO_SIZE_PTR);
	KEXPECT_EQ(t, kmalloc(64u << 20, GFP_KERNEL), nullptr);
	KEXPECT_EQ(t, kcalloc(0x10000, 0x10000, GFP_KERNEL), nullptr);
	kfree(nullptr);
	void *p = kmalloc(16, GFP_KERNEL);
	kfree(p);
	kfree(p); /* reported, not corrupting */
	void *q = kmalloc(16, GFP_KERNEL);
	KEXPECT_EQ(t, q, p);
	kfree(q);
}

const ktest_case cases[] = {
	KTEST_CASE(freed_neighbours_merge_into_one_block),
	KTEST_CASE(kzalloc_zeroes_and_sizes_round_up),
	KTEST_CASE(impossible_requests_fail_cleanly),
	{},
};

} // namespace

KTEST_SUITE(slab_early, KTEST_EARLY, cases);
