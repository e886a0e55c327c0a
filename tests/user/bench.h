/*
 * What the benchmark programs share: the Count register read with RDHWR
 * $2 (24Kf), its conversion into instructions under the instruction-counted
 * clock, the eight-words-a-step copy the limits are made of, and the
 * "name op_insns limit_insns ratio traps/op" line.
 */
#ifndef VORIX_BENCH_H
#define VORIX_BENCH_H

#include <stdio.h>

static inline unsigned int bench_count(void)
{
	unsigned int c;

	__asm__ __volatile__(".set push\n\t.set mips32r2\n\trdhwr %0, $2\n\t.set pop" : "=r"(c));
	return c;
}

/* Count ticks of 1024 single-cycle instructions between two reads, minus
 * those of none: under the instruction-counted clock Count advances a
 * fixed number of ticks per instruction. The cheapest of a few runs, so
 * that the first one's cache misses do not count. */
static inline unsigned long long bench_ticks_per_kinsn(void)
{
	unsigned long long best = ~0ULL;

	for (int i = 0; i < 4; i++) {
		unsigned int a, b, c, d;

		__asm__ __volatile__(".set push\n\t.set mips32r2\n\t.set noreorder\n\t"
				     "rdhwr %0, $2\n\t"
				     ".rept 1024\n\taddiu $8, $8, 1\n\t.endr\n\t"
				     "rdhwr %1, $2\n\t"
				     "rdhwr %2, $2\n\t"
				     "rdhwr %3, $2\n\t"
				     ".set pop"
				     : "=&r"(a), "=&r"(b), "=&r"(c), "=&r"(d)
				     :
				     : "$8");
		unsigned int full = b - a, none = d - c;
		if (full > none && full - none < best)
			best = full - none;
	}
	return best == ~0ULL ? 1 : best;
}

/* Instructions in ticks of Count; calibrated on first use. */
static inline unsigned long long bench_insns(unsigned long long ticks)
{
	static unsigned long long kinsn_ticks;

	if (!kinsn_ticks)
		kinsn_ticks = bench_ticks_per_kinsn();
	return ticks * 1024 / kinsn_ticks;
}

/* words (a multiple of eight) from src to dst, eight words a step. */
static inline void bench_copy(unsigned int *dst, const unsigned int *src, unsigned long words)
{
	const unsigned int *end = src + words;

	for (; src < end; src += 8, dst += 8) {
		dst[0] = src[0];
		dst[1] = src[1];
		dst[2] = src[2];
		dst[3] = src[3];
		dst[4] = src[4];
		dst[5] = src[5];
		dst[6] = src[6];
		dst[7] = src[7];
	}
	__asm__ __volatile__("" ::: "memory");
}

static inline void bench_report(const char *name, unsigned long long op, unsigned long long limit, double traps)
{
	printf("%s %llu %llu %.2f %.1f\n", name, op, limit, limit ? (double)op / (double)limit : 0.0, traps);
	fflush(stdout);
}

#endif
