/* The register frame of the interrupt being handled: the interrupt entry
 * records it in the thread_info of the interrupted task. */
#pragma once

#include <asm/thread_info.h>

struct pt_regs;

static inline struct pt_regs *get_irq_regs(void)
{
	return current_thread_info()->regs;
}
