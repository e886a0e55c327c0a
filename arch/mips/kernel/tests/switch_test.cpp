/* The register switch between hand-made kernel threads: the first entry
 * copy_thread prepares, resumption after the switch, the per-CPU kernel
 * stack word, the live interrupt mask and the FPU hand-over. */
#include <asm/cpu-features.h>
#include <asm/fpu.h>
#include <asm/mipsregs.h>
#include <asm/switch_to.h>
#include <asm/traps.h>
#include <vorix/ktest.h>
#include <vorix/sched.h>
#include <vorix/string.h>

/* ret_from_kernel_thread first finishes the scheduler's switch
 * (schedule_tail); these threads are switched to by hand, outside the
 * scheduler, so they enter their function directly. */
extern "C" void switch_test_thread_entry(void);
extern "C" void ret_from_kernel_thread(void);
__asm__(".text\n"
	".globl switch_test_thread_entry\n"
	".ent switch_test_thread_entry\n"
	"switch_test_thread_entry:\n"
	"	move	$4, $17\n"
	"	jalr	$16\n"
	"	nop\n"
	"1:	b	1b\n"
	"	nop\n"
	".end switch_test_thread_entry\n");

namespace {

__aligned(THREAD_SIZE) union thread_union stack_a, stack_b;
struct task_struct task_a, task_b;

constexpr int LOG_MAX = 16;
struct switch_log {
	char who[LOG_MAX];
	int n;
	unsigned long arg[2];
	unsigned long kernelsp_seen[2];
	struct task_struct *current_seen[2];
	struct thread_info *ti_seen[2];
	u32 status_seen[2];
	unsigned long frame_seen[2];
} log;

void note(char c)
{
	if (log.n < LOG_MAX - 1)
		log.who[log.n++] = c;
}

void back_to_boot(struct task_struct *self)
{
	struct task_struct *last;
	switch_to(self, &init_task, last);
	(void)last;
}

/* Thread body: records what it sees on first entry, then alternates with
 * the boot task; it never returns. */
int thread_fn(void *arg)
{
	int idx = current == &task_a ? 0 : 1;
	unsigned long sp;
	__asm__ __volatile__("move %0, $29" : "=r"(sp));

	log.arg[idx] = reinterpret_cast<unsigned long>(arg);
	log.kernelsp_seen[idx] = kernelsp[0];
	log.current_seen[idx] = current;
	log.ti_seen[idx] = current_thread_info();
	log.status_seen[idx] = read_c0_status();
	log.frame_seen[idx] = sp;
	char c = static_cast<char>('a' + idx);
	for (;;) {
		note(c);
		back_to_boot(current);
		c = static_cast<char>('A' + idx);
	}
}

void make_thread(struct task_struct *p, union thread_union *stack, const char *name,
		 unsigned long arg, bool by_hand = true)
{
	memset(p, 0, sizeof(*p));
	memset(stack, 0, sizeof(*stack));
	p->stack = stack;
	p->pid = 100 + static_cast<int>(name[0]);
	p->flags = PF_KTHREAD;
	strlcpy(p->comm, name, sizeof(p->comm));
	stack->thread_info.task = p;
	stack->thread_info.cpu = 0;
	stack->thread_info.preempt_count = current_thread_info()->preempt_count;
	struct kernel_clone_args args = {};
	args.fn = thread_fn;
	args.fn_arg = reinterpret_cast<void *>(arg);
	(void)copy_thread(p, &args);
	if (by_hand)
		p->thread.reg31 = reinterpret_cast<unsigned long>(switch_test_thread_entry);
}

void run(struct task_struct *next)
{
	struct task_struct *last;
	switch_to(&init_task, next, last);
	(void)last;
}

void threads_alternate_with_the_boot_task(ktest *t)
{
	unsigned long boot_ksp = kernelsp[0];
	u32 im_saved = read_c0_status() & ST0_IM;

	memset(&log, 0, sizeof(log));
	make_thread(&task_a, &stack_a, "thr-a", 0xa0a0);
	make_thread(&task_b, &stack_b, "thr-b", 0xb0b0);

	/* The interrupt mask is live state: a switch keeps it (IE stays off). */
	write_c0_status((read_c0_status() & ~ST0_IM) | 0x5a00);
	run(&task_a);
	run(&task_b);
	write_c0_status((read_c0_status() & ~ST0_IM) | im_saved);
	run(&task_a);
	run(&task_b);
	run(&task_b);

	KEXPECT_STREQ(t, log.who, "abABB");
	KEXPECT_EQ(t, log.arg[0], 0xa0a0ul);
	KEXPECT_EQ(t, log.arg[1], 0xb0b0ul);
	KEXPECT_EQ(t, log.current_seen[0], &task_a);
	KEXPECT_EQ(t, log.current_seen[1], &task_b);
	KEXPECT_EQ(t, log.ti_seen[0], &stack_a.thread_info);
	KEXPECT_EQ(t, log.kernelsp_seen[0], reinterpret_cast<unsigned long>(&stack_a) + 8160);
	KEXPECT_EQ(t, log.kernelsp_seen[1], reinterpret_cast<unsigned long>(&stack_b) + 8160);
	/* The thread starts right below its (zeroed) frame at base + 7976. */
	KEXPECT_LE(t, log.frame_seen[0], reinterpret_cast<unsigned long>(&stack_a) + 7976);
	KEXPECT_GT(t, log.frame_seen[0], reinterpret_cast<unsigned long>(&stack_a) + 7000);
	KEXPECT_EQ(t, log.status_seen[0] & ST0_IM, 0x5a00u);
	KEXPECT_FALSE(t, log.status_seen[0] & (ST0_IE | ST0_CU1));
	KEXPECT_TRUE(t, log.status_seen[0] & ST0_CU0);

	/* Back on the boot task: its own stack word and thread_info. */
	KEXPECT_EQ(t, kernelsp[0], boot_ksp);
	KEXPECT_EQ(t, current, &init_task);
	KEXPECT_EQ(t, read_c0_status() & ST0_IM, im_saved);
}

void kernel_thread_frame_is_set_up_by_copy_thread(ktest *t)
{
	make_thread(&task_a, &stack_a, "thr-a", 0x1234, false);
	unsigned long base = reinterpret_cast<unsigned long>(&stack_a);
	struct pt_regs *frame = task_pt_regs(&task_a);

	KEXPECT_EQ(t, reinterpret_cast<unsigned long>(frame), base + 7976);
	KEXPECT_EQ(t, task_a.thread.reg29, base + 7976);
	KEXPECT_EQ(t, task_a.thread.reg16, reinterpret_cast<unsigned long>(&thread_fn));
	KEXPECT_EQ(t, task_a.thread.reg17, 0x1234ul);
	KEXPECT_EQ(t, task_a.thread.reg31, reinterpret_cast<unsigned long>(&ret_from_kernel_thread));
	KEXPECT_EQ(t, frame->cp0_status, task_a.thread.cp0_status | ST0_EXL);
	KEXPECT_TRUE(t, task_a.thread.cp0_status & ST0_CU0);
	KEXPECT_FALSE(t, task_a.thread.cp0_status & (ST0_CU1 | ST0_CU2 | ST0_CU3));
	KEXPECT_FALSE(t, test_tsk_thread_flag(&task_a, TIF_USEDFPU));
}

void switch_takes_the_fpu_from_prev(ktest *t)
{
	KTEST_SKIP_UNLESS(t, cpu_has_fpu, "the processor has no FPU");
	unsigned long flags = current_thread_info()->flags;
	unsigned int fcr31_saved = init_task.thread.fpu.fcr31;

	memset(&log, 0, sizeof(log));
	make_thread(&task_a, &stack_a, "thr-a", 0);
	set_thread_flag(TIF_32BIT_FPREGS);
	KASSERT_EQ(t, own_fpu(0), 0);
	write_fcr31(0x00000f83); /* enables and rounding mode, no cause bits */
	KEXPECT_TRUE(t, test_thread_flag(TIF_USEDFPU));

	run(&task_a);

	/* The boot task's FP state was saved on the way out and the FPU
	 * disabled for the thread. */
	KEXPECT_EQ(t, init_task.thread.fpu.fcr31, 0x00000f83u);
	KEXPECT_FALSE(t, test_tsk_thread_flag(&init_task, TIF_USEDFPU));
	KEXPECT_FALSE(t, log.status_seen[0] & ST0_CU1);
	KEXPECT_FALSE(t, read_c0_status() & ST0_CU1);
	KEXPECT_FALSE(t, KSTK_STATUS(&init_task) & ST0_CU1);

	/* Taking it back restores the saved context. */
	KASSERT_EQ(t, own_fpu(1), 0);
	KEXPECT_EQ(t, read_fcr31(), 0x00000f83u);
	write_fcr31(0);
	lose_fpu(0);
	current_thread_info()->flags = flags;
	init_task.thread.fpu.fcr31 = fcr31_saved;
}

const ktest_case cases[] = {
	KTEST_CASE(kernel_thread_frame_is_set_up_by_copy_thread),
	KTEST_CASE(threads_alternate_with_the_boot_task),
	KTEST_CASE(switch_takes_the_fpu_from_prev),
	{},
};

} // namespace

KTEST_SUITE(switch, KTEST_EARLY, cases);
