/*
 * Sequence counters: a reader retries when a writer ran meanwhile.
 *
 * The writer makes the count odd before its update and even again after
 * it; a reader waits for an even count, reads, and accepts what it read
 * only if the count is unchanged. Writers must exclude each other by other
 * means (a lock, or interrupts off on the only CPU that writes).
 *
 * Start-up form: the plain counter without lock-dependency annotations.
 */
#pragma once

#include <asm/barrier.h>
#include <asm/processor.h>
#include <vorix/compiler.h>

typedef struct seqcount {
	unsigned sequence;
} seqcount_t;

#define SEQCNT_ZERO(name) { .sequence = 0 }

static inline void seqcount_init(seqcount_t *s) { s->sequence = 0; }

/* Waits out a writer in progress and returns the even count. */
static inline unsigned read_seqcount_begin(const seqcount_t *s)
{
	unsigned seq;

	while ((seq = READ_ONCE(s->sequence)) & 1)
		cpu_relax();
	smp_rmb();
	return seq;
}
#define raw_read_seqcount_begin(s) read_seqcount_begin(s)

/* True when a writer ran since read_seqcount_begin returned start. */
static inline bool read_seqcount_retry(const seqcount_t *s, unsigned start)
{
	smp_rmb();
	return unlikely(READ_ONCE(s->sequence) != start);
}

static inline void write_seqcount_begin(seqcount_t *s)
{
	WRITE_ONCE(s->sequence, s->sequence + 1);
	smp_wmb();
}

static inline void write_seqcount_end(seqcount_t *s)
{
	smp_wmb();
	WRITE_ONCE(s->sequence, s->sequence + 1);
}
