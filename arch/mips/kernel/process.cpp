/*
 * Threads: a new thread's stack and registers, the start of an exec'd
 * program, the kernel stack unwinder used by oops reports, and the
 * queries of a task's FP mode and saved registers.
 */
#include <asm/asm-offsets.h>
#include <asm/cpu-features.h>
#include <asm/fpu.h>
#include <asm/mipsregs.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/traps.h>
#include <uapi/vorix/personality.h>
#include <vorix/init.h>
#include <vorix/mm.h>
#include <vorix/random.h>
#include <vorix/kallsyms.h>
#include <vorix/printk.h>
#include <vorix/sched.h>
#include <vorix/string.h>

extern "C" void ret_from_fork(void);
extern "C" void ret_from_kernel_thread(void);

namespace {

constinit struct mips_frame_info schedule_mfi = {};

bool kernel_text(unsigned long addr)
{
	return is_ksym_addr(addr);
}

/* Instruction classes the prologue scanner looks for. */
bool is_jr_ra_ins(u32 ip)
{
	return (ip & 0xffe0003f) == 0x03e00008; /* jr ra */
}

bool is_ra_save_ins(u32 ip, int *poff)
{
	/* sw / sd $ra, offset($sp) */
	u32 op = ip >> 26;
	if ((op == 0x2b || op == 0x3f) && ((ip >> 21) & 0x1f) == 29 && ((ip >> 16) & 0x1f) == 31) {
		*poff = static_cast<s16>(ip & 0xffff) / static_cast<int>(sizeof(long));
		return true;
	}
	return false;
}

bool is_jump_ins(u32 ip)
{
	u32 op = ip >> 26;
	if (op == 2 || op == 3) /* j, jal */
		return true;
	if (op != 0)
		return false;
	return (ip & 0x3f) == 8 || (ip & 0x3f) == 9; /* jr, jalr */
}

bool is_sp_move_ins(u32 ip, int *frame_size)
{
	/* addiu/daddiu sp, sp, -imm */
	if ((ip & 0xbc000000) == 0x24000000 && ((ip >> 21) & 0x1f) == 29 &&
	    ((ip >> 16) & 0x1f) == 29) {
		*frame_size = -static_cast<s16>(ip & 0xffff);
		return true;
	}
	return false;
}

} // namespace

extern "C" int copy_thread(struct task_struct *p, const struct kernel_clone_args *args)
{
	unsigned long clone_flags = static_cast<unsigned long>(args->flags);
	unsigned long usp = args->stack;
	unsigned long tls = args->tls;
	struct thread_info *ti = task_thread_info(p);
	struct pt_regs *childregs, *regs = task_pt_regs(current);
	unsigned long childksp;

	childksp = reinterpret_cast<unsigned long>(task_stack_page(p)) + KERNEL_STACK_TOP_OFFSET;

	/* set up new TSS. */
	childregs = reinterpret_cast<struct pt_regs *>(childksp) - 1;
	/*  Put the stack after the struct pt_regs.  */
	childksp = reinterpret_cast<unsigned long>(childregs);
	p->thread.cp0_status = (read_c0_status() & ~(ST0_CU2 | ST0_CU1 | ST0_CU3)) | ST0_CU0;

	clear_tsk_thread_flag(p, TIF_USEDFPU);
	clear_tsk_thread_flag(p, TIF_USEDMSA);
	clear_tsk_thread_flag(p, TIF_MSA_CTX_LIVE);
	clear_tsk_thread_flag(p, TIF_FPUBOUND);

	if (args->fn) {
		/* kernel thread */
		memset(childregs, 0, sizeof(struct pt_regs));
		p->thread.reg16 = reinterpret_cast<unsigned long>(args->fn);
		p->thread.reg17 = reinterpret_cast<unsigned long>(args->fn_arg);
		p->thread.reg29 = childksp;
		p->thread.reg31 = reinterpret_cast<unsigned long>(ret_from_kernel_thread);
		childregs->cp0_status = p->thread.cp0_status | ST0_EXL;
		return 0;
	}

	/*  user thread */
	*childregs = *regs;
	childregs->regs[7] = 0; /* Clear error flag */
	childregs->regs[2] = 0; /* Child gets zero as return value */
	if (usp)
		childregs->regs[29] = usp;

	p->thread.reg29 = reinterpret_cast<unsigned long>(childregs);
	p->thread.reg31 = reinterpret_cast<unsigned long>(ret_from_fork);
	childregs->cp0_status &= ~(ST0_CU2 | ST0_CU1);

	atomic_set(&p->thread.bd_emu_frame, BD_EMUFRAME_NONE);

	if (clone_flags & CLONE_SETTLS)
		ti->tp_value = tls;

	return 0;
}

extern "C" void start_thread(struct pt_regs *regs, unsigned long pc, unsigned long sp)
{
	u32 status;

	/* New thread loses kernel privileges. */
	status = regs->cp0_status & ~(ST0_CU0 | ST0_CU1 | ST0_CU2 | ST0_FR | ST0_KSU);
	status |= 0x10; /* KU_USER */
	regs->cp0_status = status;
	lose_fpu(0);
	clear_thread_flag(TIF_MSA_CTX_LIVE);
	clear_used_math();
	atomic_set(&current->thread.bd_emu_frame, BD_EMUFRAME_NONE);
	/* CALL SITE: clear the DSP accumulators and control with the DSP ASE. */
	regs->cp0_epc = pc;
	regs->regs[29] = sp;
}

extern "C" int arch_dup_task_struct(struct task_struct *dst, struct task_struct *src)
{
	/*
	 * Save any process state which is live in hardware registers to the
	 * parent context prior to duplication. This prevents the new child
	 * state becoming stale if the parent is preempted before copy_thread()
	 * gets a chance to save the parent's live hardware registers to the
	 * child context.
	 */
	current_thread_info()->preempt_count++;
	if (is_fpu_owner())
		_save_fp(current);
	/* CALL SITE: save_dsp(current) with the DSP ASE. */
	current_thread_info()->preempt_count--;

	*dst = *src;
	return 0;
}

extern "C" void exit_thread(struct task_struct *tsk)
{
	/*
	 * User threads may have allocated a delay slot emulation frame.
	 * If so, clean up that allocation.
	 */
	if (!(tsk->flags & PF_KTHREAD)) {
		/* CALL SITE: dsemul_thread_cleanup(tsk) once delay-slot emulation exists. */
	}
}

extern "C" int get_frame_info(struct mips_frame_info *info)
{
	unsigned long ip, ip_end;
	unsigned max_insns;
	bool saw_jump = false;

	info->pc_offset = -1;
	info->frame_size = 0;

	ip = reinterpret_cast<unsigned long>(info->func);
	if (ip < 2)
		return -1;
	ip &= ~1ul;
	max_insns = info->func_size / 4;
	if (!max_insns)
		max_insns = 128U; /* unknown function size */
	max_insns = min(128U, max_insns);
	ip_end = ip + max_insns * 4;

	for (; ip < ip_end; ip += 4) {
		u32 insn = *reinterpret_cast<const u32 *>(ip);

		if (is_jr_ra_ins(insn)) {
			break;
		} else if (!info->frame_size) {
			is_sp_move_ins(insn, &info->frame_size);
			continue;
		} else if (!saw_jump && is_jump_ins(insn)) {
			/*
			 * If we see a jump instruction, we are finished
			 * with the frame save.
			 *
			 * Some functions can have a shortcut return at
			 * the beginning of the function, so don't start
			 * looking for jump instruction until we see the
			 * frame setup.
			 *
			 * The RA save instruction can get put into the
			 * delay slot of the jump instruction, so look
			 * at the next instruction, too.
			 */
			saw_jump = true;
			continue;
		}
		if (info->pc_offset == -1 && is_ra_save_ins(insn, &info->pc_offset))
			break;
		if (saw_jump)
			break;
	}
	if (info->frame_size && info->pc_offset >= 0) /* nested */
		return 0;
	if (info->pc_offset < 0) /* leaf */
		return 1;
	/* prologue seems bogus... */
	return -1;
}

extern "C" unsigned long unwind_stack_by_address(unsigned long stack_page, unsigned long *sp,
						 unsigned long pc, unsigned long *ra)
{
	unsigned long low, high, irq_stack_high;
	struct mips_frame_info info;
	unsigned long size, ofs;
	int leaf;

	if (!stack_page)
		return 0;

	/*
	 * IRQ stacks start at IRQ_STACK_START
	 * task stacks at THREAD_SIZE - 32
	 */
	low = stack_page;
	unsigned int cpu = current_thread_info()->cpu;
	bool in_irq_ctx = current_thread_info()->preempt_count != 0 ||
			  !(read_c0_status() & ST0_IE);
	if (in_irq_ctx && irq_stack[cpu] && *sp >= irq_stack[cpu] &&
	    *sp < irq_stack[cpu] + IRQ_STACK_SIZE) {
		high = stack_page + IRQ_STACK_START;
		irq_stack_high = high;
	} else {
		high = stack_page + THREAD_SIZE - 32;
		irq_stack_high = 0;
	}

	/*
	 * If we reached the top of the interrupt stack, start unwinding
	 * the interrupted task stack.
	 */
	if (unlikely(*sp == irq_stack_high)) {
		unsigned long task_sp = *reinterpret_cast<unsigned long *>(*sp);

		/*
		 * Check that the pointer saved in the IRQ stack head points to
		 * something within the stack of the current task
		 */
		unsigned long cur_stack = reinterpret_cast<unsigned long>(current->stack);
		if (task_sp < cur_stack || task_sp >= cur_stack + THREAD_SIZE)
			return 0;

		/*
		 * Follow pointer to tasks kernel stack frame where interrupted
		 * state was saved.
		 */
		struct pt_regs *regs = reinterpret_cast<struct pt_regs *>(task_sp);
		pc = regs->cp0_epc;
		if (!user_mode(regs) && kernel_text(pc)) {
			*sp = regs->regs[29];
			*ra = regs->regs[31];
			return pc;
		}
		return 0;
	}
	if (!kallsyms_lookup_size_offset(pc, &size, &ofs))
		return 0;
	/*
	 * Return ra if an exception occurred at the first instruction
	 */
	if (unlikely(ofs == 0)) {
		pc = *ra;
		*ra = 0;
		return pc;
	}

	info.func = reinterpret_cast<void *>(pc - ofs);
	info.func_size = ofs; /* analyze from start to ofs */
	leaf = get_frame_info(&info);
	if (leaf < 0)
		return 0;

	if (*sp < low || *sp + info.frame_size > high)
		return 0;

	if (leaf)
		/*
		 * For some extreme cases, get_frame_info() can
		 * consider wrongly a nested function as a leaf
		 * one. In that cases avoid to return always the
		 * same value.
		 */
		pc = pc != *ra ? *ra : 0;
	else
		pc = reinterpret_cast<unsigned long *>(*sp)[info.pc_offset];

	*sp += info.frame_size;
	*ra = 0;
	return kernel_text(pc) ? pc : 0;
}

extern "C" unsigned long unwind_stack(struct task_struct *task, unsigned long *sp,
				      unsigned long pc, unsigned long *ra)
{
	unsigned long stack_page = 0;

	for (unsigned cpu = 0; cpu < NR_CPUS; cpu++) {
		if (irq_stack[cpu] && *sp >= irq_stack[cpu] && *sp <= irq_stack[cpu] + IRQ_STACK_SIZE) {
			stack_page = irq_stack[cpu];
			break;
		}
	}

	if (!stack_page)
		stack_page = reinterpret_cast<unsigned long>(task_stack_page(task));

	return unwind_stack_by_address(stack_page, sp, pc, ra);
}

extern "C" unsigned long __get_wchan(struct task_struct *task)
{
	unsigned long pc = 0;
	unsigned long sp;
	unsigned long ra = 0;

	if (!task_stack_page(task))
		goto out;

	pc = task->thread.reg31;
	if (pc == reinterpret_cast<unsigned long>(ret_from_fork))
		goto out;
	pc = schedule_mfi.pc_offset < 0
		     ? 0
		     : reinterpret_cast<unsigned long *>(task->thread.reg29)[schedule_mfi.pc_offset];
	sp = task->thread.reg29 + schedule_mfi.frame_size;

	/* Step out of the scheduler's own functions: the wait channel is
	 * their caller. */
	while (in_sched_functions(pc))
		pc = unwind_stack(task, &sp, pc, &ra);
out:
	return pc;
}

static int __init frame_info_init(void)
{
	unsigned long size = 0;
	unsigned long ofs;
	unsigned long addr = kallsyms_lookup_name("__schedule");

	if (!addr)
		addr = kallsyms_lookup_name("schedule");
	if (addr && kallsyms_lookup_size_offset(addr, &size, &ofs))
		schedule_mfi.func = reinterpret_cast<void *>(addr);
	else
		schedule_mfi.func = nullptr;
	schedule_mfi.func_size = size;

	get_frame_info(&schedule_mfi);

	/*
	 * Without schedule() frame info, result given by
	 * thread_saved_pc() and __get_wchan() are not reliable.
	 */
	if (schedule_mfi.pc_offset < 0)
		printk("Can't analyze schedule() prologue at %p\n", schedule_mfi.func);
	return 0;
}
arch_initcall(frame_info_init);

extern "C" int mips_get_process_fp_mode(struct task_struct *task)
{
	int value = 0;

	if (!test_tsk_thread_flag(task, TIF_32BIT_FPREGS))
		value |= 1; /* PR_FP_MODE_FR */
	if (test_tsk_thread_flag(task, TIF_HYBRID_FPREGS))
		value |= 2; /* PR_FP_MODE_FRE */
	return value;
}

extern "C" int mips_set_process_fp_mode(struct task_struct *task, unsigned int value)
{
	/* Mode changes are not supported in this configuration. */
	if (value == static_cast<unsigned int>(mips_get_process_fp_mode(task)))
		return 0;
	return -122; /* -EOPNOTSUPP */
}

/* The ELF register set of a core dump: 45 words. */
extern "C" void mips_dump_regs32(u32 *uregs, const struct pt_regs *regs)
{
	for (int i = 1; i < 32; i++) /* EF_R1 .. EF_R31 at words 7..37 */
		uregs[6 + i] = (i == 26 || i == 27) ? 0 : static_cast<u32>(regs->regs[i]);
	uregs[38] = regs->lo;
	uregs[39] = regs->hi;
	uregs[40] = regs->cp0_epc;
	uregs[41] = regs->cp0_badvaddr;
	uregs[42] = regs->cp0_status;
	uregs[43] = regs->cp0_cause;
}

/* Exec drops what the old image left in the thread. */
extern "C" void flush_thread(void) {}

/* A new image starts with no FP state from the old one; the FP mode is
 * the ELF loader's choice (mips_set_personality_fp and _nan). */
extern "C" void arch_setup_new_exec(void)
{
	/* CALL SITE: clearing the DSP context once the DSP ASE is handled. */
}

/* The initial stack pointer: lowered by a random 0..4095 bytes when the
 * layout is randomised, then aligned down to 8 bytes (signal frames
 * realign to 16). */
extern "C" unsigned long arch_align_stack(unsigned long sp)
{
	if (!(current->personality & ADDR_NO_RANDOMIZE) && randomize_va_space)
		sp -= get_random_u32() % PAGE_SIZE;
	return sp & ~0x7UL;
}
