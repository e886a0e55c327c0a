/*
 * Spurious-interrupt detection on test lines: the window of 100,000 events
 * and its limit of 99,900 unclaimed ones, the 100 ms reset, the deferred
 * check of thread-only lines, the budget of bogus reports, misrouted
 * polling with "irqfixup" and "irqpoll", and "noirqdebug".
 */
#include <vorix/jiffies.h>
#include <vorix/ktest.h>
#include <vorix/sprintf.h>

#include "../internals.h"
#include "irq_test_chip.h"

using namespace irq_test;

namespace {

constexpr counting_dev unclaiming = {0, IRQ_NONE, nullptr, 0};
constexpr counting_dev claiming = {0, IRQ_HANDLED, nullptr, 0};

/* A window about to close: the next event is its 100,000th, with
 * `unhandled` unclaimed ones before it. */
void near_window_end(struct irq_desc *desc, unsigned int unhandled)
{
	desc->irq_count = 100000 - 1;
	desc->irqs_unhandled = unhandled;
	/* Far ahead: however slowly the host runs, no 100 ms gap resets it. */
	desc->last_unhandled = jiffies + 1000 * HZ;
}

void the_window_disables_above_99900_unclaimed(ktest *t)
{
	static const struct {
		unsigned int before; /* unclaimed ones before the last event */
		bool disabled;
	} cases[] = {
		{99899, false}, /* 99,900 in the window */
		{99900, true},  /* 99,901 */
	};
	for (const auto &c : cases) {
		struct irq_chip chip = rec_chip_template();
		test_line line(&chip, handle_level_irq);
		KASSERT_TRUE(t, line.ok());
		counting_dev dev = unclaiming;
		KASSERT_EQ(t, request_irq(line.irq(), counting_handler, 0, "storm", &dev), 0);
		struct irq_desc *desc = line.desc();

		near_window_end(desc, c.before);
		u64 mark = ktest_log_mark();
		line.fire();

		char nobody[64], disabling[32];
		snprintf(nobody, sizeof(nobody), "irq %u: nobody cared (try booting with the \"irqpoll\" option)",
			 line.irq());
		snprintf(disabling, sizeof(disabling), "Disabling IRQ #%u", line.irq());
		KEXPECT_EQ(t, desc->irq_count, 0u);
		KEXPECT_EQ(t, desc->irqs_unhandled, 0u);
		KEXPECT_EQ(t, !!(desc->istate & IRQS_SPURIOUS_DISABLED), c.disabled);
		KEXPECT_EQ(t, irqd_irq_disabled(&desc->irq_data), c.disabled);
		KEXPECT_EQ(t, desc->depth, c.disabled ? 1u : 0u);
		KEXPECT_EQ(t, ktest_logged_since(mark, nobody), c.disabled ? 1 : 0);
		KEXPECT_EQ(t, ktest_logged_since(mark, disabling), c.disabled ? 1 : 0);
		if (c.disabled) {
			KEXPECT_EQ(t, ktest_logged_since(mark, "Call Trace:"), 1);
			KEXPECT_EQ(t, ktest_logged_since(mark, "handlers:"), 1);
			KEXPECT_EQ(t, ktest_logged_since(mark, "] counting_handler"), 1);
			/* Disabled for good: further events do not reach the handler. */
			unsigned int calls = dev.calls;
			line.fire();
			KEXPECT_EQ(t, dev.calls, calls);
		}
	}
}

void unclaimed_events_far_apart_keep_the_count_at_one(ktest *t)
{
	static const struct {
		long ago;            /* jiffies since the last unclaimed event */
		unsigned int before; /* irqs_unhandled before */
		unsigned int after;
	} cases[] = {
		{0, 5000, 5001},
		{HZ / 10, 5000, 5001}, /* exactly 100 ms: still the same storm */
		{HZ / 10 + 1, 5000, 1},
		{10 * HZ, 99000, 1},
	};
	for (const auto &c : cases) {
		struct irq_chip chip = rec_chip_template();
		test_line line(&chip, handle_level_irq);
		KASSERT_TRUE(t, line.ok());
		counting_dev dev = unclaiming;
		KASSERT_EQ(t, request_irq(line.irq(), counting_handler, 0, "slow", &dev), 0);
		struct irq_desc *desc = line.desc();

		unsigned long flags;
		local_irq_save(flags); /* no tick between the set-up and the event */
		desc->irqs_unhandled = c.before;
		desc->last_unhandled = jiffies - c.ago;
		line.fire();
		local_irq_restore(flags);
		KEXPECT_EQ(t, desc->irqs_unhandled, c.after);
		KEXPECT_EQ(t, desc->irq_count, 1u);
	}
}

void handled_events_are_not_counted(ktest *t)
{
	struct irq_chip chip = rec_chip_template();
	test_line line(&chip, handle_level_irq);
	KASSERT_TRUE(t, line.ok());
	counting_dev dev = claiming;
	KASSERT_EQ(t, request_irq(line.irq(), counting_handler, 0, "healthy", &dev), 0);

	for (int i = 0; i < 10; i++)
		line.fire();
	KEXPECT_EQ(t, dev.calls, 10u);
	KEXPECT_EQ(t, line.desc()->irq_count, 0u);
	KEXPECT_EQ(t, line.desc()->irqs_unhandled, 0u);
}

/* A thread-only line: whether its threads handled an event is known at
 * the next hard interrupt. */
void thread_only_events_are_judged_at_the_next_one(ktest *t)
{
	struct irq_chip chip = rec_chip_template();
	test_line line(&chip, handle_level_irq);
	KASSERT_TRUE(t, line.ok());
	counting_dev dev = claiming;
	KASSERT_EQ(t, request_irq(line.irq(), counting_handler, 0, "threads", &dev), 0);
	struct irq_desc *desc = line.desc();

	static const struct {
		const char *what;
		irqreturn_t ret;
		bool thread_handled; /* a thread completes one event before this one */
		unsigned int count, unhandled;
		bool mark;
	} steps[] = {
		{"first: only marked", IRQ_WAKE_THREAD, false, 0, 0, true},
		{"no thread ran: unclaimed", IRQ_WAKE_THREAD, false, 1, 1, true},
		{"a thread ran: handled", IRQ_WAKE_THREAD, true, 2, 1, true},
		{"the same value again: unclaimed", IRQ_WAKE_THREAD, false, 3, 2, true},
		{"hard handler claimed it too", IRQ_HANDLED | IRQ_WAKE_THREAD, false, 4, 2, false},
		{"marked again", IRQ_WAKE_THREAD, false, 4, 2, true},
	};
	desc->last_unhandled = jiffies + 1000 * HZ;
	for (const auto &s : steps) {
		if (s.thread_handled)
			atomic_inc(&desc->threads_handled);
		note_interrupt(desc, s.ret);
		if (desc->irq_count != s.count || desc->irqs_unhandled != s.unhandled ||
		    !!(desc->threads_handled_last & static_cast<int>(0x80000000u)) != s.mark)
			ktest_fail(t, __FILE__, __LINE__, "%s: count %u unhandled %u last %#x", s.what,
				   desc->irq_count, desc->irqs_unhandled,
				   static_cast<unsigned int>(desc->threads_handled_last));
	}
	desc->threads_handled_last = 0;
	atomic_set(&desc->threads_handled, 0);
}

void bogus_results_are_reported_at_most_100_times(ktest *t)
{
	struct irq_chip chip = rec_chip_template();
	test_line line(&chip, handle_level_irq);
	KASSERT_TRUE(t, line.ok());
	counting_dev dev = claiming;
	KASSERT_EQ(t, request_irq(line.irq(), counting_handler, 0, "bogus", &dev), 0);
	struct irq_desc *desc = line.desc();

	char bogus[48];
	snprintf(bogus, sizeof(bogus), "irq event %u: bogus return value 4", line.irq());
	u64 mark = ktest_log_mark();
	for (int i = 0; i < 101; i++)
		note_interrupt(desc, static_cast<irqreturn_t>(4));
	int reports = ktest_logged_since(mark, bogus);
	/* The budget lasts the system's life: an earlier run may have used
	 * some of it, none may be left over after 101. */
	KEXPECT_LE(t, reports, 100);
	mark = ktest_log_mark();
	note_interrupt(desc, static_cast<irqreturn_t>(4));
	KEXPECT_EQ(t, ktest_logged_since(mark, "bogus return value"), 0);
	/* Otherwise ignored. */
	KEXPECT_EQ(t, desc->irq_count, 0u);
	KEXPECT_EQ(t, desc->irqs_unhandled, 0u);
}

/* Sets irqfixup for one case. */
class fixup_mode {
public:
	explicit fixup_mode(int mode) : saved_(irqfixup) { WRITE_ONCE(irqfixup, mode); }
	~fixup_mode() { WRITE_ONCE(irqfixup, saved_); }
	fixup_mode(const fixup_mode &) = delete;
	fixup_mode &operator=(const fixup_mode &) = delete;

private:
	int saved_;
};

void misrouted_events_run_the_other_shared_lines(ktest *t)
{
	static const struct {
		const char *what;
		int mode;
		unsigned long first_flags; /* of the line that fires */
		irqreturn_t first_ret;
		unsigned int polled; /* calls of the shared line's handler */
		unsigned int unhandled;
	} cases[] = {
		{"no fixup", 0, 0, IRQ_NONE, 0, 1},
		{"irqfixup: unclaimed", 1, 0, IRQ_NONE, 1, 0},
		{"irqfixup: claimed", 1, 0, IRQ_HANDLED, 0, 0},
		{"irqpoll: claimed on a plain line", 2, 0, IRQ_HANDLED, 0, 0},
		{"irqpoll: the timer line", 2, IRQRF_TIMER, IRQ_HANDLED, 1, 0},
		{"irqpoll: a line that asks for it", 2, IRQRF_IRQPOLL, IRQ_HANDLED, 1, 0},
	};
	for (const auto &c : cases) {
		struct irq_chip chip = rec_chip_template();
		test_line first(&chip, handle_level_irq);
		test_line other(&chip, handle_level_irq);
		KASSERT_TRUE(t, first.ok() && other.ok());
		counting_dev a = c.first_ret == IRQ_NONE ? unclaiming : claiming;
		counting_dev b = claiming;
		KASSERT_EQ(t, request_irq(first.irq(), counting_handler, c.first_flags, "first", &a), 0);
		KASSERT_EQ(t, request_irq(other.irq(), counting_handler, IRQRF_SHARED, "other", &b), 0);

		first.desc()->last_unhandled = jiffies + 1000 * HZ;
		{
			/* No tick in between: with "irqpoll" the timer polls too. */
			unsigned long flags;
			local_irq_save(flags);
			{
				fixup_mode mode(c.mode);
				first.fire();
			}
			local_irq_restore(flags);
		}
		if (b.calls != c.polled || first.desc()->irqs_unhandled != c.unhandled)
			ktest_fail(t, __FILE__, __LINE__, "%s: polled %u unhandled %u", c.what, b.calls,
				   first.desc()->irqs_unhandled);
		KEXPECT_FALSE(t, first.desc()->istate & IRQS_POLL_INPROGRESS);
	}
}

void the_poller_skips_unshared_disabled_and_timer_lines(ktest *t)
{
	static const struct {
		const char *what;
		unsigned long flags;
		bool disable, force, runs;
	} cases[] = {
		{"shared", IRQRF_SHARED, false, false, true},
		{"not shared", 0, false, false, false},
		{"timer", IRQRF_SHARED | IRQRF_TIMER, false, false, false},
		{"disabled", IRQRF_SHARED, true, false, false},
		{"disabled, forced", IRQRF_SHARED, true, true, true},
	};
	for (const auto &c : cases) {
		struct irq_chip chip = rec_chip_template();
		test_line line(&chip, handle_level_irq);
		KASSERT_TRUE(t, line.ok());
		counting_dev dev = claiming;
		KASSERT_EQ(t, request_irq(line.irq(), counting_handler, c.flags, "polled", &dev), 0);
		if (c.disable)
			disable_irq(line.irq());

		unsigned long flags;
		local_irq_save(flags);
		bool handled = try_one_irq(line.desc(), c.force);
		local_irq_restore(flags);
		if (handled != c.runs || dev.calls != (c.runs ? 1u : 0u))
			ktest_fail(t, __FILE__, __LINE__, "%s: result %d, %u calls", c.what, handled, dev.calls);
		if (c.disable)
			enable_irq(line.irq());
	}
}

void lines_requested_under_noirqdebug_are_not_counted(ktest *t)
{
	struct irq_chip chip = rec_chip_template();
	test_line line(&chip, handle_level_irq);
	KASSERT_TRUE(t, line.ok());
	counting_dev dev = unclaiming;

	bool saved = noirqdebug;
	WRITE_ONCE(noirqdebug, true);
	int ret = request_irq(line.irq(), counting_handler, 0, "quiet", &dev);
	WRITE_ONCE(noirqdebug, saved);
	KASSERT_EQ(t, ret, 0);

	KEXPECT_TRUE(t, irq_settings_no_debug(line.desc()));
	line.fire();
	line.fire();
	KEXPECT_EQ(t, dev.calls, 2u);
	KEXPECT_EQ(t, line.desc()->irqs_unhandled, 0u);
	KEXPECT_EQ(t, line.desc()->irq_count, 0u);
}

const ktest_case cases[] = {
	KTEST_CASE(the_window_disables_above_99900_unclaimed),
	KTEST_CASE(unclaimed_events_far_apart_keep_the_count_at_one),
	KTEST_CASE(handled_events_are_not_counted),
	KTEST_CASE(thread_only_events_are_judged_at_the_next_one),
	KTEST_CASE(bogus_results_are_reported_at_most_100_times),
	KTEST_CASE(misrouted_events_run_the_other_shared_lines),
	KTEST_CASE(the_poller_skips_unshared_disabled_and_timer_lines),
	KTEST_CASE(lines_requested_under_noirqdebug_are_not_counted),
	{},
};

} // namespace

KTEST_SUITE(spurious, KTEST_LATE, cases);
