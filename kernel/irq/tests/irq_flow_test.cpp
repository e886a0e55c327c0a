/*
 * Flow handlers and chip-state operations against a recording controller:
 * which controller calls each flow makes, and what it records when the
 * actions may not run.
 */
#include <vorix/ktest.h>
#include <vorix/percpu.h>

#include "../internals.h"
#include "irq_test_chip.h"

using namespace irq_test;

namespace {

/* The line a handler hook acts on. */
constinit test_line *hook_line;
constinit int hook_refires;
constinit struct irqaction *stashed_action;

void refire_once(counting_dev *)
{
	if (hook_refires > 0) {
		hook_refires--;
		hook_line->fire();
	}
}

void refire_and_drop_actions(counting_dev *)
{
	hook_line->fire();
	stashed_action = hook_line->desc()->action;
	hook_line->desc()->action = nullptr;
}

void claim_oneshot_line(counting_dev *)
{
	/* As if the action's thread had been woken and still ran. */
	struct irq_desc *desc = hook_line->desc();
	desc->threads_oneshot |= desc->action->thread_mask;
}

void with_desc_locked(struct irq_desc *desc, void (*fn)(struct irq_desc *))
{
	unsigned long flags;
	raw_spin_lock_irqsave(&desc->lock, flags);
	fn(desc);
	raw_spin_unlock_irqrestore(&desc->lock, flags);
}

void level_flow_masks_acks_runs_and_unmasks(ktest *t)
{
	struct irq_chip chip = rec_chip_template();
	test_line line(&chip, handle_level_irq);
	KASSERT_TRUE(t, line.ok());
	counting_dev dev = {0, IRQ_HANDLED, nullptr, 0};
	KASSERT_EQ(t, request_irq(line.irq(), counting_handler, IRQRF_TRIGGER_HIGH, "t", &dev), 0);
	KEXPECT_EQ(t, rec.last_type, IRQ_TYPE_LEVEL_HIGH);
	KEXPECT_TRUE(t, irq_settings_is_level(line.desc()));

	rec_reset();
	line.fire();
	KEXPECT_EQ(t, dev.calls, 1u);
	expect_log(t, "one event", {EV_MASK, EV_ACK, EV_UNMASK});
}

void level_event_while_disabled_waits_masked(ktest *t)
{
	struct irq_chip chip = rec_chip_template();
	test_line line(&chip, handle_level_irq);
	KASSERT_TRUE(t, line.ok());
	counting_dev dev = {0, IRQ_HANDLED, nullptr, 0};
	KASSERT_EQ(t, request_irq(line.irq(), counting_handler, IRQRF_TRIGGER_HIGH, "t", &dev), 0);

	/* A plain disable leaves the controller alone (lazy). */
	rec_reset();
	disable_irq(line.irq());
	expect_empty_log(t, "disable");

	line.fire();
	KEXPECT_EQ(t, dev.calls, 0u);
	expect_log(t, "event while disabled", {EV_MASK, EV_ACK});
	KEXPECT_TRUE(t, line.desc()->istate & IRQS_PENDING);
	KEXPECT_TRUE(t, irqd_irq_masked(&line.desc()->irq_data));

	/* The source is still asserted: no replay, just unmask. */
	rec_reset();
	enable_irq(line.irq());
	expect_log(t, "enable", {EV_UNMASK});
	KEXPECT_FALSE(t, line.desc()->istate & IRQS_PENDING);
}

void edge_during_handling_is_run_again_once(ktest *t)
{
	struct irq_chip chip = rec_chip_template();
	test_line line(&chip, handle_edge_irq);
	KASSERT_TRUE(t, line.ok());
	counting_dev dev = {0, IRQ_HANDLED, refire_once, 0};
	KASSERT_EQ(t, request_irq(line.irq(), counting_handler, 0, "t", &dev), 0);

	hook_line = &line;
	hook_refires = 1;
	rec_reset();
	line.fire();
	KEXPECT_EQ(t, dev.calls, 2u);
	/* The second edge found the first still running: masked and left
	 * pending, then unmasked and handled by the running loop. */
	expect_log(t, "edge during handling", {EV_ACK, EV_MASK, EV_ACK, EV_UNMASK});
	KEXPECT_FALSE(t, line.desc()->istate & IRQS_PENDING);
	KEXPECT_FALSE(t, irqd_irq_masked(&line.desc()->irq_data));
}

void edge_loop_stops_when_the_actions_are_gone(ktest *t)
{
	struct irq_chip chip = rec_chip_template();
	test_line line(&chip, handle_edge_irq);
	KASSERT_TRUE(t, line.ok());
	counting_dev dev = {0, IRQ_HANDLED, refire_and_drop_actions, 0};
	KASSERT_EQ(t, request_irq(line.irq(), counting_handler, 0, "t", &dev), 0);

	hook_line = &line;
	rec_reset();
	line.fire();
	KEXPECT_EQ(t, dev.calls, 1u);
	KEXPECT_TRUE(t, irqd_irq_masked(&line.desc()->irq_data));
	expect_log(t, "actions gone", {EV_ACK, EV_MASK, EV_ACK});
	line.desc()->action = stashed_action;
}

void fasteoi_without_action_masks_and_still_ends(ktest *t)
{
	static const struct {
		const char *what;
		unsigned long flags;
		ev want[2];
		unsigned int n;
	} cases[] = {
		{"plain chip", 0, {EV_MASK, EV_EOI}, 2},
		{"end of interrupt only when handled", IRQCHIP_EOI_IF_HANDLED, {EV_MASK, EV_NONE}, 1},
	};
	for (const auto &c : cases) {
		struct irq_chip chip = rec_chip_template();
		chip.flags = c.flags;
		test_line line(&chip, handle_fasteoi_irq);
		KASSERT_TRUE(t, line.ok());
		with_desc_locked(line.desc(), unmask_irq);

		rec_reset();
		line.fire();
		KEXPECT_TRUE(t, line.desc()->istate & IRQS_PENDING);
		KEXPECT_TRUE(t, irqd_irq_masked(&line.desc()->irq_data));
		if (c.n == 2)
			expect_log(t, c.what, {c.want[0], c.want[1]});
		else
			expect_log(t, c.what, {c.want[0]});
	}
}

void fasteoi_oneshot_line_waits_for_its_thread(ktest *t)
{
	static const struct {
		const char *what;
		unsigned long flags;
		bool thread_runs;
		ev fire[3];
		unsigned int nfire;
		ev finish[2];
		unsigned int nfinish;
	} cases[] = {
		{"thread still running", 0, true, {EV_MASK, EV_EOI}, 2, {EV_UNMASK}, 1},
		{"thread still running, EOI from the thread", IRQCHIP_EOI_THREADED, true, {EV_MASK}, 1,
		 {EV_EOI, EV_UNMASK}, 2},
		{"no thread woken", 0, false, {EV_MASK, EV_EOI, EV_UNMASK}, 3, {}, 0},
	};
	for (const auto &c : cases) {
		struct irq_chip chip = rec_chip_template();
		chip.flags = c.flags;
		test_line line(&chip, handle_fasteoi_irq);
		KASSERT_TRUE(t, line.ok());
		counting_dev dev = {0, IRQ_HANDLED, c.thread_runs ? claim_oneshot_line : nullptr, 0};
		KASSERT_EQ(t, request_irq(line.irq(), counting_handler, IRQRF_ONESHOT, "t", &dev), 0);
		KEXPECT_TRUE(t, line.desc()->istate & IRQS_ONESHOT);

		hook_line = &line;
		rec_reset();
		line.fire();
		KEXPECT_EQ(t, dev.calls, 1u);
		if (c.nfire == 3)
			expect_log(t, c.what, {c.fire[0], c.fire[1], c.fire[2]});
		else if (c.nfire == 2)
			expect_log(t, c.what, {c.fire[0], c.fire[1]});
		else
			expect_log(t, c.what, {c.fire[0]});
		if (!c.thread_runs)
			continue;

		KEXPECT_TRUE(t, irqd_irq_masked(&line.desc()->irq_data));
		/* The thread finishes: it gives the line back. */
		rec_reset();
		line.desc()->threads_oneshot = 0;
		with_desc_locked(line.desc(), unmask_threaded_irq);
		if (c.nfinish == 2)
			expect_log(t, c.what, {c.finish[0], c.finish[1]});
		else
			expect_log(t, c.what, {c.finish[0]});
	}
}

void fasteoi_replays_an_edge_that_came_during_handling(ktest *t)
{
	struct irq_chip chip = rec_chip_template();
	test_line line(&chip, handle_fasteoi_irq);
	KASSERT_TRUE(t, line.ok());
	counting_dev dev = {0, IRQ_HANDLED, refire_once, 0};
	KASSERT_EQ(t, request_irq(line.irq(), counting_handler, IRQRF_TRIGGER_RISING, "t", &dev), 0);
	irqd_set(&line.desc()->irq_data, IRQD_RESEND_WHEN_IN_PROGRESS);

	hook_line = &line;
	hook_refires = 1;
	rec.retrigger_ret = 1;
	rec.n = 0;
	line.fire();
	KEXPECT_EQ(t, dev.calls, 1u);
	expect_log(t, "edge in progress", {EV_EOI, EV_EOI, EV_RETRIGGER});
	KEXPECT_TRUE(t, line.desc()->istate & IRQS_REPLAY);
	irqd_clear(&line.desc()->irq_data, IRQD_RESEND_WHEN_IN_PROGRESS);

	/* The replayed event arrives: the replay is over. */
	line.fire();
	KEXPECT_EQ(t, dev.calls, 2u);
	KEXPECT_FALSE(t, line.desc()->istate & IRQS_REPLAY);
}

void resend_rules(ktest *t)
{
	struct irq_chip chip = rec_chip_template();
	test_line line(&chip, handle_edge_irq);
	KASSERT_TRUE(t, line.ok());
	struct irq_desc *desc = line.desc();

	static const struct {
		const char *what;
		unsigned int settings;
		unsigned int istate;
		int retrigger_ret;
		bool inject;
		int want;
		unsigned int want_istate;
		bool retriggered;
	} cases[] = {
		{"level line", IRQ_LEVEL, IRQS_PENDING, 1, false, -EINVAL, 0, false},
		{"replay under way", 0, IRQS_PENDING | IRQS_REPLAY, 1, false, -EBUSY,
		 IRQS_PENDING | IRQS_REPLAY, false},
		{"nothing pending", 0, 0, 1, false, 0, 0, false},
		{"pending edge", 0, IRQS_PENDING, 1, false, 0, IRQS_REPLAY, true},
		{"injected", 0, 0, 1, true, 0, IRQS_REPLAY, true},
		{"controller cannot retrigger", 0, IRQS_PENDING, 0, false, -EINVAL, 0, true},
	};
	for (const auto &c : cases) {
		unsigned long flags;
		raw_spin_lock_irqsave(&desc->lock, flags);
		irq_settings_clr(desc, IRQ_LEVEL);
		irq_settings_set(desc, c.settings);
		desc->istate = c.istate;
		rec_reset();
		rec.retrigger_ret = c.retrigger_ret;
		int ret = check_irq_resend(desc, c.inject);
		unsigned int istate = desc->istate & (IRQS_PENDING | IRQS_REPLAY);
		desc->istate = 0;
		irq_settings_clr(desc, IRQ_LEVEL);
		raw_spin_unlock_irqrestore(&desc->lock, flags);

		if (ret != c.want || istate != c.want_istate || (rec.n == 1) != c.retriggered)
			ktest_fail(t, __FILE__, __LINE__, "%s: ret %d istate %#x calls %u; want %d %#x %d",
				   c.what, ret, istate, rec.n, c.want, c.want_istate, c.retriggered);
	}
}

void percpu_devid_event_without_action_disables_the_line(ktest *t)
{
	struct irq_chip chip = rec_chip_template();
	test_line line(&chip, handle_percpu_devid_irq);
	KASSERT_TRUE(t, line.ok());
	KASSERT_EQ(t, irq_set_percpu_devid(line.irq()), 0);
	enable_percpu_irq(line.irq(), IRQ_TYPE_NONE);
	KEXPECT_TRUE(t, irq_percpu_is_enabled(line.irq()));

	char msg[64];
	snprintf(msg, sizeof(msg), "Spurious and unmasked percpu IRQ%u on CPU0", line.irq());
	rec_reset();
	u64 mark = ktest_log_mark();
	line.fire();
	KEXPECT_FALSE(t, irq_percpu_is_enabled(line.irq()));
	expect_log(t, "spurious", {EV_ACK, EV_MASK, EV_EOI});
	KEXPECT_EQ(t, ktest_logged_since(mark, msg), 1);

	/* Reported once only. */
	mark = ktest_log_mark();
	line.fire();
	KEXPECT_EQ(t, ktest_logged_since(mark, "percpu IRQ"), 0);
}

void percpu_devid_action_gets_this_cpus_cookie(ktest *t)
{
	struct irq_chip chip = rec_chip_template();
	test_line line(&chip, handle_percpu_devid_irq);
	KASSERT_TRUE(t, line.ok());
	KASSERT_EQ(t, irq_set_percpu_devid(line.irq()), 0);

	counting_dev __percpu *devs = alloc_percpu(counting_dev);
	KASSERT_TRUE(t, devs != nullptr);
	this_cpu_ptr(devs)->ret = IRQ_HANDLED;
	KASSERT_EQ(t, request_percpu_irq(line.irq(), counting_handler, "t", devs), 0);
	/* Per-CPU lines are enabled CPU by CPU, not at request. */
	KEXPECT_FALSE(t, irq_percpu_is_enabled(line.irq()));
	enable_percpu_irq(line.irq(), IRQ_TYPE_NONE);

	line.fire();
	KEXPECT_EQ(t, this_cpu_ptr(devs)->calls, 1u);

	/* Not freed while a CPU still has it enabled. */
	u64 mark = ktest_log_mark();
	free_percpu_irq(line.irq(), devs);
	KEXPECT_TRUE(t, line.desc()->action != nullptr);
	char msg[48];
	snprintf(msg, sizeof(msg), "percpu IRQ %u still enabled on CPU0!", line.irq());
	KEXPECT_EQ(t, ktest_logged_since(mark, msg), 1);

	disable_percpu_irq(line.irq());
	free_percpu_irq(line.irq(), devs);
	KEXPECT_TRUE(t, line.desc()->action == nullptr);
	free_percpu(devs);
}

void chained_handler_sets_the_trigger_and_starts_the_line(ktest *t)
{
	struct irq_chip chip = rec_chip_template();
	test_line line(&chip, handle_level_irq);
	KASSERT_TRUE(t, line.ok());
	irqd_set_trigger_type(&line.desc()->irq_data, IRQ_TYPE_LEVEL_HIGH);

	rec_reset();
	irq_set_chained_handler_and_data(line.irq(), handle_simple_irq, &chip);
	KEXPECT_EQ(t, rec.last_type, IRQ_TYPE_LEVEL_HIGH);
	KEXPECT_TRUE(t, irqd_is_started(&line.desc()->irq_data));
	KEXPECT_FALSE(t, irqd_irq_masked(&line.desc()->irq_data));
	KEXPECT_TRUE(t, line.desc()->handle_irq == handle_simple_irq);
	KEXPECT_TRUE(t, irq_settings_has(line.desc(), IRQ_NOREQUEST | IRQ_NOPROBE | IRQ_NOTHREAD));
	KEXPECT_TRUE(t, line.desc()->action != nullptr);
	KEXPECT_EQ(t, can_request_irq(line.irq(), IRQRF_SHARED), 0);

	irq_set_chained_handler_and_data(line.irq(), nullptr, nullptr);
	KEXPECT_TRUE(t, line.desc()->action == nullptr);
	KEXPECT_TRUE(t, line.desc()->handle_irq == handle_bad_irq);

	/* A line without a chip cannot carry a chained handler. */
	int bare = irq_alloc_descs(-1, 192, 1, 0);
	KASSERT_TRUE(t, bare > 0);
	irq_set_chained_handler_and_data(static_cast<unsigned int>(bare), handle_simple_irq, nullptr);
	KEXPECT_TRUE(t, irq_to_desc(static_cast<unsigned int>(bare))->handle_irq == handle_bad_irq);
	irq_free_descs(static_cast<unsigned int>(bare), 1);
}

void managed_line_without_online_cpu_stays_down(ktest *t)
{
	struct irq_chip chip = rec_chip_template();
	test_line line(&chip, handle_level_irq);
	KASSERT_TRUE(t, line.ok());
	struct irq_desc *desc = line.desc();
	struct irq_data *d = &desc->irq_data;

	unsigned long flags;
	raw_spin_lock_irqsave(&desc->lock, flags);
	irqd_set(d, IRQD_AFFINITY_MANAGED);
	cpumask_clear(&desc->irq_common_data.affinity);
	rec_reset();
	int ret = irq_startup(desc, IRQ_RESEND, IRQ_START_COND);
	bool shut = irqd_is_managed_and_shutdown(d);
	bool started = irqd_is_started(d);
	irqd_clear(d, IRQD_AFFINITY_MANAGED | IRQD_MANAGED_SHUTDOWN);
	raw_spin_unlock_irqrestore(&desc->lock, flags);

	KEXPECT_EQ(t, ret, 0);
	KEXPECT_TRUE(t, shut);
	KEXPECT_FALSE(t, started);
	expect_empty_log(t, "managed start-up");
}

void modify_status_mirrors_settings_into_the_state(ktest *t)
{
	struct irq_chip chip = rec_chip_template();
	test_line line(&chip, handle_level_irq);
	KASSERT_TRUE(t, line.ok());
	struct irq_data *d = &line.desc()->irq_data;
	irqd_set_trigger_type(d, IRQ_TYPE_EDGE_FALLING);

	irq_modify_status(line.irq(), 0, IRQ_LEVEL | IRQ_NO_BALANCING | IRQ_PER_CPU | IRQ_NO_DEBUG);
	KEXPECT_EQ(t, irqd_get(d) & (IRQD_LEVEL | IRQD_NO_BALANCING | IRQD_PER_CPU),
		   IRQD_LEVEL | IRQD_NO_BALANCING | IRQD_PER_CPU);
	/* No type in the settings: the state keeps its own. */
	KEXPECT_EQ(t, irqd_get_trigger_type(d), IRQ_TYPE_EDGE_FALLING);
	/* Outside the modifiable bits: ignored. */
	KEXPECT_FALSE(t, irq_settings_has(line.desc(), IRQ_NO_DEBUG));

	irq_modify_status(line.irq(), IRQ_LEVEL | IRQ_NO_BALANCING | IRQ_PER_CPU, IRQ_TYPE_LEVEL_LOW);
	KEXPECT_EQ(t, irqd_get(d) & (IRQD_LEVEL | IRQD_NO_BALANCING | IRQD_PER_CPU), 0u);
	KEXPECT_EQ(t, irqd_get_trigger_type(d), IRQ_TYPE_LEVEL_LOW);
}

const ktest_case cases[] = {
	KTEST_CASE(level_flow_masks_acks_runs_and_unmasks),
	KTEST_CASE(level_event_while_disabled_waits_masked),
	KTEST_CASE(edge_during_handling_is_run_again_once),
	KTEST_CASE(edge_loop_stops_when_the_actions_are_gone),
	KTEST_CASE(fasteoi_without_action_masks_and_still_ends),
	KTEST_CASE(fasteoi_oneshot_line_waits_for_its_thread),
	KTEST_CASE(fasteoi_replays_an_edge_that_came_during_handling),
	KTEST_CASE(resend_rules),
	KTEST_CASE(percpu_devid_event_without_action_disables_the_line),
	KTEST_CASE(percpu_devid_action_gets_this_cpus_cookie),
	KTEST_CASE(chained_handler_sets_the_trigger_and_starts_the_line),
	KTEST_CASE(managed_line_without_online_cpu_stays_down),
	KTEST_CASE(modify_status_mirrors_settings_into_the_state),
	{},
};

} // namespace

KTEST_SUITE(irq_flow, KTEST_LATE, cases);
