/*
 * The board's PCI host controllers, as the port I/O mapping sees them.
 * A first form: the PCI core adds the controller's resources and operations.
 */
#pragma once

#include <vorix/compiler.h>

struct pci_controller {
	/* Virtual address at which this controller's port space is mapped;
	 * 0 until the board sets it. */
	unsigned long io_map_base;
	int index; /* the PCI domain number */
};
