/*
 * High-memory mappings: persistent slots and their reuse, local slots and
 * their nesting, the page address table, zeroing through mappings and the
 * free high-memory count. Cases that need high memory report a skip on a
 * board that has none (the default 128 MiB); the group with 768 MiB runs
 * them for real.
 */
#include <asm/cacheflush.h>
#include <asm/highmem.h>
#include <vorix/dma-direction.h>
#include <vorix/gfp.h>
#include <vorix/highmem-internal.h>
#include <vorix/highmem.h>
#include <vorix/completion.h>
#include <vorix/init.h>
#include <vorix/kthread.h>
#include <vorix/ktest.h>
#include <vorix/page-flags.h>
#include <vorix/printk.h>
#include <vorix/sched.h>
#include <vorix/string.h>
#include <vorix/vmstat.h>

namespace {

constexpr unsigned long SLOT0 = 0xfffcf000UL; /* the first local slot of CPU 0 */

constexpr char NO_HIGHMEM[] = "no high memory on this board (boot with 768 MiB)";

bool have_highmem(void) { return totalhigh_pages() != 0; }

/* A high-memory page from the allocator, or null with the reason logged. */
struct page *alloc_highpage(ktest *t, unsigned int order = 0)
{
	struct page *page = alloc_pages(GFP_HIGHUSER | (order ? __GFP_COMP : 0), order);
	if (!page) {
		ktest_fail(t, __FILE__, __LINE__, "no high-memory page of order %u", order);
		return nullptr;
	}
	if (!PageHighMem(page)) {
		ktest_fail(t, __FILE__, __LINE__, "GFP_HIGHUSER gave pfn %#lx of zone %d",
			   page_to_pfn(page), page_zonenum(page));
		__free_pages(page, order);
		return nullptr;
	}
	return page;
}

pte_t slot_pte(unsigned long vaddr) { return *kmap_kernel_pte(vaddr); }
int slot_count(const void *vaddr) { return pkmap_count[PKMAP_NR(reinterpret_cast<unsigned long>(vaddr))]; }

void page_address_of_lowmem_is_direct(ktest *t)
{
	KEXPECT_EQ(t, page_address(pfn_to_page(0x100)), reinterpret_cast<void *>(0x80100000UL));
	static char here;
	const void *page_of_here = reinterpret_cast<void *>(reinterpret_cast<unsigned long>(&here) & PAGE_MASK);
	KEXPECT_EQ(t, page_address(virt_to_page(&here)), page_of_here);
	KEXPECT_FALSE(t, PageHighMem(virt_to_page(&here)));
}

/* Without high memory a GFP_HIGHUSER page is a low one: every map call
 * gives its direct address and no slot is used. */
void lowmem_page_maps_to_its_direct_address(ktest *t)
{
	struct page *page = alloc_pages(GFP_KERNEL, 0);
	KASSERT_TRUE(t, page != nullptr);
	void *direct = lowmem_page_address(page);
	const int idx = current->kmap_ctrl.idx;

	KEXPECT_EQ(t, kmap(page), direct);
	kunmap(page);
	void *local = kmap_local_page(page);
	KEXPECT_EQ(t, local, direct);
	KEXPECT_EQ(t, current->kmap_ctrl.idx, idx);
	kunmap_local(local);
	KEXPECT_EQ(t, current->kmap_ctrl.idx, idx);
	const int depth = preempt_count();
	void *atomic = kmap_atomic(page);
	KEXPECT_EQ(t, atomic, direct);
	KEXPECT_EQ(t, preempt_count(), depth + 1);
	kunmap_atomic(atomic);
	KEXPECT_EQ(t, preempt_count(), depth);
	__free_pages(page, 0);
}

/* Local slots are a stack per CPU counting down from 0xfffcf000; each
 * mapping reaches its frame, and release takes the entries away again. */
void local_mappings_nest_in_fixed_slots(ktest *t)
{
	struct page *page = alloc_pages(GFP_KERNEL, 2);
	KASSERT_TRUE(t, page != nullptr);
	u32 *direct[3];
	for (unsigned int i = 0; i < 3; i++) {
		direct[i] = static_cast<u32 *>(lowmem_page_address(page + i));
		direct[i][0] = 0x5a5a0000 + i;
	}

	const unsigned long expect[3] = {0xfffcf000UL, 0xfffce000UL, 0xfffcd000UL};
	u32 *local[3];
	for (unsigned int i = 0; i < 3; i++) {
		local[i] = static_cast<u32 *>(kmap_local_pfn(page_to_pfn(page + i)));
		KEXPECT_EQ(t, reinterpret_cast<unsigned long>(local[i]), expect[i]);
		KEXPECT_EQ(t, current->kmap_ctrl.idx, static_cast<int>(i + 1));
		KEXPECT_EQ(t, current->kmap_ctrl.pteval[i], slot_pte(expect[i]));
		KEXPECT_EQ(t, slot_pte(expect[i]) >> PAGE_SHIFT, page_to_pfn(page + i));
	}
	for (unsigned int i = 0; i < 3; i++)
		KEXPECT_EQ(t, local[i][0], 0x5a5a0000 + i);
	local[1][1] = 0xfeedf00d;
	KEXPECT_EQ(t, direct[1][1], 0xfeedf00du);

	for (int i = 2; i >= 0; i--) {
		kunmap_local(local[i]);
		KEXPECT_EQ(t, current->kmap_ctrl.idx, i);
		KEXPECT_TRUE(t, kmap_pte_none(slot_pte(expect[i])));
		KEXPECT_EQ(t, current->kmap_ctrl.pteval[i], 0ul);
	}
	/* A slot's pair partner is global too, so the TLB pair is global. */
	KEXPECT_EQ(t, slot_pte(0xfffce000UL), _PAGE_GLOBAL);
	__free_pages(page, 2);
}

/* Fifteen nested mappings fit; the slots of CPU 1 start one CPU's worth
 * further down. */
void fifteen_local_mappings_fit(ktest *t)
{
	struct page *page = alloc_pages(GFP_KERNEL, 0);
	KASSERT_TRUE(t, page != nullptr);
	void *v[KM_MAX_IDX - 1];
	for (unsigned int i = 0; i < KM_MAX_IDX - 1; i++)
		v[i] = kmap_local_pfn(page_to_pfn(page));
	KEXPECT_EQ(t, reinterpret_cast<unsigned long>(v[KM_MAX_IDX - 2]), 0xfffc1000UL);
	KEXPECT_EQ(t, current->kmap_ctrl.idx, KM_MAX_IDX - 1);
	for (int i = KM_MAX_IDX - 2; i >= 0; i--)
		kunmap_local(v[i]);
	KEXPECT_EQ(t, current->kmap_ctrl.idx, 0);
	KEXPECT_EQ(t, fix_to_virt(FIX_KMAP_BEGIN + KM_MAX_IDX), 0xfffbf000UL);
	__free_pages(page, 0);
}

/* Releasing out of order warns once and takes down the latest mapping,
 * which keeps the stack consistent. */
void out_of_order_unmap_warns_and_releases_latest(ktest *t)
{
	struct page *page = alloc_pages(GFP_KERNEL, 0);
	KASSERT_TRUE(t, page != nullptr);
	const unsigned long pfn = page_to_pfn(page);
	void *a = kmap_local_pfn(pfn);
	void *b = kmap_local_pfn(pfn);
	void *c = kmap_local_pfn(pfn);

	const u64 mark = ktest_log_mark();
	kunmap_local(b);
	KEXPECT_EQ(t, ktest_logged_since(mark, "WARNING:"), 1);
	KEXPECT_EQ(t, current->kmap_ctrl.idx, 2);
	KEXPECT_TRUE(t, kmap_pte_none(slot_pte(reinterpret_cast<unsigned long>(c))));
	KEXPECT_FALSE(t, kmap_pte_none(slot_pte(reinterpret_cast<unsigned long>(b))));
	kunmap_local(b);
	kunmap_local(a);
	KEXPECT_EQ(t, current->kmap_ctrl.idx, 0);
	(void)c;
	__free_pages(page, 0);
}

/* An address that is neither a local slot nor kernel memory warns and
 * changes nothing; a kernel address is a low page's mapping and is quiet. */
void unmapping_a_foreign_address(ktest *t)
{
	u64 mark = ktest_log_mark();
	kunmap_local(reinterpret_cast<void *>(0x00401000UL));
	KEXPECT_EQ(t, ktest_logged_since(mark, "WARNING:"), 1);
	mark = ktest_log_mark();
	kunmap_local(reinterpret_cast<void *>(0x80100000UL));
	KEXPECT_EQ(t, ktest_logged_since(mark, "WARNING:"), 0);
	KEXPECT_EQ(t, current->kmap_ctrl.idx, 0);
}

/* Switching a task out takes its local entries down; switching it in puts
 * the same entries back, and the mapping reaches its frame again. */
void sched_out_and_in_restore_local_slots(ktest *t)
{
	struct page *page = alloc_pages(GFP_KERNEL, 0);
	KASSERT_TRUE(t, page != nullptr);
	u32 *direct = static_cast<u32 *>(lowmem_page_address(page));
	direct[0] = 0x600dcafe;
	u32 *v = static_cast<u32 *>(kmap_local_pfn(page_to_pfn(page)));
	const pte_t saved = slot_pte(SLOT0);

	/* A real switch in between would put the entries back early. */
	preempt_disable();
	__kmap_local_sched_out();
	const bool taken_down = kmap_pte_none(slot_pte(SLOT0));
	const pte_t kept = current->kmap_ctrl.pteval[0];
	__kmap_local_sched_in();
	preempt_enable();
	KEXPECT_TRUE(t, taken_down);
	KEXPECT_EQ(t, kept, saved);
	KEXPECT_EQ(t, slot_pte(SLOT0), saved);
	KEXPECT_EQ(t, v[0], 0x600dcafeu);
	kunmap_local(v);
	__free_pages(page, 0);
}

/* A new task starts with no local mappings; a copied record that claims
 * some is cleared with a warning. */
void fork_starts_without_local_mappings(ktest *t)
{
	static struct task_struct child;
	child.kmap_ctrl.idx = 0;
	child.kmap_ctrl.pteval[0] = 0x1234;
	kmap_local_fork(&child);
	KEXPECT_EQ(t, child.kmap_ctrl.pteval[0], 0x1234ul);

	child.kmap_ctrl.idx = 3;
	const u64 mark = ktest_log_mark();
	kmap_local_fork(&child);
	KEXPECT_EQ(t, ktest_logged_since(mark, "WARNING:"), 1);
	KEXPECT_EQ(t, child.kmap_ctrl.idx, 0);
	KEXPECT_EQ(t, child.kmap_ctrl.pteval[0], 0ul);
}

struct zero_case {
	const char *name;
	unsigned int order;
	unsigned int s1, e1, s2, e2;
};

/* Exactly the bytes of the two ranges become zero, across page boundaries
 * of a compound page; an empty range zeroes nothing. */
const zero_case zero_cases[] = {
	{"head and tail", 0, 0, 100, 4000, 4096},
	{"empty ranges", 0, 50, 50, 4096, 10},
	{"across two pages", 1, 4000, 4200, 0, 0},
	{"second page only", 1, 5000, 5100, 10, 20},
	{"whole compound", 2, 0, 16384, 0, 0},
};

void check_zeroed(ktest *t, const zero_case &c, struct page *page)
{
	const unsigned int n = PAGE_SIZE << c.order;
	unsigned int bad = 0, first_bad = n;
	for (unsigned int i = 0; i < (1U << c.order); i++) {
		const u8 *p = static_cast<const u8 *>(kmap_local_page(page + i));
		for (unsigned int off = 0; off < PAGE_SIZE; off++) {
			const unsigned int at = i * PAGE_SIZE + off;
			const bool zero = (at >= c.s1 && at < c.e1) || (at >= c.s2 && at < c.e2);
			if (p[off] != (zero ? 0 : 0xa5)) {
				bad++;
				if (first_bad == n)
					first_bad = at;
			}
		}
		kunmap_local(p);
	}
	if (bad)
		ktest_fail(t, __FILE__, __LINE__, "%s: %u wrong bytes, first at %u", c.name, bad, first_bad);
}

void zero_cases_on(ktest *t, gfp_t gfp)
{
	for (const auto &c : zero_cases) {
		struct page *page = alloc_pages(gfp | (c.order ? __GFP_COMP : 0), c.order);
		KASSERT_TRUE(t, page != nullptr);
		for (unsigned int i = 0; i < (1U << c.order); i++) {
			void *p = kmap_local_page(page + i);
			memset(p, 0xa5, PAGE_SIZE);
			kunmap_local(p);
		}
		zero_user_segments(page, c.s1, c.e1, c.s2, c.e2);
		check_zeroed(t, c, page);
		KEXPECT_EQ(t, current->kmap_ctrl.idx, 0);
		__free_pages(page, c.order);
	}
}

void zero_user_segments_zeroes_exactly_the_ranges(ktest *t)
{
	zero_cases_on(t, GFP_KERNEL);
	if (have_highmem())
		zero_cases_on(t, GFP_HIGHUSER);
}

/* Byte b of page i of a block, for filling pages and checking them. */
using page_byte = u8 (*)(size_t b, int i);

void fill_pages(struct page *page, int nr, page_byte byte)
{
	for (int i = 0; i < nr; i++) {
		u8 *p = static_cast<u8 *>(kmap_local_page(page + i));
		for (size_t b = 0; b < PAGE_SIZE; b++)
			p[b] = byte(b, i);
		kunmap_local(p);
	}
}

/* Bytes of the block that differ from what byte() says, read through a
 * local mapping that must take the first slot (none is left held). */
size_t pages_differing(ktest *t, struct page *page, int nr, page_byte byte)
{
	size_t wrong = 0;
	for (int i = 0; i < nr; i++) {
		const u8 *p = static_cast<const u8 *>(kmap_local_page(page + i));
		if (reinterpret_cast<unsigned long>(p) != SLOT0)
			ktest_fail(t, __FILE__, __LINE__, "local mapping at %p, not the first slot", p);
		for (size_t b = 0; b < PAGE_SIZE; b++)
			wrong += p[b] != byte(b, i);
		kunmap_local(p);
	}
	return wrong;
}

/* __GFP_ZERO clears high pages too, through a short-lived mapping: the
 * pages of a freed and reallocated pair come back zeroed. */
void zeroed_allocation_clears_high_pages(ktest *t)
{
	KTEST_SKIP_UNLESS(t, have_highmem(), NO_HIGHMEM);
	struct page *page = alloc_highpage(t, 1);
	if (!page)
		return;
	fill_pages(page, 2, [](size_t, int) -> u8 { return 0xa5; });
	__free_pages(page, 1);

	/* The per-CPU list hands the pair straight back. */
	struct page *again = alloc_pages(GFP_HIGHUSER | __GFP_COMP | __GFP_ZERO, 1);
	KASSERT_TRUE(t, again != nullptr);
	KEXPECT_EQ(t, again, page);
	KEXPECT_EQ(t, pages_differing(t, again, 2, [](size_t, int) -> u8 { return 0; }), 0u);
	__free_pages(again, 1);
}

/* DMA maintenance of high memory maps each page only while its lines are
 * handled: data survives every direction, across a page boundary, and the
 * local slot is free again afterwards. */
void dma_sync_of_high_pages_maps_them_briefly(ktest *t)
{
	KTEST_SKIP_UNLESS(t, have_highmem(), NO_HIGHMEM);
	struct page *page = alloc_highpage(t, 1);
	if (!page)
		return;
	const page_byte pattern = [](size_t b, int i) { return static_cast<u8>(b * 7 + static_cast<size_t>(i)); };
	fill_pages(page, 2, pattern);
	const phys_addr_t start = PFN_PHYS(page_to_pfn(page)) + PAGE_SIZE - 100;
	const dma_data_direction dirs[] = {DMA_TO_DEVICE, DMA_BIDIRECTIONAL, DMA_FROM_DEVICE};
	for (dma_data_direction dir : dirs) {
		arch_sync_dma_for_device(start, 300, dir);
		arch_sync_dma_for_cpu(start, 300, dir);
	}
	KEXPECT_EQ(t, pages_differing(t, page, 2, pattern), 0u);
	__free_pages(page, 1);
}

void free_highpages_counts_highmem_zones(ktest *t)
{
	unsigned long sum = 0;
	struct zone *zone;
	for_each_populated_zone(zone) {
		if (is_highmem(zone))
			sum += zone_page_state(zone, NR_FREE_PAGES);
	}
	KEXPECT_EQ(t, nr_free_highpages(), sum);
	pr_info("# free high memory %lu pages of %lu\n", nr_free_highpages(), totalhigh_pages());
	if (!totalhigh_pages()) {
		KEXPECT_EQ(t, nr_free_highpages(), 0ul);
		return;
	}
	KEXPECT_GT(t, nr_free_highpages(), 0ul);
	KEXPECT_LE(t, nr_free_highpages(), totalhigh_pages());
}

/* A second kmap shares the slot and counts one more holder; the last
 * kunmap leaves the slot idle with the page's address still recorded, and
 * only the flush frees it. */
void kmap_high_shares_and_keeps_idle_slots(ktest *t)
{
	KTEST_SKIP_UNLESS(t, have_highmem(), NO_HIGHMEM);
	struct page *page = alloc_highpage(t);
	if (!page)
		return;
	KEXPECT_EQ(t, page_address(page), nullptr);

	void *a = kmap(page);
	const unsigned long va = reinterpret_cast<unsigned long>(a);
	KEXPECT_GE(t, va, PKMAP_BASE);
	KEXPECT_LT(t, va, PKMAP_ADDR(LAST_PKMAP));
	KEXPECT_EQ(t, va & ~PAGE_MASK, 0ul);
	KEXPECT_EQ(t, page_address(page), a);
	KEXPECT_EQ(t, slot_count(a), 2);
	KEXPECT_EQ(t, kmap(page), a);
	KEXPECT_EQ(t, slot_count(a), 3);

	kunmap(page);
	kunmap(page);
	KEXPECT_EQ(t, slot_count(a), 1);
	KEXPECT_EQ(t, page_address(page), a);
	/* Mapping an idle page again reuses its slot. */
	KEXPECT_EQ(t, kmap(page), a);
	kunmap(page);

	__kmap_flush_unused();
	KEXPECT_EQ(t, slot_count(a), 0);
	KEXPECT_EQ(t, page_address(page), nullptr);
	KEXPECT_TRUE(t, kmap_pte_none(pkmap_page_table[PKMAP_NR(va)]));
	__free_pages(page, 0);
}

/* What is written through one mapping of a high page is read through every
 * other: persistent, local and atomic. */
void mappings_of_a_high_page_share_its_frame(ktest *t)
{
	KTEST_SKIP_UNLESS(t, have_highmem(), NO_HIGHMEM);
	struct page *page = alloc_highpage(t);
	if (!page)
		return;
	u32 *pk = static_cast<u32 *>(kmap(page));
	for (unsigned int i = 0; i < PAGE_SIZE / 4; i++)
		pk[i] = 0xc0de0000 + i;

	u32 *local = static_cast<u32 *>(kmap_local_page(page));
	KEXPECT_NE(t, local, pk);
	KEXPECT_EQ(t, reinterpret_cast<unsigned long>(local), SLOT0);
	KEXPECT_EQ(t, local[0], 0xc0de0000u);
	KEXPECT_EQ(t, local[PAGE_SIZE / 4 - 1], 0xc0de0000u + PAGE_SIZE / 4 - 1);
	local[7] = 0x77777777;

	u32 *atomic = static_cast<u32 *>(kmap_atomic(page));
	KEXPECT_EQ(t, reinterpret_cast<unsigned long>(atomic), SLOT0 - PAGE_SIZE);
	KEXPECT_EQ(t, atomic[7], 0x77777777u);
	atomic[8] = 0x88888888;
	/* The page behind each kind of address. */
	KEXPECT_EQ(t, __kmap_to_page(atomic + 3), page);
	KEXPECT_EQ(t, __kmap_to_page(local), page);
	KEXPECT_EQ(t, __kmap_to_page(pk), page);
	kunmap_atomic(atomic);
	kunmap_local(local);

	KEXPECT_EQ(t, pk[8], 0x88888888u);
	kunmap(page);
	__kmap_flush_unused();
	__free_pages(page, 0);
}

/* When the slot search wraps, idle slots are freed in one batch (their
 * pages lose their addresses) and held slots stay. */
void slot_search_wraps_and_frees_idle_slots(ktest *t)
{
	KTEST_SKIP_UNLESS(t, have_highmem(), NO_HIGHMEM);
	struct page *held = alloc_highpage(t);
	struct page *idle = alloc_highpage(t);
	struct page *fresh = alloc_highpage(t);
	if (!held || !idle || !fresh)
		return;

	void *h = kmap(held);
	last_pkmap_nr = LAST_PKMAP - 2;
	void *i = kmap(idle);
	KEXPECT_EQ(t, reinterpret_cast<unsigned long>(i), PKMAP_ADDR(LAST_PKMAP - 1));
	kunmap(idle);
	KEXPECT_EQ(t, slot_count(i), 1);

	/* The next search starts at slot 0: the wrap flushes first. */
	void *f = kmap(fresh);
	KEXPECT_EQ(t, last_pkmap_nr, PKMAP_NR(reinterpret_cast<unsigned long>(f)));
	KEXPECT_LT(t, reinterpret_cast<unsigned long>(f), PKMAP_ADDR(LAST_PKMAP - 1));
	KEXPECT_EQ(t, page_address(idle), nullptr);
	KEXPECT_EQ(t, pkmap_count[LAST_PKMAP - 1], 0);
	KEXPECT_EQ(t, page_address(held), h);
	KEXPECT_EQ(t, slot_count(h), 2);

	/* The freed slot is usable again and maps the new page's frame. */
	last_pkmap_nr = LAST_PKMAP - 2;
	void *again = kmap(idle);
	KEXPECT_EQ(t, again, i);
	*static_cast<u32 *>(again) = 0xabcdef01;
	u32 *check = static_cast<u32 *>(kmap_local_page(idle));
	KEXPECT_EQ(t, *check, 0xabcdef01u);
	kunmap_local(check);

	kunmap(idle);
	kunmap(fresh);
	kunmap(held);
	__kmap_flush_unused();
	__free_pages(held, 0);
	__free_pages(idle, 0);
	__free_pages(fresh, 0);
}

/* What the task waiting for a slot got. */
struct slot_waiter {
	struct page *page;
	void *vaddr;
	struct completion mapped;
};

int map_when_a_slot_frees(void *data)
{
	auto *w = static_cast<slot_waiter *>(data);
	w->vaddr = kmap(w->page);
	complete(&w->mapped);
	return 0;
}

/* Every persistent slot held: the next kmap sleeps until one is given
 * back, and then takes that one. */
void a_full_slot_table_waits_for_a_slot(ktest *t)
{
	KTEST_SKIP_UNLESS(t, have_highmem(), NO_HIGHMEM);
	static struct page *held[LAST_PKMAP];
	unsigned int n = 0;
	unsigned int busy = 0;

	while (busy < LAST_PKMAP && n < LAST_PKMAP) {
		struct page *page = alloc_highpage(t);
		if (!page)
			break;
		held[n++] = page;
		kmap(page);
		busy = 0;
		for (unsigned int i = 0; i < LAST_PKMAP; i++)
			busy += pkmap_count[i] >= 2;
	}
	struct slot_waiter w = {};
	w.page = busy == LAST_PKMAP ? alloc_highpage(t) : nullptr;
	init_completion(&w.mapped);
	struct task_struct *tsk = w.page ? kthread_run(map_when_a_slot_frees, &w, "kmap_waiter") : nullptr;
	if (tsk && !IS_ERR(tsk)) {
		/* It sleeps, uninterruptibly, as long as every slot is held. */
		KEXPECT_EQ(t, wait_for_completion_timeout(&w.mapped, HZ / 10), 0ul);
		KEXPECT_EQ(t, READ_ONCE(tsk->__state), static_cast<unsigned int>(TASK_UNINTERRUPTIBLE));
		void *first = page_address(held[0]);
		kunmap(held[0]);
		KEXPECT_NE(t, wait_for_completion_timeout(&w.mapped, HZ), 0ul);
		/* The slot given back, its old page unmapped by the flush. */
		KEXPECT_EQ(t, w.vaddr, first);
		KEXPECT_EQ(t, page_address(held[0]), nullptr);
		kunmap(w.page);
	} else {
		KEXPECT_EQ(t, busy, static_cast<unsigned int>(LAST_PKMAP));
		if (n)
			kunmap(held[0]);
	}
	for (unsigned int i = 1; i < n; i++)
		kunmap(held[i]);
	__kmap_flush_unused();
	for (unsigned int i = 0; i < n; i++)
		__free_pages(held[i], 0);
	if (w.page)
		__free_pages(w.page, 0);
}

const ktest_case highmem_cases[] = {
	KTEST_CASE(page_address_of_lowmem_is_direct),
	KTEST_CASE(lowmem_page_maps_to_its_direct_address),
	KTEST_CASE(local_mappings_nest_in_fixed_slots),
	KTEST_CASE(fifteen_local_mappings_fit),
	KTEST_CASE(out_of_order_unmap_warns_and_releases_latest),
	KTEST_CASE(unmapping_a_foreign_address),
	KTEST_CASE(sched_out_and_in_restore_local_slots),
	KTEST_CASE(fork_starts_without_local_mappings),
	KTEST_CASE(zero_user_segments_zeroes_exactly_the_ranges),
	KTEST_CASE(zeroed_allocation_clears_high_pages),
	KTEST_CASE(dma_sync_of_high_pages_maps_them_briefly),
	KTEST_CASE(free_highpages_counts_highmem_zones),
	KTEST_CASE(kmap_high_shares_and_keeps_idle_slots),
	KTEST_CASE(mappings_of_a_high_page_share_its_frame),
	KTEST_CASE(slot_search_wraps_and_frees_idle_slots),
	KTEST_CASE(a_full_slot_table_waits_for_a_slot),
	{},
};

/*
 * The fatal cases, one per boot, chosen with "ktest_highmem_fatal=KIND";
 * without it the suite does nothing. The console checks expect the stop.
 */

/* A sixteenth nested local mapping. */
void fatal_local_overflow(ktest *t)
{
	struct page *page = alloc_pages(GFP_KERNEL, 0);
	KASSERT_TRUE(t, page != nullptr);
	for (unsigned int i = 0; i < KM_MAX_IDX; i++) {
		pr_info("ktest_highmem_fatal: local mapping %u\n", i + 1);
		kmap_local_pfn(page_to_pfn(page));
	}
}

/* Releasing a local slot when the task holds none. */
void fatal_local_underflow(ktest *)
{
	pr_info("ktest_highmem_fatal: releasing %#lx with %d held\n", SLOT0, current->kmap_ctrl.idx);
	kunmap_local(reinterpret_cast<void *>(SLOT0));
}

const struct {
	const char *name;
	void (*fn)(ktest *t);
} fatal_kinds[] = {
	{"local_overflow", fatal_local_overflow},
	{"local_underflow", fatal_local_underflow},
};

void inject(ktest *t)
{
	const char *p = strstr(boot_command_line, "ktest_highmem_fatal=");
	KTEST_SKIP_UNLESS(t, p, "no ktest_highmem_fatal= kind on the command line");
	p += strlen("ktest_highmem_fatal=");
	const size_t len = strcspn(p, " ");
	for (const auto &k : fatal_kinds) {
		if (strlen(k.name) == len && !strncmp(p, k.name, len)) {
			k.fn(t);
			ktest_fail(t, __FILE__, __LINE__, "%s returned", k.name);
			return;
		}
	}
	ktest_fail(t, __FILE__, __LINE__, "unknown ktest_highmem_fatal kind '%.*s'",
		   static_cast<int>(len), p);
}

const ktest_case highmem_fatal_cases[] = {KTEST_CASE(inject), {}};

} // namespace

KTEST_SUITE(highmem, KTEST_LATE, highmem_cases);
KTEST_SUITE(highmem_fatal, KTEST_LATE, highmem_fatal_cases);
