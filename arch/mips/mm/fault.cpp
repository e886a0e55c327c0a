/*
 * Page faults. Address spaces do not exist yet, so every fault comes from
 * kernel code: an access listed in the exception table resumes at its
 * fix-up, anything else is reported and oopses.
 */
#include <asm/branch.h>
#include <asm/ptrace.h>
#include <asm/signal.h>
#include <asm/traps.h>
#include <vorix/extable.h>
#include <vorix/panic.h>
#include <vorix/printk.h>
#include <vorix/sched.h>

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

extern "C" void do_page_fault(struct pt_regs *regs, unsigned long write, unsigned long address)
{
	const int field = 2 * sizeof(unsigned long);

	/* CALL SITE: the address-space path of __do_page_fault (vmalloc sync, VMA
	 * lookup, handle_mm_fault, SIGSEGV/SIGBUS for user faults) once address
	 * spaces exist. No user program runs yet. */
	(void)write;
	if (user_mode(regs)) {
		current->thread.cp0_badvaddr = address;
		current->thread.error_code = write;
		force_sig_fault(SIGSEGV, SEGV_MAPERR, reinterpret_cast<void *>(address));
		return;
	}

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
	       static_cast<int>(current_thread_info()->cpu), field, address, field, regs->cp0_epc,
	       field, regs->regs[31]);
	die("Oops", regs);
}
