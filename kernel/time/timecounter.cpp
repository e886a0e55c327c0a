/* Device cycle counters turned into a 64-bit nanosecond time. */
#include <vorix/clocksource.h>

extern "C" {

void timecounter_init(struct timecounter *tc, const struct cyclecounter *cc, u64 start_tstamp)
{
	tc->cc = cc;
	tc->cycle_last = cc->read(cc);
	tc->nsec = start_tstamp;
	tc->mask = (1ULL << cc->shift) - 1;
	tc->frac = 0;
}

u64 timecounter_read(struct timecounter *tc)
{
	u64 cycle_now = tc->cc->read(tc->cc);
	u64 delta = (cycle_now - tc->cycle_last) & tc->cc->mask;
	u64 ns = delta * tc->cc->mult + tc->frac;

	/* The fraction of a nanosecond carries into the next read. */
	tc->frac = ns & tc->mask;
	tc->nsec += ns >> tc->cc->shift;
	tc->cycle_last = cycle_now;
	return tc->nsec;
}

u64 timecounter_cyc2time(const struct timecounter *tc, u64 cycle_tstamp)
{
	const struct cyclecounter *cc = tc->cc;
	u64 delta = (cycle_tstamp - tc->cycle_last) & cc->mask;

	/* A stamp more than half the counter's range ahead is taken as one
	 * from the past. */
	if (delta > cc->mask / 2) {
		delta = (tc->cycle_last - cycle_tstamp) & cc->mask;
		return tc->nsec - ((delta * cc->mult - tc->frac) >> cc->shift);
	}
	return tc->nsec + ((delta * cc->mult + tc->frac) >> cc->shift);
}

} // extern "C"
