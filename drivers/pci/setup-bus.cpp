/*
 * Resource assignment below a host bridge: the devices' BARs are collected
 * by falling alignment and placed in the windows of their bus, top down;
 * bridges are programmed once everything behind them is placed.
 */
#include <vorix/bitops.h>
#include <vorix/errno.h>
#include <vorix/kernel.h>
#include <vorix/panic.h>
#include <vorix/rwsem.h>
#include <vorix/slab.h>
#include <vorix/string.h>

#include "pci.h"

extern "C" {
/* Window sizes for CardBus and hot-plug bridges ("pci=" may change them). */
unsigned long pci_cardbus_io_size = 0x100;
unsigned long pci_cardbus_mem_size = 0x4000000;
unsigned long pci_hotplug_io_size = 0x100;
unsigned long pci_hotplug_mmio_size = 0x200000;
unsigned long pci_hotplug_mmio_pref_size = 0x200000;

/* Board hook: the minimum alignment of a bridge window. */
resource_size_t pcibios_window_alignment(struct pci_bus *, unsigned long)
{
	return 1;
}
}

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

namespace {

/* The window of a bus for resources of `type` under `type_mask`: the first
 * one still without a place, else the first placed one (which is then
 * left alone). The global roots are never taken. */
struct resource *find_bus_resource_of_type(struct pci_bus *bus, unsigned long type_mask, unsigned long type)
{
	struct resource *placed = nullptr;
	for (int i = 0;; i++) {
		struct resource *r = pci_bus_resource_n(bus, i);
		if (!r) {
			if (i < PCI_BRIDGE_RESOURCE_NUM)
				continue;
			break;
		}
		if (r == &ioport_resource || r == &iomem_resource)
			continue;
		if ((r->flags & type_mask) != type)
			continue;
		if (!r->parent)
			return r;
		if (!placed)
			placed = r;
	}
	return placed;
}

resource_size_t window_alignment(struct pci_bus *bus, unsigned long type)
{
	resource_size_t align = 1;
	if (type & IORESOURCE_MEM)
		align = 0x100000; /* 1 MiB */
	else if (type & IORESOURCE_IO)
		align = bus->self && bus->self->io_window_1k ? 0x400 : 0x1000;
	return max(align, pcibios_window_alignment(bus, type));
}

resource_size_t align_up(resource_size_t v, resource_size_t a)
{
	return (v + a - 1) & ~(a - 1);
}

/* A window's current size, where a one-byte window counts as none. */
resource_size_t old_window_size(const struct resource *b_res)
{
	resource_size_t size = resource_size(b_res);
	return size == 1 ? 0 : size;
}

void disable_unused_window(struct pci_bus *bus, struct resource *b_res)
{
	if (bus->self && (b_res->start || b_res->end))
		pci_info(bus->self, "disabling bridge window %pR to %pR (unused)\n", b_res, &bus->busn_res);
	b_res->flags = 0;
}

void pbus_size_io(struct pci_bus *bus, resource_size_t min_size)
{
	struct resource *b_res = find_bus_resource_of_type(bus, IORESOURCE_IO, IORESOURCE_IO);
	if (!b_res || b_res->parent)
		return;

	resource_size_t min_align = window_alignment(bus, IORESOURCE_IO);
	resource_size_t size = 0, size0;
	resource_size_t small = 0;
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		for (int i = 0; i < PCI_NUM_RESOURCES; i++) {
			struct resource *r = &dev->resource[i];
			if (r->parent || !(r->flags & IORESOURCE_IO))
				continue;
			resource_size_t r_size = resource_size(r);
			if (r_size < 0x400)
				small += r_size; /* might be re-aligned for ISA */
			else
				size += r_size;
			resource_size_t align = pci_resource_alignment(dev, r);
			if (align > min_align)
				min_align = align;
		}
	}
	size0 = align_up(max(max(small, min_size) + size, old_window_size(b_res)), min_align);
	if (!size0) {
		disable_unused_window(bus, b_res);
		return;
	}
	b_res->start = min_align;
	b_res->end = b_res->start + size0 - 1;
	b_res->flags |= IORESOURCE_STARTALIGN;
}

int pbus_size_mem(struct pci_bus *bus, unsigned long mask, unsigned long type, unsigned long type2,
		  unsigned long type3, resource_size_t min_size)
{
	struct resource *b_res = find_bus_resource_of_type(bus, mask | IORESOURCE_PREFETCH, type);
	if (!b_res)
		return -ENOSPC;
	if (b_res->parent)
		return 0;

	resource_size_t aligns[24] = {};
	resource_size_t size = 0;
	int max_order = 0;
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		for (int i = 0; i < PCI_NUM_RESOURCES; i++) {
			struct resource *r = &dev->resource[i];
			if (r->parent || (r->flags & IORESOURCE_PCI_FIXED))
				continue;
			unsigned long t = r->flags & mask;
			if (t != type && t != type2 && t != type3)
				continue;
			resource_size_t r_size = resource_size(r);
			resource_size_t align = pci_resource_alignment(dev, r);
			int order = align ? static_cast<int>(__ffs(align)) - 20 : 0;
			if (order < 0)
				order = 0;
			if (order >= static_cast<int>(ARRAY_SIZE(aligns))) {
				pci_warn(dev, "%s %pR: disabling; bad alignment %#llx\n", pci_resource_name(dev, i), r,
					 static_cast<unsigned long long>(align));
				r->flags = 0;
				continue;
			}
			size += max(r_size, align);
			if (r_size <= align)
				aligns[order] += align;
			if (order > max_order)
				max_order = order;
		}
	}

	/* The smallest alignment that lets the children pack without holes. */
	resource_size_t min_align = 0, sum = 0;
	for (int order = 0; order <= max_order; order++) {
		resource_size_t align1 = static_cast<resource_size_t>(1) << (order + 20);
		if (!sum)
			min_align = align1;
		else if (align_up(sum + min_align, min_align) < align1)
			min_align = align1 >> 1;
		sum += aligns[order];
	}
	min_align = max(min_align, window_alignment(bus, b_res->flags));

	resource_size_t size0 = align_up(max(max(size, min_size), old_window_size(b_res)), min_align);
	if (!size0) {
		disable_unused_window(bus, b_res);
		return 0;
	}
	b_res->start = min_align;
	b_res->end = size0 + min_align - 1;
	b_res->flags |= IORESOURCE_STARTALIGN;
	return 0;
}

} // namespace

/* Sizes the windows of every bridge below bus, deepest first, from what
 * the devices behind each need. Extras for hot-plug bridges are required
 * size here: there is no list of optional extras on this path. */
extern "C" void pci_bus_size_bridges(struct pci_bus *bus)
{
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		struct pci_bus *b = dev->subordinate;
		if (!b)
			continue;
		if ((dev->hdr_type & PCI_HEADER_TYPE_MASK) == PCI_HEADER_TYPE_CARDBUS) {
			/* CALL SITE: pci_bus_size_cardbus once CardBus windows are
			 * sized; the board has no CardBus bridge. */
			continue;
		}
		pci_bus_size_bridges(b);
	}

	resource_size_t additional_io_size = 0, additional_mmio_size = 0, additional_mmio_pref_size = 0;
	struct resource *pref;
	if (pci_is_root_bus(bus)) {
		struct pci_host_bridge *host = pci_find_host_bridge(bus);
		if (!host || !host->size_windows)
			return;
		pref = find_bus_resource_of_type(bus, IORESOURCE_PREFETCH, IORESOURCE_PREFETCH);
	} else {
		struct pci_dev *bridge = bus->self;
		pref = &bridge->resource[PCI_BRIDGE_RESOURCES + 2];
		switch (bridge->hdr_type & PCI_HEADER_TYPE_MASK) {
		case PCI_HEADER_TYPE_CARDBUS:
			return;
		case PCI_HEADER_TYPE_BRIDGE:
			bridge->resource[PCI_BRIDGE_RESOURCES + 1].flags |= IORESOURCE_MEM;
			if (bridge->io_window)
				bridge->resource[PCI_BRIDGE_RESOURCES].flags |= IORESOURCE_IO;
			if (bridge->pref_window) {
				pref->flags |= IORESOURCE_MEM | IORESOURCE_PREFETCH;
				if (bridge->pref_64_window)
					pref->flags |= IORESOURCE_MEM_64 | PCI_PREF_RANGE_TYPE_64;
			}
			if (bridge->is_hotplug_bridge) {
				additional_io_size = pci_hotplug_io_size;
				additional_mmio_size = pci_hotplug_mmio_size;
				additional_mmio_pref_size = pci_hotplug_mmio_pref_size;
			}
			break;
		default:
			break;
		}
	}

	pbus_size_io(bus, additional_io_size);

	unsigned long mask = IORESOURCE_MEM;
	unsigned long prefmask = IORESOURCE_MEM | IORESOURCE_PREFETCH;
	unsigned long type2 = 0, type3 = 0;
	if (pref && (pref->flags & IORESOURCE_MEM_64)) {
		prefmask |= IORESOURCE_MEM_64;
		if (!pbus_size_mem(bus, prefmask, prefmask, prefmask, prefmask, additional_mmio_pref_size)) {
			/* 32-bit prefetchable BARs go to the plain window. */
			mask = prefmask;
			type2 = prefmask & ~IORESOURCE_MEM_64;
			type3 = prefmask & ~IORESOURCE_PREFETCH;
		}
	}
	if (!type2) {
		prefmask &= ~IORESOURCE_MEM_64;
		if (!pbus_size_mem(bus, prefmask, prefmask, prefmask, prefmask, additional_mmio_pref_size))
			mask = prefmask;
		else
			additional_mmio_size += additional_mmio_pref_size;
		type2 = type3 = IORESOURCE_MEM;
	}
	pbus_size_mem(bus, mask, IORESOURCE_MEM, type2, type3, additional_mmio_size);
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

/* ---- Retrying with released windows ------------------------------------ */

extern "C" {
/* Automatic reallocation: set only by "pci=realloc[=on|off]". */
int pci_realloc_enable = -1; /* undefined */
}

namespace {

enum { enable_undefined = -1, user_disabled = 0, auto_disabled = 1, user_enabled = 2, auto_enabled = 3 };
enum release_type { leaf_only, whole_subtree };

constexpr unsigned long window_type_mask = IORESOURCE_IO | IORESOURCE_MEM | IORESOURCE_PREFETCH | IORESOURCE_MEM_64;

bool pci_realloc_enabled(int state)
{
	return state >= user_enabled;
}

/* Gives back one window of the bridge above bus so that it is sized and
 * placed again. */
void pci_bridge_release_resources(struct pci_bus *bus, unsigned long type)
{
	struct pci_dev *dev = bus->self;
	struct resource *r = &dev->resource[PCI_BRIDGE_RESOURCES + 1];
	struct resource *pref = &dev->resource[PCI_BRIDGE_RESOURCES + 2];
	int idx = 1;
	if (type & IORESOURCE_IO) {
		idx = 0;
	} else if (!(type & IORESOURCE_PREFETCH)) {
		idx = 1;
	} else if ((type & IORESOURCE_MEM_64) && (pref->flags & IORESOURCE_MEM_64)) {
		idx = 2;
	} else if (!(pref->flags & IORESOURCE_MEM_64) && (pref->flags & IORESOURCE_PREFETCH)) {
		idx = 2;
	}
	r = &dev->resource[PCI_BRIDGE_RESOURCES + idx];
	if (!r->parent)
		return;

	unsigned long old_flags = r->flags;
	release_child_resources(r);
	if (release_resource(r))
		return;
	pci_info(dev, "resource %d %pR released\n", PCI_BRIDGE_RESOURCES + idx, r);
	r->end = resource_size(r) - 1;
	r->start = 0;
	r->flags = 0;
	/* Program the bridge with the window turned off. */
	__pci_setup_bridge(bus, old_flags & IORESOURCE_PREFETCH ? IORESOURCE_PREFETCH : old_flags & window_type_mask);
	r->flags = old_flags & window_type_mask;
}

void pci_bus_release_bridge_resources(struct pci_bus *bus, unsigned long type, enum release_type rel_type)
{
	bool is_leaf_bridge = true;
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		struct pci_bus *b = dev->subordinate;
		if (!b)
			continue;
		is_leaf_bridge = false;
		if ((dev->class_code >> 8) != PCI_CLASS_BRIDGE_PCI)
			continue;
		if (rel_type == whole_subtree)
			pci_bus_release_bridge_resources(b, type, whole_subtree);
	}
	if (pci_is_root_bus(bus))
		return;
	if ((bus->self->class_code >> 8) != PCI_CLASS_BRIDGE_PCI)
		return;
	if (rel_type == whole_subtree || is_leaf_bridge)
		pci_bridge_release_resources(bus, type);
}

void pci_bus_dump_resources(struct pci_bus *bus)
{
	for (int i = 0;; i++) {
		struct resource *res = pci_bus_resource_n(bus, i);
		if (!res) {
			if (i < PCI_BRIDGE_RESOURCE_NUM)
				continue;
			break;
		}
		if (!res->end || !res->flags)
			continue;
		pci_bus_printk(KERN_DEBUG, bus, "resource %d %pR\n", i, res);
	}
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list)
		if (dev->subordinate)
			pci_bus_dump_resources(dev->subordinate);
}

int pci_bus_get_depth(struct pci_bus *bus)
{
	int depth = 0;
	struct pci_bus *child;
	list_for_each_entry(child, &bus->children, node) {
		int ret = pci_bus_get_depth(child);
		if (ret + 1 > depth)
			depth = ret + 1;
	}
	return depth;
}

/* Puts each failed resource back as it was before the try, with bridge
 * windows cleared so that the next sizing pass sizes them afresh. */
void restore_failed(struct list_head *fail_head)
{
	struct pci_dev_resource *fail_res;
	list_for_each_entry(fail_res, fail_head, list) {
		struct resource *res = fail_res->res;
		struct pci_dev *dev = fail_res->dev;
		int idx = static_cast<int>(res - &dev->resource[0]);
		res->start = fail_res->start;
		res->end = fail_res->end;
		res->flags = fail_res->flags;
		int hdr = dev->hdr_type & PCI_HEADER_TYPE_MASK;
		if ((hdr == PCI_HEADER_TYPE_BRIDGE || hdr == PCI_HEADER_TYPE_CARDBUS) && idx >= PCI_BRIDGE_RESOURCES &&
		    idx <= PCI_BRIDGE_RESOURCE_END)
			res->flags = 0;
	}
}

} // namespace

extern "C" void pci_realloc_get_opt(const char *str)
{
	if (!strncmp(str, "off", 3))
		pci_realloc_enable = user_disabled;
	else if (!strncmp(str, "on", 2))
		pci_realloc_enable = user_enabled;
}

extern "C" void pci_assign_unassigned_root_bus_resources(struct pci_bus *bus)
{
	int tries = 1;
	if (pci_realloc_enabled(pci_realloc_enable)) {
		tries = pci_bus_get_depth(bus) + 1;
		pci_bus_printk(KERN_INFO, bus, "max bus depth: %d pci_try_num: %d\n", tries - 1, tries);
	}

	for (int k = 1;; k++) {
		LIST_HEAD(fail_head);
		/* CALL SITE: the optional hot-plug extras of the last try and
		 * the sharing of spare space with hot-plug bridges, once
		 * hot-plug bridges exist; every extra is required size here. */
		pci_bus_size_bridges(bus);
		__pci_bus_assign_resources(bus, &fail_head);

		if (list_empty(&fail_head))
			break;
		if (k >= tries) {
			if (pci_realloc_enable == enable_undefined)
				pci_bus_info(bus, "Some PCI device resources are unassigned, try booting with pci=realloc\n");
			else if (pci_realloc_enable == auto_enabled)
				pci_bus_info(bus, "Automatically enabled pci realloc, if you have problem, try booting with pci=realloc=off\n");
			free_list(&fail_head);
			break;
		}

		pci_bus_info(bus, "No. %d try to assign unassigned res\n", k + 1);
		enum release_type rel_type = k + 1 == 2 ? leaf_only : whole_subtree;
		struct pci_dev_resource *fail_res;
		list_for_each_entry(fail_res, &fail_head, list)
			pci_bus_release_bridge_resources(fail_res->dev->bus, fail_res->flags & window_type_mask,
							 rel_type);
		restore_failed(&fail_head);
		free_list(&fail_head);
	}
	pci_bus_dump_resources(bus);
}

extern "C" void pci_assign_unassigned_resources(void)
{
	struct pci_bus *root_bus;
	list_for_each_entry(root_bus, &pci_root_buses, node)
		pci_assign_unassigned_root_bus_resources(root_bus);
}

extern "C" void pci_assign_unassigned_bus_resources(struct pci_bus *bus)
{
	down_read(&pci_bus_sem);
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list)
		if (dev->subordinate)
			pci_bus_size_bridges(dev->subordinate);
	up_read(&pci_bus_sem);
	__pci_bus_assign_resources(bus, nullptr);
}
