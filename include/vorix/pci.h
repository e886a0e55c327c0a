/*
 * PCI buses and devices. A first form with what the port I/O mapping needs:
 * the PCI core fills in the rest.
 */
#pragma once

#include <asm/io.h>
#include <asm/pci.h>
#include <vorix/compiler.h>

struct pci_bus {
	struct pci_bus *parent; /* null for a root bus */
	void *sysdata;          /* the host controller (struct pci_controller) */
	unsigned char number;   /* bus number */
};

struct pci_dev {
	struct pci_bus *bus;
};

static inline int pci_domain_nr(const struct pci_bus *bus)
{
	return static_cast<const pci_controller *>(bus->sysdata)->index;
}

EXTERN_C void __iomem *__pci_ioport_map(struct pci_dev *dev, unsigned long port, unsigned int nr);
