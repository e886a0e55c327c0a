/*
 * Requesting and freeing handlers, and controlling a line that has them:
 * sharing rules, one-shot bookkeeping, nested disable, wake-up and
 * affinity.
 */
#include <vorix/ktest.h>
#include <vorix/sprintf.h>

#include "../internals.h"
#include "irq_test_chip.h"

using namespace irq_test;

namespace {

void shared_actions_run_in_order_and_free_by_cookie(ktest *t)
{
	struct irq_chip chip = rec_chip_template();
	test_line line(&chip, handle_level_irq);
	KASSERT_TRUE(t, line.ok());
	counting_dev a = {0, IRQ_HANDLED, nullptr, 0};
	counting_dev b = {0, IRQ_NONE, nullptr, 0};
	KASSERT_EQ(t, request_irq(line.irq(), counting_handler, IRQRF_SHARED, "first", &a), 0);
	KASSERT_EQ(t, request_irq(line.irq(), counting_handler, IRQRF_SHARED, "second", &b), 0);
	expect_log(t, "one resource request, one start", {EV_REQ_RES, EV_UNMASK, EV_SET_AFFINITY});

	KEXPECT_EQ(t, generic_handle_irq_safe(line.irq()), 0);
	KEXPECT_EQ(t, a.calls, 1u);
	KEXPECT_EQ(t, b.calls, 1u);
	KEXPECT_LT(t, a.order, b.order);
	KEXPECT_EQ(t, can_request_irq(line.irq(), IRQRF_SHARED), 1);
	KEXPECT_EQ(t, can_request_irq(line.irq(), 0), 0);

	rec_reset();
	KEXPECT_STREQ(t, static_cast<const char *>(free_irq(line.irq(), &a)), "first");
	KEXPECT_TRUE(t, line.desc()->action != nullptr);
	KEXPECT_TRUE(t, line.desc()->action->dev_id == &b);
	expect_empty_log(t, "freeing one of two");

	KEXPECT_STREQ(t, static_cast<const char *>(free_irq(line.irq(), &b)), "second");
	KEXPECT_TRUE(t, line.desc()->action == nullptr);
	KEXPECT_FALSE(t, irqd_is_started(&line.desc()->irq_data));
	expect_log(t, "freeing the last", {EV_MASK, EV_REL_RES});
}

void sharing_needs_matching_flags(ktest *t)
{
	static const struct {
		const char *what;
		unsigned long first, second;
		int want;
		bool message;
	} cases[] = {
		{"same flags", IRQRF_SHARED, IRQRF_SHARED, 0, false},
		{"first not shared", 0, IRQRF_SHARED, -EBUSY, true},
		{"second not shared", IRQRF_SHARED, 0, -EBUSY, true},
		{"trigger differs", IRQRF_SHARED | IRQRF_TRIGGER_HIGH, IRQRF_SHARED | IRQRF_TRIGGER_LOW, -EBUSY,
		 true},
		{"trigger differs, probing", IRQRF_SHARED | IRQRF_TRIGGER_HIGH,
		 IRQRF_SHARED | IRQRF_TRIGGER_LOW | IRQRF_PROBE_SHARED, -EBUSY, false},
		{"one-shot on one only", IRQRF_SHARED | IRQRF_ONESHOT, IRQRF_SHARED, -EBUSY, true},
		{"per-CPU on one only", IRQRF_SHARED, IRQRF_SHARED | IRQRF_PERCPU, -EBUSY, true},
	};
	for (const auto &c : cases) {
		struct irq_chip chip = rec_chip_template();
		test_line line(&chip, handle_level_irq);
		KASSERT_TRUE(t, line.ok());
		counting_dev a = {0, IRQ_HANDLED, nullptr, 0}, b = a;
		/* The line's type as a device-tree mapping records it: the
		 * reference later requests are compared with. */
		if (c.first & IRQRF_TRIGGER_MASK)
			irqd_set_trigger_type(&line.desc()->irq_data, c.first & IRQRF_TRIGGER_MASK);
		if (request_irq(line.irq(), counting_handler, c.first, "first", &a)) {
			ktest_fail(t, __FILE__, __LINE__, "%s: first request failed", c.what);
			continue;
		}
		u64 mark = ktest_log_mark();
		int ret = request_irq(line.irq(), counting_handler, c.second, "second", &b);
		char msg[40];
		snprintf(msg, sizeof(msg), "genirq: Flags mismatch irq %u.", line.irq());
		int lines = ktest_logged_since(mark, msg);
		if (ret != c.want || lines != (c.message ? 1 : 0))
			ktest_fail(t, __FILE__, __LINE__, "%s: got %d with %d messages, want %d with %d",
				   c.what, ret, lines, c.want, c.message ? 1 : 0);
	}
}

void oneshot_bits_run_out_after_32_actions(ktest *t)
{
	struct irq_chip chip = rec_chip_template();
	test_line line(&chip, handle_fasteoi_irq);
	KASSERT_TRUE(t, line.ok());
	static counting_dev devs[33];
	unsigned long seen = 0;

	for (unsigned i = 0; i < 32; i++) {
		devs[i] = {0, IRQ_HANDLED, nullptr, 0};
		KASSERT_EQ(t, request_irq(line.irq(), counting_handler, IRQRF_SHARED | IRQRF_ONESHOT, "t",
					  &devs[i]), 0);
	}
	for (struct irqaction *a = line.desc()->action; a; a = a->next) {
		/* Each action owns one bit of its own. */
		KEXPECT_EQ(t, __builtin_popcountl(a->thread_mask), 1);
		KEXPECT_EQ(t, seen & a->thread_mask, 0ul);
		seen |= a->thread_mask;
	}
	KEXPECT_EQ(t, seen, ~0ul);
	KEXPECT_EQ(t, line.desc()->action->thread_mask, 1ul);
	KEXPECT_EQ(t, request_irq(line.irq(), counting_handler, IRQRF_SHARED | IRQRF_ONESHOT, "t", &devs[32]),
		   -EBUSY);
}

void request_flag_checks(ktest *t)
{
	struct irq_chip chip = rec_chip_template();
	test_line line(&chip, handle_level_irq);
	KASSERT_TRUE(t, line.ok());
	counting_dev dev = {0, IRQ_HANDLED, nullptr, 0};

	static const struct {
		const char *what;
		bool handler, with_dev;
		unsigned long flags;
		int want;
	} cases[] = {
		{"shared without a cookie", true, false, IRQRF_SHARED, -EINVAL},
		{"shared but not started", true, true, IRQRF_SHARED | IRQRF_NO_AUTOEN, -EINVAL},
		{"conditional suspend unshared", true, true, IRQRF_COND_SUSPEND, -EINVAL},
		{"no suspend and conditional suspend", true, true,
		 IRQRF_SHARED | IRQRF_NO_SUSPEND | IRQRF_COND_SUSPEND, -EINVAL},
		{"no handler at all", false, true, 0, -EINVAL},
	};
	for (const auto &c : cases) {
		int ret = request_threaded_irq(line.irq(), c.handler ? counting_handler : nullptr, nullptr, c.flags,
					       "t", c.with_dev ? &dev : nullptr);
		if (ret != c.want)
			ktest_fail(t, __FILE__, __LINE__, "%s: got %d, want %d", c.what, ret, c.want);
	}
	KEXPECT_TRUE(t, line.desc()->action == nullptr);

	/* A line that may not be requested, and one without a controller. */
	irq_set_status_flags(line.irq(), IRQ_NOREQUEST);
	KEXPECT_EQ(t, request_irq(line.irq(), counting_handler, 0, "t", &dev), -EINVAL);
	KEXPECT_EQ(t, can_request_irq(line.irq(), 0), 0);
	irq_clear_status_flags(line.irq(), IRQ_NOREQUEST);

	int bare = irq_alloc_descs(-1, 192, 1, 0);
	KASSERT_TRUE(t, bare > 0);
	irq_clear_status_flags(static_cast<unsigned int>(bare), IRQ_NOREQUEST);
	KEXPECT_EQ(t, request_irq(static_cast<unsigned int>(bare), counting_handler, 0, "t", &dev), -ENOSYS);
	irq_free_descs(static_cast<unsigned int>(bare), 1);
}

void freeing_an_unknown_cookie_changes_nothing(ktest *t)
{
	struct irq_chip chip = rec_chip_template();
	test_line line(&chip, handle_level_irq);
	KASSERT_TRUE(t, line.ok());
	counting_dev dev = {0, IRQ_HANDLED, nullptr, 0}, other = dev;
	KASSERT_EQ(t, request_irq(line.irq(), counting_handler, IRQRF_SHARED, "t", &dev), 0);

	char msg[48];
	snprintf(msg, sizeof(msg), "Trying to free already-free IRQ %u", line.irq());
	u64 mark = ktest_log_mark();
	rec_reset();
	KEXPECT_TRUE(t, free_irq(line.irq(), &other) == nullptr);
	KEXPECT_EQ(t, ktest_logged_since(mark, msg), 1);
	KEXPECT_TRUE(t, line.desc()->action != nullptr);
	KEXPECT_TRUE(t, irqd_is_started(&line.desc()->irq_data));
	expect_empty_log(t, "free of an unknown cookie");
}

void no_autoen_request_waits_for_enable(ktest *t)
{
	struct irq_chip chip = rec_chip_template();
	test_line line(&chip, handle_level_irq);
	KASSERT_TRUE(t, line.ok());
	counting_dev dev = {0, IRQ_HANDLED, nullptr, 0};
	KASSERT_EQ(t, request_irq(line.irq(), counting_handler, IRQRF_NO_AUTOEN, "t", &dev), 0);
	KEXPECT_EQ(t, line.desc()->depth, 1u);
	KEXPECT_FALSE(t, irqd_is_started(&line.desc()->irq_data));
	expect_log(t, "request", {EV_REQ_RES});

	rec_reset();
	enable_irq(line.irq());
	KEXPECT_EQ(t, line.desc()->depth, 0u);
	KEXPECT_TRUE(t, irqd_is_started(&line.desc()->irq_data));
	expect_log(t, "enable", {EV_UNMASK, EV_SET_AFFINITY});
}

void disable_and_enable_nest(ktest *t)
{
	struct irq_chip chip = rec_chip_template();
	test_line line(&chip, handle_level_irq);
	KASSERT_TRUE(t, line.ok());
	counting_dev dev = {0, IRQ_HANDLED, nullptr, 0};
	KASSERT_EQ(t, request_irq(line.irq(), counting_handler, 0, "t", &dev), 0);

	disable_irq(line.irq());
	disable_irq(line.irq());
	enable_irq(line.irq());
	KEXPECT_EQ(t, line.desc()->depth, 1u);
	KEXPECT_TRUE(t, irqd_irq_disabled(&line.desc()->irq_data));
	enable_irq(line.irq());
	KEXPECT_EQ(t, line.desc()->depth, 0u);
	KEXPECT_FALSE(t, irqd_irq_disabled(&line.desc()->irq_data));

	char msg[40];
	snprintf(msg, sizeof(msg), "Unbalanced enable for IRQ %u", line.irq());
	u64 mark = ktest_log_mark();
	enable_irq(line.irq());
	KEXPECT_EQ(t, line.desc()->depth, 0u);
	KEXPECT_EQ(t, ktest_logged_since(mark, msg), 1);
}

void wake_enables_nest_and_ask_the_controller(ktest *t)
{
	static const struct {
		const char *what;
		unsigned long chip_flags;
		int want_on;
		unsigned int want_depth;
	} cases[] = {
		{"controller without wake support", 0, -ENXIO, 0},
		{"controller that needs no call", IRQCHIP_SKIP_SET_WAKE, 0, 1},
	};
	for (const auto &c : cases) {
		struct irq_chip chip = rec_chip_template();
		chip.flags = c.chip_flags;
		test_line line(&chip, handle_level_irq);
		KASSERT_TRUE(t, line.ok());

		char msg[40];
		snprintf(msg, sizeof(msg), "Unbalanced IRQ %u wake disable", line.irq());
		u64 mark = ktest_log_mark();
		KEXPECT_EQ(t, irq_set_irq_wake(line.irq(), 0), 0);
		KEXPECT_EQ(t, ktest_logged_since(mark, msg), 1);
		KEXPECT_EQ(t, line.desc()->wake_depth, 0u);

		int ret = irq_set_irq_wake(line.irq(), 1);
		if (ret != c.want_on || line.desc()->wake_depth != c.want_depth)
			ktest_fail(t, __FILE__, __LINE__, "%s: got %d depth %u, want %d depth %u", c.what, ret,
				   line.desc()->wake_depth, c.want_on, c.want_depth);
		if (!ret) {
			KEXPECT_TRUE(t, irqd_is_wakeup_set(&line.desc()->irq_data));
			KEXPECT_EQ(t, irq_set_irq_wake(line.irq(), 0), 0);
			KEXPECT_FALSE(t, irqd_is_wakeup_set(&line.desc()->irq_data));
		}
	}
}

void affinity_to_offline_cpus_needs_force(ktest *t)
{
	struct irq_chip chip = rec_chip_template();
	test_line line(&chip, handle_level_irq);
	KASSERT_TRUE(t, line.ok());
	counting_dev dev = {0, IRQ_HANDLED, nullptr, 0};
	KASSERT_EQ(t, request_irq(line.irq(), counting_handler, 0, "t", &dev), 0);
	KEXPECT_TRUE(t, irq_can_set_affinity(line.irq()));
	if (cpu_online(1)) {
		KEXPECT_TRUE(t, true); /* Both CPUs run: there is no offline CPU to ask for. */
		return;
	}

	struct cpumask before;
	cpumask_copy(&before, &line.desc()->irq_common_data.affinity);
	rec_reset();
	KEXPECT_EQ(t, irq_set_affinity(line.irq(), cpumask_of(1)), -EINVAL);
	expect_empty_log(t, "offline mask");
	KEXPECT_TRUE(t, cpumask_equal(&before, &line.desc()->irq_common_data.affinity));

	KEXPECT_EQ(t, irq_force_affinity(line.irq(), cpumask_of(1)), 0);
	expect_log(t, "forced", {EV_SET_AFFINITY});
	KEXPECT_EQ(t, rec.last_affinity, 2ul);
	KEXPECT_TRUE(t, cpumask_equal(cpumask_of(1), &line.desc()->irq_common_data.affinity));
	KEXPECT_EQ(t, irq_set_affinity(line.irq(), cpumask_of(0)), 0);
}

void percpu_enable_on_an_ordinary_line_does_nothing(ktest *t)
{
	struct irq_chip chip = rec_chip_template();
	test_line line(&chip, handle_level_irq);
	KASSERT_TRUE(t, line.ok());
	rec_reset();
	enable_percpu_irq(line.irq(), IRQ_TYPE_NONE);
	disable_percpu_irq(line.irq());
	KEXPECT_FALSE(t, irq_percpu_is_enabled(line.irq()));
	expect_empty_log(t, "per-CPU enable of an ordinary line");
	KEXPECT_EQ(t, setup_percpu_irq(line.irq(), nullptr), -EINVAL);
}

void any_context_request_of_an_ordinary_line_is_hard(ktest *t)
{
	struct irq_chip chip = rec_chip_template();
	test_line line(&chip, handle_level_irq);
	KASSERT_TRUE(t, line.ok());
	counting_dev dev = {0, IRQ_HANDLED, nullptr, 0};
	KEXPECT_EQ(t, request_any_context_irq(line.irq(), counting_handler, 0, "t", &dev), IRQC_IS_HARDIRQ);
	KEXPECT_EQ(t, request_any_context_irq(IRQ_NOTCONNECTED, counting_handler, 0, "t", &dev), -ENOTCONN);
	KEXPECT_EQ(t, request_any_context_irq(300, counting_handler, 0, "t", &dev), -EINVAL);
	KEXPECT_TRUE(t, irq_has_action(line.irq()));
	KEXPECT_TRUE(t, irq_check_status_bit(line.irq(), IRQ_NOPROBE) == false);
}

const ktest_case cases[] = {
	KTEST_CASE(shared_actions_run_in_order_and_free_by_cookie),
	KTEST_CASE(sharing_needs_matching_flags),
	KTEST_CASE(oneshot_bits_run_out_after_32_actions),
	KTEST_CASE(request_flag_checks),
	KTEST_CASE(freeing_an_unknown_cookie_changes_nothing),
	KTEST_CASE(no_autoen_request_waits_for_enable),
	KTEST_CASE(disable_and_enable_nest),
	KTEST_CASE(wake_enables_nest_and_ask_the_controller),
	KTEST_CASE(affinity_to_offline_cpus_needs_force),
	KTEST_CASE(percpu_enable_on_an_ordinary_line_does_nothing),
	KTEST_CASE(any_context_request_of_an_ordinary_line_is_hard),
	{},
};

} // namespace

KTEST_SUITE(irq_request, KTEST_LATE, cases);
