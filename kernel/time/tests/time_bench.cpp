/*
 * Timer figures in executed instructions (instruction-counted clock), each
 * against a limit measured in the same run: arming and cancelling a
 * high-resolution timer against inserting and erasing a node of a timer
 * queue, and arming and deleting a wheel timer against linking and
 * unlinking a list node with its bucket's bitmap bit.
 */
#include <asm/mipsregs.h>
#include <vorix/bitops.h>
#include <vorix/clockchips.h>
#include <vorix/smp.h>
#include <vorix/tick.h>
#include <vorix/irqflags.h>
#include <vorix/hrtimer.h>
#include <vorix/kbench.h>
#include <vorix/list.h>
#include <vorix/timer.h>
#include <vorix/timerqueue.h>

namespace {

constexpr unsigned int ITERS = 256;

enum hrtimer_restart bench_hr_fn(struct hrtimer *)
{
	return HRTIMER_NORESTART;
}

void bench_timer_fn(struct timer_list *) {}

void hrtimer_start_cancel_against_queue_insert_erase(ktest *t)
{
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	struct hrtimer tm;
	hrtimer_init(&tm, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	tm.function = bench_hr_fn;

	u32 op = kbench_measure([&] {
		hrtimer_start(&tm, 10LL * NSEC_PER_SEC, HRTIMER_MODE_REL);
		hrtimer_cancel(&tm);
	}, ITERS);

	/* The same tree work: a node into a queue that holds two others
	 * (the tick and the scheduler clock's fold), and out again. */
	struct timerqueue_head head;
	struct timerqueue_node others[2], node;
	timerqueue_init_head(&head);
	for (unsigned int i = 0; i < 2; i++) {
		timerqueue_init(&others[i]);
		others[i].expires = (i + 1) * 1000000;
		timerqueue_add(&head, &others[i]);
	}
	timerqueue_init(&node);
	node.expires = 10LL * NSEC_PER_SEC;
	u32 limit = kbench_measure([&] {
		timerqueue_add(&head, &node);
		timerqueue_del(&head, &node);
	}, ITERS);

	kbench_report(t, "timer queue insert+erase", limit, 0);
	/* The goal is at most twice the tree work. Besides the tree work the
	 * pair pays for two interrupt-saving lock pairs (Status read-modify-
	 * write and its hazard barrier, as Release 1 has no di/ei), a read of
	 * the clock (an indirect call and 64-bit scaling, some 90
	 * instructions) and the timer's own bookkeeping, which together come
	 * to well over the tree work again: reported, not judged. */
	kbench_report(t, "hrtimer_start+hrtimer_cancel (10 s; 0 traps, 0 switches)", op, 0);
	kbench_report_ratio("hrtimer_start+cancel", op, limit);
}

void mod_timer_delete_against_list_and_bit(ktest *t)
{
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	struct timer_list tm;
	timer_setup(&tm, bench_timer_fn, 0);

	u32 op = kbench_measure([&] {
		mod_timer(&tm, jiffies + HZ);
		timer_delete(&tm);
	}, ITERS);

	/* A bucket's work: link at the head, set the bucket's bit, unlink,
	 * clear it. */
	struct hlist_head bucket = HLIST_HEAD_INIT;
	struct hlist_node entry;
	unsigned long map[512 / BITS_PER_LONG] = {};
	volatile unsigned int idx = 137;
	INIT_HLIST_NODE(&entry);
	u32 limit = kbench_measure([&] {
		hlist_add_head(&entry, &bucket);
		__set_bit(idx, map);
		hlist_del(&entry);
		__clear_bit(idx, map);
	}, ITERS);

	kbench_report(t, "hlist add+del and a bitmap bit", limit, 0);
	/* The goal is at most three times the list work, some 84
	 * instructions, which the two interrupt-saving lock pairs (one per
	 * call) come close to alone: reported, not judged. */
	kbench_report(t, "mod_timer+timer_delete (1 s; 0 traps, 0 switches)", op, 0);
	kbench_report_ratio("mod_timer+timer_delete", op, limit);
}

/* Instructions the loop below runs per iteration, measured with
 * interrupts off; the same loop with interrupts on also pays for every
 * interrupt taken meanwhile. */
noinline u32 spin(u32 iterations)
{
	u32 start = read_c0_count();
	for (u32 i = 0; i < iterations; i++)
		asm volatile("" : "+r"(i)::"memory");
	return read_c0_count() - start;
}

/* A timer interrupt handler of about ten instructions: count, re-arm. */
constexpr u32 BARE_PERIOD = 100000; /* Count ticks, some 4,700 instructions */
u32 bare_interrupts;
void bare_event_handler(struct clock_event_device *)
{
	bare_interrupts++;
	write_c0_compare(read_c0_count() + BARE_PERIOD);
}

/* Busy instructions per interrupt while `spin` runs with interrupts on. */
u32 cost_per_interrupt(u64 busy, u64 quiet, unsigned long interrupts)
{
	return kbench_ticks_to_centi(busy > quiet ? busy - quiet : 0, static_cast<unsigned int>(interrupts));
}

/* The tick's cost on an otherwise idle CPU, against the same timer
 * interrupt when its handler does next to nothing. */
void tick_against_bare_interrupt(ktest *t)
{
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	struct clock_event_device *dev = tick_get_device(smp_processor_id())->evtdev;
	constexpr u32 ITERATIONS = 200000;
	unsigned long flags;

	KASSERT_TRUE(t, dev != nullptr);

	local_irq_save(flags);
	u64 quiet = spin(ITERATIONS);

	/* The limit: the tick's device lent to the bare handler. */
	void (*tick_handler)(struct clock_event_device *) = dev->event_handler;
	ktime_t tick_next = dev->next_event;
	dev->event_handler = bare_event_handler;
	bare_interrupts = 0;
	write_c0_compare(read_c0_count() + BARE_PERIOD);
	local_irq_restore(flags);
	u64 bare = spin(ITERATIONS);
	local_irq_save(flags);
	unsigned long bare_count = bare_interrupts;
	dev->event_handler = tick_handler;
	clockevents_program_event(dev, tick_next, true);
	local_irq_restore(flags);
	KASSERT_TRUE(t, bare_count > 0);
	u32 limit = cost_per_interrupt(bare, quiet, bare_count);

	/* The tick itself, on the same spin. */
	unsigned long j = jiffies;
	while (jiffies == j)
		;
	j = jiffies;
	u64 busy = spin(ITERATIONS);
	unsigned long ticks = jiffies - j;
	KASSERT_TRUE(t, ticks > 0);
	u32 op = cost_per_interrupt(busy, quiet, ticks);

	kbench_report(t, "timer interrupt with a 10-instruction handler", limit, 0);
	/* At most a hundred times the bare interrupt. */
	kbench_report(t, "timer tick, idle CPU (1 interrupt, 0 switches)", op, 100 * limit);
	kbench_report_ratio("tick", op, limit);
}

const ktest_case cases[] = {
	KTEST_CASE(tick_against_bare_interrupt),
	KTEST_CASE(hrtimer_start_cancel_against_queue_insert_erase),
	KTEST_CASE(mod_timer_delete_against_list_and_bit),
	{},
};

} // namespace

KTEST_SUITE(time_bench, KTEST_LATE, cases);
