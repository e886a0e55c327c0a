/*
 * Interrupt descriptors: the number space, allocation of numbers,
 * per-CPU-device lines and the statistics.
 */
#include <vorix/irqflags.h>
#include <vorix/kernel_stat.h>
#include <vorix/ktest.h>
#include <vorix/percpu.h>
#include <vorix/slab.h>

#include "../internals.h"
#include "irq_test_chip.h"

using namespace irq_test;

namespace {

void numbers_beyond_the_table_have_no_descriptor(ktest *t)
{
	KEXPECT_TRUE(t, irq_to_desc(NR_IRQS) == nullptr);
	KEXPECT_TRUE(t, irq_to_desc(300) == nullptr);
	KEXPECT_EQ(t, kstat_irqs_cpu(256, 0), 0u);
	KEXPECT_EQ(t, kstat_irqs_usr(300), 0u);
	KEXPECT_EQ(t, irq_set_percpu_devid(256), -EINVAL);
	KEXPECT_EQ(t, generic_handle_irq(300), -EINVAL);
	KEXPECT_EQ(t, request_irq(256, counting_handler, 0, "t", nullptr), -EINVAL);
	KEXPECT_EQ(t, request_irq(IRQ_NOTCONNECTED, counting_handler, 0, "t", nullptr), -ENOTCONN);
	KEXPECT_TRUE(t, free_irq(300, nullptr) == nullptr);
}

/* The numbers 199 to 205 and 250 to 255 are free after start-up. */
void alloc_descs_follows_the_fixed_and_dynamic_rules(ktest *t)
{
	KASSERT_TRUE(t, irq_get_next_irq(199) >= 206);
	KASSERT_EQ(t, irq_get_next_irq(250), static_cast<unsigned int>(NR_IRQS));

	static const struct {
		const char *what;
		int irq;
		unsigned int from, cnt;
		int want;
	} cases[] = {
		{"fixed run at a free number", 200, 0, 2, 200},
		{"the same run again", 200, 0, 2, -EEXIST},
		{"fixed number below from", 200, 201, 1, -EINVAL},
		{"zero numbers", 202, 0, 0, -EINVAL},
		{"fixed run over a taken number", 199, 0, 2, -EEXIST},
		{"dynamic run skips the taken ones", -1, 199, 2, 202},
		{"dynamic run that cannot fit below 256", -1, 250, 7, -ENOMEM},
		{"fixed run that would pass 256", 252, 0, 5, -ENOMEM},
	};
	for (const auto &c : cases) {
		int got = __irq_alloc_descs(c.irq, c.from, c.cnt, 0, nullptr, nullptr);
		if (got != c.want)
			ktest_fail(t, __FILE__, __LINE__, "%s: got %d, want %d", c.what, got, c.want);
	}
	/* Failed requests took nothing. */
	KEXPECT_TRUE(t, irq_get_next_irq(204) >= 206);
	KEXPECT_EQ(t, irq_get_next_irq(250), static_cast<unsigned int>(NR_IRQS));
	KEXPECT_EQ(t, irq_get_next_irq(201), 201u);
	irq_free_descs(200, 4);
	KEXPECT_TRUE(t, irq_get_next_irq(199) >= 206);

	/* irq_free_descs leaves anything reaching past the table alone. */
	KASSERT_EQ(t, __irq_alloc_descs(250, 0, 6, 0, nullptr, nullptr), 250);
	irq_free_descs(250, 7);
	KEXPECT_EQ(t, irq_get_next_irq(250), 250u);
	irq_free_descs(250, 6);
	KEXPECT_EQ(t, irq_get_next_irq(250), static_cast<unsigned int>(NR_IRQS));
}

void freeing_resets_a_descriptor_to_its_defaults(ktest *t)
{
	struct irq_chip chip = rec_chip_template();
	unsigned int irq;
	{
		test_line line(&chip, handle_level_irq);
		KASSERT_TRUE(t, line.ok());
		irq = line.irq();
		irq_set_handler_data(irq, &chip);
		irq_set_status_flags(irq, IRQ_LEVEL | IRQ_NOAUTOEN);
	}
	struct irq_desc *desc = irq_to_desc(irq);
	KEXPECT_TRUE(t, desc->irq_data.chip == &no_irq_chip);
	KEXPECT_TRUE(t, desc->handle_irq == handle_bad_irq);
	KEXPECT_EQ(t, desc->depth, 1u);
	KEXPECT_TRUE(t, desc->irq_common_data.handler_data == nullptr);
	KEXPECT_EQ(t, desc->status_use_accessors & _IRQF_MODIFY_MASK, 0u);
	KEXPECT_TRUE(t, irqd_irq_disabled(&desc->irq_data));
	KEXPECT_TRUE(t, irqd_irq_masked(&desc->irq_data));
	KEXPECT_TRUE(t, cpumask_equal(&desc->irq_common_data.affinity, &irq_default_affinity));
}

void percpu_devid_twice_keeps_the_first_mask(ktest *t)
{
	struct irq_chip chip = rec_chip_template();
	test_line line(&chip, handle_percpu_devid_irq);
	KASSERT_TRUE(t, line.ok());

	KASSERT_EQ(t, irq_set_percpu_devid(line.irq()), 0);
	struct cpumask *first = line.desc()->percpu_enabled;
	KEXPECT_TRUE(t, first != nullptr);
	KEXPECT_EQ(t, line.desc()->status_use_accessors & 0x31600u, 0x31600u);
	KEXPECT_EQ(t, irq_set_percpu_devid(line.irq()), -EINVAL);
	KEXPECT_TRUE(t, line.desc()->percpu_enabled == first);

	struct cpumask part = {};
	KEXPECT_EQ(t, irq_get_percpu_devid_partition(line.irq(), &part), 0);
	KEXPECT_TRUE(t, cpumask_equal(&part, cpu_possible_mask));

	/* The lookups for ordinary lines refuse it. */
	unsigned int depth = line.desc()->depth;
	disable_irq_nosync(line.irq());
	KEXPECT_EQ(t, line.desc()->depth, depth);
	KEXPECT_EQ(t, irq_set_irq_wake(line.irq(), 1), -EINVAL);
	KEXPECT_EQ(t, request_irq(line.irq(), counting_handler, 0, "t", nullptr), -EINVAL);
}

void a_freed_number_can_become_percpu_again(ktest *t)
{
	struct irq_chip chip = rec_chip_template();
	unsigned int irq;
	{
		test_line line(&chip, handle_percpu_devid_irq);
		KASSERT_TRUE(t, line.ok());
		irq = line.irq();
		KASSERT_EQ(t, irq_set_percpu_devid(irq), 0);
	}
	KEXPECT_TRUE(t, irq_to_desc(irq)->percpu_enabled == nullptr);
	KEXPECT_EQ(t, irq_get_percpu_devid_partition(irq, nullptr), -EINVAL);

	test_line again(&chip, handle_percpu_devid_irq);
	KASSERT_TRUE(t, again.ok());
	KEXPECT_EQ(t, again.irq(), irq);
	KEXPECT_EQ(t, irq_set_percpu_devid(again.irq()), 0);
}

void statistics_count_every_event(ktest *t)
{
	struct irq_chip chip = rec_chip_template();
	test_line line(&chip, handle_level_irq);
	KASSERT_TRUE(t, line.ok());
	counting_dev dev = {0, IRQ_HANDLED, nullptr, 0};
	KASSERT_EQ(t, request_irq(line.irq(), counting_handler, 0, "t", &dev), 0);

	/* With interrupts off, no tick lands between the two readings of
	 * the CPU's total. */
	unsigned long flags;
	local_irq_save(flags);
	unsigned long sum_before = kstat_cpu_irqs_sum(0);
	for (int i = 0; i < 5; i++)
		line.fire();
	unsigned long sum_after = kstat_cpu_irqs_sum(0);
	local_irq_restore(flags);
	KEXPECT_EQ(t, dev.calls, 5u);
	KEXPECT_EQ(t, kstat_irqs_cpu(line.irq(), 0), 5u);
	KEXPECT_EQ(t, kstat_irqs_usr(line.irq()), 5u);
	KEXPECT_EQ(t, line.desc()->tot_count, 5u);
	KEXPECT_EQ(t, sum_after - sum_before, 5u);
}

void a_line_for_interrupt_context_refuses_task_context(ktest *t)
{
	struct irq_chip chip = rec_chip_template();
	test_line line(&chip, handle_simple_irq);
	KASSERT_TRUE(t, line.ok());
	counting_dev dev = {0, IRQ_HANDLED, nullptr, 0};
	KASSERT_EQ(t, request_irq(line.irq(), counting_handler, 0, "t", &dev), 0);
	irqd_set(&line.desc()->irq_data, IRQD_HANDLE_ENFORCE_IRQCTX);

	u64 mark = ktest_log_mark();
	KEXPECT_EQ(t, generic_handle_irq_safe(line.irq()), -EPERM);
	KEXPECT_EQ(t, generic_handle_irq_safe(line.irq()), -EPERM);
	KEXPECT_EQ(t, dev.calls, 0u);
	KEXPECT_LE(t, ktest_logged_since(mark, "------------[ cut here ]------------"), 1);
	/* From hard-interrupt context it runs. */
	line.fire();
	KEXPECT_EQ(t, dev.calls, 1u);
	irqd_clear(&line.desc()->irq_data, IRQD_HANDLE_ENFORCE_IRQCTX);
}

void an_event_without_a_flow_is_reported_and_counted(ktest *t)
{
	int irq = irq_alloc_descs(-1, 192, 1, 0);
	KASSERT_TRUE(t, irq > 0);
	unsigned long flags;

	/* At most five reports in five seconds, but every event is counted
	 * and acknowledged. */
	u64 mark = ktest_log_mark();
	for (int i = 0; i < 8; i++) {
		local_irq_save(flags);
		__irq_enter_raw();
		generic_handle_irq(static_cast<unsigned int>(irq));
		__irq_exit_raw();
		local_irq_restore(flags);
	}
	char unexpected[32];
	snprintf(unexpected, sizeof(unexpected), "unexpected IRQ # %d", irq);
	KEXPECT_EQ(t, ktest_logged_since(mark, unexpected), 8);
	KEXPECT_LE(t, ktest_logged_since(mark, "->handle_irq():  "), 5);
	KEXPECT_GE(t, ktest_logged_since(mark, "->handle_irq():  "), 1);
	KEXPECT_EQ(t, kstat_irqs_usr(static_cast<unsigned int>(irq)), 8u);
	irq_free_descs(static_cast<unsigned int>(irq), 1);
}

const ktest_case cases[] = {
	KTEST_CASE(numbers_beyond_the_table_have_no_descriptor),
	KTEST_CASE(alloc_descs_follows_the_fixed_and_dynamic_rules),
	KTEST_CASE(freeing_resets_a_descriptor_to_its_defaults),
	KTEST_CASE(percpu_devid_twice_keeps_the_first_mask),
	KTEST_CASE(a_freed_number_can_become_percpu_again),
	KTEST_CASE(statistics_count_every_event),
	KTEST_CASE(a_line_for_interrupt_context_refuses_task_context),
	KTEST_CASE(an_event_without_a_flow_is_reported_and_counted),
	{},
};

} // namespace

KTEST_SUITE(irqdesc, KTEST_LATE, cases);
