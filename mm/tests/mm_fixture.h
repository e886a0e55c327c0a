/*
 * Address spaces for the address-space suites: fresh ones as the process
 * core makes them, taken on by the test thread while a case works in them.
 */
#pragma once

#include <asm/pgtable.h>
#include <asm/mmu_context.h>
#include <asm/processor.h>
#include <uapi/vorix/resource.h>
#include <vorix/gfp.h>
#include <vorix/init.h>
#include <vorix/kstrtox.h>
#include <vorix/irqflags.h>
#include <vorix/ktest.h>
#include <vorix/mm.h>
#include <vorix/mman.h>
#include <vorix/sysctl.h>
#include <vorix/sched.h>
#include <vorix/sched/mm.h>
#include <vorix/sched/signal.h>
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

/* A fresh address space with the layout exec gives a process whose stack
 * limit is 8 MiB (top-down), or nullptr. */
inline struct mm_struct *create_mm(void)
{
	struct mm_struct *mm = mm_alloc();

	if (!mm)
		return nullptr;
	mm->task_size = TASK_SIZE;
	struct rlimit stack = {8UL << 20, RLIM_INFINITY};
	arch_pick_mmap_layout(mm, &stack);
	return mm;
}

/* The release of create_mm's space by its only user: the areas and the
 * page tables go, then the record, with its counters checked. */
inline void destroy_mm(struct mm_struct *mm) { mmput(mm); }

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

/* One case of a suite whose cases each need a boot of their own (a report
 * printed once per boot, a fatal error): the kind named by option=KIND on
 * the command line runs; without the option the case is skipped. */
struct report_kind {
	const char *name;
	void (*fn)(ktest *t);
};

template <size_t N> void run_chosen_kind(ktest *t, const char *option, const report_kind (&kinds)[N])
{
	const char *p = strstr(boot_command_line, option);
	KTEST_SKIP_UNLESS(t, p, "the suite's kind is not chosen on the command line");
	p += strlen(option);
	const size_t len = strcspn(p, " ");
	for (const auto &k : kinds) {
		if (strlen(k.name) == len && !strncmp(p, k.name, len)) {
			k.fn(t);
			return;
		}
	}
	ktest_fail(t, __FILE__, __LINE__, "unknown kind for %s", option);
}

/* A write of text to "overcommit_memory", as its sysctl file takes it. */
inline int write_overcommit_policy(const char *text)
{
	struct ctl_table row = {"overcommit_memory", &sysctl_overcommit_memory, sizeof(int), 0644,
				overcommit_policy_handler, SYSCTL_ZERO, SYSCTL_TWO};
	char buf[16];
	size_t len = strlen(text);
	loff_t pos = 0;

	strscpy(buf, text, sizeof(buf));
	return overcommit_policy_handler(&row, 1, buf, &len, &pos);
}

/*
 * The test thread works in mm for the guard's lifetime: the current
 * address space, and the one the TLB refill handler walks. The suites run
 * in PID 1 before it executes a program, which is no kernel thread, so the
 * space is taken on as exec takes on a new one (switch_mm), without the
 * lazy references kernel threads keep, and given back before it goes.
 */
struct adopted {
	struct mm_struct *old_mm, *old_active;
	bool in = false;

	explicit adopted(struct mm_struct *mm) : old_mm(current->mm), old_active(current->active_mm)
	{
		unsigned long flags;

		if (!mm)
			return;
		local_irq_save(flags);
		current->mm = mm;
		current->active_mm = mm;
		switch_mm_irqs_off(old_active, mm, current);
		local_irq_restore(flags);
		in = true;
	}
	/* Back to the thread's own address space (before mm goes). */
	void leave()
	{
		unsigned long flags;

		if (!in)
			return;
		local_irq_save(flags);
		struct mm_struct *mm = current->active_mm;
		current->mm = old_mm;
		current->active_mm = old_active;
		switch_mm_irqs_off(mm, old_active ? old_active : &init_mm, current);
		local_irq_restore(flags);
		in = false;
	}
	~adopted() { leave(); }
	adopted(const adopted &) = delete;
	adopted &operator=(const adopted &) = delete;
};

/* A fresh address space the test thread works in while the object lives. */
struct adopted_space {
	struct mm_struct *mm;
	adopted guard;

	adopted_space() : mm(create_mm()), guard(mm) {}
	~adopted_space() { release(); }
	bool ok() const { return mm != nullptr; }
	/* Leaves the space and tears it down, before what it mapped goes. */
	void release()
	{
		guard.leave();
		if (mm)
			destroy_mm(mm);
		mm = nullptr;
	}
	adopted_space(const adopted_space &) = delete;
	adopted_space &operator=(const adopted_space &) = delete;
};

} // namespace mm_fixture
