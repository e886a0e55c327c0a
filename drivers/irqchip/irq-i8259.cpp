/*
 * The cascaded 8259A pair. Its inputs are handled with the level flow:
 * mask and acknowledge (specific end-of-interrupt), run the actions,
 * unmask. The pair is itself a chained handler on a parent line; which
 * input is asserted comes from i8259_poll, the controllers' poll command by
 * default, the board's PCI interrupt-acknowledge cycle once it sets one.
 *
 * i8259A_lock is held across every multi-access register sequence, so the
 * command-register state of one (poll mode, in-service read) never leaks
 * into another. The chip methods are called, as every controller's are,
 * with the line's descriptor lock held and interrupts off, so they take
 * the lock plainly; the start-up and poll paths save interrupts.
 */
#include <vorix/syscore_ops.h>
#include <asm/delay.h>
#include <asm/i8259.h>
#include <asm/io.h>
#include <asm/irq.h>
#include <vorix/init.h>
#include <vorix/interrupt.h>
#include <vorix/ioport.h>
#include <vorix/irq.h>
#include <vorix/irqchip.h>
#include <vorix/irqdesc.h>
#include <vorix/irqdomain.h>
#include <vorix/of_irq.h>
#include <vorix/panic.h>
#include <vorix/printk.h>
#include <vorix/spinlock.h>

extern "C" {

/* Every input masked until its line is started. */
unsigned int cached_irq_mask = 0xffff;

} // extern "C"

namespace {

constinit DEFINE_RAW_SPINLOCK(i8259A_lock);

/* -1 before the first initialisation, then the end-of-interrupt mode. */
constinit int i8259A_auto_eoi = -1;
/* Inputs whose spurious interrupt was reported; under i8259A_lock. */
constinit unsigned int spurious_irq_mask;
constinit int (*i8259_poll)(void) = i8259_irq;

constinit struct resource pic1_io_resource = {
	.start = 0x20,
	.end = 0x21,
	.name = "pic1",
	.flags = IORES_TYPE_IO | IORES_FLAG_BUSY,
	.desc = IORES_DESC_NONE,
	.parent = nullptr,
	.sibling = nullptr,
	.child = nullptr,
};

constinit struct resource pic2_io_resource = {
	.start = 0xa0,
	.end = 0xa1,
	.name = "pic2",
	.flags = IORES_TYPE_IO | IORES_FLAG_BUSY,
	.desc = IORES_DESC_NONE,
	.parent = nullptr,
	.sibling = nullptr,
	.child = nullptr,
};

/* Not const: the initialisation picks the mask-and-acknowledge by mode. */
constinit struct irq_chip i8259A_chip = {
	.name = "XT-PIC",
	.irq_disable = disable_8259A_irq,
	.irq_mask = disable_8259A_irq,
	.irq_mask_ack = mask_and_ack_8259A,
	.irq_unmask = enable_8259A_irq,
};

/* Whether input irq is really being serviced (read under i8259A_lock). */
bool i8259A_irq_real(unsigned int irq)
{
	unsigned int irqmask = 1u << irq;

	if (irq < 8) {
		outb(0x0B, PIC_MASTER_CMD);
		bool value = inb(PIC_MASTER_CMD) & irqmask;
		outb(0x0A, PIC_MASTER_CMD);
		return value;
	}
	outb(0x0B, PIC_SLAVE_CMD);
	bool value = inb(PIC_SLAVE_CMD) & (irqmask >> 8);
	outb(0x0A, PIC_SLAVE_CMD);
	return value;
}

int i8259A_irq_domain_map(struct irq_domain *, unsigned int virq, unsigned long)
{
	irq_set_chip_and_handler(virq, &i8259A_chip, handle_level_irq);
	irq_set_probe(virq);
	return 0;
}

constinit const struct irq_domain_ops i8259A_ops = {
	.map = i8259A_irq_domain_map,
	.xlate = irq_domain_xlate_onecell,
};

void i8259_irq_dispatch(struct irq_desc *desc)
{
	auto *domain = static_cast<struct irq_domain *>(irq_desc_get_handler_data(desc));
	int hwirq = i8259_poll();

	if (hwirq < 0)
		return;
	generic_handle_domain_irq(domain, static_cast<unsigned int>(hwirq));
}

} // namespace

extern "C" void disable_8259A_irq(struct irq_data *d)
{
	unsigned int mask = 1u << d->irq;

	raw_spin_lock_guard guard(&i8259A_lock);
	cached_irq_mask |= mask;
	if (d->irq & 8)
		outb(static_cast<u8>(cached_slave_mask), PIC_SLAVE_IMR);
	else
		outb(static_cast<u8>(cached_master_mask), PIC_MASTER_IMR);
}

extern "C" void enable_8259A_irq(struct irq_data *d)
{
	unsigned int mask = ~(1u << d->irq);

	raw_spin_lock_guard guard(&i8259A_lock);
	cached_irq_mask &= mask;
	if (d->irq & 8)
		outb(static_cast<u8>(cached_slave_mask), PIC_SLAVE_IMR);
	else
		outb(static_cast<u8>(cached_master_mask), PIC_MASTER_IMR);
}

extern "C" void make_8259A_irq(unsigned int irq)
{
	disable_irq_nosync(irq);
	irq_set_chip_and_handler(irq, &i8259A_chip, handle_level_irq);
	enable_irq(irq);
}

/*
 * A masked input should not interrupt; if it does and is not in service it
 * is spurious: reported once per input, counted every time, and
 * acknowledged like a real one.
 */
extern "C" void mask_and_ack_8259A(struct irq_data *d)
{
	unsigned int irq = d->irq;
	unsigned int irqmask = 1u << irq;

	raw_spin_lock_guard guard(&i8259A_lock);
	if (cached_irq_mask & irqmask) {
		if (!i8259A_irq_real(irq)) {
			if (!(spurious_irq_mask & irqmask)) {
				printk(KERN_DEBUG "spurious 8259A interrupt: IRQ%d.\n", irq);
				spurious_irq_mask |= irqmask;
			}
			atomic_inc(&irq_err_count);
		}
	} else {
		cached_irq_mask |= irqmask;
	}

	if (irq & 8) {
		inb(PIC_SLAVE_IMR);
		outb(static_cast<u8>(cached_slave_mask), PIC_SLAVE_IMR);
		outb(static_cast<u8>(0x60 + (irq & 7)), PIC_SLAVE_CMD);
		outb(0x60 + PIC_CASCADE_IR, PIC_MASTER_CMD);
	} else {
		inb(PIC_MASTER_IMR);
		outb(static_cast<u8>(cached_master_mask), PIC_MASTER_IMR);
		outb(static_cast<u8>(0x60 + irq), PIC_MASTER_CMD);
	}
}

extern "C" void init_8259A(int auto_eoi)
{
	i8259A_auto_eoi = auto_eoi;

	raw_spin_lock_irqsave_guard guard(&i8259A_lock);

	outb(0xff, PIC_MASTER_IMR);
	outb(0xff, PIC_SLAVE_IMR);

	/* Master: edge triggered, cascaded, vector base 0, a slave on input 2. */
	outb(0x11, PIC_MASTER_CMD);
	outb(I8259A_IRQ_BASE + 0, PIC_MASTER_IMR);
	outb(1u << PIC_CASCADE_IR, PIC_MASTER_IMR);
	outb(auto_eoi ? 0x03 : 0x01, PIC_MASTER_IMR);

	/* Slave: vector base 8, cascade identity 2, never automatic EOI. */
	outb(0x11, PIC_SLAVE_CMD);
	outb(I8259A_IRQ_BASE + 8, PIC_SLAVE_IMR);
	outb(PIC_CASCADE_IR, PIC_SLAVE_IMR);
	outb(0x01, PIC_SLAVE_IMR);

	/* In automatic mode the controller needs no end-of-interrupt. */
	i8259A_chip.irq_mask_ack = auto_eoi ? disable_8259A_irq : mask_and_ack_8259A;

	udelay(100);

	outb(static_cast<u8>(cached_master_mask), PIC_MASTER_IMR);
	outb(static_cast<u8>(cached_slave_mask), PIC_SLAVE_IMR);
}

extern "C" int i8259_irq(void)
{
	raw_spin_lock_guard guard(&i8259A_lock);

	/* Poll mode: the next read gives the highest requesting input. */
	outb(0x0C, PIC_MASTER_CMD);
	int irq = inb(PIC_MASTER_CMD) & 7;
	if (irq == PIC_CASCADE_IR) {
		outb(0x0C, PIC_SLAVE_CMD);
		irq = (inb(PIC_SLAVE_CMD) & 7) + 8;
	}

	/* Input 7 without its in-service bit is the controller's spurious
	 * answer: nothing to run. */
	if (unlikely(irq == 7)) {
		outb(0x0B, PIC_MASTER_ISR);
		if (~inb(PIC_MASTER_ISR) & 0x80)
			irq = -1;
	}
	return irq;
}

extern "C" void i8259_set_poll(int (*poll)(void))
{
	i8259_poll = poll;
}

extern "C" void i8259A_shutdown(void)
{
	/* Quiet the pair for whatever takes over after us. */
	if (i8259A_auto_eoi >= 0) {
		outb(0xff, PIC_MASTER_IMR);
		outb(0xff, PIC_SLAVE_IMR);
	}
}

extern "C" void i8259A_resume(void)
{
	if (i8259A_auto_eoi >= 0)
		init_8259A(i8259A_auto_eoi);
}

/* The pair is masked after every device has stopped. */
static struct syscore_ops i8259_syscore_ops = {
	.resume = i8259A_resume,
	.shutdown = i8259A_shutdown,
};

extern "C" struct irq_domain *__init __init_i8259_irqs(struct device_node *node)
{
	/* Already claimed ranges are no reason to stop. */
	(void)insert_resource(&ioport_resource, &pic1_io_resource);
	(void)insert_resource(&ioport_resource, &pic2_io_resource);

	init_8259A(0);

	struct irq_domain *domain =
		irq_domain_add_legacy(node, 16, I8259A_IRQ_BASE, 0, &i8259A_ops, nullptr);
	if (!domain)
		panic("Failed to add i8259 IRQ domain");

	/* No device may claim the cascade input. */
	if (request_irq(I8259A_IRQ_BASE + PIC_CASCADE_IR, no_action, IRQRF_NO_THREAD, "cascade", nullptr))
		pr_err("Failed to register cascade interrupt\n");

	register_syscore_ops(&i8259_syscore_ops);
	return domain;
}

extern "C" void __init init_i8259_irqs(void)
{
	__init_i8259_irqs(nullptr);
}

/*
 * The parent line is looked up before the pair is set up: a domain made
 * first and removed on failure would leave inputs 0 to 15 pointing at it.
 */
extern "C" int __init i8259_of_init(struct device_node *node, struct device_node *)
{
	unsigned int parent_irq = irq_of_parse_and_map(node, 0);
	if (!parent_irq) {
		pr_err("Failed to map i8259 parent IRQ\n");
		return -ENODEV;
	}

	struct irq_domain *domain = __init_i8259_irqs(node);
	irq_set_chained_handler_and_data(parent_irq, i8259_irq_dispatch, domain);
	return 0;
}
