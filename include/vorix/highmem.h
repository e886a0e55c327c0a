/*
 * Temporary kernel addresses for pages without a permanent one.
 *
 * kmap/kunmap: a persistent mapping, shared by all CPUs, that a task that
 * may sleep can hold for long. kmap_local_page/kunmap_local: a mapping in
 * this CPU's stack of local slots, owned by the current task, usable in any
 * context; mappings nest strictly, the last one made is released first.
 * kmap_atomic/kunmap_atomic: a local mapping that also keeps preemption off.
 * Low-memory pages need none of this and get their direct address.
 */
#pragma once

#include <asm/highmem.h>
#include <asm/page.h>
#include <vorix/compiler.h>
#include <vorix/mm_types.h>
#include <vorix/mmzone.h>
#include <vorix/pfn.h>
#include <vorix/preempt.h>

struct task_struct;

EXTERN_C {
/* Persistent mappings; may wait for a free slot, so never from interrupts. */
void *kmap_high(struct page *page);
void kunmap_high(struct page *page);
/* Unmaps every idle persistent slot. */
void __kmap_flush_unused(void);

/* The kernel address a page has now: direct for low memory, the persistent
 * slot for mapped high memory, null otherwise. */
void *page_address(const struct page *page);
void set_page_address(struct page *page, void *virt);
void page_address_init(void);

/* Local mappings. */
void *__kmap_local_pfn_prot(unsigned long pfn, unsigned long prot);
void *__kmap_local_page_prot(struct page *page, unsigned long prot);
void kunmap_local_indexed(const void *vaddr);
/* The scheduler's hooks around switching a task that holds local mappings,
 * and fork's for the new task. */
void __kmap_local_sched_out(void);
void __kmap_local_sched_in(void);
void kmap_local_fork(struct task_struct *tsk);

struct page *__kmap_to_page(void *addr);

/* Zeroes [start1, end1) and [start2, end2) of a page or compound page. */
void zero_user_segments(struct page *page, unsigned int start1, unsigned int end1,
			unsigned int start2, unsigned int end2);

unsigned long __nr_free_highpages(void);

struct vm_area_struct;
/* Copies a page for a user mapping at vaddr, keeping the caches coherent. */
void copy_user_highpage(struct page *to, struct page *from, unsigned long vaddr, struct vm_area_struct *vma);
}

static inline bool PageHighMem(const struct page *page) { return is_highmem_idx(page_zonenum(page)); }

static inline void *lowmem_page_address(const struct page *page)
{
	return __va(PFN_PHYS(page_to_pfn(page)));
}

static inline void *kmap(struct page *page)
{
	/* CALL SITE: might_sleep(); once the scheduler exists. */
	if (!PageHighMem(page))
		return lowmem_page_address(page);
	return kmap_high(page);
}

static inline void kunmap(struct page *page)
{
	if (PageHighMem(page))
		kunmap_high(page);
}

/* A low-memory page takes no slot: its mapping is its direct address. */
static inline void *kmap_local_page(struct page *page)
{
	if (!PageHighMem(page))
		return lowmem_page_address(page);
	return __kmap_local_page_prot(page, kmap_prot());
}

static inline void *kmap_local_pfn(unsigned long pfn)
{
	return __kmap_local_pfn_prot(pfn, kmap_prot());
}

/* Kernel addresses below the local slots (a direct address among them)
 * have nothing to release. */
static inline void kunmap_local(const void *vaddr)
{
	const unsigned long addr = reinterpret_cast<unsigned long>(vaddr);

	if (addr >= PAGE_OFFSET && addr < KMAP_LOCAL_START)
		return;
	kunmap_local_indexed(vaddr);
}

static inline void *kmap_atomic(struct page *page)
{
	preempt_disable();
	/* CALL SITE: pagefault_disable(); once the fault path counts it. */
	return kmap_local_page(page);
}

static inline void kunmap_atomic(const void *vaddr)
{
	kunmap_local(vaddr);
	/* CALL SITE: pagefault_enable(); with the matching disable above. */
	preempt_enable();
}

static inline void kmap_flush_unused(void) { __kmap_flush_unused(); }

static inline unsigned long nr_free_highpages(void) { return __nr_free_highpages(); }

static inline void zero_user_segment(struct page *page, unsigned int start, unsigned int end)
{
	zero_user_segments(page, start, end, 0, 0);
}

static inline void zero_user(struct page *page, unsigned int start, unsigned int size)
{
	zero_user_segments(page, start, start + size, 0, 0);
}
