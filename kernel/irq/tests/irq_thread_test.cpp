/*
 * Interrupt threads on test lines: creation, naming and policy, the
 * one-shot protocol that keeps a line masked until its thread is done,
 * waiting for threads, waking a thread by its device, and forced threading
 * ("threadirqs").
 */
#include <vorix/completion.h>
#include <vorix/jiffies.h>
#include <vorix/kthread.h>
#include <vorix/timer.h>
#include <vorix/ktest.h>
#include <vorix/sched.h>
#include <vorix/sprintf.h>

#include "../internals.h"
#include "irq_test_chip.h"

using namespace irq_test;

namespace {

/* What the thread handler of a case saw. */
struct thread_dev {
	unsigned int runs;
	struct task_struct *ran_in;
	bool in_hardirq;
	bool irqs_off;
	bool bh_off;
	irqreturn_t ret;
	struct completion *started; /* completed at each run's start, or null */
	struct completion *release; /* each run waits for it, or null */
};

irqreturn_t thread_handler(int, void *dev_id)
{
	auto *dev = static_cast<thread_dev *>(dev_id);
	dev->runs++;
	dev->ran_in = current;
	dev->in_hardirq = in_hardirq();
	dev->irqs_off = irqs_disabled();
	dev->bh_off = softirq_count() & SOFTIRQ_DISABLE_OFFSET;
	if (dev->started)
		complete(dev->started);
	if (dev->release)
		wait_for_completion(dev->release);
	return dev->ret;
}

irqreturn_t wake_the_thread(int, void *)
{
	return IRQ_WAKE_THREAD;
}

irqreturn_t claim_it(int, void *)
{
	return IRQ_HANDLED;
}

thread_dev make_dev(irqreturn_t ret)
{
	thread_dev d = {};
	d.ret = ret;
	return d;
}

struct irqaction *action_of(const test_line &line)
{
	return line.desc()->action;
}

void a_threaded_request_gets_a_named_thread(ktest *t)
{
	struct irq_chip chip = rec_chip_template();
	test_line line(&chip, handle_level_irq);
	KASSERT_TRUE(t, line.ok());
	thread_dev dev = make_dev(IRQ_HANDLED);
	/* One-shot: never force-threaded, so "threadirqs" changes nothing. */
	KASSERT_EQ(t, request_threaded_irq(line.irq(), wake_the_thread, thread_handler, IRQRF_ONESHOT, "tdev", &dev),
		   0);

	struct irqaction *action = action_of(line);
	KASSERT_TRUE(t, action->thread != nullptr);
	char name[32];
	snprintf(name, sizeof(name), "irq/%u-tdev", line.irq());
	KEXPECT_STREQ(t, action->thread->comm, name);
	/* Ready before the request returned. */
	KEXPECT_TRUE(t, test_bit(IRQTF_READY, &action->thread_flags));

	line.fire();
	synchronize_irq(line.irq());
	KEXPECT_EQ(t, dev.runs, 1u);
	KEXPECT_TRUE(t, dev.ran_in == action->thread);
	KEXPECT_FALSE(t, dev.in_hardirq);
	KEXPECT_FALSE(t, dev.irqs_off);
	KEXPECT_EQ(t, atomic_read(&line.desc()->threads_active), 0);
	KEXPECT_EQ(t, atomic_read(&line.desc()->threads_handled), 1);

	/* Freed: the thread is stopped and released. */
	free_irq(line.irq(), &dev);
	KEXPECT_TRUE(t, line.desc()->action == nullptr);
}

void a_one_shot_line_stays_masked_until_its_thread_is_done(ktest *t)
{
	struct irq_chip chip = rec_chip_template();
	test_line line(&chip, handle_level_irq);
	KASSERT_TRUE(t, line.ok());
	struct completion started, release;
	init_completion(&started);
	init_completion(&release);
	thread_dev dev = make_dev(IRQ_HANDLED);
	dev.started = &started;
	dev.release = &release;
	KASSERT_EQ(t, request_threaded_irq(line.irq(), nullptr, thread_handler, IRQRF_ONESHOT, "oneshot", &dev),
		   0);
	struct irq_desc *desc = line.desc();
	KEXPECT_TRUE(t, desc->istate & IRQS_ONESHOT);

	rec_reset();
	line.fire();
	KASSERT_TRUE(t, wait_for_completion_timeout(&started, HZ) != 0);
	/* Masked and acknowledged by the flow, not unmasked after the hard part. */
	expect_log(t, "hard part of a one-shot event", {EV_MASK, EV_ACK});
	KEXPECT_TRUE(t, irqd_irq_masked(&desc->irq_data));
	KEXPECT_EQ(t, desc->threads_oneshot, action_of(line)->thread_mask);
	/* The thread is busy: synchronize_hardirq reports it. */
	KEXPECT_FALSE(t, synchronize_hardirq(line.irq()));

	/* Woken again before it finished: one more run, still masked. */
	rec_reset();
	line.fire();
	expect_log(t, "an event while the thread runs: acknowledged, still masked", {EV_ACK});

	rec_reset();
	complete_all(&release);
	synchronize_irq(line.irq());
	KEXPECT_EQ(t, dev.runs, 2u);
	KEXPECT_FALSE(t, irqd_irq_masked(&desc->irq_data));
	KEXPECT_EQ(t, desc->threads_oneshot, 0ul);
	expect_log(t, "unmasked once, after the last run", {EV_UNMASK});
	KEXPECT_TRUE(t, synchronize_hardirq(line.irq()));
}

void irq_wake_thread_finds_the_action_by_its_device(ktest *t)
{
	struct irq_chip chip = rec_chip_template();
	test_line line(&chip, handle_level_irq);
	KASSERT_TRUE(t, line.ok());
	thread_dev a = make_dev(IRQ_HANDLED), b = make_dev(IRQ_HANDLED);
	const unsigned long flags = IRQRF_SHARED | IRQRF_ONESHOT;
	KASSERT_EQ(t, request_threaded_irq(line.irq(), claim_it, thread_handler, flags, "a", &a), 0);
	KASSERT_EQ(t, request_threaded_irq(line.irq(), claim_it, thread_handler, flags, "b", &b), 0);

	irq_wake_thread(line.irq(), &b);
	synchronize_irq(line.irq());
	KEXPECT_EQ(t, a.runs, 0u);
	KEXPECT_EQ(t, b.runs, 1u);
	KEXPECT_TRUE(t, b.ran_in == action_of(line)->next->thread);

	int nobody;
	irq_wake_thread(line.irq(), &nobody);
	synchronize_irq(line.irq());
	KEXPECT_EQ(t, a.runs + b.runs, 1u);
}

/* Forced threading on for one request and its events. */
class forced_threading {
public:
	forced_threading() : saved_(force_irqthreads_key) { WRITE_ONCE(force_irqthreads_key, 1); }
	~forced_threading() { WRITE_ONCE(force_irqthreads_key, saved_); }
	forced_threading(const forced_threading &) = delete;
	forced_threading &operator=(const forced_threading &) = delete;

private:
	int saved_;
};

/* The two handlers of a forced-threading case, each with its record (a
 * secondary shares the action's dev_id). */
constinit thread_dev forced_hard_rec = {}, forced_second_rec = {};

irqreturn_t forced_hard(int irq, void *)
{
	return thread_handler(irq, &forced_hard_rec);
}

irqreturn_t forced_second(int irq, void *)
{
	return thread_handler(irq, &forced_second_rec);
}

void forced_threading_moves_hard_handlers_into_threads(ktest *t)
{
	static const struct {
		const char *what;
		unsigned long flags;
		bool with_thread_fn;
		bool threaded;  /* the hard handler moved into a thread */
	} cases[] = {
		{"plain handler", 0, false, true},
		{"both handlers", 0, true, true},
		{"no thread wanted", IRQRF_NO_THREAD, false, false},
		{"one-shot already", IRQRF_ONESHOT, false, false},
	};
	for (const auto &c : cases) {
		struct irq_chip chip = rec_chip_template();
		test_line line(&chip, handle_level_irq);
		KASSERT_TRUE(t, line.ok());
		/* The hard handler wakes the thread handler when there is one. */
		forced_hard_rec = make_dev(c.with_thread_fn ? IRQ_WAKE_THREAD : IRQ_HANDLED);
		forced_second_rec = make_dev(IRQ_HANDLED);
		int dev;

		forced_threading forced;
		int ret = request_threaded_irq(line.irq(), forced_hard, c.with_thread_fn ? forced_second : nullptr,
					       c.flags, "fth", &dev);
		if (ret) {
			ktest_fail(t, __FILE__, __LINE__, "%s: request failed: %d", c.what, ret);
			continue;
		}
		struct irqaction *action = action_of(line);
		char name[32], sname[32];
		snprintf(name, sizeof(name), "irq/%u-fth", line.irq());
		snprintf(sname, sizeof(sname), "irq/%u-s-fth", line.irq());
		bool ok = (action->thread != nullptr) == c.threaded &&
			  (action->secondary != nullptr) == (c.threaded && c.with_thread_fn) &&
			  test_bit(IRQTF_FORCED_THREAD, &action->thread_flags) == c.threaded;
		if (c.threaded)
			ok = ok && !strcmp(action->thread->comm, name) && (action->flags & IRQRF_ONESHOT);
		if (c.threaded && c.with_thread_fn && (!action->secondary->thread ||
						       strcmp(action->secondary->thread->comm, sname))) {
			ktest_fail(t, __FILE__, __LINE__, "%s: no thread \"%s\"", c.what, sname);
			ok = false;
		}

		line.fire();
		/* The first thread's run wakes the second before it ends. */
		synchronize_irq(line.irq());
		synchronize_irq(line.irq());
		ok = ok && forced_hard_rec.runs == 1 && forced_second_rec.runs == (c.with_thread_fn ? 1u : 0u);
		if (c.threaded) {
			/* In the thread, but as a hard handler expects it. */
			ok = ok && forced_hard_rec.ran_in == action->thread && forced_hard_rec.irqs_off &&
			     forced_hard_rec.bh_off && !forced_hard_rec.in_hardirq;
		} else {
			ok = ok && forced_hard_rec.in_hardirq;
		}
		if (c.threaded && c.with_thread_fn && (forced_second_rec.ran_in != action->secondary->thread ||
						       forced_second_rec.irqs_off)) {
			ktest_fail(t, __FILE__, __LINE__, "%s: the thread handler ran in %s, interrupts off %d", c.what,
				   forced_second_rec.ran_in ? forced_second_rec.ran_in->comm : "-",
				   forced_second_rec.irqs_off);
			ok = false;
		}
		if (!ok)
			ktest_fail(t, __FILE__, __LINE__,
				   "%s: thread %p secondary %p runs %u/%u hardirq %d irqs_off %d bh_off %d", c.what,
				   action->thread, action->secondary, forced_hard_rec.runs, forced_second_rec.runs,
				   forced_hard_rec.in_hardirq, forced_hard_rec.irqs_off, forced_hard_rec.bh_off);
	}
}

irqreturn_t dying_handler(int, void *)
{
	kthread_exit(0);
}

/* A thread that dies in its handler: the exit reports it, does not leave
 * a one-shot line masked, and does not leave synchronize_irq waiting. */
void a_dying_thread_is_reported_and_unmasks_its_line(ktest *t)
{
	struct irq_chip chip = rec_chip_template();
	test_line line(&chip, handle_level_irq);
	KASSERT_TRUE(t, line.ok());
	int dev;
	KASSERT_EQ(t, request_threaded_irq(line.irq(), nullptr, dying_handler, IRQRF_ONESHOT, "dying", &dev), 0);
	struct irq_desc *desc = line.desc();
	struct task_struct *tsk = action_of(line)->thread;
	char msg[96];
	snprintf(msg, sizeof(msg), "genirq: exiting task \"irq/%u-dying\" (%d) is an active IRQ thread (irq %u)",
		 line.irq(), tsk->pid, line.irq());

	u64 mark = ktest_log_mark();
	line.fire();
	/* The run that died is never finished: wait for the exit instead. */
	unsigned long deadline = jiffies + HZ;
	while (!READ_ONCE(tsk->exit_state) && time_before(jiffies, deadline))
		schedule_timeout_uninterruptible(1);
	KEXPECT_TRUE(t, READ_ONCE(tsk->exit_state) != 0);
	KEXPECT_EQ(t, ktest_logged_since(mark, msg), 1);
	KEXPECT_FALSE(t, irqd_irq_masked(&desc->irq_data));
	KEXPECT_EQ(t, desc->threads_oneshot, 0ul);
	/* The run that never ended no longer counts: waiting returns. */
	KEXPECT_EQ(t, atomic_read(&desc->threads_active), 0);
	synchronize_irq(line.irq());
}

void threadirqs_on_the_command_line_forces_threading(ktest *t)
{
	KTEST_SKIP_UNLESS(t, force_irqthreads(), "needs \"threadirqs\" on the command line");
	struct irq_chip chip = rec_chip_template();
	test_line line(&chip, handle_level_irq);
	KASSERT_TRUE(t, line.ok());
	forced_hard_rec = make_dev(IRQ_HANDLED);
	int dev;
	KASSERT_EQ(t, request_irq(line.irq(), forced_hard, 0, "plain", &dev), 0);
	struct irqaction *action = action_of(line);
	KASSERT_TRUE(t, action->thread != nullptr);
	KEXPECT_TRUE(t, action->flags & IRQRF_ONESHOT);
	line.fire();
	synchronize_irq(line.irq());
	KEXPECT_EQ(t, forced_hard_rec.runs, 1u);
	KEXPECT_TRUE(t, forced_hard_rec.ran_in == action->thread);
	KEXPECT_FALSE(t, irqd_irq_masked(&line.desc()->irq_data));
}

const ktest_case cases[] = {
	KTEST_CASE(a_threaded_request_gets_a_named_thread),
	KTEST_CASE(a_one_shot_line_stays_masked_until_its_thread_is_done),
	KTEST_CASE(irq_wake_thread_finds_the_action_by_its_device),
	KTEST_CASE(forced_threading_moves_hard_handlers_into_threads),
	KTEST_CASE(a_dying_thread_is_reported_and_unmasks_its_line),
	KTEST_CASE(threadirqs_on_the_command_line_forces_threading),
	{},
};

} // namespace

KTEST_SUITE(irq_thread, KTEST_LATE, cases);
