/* Mapping PCI I/O port numbers to addresses in their controller's window. */
#include <vorix/panic.h>
#include <vorix/pci.h>
#include <vorix/printk.h>
#include <vorix/sprintf.h>

extern "C" void __iomem *__pci_ioport_map(struct pci_dev *dev, unsigned long port, unsigned int nr)
{
	struct pci_controller *ctrl = static_cast<pci_controller *>(dev->bus->sysdata);
	unsigned long base = ctrl->io_map_base;

	if (unlikely(!base)) {
		/* The board never mapped this controller's ports. With several
		 * domains a guess at the base could hit another domain's
		 * devices, so stop. */
		struct pci_bus *bus = dev->bus;
		while (bus->parent)
			bus = bus->parent;
		ctrl->io_map_base = base = mips_io_port_base;

		char name[16];
		snprintf(name, sizeof(name), "%04x:%02x", pci_domain_nr(bus), bus->number);
		printk(KERN_WARNING "io_map_base of root PCI bus %s unset.  Trying to continue but you better\n"
		       "fix this issue or report it to the board's maintainers or your vendor.\n",
		       name);
		panic("To avoid data corruption io_map_base MUST be set with multiple PCI domains.");
	}

	return reinterpret_cast<void __iomem *>(base + port);
}
