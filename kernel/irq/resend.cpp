/*
 * Replaying an edge that could not be handled when it arrived. There is no
 * software replay: the controller is asked to raise the interrupt again,
 * and a pending edge on a controller that cannot retrigger is dropped.
 * Level lines are never replayed: their source is still asserted.
 */
#include "internals.h"

extern "C" int check_irq_resend(struct irq_desc *desc, bool inject)
{
	if (irq_settings_is_level(desc)) {
		desc->istate &= ~IRQS_PENDING;
		return -EINVAL;
	}
	if (desc->istate & IRQS_REPLAY)
		return -EBUSY;
	if (!(desc->istate & IRQS_PENDING) && !inject)
		return 0;

	desc->istate &= ~IRQS_PENDING;

	int err;
	if (desc->irq_data.chip->irq_retrigger)
		err = desc->irq_data.chip->irq_retrigger(&desc->irq_data);
	else
		err = irq_chip_retrigger_hierarchy(&desc->irq_data);
	if (!err)
		return -EINVAL;

	desc->istate |= IRQS_REPLAY;
	return 0;
}
