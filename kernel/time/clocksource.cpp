/*
 * The clock-source registry: sources ordered by rating, the choice of the
 * one time keeping reads, and the watchdog that compares untrusted sources
 * with a trusted one and demotes those that drift.
 */
#define pr_fmt(fmt) "clocksource: " fmt

#include <vorix/atomic.h>
#include <vorix/bitops.h>
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/clocksource.h>
#include <vorix/cpumask.h>
#include <vorix/init.h>
#include <vorix/irqflags.h>
#include <vorix/kernel.h>
#include <vorix/math64.h>
#include <vorix/mutex.h>
#include <vorix/printk.h>
#include <vorix/prandom.h>
#include <vorix/sched.h>
#include <vorix/smp.h>
#include <vorix/spinlock.h>
#include <vorix/string.h>
#include <vorix/tick.h>
#include <vorix/timekeeping.h>
#include <vorix/timer.h>

#include "tick-internal.h"

namespace {

/* A delta of a counter of mask's width. */
inline u64 clocksource_delta(u64 now, u64 last, u64 mask)
{
	return (now - last) & mask;
}

LIST_HEAD(clocksource_list);            /* by rating, highest first; clocksource_mutex and watchdog_lock */
DEFINE_MUTEX(clocksource_mutex);        /* every change of the registry and every selection */
constinit struct clocksource *curr_clocksource;    /* clocksource_mutex */
constinit struct clocksource *suspend_clocksource; /* clocksource_mutex */
constinit u64 suspend_start;
constinit char override_name[32];       /* clocksource_mutex */
constinit int finished_booting;

/* The watchdog. Its lock is taken inside clocksource_mutex. */
DEFINE_RAW_SPINLOCK(watchdog_lock);
struct list_head watchdog_list GUARDED_BY(watchdog_lock) = LIST_HEAD_INIT(watchdog_list);
constinit struct clocksource *watchdog; /* watchdog_lock */
constinit struct timer_list watchdog_timer = {};
constinit int watchdog_running GUARDED_BY(watchdog_lock);
constinit atomic_t watchdog_reset_pending = {};
constinit s64 watchdog_max_interval;

constexpr unsigned long WATCHDOG_INTERVAL = HZ >> 1;        /* 0.5 s */
constexpr s64 WATCHDOG_INTERVAL_MAX_NS = 2 * WATCHDOG_INTERVAL * (NSEC_PER_SEC / HZ);
constexpr s64 WATCHDOG_MAX_SKEW = 125 * NSEC_PER_USEC;    /* read-back limit */
constexpr unsigned long WATCHDOG_SKIP_PAUSE = 300 * HZ;    /* after a skipped test */
constexpr u32 WATCHDOG_THRESHOLD = NSEC_PER_SEC >> 5;      /* default margin */
constexpr u32 MIN_UNCERTAINTY_MARGIN = 2 * WATCHDOG_MAX_SKEW;
static_assert(WATCHDOG_INTERVAL_MAX_NS == 1000000000 && WATCHDOG_THRESHOLD == 31250000 &&
	      MIN_UNCERTAINTY_MARGIN == 250000);

/* The per-CPU synchronisation test's state. */
constinit int verify_n_cpus = 8;
constinit struct cpumask cpus_chosen = {};
constinit struct cpumask cpus_ahead = {};
constinit struct cpumask cpus_behind = {};
constinit u64 csnow_mid;
constinit struct rnd_state verify_rnd = {};

void clocksource_watchdog_work(void);

/* The watchdog thread runs the demotion and reselection. */
void clocksource_queue_watchdog_work(void)
{
	/* CALL SITE: queue_work(system_percpu_wq, &watchdog_work) whose function,
	 * clocksource_watchdog_work, creates the short-lived "kwatchdog" thread,
	 * once work queues and kernel threads exist. Until then a source found
	 * unstable stays flagged and keeps its rating. */
	(void)clocksource_watchdog_work;
}

void __clocksource_unstable(struct clocksource *cs)
{
	cs->flags &= ~(CS_FLAG_HRES_VALID | CS_FLAG_WD_BASELINE);
	cs->flags |= CS_FLAG_UNSTABLE;

	/* A source not (or no longer) registered is only rated down. */
	if (!cs->list.next || list_empty(&cs->list)) {
		cs->rating = 0;
		return;
	}
	if (cs->mark_unstable)
		cs->mark_unstable(cs);
	if (finished_booting)
		clocksource_queue_watchdog_work();
}

int max_read_retries(void)
{
	int n = static_cast<int>(num_online_cpus());
	return (fls(static_cast<unsigned int>(n)) - 1) / 2 + 1;
}

enum wd_read_status { WD_READ_SUCCESS, WD_READ_UNSTABLE, WD_READ_SKIP };

/* Reads the watchdog, the source and the watchdog twice more; the read is
 * trusted when the watchdog brackets the source closely enough. */
wd_read_status cs_watchdog_read(struct clocksource *cs, u64 *csnow, u64 *wdnow)
{
	int max_retries = max_read_retries();
	int nretries;
	s64 wd_delay = 0, wd_seq_delay = 0;

	for (nretries = 0; nretries <= max_retries; nretries++) {
		unsigned long flags;
		local_irq_save(flags);
		*wdnow = watchdog->read(watchdog);
		*csnow = cs->read(cs);
		u64 wd_end = watchdog->read(watchdog);
		u64 wd_end2 = watchdog->read(watchdog);
		local_irq_restore(flags);

		wd_delay = static_cast<s64>(cycles_to_nsec_safe(watchdog, *wdnow, wd_end));
		if (wd_delay <= WATCHDOG_MAX_SKEW) {
			if (nretries > 1 && nretries >= max_retries)
				pr_warn("timekeeping watchdog on CPU%d: %s retried %d times before success\n",
					smp_processor_id(), watchdog->name, nretries);
			return WD_READ_SUCCESS;
		}
		/* Even two watchdog reads back to back were slow: something
		 * delayed this CPU, so the test says nothing. */
		wd_seq_delay = static_cast<s64>(cycles_to_nsec_safe(watchdog, wd_end, wd_end2));
		if (wd_seq_delay > WATCHDOG_MAX_SKEW / 2) {
			pr_info("timekeeping watchdog on CPU%d: %s wd-wd read-back delay of %lldns\n",
				smp_processor_id(), watchdog->name, wd_seq_delay);
			pr_info("wd-%s-wd read-back delay of %lldns, clock-skew test skipped!\n", cs->name,
				wd_delay);
			return WD_READ_SKIP;
		}
	}
	pr_warn("timekeeping watchdog on CPU%d: wd-%s-wd excessive read-back delay of %lldns vs. limit of %ldns, wd-wd read-back delay only %lldns, attempt %d, marking %s unstable\n",
		smp_processor_id(), cs->name, wd_delay, static_cast<long>(WATCHDOG_MAX_SKEW), wd_seq_delay,
		nretries, cs->name);
	return WD_READ_UNSTABLE;
}

/* One watchdog pass (timer function, softirq context). */
void clocksource_watchdog(struct timer_list *)
{
	u64 csnow, wdnow;
	unsigned long extra_wait = 0;
	int next_cpu, reset_pending;

	raw_spin_lock(&watchdog_lock);
	if (!watchdog_running)
		goto out;

	reset_pending = atomic_read(&watchdog_reset_pending);

	struct clocksource *cs;
	list_for_each_entry(cs, &watchdog_list, wd_list) {
		if (cs->flags & CS_FLAG_UNSTABLE) {
			if (finished_booting)
				clocksource_queue_watchdog_work();
			continue;
		}

		wd_read_status read_ret = cs_watchdog_read(cs, &csnow, &wdnow);
		if (read_ret == WD_READ_UNSTABLE) {
			__clocksource_unstable(cs);
			continue;
		}
		if (read_ret == WD_READ_SKIP) {
			/* Every baseline is retaken after the pause. */
			struct clocksource *c;
			list_for_each_entry(c, &watchdog_list, wd_list)
				c->flags &= ~CS_FLAG_WD_BASELINE;
			extra_wait = WATCHDOG_SKIP_PAUSE;
			break;
		}

		if (!(cs->flags & CS_FLAG_WD_BASELINE) || atomic_read(&watchdog_reset_pending)) {
			cs->flags |= CS_FLAG_WD_BASELINE;
			cs->wd_last = wdnow;
			cs->cs_last = csnow;
			continue;
		}

		s64 wd_nsec = static_cast<s64>(cycles_to_nsec_safe(watchdog, cs->wd_last, wdnow));
		s64 cs_nsec = static_cast<s64>(cycles_to_nsec_safe(cs, cs->cs_last, csnow));
		u64 wdlast = cs->wd_last, cslast = cs->cs_last;
		cs->cs_last = csnow;
		cs->wd_last = wdnow;

		if (atomic_read(&watchdog_reset_pending))
			continue;

		/* An interval this long (interrupts were off, or the CPU was
		 * stopped) tells nothing about skew. */
		s64 interval = max(cs_nsec, wd_nsec);
		if (unlikely(interval > WATCHDOG_INTERVAL_MAX_NS)) {
			if (system_state > SYSTEM_SCHEDULING && interval > 2 * watchdog_max_interval) {
				watchdog_max_interval = interval;
				pr_warn("Long readout interval, skipping watchdog check: cs_nsec: %lld wd_nsec: %lld\n",
					cs_nsec, wd_nsec);
			}
			watchdog_timer.expires = jiffies;
			continue;
		}

		s64 md = static_cast<s64>(cs->uncertainty_margin) + watchdog->uncertainty_margin;
		if (abs_s64(cs_nsec - wd_nsec) > md) {
			pr_warn("timekeeping watchdog on CPU%d: Marking clocksource '%s' as unstable because the skew is too large:\n",
				smp_processor_id(), cs->name);
			pr_warn("                      '%s' wd_nsec: %lld wd_now: %llx wd_last: %llx mask: %llx\n",
				watchdog->name, wd_nsec, wdnow, wdlast, watchdog->mask);
			pr_warn("                      '%s' cs_nsec: %lld cs_now: %llx cs_last: %llx mask: %llx\n",
				cs->name, cs_nsec, csnow, cslast, cs->mask);
			s64 skew = cs_nsec - wd_nsec;
			pr_warn("                      Clocksource '%s' skewed %lld ns (%lld ms) over watchdog '%s' interval of %lld ns (%lld ms)\n",
				cs->name, skew, skew / NSEC_PER_MSEC, watchdog->name, wd_nsec,
				wd_nsec / NSEC_PER_MSEC);
			if (curr_clocksource == cs)
				pr_warn("                      '%s' is current clocksource.\n", cs->name);
			else if (curr_clocksource)
				pr_warn("                      '%s' (not '%s') is current clocksource.\n",
					curr_clocksource->name, cs->name);
			else
				pr_warn("                      No current clocksource.\n");
			__clocksource_unstable(cs);
			continue;
		}

		if (cs == curr_clocksource && cs->tick_stable)
			cs->tick_stable(cs);

		if (!(cs->flags & CS_FLAG_HRES_VALID) && (cs->flags & CS_FLAG_CONTINUOUS) &&
		    (watchdog->flags & CS_FLAG_CONTINUOUS)) {
			cs->flags |= CS_FLAG_HRES_VALID;
			/* A source now valid for high resolution may become the
			 * current one, or let the tick switch to one-shot mode. */
			if (!finished_booting)
				continue;
			if (cs != curr_clocksource) {
				cs->flags |= CS_FLAG_RESELECT;
				clocksource_queue_watchdog_work();
			} else {
				tick_clock_notify();
			}
		}
	}

	if (reset_pending)
		atomic_dec(&watchdog_reset_pending);

	/* The passes visit the online CPUs in turn. */
	next_cpu = static_cast<int>(cpumask_next(raw_smp_processor_id(), cpu_online_mask));
	if (static_cast<unsigned int>(next_cpu) >= nr_cpu_ids)
		next_cpu = static_cast<int>(cpumask_first(cpu_online_mask));

	if (!timer_pending(&watchdog_timer)) {
		watchdog_timer.expires += WATCHDOG_INTERVAL + extra_wait;
		add_timer_on(&watchdog_timer, next_cpu);
	}
out:
	raw_spin_unlock(&watchdog_lock);
}

void clocksource_start_watchdog(void) REQUIRES(watchdog_lock)
{
	if (watchdog_running || !watchdog || list_empty(&watchdog_list))
		return;
	timer_setup(&watchdog_timer, clocksource_watchdog, 0);
	watchdog_timer.expires = jiffies + WATCHDOG_INTERVAL;
	add_timer_on(&watchdog_timer, static_cast<int>(cpumask_first(cpu_online_mask)));
	watchdog_running = 1;
}

void clocksource_stop_watchdog(void) REQUIRES(watchdog_lock)
{
	if (!watchdog_running || (watchdog && !list_empty(&watchdog_list)))
		return;
	timer_delete(&watchdog_timer);
	watchdog_running = 0;
}

void clocksource_reset_watchdog(void) REQUIRES(watchdog_lock)
{
	struct clocksource *cs;
	list_for_each_entry(cs, &watchdog_list, wd_list)
		cs->flags &= ~CS_FLAG_WD_BASELINE;
}

/* clocksource_mutex held too. */
void clocksource_enqueue_watchdog(struct clocksource *cs) REQUIRES(watchdog_lock)
{
	INIT_LIST_HEAD(&cs->wd_list);
	if (cs->flags & CS_FLAG_WATCHED) {
		list_add(&cs->wd_list, &watchdog_list);
		cs->flags &= ~CS_FLAG_WD_BASELINE;
	} else if (cs->flags & CS_FLAG_CONTINUOUS) {
		/* A trusted continuous source is valid for one-shot use at once. */
		cs->flags |= CS_FLAG_HRES_VALID;
	}
}

void clocksource_select_watchdog(bool fallback)
{
	struct clocksource *cs, *old_wd;
	unsigned long flags;

	raw_spin_lock_irqsave(&watchdog_lock, flags);
	old_wd = watchdog;
	if (fallback)
		watchdog = nullptr;

	list_for_each_entry(cs, &clocksource_list, list) {
		if (cs->flags & CS_FLAG_WATCHED)
			continue;
		if (fallback && cs == old_wd)
			continue;
		/* On a tie the current watchdog keeps its place. */
		if (!watchdog || cs->rating > watchdog->rating)
			watchdog = cs;
	}
	if (!watchdog)
		watchdog = old_wd;
	if (watchdog != old_wd)
		clocksource_reset_watchdog();

	clocksource_start_watchdog();
	raw_spin_unlock_irqrestore(&watchdog_lock, flags);
}

void clocksource_dequeue_watchdog(struct clocksource *cs) REQUIRES(watchdog_lock)
{
	if (cs != watchdog) {
		if (cs->flags & CS_FLAG_WATCHED) {
			list_del_init(&cs->wd_list);
			clocksource_stop_watchdog();
		}
	}
}

void clocksource_enqueue(struct clocksource *cs)
{
	struct list_head *entry = &clocksource_list;
	struct clocksource *tmp;

	/* After every source rated as high or higher. */
	list_for_each_entry(tmp, &clocksource_list, list) {
		if (tmp->rating < cs->rating)
			break;
		entry = &tmp->list;
	}
	list_add(&cs->list, entry);
}

/* Both locks held: a rating change moves the source in the registry. */
void __clocksource_change_rating(struct clocksource *cs, int rating)
{
	list_del(&cs->list);
	cs->rating = rating;
	clocksource_enqueue(cs);
}

int __clocksource_watchdog_kthread(void)
{
	struct clocksource *cs, *tmp;
	unsigned long flags;
	int select = 0;

	if (curr_clocksource && (curr_clocksource->flags & CS_FLAG_UNSTABLE) &&
	    (curr_clocksource->flags & CS_FLAG_VERIFY_PERCPU))
		clocksource_verify_percpu(curr_clocksource);

	raw_spin_lock_irqsave(&watchdog_lock, flags);
	list_for_each_entry_safe(cs, tmp, &watchdog_list, wd_list) {
		if (cs->flags & CS_FLAG_UNSTABLE) {
			list_del_init(&cs->wd_list);
			__clocksource_change_rating(cs, 0);
			select = 1;
		}
		if (cs->flags & CS_FLAG_RESELECT) {
			cs->flags &= ~CS_FLAG_RESELECT;
			select = 1;
		}
	}
	clocksource_stop_watchdog();
	raw_spin_unlock_irqrestore(&watchdog_lock, flags);
	return select;
}

void __clocksource_select(bool skipcur);

/* The body of the "kwatchdog" thread. */
[[maybe_unused]] int clocksource_watchdog_kthread(void *)
{
	mutex_lock(&clocksource_mutex);
	if (__clocksource_watchdog_kthread())
		__clocksource_select(false);
	mutex_unlock(&clocksource_mutex);
	return 0;
}

void clocksource_watchdog_work(void)
{
	/* CALL SITE: kthread_run(clocksource_watchdog_kthread, NULL, "kwatchdog"),
	 * once kernel threads exist; a failed creation does nothing else. */
}

/* The best candidate: none before boot has finished. */
struct clocksource *clocksource_find_best(bool oneshot, bool skipcur)
{
	struct clocksource *cs;

	if (!finished_booting || list_empty(&clocksource_list))
		return nullptr;
	list_for_each_entry(cs, &clocksource_list, list) {
		if (skipcur && cs == curr_clocksource)
			continue;
		if (oneshot && !(cs->flags & CS_FLAG_HRES_VALID))
			continue;
		return cs;
	}
	return nullptr;
}

void __clocksource_select(bool skipcur)
{
	bool oneshot = tick_oneshot_mode_active();
	struct clocksource *best, *cs;

	best = clocksource_find_best(oneshot, skipcur);
	if (!best)
		return;
	if (!strlen(override_name))
		goto found;

	list_for_each_entry(cs, &clocksource_list, list) {
		if (skipcur && cs == curr_clocksource)
			continue;
		if (strcmp(cs->name, override_name) != 0)
			continue;
		if (!(cs->flags & CS_FLAG_HRES_VALID) && oneshot) {
			if (cs->flags & CS_FLAG_UNSTABLE) {
				pr_warn("Override clocksource %s is unstable and not HRT compatible - cannot switch while in HRT/NOHZ mode\n",
					cs->name);
				override_name[0] = 0;
			} else {
				pr_info("Override clocksource %s is not currently HRT compatible - deferring\n",
					cs->name);
			}
		} else {
			best = cs;
		}
		break;
	}
found:
	if (curr_clocksource != best && !timekeeping_notify(best)) {
		pr_info("Switched to clocksource %s\n", best->name);
		curr_clocksource = best;
	}
}

void clocksource_select(void)
{
	__clocksource_select(false);
}

void clocksource_select_fallback(void)
{
	__clocksource_select(true);
}

void __clocksource_suspend_select(struct clocksource *cs)
{
	if (!(cs->flags & CS_FLAG_NONSTOP))
		return;
	if (cs->suspend || cs->resume)
		pr_warn("Nonstop clocksource %s should not supply suspend/resume interfaces\n", cs->name);
	if (!suspend_clocksource || cs->rating > suspend_clocksource->rating)
		suspend_clocksource = cs;
}

void clocksource_suspend_select(bool fallback)
{
	struct clocksource *cs, *old_suspend = suspend_clocksource;

	if (fallback)
		suspend_clocksource = nullptr;
	list_for_each_entry(cs, &clocksource_list, list) {
		if (fallback && cs == old_suspend)
			continue;
		__clocksource_suspend_select(cs);
	}
}

/* clocksource_mutex held. */
int clocksource_unbind(struct clocksource *cs)
{
	unsigned long flags;

	if (cs == watchdog) {
		clocksource_select_watchdog(true);
		if (cs == watchdog)
			return -EBUSY;
	}
	if (cs == curr_clocksource) {
		clocksource_select_fallback();
		if (curr_clocksource == cs)
			return -EBUSY;
	}
	if (cs == suspend_clocksource) {
		/* Losing the suspend source is accepted. */
		clocksource_suspend_select(true);
	}

	raw_spin_lock_irqsave(&watchdog_lock, flags);
	clocksource_dequeue_watchdog(cs);
	list_del_init(&cs->list);
	raw_spin_unlock_irqrestore(&watchdog_lock, flags);
	return 0;
}

int __init clocksource_done_booting(void)
{
	mutex_lock(&clocksource_mutex);
	curr_clocksource = clocksource_default_clock();
	finished_booting = 1;
	/* Demotes whatever the watchdog found unstable so far. */
	__clocksource_watchdog_kthread();
	clocksource_select();
	mutex_unlock(&clocksource_mutex);
	return 0;
}
fs_initcall(clocksource_done_booting);

int __init boot_override_clocksource(char *str)
{
	mutex_lock(&clocksource_mutex);
	if (str)
		strscpy(override_name, str, sizeof(override_name));
	mutex_unlock(&clocksource_mutex);
	return 1;
}
__setup("clocksource=", boot_override_clocksource);

int __init boot_override_clock(char *str)
{
	if (!strcmp(str, "pmtmr")) {
		pr_warn("clock=pmtmr is deprecated - use clocksource=acpi_pm\n");
		return boot_override_clocksource(const_cast<char *>("acpi_pm"));
	}
	pr_warn("clock= boot option is deprecated - use clocksource=xyz\n");
	return boot_override_clocksource(str);
}
__setup("clock=", boot_override_clock);

} // namespace

extern "C" {

void clocks_calc_mult_shift(u32 *mult, u32 *shift, u32 from, u32 to, u32 maxsec)
{
	u64 tmp;
	u32 sft, sftacc = 32;

	/* The bits the product of maxsec and from needs above 32 are taken
	 * from the accuracy of the conversion. */
	tmp = (static_cast<u64>(maxsec) * from) >> 32;
	while (tmp) {
		tmp >>= 1;
		sftacc--;
	}

	/* The largest shift whose mult still fits the accuracy left. */
	for (sft = 32; sft > 0; sft--) {
		tmp = static_cast<u64>(to) << sft;
		tmp += from / 2;
		tmp = div_u64(tmp, from);
		if ((tmp >> sftacc) == 0)
			break;
	}
	*mult = static_cast<u32>(tmp);
	*shift = sft;
}

u64 clocks_calc_max_nsecs(u32 mult, u32 shift, u32 maxadj, u64 mask, u64 *max_cyc)
{
	/* The largest delta whose product with the adjusted mult fits 64
	 * bits, and no more than the counter's width. */
	u64 max_cycles = U64_MAX / (static_cast<u64>(mult) + maxadj);
	max_cycles = min(max_cycles, mask);
	u64 max_nsecs = (max_cycles * (mult - maxadj)) >> shift;
	if (max_cyc)
		*max_cyc = max_cycles;
	/* Half of it leaves a margin. */
	return max_nsecs >> 1;
}

u64 cycles_to_nsec_safe(struct clocksource *cs, u64 start, u64 end)
{
	u64 delta = clocksource_delta(end, start, cs->mask);

	if (likely(delta < cs->max_cycles))
		return (delta * cs->mult) >> cs->shift;
	return mul_u64_u32_shr(delta, cs->mult, cs->shift);
}

void __clocksource_update_freq_scale(struct clocksource *cs, u32 scale, u32 freq)
{
	if (freq) {
		/* The longest time the counter runs before wrapping, in units
		 * of the scale; a 64-bit counter is kept to 10 minutes. */
		u64 sec = div_u64(div_u64(cs->mask, freq), scale);
		if (!sec)
			sec = 1;
		else if (sec > 600 && cs->mask > U32_MAX)
			sec = 600;
		clocks_calc_mult_shift(&cs->mult, &cs->shift, freq, NSEC_PER_SEC / scale,
				       static_cast<u32>(sec * scale));
	}

	if (scale && freq && !cs->uncertainty_margin) {
		cs->uncertainty_margin = NSEC_PER_SEC / (scale * freq);
		if (cs->uncertainty_margin < MIN_UNCERTAINTY_MARGIN)
			cs->uncertainty_margin = MIN_UNCERTAINTY_MARGIN;
	} else if (!cs->uncertainty_margin) {
		cs->uncertainty_margin = WATCHDOG_THRESHOLD;
	}
	WARN_ON_ONCE(cs->uncertainty_margin < MIN_UNCERTAINTY_MARGIN);

	/* NTP may change mult by up to 11 %: keep mult + maxadj within 32
	 * bits and maxadj below mult. */
	cs->maxadj = static_cast<u32>(static_cast<u64>(cs->mult) * 11 / 100);
	while (freq && ((static_cast<u64>(cs->mult) + cs->maxadj > U32_MAX) || cs->maxadj > cs->mult)) {
		cs->mult >>= 1;
		cs->shift--;
		cs->maxadj = static_cast<u32>(static_cast<u64>(cs->mult) * 11 / 100);
	}
	WARN_ONCE(static_cast<u64>(cs->mult) + cs->maxadj > U32_MAX,
		  "timekeeping: Clocksource %s might overflow on 11%% adjustment\n", cs->name);

	cs->max_idle_ns = clocks_calc_max_nsecs(cs->mult, cs->shift, cs->maxadj, cs->mask, &cs->max_cycles);
	pr_info("%s: mask: 0x%llx max_cycles: 0x%llx, max_idle_ns: %lld ns\n", cs->name, cs->mask,
		cs->max_cycles, static_cast<long long>(cs->max_idle_ns));
}

int __clocksource_register_scale(struct clocksource *cs, u32 scale, u32 freq)
{
	unsigned long flags;

	if (WARN_ON_ONCE(static_cast<unsigned int>(cs->id) >= CSID_MAX))
		cs->id = CSID_GENERIC;
	if (static_cast<unsigned int>(cs->vdso_clock_mode) >= VDSO_CLOCKMODE_MAX) {
		pr_warn("clocksource %s registered with invalid VDSO mode %d. Disabling VDSO support.\n",
			cs->name, cs->vdso_clock_mode);
		cs->vdso_clock_mode = VDSO_CLOCKMODE_NONE;
	}

	__clocksource_update_freq_scale(cs, scale, freq);

	mutex_lock(&clocksource_mutex);
	raw_spin_lock_irqsave(&watchdog_lock, flags);
	clocksource_enqueue(cs);
	clocksource_enqueue_watchdog(cs);
	raw_spin_unlock_irqrestore(&watchdog_lock, flags);

	clocksource_select();
	clocksource_select_watchdog(false);
	__clocksource_suspend_select(cs);
	mutex_unlock(&clocksource_mutex);
	return 0;
}

void clocksource_change_rating(struct clocksource *cs, int rating)
{
	unsigned long flags;

	mutex_lock(&clocksource_mutex);
	raw_spin_lock_irqsave(&watchdog_lock, flags);
	__clocksource_change_rating(cs, rating);
	raw_spin_unlock_irqrestore(&watchdog_lock, flags);

	clocksource_select();
	clocksource_select_watchdog(false);
	clocksource_suspend_select(false);
	mutex_unlock(&clocksource_mutex);
}

int clocksource_unregister(struct clocksource *cs)
{
	int ret = 0;

	mutex_lock(&clocksource_mutex);
	if (cs->list.next && !list_empty(&cs->list))
		ret = clocksource_unbind(cs);
	mutex_unlock(&clocksource_mutex);
	return ret;
}

void clocksource_mark_unstable(struct clocksource *cs)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&watchdog_lock, flags);
	if (!(cs->flags & CS_FLAG_UNSTABLE)) {
		if (cs->list.next && !list_empty(&cs->list) && (!cs->wd_list.next || list_empty(&cs->wd_list)))
			list_add(&cs->wd_list, &watchdog_list);
		__clocksource_unstable(cs);
	}
	raw_spin_unlock_irqrestore(&watchdog_lock, flags);
}

void clocksource_touch_watchdog(void)
{
	atomic_inc(&watchdog_reset_pending);
}

void clocksource_verify_percpu(struct clocksource *cs)
{
	if (verify_n_cpus == 0)
		return;
	cpumask_clear(&cpus_ahead);
	cpumask_clear(&cpus_behind);
	migrate_disable();

	/* The CPUs to compare with. */
	cpumask_clear(&cpus_chosen);
	int cur = raw_smp_processor_id();
	unsigned int online = num_online_cpus();
	if (verify_n_cpus < 0 || static_cast<unsigned int>(verify_n_cpus) >= online) {
		cpumask_copy(&cpus_chosen, cpu_online_mask);
	} else if (online > 1) {
		unsigned int cpu = cpumask_first(cpu_online_mask);
		if (static_cast<int>(cpu) == cur)
			cpu = cpumask_next(static_cast<int>(cpu), cpu_online_mask);
		if (cpu < nr_cpu_ids)
			cpumask_set_cpu(static_cast<int>(cpu), &cpus_chosen);
		int n = min(verify_n_cpus, static_cast<int>(num_possible_cpus()));
		for (int i = 1; i < n; i++) {
			cpu = prandom_u32_state(&verify_rnd) % nr_cpu_ids;
			cpu = cpumask_next(static_cast<int>(cpu) - 1, cpu_online_mask);
			if (cpu >= nr_cpu_ids)
				cpu = cpumask_first(cpu_online_mask);
			if (!WARN_ON_ONCE(cpu >= nr_cpu_ids))
				cpumask_set_cpu(static_cast<int>(cpu), &cpus_chosen);
		}
	}
	cpumask_clear_cpu(cur, &cpus_chosen);

	if (cpumask_empty(&cpus_chosen)) {
		migrate_enable();
		pr_warn("Not enough CPUs to check clocksource '%s'.\n", cs->name);
		return;
	}
	pr_info("Checking clocksource %s synchronization from CPU %d to CPUs %*pbl.\n", cs->name, cur,
		cpumask_pr_args(&cpus_chosen));

	s64 cs_nsec_max = 0, cs_nsec_min = S64_MAX;
	preempt_disable();
	int cpu;
	for_each_cpu(cpu, &cpus_chosen) {
		if (cpu == cur)
			continue;
		u64 csnow_begin = cs->read(cs);
		smp_call_function_single(cpu, [](void *arg) {
			struct clocksource *c = static_cast<struct clocksource *>(arg);
			csnow_mid = c->read(c);
		}, cs, 1);
		u64 csnow_end = cs->read(cs);
		s64 delta = static_cast<s64>((csnow_mid - csnow_begin) & cs->mask);
		if (delta < 0)
			cpumask_set_cpu(cpu, &cpus_behind);
		delta = static_cast<s64>((csnow_end - csnow_mid) & cs->mask);
		if (delta < 0)
			cpumask_set_cpu(cpu, &cpus_ahead);
		s64 cs_nsec = static_cast<s64>(cycles_to_nsec_safe(cs, csnow_begin, csnow_end));
		cs_nsec_max = max(cs_nsec_max, cs_nsec);
		cs_nsec_min = min(cs_nsec_min, cs_nsec);
	}
	preempt_enable();
	migrate_enable();
	if (!cpumask_empty(&cpus_ahead))
		pr_warn("        CPUs %*pbl ahead of CPU %d for clocksource %s.\n",
			cpumask_pr_args(&cpus_ahead), cur, cs->name);
	if (!cpumask_empty(&cpus_behind))
		pr_warn("        CPUs %*pbl behind CPU %d for clocksource %s.\n",
			cpumask_pr_args(&cpus_behind), cur, cs->name);
	if (!cpumask_empty(&cpus_ahead) || !cpumask_empty(&cpus_behind))
		pr_warn("        CPU %d check durations %lldns - %lldns for clocksource %s.\n", cur,
			cs_nsec_min, cs_nsec_max, cs->name);
}

void clocksource_suspend(void)
{
	struct clocksource *cs;
	list_for_each_entry_reverse(cs, &clocksource_list, list)
		if (cs->suspend)
			cs->suspend(cs);
}

void clocksource_resume(void)
{
	struct clocksource *cs;
	list_for_each_entry(cs, &clocksource_list, list)
		if (cs->resume)
			cs->resume(cs);
	clocksource_touch_watchdog();
}

void clocksource_start_suspend_timing(struct clocksource *cs, u64 start_cycles)
{
	if (!suspend_clocksource)
		return;
	/* Time keeping's own source is read already. */
	if (suspend_clocksource == cs) {
		suspend_start = start_cycles;
		return;
	}
	if (suspend_clocksource->enable && suspend_clocksource->enable(suspend_clocksource)) {
		pr_warn_once("Failed to enable the non-suspend-able clocksource.\n");
		return;
	}
	suspend_start = suspend_clocksource->read(suspend_clocksource);
}

u64 clocksource_stop_suspend_timing(struct clocksource *cs, u64 cycle_now)
{
	u64 now, nsec = 0;

	if (!suspend_clocksource)
		return 0;
	if (suspend_clocksource == cs)
		now = cycle_now;
	else
		now = suspend_clocksource->read(suspend_clocksource);
	if (now > suspend_start)
		nsec = cycles_to_nsec_safe(suspend_clocksource, suspend_start, now);
	if (suspend_clocksource != cs && suspend_clocksource->disable)
		suspend_clocksource->disable(suspend_clocksource);
	return nsec;
}

ssize_t sysfs_get_uname(const char *buf, char *dst, size_t cnt)
{
	size_t ret = cnt;

	if (!cnt || cnt >= sizeof(override_name))
		return -EINVAL;
	if (buf[cnt - 1] == '\n')
		cnt--;
	if (cnt > 0)
		memcpy(dst, buf, cnt);
	dst[cnt] = 0;
	return static_cast<ssize_t>(ret);
}

} // extern "C"
