/* Calibrated busy-wait delays. */
#include <asm/cpu-info.h>
#include <asm/delay.h>

/* The count is tested before each decrement: loops iterations, and 0 returns
 * at once. */
extern "C" void __delay(unsigned long loops)
{
	__asm__ __volatile__(".set push\n\t"
			     ".set noreorder\n"
			     "1:\tbnez %0, 1b\n\t"
			     " subu %0, 1\n\t"
			     ".set pop"
			     : "+r"(loops));
}

/* A task that moves to another processor meanwhile still waits the loops
 * computed here. */
extern "C" void __udelay(unsigned long us)
{
	__delay(__udelay_loops(us, current_cpu_data.udelay_val));
}

extern "C" void __ndelay(unsigned long ns)
{
	__delay(__ndelay_loops(ns, current_cpu_data.udelay_val));
}
