/*
 * Object caches and general-purpose kernel allocation.
 *
 * Named caches (kmem_cache_create) hand out fixed-size objects; kmalloc
 * serves any size from a ladder of caches of 128 to 8192 bytes and larger
 * requests from whole pages.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/gfp.h>
#include <vorix/instruction_pointer.h>
#include <vorix/numa.h>
#include <vorix/types.h>

typedef unsigned int slab_flags_t;

#define SLAB_CONSISTENCY_CHECKS 0x00000100u /* check every slow-path alloc and free */
#define SLAB_RED_ZONE           0x00000400u /* red zones around objects */
#define SLAB_POISON             0x00000800u /* poison free objects */
#define SLAB_KMALLOC            0x00001000u /* a kmalloc size class */
#define SLAB_HWCACHE_ALIGN      0x00002000u /* align objects to the cache line */
#define SLAB_CACHE_DMA          0x00004000u
#define SLAB_CACHE_DMA32        0x00008000u
#define SLAB_STORE_USER         0x00010000u /* record allocating and freeing sites */
#define SLAB_RECLAIM_ACCOUNT    0x00020000u
#define SLAB_PANIC              0x00040000u /* panic if creation fails */
#define SLAB_TYPESAFE_BY_RCU    0x00080000u /* slabs freed after an RCU grace period */
#define SLAB_MEM_SPREAD         0x00100000u /* accepted, no effect */
#define SLAB_TRACE              0x00200000u
#define SLAB_NOLEAKTRACE        0x00800000u /* not tracked by the global store-user option */
#define SLAB_NO_MERGE           0x01000000u
#define SLAB_ACCOUNT            0x04000000u
#define SLAB_NO_USER_FLAGS      0x10000000u /* no boot-option debugging for this cache */
#define __OBJECT_POISON         0x80000000u /* set by the sizing step only */

/* Returned for 0-byte requests; every pointer of 16 or below is null or it. */
#define ZERO_SIZE_PTR ((void *)16)
#define ZERO_OR_NULL_PTR(x) ((unsigned long)(x) <= (unsigned long)ZERO_SIZE_PTR)

enum kmalloc_cache_type : u8 {
	KMALLOC_NORMAL = 0,
	KMALLOC_RECLAIM = 1,
	KMALLOC_DMA = 2,
	KMALLOC_CGROUP = 3,
	NR_KMALLOC_TYPES = 4,
};

struct kmem_cache;
struct list_lru;

extern "C" {
/* Indexed by type and by the class index (7 to 13 exist). */
extern struct kmem_cache *kmalloc_caches[NR_KMALLOC_TYPES][14];

[[nodiscard]] struct kmem_cache *kmem_cache_create(const char *name, unsigned int size, unsigned int align,
						   slab_flags_t flags, void (*ctor)(void *));
[[nodiscard]] struct kmem_cache *kmem_cache_create_usercopy(const char *name, unsigned int size,
							    unsigned int align, slab_flags_t flags,
							    unsigned int useroffset, unsigned int usersize,
							    void (*ctor)(void *));
void kmem_cache_destroy(struct kmem_cache *s);
int kmem_cache_shrink(struct kmem_cache *cachep);
unsigned int kmem_cache_size(struct kmem_cache *s);

[[nodiscard]] void *kmem_cache_alloc(struct kmem_cache *s, gfp_t flags);
[[nodiscard]] void *kmem_cache_alloc_lru(struct kmem_cache *s, struct list_lru *lru, gfp_t flags);
[[nodiscard]] void *kmem_cache_alloc_node(struct kmem_cache *s, gfp_t flags, int node);
void kmem_cache_free(struct kmem_cache *s, void *x);
[[nodiscard]] int kmem_cache_alloc_bulk(struct kmem_cache *s, gfp_t flags, size_t size, void **p);
void kmem_cache_free_bulk(struct kmem_cache *s, size_t size, void **p);
bool kmem_dump_obj(void *object);

[[nodiscard]] void *__kmalloc(size_t size, gfp_t flags);
[[nodiscard]] void *__kmalloc_node(size_t size, gfp_t flags, int node);
[[nodiscard]] void *__kmalloc_node_track_caller(size_t size, gfp_t flags, int node, unsigned long caller);
[[nodiscard]] void *kmalloc_trace(struct kmem_cache *s, gfp_t flags, size_t size);
[[nodiscard]] void *kmalloc_node_trace(struct kmem_cache *s, gfp_t flags, int node, size_t size);
[[nodiscard]] void *kmalloc_large(size_t size, gfp_t flags);
[[nodiscard]] void *kmalloc_large_node(size_t size, gfp_t flags, int node);
[[nodiscard]] void *kmalloc(size_t size, gfp_t flags);
[[nodiscard]] void *kzalloc(size_t size, gfp_t flags);
[[nodiscard]] void *kcalloc(size_t n, size_t size, gfp_t flags);
[[nodiscard]] void *krealloc(const void *p, size_t new_size, gfp_t flags);
void kfree(const void *ptr);
void kfree_sensitive(const void *ptr);
size_t ksize(const void *ptr);
size_t __ksize(const void *object);
size_t kmalloc_size_roundup(size_t size);
struct kmem_cache *kmalloc_slab(size_t size, gfp_t flags, unsigned long caller);
gfp_t kmalloc_fix_flags(gfp_t flags);
int should_failslab(struct kmem_cache *s, gfp_t gfpflags);

/* Start-up: mm_core_init calls kmem_cache_init; start_kernel calls the late
 * step once work queues exist. */
void kmem_cache_init(void);
void kmem_cache_init_late(void);

/* Whether the slab allocator runs. The start-up pool behind kmalloc does not
 * count: boot-time users keep to the boot memory allocator until then. */
bool slab_is_available(void);
}

[[nodiscard]] static inline void *kmem_cache_zalloc(struct kmem_cache *s, gfp_t flags)
{
	return kmem_cache_alloc(s, flags | __GFP_ZERO);
}

/* Charged to the caller of the function that uses it, for helpers that
 * allocate on their caller's behalf. */
#define kmalloc_track_caller(size, flags) \
	__kmalloc_node_track_caller((size), (flags), NUMA_NO_NODE, _RET_IP_)

[[nodiscard]] static inline void *kmalloc_node(size_t size, gfp_t flags, int node)
{
	return __kmalloc_node(size, flags, node);
}

[[nodiscard]] static inline void *kmalloc_array(size_t n, size_t size, gfp_t flags)
{
	if (size && n > SIZE_MAX / size)
		return nullptr;
	return kmalloc(n * size, flags);
}

[[nodiscard]] static inline void *kzalloc_node(size_t size, gfp_t flags, int node)
{
	return __kmalloc_node(size, flags | __GFP_ZERO, node);
}

/* The kmalloc type a request's flags select: DMA wins over reclaimable,
 * which wins over accounting. */
static inline enum kmalloc_cache_type kmalloc_type(gfp_t flags)
{
	if (likely((flags & (__GFP_DMA | __GFP_RECLAIMABLE | __GFP_ACCOUNT)) == 0))
		return KMALLOC_NORMAL;
	if (flags & __GFP_DMA)
		return KMALLOC_DMA;
	if (flags & __GFP_RECLAIMABLE)
		return KMALLOC_RECLAIM;
	return KMALLOC_CGROUP;
}
