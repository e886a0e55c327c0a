/*
 * Choosing how an idle processor sleeps, and the routines that do it.
 *
 * r4k_wait sleeps with interrupts enabled; the window between its
 * reschedule test and WAIT is closed by the interrupt entry's rollback of
 * the wait block (the entry is installed to match, see trap_init). The
 * _irqoff routines test the flag with interrupts off and execute WAIT with
 * them still off: the processor wakes on a pending interrupt that it takes
 * once the idle loop enables interrupts.
 */
#include <asm/cpu-features.h>
#include <asm/cpu-info.h>
#include <asm/cpu.h>
#include <asm/idle.h>
#include <asm/mipsregs.h>
#include <vorix/init.h>
#include <vorix/irqflags.h>
#include <vorix/printk.h>
#include <vorix/sched.h>

extern "C" {

/* Chosen once on the boot processor; every processor uses it. */
void (*cpu_wait)(void);

} // extern "C"

namespace {

constinit int nowait;

int __init wait_disable(char *)
{
	nowait = 1;
	return 1;
}
__setup("nowait", wait_disable);

} // namespace

extern "C" void __cpuidle r4k_wait(void)
{
	local_irq_enable();
	__r4k_wait();
	local_irq_disable();
}

extern "C" void __cpuidle r4k_wait_irqoff(void)
{
	if (!need_resched())
		__asm__ __volatile__(".set push\n\t.set mips3\n\twait\n\t.set pop" ::: "memory");
}

/* The RM7000 needs Status written around WAIT to wake reliably. */
extern "C" void __cpuidle rm7k_wait_irqoff(void)
{
	if (!need_resched())
		__asm__ __volatile__(".set push\n\t"
				     ".set arch=r4000\n\t"
				     ".set noat\n\t"
				     "mfc0 $1, $12\n\t"
				     "sync\n\t"
				     "mtc0 $1, $12\n\t"
				     "wait\n\t"
				     "mtc0 $1, $12\n\t"
				     ".set pop" ::: "memory");
}

/*
 * The Alchemy cores lose their wake-up if WAIT is fetched from memory: the
 * routine's first two cache lines are filled first, then interrupts
 * enabled and WAIT executed from the cache.
 */
extern "C" void __cpuidle au1k_wait(void)
{
	unsigned long c0status = read_c0_status() | 1;
	__asm__ __volatile__(".set push\n\t"
			     ".set arch=r4000\n\t"
			     "cache 0x14, 0(%0)\n\t"
			     "cache 0x14, 32(%0)\n\t"
			     "sync\n\t"
			     "mtc0 %1, $12\n\t"
			     "wait\n\t"
			     "nop\n\t"
			     "nop\n\t"
			     "nop\n\t"
			     "nop\n\t"
			     ".set pop"
			     :
			     : "r"(au1k_wait), "r"(c0status)
			     : "memory");
	local_irq_disable();
}

extern "C" void __cpuidle arch_cpu_idle(void)
{
	if (cpu_wait)
		cpu_wait();
}

extern "C" void __init check_wait(void)
{
	struct cpuinfo_mips *c = &current_cpu_data;

	if (nowait) {
		printk("Wait instruction disabled.\n");
		return;
	}

	if (cpu_has_mips_r6) {
		cpu_wait = r4k_wait_irqoff;
		return;
	}

	switch (current_cpu_type()) {
	case CPU_NEVADA:
	case CPU_4KC:
	case CPU_4KEC:
	case CPU_4KSC:
	case CPU_PR4450:
	case CPU_BMIPS3300:
	case CPU_XBURST:
	case CPU_5KC:
	case CPU_5KE:
	case CPU_25KF:
		cpu_wait = r4k_wait;
		break;
	case CPU_RM7000:
		cpu_wait = rm7k_wait_irqoff;
		break;
	case CPU_ALCHEMY:
		cpu_wait = au1k_wait;
		break;
	case CPU_24K:
	case CPU_34K:
	case CPU_1004K:
	case CPU_1074K:
	case CPU_M14KC:
	case CPU_M14KEC:
	case CPU_INTERAPTIV:
	case CPU_PROAPTIV:
	case CPU_P5600:
	case CPU_M5150:
	case CPU_QEMU_GENERIC:
		/* WII: WAIT with interrupts inhibited still wakes. */
		cpu_wait = (read_c0_config7() & (1u << 31)) ? r4k_wait_irqoff : r4k_wait;
		break;
	case CPU_74K:
		cpu_wait = (c->processor_id & 0xff) >= 0x44 ? r4k_wait_irqoff : r4k_wait;
		break;
	default:
		break;
	}
}
