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

/*
 * Latches: two copies of the data, written one after the other. The count
 * tells readers which copy is not being written (count AND 1), so a reader
 * that interrupts the writer on the same CPU still finds a consistent copy.
 */
typedef struct {
	seqcount_t seqcount;
} seqcount_latch_t;

#define SEQCNT_LATCH_ZERO(name) { .seqcount = SEQCNT_ZERO(name.seqcount) }

static inline unsigned raw_read_seqcount_latch(const seqcount_latch_t *s)
{
	unsigned seq = READ_ONCE(s->seqcount.sequence);
	smp_rmb();
	return seq;
}

static inline bool raw_read_seqcount_latch_retry(const seqcount_latch_t *s, unsigned start)
{
	smp_rmb();
	return unlikely(READ_ONCE(s->seqcount.sequence) != start);
}

static inline void raw_write_seqcount_latch(seqcount_latch_t *s)
{
	smp_wmb();
	WRITE_ONCE(s->seqcount.sequence, s->seqcount.sequence + 1);
	smp_wmb();
}

#include <vorix/spinlock.h>

/*
 * Sequence locks: a sequence count whose writers exclude each other with
 * the lock's own spinlock. Readers either retry (read_seqbegin and
 * read_seqretry) or, when they cannot afford to, exclude writers by taking
 * the spinlock alone (read_seqlock_excl), which leaves the count unchanged.
 */
typedef struct {
	seqcount_t seqcount;
	spinlock_t lock;
} seqlock_t;

#define __SEQLOCK_UNLOCKED(name) { .seqcount = SEQCNT_ZERO(name.seqcount), .lock = __SPIN_LOCK_UNLOCKED(name.lock) }
#define DEFINE_SEQLOCK(name) seqlock_t name = __SEQLOCK_UNLOCKED(name)

static inline void seqlock_init(seqlock_t *sl)
{
	seqcount_init(&sl->seqcount);
	spin_lock_init(&sl->lock);
}

static inline unsigned read_seqbegin(const seqlock_t *sl) { return read_seqcount_begin(&sl->seqcount); }
static inline bool read_seqretry(const seqlock_t *sl, unsigned start) { return read_seqcount_retry(&sl->seqcount, start); }

/* The count as it is, odd while a writer runs: callers that must not wait
 * compare it later and treat an odd value as already changed. */
static inline unsigned raw_seqcount_begin(const seqcount_t *s)
{
	unsigned seq = READ_ONCE(s->sequence);
	smp_rmb();
	return seq & ~1u;
}

static inline void write_seqlock(seqlock_t *sl) ACQUIRE(&sl->lock)
{
	spin_lock(&sl->lock);
	write_seqcount_begin(&sl->seqcount);
}

static inline void write_sequnlock(seqlock_t *sl) RELEASE(&sl->lock)
{
	write_seqcount_end(&sl->seqcount);
	spin_unlock(&sl->lock);
}

static inline void read_seqlock_excl(seqlock_t *sl) ACQUIRE(&sl->lock)
{
	spin_lock(&sl->lock);
}

static inline void read_sequnlock_excl(seqlock_t *sl) RELEASE(&sl->lock)
{
	spin_unlock(&sl->lock);
}

/*
 * A reader that tries once without the lock and then, if a writer got in
 * the way, once more holding it: *seq even reads locklessly, odd takes the
 * lock (interrupts saved). Loop while need_seqretry, then
 * done_seqretry_irqrestore with the flags returned. Whether the lock is
 * held goes by the parity of the sequence, which the analysis cannot
 * follow: the lock leaves its sight here and comes back there.
 */
static inline unsigned long read_seqbegin_or_lock_irqsave(seqlock_t *lock, unsigned *seq)
{
	unsigned long flags = 0;

	if (!(*seq & 1)) {
		*seq = read_seqbegin(lock);
	} else {
		spin_lock_irqsave(&lock->lock, flags);
		__release(&lock->lock);
	}
	return flags;
}

static inline bool need_seqretry(seqlock_t *lock, unsigned seq)
{
	return !(seq & 1) && read_seqretry(lock, seq);
}

static inline void done_seqretry_irqrestore(seqlock_t *lock, unsigned seq, unsigned long flags)
{
	if (seq & 1) {
		lockdep_assert_held(&lock->lock);
		spin_unlock_irqrestore(&lock->lock, flags);
	}
}

