/* The recording controller and test lines shared by the interrupt tests. */
#include <vorix/irqflags.h>
#include <vorix/printk.h>

#include "irq_test_chip.h"

namespace irq_test {

constinit rec_log rec = {};
constinit unsigned int handler_sequence = 0;

void rec_reset()
{
	memset(&rec, 0, sizeof(rec));
}

namespace {

void record(ev e)
{
	if (rec.n < ARRAY_SIZE(rec.events))
		rec.events[rec.n] = e;
	rec.n++;
}

} // namespace

void rec_mask(struct irq_data *) { record(EV_MASK); }
void rec_unmask(struct irq_data *) { record(EV_UNMASK); }
void rec_ack(struct irq_data *) { record(EV_ACK); }
void rec_mask_ack(struct irq_data *) { record(EV_MASK_ACK); }
void rec_eoi(struct irq_data *) { record(EV_EOI); }

int rec_retrigger(struct irq_data *)
{
	record(EV_RETRIGGER);
	return rec.retrigger_ret;
}

int rec_set_type(struct irq_data *, unsigned int type)
{
	record(EV_SET_TYPE);
	rec.last_type = type;
	return IRQ_SET_MASK_OK;
}

int rec_set_affinity(struct irq_data *d, const struct cpumask *mask, bool)
{
	record(EV_SET_AFFINITY);
	rec.last_affinity = cpumask_bits(mask)[0];
	cpumask_copy(irq_data_get_effective_affinity_mask(d), mask);
	return IRQ_SET_MASK_OK;
}

int rec_request_resources(struct irq_data *)
{
	record(EV_REQ_RES);
	return 0;
}

void rec_release_resources(struct irq_data *) { record(EV_REL_RES); }

struct irq_chip rec_chip_template()
{
	struct irq_chip c = {};
	c.name = "rec";
	c.irq_ack = rec_ack;
	c.irq_mask = rec_mask;
	c.irq_unmask = rec_unmask;
	c.irq_eoi = rec_eoi;
	c.irq_set_affinity = rec_set_affinity;
	c.irq_retrigger = rec_retrigger;
	c.irq_set_type = rec_set_type;
	c.irq_request_resources = rec_request_resources;
	c.irq_release_resources = rec_release_resources;
	return c;
}

void expect_empty_log(ktest *t, const char *what)
{
	if (rec.n)
		ktest_fail(t, __FILE__, __LINE__, "%s: %u controller calls, want none (first %u)", what, rec.n,
			   rec.events[0]);
}

test_line::test_line(const struct irq_chip *chip, irq_flow_handler_t flow)
{
	/* High numbers: clear of the board's legacy and CPU lines. */
	irq_ = irq_alloc_descs(-1, 192, 1, 0);
	if (irq_ <= 0)
		return;
	irq_set_chip_and_handler(irq(), chip, flow);
	irq_clear_status_flags(irq(), IRQ_NOREQUEST | IRQ_NOPROBE);
	rec_reset();
}

test_line::~test_line()
{
	if (irq_ <= 0)
		return;
	struct irq_desc *d = desc();
	/* Whatever a case left installed goes with the line. */
	while (d->action && !irq_settings_is_per_cpu_devid(d))
		free_irq(irq(), d->action->dev_id);
	irq_set_chip_and_handler(irq(), nullptr, nullptr);
	irq_free_descs(irq(), 1);
	rec_reset();
}

void test_line::fire() const
{
	unsigned long flags;

	local_irq_save(flags);
	__irq_enter_raw();
	generic_handle_irq(irq());
	__irq_exit_raw();
	local_irq_restore(flags);
}

irqreturn_t counting_handler(int, void *dev_id)
{
	auto *dev = static_cast<counting_dev *>(dev_id);
	dev->calls++;
	dev->order = ++handler_sequence;
	if (dev->hook)
		dev->hook(dev);
	return dev->ret;
}

} // namespace irq_test
