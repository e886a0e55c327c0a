/*
 * High-memory mappings.
 *
 * Persistent slots: LAST_PKMAP page-table entries at PKMAP_BASE, shared by
 * all CPUs. A slot's count is 0 when free, 1 when mapped but idle, n + 1
 * with n holders. An idle slot keeps its entry and its page keeps its
 * address, so mapping the page again is a hash look-up; idle slots become
 * free only in one batch when the search for a free slot wraps, followed by
 * one TLB flush of the whole area.
 *
 * Local slots: KM_MAX_IDX fixed-map entries per CPU, used as a stack by the
 * current task (its kmap_ctrl records them for the context switch).
 *
 * The page address table maps a mapped high-memory page to its persistent
 * address; low memory is computed, never looked up.
 */
#include <asm/cacheflush.h>
#include <asm/highmem.h>
#include <vorix/bug.h>
#include <vorix/highmem.h>
#include <vorix/highmem-internal.h>
#include <vorix/init.h>
#include <vorix/irqflags.h>
#include <vorix/list.h>
#include <vorix/page-flags.h>
#include <vorix/printk.h>
#include <vorix/sched.h>
#include <vorix/smp.h>
#include <vorix/spinlock.h>
#include <vorix/string.h>
#include <vorix/vmstat.h>
#include <vorix/wait.h>

/* Set up by paging_init: the table of the persistent area. */
extern "C" pte_t *pkmap_page_table;

/* All persistent slot state is guarded by kmap_lock. Interrupts stay on:
 * persistent mappings are never taken from interrupt context. */
constinit int pkmap_count[LAST_PKMAP];
constinit unsigned int last_pkmap_nr;

namespace {

constinit DEFINE_SPINLOCK(kmap_lock);
/* Tasks waiting for a slot to become idle. */
constinit wait_queue_head_t pkmap_map_wait = {
	.lock = __SPIN_LOCK_UNLOCKED(pkmap_map_wait.lock),
	.head = {&pkmap_map_wait.head, &pkmap_map_wait.head},
};

/* The page address table: a list per hash slot, each under its own lock,
 * taken with interrupts off since page_address is called from any context.
 * One record per persistent slot. */
constexpr unsigned int PA_HASH_ORDER = 7;
constexpr u32 GOLDEN_RATIO_32 = 0x61c88647;

struct page_address_map {
	struct page *page;
	void *virtual_; /* "virtual" is a C++ keyword */
	struct list_head list;
};

struct page_address_slot {
	struct list_head lh;
	spinlock_t lock;
} ____cacheline_aligned;

constinit page_address_slot page_address_htable[1 << PA_HASH_ORDER] = {};
constinit page_address_map page_address_maps[LAST_PKMAP] = {};

page_address_slot *page_slot(const struct page *page)
{
	const u32 key = static_cast<u32>(reinterpret_cast<uintptr_t>(page)) * GOLDEN_RATIO_32;
	return &page_address_htable[key >> (32 - PA_HASH_ORDER)];
}

pte_t pkmap_pte(unsigned int nr) { return pkmap_page_table[nr]; }
struct page *pte_page(pte_t pte) { return pfn_to_page(pte >> _PFN_SHIFT); }

void flush_all_zero_pkmaps(void)
{
	bool need_flush = false;

	flush_cache_kmaps();
	for (unsigned int i = 0; i < LAST_PKMAP; i++) {
		/* Only idle slots: 0 is already free, above 1 is in use. */
		if (pkmap_count[i] != 1)
			continue;
		pkmap_count[i] = 0;

		pte_t *ptep = &pkmap_page_table[i];
		BUG_ON(kmap_pte_none(*ptep));
		/* The page's address goes before the entry, so nobody finds an
		 * address whose entry is gone. */
		struct page *page = pte_page(*ptep);
		kmap_clear_pte(ptep);
		set_page_address(page, nullptr);
		need_flush = true;
	}
	if (need_flush)
		kmap_flush_tlb_all_slots();
}

/* Called with kmap_lock held; returns with it held. */
unsigned long map_new_virtual(struct page *page) REQUIRES(&kmap_lock)
{
start:
	unsigned int count = LAST_PKMAP;
	for (;;) {
		last_pkmap_nr = (last_pkmap_nr + 1) & LAST_PKMAP_MASK;
		if (!last_pkmap_nr) {
			flush_all_zero_pkmaps();
			count = LAST_PKMAP;
		}
		if (!pkmap_count[last_pkmap_nr])
			break;
		if (--count)
			continue;

		/* Every slot is held: sleep until kunmap_high makes one idle,
		 * then look again (another task may have mapped this page
		 * meanwhile). */
		{
			DECLARE_WAITQUEUE(wait, current);

			__set_current_state(TASK_UNINTERRUPTIBLE);
			add_wait_queue(&pkmap_map_wait, &wait);
			spin_unlock(&kmap_lock);
			schedule();
			remove_wait_queue(&pkmap_map_wait, &wait);
			spin_lock(&kmap_lock);

			if (page_address(page))
				return reinterpret_cast<unsigned long>(page_address(page));
			goto start;
		}
	}

	const unsigned long vaddr = PKMAP_ADDR(last_pkmap_nr);
	kmap_set_pte(&pkmap_page_table[last_pkmap_nr], pfn_pte(page_to_pfn(page), kmap_prot()));
	/* The slot's old pair may still sit in a TLB as invalid. */
	kmap_flush_tlb(vaddr);
	kmap_sync_new_frame(page, vaddr);
	pkmap_count[last_pkmap_nr] = 1;
	set_page_address(page, reinterpret_cast<void *>(vaddr));
	return vaddr;
}

/* Local slots. The i-th mapping of the task on CPU c uses fixed-map entry
 * FIX_KMAP_BEGIN + c * KM_MAX_IDX + i; entries of higher index lie below
 * that of FIX_KMAP_BEGIN in the same table. */
constinit pte_t *__kmap_pte;

pte_t *kmap_get_pte(unsigned long vaddr, int idx)
{
	if (!__kmap_pte)
		__kmap_pte = kmap_kernel_pte(fix_to_virt(FIX_KMAP_BEGIN));
	return &__kmap_pte[-idx];
}

int kmap_local_calc_idx(int idx) { return idx + KM_MAX_IDX * smp_processor_id(); }

unsigned long kmap_local_slot_addr(int idx)
{
	return fix_to_virt(FIX_KMAP_BEGIN + static_cast<unsigned int>(idx));
}

int kmap_local_idx_push(void)
{
	WARN_ON_ONCE(in_hardirq() && !irqs_disabled());
	current->kmap_ctrl.idx++;
	/* The last slot of each CPU stays unused: 15 mappings at most. */
	BUG_ON(current->kmap_ctrl.idx >= KM_MAX_IDX);
	return current->kmap_ctrl.idx - 1;
}

int kmap_local_idx(void) { return current->kmap_ctrl.idx - 1; }

void kmap_local_idx_pop(void)
{
	current->kmap_ctrl.idx--;
	BUG_ON(current->kmap_ctrl.idx < 0);
}

} // namespace

extern "C" {

void *kmap_high(struct page *page)
{
	spin_lock(&kmap_lock);
	unsigned long vaddr = reinterpret_cast<unsigned long>(page_address(page));
	if (!vaddr)
		vaddr = map_new_virtual(page);
	const unsigned int nr = PKMAP_NR(vaddr);
	pkmap_count[nr]++;
	BUG_ON(pkmap_count[nr] < 2);
	spin_unlock(&kmap_lock);
	return reinterpret_cast<void *>(vaddr);
}

void kunmap_high(struct page *page)
{
	spin_lock(&kmap_lock);
	const unsigned long vaddr = reinterpret_cast<unsigned long>(page_address(page));
	BUG_ON(!vaddr);
	const unsigned int nr = PKMAP_NR(vaddr);
	bool need_wakeup = false;
	switch (--pkmap_count[nr]) {
	case 0:
		/* A slot becomes free only through the flush, which also drops its
		 * TLB entries. */
		BUG();
	case 1:
		need_wakeup = !list_empty(&pkmap_map_wait.head);
		break;
	default:
		break;
	}
	spin_unlock(&kmap_lock);
	if (need_wakeup)
		wake_up(&pkmap_map_wait);
}

void __kmap_flush_unused(void)
{
	spin_lock(&kmap_lock);
	flush_all_zero_pkmaps();
	spin_unlock(&kmap_lock);
}

void *page_address(const struct page *page)
{
	if (!PageHighMem(page))
		return lowmem_page_address(page);

	page_address_slot *pas = page_slot(page);
	void *ret = nullptr;
	unsigned long flags;
	spin_lock_irqsave(&pas->lock, flags);
	page_address_map *pam;
	list_for_each_entry(pam, &pas->lh, list) {
		if (pam->page == page) {
			ret = pam->virtual_;
			break;
		}
	}
	spin_unlock_irqrestore(&pas->lock, flags);
	return ret;
}

void set_page_address(struct page *page, void *virt)
{
	BUG_ON(!PageHighMem(page));

	page_address_slot *pas = page_slot(page);
	if (virt) {
		const unsigned long vaddr = reinterpret_cast<unsigned long>(virt);
		/* Only persistent slots have records. */
		BUG_ON(vaddr < PKMAP_ADDR(0) || vaddr >= PKMAP_ADDR(LAST_PKMAP));
		page_address_map *pam = &page_address_maps[PKMAP_NR(vaddr)];
		pam->page = page;
		pam->virtual_ = virt;
		spin_lock_irqsave_guard guard(&pas->lock);
		list_add_tail(&pam->list, &pas->lh);
		return;
	}
	spin_lock_irqsave_guard guard(&pas->lock);
	page_address_map *pam;
	list_for_each_entry(pam, &pas->lh, list) {
		if (pam->page == page) {
			list_del(&pam->list);
			break;
		}
	}
}

void __init page_address_init(void)
{
	for (auto &pas : page_address_htable) {
		INIT_LIST_HEAD(&pas.lh);
		spin_lock_init(&pas.lock);
	}
}

void *__kmap_local_pfn_prot(unsigned long pfn, unsigned long prot)
{
	/* The slot belongs to this CPU for the mapping's whole life. */
	migrate_disable();
	preempt_disable();
	const int idx = kmap_local_calc_idx(kmap_local_idx_push());
	const unsigned long vaddr = kmap_local_slot_addr(idx);
	pte_t *ptep = kmap_get_pte(vaddr, idx);
	BUG_ON(!kmap_pte_none(*ptep));
	const pte_t pteval = pfn_pte(pfn, prot);
	kmap_set_pte(ptep, pteval);
	arch_kmap_local_post_map(vaddr);
	current->kmap_ctrl.pteval[kmap_local_idx()] = pteval;
	preempt_enable();
	return reinterpret_cast<void *>(vaddr);
}

void *__kmap_local_page_prot(struct page *page, unsigned long prot)
{
	if (!PageHighMem(page))
		return lowmem_page_address(page);
	void *vaddr = __kmap_local_pfn_prot(page_to_pfn(page), prot);
	kmap_sync_new_frame(page, reinterpret_cast<unsigned long>(vaddr));
	return vaddr;
}

void kunmap_local_indexed(const void *vaddr)
{
	const unsigned long addr = reinterpret_cast<unsigned long>(vaddr) & PAGE_MASK;

	if (addr < KMAP_LOCAL_START || addr > KMAP_LOCAL_LAST) {
		/* A low-memory page's local mapping is its direct address. */
		WARN_ON_ONCE(addr < PAGE_OFFSET);
		return;
	}

	preempt_disable();
	/* Releasing more than was mapped: the slot below would be a stranger's. */
	BUG_ON(current->kmap_ctrl.idx <= 0);
	const int idx = kmap_local_calc_idx(kmap_local_idx());
	/* Mappings nest: only the most recent one can go. */
	WARN_ON_ONCE(addr != kmap_local_slot_addr(idx));
	const unsigned long slot = kmap_local_slot_addr(idx);
	kmap_clear_pte(kmap_get_pte(slot, idx));
	arch_kmap_local_post_unmap(slot);
	current->kmap_ctrl.pteval[kmap_local_idx()] = 0;
	kmap_local_idx_pop();
	preempt_enable();
	migrate_enable();
}

void __kmap_local_sched_out(void)
{
	struct task_struct *tsk = current;
	for (int i = 0; i < tsk->kmap_ctrl.idx; i++) {
		if (WARN_ON_ONCE(kmap_pte_none(tsk->kmap_ctrl.pteval[i])))
			continue;
		const int idx = kmap_local_calc_idx(i);
		const unsigned long addr = kmap_local_slot_addr(idx);
		kmap_clear_pte(kmap_get_pte(addr, idx));
		arch_kmap_local_post_unmap(addr);
	}
}

void __kmap_local_sched_in(void)
{
	struct task_struct *tsk = current;
	for (int i = 0; i < tsk->kmap_ctrl.idx; i++) {
		const pte_t pteval = tsk->kmap_ctrl.pteval[i];
		if (WARN_ON_ONCE(kmap_pte_none(pteval)))
			continue;
		const int idx = kmap_local_calc_idx(i);
		const unsigned long addr = kmap_local_slot_addr(idx);
		kmap_set_pte(kmap_get_pte(addr, idx), pteval);
		arch_kmap_local_post_map(addr);
	}
}

void kmap_local_fork(struct task_struct *tsk)
{
	if (WARN_ON_ONCE(tsk->kmap_ctrl.idx))
		memset(&tsk->kmap_ctrl, 0, sizeof(tsk->kmap_ctrl));
}

struct page *__kmap_to_page(void *vaddr)
{
	const unsigned long addr = reinterpret_cast<unsigned long>(vaddr);
	const unsigned long base = addr & PAGE_MASK;

	if (addr >= PKMAP_ADDR(0) && addr < PKMAP_ADDR(LAST_PKMAP)) {
		/* Such a caller should know its page. */
		WARN_ON_ONCE(true);
		return pte_page(pkmap_pte(PKMAP_NR(addr)));
	}

	if (addr >= KMAP_LOCAL_START && base <= KMAP_LOCAL_LAST) {
		WARN_ON_ONCE(true);
		for (int i = 0; i < current->kmap_ctrl.idx; i++) {
			if (kmap_local_slot_addr(kmap_local_calc_idx(i)) == base)
				return pte_page(current->kmap_ctrl.pteval[i]);
		}
	}
	return virt_to_page(vaddr);
}

void zero_user_segments(struct page *page, unsigned int start1, unsigned int end1,
			unsigned int start2, unsigned int end2)
{
	const unsigned int nr = static_cast<unsigned int>(compound_nr(page));
	BUG_ON(end1 > nr * PAGE_SIZE || end2 > nr * PAGE_SIZE);

	if (start1 >= end1)
		start1 = end1 = 0;
	if (start2 >= end2)
		start2 = end2 = 0;

	for (unsigned int i = 0; i < nr; i++) {
		void *kaddr = nullptr;
		struct {
			unsigned int *start, *end;
		} ranges[] = {{&start1, &end1}, {&start2, &end2}};

		for (auto &r : ranges) {
			if (*r.start >= PAGE_SIZE) {
				/* Starts in a later page. */
				*r.start -= PAGE_SIZE;
				*r.end -= PAGE_SIZE;
				continue;
			}
			const unsigned int this_end = *r.end < PAGE_SIZE ? *r.end : PAGE_SIZE;
			if (*r.end > *r.start) {
				if (!kaddr)
					kaddr = kmap_local_page(page + i);
				memset(static_cast<char *>(kaddr) + *r.start, 0, this_end - *r.start);
			}
			*r.end -= this_end;
			*r.start = 0;
		}

		if (kaddr) {
			kunmap_local(kaddr);
			flush_dcache_page(page + i);
		}
		if (!end1 && !end2)
			break;
	}
	BUG_ON((start1 | start2 | end1 | end2) != 0);
}

unsigned long __nr_free_highpages(void)
{
	unsigned long pages = 0;
	struct zone *zone;
	for_each_populated_zone(zone) {
		if (is_highmem(zone))
			pages += zone_page_state(zone, NR_FREE_PAGES);
	}
	return pages;
}

} // extern "C"
