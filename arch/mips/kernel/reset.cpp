/*
 * The final steps of restart, halt and power-off: the board's optional
 * hooks, then the handler chains, then a halt with interrupts off.
 */
#include <asm/mipsregs.h>
#include <vorix/printk.h>
#include <vorix/reboot.h>

extern "C" {
/* Board hooks run first; this board installs none. */
void (*_machine_restart)(char *command);
void (*_machine_halt)(void);
}

namespace {

/* About one second, counted on CP0 Count so that it needs no calibration:
 * long enough for a reset request to take the board down. */
void restart_grace_delay(void)
{
	/* CALL SITE: 1000 x mdelay(1) once the delay loop exists. Count runs at
	 * half the core clock; 100 million ticks are a second and more on
	 * every Malta core card. */
	u32 start = read_c0_count();
	while (read_c0_count() - start < 100000000u)
		;
}

} // namespace

extern "C" __noreturn void machine_hang(void)
{
	/* Interrupts off and masked: nothing wakes the processor for good. */
	write_c0_status(read_c0_status() & ~(0xff00u | 0x1fu));
	for (;;) {
		__asm__ __volatile__("wait");
		__asm__ __volatile__("mtc0 $0, $11" ::: "memory");
	}
}

extern "C" void machine_restart(char *command)
{
	if (_machine_restart)
		_machine_restart(command);
	/* CALL SITE: preempt_disable(); smp_send_stop(); once preemption and SMP exist. */
	do_kernel_restart(command);
	restart_grace_delay();
	pr_emerg("Reboot failed -- System halted\n");
	machine_hang();
}

extern "C" void machine_halt(void)
{
	if (_machine_halt)
		_machine_halt();
	/* CALL SITE: preempt_disable(); smp_send_stop(); once preemption and SMP exist. */
	machine_hang();
}

extern "C" void machine_power_off(void)
{
	do_kernel_power_off();
	/* CALL SITE: preempt_disable(); smp_send_stop(); once preemption and SMP exist. */
	machine_hang();
}
