/*
 * The processor's own eight interrupt lines: pending in Cause bits 8-15,
 * enabled by the Status bits at the same positions. Lines 0 and 1 are the
 * software interrupts, 2 to 7 hardware inputs. They are the root of the
 * interrupt tree: line n is hwirq n of a legacy domain and interrupt
 * number 16 + n.
 *
 * The mask lives in each CPU's own Status register, so every operation
 * here acts on the CPU that runs it, with interrupts disabled, and needs no
 * lock.
 */
#include <asm/cpu-features.h>
#include <asm/hazards.h>
#include <asm/irq.h>
#include <asm/mipsregs.h>
#include <asm/traps.h>
#include <vorix/init.h>
#include <vorix/irq.h>
#include <vorix/irqchip.h>
#include <vorix/irqdomain.h>
#include <vorix/panic.h>

namespace {

/* Set once at start-up; read in interrupt context. */
constinit struct irq_domain *mips_cpu_domain;

void unmask_mips_irq(struct irq_data *d)
{
	set_c0_status(IE_SW0 << d->hwirq);
	irq_enable_hazard();
}

void mask_mips_irq(struct irq_data *d)
{
	clear_c0_status(IE_SW0 << d->hwirq);
	irq_enable_hazard();
}

constinit const struct irq_chip mips_cpu_irq_controller = {
	.name = "MIPS",
	.irq_enable = unmask_mips_irq,
	.irq_disable = mask_mips_irq,
	.irq_ack = mask_mips_irq,
	.irq_mask = mask_mips_irq,
	.irq_mask_ack = mask_mips_irq,
	.irq_unmask = unmask_mips_irq,
	.irq_eoi = unmask_mips_irq,
};

int mips_cpu_intc_map(struct irq_domain *, unsigned int irq, unsigned long hw)
{
	if (cpu_has_vint)
		set_vi_handler(static_cast<int>(hw), plat_irq_dispatch);

	irq_set_chip_and_handler(irq, &mips_cpu_irq_controller, handle_percpu_irq);
	return 0;
}

constinit const struct irq_domain_ops mips_cpu_intc_irq_domain_ops = {
	.map = mips_cpu_intc_map,
	.xlate = irq_domain_xlate_onecell,
};

void __init __mips_cpu_irq_init(struct device_node *of_node)
{
	/* Every line masked, every software request withdrawn. */
	clear_c0_status(ST0_IM);
	clear_c0_cause(CAUSEF_IP);

	mips_cpu_domain = irq_domain_add_legacy(of_node, 8, MIPS_CPU_IRQ_BASE, 0,
					   &mips_cpu_intc_irq_domain_ops, nullptr);
	if (!mips_cpu_domain)
		panic("Failed to add irqdomain for MIPS CPU");
}

} // namespace

extern "C" void plat_irq_dispatch(void)
{
	unsigned long pending = read_c0_cause() & read_c0_status() & ST0_IM;

	if (!pending) {
		spurious_interrupt();
		return;
	}

	/* Every line found pending now is handled once, the highest first.
	 * Each line's irq_exit may run softirqs with interrupts on, and an
	 * interrupt taken then serves the lines still pending; a line that
	 * one served is no longer asserted and is not run a second time
	 * (its handler would find nothing, and a shared line would count it
	 * as unhandled). */
	pending >>= CAUSEB_IP;
	while (pending) {
		pending &= read_c0_cause() >> CAUSEB_IP;
		if (!pending)
			break;
		unsigned int irq = 31 - static_cast<unsigned int>(__builtin_clzl(pending));
		/* The software lines go to the default domain, which this
		 * system does not set: nothing handles them. */
		do_domain_IRQ(irq < 2 ? nullptr : mips_cpu_domain, irq);
		pending &= ~(1ul << irq);
	}
}

extern "C" void __init mips_cpu_irq_init(void)
{
	__mips_cpu_irq_init(nullptr);
}

extern "C" int __init mips_cpu_irq_of_init(struct device_node *of_node, struct device_node *)
{
	__mips_cpu_irq_init(of_node);
	return 0;
}
