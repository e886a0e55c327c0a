/*
 * The clock-source watchdog against the processor's counter: a watched
 * source that agrees becomes valid for high resolution, one that runs half
 * as fast again is marked unstable. Also the registry's order and the
 * choice of the current source.
 */
#include <asm/mipsregs.h>
#include <asm/time.h>
#include <vorix/clocksource.h>
#include <vorix/ktest.h>
#include <vorix/timekeeping.h>

namespace {

u64 good_read(struct clocksource *)
{
	return read_c0_count();
}

/* Runs at one and a half times the counter's rate. */
constinit u64 fast_total;
constinit u32 fast_last;
u64 fast_read(struct clocksource *)
{
	u32 now = read_c0_count();
	fast_total += static_cast<u64>(now - fast_last) * 3 / 2;
	fast_last = now;
	return fast_total;
}

int unstable_calls;
void note_unstable(struct clocksource *)
{
	unstable_calls++;
}

bool wait_for_flag(struct clocksource *cs, unsigned long flag)
{
	ktime_t limit = ktime_get() + 5LL * NSEC_PER_SEC;

	while (!(READ_ONCE(cs->flags) & flag))
		if (ktime_get() > limit)
			return false;
	return true;
}

void watchdog_judges_watched_sources(ktest *t)
{
	static struct clocksource good, fast;

	good = {};
	good.read = good_read;
	good.mask = CLOCKSOURCE_MASK(32);
	good.name = "ktest-good";
	good.rating = 50; /* below the processor's counter: never chosen */
	good.flags = CS_FLAG_CONTINUOUS | CS_FLAG_WATCHED;

	fast = {};
	fast.read = fast_read;
	fast.mask = CLOCKSOURCE_MASK(64);
	fast.name = "ktest-fast";
	fast.rating = 40;
	fast.flags = CS_FLAG_CONTINUOUS | CS_FLAG_WATCHED;
	fast.mark_unstable = note_unstable;
	fast_last = read_c0_count();
	unstable_calls = 0;

	KASSERT_EQ(t, clocksource_register_hz(&good, mips_hpt_frequency), 0);
	KASSERT_EQ(t, clocksource_register_hz(&fast, mips_hpt_frequency), 0);
	/* Watched sources wait for the watchdog before high resolution. */
	KEXPECT_EQ(t, good.flags & CS_FLAG_HRES_VALID, 0ul);

	/* A baseline pass, then a comparison, half a second apart. */
	KEXPECT_TRUE(t, wait_for_flag(&fast, CS_FLAG_UNSTABLE));
	KEXPECT_EQ(t, unstable_calls, 1);
	KEXPECT_EQ(t, fast.flags & CS_FLAG_HRES_VALID, 0ul);

	KEXPECT_TRUE(t, wait_for_flag(&good, CS_FLAG_HRES_VALID));
	KEXPECT_EQ(t, good.flags & CS_FLAG_UNSTABLE, 0ul);

	/* Neither is the current source, so both can go. */
	KEXPECT_EQ(t, clocksource_unregister(&fast), 0);
	KEXPECT_EQ(t, clocksource_unregister(&good), 0);
	/* Unregistering twice is harmless. */
	KEXPECT_EQ(t, clocksource_unregister(&good), 0);
	KEXPECT_TRUE(t, timekeeping_valid_for_hres());
}

void marking_unstable_by_hand(ktest *t)
{
	struct clocksource cs = {};

	cs.read = good_read;
	cs.mask = CLOCKSOURCE_MASK(32);
	cs.name = "ktest-mark";
	cs.rating = 30;
	cs.flags = CS_FLAG_CONTINUOUS;
	cs.mark_unstable = note_unstable;
	unstable_calls = 0;

	KASSERT_EQ(t, clocksource_register_hz(&cs, mips_hpt_frequency), 0);
	/* Trusted and continuous: valid for high resolution at once. */
	KEXPECT_NE(t, cs.flags & CS_FLAG_HRES_VALID, 0ul);
	clocksource_mark_unstable(&cs);
	KEXPECT_NE(t, cs.flags & CS_FLAG_UNSTABLE, 0ul);
	KEXPECT_EQ(t, cs.flags & CS_FLAG_HRES_VALID, 0ul);
	KEXPECT_EQ(t, unstable_calls, 1);
	/* Marking again changes nothing. */
	clocksource_mark_unstable(&cs);
	KEXPECT_EQ(t, unstable_calls, 1);
	KEXPECT_EQ(t, clocksource_unregister(&cs), 0);

	/* A source that is not registered is only rated down. */
	cs.rating = 30;
	cs.flags = CS_FLAG_CONTINUOUS;
	clocksource_mark_unstable(&cs);
	KEXPECT_EQ(t, cs.rating, 0);
	KEXPECT_EQ(t, unstable_calls, 1);
}

const ktest_case cases[] = {
	KTEST_CASE(watchdog_judges_watched_sources),
	KTEST_CASE(marking_unstable_by_hand),
	{},
};

} // namespace

KTEST_SUITE(clocksource, KTEST_LATE, cases);
