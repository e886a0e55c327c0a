/* Start-up of the memory core, called in this order by start_kernel. */
#pragma once

#include <vorix/compiler.h>

/* Zone lists, the hand-off of boot memory to the page allocator, the
 * "Memory:" report, then the slab and vmalloc allocators. */
EXTERN_C void mm_core_init(void);
/* The architecture's part of the hand-off (memblock_free_all, zero pages,
 * high memory). */
EXTERN_C void mem_init(void);
EXTERN_C void mem_init_print_info(void);
/* Moves every populated zone from the boot per-CPU page lists to its own. */
EXTERN_C void setup_per_cpu_pageset(void);
/* Gives the start-up code's pages back to the page allocator. */
EXTERN_C void free_initmem(void);
