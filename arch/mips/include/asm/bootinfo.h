/* The board and firmware interface the architecture set-up calls. */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

/* The board's firmware and system-controller set-up. */
EXTERN_C void prom_init(void);
/* The board's memory-time set-up: device tree, PCI, legacy ports. */
EXTERN_C void plat_mem_setup(void);
EXTERN_C const char *get_system_type(void);

/* Nonzero once "mem=" or "memmap=" replaced the firmware's memory map. */
EXTERN_C int usermem;

/* Scans a flattened device tree early and names the machine after its root. */
EXTERN_C void __dt_setup_arch(void *bph);
EXTERN_C void device_tree_init(void);

EXTERN_C char mips_machine_name[64];
EXTERN_C void mips_set_machine_name(const char *name);
EXTERN_C const char *mips_get_machine_name(void);

/* Whether DMA is cache-coherent by default. */
EXTERN_C bool dma_default_coherent;
