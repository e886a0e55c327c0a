/*
 * vm_map_ram: small requests carved from per-CPU 4 MiB blocks, larger ones
 * with a range of their own, and the retirement of blocks.
 */
#include <vorix/gfp.h>
#include <vorix/highmem.h>
#include <vorix/kernel.h>
#include <vorix/ktest.h>
#include <vorix/mm_types.h>
#include <vorix/mmzone.h>
#include <vorix/slab.h>
#include <vorix/vmalloc.h>

namespace {

constexpr unsigned long BLOCK = 4UL << 20;

/* Retire every block that maps nothing, so a case starts with no block. */
void start_clean() { reclaim_and_purge_vmap_areas(); }

struct page_set {
	struct page **pages = nullptr;
	unsigned int n = 0;

	bool make(unsigned int count)
	{
		pages = static_cast<struct page **>(kcalloc(count, sizeof(*pages), GFP_KERNEL));
		if (!pages)
			return false;
		for (n = 0; n < count; n++) {
			pages[n] = alloc_page(GFP_KERNEL);
			if (!pages[n])
				return false;
		}
		return true;
	}
	~page_set()
	{
		for (unsigned int i = 0; i < n; i++)
			__free_page(pages[i]);
		kfree(pages);
	}
};

/* The busy range an address lies in: its start, length and flags. */
struct busy {
	unsigned long start = 0, size = 0, flags = 0;
	bool found = false;
};

busy busy_range(const void *p)
{
	busy b;
	struct vmap_area *va = find_vmap_area(reinterpret_cast<unsigned long>(p));

	if (va) {
		b.start = va->va_start;
		b.size = va->va_end - va->va_start;
		b.flags = va->flags;
		b.found = true;
	}
	return b;
}

void small_requests_take_power_of_two_pieces(ktest *t)
{
	page_set ps;
	KASSERT_TRUE(t, ps.make(33));
	start_clean();

	const struct {
		unsigned int count;
		unsigned long pieces; /* pages the request takes from its block */
	} cases[] = {{3, 4}, {1, 1}, {32, 32}, {5, 8}};
	void *maps[4];
	unsigned long expect_next = 0;

	for (int i = 0; i < 4; i++) {
		maps[i] = vm_map_ram(ps.pages, cases[i].count, NUMA_NO_NODE);
		KASSERT_TRUE(t, maps[i] != nullptr);
		unsigned long a = reinterpret_cast<unsigned long>(maps[i]);
		if (i == 0) {
			/* The first piece opens a block at its start. */
			KEXPECT_EQ(t, a % BLOCK, 0u);
			busy b = busy_range(maps[i]);
			KEXPECT_EQ(t, b.size, BLOCK);
			KEXPECT_EQ(t, b.flags, VMAP_RAM | VMAP_BLOCK);
		} else {
			KEXPECT_EQ(t, a, expect_next);
		}
		expect_next = a + (cases[i].pieces << PAGE_SHIFT);
	}
	/* What is written through the mapping lands in the pages. */
	static_cast<volatile u32 *>(maps[0])[1024 * 2] = 0xfeedbeef;
	KEXPECT_EQ(t, *static_cast<u32 *>(page_address(ps.pages[2])), 0xfeedbeefu);

	/* 33 pages get a range of their own, outside any block. */
	void *big = vm_map_ram(ps.pages, 33, NUMA_NO_NODE);
	KASSERT_TRUE(t, big != nullptr);
	busy b = busy_range(big);
	KEXPECT_EQ(t, b.size, 33 * PAGE_SIZE);
	KEXPECT_EQ(t, b.flags, VMAP_RAM);
	static_cast<volatile u32 *>(big)[1024 * 32] = 0x33;
	KEXPECT_EQ(t, *static_cast<u32 *>(page_address(ps.pages[32])), 0x33u);
	vm_unmap_ram(big, 33);
	KEXPECT_FALSE(t, busy_range(big).found);

	for (int i = 0; i < 4; i++)
		vm_unmap_ram(maps[i], cases[i].count);
	start_clean();
	KEXPECT_FALSE(t, busy_range(maps[0]).found);
}

void a_full_block_goes_when_its_last_piece_is_unmapped(ktest *t)
{
	page_set ps;
	KASSERT_TRUE(t, ps.make(1));
	start_clean();
	auto **maps = static_cast<void **>(kcalloc(1025, sizeof(void *), GFP_KERNEL));
	KASSERT_TRUE(t, maps != nullptr);

	for (int i = 0; i < 1025; i++) {
		maps[i] = vm_map_ram(ps.pages, 1, NUMA_NO_NODE);
		if (!maps[i]) {
			KEXPECT_TRUE(t, maps[i] != nullptr);
			for (int j = 0; j < i; j++)
				vm_unmap_ram(maps[j], 1);
			kfree(maps);
			return;
		}
	}
	unsigned long first = reinterpret_cast<unsigned long>(maps[0]);
	/* 1024 one-page pieces fill one block in order; the next opens another. */
	bool in_order = true;
	for (int i = 0; i < 1024; i++)
		in_order &= reinterpret_cast<unsigned long>(maps[i]) == first + static_cast<unsigned long>(i) * PAGE_SIZE;
	KEXPECT_TRUE(t, in_order);
	unsigned long second = reinterpret_cast<unsigned long>(maps[1024]);
	KEXPECT_EQ(t, second % BLOCK, 0u);
	KEXPECT_NE(t, second, first + BLOCK * 0);
	KEXPECT_TRUE(t, second < first || second >= first + BLOCK);

	for (int i = 0; i < 1023; i++)
		vm_unmap_ram(maps[i], 1);
	KEXPECT_TRUE(t, busy_range(maps[0]).found);
	/* The last piece of a fully handed-out block frees it at once. */
	vm_unmap_ram(maps[1023], 1);
	KEXPECT_FALSE(t, busy_range(maps[0]).found);
	KEXPECT_TRUE(t, busy_range(maps[1024]).found);
	vm_unmap_ram(maps[1024], 1);
	kfree(maps);
	start_clean();
}

void unmapped_blocks_retire_by_how_much_is_left(ktest *t)
{
	page_set ps;
	KASSERT_TRUE(t, ps.make(1));
	start_clean();
	const struct {
		unsigned int pieces;
		bool aliases_flush_retires; /* fewer than 256 pages left free */
	} cases[] = {{800, true}, {10, false}};

	for (const auto &c : cases) {
		auto **maps = static_cast<void **>(kcalloc(c.pieces, sizeof(void *), GFP_KERNEL));
		KASSERT_TRUE(t, maps != nullptr);
		unsigned int made = 0;
		while (made < c.pieces && (maps[made] = vm_map_ram(ps.pages, 1, NUMA_NO_NODE)))
			made++;
		KEXPECT_EQ(t, made, c.pieces);
		for (unsigned int i = 0; i < made; i++)
			vm_unmap_ram(maps[i], 1);
		/* Unmapped but not full: the block stays until a flush retires it. */
		KEXPECT_TRUE(t, busy_range(maps[0]).found);
		vm_unmap_aliases();
		KEXPECT_EQ(t, !busy_range(maps[0]).found, c.aliases_flush_retires);
		/* Running out of space retires every block that maps nothing. */
		reclaim_and_purge_vmap_areas();
		KEXPECT_FALSE(t, busy_range(maps[0]).found);
		kfree(maps);
	}
}

const ktest_case cases[] = {
	KTEST_CASE(small_requests_take_power_of_two_pieces),
	KTEST_CASE(a_full_block_goes_when_its_last_piece_is_unmapped),
	KTEST_CASE(unmapped_blocks_retire_by_how_much_is_left),
	{},
};

} // namespace

KTEST_SUITE(vmap_block, KTEST_LATE, cases);
