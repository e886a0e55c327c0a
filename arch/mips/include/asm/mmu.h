/* The architecture part of an address space: its ASID on each CPU. */
#pragma once

#include <asm/cpu-info.h>
#include <vorix/types.h>

typedef struct {
	/* 0: no ASID on that CPU; else the asid_cache value assigned there. */
	u64 asid[NR_CPUS];
	void *vdso; /* user address of the vDSO image, or null */
} mm_context_t;
