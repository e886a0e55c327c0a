/*
 * SLUB: the object allocator behind every kmem_cache and behind kmalloc.
 *
 * Objects come from the CPU's lock-free freelist, then the CPU's active
 * slab, its chain of partial slabs, the node's partial list and finally a
 * new slab from the page allocator. A cache with debugging flags keeps no
 * CPU slabs: every allocation and free takes the node's list lock and runs
 * the checks that find red-zone, poison and freelist corruption.
 */
#include <vorix/bitops.h>
#include <vorix/bug.h>
#include <vorix/cpuhotplug.h>
#include <vorix/cpumask.h>
#include <vorix/cmdline.h>
#include <vorix/ctype.h>
#include <vorix/bitmap.h>
#include <vorix/memblock.h>
#include <vorix/init.h>
#include <vorix/instruction_pointer.h>
#include <vorix/irqflags.h>
#include <vorix/jiffies.h>
#include <vorix/kernel.h>
#include <vorix/panic.h>
#include <vorix/preempt.h>
#include <vorix/ratelimit.h>
#include <vorix/printk.h>
#include <vorix/sched.h>
#include <vorix/smp.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/string_helpers.h>
#include <vorix/vmstat.h>
#include <vorix/workqueue.h>
#include <asm/barrier.h>
#include <asm/cmpxchg.h>
#include <asm/llsc_freelist.h>
#include "internal.h"
#include "slab.h"

typedef u32 depot_stack_handle_t;

/* One allocation or free record of a store-user cache. */
struct track {
	unsigned long addr;
	depot_stack_handle_t handle;
	int cpu;
	int pid;
	unsigned long when;
};
static_assert(sizeof(struct track) == 20);

enum track_item { TRACK_ALLOC = 0, TRACK_FREE = 1 };

#define SLUB_RED_INACTIVE 0xbb
#define SLUB_RED_ACTIVE   0xcc
#define POISON_INUSE      0x5a
#define POISON_FREE       0x6b
#define POISON_END        0xa5

/* Reclaim and placement bits of a request: all a new slab keeps. */
#define GFP_SLAB_KEEP 0x003bece0u
#define GFP_SLAB_BUG_MASK 0xfc000006u

extern "C" {

constinit unsigned int slub_min_order = 0;
constinit unsigned int slub_max_order = 3;
constinit unsigned int slub_min_objects = 0;
constinit slab_flags_t slub_debug = 0;
constinit bool slub_debug_enabled = false;
constinit int disable_higher_order_debug = 0;
constinit const char *slub_debug_string = nullptr;

/* Debugging hooks the tests read back. */
bool slub_parse_debug_option(const char *str);
unsigned int slub_order_for(unsigned int size);
int validate_slab_cache(struct kmem_cache *s);

} // extern "C"

/* The cache of kmem_cache_node records. The name hides the record's type in
 * this file: the type is always written "struct kmem_cache_node". */
static constinit struct kmem_cache *kmem_cache_node = nullptr;

namespace {

/* The boot-time records of the first two caches. */
constinit struct kmem_cache boot_kmem_cache_node_rec = {};
constinit struct kmem_cache boot_kmem_cache_rec = {};

/* The out-of-memory report: at most 10 in every 5 seconds. */
constinit DEFINE_RATELIMIT_STATE(slub_oom_rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);
DEFINE_MUTEX(flush_lock);
DEFINE_SPINLOCK(object_map_lock);
constinit unsigned long object_map[BITS_TO_LONGS(PAGE_SIZE * 8)];

/* ---- slot helpers ---------------------------------------------------------- */

inline void *get_freepointer(const struct kmem_cache *s, const void *object)
{
	return *reinterpret_cast<void *const *>(static_cast<const u8 *>(object) + s->offset);
}

inline void set_freepointer(const struct kmem_cache *s, void *object, void *fp)
{
	*reinterpret_cast<void **>(static_cast<u8 *>(object) + s->offset) = fp;
}

inline struct kmem_cache_cpu *raw_cpu_slab(struct kmem_cache *s)
{
	return s->cpu_slab + raw_smp_processor_id();
}

inline unsigned long next_tid(unsigned long tid) { return tid + 2; }

inline unsigned int order_objects(unsigned int order, unsigned int size)
{
	return static_cast<unsigned int>((PAGE_SIZE << order) / size);
}

/* Smallest order whose span holds n bytes. */
inline unsigned int order_for(unsigned long n)
{
	unsigned int order = 0;
	if (n > (PAGE_SIZE << MAX_ORDER))
		return MAX_ORDER + 1;
	while ((PAGE_SIZE << order) < n)
		order++;
	return order;
}

inline unsigned int get_info_end(const struct kmem_cache *s)
{
	return s->offset >= s->inuse ? s->inuse + sizeof(void *) : s->inuse;
}

inline struct track *get_track(struct kmem_cache *s, void *object, enum track_item alloc)
{
	return reinterpret_cast<struct track *>(static_cast<u8 *>(object) + get_info_end(s)) + alloc;
}

inline bool slub_debug_orig_size(const struct kmem_cache *s)
{
	return kmem_cache_debug_flags(s, SLAB_STORE_USER) && (s->flags & SLAB_KMALLOC);
}

inline unsigned int *orig_size_word(struct kmem_cache *s, void *object)
{
	return reinterpret_cast<unsigned int *>(static_cast<u8 *>(object) + get_info_end(s) +
						2 * sizeof(struct track));
}

inline unsigned int get_orig_size(struct kmem_cache *s, void *object)
{
	if (!slub_debug_orig_size(s))
		return s->object_size;
	return *orig_size_word(s, object);
}

inline void set_orig_size(struct kmem_cache *s, void *object, unsigned int orig_size)
{
	if (slub_debug_orig_size(s))
		*orig_size_word(s, object) = orig_size;
}

inline u8 *restore_red_left(const struct kmem_cache *s, void *p)
{
	if (kmem_cache_debug_flags(s, SLAB_RED_ZONE))
		return static_cast<u8 *>(p) - s->red_left_pad;
	return static_cast<u8 *>(p);
}

inline unsigned int obj_to_index(const struct kmem_cache *s, const struct slab *slab, void *obj)
{
	return reciprocal_divide(static_cast<u32>(static_cast<u8 *>(obj) -
						  static_cast<u8 *>(slab_address(slab))),
				 s->reciprocal_size);
}

inline bool kmem_cache_has_cpu_partial(const struct kmem_cache *s) { return !kmem_cache_debug(s); }

inline struct kmem_cache_node *get_node(struct kmem_cache *s, int) { return s->node[0]; }

inline bool pfmemalloc_allowed(gfp_t gfp)
{
	/* CALL SITE: gfp_pfmemalloc_allowed() once it is exported by the page allocator. */
	return gfp & __GFP_MEMALLOC;
}

inline bool slab_test_pfmemalloc(const struct slab *slab) { return page_flag_test(slab_page(slab), PG_active); }

inline bool pfmemalloc_match(const struct slab *slab, gfp_t gfp)
{
	if (unlikely(slab_test_pfmemalloc(slab)))
		return pfmemalloc_allowed(gfp);
	return true;
}

/* ---- the slab bit lock ---------------------------------------------------- */

void slab_lock(struct slab *slab)
{
	auto *word = reinterpret_cast<volatile u32 *>(&slab->__page_flags);
	const u32 bit = 1u << PG_locked;

	preempt_disable();
	for (;;) {
		u32 old = *word;
		if (!(old & bit) && __cmpxchg_u32(word, old, old | bit) == old)
			break;
		preempt_enable();
		while (*word & bit)
			cpu_relax();
		preempt_disable();
	}
	smp_mb();
}

void slab_unlock(struct slab *slab)
{
	auto *word = reinterpret_cast<volatile u32 *>(&slab->__page_flags);
	const u32 bit = 1u << PG_locked;

	smp_mb();
	for (;;) {
		u32 old = *word;
		if (__cmpxchg_u32(word, old, old & ~bit) == old)
			break;
	}
	preempt_enable();
}

/* Replaces the (freelist, counters) pair if it still holds the expected
 * values. Interrupts must be off. */
bool __slab_update_freelist(struct slab *slab, void *freelist_old, unsigned long counters_old,
			    void *freelist_new, unsigned long counters_new)
{
	bool ret = false;

	slab_lock(slab);
	if (slab->freelist == freelist_old && slab->counters == counters_old) {
		slab->freelist = freelist_new;
		slab->counters = counters_new;
		ret = true;
	}
	slab_unlock(slab);
	return ret;
}

bool slab_update_freelist(struct slab *slab, void *freelist_old, unsigned long counters_old,
			  void *freelist_new, unsigned long counters_new)
{
	unsigned long flags;
	local_irq_save(flags);
	bool ret = __slab_update_freelist(slab, freelist_old, counters_old, freelist_new, counters_new);
	local_irq_restore(flags);
	return ret;
}

/* ---- debugging: reports ---------------------------------------------------- */

__printf(2, 3) void slab_bug(struct kmem_cache *s, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	struct va_format vaf = {fmt, &args};
	pr_err("=============================================================================\n");
	pr_err("BUG %s (%s): %pV\n", s->name, print_tainted(), &vaf);
	pr_err("-----------------------------------------------------------------------------\n\n");
	va_end(args);
}

__printf(2, 3) void slab_fix(struct kmem_cache *s, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	struct va_format vaf = {fmt, &args};
	pr_err("FIX %s: %pV\n", s->name, &vaf);
	va_end(args);
}

void print_slab_info(const struct slab *slab)
{
	pr_err("Slab 0x%p objects=%u used=%u fp=0x%p flags=%#lx\n", slab, slab_objects(slab),
	       slab_inuse(slab), slab->freelist, slab->__page_flags);
}

void print_section(const char *level, const char *text, const void *addr, unsigned int length)
{
	print_hex_dump(level, text, DUMP_PREFIX_ADDRESS, 16, 1, addr, length, true);
}

void print_track(const char *s, struct track *t, unsigned long pr_time)
{
	if (!t->addr)
		return;
	pr_err("%s in %pS age=%lu cpu=%u pid=%d\n", s, reinterpret_cast<void *>(t->addr),
	       pr_time - t->when, t->cpu, t->pid);
	/* CALL SITE: stack_depot_print(t->handle) once the stack depot exists. */
	if (!t->handle)
		pr_err("object allocation/free stack trace missing\n");
}

void print_trailer(struct kmem_cache *s, struct slab *slab, u8 *p)
{
	u8 *addr = static_cast<u8 *>(slab_address(slab));

	print_tracking(s, p);
	print_slab_info(slab);
	pr_err("Object 0x%p @offset=%tu fp=0x%p\n\n", p, p - addr, get_freepointer(s, p));

	if (s->flags & SLAB_RED_ZONE)
		print_section(KERN_ERR, "Redzone  ", p - s->red_left_pad, s->red_left_pad);
	else if (p > addr + 16)
		print_section(KERN_ERR, "Bytes b4 ", p - 16, 16);
	print_section(KERN_ERR, "Object   ", p, min<unsigned int>(s->object_size, PAGE_SIZE));
	if (s->flags & SLAB_RED_ZONE)
		print_section(KERN_ERR, "Redzone  ", p + s->object_size, s->inuse - s->object_size);

	unsigned int off = get_info_end(s);
	if (s->flags & SLAB_STORE_USER)
		off += 2 * sizeof(struct track);
	if (slub_debug_orig_size(s))
		off += sizeof(unsigned int);
	unsigned int end = s->size - ((s->flags & SLAB_RED_ZONE) ? s->red_left_pad : 0);
	if (off != end)
		print_section(KERN_ERR, "Padding  ", p + off, end - off);
	dump_stack();
}

void object_err(struct kmem_cache *s, struct slab *slab, u8 *object, const char *reason);

__printf(3, 4) void slab_err(struct kmem_cache *s, struct slab *slab, const char *fmt, ...)
{
	char buf[100];
	va_list args;
	va_start(args, fmt);
	vsnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	slab_bug(s, "%s", buf);
	print_slab_info(slab);
	dump_stack();
	add_taint(TAINT_BAD_PAGE, LOCKDEP_NOW_UNRELIABLE);
}

/* ---- debugging: object set-up and checks ---------------------------------- */

void init_object(struct kmem_cache *s, void *object, u8 val)
{
	u8 *p = static_cast<u8 *>(object);
	unsigned int poison_size = s->object_size;

	if (s->flags & SLAB_RED_ZONE) {
		memset(p - s->red_left_pad, val, s->red_left_pad);
		if (slub_debug_orig_size(s) && val == SLUB_RED_ACTIVE)
			poison_size = get_orig_size(s, object);
	}
	if (s->flags & __OBJECT_POISON) {
		memset(p, POISON_FREE, poison_size - 1);
		p[poison_size - 1] = POISON_END;
	}
	if (s->flags & SLAB_RED_ZONE)
		memset(p + poison_size, val, s->inuse - poison_size);
}

void restore_bytes(struct kmem_cache *s, const char *message, u8 data, u8 *from, u8 *to)
{
	slab_fix(s, "Restoring %s 0x%p-0x%p=0x%x", message, from, to - 1, data);
	memset(from, data, to - from);
}

bool check_bytes_and_report(struct kmem_cache *s, struct slab *slab, u8 *object, const char *what,
			    u8 *start, unsigned int value, unsigned int bytes)
{
	u8 *addr = static_cast<u8 *>(slab_address(slab));
	u8 *fault = static_cast<u8 *>(memchr_inv(start, value, bytes));
	if (!fault)
		return true;

	u8 *end = start + bytes;
	while (end > fault && end[-1] == value)
		end--;

	slab_bug(s, "%s overwritten", what);
	pr_err("0x%p-0x%p @offset=%tu. First byte 0x%x instead of 0x%x\n", fault, end - 1,
	       fault - addr, *fault, value);
	print_trailer(s, slab, object);
	add_taint(TAINT_BAD_PAGE, LOCKDEP_NOW_UNRELIABLE);
	restore_bytes(s, what, static_cast<u8>(value), fault, end);
	return false;
}

bool check_valid_pointer(struct kmem_cache *s, struct slab *slab, void *object)
{
	if (!object)
		return true;
	u8 *base = static_cast<u8 *>(slab_address(slab));
	u8 *p = restore_red_left(s, object);
	if (p < base || p >= base + slab_objects(slab) * s->size ||
	    (p - base) % s->size)
		return false;
	return true;
}

void object_err(struct kmem_cache *s, struct slab *slab, u8 *object, const char *reason)
{
	slab_bug(s, "%s", reason);
	if (!object || !check_valid_pointer(s, slab, object)) {
		print_slab_info(slab);
		pr_err("Invalid pointer 0x%p\n", object);
	} else {
		print_trailer(s, slab, object);
	}
	add_taint(TAINT_BAD_PAGE, LOCKDEP_NOW_UNRELIABLE);
}

bool check_pad_bytes(struct kmem_cache *s, struct slab *slab, u8 *p)
{
	unsigned int off = get_info_end(s);
	if (s->flags & SLAB_STORE_USER) {
		off += 2 * sizeof(struct track);
		if (s->flags & SLAB_KMALLOC)
			off += sizeof(unsigned int);
	}
	unsigned int end = s->size - ((s->flags & SLAB_RED_ZONE) ? s->red_left_pad : 0);
	if (off >= end)
		return true;
	return check_bytes_and_report(s, slab, p, "Object padding", p + off, POISON_INUSE, end - off);
}

void slab_pad_check(struct kmem_cache *s, struct slab *slab)
{
	if (!(s->flags & SLAB_POISON))
		return;
	u8 *start = static_cast<u8 *>(slab_address(slab));
	size_t length = slab_size(slab);
	u8 *end = start + length;
	size_t remainder = length % s->size;
	if (!remainder)
		return;

	u8 *pad = end - remainder;
	u8 *fault = static_cast<u8 *>(memchr_inv(pad, POISON_INUSE, remainder));
	if (!fault)
		return;
	while (end > fault && end[-1] == POISON_INUSE)
		end--;

	slab_err(s, slab, "Padding overwritten. 0x%p-0x%p @offset=%tu", fault, end - 1, fault - start);
	print_section(KERN_ERR, "Padding ", pad, remainder);
	restore_bytes(s, "slab padding", POISON_INUSE, fault, end);
}

bool check_object(struct kmem_cache *s, struct slab *slab, void *object, u8 val)
{
	u8 *p = static_cast<u8 *>(object);
	u8 *endobject = p + s->object_size;
	bool ret = true;

	if (s->flags & SLAB_RED_ZONE) {
		if (!check_bytes_and_report(s, slab, p, "Left Redzone", p - s->red_left_pad, val,
					    s->red_left_pad))
			return false;
		if (!check_bytes_and_report(s, slab, p, "Right Redzone", endobject, val,
					    s->inuse - s->object_size))
			return false;
		if (slub_debug_orig_size(s) && val == SLUB_RED_ACTIVE) {
			unsigned int orig_size = get_orig_size(s, object);
			if (s->object_size > orig_size &&
			    !check_bytes_and_report(s, slab, p, "kmalloc Redzone", p + orig_size, val,
						    s->object_size - orig_size))
				return false;
		}
	} else if ((s->flags & SLAB_POISON) && s->object_size < s->inuse) {
		check_bytes_and_report(s, slab, p, "Alignment padding", endobject, POISON_INUSE,
				       s->inuse - s->object_size);
	}

	if (s->flags & SLAB_POISON) {
		if (val != SLUB_RED_ACTIVE && (s->flags & __OBJECT_POISON)) {
			if (!check_bytes_and_report(s, slab, p, "Poison", p, POISON_FREE, s->object_size - 1))
				return false;
			if (!check_bytes_and_report(s, slab, p, "End Poison", p + s->object_size - 1,
						    POISON_END, 1))
				return false;
		}
		check_pad_bytes(s, slab, p);
	}

	if (!(s->offset >= s->inuse) && val == SLUB_RED_ACTIVE)
		return ret;

	if (!check_valid_pointer(s, slab, get_freepointer(s, p))) {
		object_err(s, slab, p, "Freepointer corrupt");
		set_freepointer(s, p, nullptr);
		return false;
	}
	return ret;
}

bool check_slab(struct kmem_cache *s, struct slab *slab)
{
	if (!PageSlab(slab_page(slab))) {
		slab_err(s, slab, "Not a valid slab page");
		return false;
	}
	unsigned int maxobj = order_objects(slab_order(slab), s->size);
	if (slab_objects(slab) > maxobj) {
		slab_err(s, slab, "objects %u > max %u", slab_objects(slab), maxobj);
		return false;
	}
	if (slab_inuse(slab) > slab_objects(slab)) {
		slab_err(s, slab, "inuse %u > max %u", slab_inuse(slab), slab_objects(slab));
		return false;
	}
	if (slab_frozen(slab)) {
		slab_err(s, slab, "Slab disabled since SLUB metadata consistency check failed");
		return false;
	}
	slab_pad_check(s, slab);
	return true;
}

void set_counters(struct slab *slab, unsigned int inuse, unsigned int objects, bool frozen)
{
	slab->counters = counters_pack({inuse, objects, frozen});
}

bool on_freelist(struct kmem_cache *s, struct slab *slab, void *search)
{
	int nr = 0;
	void *fp = slab->freelist;
	void *object = nullptr;
	unsigned int objects = slab_objects(slab);

	while (fp && nr <= static_cast<int>(objects)) {
		if (fp == search)
			return true;
		if (!check_valid_pointer(s, slab, fp)) {
			if (object) {
				object_err(s, slab, static_cast<u8 *>(object), "Freechain corrupt");
				set_freepointer(s, object, nullptr);
			} else {
				slab_err(s, slab, "Freepointer corrupt");
				slab->freelist = nullptr;
				set_counters(slab, objects, objects, slab_frozen(slab));
				slab_fix(s, "Freelist cleared");
				return false;
			}
			break;
		}
		object = fp;
		fp = get_freepointer(s, object);
		nr++;
	}

	unsigned int max_objects = min<unsigned int>(order_objects(slab_order(slab), s->size),
						     MAX_OBJS_PER_PAGE);
	if (objects != max_objects) {
		slab_err(s, slab, "Wrong number of objects. Found %d but should be %d", objects,
			 max_objects);
		objects = max_objects;
		set_counters(slab, slab_inuse(slab), objects, slab_frozen(slab));
		slab_fix(s, "Number of objects adjusted");
	}
	if (slab_inuse(slab) != objects - nr) {
		slab_err(s, slab, "Wrong object count. Counter is %d but counted were %d",
			 slab_inuse(slab), objects - nr);
		set_counters(slab, objects - nr, objects, slab_frozen(slab));
		slab_fix(s, "Object count adjusted");
	}
	return search == nullptr;
}

void trace(struct kmem_cache *s, struct slab *slab, void *object, int alloc)
{
	if (!(s->flags & SLAB_TRACE))
		return;
	pr_info("TRACE %s %s 0x%p inuse=%d fp=0x%p\n", s->name, alloc ? "alloc" : "free", object,
		slab_inuse(slab), slab->freelist);
	if (!alloc)
		print_section(KERN_INFO, "Object ", object, s->object_size);
	dump_stack();
}

void set_track_update(struct kmem_cache *s, void *object, enum track_item alloc,
		      unsigned long addr, depot_stack_handle_t handle)
{
	struct track *p = get_track(s, object, alloc);
	p->addr = addr;
	p->handle = handle;
	p->cpu = raw_smp_processor_id();
	p->pid = current->pid;
	p->when = jiffies;
}

depot_stack_handle_t set_track_prepare(gfp_t)
{
	/* CALL SITE: stack_trace_save() and stack_depot_save() once the stack depot exists. */
	return 0;
}

void set_track(struct kmem_cache *s, void *object, enum track_item alloc, unsigned long addr)
{
	set_track_update(s, object, alloc, addr, set_track_prepare(GFP_NOWAIT));
}

void init_tracking(struct kmem_cache *s, void *object)
{
	if (!(s->flags & SLAB_STORE_USER))
		return;
	memset(get_track(s, object, TRACK_ALLOC), 0, 2 * sizeof(struct track));
}

void setup_object_debug(struct kmem_cache *s, void *object)
{
	if (!kmem_cache_debug_flags(s, SLAB_STORE_USER | SLAB_RED_ZONE | __OBJECT_POISON))
		return;
	init_object(s, object, SLUB_RED_INACTIVE);
	init_tracking(s, object);
}

bool alloc_consistency_checks(struct kmem_cache *s, struct slab *slab, void *object)
{
	if (!check_slab(s, slab))
		return false;
	if (!check_valid_pointer(s, slab, object)) {
		object_err(s, slab, static_cast<u8 *>(object), "Freelist Pointer check fails");
		return false;
	}
	if (!check_object(s, slab, object, SLUB_RED_INACTIVE))
		return false;
	return true;
}

bool alloc_debug_processing(struct kmem_cache *s, struct slab *slab, void *object, int orig_size)
{
	if (s->flags & SLAB_CONSISTENCY_CHECKS) {
		if (!alloc_consistency_checks(s, slab, object)) {
			if (PageSlab(slab_page(slab))) {
				slab_fix(s, "Marking all objects used");
				slab->freelist = nullptr;
				set_counters(slab, slab_objects(slab), slab_objects(slab), true);
			}
			return false;
		}
	}
	trace(s, slab, object, 1);
	set_orig_size(s, object, orig_size);
	init_object(s, object, SLUB_RED_ACTIVE);
	return true;
}

bool free_consistency_checks(struct kmem_cache *s, struct slab *slab, void *object)
{
	if (!check_valid_pointer(s, slab, object)) {
		slab_err(s, slab, "Invalid object pointer 0x%p", object);
		return false;
	}
	if (on_freelist(s, slab, object)) {
		object_err(s, slab, static_cast<u8 *>(object), "Object already free");
		return false;
	}
	if (!check_object(s, slab, object, SLUB_RED_ACTIVE))
		return false;
	if (unlikely(s != slab->slab_cache)) {
		if (!PageSlab(slab_page(slab))) {
			slab_err(s, slab, "Attempt to free object(0x%p) outside of slab", object);
		} else if (!slab->slab_cache) {
			pr_err("SLUB <none>: no slab for object 0x%p.\n", object);
			dump_stack();
		} else {
			object_err(s, slab, static_cast<u8 *>(object), "page slab pointer corrupt.");
		}
		return false;
	}
	return true;
}

/* Runs with the node's list_lock held. Returns the objects to free, 0 to
 * free nothing. */
int free_debug_processing(struct kmem_cache *s, struct slab *slab, void *head, void *tail,
			  int cnt, unsigned long addr, depot_stack_handle_t handle)
{
	void *object = head;
	int found = 0;
	bool ok = false;

	if (s->flags & SLAB_CONSISTENCY_CHECKS) {
		if (!check_slab(s, slab))
			goto out;
	}
	if (static_cast<int>(slab_inuse(slab)) < cnt) {
		slab_err(s, slab, "Slab has %d allocated objects but %d are to be freed\n",
			 slab_inuse(slab), cnt);
		goto out;
	}

next_object:
	if (s->flags & SLAB_CONSISTENCY_CHECKS) {
		if (!free_consistency_checks(s, slab, object))
			goto out;
	}
	if (s->flags & SLAB_STORE_USER)
		set_track_update(s, object, TRACK_FREE, addr, handle);
	trace(s, slab, object, 0);
	init_object(s, object, SLUB_RED_INACTIVE);
	found++;
	if (object != tail && found < cnt) {
		object = get_freepointer(s, object);
		goto next_object;
	}
	ok = true;

out:
	if (ok && found != cnt) {
		slab_err(s, slab, "Bulk free expected %d objects but found %d\n", cnt, found);
		cnt = found;
	}
	if (!ok) {
		slab_fix(s, "Object at 0x%p not freed", object);
		return 0;
	}
	return cnt;
}

/* ---- node lists ----------------------------------------------------------- */

inline void add_partial(struct kmem_cache_node *n, struct slab *slab, bool tail) REQUIRES(&n->list_lock)
{
	n->nr_partial++;
	if (tail)
		list_add_tail(&slab->slab_list, &n->partial);
	else
		list_add(&slab->slab_list, &n->partial);
}

inline void remove_partial(struct kmem_cache_node *n, struct slab *slab) REQUIRES(&n->list_lock)
{
	list_del(&slab->slab_list);
	n->nr_partial--;
}

inline void add_full(struct kmem_cache *s, struct kmem_cache_node *n, struct slab *slab)
	REQUIRES(&n->list_lock)
{
	if (s->flags & SLAB_STORE_USER)
		list_add(&slab->slab_list, &n->full);
}

inline void remove_full(struct kmem_cache *s, struct kmem_cache_node *n, struct slab *slab)
	REQUIRES(&n->list_lock)
{
	if (s->flags & SLAB_STORE_USER)
		list_del(&slab->slab_list);
}

inline void inc_slabs_node(struct kmem_cache *s, int node, int objects)
{
	struct kmem_cache_node *n = get_node(s, node);
	atomic_long_inc(&n->nr_slabs);
	atomic_long_add(objects, &n->total_objects);
}

inline void dec_slabs_node(struct kmem_cache *s, int node, int objects)
{
	struct kmem_cache_node *n = get_node(s, node);
	atomic_long_dec(&n->nr_slabs);
	atomic_long_sub(objects, &n->total_objects);
}

/* The node is not visible to anyone else yet: it starts from zero. */
void init_kmem_cache_node(struct kmem_cache_node *n)
{
	memset(n, 0, sizeof(*n));
	spin_lock_init(&n->list_lock);
	INIT_LIST_HEAD(&n->partial);
	atomic_long_set(&n->nr_slabs, 0);
	atomic_long_set(&n->total_objects, 0);
	INIT_LIST_HEAD(&n->full);
}

/* ---- slabs from and to the page allocator ------------------------------- */

struct slab *alloc_slab_page(gfp_t flags, int node, struct kmem_cache_order_objects oo)
{
	unsigned int order = oo_order(oo);
	struct page *page = __alloc_pages(flags, order, node < 0 ? 0 : node, nullptr);
	if (!page)
		return nullptr;

	/* Read before slab_cache overlays the word that carries it. */
	bool pfmemalloc = reinterpret_cast<unsigned long>(page->lru.next) == PAGE_PFMEMALLOC;
	struct slab *slab = page_slab(page);
	__page_flag_set(page, PG_slab);
	smp_wmb();
	if (pfmemalloc)
		__page_flag_set(page, PG_active);
	return slab;
}

void account_slab(struct slab *slab, int order, struct kmem_cache *s)
{
	/* CALL SITE: memcg_alloc_slab_cgroups() for SLAB_ACCOUNT caches once the
	 * memory controller exists. */
	mod_node_page_state(NODE_DATA(0),
			    (s->flags & SLAB_RECLAIM_ACCOUNT) ? NR_SLAB_RECLAIMABLE_B : NR_SLAB_UNRECLAIMABLE_B,
			    static_cast<long>(PAGE_SIZE << order));
}

void unaccount_slab(struct slab *slab, int order, struct kmem_cache *s)
{
	mod_node_page_state(NODE_DATA(0),
			    (s->flags & SLAB_RECLAIM_ACCOUNT) ? NR_SLAB_RECLAIMABLE_B : NR_SLAB_UNRECLAIMABLE_B,
			    -static_cast<long>(PAGE_SIZE << order));
}

void setup_object(struct kmem_cache *s, void *object)
{
	setup_object_debug(s, object);
	if (unlikely(s->ctor))
		s->ctor(object);
}

struct slab *allocate_slab(struct kmem_cache *s, gfp_t flags, int node)
{
	struct kmem_cache_order_objects oo = s->oo;

	flags &= gfp_allowed_mask;
	flags |= s->allocflags;

	gfp_t alloc_gfp = (flags | __GFP_NOWARN | __GFP_NORETRY) & ~__GFP_NOFAIL;
	if ((alloc_gfp & __GFP_DIRECT_RECLAIM) && oo_order(oo) > oo_order(s->min))
		alloc_gfp = (alloc_gfp | __GFP_NOMEMALLOC) & ~__GFP_RECLAIM;

	struct slab *slab = alloc_slab_page(alloc_gfp, node, oo);
	if (unlikely(!slab)) {
		oo = s->min;
		slab = alloc_slab_page(flags, node, oo);
		if (unlikely(!slab))
			return nullptr;
	}

	set_counters(slab, 0, oo_objects(oo), false);
	account_slab(slab, oo_order(oo), s);
	slab->slab_cache = s;

	u8 *start = static_cast<u8 *>(slab_address(slab));
	if (kmem_cache_debug_flags(s, SLAB_POISON))
		memset(start, POISON_INUSE, slab_size(slab));

	u8 *p = static_cast<u8 *>(fixup_red_left(s, start));
	unsigned int objects = oo_objects(oo);
	slab->freelist = p;
	for (unsigned int idx = 0; idx < objects; idx++) {
		setup_object(s, p);
		u8 *next = idx + 1 < objects ? p + s->size : nullptr;
		set_freepointer(s, p, next);
		p = next;
	}
	return slab;
}

struct slab *new_slab(struct kmem_cache *s, gfp_t flags, int node)
{
	if (unlikely(flags & GFP_SLAB_BUG_MASK))
		flags = kmalloc_fix_flags(flags);
	WARN_ON_ONCE(s->ctor && (flags & __GFP_ZERO));
	return allocate_slab(s, flags & GFP_SLAB_KEEP, node);
}

void __free_slab(struct kmem_cache *s, struct slab *slab)
{
	struct page *page = slab_page(slab);
	unsigned int order = slab_order(slab);

	__page_flag_clear(page, PG_active);
	page->mapping = nullptr;
	smp_wmb();
	__page_flag_clear(page, PG_slab);
	/* CALL SITE: current->reclaim_state->reclaimed += 1 << order once reclaim exists. */
	unaccount_slab(slab, order, s);
	__free_pages(page, order);
}

static void rcu_free_slab(struct rcu_head *h)
{
	struct slab *slab = container_of(h, struct slab, callback_head);

	__free_slab(slab->slab_cache, slab);
}

void free_slab(struct kmem_cache *s, struct slab *slab)
{
	if (kmem_cache_debug_flags(s, SLAB_CONSISTENCY_CHECKS)) {
		slab_pad_check(s, slab);
		u8 *p = static_cast<u8 *>(fixup_red_left(s, slab_address(slab)));
		for (unsigned int i = 0; i < slab_objects(slab); i++, p += s->size)
			check_object(s, slab, p, SLUB_RED_INACTIVE);
	}
	/* A type-safe cache's slab stays a slab of its type until readers
	 * that may still look at its objects are done. */
	if (unlikely(s->flags & SLAB_TYPESAFE_BY_RCU))
		call_rcu(&slab->callback_head, rcu_free_slab);
	else
		__free_slab(s, slab);
}

void discard_slab(struct kmem_cache *s, struct slab *slab)
{
	dec_slabs_node(s, 0, slab_objects(slab));
	free_slab(s, slab);
}

/* ---- CPU slabs ------------------------------------------------------------ */

/* Gives the CPU slab back to the node together with the CPU freelist that
 * went with it. */
/* Takes the node's list lock only on the paths that need it, decided inside
 * the retry loop: not checked by the thread-safety analysis. */
void deactivate_slab(struct kmem_cache *s, struct slab *slab, void *freelist) NO_THREAD_SAFETY_ANALYSIS
{
	struct kmem_cache_node *n = get_node(s, 0);
	bool tail = slab->freelist != nullptr;
	void *freelist_tail = nullptr;
	int free_delta = 0;
	unsigned long flags = 0;

	/* Count the CPU freelist and find its last object. */
	void *freelist_iter = freelist;
	while (freelist_iter) {
		void *nextfree = get_freepointer(s, freelist_iter);
		if (kmem_cache_debug_flags(s, SLAB_CONSISTENCY_CHECKS) &&
		    !check_valid_pointer(s, slab, nextfree)) {
			object_err(s, slab, static_cast<u8 *>(freelist_iter), "Freechain corrupt");
			slab_fix(s, "Isolate corrupted freechain");
			break;
		}
		freelist_tail = freelist_iter;
		free_delta++;
		freelist_iter = nextfree;
	}

	for (;;) {
		void *old_freelist = READ_ONCE(slab->freelist);
		unsigned long old_counters = READ_ONCE(slab->counters);
		slab_counters c = counters_unpack(old_counters);
		void *new_freelist;
		if (freelist_tail) {
			c.inuse -= free_delta;
			set_freepointer(s, freelist_tail, old_freelist);
			new_freelist = freelist;
		} else {
			new_freelist = old_freelist;
		}
		c.frozen = false;

		enum { M_FREE, M_PARTIAL, M_FULL } mode;
		bool locked = false;
		if (!c.inuse && n->nr_partial >= s->min_partial) {
			mode = M_FREE;
		} else if (new_freelist) {
			mode = M_PARTIAL;
			spin_lock_irqsave(&n->list_lock, flags);
			locked = true;
		} else {
			mode = M_FULL;
		}

		if (!slab_update_freelist(slab, old_freelist, old_counters, new_freelist,
					  counters_pack(c))) {
			if (locked)
				spin_unlock_irqrestore(&n->list_lock, flags);
			continue;
		}

		if (mode == M_PARTIAL) {
			add_partial(n, slab, tail);
			spin_unlock_irqrestore(&n->list_lock, flags);
		} else if (mode == M_FREE) {
			discard_slab(s, slab);
		}
		return;
	}
}

/* Unfreezes a chain of CPU partial slabs onto the node. Interrupts off. */
void __unfreeze_partials(struct kmem_cache *s, struct slab *partial_slab)
{
	struct kmem_cache_node *n = get_node(s, 0);
	struct slab *slab_to_discard = nullptr;
	unsigned long flags = 0;

	if (!partial_slab)
		return;
	spin_lock_irqsave(&n->list_lock, flags);
	while (partial_slab) {
		struct slab *slab = partial_slab;
		partial_slab = slab->next;

		unsigned long old_counters;
		void *old_freelist;
		slab_counters c;
		do {
			old_freelist = slab->freelist;
			old_counters = slab->counters;
			c = counters_unpack(old_counters);
			c.frozen = false;
		} while (!__slab_update_freelist(slab, old_freelist, old_counters, old_freelist,
						 counters_pack(c)));

		if (unlikely(!c.inuse && n->nr_partial >= s->min_partial)) {
			slab->next = slab_to_discard;
			slab_to_discard = slab;
		} else {
			add_partial(n, slab, true);
		}
	}
	spin_unlock_irqrestore(&n->list_lock, flags);

	while (slab_to_discard) {
		struct slab *slab = slab_to_discard;
		slab_to_discard = slab_to_discard->next;
		discard_slab(s, slab);
	}
}

void put_cpu_partial(struct kmem_cache *s, struct slab *slab, int drain)
{
	struct slab *slab_to_unfreeze = nullptr;
	unsigned long flags;
	int slabs = 0;

	local_irq_save(flags);
	struct kmem_cache_cpu *c = raw_cpu_slab(s);
	struct slab *oldslab = c->partial;
	if (oldslab) {
		if (drain && oldslab->slabs >= static_cast<int>(s->cpu_partial_slabs)) {
			slab_to_unfreeze = oldslab;
			oldslab = nullptr;
		} else {
			slabs = oldslab->slabs;
		}
	}
	slabs++;
	slab->slabs = slabs;
	slab->next = oldslab;
	c->partial = slab;
	local_irq_restore(flags);

	if (slab_to_unfreeze)
		__unfreeze_partials(s, slab_to_unfreeze);
}

/* Takes the whole freelist of the CPU's frozen slab. Interrupts off. */
void *get_freelist(struct kmem_cache *s, struct slab *slab)
{
	void *freelist;
	unsigned long counters;
	slab_counters c;
	do {
		freelist = slab->freelist;
		counters = slab->counters;
		c = counters_unpack(counters);
		c.inuse = c.objects;
		c.frozen = freelist != nullptr;
	} while (!__slab_update_freelist(slab, freelist, counters, nullptr, counters_pack(c)));
	return freelist;
}

/* Freezes a node partial slab for this CPU (list_lock held). */
void *acquire_slab(struct kmem_cache *s, struct kmem_cache_node *n, struct slab *slab, bool mode)
	REQUIRES(&n->list_lock)
{
	void *freelist = slab->freelist;
	unsigned long counters = slab->counters;
	slab_counters c = counters_unpack(counters);
	void *new_freelist = freelist;
	if (mode) {
		c.inuse = c.objects;
		new_freelist = nullptr;
	}
	c.frozen = true;
	if (!__slab_update_freelist(slab, freelist, counters, new_freelist, counters_pack(c)))
		return nullptr;
	remove_partial(n, slab);
	WARN_ON(!freelist);
	return freelist;
}

void *alloc_single_from_partial(struct kmem_cache *s, struct kmem_cache_node *n,
				struct slab *slab, int orig_size) REQUIRES(&n->list_lock)
{
	void *object = slab->freelist;
	slab->freelist = get_freepointer(s, object);
	slab->counters += 1u << 16;

	if (!alloc_debug_processing(s, slab, object, orig_size)) {
		if (PageSlab(slab_page(slab)))
			remove_partial(n, slab);
		return nullptr;
	}
	if (slab_inuse(slab) == slab_objects(slab)) {
		remove_partial(n, slab);
		add_full(s, n, slab);
	}
	return object;
}

void *alloc_single_from_new_slab(struct kmem_cache *s, struct slab *slab, int orig_size)
{
	struct kmem_cache_node *n = get_node(s, 0);
	void *object = slab->freelist;
	unsigned long flags;

	slab->freelist = get_freepointer(s, object);
	set_counters(slab, 1, slab_objects(slab), false);
	if (!alloc_debug_processing(s, slab, object, orig_size))
		return nullptr;

	spin_lock_irqsave(&n->list_lock, flags);
	if (slab_inuse(slab) == slab_objects(slab))
		add_full(s, n, slab);
	else
		add_partial(n, slab, false);
	inc_slabs_node(s, 0, slab_objects(slab));
	spin_unlock_irqrestore(&n->list_lock, flags);
	return object;
}

struct partial_context {
	struct slab **slab;
	gfp_t flags;
	unsigned int orig_size;
};

void *get_partial_node(struct kmem_cache *s, struct kmem_cache_node *n, struct partial_context *pc)
{
	void *object = nullptr;
	unsigned int partial_slabs = 0;
	unsigned long flags;

	/* Unlocked: a slab added meanwhile is found next time. */
	if (!n || !data_race(n->nr_partial))
		return nullptr;

	spin_lock_irqsave(&n->list_lock, flags);
	struct slab *slab, *slab2;
	list_for_each_entry_safe(slab, slab2, &n->partial, slab_list) {
		if (!pfmemalloc_match(slab, pc->flags))
			continue;
		if (kmem_cache_debug(s)) {
			object = alloc_single_from_partial(s, n, slab, pc->orig_size);
			if (object)
				break;
			continue;
		}
		void *t = acquire_slab(s, n, slab, object == nullptr);
		if (!t)
			break;
		if (!object) {
			*pc->slab = slab;
			object = t;
		} else {
			put_cpu_partial(s, slab, 0);
			partial_slabs++;
		}
		if (!kmem_cache_has_cpu_partial(s) || partial_slabs > s->cpu_partial_slabs / 2)
			break;
	}
	spin_unlock_irqrestore(&n->list_lock, flags);
	return object;
}

void slab_out_of_memory(struct kmem_cache *s, gfp_t gfpflags, int nid)
{
	if ((gfpflags & __GFP_NOWARN) || !__ratelimit(&slub_oom_rs))
		return;

	pr_warn("SLUB: Unable to allocate memory on node %d, gfp=%#x(%#x)\n", nid, gfpflags, gfpflags);
	pr_warn("  cache: %s, object size: %u, buffer size: %u, default order: %u, min order: %u\n",
		s->name, s->object_size, s->size, oo_order(s->oo), oo_order(s->min));
	if (oo_order(s->min) > order_for(s->object_size))
		pr_warn("  %s debugging increased min order, use slub_debug=O to disable.\n", s->name);

	struct kmem_cache_node *n = get_node(s, 0);
	unsigned long nr_free = 0, flags;
	spin_lock_irqsave(&n->list_lock, flags);
	struct slab *slab;
	list_for_each_entry(slab, &n->partial, slab_list)
		nr_free += slab_objects(slab) - slab_inuse(slab);
	spin_unlock_irqrestore(&n->list_lock, flags);
	pr_warn("  node %d: slabs: %ld, objs: %ld, free: %ld\n", 0, atomic_long_read(&n->nr_slabs),
		atomic_long_read(&n->total_objects), nr_free);
}

/* The slow path, preemption disabled. */
void *___slab_alloc(struct kmem_cache *s, gfp_t gfpflags, int node, unsigned long addr,
		    struct kmem_cache_cpu *c, unsigned int orig_size)
{
	void *freelist;
	struct slab *slab;
	unsigned long flags;
	struct partial_context pc;

reread_slab:
	slab = READ_ONCE(c->slab);
	if (!slab)
		goto new_slab;
redo:
	if (unlikely(!pfmemalloc_match(slab, gfpflags)))
		goto deactivate_slab;

	local_irq_save(flags);
	if (unlikely(slab != c->slab)) {
		local_irq_restore(flags);
		goto reread_slab;
	}
	freelist = c->freelist;
	if (freelist)
		goto load_freelist;

	freelist = get_freelist(s, slab);
	if (!freelist) {
		c->slab = nullptr;
		c->freelist = nullptr;
		c->tid = next_tid(c->tid);
		local_irq_restore(flags);
		goto new_slab;
	}

load_freelist:
	/* Interrupts are off: the CPU record is ours. */
	WRITE_ONCE(c->freelist, static_cast<void **>(get_freepointer(s, freelist)));
	c->tid = next_tid(c->tid);
	local_irq_restore(flags);
	return freelist;

deactivate_slab:
	local_irq_save(flags);
	if (slab != c->slab) {
		local_irq_restore(flags);
		goto reread_slab;
	}
	freelist = c->freelist;
	c->slab = nullptr;
	WRITE_ONCE(c->freelist, nullptr);
	c->tid = next_tid(c->tid);
	local_irq_restore(flags);
	deactivate_slab(s, slab, freelist);

new_slab:
	while (READ_ONCE(c->partial)) {
		local_irq_save(flags);
		if (unlikely(c->slab)) {
			local_irq_restore(flags);
			goto reread_slab;
		}
		if (unlikely(!c->partial)) {
			local_irq_restore(flags);
			break;
		}
		slab = c->partial;
		c->partial = slab->next;
		c->slab = slab;
		WRITE_ONCE(c->freelist, nullptr);
		c->tid = next_tid(c->tid);
		local_irq_restore(flags);
		goto redo;
	}

new_objects:
	pc.flags = gfpflags;
	pc.slab = &slab;
	pc.orig_size = orig_size;
	freelist = get_partial_node(s, get_node(s, node), &pc);
	if (freelist) {
		if (kmem_cache_debug(s))
			goto debug_track;
		goto check_new_slab;
	}

	preempt_enable();
	slab = new_slab(s, gfpflags, node);
	preempt_disable();
	c = raw_cpu_slab(s);

	if (unlikely(!slab)) {
		slab_out_of_memory(s, gfpflags, node);
		return nullptr;
	}

	if (kmem_cache_debug(s)) {
		freelist = alloc_single_from_new_slab(s, slab, orig_size);
		if (unlikely(!freelist))
			goto new_objects;
		goto debug_track;
	}

	freelist = slab->freelist;
	slab->freelist = nullptr;
	set_counters(slab, slab_objects(slab), slab_objects(slab), true);
	inc_slabs_node(s, 0, slab_objects(slab));

check_new_slab:
	if (unlikely(!pfmemalloc_match(slab, gfpflags))) {
		deactivate_slab(s, slab, get_freepointer(s, freelist));
		return freelist;
	}

retry_load_slab:
	local_irq_save(flags);
	if (unlikely(c->slab)) {
		void *flush_freelist = c->freelist;
		struct slab *flush_slab = c->slab;
		c->slab = nullptr;
		WRITE_ONCE(c->freelist, nullptr);
		c->tid = next_tid(c->tid);
		local_irq_restore(flags);
		deactivate_slab(s, flush_slab, flush_freelist);
		goto retry_load_slab;
	}
	c->slab = slab;
	goto load_freelist;

debug_track:
	if (s->flags & SLAB_STORE_USER)
		set_track(s, freelist, TRACK_ALLOC, addr);
	return freelist;
}

noinline void *__slab_alloc(struct kmem_cache *s, gfp_t gfpflags, int node,
					     unsigned long addr, unsigned int orig_size)
{
	preempt_disable();
	void *p = ___slab_alloc(s, gfpflags, node, addr, raw_cpu_slab(s), orig_size);
	preempt_enable();
	return p;
}

inline bool slab_want_init_on_alloc(gfp_t flags, struct kmem_cache *c)
{
	if (unlikely(init_on_alloc)) {
		if (c->ctor)
			return false;
		if (c->flags & (SLAB_TYPESAFE_BY_RCU | SLAB_POISON))
			return flags & __GFP_ZERO;
		return true;
	}
	return flags & __GFP_ZERO;
}

inline bool slab_want_init_on_free(struct kmem_cache *c)
{
	if (unlikely(init_on_free))
		return !(c->ctor || (c->flags & (SLAB_TYPESAFE_BY_RCU | SLAB_POISON)));
	return false;
}

noinline void slab_post_alloc_init(struct kmem_cache *s, void *object, gfp_t flags,
						    unsigned int orig_size)
{
	if (unlikely(init_on_free) && !s->ctor && !(s->flags & (SLAB_TYPESAFE_BY_RCU | SLAB_POISON)) &&
	    s->offset < s->inuse)
		set_freepointer(s, object, nullptr);
	if (slab_want_init_on_alloc(flags, s)) {
		unsigned int zero_size = slub_debug_orig_size(s) ? orig_size : s->object_size;
		memset(object, 0, zero_size);
	}
}

/* Every single-object allocation: the CPU freelist first. */
__always_inline void *slab_alloc_node(struct kmem_cache *s, gfp_t gfpflags, int node,
				      unsigned long addr, unsigned int orig_size)
{
	/* CALL SITE: memcg_slab_pre_alloc_hook() once the memory controller exists.
	 * should_failslab is not asked: without fault injection it never fails. */
	void *object = slab_alloc_fast(s);
	if (unlikely(!object)) {
		object = __slab_alloc(s, gfpflags, node, addr, orig_size);
		if (unlikely(!object))
			return nullptr;
	}
	if (unlikely((gfpflags & __GFP_ZERO) || init_on_alloc || init_on_free))
		slab_post_alloc_init(s, object, gfpflags, orig_size);
	return object;
}

/* ---- freeing -------------------------------------------------------------- */

void free_to_partial_list(struct kmem_cache *s, struct slab *slab, void *head, void *tail,
			  int bulk_cnt, unsigned long addr)
{
	struct kmem_cache_node *n = get_node(s, 0);
	struct slab *slab_free = nullptr;
	int cnt = bulk_cnt;
	unsigned long flags;
	depot_stack_handle_t handle = 0;

	if (s->flags & SLAB_STORE_USER)
		handle = set_track_prepare(__GFP_NOWARN);

	spin_lock_irqsave(&n->list_lock, flags);
	cnt = free_debug_processing(s, slab, head, tail, cnt, addr, handle);
	if (cnt) {
		void *prior = slab->freelist;
		set_counters(slab, slab_inuse(slab) - cnt, slab_objects(slab), slab_frozen(slab));
		set_freepointer(s, tail, prior);
		slab->freelist = head;

		if (!slab_inuse(slab) && n->nr_partial >= s->min_partial)
			slab_free = slab;

		if (!prior) {
			remove_full(s, n, slab);
			if (!slab_free)
				add_partial(n, slab, true);
		} else if (slab_free) {
			remove_partial(n, slab);
		}
	}
	if (slab_free)
		dec_slabs_node(s, 0, slab_objects(slab_free));
	spin_unlock_irqrestore(&n->list_lock, flags);

	if (slab_free)
		free_slab(s, slab_free);
}

/* As deactivate_slab, the list lock is held only on some paths out of the
 * retry loop: not checked by the thread-safety analysis. */
void __slab_free(struct kmem_cache *s, struct slab *slab, void *head, void *tail, int cnt,
		 unsigned long addr) NO_THREAD_SAFETY_ANALYSIS /* the list lock is held on some paths only */
{
	struct kmem_cache_node *n = nullptr;
	unsigned long flags = 0;
	void *prior;
	bool was_frozen;
	slab_counters c;

	if (kmem_cache_debug(s)) {
		free_to_partial_list(s, slab, head, tail, cnt, addr);
		return;
	}

	unsigned long counters;
	for (;;) {
		if (unlikely(n)) {
			spin_unlock_irqrestore(&n->list_lock, flags);
			n = nullptr;
		}
		prior = slab->freelist;
		counters = slab->counters;
		set_freepointer(s, tail, prior);
		c = counters_unpack(counters);
		was_frozen = c.frozen;
		c.inuse -= cnt;
		if ((!c.inuse || !prior) && !was_frozen) {
			if (kmem_cache_has_cpu_partial(s) && !prior)
				c.frozen = true;
			else {
				n = get_node(s, 0);
				spin_lock_irqsave(&n->list_lock, flags);
			}
		}
		if (slab_update_freelist(slab, prior, counters, head, counters_pack(c)))
			break;
	}

	if (likely(!n)) {
		if (c.frozen && !was_frozen)
			put_cpu_partial(s, slab, 1);
		return;
	}

	if (unlikely(!c.inuse && n->nr_partial >= s->min_partial)) {
		if (prior)
			remove_partial(n, slab);
		else
			remove_full(s, n, slab);
		spin_unlock_irqrestore(&n->list_lock, flags);
		discard_slab(s, slab);
		return;
	}
	if (!kmem_cache_has_cpu_partial(s) && unlikely(!prior)) {
		remove_full(s, n, slab);
		add_partial(n, slab, true);
	}
	spin_unlock_irqrestore(&n->list_lock, flags);
}

/* Zeroes objects for init-on-free. Returns false if nothing is left to free. */
noinline void slab_free_init(struct kmem_cache *s, void *head, void *tail, int cnt)
{
	void *object = head;
	int left = cnt;
	while (object && left--) {
		void *next = get_freepointer(s, object);
		unsigned int rsize = (s->flags & SLAB_RED_ZONE) ? s->red_left_pad : 0;
		unsigned int orig = slub_debug_orig_size(s) ? get_orig_size(s, object) : s->object_size;
		memset(object, 0, orig);
		memset(static_cast<u8 *>(object) + get_info_end(s), 0, s->size - get_info_end(s) - rsize);
		if (slub_debug_orig_size(s))
			set_orig_size(s, object, orig);
		if (object == tail)
			break;
		set_freepointer(s, object, next);
		object = next;
	}
}

__always_inline void do_slab_free(struct kmem_cache *s, struct slab *slab, void *head, void *tail,
				  int cnt, unsigned long addr)
{
	void *tail_obj = tail ? tail : head;
	if (unlikely(!slab_free_fast(s, slab, head, tail_obj)))
		__slab_free(s, slab, head, tail_obj, cnt, addr);
}

__always_inline void slab_free(struct kmem_cache *s, struct slab *slab, void *head, void *tail,
			       int cnt, unsigned long addr)
{
	/* CALL SITE: memcg_slab_free_hook() once the memory controller exists. */
	if (unlikely(slab_want_init_on_free(s)))
		slab_free_init(s, head, tail ? tail : head, cnt);
	do_slab_free(s, slab, head, tail, cnt, addr);
}

/* ---- sizing ---------------------------------------------------------------- */

unsigned int calc_slab_order(unsigned int size, unsigned int min_objects, unsigned int max_order,
			     unsigned int fract_leftover)
{
	unsigned int min_order = slub_min_order;

	if (order_objects(min_order, size) > MAX_OBJS_PER_PAGE)
		return order_for(static_cast<unsigned long>(size) * MAX_OBJS_PER_PAGE) - 1;

	unsigned int order = max(min_order, order_for(static_cast<unsigned long>(min_objects) * size));
	for (; order <= max_order; order++) {
		unsigned long slab_size = PAGE_SIZE << order;
		unsigned long rem = slab_size % size;
		if (rem <= slab_size / fract_leftover)
			break;
	}
	return order;
}

int calculate_order(unsigned int size)
{
	unsigned int min_objects = slub_min_objects;
	if (!min_objects) {
		unsigned int nr_cpus = num_present_cpus();
		if (nr_cpus <= 1)
			nr_cpus = nr_cpu_ids;
		min_objects = 4 * (fls(nr_cpus) + 1);
	}
	unsigned int max_objects = order_objects(slub_max_order, size);
	min_objects = min(min_objects, max_objects);

	while (min_objects > 1) {
		for (unsigned int fraction = 16; fraction >= 4; fraction /= 2) {
			unsigned int order = calc_slab_order(size, min_objects, slub_max_order, fraction);
			if (order <= slub_max_order)
				return static_cast<int>(order);
		}
		min_objects--;
	}

	unsigned int order = calc_slab_order(size, 1, slub_max_order, 1);
	if (order <= slub_max_order)
		return static_cast<int>(order);
	order = calc_slab_order(size, 1, MAX_ORDER, 1);
	if (order <= MAX_ORDER)
		return static_cast<int>(order);
	return -ENOSYS;
}

int calculate_sizes(struct kmem_cache *s)
{
	slab_flags_t flags = s->flags;
	unsigned int size = ALIGN(s->object_size, sizeof(void *));

	if ((flags & SLAB_POISON) && !(flags & SLAB_TYPESAFE_BY_RCU) && !s->ctor)
		s->flags |= __OBJECT_POISON;
	else
		s->flags &= ~__OBJECT_POISON;

	if ((flags & SLAB_RED_ZONE) && size == s->object_size)
		size += sizeof(void *);
	s->inuse = size;

	if ((slub_debug_enabled && (flags & SLAB_STORE_USER) && (flags & SLAB_KMALLOC)) ||
	    (flags & (SLAB_TYPESAFE_BY_RCU | SLAB_POISON)) ||
	    ((flags & SLAB_RED_ZONE) && s->object_size < sizeof(void *)) || s->ctor) {
		s->offset = size;
		size += sizeof(void *);
	} else {
		s->offset = ALIGN_DOWN(s->object_size / 2, sizeof(void *));
	}

	if (flags & SLAB_STORE_USER) {
		size += 2 * sizeof(struct track);
		if (flags & SLAB_KMALLOC)
			size += sizeof(unsigned int);
	}
	if (flags & SLAB_RED_ZONE) {
		size += sizeof(void *);
		s->red_left_pad = ALIGN(static_cast<unsigned int>(sizeof(void *)), s->align);
		size += s->red_left_pad;
	}

	size = ALIGN(size, s->align);
	s->size = size;
	s->reciprocal_size = reciprocal_value(size);

	int order = calculate_order(size);
	if (order < 0)
		return 0;

	s->allocflags = 0;
	if (order)
		s->allocflags |= __GFP_COMP;
	if (s->flags & SLAB_CACHE_DMA)
		s->allocflags |= GFP_DMA;
	if (s->flags & SLAB_CACHE_DMA32)
		s->allocflags |= GFP_DMA32;
	if (s->flags & SLAB_RECLAIM_ACCOUNT)
		s->allocflags |= __GFP_RECLAIMABLE;

	s->oo = oo_make(order, order_objects(order, size));
	unsigned int min_order = order_for(size);
	s->min = oo_make(min_order, order_objects(min_order, size));
	return !!oo_objects(s->oo);
}

void set_cpu_partial(struct kmem_cache *s)
{
	unsigned int nr_objects;
	if (kmem_cache_debug(s))
		nr_objects = 0;
	else if (s->size >= PAGE_SIZE)
		nr_objects = 6;
	else if (s->size >= 1024)
		nr_objects = 24;
	else if (s->size >= 256)
		nr_objects = 52;
	else
		nr_objects = 120;
	s->cpu_partial = nr_objects;
	s->cpu_partial_slabs = DIV_ROUND_UP(nr_objects * 2, oo_objects(s->oo));
}

/* Start-up: the node is not visible to anyone else yet, so its lists are
 * filled without the lock; not checked by the thread-safety analysis. */
void early_kmem_cache_node_alloc(int node) NO_THREAD_SAFETY_ANALYSIS
{
	BUG_ON(kmem_cache_node->size < sizeof(struct kmem_cache_node));

	struct slab *slab = new_slab(kmem_cache_node, GFP_NOWAIT, node);
	if (!slab)
		panic("SLUB: Unable to allocate memory from node %d\n", node);

	auto *n = static_cast<struct kmem_cache_node *>(slab->freelist);
	if (kmem_cache_debug_flags(kmem_cache_node, SLAB_RED_ZONE | SLAB_POISON | SLAB_STORE_USER)) {
		init_object(kmem_cache_node, n, SLUB_RED_ACTIVE);
		init_tracking(kmem_cache_node, n);
	}
	slab->freelist = get_freepointer(kmem_cache_node, n);
	set_counters(slab, 1, slab_objects(slab), false);
	kmem_cache_node->node[0] = n;
	init_kmem_cache_node(n);
	inc_slabs_node(kmem_cache_node, node, slab_objects(slab));
	add_partial(n, slab, false);
}

int init_kmem_cache_nodes(struct kmem_cache *s)
{
	if (slab_state == DOWN) {
		early_kmem_cache_node_alloc(0);
		return 1;
	}
	auto *n = static_cast<struct kmem_cache_node *>(kmem_cache_alloc(kmem_cache_node, GFP_KERNEL));
	if (!n)
		return 0;
	init_kmem_cache_node(n);
	s->node[0] = n;
	return 1;
}

int alloc_kmem_cache_cpus(struct kmem_cache *s)
{
	/* The records live in the cache itself (see struct kmem_cache), not in
	 * a per-CPU area from __alloc_percpu. */
	s->cpu_slab = s->cpu_slab_area;
	memset(s->cpu_slab_area, 0, sizeof(s->cpu_slab_area));
	for (int cpu = 0; cpu < NR_CPUS; cpu++)
		s->cpu_slab[cpu].tid = static_cast<unsigned long>(cpu);
	return 1;
}

int kmem_cache_open(struct kmem_cache *s, slab_flags_t flags)
{
	s->flags = kmem_cache_flags(s->size, flags, s->name);
	if (!calculate_sizes(s))
		goto error;
	if (disable_higher_order_debug) {
		if (order_for(s->size) > order_for(s->object_size)) {
			s->flags &= ~SLAB_METADATA_FLAGS;
			s->offset = 0;
			if (!calculate_sizes(s))
				goto error;
		}
	}

	s->min_partial = clamp<unsigned long>(static_cast<unsigned long>(fls(s->size) - 1) / 2, 5, 10);
	set_cpu_partial(s);

	if (!init_kmem_cache_nodes(s))
		goto error;
	if (alloc_kmem_cache_cpus(s))
		return 0;
error:
	__kmem_cache_release(s);
	return -EINVAL;
}

/* ---- flushing, shrinking, shutdown ----------------------------------------- */

void flush_slab(struct kmem_cache *s, struct kmem_cache_cpu *c)
{
	unsigned long flags;
	local_irq_save(flags);
	struct slab *slab = c->slab;
	void *freelist = c->freelist;
	c->slab = nullptr;
	WRITE_ONCE(c->freelist, nullptr);
	c->tid = next_tid(c->tid);
	local_irq_restore(flags);
	if (slab)
		deactivate_slab(s, slab, freelist);
}

void unfreeze_partials(struct kmem_cache *s, struct kmem_cache_cpu *c)
{
	unsigned long flags;
	local_irq_save(flags);
	struct slab *partial_slab = c->partial;
	c->partial = nullptr;
	local_irq_restore(flags);
	if (partial_slab)
		__unfreeze_partials(s, partial_slab);
}

void __flush_cpu_slab(struct kmem_cache *s, int cpu)
{
	struct kmem_cache_cpu *c = s->cpu_slab + cpu;
	flush_slab(s, c);
	unfreeze_partials(s, c);
}

/* A CPU that went away leaves its slabs to the nodes. */
int slub_cpu_dead(unsigned int cpu)
{
	struct kmem_cache *s;

	mutex_guard guard(&slab_mutex);
	list_for_each_entry(s, &slab_caches, list)
		__flush_cpu_slab(s, static_cast<int>(cpu));
	return 0;
}

/* The queue the flushes of the CPUs' state run on; made late in start-up,
 * before which the flushes run here. */
constinit struct workqueue_struct *flushwq;

bool has_cpu_slab(int cpu, struct kmem_cache *s)
{
	struct kmem_cache_cpu *c = s->cpu_slab + cpu;

	return c->slab || c->partial;
}

} // namespace

/* A CPU's state of one cache goes back to the node on that CPU. */
DEFINE_PER_CPU(struct slub_flush_work, slub_flush);

extern "C" void flush_cpu_slab(struct work_struct *w)
{
	struct slub_flush_work *sfw = container_of(w, struct slub_flush_work, work);

	__flush_cpu_slab(sfw->s, static_cast<int>(smp_processor_id()));
}

namespace {

/* Every online CPU's state of the cache back to the node, each flushed on
 * its own CPU by a work item. */
void flush_all_cpus_locked(struct kmem_cache *s)
{
	unsigned int cpu;

	mutex_lock(&flush_lock);
	if (!flushwq) {
		for_each_online_cpu(cpu)
			if (has_cpu_slab(static_cast<int>(cpu), s))
				__flush_cpu_slab(s, static_cast<int>(cpu));
		mutex_unlock(&flush_lock);
		return;
	}
	for_each_online_cpu(cpu) {
		struct slub_flush_work *sfw = &per_cpu(slub_flush, cpu);

		if (!has_cpu_slab(static_cast<int>(cpu), s)) {
			sfw->skip = true;
			continue;
		}
		INIT_WORK(&sfw->work, flush_cpu_slab);
		sfw->skip = false;
		sfw->s = s;
		queue_work_on(static_cast<int>(cpu), flushwq, &sfw->work);
	}
	for_each_online_cpu(cpu) {
		struct slub_flush_work *sfw = &per_cpu(slub_flush, cpu);

		if (!sfw->skip)
			flush_work(&sfw->work);
	}
	mutex_unlock(&flush_lock);
}

void __fill_map(unsigned long *obj_map, struct kmem_cache *s, struct slab *slab)
{
	for (void *p = slab->freelist; p; p = get_freepointer(s, p))
		__set_bit(obj_to_index(s, slab, p), obj_map);
}

void list_slab_objects(struct kmem_cache *s, struct slab *slab, const char *text)
{
	u8 *addr = static_cast<u8 *>(slab_address(slab));

	slab_err(s, slab, text, s->name);
	spin_lock(&object_map_lock);
	memset(object_map, 0, BITS_TO_LONGS(slab_objects(slab)) * sizeof(unsigned long));
	__fill_map(object_map, s, slab);
	u8 *p = static_cast<u8 *>(fixup_red_left(s, addr));
	for (unsigned int i = 0; i < slab_objects(slab); i++, p += s->size) {
		if (!test_bit(obj_to_index(s, slab, p), object_map)) {
			pr_err("Object 0x%p @offset=%tu\n", p, p - addr);
			print_tracking(s, p);
		}
	}
	spin_unlock(&object_map_lock);
}

void free_partial(struct kmem_cache *s, struct kmem_cache_node *n)
{
	LIST_HEAD(discard);
	struct slab *slab, *h;

	spin_lock_irq(&n->list_lock);
	list_for_each_entry_safe(slab, h, &n->partial, slab_list) {
		if (!slab_inuse(slab)) {
			remove_partial(n, slab);
			list_add(&slab->slab_list, &discard);
		} else {
			list_slab_objects(s, slab, "Objects remaining in %s on __kmem_cache_shutdown()");
		}
	}
	spin_unlock_irq(&n->list_lock);

	list_for_each_entry_safe(slab, h, &discard, slab_list)
		discard_slab(s, slab);
}

constexpr int SHRINK_PROMOTE_MAX = 32;

/* ---- validation ------------------------------------------------------------ */

void validate_slab(struct kmem_cache *s, struct slab *slab, unsigned long *obj_map)
{
	if (!check_slab(s, slab) || !on_freelist(s, slab, nullptr))
		return;
	memset(obj_map, 0, BITS_TO_LONGS(slab_objects(slab)) * sizeof(unsigned long));
	__fill_map(obj_map, s, slab);
	u8 *p = static_cast<u8 *>(fixup_red_left(s, slab_address(slab)));
	for (unsigned int i = 0; i < slab_objects(slab); i++, p += s->size) {
		u8 val = test_bit(obj_to_index(s, slab, p), obj_map) ? SLUB_RED_INACTIVE : SLUB_RED_ACTIVE;
		if (!check_object(s, slab, p, val))
			break;
	}
}

/* ---- debugging flags from the boot option ---------------------------------- */

/* Parses one block of letters; returns where its cache list starts (or the
 * next block), with the block's flags in *flags. */
const char *parse_slub_debug_flags(const char *str, slab_flags_t *flags, const char **slabs,
				   bool init)
{
	bool higher_order_disable = false;

	while (*str && *str == ';')
		str++;
	if (*str == ',') {
		*flags = SLUB_DEFAULT_DEBUG;
		goto check_slabs;
	}
	*flags = 0;
	for (; *str && *str != ',' && *str != ';'; str++) {
		switch (tolower(*str)) {
		case '-':
			*flags = 0;
			break;
		case 'f':
			*flags |= SLAB_CONSISTENCY_CHECKS;
			break;
		case 'z':
			*flags |= SLAB_RED_ZONE;
			break;
		case 'p':
			*flags |= SLAB_POISON;
			break;
		case 'u':
			*flags |= SLAB_STORE_USER;
			break;
		case 't':
			*flags |= SLAB_TRACE;
			break;
		case 'a':
			break;
		case 'o':
			higher_order_disable = true;
			break;
		default:
			if (init)
				pr_err("slub_debug option '%c' unknown. skipped\n", *str);
		}
	}
check_slabs:
	if (*str == ',')
		*slabs = ++str;
	else
		*slabs = nullptr;
	while (*str && *str != ';')
		str++;
	while (*str && *str == ';')
		str++;
	if (init && higher_order_disable)
		disable_higher_order_debug = 1;
	return *str ? str : nullptr;
}

} // namespace

/* ======================================================================== */

extern "C" {

void *fixup_red_left(struct kmem_cache *s, void *p)
{
	if (kmem_cache_debug_flags(s, SLAB_RED_ZONE))
		return static_cast<u8 *>(p) + s->red_left_pad;
	return p;
}

void print_tracking(struct kmem_cache *s, void *object)
{
	unsigned long pr_time = jiffies;
	if (!(s->flags & SLAB_STORE_USER))
		return;
	print_track("Allocated", get_track(s, object, TRACK_ALLOC), pr_time);
	print_track("Freed", get_track(s, object, TRACK_FREE), pr_time);
}

void skip_orig_size_check(struct kmem_cache *s, const void *object)
{
	set_orig_size(s, const_cast<void *>(object), s->object_size);
}

slab_flags_t kmem_cache_flags(unsigned int object_size, slab_flags_t flags, const char *name)
{
	if (flags & SLAB_NO_USER_FLAGS)
		return flags;

	slab_flags_t slub_debug_local = slub_debug;
	if (flags & SLAB_NOLEAKTRACE)
		slub_debug_local &= ~SLAB_STORE_USER;

	size_t len = strlen(name);
	const char *next_block = slub_debug_string;
	while (next_block) {
		slab_flags_t block_flags;
		const char *iter;
		next_block = parse_slub_debug_flags(next_block, &block_flags, &iter, false);
		if (!iter)
			continue;
		while (*iter) {
			const char *end = iter;
			while (*end && *end != ',' && *end != ';')
				end++;
			const char *glob = strnchr(iter, end - iter, '*');
			size_t cmplen = glob ? static_cast<size_t>(glob - iter)
					     : max(len, static_cast<size_t>(end - iter));
			if (!strncmp(name, iter, cmplen) &&
			    (glob || static_cast<size_t>(end - iter) == len)) {
				return flags | block_flags;
			}
			if (!*end || *end == ';')
				break;
			iter = end + 1;
		}
	}
	return flags | slub_debug_local;
}

/* The "slub_debug" option's text: 1 when parsed (always). Tests call it with
 * their own strings. */
bool slub_parse_debug_option(const char *str)
{
	slab_flags_t flags;
	slab_flags_t global_flags = slub_debug;
	const char *saved_str = str;
	const char *slab_list;
	bool global_slub_debug_changed = false;
	bool slab_list_specified = false;

	if (*str++ != '=' || !*str) {
		/* No value: every cache gets the default set. */
		global_flags = SLUB_DEFAULT_DEBUG;
		slub_debug_string = nullptr;
		goto out;
	}
	saved_str = str;
	while (str) {
		str = parse_slub_debug_flags(str, &flags, &slab_list, true);
		if (!slab_list) {
			global_flags = flags;
			global_slub_debug_changed = true;
		} else {
			slab_list_specified = true;
			/* CALL SITE: stack_depot_request_early_init() for U once the stack depot exists. */
		}
	}
	if (slab_list_specified) {
		if (!global_slub_debug_changed)
			global_flags = slub_debug;
		slub_debug_string = saved_str;
	} else {
		slub_debug_string = nullptr;
	}
out:
	slub_debug = global_flags;
	slub_debug_enabled = slub_debug || slub_debug_string;
	if ((init_on_alloc || init_on_free) && (slub_debug & SLAB_POISON))
		pr_info("mem auto-init: SLAB_POISON will take precedence over init_on_alloc/init_on_free\n");
	return true;
}

unsigned int slub_order_for(unsigned int size) { return order_for(size); }

int __kmem_cache_create(struct kmem_cache *s, slab_flags_t flags)
{
	int err = kmem_cache_open(s, flags);
	if (err)
		return err;
	if (slab_state <= UP)
		return 0;
	/* CALL SITE: sysfs_slab_add(s) and, for SLAB_STORE_USER, debugfs_slab_add(s)
	 * once sysfs and debugfs exist (slab_state never reaches FULL before). */
	return 0;
}

struct kmem_cache *__kmem_cache_alias(const char *name, unsigned int size, unsigned int align,
				      slab_flags_t flags, void (*ctor)(void *))
{
	struct kmem_cache *s = find_mergeable(size, align, flags, name, ctor);
	if (s) {
		/* CALL SITE: sysfs_slab_alias(s, name); before sysfs it only queues. */
		s->refcount++;
		s->object_size = max(s->object_size, size);
		s->inuse = max(s->inuse, ALIGN(size, static_cast<unsigned int>(sizeof(void *))));
	}
	return s;
}

void __kmem_cache_release(struct kmem_cache *s)
{
	/* CALL SITE: cache_random_seq_destroy() once freelist randomisation exists.
	 * The per-CPU records live in the cache itself and go with it. */
	s->cpu_slab = nullptr;
	struct kmem_cache_node *n = s->node[0];
	if (n) {
		s->node[0] = nullptr;
		kmem_cache_free(kmem_cache_node, n);
	}
}

bool __kmem_cache_empty(struct kmem_cache *s)
{
	struct kmem_cache_node *n = s->node[0];
	return !n || (!data_race(n->nr_partial) && !atomic_long_read(&n->nr_slabs));
}

int __kmem_cache_shutdown(struct kmem_cache *s)
{
	flush_all_cpus_locked(s);
	struct kmem_cache_node *n = s->node[0];
	if (!n)
		return 0;
	free_partial(s, n);
	/* The cache has no users left to race with. */
	return data_race(n->nr_partial) || atomic_long_read(&n->nr_slabs);
}

int __kmem_cache_shrink(struct kmem_cache *s)
{
	struct list_head discard;
	struct list_head promote[SHRINK_PROMOTE_MAX];
	unsigned long flags;

	flush_all_cpus_locked(s);
	struct kmem_cache_node *n = s->node[0];
	if (!n)
		return 0;

	INIT_LIST_HEAD(&discard);
	for (int i = 0; i < SHRINK_PROMOTE_MAX; i++)
		INIT_LIST_HEAD(promote + i);

	spin_lock_irqsave(&n->list_lock, flags);
	struct slab *slab, *t;
	list_for_each_entry_safe(slab, t, &n->partial, slab_list) {
		int free = static_cast<int>(slab_objects(slab) - slab_inuse(slab));
		if (free == static_cast<int>(slab_objects(slab))) {
			list_move(&slab->slab_list, &discard);
			n->nr_partial--;
			dec_slabs_node(s, 0, slab_objects(slab));
		} else if (free <= SHRINK_PROMOTE_MAX) {
			list_move(&slab->slab_list, promote + free - 1);
		}
	}
	for (int i = SHRINK_PROMOTE_MAX - 1; i >= 0; i--)
		list_splice(promote + i, &n->partial);
	spin_unlock_irqrestore(&n->list_lock, flags);

	list_for_each_entry_safe(slab, t, &discard, slab_list)
		free_slab(s, slab);

	return atomic_long_read(&n->nr_slabs) ? 1 : 0;
}

int validate_slab_cache(struct kmem_cache *s)
{
	struct kmem_cache_node *n = s->node[0];
	unsigned long *obj_map = bitmap_alloc(oo_objects(s->oo), GFP_KERNEL);
	if (!obj_map)
		return -ENOMEM;

	flush_all_cpus_locked(s);
	unsigned long count = 0, flags;
	spin_lock_irqsave(&n->list_lock, flags);
	struct slab *slab;
	list_for_each_entry(slab, &n->partial, slab_list) {
		validate_slab(s, slab, obj_map);
		count++;
	}
	if (count != n->nr_partial)
		pr_err("SLUB %s: %ld partial slabs counted but counter=%ld\n", s->name,
		       static_cast<long>(count), static_cast<long>(n->nr_partial));
	if (s->flags & SLAB_STORE_USER) {
		list_for_each_entry(slab, &n->full, slab_list) {
			validate_slab(s, slab, obj_map);
			count++;
		}
		if (static_cast<long>(count) != atomic_long_read(&n->nr_slabs))
			pr_err("SLUB: %s %ld slabs counted but counter=%ld\n", s->name,
			       static_cast<long>(count), atomic_long_read(&n->nr_slabs));
	}
	spin_unlock_irqrestore(&n->list_lock, flags);
	kfree(obj_map);
	return static_cast<int>(count);
}

/* ---- allocation entry points ---------------------------------------------- */

namespace {

noinline void *kmem_cache_alloc_slow(struct kmem_cache *s, gfp_t gfpflags, unsigned long caller)
{
	return slab_alloc_node(s, gfpflags, NUMA_NO_NODE, caller, s->object_size);
}

} // namespace

/* The common case inline, as kmalloc's: the CPU freelist's first object. */
void *kmem_cache_alloc(struct kmem_cache *s, gfp_t gfpflags)
{
	/* CALL SITE: trace_kmem_cache_alloc() once trace events exist. */
	if (likely(!(gfpflags & slab_alloc_hook_mask))) {
		void *object = slab_alloc_fast(s);
		if (likely(object))
			return object;
	}
	return kmem_cache_alloc_slow(s, gfpflags, _RET_IP_);
}

void *kmem_cache_alloc_lru(struct kmem_cache *s, struct list_lru *, gfp_t gfpflags)
{
	/* CALL SITE: memcg_list_lru_alloc() once list_lru and the memory controller exist. */
	return slab_alloc_node(s, gfpflags, NUMA_NO_NODE, _RET_IP_, s->object_size);
}

void *kmem_cache_alloc_node(struct kmem_cache *s, gfp_t gfpflags, int node)
{
	return slab_alloc_node(s, gfpflags, node, _RET_IP_, s->object_size);
}

void *__kmem_cache_alloc_node(struct kmem_cache *s, gfp_t gfpflags, int node, size_t orig_size,
			      unsigned long caller)
{
	return slab_alloc_node(s, gfpflags, node, caller, static_cast<unsigned int>(orig_size));
}

namespace {

/* The cache check of kmem_cache_free, with consistency checks only. */
struct kmem_cache *cache_from_obj(struct kmem_cache *s, void *x)
{
	if (!kmem_cache_debug_flags(s, SLAB_CONSISTENCY_CHECKS))
		return s;
	struct page *page = virt_to_head_page(x);
	if (WARN_ONCE(!PageSlab(page), "%s: Object is not a Slab page!\n", "virt_to_cache"))
		return nullptr;
	struct kmem_cache *cachep = page_slab(page)->slab_cache;
	if (WARN(cachep && cachep != s, "%s: Wrong slab cache. %s but object is from %s\n",
		 "cache_from_obj", s->name, cachep->name))
		print_tracking(cachep, x);
	return cachep;
}

} // namespace

namespace {

noinline void kmem_cache_free_slow(struct kmem_cache *s, void *x, unsigned long caller)
{
	s = cache_from_obj(s, x);
	if (!s)
		return;
	slab_free(s, virt_to_slab(x), x, nullptr, 1, caller);
}

} // namespace

/* The common case inline: without debugging or init-on-free, an object of
 * the CPU's active slab goes straight back on the CPU freelist. */
void kmem_cache_free(struct kmem_cache *s, void *x)
{
	/* CALL SITE: trace_kmem_cache_free() once trace events exist. */
	if (likely(!(slub_debug_enabled | init_on_free))) {
		struct slab *slab = page_slab(slab_virt_to_head_page(x));
		if (likely(slab_free_fast(s, slab, x, x)))
			return;
	}
	kmem_cache_free_slow(s, x, _RET_IP_);
}

void __kmem_cache_free(struct kmem_cache *s, void *x, unsigned long caller)
{
	slab_free(s, page_slab(virt_to_head_page(x)), x, nullptr, 1, caller);
}

/* Frees up to the end of the array in per-slab batches, working backwards. */
void kmem_cache_free_bulk(struct kmem_cache *s, size_t size, void **p)
{
	if (!size)
		return;
	do {
		/* build_detached_freelist */
		size_t idx = size - 1;
		void *object = p[idx];
		struct kmem_cache *cache = s;
		struct page *page = virt_to_head_page(object);
		p[idx] = nullptr;

		if (!s) {
			if (unlikely(!PageSlab(page))) {
				free_large_kmalloc(page, object);
				size = idx;
				continue;
			}
			cache = page_slab(page)->slab_cache;
		} else {
			cache = cache_from_obj(s, object);
			if (!cache) {
				size = idx;
				continue;
			}
		}
		struct slab *slab = page_slab(page);
		void *head = object, *tail = object;
		set_freepointer(cache, object, nullptr);
		int cnt = 1;
		int lookahead = 3;
		while (idx > 0) {
			idx--;
			object = p[idx];
			if (!object)
				continue;
			if (page_slab(virt_to_head_page(object)) == slab) {
				set_freepointer(cache, object, head);
				head = object;
				p[idx] = nullptr;
				cnt++;
				continue;
			}
			if (!--lookahead)
				break;
		}
		/* Shrink the array past the objects taken. */
		while (size && !p[size - 1])
			size--;
		slab_free(cache, slab, head, tail, cnt, _RET_IP_);
	} while (size);
}

int kmem_cache_alloc_bulk(struct kmem_cache *s, gfp_t flags, size_t size, void **p)
{
	if (!size)
		return 0;

	unsigned long irqflags;
	size_t i;
	preempt_disable();
	local_irq_save(irqflags);
	struct kmem_cache_cpu *c = raw_cpu_slab(s);
	for (i = 0; i < size; i++) {
		void *object = c->freelist;
		if (unlikely(!object)) {
			c->tid = next_tid(c->tid);
			local_irq_restore(irqflags);
			p[i] = ___slab_alloc(s, flags, NUMA_NO_NODE, _RET_IP_, c, s->object_size);
			if (unlikely(!p[i]))
				goto error;
			c = raw_cpu_slab(s);
			local_irq_save(irqflags);
			continue;
		}
		WRITE_ONCE(c->freelist, static_cast<void **>(get_freepointer(s, object)));
		p[i] = object;
	}
	c->tid = next_tid(c->tid);
	local_irq_restore(irqflags);
	preempt_enable();

	for (size_t j = 0; j < size; j++)
		if (unlikely((flags & __GFP_ZERO) || init_on_alloc || init_on_free))
			slab_post_alloc_init(s, p[j], flags, s->object_size);
	return static_cast<int>(size);

error:
	preempt_enable();
	kmem_cache_free_bulk(s, i, p);
	return 0;
}

/* ---- start-up -------------------------------------------------------------- */

namespace {

/* Moves a static boot record into an object of the kmem_cache cache. */
struct kmem_cache *__init bootstrap(struct kmem_cache *static_cache)
{
	auto *s = static_cast<struct kmem_cache *>(kmem_cache_zalloc(kmem_cache, GFP_NOWAIT));
	memcpy(s, static_cache, kmem_cache->object_size);
	s->cpu_slab = s->cpu_slab_area;

	/* The copied CPU state is the boot CPU's: give it back to the node. */
	__flush_cpu_slab(s, raw_smp_processor_id());
	struct kmem_cache_node *n = s->node[0];
	struct slab *p;
	list_for_each_entry(p, &n->partial, slab_list)
		p->slab_cache = s;
	list_for_each_entry(p, &n->full, slab_list)
		p->slab_cache = s;
	list_add(&s->list, &slab_caches);
	return s;
}

int __init setup_slub_debug(char *str)
{
	slub_parse_debug_option(str);
	return 1;
}
__setup("slub_debug", setup_slub_debug);

int __init setup_slub_min_order(char *str)
{
	int v;
	if (*str == '=')
		str++;
	if (get_option(&str, &v))
		slub_min_order = static_cast<unsigned int>(v);
	/* Beyond the largest page block no cache, not even the boot ones, could
	 * be made: start-up would stop. */
	if (slub_min_order > MAX_ORDER) {
		pr_err("slub_min_order=%u is above the largest order %d; using %d\n", slub_min_order,
		       MAX_ORDER, MAX_ORDER);
		slub_min_order = MAX_ORDER;
	}
	return 1;
}
__setup("slub_min_order=", setup_slub_min_order);

int __init setup_slub_max_order(char *str)
{
	int v;
	if (*str == '=')
		str++;
	if (get_option(&str, &v))
		slub_max_order = static_cast<unsigned int>(v);
	if (slub_max_order > MAX_ORDER)
		slub_max_order = MAX_ORDER;
	return 1;
}
__setup("slub_max_order=", setup_slub_max_order);

int __init setup_slub_min_objects(char *str)
{
	int v;
	if (*str == '=')
		str++;
	if (get_option(&str, &v))
		slub_min_objects = static_cast<unsigned int>(v);
	return 1;
}
__setup("slub_min_objects=", setup_slub_min_objects);

} // namespace

void __init kmem_cache_init(void)
{
	if (slub_debug_enabled)
		no_hash_pointers = true;

	kmem_cache_node = &boot_kmem_cache_node_rec;
	kmem_cache = &boot_kmem_cache_rec;

	create_boot_cache(kmem_cache_node, "kmem_cache_node", sizeof(struct kmem_cache_node),
			  SLAB_HWCACHE_ALIGN, 0, 0);
	slab_state = PARTIAL;
	create_boot_cache(kmem_cache, "kmem_cache", sizeof(struct kmem_cache), SLAB_HWCACHE_ALIGN, 0, 0);

	kmem_cache = bootstrap(&boot_kmem_cache_rec);
	kmem_cache_node = bootstrap(&boot_kmem_cache_node_rec);

	setup_kmalloc_cache_index_table();
	create_kmalloc_caches(0);

	WARN_ON(cpuhp_setup_state_nocalls(CPUHP_SLUB_DEAD, "slub:dead", nullptr, slub_cpu_dead) < 0);
	pr_info("SLUB: HWalign=%d, Order=%u-%u, MinObjects=%u, CPUs=%u, Nodes=%u\n", SLAB_HWCACHE_LINE,
		slub_min_order, slub_max_order, slub_min_objects, nr_cpu_ids, 1u);
}

void __init kmem_cache_init_late(void)
{
	flushwq = alloc_workqueue("slub_flushwq", WQ_MEM_RECLAIM, 0);
	WARN_ON(!flushwq);
}

} // extern "C"
