/*
 * Affinity of a line beyond setting it: notifiers told from a work item,
 * hints, managed descriptors for lines that are shut down, and the vCPU
 * hook of the controller hierarchy.
 */
#include <vorix/interrupt.h>
#include <vorix/ktest.h>
#include <vorix/workqueue.h>

#include "../internals.h"
#include "irq_test_chip.h"

using namespace irq_test;

namespace {

struct notify_probe {
	struct irq_affinity_notify notify;
	unsigned int calls;
	unsigned long last_mask;
	unsigned int released;
};

void probe_notify(struct irq_affinity_notify *notify, const struct cpumask *mask)
{
	auto *p = container_of(notify, struct notify_probe, notify);
	p->calls++;
	p->last_mask = cpumask_bits(mask)[0];
}

void probe_release(struct kref *ref)
{
	auto *p = container_of(ref, struct notify_probe, notify.kref);
	p->released++;
}

void an_affinity_notifier_hears_of_every_change(ktest *t)
{
	struct irq_chip chip = rec_chip_template();
	test_line line(&chip, handle_level_irq);
	KASSERT_TRUE(t, line.ok());
	counting_dev dev = {0, IRQ_HANDLED, nullptr, 0};
	KASSERT_EQ(t, request_irq(line.irq(), counting_handler, 0, "notified", &dev), 0);

	struct notify_probe p = {};
	p.notify.notify = probe_notify;
	p.notify.release = probe_release;
	KASSERT_EQ(t, irq_set_affinity_notifier(line.irq(), &p.notify), 0);
	KEXPECT_EQ(t, p.notify.irq, line.irq());
	KEXPECT_EQ(t, kref_read(&p.notify.kref), 1u);

	KEXPECT_EQ(t, irq_set_affinity(line.irq(), cpumask_of(0)), 0);
	flush_work(&p.notify.work);
	KEXPECT_EQ(t, p.calls, 1u);
	KEXPECT_EQ(t, p.last_mask, 1ul);
	/* The notification's reference is gone again. */
	KEXPECT_EQ(t, kref_read(&p.notify.kref), 1u);
	KEXPECT_EQ(t, p.released, 0u);

	/* Unregistering drops the registration's reference. */
	KEXPECT_EQ(t, irq_set_affinity_notifier(line.irq(), nullptr), 0);
	KEXPECT_EQ(t, p.released, 1u);
	KEXPECT_TRUE(t, line.desc()->affinity_notify == nullptr);
}

void a_hint_is_stored_and_applied_on_request(ktest *t)
{
	struct irq_chip chip = rec_chip_template();
	test_line line(&chip, handle_level_irq);
	KASSERT_TRUE(t, line.ok());
	counting_dev dev = {0, IRQ_HANDLED, nullptr, 0};
	KASSERT_EQ(t, request_irq(line.irq(), counting_handler, 0, "hinted", &dev), 0);

	rec_reset();
	KEXPECT_EQ(t, irq_update_affinity_hint(line.irq(), cpumask_of(0)), 0);
	KEXPECT_TRUE(t, line.desc()->affinity_hint == cpumask_of(0));
	expect_empty_log(t, "a hint alone");

	KEXPECT_EQ(t, irq_set_affinity_and_hint(line.irq(), cpumask_of(0)), 0);
	expect_log(t, "a hint applied", {EV_SET_AFFINITY});
	/* Cleared before the line goes: free_irq warns of a hint left. */
	KEXPECT_EQ(t, irq_update_affinity_hint(line.irq(), nullptr), 0);
	KEXPECT_TRUE(t, line.desc()->affinity_hint == nullptr);
	KEXPECT_EQ(t, __irq_apply_affinity_hint(NR_IRQS, nullptr, false), -EINVAL);
}

void a_managed_descriptor_needs_a_line_that_is_shut_down(ktest *t)
{
	struct irq_chip chip = rec_chip_template();
	test_line line(&chip, handle_level_irq);
	KASSERT_TRUE(t, line.ok());
	struct irq_affinity_desc aff = {};
	cpumask_copy(&aff.mask, cpumask_of(0));
	aff.is_managed = 1;

	counting_dev dev = {0, IRQ_HANDLED, nullptr, 0};
	KASSERT_EQ(t, request_irq(line.irq(), counting_handler, 0, "started", &dev), 0);
	KEXPECT_EQ(t, irq_update_affinity_desc(line.irq(), &aff), -EBUSY);
	KEXPECT_FALSE(t, irqd_affinity_is_managed(&line.desc()->irq_data));
	free_irq(line.irq(), &dev);

	KEXPECT_EQ(t, irq_update_affinity_desc(line.irq(), &aff), 0);
	KEXPECT_TRUE(t, irqd_affinity_is_managed(&line.desc()->irq_data));
	KEXPECT_TRUE(t, irqd_is_managed_and_shutdown(&line.desc()->irq_data));
	KEXPECT_EQ(t, cpumask_bits(&line.desc()->irq_common_data.affinity)[0], 1ul);
	/* Managed now: a second description is refused too, and user space
	 * may not move it. */
	KEXPECT_EQ(t, irq_update_affinity_desc(line.irq(), &aff), -EBUSY);
	KEXPECT_FALSE(t, irq_can_set_affinity_usr(line.irq()));
	irqd_clear(&line.desc()->irq_data, IRQD_AFFINITY_MANAGED | IRQD_MANAGED_SHUTDOWN);
	KEXPECT_EQ(t, irq_update_affinity_desc(NR_IRQS, &aff), -EINVAL);
}

int rec_vcpu(struct irq_data *, void *info)
{
	return *static_cast<int *>(info);
}

void the_vcpu_hook_is_the_first_level_that_has_it(ktest *t)
{
	struct irq_chip chip = rec_chip_template();
	test_line line(&chip, handle_level_irq);
	KASSERT_TRUE(t, line.ok());
	int answer = 7;

	KEXPECT_EQ(t, irq_set_vcpu_affinity(line.irq(), &answer), -ENOSYS);
	chip.irq_set_vcpu_affinity = rec_vcpu;
	KEXPECT_EQ(t, irq_set_vcpu_affinity(line.irq(), &answer), 7);
	KEXPECT_EQ(t, irq_set_vcpu_affinity(NR_IRQS, &answer), -EINVAL);
}

const ktest_case cases[] = {
	KTEST_CASE(an_affinity_notifier_hears_of_every_change),
	KTEST_CASE(a_hint_is_stored_and_applied_on_request),
	KTEST_CASE(a_managed_descriptor_needs_a_line_that_is_shut_down),
	KTEST_CASE(the_vcpu_hook_is_the_first_level_that_has_it),
	{},
};

} // namespace

KTEST_SUITE(irq_affinity, KTEST_LATE, cases);
