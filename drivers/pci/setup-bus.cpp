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

/* A CardBus bridge's windows are aligned to their fixed sizes. */
resource_size_t pci_cardbus_resource_alignment(struct resource *res)
{
	if (res->flags & IORESOURCE_IO)
		return pci_cardbus_io_size;
	if (res->flags & IORESOURCE_MEM)
		return pci_cardbus_mem_size;
	return 0;
}

/* Board hook: the minimum alignment of a bridge window. */
resource_size_t pcibios_window_alignment(struct pci_bus *, unsigned long)
{
	return 1;
}
}

void pci_dev_res_free_list(struct list_head *head)
{
	struct pci_dev_resource *dev_res, *tmp;
	list_for_each_entry_safe(dev_res, tmp, head, list) {
		list_del(&dev_res->list);
		kfree(dev_res);
	}
}

namespace {

int add_to_list(struct list_head *head, struct pci_dev *dev, struct resource *res, resource_size_t add_size,
		resource_size_t min_align)
{
	auto *tmp = static_cast<struct pci_dev_resource *>(kzalloc(sizeof(struct pci_dev_resource), GFP_KERNEL));
	if (!tmp)
		return -ENOMEM;
	tmp->res = res;
	tmp->dev = dev;
	tmp->start = res->start;
	tmp->end = res->end;
	tmp->flags = res->flags;
	tmp->add_size = add_size;
	tmp->min_align = min_align;
	list_add(&tmp->list, head);
	return 0;
}

void remove_from_list(struct list_head *head, struct resource *res)
{
	struct pci_dev_resource *dev_res, *tmp;
	list_for_each_entry_safe(dev_res, tmp, head, list) {
		if (dev_res->res == res) {
			list_del(&dev_res->list);
			kfree(dev_res);
			break;
		}
	}
}

struct pci_dev_resource *res_to_dev_res(struct list_head *head, struct resource *res)
{
	struct pci_dev_resource *dev_res;
	list_for_each_entry(dev_res, head, list)
		if (dev_res->res == res)
			return dev_res;
	return nullptr;
}

resource_size_t get_res_add_size(struct list_head *head, struct resource *res)
{
	struct pci_dev_resource *dev_res = res_to_dev_res(head, res);
	return dev_res ? dev_res->add_size : 0;
}

resource_size_t get_res_add_align(struct list_head *head, struct resource *res)
{
	struct pci_dev_resource *dev_res = res_to_dev_res(head, res);
	return dev_res ? dev_res->min_align : 0;
}

void reset_resource(struct resource *res)
{
	res->start = 0;
	res->end = 0;
	res->flags = 0;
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
			if (fail_head && !(idx == PCI_ROM_RESOURCE && !(res->flags & IORESOURCE_ROM_ENABLE)))
				(void)add_to_list(fail_head, dev_res->dev, res, 0, 0);
			reset_resource(res);
		}
	}
}

/* Grants the optional extras of the resources on head; entries for other
 * resources stay for the pass of the bus that holds them. */
void reassign_resources_sorted(struct list_head *realloc_head, struct list_head *head)
{
	struct pci_dev_resource *add_res, *tmp;
	list_for_each_entry_safe(add_res, tmp, realloc_head, list) {
		struct resource *res = add_res->res;
		if (res->flags) {
			if (!res_to_dev_res(head, res))
				continue;
			int idx = static_cast<int>(res - &add_res->dev->resource[0]);
			resource_size_t add_size = add_res->add_size;
			resource_size_t align = add_res->min_align;
			if (!resource_size(res)) {
				/* Wholly optional: place it at its extra size. */
				res->start = align;
				res->end = res->start + add_size - 1;
				if (pci_assign_resource(add_res->dev, idx))
					reset_resource(res);
			} else {
				res->flags |= add_res->flags & (IORESOURCE_STARTALIGN | IORESOURCE_SIZEALIGN);
				if (pci_reassign_resource(add_res->dev, idx, add_size, align))
					pci_info(add_res->dev, "%s %pR: failed to add %llx\n", pci_resource_name(add_res->dev, idx),
						 res, static_cast<unsigned long long>(add_size));
			}
		}
		list_del(&add_res->list);
		kfree(add_res);
	}
}

/* Whether a placed resource must be given back because resources of its
 * kind failed: only those can make room for them. */
bool pci_need_to_release(unsigned long mask, struct resource *res)
{
	if (res->flags & IORESOURCE_IO)
		return mask & IORESOURCE_IO;
	if (res->flags & IORESOURCE_PREFETCH) {
		if (mask & IORESOURCE_PREFETCH)
			return true;
		/* Placed in a non-prefetchable window: it takes memory room. */
		return (mask & IORESOURCE_MEM) && !(res->parent->flags & IORESOURCE_PREFETCH);
	}
	if (res->flags & IORESOURCE_MEM)
		return mask & IORESOURCE_MEM;
	return false;
}

/*
 * Places the resources of head. With optional extras they are tried first
 * together with the required sizes: resources placed side by side cannot
 * grow one by one afterwards. When that fails, what failed's kind took is
 * given back and the required sizes are placed, then the extras granted
 * where room is left.
 */
void __assign_resources_sorted(struct list_head *head, struct list_head *realloc_head, struct list_head *fail_head)
{
	LIST_HEAD(save_head);
	LIST_HEAD(local_fail_head);
	struct pci_dev_resource *dev_res, *tmp_res, *dev_res2, *save_res;

	if (!realloc_head || list_empty(realloc_head))
		goto requested_and_reassign;

	list_for_each_entry(dev_res, head, list) {
		if (add_to_list(&save_head, dev_res->dev, dev_res->res, 0, 0)) {
			pci_dev_res_free_list(&save_head);
			goto requested_and_reassign;
		}
	}

	list_for_each_entry_safe(dev_res, tmp_res, head, list) {
		struct resource *res = dev_res->res;
		res->end += get_res_add_size(realloc_head, res);
		/* A window whose extra asks a larger alignment moves ahead of
		 * the entries aligned less. */
		if (!(res->flags & IORESOURCE_STARTALIGN))
			continue;
		resource_size_t add_align = get_res_add_align(realloc_head, res);
		if (add_align > res->start) {
			resource_size_t r_size = resource_size(res);
			res->start = add_align;
			res->end = add_align + r_size - 1;
			list_for_each_entry(dev_res2, head, list) {
				if (add_align > pci_resource_alignment(dev_res2->dev, dev_res2->res)) {
					list_move_tail(&dev_res->list, &dev_res2->list);
					break;
				}
			}
		}
	}

	assign_requested_resources_sorted(head, &local_fail_head);
	if (list_empty(&local_fail_head)) {
		list_for_each_entry(dev_res, head, list)
			remove_from_list(realloc_head, dev_res->res);
		pci_dev_res_free_list(&save_head);
		pci_dev_res_free_list(head);
		return;
	}

	{
		unsigned long fail_type = 0;
		list_for_each_entry(dev_res, &local_fail_head, list)
			fail_type |= dev_res->flags;
		fail_type &= IORESOURCE_IO | IORESOURCE_MEM | IORESOURCE_PREFETCH;

		list_for_each_entry_safe(dev_res, tmp_res, head, list) {
			struct resource *res = dev_res->res;
			if (res->parent && !pci_need_to_release(fail_type, res)) {
				remove_from_list(realloc_head, res);
				remove_from_list(&save_head, res);
				list_del(&dev_res->list);
				kfree(dev_res);
			}
		}
	}
	pci_dev_res_free_list(&local_fail_head);
	list_for_each_entry(dev_res, head, list)
		if (dev_res->res->parent)
			release_resource(dev_res->res);
	list_for_each_entry(save_res, &save_head, list) {
		struct resource *res = save_res->res;
		res->start = save_res->start;
		res->end = save_res->end;
		res->flags = save_res->flags;
	}
	pci_dev_res_free_list(&save_head);

requested_and_reassign:
	assign_requested_resources_sorted(head, fail_head);
	if (realloc_head)
		reassign_resources_sorted(realloc_head, head);
	pci_dev_res_free_list(head);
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

void pdev_assign_resources_sorted(struct pci_dev *dev, struct list_head *add_head, struct list_head *fail_head)
{
	LIST_HEAD(head);
	pdev_sort_resources(dev, &head);
	__assign_resources_sorted(&head, add_head, fail_head);
}

void pbus_assign_resources_sorted(const struct pci_bus *bus, struct list_head *realloc_head,
				  struct list_head *fail_head)
{
	LIST_HEAD(head);
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list)
		pdev_sort_resources(dev, &head);
	__assign_resources_sorted(&head, realloc_head, fail_head);
}

} // namespace

void __pci_bus_assign_resources(const struct pci_bus *bus, struct list_head *realloc_head,
				struct list_head *fail_head)
{
	pbus_assign_resources_sorted(bus, realloc_head, fail_head);

	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		pdev_assign_fixed_resources(dev);
		struct pci_bus *b = dev->subordinate;
		if (!b)
			continue;
		__pci_bus_assign_resources(b, realloc_head, fail_head);
		switch (dev->hdr_type) {
		case PCI_HEADER_TYPE_BRIDGE:
			if (!pci_is_enabled(dev))
				pci_setup_bridge(b);
			break;
		case PCI_HEADER_TYPE_CARDBUS:
			pci_setup_cardbus(b);
			break;
		default:
			pci_info(dev, "not setting up bridge for bus %04x:%02x\n", pci_domain_nr(b), b->number);
			break;
		}
	}
}

/* One bridge: its own resources, everything behind it, then the bridge
 * itself programmed, enabled or not. */
void __pci_bridge_assign_resources(struct pci_dev *bridge, struct list_head *add_head, struct list_head *fail_head)
{
	pdev_assign_resources_sorted(bridge, add_head, fail_head);
	struct pci_bus *b = bridge->subordinate;
	if (!b)
		return;
	__pci_bus_assign_resources(b, add_head, fail_head);
	switch (bridge->class_code >> 8) {
	case PCI_CLASS_BRIDGE_PCI:
		pci_setup_bridge(b);
		break;
	case PCI_CLASS_BRIDGE_CARDBUS:
		pci_setup_cardbus(b);
		break;
	default:
		pci_info(bridge, "not setting up bridge for bus %04x:%02x\n", pci_domain_nr(b), b->number);
		break;
	}
}

extern "C" void pci_bus_assign_resources(const struct pci_bus *bus)
{
	__pci_bus_assign_resources(bus, nullptr, nullptr);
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

/* Programming a CardBus bridge's two I/O and two memory windows. */
extern "C" void pci_setup_cardbus(struct pci_bus *bus)
{
	struct pci_dev *bridge = bus->self;
	pci_info(bridge, "CardBus bridge to %pR\n", &bus->busn_res);

	static const struct {
		int base, limit;
		unsigned long type;
	} windows[] = {
		{PCI_CB_IO_BASE_0, PCI_CB_IO_LIMIT_0, IORESOURCE_IO},
		{PCI_CB_IO_BASE_1, PCI_CB_IO_LIMIT_1, IORESOURCE_IO},
		{PCI_CB_MEMORY_BASE_0, PCI_CB_MEMORY_LIMIT_0, IORESOURCE_MEM},
		{PCI_CB_MEMORY_BASE_1, PCI_CB_MEMORY_LIMIT_1, IORESOURCE_MEM},
	};
	for (int i = 0; i < PCI_BRIDGE_RESOURCE_NUM; i++) {
		struct resource *res = bus->resource[i];
		if (!res || !(res->flags & windows[i].type))
			continue;
		struct pci_bus_region region;
		pcibios_resource_to_bus(bridge->bus, &region, res);
		pci_info(bridge, "  bridge window %pR\n", res);
		pci_write_config_dword(bridge, windows[i].base, region.start);
		pci_write_config_dword(bridge, windows[i].limit, region.end);
	}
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

void pbus_size_io(struct pci_bus *bus, resource_size_t min_size, resource_size_t add_size,
		  struct list_head *realloc_head)
{
	struct resource *b_res = find_bus_resource_of_type(bus, IORESOURCE_IO, IORESOURCE_IO);
	if (!b_res || b_res->parent)
		return;

	resource_size_t min_align = window_alignment(bus, IORESOURCE_IO);
	resource_size_t size = 0, size0, size1;
	resource_size_t small = 0, children_add_size = 0;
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
			if (realloc_head)
				children_add_size += get_res_add_size(realloc_head, r);
		}
	}
	resource_size_t old_size = old_window_size(b_res);
	size0 = align_up(max(max(small, min_size) + size, old_size), min_align);
	size1 = !realloc_head || (!add_size && !children_add_size)
			? size0
			: align_up(max(max(max(small, min_size) + size, add_size) + children_add_size, old_size),
				   min_align);
	if (!size0 && !size1) {
		disable_unused_window(bus, b_res);
		return;
	}
	b_res->start = min_align;
	b_res->end = b_res->start + size0 - 1;
	b_res->flags |= IORESOURCE_STARTALIGN;
	if (bus->self && size1 > size0 && realloc_head) {
		(void)add_to_list(realloc_head, bus->self, b_res, size1 - size0, min_align);
		pci_info(bus->self, "bridge window %pR to %pR add_size %llx\n", b_res, &bus->busn_res,
			 static_cast<unsigned long long>(size1 - size0));
	}
}

int pbus_size_mem(struct pci_bus *bus, unsigned long mask, unsigned long type, unsigned long type2,
		  unsigned long type3, resource_size_t min_size, resource_size_t add_size,
		  struct list_head *realloc_head)
{
	struct resource *b_res = find_bus_resource_of_type(bus, mask | IORESOURCE_PREFETCH, type);
	if (!b_res)
		return -ENOSPC;
	if (b_res->parent)
		return 0;

	resource_size_t aligns[24] = {};
	resource_size_t size = 0, children_add_size = 0, add_align = 0;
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
			if (realloc_head) {
				children_add_size += get_res_add_size(realloc_head, r);
				add_align = max(get_res_add_align(realloc_head, r), add_align);
			}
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

	resource_size_t old_size = old_window_size(b_res);
	resource_size_t size0 = align_up(max(max(size, min_size), old_size), min_align);
	resource_size_t size1 = size0;
	if (realloc_head && (add_size || children_add_size)) {
		add_align = max(min_align, add_align);
		size1 = align_up(max(max(max(size, min_size), add_size) + children_add_size, old_size), add_align);
	}
	if (!size0 && !size1) {
		disable_unused_window(bus, b_res);
		return 0;
	}
	b_res->start = min_align;
	b_res->end = size0 + min_align - 1;
	b_res->flags |= IORESOURCE_STARTALIGN;
	if (bus->self && size1 > size0 && realloc_head) {
		(void)add_to_list(realloc_head, bus->self, b_res, size1 - size0, add_align);
		pci_info(bus->self, "bridge window %pR to %pR add_size %llx add_align %llx\n", b_res, &bus->busn_res,
			 static_cast<unsigned long long>(size1 - size0), static_cast<unsigned long long>(add_align));
	}
	return 0;
}

} // namespace

namespace {

/* A CardBus bridge gets fixed windows, whatever its cards will need: with
 * a realloc list they are optional entries of their whole size. */
void pci_bus_size_cardbus(struct pci_bus *bus, struct list_head *realloc_head)
{
	struct pci_dev *bridge = bus->self;
	resource_size_t io_size = pci_cardbus_io_size, mem_size = pci_cardbus_mem_size;

	for (int i = 0; i < 2; i++) {
		struct resource *b_res = &bridge->resource[PCI_BRIDGE_RESOURCES + i];
		if (b_res->parent)
			continue;
		b_res->start = io_size;
		b_res->end = b_res->start + io_size - 1;
		b_res->flags |= IORESOURCE_IO | IORESOURCE_STARTALIGN;
		if (realloc_head) {
			b_res->end -= io_size;
			(void)add_to_list(realloc_head, bridge, b_res, io_size, io_size);
		}
	}

	/* Memory window 0 prefetchable, window 1 not, if the bridge lets
	 * window 0 be. */
	u16 ctrl;
	pci_read_config_word(bridge, PCI_CB_BRIDGE_CONTROL, &ctrl);
	if (ctrl & PCI_CB_BRIDGE_CTL_PREFETCH_MEM1) {
		ctrl &= ~PCI_CB_BRIDGE_CTL_PREFETCH_MEM1;
		pci_write_config_word(bridge, PCI_CB_BRIDGE_CONTROL, ctrl);
	}
	if (!(ctrl & PCI_CB_BRIDGE_CTL_PREFETCH_MEM0)) {
		ctrl |= PCI_CB_BRIDGE_CTL_PREFETCH_MEM0;
		pci_write_config_word(bridge, PCI_CB_BRIDGE_CONTROL, ctrl);
		pci_read_config_word(bridge, PCI_CB_BRIDGE_CONTROL, &ctrl);
	}

	resource_size_t second = 2 * mem_size;
	struct resource *b_res = &bridge->resource[PCI_BRIDGE_RESOURCES + 2];
	if (!b_res->parent && (ctrl & PCI_CB_BRIDGE_CTL_PREFETCH_MEM0)) {
		b_res->start = mem_size;
		b_res->end = b_res->start + mem_size - 1;
		b_res->flags |= IORESOURCE_MEM | IORESOURCE_PREFETCH | IORESOURCE_STARTALIGN;
		if (realloc_head) {
			b_res->end -= mem_size;
			(void)add_to_list(realloc_head, bridge, b_res, mem_size, mem_size);
		}
		second = mem_size;
	}

	b_res = &bridge->resource[PCI_BRIDGE_RESOURCES + 3];
	if (!b_res->parent) {
		b_res->start = mem_size;
		b_res->end = b_res->start + second - 1;
		b_res->flags |= IORESOURCE_MEM | IORESOURCE_STARTALIGN;
		if (realloc_head) {
			b_res->end -= second;
			(void)add_to_list(realloc_head, bridge, b_res, second, mem_size);
		}
	}
}

/*
 * Sizes the windows of every bridge below bus, deepest first, from what
 * the devices behind each need. With a realloc list a hot-plug bridge's
 * extras are optional entries on it; without one they are required size.
 */
} // namespace

void __pci_bus_size_bridges(struct pci_bus *bus, struct list_head *realloc_head)
{
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		struct pci_bus *b = dev->subordinate;
		if (!b)
			continue;
		if ((dev->hdr_type & PCI_HEADER_TYPE_MASK) == PCI_HEADER_TYPE_CARDBUS)
			pci_bus_size_cardbus(b, realloc_head);
		else
			__pci_bus_size_bridges(b, realloc_head);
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

	/* Without a realloc list an extra is required size. */
	auto min_of = [&](resource_size_t extra) { return realloc_head ? 0 : extra; };

	pbus_size_io(bus, min_of(additional_io_size), additional_io_size, realloc_head);

	unsigned long mask = IORESOURCE_MEM;
	unsigned long prefmask = IORESOURCE_MEM | IORESOURCE_PREFETCH;
	unsigned long type2 = 0, type3 = 0;
	if (pref && (pref->flags & IORESOURCE_MEM_64)) {
		prefmask |= IORESOURCE_MEM_64;
		if (!pbus_size_mem(bus, prefmask, prefmask, prefmask, prefmask, min_of(additional_mmio_pref_size),
				   additional_mmio_pref_size, realloc_head)) {
			/* 32-bit prefetchable BARs go to the plain window. */
			mask = prefmask;
			type2 = prefmask & ~IORESOURCE_MEM_64;
			type3 = prefmask & ~IORESOURCE_PREFETCH;
		}
	}
	if (!type2) {
		prefmask &= ~IORESOURCE_MEM_64;
		if (!pbus_size_mem(bus, prefmask, prefmask, prefmask, prefmask, min_of(additional_mmio_pref_size),
				   additional_mmio_pref_size, realloc_head))
			mask = prefmask;
		else
			additional_mmio_size += additional_mmio_pref_size;
		type2 = type3 = IORESOURCE_MEM;
	}
	pbus_size_mem(bus, mask, IORESOURCE_MEM, type2, type3, min_of(additional_mmio_size), additional_mmio_size,
		      realloc_head);
}

extern "C" void pci_bus_size_bridges(struct pci_bus *bus)
{
	__pci_bus_size_bridges(bus, nullptr);
}

extern "C" int pci_claim_bridge_resource(struct pci_dev *bridge, int i)
{
	if (i < PCI_BRIDGE_RESOURCES || i > PCI_BRIDGE_RESOURCE_END)
		return 0;
	if (pci_claim_resource(bridge, i) == 0)
		return 0;
	if ((bridge->class_code >> 8) != PCI_CLASS_BRIDGE_PCI)
		return 0;
	/* A firmware window wider than its parent's: cut it to fit and
	 * program the cut window before claiming it again. */
	if (!pci_bus_clip_resource(bridge, i))
		return -EINVAL;
	switch (i - PCI_BRIDGE_RESOURCES) {
	case 0:
		__pci_setup_bridge(bridge->subordinate, IORESOURCE_IO);
		break;
	case 1:
		__pci_setup_bridge(bridge->subordinate, IORESOURCE_MEM);
		break;
	case 2:
		__pci_setup_bridge(bridge->subordinate, IORESOURCE_PREFETCH);
		break;
	default:
		return -EINVAL;
	}
	return pci_claim_resource(bridge, i) == 0 ? 0 : -EINVAL;
}

namespace {

void pci_bus_allocate_resources(struct pci_bus *b)
{
	if (b->self) {
		pci_read_bridge_bases(b);
		for (int i = PCI_BRIDGE_RESOURCES; i <= PCI_BRIDGE_RESOURCE_END; i++) {
			struct resource *r = &b->self->resource[i];
			if (r->flags && !r->parent)
				(void)pci_claim_bridge_resource(b->self, i);
		}
	}
	struct pci_bus *child;
	list_for_each_entry(child, &b->children, node)
		pci_bus_allocate_resources(child);
}

void pci_bus_allocate_dev_resources(struct pci_bus *b)
{
	struct pci_dev *dev;
	list_for_each_entry(dev, &b->devices, bus_list) {
		for (int i = 0; i <= PCI_ROM_RESOURCE; i++) {
			struct resource *r = &dev->resource[i];
			if (r->flags && !r->parent)
				pci_claim_resource(dev, i);
		}
		if (dev->subordinate)
			pci_bus_allocate_dev_resources(dev->subordinate);
	}
}

} // namespace

/* Keeps the firmware's assignment: every window first, then every
 * device's BARs inside them. */
extern "C" void pci_bus_claim_resources(struct pci_bus *b)
{
	pci_bus_allocate_resources(b);
	pci_bus_allocate_dev_resources(b);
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

/* ---- Sharing spare space with hot-plug bridges ---------------------------------- */

namespace {

/* Moves a range's start past res, aligned as res needs; never beyond the
 * range's end + 1. */
void remove_dev_resource(struct resource *avail, struct pci_dev *dev, struct resource *res)
{
	resource_size_t size = resource_size(res);
	if (!size)
		return;
	resource_size_t align = pci_resource_alignment(dev, res);
	resource_size_t start = align ? align_up(avail->start, align) : avail->start;
	avail->start = min(start + size, avail->end + 1);
}

void remove_dev_resources(struct pci_dev *dev, struct resource *io, struct resource *mmio,
			  struct resource *mmio_pref)
{
	for (int i = 0; i < PCI_NUM_RESOURCES; i++) {
		struct resource *res = &dev->resource[i];
		if (resource_type(res) == IORESOURCE_IO) {
			remove_dev_resource(io, dev, res);
		} else if (resource_type(res) == IORESOURCE_MEM) {
			/* A prefetchable BAR of the wrong width lives in the plain
			 * window. */
			if ((res->flags & IORESOURCE_PREFETCH) &&
			    ((res->flags & IORESOURCE_MEM_64) == (mmio_pref->flags & IORESOURCE_MEM_64)))
				remove_dev_resource(mmio_pref, dev, res);
			else
				remove_dev_resource(mmio, dev, res);
		}
	}
}

/* Makes an unplaced window as large as the range it may have. */
void adjust_bridge_window(struct pci_dev *bridge, struct resource *res, struct list_head *add_list,
			  resource_size_t new_size)
{
	if (res->parent)
		return;
	if (new_size && new_size != resource_size(res)) {
		res->end = res->start + new_size - 1;
		remove_from_list(add_list, res);
	}
}

resource_size_t range_size(const struct resource *r)
{
	return r->end + 1 > r->start ? r->end + 1 - r->start : 0;
}

void pci_bus_distribute_available_resources(struct pci_bus *bus, struct list_head *add_list, struct resource io,
					    struct resource mmio, struct resource mmio_pref)
{
	struct pci_dev *bridge = bus->self;
	struct resource *io_res = &bridge->resource[PCI_BRIDGE_RESOURCES + 0];
	struct resource *mmio_res = &bridge->resource[PCI_BRIDGE_RESOURCES + 1];
	struct resource *mmio_pref_res = &bridge->resource[PCI_BRIDGE_RESOURCES + 2];

	/* The windows start where their alignment puts them in the range. */
	struct {
		struct resource *avail, *window;
	} pairs[] = {{&io, io_res}, {&mmio, mmio_res}, {&mmio_pref, mmio_pref_res}};
	for (auto &p : pairs) {
		resource_size_t align = pci_resource_alignment(bridge, p.window);
		if (!p.window->parent && align)
			p.avail->start = min(align_up(p.avail->start, align), p.avail->end + 1);
	}
	adjust_bridge_window(bridge, io_res, add_list, range_size(&io));
	adjust_bridge_window(bridge, mmio_res, add_list, range_size(&mmio));
	adjust_bridge_window(bridge, mmio_pref_res, add_list, range_size(&mmio_pref));

	unsigned int hotplug_bridges = 0, normal_bridges = 0;
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		if (!pci_is_bridge(dev))
			continue;
		if (dev->is_hotplug_bridge)
			hotplug_bridges++;
		else
			normal_bridges++;
	}
	if (!(hotplug_bridges + normal_bridges))
		return;

	/* What the devices of this bus need comes off the ranges first. */
	list_for_each_entry(dev, &bus->devices, bus_list)
		if (!dev->is_virtfn)
			remove_dev_resources(dev, &io, &mmio, &mmio_pref);

	unsigned int n = hotplug_bridges ? hotplug_bridges : normal_bridges;
	resource_size_t io_per_b = range_size(&io) / n;
	resource_size_t mmio_per_b = range_size(&mmio) / n;
	resource_size_t mmio_pref_per_b = range_size(&mmio_pref) / n;

	list_for_each_entry(dev, &bus->devices, bus_list) {
		if (!dev->subordinate || (hotplug_bridges && !dev->is_hotplug_bridge))
			continue;
		struct {
			struct resource *avail;
			resource_size_t share;
			struct resource *window;
		} parts[] = {
			{&io, io_per_b, &dev->resource[PCI_BRIDGE_RESOURCES + 0]},
			{&mmio, mmio_per_b, &dev->resource[PCI_BRIDGE_RESOURCES + 1]},
			{&mmio_pref, mmio_pref_per_b, &dev->resource[PCI_BRIDGE_RESOURCES + 2]},
		};
		struct resource sub[3];
		for (int i = 0; i < 3; i++) {
			sub[i] = *parts[i].avail;
			resource_size_t align = pci_resource_alignment(dev, parts[i].window);
			resource_size_t share = align ? parts[i].share & ~(align - 1) : parts[i].share;
			sub[i].end = sub[i].start + share - 1;
			/* The share comes on top of what the window needs already. */
			sub[i].start -= resource_size(parts[i].window);
		}
		pci_bus_distribute_available_resources(dev->subordinate, add_list, sub[0], sub[1], sub[2]);
		for (int i = 0; i < 3; i++)
			parts[i].avail->start = sub[i].end + 1;
	}
}

void pci_bridge_distribute_available_resources(struct pci_dev *bridge, struct list_head *add_list)
{
	if (!bridge->is_hotplug_bridge)
		return;
	pci_bus_distribute_available_resources(bridge->subordinate, add_list,
					       bridge->resource[PCI_BRIDGE_RESOURCES + 0],
					       bridge->resource[PCI_BRIDGE_RESOURCES + 1],
					       bridge->resource[PCI_BRIDGE_RESOURCES + 2]);
}

/* Windows being sized now (not left by firmware) have flags 0 or the
 * start-aligned flag. */
bool pci_bridge_resources_not_assigned(struct pci_dev *dev)
{
	for (int i = 0; i < 3; i++) {
		unsigned long flags = dev->resource[PCI_BRIDGE_RESOURCES + i].flags;
		if (flags && !(flags & IORESOURCE_STARTALIGN))
			return false;
	}
	return true;
}

void pci_root_bus_distribute_available_resources(struct pci_bus *bus, struct list_head *add_list)
{
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		struct pci_bus *b = dev->subordinate;
		if (!b || !pci_is_bridge(dev))
			continue;
		if (bus->self && pci_bridge_resources_not_assigned(dev))
			pci_bridge_distribute_available_resources(dev, add_list);
		else
			pci_root_bus_distribute_available_resources(b, add_list);
	}
}

/* After a failed try: windows given back where the failed resources
 * wanted room, and the failed resources put back to be sized again. */
void release_and_restore_failed(struct list_head *fail_head, enum release_type rel_type)
{
	struct pci_dev_resource *fail_res;
	list_for_each_entry(fail_res, fail_head, list)
		pci_bus_release_bridge_resources(fail_res->dev->bus, fail_res->flags & window_type_mask, rel_type);
	restore_failed(fail_head);
}

} // namespace

extern "C" void pci_assign_unassigned_root_bus_resources(struct pci_bus *bus)
{
	int tries = 1;
	if (pci_realloc_enabled(pci_realloc_enable)) {
		tries = pci_bus_get_depth(bus) + 1;
		pci_bus_printk(KERN_INFO, bus, "max bus depth: %d pci_try_num: %d\n", tries - 1, tries);
	}

	for (int k = 1;; k++) {
		LIST_HEAD(fail_head);
		LIST_HEAD(realloc_head);
		/* Only the last try makes the hot-plug extras optional: the
		 * earlier ones ask for them as required size. */
		struct list_head *add_list = k == tries ? &realloc_head : nullptr;
		__pci_bus_size_bridges(bus, add_list);
		if (add_list)
			pci_root_bus_distribute_available_resources(bus, add_list);
		__pci_bus_assign_resources(bus, add_list, &fail_head);
		if (add_list)
			BUG_ON(!list_empty(add_list));

		if (list_empty(&fail_head))
			break;
		if (k >= tries) {
			if (pci_realloc_enable == enable_undefined)
				pci_bus_info(bus, "Some PCI device resources are unassigned, try booting with pci=realloc\n");
			else if (pci_realloc_enable == auto_enabled)
				pci_bus_info(bus, "Automatically enabled pci realloc, if you have problem, try booting with pci=realloc=off\n");
			pci_dev_res_free_list(&fail_head);
			break;
		}

		pci_bus_info(bus, "No. %d try to assign unassigned res\n", k + 1);
		release_and_restore_failed(&fail_head, k + 1 == 2 ? leaf_only : whole_subtree);
		pci_dev_res_free_list(&fail_head);
	}
	pci_bus_dump_resources(bus);
}

extern "C" void pci_assign_unassigned_resources(void)
{
	struct pci_bus *root_bus;
	list_for_each_entry(root_bus, &pci_root_buses, node)
		pci_assign_unassigned_root_bus_resources(root_bus);
}

extern "C" void pci_assign_unassigned_bridge_resources(struct pci_dev *bridge)
{
	struct pci_bus *parent = bridge->subordinate;
	for (int tried_times = 1;; tried_times++) {
		LIST_HEAD(add_list);
		LIST_HEAD(fail_head);
		__pci_bus_size_bridges(parent, &add_list);
		pci_bridge_distribute_available_resources(bridge, &add_list);
		__pci_bridge_assign_resources(bridge, &add_list, &fail_head);
		BUG_ON(!list_empty(&add_list));

		if (list_empty(&fail_head))
			break;
		if (tried_times >= 2) {
			pci_dev_res_free_list(&fail_head);
			break;
		}
		pci_printk(KERN_DEBUG, bridge, "PCI: No. %d try to assign unassigned res\n", tried_times + 1);
		release_and_restore_failed(&fail_head, whole_subtree);
		pci_dev_res_free_list(&fail_head);
	}

	int retval = pci_reenable_device(bridge);
	if (retval)
		pci_err(bridge, "Error reenabling bridge (%d)\n", retval);
	pci_set_master(bridge);
}

extern "C" void pci_assign_unassigned_bus_resources(struct pci_bus *bus)
{
	LIST_HEAD(add_list);
	down_read(&pci_bus_sem);
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list)
		if (dev->subordinate)
			__pci_bus_size_bridges(dev->subordinate, &add_list);
	up_read(&pci_bus_sem);
	__pci_bus_assign_resources(bus, &add_list, nullptr);
	BUG_ON(!list_empty(&add_list));
}
