/*
 * Weak stand-ins for a kernel thread's adoption of a user address space
 * until the kernel-thread code provides it; its definitions replace these.
 *
 * The thread takes the space as its own (mm and active_mm) and makes it
 * live on its CPU; giving it up keeps it as the borrowed active_mm, with a
 * reference, as any kernel thread borrows the space it finds.
 */
#include <asm/mmu_context.h>
#include <vorix/bug.h>
#include <vorix/irqflags.h>
#include <vorix/kthread.h>
#include <vorix/sched.h>
#include <vorix/sched/mm.h>
#include <vorix/sched/task.h>

extern "C" {

/* CALL SITE: the kernel-thread code's kthread_use_mm. */
__weak void kthread_use_mm(struct mm_struct *mm)
{
	struct task_struct *tsk = current;

	WARN_ON_ONCE(!(tsk->flags & PF_KTHREAD));
	WARN_ON_ONCE(tsk->mm);

	mmgrab(mm);
	task_lock(tsk);
	local_irq_disable();
	struct mm_struct *active_mm = tsk->active_mm;
	tsk->active_mm = mm;
	tsk->mm = mm;
	switch_mm_irqs_off(active_mm, mm, tsk);
	local_irq_enable();
	task_unlock(tsk);

	if (active_mm)
		mmdrop(active_mm);
}

/* CALL SITE: the kernel-thread code's kthread_unuse_mm. */
__weak void kthread_unuse_mm(struct mm_struct *mm)
{
	struct task_struct *tsk = current;

	WARN_ON_ONCE(!(tsk->flags & PF_KTHREAD));
	WARN_ON_ONCE(!tsk->mm);

	task_lock(tsk);
	local_irq_disable();
	tsk->mm = nullptr;
	/* active_mm is still mm: the borrowed reference. */
	mmgrab(mm);
	local_irq_enable();
	task_unlock(tsk);

	mmdrop(mm);
}

} // extern "C"
