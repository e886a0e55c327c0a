/*
 * The placeholder controllers: no_irq_chip, the chip of every line that has
 * none (an event on it is reported), and dummy_irq_chip, for lines that
 * need no controller work.
 */
#include <vorix/ratelimit.h>

#include "internals.h"

namespace {

constinit DEFINE_RATELIMIT_STATE(ack_bad_ratelimit, 5 * HZ, 5);

void ack_bad(struct irq_data *data)
{
	struct irq_desc *desc = irq_data_to_desc(data);

	if (__ratelimit(&ack_bad_ratelimit))
		print_irq_desc(data->irq, desc);
	ack_bad_irq(data->irq);
}

void noop(struct irq_data *) {}

unsigned int noop_ret(struct irq_data *)
{
	return 0;
}

} // namespace

extern "C" constinit const struct irq_chip no_irq_chip = {
	.name = "none",
	.irq_startup = noop_ret,
	.irq_shutdown = noop,
	.irq_enable = noop,
	.irq_disable = noop,
	.irq_ack = ack_bad,
	.flags = IRQCHIP_SKIP_SET_WAKE,
};

extern "C" constinit const struct irq_chip dummy_irq_chip = {
	.name = "dummy",
	.irq_startup = noop_ret,
	.irq_shutdown = noop,
	.irq_enable = noop,
	.irq_disable = noop,
	.irq_ack = noop,
	.irq_mask = noop,
	.irq_unmask = noop,
	.flags = IRQCHIP_SKIP_SET_WAKE,
};
