/*
 * Work-queue benchmarks under the instruction-counted clock: a work item on
 * an idle queue, from queueing until its completion wakes the queuer,
 * against the same round trip with a kernel thread woken to complete and
 * sleep again. Each figure is the shortest of its samples: the road with no
 * tick in between.
 */
#include <vorix/completion.h>
#include <vorix/init.h>
#include <vorix/kbench.h>
#include <vorix/kthread.h>
#include <vorix/ktest.h>
#include <vorix/printk.h>
#include <vorix/sched.h>
#include <vorix/string.h>
#include <vorix/workqueue.h>

namespace {

constexpr unsigned int SAMPLES = 32;

struct completion item_done;
struct completion thread_go;
struct completion thread_done;

void bench_item_fn(struct work_struct *)
{
	complete(&item_done);
}

int bench_thread_fn(void *)
{
	while (!kthread_should_stop()) {
		if (wait_for_completion_interruptible(&thread_go))
			continue;
		complete(&thread_done);
	}
	return 0;
}

/* The shortest of SAMPLES runs of `round`, in Count ticks. */
template <typename F>
u32 shortest(F &&round)
{
	u32 best = ~0u;
	for (unsigned int i = 0; i < SAMPLES + 1; i++) {
		u32 start = read_c0_count();
		round();
		u32 ticks = read_c0_count() - start;
		/* The first run warms caches and makes the worker. */
		if (i && ticks < best)
			best = ticks;
	}
	return best;
}

void a_work_item_against_a_woken_thread(ktest *t)
{
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	/* Its samples switch tasks: in a boot of every suite, what earlier
	 * suites left running shifts them. */
	KTEST_SKIP_UNLESS(t, strstr(boot_command_line, "ktest=workqueue_bench"),
			  "runs only when chosen by name (ktest=workqueue_bench)");
	init_completion(&item_done);
	init_completion(&thread_go);
	init_completion(&thread_done);

	/* The limit: wake a thread that completes and sleeps again. */
	struct task_struct *tsk = kthread_run(bench_thread_fn, nullptr, "wq_bench");
	KASSERT_TRUE(t, !IS_ERR(tsk));
	u32 limit_ticks = shortest([] {
		complete(&thread_go);
		wait_for_completion(&thread_done);
	});
	kthread_stop(tsk);

	DECLARE_WORK(item, bench_item_fn);
	flush_workqueue(system_wq);
	u32 op_ticks = shortest([&] {
		queue_work(system_wq, &item);
		wait_for_completion(&item_done);
	});
	flush_work(&item);

	u32 op = kbench_ticks_to_centi(op_ticks, 1);
	u32 limit = kbench_ticks_to_centi(limit_ticks, 1);
	kbench_report(t, "kernel thread woken to complete a completion, until the waker runs", limit, 0);
	kbench_report(t, "work item on an idle queue completing a completion, until the queuer runs", op, 0);
	pr_info("# bench goal work_item_idle_queue: at most 1.50 times the limit\n");
	kbench_report_ratio("work_item_idle_queue", op, limit);
}

const ktest_case cases[] = {
	KTEST_CASE(a_work_item_against_a_woken_thread),
	{},
};

} // namespace

KTEST_SUITE(workqueue_bench, KTEST_LATE, cases);
