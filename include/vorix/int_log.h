/* Fixed-point logarithms: the result carries 24 fraction bits. */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

/* log2(value) * 2^24; warns and gives 0 for 0. */
EXTERN_C unsigned int intlog2(u32 value);
/* log10(value) * 2^24; warns and gives 0 for 0. */
EXTERN_C unsigned int intlog10(u32 value);
