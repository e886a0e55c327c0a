/*
 * Putting kernel pages and raw frames into user areas, walking and looking
 * up their entries, and reading another address space's memory.
 */
#include <uapi/vorix/mman.h>
#include <vorix/errno.h>
#include <vorix/gfp.h>
#include <vorix/ktest.h>
#include <vorix/mm.h>
#include <vorix/mman.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/uaccess.h>
#include "fault_fixture.h"
#include "mm_fixture.h"

namespace {

using fault_fixture::add_anon;
using fault_fixture::pte_at;
using fault_fixture::user_addr;

constexpr unsigned long P = PAGE_SIZE;
constexpr vm_flags_t SHARED_RW = VM_READ | VM_WRITE | VM_SHARED | VM_MAYREAD | VM_MAYWRITE | VM_MAYSHARE;
/* A frame far above the board's memory. */
constexpr unsigned long IO_PFN = 0x1fc00;

struct space : mm_fixture::adopted_space {
	struct page *pages[20] = {};

	~space()
	{
		release(); /* the entries go before the pages they map */
		for (auto *p : pages)
			if (p)
				__free_page(p);
	}
	bool ok(int nr_pages = 0)
	{
		for (int i = 0; i < nr_pages; i++)
			if (!(pages[i] = alloc_page(GFP_KERNEL | __GFP_ZERO)))
				return false;
		return mm != nullptr;
	}
};

void pages_are_inserted_once_and_only_kernel_pages(ktest *t)
{
	space s;
	KASSERT_TRUE(t, s.ok(2));
	const unsigned long a = 0x400000;
	struct vm_area_struct *vma = add_anon(s.mm, a, a + 4 * P, SHARED_RW);
	KASSERT_TRUE(t, vma != nullptr);
	void *obj = kmalloc(64, GFP_KERNEL);
	KASSERT_TRUE(t, obj != nullptr);
	const int refs = page_ref_count(s.pages[0]);

	mmap_write_lock(s.mm);
	KEXPECT_EQ(t, vm_insert_page(vma, a - P, s.pages[0]), -EFAULT);
	KEXPECT_EQ(t, vm_insert_page(vma, a, virt_to_page(obj)), -EINVAL);
	KEXPECT_EQ(t, vm_insert_page(vma, a, s.pages[0]), 0);
	KEXPECT_EQ(t, vm_insert_page(vma, a, s.pages[1]), -EBUSY);
	mmap_write_unlock(s.mm);
	kfree(obj);

	KEXPECT_TRUE(t, vma->vm_flags & VM_MIXEDMAP);
	KEXPECT_EQ(t, pte_pfn(pte_at(s.mm, a)), page_to_pfn(s.pages[0]));
	KEXPECT_EQ(t, page_ref_count(s.pages[0]), refs + 1);
	KEXPECT_EQ(t, page_mapcount(s.pages[0]), 1);
	/* The process sees the page's contents and writes into it. */
	u32 v = 0xfeedf00d;
	KEXPECT_EQ(t, copy_to_user(user_addr(a), &v, sizeof(v)), 0u);
	KEXPECT_EQ(t, *static_cast<u32 *>(page_address(s.pages[0])), 0xfeedf00du);

	/* An anonymous page belongs to its own address space. */
	KASSERT_TRUE(t, add_anon(s.mm, a + 8 * P, a + 9 * P) != nullptr);
	KASSERT_EQ(t, copy_to_user(user_addr(a + 8 * P), &v, sizeof(v)), 0u);
	struct page *anon = fault_fixture::page_at(s.mm, a + 8 * P);
	mmap_write_lock(s.mm);
	KEXPECT_EQ(t, vm_insert_page(vma, a + P, anon), -EINVAL);
	mmap_write_unlock(s.mm);
}

void batch_insert_stops_at_a_free_page(ktest *t)
{
	space s;
	KASSERT_TRUE(t, s.ok(20));
	const unsigned long a = 0x800000;
	struct vm_area_struct *vma = add_anon(s.mm, a, a + 20 * P, SHARED_RW);
	KASSERT_TRUE(t, vma != nullptr);
	unsigned long num = 20;

	/* The eleventh page looks free. */
	atomic_set(&s.pages[10]->_refcount, 0);
	mmap_write_lock(s.mm);
	int ret = vm_insert_pages(vma, a, s.pages, &num);
	mmap_write_unlock(s.mm);
	atomic_set(&s.pages[10]->_refcount, 1);
	KEXPECT_EQ(t, ret, -EINVAL);
	KEXPECT_EQ(t, num, 10u);
	KEXPECT_EQ(t, pte_pfn(pte_at(s.mm, a + 9 * P)), page_to_pfn(s.pages[9]));
	KEXPECT_TRUE(t, pte_none(pte_at(s.mm, a + 10 * P)));

	num = 21;
	mmap_write_lock(s.mm);
	KEXPECT_EQ(t, vm_insert_pages(vma, a, s.pages, &num), -EFAULT);
	mmap_write_unlock(s.mm);
}

void map_pages_needs_enough_pages_from_the_offset(ktest *t)
{
	space s;
	KASSERT_TRUE(t, s.ok(5));
	const unsigned long a = 0xc00000;
	struct vm_area_struct *vma = add_anon(s.mm, a, a + 4 * P, SHARED_RW);
	KASSERT_TRUE(t, vma != nullptr);
	vma->vm_pgoff = 2;

	mmap_write_lock(s.mm);
	KEXPECT_EQ(t, vm_map_pages(vma, s.pages, 5), -ENXIO);
	KEXPECT_EQ(t, vm_map_pages_zero(vma, s.pages, 5), 0);
	mmap_write_unlock(s.mm);
	KEXPECT_EQ(t, pte_pfn(pte_at(s.mm, a + 3 * P)), page_to_pfn(s.pages[3]));
}

void frames_are_never_overwritten(ktest *t)
{
	space s;
	KASSERT_TRUE(t, s.ok());
	const unsigned long a = 0x1000000, m = 0x1400000;
	struct vm_area_struct *pfnmap = add_anon(s.mm, a, a + 2 * P, SHARED_RW | VM_PFNMAP | VM_IO);
	struct vm_area_struct *mixed = add_anon(s.mm, m, m + 2 * P, SHARED_RW | VM_MIXEDMAP);
	KASSERT_TRUE(t, pfnmap && mixed);
	/* As for a file that wants to hear of the first write. */
	mixed->vm_page_prot = vm_get_page_prot(VM_READ | VM_SHARED);

	KEXPECT_EQ(t, vmf_insert_pfn(pfnmap, a + 2 * P, IO_PFN), VM_FAULT_SIGBUS);
	KEXPECT_EQ(t, vmf_insert_pfn(pfnmap, a, IO_PFN), VM_FAULT_NOPAGE);
	const pte_t first = pte_at(s.mm, a);
	KEXPECT_EQ(t, pte_pfn(first), IO_PFN);
	KEXPECT_TRUE(t, pte_special(first));
	KEXPECT_EQ(t, vmf_insert_pfn(pfnmap, a, IO_PFN + 1), VM_FAULT_NOPAGE);
	KEXPECT_EQ(t, pte_at(s.mm, a), first);

	const pfn_t frame = __pfn_to_pfn_t(IO_PFN, PFN_DEV | PFN_SPECIAL);
	KEXPECT_EQ(t, vmf_insert_mixed(mixed, m, frame), VM_FAULT_NOPAGE);
	KEXPECT_FALSE(t, pte_write(pte_at(s.mm, m)));
	KEXPECT_EQ(t, vmf_insert_mixed_mkwrite(mixed, m, frame), VM_FAULT_NOPAGE);
	KEXPECT_TRUE(t, pte_write(pte_at(s.mm, m)));
	KEXPECT_TRUE(t, pte_dirty(pte_at(s.mm, m)));

	/* Frames are not pages: follow_pfn finds them, the page lookup not. */
	unsigned long pfn = 0;
	KEXPECT_EQ(t, follow_pfn(pfnmap, a, &pfn), 0);
	KEXPECT_EQ(t, pfn, IO_PFN);
	KEXPECT_EQ(t, follow_pfn(pfnmap, a + P, &pfn), -EINVAL);
	KEXPECT_EQ(t, follow_pfn(mixed, m, &pfn), -EINVAL);
	unsigned long prot = 0;
	phys_addr_t phys = 0;
	KEXPECT_EQ(t, follow_phys(pfnmap, a, 0, &prot, &phys), 0);
	KEXPECT_EQ(t, phys, static_cast<phys_addr_t>(IO_PFN) << PAGE_SHIFT);
	KEXPECT_EQ(t, prot, first & ~PAGE_MASK);
}

void remap_covers_a_private_mapping_whole_or_not_at_all(ktest *t)
{
	space s;
	KASSERT_TRUE(t, s.ok());
	const unsigned long a = 0x1800000, b = 0x1c00000;
	struct vm_area_struct *priv = add_anon(s.mm, a, a + 4 * P);
	struct vm_area_struct *three = add_anon(s.mm, b, b + 3 * P, SHARED_RW);
	struct vm_area_struct *two = add_anon(s.mm, b + 4 * P, b + 6 * P, SHARED_RW);
	KASSERT_TRUE(t, priv && three && two);
	three->vm_pgoff = two->vm_pgoff = 0;

	KEXPECT_EQ(t, remap_pfn_range(priv, a, IO_PFN, 2 * P, priv->vm_page_prot), -EINVAL);
	KEXPECT_EQ(t, remap_pfn_range(priv, a, IO_PFN, 4 * P, priv->vm_page_prot), 0);
	KEXPECT_EQ(t, priv->vm_pgoff, IO_PFN);
	KEXPECT_EQ(t, priv->vm_flags & 0x04044400UL, 0x04044400UL);
	KEXPECT_EQ(t, pte_pfn(pte_at(s.mm, a + 3 * P)), IO_PFN + 3);

	/* 2048 bytes into a frame, 4096 bytes long: two frames. */
	const phys_addr_t start = (static_cast<phys_addr_t>(IO_PFN) << PAGE_SHIFT) + 2048;
	KEXPECT_EQ(t, vm_iomap_memory(three, start, 4096), -EINVAL);
	KEXPECT_EQ(t, vm_iomap_memory(two, start, 4096), 0);
	KEXPECT_EQ(t, pte_pfn(pte_at(s.mm, b + 5 * P)), IO_PFN + 1);
}

int count_entry(pte_t *, unsigned long addr, void *data)
{
	auto *seen = static_cast<unsigned long *>(data);
	seen[0]++;
	seen[1] = addr;
	return 0;
}

void existing_walk_visits_present_entries_only(ktest *t)
{
	space s;
	KASSERT_TRUE(t, s.ok());
	const unsigned long a = 0x2000000;
	/* Two page tables' worth, of which only the first has one. */
	KASSERT_TRUE(t, add_anon(s.mm, a, a + 0x800000) != nullptr);
	u32 v = 1;
	KASSERT_EQ(t, copy_to_user(user_addr(a + 5 * P), &v, sizeof(v)), 0u);
	unsigned long seen[2] = {};

	KEXPECT_EQ(t, apply_to_existing_page_range(s.mm, a, 0x800000, count_entry, seen), 0);
	KEXPECT_EQ(t, seen[0], 1u);
	KEXPECT_EQ(t, seen[1], a + 5 * P);
	KEXPECT_TRUE(t, pmd_none(*pmd_offset_mm(s.mm, a + 0x400000)));
	seen[0] = 0;
	KEXPECT_EQ(t, apply_to_page_range(s.mm, a + 0x400000, 3 * P, count_entry, seen), 0);
	KEXPECT_EQ(t, seen[0], 3u);
}

void remote_access_stops_at_a_hole(ktest *t)
{
	space s;
	KASSERT_TRUE(t, s.ok());
	const unsigned long a = 0x3000000;
	KASSERT_TRUE(t, add_anon(s.mm, a, a + P) != nullptr);
	KASSERT_TRUE(t, add_anon(s.mm, a + 2 * P, a + 3 * P) != nullptr);
	char text[16] = "remote bytes";
	char back[16] = {};

	KEXPECT_EQ(t, access_remote_vm(s.mm, a + P - 6, text, 12, FOLL_WRITE), 6);
	KEXPECT_EQ(t, access_remote_vm(s.mm, a + P - 6, back, 12, 0), 6);
	KEXPECT_EQ(t, memcmp(back, "remote", 6), 0);
	/* Forced writes reach memory the process may only read. */
	KASSERT_TRUE(t, add_anon(s.mm, a + 4 * P, a + 5 * P, VM_READ | VM_MAYREAD | VM_MAYWRITE) != nullptr);
	KEXPECT_EQ(t, access_remote_vm(s.mm, a + 4 * P, text, 4, FOLL_WRITE), 0);
	KEXPECT_EQ(t, access_remote_vm(s.mm, a + 4 * P, text, 4, FOLL_WRITE | FOLL_FORCE), 4);
	/* Through the task: the test thread's adopted address space. */
	memset(back, 0, sizeof(back));
	KEXPECT_EQ(t, access_process_vm(current, a + P - 6, back, 8, 0), 6);
	KEXPECT_EQ(t, memcmp(back, "remote", 6), 0);
}

const ktest_case cases[] = {
	KTEST_CASE(pages_are_inserted_once_and_only_kernel_pages),
	KTEST_CASE(batch_insert_stops_at_a_free_page),
	KTEST_CASE(map_pages_needs_enough_pages_from_the_offset),
	KTEST_CASE(frames_are_never_overwritten),
	KTEST_CASE(remap_covers_a_private_mapping_whole_or_not_at_all),
	KTEST_CASE(existing_walk_visits_present_entries_only),
	KTEST_CASE(remote_access_stops_at_a_hole),
	{},
};

} // namespace

KTEST_SUITE(vm_insert, KTEST_LATE, cases);
