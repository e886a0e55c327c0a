/* The architecture's part of start-up. */
#pragma once

#include <vorix/compiler.h>

/* Step 7 of start_kernel: processor, firmware, board, command line and
 * memory; sets *cmdline_p to the architecture's command line. */
EXTERN_C void setup_arch(char **cmdline_p);
/* Step 33: the delay value of the boot CPU and its errata checks. */
EXTERN_C void arch_cpu_finalize_init(void);
