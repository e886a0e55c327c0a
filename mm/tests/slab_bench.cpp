/*
 * Allocator figures in executed instructions (instruction-counted clock):
 * one kmalloc and kfree pair on the CPU freelist, against an empty loop
 * body, for a small, a medium and a page-sized class; and one object of a
 * named cache allocated and freed.
 */
#include <vorix/kbench.h>
#include <vorix/slab.h>

namespace {

constexpr unsigned int ITERS = 256;

template <size_t SIZE> void pair_of(ktest *t, const char *what, u32 goal_centi)
{
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	/* Opaque to the compiler, so the pair is not folded away. */
	volatile size_t size = SIZE;
	u32 c = kbench_measure([&] { kfree(kmalloc(size, GFP_KERNEL)); }, ITERS);
	kbench_report(t, what, c, goal_centi);
}

void kmalloc_kfree_32(ktest *t) { pair_of<32>(t, "kmalloc+kfree 32 bytes", 80 * 100); }
void kmalloc_kfree_256(ktest *t) { pair_of<256>(t, "kmalloc+kfree 256 bytes", 0); }
void kmalloc_kfree_4096(ktest *t) { pair_of<4096>(t, "kmalloc+kfree 4096 bytes", 0); }

void kmem_cache_alloc_free_64(ktest *t)
{
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	struct kmem_cache *s = kmem_cache_create("slab_bench_64", 64, 0, SLAB_NO_MERGE, nullptr);
	KASSERT_TRUE(t, s != nullptr);
	u32 c = kbench_measure([&] { kmem_cache_free(s, kmem_cache_alloc(s, GFP_KERNEL)); }, ITERS);
	kbench_report(t, "kmem_cache_alloc+kmem_cache_free 64 bytes", c, 0);
	kmem_cache_destroy(s);
}

const ktest_case cases[] = {
	KTEST_CASE(kmalloc_kfree_32),
	KTEST_CASE(kmalloc_kfree_256),
	KTEST_CASE(kmalloc_kfree_4096),
	KTEST_CASE(kmem_cache_alloc_free_64),
	{},
};

} // namespace

KTEST_SUITE(slab_bench, KTEST_LATE, cases);
