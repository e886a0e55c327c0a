/* Section markers for start-up-only code and data, freed after boot. */
#pragma once

#include <vorix/compiler.h>

#define __init     __section(".init.text") noinline
#define __initdata __section(".init.data")
#define __initconst __section(".init.rodata")
