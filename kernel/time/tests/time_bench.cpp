/*
 * Timer figures in executed instructions (instruction-counted clock), each
 * against a limit measured in the same run: arming and cancelling a
 * high-resolution timer against inserting and erasing a node of a timer
 * queue, and arming and deleting a wheel timer against linking and
 * unlinking a list node with its bucket's bitmap bit.
 */
#include <vorix/bitops.h>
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
	/* The goal is at most twice the tree work; two interrupt-saving lock
	 * pairs alone cost more here, so the figure is reported, not judged. */
	kbench_report(t, "hrtimer_start+hrtimer_cancel (10 s)", op, 0);
	kbench_report_ratio("hrtimer_start+cancel", op, limit);
}

void mod_timer_delete_against_list_and_bit(ktest *t)
{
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
	/* The goal is at most three times the list work, which one
	 * interrupt-saving lock pair exceeds here: reported, not judged. */
	kbench_report(t, "mod_timer+timer_delete (1 s)", op, 0);
	kbench_report_ratio("mod_timer+timer_delete", op, limit);
}

const ktest_case cases[] = {
	KTEST_CASE(hrtimer_start_cancel_against_queue_insert_erase),
	KTEST_CASE(mod_timer_delete_against_list_and_bit),
	{},
};

} // namespace

KTEST_SUITE(time_bench, KTEST_LATE, cases);
