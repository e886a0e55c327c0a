/* The fixed kernel segments of MIPS32: KSEG0 cached, KSEG1 uncached, both
 * unmapped windows onto the first 512 MiB of physical addresses. */
#pragma once

#define KSEG0 0x80000000
#define KSEG1 0xa0000000
#define KSEG2 0xc0000000

#ifndef __ASSEMBLER__
#include <vorix/types.h>

constexpr u32 CPHYSADDR(u32 a) { return a & 0x1fffffff; }
constexpr u32 CKSEG0ADDR(u32 a) { return CPHYSADDR(a) | KSEG0; }
constexpr u32 CKSEG1ADDR(u32 a) { return CPHYSADDR(a) | KSEG1; }
#endif
