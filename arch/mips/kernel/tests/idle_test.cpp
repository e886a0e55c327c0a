/*
 * The idle wait: which routine start-up chose, and the rollback of an
 * interrupt taken inside the wait block.
 */
#include <asm/cpu-info.h>
#include <asm/cpu.h>
#include <asm/idle.h>
#include <asm/irq.h>
#include <asm/mipsregs.h>
#include <asm/ptrace.h>
#include <asm/traps.h>
#include <vorix/interrupt.h>
#include <vorix/irqdomain.h>
#include <vorix/ktest.h>
#include <vorix/sched.h>

extern "C" void rollback_handle_int(void);
extern "C" void handle_int(void);

namespace {

void both_board_cores_wait_with_rollback(ktest *t)
{
	/* The 24Kf here has no WII and the 4Kc sleeps with interrupts on:
	 * both get r4k_wait, and with it the rolling-back entry. */
	unsigned int type = current_cpu_type();
	KASSERT_TRUE(t, type == CPU_24K || type == CPU_4KC);
	KEXPECT_EQ(t, read_c0_config7() & (1u << 31), 0u);
	KEXPECT_TRUE(t, cpu_wait == r4k_wait);
	KEXPECT_EQ(t, exception_handlers[0], reinterpret_cast<unsigned long>(rollback_handle_int));
}

void a_pending_reschedule_skips_the_wait(ktest *t)
{
	bool was_set = test_thread_flag(TIF_NEED_RESCHED);
	unsigned long flags;

	/* Interrupts off and nothing pending: a WAIT here would never end. */
	local_irq_save(flags);
	set_thread_flag(TIF_NEED_RESCHED);
	__r4k_wait();
	if (!was_set)
		clear_thread_flag(TIF_NEED_RESCHED);
	local_irq_restore(flags);
	KEXPECT_TRUE(t, true);
}

constinit unsigned long seen_epc;
constinit unsigned int sw_calls;

irqreturn_t record_epc(int, void *)
{
	clear_c0_cause(CAUSEF_IP & IE_SW0);
	seen_epc = current_thread_info()->regs->cp0_epc;
	sw_calls++;
	/* What a wake-up would do: the restarted block must now return. */
	set_thread_flag(TIF_NEED_RESCHED);
	return IRQ_HANDLED;
}

/*
 * Enters the wait block one instruction in, with a software interrupt
 * pending and interrupts turned on in the jump's delay slot, so that the
 * interrupt is taken inside the block. t0 holds the reschedule flag, so the
 * block returns whether it restarts from its test or not.
 */
void enter_wait_block_inside(unsigned long target)
{
	__asm__ __volatile__(".set push\n\t"
			     ".set noreorder\n\t"
			     ".set noat\n\t"
			     "la $31, 1f\n\t"
			     "li $8, %1\n\t"
			     "mfc0 $1, $12\n\t"
			     "ori $1, $1, 1\n\t"
			     "jr %0\n\t"
			     " mtc0 $1, $12\n"
			     "1:\n\t"
			     ".set pop"
			     :
			     : "r"(target), "i"(_TIF_NEED_RESCHED)
			     : "$1", "$8", "$31", "memory");
}

void an_interrupt_inside_the_wait_block_restarts_it(ktest *t)
{
	if (cpu_wait != r4k_wait) {
		KEXPECT_TRUE(t, true); /* No rollback without r4k_wait. */
		return;
	}
	struct irq_domain *cpu = irq_find_host(of_find_compatible_node(nullptr, nullptr,
								       "mti,cpu-interrupt-controller"));
	KASSERT_TRUE(t, cpu != nullptr);
	KASSERT_EQ(t, request_irq(MIPS_CPU_IRQ_BASE + 0, record_epc, 0, "idle-test", nullptr), 0);
	struct irq_domain *saved = irq_get_default_host();
	irq_set_default_host(cpu);

	sw_calls = 0;
	seen_epc = 0;
	bool was_set = test_thread_flag(TIF_NEED_RESCHED);
	unsigned long flags;
	preempt_disable();
	local_irq_save(flags);
	set_c0_cause(CAUSEF_IP & IE_SW0);
	enter_wait_block_inside(reinterpret_cast<unsigned long>(__r4k_wait) + 4);
	if (!was_set)
		clear_thread_flag(TIF_NEED_RESCHED);
	local_irq_restore(flags);
	preempt_enable_no_resched();

	irq_set_default_host(saved);
	free_irq(MIPS_CPU_IRQ_BASE + 0, nullptr);

	KEXPECT_EQ(t, sw_calls, 1u);
	KEXPECT_EQ(t, seen_epc, reinterpret_cast<unsigned long>(__r4k_wait));
}

const ktest_case cases[] = {
	KTEST_CASE(both_board_cores_wait_with_rollback),
	KTEST_CASE(a_pending_reschedule_skips_the_wait),
	KTEST_CASE(an_interrupt_inside_the_wait_block_restarts_it),
	{},
};

} // namespace

KTEST_SUITE(idle, KTEST_LATE, cases);
