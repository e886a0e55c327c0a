/*
 * The processor's Count/Compare pair as each CPU's clock-event device: a
 * write of Compare arms the next interrupt, and the interrupt hands over to
 * whatever handler the tick layer installed.
 */
#include <asm/cpu-features.h>
#include <asm/irq.h>
#include <asm/mipsregs.h>
#include <asm/time.h>
#include <asm/traps.h>
#include <vorix/clockchips.h>
#include <vorix/errno.h>
#include <vorix/interrupt.h>
#include <vorix/percpu.h>
#include <vorix/printk.h>
#include <vorix/smp.h>

namespace {

/* Not handled: the default until the performance-event layer installs its
 * overflow routine. */
int null_perf_irq(void)
{
	return 0;
}

} // namespace

extern "C" {
int (*perf_irq)(void) = null_perf_irq;
}

namespace {

DEFINE_PER_CPU(struct clock_event_device, mips_clockevent_device);
constinit int cp0_timer_irq_installed;

/* How long the pending bit is watched after a Compare write. */
constexpr unsigned int COMPARE_INT_SEEN_TICKS = 50;

/* After a Compare write, before Cause shows its effect. */
inline void back_to_back_c0_hazard()
{
	__asm__ __volatile__("sll $0, $0, 1\n\tsll $0, $0, 1\n\tsll $0, $0, 1\n\tsll $0, $0, 3" ::: "memory");
}

/* Count has not yet reached c + COMPARE_INT_SEEN_TICKS; wrap-safe, so a
 * measurement that straddles the counter's wrap watches as long as any
 * other. */
inline bool within_seen_ticks(u32 c)
{
	return static_cast<s32>(read_c0_count() - (c + COMPARE_INT_SEEN_TICKS)) < 0;
}

int mips_next_event(unsigned long delta, struct clock_event_device *)
{
	u32 cnt = read_c0_count() + static_cast<u32>(delta);

	write_c0_compare(cnt);
	/* The deadline passed while it was written. */
	return static_cast<s32>(read_c0_count() - cnt) >= 0 ? -ETIME : 0;
}

void mips_event_handler(struct clock_event_device *) {}

/* The timer interrupt is pending: Cause.TI from Release 2, else its line. */
bool c0_compare_int_pending(void)
{
	return (read_c0_cause() >> cp0_compare_irq_shift) & (1u << 8);
}

/* Keeps the four smallest of `sample` and `kept` in ascending order. */
void insert_sorted(unsigned int *kept, unsigned int n, unsigned int sample)
{
	unsigned int k;

	for (k = 0; k < n; k++)
		if (kept[k] > sample)
			break;
	if (k == n)
		return;
	for (unsigned int j = n - 1; j > k; j--)
		kept[j] = kept[j - 1];
	kept[k] = sample;
}

/* The smallest safe distance between Count and a new Compare: twice the
 * median of five 75th percentiles of the time a write takes, at least
 * 0x300 ticks. */
unsigned int calculate_min_delta(void)
{
	unsigned int cnt, i, j, k, l;
	unsigned int buf1[4], buf2[3];
	unsigned int min_delta;

	for (i = 0; i < 5; ++i) {
		for (j = 0; j < 5; ++j) {
			cnt = read_c0_count();
			write_c0_compare(cnt);
			cnt = read_c0_count() - cnt;

			/* The four smallest, ascending. */
			if (j == 0) {
				for (k = 0; k < 4; k++)
					buf1[k] = ~0u;
			}
			insert_sorted(buf1, 4, cnt);
		}
		/* buf1[3] is this series' 75th percentile; the three smallest
		 * of them, ascending. */
		if (i == 0) {
			for (l = 0; l < 3; l++)
				buf2[l] = ~0u;
		}
		insert_sorted(buf2, 3, buf1[3]);
	}

	min_delta = 2 * buf2[2];
	return min_delta < 0x300 ? 0x300 : min_delta;
}

irqreturn_t c0_compare_interrupt(int, void *)
{
	const bool r2 = cpu_has_mips_r2_r6;
	struct clock_event_device *cd;

	/* The counters may share the line; before Release 2 nothing tells
	 * which raised it. */
	if (cp0_perfcount_irq < 0 && perf_irq() == 1 && !r2)
		return IRQ_HANDLED;

	if (!r2 || (read_c0_cause() & (1u << 30))) {
		/* Writing Compare acknowledges the interrupt. */
		write_c0_compare(read_c0_compare());
		cd = this_cpu_ptr(&mips_clockevent_device);
		cd->event_handler(cd);
		return IRQ_HANDLED;
	}
	return IRQ_NONE;
}

/* Moves Compare just behind Count: the pending timer interrupt must clear
 * within COMPARE_INT_SEEN_TICKS. */
bool compare_write_clears_pending(void)
{
	u32 cnt = read_c0_count();

	write_c0_compare(cnt - 1);
	back_to_back_c0_hazard();
	while (within_seen_ticks(cnt))
		if (!c0_compare_int_pending())
			break;
	return !c0_compare_int_pending();
}

} // namespace

extern "C" {

__weak int get_c0_compare_int(void)
{
	return MIPS_CPU_IRQ_BASE + cp0_compare_irq;
}

int c0_compare_int_usable(void)
{
	unsigned int delta;
	u32 cnt;

	/* A pending interrupt must clear when Compare moves behind Count. */
	if (c0_compare_int_pending() && !compare_write_clears_pending())
		return 0;

	/* A target still ahead when the write is done ... */
	for (delta = 0x10; delta <= 0x400000; delta <<= 1) {
		cnt = read_c0_count();
		cnt += delta;
		write_c0_compare(cnt);
		back_to_back_c0_hazard();
		if (static_cast<s32>(read_c0_count() - cnt) < 0)
			break;
	}

	/* ... must raise the interrupt once Count passes it ... */
	while (static_cast<s32>(read_c0_count() - cnt) <= 0)
		;
	while (within_seen_ticks(cnt))
		if (c0_compare_int_pending())
			break;
	if (!c0_compare_int_pending())
		return 0;

	/* ... and a Compare write must clear it. */
	return compare_write_clears_pending() ? 1 : 0;
}

int r4k_clockevent_init(void)
{
	unsigned int cpu = static_cast<unsigned int>(smp_processor_id());
	struct clock_event_device *cd;
	unsigned int irq, min_delta;

	if (!mips_hpt_frequency)
		return -ENXIO;
	if (!c0_compare_int_usable())
		return -ENXIO;

	cd = &per_cpu(mips_clockevent_device, cpu);
	cd->name = "MIPS";
	cd->features = CE_FEAT_ONESHOT | CE_FEAT_C3STOP | CE_FEAT_PERCPU;
	min_delta = calculate_min_delta();
	cd->rating = 300;
	cd->irq = get_c0_compare_int();
	cd->cpumask = cpumask_of(cpu);
	cd->set_next_event = mips_next_event;
	cd->event_handler = mips_event_handler;

	clockevents_config_and_register(cd, mips_hpt_frequency, min_delta, 0x7fffffff);

	/* One handler serves every CPU's timer. */
	if (cp0_timer_irq_installed)
		return 0;
	cp0_timer_irq_installed = 1;

	irq = static_cast<unsigned int>(get_c0_compare_int());
	if (request_irq(irq, c0_compare_interrupt, IRQRF_PERCPU | IRQRF_TIMER | IRQRF_SHARED, "timer",
			reinterpret_cast<void *>(c0_compare_interrupt)))
		pr_err("Failed to request irq %d (timer)\n", irq);
	return 0;
}

} // extern "C"

static_assert((IRQRF_PERCPU | IRQRF_TIMER | IRQRF_SHARED) == 0x14680);
