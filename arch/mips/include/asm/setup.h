/* The architecture's part of start-up. */
#pragma once

#include <vorix/compiler.h>

/* Step 7 of start_kernel: processor, firmware, board, command line and
 * memory; sets *cmdline_p to the architecture's command line. */
EXTERN_C void setup_arch(char **cmdline_p);
/* Step 33: the delay value of the boot CPU and its errata checks. */
EXTERN_C void arch_cpu_finalize_init(void);
/* Step 6 of setup_arch: the possible processors and nr_cpu_ids. */
EXTERN_C void prefill_possible_map(void);
