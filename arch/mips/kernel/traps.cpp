/*
 * The handler table and its set-up, the second-level trap handlers, and the
 * fault reports: register dump, stack words, call trace and code around the
 * faulting instruction.
 */
#include <asm/addrspace.h>
#include <asm/branch.h>
#include <asm/cpu-features.h>
#include <asm/cpu-info.h>
#include <asm/cpu.h>
#include <asm/fpu.h>
#include <asm/hazards.h>
#include <asm/kdebug.h>
#include <asm/mipsregs.h>
#include <asm/ptrace.h>
#include <asm/signal.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include <vorix/bug.h>
#include <vorix/extable.h>
#include <vorix/init.h>
#include <vorix/kernel.h>
#include <vorix/kallsyms.h>
#include <vorix/kdebug.h>
#include <vorix/memblock.h>
#include <vorix/notifier.h>
#include <vorix/panic.h>
#include <vorix/printk.h>
#include <vorix/sched.h>
#include <vorix/sched/debug.h>
#include <vorix/spinlock.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

/* The entry code (genex.S, tlbex-fault.S) */
extern "C" {
extern char except_vec3_generic[], except_vec3_generic_end[];
extern char except_vec4[];
extern char except_vec_vi[], except_vec_vi_end[];
extern char except_vec_vi_lui[], except_vec_vi_ori[];
void handle_int(void);
void handle_adel(void);
void handle_ades(void);
void handle_ibe(void);
void handle_dbe(void);
void handle_bp(void);
void handle_ri(void);
void handle_ri_rdhwr(void);
void handle_ri_rdhwr_tlbp(void);
void handle_cpu(void);
void handle_ov(void);
void handle_tr(void);
void handle_msa_fpe(void);
void handle_fpe(void);
void handle_ftlb(void);
void handle_msa(void);
void handle_mdmx(void);
void handle_watch(void);
void handle_mcheck(void);
void handle_mt(void);
void handle_dsp(void);
void handle_reserved(void);
void tlb_do_page_fault_0(void);
void tlb_do_page_fault_1(void);
}

extern "C" {

unsigned long exception_handlers[32];
unsigned long vi_handlers[64];
unsigned long ebase;
unsigned int hwrena;

int cp0_compare_irq;
int cp0_compare_irq_shift;
int cp0_perfcount_irq;
int cp0_fdc_irq;

int raw_show_trace;

void (*board_be_init)(void);
int (*board_be_handler)(struct pt_regs *regs, int is_fixup);
void (*board_nmi_handler_setup)(void);
void (*board_ejtag_handler_setup)(void);
void (*board_bind_eic_interrupt)(int irq, int regset);
void (*board_ebase_setup)(void);
void (*board_cache_error_setup)(void);

/* Base of each processor's interrupt stack; the interrupt start-up
 * allocates them before interrupts are first enabled. */
__weak unsigned long irq_stack[NR_CPUS];

} // extern "C"

namespace {

constinit int rdhwr_noopt;
constinit int noulri;
constinit int l1parity = 1;
constinit int l2parity = 1;

constinit int die_counter;
constinit DEFINE_RAW_SPINLOCK(die_lock);

constinit RAW_NOTIFIER_HEAD(cu2_chain);
constinit RAW_NOTIFIER_HEAD(nmi_chain);

constexpr int field = 2 * sizeof(unsigned long); /* hex digits of a word */

constexpr unsigned long HARDIRQ_SOFTIRQ_NMI_MASK = 0x00ffff00;

unsigned int smp_processor_id(void)
{
	return current_thread_info()->cpu;
}

bool in_interrupt_context(void)
{
	return current_thread_info()->preempt_count & HARDIRQ_SOFTIRQ_NMI_MASK;
}

bool kernel_text(unsigned long addr)
{
	return is_ksym_addr(addr);
}

inline unsigned int exccode_of(const struct pt_regs *regs)
{
	return (regs->cp0_cause >> CAUSEB_EXCCODE) & 0x1f;
}

/* Local interrupt masking without touching the preemption count. */
inline void clear_c0_status(u32 clr) { write_c0_status(read_c0_status() & ~clr); }
inline void set_c0_cause(u32 set) { write_c0_cause(read_c0_cause() | set); }
inline void clear_c0_cause(u32 clr) { write_c0_cause(read_c0_cause() & ~clr); }

/* ---- fault reports ---- */

void print_ip_sym(const char *loglvl, unsigned long ip)
{
	printk("%s[<%px>] %pS\n", loglvl, reinterpret_cast<void *>(ip), reinterpret_cast<void *>(ip));
}

bool kstack_end(unsigned long sp)
{
	return (sp & (THREAD_SIZE - 4)) == 0;
}

void show_raw_backtrace(unsigned long reg29, const char *loglvl, bool user)
{
	unsigned long sp = reg29 & ~3ul;
	u32 addr;

	printk("%sCall Trace:", loglvl);
	printk("%s\n", loglvl);
	while (!kstack_end(sp)) {
		if (__get_inst32(&addr, sp, user)) {
			printk("%s (Bad stack address)", loglvl);
			break;
		}
		sp += 4;
		if (kernel_text(addr))
			print_ip_sym(loglvl, addr);
	}
	printk("%s\n", loglvl);
}

void show_backtrace(struct task_struct *task, const struct pt_regs *regs, const char *loglvl,
		    bool user)
{
	unsigned long sp = regs->regs[29];
	unsigned long ra = regs->regs[31];
	unsigned long pc = regs->cp0_epc;

	if (!task)
		task = current;

	if (raw_show_trace || user_mode(regs) || !kernel_text(pc)) {
		show_raw_backtrace(sp, loglvl, user);
		return;
	}
	printk("%sCall Trace:\n", loglvl);
	do {
		print_ip_sym(loglvl, pc);
		pc = unwind_stack(task, &sp, pc, &ra);
	} while (pc);
	pr_cont("\n");
}

void show_stacktrace(struct task_struct *task, const struct pt_regs *regs, const char *loglvl,
		     bool user)
{
	const int words_per_line = 64 / field;
	unsigned long sp = regs->regs[29];
	u32 stackdata;
	int i = 0;

	printk("%sStack :", loglvl);
	while (sp & (4096 - 1)) {
		if (i && (i % words_per_line) == 0) {
			pr_cont("\n");
			printk("%s       ", loglvl);
		}
		if (i > 39) {
			pr_cont(" ...");
			break;
		}
		if (__get_inst32(&stackdata, sp, user)) {
			pr_cont(" (Bad stack address)");
			break;
		}
		sp += 4;
		pr_cont(" %0*lx", field, static_cast<unsigned long>(stackdata));
		i++;
	}
	pr_cont("\n");
	show_backtrace(task, regs, loglvl, user);
}

const char *cpu_name_or_unknown(void)
{
	const char *n = cpu_name_string();
	return n ? n : "unknown";
}

/* ---- signals, until the signal layer exists ---- */

void send_fault_sig(int sig, int code, unsigned long addr)
{
	force_sig_fault(sig, code, reinterpret_cast<void *>(addr));
}

/* ---- RDHWR emulation ---- */

int simulate_rdhwr(struct pt_regs *regs, int rd, int rt)
{
	struct thread_info *ti = current_thread_info();

	/* CALL SITE: perf_sw_event(PERF_COUNT_SW_EMULATION_FAULTS, 1, regs, 0) once
	 * performance events exist. */
	switch (rd) {
	case 0: /* CPU number */
		regs->regs[rt] = smp_processor_id();
		return 0;
	case 1: /* SYNCI length */
		regs->regs[rt] = min(current_cpu_data.dcache.linesz, current_cpu_data.icache.linesz);
		return 0;
	case 2: /* Read count register */
		regs->regs[rt] = read_c0_count();
		return 0;
	case 3: /* Count register resolution */
		switch (current_cpu_type()) {
		case CPU_20KC:
		case CPU_25KF:
			regs->regs[rt] = 1;
			break;
		default:
			regs->regs[rt] = 2;
		}
		return 0;
	case 29:
		regs->regs[rt] = ti->tp_value;
		return 0;
	default:
		return -1;
	}
}

int simulate_rdhwr_normal(struct pt_regs *regs, u32 opcode)
{
	if ((opcode & 0xfc00003f) == 0x7c00003b) {
		int rd = (opcode >> 11) & 0x1f;
		int rt = (opcode >> 16) & 0x1f;
		return simulate_rdhwr(regs, rd, rt);
	}
	/* Not ours. */
	return -1;
}

int simulate_rdhwr_mm(struct pt_regs *regs, unsigned int opcode)
{
	if ((opcode & 0xfc00ffff) == 0x00006b3c) { /* POOL32A, RDHWR minor */
		int rd = (opcode >> 16) & 0x1f;
		int rt = (opcode >> 21) & 0x1f;
		return simulate_rdhwr(regs, rd, rt);
	}
	return -1;
}

int simulate_sync(struct pt_regs *regs, u32 opcode)
{
	if ((opcode >> 26) == 0 && (opcode & 0x3f) == 0x0f) {
		/* CALL SITE: perf_sw_event(PERF_COUNT_SW_EMULATION_FAULTS, 1, regs, 0). */
		return 0;
	}
	return -1; /* Must be something else ... */
}

/* ---- the coprocessor-2 chain's default member ---- */

int default_cu2_call(struct notifier_block *, unsigned long action, void *data)
{
	struct pt_regs *regs = static_cast<struct pt_regs *>(data);

	die_if_kernel("COP2: Unhandled kernel unaligned access or invalid instruction", regs);
	force_sig(SIGILL);
	return NOTIFIER_OK;
}

constinit struct notifier_block default_cu2_notifier = {
	.notifier_call = default_cu2_call,
	.next = nullptr,
	.priority = INT_MIN, /* the lowest priority */
};

/* ---- exception-base set-up ---- */

void configure_status(void)
{
	/* Kernel mode with coprocessor 0 usable; everything the previous
	 * owner of the processor may have left (64-bit segments, FR, BEV)
	 * is cleared. */
	u32 status_set = ST0_CU0;
	if (current_cpu_data.isa_level & MIPS_CPU_ISA_IV)
		status_set |= ST0_XX;
	if (cpu_has_dsp)
		status_set |= ST0_MX;
	write_c0_status((read_c0_status() & ~0xf76000e0u) | status_set);
	ehb();
}

void configure_hwrena(void)
{
	unsigned int v = 0;
	if (cpu_has_mips_r2_r6)
		v = 0xf; /* CPUNum, SYNCI_Step, CC, CCRes */
	if (cpu_has_userlocal && !noulri)
		v |= 1u << 29;
	hwrena = v;
	if (v)
		write_c0_hwrena(v);
}

void configure_exception_vector(void)
{
	if (cpu_has_mips_r2_r6) {
		u32 status = read_c0_status();
		write_c0_status(status | ST0_BEV);
		ehb();
		/* The write gate lets the upper address bits be written. */
		if (cpu_has_ebase_wg)
			write_c0_ebase_wg(static_cast<u32>(ebase));
		write_c0_ebase(static_cast<u32>(ebase));
		write_c0_status(status);
		ehb();
		if (cpu_has_veic || cpu_has_vint) {
			/* Vector spacing of 0x100 bytes. */
			write_c0_intctl((read_c0_intctl() & ~(0x1fu << 5)) | (0x8u << 5));
		}
	}
	/* Interrupts use the dedicated vector at ebase + 0x200. */
	set_c0_cause(CAUSEF_IV);
	ehb();
}

void flush_icache_range(unsigned long start, unsigned long end)
{
	/* CALL SITE: local_flush_icache_range(start, end) once the cache
	 * maintenance operations exist. */
	(void)start;
	(void)end;
}

void do_default_vi(void)
{
	__show_regs(current_thread_info()->regs);
	dump_stack();
	panic("Caught unexpected vectored interrupt.");
}

void parity_protection_init(void)
{
	/* CALL SITE: the coherence-manager form once Part-of-CM support exists
	 * (mips_cm_revision() >= CM_REV_CM2_5); this system's boards have none. */
	switch (current_cpu_type()) {
	case CPU_24K:
	case CPU_34K:
	case CPU_74K:
	case CPU_1004K:
	case CPU_1074K:
	case CPU_INTERAPTIV:
	case CPU_P5600:
	case CPU_PROAPTIV:
	case CPU_P6600:
	case CPU_QEMU_GENERIC: {
		constexpr unsigned long ERRCTL_PE = 0x80000000;
		constexpr unsigned long ERRCTL_L2P = 0x00800000;
		unsigned long errctl;
		unsigned int l1parity_present, l2parity_present;

		errctl = read_c0_ecc();
		errctl &= ~(ERRCTL_PE | ERRCTL_L2P);

		/* probe L1 parity support */
		write_c0_ecc(errctl | ERRCTL_PE);
		ehb();
		l1parity_present = (read_c0_ecc() & ERRCTL_PE);

		/* probe L2 parity support */
		write_c0_ecc(errctl | ERRCTL_L2P);
		ehb();
		l2parity_present = (read_c0_ecc() & ERRCTL_L2P);

		if (l1parity_present && l2parity_present) {
			if (l1parity)
				errctl |= ERRCTL_PE;
			if (l1parity ^ l2parity)
				errctl |= ERRCTL_L2P;
		} else if (l1parity_present) {
			if (l1parity)
				errctl |= ERRCTL_PE;
		} else if (l2parity_present) {
			if (l2parity)
				errctl |= ERRCTL_L2P;
		} else {
			/* No parity available */
		}

		printk(KERN_INFO "Writing ErrCtl register=%08lx\n", errctl);

		write_c0_ecc(errctl);
		ehb();
		errctl = read_c0_ecc();
		printk(KERN_INFO "Readback ErrCtl register=%08lx\n", errctl);

		if (l1parity_present)
			printk(KERN_INFO "Cache parity protection %sabled\n",
			       (errctl & ERRCTL_PE) ? "en" : "dis");

		if (l2parity_present) {
			if (l1parity_present && l1parity)
				errctl ^= ERRCTL_L2P;
			printk(KERN_INFO "L2 cache parity protection %sabled\n",
			       (errctl & ERRCTL_L2P) ? "en" : "dis");
		}
		break;
	}
	case CPU_5KC:
	case CPU_5KE:
	case CPU_LOONGSON32:
		write_c0_ecc(0x80000000);
		ehb();
		/* Set the PE bit (bit 31) in the c0_errctl register. */
		printk(KERN_INFO "Cache parity protection %sabled\n",
		       (read_c0_ecc() & 0x80000000) ? "en" : "dis");
		break;
	case CPU_20KC:
	case CPU_25KF:
		/* Clear the DE bit (bit 16) in the c0_status register. */
		printk(KERN_INFO "Enable cache parity protection for MIPS 20KC/25KF CPUs.\n");
		clear_c0_status(ST0_DE);
		break;
	default:
		break;
	}
}

} // namespace

/* ---- stand-ins for layers that do not exist yet ---- */

/* The signal layer replaces these. No user program runs yet, so a signal
 * can only be asked for by a path that is itself not reachable; it is
 * reported rather than dropped silently. */
extern "C" __weak int force_sig_fault(int sig, int code, void *addr)
{
	printk(KERN_ERR "%s[%d]: signal %d (code %d, addr %px) cannot be delivered: no signal layer\n",
	       current->comm, current->pid, sig, code, addr);
	return 0;
}

extern "C" __weak void force_sig(int sig)
{
	force_sig_fault(sig, 0, nullptr);
}

/* The interrupt controller replaces this. An interrupt nobody handles is
 * masked at the CPU, so a level-triggered line cannot storm; the return
 * path keeps the live mask. */
extern "C" __weak void plat_irq_dispatch(void)
{
	u32 pending = read_c0_cause() & read_c0_status() & CAUSEF_IP;

	printk(KERN_ERR "Spurious interrupt: Cause %08x Status %08x, masking IP %02x\n",
	       read_c0_cause(), read_c0_status(), pending >> 8);
	clear_c0_status(pending);
}

/* The scheduler and the signal code replace these. The return path calls
 * them only for a pending work flag; with nothing to serve it the flag
 * would be lost, so that is reported as the bug it is. */
extern "C" __weak void schedule(void)
{
	panic("schedule: rescheduling requested before the scheduler exists");
}

extern "C" __weak void preempt_schedule_irq(void)
{
	panic("preempt_schedule_irq: preemption requested before the scheduler exists");
}

/* A switch without a scheduler leaves no run-queue state to finish. */
extern "C" __weak void schedule_tail(struct task_struct *) {}

extern "C" __weak void do_notify_resume(struct pt_regs *, void *, u32 thread_info_flags)
{
	panic("do_notify_resume: work flags %08x pending before signal delivery exists",
	      thread_info_flags);
}

extern "C" __weak void syscall_trace_leave(struct pt_regs *)
{
	panic("syscall_trace_leave: system-call tracing requested before it exists");
}

/* ---- reports ---- */

extern "C" void show_stack(struct task_struct *task, unsigned long *sp, const char *loglvl)
{
	struct pt_regs regs;

	memset(&regs, 0, sizeof(regs));
	regs.cp0_status = 0; /* kernel mode */
	if (sp) {
		regs.regs[29] = reinterpret_cast<unsigned long>(sp);
		regs.regs[31] = 0;
		regs.cp0_epc = 0;
	} else {
		if (task && task != current) {
			regs.regs[29] = task->thread.reg29;
			regs.regs[31] = 0;
			regs.cp0_epc = task->thread.reg31;
		} else {
			/* The trace starts here, inside show_stack. */
			unsigned long cur_pc, cur_sp, cur_ra;
			__asm__ __volatile__("1:	la	%0, 1b\n\t"
					     "move	%1, $29\n\t"
					     "move	%2, $31"
					     : "=r"(cur_pc), "=r"(cur_sp), "=r"(cur_ra));
			regs.regs[29] = cur_sp;
			regs.regs[31] = cur_ra;
			regs.cp0_epc = cur_pc;
		}
	}
	show_stacktrace(task, &regs, loglvl, false);
}

extern "C" void show_code(void *pc, bool user)
{
	unsigned long addr = reinterpret_cast<unsigned long>(pc);
	long i;

	printk("Code:");

	if (addr & 1) {
		unsigned long pc16 = addr & ~1ul;
		for (i = -3; i < 6; i++) {
			u16 insn16;
			if (__get_inst16(&insn16, pc16 + 2 * i, user)) {
				pr_cont(" (Bad address in epc)\n");
				break;
			}
			pr_cont("%c%04x%c", (i ? ' ' : '<'), insn16, (i ? ' ' : '>'));
		}
	} else {
		for (i = -3; i < 6; i++) {
			u32 insn32;
			if (__get_inst32(&insn32, addr + 4 * i, user)) {
				pr_cont(" (Bad address in epc)\n");
				break;
			}
			pr_cont("%c%08x%c", (i ? ' ' : '<'), insn32, (i ? ' ' : '>'));
		}
	}
	pr_cont("\n");
}

extern "C" void __show_regs(const struct pt_regs *regs)
{
	const int field = 2 * sizeof(unsigned long);
	unsigned int cause = regs->cp0_cause;
	unsigned int exccode;
	int i;

	show_regs_print_info(KERN_DEFAULT);

	/* Saved main processor registers. */
	for (i = 0; i < 32;) {
		if ((i % 4) == 0)
			printk("$%2d   :", i);
		if (i == 0)
			pr_cont(" %0*lx", field, 0UL);
		else if (i == 26 || i == 27)
			pr_cont(" %*s", field, "");
		else
			pr_cont(" %0*lx", field, regs->regs[i]);

		i++;
		if ((i % 4) == 0)
			pr_cont("\n");
	}

	printk("Hi    : %0*lx\n", field, regs->hi);
	printk("Lo    : %0*lx\n", field, regs->lo);

	/* Saved cp0 registers. */
	printk("epc   : %0*lx %pS\n", field, regs->cp0_epc, reinterpret_cast<void *>(regs->cp0_epc));
	printk("ra    : %0*lx %pS\n", field, regs->regs[31],
	       reinterpret_cast<void *>(regs->regs[31]));

	printk("Status: %08x\t", static_cast<u32>(regs->cp0_status));

	if (regs->cp0_status & 0x80)
		pr_cont("KX ");
	if (regs->cp0_status & 0x40)
		pr_cont("SX ");
	if (regs->cp0_status & 0x20)
		pr_cont("UX ");
	switch (regs->cp0_status & ST0_KSU) {
	case 0x10:
		pr_cont("USER ");
		break;
	case 0x08:
		pr_cont("SUPERVISOR ");
		break;
	case 0x00:
		pr_cont("KERNEL ");
		break;
	default:
		pr_cont("BAD_MODE ");
		break;
	}
	if (regs->cp0_status & ST0_ERL)
		pr_cont("ERL ");
	if (regs->cp0_status & ST0_EXL)
		pr_cont("EXL ");
	if (regs->cp0_status & ST0_IE)
		pr_cont("IE ");
	pr_cont("\n");

	exccode = (cause & CAUSEF_EXCCODE) >> CAUSEB_EXCCODE;
	printk("Cause : %08x (ExcCode %02x)\n", cause, exccode);

	if (1 <= exccode && exccode <= 5)
		printk("BadVA : %0*lx\n", field, regs->cp0_badvaddr);

	printk("PrId  : %08x (%s)\n", read_c0_prid(), cpu_name_or_unknown());
}

extern "C" void show_regs(struct pt_regs *regs)
{
	__show_regs(regs);
	dump_stack();
}

extern "C" void show_registers(struct pt_regs *regs)
{
	const int field = 2 * sizeof(unsigned long);

	__show_regs(regs);
	/* CALL SITE: print_modules() once modules exist. */
	printk("Process %s (pid: %d, threadinfo=%p, task=%p, tls=%0*lx)\n", current->comm,
	       current->pid, current_thread_info(), current, field,
	       current_thread_info()->tp_value);
	if (cpu_has_userlocal) {
		unsigned long tls = read_c0_userlocal();
		if (tls != current_thread_info()->tp_value)
			printk("*HwTLS: %0*lx\n", field, tls);
	}

	show_stacktrace(current, regs, "", user_mode(regs));
	show_code(reinterpret_cast<void *>(regs->cp0_epc), user_mode(regs));
	printk("\n");
}

extern "C" void die(const char *str, struct pt_regs *regs)
{
	int sig = SIGSEGV;
	unsigned long flags;

	oops_enter();

	if (notify_die(DIE_OOPS, str, regs, 0, current->thread.trap_nr, SIGSEGV) == NOTIFIER_STOP)
		sig = 0;

	console_verbose();
	raw_spin_lock_irqsave(&die_lock, flags);
	bust_spinlocks(1);

	printk("%s[#%d]:\n", str, ++die_counter);
	show_registers(regs);
	add_taint(TAINT_DIE, LOCKDEP_NOW_UNRELIABLE);
	raw_spin_unlock_irqrestore(&die_lock, flags);

	oops_exit();

	if (in_interrupt_context())
		panic("Fatal exception in interrupt");

	if (panic_on_oops)
		panic("Fatal exception");

	/* CALL SITE: make_task_dead(sig) once tasks can exit. Until then the
	 * task that oopsed is the boot task, which becomes the idle task and
	 * must never die. */
	(void)sig;
	if (!current->pid)
		panic("Attempted to kill the idle task!");
	panic("Attempted to kill %s (pid %d): tasks cannot exit yet", current->comm, current->pid);
}

/* ---- the handlers ---- */

extern "C" void do_be(struct pt_regs *regs)
{
	const int field = 2 * sizeof(unsigned long);
	const struct exception_table_entry *fixup = nullptr;
	int data = regs->cp0_cause & 4;
	int action = MIPS_BE_FATAL;

	/* XXX For now. Fixme, this searches the wrong table ... */
	if (data && !user_mode(regs)) {
		/* CALL SITE: search_dbe_tables(exception_epc(regs)) and the modules'
		 * search_module_dbetables() once such tables exist (none has entries). */
		fixup = nullptr;
	}

	if (fixup)
		action = MIPS_BE_FIXUP;

	if (board_be_handler)
		action = board_be_handler(regs, fixup != nullptr);
	/* CALL SITE: else mips_cm_error_report() once coherence managers exist. */

	switch (action) {
	case MIPS_BE_DISCARD:
		return;
	case MIPS_BE_FIXUP:
		if (fixup) {
			regs->cp0_epc = fixup->nextinsn;
			return;
		}
		break;
	default:
		break;
	}

	/* Assume it would be too dangerous to continue ... */
	printk(KERN_ALERT "%s bus error, epc == %0*lx, ra == %0*lx\n",
	       data ? "Data" : "Instruction", field, regs->cp0_epc, field, regs->regs[31]);
	if (notify_die(DIE_OOPS, "bus error", regs, 0, current->thread.trap_nr, SIGBUS) ==
	    NOTIFIER_STOP)
		return;

	die_if_kernel("Oops", regs);
	force_sig(SIGBUS);
}

extern "C" void do_ov(struct pt_regs *regs)
{
	die_if_kernel("Integer overflow", regs);
	send_fault_sig(SIGFPE, FPE_INTOVF, regs->cp0_epc);
}

extern "C" void force_fcr31_sig(unsigned long fcr31, void *fault_addr, struct task_struct *)
{
	int si_code = FPE_FLTUNK;

	if (fcr31 & (1u << 16)) /* invalid */
		si_code = FPE_FLTINV;
	else if (fcr31 & (1u << 15)) /* divide by zero */
		si_code = FPE_FLTDIV;
	else if (fcr31 & (1u << 14)) /* overflow */
		si_code = FPE_FLTOVF;
	else if (fcr31 & (1u << 13)) /* underflow */
		si_code = FPE_FLTUND;
	else if (fcr31 & (1u << 12)) /* inexact */
		si_code = FPE_FLTRES;

	force_sig_fault(SIGFPE, si_code, fault_addr);
}

extern "C" int process_fpemu_return(int sig, void *fault_addr, unsigned long fcr31)
{
	switch (sig) {
	case 0:
		return 0;
	case SIGFPE:
		force_fcr31_sig(fcr31, fault_addr, current);
		return 1;
	case SIGBUS:
		force_sig_fault(SIGBUS, BUS_ADRERR, fault_addr);
		return 1;
	case SIGSEGV:
		/* CALL SITE: find_vma() under mmap_read_lock() picks SEGV_ACCERR for a mapped
		 * address once address spaces exist; with none, nothing is mapped. */
		force_sig_fault(SIGSEGV, SEGV_MAPERR, fault_addr);
		return 1;
	default:
		force_sig(sig);
		return 1;
	}
}

/* FCSR cause bits whose exceptions are enabled, and unimplemented op. */
static inline unsigned long fcr31_reportable(unsigned long fcr31)
{
	return (fcr31 & ((fcr31 & 0x00000f80ul) << 5)) | (fcr31 & 0x00020000ul);
}

extern "C" void do_fpe(struct pt_regs *regs, unsigned long fcr31)
{
	if (notify_die(DIE_FP, "FP exception", regs, 0, current->thread.trap_nr, SIGFPE) ==
	    NOTIFIER_STOP)
		return;

	/* Clear FCSR.Cause before enabling interrupts */
	write_fcr31(fcr31 & ~fcr31_reportable(fcr31));
	arch_local_irq_enable();

	die_if_kernel("FP exception in kernel code", regs);

	if (fcr31 & 0x00020000ul) {
		/* CALL SITE: fpu_emulator_cop1Handler(regs, &current->thread.fpu, 1, &fault_addr)
		 * once the FPU emulator exists; it emulates the unimplemented operation. Until
		 * then the operation cannot complete and the task gets SIGFPE. */
		process_fpemu_return(SIGFPE, reinterpret_cast<void *>(regs->cp0_epc), fcr31);
		return;
	}
	process_fpemu_return(SIGFPE, reinterpret_cast<void *>(regs->cp0_epc), fcr31);
}

extern "C" void do_trap_or_bp(struct pt_regs *regs, unsigned int code, int si_code,
			      const char *str)
{
	char b[40];

	if (notify_die(DIE_TRAP, str, regs, code, current->thread.trap_nr, SIGTRAP) ==
	    NOTIFIER_STOP)
		return;

	/*
	 * A short test says if this is a BUG() trap...
	 */
	switch (code) {
	case BRK_OVERFLOW:
	case BRK_DIVZERO:
		scnprintf(b, sizeof(b), "%s instruction in kernel code", str);
		die_if_kernel(b, regs);
		send_fault_sig(SIGFPE, code == BRK_DIVZERO ? FPE_INTDIV : FPE_INTOVF, regs->cp0_epc);
		break;
	case BRK_BUG:
		die_if_kernel("Kernel bug detected", regs);
		force_sig(SIGTRAP);
		break;
	case BRK_MEMU:
		/* CALL SITE: do_dsemulret(regs) once delay-slot emulation frames exist; it
		 * handles the return from such a frame. None can exist yet. */
		die_if_kernel("Math emu break/trap", regs);
		force_sig(SIGTRAP);
		break;
	default:
		scnprintf(b, sizeof(b), "%s instruction in kernel code", str);
		die_if_kernel(b, regs);
		if (si_code)
			force_sig_fault(SIGTRAP, si_code, nullptr);
		else
			force_sig(SIGTRAP);
	}
}

extern "C" void do_bp(struct pt_regs *regs)
{
	unsigned long epc = exception_epc(regs);
	unsigned int opcode, bcode;
	bool user = user_mode(regs);

	current->thread.trap_nr = exccode_of(regs);
	if (regs->cp0_epc & 1) {
		u16 instr[2];
		if (__get_inst16(&instr[0], epc & ~1ul, user))
			goto out_sigsegv;

		if (!cpu_has_mmips) {
			/* MIPS16e mode */
			bcode = (instr[0] >> 5) & 0x3f;
		} else {
			unsigned int m = (instr[0] >> 10) & 7;
			if (m >= 1 && m <= 3) {
				/* 16-bit microMIPS BREAK */
				bcode = instr[0] & 0xf;
			} else {
				/* 32-bit microMIPS BREAK */
				if (__get_inst16(&instr[1], (epc & ~1ul) + 2, user))
					goto out_sigsegv;
				opcode = (static_cast<u32>(instr[0]) << 16) | instr[1];
				bcode = (opcode >> 6) & ((1 << 20) - 1);
			}
		}
	} else {
		if (__get_inst32(&opcode, epc, user))
			goto out_sigsegv;
		bcode = (opcode >> 6) & ((1 << 20) - 1);
	}

	/*
	 * There is the ancient bug in the MIPS assemblers that the break
	 * code starts left to bit 16 instead to bit 6 in the opcode.
	 * Gas is bug-compatible, but not always, grrr...
	 * We handle both cases with a simple heuristics.  --macro
	 */
	if (bcode >= (1 << 10))
		bcode = ((bcode & ((1 << 10) - 1)) << 10) | (bcode >> 10);

	/*
	 * notify the kprobe handlers, if instruction is likely to
	 * pertain to them.
	 */
	switch (bcode) {
	case BRK_UPROBE:
		if (notify_die(DIE_UPROBE, "uprobe", regs, bcode, current->thread.trap_nr,
			       SIGTRAP) == NOTIFIER_STOP)
			return;
		goto out;
	case BRK_UPROBE_XOL:
		if (notify_die(DIE_UPROBE_XOL, "uprobe_xol", regs, bcode, current->thread.trap_nr,
			       SIGTRAP) == NOTIFIER_STOP)
			return;
		goto out;
	case BRK_KDB:
		if (notify_die(DIE_BREAK, "debug", regs, bcode, current->thread.trap_nr, SIGTRAP) ==
		    NOTIFIER_STOP)
			return;
		goto out;
	case BRK_SSTEPBP:
		if (notify_die(DIE_SSTEPBP, "single_step", regs, bcode, current->thread.trap_nr,
			       SIGTRAP) == NOTIFIER_STOP)
			return;
		goto out;
	default:
		break;
	}
out:
	do_trap_or_bp(regs, bcode, TRAP_BRKPT, "Break");
	return;

out_sigsegv:
	force_sig(SIGSEGV);
}

extern "C" void do_tr(struct pt_regs *regs)
{
	u32 opcode, tcode = 0;
	u16 instr[2];
	unsigned long epc = exception_epc(regs);
	bool user = user_mode(regs);

	current->thread.trap_nr = exccode_of(regs);
	if (regs->cp0_epc & 1) {
		if (__get_inst16(&instr[0], (epc & ~1ul), user) ||
		    __get_inst16(&instr[1], (epc & ~1ul) + 2, user))
			goto out_sigsegv;
		opcode = (static_cast<u32>(instr[0]) << 16) | instr[1];
		/* Immediate versions don't provide a code.  */
		if (!(opcode & 0xfc000000u))
			tcode = (opcode >> 12) & ((1 << 4) - 1);
	} else {
		if (__get_inst32(&opcode, epc, user))
			goto out_sigsegv;
		/* Immediate versions don't provide a code.  */
		if (!(opcode & 0xfc000000u))
			tcode = (opcode >> 6) & ((1 << 10) - 1);
	}

	do_trap_or_bp(regs, tcode, 0, "Trap");
	return;

out_sigsegv:
	force_sig(SIGSEGV);
}

extern "C" void do_ri(struct pt_regs *regs)
{
	unsigned long epc = exception_epc(regs);
	unsigned long old_epc = regs->cp0_epc;
	unsigned long old31 = regs->regs[31];
	u32 opcode = 0;
	int status = -1;
	bool user = user_mode(regs);

	current->thread.trap_nr = exccode_of(regs);

	if (notify_die(DIE_RI, "RI Fault", regs, 0, current->thread.trap_nr, SIGILL) == NOTIFIER_STOP)
		return;

	die_if_kernel("Reserved instruction in kernel code", regs);

	if (regs->cp0_epc & 1) {
		if (cpu_has_mmips)
			status = __microMIPS_compute_return_epc(regs);
		else if (cpu_has_mips16)
			status = __MIPS16e_compute_return_epc(regs);
		else
			status = compute_return_epc(regs);
	} else {
		status = compute_return_epc(regs);
	}
	if (status < 0)
		return;
	status = -1;

	if (!(old_epc & 1)) {
		if (__get_inst32(&opcode, epc, user))
			status = SIGSEGV;

		if (status < 0)
			status = simulate_rdhwr_normal(regs, opcode);

		if (status < 0)
			status = simulate_sync(regs, opcode);

		if (status < 0) {
			u32 op = opcode >> 26;
			if (op == 0x11 || op == 0x13 || op == 0x31 || op == 0x35 || op == 0x39 ||
			    op == 0x3d) {
				regs->cp0_epc = old_epc;
				regs->regs[31] = old31;
				/* CALL SITE: fpu_emulator_cop1Handler(regs, &current->thread.fpu, 1,
				 * &fault_addr) then process_fpemu_return() once the FPU emulator
				 * exists; until then the FP instruction is illegal. */
				status = SIGILL;
			}
		}

		if (status < 0)
			status = SIGILL;
	} else if (cpu_has_mmips) {
		u16 mmop[2];
		if (__get_inst16(&mmop[0], epc & ~1ul, user) ||
		    __get_inst16(&mmop[1], (epc & ~1ul) + 2, user))
			status = SIGSEGV;
		else {
			u32 mm = (static_cast<u32>(mmop[0]) << 16) | mmop[1];
			status = simulate_rdhwr_mm(regs, mm);
		}
		if (status < 0)
			status = SIGILL;
	} else {
		/* MIPS16e instructions are not emulated. */
		status = SIGILL;
	}

	if (unlikely(status > 0)) {
		regs->cp0_epc = old_epc; /* Undo skip-over.  */
		regs->regs[31] = old31;
		force_sig(status);
	}
}

extern "C" int __own_fpu(void)
{
	int mode = FPU_64BIT;
	u32 status;

	if (test_thread_flag(TIF_HYBRID_FPREGS))
		mode = FPU_HYBRID;
	else if (test_thread_flag(TIF_32BIT_FPREGS))
		mode = FPU_32BIT;
	else
		return SIGFPE; /* 64-bit FP registers are not supported here */

	if (mode == FPU_HYBRID) {
		if (!(current_cpu_data.options & (1ull << 31))) /* FRE support */
			return SIGFPE;
		write_c0_config5(read_c0_config5() | MIPS_CONF5_FRE);
	} else if (current_cpu_data.options & (1ull << 31)) {
		write_c0_config5(read_c0_config5() & ~MIPS_CONF5_FRE);
	}

	u32 fr = (mode == FPU_32BIT) ? 0 : ST0_FR;
	status = (read_c0_status() & ~ST0_FR) | ST0_CU1 | fr;
	write_c0_status(status);
	ehb();
	if ((read_c0_status() & ST0_FR) != fr) {
		write_c0_status(read_c0_status() & ~ST0_CU1);
		ehb();
		return SIGFPE;
	}

	KSTK_STATUS(current) |= ST0_CU1;
	if (mode == FPU_32BIT)
		KSTK_STATUS(current) &= ~ST0_FR;
	else
		KSTK_STATUS(current) |= ST0_FR;

	set_thread_flag(TIF_USEDFPU);
	return 0;
}

extern "C" void do_cpu(struct pt_regs *regs)
{
	unsigned int cpid;
	int status, err;
	unsigned long old_epc, old31;
	u32 opcode;

	cpid = (regs->cp0_cause >> CAUSEB_CE) & 3;

	if (cpid != 2)
		die_if_kernel("do_cpu invoked from kernel context!", regs);

	switch (cpid) {
	case 0:
		old_epc = regs->cp0_epc;
		old31 = regs->regs[31];
		opcode = 0;
		status = -1;

		if (compute_return_epc(regs) < 0)
			break;

		if (!(old_epc & 1) && __get_inst32(&opcode, old_epc, user_mode(regs)))
			status = SIGSEGV;
		if (status < 0)
			status = SIGILL;

		regs->cp0_epc = old_epc; /* Undo skip-over.  */
		regs->regs[31] = old31;
		force_sig(status);
		break;

	case 3:
		/*
		 * The COP3 opcode space and consequently the CP0.Status.CU3
		 * bit and the CP0.Cause.CE=3 encoding have been removed as
		 * of the MIPS III ISA.  From the MIPS IV and MIPS32r2 ISAs
		 * up the space has been reused for COP1X instructions, that
		 * are enabled by the CP0.Status.CU1 bit and consequently
		 * use the CP0.Cause.CE=1 encoding for Coprocessor Unusable
		 * exceptions.  Some FPU-less processors that implement one
		 * of these ISAs however use this code erroneously for COP1X
		 * instructions.  Therefore we redirect this trap to the FP
		 * emulator too.
		 */
		if (raw_cpu_has_fpu || !(current_cpu_data.isa_level & 0xfee)) {
			force_sig(SIGILL);
			break;
		}
		[[fallthrough]];
	case 1: {
		bool first_fp = !used_math();

		err = 0;
		if (first_fp)
			init_fp_ctx(current);
		current_thread_info()->preempt_count++;
		if (raw_cpu_has_fpu && !test_thread_flag(TIF_USEDFPU)) {
			err = __own_fpu();
			if (!err)
				_restore_fp(current);
		}
		current_thread_info()->preempt_count--;

		if (!raw_cpu_has_fpu || err) {
			/* CALL SITE: fpu_emulator_cop1Handler(regs, &current->thread.fpu, 0,
			 * &fault_addr), clearing the reportable FCSR bits, then
			 * process_fpemu_return() and the FPU-affinity accounting once the FPU
			 * emulator exists; until then the instruction cannot run. */
			process_fpemu_return(SIGILL, reinterpret_cast<void *>(regs->cp0_epc), 0);
		}
		break;
	}

	case 2:
		raw_notifier_call_chain(&cu2_chain, 0, regs); /* CU2_EXCEPTION */
		break;
	}
}

extern "C" void do_msa_fpe(struct pt_regs *regs, unsigned int msacsr)
{
	if (notify_die(DIE_MSAFP, "MSA FP exception", regs, 0, current->thread.trap_nr, SIGFPE) ==
	    NOTIFIER_STOP)
		return;

	/* This configuration has no MSA: no live control register to clear. */
	(void)msacsr;
	arch_local_irq_enable();

	die_if_kernel("do_msa_fpe invoked from kernel context!", regs);
	force_sig(SIGFPE);
}

extern "C" void do_msa(struct pt_regs *regs)
{
	force_sig(SIGILL);
}

extern "C" void do_mdmx(struct pt_regs *regs)
{
	force_sig(SIGILL);
}

extern "C" void do_watch(struct pt_regs *regs)
{
	/* Clear WP (bit 22) bit of cause register so we don't loop forever. */
	clear_c0_cause(CAUSEF_WP);

	if (test_tsk_thread_flag(current, TIF_LOAD_WATCH)) {
		/* CALL SITE: mips_read_watch_registers() once watch-register support exists. */
		arch_local_irq_enable();
		force_sig_fault(SIGTRAP, TRAP_HWBKPT, nullptr);
	} else {
		/* CALL SITE: mips_clear_watch_registers() once watch-register support exists. */
		arch_local_irq_enable();
	}
}

extern "C" void do_mcheck(struct pt_regs *regs)
{
	int multi_match = regs->cp0_status & ST0_TS;

	show_regs(regs);

	if (multi_match) {
		/* CALL SITE: dump_tlb_regs(); pr_info("\n"); dump_tlb_all() once the TLB
		 * dump exists. */
	}

	show_code(reinterpret_cast<void *>(regs->cp0_epc), user_mode(regs));

	/*
	 * Some chips may have other causes of machine check (e.g. SB1
	 * graduation timer)
	 */
	panic("Caught Machine Check exception - %scaused by multiple matching entries in the TLB.",
	      (multi_match) ? "" : "not ");
}

extern "C" void do_mt(struct pt_regs *regs)
{
	/* CALL SITE: the MT subcode from VPEControl bits 16-18, printed at debug
	 * level, once the MT ASE is supported; no board of this system has it. */
	printk(KERN_DEBUG "*** UNKNOWN THREAD EXCEPTION %d ***\n", -1);
	die_if_kernel("MIPS MT Thread exception in kernel", regs);
	force_sig(SIGILL);
}

extern "C" void do_dsp(struct pt_regs *regs)
{
	if (cpu_has_dsp)
		panic("Unexpected DSP exception");

	force_sig(SIGILL);
}

extern "C" void do_reserved(struct pt_regs *regs)
{
	/*
	 * Game over - no way to handle this if it ever occurs.	 Most probably
	 * caused by a new unknown cpu type or after another deadly
	 * hard/software error.
	 */
	show_regs(regs);
	panic("Caught reserved exception %ld - should not happen.",
	      static_cast<long>(exccode_of(regs)));
}

extern "C" void cache_parity_error(void)
{
	const int field = 2 * sizeof(unsigned long);
	unsigned int reg_val;

	/* For the moment, report the problem and hang. */
	printk("Cache error exception:\n");
	printk("cp0_errorepc == %0*lx\n", field, static_cast<unsigned long>(read_c0_errorepc()));
	reg_val = read_c0_cacheerr();
	printk("c0_cacheerr == %08x\n", reg_val);

	printk("Decoded c0_cacheerr: %s cache fault in %s reference.\n",
	       reg_val & (1u << 30) ? "secondary" : "primary",
	       reg_val & (1u << 31) ? "data" : "insn");
	if ((cpu_has_mips_r2_r6) && ((current_cpu_data.processor_id & 0xff0000) == 0x010000)) {
		pr_err("Error bits: %s%s%s%s%s%s%s%s\n", reg_val & (1u << 29) ? "ED " : "",
		       reg_val & (1u << 28) ? "ET " : "", reg_val & (1u << 27) ? "ES " : "",
		       reg_val & (1u << 26) ? "EE " : "", reg_val & (1u << 25) ? "EB " : "",
		       reg_val & (1u << 24) ? "EI " : "", reg_val & (1u << 23) ? "E1 " : "",
		       reg_val & (1u << 22) ? "E0 " : "");
	} else {
		pr_err("Error bits: %s%s%s%s%s%s%s\n", reg_val & (1u << 29) ? "ED " : "",
		       reg_val & (1u << 28) ? "ET " : "", reg_val & (1u << 26) ? "EE " : "",
		       reg_val & (1u << 25) ? "EB " : "", reg_val & (1u << 24) ? "EI " : "",
		       reg_val & (1u << 23) ? "E1 " : "", reg_val & (1u << 22) ? "E0 " : "");
	}
	pr_err("IDX: 0x%08x\n", reg_val & ((1u << 22) - 1));

	if (reg_val & (1u << 22))
		pr_err("DErrAddr0: 0x%0*lx\n", field,
		       static_cast<unsigned long>(read_c0_derraddr0()));

	if (reg_val & (1u << 23))
		pr_err("DErrAddr1: 0x%0*lx\n", field,
		       static_cast<unsigned long>(read_c0_derraddr1()));

	panic("Can't handle the cache error!");
}

extern "C" void do_ftlb(void)
{
	const int field = 2 * sizeof(unsigned long);
	unsigned int reg_val;

	/* For the moment, report the problem and hang. */
	if ((cpu_has_mips_r2_r6) && (((current_cpu_data.processor_id & 0xff0000) == 0x010000) ||
				     ((current_cpu_data.processor_id & 0xff0000) == 0x140000))) {
		pr_err("FTLB error exception, cp0_ecc=0x%08x:\n", read_c0_ecc());
		pr_err("cp0_errorepc == %0*lx\n", field,
		       static_cast<unsigned long>(read_c0_errorepc()));
		reg_val = read_c0_cacheerr();
		pr_err("c0_cacheerr == %08x\n", reg_val);

		if ((reg_val & 0xc0000000) == 0xc0000000) {
			pr_err("Decoded c0_cacheerr: FTLB parity error\n");
		} else {
			pr_err("Decoded c0_cacheerr: %s cache fault in %s reference.\n",
			       reg_val & (1u << 30) ? "secondary" : "primary",
			       reg_val & (1u << 31) ? "data" : "insn");
		}
	} else {
		pr_err("FTLB error exception\n");
	}
	/* Just print the cacheerr bits for now */
	cache_parity_error();
}

extern "C" void nmi_exception_handler(struct pt_regs *regs)
{
	char str[100];

	/* nmi_enter(): raise the count by the NMI and hard-interrupt units. */
	if ((current_thread_info()->preempt_count & 0x00f00000) == 0x00f00000)
		BUG();
	current_thread_info()->preempt_count += 0x00100000 + 0x00010000;
	raw_notifier_call_chain(&nmi_chain, 0, regs);
	bust_spinlocks(1);
	snprintf(str, 100, "CPU%d NMI taken, CP0_EPC=%lx\n", smp_processor_id(), regs->cp0_epc);
	regs->cp0_epc = read_c0_errorepc();
	die(str, regs);
}

extern "C" void ejtag_exception_handler(struct pt_regs *regs)
{
	const int field = 2 * sizeof(unsigned long);
	unsigned long depc, old_epc, old_ra;
	unsigned int debug;

	printk(KERN_DEBUG "SDBBP EJTAG debug exception - not handled yet, just ignored!\n");
	depc = read_c0_depc();
	debug = read_c0_debug();
	printk(KERN_DEBUG "c0_depc = %0*lx, DEBUG = %08x\n", field, depc, debug);
	if (debug & 0x80000000) {
		/*
		 * In branch delay slot.
		 * We cheat a little bit here and use EPC to calculate the
		 * debug return address (DEPC). EPC is restored after the
		 * calculation.
		 */
		old_epc = regs->cp0_epc;
		old_ra = regs->regs[31];
		regs->cp0_epc = depc;
		compute_return_epc(regs);
		depc = regs->cp0_epc;
		regs->cp0_epc = old_epc;
		regs->regs[31] = old_ra;
	} else
		depc += 4;
	write_c0_depc(depc);
}

/* ---- notifier chains ---- */

extern "C" int register_cu2_notifier(struct notifier_block *nb)
{
	return raw_notifier_chain_register(&cu2_chain, nb);
}

extern "C" int cu2_notifier_call_chain(unsigned long val, void *v)
{
	return raw_notifier_call_chain(&cu2_chain, val, v);
}

extern "C" int register_nmi_notifier(struct notifier_block *nb)
{
	return raw_notifier_chain_register(&nmi_chain, nb);
}

/* ---- the handler table ---- */

extern "C" void mips_set_be_handler(int (*handler)(struct pt_regs *regs, int is_fixup))
{
	board_be_handler = handler;
}

extern "C" void *set_except_vector(int n, void *addr)
{
	unsigned long handler = reinterpret_cast<unsigned long>(addr);
	unsigned long old_handler;

	old_handler = __atomic_exchange_n(&exception_handlers[n], handler, __ATOMIC_SEQ_CST);

	if (n == 0) {
		u32 *buf = reinterpret_cast<u32 *>(ebase + 0x200);
		u32 *start = buf;
		constexpr unsigned long jump_mask = ~((1ul << 28) - 1);

		if ((handler & jump_mask) == ((ebase + 0x200) & jump_mask)) {
			*buf++ = 0x08000000u | ((handler >> 2) & 0x03ffffffu); /* j handler */
			*buf++ = 0;                                           /* nop */
		} else {
			*buf++ = 0x3c1a0000u | (handler >> 16);    /* lui k0, %hi */
			*buf++ = 0x375a0000u | (handler & 0xffff); /* ori k0, k0, %lo */
			*buf++ = 0x03400008u;                      /* jr k0 */
			*buf++ = 0;                                /* nop */
		}
		flush_icache_range(reinterpret_cast<unsigned long>(start),
				   reinterpret_cast<unsigned long>(buf));
	}
	return reinterpret_cast<void *>(old_handler);
}

extern "C" void *set_vi_handler(int n, vi_handler_t addr)
{
	unsigned long handler;
	unsigned long old_handler = vi_handlers[n];
	int srssets = current_cpu_data.srsets;
	u16 *h;
	unsigned char *b;
	const int srs = 0;

	BUG_ON(!cpu_has_veic && !cpu_has_vint);

	if (addr == nullptr)
		handler = reinterpret_cast<unsigned long>(&do_default_vi);
	else
		handler = reinterpret_cast<unsigned long>(addr);
	vi_handlers[n] = handler;

	b = reinterpret_cast<unsigned char *>(ebase + 0x200 + n * VECTORSPACING);

	if (srs >= srssets)
		panic("Shadow register set %d not supported", srs);

	if (cpu_has_veic) {
		if (board_bind_eic_interrupt)
			board_bind_eic_interrupt(n, srs);
	} else if (cpu_has_vint) {
		/* SRSMap is only defined if shadow sets are implemented */
		if (srssets > 1)
			write_c0_srsmap(read_c0_srsmap() & ~(0xfu << (n * 4)));
	}

	/* CALL SITE: the rollback template rollback_except_vec_vi when cpu_wait is
	 * r4k_wait, once the idle-routine selection exists. */
	unsigned char *vec_start = reinterpret_cast<unsigned char *>(except_vec_vi);
	const int lui_offset = except_vec_vi_lui - except_vec_vi;
	const int ori_offset = except_vec_vi_ori - except_vec_vi;
	const unsigned long handler_len = except_vec_vi_end - except_vec_vi;

	if (handler_len > VECTORSPACING) {
		/*
		 * Sigh... panicing won't help as the console
		 * is probably not configured :(
		 */
		panic("VECTORSPACING too small");
	}

	set_handler(static_cast<unsigned long>(b - reinterpret_cast<unsigned char *>(ebase)),
		    vec_start, handler_len);
	/* Big-endian: the immediate is the second half-word of each word. */
	h = reinterpret_cast<u16 *>(b + lui_offset + 2);
	*h = (handler >> 16) & 0xffff;
	h = reinterpret_cast<u16 *>(b + ori_offset + 2);
	*h = (handler & 0xffff);
	flush_icache_range(reinterpret_cast<unsigned long>(b),
			   reinterpret_cast<unsigned long>(b + handler_len));

	return reinterpret_cast<void *>(old_handler);
}

extern "C" void set_handler(unsigned long offset, const void *addr, unsigned long size)
{
	memcpy(reinterpret_cast<void *>(ebase + offset), addr, size);
	flush_icache_range(ebase + offset, ebase + offset + size);
}

extern "C" void set_uncached_handler(unsigned long offset, void *addr, unsigned long size)
{
	unsigned long uncached_ebase = CKSEG1ADDR(static_cast<u32>(ebase));

	if (!addr)
		panic("Trying to set NULL cache error exception handler\n");

	memcpy(reinterpret_cast<void *>(uncached_ebase + offset), addr, size);
}

extern "C" void reserve_exception_space(phys_addr_t addr, phys_addr_t size)
{
	if (smp_processor_id() == 0)
		memblock_reserve(addr, size);
}

extern "C" void per_cpu_trap_init(bool is_boot_cpu)
{
	unsigned int cpu = smp_processor_id();

	configure_status();
	configure_hwrena();

	configure_exception_vector();

	/*
	 * Before R2 both interrupt numbers were fixed to 7, so on R2 only:
	 *
	 *  o read IntCtl.IPTI to determine the timer interrupt
	 *  o read IntCtl.IPPCI to determine the performance counter interrupt
	 *  o read IntCtl.IPFDC to determine the fast debug channel interrupt
	 */
	if (cpu_has_mips_r2_r6) {
		u32 intctl = read_c0_intctl();
		cp0_compare_irq_shift = 22; /* CAUSEB_TI - CAUSEB_IP */
		cp0_compare_irq = (intctl >> 29) & 7;
		cp0_perfcount_irq = (intctl >> 26) & 7;
		cp0_fdc_irq = (intctl >> 23) & 7;
		if (!cp0_fdc_irq)
			cp0_fdc_irq = -1;
	} else {
		cp0_compare_irq = 7; /* CP0_LEGACY_COMPARE_IRQ */
		cp0_compare_irq_shift = 7;
		cp0_perfcount_irq = -1;
		cp0_fdc_irq = -1;
	}

	if (!cpu_data[cpu].asid_cache)
		cpu_data[cpu].asid_cache = 0x100; /* the first ASID generation */

	/* CALL SITE: mmgrab(&init_mm); current->active_mm = &init_mm (a task that
	 * already has current->mm is a kernel bug: BUG_ON) once address spaces exist. */
	BUG_ON(current->mm);

	/* Boot CPU's cache setup in setup_arch(). */
	if (!is_boot_cpu) {
		/* CALL SITE: cpu_cache_init() once cache maintenance exists. */
	}
	/* CALL SITE: tlb_init() once the TLB code exists (it also generates the TLB
	 * exception handlers on its first call). */

	write_c0_context(cpu << 25);
	ehb();
	/* CALL SITE: tlbmiss_handler_setup_pgd(swapper_pg_dir), and PWBase with a
	 * hardware page-table walker, once page tables exist. */
}

extern "C" void __init trap_init(void)
{
	unsigned long i, vec_size;
	phys_addr_t ebase_pa;

	/* CALL SITE: check_wait() once the idle-routine selection exists. */

	if (!cpu_has_mips_r2_r6) {
		ebase = KSEG0;
		vec_size = 0x400;
	} else {
		if (cpu_has_veic || cpu_has_vint)
			vec_size = 0x200 + VECTORSPACING * 64;
		else
			vec_size = 4096;

		unsigned long align = 1ul << (32 - __builtin_clz(vec_size));
		if (!memblock_phys_mem_size()) {
			/* Memory is not known yet in this start-up: the low
			 * page of RAM, below the firmware's block at 0x2000,
			 * holds the vectors every processor of the board can
			 * use; only vectors 0-7 exist without an external
			 * interrupt controller. */
			ebase_pa = 0;
		} else {
			ebase_pa = memblock_phys_alloc(vec_size, align);
			if (!ebase_pa)
				panic("%s: Failed to allocate %lu bytes align=0x%x\n", "trap_init",
				      vec_size, static_cast<unsigned int>(align));
		}

		/*
		 * Try to ensure ebase resides in KSeg0 if possible.
		 *
		 * It shouldn't generally be in XKPhys on MIPS64 to avoid
		 * hitting a poorly defined exception base for Cache Errors.
		 * The allocation is likely to be in the low 512MB of physical,
		 * in which case we should be able to convert to KSeg0.
		 *
		 * EVA is special though as it allows segments to be rearranged
		 * and to become uncached during cache error handling.
		 */
		if (ebase_pa < 0x20000000)
			ebase = CKSEG0ADDR(ebase_pa);
		else {
			WARN_ON(1);
			ebase = ebase_pa + KSEG0;
		}
	}

	if (cpu_has_mmips) {
		/* Exceptions are taken in the standard instruction set. */
		write_c0_config3(read_c0_config3() & ~MIPS_CONF3_ISA_OE);
	}

	if (board_ebase_setup)
		board_ebase_setup();
	per_cpu_trap_init(true);
	memblock_set_bottom_up(false);

	/*
	 * Copy the generic exception handlers to their final destination.
	 * This will be overridden later as suitable for a particular
	 * configuration.
	 */
	set_handler(0x180, &except_vec3_generic, 0x80);

	/* CALL SITE: the generated TLB refill handler replaces this at ebase + 0x000
	 * (tlb_init). Until then a refill dispatches like any other exception, by
	 * its code, to the TLB load and store slots. */
	set_handler(0x000, &except_vec3_generic, 0x80);

	/*
	 * Setup default vectors
	 */
	for (i = 0; i <= 31; i++)
		set_except_vector(static_cast<int>(i), reinterpret_cast<void *>(handle_reserved));

	/*
	 * Copy the EJTAG debug exception vector handler code to its final
	 * destination.
	 */
	if (cpu_has_ejtag && board_ejtag_handler_setup)
		board_ejtag_handler_setup();

	/*
	 * Only some CPUs have the watch exceptions.
	 */
	if (cpu_has_watch)
		set_except_vector(EXCCODE_WATCH, reinterpret_cast<void *>(handle_watch));

	/*
	 * Initialise interrupt handlers
	 */
	if (cpu_has_veic || cpu_has_vint) {
		int nvec = cpu_has_veic ? 64 : 8;
		for (i = 0; i < static_cast<unsigned long>(nvec); i++)
			set_vi_handler(static_cast<int>(i), nullptr);
	} else if (cpu_has_divec) {
		set_handler(0x200, &except_vec4, 0x8);
	}

	/*
	 * Some CPUs can enable/disable for cache parity detection, but does
	 * it different ways.
	 */
	parity_protection_init();

	/*
	 * The Data Bus Errors / Instruction Bus Errors are signaled
	 * by external hardware.  Therefore these two exceptions
	 * may have board specific handlers.
	 */
	if (board_be_init)
		board_be_init();

	/* CALL SITE: rollback_handle_int when cpu_wait == r4k_wait, once the idle
	 * routine is selected. */
	set_except_vector(EXCCODE_INT, reinterpret_cast<void *>(handle_int));
	/* CALL SITE: handle_tlbm, handle_tlbl and handle_tlbs, generated by tlb_init,
	 * replace the slow paths in slots 1-3 once the TLB handlers exist. */
	set_except_vector(EXCCODE_MOD, reinterpret_cast<void *>(tlb_do_page_fault_1));
	set_except_vector(EXCCODE_TLBL, reinterpret_cast<void *>(tlb_do_page_fault_0));
	set_except_vector(EXCCODE_TLBS, reinterpret_cast<void *>(tlb_do_page_fault_1));

	set_except_vector(EXCCODE_ADEL, reinterpret_cast<void *>(handle_adel));
	set_except_vector(EXCCODE_ADES, reinterpret_cast<void *>(handle_ades));

	set_except_vector(EXCCODE_IBE, reinterpret_cast<void *>(handle_ibe));
	set_except_vector(EXCCODE_DBE, reinterpret_cast<void *>(handle_dbe));

	/* CALL SITE: slot 8 = handle_sys once the system-call entry exists. */
	set_except_vector(EXCCODE_BP, reinterpret_cast<void *>(handle_bp));

	if (rdhwr_noopt)
		set_except_vector(EXCCODE_RI, reinterpret_cast<void *>(handle_ri));
	else {
		if ((current_cpu_data.icache.flags & MIPS_CACHE_VTAG) ||
		    current_cpu_type() == CPU_LOONGSON64)
			set_except_vector(EXCCODE_RI,
					  reinterpret_cast<void *>(handle_ri_rdhwr_tlbp));
		else
			set_except_vector(EXCCODE_RI, reinterpret_cast<void *>(handle_ri_rdhwr));
	}

	set_except_vector(EXCCODE_CPU, reinterpret_cast<void *>(handle_cpu));
	set_except_vector(EXCCODE_OV, reinterpret_cast<void *>(handle_ov));
	set_except_vector(EXCCODE_TR, reinterpret_cast<void *>(handle_tr));
	set_except_vector(EXCCODE_MSAFPE, reinterpret_cast<void *>(handle_msa_fpe));

	if (board_nmi_handler_setup)
		board_nmi_handler_setup();

	if (cpu_has_fpu)
		set_except_vector(EXCCODE_FPE, reinterpret_cast<void *>(handle_fpe));

	if (cpu_has_ftlb)
		set_except_vector(16, reinterpret_cast<void *>(handle_ftlb));
	/* CALL SITE: slot 16 = handle_gsexc with the Loongson GSExc extension, and
	 * slots 19/20 = tlb_do_page_fault_0 with separate RI/XI exceptions, once the
	 * probe reports those options. */

	set_except_vector(EXCCODE_MSADIS, reinterpret_cast<void *>(handle_msa));
	set_except_vector(EXCCODE_MDMX, reinterpret_cast<void *>(handle_mdmx));
	set_except_vector(EXCCODE_MCHECK, reinterpret_cast<void *>(handle_mcheck));
	set_except_vector(EXCCODE_DSPDIS, reinterpret_cast<void *>(handle_dsp));

	if (board_cache_error_setup)
		board_cache_error_setup();

	/* Special exception: R4[04]00 uses also the divec space. */
	set_handler(0x180, &except_vec3_generic, 0x80);

	flush_icache_range(ebase, ebase + vec_size);

	/* CALL SITE: sort_extable(__start___dbe_table, __stop___dbe_table) once a
	 * bus-error fix-up table exists (it has no entries in this configuration). */

	register_cu2_notifier(&default_cu2_notifier);
}

/* ---- boot options ---- */

extern "C" int set_rdhwr_noopt(char *)
{
	rdhwr_noopt = 1;
	return 1;
}

extern "C" int ulri_disable(char *)
{
	noulri = 1;
	return 1;
}

extern "C" int nol1parity(char *)
{
	l1parity = 0;
	return 1;
}

extern "C" int nol2parity(char *)
{
	l2parity = 0;
	return 1;
}

extern "C" int set_raw_show_trace(char *)
{
	raw_show_trace = 1;
	return 1;
}

__setup("rdhwr_noopt", set_rdhwr_noopt);
__setup("noulri", ulri_disable);
__setup("nol1par", nol1parity);
__setup("nol2par", nol2parity);
__setup("raw_show_trace", set_raw_show_trace);
