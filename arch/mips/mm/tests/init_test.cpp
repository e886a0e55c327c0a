/* Zone limits, the kernel page directory, coherent mappings and ioremap. */
#include <asm/cacheflush.h>
#include <asm/highmem.h>
#include <asm/io.h>
#include <asm/mipsregs.h>
#include <asm/pgtable-32.h>
#include <asm/pgtable.h>
#include <vorix/gfp.h>
#include <vorix/highmem-internal.h>
#include <vorix/ktest.h>
#include <vorix/memblock.h>
#include <vorix/mmzone.h>
#include <vorix/page-flags.h>
#include <vorix/printk.h>
#include <vorix/sched.h>
#include <vorix/string.h>

extern "C" unsigned long highstart_pfn, highend_pfn;

namespace {

inline unsigned long wired_count() { return __read_c0(6, 0); }

struct zone_case {
	const char *name;
	unsigned long max_low, highend;
	bool aliases;
	unsigned long dma, normal, highmem, ignored_kib;
};

/* 128 MiB is all low memory; 768 MiB puts everything above the 512 MiB
 * direct map into HIGHMEM, unless the D-cache aliases. */
const zone_case zone_cases[] = {
	{"128M", 0x8000, 0, false, 4096, 0x8000, 0x8000, 0},
	{"768M", 0x20000, 0x30000, false, 4096, 0x20000, 0x30000, 0},
	{"768M aliasing", 0x20000, 0x30000, true, 4096, 0x20000, 0x20000, 262144},
	{"64M highmem aliasing", 0x20000, 0x24000, true, 4096, 0x20000, 0x20000, 65536},
	{"8M below DMA limit", 0x800, 0, false, 0x800, 0x800, 0x800, 0},
};

void zone_limits_from_memory_size(ktest *t)
{
	for (const auto &c : zone_cases) {
		unsigned long z[MAX_NR_ZONES];
		const unsigned long ignored = mips_zone_limits(c.max_low, c.highend, c.aliases, z);
		pr_info("# %s: DMA %#lx NORMAL %#lx HIGHMEM %#lx ignored %luk\n", c.name, z[ZONE_DMA],
			z[ZONE_NORMAL], z[ZONE_HIGHMEM], ignored);
		KEXPECT_EQ(t, z[ZONE_DMA], c.dma);
		KEXPECT_EQ(t, z[ZONE_NORMAL], c.normal);
		KEXPECT_EQ(t, z[ZONE_HIGHMEM], c.highmem);
		KEXPECT_EQ(t, z[ZONE_MOVABLE], 0ul);
		KEXPECT_EQ(t, ignored, c.ignored_kib);
	}
}

/* What this boot's paging_init derived from the memory it found. */
void boot_limits_follow_memory_size(ktest *t)
{
	const phys_addr_t total = memblock_phys_mem_size();
	pr_info("# memory %lluM max_low_pfn %#lx highstart %#lx highend %#lx max_mapnr %#lx\n",
		static_cast<unsigned long long>(total >> 20), max_low_pfn, highstart_pfn, highend_pfn,
		max_mapnr);
	if (total > 0x20000000) {
		KEXPECT_EQ(t, max_low_pfn, 0x20000ul);
		KEXPECT_EQ(t, highstart_pfn, 0x20000ul);
		KEXPECT_GT(t, highend_pfn, 0x20000ul);
		KEXPECT_EQ(t, max_mapnr, highend_pfn);
	} else {
		KEXPECT_EQ(t, highend_pfn, 0ul);
		KEXPECT_EQ(t, max_mapnr, max_low_pfn);
	}
	KEXPECT_EQ(t, reinterpret_cast<unsigned long>(high_memory), 0x80000000ul + (max_low_pfn << 12));
}

/*
 * The kernel directory as any earlier work leaves it: the user half and the
 * unmapped segments point at the invalid table, each vmalloc slot at the
 * invalid table or at a page table of its own (kernel page tables stay once
 * made), and the last two slots at the persistent-map and fixed-map tables.
 * Free slots of those two hold no mapping, and nothing ever writes the
 * invalid table.
 */
void kernel_directory_layout(ktest *t)
{
	const pgd_t invalid = reinterpret_cast<pgd_t>(invalid_pte_table);
	KEXPECT_EQ(t, reinterpret_cast<unsigned long>(swapper_pg_dir) & 0xfff, 0ul);
	KEXPECT_EQ(t, reinterpret_cast<unsigned long>(invalid_pte_table) & 0xfff, 0ul);
	const unsigned int vmalloc_first = pgd_index(VMALLOC_START);
	const unsigned int pkmap_slot = pgd_index(PKMAP_BASE);
	KEXPECT_EQ(t, pgd_index(VMALLOC_END - 1), pkmap_slot - 1);
	KEXPECT_EQ(t, pkmap_slot, PTRS_PER_PGD - 2);

	unsigned int not_invalid = 0, bad_tables = 0, vmalloc_tables = 0;
	for (unsigned int i = 0; i < vmalloc_first; i++)
		not_invalid += swapper_pg_dir[i] != invalid;
	for (unsigned int i = vmalloc_first; i < pkmap_slot; i++) {
		const unsigned long e = swapper_pg_dir[i];
		if (e == invalid)
			continue;
		vmalloc_tables++;
		bad_tables += (e & ~PAGE_MASK) || e < PAGE_OFFSET || e >= reinterpret_cast<unsigned long>(high_memory);
	}
	pr_info("# %u vmalloc slots have page tables\n", vmalloc_tables);
	KEXPECT_EQ(t, not_invalid, 0u);
	KEXPECT_EQ(t, bad_tables, 0u);

	KEXPECT_NE(t, swapper_pg_dir[pkmap_slot], invalid);
	KEXPECT_NE(t, swapper_pg_dir[pkmap_slot + 1], invalid);
	KEXPECT_EQ(t, reinterpret_cast<pgd_t>(pkmap_page_table), swapper_pg_dir[pkmap_slot]);
	const pte_t *fix = reinterpret_cast<const pte_t *>(swapper_pg_dir[pkmap_slot + 1]);
	unsigned int invalid_written = 0, fix_mapped = 0, free_pkmap_mapped = 0;
	for (unsigned int i = 0; i < PTRS_PER_PTE; i++) {
		invalid_written += invalid_pte_table[i] != 0;
		/* This task holds no local mapping, and no other task exists. */
		fix_mapped += !kmap_pte_none(fix[i]);
		free_pkmap_mapped += !pkmap_count[i] && !kmap_pte_none(pkmap_page_table[i]);
	}
	KEXPECT_EQ(t, current->kmap_ctrl.idx, 0);
	KEXPECT_EQ(t, invalid_written, 0u);
	KEXPECT_EQ(t, fix_mapped, 0u);
	KEXPECT_EQ(t, free_pkmap_mapped, 0u);
}

void pgd_init_points_user_half_at_invalid_table(ktest *t)
{
	static pgd_t dir[PTRS_PER_PGD];
	memset(dir, 0x5a, sizeof(dir));
	pgd_init(dir);
	unsigned int set = 0, untouched = 0;
	for (unsigned int i = 0; i < PTRS_PER_PGD; i++) {
		set += dir[i] == reinterpret_cast<pgd_t>(invalid_pte_table);
		untouched += dir[i] == 0x5a5a5a5aul;
	}
	KEXPECT_EQ(t, set, 512u);
	KEXPECT_EQ(t, untouched, 512u);
}

void pgd_alloc_copies_kernel_half(ktest *t)
{
	pgd_t *pgd = pgd_alloc(nullptr);
	KASSERT_TRUE(t, pgd != nullptr);
	KEXPECT_EQ(t, reinterpret_cast<unsigned long>(pgd) & 0xfff, 0ul);
	unsigned int user_invalid = 0;
	for (unsigned int i = 0; i < USER_PTRS_PER_PGD; i++)
		user_invalid += pgd[i] == reinterpret_cast<pgd_t>(invalid_pte_table);
	KEXPECT_EQ(t, user_invalid, 512u);
	KEXPECT_MEMEQ(t, pgd + 512, swapper_pg_dir + 512, 512 * sizeof(pgd_t));
	free_page(reinterpret_cast<unsigned long>(pgd));
}

void mapping_layout_constants(ktest *t)
{
	KEXPECT_EQ(t, PKMAP_BASE, 0xff800000ul);
	KEXPECT_EQ(t, PKMAP_ADDR(LAST_PKMAP - 1), 0xffbff000ul);
	KEXPECT_EQ(t, PKMAP_NR(0xff801000ul), 1ul);
	KEXPECT_EQ(t, fix_to_virt(0), 0xfffe0000ul);
	KEXPECT_EQ(t, fix_to_virt(FIX_CMAP_END), 0xfffd0000ul);
	KEXPECT_EQ(t, virt_to_fix(0xfffd3123ul), 13u);
	KEXPECT_GE(t, FIXADDR_START, 0xffc00000ul);
	KEXPECT_LE(t, VMALLOC_END, PKMAP_BASE);
	struct {
		unsigned long uaddr;
		bool irq;
		unsigned long slot;
	} slots[] = {
		{0x00403000, false, 0xfffd3000}, {0x00400000, false, 0xfffd0000},
		{0x7fff7abc, false, 0xfffd7000}, {0x00403000, true, 0xfffdb000},
		{0x00000000, true, 0xfffd8000},  {0x0000f000, true, 0xfffdf000},
	};
	for (const auto &s : slots)
		KEXPECT_EQ(t, kmap_coherent_slot(s.uaddr, s.irq), s.slot);
}

void coherent_mapping_reaches_the_frame_and_nests(ktest *t)
{
	alignas(4096) static u32 frames[2][1024];
	const unsigned long wired = wired_count();
	const unsigned long prot = _page_cachable_default | __PAGE_KERNEL_BITS;
	u32 *a = static_cast<u32 *>(__kmap_pfn_pgprot(__pa(frames[0]) >> 12, 0x00403000, prot));
	KEXPECT_EQ(t, reinterpret_cast<unsigned long>(a), 0xfffd3000ul);
	KEXPECT_EQ(t, wired_count(), wired + 1);
	u32 *b = static_cast<u32 *>(__kmap_pfn_pgprot(__pa(frames[1]) >> 12, 0x00404000, prot));
	KEXPECT_EQ(t, reinterpret_cast<unsigned long>(b), 0xfffd4000ul);
	KEXPECT_EQ(t, wired_count(), wired + 2);
	a[5] = 0xfeedf00d;
	b[1023] = 0x12345678;
	KEXPECT_EQ(t, frames[0][5], 0xfeedf00du);
	KEXPECT_EQ(t, frames[1][1023], 0x12345678u);
	frames[0][6] = 0xabad1dea;
	KEXPECT_EQ(t, a[6], 0xabad1deau);
	kunmap_coherent();
	KEXPECT_EQ(t, wired_count(), wired + 1);
	KEXPECT_EQ(t, a[5], 0xfeedf00du); /* the outer mapping is still there */
	kunmap_coherent();
	KEXPECT_EQ(t, wired_count(), wired);
}

void ioremap_board_register_is_kseg1(ktest *t)
{
	void __iomem *rev = ioremap(0x1fc00010, 4);
	KEXPECT_EQ(t, reinterpret_cast<unsigned long>(rev), 0xbfc00010ul);
	const u32 v = __raw_readl(rev);
	pr_info("# board revision register %#x\n", v);
	KEXPECT_EQ(t, v, *reinterpret_cast<volatile u32 *>(0xbfc00010ul));
	KEXPECT_EQ(t, v, 0x00000420u);
	iounmap(rev);
}

void ioremap_prot_cases(ktest *t)
{
	struct {
		phys_addr_t phys, size;
		unsigned long prot;
		unsigned long want;
	} cases[] = {
		{0x1f000000, 0x1000, _CACHE_UNCACHED, 0xbf000000},
		{0x1f000123, 0x10, _CACHE_UNCACHED | 0x1dd, 0xbf000123},
		{0x1ffffffc, 4, _CACHE_UNCACHED, 0xbffffffc}, /* last word below 512 MiB */
		{0x1f000000, 0, _CACHE_UNCACHED, 0},         /* empty */
		{0xfffff000, 0x2000, _CACHE_UNCACHED, 0},    /* wraps */
		/* Beyond KSEG1's reach, or cached: mapped in the vmalloc area (its tests). */
	};
	for (const auto &c : cases)
		KEXPECT_EQ(t, reinterpret_cast<unsigned long>(ioremap_prot(c.phys, c.size, c.prot)), c.want);
}

/* After boot memory is handed over, a new kernel page table is a page the
 * allocator gave out (boot memory would hand out the allocator's own free
 * pages a second time). */
void kernel_page_table_comes_from_the_page_allocator(ktest *t)
{
	unsigned long addr = VMALLOC_END & PGDIR_MASK;
	while (addr > VMALLOC_START && !pgd_none(*pgd_offset_k(addr - PGDIR_SIZE)))
		addr -= PGDIR_SIZE;
	addr -= PGDIR_SIZE;
	KASSERT_TRUE(t, addr >= VMALLOC_START);
	pgd_t *pgd = pgd_offset_k(addr);
	KASSERT_TRUE(t, pgd_none(*pgd));

	u64 mark = ktest_log_mark();
	pte_t *ptep = pte_alloc_kernel(addr);
	KASSERT_TRUE(t, ptep != nullptr);
	KEXPECT_EQ(t, ktest_logged_since(mark, "WARNING:"), 0);
	struct page *page = virt_to_page(reinterpret_cast<void *>(*pgd));
	KEXPECT_EQ(t, atomic_read(&page->_refcount), 1);
	KEXPECT_FALSE(t, PageBuddy(page));
	KEXPECT_FALSE(t, PageReserved(page));
	const pte_t *table = reinterpret_cast<const pte_t *>(*pgd);
	size_t used = 0;
	for (unsigned int i = 0; i < PTRS_PER_PTE; i++)
		used += table[i] != 0;
	KEXPECT_EQ(t, used, 0u);

	*pgd = reinterpret_cast<pgd_t>(invalid_pte_table);
	free_page(reinterpret_cast<unsigned long>(table));
}

const ktest_case mminit_cases[] = {
	KTEST_CASE(zone_limits_from_memory_size),
	KTEST_CASE(boot_limits_follow_memory_size),
	KTEST_CASE(kernel_directory_layout),
	KTEST_CASE(pgd_init_points_user_half_at_invalid_table),
	KTEST_CASE(pgd_alloc_copies_kernel_half),
	KTEST_CASE(mapping_layout_constants),
	KTEST_CASE(coherent_mapping_reaches_the_frame_and_nests),
	KTEST_CASE(ioremap_board_register_is_kseg1),
	KTEST_CASE(ioremap_prot_cases),
	KTEST_CASE(kernel_page_table_comes_from_the_page_allocator),
	{},
};

} // namespace

KTEST_SUITE(mminit, KTEST_LATE, mminit_cases);
