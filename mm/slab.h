/*
 * The slab allocator's private records: caches, their per-CPU and per-node
 * state, the slab view of a page descriptor, and what slab_common.cpp and
 * slub.cpp share.
 */
#pragma once

#include <vorix/atomic.h>
#include <vorix/bitops.h>
#include <vorix/errno.h>
#include <vorix/gfp.h>
#include <vorix/list.h>
#include <vorix/mm_types.h>
#include <vorix/mmzone.h>
#include <vorix/mutex.h>
#include <vorix/page-flags.h>
#include <vorix/reciprocal_div.h>
#include <vorix/slab.h>
#include <vorix/spinlock.h>
#include <vorix/smp.h>
#include <vorix/threads.h>
#include <vorix/percpu-defs.h>
#include <vorix/workqueue.h>
#include <asm/llsc_freelist.h>

/* ---- slots, slabs and caches ------------------------------------------- */

/* Order in the high 16 bits, objects per slab in the low 16. */
struct kmem_cache_order_objects {
	unsigned int x;
};

static inline kmem_cache_order_objects oo_make(unsigned int order, unsigned int objects)
{
	return {(order << 16) | objects};
}
static inline unsigned int oo_order(kmem_cache_order_objects x) { return x.x >> 16; }
static inline unsigned int oo_objects(kmem_cache_order_objects x) { return x.x & 0xffff; }

/*
 * A CPU's view of a cache. freelist and tid form one 8-byte unit: the fast
 * paths replace freelist with a load-linked/store-conditional pair, which
 * fails when an interrupt or another processor touched it in between; every
 * change of slab also rewrites freelist, so that one word guards all three.
 */
struct kmem_cache_cpu {
	void **freelist;      /* first object this CPU hands out without the slab */
	unsigned long tid;    /* CPU number, advanced by 2 on every locked change */
	struct slab *slab;    /* the active (frozen) slab */
	struct slab *partial; /* chain of frozen partial slabs */
	/* The CPU lock is disabling local interrupts: no data of its own. */
} __aligned(8);

static_assert(__builtin_offsetof(kmem_cache_cpu, tid) == 4);

struct kmem_cache_node {
	spinlock_t list_lock;      /* taken with interrupts disabled */
	unsigned long nr_partial GUARDED_BY(list_lock);
	struct list_head partial GUARDED_BY(list_lock);
	atomic_long_t nr_slabs;
	atomic_long_t total_objects;
	struct list_head full GUARDED_BY(list_lock); /* store-user caches only */
};

struct kmem_cache {
	struct kmem_cache_cpu *cpu_slab;
	slab_flags_t flags;
	unsigned long min_partial;
	unsigned int size;        /* slot size: the stride between objects */
	unsigned int object_size; /* what the creator asked for */
	struct reciprocal_value reciprocal_size;
	unsigned int offset;      /* free pointer offset from the object */
	unsigned int cpu_partial;
	unsigned int cpu_partial_slabs;
	struct kmem_cache_order_objects oo;
	struct kmem_cache_order_objects min;
	gfp_t allocflags;
	int refcount;             /* creators sharing the cache; -1 for boot caches */
	void (*ctor)(void *);
	unsigned int inuse;       /* offset of the metadata */
	unsigned int align;
	unsigned int red_left_pad;
	const char *name;
	struct list_head list;    /* slab_caches, under slab_mutex */
	/* CALL SITE: struct kobject kobj; once sysfs exists. */
	struct kmem_cache_node *node[1];
	/* The per-CPU records, indexed by CPU number; cpu_slab points here. In a
	 * per-CPU area each fast-path operation would first load the CPU's
	 * offset: 10 more instructions per kmalloc and kfree pair. */
	struct kmem_cache_cpu cpu_slab_area[NR_CPUS];
};

/*
 * The slab view of a page descriptor: the first page of a slab. Every field
 * overlays the page word of the same offset (checked below), so a slab is
 * handed back to the page allocator in the state it expects.
 */
struct slab {
	unsigned long __page_flags;
	struct kmem_cache *slab_cache;
	union {
		struct {
			union {
				struct list_head slab_list;
				struct {
					struct slab *next; /* CPU partial chain */
					int slabs;         /* chain head: slabs in the chain */
				};
			};
			/* freelist and counters change together, under the bit lock. */
			void *freelist;
			unsigned long counters; /* inuse:16 | objects:15 | frozen:1 */
		};
		struct callback_head callback_head;
	};
	unsigned int __page_type; /* the page type word, left at "none" */
	atomic_t __page_refcount;
	unsigned long memcg_data;
};

static_assert(sizeof(struct slab) == sizeof(struct page));
static_assert(__builtin_offsetof(struct slab, __page_flags) == __builtin_offsetof(struct page, flags));
static_assert(__builtin_offsetof(struct slab, slab_cache) == 4);
static_assert(__builtin_offsetof(struct slab, slab_list) == 8);
static_assert(__builtin_offsetof(struct slab, freelist) == __builtin_offsetof(struct page, index));
static_assert(__builtin_offsetof(struct slab, counters) == __builtin_offsetof(struct page, private_));
static_assert(__builtin_offsetof(struct slab, __page_type) == __builtin_offsetof(struct page, page_type));
static_assert(__builtin_offsetof(struct slab, __page_refcount) == __builtin_offsetof(struct page, _refcount));
static_assert(__builtin_offsetof(struct slab, memcg_data) == __builtin_offsetof(struct page, memcg_data));

/* The counters word, unpacked. */
struct slab_counters {
	unsigned int inuse;
	unsigned int objects;
	bool frozen;
};

static inline slab_counters counters_unpack(unsigned long c)
{
	return {static_cast<unsigned int>(c >> 16), static_cast<unsigned int>((c >> 1) & 0x7fff),
		static_cast<bool>(c & 1)};
}
static inline unsigned long counters_pack(slab_counters c)
{
	return (static_cast<unsigned long>(c.inuse) << 16) | ((c.objects & 0x7fff) << 1) |
	       (c.frozen ? 1 : 0);
}
static inline unsigned int slab_inuse(const struct slab *slab) { return slab->counters >> 16; }
static inline unsigned int slab_objects(const struct slab *slab) { return (slab->counters >> 1) & 0x7fff; }
static inline bool slab_frozen(const struct slab *slab) { return slab->counters & 1; }
#define MAX_OBJS_PER_PAGE 32767

static inline struct page *slab_page(const struct slab *slab)
{
	return reinterpret_cast<struct page *>(const_cast<struct slab *>(slab));
}
static inline struct slab *page_slab(const struct page *page)
{
	return reinterpret_cast<struct slab *>(const_cast<struct page *>(page));
}
static inline unsigned int slab_order(const struct slab *slab) { return compound_order(slab_page(slab)); }
static inline size_t slab_size(const struct slab *slab) { return PAGE_SIZE << slab_order(slab); }
static inline bool PageSlab(const struct page *page) { return page_flag_test(page, PG_slab); }
static inline void *slab_address(const struct slab *slab)
{
	return __va(static_cast<phys_addr_t>(page_to_pfn(slab_page(slab))) << PAGE_SHIFT);
}
/* The head page of an address in the linear map; callers check PG_slab. */
static inline struct page *virt_to_head_page(const void *x)
{
	return compound_head(virt_to_page(x));
}
static inline struct slab *virt_to_slab(const void *addr)
{
	struct page *page = virt_to_head_page(addr);
	return PageSlab(page) ? page_slab(page) : nullptr;
}

/* ---- shared state --------------------------------------------------------- */

enum slab_state : u8 {
	DOWN,         /* nothing works */
	PARTIAL,      /* the node cache works */
	PARTIAL_NODE, /* unused: one node */
	UP,           /* kmalloc works */
	FULL,         /* sysfs exists */
};

/* Flag sets (the cache flag table). */
#define SLAB_DEBUG_FLAGS \
	(SLAB_CONSISTENCY_CHECKS | SLAB_RED_ZONE | SLAB_POISON | SLAB_STORE_USER | SLAB_TRACE)
#define SLUB_DEFAULT_DEBUG \
	(SLAB_CONSISTENCY_CHECKS | SLAB_RED_ZONE | SLAB_POISON | SLAB_STORE_USER)
#define SLAB_METADATA_FLAGS (SLAB_RED_ZONE | SLAB_POISON | SLAB_STORE_USER)
#define SLAB_NEVER_MERGE \
	(SLAB_RED_ZONE | SLAB_POISON | SLAB_STORE_USER | SLAB_TRACE | SLAB_TYPESAFE_BY_RCU | \
	 SLAB_NOLEAKTRACE | SLAB_NO_MERGE)
#define SLAB_MERGE_SAME (SLAB_RECLAIM_ACCOUNT | SLAB_CACHE_DMA | SLAB_CACHE_DMA32 | SLAB_ACCOUNT)
#define CACHE_CREATE_MASK 0x15bffd00u
#define SLAB_FLAGS_PERMITTED CACHE_CREATE_MASK
#define SLAB_CORE_FLAGS 0x15affd00u
static_assert(SLAB_DEBUG_FLAGS == 0x00210d00 && SLUB_DEFAULT_DEBUG == 0x00010d00);
static_assert(SLAB_METADATA_FLAGS == 0x00010c00 && SLAB_NEVER_MERGE == 0x01a90c00);
static_assert(SLAB_MERGE_SAME == 0x0402c000);

extern "C" {
extern enum slab_state slab_state;
extern struct mutex slab_mutex;
extern struct list_head slab_caches;
extern struct kmem_cache *kmem_cache;
extern bool slab_nomerge;
int setup_slab_nomerge(char *str);
int setup_slab_merge(char *str);
extern bool slub_debug_enabled;
extern slab_flags_t slub_debug;
extern unsigned int slub_min_order, slub_max_order, slub_min_objects;
}

static inline bool kmem_cache_debug_flags(const struct kmem_cache *s, slab_flags_t flags)
{
	return unlikely(slub_debug_enabled) && (s->flags & flags);
}
static inline bool kmem_cache_debug(const struct kmem_cache *s)
{
	return kmem_cache_debug_flags(s, SLAB_DEBUG_FLAGS);
}

extern "C" {
/* Request flags that keep kmalloc off its inline path: another kmalloc type
 * or a request for the allocation hooks (zeroing; every request under
 * init-on-alloc or init-on-free). */
extern gfp_t kmalloc_fast_reject;
/* The same for the object caches: __GFP_ZERO, or every request under
 * init-on-alloc or init-on-free. */
extern gfp_t slab_alloc_hook_mask;
/* kfree takes its inline path for pointers at or above this: the
 * zero-size limit once slabs run, everything before (and with
 * init-on-free, which needs the hooks). */
extern unsigned long kfree_fast_min;
}

/* The CPU freelist pop: the object, or NULL when the slow path must run. */
static __always_inline void *slab_alloc_fast(struct kmem_cache *s)
{
	struct kmem_cache_cpu *c = s->cpu_slab_area + raw_smp_processor_id();
	return llsc_freelist_pop(reinterpret_cast<void **>(&c->freelist), s->offset);
}

/*
 * The CPU freelist push of objects of the CPU's active slab; false when the
 * slab is not (or no longer) the CPU's active slab and the slow path must
 * run. The slab is compared inside the load-linked window: every change of
 * the active slab also rewrites freelist, so it cannot change unseen.
 */
static __always_inline bool slab_free_fast(struct kmem_cache *s, struct slab *slab, void *head,
					   void *tail)
{
	struct kmem_cache_cpu *c = s->cpu_slab_area + raw_smp_processor_id();
	return llsc_freelist_push(reinterpret_cast<void **>(&c->freelist),
				  reinterpret_cast<void *const *>(&c->slab), slab, head,
				  reinterpret_cast<void **>(static_cast<u8 *>(tail) + s->offset));
}

/* mem_map less the descriptors of the frames below PAGE_OFFSET's: indexed
 * by a linear-map address shifted by PAGE_SHIFT. Set with the kmalloc
 * caches. */
extern "C" unsigned long slab_mem_map_bias;

/* The head page of a linear-map address, the shortest way. */
static __always_inline struct page *slab_virt_to_head_page(const void *x)
{
	auto *page = reinterpret_cast<struct page *>(
		slab_mem_map_bias + (reinterpret_cast<unsigned long>(x) >> PAGE_SHIFT) * sizeof(struct page));
	return compound_head(page);
}

/* The object size a kmalloc-class allocation reports as usable. */
static inline size_t slab_ksize(const struct kmem_cache *s)
{
	if (s->flags & (SLAB_RED_ZONE | SLAB_POISON))
		return s->object_size;
	if (s->flags & (SLAB_TYPESAFE_BY_RCU | SLAB_STORE_USER))
		return s->inuse;
	return s->size;
}

/* ---- between slab_common.cpp and slub.cpp ------------------------------- */

extern "C" {
/* slub.cpp */
int __kmem_cache_create(struct kmem_cache *s, slab_flags_t flags);
struct kmem_cache *__kmem_cache_alias(const char *name, unsigned int size, unsigned int align,
				      slab_flags_t flags, void (*ctor)(void *));
void __kmem_cache_release(struct kmem_cache *s);
bool __kmem_cache_empty(struct kmem_cache *s);
int __kmem_cache_shutdown(struct kmem_cache *s);
int __kmem_cache_shrink(struct kmem_cache *s);
slab_flags_t kmem_cache_flags(unsigned int object_size, slab_flags_t flags, const char *name);
void *__kmem_cache_alloc_node(struct kmem_cache *s, gfp_t gfpflags, int node, size_t orig_size,
			      unsigned long caller);
void __kmem_cache_free(struct kmem_cache *s, void *x, unsigned long caller);
void skip_orig_size_check(struct kmem_cache *s, const void *object);
void *fixup_red_left(struct kmem_cache *s, void *p);
void print_tracking(struct kmem_cache *s, void *object);

/* slab_common.cpp */
struct kmem_cache *find_mergeable(unsigned int size, unsigned int align, slab_flags_t flags,
				  const char *name, void (*ctor)(void *));
bool slab_unmergeable(struct kmem_cache *s);
void create_boot_cache(struct kmem_cache *s, const char *name, unsigned int size,
		       slab_flags_t flags, unsigned int useroffset, unsigned int usersize);
unsigned int calculate_alignment(slab_flags_t flags, unsigned int align, unsigned int size);
void setup_kmalloc_cache_index_table(void);
void create_kmalloc_caches(slab_flags_t flags);
void free_large_kmalloc(struct page *folio, void *object);
void slab_kmem_cache_release(struct kmem_cache *s);

/* slab_early.cpp: the start-up pool, still serving the blocks it handed out. */
void *early_kmalloc(size_t size, gfp_t flags);
bool early_kmalloc_owns(const void *ptr);
void early_kfree(const void *ptr);
size_t early_ksize(const void *ptr);
}

#define KMALLOC_MIN_SIZE 128
#define KMALLOC_SHIFT_LOW 7
#define KMALLOC_SHIFT_HIGH 13
#define KMALLOC_MAX_CACHE_SIZE (1u << KMALLOC_SHIFT_HIGH)
#define ARCH_KMALLOC_MINALIGN 128
#define ARCH_SLAB_MINALIGN 8
#define SLAB_HWCACHE_LINE 64

struct kmalloc_info_struct {
	const char *name[NR_KMALLOC_TYPES];
	unsigned int size;
};
extern "C" const struct kmalloc_info_struct kmalloc_info[];

/* The work item that flushes one CPU's state of a cache, run on that CPU;
 * the last use of each CPU's record stays visible to the tests. */
struct slub_flush_work {
	struct work_struct work;
	struct kmem_cache *s;
	bool skip;
};
DECLARE_PER_CPU(struct slub_flush_work, slub_flush);
EXTERN_C void flush_cpu_slab(struct work_struct *w);
