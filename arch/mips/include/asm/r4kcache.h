/*
 * CACHE instruction wrappers and the whole-cache and page "blast" loops for
 * the R4000-style primary caches. Only the cache set-up selects among these;
 * everyone else goes through the operation table in <asm/cacheflush.h>.
 */
#pragma once

#include <asm/cpu-info.h>
#include <asm/page.h>
#include <vorix/types.h>

#define Index_Invalidate_I      0x00
#define Index_Writeback_Inv_D   0x01
#define Index_Store_Tag_I       0x08
#define Hit_Invalidate_I        0x10
#define Hit_Invalidate_D        0x11
#define Hit_Invalidate_SD       0x13
#define Fill_I                  0x14
#define Hit_Writeback_Inv_D     0x15
#define Hit_Writeback_Inv_SD    0x17

template <unsigned int op>
static inline void cache_op(unsigned long addr)
{
	__asm__ __volatile__(".set push\n\t.set mips32\n\tcache %0, 0(%1)\n\t.set pop"
			     : : "i"(op), "r"(addr) : "memory");
}

static inline void flush_icache_line(unsigned long addr) { cache_op<Hit_Invalidate_I>(addr); }
static inline void flush_dcache_line(unsigned long addr) { cache_op<Hit_Writeback_Inv_D>(addr); }
static inline void invalidate_dcache_line(unsigned long addr) { cache_op<Hit_Invalidate_D>(addr); }

/* 32 operations per iteration: the loop overhead stays small next to the
 * CACHE instructions themselves. */
template <unsigned int op, unsigned int lsize>
static inline void cache_unroll32(unsigned long addr)
{
	/* One instruction per line: the offsets are immediates. */
	__asm__ __volatile__(".set push\n\t.set mips32\n\t"
			     ".irp i, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,"
			     "16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31\n\t"
			     "cache %0, (\\i * %1)(%2)\n\t"
			     ".endr\n\t.set pop"
			     : : "i"(op), "i"(lsize), "r"(addr) : "memory");
}

/* Every line of every way, by index; ways are selected by `waybit`. Loops stop
 * at the true end even for caches smaller than 32 lines per way. */
template <unsigned int op, unsigned int lsize>
static inline void blast_cache_index(const cache_desc &c)
{
	const unsigned long start = 0x80000000UL;
	const unsigned long end = start + c.waysize;
	const unsigned long ws_inc = 1UL << c.waybit;
	const unsigned long ws_end = static_cast<unsigned long>(c.ways) << c.waybit;
	const unsigned long step = (c.waysize >= 32 * lsize) ? 32 * lsize : lsize;
	for (unsigned long ws = 0; ws < ws_end; ws += ws_inc)
		for (unsigned long addr = start; addr < end; addr += step) {
			if (step == lsize)
				cache_op<op>(addr | ws);
			else
				cache_unroll32<op, lsize>(addr | ws);
		}
}

template <unsigned int op, unsigned int lsize>
static inline void blast_cache_page(unsigned long page)
{
	static_assert(PAGE_SIZE % (32 * lsize) == 0);
	for (unsigned long addr = page; addr < page + PAGE_SIZE; addr += 32 * lsize)
		cache_unroll32<op, lsize>(addr);
}

/* Hit operations over [start, end), one per line. */
template <unsigned int op>
static inline void blast_cache_range(unsigned long start, unsigned long end, unsigned int lsize)
{
	if (!lsize || start >= end)
		return;
	unsigned long addr = start & ~static_cast<unsigned long>(lsize - 1);
	const unsigned long aend = (end - 1) & ~static_cast<unsigned long>(lsize - 1);
	for (;;) {
		cache_op<op>(addr);
		if (addr == aend)
			break;
		addr += lsize;
	}
}
