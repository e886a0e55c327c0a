/*
 * The scheduler clock. A registered counter, possibly narrower than 64
 * bits, is folded into a 64-bit nanosecond epoch by a periodic timer well
 * before it wraps; readers use a two-copy latch and never wait.
 */
#define pr_fmt(fmt) "sched_clock: " fmt

#include <vorix/bug.h>
#include <vorix/clocksource.h>
#include <vorix/hrtimer.h>
#include <vorix/init.h>
#include <vorix/irqflags.h>
#include <vorix/jiffies.h>
#include <vorix/kernel.h>
#include <vorix/preempt.h>
#include <vorix/printk.h>
#include <vorix/sched/clock.h>
#include <vorix/seqlock.h>

namespace {

struct clock_data {
	seqcount_latch_t seq;
	struct clock_read_data read_data[2]; /* readers use copy seq AND 1 */
	ktime_t wrap_kt;                     /* period of the folding timer */
	unsigned long rate;                  /* Hz of the registered counter */
	u64 (*actual_read_sched_clock)(void);
};

constinit struct hrtimer sched_clock_timer = {};

u64 jiffy_sched_clock_read(void)
{
	/* Jiffies since boot, as an unsigned 32-bit count. */
	return static_cast<u64>(static_cast<u32>(jiffies - INITIAL_JIFFIES));
}

/* Until something registers, the mask of 0 makes every read 0. */
alignas(32) constinit struct clock_data cd = {
	.read_data = {{.read_sched_clock = jiffy_sched_clock_read, .mult = NSEC_PER_SEC / HZ}},
	.actual_read_sched_clock = jiffy_sched_clock_read,
};

inline u64 cyc_to_ns(u64 cyc, u32 mult, u32 shift)
{
	return (cyc * mult) >> shift;
}

void update_clock_read_data(struct clock_read_data *rd)
{
	/* Copy 1 first, then move the readers there while copy 0 changes. */
	cd.read_data[1] = *rd;
	raw_write_seqcount_latch(&cd.seq);
	cd.read_data[0] = *rd;
	raw_write_seqcount_latch(&cd.seq);
}

/* Folds the counter into the epoch. */
void update_sched_clock(void)
{
	struct clock_read_data rd = cd.read_data[0];
	u64 cyc = cd.actual_read_sched_clock();
	u64 ns = rd.epoch_ns + cyc_to_ns((cyc - rd.epoch_cyc) & rd.sched_clock_mask, rd.mult, rd.shift);

	rd.epoch_ns = ns;
	rd.epoch_cyc = cyc;
	update_clock_read_data(&rd);
}

enum hrtimer_restart sched_clock_poll(struct hrtimer *hrt)
{
	update_sched_clock();
	hrtimer_forward_now(hrt, cd.wrap_kt);
	return HRTIMER_RESTART;
}

/* While suspended the clock stands still at its last epoch. */
u64 suspended_sched_clock_read(void)
{
	unsigned int seq = raw_read_seqcount_latch(&cd.seq);
	return cd.read_data[seq & 1].epoch_cyc;
}

} // namespace

extern "C" {

u64 sched_clock_noinstr(void)
{
	struct clock_read_data *rd;
	unsigned int seq;
	u64 cyc, res;

	do {
		seq = raw_read_seqcount_latch(&cd.seq);
		rd = cd.read_data + (seq & 1);
		cyc = (rd->read_sched_clock() - rd->epoch_cyc) & rd->sched_clock_mask;
		res = rd->epoch_ns + cyc_to_ns(cyc, rd->mult, rd->shift);
	} while (raw_read_seqcount_latch_retry(&cd.seq, seq));
	return res;
}

u64 sched_clock(void)
{
	u64 ns;

	preempt_disable_notrace();
	ns = sched_clock_noinstr();
	preempt_enable_notrace();
	return ns;
}

struct clock_read_data *sched_clock_read_begin(unsigned int *seq)
{
	*seq = raw_read_seqcount_latch(&cd.seq);
	return cd.read_data + (*seq & 1);
}

int sched_clock_read_retry(unsigned int seq)
{
	return raw_read_seqcount_latch_retry(&cd.seq, seq);
}

void sched_clock_register(u64 (*read)(void), int bits, unsigned long rate)
{
	u64 res, wrap, new_mask, new_epoch, cyc, ns;
	u32 new_mult, new_shift;
	unsigned long r, flags;
	char r_unit;
	struct clock_read_data rd;

	/* The fastest counter wins. */
	if (cd.rate > rate)
		return;

	local_irq_save(flags);

	/* Accurate for an hour between folds. */
	clocks_calc_mult_shift(&new_mult, &new_shift, static_cast<u32>(rate), NSEC_PER_SEC, 3600);
	new_mask = CLOCKSOURCE_MASK(bits);
	cd.rate = rate;

	/* Half the time until the counter wraps or the product overflows. */
	wrap = clocks_calc_max_nsecs(new_mult, new_shift, 0, new_mask, nullptr);
	cd.wrap_kt = ns_to_ktime(wrap);

	rd = cd.read_data[0];

	/* The new counter starts where the old clock stands: no jump. */
	new_epoch = read();
	cyc = cd.actual_read_sched_clock();
	ns = rd.epoch_ns + cyc_to_ns((cyc - rd.epoch_cyc) & rd.sched_clock_mask, rd.mult, rd.shift);
	cd.actual_read_sched_clock = read;

	rd.read_sched_clock = read;
	rd.sched_clock_mask = new_mask;
	rd.mult = new_mult;
	rd.shift = new_shift;
	rd.epoch_cyc = new_epoch;
	rd.epoch_ns = ns;
	update_clock_read_data(&rd);

	if (sched_clock_timer.function)
		hrtimer_start(&sched_clock_timer, cd.wrap_kt, HRTIMER_MODE_REL_HARD);

	r = rate;
	if (r >= 4000000) {
		r = (r + 500000) / 1000000;
		r_unit = 'M';
	} else if (r >= 4000) {
		r = (r + 500) / 1000;
		r_unit = 'k';
	} else {
		r_unit = ' ';
	}
	res = cyc_to_ns(1ULL, new_mult, new_shift);

	local_irq_restore(flags);
	pr_info("%u bits at %lu%cHz, resolution %lluns, wraps every %lluns\n", bits, r, r_unit, res, wrap);
}

void __init generic_sched_clock_init(void)
{
	/* Without a counter, jiffies are the clock. */
	if (cd.actual_read_sched_clock == jiffy_sched_clock_read)
		sched_clock_register(jiffy_sched_clock_read, 32, HZ);

	update_sched_clock();

	hrtimer_init(&sched_clock_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
	sched_clock_timer.function = sched_clock_poll;
	hrtimer_start(&sched_clock_timer, cd.wrap_kt, HRTIMER_MODE_REL_HARD);
}

int sched_clock_suspend(void)
{
	struct clock_read_data *rd = &cd.read_data[0];

	update_sched_clock();
	hrtimer_cancel(&sched_clock_timer);
	rd->read_sched_clock = suspended_sched_clock_read;
	return 0;
}

void sched_clock_resume(void)
{
	struct clock_read_data *rd = &cd.read_data[0];

	rd->epoch_cyc = cd.actual_read_sched_clock();
	hrtimer_start(&sched_clock_timer, cd.wrap_kt, HRTIMER_MODE_REL_HARD);
	rd->read_sched_clock = cd.actual_read_sched_clock;
}

/* CALL SITE: sched_clock_syscore_init as a device initcall registering
 * sched_clock_suspend and sched_clock_resume as system-core operations,
 * once the driver core's system-core operations exist. */

} // extern "C"
