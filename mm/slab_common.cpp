/*
 * The allocator-independent front of the slab layer: creating, merging and
 * destroying named caches, the list of all caches, the kmalloc size classes
 * and the kmalloc family itself.
 */
#include <vorix/bug.h>
#include <vorix/cpumask.h>
#include <vorix/init.h>
#include <vorix/instruction_pointer.h>
#include <vorix/irqflags.h>
#include <vorix/kernel.h>
#include <vorix/memblock.h>
#include <vorix/panic.h>
#include <vorix/printk.h>
#include <vorix/sections.h>
#include <vorix/string.h>
#include <vorix/vmstat.h>
#include "internal.h"
#include "slab.h"

extern "C" {

constinit enum slab_state slab_state = DOWN;
constinit LIST_HEAD(slab_caches);
DEFINE_MUTEX(slab_mutex);
constinit struct kmem_cache *kmem_cache = nullptr;
constinit bool slab_nomerge = false;
constinit gfp_t kmalloc_fast_reject = ~0u;
constinit gfp_t slab_alloc_hook_mask = ~0u;
constinit unsigned long kfree_fast_min = ~0ul;
constinit unsigned long slab_mem_map_bias = 0;
constinit struct kmem_cache *kmalloc_caches[NR_KMALLOC_TYPES][14] = {};

/* "slab_nomerge" and "slub_nomerge": every cache keeps a record of its own;
 * "slab_merge" and "slub_merge" allow merging again. */
int __init setup_slab_nomerge(char *)
{
	slab_nomerge = true;
	return 1;
}

int __init setup_slab_merge(char *)
{
	slab_nomerge = false;
	return 1;
}

#define INIT_KMALLOC_INFO(__size, __short_size)                                              \
	{                                                                                     \
		{"kmalloc-" #__short_size, "kmalloc-rcl-" #__short_size,                      \
		 "dma-kmalloc-" #__short_size, "kmalloc-cg-" #__short_size},                  \
			__size                                                                \
	}

const struct kmalloc_info_struct kmalloc_info[] = {
	{{nullptr, nullptr, nullptr, nullptr}, 0},
	INIT_KMALLOC_INFO(96, 96),
	INIT_KMALLOC_INFO(192, 192),
	INIT_KMALLOC_INFO(8, 8),
	INIT_KMALLOC_INFO(16, 16),
	INIT_KMALLOC_INFO(32, 32),
	INIT_KMALLOC_INFO(64, 64),
	INIT_KMALLOC_INFO(128, 128),
	INIT_KMALLOC_INFO(256, 256),
	INIT_KMALLOC_INFO(512, 512),
	INIT_KMALLOC_INFO(1024, 1k),
	INIT_KMALLOC_INFO(2048, 2k),
	INIT_KMALLOC_INFO(4096, 4k),
	INIT_KMALLOC_INFO(8192, 8k),
	INIT_KMALLOC_INFO(16384, 16k),
	INIT_KMALLOC_INFO(32768, 32k),
	INIT_KMALLOC_INFO(65536, 64k),
	INIT_KMALLOC_INFO(131072, 128k),
	INIT_KMALLOC_INFO(262144, 256k),
	INIT_KMALLOC_INFO(524288, 512k),
	INIT_KMALLOC_INFO(1048576, 1M),
	INIT_KMALLOC_INFO(2097152, 2M),
};
static_assert(sizeof(kmalloc_info) / sizeof(kmalloc_info[0]) == 22);

/* Class index of sizes 1 to 192, entry (size - 1) / 8. */
constinit u8 size_index[24] = {
	3, 4, 5, 5, 6, 6, 6, 6, 1, 1, 1, 1, 7, 7, 7, 7, 2, 2, 2, 2, 2, 2, 2, 2,
};

/* CALL SITE: mem_cgroup_kmem_disabled() once the memory controller exists;
 * until then kernel memory is not accounted and the accounted kmalloc
 * classes are the normal ones. */
constexpr bool memcg_kmem_disabled = true;

} // extern "C"

__setup_param("slub_nomerge", slub_nomerge, setup_slab_nomerge, 0);
__setup_param("slub_merge", slub_merge, setup_slab_merge, 0);
__setup("slab_nomerge", setup_slab_nomerge);
__setup("slab_merge", setup_slab_merge);

namespace {

/*
 * The normal kmalloc classes by the leading zeros of (size - 1) | 127: 25
 * for 1..128 bytes up to 19 for 4097..8192. Every other entry, and every
 * entry until the classes exist, is a cache whose CPU freelists stay empty,
 * so kmalloc needs no size check before its inline path fails over.
 */
constinit struct kmem_cache kmalloc_fast_none = {};
#define KF_NONE &kmalloc_fast_none
constinit struct kmem_cache *kmalloc_fast_caches[26] = {
	KF_NONE, KF_NONE, KF_NONE, KF_NONE, KF_NONE, KF_NONE, KF_NONE, KF_NONE, KF_NONE,
	KF_NONE, KF_NONE, KF_NONE, KF_NONE, KF_NONE, KF_NONE, KF_NONE, KF_NONE, KF_NONE,
	KF_NONE, KF_NONE, KF_NONE, KF_NONE, KF_NONE, KF_NONE, KF_NONE, KF_NONE,
};
#undef KF_NONE

inline unsigned int size_index_elem(unsigned int bytes) { return (bytes - 1) / 8; }


/* The smallest order holding size; MAX_ORDER + 1 when none does. */
inline unsigned int large_order(size_t size)
{
	unsigned int order = 0;
	if (size > (PAGE_SIZE << MAX_ORDER))
		return MAX_ORDER + 1;
	while ((PAGE_SIZE << order) < size)
		order++;
	return order;
}

/* The kmalloc class of a size of 1 to 8192. */
inline unsigned int kmalloc_index_of(size_t size)
{
	if (size <= 192)
		return size_index[size_index_elem(static_cast<unsigned int>(size))];
	return static_cast<unsigned int>(fls(static_cast<unsigned int>(size - 1)));
}

void *__kmalloc_large_node(size_t size, gfp_t flags, int node)
{
	unsigned int order = large_order(size);

	if (unlikely(flags & 0xfc000006u))
		flags = kmalloc_fix_flags(flags);
	flags |= __GFP_COMP;
	struct page *page = __alloc_pages(flags, order, node < 0 ? 0 : node, nullptr);
	if (!page)
		return nullptr;
	void *ptr = __va(static_cast<phys_addr_t>(page_to_pfn(page)) << PAGE_SHIFT);
	mod_node_page_state(NODE_DATA(0), NR_SLAB_UNRECLAIMABLE_B, static_cast<long>(PAGE_SIZE << order));
	return ptr;
}

__always_inline void *__do_kmalloc_node(size_t size, gfp_t flags, int node, unsigned long caller)
{
	if (unlikely(size > KMALLOC_MAX_CACHE_SIZE))
		/* CALL SITE: trace_kmalloc() for every result once trace events exist. */
		return __kmalloc_large_node(size, flags, node);
	if (unlikely(!size))
		return ZERO_SIZE_PTR;
	struct kmem_cache *s = kmalloc_caches[kmalloc_type(flags)][kmalloc_index_of(size)];
	return __kmem_cache_alloc_node(s, flags, node, size, caller);
}

} // namespace

extern "C" {

/* ---- alignment, merging, creation ----------------------------------------- */

unsigned int calculate_alignment(slab_flags_t flags, unsigned int align, unsigned int size)
{
	if (flags & SLAB_HWCACHE_ALIGN) {
		unsigned int ralign = SLAB_HWCACHE_LINE;
		while (size <= ralign / 2)
			ralign /= 2;
		align = max(align, ralign);
	}
	align = max(align, static_cast<unsigned int>(ARCH_SLAB_MINALIGN));
	return ALIGN(align, static_cast<unsigned int>(sizeof(void *)));
}

bool slab_unmergeable(struct kmem_cache *s)
{
	if (slab_nomerge || (s->flags & SLAB_NEVER_MERGE))
		return true;
	if (s->ctor)
		return true;
	if (s->refcount < 0)
		return true;
	return false;
}

struct kmem_cache *find_mergeable(unsigned int size, unsigned int align, slab_flags_t flags,
				  const char *name, void (*ctor)(void *))
{
	if (slab_nomerge || ctor)
		return nullptr;

	size = ALIGN(size, static_cast<unsigned int>(sizeof(void *)));
	align = calculate_alignment(flags, align, size);
	size = ALIGN(size, align);
	flags = kmem_cache_flags(size, flags, name);
	if (flags & SLAB_NEVER_MERGE)
		return nullptr;

	struct kmem_cache *s;
	list_for_each_entry_reverse(s, &slab_caches, list) {
		if (slab_unmergeable(s))
			continue;
		if (size > s->size)
			continue;
		if ((flags & SLAB_MERGE_SAME) != (s->flags & SLAB_MERGE_SAME))
			continue;
		if ((s->size & ~(align - 1)) != s->size)
			continue;
		if (s->size - size >= sizeof(void *))
			continue;
		return s;
	}
	return nullptr;
}

struct kmem_cache *kmem_cache_create_usercopy(const char *name, unsigned int size,
					      unsigned int align, slab_flags_t flags,
					      unsigned int useroffset, unsigned int usersize,
					      void (*ctor)(void *))
{
	struct kmem_cache *s = nullptr;
	const char *cache_name;
	int err = 0;

	if (flags & SLAB_DEBUG_FLAGS)
		slub_debug_enabled = true;
	/* CALL SITE: stack_depot_init() for SLAB_STORE_USER once the stack depot exists. */

	mutex_lock(&slab_mutex);

	if (flags & ~SLAB_FLAGS_PERMITTED) {
		err = -EINVAL;
		goto out_unlock;
	}
	flags &= SLAB_CORE_FLAGS;

	s = __kmem_cache_alias(name, size, align, flags, ctor);
	if (s)
		goto out_unlock;

	cache_name = kstrdup_const(name, GFP_KERNEL);
	if (!cache_name) {
		err = -ENOMEM;
		goto out_unlock;
	}

	s = static_cast<struct kmem_cache *>(kmem_cache_zalloc(kmem_cache, GFP_KERNEL));
	if (!s) {
		err = -ENOMEM;
		kfree_const(cache_name);
		goto out_unlock;
	}
	s->name = cache_name;
	s->size = s->object_size = size;
	s->align = calculate_alignment(flags, align, size);
	s->ctor = ctor;
	err = __kmem_cache_create(s, flags);
	if (err) {
		kmem_cache_free(kmem_cache, s);
		kfree_const(cache_name);
		s = nullptr;
		goto out_unlock;
	}
	s->refcount = 1;
	list_add(&s->list, &slab_caches);

out_unlock:
	mutex_unlock(&slab_mutex);

	if (err) {
		if (flags & SLAB_PANIC)
			panic("%s: Failed to create slab '%s'. Error %d\n", "kmem_cache_create_usercopy",
			      name, err);
		pr_warn("%s(%s) failed with error %d\n", "kmem_cache_create_usercopy", name, err);
		dump_stack();
		return nullptr;
	}
	return s;
}

struct kmem_cache *kmem_cache_create(const char *name, unsigned int size, unsigned int align,
				     slab_flags_t flags, void (*ctor)(void *))
{
	return kmem_cache_create_usercopy(name, size, align, flags, 0, 0, ctor);
}

void slab_kmem_cache_release(struct kmem_cache *s)
{
	__kmem_cache_release(s);
	kfree_const(s->name);
	kmem_cache_free(kmem_cache, s);
}

void kmem_cache_destroy(struct kmem_cache *s)
{
	if (!s)
		return;

	bool rcu_set = s->flags & SLAB_TYPESAFE_BY_RCU;
	{
		mutex_guard guard(&slab_mutex);
		s->refcount--;
		if (s->refcount)
			return;

		if (__kmem_cache_shutdown(s)) {
			WARN(1, "%s %s: Slab cache still has objects when called from %pS",
			     "kmem_cache_destroy", s->name, reinterpret_cast<void *>(_RET_IP_));
			return;
		}
		list_del(&s->list);
		/* CALL SITE: debugfs_slab_release(s), sysfs_slab_unlink(s) and
		 * sysfs_slab_release(s) once sysfs and debugfs exist; before them the
		 * kobject's release is this direct call. */
	}
	/* The slabs of a type-safe cache go back after a grace period and
	 * still name the cache: wait for them before it goes. */
	if (rcu_set)
		rcu_barrier();
	slab_kmem_cache_release(s);
}

int kmem_cache_shrink(struct kmem_cache *cachep)
{
	return __kmem_cache_shrink(cachep);
}

unsigned int kmem_cache_size(struct kmem_cache *s) { return s->object_size; }

bool slab_is_available(void) { return slab_state >= UP; }

bool kmem_dump_obj(void *object)
{
	if (reinterpret_cast<unsigned long>(object) < PAGE_SIZE)
		return false;
	unsigned long addr = reinterpret_cast<unsigned long>(object);
	/* Only the linear map of low memory holds slabs. */
	if (addr < PAGE_OFFSET || addr >= PAGE_OFFSET + (max_low_pfn << PAGE_SHIFT))
		return false;
	struct page *page = virt_to_head_page(object);
	if (!PageSlab(page))
		return false;

	struct slab *slab = page_slab(page);
	struct kmem_cache *s = slab->slab_cache;
	u8 *base = static_cast<u8 *>(slab_address(slab));
	u8 *p = static_cast<u8 *>(object);
	unsigned long data_offset = 0;
	if (s && (s->flags & SLAB_RED_ZONE) && slub_debug_enabled) {
		p -= s->red_left_pad;
		data_offset = s->red_left_pad;
	}
	u8 *objp = s ? base + (static_cast<unsigned long>(p - base) / s->size) * s->size : nullptr;

	if (s)
		pr_cont(" slab%s %s", "", s->name);
	else
		pr_cont(" slab%s", "");
	if (objp)
		pr_cont(" start %px", objp);
	if (data_offset)
		pr_cont(" data offset %lu", data_offset);
	if (objp)
		pr_cont(" pointer offset %lu", static_cast<unsigned long>(
							     static_cast<u8 *>(object) - objp - data_offset));
	if (s && s->object_size)
		pr_cont(" size %u", s->object_size);
	/* CALL SITE: the allocation and free stacks from the stack depot once it exists. */
	pr_cont("\n");
	return true;
}

/* ---- boot caches and the kmalloc ladder ------------------------------------ */

void __init create_boot_cache(struct kmem_cache *s, const char *name, unsigned int size,
			      slab_flags_t flags, unsigned int useroffset, unsigned int usersize)
{
	unsigned int align = ARCH_KMALLOC_MINALIGN;

	s->name = name;
	s->size = s->object_size = size;
	if ((size & (size - 1)) == 0)
		align = max(align, size);
	s->align = calculate_alignment(flags, align, size);

	int err = __kmem_cache_create(s, flags);
	if (err)
		panic("Creation of kmalloc slab %s size=%u failed. Reason %d\n", name, size, err);
	s->refcount = -1;
}

void __init setup_kmalloc_cache_index_table(void)
{
	for (unsigned int i = 8; i < KMALLOC_MIN_SIZE; i += 8)
		size_index[size_index_elem(i)] = KMALLOC_SHIFT_LOW;
	for (unsigned int i = KMALLOC_MIN_SIZE + 8; i <= 192; i += 8)
		size_index[size_index_elem(i)] = 8;
}

namespace {

void __init new_kmalloc_cache(int idx, enum kmalloc_cache_type type, slab_flags_t flags)
{
	if (type == KMALLOC_RECLAIM) {
		flags |= SLAB_RECLAIM_ACCOUNT;
	} else if (type == KMALLOC_CGROUP) {
		if (memcg_kmem_disabled) {
			kmalloc_caches[type][idx] = kmalloc_caches[KMALLOC_NORMAL][idx];
			return;
		}
		flags |= SLAB_ACCOUNT;
	} else if (type == KMALLOC_DMA) {
		flags |= SLAB_CACHE_DMA;
	} else {
		flags |= SLAB_NO_MERGE;
	}
	if (kmalloc_caches[type][idx])
		return;

	auto *s = static_cast<struct kmem_cache *>(kmem_cache_zalloc(kmem_cache, GFP_NOWAIT));
	if (!s)
		panic("Out of memory when creating slab %s\n", kmalloc_info[idx].name[type]);
	create_boot_cache(s, kmalloc_info[idx].name[type], kmalloc_info[idx].size,
			  flags | SLAB_KMALLOC, 0, kmalloc_info[idx].size);
	list_add(&s->list, &slab_caches);
	s->refcount = 1;
	kmalloc_caches[type][idx] = s;
}

} // namespace

void __init create_kmalloc_caches(slab_flags_t flags)
{
	for (int type = KMALLOC_NORMAL; type < NR_KMALLOC_TYPES; type++)
		for (int i = KMALLOC_SHIFT_LOW; i <= KMALLOC_SHIFT_HIGH; i++)
			if (!kmalloc_caches[type][i])
				new_kmalloc_cache(i, static_cast<enum kmalloc_cache_type>(type), flags);
	/* The inline paths open now; the memory-initialisation switches were set
	 * before and never change. */
	kmalloc_fast_reject = (init_on_alloc || init_on_free) ? ~0u
				: __GFP_DMA | __GFP_RECLAIMABLE | __GFP_ACCOUNT | __GFP_ZERO;
	slab_alloc_hook_mask = (init_on_alloc || init_on_free) ? ~0u : __GFP_ZERO;
	kfree_fast_min = init_on_free ? ~0ul : reinterpret_cast<unsigned long>(ZERO_SIZE_PTR) + 1;
	slab_mem_map_bias = reinterpret_cast<unsigned long>(mem_map) -
			    (PAGE_OFFSET >> PAGE_SHIFT) * sizeof(struct page);
	for (int i = KMALLOC_SHIFT_LOW; i <= KMALLOC_SHIFT_HIGH; i++)
		kmalloc_fast_caches[32 - i] = kmalloc_caches[KMALLOC_NORMAL][i];
	slab_state = UP;
}

/* ---- kmalloc ---------------------------------------------------------------- */

gfp_t kmalloc_fix_flags(gfp_t flags)
{
	gfp_t invalid_mask = flags & 0xfc000006u;
	flags &= 0x03fffff9u;
	pr_warn("Unexpected gfp: %#x (%#x). Fixing up to gfp: %#x (%#x). Fix your code!\n",
		invalid_mask, invalid_mask, flags, flags);
	dump_stack();
	return flags;
}

int should_failslab(struct kmem_cache *, gfp_t) { return 0; }

struct kmem_cache *kmalloc_slab(size_t size, gfp_t flags, unsigned long caller)
{
	if (!size)
		return static_cast<struct kmem_cache *>(ZERO_SIZE_PTR);
	if (WARN_ON_ONCE(size > KMALLOC_MAX_CACHE_SIZE))
		return nullptr;
	return kmalloc_caches[kmalloc_type(flags)][kmalloc_index_of(size)];
}

namespace {

noinline void *kmalloc_slow(size_t size, gfp_t flags, unsigned long caller)
{
	if (unlikely(slab_state < UP))
		return early_kmalloc(size, flags);
	return __do_kmalloc_node(size, flags, NUMA_NO_NODE, caller);
}

} // namespace

/*
 * The common case inline: a normal-type request of 1 to 8192 bytes served
 * from the CPU freelist of its class. Everything else, and every miss,
 * takes the general path.
 */
void *kmalloc(size_t size, gfp_t flags)
{
	if (likely(!(flags & kmalloc_fast_reject))) {
		/* The class without size_index: with 128 bytes the smallest
		 * class, the table maps 1..192 exactly as this does. Size 0 and
		 * sizes above 8192 find no class here. */
		unsigned int lz = __builtin_clz(static_cast<unsigned int>(size - 1) | (KMALLOC_MIN_SIZE - 1));
		struct kmem_cache *s = kmalloc_fast_caches[lz];
		struct kmem_cache_cpu *c = s->cpu_slab_area + raw_smp_processor_id();
		void *object;
		LLSC_FREELIST_POP(object, reinterpret_cast<void **>(&c->freelist), s->offset, slow);
		return object;
	}
slow:
	return kmalloc_slow(size, flags, _RET_IP_);
}

void *__kmalloc(size_t size, gfp_t flags)
{
	if (unlikely(slab_state < UP))
		return early_kmalloc(size, flags);
	return __do_kmalloc_node(size, flags, NUMA_NO_NODE, _RET_IP_);
}

void *__kmalloc_node(size_t size, gfp_t flags, int node)
{
	if (unlikely(slab_state < UP))
		return early_kmalloc(size, flags);
	return __do_kmalloc_node(size, flags, node, _RET_IP_);
}

void *__kmalloc_node_track_caller(size_t size, gfp_t flags, int node, unsigned long caller)
{
	if (unlikely(slab_state < UP))
		return early_kmalloc(size, flags);
	return __do_kmalloc_node(size, flags, node, caller);
}

void *kzalloc(size_t size, gfp_t flags) { return kmalloc(size, flags | __GFP_ZERO); }

void *kcalloc(size_t n, size_t size, gfp_t flags)
{
	if (size && n > SIZE_MAX / size)
		return nullptr;
	return kmalloc(n * size, flags | __GFP_ZERO);
}

void *kmalloc_trace(struct kmem_cache *s, gfp_t flags, size_t size)
{
	return __kmem_cache_alloc_node(s, flags, NUMA_NO_NODE, size, _RET_IP_);
}

void *kmalloc_node_trace(struct kmem_cache *s, gfp_t flags, int node, size_t size)
{
	return __kmem_cache_alloc_node(s, flags, node, size, _RET_IP_);
}

void *kmalloc_large(size_t size, gfp_t flags) { return __kmalloc_large_node(size, flags, NUMA_NO_NODE); }

void *kmalloc_large_node(size_t size, gfp_t flags, int node)
{
	return __kmalloc_large_node(size, flags, node);
}

void free_large_kmalloc(struct page *folio, void *object)
{
	unsigned int order = compound_order(folio);
	if (WARN_ON_ONCE(order == 0))
		pr_warn("object pointer: 0x%p\n", object);
	mod_node_page_state(NODE_DATA(0), NR_SLAB_UNRECLAIMABLE_B, -static_cast<long>(PAGE_SIZE << order));
	__free_pages(folio, order);
}

namespace {

noinline void kfree_slow(const void *object, unsigned long caller)
{
	if (unlikely(ZERO_OR_NULL_PTR(object)))
		return;
	if (unlikely(slab_state < UP)) {
		early_kfree(object);
		return;
	}
	struct page *page = virt_to_head_page(object);
	if (unlikely(!PageSlab(page))) {
		/* Blocks of the start-up pool stay valid after the switch. */
		if (early_kmalloc_owns(object))
			early_kfree(object);
		else
			free_large_kmalloc(page, const_cast<void *>(object));
		return;
	}
	__kmem_cache_free(page_slab(page)->slab_cache, const_cast<void *>(object), caller);
}

} // namespace

/* The common case inline: an object of the CPU's active slab goes back on
 * the CPU freelist. */
void kfree(const void *object)
{
	/* CALL SITE: trace_kfree(_RET_IP_, object) once trace events exist. */
	if (likely(reinterpret_cast<unsigned long>(object) >= kfree_fast_min)) {
		struct page *page = slab_virt_to_head_page(object);
		if (likely(PageSlab(page))) {
			struct slab *slab = page_slab(page);
			void *x = const_cast<void *>(object);
			if (likely(slab_free_fast(slab->slab_cache, slab, x, x)))
				return;
		}
	}
	kfree_slow(object, _RET_IP_);
}

size_t __ksize(const void *object)
{
	if (unlikely(object == ZERO_SIZE_PTR))
		return 0;
	if (slab_state < UP || early_kmalloc_owns(object))
		return early_ksize(object);
	struct page *page = virt_to_head_page(object);
	if (unlikely(!PageSlab(page))) {
		size_t size = PAGE_SIZE << compound_order(page);
		if (WARN_ON(size <= KMALLOC_MAX_CACHE_SIZE))
			return 0;
		if (WARN_ON(object != __va(static_cast<phys_addr_t>(page_to_pfn(page)) << PAGE_SHIFT)))
			return 0;
		return size;
	}
	struct kmem_cache *s = page_slab(page)->slab_cache;
	skip_orig_size_check(s, object);
	return slab_ksize(s);
}

size_t ksize(const void *objp)
{
	if (ZERO_OR_NULL_PTR(objp))
		return 0;
	return __ksize(objp);
}

void kfree_sensitive(const void *p)
{
	if (!ZERO_OR_NULL_PTR(p)) {
		size_t ks = __ksize(p);
		if (ks) {
			memset(const_cast<void *>(p), 0, ks);
			barrier();
		}
	}
	kfree(p);
}

void *krealloc(const void *p, size_t new_size, gfp_t flags)
{
	if (unlikely(!new_size)) {
		kfree(p);
		return ZERO_SIZE_PTR;
	}

	size_t ks = ZERO_OR_NULL_PTR(p) ? 0 : __ksize(p);
	if (ks >= new_size) {
		if (init_on_alloc || (flags & __GFP_ZERO))
			memset(static_cast<u8 *>(const_cast<void *>(p)) + new_size, 0, ks - new_size);
		return const_cast<void *>(p);
	}

	void *ret = __kmalloc_node_track_caller(new_size, flags, NUMA_NO_NODE, _RET_IP_);
	if (!ret)
		return nullptr;
	if (ks)
		memcpy(ret, p, ks);
	kfree(p);
	return ret;
}

size_t kmalloc_size_roundup(size_t size)
{
	/* The classes below 128 bytes exist but are never picked. */
	if (size && size <= KMALLOC_MIN_SIZE)
		return KMALLOC_MIN_SIZE;
	if (size && size <= KMALLOC_MAX_CACHE_SIZE)
		return 1u << fls(static_cast<unsigned int>(size - 1));
	if (size && size <= (PAGE_SIZE << MAX_ORDER))
		return PAGE_SIZE << large_order(size);
	return size;
}

} // extern "C"
