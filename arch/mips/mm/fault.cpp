/*
 * Page faults the TLB fast paths could not resolve: the vmalloc area is
 * synchronised from the kernel directory; an address of the task's address
 * space goes to the area that covers it (growing a stack to reach it); a
 * kernel access listed in the exception table resumes at its fix-up,
 * anything else is reported and oopses; a user program gets its signal.
 */
#include <asm/branch.h>
#include <asm/kdebug.h>
#include <asm/pgtable.h>
#include <asm/ptrace.h>
#include <asm/signal.h>
#include <asm/traps.h>
#include <vorix/extable.h>
#include <vorix/gfp.h>
#include <vorix/kdebug.h>
#include <vorix/kernel.h>
#include <vorix/memblock.h>
#include <vorix/mm.h>
#include <vorix/mmzone.h>
#include <vorix/notifier.h>
#include <vorix/panic.h>
#include <vorix/printk.h>
#include <vorix/ratelimit.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/signal.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/smp.h>

extern "C" int fixup_exception(struct pt_regs *regs)
{
	const struct exception_table_entry *fixup;

	fixup = search_exception_tables(exception_epc(regs));
	if (fixup) {
		regs->cp0_epc = fixup->nextinsn;
		return 1;
	}
	return 0;
}

/*
 * A zeroed, page-aligned page for a kernel page table before boot memory has
 * been handed to the page allocator: from boot memory (or, before memory is
 * registered, an aligned piece of the start-up pool). Page tables of the
 * kernel half are never freed.
 */
static pte_t *alloc_boot_pte_page(void)
{
	void *page = memblock_alloc(PAGE_SIZE, PAGE_SIZE);

	if (!page) {
		void *raw = kmalloc(2 * PAGE_SIZE, GFP_KERNEL);

		if (!raw)
			return nullptr;
		page = reinterpret_cast<void *>(ALIGN(reinterpret_cast<unsigned long>(raw), PAGE_SIZE));
	}
	memset(page, 0, PAGE_SIZE);
	return static_cast<pte_t *>(page);
}

extern "C" pte_t *pte_alloc_kernel(unsigned long addr)
{
	pgd_t *pgd = pgd_offset_k(addr);

	if (pgd_none(*pgd)) {
		/* Boot memory, once handed over, belongs to the page allocator. */
		if (totalram_pages()) {
			if (__pte_alloc_kernel(pgd))
				return nullptr;
		} else {
			pte_t *table = alloc_boot_pte_page();

			if (!table)
				return nullptr;
			*pgd = reinterpret_cast<unsigned long>(table);
		}
	}
	return pte_offset_kernel(pgd, addr);
}

namespace {

/* Kernel mappings are made in the kernel directory only; a directory that
 * lacks the slot takes it from there on first use. */
bool vmalloc_fault(unsigned long address, unsigned long write)
{
	unsigned long offset = pgd_index(address);
	pgd_t *pgd = reinterpret_cast<pgd_t *>(pgd_current[smp_processor_id()]) + offset;
	pgd_t *pgd_k = init_mm.pgd + offset;

	*pgd = *pgd_k;
	if (pgd_none(*pgd_k))
		return false;
	pte_t *pte_k = pte_offset_kernel(pgd_k, address);
	/* A store to a read-only kernel page would otherwise be retried for
	 * ever: the store fast path refuses it again each time. */
	if (write && !(*pte_k & _PAGE_WRITE))
		return false;
	return pte_present(*pte_k);
}

} // namespace

/* A fault the handler must not sleep for: in atomic context the mmap lock
 * cannot be taken. */
static bool faulthandler_disabled(void)
{
	/* CALL SITE: pagefault_disabled, the task's count of sections that
	 * refuse page faults, once the user-copy helpers keep it. */
	return preempt_count() != 0;
}

/* Fatal faults of programs without a handler are reported, a few at a time. */
static DEFINE_RATELIMIT_STATE(segv_report, 5 * HZ, 10);

static void __do_page_fault(struct pt_regs *regs, unsigned long write, unsigned long address)
{
	struct vm_area_struct *vma = nullptr;
	struct task_struct *tsk = current;
	struct mm_struct *mm = tsk->mm;
	const int field = 2 * sizeof(unsigned long);
	int si_code = SEGV_MAPERR;
	unsigned int flags = FAULT_FLAG_DEFAULT;
	vm_fault_t fault;

	if (notify_die(DIE_PAGE_FAULT, "page fault", regs, -1, static_cast<int>(current->thread.trap_nr),
		       SIGSEGV) == NOTIFIER_STOP)
		return;

	/* Before any other test, whatever the mode. */
	if (address >= VMALLOC_START && address <= VMALLOC_END) {
		if (vmalloc_fault(address, write))
			return;
		goto no_context;
	}

	/* In an interrupt or without a user context the fault cannot be
	 * taken. */
	if (faulthandler_disabled() || !mm)
		goto bad_area_nosemaphore;

	if (user_mode(regs))
		flags |= FAULT_FLAG_USER;
retry:
	vma = lock_mm_and_find_vma(mm, address, regs);
	if (!vma)
		goto bad_area_nosemaphore;

	/* An area covers the address: what remains is whether the access is
	 * allowed there. */
	si_code = SEGV_ACCERR;
	if (write) {
		if (!(vma->vm_flags & VM_WRITE))
			goto bad_area;
		flags |= FAULT_FLAG_WRITE;
	} else if (unlikely(!vma_is_accessible(vma))) {
		goto bad_area;
	}

	fault = handle_mm_fault(vma, address, flags, regs);

	/* The lock was dropped to wait, and a signal ended the wait. (On
	 * RETRY and COMPLETED handle_mm_fault returns without the lock: the
	 * analysis is told so on each of those paths.) */
	if ((fault & VM_FAULT_RETRY) &&
	    (fatal_signal_pending(current) || (user_mode(regs) && signal_pending(current)))) {
		__release_shared(&mm->mmap_lock);
		if (!user_mode(regs))
			goto no_context;
		return;
	}
	/* Finished, the lock released already. */
	if (fault & VM_FAULT_COMPLETED) {
		__release_shared(&mm->mmap_lock);
		return;
	}

	if (unlikely(fault & VM_FAULT_ERROR)) {
		if (fault & VM_FAULT_OOM)
			goto out_of_memory;
		if (fault & VM_FAULT_SIGSEGV)
			goto bad_area;
		if (fault & VM_FAULT_SIGBUS)
			goto do_sigbus;
		BUG();
	}

	if (fault & VM_FAULT_RETRY) {
		/* The lock was released where the fault waited. */
		__release_shared(&mm->mmap_lock);
		flags |= FAULT_FLAG_TRIED;
		goto retry;
	}

	mmap_read_unlock(mm);
	return;

bad_area:
	mmap_read_unlock(mm);

bad_area_nosemaphore:
	/* A user program gets SIGSEGV. */
	if (user_mode(regs)) {
		current->thread.cp0_badvaddr = address;
		current->thread.error_code = write;
		if (show_unhandled_signals && unhandled_signal(tsk, SIGSEGV) && __ratelimit(&segv_report)) {
			pr_info("do_page_fault(): sending SIGSEGV to %s for invalid %s %0*lx\n", tsk->comm,
				write ? "write access to" : "read access from", field, address);
			pr_info("epc = %0*lx in", field, regs->cp0_epc);
			print_vma_addr(KERN_CONT " ", regs->cp0_epc);
			pr_cont("\n");
			pr_info("ra  = %0*lx in", field, regs->regs[31]);
			print_vma_addr(KERN_CONT " ", regs->regs[31]);
			pr_cont("\n");
		}
		current->thread.trap_nr = (regs->cp0_cause >> 2) & 0x1f;
		force_sig_fault(SIGSEGV, si_code, reinterpret_cast<void __user *>(address));
		return;
	}

no_context:
	/* Are we prepared to handle this kernel fault?	 */
	if (fixup_exception(regs)) {
		current->thread.cp0_baduaddr = address;
		return;
	}

	/*
	 * Oops. The kernel tried to access some bad page. We'll have to
	 * terminate things with extreme prejudice.
	 */
	bust_spinlocks(1);

	printk(KERN_ALERT "CPU %d Unable to handle kernel paging request at "
			  "virtual address %0*lx, epc == %0*lx, ra == %0*lx\n",
	       smp_processor_id(), field, address, field, regs->cp0_epc,
	       field, regs->regs[31]);
	die("Oops", regs);

out_of_memory:
	mmap_read_unlock(mm);
	if (!user_mode(regs))
		goto no_context;
	/* CALL SITE: pagefault_out_of_memory, the out-of-memory killer's
	 * verdict, once it exists; the program retries the access. */
	return;

do_sigbus:
	mmap_read_unlock(mm);
	if (!user_mode(regs))
		goto no_context;
	current->thread.cp0_badvaddr = address;
	current->thread.error_code = write;
	current->thread.trap_nr = (regs->cp0_cause >> 2) & 0x1f;
	force_sig_fault(SIGBUS, BUS_ADRERR, reinterpret_cast<void __user *>(address));
}

extern "C" void do_page_fault(struct pt_regs *regs, unsigned long write, unsigned long address)
{
	__do_page_fault(regs, write, address);
}

/* Reads that must not fault may only touch kernel space. */
extern "C" bool copy_from_kernel_nofault_allowed(unsigned long address, size_t)
{
	return address & 0x80000000UL;
}
