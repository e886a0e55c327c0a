/*
 * The board's PCI host controllers: each one's windows onto PCI memory and
 * I/O space, its configuration accessors and the PCI domain of its buses.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/list.h>

struct pci_bus;
struct pci_ops;
struct resource;
struct device_node;

struct pci_controller {
	struct list_head list;        /* on the registered controllers */
	struct pci_bus *bus;          /* root bus, set by the scan */
	struct device_node *of_node;  /* none on this board */
	struct pci_ops *pci_ops;
	struct resource *mem_resource;
	unsigned long mem_offset;     /* CPU address minus bus address */
	struct resource *io_resource;
	unsigned long io_offset;      /* port number minus bus address: 0 here */
	/* Virtual address at which this controller's port space is mapped;
	 * 0 until the board sets it. */
	unsigned long io_map_base;
	unsigned int index;           /* the PCI domain number */
	unsigned int need_domain_info;
	int (*get_busno)(void);
	void (*set_busno)(int busno);
};

EXTERN_C void register_pci_controller(struct pci_controller *hose);
EXTERN_C void mips_pcibios_init(void);
EXTERN_C unsigned int pci_controller_count(void);
