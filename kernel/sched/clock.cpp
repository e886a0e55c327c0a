/*
 * The scheduler's per-CPU clock: the system-wide scheduler clock behind a
 * start-up gate, so run-queue clocks stand still until the clock has been
 * started instead of following one that is not set up.
 */
#include <limits.h>
#include <vorix/atomic.h>
#include <vorix/init.h>
#include <vorix/irqflags.h>
#include <vorix/sched/clock.h>

namespace {

/* On while positive; only sched_clock_init changes it. */
constinit atomic_t sched_clock_running = ATOMIC_INIT(0);

} // namespace

extern "C" {

u64 sched_clock_cpu(int)
{
	/* Every CPU reads the same clock. */
	if (atomic_read(&sched_clock_running) <= 0)
		return 0;
	return sched_clock();
}

void __init sched_clock_init(void)
{
	int v = atomic_read(&sched_clock_running);

	/* An increment that never goes past the largest count. */
	while (v >= 0 && v != INT_MAX) {
		int old = atomic_cmpxchg(&sched_clock_running, v, v + 1);
		if (old == v)
			break;
		v = old;
	}

	local_irq_disable();
	generic_sched_clock_init();
	local_irq_enable();
}

} // extern "C"
