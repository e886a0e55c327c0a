/* The initial RAM archive as the firmware or the device tree describes it. */
#pragma once

#include <vorix/types.h>

extern "C" {

/* Kernel virtual bounds; initrd_start is 0 without an archive. */
extern unsigned long initrd_start, initrd_end;
/* The archive may lie below the kernel's own start. */
extern int initrd_below_start_ok;
extern phys_addr_t phys_initrd_start;
extern unsigned long phys_initrd_size;

} // extern "C"
