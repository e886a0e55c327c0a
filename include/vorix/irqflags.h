/* Local interrupt masking, as generic code uses it. */
#pragma once

#include <asm/irqflags.h>

#define local_irq_save(flags)                   \
	do {                                    \
		(flags) = __arch_local_irq_save(); \
	} while (0)
#define local_irq_restore(flags) __arch_local_irq_restore(flags)
#define local_save_flags(flags)                  \
	do {                                     \
		(flags) = arch_local_save_flags(); \
	} while (0)
#define local_irq_disable() __arch_local_irq_disable()
#define local_irq_enable()  arch_local_irq_enable()
#define irqs_disabled()     arch_irqs_disabled()
