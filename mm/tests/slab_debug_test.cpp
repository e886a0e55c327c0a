/* Debugged caches: red zones, poisoning, double frees and the reports they
 * print; the "slub_debug" option's syntax. */
#include <vorix/ktest.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include "../slab.h"

extern "C" {
extern const char *slub_debug_string;
bool slub_parse_debug_option(const char *str);
int validate_slab_cache(struct kmem_cache *s);
}

namespace {

void red_zone_overwrite_is_reported_and_repaired(ktest *t)
{
	struct kmem_cache *s = kmem_cache_create("slab_test_rz", 64, 0,
						 SLAB_RED_ZONE | SLAB_CONSISTENCY_CHECKS, nullptr);
	KASSERT_TRUE(t, s);
	auto *p = static_cast<u8 *>(kmem_cache_alloc(s, GFP_KERNEL));
	KASSERT_TRUE(t, p != nullptr);
	KEXPECT_EQ(t, p[64], 0xcc); /* active red zone */
	KEXPECT_EQ(t, p[-1], 0xcc);

	static const struct {
		int offset;
		const char *what;
	} cases[] = {{64, "Right Redzone"}, {67, "Right Redzone"}, {-1, "Left Redzone"}};
	for (auto &c : cases) {
		p[c.offset] = 0x00;
		u64 mark = ktest_log_mark();
		kmem_cache_free(s, p);
		char line[96];
		snprintf(line, sizeof(line), "BUG slab_test_rz (");
		KEXPECT_EQ(t, ktest_logged_since(mark, line), 1);
		snprintf(line, sizeof(line), "): %s overwritten", c.what);
		KEXPECT_EQ(t, ktest_logged_since(mark, line), 1);
		KEXPECT_EQ(t, ktest_logged_since(mark, "First byte 0x0 instead of 0xcc"), 1);
		snprintf(line, sizeof(line), "FIX slab_test_rz: Restoring %s 0x", c.what);
		KEXPECT_EQ(t, ktest_logged_since(mark, line), 1);
		snprintf(line, sizeof(line), "FIX slab_test_rz: Object at 0x%p not freed", p);
		KEXPECT_EQ(t, ktest_logged_since(mark, line), 1);
		KEXPECT_EQ(t, p[c.offset], 0xcc);
	}

	/* Repaired, the object now frees cleanly and its red zone goes inactive. */
	u64 mark = ktest_log_mark();
	kmem_cache_free(s, p);
	KEXPECT_EQ(t, ktest_logged_since(mark, "slab_test_rz"), 0);
	KEXPECT_EQ(t, p[64], 0xbb);
	KEXPECT_EQ(t, validate_slab_cache(s), 1);
	kmem_cache_destroy(s);
}

void poison_catches_use_after_free(ktest *t)
{
	struct kmem_cache *s = kmem_cache_create("slab_test_poison", 64, 0,
						 SLAB_POISON | SLAB_CONSISTENCY_CHECKS, nullptr);
	KASSERT_TRUE(t, s);
	auto *p = static_cast<u8 *>(kmem_cache_alloc(s, GFP_KERNEL));
	KASSERT_TRUE(t, p != nullptr);
	kmem_cache_free(s, p);
	u8 want[64];
	memset(want, 0x6b, 63);
	want[63] = 0xa5;
	KEXPECT_MEMEQ(t, p, want, 64);

	p[10] = 0x42; /* a write after the free */
	u64 mark = ktest_log_mark();
	void *q = kmem_cache_alloc(s, GFP_KERNEL);
	KEXPECT_EQ(t, ktest_logged_since(mark, "): Poison overwritten"), 1);
	KEXPECT_EQ(t, ktest_logged_since(mark, "First byte 0x42 instead of 0x6b"), 1);
	KEXPECT_EQ(t, ktest_logged_since(mark, "FIX slab_test_poison: Marking all objects used"), 1);
	/* The damaged slab is retired: the object comes from a new one. */
	KEXPECT_TRUE(t, q != nullptr && q != p);
	kmem_cache_free(s, q);
	/* The retired slab keeps the cache from going; it stays, unused. */
}

void double_free_is_refused(ktest *t)
{
	struct kmem_cache *s = kmem_cache_create("slab_test_df", 32, 0, SLAB_CONSISTENCY_CHECKS, nullptr);
	KASSERT_TRUE(t, s);
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	void *keep = kmem_cache_alloc(s, GFP_KERNEL);
	kmem_cache_free(s, p);
	u64 mark = ktest_log_mark();
	kmem_cache_free(s, p);
	KEXPECT_EQ(t, ktest_logged_since(mark, "BUG slab_test_df ("), 1);
	KEXPECT_EQ(t, ktest_logged_since(mark, "): Object already free"), 1);
	char line[80];
	snprintf(line, sizeof(line), "FIX slab_test_df: Object at 0x%p not freed", p);
	KEXPECT_EQ(t, ktest_logged_since(mark, line), 1);
	/* Freed once only: handed out once, then another object follows. */
	KEXPECT_EQ(t, kmem_cache_alloc(s, GFP_KERNEL), p);
	void *r = kmem_cache_alloc(s, GFP_KERNEL);
	KEXPECT_NE(t, r, p);
	kmem_cache_free(s, r);
	kmem_cache_free(s, p);
	kmem_cache_free(s, keep);
	kmem_cache_destroy(s);
}

void store_user_reports_the_allocating_site(ktest *t)
{
	struct kmem_cache *s = kmem_cache_create("slab_test_user", 40, 0,
						 SLAB_STORE_USER | SLAB_CONSISTENCY_CHECKS, nullptr);
	KASSERT_TRUE(t, s);
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	u64 mark = ktest_log_mark();
	kmem_cache_destroy(s);
	KEXPECT_EQ(t, ktest_logged_since(mark, "Objects remaining in slab_test_user on __kmem_cache_shutdown()"), 1);
	KEXPECT_EQ(t, ktest_logged_since(mark, "Allocated in "), 1);
	KEXPECT_EQ(t, ktest_logged_since(mark, "object allocation/free stack trace missing"), 1);
	kmem_cache_free(s, p);
	s->refcount = 1;
	kmem_cache_destroy(s);
}

void free_to_the_wrong_cache_is_caught(ktest *t)
{
	struct kmem_cache *a = kmem_cache_create("slab_test_owner", 72, 0, SLAB_CONSISTENCY_CHECKS | SLAB_NO_MERGE, nullptr);
	struct kmem_cache *b = kmem_cache_create("slab_test_other", 72, 0, SLAB_CONSISTENCY_CHECKS | SLAB_NO_MERGE, nullptr);
	KASSERT_TRUE(t, a && b && a != b);
	void *p = kmem_cache_alloc(a, GFP_KERNEL);
	u64 mark = ktest_log_mark();
	kmem_cache_free(b, p);
	KEXPECT_EQ(t, ktest_logged_since(mark, "cache_from_obj: Wrong slab cache. slab_test_other but object is from slab_test_owner"), 1);
	/* It went back to its own cache: both can go without leftovers. */
	mark = ktest_log_mark();
	kmem_cache_destroy(a);
	kmem_cache_destroy(b);
	KEXPECT_EQ(t, ktest_logged_since(mark, "still has objects"), 0);
}

/* The option's text -> the flags caches of some names get. */
void debug_option_selects_caches(ktest *t)
{
	slab_flags_t saved_flags = slub_debug;
	const char *saved_string = slub_debug_string;
	bool saved_switch = slub_debug_enabled;

	static const struct {
		const char *option;
		const char *name;
		slab_flags_t extra; /* creator flags */
		slab_flags_t want;
	} cases[] = {
		{"", "any", 0, 0x00010d00},
		{"=", "any", 0, 0x00010d00},
		{"=-", "any", 0, 0},
		{"=FZ,dentry", "dentry", 0, 0x500},
		{"=FZ,dentry", "dentryx", 0, 0},
		{"=FZ,dentry", "dent", 0, 0},
		{"=P,kmalloc-*;U", "kmalloc-64", 0, 0x800},
		{"=P,kmalloc-*;U", "foo", 0, 0x10000},
		{"=,foo", "foo", 0, 0x00010d00},
		{"=,foo", "bar", 0, 0},
		{"=FZ;P,bar,baz", "baz", 0, 0x800},
		{"=FZ;P,bar,baz", "qux", 0, 0x500},
		{"=ft", "any", 0, 0x00200100},
		{"=U", "any", SLAB_NOLEAKTRACE, SLAB_NOLEAKTRACE},
		{"=FZPU", "any", SLAB_NO_USER_FLAGS, SLAB_NO_USER_FLAGS},
	};
	for (auto &c : cases) {
		slub_debug = 0;
		slub_debug_string = nullptr;
		slub_parse_debug_option(c.option);
		slab_flags_t got = kmem_cache_flags(64, c.extra, c.name);
		if (got != c.want)
			ktest_fail(t, __FILE__, __LINE__, "slub_debug%s, cache %s: flags %#x, want %#x",
				   c.option, c.name, got, c.want);
	}

	slub_debug = 0;
	slub_parse_debug_option("=-");
	KEXPECT_FALSE(t, slub_debug_enabled);
	u64 mark = ktest_log_mark();
	slub_parse_debug_option("=xF");
	KEXPECT_EQ(t, ktest_logged_since(mark, "slub_debug option 'x' unknown. skipped"), 1);
	KEXPECT_EQ(t, slub_debug, SLAB_CONSISTENCY_CHECKS);

	slub_debug = saved_flags;
	slub_debug_string = saved_string;
	slub_debug_enabled = saved_switch;
}

const ktest_case cases[] = {
	KTEST_CASE(red_zone_overwrite_is_reported_and_repaired),
	KTEST_CASE(poison_catches_use_after_free),
	KTEST_CASE(double_free_is_refused),
	KTEST_CASE(store_user_reports_the_allocating_site),
	KTEST_CASE(free_to_the_wrong_cache_is_caught),
	KTEST_CASE(debug_option_selects_caches),
	{},
};

} // namespace

KTEST_SUITE(slab_debug, KTEST_LATE, cases);
