/*
 * Flexible proportions: global and local event counts with periodic aging.
 *
 * fprop_new_period halves the global count once per period. A local party
 * remembers the period its count was last aged to and catches up when it is
 * next used, so aging costs nothing for parties that are idle. Fractions
 * are read under the global sequence counter so that a party is never
 * measured against a global count from another period.
 */
#include <vorix/bitops.h>
#include <vorix/cpumask.h>
#include <vorix/flex_proportions.h>
#include <vorix/irqflags.h>
#include <vorix/math64.h>
#include <vorix/spinlock.h>

namespace {

/* A party more than this many periods behind has aged to nothing. */
constexpr unsigned int FPROP_MAX_SHIFT = BITS_PER_LONG - 1;

/* The local per-CPU batch: 8 x (1 + log2 of the CPU ids), 16 with two. */
s32 prop_batch() { return 8 * fls(nr_cpu_ids); }

void fprop_reflect_period_single(struct fprop_global *p, struct fprop_local_single *pl)
{
	unsigned int period = READ_ONCE(p->period);
	unsigned long flags;

	if (pl->period == period)
		return;
	raw_spin_lock_irqsave(&pl->lock, flags);
	if (pl->period < period) {
		unsigned int gap = period - pl->period;

		if (gap <= FPROP_MAX_SHIFT)
			pl->events >>= gap;
		else
			pl->events = 0;
	}
	pl->period = period;
	raw_spin_unlock_irqrestore(&pl->lock, flags);
}

void fprop_reflect_period_percpu(struct fprop_global *p, struct fprop_local_percpu *pl)
{
	unsigned int period = READ_ONCE(p->period);
	unsigned long flags;

	if (pl->period == period)
		return;
	raw_spin_lock_irqsave(&pl->lock, flags);
	if (pl->period < period) {
		unsigned int gap = period - pl->period;

		if (gap <= FPROP_MAX_SHIFT) {
			s64 val = percpu_counter_read(&pl->events);

			/* A small shared count may be mostly deltas: take the exact one. */
			if (val < static_cast<s64>(nr_cpu_ids) * prop_batch())
				val = percpu_counter_sum(&pl->events);
			percpu_counter_add_batch(&pl->events, (val >> gap) - val, prop_batch());
		} else {
			percpu_counter_set(&pl->events, 0);
		}
	}
	pl->period = period;
	raw_spin_unlock_irqrestore(&pl->lock, flags);
}

/* Equal or larger local counts read as the whole: the fraction is at most 1. */
void fprop_store_fraction(s64 num, s64 den, unsigned long *numerator, unsigned long *denominator)
{
	if (den <= num)
		den = num ? num : 1;
	*denominator = static_cast<unsigned long>(den);
	*numerator = static_cast<unsigned long>(num);
}

} // namespace

extern "C" int fprop_global_init(struct fprop_global *p, gfp_t gfp)
{
	int err;

	p->period = 0;
	/* Never 0, so a fraction's denominator never is. */
	err = percpu_counter_init(&p->events, 1, gfp);
	if (err)
		return err;
	seqcount_init(&p->sequence);
	return 0;
}

extern "C" void fprop_global_destroy(struct fprop_global *p) { percpu_counter_destroy(&p->events); }

/*
 * Starts periods new periods, halving the global history once for each.
 * Concurrent callers must be excluded by the caller.
 */
extern "C" bool fprop_new_period(struct fprop_global *p, int periods)
{
	s64 events = percpu_counter_sum(&p->events);
	unsigned long flags;

	/* Nothing to age yet. */
	if (events <= 1)
		return false;

	local_irq_save(flags);
	write_seqcount_begin(&p->sequence);
	if (periods < 64)
		events -= events >> periods;
	/* An addition, so events counted since the sum are not lost. */
	percpu_counter_add(&p->events, -events);
	p->period += static_cast<unsigned int>(periods);
	write_seqcount_end(&p->sequence);
	local_irq_restore(flags);

	return true;
}

extern "C" int fprop_local_init_single(struct fprop_local_single *pl)
{
	pl->events = 0;
	pl->period = 0;
	raw_spin_lock_init(&pl->lock);
	return 0;
}

extern "C" void fprop_local_destroy_single(struct fprop_local_single *pl) {}

extern "C" void __fprop_inc_single(struct fprop_global *p, struct fprop_local_single *pl)
{
	fprop_reflect_period_single(p, pl);
	pl->events++;
	percpu_counter_add(&p->events, 1);
}

extern "C" void fprop_fraction_single(struct fprop_global *p, struct fprop_local_single *pl,
				      unsigned long *numerator, unsigned long *denominator)
{
	unsigned int seq;
	s64 num, den;

	do {
		seq = read_seqcount_begin(&p->sequence);
		fprop_reflect_period_single(p, pl);
		num = pl->events;
		den = percpu_counter_read_positive(&p->events);
	} while (read_seqcount_retry(&p->sequence, seq));

	fprop_store_fraction(num, den, numerator, denominator);
}

extern "C" int fprop_local_init_percpu(struct fprop_local_percpu *pl, gfp_t gfp)
{
	int err;

	err = percpu_counter_init(&pl->events, 0, gfp);
	if (err)
		return err;
	pl->period = 0;
	raw_spin_lock_init(&pl->lock);
	return 0;
}

extern "C" void fprop_local_destroy_percpu(struct fprop_local_percpu *pl)
{
	percpu_counter_destroy(&pl->events);
}

extern "C" void __fprop_add_percpu(struct fprop_global *p, struct fprop_local_percpu *pl, long nr)
{
	fprop_reflect_period_percpu(p, pl);
	percpu_counter_add_batch(&pl->events, nr, prop_batch());
	percpu_counter_add(&p->events, nr);
}

extern "C" void fprop_fraction_percpu(struct fprop_global *p, struct fprop_local_percpu *pl,
				      unsigned long *numerator, unsigned long *denominator)
{
	unsigned int seq;
	s64 num, den;

	do {
		seq = read_seqcount_begin(&p->sequence);
		fprop_reflect_period_percpu(p, pl);
		num = percpu_counter_read_positive(&pl->events);
		den = percpu_counter_read_positive(&p->events);
	} while (read_seqcount_retry(&p->sequence, seq));

	fprop_store_fraction(num, den, numerator, denominator);
}

/* Counts up to nr events, as many as keep this party's share at or below
 * max_frac / FPROP_FRAC_BASE. */
extern "C" void __fprop_add_percpu_max(struct fprop_global *p, struct fprop_local_percpu *pl,
				       int max_frac, long nr)
{
	if (unlikely(max_frac < static_cast<int>(FPROP_FRAC_BASE))) {
		unsigned long numerator, denominator;
		s64 room = static_cast<s64>(FPROP_FRAC_BASE) - max_frac;
		s64 tmp;

		fprop_fraction_percpu(p, pl, &numerator, &denominator);
		tmp = static_cast<s64>(denominator) * max_frac -
		      (static_cast<s64>(numerator) << FPROP_FRAC_SHIFT);
		if (tmp < 0)
			return;
		/* Products in 64 bits: nr times the room can pass 32 bits. */
		if (tmp < nr * room)
			nr = static_cast<long>(div_u64(static_cast<u64>(tmp + room - 1), static_cast<u32>(room)));
	}

	__fprop_add_percpu(p, pl, nr);
}
