/*
 * A bare address space for the address-space suites: an empty area tree
 * under its mmap lock, zeroed counters and a fresh page directory.
 */
#pragma once

#include <asm/pgtable.h>
#include <asm/processor.h>
#include <vorix/gfp.h>
#include <vorix/init.h>
#include <vorix/kstrtox.h>
#include <vorix/mm.h>
#include <vorix/slab.h>
#include <vorix/spinlock.h>
#include <vorix/string.h>

namespace mm_fixture {

/* The seed of the random cases: "ktest_seed=N" on the command line, else the
 * case's fixed default, so that a failing run can be repeated. */
inline u32 test_seed(u32 fallback)
{
	const char *p = strstr(boot_command_line, "ktest_seed=");

	if (!p)
		return fallback;
	u32 seed = static_cast<u32>(simple_strtoul(p + 11, nullptr, 0));
	return seed ? seed : fallback;
}

/* CALL SITE: mm_alloc() once the process core creates address spaces. */
inline struct mm_struct *create_mm(void)
{
	auto *mm = static_cast<struct mm_struct *>(kzalloc(sizeof(struct mm_struct), GFP_KERNEL));

	if (!mm)
		return nullptr;
	mt_init_flags(&mm->mm_mt, MM_MT_FLAGS);
	mm->mm_mt.ma_external_lock = &mm->mmap_lock;
	mmap_init_lock(mm);
	spin_lock_init(&mm->page_table_lock);
	spin_lock_init(&mm->arg_lock);
	INIT_LIST_HEAD(&mm->mmlist);
	atomic_set(&mm->mm_users, 1);
	atomic_set(&mm->mm_count, 1);
	mm->task_size = TASK_SIZE;
	mm->pgd = pgd_alloc(mm);
	if (!mm->pgd || percpu_counter_init_many(mm->rss_stat, 0, GFP_KERNEL, NR_MM_COUNTERS)) {
		if (mm->pgd)
			free_pages(reinterpret_cast<unsigned long>(mm->pgd), 0);
		kfree(mm);
		return nullptr;
	}
	return mm;
}

/* The release of create_mm's address spaces, replaced with it. */
inline void destroy_mm(struct mm_struct *mm)
{
	struct vm_area_struct *vma;
	VMA_ITERATOR(vmi, mm, 0);

	mmap_write_lock(mm);
	for_each_vma(vmi, vma)
		vm_area_free(vma);
	__mt_destroy(&mm->mm_mt);
	mmap_write_unlock(mm);
	percpu_counter_destroy_many(mm->rss_stat, NR_MM_COUNTERS);
	free_pages(reinterpret_cast<unsigned long>(mm->pgd), 0);
	kfree(mm);
}

/* An anonymous area over [start, end) stored straight into the tree. */
inline struct vm_area_struct *add_area(struct mm_struct *mm, unsigned long start, unsigned long end,
				       vm_flags_t flags)
{
	struct vm_area_struct *vma = vm_area_alloc(mm);

	if (!vma)
		return nullptr;
	vma->vm_start = start;
	vma->vm_end = end;
	vma->vm_pgoff = start >> PAGE_SHIFT;
	vm_flags_init(vma, flags);
	vma_set_anonymous(vma);
	MA_STATE(mas, &mm->mm_mt, start, end - 1);
	mmap_write_lock(mm);
	if (mas_store_gfp(&mas, vma, GFP_KERNEL)) {
		mmap_write_unlock(mm);
		vm_area_free(vma);
		return nullptr;
	}
	mm->map_count++;
	mmap_write_unlock(mm);
	return vma;
}

} // namespace mm_fixture
