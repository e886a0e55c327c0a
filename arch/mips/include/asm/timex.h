/*
 * The processor's cycle counter: CP0 Count, which every MIPS32 core has.
 * It advances at half the pipeline clock, or with executed instructions
 * under an instruction-counted emulator.
 */
#pragma once

#include <asm/mipsregs.h>
#include <vorix/compiler.h>
#include <vorix/timekeeping.h>

typedef unsigned int cycles_t;

static inline cycles_t get_cycles(void)
{
	return read_c0_count();
}

/* A counter that reads 0 (stopped or missing) hands the entropy inputs the
 * clock-source fallback instead. */
static inline unsigned long random_get_entropy(void)
{
	unsigned long c = read_c0_count();

	return likely(c) ? c : random_get_entropy_fallback();
}
