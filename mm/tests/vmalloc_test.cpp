/*
 * vmalloc, vmap, ioremap and the virtual-area allocator under them, on the
 * live kernel page tables: data written through a mapping is read back
 * through the pages' direct-map addresses, guard pages fault, freed ranges
 * wait in the purge tree until a purge, and a full window fails with its
 * warning.
 */
#include <asm/io.h>
#include <asm/nofault.h>
#include <asm/pgtable.h>
#include <vorix/errno.h>
#include <vorix/gfp.h>
#include <vorix/init.h>
#include <vorix/kernel.h>
#include <vorix/ktest.h>
#include <vorix/memblock.h>
#include <vorix/highmem.h>
#include <vorix/mm.h>
#include <vorix/mm_types.h>
#include <vorix/mmzone.h>
#include <vorix/preempt.h>
#include <vorix/printk.h>
#include <vorix/seq_buf.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/uio.h>
#include <vorix/vmalloc.h>
#include <vorix/workqueue.h>
#include <vorix/irq_work.h>
#include <vorix/kthread.h>
#include <vorix/completion.h>
#include <vorix/timer.h>
#include <vorix/sched.h>
#include <vorix/hardirq.h>
#include "../internal.h"
#include "mm_fixture.h"

namespace {

/* The direct-map view of a vmalloc page, or nullptr for high memory. */
u32 *direct_map(struct page *page)
{
	unsigned long pfn = page_to_pfn(page);
	if (pfn >= max_low_pfn)
		return nullptr;
	return static_cast<u32 *>(__va(static_cast<phys_addr_t>(pfn) << PAGE_SHIFT));
}

u32 pattern(unsigned long i) { return 0x5a000000u ^ static_cast<u32>(i * 2654435761u); }

/* Flush every lazily freed range so a test starts from a known state. */
void purge_all() { vm_unmap_aliases(); }

/* The text of /proc/vmallocinfo; the caller kfrees it. */
char *vmallocinfo_text(struct seq_buf *s)
{
	constexpr unsigned int size = 16384;
	char *buf = static_cast<char *>(kzalloc(size, GFP_KERNEL));
	if (!buf)
		return nullptr;
	seq_buf_init(s, buf, size);
	vmallocinfo_show(s);
	return buf;
}

/* How many lines of text contain every one of the needles. */
int count_lines(const char *text, const char *const *needles, int n)
{
	int count = 0;
	char line[256];

	while (*text) {
		const char *nl = strchr(text, '\n');
		size_t len = nl ? static_cast<size_t>(nl - text) : strlen(text);
		size_t copy = min(len, sizeof(line) - 1);
		memcpy(line, text, copy);
		line[copy] = '\0';
		bool all = true;
		for (int i = 0; i < n; i++)
			all = all && strstr(line, needles[i]);
		count += all;
		text += len + (nl ? 1 : 0);
	}
	return count;
}

void vmalloc_round_trip_through_direct_map(ktest *t)
{
	const unsigned long size = 3 * PAGE_SIZE + 100;
	const unsigned long before = vmalloc_nr_pages();

	u32 *p = static_cast<u32 *>(vmalloc(size));
	KASSERT_TRUE(t, p != nullptr);
	KEXPECT_TRUE(t, is_vmalloc_addr(p));
	KEXPECT_TRUE(t, IS_ALIGNED(reinterpret_cast<unsigned long>(p), PAGE_SIZE));
	KEXPECT_EQ(t, vmalloc_nr_pages(), before + 4);

	struct vm_struct *vm = find_vm_area(p);
	KASSERT_TRUE(t, vm != nullptr);
	KEXPECT_EQ(t, vm->addr, static_cast<void *>(p));
	KEXPECT_EQ(t, vm->size, 5 * PAGE_SIZE); /* four pages and the guard */
	KEXPECT_EQ(t, get_vm_area_size(vm), 4 * PAGE_SIZE);
	KEXPECT_EQ(t, vm->nr_pages, 4u);
	KEXPECT_EQ(t, vm->flags, VM_ALLOC);
	KEXPECT_TRUE(t, vm->caller != nullptr);

	const unsigned long words = 4 * PAGE_SIZE / sizeof(u32);
	for (unsigned long i = 0; i < words; i++)
		p[i] = pattern(i);

	for (unsigned int pg = 0; pg < 4; pg++) {
		struct page *page = vmalloc_to_page(p + pg * 1024);
		KASSERT_TRUE(t, page != nullptr);
		KEXPECT_EQ(t, page, vm->pages[pg]);
		KEXPECT_EQ(t, vmalloc_to_pfn(p + pg * 1024 + 7), page_to_pfn(page));
		u32 *low = direct_map(page);
		if (!low)
			continue;
		KEXPECT_EQ(t, low[0], pattern(pg * 1024));
		KEXPECT_EQ(t, low[1023], pattern(pg * 1024 + 1023));
		/* And the other way round. */
		low[5] = 0xdeadbeef;
		KEXPECT_EQ(t, p[pg * 1024 + 5], 0xdeadbeefu);
	}

	vfree(p);
	KEXPECT_TRUE(t, find_vm_area(p) == nullptr);
	KEXPECT_TRUE(t, vmalloc_to_page(p) == nullptr);
	KEXPECT_EQ(t, vmalloc_nr_pages(), before);
}

/* 9 MiB crosses at least two 4 MiB directory slots, and its page array
 * (9 KiB) is itself vmalloc'ed. */
void vmalloc_spanning_several_page_tables(ktest *t)
{
	const unsigned long size = 9UL << 20;
	const unsigned long nr = size / PAGE_SIZE;

	u8 *p = static_cast<u8 *>(vmalloc(size));
	KASSERT_TRUE(t, p != nullptr);
	const unsigned long start = reinterpret_cast<unsigned long>(p);
	KEXPECT_GE(t, pgd_index(start + size - 1) - pgd_index(start), 2ul);
	for (unsigned long i = pgd_index(start); i <= pgd_index(start + size - 1); i++)
		KEXPECT_FALSE(t, pgd_none(swapper_pg_dir[i]));

	struct vm_struct *vm = find_vm_area(p);
	KASSERT_TRUE(t, vm != nullptr);
	KEXPECT_EQ(t, vm->nr_pages, nr);
	KEXPECT_TRUE(t, is_vmalloc_addr(vm->pages));
	KEXPECT_TRUE(t, find_vm_area(vm->pages) != nullptr);

	for (unsigned long i = 0; i < nr; i++)
		*reinterpret_cast<u32 *>(p + i * PAGE_SIZE + (i % 1024) * 4) = pattern(i);
	unsigned long mismatches = 0, distinct = 0;
	for (unsigned long i = 0; i < nr; i++) {
		struct page *page = vmalloc_to_page(p + i * PAGE_SIZE);
		if (!page || page != vm->pages[i]) {
			mismatches++;
			continue;
		}
		u32 *low = direct_map(page);
		if (low && low[i % 1024] != pattern(i))
			mismatches++;
		if (i && page != vm->pages[i - 1])
			distinct++;
	}
	KEXPECT_EQ(t, mismatches, 0ul);
	KEXPECT_EQ(t, distinct, nr - 1);

	void *array = vm->pages;
	vfree(p);
	KEXPECT_TRUE(t, find_vm_area(p) == nullptr);
	KEXPECT_TRUE(t, find_vm_area(array) == nullptr);
}

void guard_page_access_faults(ktest *t)
{
	u8 *p = static_cast<u8 *>(vmalloc(2 * PAGE_SIZE));
	KASSERT_TRUE(t, p != nullptr);
	u32 v;
	int err;

	p[2 * PAGE_SIZE - 1] = 0x77;
	__nofault_load("lw", p + 2 * PAGE_SIZE - 4, v, err);
	KEXPECT_EQ(t, err, 0);
	KEXPECT_EQ(t, v & 0xff, 0x77u);

	/* One past the end is the guard page: mapped by nothing. */
	__nofault_load("lw", p + 2 * PAGE_SIZE, v, err);
	KEXPECT_EQ(t, err, -EFAULT);
	__nofault_store("sw", p + 2 * PAGE_SIZE + 8, 0x1234u, err);
	KEXPECT_EQ(t, err, -EFAULT);
	KEXPECT_TRUE(t, vmalloc_to_page(p + 2 * PAGE_SIZE) == nullptr);
	/* The guard belongs to the area. */
	KEXPECT_EQ(t, find_vm_area(p + 2 * PAGE_SIZE), find_vm_area(p));

	vfree(p);
	KEXPECT_TRUE(t, vmalloc_to_page(p) == nullptr);
	/* The TLB may still reach the freed pages until the lazy purge has
	 * flushed it; after that the address faults. */
	purge_all();
	__nofault_load("lw", p, v, err);
	KEXPECT_EQ(t, err, -EFAULT);
}

void vmap_maps_given_pages_in_order(ktest *t)
{
	struct page *pages[3] = {};
	for (auto &pg : pages) {
		pg = alloc_page(GFP_KERNEL);
		if (!pg || !direct_map(pg)) {
			ktest_fail(t, __FILE__, __LINE__, "no low-memory page");
			goto out;
		}
	}
	for (int i = 0; i < 3; i++)
		direct_map(pages[i])[9] = 0xa0 + i;

	{
		u32 *v = static_cast<u32 *>(vmap(pages, 3, VM_MAP, vmalloc_page_kernel()));
		KASSERT_TRUE(t, v != nullptr);
		for (int i = 0; i < 3; i++) {
			KEXPECT_EQ(t, v[i * 1024 + 9], 0xa0u + i);
			KEXPECT_EQ(t, vmalloc_to_page(v + i * 1024), pages[i]);
		}
		struct vm_struct *vm = find_vm_area(v);
		KASSERT_TRUE(t, vm != nullptr);
		KEXPECT_EQ(t, vm->flags, VM_MAP);
		KEXPECT_EQ(t, vm->size, 4 * PAGE_SIZE);
		KEXPECT_EQ(t, vm->nr_pages, 0u);

		v[1024 + 10] = 0x600df00d;
		vunmap(v);
		KEXPECT_TRUE(t, find_vm_area(v) == nullptr);
		/* The pages stay with the caller, with what was written. */
		KEXPECT_EQ(t, direct_map(pages[1])[10], 0x600df00du);
	}

	/* Refusals: more pages than memory, and the flush flag. */
	KEXPECT_TRUE(t, vmap(pages, static_cast<unsigned int>(totalram_pages() + 1), VM_MAP,
			     vmalloc_page_kernel()) == nullptr);
	KEXPECT_TRUE(t, vmap(pages, 3, VM_MAP | VM_FLUSH_RESET_PERMS, vmalloc_page_kernel()) == nullptr);

out:
	for (auto *pg : pages)
		if (pg)
			__free_page(pg);
}

void vmap_with_put_pages_frees_them_with_the_area(ktest *t)
{
	auto **pages = static_cast<struct page **>(kcalloc(2, sizeof(struct page *), GFP_KERNEL));
	KASSERT_TRUE(t, pages != nullptr);
	pages[0] = alloc_page(GFP_KERNEL);
	pages[1] = alloc_page(GFP_KERNEL);
	KASSERT_TRUE(t, pages[0] && pages[1]);
	const int ref = atomic_read(&pages[0]->_refcount);

	void *v = vmap(pages, 2, VM_MAP | VM_MAP_PUT_PAGES, vmalloc_page_kernel());
	KASSERT_TRUE(t, v != nullptr);
	struct vm_struct *vm = find_vm_area(v);
	KASSERT_TRUE(t, vm != nullptr);
	KEXPECT_EQ(t, vm->pages, pages);
	KEXPECT_EQ(t, vm->nr_pages, 2u);
	KEXPECT_EQ(t, ref, 1);
	const unsigned long before = vmalloc_nr_pages();
	vfree(v);
	KEXPECT_EQ(t, atomic_read(&pages[0]->_refcount), 0); /* back in the allocator */
	KEXPECT_EQ(t, vmalloc_nr_pages(), before);
}

constexpr u32 MIPS_REVISION_REG = 0x1fc00010;

void ioremap_maps_device_memory_through_the_vmalloc_area(ktest *t)
{
	/* Uncached below 512 MiB needs no mapping at all. */
	KEXPECT_EQ(t, reinterpret_cast<unsigned long>(ioremap_prot(0x1f000000, 0x1000, _CACHE_UNCACHED)),
		   0xbf000000ul);

	/* Any other attribute goes through a mapped area: the board's revision
	 * register reads the same there as through KSEG1. */
	const u32 rev = __raw_readl(reinterpret_cast<void __iomem *>(CKSEG1ADDR(MIPS_REVISION_REG)));
	void __iomem *r = ioremap_prot(MIPS_REVISION_REG, 4, _CACHE_CACHABLE_NONCOHERENT);
	KASSERT_TRUE(t, r != nullptr);
	const unsigned long ra = reinterpret_cast<unsigned long>(r);
	KEXPECT_TRUE(t, is_vmalloc_addr(reinterpret_cast<void *>(ra)));
	KEXPECT_EQ(t, ra & ~PAGE_MASK, MIPS_REVISION_REG & ~PAGE_MASK);
	KEXPECT_EQ(t, __raw_readl(r), rev);

	struct vm_struct *vm = find_vm_area(reinterpret_cast<void *>(ra));
	KASSERT_TRUE(t, vm != nullptr);
	KEXPECT_EQ(t, vm->flags, VM_IOREMAP);
	KEXPECT_EQ(t, vm->phys_addr, static_cast<phys_addr_t>(MIPS_REVISION_REG & PAGE_MASK));
	/* Device memory has no page descriptor, unless the memory map spans
	 * the hole it sits in (more than 256 MiB of RAM). */
	const unsigned long reg_pfn = MIPS_REVISION_REG >> PAGE_SHIFT;
	KEXPECT_EQ(t, vmalloc_to_page(reinterpret_cast<void *>(ra)),
		   pfn_valid(reg_pfn) ? pfn_to_page(reg_pfn) : nullptr);
	iounmap(r);
	KEXPECT_TRUE(t, find_vm_area(reinterpret_cast<void *>(ra)) == nullptr);

	/* A range that crosses 512 MiB is mapped even uncached: two pages. */
	void __iomem *s = ioremap_prot(0x1ffffffc, 8, _CACHE_UNCACHED);
	KASSERT_TRUE(t, s != nullptr);
	const unsigned long sa = reinterpret_cast<unsigned long>(s);
	KEXPECT_TRUE(t, is_vmalloc_addr(reinterpret_cast<void *>(sa)));
	KEXPECT_EQ(t, __raw_readl(s), *reinterpret_cast<volatile u32 *>(0xbffffffcUL));
	vm = find_vm_area(reinterpret_cast<void *>(sa));
	KASSERT_TRUE(t, vm != nullptr);
	KEXPECT_EQ(t, get_vm_area_size(vm), 2 * PAGE_SIZE);
	iounmap(s);
}

/*
 * Above 512 MiB KSEG1 reaches nothing. The board decodes all of its memory
 * a second time from 0x80000000 physical, so a word written through the
 * direct map must read back through an uncached mapping of its alias.
 */
void ioremap_above_512m_reads_the_memory_alias(ktest *t)
{
	constexpr phys_addr_t HIGH_ALIAS = 0x80000000;
	u32 *word = static_cast<u32 *>(kmalloc(64, GFP_KERNEL));
	KASSERT_TRUE(t, word != nullptr);
	word[0] = 0x13579bdf;
	/* The uncached read must see memory, not a cache line. */
	dma_cache_wback_inv(reinterpret_cast<unsigned long>(word), 64);

	const phys_addr_t phys = HIGH_ALIAS + __pa(word);
	void __iomem *r = ioremap_prot(phys, 64 * 1024, _CACHE_UNCACHED);
	KASSERT_TRUE(t, r != nullptr);
	const unsigned long ra = reinterpret_cast<unsigned long>(r);
	KEXPECT_TRUE(t, is_vmalloc_addr(reinterpret_cast<void *>(ra)));
	KEXPECT_EQ(t, __raw_readl(r), 0x13579bdfu);

	/* 64 KiB spans 17 pages here unless the word is page aligned; the area
	 * is aligned to its size rounded up to a power of two. */
	struct vm_struct *vm = find_vm_area(reinterpret_cast<void *>(ra));
	KASSERT_TRUE(t, vm != nullptr);
	const unsigned long mapped = get_vm_area_size(vm);
	KEXPECT_EQ(t, mapped, ALIGN((phys & ~PAGE_MASK) + 64 * 1024, PAGE_SIZE));
	unsigned long align = PAGE_SIZE;
	while (align < mapped)
		align <<= 1;
	KEXPECT_TRUE(t, IS_ALIGNED(reinterpret_cast<unsigned long>(vm->addr), min(align, 1UL << IOREMAP_MAX_ORDER)));
	iounmap(r);
	kfree(word);
}

void ioremap_refuses_ram_and_bad_ranges(ktest *t)
{
	struct page *page = alloc_page(GFP_KERNEL);
	KASSERT_TRUE(t, page != nullptr);
	/* Memory the page allocator owns is never device memory. */
	const phys_addr_t phys = static_cast<phys_addr_t>(page_to_pfn(page)) << PAGE_SHIFT;
	KEXPECT_TRUE(t, ioremap_prot(phys, PAGE_SIZE, _CACHE_CACHABLE_NONCOHERENT) == nullptr);
	__free_page(page);
	KEXPECT_TRUE(t, ioremap_prot(0x30000000, 0, _CACHE_UNCACHED) == nullptr);
	KEXPECT_TRUE(t, ioremap_prot(0xfffff000, 0x2000, _CACHE_UNCACHED) == nullptr);
	/* An address in KSEG1 needs no unmapping and is left alone. */
	iounmap(reinterpret_cast<void __iomem *>(0xbf000000));
}

void release_va(struct vmap_area *va)
{
	struct vmap_area *found = find_unlink_vmap_area(va->va_start);
	if (found == va)
		free_vmap_area_noflush(va);
}

/*
 * A private window: the highest range of the vmalloc space, aligned to its
 * size, that nothing holds, which the lowest-first search reaches last. The
 * top of the space is not free for the taking: the per-CPU allocator takes
 * its chunks from there and keeps a spare one. Each range is tried by
 * asking the allocator for exactly it.
 */
constinit unsigned long win_start, win_end;

bool pick_window(ktest *t, unsigned long size = 16 * PAGE_SIZE)
{
	purge_all();
	for (unsigned long end = VMALLOC_END & ~(size - 1); end - size >= VMALLOC_START; end -= size) {
		struct vmap_area *va = alloc_vmap_area(size, 1, end - size, end, -1, GFP_KERNEL | __GFP_NOWARN, 0);
		if (IS_ERR(va))
			continue;
		release_va(va);
		purge_all();
		win_start = end - size;
		win_end = end;
		return true;
	}
	ktest_fail(t, __FILE__, __LINE__, "no free %lu KiB window in the vmalloc space", size >> 10);
	return false;
}

/* Whether no area, live or waiting for a purge, holds a page of the range. */
bool range_free(unsigned long start, unsigned long end)
{
	for (unsigned long a = start; a < end; a += PAGE_SIZE)
		if (find_vmap_area(a))
			return false;
	return true;
}

struct vm_struct *window_area(unsigned long size, gfp_t gfp)
{
	return __get_vm_area_node(size, 1, VM_MAP | VM_NO_GUARD, win_start, win_end, -1, gfp,
				  __builtin_return_address(0));
}

void exhausted_window_returns_null_with_warning(ktest *t)
{
	KASSERT_TRUE(t, pick_window(t));
	struct vm_struct *areas[4] = {};
	for (int i = 0; i < 4; i++) {
		areas[i] = window_area(4 * PAGE_SIZE, GFP_KERNEL);
		KASSERT_TRUE(t, areas[i] != nullptr);
		KEXPECT_EQ(t, reinterpret_cast<unsigned long>(areas[i]->addr), win_start + i * 4 * PAGE_SIZE);
	}

	u64 mark = ktest_log_mark();
	KEXPECT_TRUE(t, window_area(PAGE_SIZE, GFP_KERNEL) == nullptr);
	KEXPECT_EQ(t, ktest_logged_since(mark, "vmap allocation for size 4096 failed: use vmalloc=<size> to increase size"), 1);

	mark = ktest_log_mark();
	KEXPECT_TRUE(t, window_area(PAGE_SIZE, GFP_KERNEL | __GFP_NOWARN) == nullptr);
	KEXPECT_EQ(t, ktest_logged_since(mark, "vmap allocation"), 0);

	/* A freed area is reusable once the failing allocation has purged. */
	free_vm_area(areas[2]);
	struct vm_struct *again = window_area(4 * PAGE_SIZE, GFP_KERNEL);
	KASSERT_TRUE(t, again != nullptr);
	KEXPECT_EQ(t, reinterpret_cast<unsigned long>(again->addr), win_start + 8 * PAGE_SIZE);
	areas[2] = again;
	for (auto *a : areas)
		free_vm_area(a);
}

/* A __GFP_NOFAIL request the window cannot hold yet, made by a thread of
 * its own. */
struct nofail_request {
	unsigned long start, end;
	void *result;
	struct completion done;
};

int nofail_vmalloc_thread(void *data)
{
	auto *r = static_cast<struct nofail_request *>(data);

	r->result = __vmalloc_node_range(4 * PAGE_SIZE, 1, r->start, r->end, GFP_KERNEL | __GFP_NOFAIL,
					 vmalloc_page_kernel(), 0, NUMA_NO_NODE, __builtin_return_address(0));
	complete(&r->done);
	while (!kthread_should_stop()) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (!kthread_should_stop())
			schedule();
		__set_current_state(TASK_RUNNING);
	}
	return 0;
}

/*
 * While the window is full the request keeps waiting a tick and trying
 * again; once the area in its way is freed it gets the window.
 */
void nofail_request_waits_for_space(ktest *t)
{
	if (!pick_window(t))
		return;
	struct vm_struct *blocker = window_area(15 * PAGE_SIZE, GFP_KERNEL);
	if (!blocker) {
		ktest_fail(t, __FILE__, __LINE__, "the window could not be filled");
		return;
	}

	struct nofail_request r = {.start = win_start, .end = win_end, .result = nullptr, .done = {}};
	init_completion(&r.done);
	struct task_struct *k = kthread_run(nofail_vmalloc_thread, &r, "ktest_nofail");
	if (IS_ERR(k)) {
		ktest_fail(t, __FILE__, __LINE__, "no thread: %ld", PTR_ERR(k));
		free_vm_area(blocker);
		return;
	}
	/* Several rounds of failing and waiting, without giving up. */
	schedule_timeout_uninterruptible(5);
	KEXPECT_FALSE(t, completion_done(&r.done));

	free_vm_area(blocker);
	wait_for_completion(&r.done);
	kthread_stop(k);
	KEXPECT_EQ(t, reinterpret_cast<unsigned long>(r.result), win_start);
	vfree(r.result);
}

void nofail_request_retries_until_space_is_freed(ktest *t)
{
	nofail_request_waits_for_space(t);
}

void alloc_vmap_area_rejects_bad_arguments(ktest *t)
{
	static const struct {
		unsigned long size, align;
	} cases[] = {
		{0, 1}, {100, 1}, {PAGE_SIZE + 1, 1}, {PAGE_SIZE, 0}, {PAGE_SIZE, 3}, {PAGE_SIZE, 3 * PAGE_SIZE},
	};
	for (const auto &c : cases) {
		struct vmap_area *va = alloc_vmap_area(c.size, c.align, VMALLOC_START, VMALLOC_END, -1, GFP_KERNEL, 0);
		KEXPECT_EQ(t, PTR_ERR(va), -EINVAL);
	}
	/* The size of an area wraps when its guard page is added. */
	KEXPECT_TRUE(t, get_vm_area(0xfffff000UL, VM_MAP) == nullptr);
	KEXPECT_TRUE(t, get_vm_area(0, VM_MAP) == nullptr);
}

/* The lowest fit and the exact-window rule for aligned requests. */
void lowest_fit_and_exact_aligned_window(ktest *t)
{
	KASSERT_TRUE(t, pick_window(t));
	struct vmap_area *a = alloc_vmap_area(PAGE_SIZE, 1, win_start + PAGE_SIZE, win_end, -1, GFP_KERNEL, 0);
	KASSERT_TRUE(t, !IS_ERR(a));
	KEXPECT_EQ(t, a->va_start, win_start + PAGE_SIZE);
	KEXPECT_EQ(t, a->va_end, win_start + 2 * PAGE_SIZE);
	KEXPECT_EQ(t, find_vmap_area(win_start + PAGE_SIZE + 5), a);

	/* A window of exactly the size at 8 KiB alignment is taken whole. */
	const unsigned long w = win_start + 4 * PAGE_SIZE;
	struct vmap_area *b = alloc_vmap_area(2 * PAGE_SIZE, 2 * PAGE_SIZE, w, w + 2 * PAGE_SIZE, -1, GFP_KERNEL, 0);
	KASSERT_TRUE(t, !IS_ERR(b));
	KEXPECT_EQ(t, b->va_start, w);

	/* 64 KiB alignment inside the window lands on the window's 64 KiB
	 * boundary, the only one. */
	struct vmap_area *c = alloc_vmap_area(PAGE_SIZE, 16 * PAGE_SIZE, win_start - 8 * PAGE_SIZE, win_end, -1, GFP_KERNEL, 0);
	KASSERT_TRUE(t, !IS_ERR(c));
	KEXPECT_EQ(t, c->va_start, win_start);

	release_va(a);
	release_va(b);
	release_va(c);
}

/* Three neighbours freed in any order end as one free range after the
 * purge: a request for all of them fits at the start again. */
void freed_neighbours_merge(ktest *t)
{
	KASSERT_TRUE(t, pick_window(t));
	struct vm_struct *v[3];
	for (auto &a : v) {
		a = window_area(3 * PAGE_SIZE, GFP_KERNEL);
		KASSERT_TRUE(t, a != nullptr);
	}
	free_vm_area(v[0]);
	free_vm_area(v[2]);
	free_vm_area(v[1]);

	/* The lazily freed ranges merged in the purge tree too. */
	struct seq_buf s;
	char *text = vmallocinfo_text(&s);
	KASSERT_TRUE(t, text != nullptr);
	static const char *const needles[] = {"  36864 unpurged vm_area"};
	KEXPECT_EQ(t, count_lines(text, needles, 1), 1);
	kfree(text);

	purge_all();
	KEXPECT_EQ(t, vmap_lazy_nr_pages(), 0ul);
	struct vm_struct *all = window_area(9 * PAGE_SIZE, GFP_KERNEL);
	KASSERT_TRUE(t, all != nullptr);
	KEXPECT_EQ(t, reinterpret_cast<unsigned long>(all->addr), win_start);
	free_vm_area(all);
}

/* The first line of text that contains both needles, copied into out
 * ("" if none). */
void line_with(const char *text, const char *a, const char *b, char *out, size_t size)
{
	out[0] = '\0';
	while (*text) {
		const char *nl = strchr(text, '\n');
		size_t len = nl ? static_cast<size_t>(nl - text) : strlen(text);
		size_t copy = min(len, size - 1);
		memcpy(out, text, copy);
		out[copy] = '\0';
		if (strstr(out, a) && strstr(out, b))
			return;
		text += len + (nl ? 1 : 0);
	}
	out[0] = '\0';
}

bool ends_with(const char *s, const char *suffix)
{
	size_t ls = strlen(s), lx = strlen(suffix);
	return ls >= lx && !strcmp(s + ls - lx, suffix);
}

void vmallocinfo_lists_areas_and_unpurged_ranges(ktest *t)
{
	purge_all();
	void *p = vmalloc(1);
	KASSERT_TRUE(t, p != nullptr);

	struct seq_buf s;
	char line[256];
	char *text = vmallocinfo_text(&s);
	KASSERT_TRUE(t, text != nullptr);
	KEXPECT_FALSE(t, seq_buf_has_overflowed(&s));
	/* One page and its guard, made here, one page, and no other flag. */
	line_with(text, "    8192 ", "vmallocinfo_lists_areas_and_unpurged_ranges", line, sizeof(line));
	KEXPECT_TRUE(t, ends_with(line, " pages=1 vmalloc"));
	static const char *const mine[] = {"vmallocinfo_lists_areas_and_unpurged_ranges"};
	KEXPECT_EQ(t, count_lines(text, mine, 1), 1);
	kfree(text);

	vfree(p);
	text = vmallocinfo_text(&s);
	KASSERT_TRUE(t, text != nullptr);
	static const char *const unpurged[] = {"    8192 unpurged vm_area"};
	KEXPECT_EQ(t, count_lines(text, unpurged, 1), 1);
	KEXPECT_EQ(t, count_lines(text, mine, 1), 0);
	kfree(text);
	KEXPECT_EQ(t, vmap_lazy_nr_pages(), 2ul);

	purge_all();
	text = vmallocinfo_text(&s);
	KASSERT_TRUE(t, text != nullptr);
	static const char *const any_unpurged[] = {"unpurged vm_area"};
	KEXPECT_EQ(t, count_lines(text, any_unpurged, 1), 0);
	kfree(text);
}

/* An array of pages held by a vmalloc area shows as " vpages". */
void vmallocinfo_marks_vmalloced_page_arrays(ktest *t)
{
	void *p = vmalloc(8UL << 20);
	KASSERT_TRUE(t, p != nullptr);
	struct seq_buf s;
	char line[256];
	char *text = vmallocinfo_text(&s);
	KASSERT_TRUE(t, text != nullptr);
	line_with(text, "8392704 ", "vmallocinfo_marks_vmalloced_page_arrays", line, sizeof(line));
	KEXPECT_TRUE(t, ends_with(line, " pages=2048 vmalloc vpages"));
	/* The nested area of the 8 KiB array: two pages and the guard. */
	line_with(text, "   12288 ", "vmallocinfo_marks_vmalloced_page_arrays", line, sizeof(line));
	KEXPECT_TRUE(t, ends_with(line, " pages=2 vmalloc"));
	kfree(text);
	vfree(p);
}

void vfree_edge_cases_warn_and_free_nothing(ktest *t)
{
	KASSERT_TRUE(t, pick_window(t));
	void *p = vmalloc(PAGE_SIZE);
	KASSERT_TRUE(t, p != nullptr);

	u64 mark = ktest_log_mark();
	vfree(nullptr);
	KEXPECT_EQ(t, ktest_logged_since(mark, "Trying to"), 0);

	mark = ktest_log_mark();
	vfree(static_cast<u8 *>(p) + 1);
	KEXPECT_EQ(t, ktest_logged_since(mark, "Trying to vfree() bad address"), 1);
	KEXPECT_EQ(t, ktest_logged_since(mark, "nonexistent"), 0);
	KEXPECT_TRUE(t, find_vm_area(p) != nullptr);

	/* Page aligned, but in no area. */
	void *nowhere = reinterpret_cast<void *>(win_start);
	mark = ktest_log_mark();
	vfree(nowhere);
	KEXPECT_EQ(t, ktest_logged_since(mark, "Trying to vfree() nonexistent vm area"), 1);
	mark = ktest_log_mark();
	vunmap(nowhere);
	KEXPECT_EQ(t, ktest_logged_since(mark, "Trying to vunmap() nonexistent vm area"), 1);

	KEXPECT_TRUE(t, find_vm_area(p) != nullptr);
	vfree(p);
	KEXPECT_TRUE(t, find_vm_area(p) == nullptr);
}

/* An interrupt handler's vfree only queues the area; the work item frees
 * it later. */
struct irq_vfree {
	struct irq_work work;
	void *area;
	bool in_irq, still_there;
};

void vfree_from_an_interrupt(struct irq_work *w)
{
	auto *v = container_of(w, struct irq_vfree, work);

	v->in_irq = in_hardirq();
	vfree(v->area);
	v->still_there = find_vm_area(v->area) != nullptr;
}

void vfree_in_interrupt_context_is_deferred(ktest *t)
{
	struct irq_vfree v = {};

	init_irq_work(&v.work, vfree_from_an_interrupt);
	v.area = vmalloc(2 * PAGE_SIZE);
	KASSERT_TRUE(t, v.area != nullptr);
	KEXPECT_TRUE(t, irq_work_queue(&v.work));
	irq_work_sync(&v.work);
	KEXPECT_TRUE(t, v.in_irq);
	KEXPECT_TRUE(t, v.still_there);
	/* The work item frees it. */
	flush_workqueue(system_percpu_wq);
	KEXPECT_TRUE(t, find_vm_area(v.area) == nullptr);
}

void vmalloc_flavours_and_size_limits(ktest *t)
{
	/* Pages that held data come back zeroed from vzalloc. */
	u8 *dirty = static_cast<u8 *>(vmalloc(4 * PAGE_SIZE));
	KASSERT_TRUE(t, dirty != nullptr);
	memset(dirty, 0xaa, 4 * PAGE_SIZE);
	vfree(dirty);
	u8 *z = static_cast<u8 *>(vzalloc(4 * PAGE_SIZE));
	KASSERT_TRUE(t, z != nullptr);
	unsigned long nonzero = 0;
	for (unsigned long i = 0; i < 4 * PAGE_SIZE; i++)
		nonzero += z[i] != 0;
	KEXPECT_EQ(t, nonzero, 0ul);
	vfree(z);

	/* User-mappable areas are aligned to 256 KiB and say so. */
	void *u = vmalloc_user(PAGE_SIZE);
	KASSERT_TRUE(t, u != nullptr);
	KEXPECT_TRUE(t, IS_ALIGNED(reinterpret_cast<unsigned long>(u), 0x40000UL));
	KEXPECT_EQ(t, find_vm_area(u)->flags, VM_ALLOC | VM_USERMAP);
	KEXPECT_EQ(t, *static_cast<u32 *>(u), 0u);
	vfree(u);

	/* More than all of memory fails at once. The page allocator's report
	 * is limited to one per ten seconds, so it may have been used up. */
	u64 mark = ktest_log_mark();
	KEXPECT_TRUE(t, vmalloc((totalram_pages() + 1) * PAGE_SIZE) == nullptr);
	KEXPECT_EQ(t, ktest_logged_since(mark, "vmalloc error: size"),
		   ktest_logged_since(mark, "exceeds total pages"));
	mark = ktest_log_mark();
	KEXPECT_TRUE(t, __vmalloc((totalram_pages() + 1) * PAGE_SIZE, GFP_KERNEL | __GFP_NOWARN) == nullptr);
	KEXPECT_EQ(t, ktest_logged_since(mark, "vmalloc error"), 0);
}

/* Past the lazy limit the freed ranges are purged without being asked, by
 * a work item. */
void lazy_limit_triggers_the_drain(ktest *t)
{
	purge_all();
	const unsigned long limit = lazy_max_pages();
	KEXPECT_EQ(t, limit, 8192ul); /* one CPU online: 32 MiB */

	struct vm_struct *small = get_vm_area(PAGE_SIZE, VM_MAP);
	KASSERT_TRUE(t, small != nullptr);
	free_vm_area(small);
	KEXPECT_EQ(t, vmap_lazy_nr_pages(), 2ul);

	struct vm_struct *big = get_vm_area((limit + 1) * PAGE_SIZE, VM_MAP);
	KASSERT_TRUE(t, big != nullptr);
	free_vm_area(big);
	/* The free only queues the drain; a worker runs it. */
	flush_workqueue(system_percpu_wq);
	KEXPECT_EQ(t, vmap_lazy_nr_pages(), 0ul);
}

void vmalloc_dump_obj_names_the_region(ktest *t)
{
	u8 *p = static_cast<u8 *>(vmalloc(3 * PAGE_SIZE));
	KASSERT_TRUE(t, p != nullptr);
	u64 mark = ktest_log_mark();
	KEXPECT_TRUE(t, vmalloc_dump_obj(p + PAGE_SIZE + 12));
	KEXPECT_EQ(t, ktest_logged_since(mark, "3-page vmalloc region starting at 0x"), 1);
	KEXPECT_EQ(t, ktest_logged_since(mark, "vmalloc_dump_obj_names_the_region"), 1);
	vfree(p);
	KEXPECT_FALSE(t, vmalloc_dump_obj(p));
}

/* Two 64 KiB areas 1 MiB apart go as high as the vmalloc range allows and
 * keep their distance; a second group fits around the first. */
void pcpu_areas_keep_their_offsets_at_the_top(ktest *t)
{
	static const unsigned long offsets[] = {0, 1UL << 20};
	static const size_t sizes[] = {0x10000, 0x10000};
	const unsigned long top = VMALLOC_END & ~0xffffUL;

	/* The highest base at which both fit; the top itself unless areas (a
	 * spare per-CPU chunk) already sit there. */
	purge_all();
	unsigned long highest = 0;
	for (unsigned long base = top - (1UL << 20) - 0x10000; base >= VMALLOC_START; base -= 0x10000) {
		if (range_free(base, base + 0x10000) && range_free(base + (1UL << 20), base + (1UL << 20) + 0x10000)) {
			highest = base;
			break;
		}
	}
	pr_info("# the highest free pair starts %#lx below the top\n", top - highest);
	struct vm_struct **a = pcpu_get_vm_areas(offsets, sizes, 2, 0x10000);
	KASSERT_TRUE(t, a != nullptr);
	KEXPECT_EQ(t, reinterpret_cast<unsigned long>(a[0]->addr), highest);
	KEXPECT_EQ(t, reinterpret_cast<unsigned long>(a[1]->addr), highest + (1UL << 20));
	for (int i = 0; i < 2; i++) {
		KEXPECT_EQ(t, a[i]->size, 0x10000ul);
		KEXPECT_EQ(t, a[i]->flags, VM_ALLOC);
		KEXPECT_EQ(t, find_vm_area(a[i]->addr), a[i]);
	}

	struct vm_struct **b = pcpu_get_vm_areas(offsets, sizes, 2, 0x10000);
	KASSERT_TRUE(t, b != nullptr);
	const unsigned long b0 = reinterpret_cast<unsigned long>(b[0]->addr);
	const unsigned long b1 = reinterpret_cast<unsigned long>(b[1]->addr);
	KEXPECT_EQ(t, b1 - b0, 1UL << 20);
	KEXPECT_TRUE(t, IS_ALIGNED(b0, 0x10000UL));
	for (int i = 0; i < 2; i++) {
		KEXPECT_EQ(t, find_vm_area(b[i]->addr), b[i]);
		KEXPECT_EQ(t, find_vm_area(static_cast<u8 *>(b[i]->addr) + 0xffff), b[i]);
	}

	void *a0 = a[0]->addr, *b1p = b[1]->addr;
	pcpu_free_vm_areas(a, 2);
	pcpu_free_vm_areas(b, 2);
	KEXPECT_TRUE(t, find_vm_area(a0) == nullptr);
	KEXPECT_TRUE(t, find_vm_area(b1p) == nullptr);

	/* A group wider than the whole range cannot be placed. */
	static const unsigned long wide_offsets[] = {0, 0x40000000};
	KEXPECT_TRUE(t, pcpu_get_vm_areas(wide_offsets, sizes, 2, 0x10000) == nullptr);
}

/*
 * A seeded random run of reservations and frees in a private 1 MiB window,
 * against a model of its pages: free, in use, or freed but not purged yet.
 * A reservation never takes a page in use, nor a freed page before a purge
 * has flushed it; it fails only when no free run could hold it at any
 * alignment; once all is freed the window is one free range again.
 */
void random_reservations_respect_use_and_purges(ktest *t)
{
	constexpr unsigned int NPAGES = 256;
	KASSERT_TRUE(t, pick_window(t, NPAGES * PAGE_SIZE));
	const unsigned long w_start = win_start, w_end = win_end;
	enum : u8 { FREE, LIVE, LAZY };
	static u8 state[NPAGES];
	struct vmap_area *live[32] = {};
	ktest_rng rng{0x7a11c0de};
	unsigned long failures = 0;

	auto longest_free_run = [&]() {
		unsigned int best = 0, run = 0;
		for (auto st : state) {
			run = st == FREE ? run + 1 : 0;
			best = max(best, run);
		}
		return best;
	};
	/* A purge empties the lazy count; the model follows. */
	auto follow_purges = [&]() {
		if (vmap_lazy_nr_pages() == 0)
			for (auto &st : state)
				if (st == LAZY)
					st = FREE;
	};

	memset(state, FREE, sizeof(state));
	for (int step = 0; step < 800; step++) {
		const unsigned int i = rng.below(32);
		if (live[i]) {
			for (unsigned long a = live[i]->va_start; a < live[i]->va_end; a += PAGE_SIZE)
				state[(a - w_start) / PAGE_SIZE] = LAZY;
			release_va(live[i]);
			live[i] = nullptr;
			if (!rng.below(8))
				purge_all();
			follow_purges();
			continue;
		}
		const unsigned int pages = 1 + rng.below(16);
		const unsigned int align_pages = 1u << rng.below(5);
		struct vmap_area *va = alloc_vmap_area(pages * PAGE_SIZE, align_pages * PAGE_SIZE, w_start, w_end,
						       -1, GFP_KERNEL | __GFP_NOWARN, 0);
		follow_purges();
		if (IS_ERR(va)) {
			KEXPECT_EQ(t, PTR_ERR(va), -EBUSY);
			/* Failing purged everything, and no free run was as long
			 * as the search asks for: size + align - 1 bytes, which
			 * hold the request at any alignment. */
			KEXPECT_EQ(t, vmap_lazy_nr_pages(), 0ul);
			KEXPECT_LT(t, longest_free_run(), align_pages > 1 ? pages + align_pages : pages);
			failures++;
			continue;
		}
		KEXPECT_TRUE(t, IS_ALIGNED(va->va_start, align_pages * PAGE_SIZE));
		KEXPECT_EQ(t, va->va_end - va->va_start, pages * PAGE_SIZE);
		if (va->va_start < w_start || va->va_end > w_end) {
			ktest_fail(t, __FILE__, __LINE__, "%lx-%lx outside the window", va->va_start, va->va_end);
			release_va(va);
			return;
		}
		for (unsigned long a = va->va_start; a < va->va_end; a += PAGE_SIZE) {
			u8 &st = state[(a - w_start) / PAGE_SIZE];
			if (st != FREE)
				ktest_fail(t, __FILE__, __LINE__, "page %lx of %lx-%lx is %s", a, va->va_start,
					   va->va_end, st == LIVE ? "in use" : "not purged");
			st = LIVE;
		}
		live[i] = va;
	}
	printk(KERN_INFO "# vmalloc: %lu of the random reservations found no room\n", failures);
	KEXPECT_GT(t, failures, 0ul);
	for (auto *va : live)
		if (va)
			release_va(va);
	purge_all();

	struct vmap_area *whole = alloc_vmap_area(w_end - w_start, PAGE_SIZE, w_start, w_end, -1, GFP_KERNEL, 0);
	KASSERT_TRUE(t, !IS_ERR(whole));
	KEXPECT_EQ(t, whole->va_start, w_start);
	release_va(whole);
	purge_all();
}

/* The sizes the allocator must get right: a byte, a page, a page and a
 * byte, and 8 MiB, whose 8 KiB page array is itself vmalloc'ed. */
void size_table_reserves_guard_and_maps_each_page(ktest *t)
{
	const struct {
		unsigned long size;
		unsigned long reserved; /* with the guard page */
		unsigned int pages;
		bool array_vmalloced;
	} cases[] = {
		{1, 2 * PAGE_SIZE, 1, false},
		{PAGE_SIZE, 2 * PAGE_SIZE, 1, false},
		{PAGE_SIZE + 1, 3 * PAGE_SIZE, 2, false},
		{8UL << 20, (8UL << 20) + PAGE_SIZE, 2048, true},
	};

	for (const auto &c : cases) {
		u8 *p = static_cast<u8 *>(vmalloc(c.size));
		KASSERT_TRUE(t, p != nullptr);
		struct vm_struct *vm = find_vm_area(p);
		KASSERT_TRUE(t, vm != nullptr);
		KEXPECT_EQ(t, vm->size, c.reserved);
		KEXPECT_EQ(t, vm->nr_pages, c.pages);
		KEXPECT_EQ(t, is_vmalloc_addr(vm->pages), c.array_vmalloced);
		unsigned long wrong = 0;
		for (unsigned int i = 0; i < c.pages; i++) {
			struct page *page = vmalloc_to_page(p + i * PAGE_SIZE);
			p[i * PAGE_SIZE + (i % PAGE_SIZE)] = static_cast<u8>(i + 1);
			u8 *k = static_cast<u8 *>(kmap_local_page(page));
			if (page != vm->pages[i] || k[i % PAGE_SIZE] != static_cast<u8>(i + 1))
				wrong++;
			kunmap_local(k);
		}
		KEXPECT_EQ(t, wrong, 0ul);
		/* The guard page maps nothing. */
		KEXPECT_TRUE(t, vmalloc_to_page(p + c.pages * PAGE_SIZE) == nullptr);
		vfree(p);
	}
}

/* Without a DMA flag the pages may come from high memory. */
void vmalloc_pages_may_come_from_high_memory(ktest *t)
{
	KTEST_SKIP_UNLESS(t, totalhigh_pages() > 0, "no high memory (boot with 768 MiB)");
	const unsigned long size = 8UL << 20;
	u32 *p = static_cast<u32 *>(vmalloc(size));
	KASSERT_TRUE(t, p != nullptr);
	struct vm_struct *vm = find_vm_area(p);
	unsigned int high = 0;

	for (unsigned int i = 0; i < vm->nr_pages; i++) {
		p[i * 1024] = pattern(i);
		if (PageHighMem(vm->pages[i])) {
			high++;
			u32 *k = static_cast<u32 *>(kmap_local_page(vm->pages[i]));
			KEXPECT_EQ(t, k[0], pattern(i));
			kunmap_local(k);
		}
	}
	KEXPECT_GT(t, high, 0u);
	vfree(p);
}

/* What vread_iter delivers, from a buffer first filled with 0xa5. */
struct read_back {
	u8 *buf = nullptr;
	size_t len = 0;

	bool read(const void *addr, size_t n, long *got)
	{
		kfree(buf);
		buf = static_cast<u8 *>(kmalloc(n, GFP_KERNEL));
		if (!buf)
			return false;
		len = n;
		memset(buf, 0xa5, n);
		struct kvec kv = {buf, n};
		struct iov_iter iter;
		iov_iter_kvec(&iter, ITER_DEST, &kv, 1, n);
		*got = vread_iter(&iter, static_cast<const char *>(addr), n);
		return true;
	}
	bool zero(size_t from, size_t to) const { return !memchr_inv(buf + from, 0, to - from); }
	~read_back() { kfree(buf); }
};

void vread_iter_copies_areas_and_zero_fills_the_rest(ktest *t)
{
	read_back r;
	long got;

	/* Two pages of data, then the guard page, which reads as zeros. */
	u8 *p = static_cast<u8 *>(vmalloc(2 * PAGE_SIZE));
	KASSERT_TRUE(t, p != nullptr);
	for (unsigned long i = 0; i < 2 * PAGE_SIZE; i++)
		p[i] = static_cast<u8>(i * 7 + 1);
	KASSERT_TRUE(t, r.read(p + 100, 3 * PAGE_SIZE - 100, &got));
	KEXPECT_EQ(t, got, static_cast<long>(3 * PAGE_SIZE - 100));
	KEXPECT_MEMEQ(t, r.buf, p + 100, 2 * PAGE_SIZE - 100);
	KEXPECT_TRUE(t, r.zero(2 * PAGE_SIZE - 100, r.len));

	/* Where no area lies any more, everything reads as zeros. */
	vfree(p);
	purge_all();
	KASSERT_TRUE(t, r.read(p, 2 * PAGE_SIZE, &got));
	KEXPECT_EQ(t, got, static_cast<long>(2 * PAGE_SIZE));
	KEXPECT_TRUE(t, r.zero(0, r.len));
}

void vread_iter_reads_only_the_used_pages_of_a_vmap_block(ktest *t)
{
	read_back r;
	long got;
	struct page *page = alloc_page(GFP_KERNEL);
	KASSERT_TRUE(t, page != nullptr);
	memset(page_address(page), 0x3c, PAGE_SIZE);

	/* Pieces 0 and 1 of a block: one page used, one handed out then freed. */
	reclaim_and_purge_vmap_areas();
	u8 *a = static_cast<u8 *>(vm_map_ram(&page, 1, NUMA_NO_NODE));
	u8 *b = static_cast<u8 *>(vm_map_ram(&page, 1, NUMA_NO_NODE));
	if (!a || !b) {
		KEXPECT_TRUE(t, a && b);
	} else {
		vm_unmap_ram(b, 1);
		KASSERT_TRUE(t, r.read(a, 3 * PAGE_SIZE, &got));
		KEXPECT_EQ(t, got, static_cast<long>(3 * PAGE_SIZE));
		KEXPECT_EQ(t, r.buf[0], 0x3c);
		KEXPECT_EQ(t, r.buf[PAGE_SIZE - 1], 0x3c);
		KEXPECT_TRUE(t, r.zero(PAGE_SIZE, r.len));
		vm_unmap_ram(a, 1);
	}
	reclaim_and_purge_vmap_areas();
	__free_page(page);
}

void remap_vmalloc_range_refuses_unsuitable_ranges(ktest *t)
{
	struct vm_area_struct vma = {};
	vma.vm_start = 0x400000;
	vma.vm_end = 0x402000;
	vm_flags_init(&vma, VM_READ | VM_SHARED);

	void *plain = vmalloc(2 * PAGE_SIZE);
	void *user = vmalloc_user(2 * PAGE_SIZE);
	KASSERT_TRUE(t, plain && user);
	const struct {
		unsigned long uaddr;
		void *kaddr;
		unsigned long pgoff, size;
	} cases[] = {
		{0x400000, plain, 0, 2 * PAGE_SIZE},                        /* no user flag */
		{0x400001, user, 0, PAGE_SIZE},                             /* user address misaligned */
		{0x400000, static_cast<u8 *>(user) + 8, 0, PAGE_SIZE},      /* kernel address misaligned */
		{0x400000, user, 0x100000, PAGE_SIZE},                      /* pgoff x 4096 overflows */
		{0x400000, user, 1, 2 * PAGE_SIZE},                         /* past the usable size */
		{0x400000, reinterpret_cast<void *>(PAGE_OFFSET), 0, PAGE_SIZE}, /* no vm area */
	};
	for (const auto &c : cases)
		KEXPECT_EQ(t, remap_vmalloc_range_partial(&vma, c.uaddr, c.kaddr, c.pgoff, c.size), -EINVAL);
	KEXPECT_EQ(t, remap_vmalloc_range(&vma, plain, 0), -EINVAL);
	/* Refused before the area was touched. */
	KEXPECT_EQ(t, vma.vm_flags, VM_READ | VM_SHARED);
	vfree(plain);
	vfree(user);
}

/* An area made after an address space was created is reached from that
 * space too: its first access copies the kernel's directory entry. */
void a_later_area_is_readable_in_an_older_address_space(ktest *t)
{
	const unsigned long window = 0xf4000000UL;
	KTEST_SKIP_UNLESS(t, pgd_none(swapper_pg_dir[pgd_index(window)]),
			  "the window's directory entry is already in use");
	struct mm_struct *mm = mm_fixture::create_mm();
	KASSERT_TRUE(t, mm != nullptr);
	u32 *p = static_cast<u32 *>(__vmalloc_node_range(PAGE_SIZE, 1, window, window + 2 * PAGE_SIZE, GFP_KERNEL,
							 vmalloc_page_kernel(), 0, NUMA_NO_NODE,
							 __builtin_return_address(0)));
	if (p) {
		/* The new entry is only in the kernel's directory. */
		KEXPECT_TRUE(t, pgd_none(mm->pgd[pgd_index(window)]));
		{
			mm_fixture::adopted in(mm);
			WRITE_ONCE(p[3], 0xab5);
			KEXPECT_EQ(t, READ_ONCE(p[3]), 0xab5u);
		}
		KEXPECT_EQ(t, mm->pgd[pgd_index(window)], swapper_pg_dir[pgd_index(window)]);
		vfree(p);
	}
	KEXPECT_TRUE(t, p != nullptr);
	mm_fixture::destroy_mm(mm);
}

/*
 * Where an early area is placed among the areas listed before it: a table
 * of layouts (areas as offsets from VMALLOC_START, sorted), each with the
 * request and the expected offset (or none).
 */
void early_area_lands_in_the_first_gap_that_fits(ktest *t)
{
	constexpr unsigned long NONE = ~0UL, RANGE = VMALLOC_END - VMALLOC_START;
	struct area {
		unsigned long start, size;
	};
	static const struct {
		const char *what;
		area areas[3];
		unsigned long size, align, expect;
	} table[] = {
		{"empty list", {}, 0x2000, 0x1000, 0},
		{"after the first area", {{0, 0x2000}}, 0x1000, 0x1000, 0x2000},
		{"a gap that fits", {{0, 0x1000}, {0x3000, 0x1000}}, 0x2000, 0x1000, 0x1000},
		{"a gap too small", {{0, 0x1000}, {0x2000, 0x1000}}, 0x2000, 0x1000, 0x3000},
		/* Alignment skips past the second area: it must not end the
		 * search before the third, which starts at the candidate. */
		{"an area passed by alignment", {{0, 0x2000}, {0x4000, 0x1000}, {0x10000, 0x1000}}, 0x1000, 0x10000,
		 0x20000},
		{"exactly up to the end", {{0, RANGE - 0x2000}}, 0x2000, 0x1000, RANGE - 0x2000},
		{"no room below the end", {{0, RANGE - 0x1000}}, 0x2000, 0x1000, NONE},
		{"larger than the whole range", {}, RANGE + 0x1000, 0x1000, NONE},
	};

	for (const auto &row : table) {
		struct vm_struct vms[3] = {};
		struct vm_struct *list = nullptr, **tail = &list;
		for (unsigned int i = 0; i < 3 && row.areas[i].size; i++) {
			vms[i].addr = reinterpret_cast<void *>(VMALLOC_START + row.areas[i].start);
			vms[i].size = row.areas[i].size;
			*tail = &vms[i];
			tail = &vms[i].next;
		}
		const unsigned long got = vm_area_early_addr(list, row.size, row.align);
		const unsigned long want = row.expect == NONE ? 0 : VMALLOC_START + row.expect;
		if (got != want)
			ktest_fail(t, __FILE__, __LINE__, "%s: placed at %#lx, expected %#lx", row.what, got, want);
	}
}

const ktest_case cases[] = {
	KTEST_CASE(early_area_lands_in_the_first_gap_that_fits),
	KTEST_CASE(vmalloc_round_trip_through_direct_map),
	KTEST_CASE(vmalloc_spanning_several_page_tables),
	KTEST_CASE(guard_page_access_faults),
	KTEST_CASE(vmap_maps_given_pages_in_order),
	KTEST_CASE(vmap_with_put_pages_frees_them_with_the_area),
	KTEST_CASE(ioremap_maps_device_memory_through_the_vmalloc_area),
	KTEST_CASE(ioremap_above_512m_reads_the_memory_alias),
	KTEST_CASE(ioremap_refuses_ram_and_bad_ranges),
	KTEST_CASE(exhausted_window_returns_null_with_warning),
	KTEST_CASE(nofail_request_retries_until_space_is_freed),
	KTEST_CASE(alloc_vmap_area_rejects_bad_arguments),
	KTEST_CASE(lowest_fit_and_exact_aligned_window),
	KTEST_CASE(freed_neighbours_merge),
	KTEST_CASE(random_reservations_respect_use_and_purges),
	KTEST_CASE(vmallocinfo_lists_areas_and_unpurged_ranges),
	KTEST_CASE(vmallocinfo_marks_vmalloced_page_arrays),
	KTEST_CASE(vfree_edge_cases_warn_and_free_nothing),
	KTEST_CASE(vfree_in_interrupt_context_is_deferred),
	KTEST_CASE(vmalloc_flavours_and_size_limits),
	KTEST_CASE(lazy_limit_triggers_the_drain),
	KTEST_CASE(vmalloc_dump_obj_names_the_region),
	KTEST_CASE(pcpu_areas_keep_their_offsets_at_the_top),
	KTEST_CASE(size_table_reserves_guard_and_maps_each_page),
	KTEST_CASE(vmalloc_pages_may_come_from_high_memory),
	KTEST_CASE(vread_iter_copies_areas_and_zero_fills_the_rest),
	KTEST_CASE(vread_iter_reads_only_the_used_pages_of_a_vmap_block),
	KTEST_CASE(remap_vmalloc_range_refuses_unsuitable_ranges),
	KTEST_CASE(a_later_area_is_readable_in_an_older_address_space),
	{},
};

} // namespace

KTEST_SUITE(vmalloc, KTEST_LATE, cases);

/*
 * What the console shows, one kind per boot chosen with
 * "ktest_vmalloc_report=KIND" (the console checks judge it); without it the
 * suite does nothing.
 */
namespace {

/* A request larger than all of memory fails at once with its report. */
void report_too_big(ktest *t)
{
	KEXPECT_TRUE(t, vmalloc(1020UL << 20) == nullptr);
}

/*
 * A store one byte past a one-page area hits its guard page: the kernel
 * oopses. The area is placed in a window of its own so that the faulting
 * address is known: 0xf0000000 + 4096.
 */
void report_guard_store(ktest *t)
{
	const unsigned long window = 0xf0000000UL;
	u8 *p = static_cast<u8 *>(__vmalloc_node_range(PAGE_SIZE, 1, window, window + 2 * PAGE_SIZE,
						       GFP_KERNEL, vmalloc_page_kernel(), 0, NUMA_NO_NODE,
						       __builtin_return_address(0)));
	KASSERT_TRUE(t, p != nullptr);
	pr_info("ktest_vmalloc_report: one-page area at %px\n", p);
	WRITE_ONCE(p[PAGE_SIZE], 1);
	ktest_fail(t, __FILE__, __LINE__, "the store past the area did not fault");
	vfree(p);
}

/* A __GFP_NOFAIL request that finds no room says it retries. */
void report_nofail_retry(ktest *t)
{
	nofail_request_waits_for_space(t);
}

const mm_fixture::report_kind report_kinds[] = {
	{"too_big", report_too_big},
	{"guard_store", report_guard_store},
	{"nofail_retry", report_nofail_retry},
};

void report(ktest *t)
{
	mm_fixture::run_chosen_kind(t, "ktest_vmalloc_report=", report_kinds);
}

const ktest_case report_cases[] = {
	KTEST_CASE(report),
	{},
};

} // namespace

KTEST_SUITE(vmalloc_report, KTEST_LATE, report_cases);
