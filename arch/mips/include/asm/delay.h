/*
 * Calibrated busy-waits. A delay runs udelay_val loops of __delay per clock
 * tick (HZ ticks a second) on the calling processor.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/jiffies.h>
#include <vorix/types.h>

EXTERN_C void __delay(unsigned long loops);
EXTERN_C void __udelay(unsigned long us);
EXTERN_C void __ndelay(unsigned long ns);

/* 2^32 / 10^6 and 2^32 / 10^9, rounded up, times HZ: the loops then come
 * out at or just above the exact count. */
#define __UDELAY_MULT (4295ull * HZ) /* 0x68dbc */
#define __NDELAY_MULT (5ull * HZ)
static_assert(__UDELAY_MULT == 0x68dbc);

/* Loops for a delay of us microseconds (ns nanoseconds) at lpj loops per tick. */
static inline unsigned long __udelay_loops(unsigned long us, unsigned int lpj)
{
	return static_cast<unsigned long>((static_cast<u64>(us) * lpj * __UDELAY_MULT) >> 32);
}
static inline unsigned long __ndelay_loops(unsigned long ns, unsigned int lpj)
{
	return static_cast<unsigned long>((static_cast<u64>(ns) * lpj * __NDELAY_MULT) >> 32);
}

#define udelay(us) __udelay(us)
#define ndelay(ns) __ndelay(ns)
