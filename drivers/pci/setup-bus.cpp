/*
 * Resource assignment below a host bridge: the devices' BARs are collected
 * by falling alignment and placed in the windows of their bus, top down;
 * bridges are programmed once everything behind them is placed.
 */
#include <vorix/errno.h>
#include <vorix/panic.h>
#include <vorix/slab.h>

#include "pci.h"

namespace {

struct pci_dev_resource {
	struct list_head list;
	struct resource *res;
	struct pci_dev *dev;
	resource_size_t start, end;
	unsigned long flags;
};

void free_list(struct list_head *head)
{
	struct pci_dev_resource *dev_res, *tmp;
	list_for_each_entry_safe(dev_res, tmp, head, list) {
		list_del(&dev_res->list);
		kfree(dev_res);
	}
}

void pdev_sort_resources(struct pci_dev *dev, struct list_head *head)
{
	u16 class_code = static_cast<u16>(dev->class_code >> 8);

	/* Undefined classes and host bridges keep what they have. */
	if (class_code == PCI_CLASS_NOT_DEFINED || class_code == PCI_CLASS_BRIDGE_HOST)
		return;
	/* An interrupt controller already decoding was placed by firmware. */
	if (class_code == PCI_CLASS_SYSTEM_PIC) {
		u16 command;
		pci_read_config_word(dev, PCI_COMMAND, &command);
		if (command & (PCI_COMMAND_IO | PCI_COMMAND_MEMORY))
			return;
	}

	/*
	 * Only a bridge forwards through windows 7-10. A non-bridge's entries
	 * there hold ranges fix-ups claimed for decodes the device has without
	 * a BAR (the PIIX4's power-management and SMBus ports): moving them
	 * would place ports the device does not answer at.
	 */
	int last = pci_is_bridge(dev) ? PCI_BRIDGE_RESOURCE_END : PCI_ROM_RESOURCE;
	for (int i = 0; i <= last; i++) {
		struct resource *r = &dev->resource[i];
		if (r->parent || !r->flags || (r->flags & IORESOURCE_PCI_FIXED))
			continue;
		resource_size_t r_align = pci_resource_alignment(dev, r);
		if (!r_align) {
			pci_warn(dev, "BAR %d: %pR has bogus alignment\n", i, r);
			continue;
		}
		auto *tmp = static_cast<struct pci_dev_resource *>(kzalloc(sizeof(struct pci_dev_resource), GFP_KERNEL));
		if (!tmp)
			panic("%s: kzalloc() failed!\n", "pdev_sort_resources");
		tmp->res = r;
		tmp->dev = dev;

		/* Before the first entry of a strictly smaller alignment. */
		struct list_head *n = head;
		struct pci_dev_resource *dev_res;
		list_for_each_entry(dev_res, head, list) {
			resource_size_t align = pci_resource_alignment(dev_res->dev, dev_res->res);
			if (r_align > align) {
				n = &dev_res->list;
				break;
			}
		}
		list_add_tail(&tmp->list, n);
	}
}

void assign_requested_resources_sorted(struct list_head *head, struct list_head *fail_head)
{
	struct pci_dev_resource *dev_res;
	list_for_each_entry(dev_res, head, list) {
		struct resource *res = dev_res->res;
		int idx = static_cast<int>(res - &dev_res->dev->resource[0]);
		if (!resource_size(res) || (!res->start && !res->end && !res->flags))
			continue;
		if (pci_assign_resource(dev_res->dev, idx)) {
			if (fail_head && !(idx == PCI_ROM_RESOURCE && !(res->flags & IORESOURCE_ROM_ENABLE))) {
				auto *f = static_cast<struct pci_dev_resource *>(kzalloc(sizeof(struct pci_dev_resource), GFP_KERNEL));
				if (f) {
					f->res = res;
					f->dev = dev_res->dev;
					f->start = res->start;
					f->end = res->end;
					f->flags = res->flags;
					list_add(&f->list, fail_head);
				}
			}
			res->start = 0;
			res->end = 0;
			res->flags = 0;
		}
	}
}

void pdev_assign_fixed_resources(struct pci_dev *dev)
{
	for (int i = 0; i < PCI_NUM_RESOURCES; i++) {
		struct resource *r = &dev->resource[i];
		if (r->parent || !(r->flags & IORESOURCE_PCI_FIXED) ||
		    !(r->flags & (IORESOURCE_IO | IORESOURCE_MEM)))
			continue;
		for (struct pci_bus *b = dev->bus; b && !r->parent; b = b->parent) {
			for (int j = 0;; j++) {
				struct resource *root = pci_bus_resource_n(b, j);
				if (!root) {
					if (j < PCI_BRIDGE_RESOURCE_NUM)
						continue;
					break;
				}
				if ((root->flags ^ r->flags) & 0x3f00)
					continue;
				if (!resource_contains(root, r))
					continue;
				request_resource(root, r);
				break;
			}
		}
	}
}

void __pci_bus_assign_resources(const struct pci_bus *bus, struct list_head *fail_head)
{
	LIST_HEAD(head);
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list)
		pdev_sort_resources(dev, &head);
	assign_requested_resources_sorted(&head, fail_head);
	free_list(&head);

	list_for_each_entry(dev, &bus->devices, bus_list) {
		pdev_assign_fixed_resources(dev);
		struct pci_bus *b = dev->subordinate;
		if (!b)
			continue;
		__pci_bus_assign_resources(b, fail_head);
		switch (dev->hdr_type) {
		case PCI_HEADER_TYPE_BRIDGE:
			if (!pci_is_enabled(dev))
				pci_setup_bridge(b);
			break;
		case PCI_HEADER_TYPE_CARDBUS:
			/* CALL SITE: pci_setup_cardbus once CardBus windows are
			 * sized. */
			break;
		default:
			pci_info(dev, "not setting up bridge for bus %04x:%02x\n", pci_domain_nr(b), b->number);
			break;
		}
	}
}

} // namespace

extern "C" void pci_bus_assign_resources(const struct pci_bus *bus)
{
	__pci_bus_assign_resources(bus, nullptr);
}

/* Programming a PCI-to-PCI bridge's windows from its resources 7-9. */
void __pci_setup_bridge(struct pci_bus *bus, unsigned long type)
{
	struct pci_dev *bridge = bus->self;
	struct pci_bus_region region;
	pci_info(bridge, "PCI bridge to %pR\n", &bus->busn_res);

	if (type & IORESOURCE_IO) {
		struct resource *res = &bridge->resource[PCI_BRIDGE_RESOURCES];
		unsigned long io_mask = bridge->io_window_1k ? 0xfc : 0xf0;
		u32 l = 0x00f0, io_upper16 = 0;
		if (res->flags & IORESOURCE_IO) {
			pcibios_resource_to_bus(bridge->bus, &region, res);
			u16 w;
			pci_read_config_word(bridge, PCI_IO_BASE, &w);
			l = ((region.start >> 8) & io_mask) | (((region.end >> 8) & io_mask) << 8);
			io_upper16 = (region.end & 0xffff0000) | (region.start >> 16);
			pci_info(bridge, "  %s %pR\n", pci_resource_name(bridge, PCI_BRIDGE_RESOURCES), res);
		}
		pci_write_config_dword(bridge, PCI_IO_BASE_UPPER16, 0x0000ffff);
		pci_write_config_word(bridge, PCI_IO_BASE, static_cast<u16>(l));
		pci_write_config_dword(bridge, PCI_IO_BASE_UPPER16, io_upper16);
	}
	if (type & IORESOURCE_MEM) {
		struct resource *res = &bridge->resource[PCI_BRIDGE_RESOURCES + 1];
		u32 l = 0x0000fff0;
		if (res->flags & IORESOURCE_MEM) {
			pcibios_resource_to_bus(bridge->bus, &region, res);
			l = ((region.start >> 16) & 0xfff0) | (region.end & 0xfff00000);
			pci_info(bridge, "  %s %pR\n", pci_resource_name(bridge, PCI_BRIDGE_RESOURCES + 1), res);
		}
		pci_write_config_dword(bridge, PCI_MEMORY_BASE, l);
	}
	if (type & IORESOURCE_PREFETCH) {
		struct resource *res = &bridge->resource[PCI_BRIDGE_RESOURCES + 2];
		u32 l = 0x0000fff0;
		pci_write_config_dword(bridge, PCI_PREF_LIMIT_UPPER32, 0);
		if (res->flags & IORESOURCE_PREFETCH) {
			pcibios_resource_to_bus(bridge->bus, &region, res);
			l = ((region.start >> 16) & 0xfff0) | (region.end & 0xfff00000);
			pci_info(bridge, "  %s %pR\n", pci_resource_name(bridge, PCI_BRIDGE_RESOURCES + 2), res);
		}
		pci_write_config_dword(bridge, PCI_PREF_MEMORY_BASE, l);
		pci_write_config_dword(bridge, PCI_PREF_BASE_UPPER32, 0);
		pci_write_config_dword(bridge, PCI_PREF_LIMIT_UPPER32, 0);
	}
	pci_write_config_word(bridge, PCI_BRIDGE_CONTROL, bus->bridge_ctl);
}

extern "C" void pci_setup_bridge(struct pci_bus *bus)
{
	__pci_setup_bridge(bus, IORESOURCE_IO | IORESOURCE_MEM | IORESOURCE_PREFETCH);
}

extern "C" void pci_bus_size_bridges(struct pci_bus *bus)
{
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		if (dev->subordinate)
			pci_bus_size_bridges(dev->subordinate);
	}
	/* CALL SITE: pbus_size_io and pbus_size_mem for the bridge above this
	 * bus, once bridge window sizing is built; the board's root bus has no
	 * PCI-to-PCI bridge and root windows are never sized. */
}

extern "C" void pci_bus_claim_resources(struct pci_bus *b)
{
	struct pci_dev *dev;
	list_for_each_entry(dev, &b->devices, bus_list) {
		for (int i = 0; i <= PCI_ROM_RESOURCE; i++) {
			struct resource *r = &dev->resource[i];
			if (!r->flags || r->parent)
				continue;
			pci_claim_resource(dev, i);
		}
		if (dev->subordinate)
			pci_bus_claim_resources(dev->subordinate);
	}
}
