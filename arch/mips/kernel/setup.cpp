/* Architecture start-up state: the firmware's registers as the reset entry
 * saved them, the per-CPU kernel stack words and the boot task's stack. */
#include <asm/asm-offsets.h>
#include <asm/fw/fw.h>
#include <vorix/compiler.h>
#include <vorix/types.h>

#define NR_CPUS 2

extern "C" {

unsigned long fw_arg0, fw_arg1, fw_arg2, fw_arg3;

/* Kernel stack top to load on exception entry, indexed by CPU number. */
unsigned long kernelsp[NR_CPUS];

union thread_union {
	unsigned long stack[THREAD_SIZE / sizeof(unsigned long)];
};

__aligned(THREAD_SIZE) __section(".data..init_task") union thread_union init_thread_union;
static_assert(sizeof(thread_union) == THREAD_SIZE);

}
