/* Random numbers for the kernel's own use. */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

EXTERN_C u32 get_random_u32(void);
