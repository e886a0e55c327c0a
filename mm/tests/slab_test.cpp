/* Object caches and kmalloc: reuse, layout, size classes, large blocks,
 * reallocation, merging, bulk operations, shrinking and destruction. */
#include <vorix/ktest.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/vmstat.h>
#include "../slab.h"

namespace {

void ctor_fill(void *p) { memset(p, 0x11, 20); }

struct kmem_cache *make_cache(ktest *t, const char *name, unsigned int size, unsigned int align,
			      slab_flags_t flags, void (*ctor)(void *) = nullptr)
{
	struct kmem_cache *s = kmem_cache_create(name, size, align, flags, ctor);
	if (!s)
		ktest_fail(t, __FILE__, __LINE__, "kmem_cache_create(%s) failed", name);
	return s;
}

void cpu_slab_reuse_is_lifo(ktest *t)
{
	struct kmem_cache *s = make_cache(t, "slab_test_lifo", 48, 0, SLAB_NO_MERGE);
	KASSERT_TRUE(t, s);
	void *a = kmem_cache_alloc(s, GFP_KERNEL);
	void *b = kmem_cache_alloc(s, GFP_KERNEL);
	KASSERT_TRUE(t, a && b && a != b);
	kmem_cache_free(s, a);
	kmem_cache_free(s, b);
	/* Last freed, first handed out again. */
	KEXPECT_EQ(t, kmem_cache_alloc(s, GFP_KERNEL), b);
	KEXPECT_EQ(t, kmem_cache_alloc(s, GFP_KERNEL), a);
	kmem_cache_free(s, a);
	kmem_cache_free(s, b);
	kmem_cache_destroy(s);
}

/* Slot layouts of the sizing rules. */
void cache_layout_follows_the_sizing_rules(ktest *t)
{
	static const struct {
		unsigned int size, align;
		slab_flags_t flags;
		bool ctor;
		unsigned int want_size, want_inuse, want_offset, want_objects, want_order, want_left;
	} cases[] = {
		{8, 0, 0, false, 8, 8, 4, 512, 0, 0},
		{20, 8, 0, true, 24, 20, 20, 170, 0, 0},
		{1, 8, SLAB_RED_ZONE, false, 24, 4, 4, 170, 0, 8},
		{64, 8, SLAB_RED_ZONE, false, 80, 68, 32, 51, 0, 8},
		{96, 0, 0, false, 96, 96, 48, 42, 0, 0},
		{700, 0, 0, false, 704, 700, 348, 11, 1, 0},
		{3000, 0, 0, false, 3000, 3000, 1500, 10, 3, 0},
		{65536, 0, 0, false, 65536, 65536, 32768, 1, 4, 0},
	};
	for (auto &c : cases) {
		struct kmem_cache *s = make_cache(t, "slab_test_layout", c.size, c.align,
						  c.flags | SLAB_NO_MERGE, c.ctor ? ctor_fill : nullptr);
		if (!s)
			continue;
		KEXPECT_EQ(t, s->size, c.want_size);
		KEXPECT_EQ(t, s->inuse, c.want_inuse);
		KEXPECT_EQ(t, s->offset, c.want_offset);
		KEXPECT_EQ(t, oo_objects(s->oo), c.want_objects);
		KEXPECT_EQ(t, oo_order(s->oo), c.want_order);
		KEXPECT_EQ(t, s->red_left_pad, c.want_left);
		void *p = kmem_cache_alloc(s, GFP_KERNEL);
		KEXPECT_TRUE(t, p != nullptr);
		if (c.align)
			KEXPECT_EQ(t, reinterpret_cast<unsigned long>(p) % c.align, 0ul);
		kmem_cache_free(s, p);
		kmem_cache_destroy(s);
	}
}

void oversized_cache_is_refused(ktest *t)
{
	u64 mark = ktest_log_mark();
	KEXPECT_EQ(t, kmem_cache_create("slab_test_huge", 8u << 20, 0, 0, nullptr), nullptr);
	KEXPECT_EQ(t, ktest_logged_since(mark, "kmem_cache_create_usercopy(slab_test_huge) failed with error -22"), 1);
	mark = ktest_log_mark();
	KEXPECT_EQ(t, kmem_cache_create("slab_test_badflag", 32, 0, 0x1, nullptr), nullptr);
	KEXPECT_EQ(t, ktest_logged_since(mark, "kmem_cache_create_usercopy(slab_test_badflag) failed with error -22"), 1);
}

/* Request size -> the class that serves it: its object size and alignment. */
void kmalloc_picks_the_class_and_alignment(ktest *t)
{
	static const struct {
		size_t size;
		size_t klass;
	} cases[] = {
		{1, 128}, {8, 128}, {96, 128}, {128, 128}, {129, 256}, {192, 256}, {200, 256},
		{256, 256}, {257, 512}, {1000, 1024}, {1025, 2048}, {2049, 4096}, {4096, 4096},
		{4097, 8192}, {8192, 8192},
	};
	for (auto &c : cases) {
		void *p = kmalloc(c.size, GFP_KERNEL);
		KASSERT_TRUE(t, p != nullptr);
		struct slab *slab = virt_to_slab(p);
		KASSERT_TRUE(t, slab != nullptr);
		KEXPECT_EQ(t, slab->slab_cache->object_size, c.klass);
		KEXPECT_EQ(t, slab->slab_cache, kmalloc_caches[KMALLOC_NORMAL][__builtin_ctz(c.klass)]);
		KEXPECT_EQ(t, ksize(p), c.klass);
		KEXPECT_EQ(t, reinterpret_cast<unsigned long>(p) % c.klass, 0ul);
		KEXPECT_EQ(t, kmalloc_size_roundup(c.size), c.klass);
		kfree(p);
	}
}

void kmalloc_type_follows_the_flags(ktest *t)
{
	static const struct {
		gfp_t flags;
		const char *name;
	} cases[] = {
		{GFP_KERNEL, "kmalloc-256"},
		{GFP_KERNEL | __GFP_RECLAIMABLE, "kmalloc-rcl-256"},
		{GFP_KERNEL | __GFP_DMA, "dma-kmalloc-256"},
		{GFP_KERNEL | __GFP_DMA | __GFP_ACCOUNT, "dma-kmalloc-256"},
		{GFP_KERNEL | __GFP_RECLAIMABLE | __GFP_ACCOUNT, "kmalloc-rcl-256"},
		/* Kernel memory is not accounted: the normal class serves. */
		{GFP_KERNEL_ACCOUNT, "kmalloc-256"},
	};
	for (auto &c : cases) {
		void *p = kmalloc(200, c.flags);
		KASSERT_TRUE(t, p != nullptr);
		KEXPECT_STREQ(t, virt_to_slab(p)->slab_cache->name, c.name);
		kfree(p);
	}
}

void size_roundup_beyond_the_classes(ktest *t)
{
	static const struct {
		size_t size, want;
	} cases[] = {
		{0, 0}, {9000, 16384}, {8193, 16384}, {4194304, 4194304}, {4194305, 4194305},
	};
	for (auto &c : cases)
		KEXPECT_EQ(t, kmalloc_size_roundup(c.size), c.want);
}

void zero_size_pointer_is_accepted_everywhere(ktest *t)
{
	void *p = kmalloc(0, GFP_KERNEL);
	KEXPECT_EQ(t, p, ZERO_SIZE_PTR);
	KEXPECT_EQ(t, ksize(p), 0u);
	kfree(p);
	kfree(nullptr);
	KEXPECT_EQ(t, krealloc(p, 0, GFP_KERNEL), ZERO_SIZE_PTR);
	void *q = krealloc(p, 10, GFP_KERNEL);
	KEXPECT_TRUE(t, !ZERO_OR_NULL_PTR(q));
	kfree(q);
}

void large_kmalloc_uses_whole_pages(ktest *t)
{
	/* Counted in pages; per-CPU differences are folded before each read. */
	refresh_cpu_vm_stats();
	unsigned long before = global_node_page_state(NR_SLAB_UNRECLAIMABLE_B);
	void *p = kmalloc(8193, GFP_KERNEL);
	KASSERT_TRUE(t, p != nullptr);
	KEXPECT_EQ(t, reinterpret_cast<unsigned long>(p) % PAGE_SIZE, 0ul);
	KEXPECT_EQ(t, virt_to_slab(p), nullptr);
	KEXPECT_EQ(t, ksize(p), 16384u);
	refresh_cpu_vm_stats();
	KEXPECT_EQ(t, global_node_page_state(NR_SLAB_UNRECLAIMABLE_B) - before, 4ul);
	memset(p, 0x77, 16384);
	kfree(p);
	refresh_cpu_vm_stats();
	KEXPECT_EQ(t, global_node_page_state(NR_SLAB_UNRECLAIMABLE_B), before);

	/* Beyond the largest page block: a clean failure. */
	KEXPECT_EQ(t, kmalloc(5u << 20, GFP_KERNEL | __GFP_NOWARN), nullptr);
	KEXPECT_EQ(t, kmalloc(SIZE_MAX, GFP_KERNEL | __GFP_NOWARN), nullptr);
	KEXPECT_EQ(t, kcalloc(0x10000, 0x10000, GFP_KERNEL), nullptr);
}

void krealloc_keeps_contents(ktest *t)
{
	auto *p = static_cast<u8 *>(kmalloc(100, GFP_KERNEL));
	KASSERT_TRUE(t, p != nullptr);
	for (int i = 0; i < 100; i++)
		p[i] = static_cast<u8>(i);

	/* Within the usable size: the same block; __GFP_ZERO clears the tail. */
	memset(p + 100, 0xee, 28);
	KEXPECT_EQ(t, krealloc(p, 120, GFP_KERNEL), p);
	KEXPECT_EQ(t, p[120], 0xee);
	KEXPECT_EQ(t, krealloc(p, 110, GFP_KERNEL | __GFP_ZERO), p);
	KEXPECT_EQ(t, p[110], 0);
	KEXPECT_EQ(t, p[127], 0);
	KEXPECT_EQ(t, p[99], 99);

	/* Growing moves it into a larger class, then into pages. */
	auto *q = static_cast<u8 *>(krealloc(p, 3000, GFP_KERNEL));
	KASSERT_TRUE(t, q != nullptr);
	KEXPECT_EQ(t, ksize(q), 4096u);
	bool same = true;
	for (int i = 0; i < 100; i++)
		same &= q[i] == i;
	KEXPECT_TRUE(t, same);
	auto *r = static_cast<u8 *>(krealloc(q, 20000, GFP_KERNEL));
	KASSERT_TRUE(t, r != nullptr);
	KEXPECT_EQ(t, r[42], 42);
	KEXPECT_EQ(t, ksize(r), 32768u);

	/* A failed growth leaves the block alone. */
	KEXPECT_EQ(t, krealloc(r, 64u << 20, GFP_KERNEL | __GFP_NOWARN), nullptr);
	KEXPECT_EQ(t, r[42], 42);
	KEXPECT_EQ(t, krealloc(r, 0, GFP_KERNEL), ZERO_SIZE_PTR);

	void *n = krealloc(nullptr, 50, GFP_KERNEL);
	KEXPECT_EQ(t, ksize(n), 128u);
	kfree(n);
}

void kzalloc_and_zalloc_clear_the_object(ktest *t)
{
	auto *p = static_cast<u8 *>(kmalloc(300, GFP_KERNEL));
	KASSERT_TRUE(t, p != nullptr);
	memset(p, 0xff, 300);
	kfree(p);
	auto *z = static_cast<u8 *>(kzalloc(300, GFP_KERNEL));
	KEXPECT_EQ(t, z, p);
	u8 zero[300] = {};
	KEXPECT_MEMEQ(t, z, zero, 300);
	kfree(z);
}

void constructor_runs_once_per_object(ktest *t)
{
	struct kmem_cache *s = make_cache(t, "slab_test_ctor", 20, 8, 0, ctor_fill);
	KASSERT_TRUE(t, s);
	auto *p = static_cast<u8 *>(kmem_cache_alloc(s, GFP_KERNEL));
	KASSERT_TRUE(t, p != nullptr);
	KEXPECT_EQ(t, p[0], 0x11);
	KEXPECT_EQ(t, p[19], 0x11);
	p[0] = 0x22;
	kmem_cache_free(s, p);
	/* Freed objects keep their state: the constructor does not run again. */
	KEXPECT_EQ(t, static_cast<u8 *>(kmem_cache_alloc(s, GFP_KERNEL))[0], 0x22);
	kmem_cache_free(s, p);
	kmem_cache_destroy(s);
}

void compatible_caches_merge(ktest *t)
{
	struct kmem_cache *a = make_cache(t, "slab_test_merge_a", 60, 0, 0);
	struct kmem_cache *b = make_cache(t, "slab_test_merge_b", 60, 0, 0);
	KASSERT_TRUE(t, a && b);
	KEXPECT_EQ(t, a, b);
	int refs = a->refcount;
	KEXPECT_GE(t, refs, 2);

	static const struct {
		unsigned int size, align;
		slab_flags_t flags;
		bool ctor;
	} apart[] = {
		{60, 128, 0, false},                  /* rounds to 128: larger waste */
		{60, 0, 0, true},                     /* constructor */
		{60, 0, SLAB_NO_MERGE, false},
		{60, 0, SLAB_RECLAIM_ACCOUNT, false}, /* must-match bit differs */
		{60, 0, SLAB_POISON, false},          /* debugging never merges */
		{48, 0, 0, false},                    /* smaller slot */
	};
	for (auto &c : apart) {
		struct kmem_cache *s = make_cache(t, "slab_test_apart", c.size, c.align, c.flags,
						  c.ctor ? ctor_fill : nullptr);
		KEXPECT_NE(t, s, a);
		kmem_cache_destroy(s);
	}

	/* A reclaimable 128-byte cache shares the reclaimable kmalloc class;
	 * the normal classes never merge. */
	struct kmem_cache *r = make_cache(t, "slab_test_rcl", 128, 0, SLAB_RECLAIM_ACCOUNT);
	KEXPECT_EQ(t, r, kmalloc_caches[KMALLOC_RECLAIM][7]);
	kmem_cache_destroy(r);
	struct kmem_cache *n = make_cache(t, "slab_test_n128", 128, 0, 0);
	KEXPECT_NE(t, n, kmalloc_caches[KMALLOC_NORMAL][7]);
	kmem_cache_destroy(n);

	kmem_cache_destroy(b);
	KEXPECT_EQ(t, a->refcount, refs - 1);
	kmem_cache_destroy(a);
}

void bulk_alloc_and_free(ktest *t)
{
	struct kmem_cache *s = make_cache(t, "slab_test_bulk", 200, 0, SLAB_NO_MERGE);
	KASSERT_TRUE(t, s);
	void *objs[100];
	KEXPECT_EQ(t, kmem_cache_alloc_bulk(s, GFP_KERNEL, 0, objs), 0);
	KASSERT_EQ(t, kmem_cache_alloc_bulk(s, GFP_KERNEL | __GFP_ZERO, 100, objs), 100);
	bool distinct = true, zeroed = true;
	for (int i = 0; i < 100; i++) {
		zeroed &= static_cast<u8 *>(objs[i])[199] == 0;
		for (int j = 0; j < i; j++)
			distinct &= objs[i] != objs[j];
	}
	KEXPECT_TRUE(t, distinct);
	KEXPECT_TRUE(t, zeroed);
	/* Interleave two slabs' objects: the look-ahead batches them anyway. */
	kmem_cache_free_bulk(s, 100, objs);
	KEXPECT_EQ(t, __kmem_cache_shrink(s), 0);
	KEXPECT_EQ(t, atomic_long_read(&s->node[0]->nr_slabs), 0);

	/* With no cache each object's own cache is used, large blocks too. */
	void *mixed[3] = {kmalloc(100, GFP_KERNEL), kmalloc(20000, GFP_KERNEL), kmalloc(3000, GFP_KERNEL)};
	kmem_cache_free_bulk(nullptr, 3, mixed);
	kmem_cache_destroy(s);
}

void shrink_returns_empty_slabs(ktest *t)
{
	struct kmem_cache *s = make_cache(t, "slab_test_shrink", 512, 0, SLAB_NO_MERGE);
	KASSERT_TRUE(t, s);
	void *objs[80];
	for (auto &o : objs)
		o = kmem_cache_alloc(s, GFP_KERNEL);
	long slabs = atomic_long_read(&s->node[0]->nr_slabs);
	KEXPECT_GE(t, slabs, 5l);
	/* Keep one object: its slab stays, the others go. */
	for (int i = 1; i < 80; i++)
		kmem_cache_free(s, objs[i]);
	KEXPECT_EQ(t, kmem_cache_shrink(s), 1);
	KEXPECT_EQ(t, atomic_long_read(&s->node[0]->nr_slabs), 1l);
	KEXPECT_EQ(t, s->node[0]->nr_partial, 1ul);
	kmem_cache_free(s, objs[0]);
	KEXPECT_EQ(t, kmem_cache_shrink(s), 0);
	kmem_cache_destroy(s);
}

/* The CPU's slab goes back to the node through the flush work, run by a
 * worker of the flush queue on that CPU. */
void shrink_flushes_the_cpu_slab_in_a_work_item(ktest *t)
{
	struct kmem_cache *s = make_cache(t, "slab_test_flush", 128, 0, SLAB_NO_MERGE);
	KASSERT_TRUE(t, s);
	void *obj = kmem_cache_alloc(s, GFP_KERNEL);
	KASSERT_TRUE(t, obj);
	unsigned int cpu = raw_smp_processor_id();
	KEXPECT_TRUE(t, s->cpu_slab[cpu].slab != nullptr);

	kmem_cache_free(s, obj);
	KEXPECT_EQ(t, kmem_cache_shrink(s), 0);
	struct slub_flush_work *sfw = &per_cpu(slub_flush, cpu);
	KEXPECT_TRUE(t, sfw->s == s);
	KEXPECT_FALSE(t, sfw->skip);
	KEXPECT_TRUE(t, sfw->work.func == flush_cpu_slab);
	KEXPECT_FALSE(t, work_pending(&sfw->work));
	KEXPECT_TRUE(t, s->cpu_slab[cpu].slab == nullptr);
	KEXPECT_TRUE(t, s->cpu_slab[cpu].partial == nullptr);

	/* Nothing held on the CPU: no work is queued for it. */
	KEXPECT_EQ(t, kmem_cache_shrink(s), 0);
	KEXPECT_TRUE(t, sfw->skip);
	kmem_cache_destroy(s);
}

void destroy_with_live_objects_is_reported(ktest *t)
{
	struct kmem_cache *s = make_cache(t, "slab_test_live", 64, 0, SLAB_NO_MERGE);
	KASSERT_TRUE(t, s);
	void *a = kmem_cache_alloc(s, GFP_KERNEL);
	void *b = kmem_cache_alloc(s, GFP_KERNEL);
	u64 mark = ktest_log_mark();
	kmem_cache_destroy(s);
	KEXPECT_EQ(t, ktest_logged_since(mark, "Objects remaining in slab_test_live on __kmem_cache_shutdown()"), 1);
	KEXPECT_EQ(t, ktest_logged_since(mark, "BUG slab_test_live ("), 1);
	/* One line per live object. */
	KEXPECT_EQ(t, ktest_logged_since(mark, " @offset="), 2);
	KEXPECT_EQ(t, ktest_logged_since(mark, "kmem_cache_destroy slab_test_live: Slab cache still has objects when called from"), 1);
	/* The cache stays usable; with its objects back it can go. */
	KEXPECT_EQ(t, s->refcount, 0);
	kmem_cache_free(s, a);
	kmem_cache_free(s, b);
	s->refcount = 1;
	mark = ktest_log_mark();
	kmem_cache_destroy(s);
	KEXPECT_EQ(t, ktest_logged_since(mark, "slab_test_live"), 0);
	kmem_cache_destroy(nullptr);
}

void dump_obj_names_slab_objects_only(ktest *t)
{
	void *p = kmalloc(100, GFP_KERNEL);
	u64 mark = ktest_log_mark();
	KEXPECT_TRUE(t, kmem_dump_obj(static_cast<u8 *>(p) + 10));
	KEXPECT_EQ(t, ktest_logged_since(mark, " slab kmalloc-128 start "), 1);
	KEXPECT_EQ(t, ktest_logged_since(mark, " pointer offset 10 size 128"), 1);
	kfree(p);

	int on_stack = 0;
	void *large = kmalloc(20000, GFP_KERNEL);
	static const struct {
		void *addr;
	} not_slab[] = {{reinterpret_cast<void *>(16)}, {reinterpret_cast<void *>(4095)}};
	for (auto &c : not_slab)
		KEXPECT_FALSE(t, kmem_dump_obj(c.addr));
	KEXPECT_FALSE(t, kmem_dump_obj(&on_stack));
	KEXPECT_FALSE(t, kmem_dump_obj(large));
	KEXPECT_FALSE(t, kmem_dump_obj(reinterpret_cast<void *>(0xc0001000)));
	kfree(large);
}

const ktest_case cases[] = {
	KTEST_CASE(cpu_slab_reuse_is_lifo),
	KTEST_CASE(cache_layout_follows_the_sizing_rules),
	KTEST_CASE(oversized_cache_is_refused),
	KTEST_CASE(kmalloc_picks_the_class_and_alignment),
	KTEST_CASE(kmalloc_type_follows_the_flags),
	KTEST_CASE(size_roundup_beyond_the_classes),
	KTEST_CASE(zero_size_pointer_is_accepted_everywhere),
	KTEST_CASE(large_kmalloc_uses_whole_pages),
	KTEST_CASE(krealloc_keeps_contents),
	KTEST_CASE(kzalloc_and_zalloc_clear_the_object),
	KTEST_CASE(constructor_runs_once_per_object),
	KTEST_CASE(compatible_caches_merge),
	KTEST_CASE(bulk_alloc_and_free),
	KTEST_CASE(shrink_returns_empty_slabs),
	KTEST_CASE(shrink_flushes_the_cpu_slab_in_a_work_item),
	KTEST_CASE(destroy_with_live_objects_is_reported),
	KTEST_CASE(dump_obj_names_slab_objects_only),
	{},
};

} // namespace

KTEST_SUITE(slab, KTEST_LATE, cases);
