/*
 * The jiffies clock source, which lets time keeping run from the tick
 * counter before a hardware counter is chosen, and the consistent read of
 * the 64-bit tick counter.
 */
#include <vorix/clocksource.h>
#include <vorix/init.h>
#include <vorix/jiffies.h>
#include <vorix/seqlock.h>
#include <vorix/spinlock.h>
#include <vorix/string.h>
#include <vorix/tick.h>

extern "C" {

/* Writers of jiffies_64 and tick_next_period hold the lock and bump the
 * sequence; readers use the sequence. */
DEFINE_RAW_SPINLOCK(jiffies_lock);
constinit seqcount_t jiffies_seq = SEQCNT_ZERO(jiffies_seq);

u64 get_jiffies_64(void)
{
	unsigned int seq;
	u64 ret;

	do {
		seq = read_seqcount_begin(&jiffies_seq);
		ret = jiffies_64;
	} while (read_seqcount_retry(&jiffies_seq, seq));
	return ret;
}

} // extern "C"

namespace {

u64 jiffies_read(struct clocksource *)
{
	return static_cast<u64>(jiffies);
}

/* One count is one tick of 10 ms; the shift of 8 leaves NTP room to
 * adjust mult. Neither continuous nor watched: never valid for one-shot
 * operation. */
constexpr u32 JIFFIES_SHIFT = 8;
constinit struct clocksource clocksource_jiffies = {
	.read = jiffies_read,
	.mask = CLOCKSOURCE_MASK(32),
	.mult = static_cast<u32>(TICK_NSEC << JIFFIES_SHIFT),
	.shift = JIFFIES_SHIFT,
	.uncertainty_margin = 32 * NSEC_PER_MSEC,
	.name = "jiffies",
	.rating = 1,
	.id = CSID_GENERIC,
	.vdso_clock_mode = VDSO_CLOCKMODE_NONE,
};
static_assert(TICK_NSEC << JIFFIES_SHIFT == 2560000000u);

constinit struct clocksource refined_jiffies = {};

int __init init_jiffies_clocksource(void)
{
	return __clocksource_register(&clocksource_jiffies);
}
core_initcall(init_jiffies_clocksource);

} // namespace

extern "C" {

struct clocksource *clocksource_default_clock(void)
{
	return &clocksource_jiffies;
}

int register_refined_jiffies(long cycles_per_second)
{
	u64 nsec_per_tick, shift_hz;
	long cycles_per_tick;

	refined_jiffies = clocksource_jiffies;
	refined_jiffies.name = "refined-jiffies";
	refined_jiffies.rating++;

	/* The tick's real length from the driving timer's frequency. */
	cycles_per_tick = (cycles_per_second + HZ / 2) / HZ;
	shift_hz = static_cast<u64>(cycles_per_second) << 8;
	shift_hz += static_cast<u64>(cycles_per_tick / 2);
	shift_hz = div_u64(shift_hz, static_cast<u32>(cycles_per_tick));
	nsec_per_tick = static_cast<u64>(NSEC_PER_SEC) << 8;
	nsec_per_tick += static_cast<u32>(shift_hz) / 2;
	nsec_per_tick = div_u64(nsec_per_tick, static_cast<u32>(shift_hz));

	refined_jiffies.mult = static_cast<u32>(nsec_per_tick) << JIFFIES_SHIFT;
	__clocksource_register(&refined_jiffies);
	return 0;
}

} // extern "C"
