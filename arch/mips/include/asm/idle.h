/*
 * The idle routine: chosen once at start-up for the boot processor's type
 * and run by the idle loop with interrupts disabled; it returns with them
 * disabled after the processor has slept until an interrupt.
 */
#pragma once

#include <vorix/compiler.h>

/* The selected routine, or null: no wait instruction. */
EXTERN_C void (*cpu_wait)(void);

EXTERN_C void check_wait(void);
EXTERN_C void arch_cpu_idle(void);

EXTERN_C void r4k_wait(void);
EXTERN_C void r4k_wait_irqoff(void);
EXTERN_C void rm7k_wait_irqoff(void);
EXTERN_C void au1k_wait(void);

/* The 32-byte wait block of r4k_wait; the interrupt entry rolls an
 * interrupted block back to its start. */
EXTERN_C void __r4k_wait(void);
