/* What the board's PCI files share. */
#pragma once

#include <vorix/pci.h>

extern struct pci_ops gt64xxx_pci0_ops;
extern "C" int gt64xxx_pci0_pcibios_read(struct pci_bus *bus, unsigned int devfn, int where, int size,
					 u32 *val);
extern "C" int gt64xxx_pci0_pcibios_write(struct pci_bus *bus, unsigned int devfn, int where, int size,
					  u32 val);
/* The PCI interrupt numbers of PIRQA..PIRQD (entries 1..4; 0 = none). */
extern "C" u8 malta_pci_irq[5];
