/* The boot options, as the "slab_boot" group starts the kernel:
 * slub_debug=FZPU,kmalloc-128 slub_max_order=20 slub_min_order=30. */
#include <vorix/ktest.h>
#include <vorix/printk.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include "../slab.h"

extern "C" const char *slub_debug_string;

namespace {

/* Run without the group's options (as in a run of every suite), the cases
 * check nothing: their writes past objects would damage undebugged caches. */
bool booted_with_the_options(void)
{
	return slub_debug_string && !strcmp(slub_debug_string, "FZPU,kmalloc-128");
}

constexpr char NO_OPTIONS[] = "booted without the slab_boot group's slub_ options";

void order_options_are_bounded(ktest *t)
{
	KTEST_SKIP_UNLESS(t, booted_with_the_options(), NO_OPTIONS);
	KEXPECT_EQ(t, slub_max_order, 10u);
	KEXPECT_EQ(t, slub_min_order, 10u);
	KEXPECT_EQ(t, ktest_logged_since(0, "slub_min_order=30 is above the largest order 10; using 10"), 1);
}

void only_the_named_cache_is_debugged(ktest *t)
{
	KTEST_SKIP_UNLESS(t, booted_with_the_options(), NO_OPTIONS);
	struct kmem_cache *k128 = kmalloc_caches[KMALLOC_NORMAL][7];
	struct kmem_cache *k256 = kmalloc_caches[KMALLOC_NORMAL][8];
	KEXPECT_EQ(t, k128->flags & 0x00010d00u, 0x00010d00u);
	KEXPECT_EQ(t, k256->flags & 0x00010d00u, 0u);
	/* Red zones, tracking and the requested size move the free pointer out. */
	KEXPECT_EQ(t, k128->offset, 132u);
	KEXPECT_EQ(t, k128->red_left_pad, 128u);
	KEXPECT_EQ(t, k128->size, 384u);
}

void kmalloc_red_zone_guards_the_requested_size(ktest *t)
{
	KTEST_SKIP_UNLESS(t, booted_with_the_options(), NO_OPTIONS);
	auto *p = static_cast<u8 *>(kzalloc(100, GFP_KERNEL));
	KASSERT_TRUE(t, p != nullptr);
	/* Zeroing covers the request; the rest of the class is red zone. */
	KEXPECT_EQ(t, p[99], 0);
	KEXPECT_EQ(t, p[100], 0xcc);
	KEXPECT_EQ(t, p[127], 0xcc);

	p[100] = 0x00;
	u64 mark = ktest_log_mark();
	kfree(p);
	KEXPECT_EQ(t, ktest_logged_since(mark, "BUG kmalloc-128 ("), 1);
	KEXPECT_EQ(t, ktest_logged_since(mark, "): kmalloc Redzone overwritten"), 1);
	KEXPECT_EQ(t, ktest_logged_since(mark, "FIX kmalloc-128: Restoring kmalloc Redzone 0x"), 1);
	KEXPECT_EQ(t, ktest_logged_since(mark, " not freed"), 1);
	KEXPECT_EQ(t, ktest_logged_since(mark, "Allocated in "), 1);

	/* After ksize the whole class is the caller's. */
	KEXPECT_EQ(t, ksize(p), 128u);
	p[127] = 0x55;
	mark = ktest_log_mark();
	kfree(p);
	KEXPECT_EQ(t, ktest_logged_since(mark, "kmalloc-128"), 0);
	/* Past the class, the right red zone still catches it. */
	auto *q = static_cast<u8 *>(kmalloc(128, GFP_KERNEL));
	q[128] = 0x00;
	mark = ktest_log_mark();
	kfree(q);
	KEXPECT_EQ(t, ktest_logged_since(mark, "): Right Redzone overwritten"), 1);
	kfree(q);
}

const ktest_case cases[] = {
	KTEST_CASE(order_options_are_bounded),
	KTEST_CASE(only_the_named_cache_is_debugged),
	KTEST_CASE(kmalloc_red_zone_guards_the_requested_size),
	{},
};

} // namespace

KTEST_SUITE(slab_boot, KTEST_LATE, cases);
