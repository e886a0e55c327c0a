/*
 * The boot memory allocator, driven through its public calls. Each case
 * saves the global tables (and the arrays they point at), starts from the
 * empty state, and puts everything back on the way out, so the running
 * kernel's own memory map is untouched. Cases that only hand out physical
 * addresses use made-up ranges nothing ever writes to; cases whose memory is
 * written (zero-filled allocations, grown arrays) use a static arena as RAM.
 */
#include <vorix/errno.h>
#include <vorix/ktest.h>
#include <vorix/memblock.h>
#include <vorix/string.h>
#include "../internal.h"

namespace {

constexpr unsigned ARENA_SIZE = 64 * 1024;
alignas(4096) constinit u8 arena[ARENA_SIZE] = {};

struct saved_memblock {
	struct memblock mb;
	struct memblock_region memory[INIT_MEMBLOCK_REGIONS];
	struct memblock_region reserved[INIT_MEMBLOCK_RESERVED_REGIONS];
	int debug, can_resize, memory_in_slab, reserved_in_slab;
	bool has_mirror, kernelcore;
};
constinit saved_memblock saved = {};

/* Swaps the global allocator state for an empty one for the lifetime of
 * the object. */
class memblock_sandbox {
public:
	memblock_sandbox()
	{
		saved.mb = memblock;
		memcpy(saved.memory, memblock_memory_init_regions, sizeof(saved.memory));
		memcpy(saved.reserved, memblock_reserved_init_regions, sizeof(saved.reserved));
		saved.debug = memblock_debug;
		saved.can_resize = memblock_can_resize;
		saved.memory_in_slab = memblock_memory_in_slab;
		saved.reserved_in_slab = memblock_reserved_in_slab;
		saved.has_mirror = system_has_some_mirror;
		saved.kernelcore = mirrored_kernelcore;

		memset(memblock_memory_init_regions, 0, sizeof(saved.memory));
		memset(memblock_reserved_init_regions, 0, sizeof(saved.reserved));
		memblock.bottom_up = false;
		memblock.current_limit = MEMBLOCK_ALLOC_ANYWHERE;
		memblock.memory = {1, INIT_MEMBLOCK_REGIONS, 0, memblock_memory_init_regions, "memory"};
		memblock.reserved = {1, INIT_MEMBLOCK_RESERVED_REGIONS, 0,
				     memblock_reserved_init_regions, "reserved"};
		memblock_debug = 0;
		memblock_can_resize = 0;
		memblock_memory_in_slab = 0;
		memblock_reserved_in_slab = 0;
		system_has_some_mirror = false;
		mirrored_kernelcore = false;
	}

	~memblock_sandbox()
	{
		memblock = saved.mb;
		memcpy(memblock_memory_init_regions, saved.memory, sizeof(saved.memory));
		memcpy(memblock_reserved_init_regions, saved.reserved, sizeof(saved.reserved));
		memblock_debug = saved.debug;
		memblock_can_resize = saved.can_resize;
		memblock_memory_in_slab = saved.memory_in_slab;
		memblock_reserved_in_slab = saved.reserved_in_slab;
		system_has_some_mirror = saved.has_mirror;
		mirrored_kernelcore = saved.kernelcore;
	}
};

struct rgn {
	phys_addr_t base, size;
	u32 flags;
};

constexpr unsigned MAX_RGNS = 6;

/* The type holds exactly these regions and its total is their sum. */
void expect_regions(ktest *t, const struct memblock_type *type, const rgn *want, unsigned n,
		    const char *what)
{
	phys_addr_t total = 0;

	if (type->cnt != n) {
		ktest_fail(t, __FILE__, __LINE__, "%s: %s.cnt is %lu, want %u", what, type->name,
			   type->cnt, n);
		return;
	}
	for (unsigned i = 0; i < n; i++) {
		const struct memblock_region &r = type->regions[i];
		if (r.base != want[i].base || r.size != want[i].size || r.flags != want[i].flags)
			ktest_fail(t, __FILE__, __LINE__,
				   "%s: %s[%u] is [%#x +%#x flags %#x], want [%#x +%#x flags %#x]",
				   what, type->name, i, r.base, r.size, r.flags, want[i].base,
				   want[i].size, want[i].flags);
		total += want[i].size;
	}
	if (type->total_size != total)
		ktest_fail(t, __FILE__, __LINE__, "%s: %s.total_size is %#x, want %#x", what,
			   type->name, type->total_size, total);
}

void add_to_empty_type_replaces_placeholder(ktest *t)
{
	memblock_sandbox sb;

	KEXPECT_EQ(t, memblock.memory.cnt, 1u);
	KEXPECT_EQ(t, memblock.memory.regions[0].size, 0u);
	KEXPECT_EQ(t, memblock_add(0x1000, 0x2000), 0);
	const rgn want[] = {{0x1000, 0x2000, 0}};
	expect_regions(t, &memblock.memory, want, 1, "first add");
	/* A zero-sized add succeeds and changes nothing. */
	KEXPECT_EQ(t, memblock_add(0x8000, 0), 0);
	expect_regions(t, &memblock.memory, want, 1, "empty add");
}

struct add_case {
	const char *name;
	rgn adds[4];
	unsigned nadds;
	rgn want[MAX_RGNS];
	unsigned nwant;
};

const add_case add_cases[] = {
	{"overlapping ranges merge",
	 {{0x1000, 0x2000, 0}, {0x2000, 0x2000, 0}}, 2,
	 {{0x1000, 0x3000, 0}}, 1},
	{"touching ranges with equal flags merge",
	 {{0x1000, 0x1000, 0}, {0x2000, 0x1000, 0}}, 2,
	 {{0x1000, 0x2000, 0}}, 1},
	{"touching ranges with different flags stay apart",
	 {{0x1000, 0x1000, 0}, {0x2000, 0x1000, MEMBLOCK_NOMAP}}, 2,
	 {{0x1000, 0x1000, 0}, {0x2000, 0x1000, MEMBLOCK_NOMAP}}, 2},
	{"a covered range changes nothing, whatever its flags",
	 {{0x1000, 0x3000, 0}, {0x2000, 0x1000, MEMBLOCK_HOTPLUG}}, 2,
	 {{0x1000, 0x3000, 0}}, 1},
	{"ranges are kept sorted",
	 {{0x5000, 0x1000, 0}, {0x1000, 0x1000, 0}, {0x3000, 0x1000, 0}}, 3,
	 {{0x1000, 0x1000, 0}, {0x3000, 0x1000, 0}, {0x5000, 0x1000, 0}}, 3},
	{"a range over gaps fills them and merges all",
	 {{0x1000, 0x1000, 0}, {0x3000, 0x1000, 0}, {0x6000, 0x1000, 0}, {0x0, 0x8000, 0}}, 4,
	 {{0x0, 0x8000, 0}}, 1},
	{"a range ending past the top is cut at the top",
	 {{0xfffff000, 0x2000, 0}}, 1,
	 {{0xfffff000, 0xfff, 0}}, 1},
};

void add_merges_and_sorts_ranges(ktest *t)
{
	for (const add_case &c : add_cases) {
		memblock_sandbox sb;
		for (unsigned i = 0; i < c.nadds; i++)
			KEXPECT_EQ(t, memblock_add_node(c.adds[i].base, c.adds[i].size, 0,
							static_cast<memblock_flags>(c.adds[i].flags)),
				   0);
		expect_regions(t, &memblock.memory, c.want, c.nwant, c.name);
	}
}

struct remove_case {
	const char *name;
	rgn adds[3];
	unsigned nadds;
	phys_addr_t base, size;
	rgn want[MAX_RGNS];
	unsigned nwant;
};

const remove_case remove_cases[] = {
	{"removing the middle splits the region",
	 {{0x1000, 0x4000, 0}}, 1, 0x2000, 0x1000,
	 {{0x1000, 0x1000, 0}, {0x3000, 0x2000, 0}}, 2},
	{"removing the only region leaves the placeholder",
	 {{0x1000, 0x4000, 0}}, 1, 0x1000, 0x4000,
	 {{0, 0, 0}}, 1},
	{"removing across regions trims both and drops the one inside",
	 {{0x1000, 0x2000, 0}, {0x4000, 0x1000, 0}, {0x6000, 0x2000, 0}}, 3, 0x2000, 0x5000,
	 {{0x1000, 0x1000, 0}, {0x7000, 0x1000, 0}}, 2},
	{"removing a hole changes nothing",
	 {{0x1000, 0x1000, 0}, {0x4000, 0x1000, 0}}, 2, 0x2000, 0x2000,
	 {{0x1000, 0x1000, 0}, {0x4000, 0x1000, 0}}, 2},
	{"split parts keep their flags",
	 {{0x1000, 0x3000, MEMBLOCK_HOTPLUG}}, 1, 0x2000, 0x1000,
	 {{0x1000, 0x1000, MEMBLOCK_HOTPLUG}, {0x3000, 0x1000, MEMBLOCK_HOTPLUG}}, 2},
};

void remove_cuts_ranges_out(ktest *t)
{
	for (const remove_case &c : remove_cases) {
		memblock_sandbox sb;
		for (unsigned i = 0; i < c.nadds; i++)
			memblock_add_node(c.adds[i].base, c.adds[i].size, 0,
					  static_cast<memblock_flags>(c.adds[i].flags));
		KEXPECT_EQ(t, memblock_remove(c.base, c.size), 0);
		expect_regions(t, &memblock.memory, c.want, c.nwant, c.name);
	}
}

struct alloc_case {
	const char *name;
	bool bottom_up;
	phys_addr_t limit; /* current limit */
	rgn reserved;      /* reserved before the allocation; size 0 for none */
	phys_addr_t size, align, start, end;
	phys_addr_t want;
};

/* Memory is [0x100000, 0x200000) in every case. */
const alloc_case alloc_cases[] = {
	{"top-down takes the highest aligned range", false, MEMBLOCK_ALLOC_ANYWHERE, {}, 0x1000,
	 0x1000, 0, 0, 0x1ff000},
	{"bottom-up takes the lowest aligned range", true, MEMBLOCK_ALLOC_ANYWHERE, {}, 0x1000,
	 0x1000, 0, 0, 0x100000},
	{"top-down rounds down to the alignment", false, MEMBLOCK_ALLOC_ANYWHERE, {}, 0x1800,
	 0x10000, 0, 0, 0x1f0000},
	{"bottom-up rounds up past a reservation", true, MEMBLOCK_ALLOC_ANYWHERE,
	 {0x100000, 0x1000, 0}, 0x1000, 0x10000, 0, 0, 0x110000},
	{"top-down skips a reservation at the top", false, MEMBLOCK_ALLOC_ANYWHERE,
	 {0x1f0000, 0x10000, 0}, 0x1000, 0x1000, 0, 0, 0x1ef000},
	{"an explicit end limits top-down", false, MEMBLOCK_ALLOC_ANYWHERE, {}, 0x1000, 0x1000, 0,
	 0x180000, 0x17f000},
	{"an end of 0 means the current limit", false, 0x150000, {}, 0x1000, 0x1000, 0, 0,
	 0x14f000},
	{"a start limits bottom-up", true, MEMBLOCK_ALLOC_ANYWHERE, {}, 0x1000, 0x1000, 0x180000,
	 0, 0x180000},
	{"alignment 0 means the cache line", true, MEMBLOCK_ALLOC_ANYWHERE, {0x100000, 0x10, 0},
	 0x10, 0, 0, 0, 0x100040},
	{"too large a request fails", false, MEMBLOCK_ALLOC_ANYWHERE, {}, 0x100001, 0x1000, 0, 0,
	 0},
	{"a request that fits only below the start fails", true, MEMBLOCK_ALLOC_ANYWHERE, {},
	 0x1000, 0x1000, 0x200000, 0, 0},
};

void phys_alloc_honours_direction_alignment_and_limits(ktest *t)
{
	for (const alloc_case &c : alloc_cases) {
		memblock_sandbox sb;
		memblock_add(0x100000, 0x100000);
		if (c.reserved.size)
			memblock_reserve(c.reserved.base, c.reserved.size);
		memblock_set_bottom_up(c.bottom_up);
		memblock_set_current_limit(c.limit);
		phys_addr_t before = memblock_reserved_size();

		phys_addr_t got = memblock_phys_alloc_range(c.size, c.align, c.start, c.end);
		if (got != c.want) {
			ktest_fail(t, __FILE__, __LINE__, "%s: got %#x, want %#x", c.name, got, c.want);
			continue;
		}
		if (got) {
			KEXPECT_TRUE(t, memblock_is_region_reserved(got, c.size));
			KEXPECT_EQ(t, memblock_reserved_size(), before + c.size);
		} else {
			KEXPECT_EQ(t, memblock_reserved_size(), before);
		}
	}
}

void first_page_is_never_handed_out(ktest *t)
{
	memblock_sandbox sb;
	memblock_add(0, 0x4000);
	memblock_set_bottom_up(true);
	KEXPECT_EQ(t, memblock_phys_alloc(0x1000, 0x1000), 0x1000u);
	KEXPECT_EQ(t, memblock_phys_alloc(0x1000, 0x1000), 0x2000u);
	KEXPECT_EQ(t, memblock_phys_alloc(0x1000, 0x1000), 0x3000u);
	/* Only the first page is left, and it is never used. */
	KEXPECT_EQ(t, memblock_phys_alloc(0x1000, 0x1000), 0u);
	KEXPECT_FALSE(t, memblock_is_reserved(0));
}

void alloc_without_memory_fails_cleanly(ktest *t)
{
	memblock_sandbox sb;
	KEXPECT_EQ(t, memblock_phys_alloc(0x1000, 0x1000), 0u);
	KEXPECT_EQ(t, memblock_alloc(0x100, 8), nullptr);
	KEXPECT_EQ(t, memblock.reserved.cnt, 1u);
	KEXPECT_EQ(t, memblock_reserved_size(), 0u);
}

void alloc_zero_fills_and_raw_does_not(ktest *t)
{
	memblock_sandbox sb;
	memset(arena, 0xa5, ARENA_SIZE);
	memblock_add(__pa(arena), ARENA_SIZE);

	u8 *raw = static_cast<u8 *>(memblock_alloc_raw(256, 16));
	KASSERT_TRUE(t, raw != nullptr);
	KEXPECT_TRUE(t, raw >= arena && raw + 256 <= arena + ARENA_SIZE);
	KEXPECT_EQ(t, reinterpret_cast<uintptr_t>(raw) % 16, 0u);
	KEXPECT_EQ(t, raw[0], 0xa5);
	KEXPECT_EQ(t, raw[255], 0xa5);

	u8 *zeroed = static_cast<u8 *>(memblock_alloc(256, 16));
	KASSERT_TRUE(t, zeroed != nullptr);
	KEXPECT_TRUE(t, zeroed + 256 <= raw || zeroed >= raw + 256);
	u8 zero[256] = {};
	KEXPECT_MEMEQ(t, zeroed, zero, sizeof(zero));
	KEXPECT_TRUE(t, memblock_is_region_reserved(__pa(zeroed), 256));

	/* A lower limit above all memory is only a preference. */
	void *p = memblock_alloc_try_nid(64, 8, __pa(arena) + ARENA_SIZE, 0, NUMA_NO_NODE);
	KEXPECT_TRUE(t, p != nullptr);
}

void freeing_boot_allocations_returns_them(ktest *t)
{
	memblock_sandbox sb;
	memblock_add(__pa(arena), ARENA_SIZE);
	memblock_set_bottom_up(true);

	phys_addr_t a = memblock_phys_alloc(0x1000, 0x1000);
	void *b = memblock_alloc(0x1000, 0x1000);
	KASSERT_TRUE(t, a != 0 && b != nullptr);
	KEXPECT_EQ(t, memblock_reserved_size(), 0x2000u);

	KEXPECT_EQ(t, memblock_phys_free(a, 0x1000), 0);
	KEXPECT_FALSE(t, memblock_is_reserved(a));
	memblock_free(b, 0x1000);
	KEXPECT_FALSE(t, memblock_is_reserved(__pa(b)));
	memblock_free(nullptr, 0x1000);
	KEXPECT_EQ(t, memblock_reserved_size(), 0u);
	KEXPECT_EQ(t, memblock.reserved.cnt, 1u);

	/* The freed space is handed out again. */
	KEXPECT_EQ(t, memblock_phys_alloc(0x1000, 0x1000), a);
}

/* Walks the free ranges forward and backward and checks both orders. */
void expect_free_ranges(ktest *t, const rgn *want, unsigned n, enum memblock_flags flags,
			const char *what)
{
	phys_addr_t start, end;
	u64 i;
	unsigned k = 0;

	for_each_free_mem_range(i, NUMA_NO_NODE, flags, &start, &end, nullptr) {
		if (k >= n || start != want[k].base || end != want[k].base + want[k].size)
			ktest_fail(t, __FILE__, __LINE__, "%s: forward range %u is [%#x-%#x)", what,
				   k, start, end);
		k++;
	}
	if (k != n)
		ktest_fail(t, __FILE__, __LINE__, "%s: %u forward ranges, want %u", what, k, n);

	k = n;
	for_each_free_mem_range_reverse(i, NUMA_NO_NODE, flags, &start, &end, nullptr) {
		if (k == 0 || start != want[k - 1].base || end != want[k - 1].base + want[k - 1].size)
			ktest_fail(t, __FILE__, __LINE__, "%s: reverse range is [%#x-%#x)", what,
				   start, end);
		if (k)
			k--;
	}
	if (k != 0)
		ktest_fail(t, __FILE__, __LINE__, "%s: %u reverse ranges missing", what, k);
}

void free_ranges_are_memory_minus_reserved(ktest *t)
{
	memblock_sandbox sb;
	memblock_add(0x1000, 0xf000);
	memblock_add(0x20000, 0x10000);
	memblock_reserve(0x2000, 0x1000);
	memblock_reserve(0x8000, 0x19000); /* spans the hole between the memory ranges */
	memblock_reserve(0x2f000, 0x11000); /* past the end of memory */

	const rgn want[] = {{0x1000, 0x1000, 0}, {0x3000, 0x5000, 0}, {0x21000, 0xe000, 0}};
	expect_free_ranges(t, want, ARRAY_SIZE(want), MEMBLOCK_NONE, "three holes");

	/* No-map memory is not free memory unless asked for. */
	memblock_mark_nomap(0x3000, 0x1000);
	const rgn want_nomap[] = {{0x1000, 0x1000, 0}, {0x4000, 0x4000, 0}, {0x21000, 0xe000, 0}};
	expect_free_ranges(t, want_nomap, ARRAY_SIZE(want_nomap), MEMBLOCK_NONE, "no-map skipped");
	/* Asked for, it is walked as a region of its own. */
	const rgn want_all[] = {{0x1000, 0x1000, 0}, {0x3000, 0x1000, 0}, {0x4000, 0x4000, 0},
				{0x21000, 0xe000, 0}};
	expect_free_ranges(t, want_all, ARRAY_SIZE(want_all), MEMBLOCK_NOMAP, "no-map asked for");
}

void free_ranges_without_reservations_are_whole_regions(ktest *t)
{
	memblock_sandbox sb;
	memblock_add(0x1000, 0x1000);
	memblock_add(0x5000, 0x3000);
	const rgn want[] = {{0x1000, 0x1000, 0}, {0x5000, 0x3000, 0}};
	expect_free_ranges(t, want, ARRAY_SIZE(want), MEMBLOCK_NONE, "nothing reserved");

	/* Everything reserved: nothing free in either direction. */
	memblock_reserve(0, 0x10000);
	expect_free_ranges(t, want, 0, MEMBLOCK_NONE, "all reserved");
}

void pfn_ranges_skip_regions_without_a_whole_page(ktest *t)
{
	memblock_sandbox sb;
	memblock_add(0x1800, 0x2000);  /* pages 2 only: [0x2000, 0x3000) */
	memblock_add(0x5100, 0x800);   /* no whole page */
	memblock_add(0x10000, 0x3000); /* pages 0x10-0x12 */

	const unsigned long want[][2] = {{2, 3}, {0x10, 0x13}};
	unsigned long s, e;
	int nid, i, k = 0;
	for_each_mem_pfn_range(i, NUMA_NO_NODE, &s, &e, &nid) {
		KASSERT_TRUE(t, k < 2);
		KEXPECT_EQ(t, s, want[k][0]);
		KEXPECT_EQ(t, e, want[k][1]);
		KEXPECT_EQ(t, nid, 0);
		k++;
	}
	KEXPECT_EQ(t, k, 2);
}

void flags_split_mark_and_merge_back(ktest *t)
{
	memblock_sandbox sb;
	memblock_add(0x10000, 0x10000);

	KEXPECT_EQ(t, memblock_mark_nomap(0x14000, 0x2000), 0);
	const rgn marked[] = {{0x10000, 0x4000, 0},
			      {0x14000, 0x2000, MEMBLOCK_NOMAP},
			      {0x16000, 0xa000, 0}};
	expect_regions(t, &memblock.memory, marked, 3, "nomap marked");
	KEXPECT_TRUE(t, memblock_is_memory(0x15000));
	KEXPECT_FALSE(t, memblock_is_map_memory(0x15000));
	KEXPECT_TRUE(t, memblock_is_map_memory(0x16000));

	KEXPECT_EQ(t, memblock_clear_nomap(0x14000, 0x2000), 0);
	const rgn whole[] = {{0x10000, 0x10000, 0}};
	expect_regions(t, &memblock.memory, whole, 1, "nomap cleared");

	KEXPECT_EQ(t, memblock_mark_hotplug(0x10000, 0x1000), 0);
	KEXPECT_EQ(t, memblock_mark_hotplug(0x11000, 0x1000), 0);
	const rgn hot[] = {{0x10000, 0x2000, MEMBLOCK_HOTPLUG}, {0x12000, 0xe000, 0}};
	expect_regions(t, &memblock.memory, hot, 2, "adjacent marks merge");
	KEXPECT_EQ(t, memblock_clear_hotplug(0, 0x100000), 0);
	expect_regions(t, &memblock.memory, whole, 1, "hotplug cleared");
}

void mirror_marks_need_kernelcore_mirror(ktest *t)
{
	memblock_sandbox sb;
	memblock_add(0x100000, 0x100000);

	KEXPECT_EQ(t, memblock_mark_mirror(0x100000, 0x1000), 0);
	KEXPECT_FALSE(t, memblock_has_mirror());
	KEXPECT_EQ(t, memblock.memory.regions[0].flags, MEMBLOCK_NONE);

	mirrored_kernelcore = true;
	KEXPECT_EQ(t, memblock_mark_mirror(0x100000, 0x1000), 0);
	KEXPECT_TRUE(t, memblock_has_mirror());
	KEXPECT_EQ(t, memblock.memory.regions[0].flags, MEMBLOCK_MIRROR);

	/* Allocations prefer mirrored memory, even top-down. */
	KEXPECT_EQ(t, memblock_phys_alloc(0x1000, 0x1000), 0x100000u);
	/* With no mirrored space left they fall back (with a warning). */
	KEXPECT_EQ(t, memblock_phys_alloc(0x1000, 0x1000), 0x1ff000u);
}

void queries_answer_from_the_tables(ktest *t)
{
	memblock_sandbox sb;
	memblock_add(0x100000, 0x100000);
	memblock_add(0x400000, 0x1800);
	memblock_reserve(0x180000, 0x1000);

	KEXPECT_EQ(t, memblock_phys_mem_size(), 0x101800u);
	KEXPECT_EQ(t, memblock_reserved_size(), 0x1000u);
	KEXPECT_EQ(t, memblock_start_of_DRAM(), 0x100000u);
	KEXPECT_EQ(t, memblock_end_of_DRAM(), 0x401800u);

	KEXPECT_TRUE(t, memblock_is_memory(0x1fffff));
	KEXPECT_FALSE(t, memblock_is_memory(0x200000));
	KEXPECT_TRUE(t, memblock_is_region_memory(0x100000, 0x100000));
	KEXPECT_FALSE(t, memblock_is_region_memory(0x1ff000, 0x2000));
	KEXPECT_TRUE(t, memblock_is_reserved(0x180fff));
	KEXPECT_FALSE(t, memblock_is_reserved(0x181000));
	KEXPECT_TRUE(t, memblock_is_region_reserved(0x17f000, 0x1001));
	KEXPECT_FALSE(t, memblock_is_region_reserved(0x17f000, 0x1000));

	unsigned long s = 0, e = 0;
	KEXPECT_EQ(t, memblock_search_pfn_nid(0x401, &s, &e), 0);
	KEXPECT_EQ(t, s, 0x400u);
	KEXPECT_EQ(t, e, 0x401u);
	KEXPECT_EQ(t, memblock_search_pfn_nid(0x300, &s, &e), -1);
	KEXPECT_TRUE(t, memblock_validate_numa_coverage(0));
}

void memory_limits_trim_and_cap(ktest *t)
{
	{
		memblock_sandbox sb;
		memblock_add(0x100000, 0x100000);
		memblock_add(0x400000, 0x100000);
		memblock_reserve(0x480000, 0x100000);
		/* 1.5 MiB of memory ends half way into the second region. */
		memblock_enforce_memory_limit(0x180000);
		const rgn mem[] = {{0x100000, 0x100000, 0}, {0x400000, 0x80000, 0}};
		expect_regions(t, &memblock.memory, mem, 2, "enforce limit");
		const rgn none[] = {{0, 0, 0}};
		expect_regions(t, &memblock.reserved, none, 1, "enforce limit");
		/* A limit above all memory changes nothing. */
		memblock_enforce_memory_limit(0x10000000);
		expect_regions(t, &memblock.memory, mem, 2, "limit above memory");
	}
	{
		memblock_sandbox sb;
		memblock_add(0x100000, 0x100000);
		memblock_add_node(0x300000, 0x1000, 0, MEMBLOCK_NOMAP);
		memblock_add(0x400000, 0x100000);
		memblock_reserve(0x100000, 0x1000);
		memblock_reserve(0x440000, 0x1000);
		memblock_cap_memory_range(0x400000, 0x80000);
		const rgn mem[] = {{0x300000, 0x1000, MEMBLOCK_NOMAP}, {0x400000, 0x80000, 0}};
		expect_regions(t, &memblock.memory, mem, 2, "cap keeps no-map");
		const rgn res[] = {{0x440000, 0x1000, 0}};
		expect_regions(t, &memblock.reserved, res, 1, "cap reserved");
	}
	{
		memblock_sandbox sb;
		memblock_add(0x100800, 0x2000); /* shrinks to one page */
		memblock_add(0x200000, 0x2000); /* aligned already */
		memblock_add(0x300100, 0xe00);  /* vanishes */
		memblock_trim_memory(0x1000);
		const rgn mem[] = {{0x101000, 0x1000, 0}, {0x200000, 0x2000, 0}};
		expect_regions(t, &memblock.memory, mem, 2, "trim");
	}
}

void tables_stay_within_capacity_without_resize(ktest *t)
{
	memblock_sandbox sb;
	for (unsigned i = 0; i < INIT_MEMBLOCK_RESERVED_REGIONS; i++)
		KASSERT_EQ(t, memblock_reserve(0x100000 + i * 0x2000, 0x1000), 0);
	KEXPECT_EQ(t, memblock.reserved.cnt, 128u);

	KEXPECT_EQ(t, memblock_reserve(0x900000, 0x1000), -ENOMEM);
	KEXPECT_EQ(t, memblock.reserved.cnt, 128u);
	KEXPECT_EQ(t, memblock.reserved.total_size, 128u * 0x1000);
	/* Splitting needs room for two more regions. */
	KEXPECT_EQ(t, memblock_phys_free(0x100400, 0x100), -ENOMEM);
	KEXPECT_EQ(t, memblock.reserved.cnt, 128u);
	KEXPECT_EQ(t, memblock.reserved.max, 128u);
	/* A range already covered needs no room. */
	KEXPECT_EQ(t, memblock_reserve(0x100000, 0x800), 0);
}

void one_add_over_many_gaps_is_counted_first(ktest *t)
{
	/* 64 regions with 65 gaps around them: one add over all of them needs
	 * 65 new regions, one more than fits. */
	{
		memblock_sandbox sb;
		for (unsigned i = 0; i < 64; i++)
			KASSERT_EQ(t, memblock_reserve(0x101000 + i * 0x2000, 0x1000), 0);
		KEXPECT_EQ(t, memblock_reserve(0x100000, 0x81000), -ENOMEM);
		KEXPECT_EQ(t, memblock.reserved.cnt, 64u);
		KEXPECT_EQ(t, memblock.reserved.total_size, 64u * 0x1000);
		KEXPECT_EQ(t, memblock.reserved.regions[0].base, 0x101000u);
	}
	{
		memblock_sandbox sb;
		memblock_allow_resize();
		memblock_add(__pa(arena), ARENA_SIZE);
		/* Far above the arena, where the grown array comes from. */
		for (unsigned i = 0; i < 64; i++)
			KASSERT_EQ(t, memblock_reserve(0x10001000 + i * 0x2000, 0x1000), 0);
		KEXPECT_EQ(t, memblock_reserve(0x10000000, 0x81000), 0);
		KEXPECT_EQ(t, memblock.reserved.max, 256u);
		/* The grown array's page, and one merged range. */
		KEXPECT_EQ(t, memblock.reserved.cnt, 2u);
		KEXPECT_EQ(t, memblock.reserved.regions[1].base, 0x10000000u);
		KEXPECT_EQ(t, memblock.reserved.regions[1].size, 0x81000u);
		KEXPECT_EQ(t, memblock.reserved.total_size, 0x81000u + 0x1000);
	}
}

void tables_double_from_boot_memory_once_resizable(ktest *t)
{
	memblock_sandbox sb;
	const phys_addr_t arena_pa = __pa(arena);
	memblock_allow_resize();
	memblock_add(arena_pa, ARENA_SIZE);

	/* Reserved ranges far above the arena: the grown array must come from
	 * the arena, below the ranges being added. */
	const unsigned n = 200;
	for (unsigned i = 0; i < n; i++)
		KASSERT_EQ(t, memblock_reserve(0x10000000 + i * 0x2000, 0x1000), 0);

	KEXPECT_EQ(t, memblock.reserved.max, 256u);
	KEXPECT_EQ(t, memblock_reserved_in_slab, 0);
	phys_addr_t array_pa = __pa(memblock.reserved.regions);
	KEXPECT_TRUE(t, array_pa >= arena_pa && array_pa + 0x1000 <= arena_pa + ARENA_SIZE);
	/* The array's own page is reserved, and nothing was lost. */
	KEXPECT_TRUE(t, memblock_is_reserved(array_pa));
	KEXPECT_EQ(t, memblock.reserved.cnt, n + 1);
	KEXPECT_EQ(t, memblock.reserved.total_size, n * 0x1000 + 0x1000);
	for (unsigned i = 0; i < n; i++)
		KASSERT_TRUE(t, memblock_is_reserved(0x10000000 + i * 0x2000));

	/* Memory grows the same way; its array comes from free memory below
	 * the current limit. */
	memblock_set_current_limit(arena_pa + ARENA_SIZE);
	for (unsigned i = 0; i < n; i++)
		KASSERT_EQ(t, memblock_add(0x10000000 + i * 0x2000, 0x1000), 0);
	KEXPECT_EQ(t, memblock.memory.max, 256u);
	KEXPECT_EQ(t, memblock.memory.cnt, n + 1);
	phys_addr_t mem_array_pa = __pa(memblock.memory.regions);
	KEXPECT_TRUE(t, mem_array_pa >= arena_pa && mem_array_pa + 0x1000 <= arena_pa + ARENA_SIZE);
	KEXPECT_TRUE(t, memblock_is_reserved(mem_array_pa));
	KEXPECT_EQ(t, memblock.memory.regions[0].base, arena_pa);
	KEXPECT_EQ(t, memblock.memory.regions[n].base, 0x10000000u + (n - 1) * 0x2000);

	/* Growing again frees the previous array's pages back. */
	phys_addr_t before = memblock.reserved.total_size;
	for (unsigned i = n; i < 300; i++)
		KASSERT_EQ(t, memblock_reserve(0x10000000 + i * 0x2000, 0x1000), 0);
	KEXPECT_EQ(t, memblock.reserved.max, 512u);
	KEXPECT_FALSE(t, memblock_is_reserved(array_pa));
	/* 100 ranges more, the new array of two pages, the old page freed. */
	KEXPECT_EQ(t, memblock.reserved.total_size, before + 100 * 0x1000 + 0x2000 - 0x1000);
}

void growing_fails_without_free_memory(ktest *t)
{
	memblock_sandbox sb;
	memblock_allow_resize();
	/* No memory at all: nowhere to put a larger array. */
	for (unsigned i = 0; i < INIT_MEMBLOCK_RESERVED_REGIONS; i++)
		KASSERT_EQ(t, memblock_reserve(0x100000 + i * 0x2000, 0x1000), 0);
	KEXPECT_EQ(t, memblock_reserve(0x900000, 0x1000), -ENOMEM);
	KEXPECT_EQ(t, memblock.reserved.max, 128u);
	KEXPECT_EQ(t, memblock.reserved.cnt, 128u);
}

void debug_parameter_turns_on_messages(ktest *t)
{
	memblock_sandbox sb;
	char off[] = "on";
	KEXPECT_EQ(t, early_memblock(off), 0);
	KEXPECT_EQ(t, memblock_debug, 0);
	char on[] = "debug";
	KEXPECT_EQ(t, early_memblock(on), 0);
	KEXPECT_EQ(t, memblock_debug, 1);
}

const ktest_case memblock_cases[] = {
	KTEST_CASE(add_to_empty_type_replaces_placeholder),
	KTEST_CASE(add_merges_and_sorts_ranges),
	KTEST_CASE(remove_cuts_ranges_out),
	KTEST_CASE(phys_alloc_honours_direction_alignment_and_limits),
	KTEST_CASE(first_page_is_never_handed_out),
	KTEST_CASE(alloc_without_memory_fails_cleanly),
	KTEST_CASE(alloc_zero_fills_and_raw_does_not),
	KTEST_CASE(freeing_boot_allocations_returns_them),
	KTEST_CASE(free_ranges_are_memory_minus_reserved),
	KTEST_CASE(free_ranges_without_reservations_are_whole_regions),
	KTEST_CASE(pfn_ranges_skip_regions_without_a_whole_page),
	KTEST_CASE(flags_split_mark_and_merge_back),
	KTEST_CASE(mirror_marks_need_kernelcore_mirror),
	KTEST_CASE(queries_answer_from_the_tables),
	KTEST_CASE(memory_limits_trim_and_cap),
	KTEST_CASE(tables_stay_within_capacity_without_resize),
	KTEST_CASE(one_add_over_many_gaps_is_counted_first),
	KTEST_CASE(tables_double_from_boot_memory_once_resizable),
	KTEST_CASE(growing_fails_without_free_memory),
	KTEST_CASE(debug_parameter_turns_on_messages),
	{},
};

} // namespace

KTEST_SUITE(memblock, KTEST_EARLY, memblock_cases);
