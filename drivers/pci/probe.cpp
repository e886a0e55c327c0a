/*
 * Finding the functions below a host bridge: the records of functions,
 * buses and host bridges, the root bus, the scan of slots, functions and
 * bridges with bus-number assignment, and each function's set-up from its
 * configuration header (class, BAR sizes, bridge windows).
 */
#include <vorix/bitmap.h>
#include <vorix/errno.h>
#include <vorix/kernel.h>
#include <vorix/resource_ext.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/timer.h>

#include "pci.h"

extern "C" {
LIST_HEAD(pci_root_buses);
DECLARE_RWSEM(pci_bus_sem);
constinit unsigned int pci_flags;
constinit bool pci_early_dump;
}

namespace {

/* The bus-number range of one domain: the parent of its root buses'. */
struct pci_domain_busn_res {
	struct list_head list;
	struct resource res;
	int domain_nr;
};

LIST_HEAD(pci_domain_busn_res_list);

struct resource *get_pci_domain_busn_res(int domain_nr)
{
	struct pci_domain_busn_res *r;
	list_for_each_entry(r, &pci_domain_busn_res_list, list)
		if (r->domain_nr == domain_nr)
			return &r->res;

	r = static_cast<pci_domain_busn_res *>(kzalloc(sizeof(*r), GFP_KERNEL));
	if (!r)
		return nullptr;
	r->domain_nr = domain_nr;
	r->res.start = 0;
	r->res.end = 0xff;
	r->res.flags = IORESOURCE_BUS | IORESOURCE_PCI_FIXED;
	list_add_tail(&r->list, &pci_domain_busn_res_list);
	return &r->res;
}

} // namespace

/* ---- Records -------------------------------------------------------------- */

extern "C" const char *pci_speed_string(unsigned int speed)
{
	static const char *const speed_strings[] = {
		"33 MHz PCI", "66 MHz PCI", "66 MHz PCI-X", "100 MHz PCI-X", "133 MHz PCI-X",
		nullptr, nullptr, nullptr, nullptr, "66 MHz PCI-X 266", "100 MHz PCI-X 266",
		"133 MHz PCI-X 266", "Unknown AGP", "1x AGP", "2x AGP", "4x AGP", "8x AGP",
		"66 MHz PCI-X 533", "100 MHz PCI-X 533", "133 MHz PCI-X 533", "2.5 GT/s PCIe",
		"5.0 GT/s PCIe", "8.0 GT/s PCIe", "16.0 GT/s PCIe", "32.0 GT/s PCIe", "64.0 GT/s PCIe",
	};
	if (speed < ARRAY_SIZE(speed_strings))
		return speed_strings[speed];
	return "Unknown";
}

struct pci_bus *pci_alloc_bus(struct pci_bus *parent)
{
	auto *b = static_cast<struct pci_bus *>(kzalloc(sizeof(struct pci_bus), GFP_KERNEL));
	if (!b)
		return nullptr;
	INIT_LIST_HEAD(&b->node);
	INIT_LIST_HEAD(&b->children);
	INIT_LIST_HEAD(&b->devices);
	INIT_LIST_HEAD(&b->slots);
	INIT_LIST_HEAD(&b->resources);
	b->max_bus_speed = PCI_SPEED_UNKNOWN;
	b->cur_bus_speed = PCI_SPEED_UNKNOWN;
	kref_init(&b->refcount);
	if (parent)
		b->bus_flags = parent->bus_flags;
	return b;
}

namespace {

void pci_release_bus(struct kref *kref)
{
	struct pci_bus *bus = container_of(kref, struct pci_bus, refcount);
	if (bus->self)
		pci_dev_put(bus->self);
	pci_bus_remove_resources(bus);
	kfree(bus);
}

} // namespace

extern "C" struct pci_bus *pci_bus_get(struct pci_bus *bus)
{
	if (bus)
		kref_get(&bus->refcount);
	return bus;
}

extern "C" void pci_bus_put(struct pci_bus *bus)
{
	if (bus)
		kref_put(&bus->refcount, pci_release_bus);
}

extern "C" struct pci_dev *pci_alloc_dev(struct pci_bus *bus)
{
	auto *dev = static_cast<struct pci_dev *>(kzalloc(sizeof(struct pci_dev), GFP_KERNEL));
	if (!dev)
		return nullptr;
	INIT_LIST_HEAD(&dev->bus_list);
	INIT_LIST_HEAD(&dev->global_list);
	INIT_LIST_HEAD(&dev->saved_cap_space);
	mutex_init(&dev->lock);
	kref_init(&dev->refcount);
	dev->bus = pci_bus_get(bus);
	dev->driver_exclusive_resource.name = "PCI Exclusive";
	dev->driver_exclusive_resource.start = 0;
	dev->driver_exclusive_resource.end = ~0u;
	dev->driver_exclusive_resource.flags = IORES_FLAG_EXCLUSIVE;
	spin_lock_init(&dev->pcie_cap_lock);
	return dev;
}

void pci_release_dev(struct pci_dev *dev)
{
	/* CALL SITE: the board's pcibios_release_device, which does nothing on
	 * this board. */
	pci_free_cap_save_buffers(dev);
	bitmap_free(dev->dma_alias_mask);
	pci_bus_put(dev->bus);
	kfree(dev);
}

extern "C" struct pci_host_bridge *pci_alloc_host_bridge(size_t priv)
{
	auto *bridge = static_cast<struct pci_host_bridge *>(
		kzalloc(sizeof(struct pci_host_bridge) + priv, GFP_KERNEL));
	if (!bridge)
		return nullptr;
	INIT_LIST_HEAD(&bridge->windows);
	INIT_LIST_HEAD(&bridge->dma_ranges);
	bridge->domain_nr = -1;
	bridge->native_aer = 1;
	bridge->native_pcie_hotplug = 1;
	bridge->native_shpc_hotplug = 1;
	bridge->native_pme = 1;
	bridge->native_ltr = 1;
	bridge->native_dpc = 1;
	bridge->native_cxl_error = 1;
	return bridge;
}

extern "C" void pci_free_host_bridge(struct pci_host_bridge *bridge)
{
	if (bridge->release_fn)
		bridge->release_fn(bridge);
	pci_free_resource_list(&bridge->windows);
	pci_free_resource_list(&bridge->dma_ranges);
	kfree(bridge);
}

/* ---- Bus-number ranges ------------------------------------------------------ */

extern "C" bool pci_bus_insert_busn_res(struct pci_bus *b, int bus, int bus_max)
{
	struct resource *res = &b->busn_res;
	res->start = static_cast<resource_size_t>(bus);
	res->end = static_cast<resource_size_t>(bus_max);
	res->flags = IORESOURCE_BUS;
	res->name = b->name;

	struct resource *parent_res;
	if (!pci_is_root_bus(b)) {
		parent_res = &b->parent->busn_res;
	} else {
		parent_res = get_pci_domain_busn_res(pci_domain_nr(b));
		res->flags |= IORESOURCE_PCI_FIXED;
	}
	if (!parent_res)
		return false;

	struct resource *conflict = request_resource_conflict(parent_res, res);
	if (conflict)
		pci_bus_printk(KERN_DEBUG, b, "busn_res: can not insert %pR under %s%pR (conflicts with %s %pR)\n",
			       res, pci_is_root_bus(b) ? "domain " : "", parent_res, conflict->name,
			       conflict);
	return conflict == nullptr;
}

extern "C" int pci_bus_update_busn_res_end(struct pci_bus *b, int bus_max)
{
	struct resource *res = &b->busn_res;
	if (res->start > static_cast<resource_size_t>(bus_max))
		return -EINVAL;

	struct resource old_res = *res;
	resource_size_t size = static_cast<resource_size_t>(bus_max) - res->start + 1;
	int ret = res->parent ? adjust_resource(res, res->start, size) : 0;
	if (!res->parent && !ret)
		res->end = static_cast<resource_size_t>(bus_max);
	pci_bus_info(b, "busn_res: %pR end %s updated to %02x\n", &old_res, ret ? "can not be" : "is",
		     bus_max);
	if (!ret && !res->parent)
		pci_bus_insert_busn_res(b, static_cast<int>(res->start), static_cast<int>(res->end));
	return ret;
}

extern "C" void pci_bus_release_busn_res(struct pci_bus *b)
{
	struct resource *res = &b->busn_res;
	if (!res->flags || !res->parent)
		return;
	int ret = release_resource(res);
	pci_bus_printk(KERN_DEBUG, b, "busn_res: %pR %s released\n", res, ret ? "can not be" : "is");
}

/* ---- Root buses --------------------------------------------------------------- */

namespace {

int pci_register_host_bridge(struct pci_host_bridge *bridge)
{
	struct pci_bus *b = pci_alloc_bus(nullptr);
	if (!b)
		return -ENOMEM;
	bridge->bus = b;
	b->sysdata = bridge->sysdata;
	b->ops = bridge->ops;
	b->number = static_cast<unsigned char>(bridge->busnr);
	b->busn_res.start = static_cast<resource_size_t>(bridge->busnr);

	if (pci_find_bus(pci_domain_nr(b), bridge->busnr)) {
		kfree(b);
		bridge->bus = nullptr;
		return -EEXIST;
	}

	snprintf(bridge->name, sizeof(bridge->name), "pci%04x:%02x", pci_domain_nr(b), bridge->busnr);
	/* CALL SITE: pcibios_root_bridge_prepare (0 on this board), then
	 * device_add of the host bridge's device and device_register of the
	 * bus device of class "pci_bus", once the driver core exists. The
	 * windows stay on the bridge throughout, so a failure loses none. */
	snprintf(b->dev_name, sizeof(b->dev_name), "%04x:%02x", pci_domain_nr(b), bridge->busnr);

	if (b->ops->add_bus) {
		int err = b->ops->add_bus(b);
		if (WARN_ON(err < 0))
			pci_bus_err(b, "failed to add bus: %d\n", err);
	}

	pr_info("PCI host bridge to bus %s\n", b->dev_name);

	/* Coalesce contiguous windows with the same flags and offset. */
	struct resource_entry *window, *next;
	list_for_each_entry(window, &bridge->windows, node) {
		if (list_is_last(&window->node, &bridge->windows))
			break;
		next = list_next_entry(window, node);
		struct resource *res = window->res, *next_res = next->res;
		if (res->flags != next_res->flags || window->offset != next->offset)
			continue;
		if (res->end + 1 == next_res->start) {
			next_res->start = res->start;
			res->flags = res->start = res->end = 0;
		}
	}

	list_for_each_entry_safe(window, next, &bridge->windows, node) {
		struct resource *res = window->res;
		unsigned long offset = window->offset;
		if (!res->flags && !res->start && !res->end) {
			release_resource(res);
			list_del(&window->node);
			kfree(window);
			continue;
		}
		if (resource_type(res) == IORESOURCE_BUS)
			pci_bus_insert_busn_res(b, bridge->busnr, static_cast<int>(res->end));
		else
			pci_bus_add_resource(b, res, 0);

		char addr[64] = "";
		if (offset) {
			if (resource_type(res) == IORESOURCE_IO)
				snprintf(addr, sizeof(addr), " (bus address [%#06llx-%#06llx])",
					 static_cast<unsigned long long>(res->start - offset),
					 static_cast<unsigned long long>(res->end - offset));
			else
				snprintf(addr, sizeof(addr), " (bus address [%#010llx-%#010llx])",
					 static_cast<unsigned long long>(res->start - offset),
					 static_cast<unsigned long long>(res->end - offset));
		}
		pci_bus_info(b, "root bus resource %pR%s\n", res, addr);
	}

	down_write(&pci_bus_sem);
	list_add_tail(&b->node, &pci_root_buses);
	up_write(&pci_bus_sem);
	return 0;
}

/* The host bridge of every root bus, for pci_find_host_bridge. */
struct root_bridge {
	struct list_head list;
	struct pci_bus *bus;
	struct pci_host_bridge *bridge;
};
LIST_HEAD(root_bridges);

} // namespace

extern "C" struct pci_host_bridge *pci_find_host_bridge(struct pci_bus *bus)
{
	while (bus->parent)
		bus = bus->parent;
	struct root_bridge *r;
	list_for_each_entry(r, &root_bridges, list)
		if (r->bus == bus)
			return r->bridge;
	return nullptr;
}

extern "C" int pci_scan_root_bus_bridge(struct pci_host_bridge *bridge)
{
	if (!bridge)
		return -EINVAL;

	struct resource_entry *window;
	bool found = false;
	list_for_each_entry(window, &bridge->windows, node) {
		if (resource_type(window->res) == IORESOURCE_BUS) {
			bridge->busnr = static_cast<int>(window->res->start);
			found = true;
			break;
		}
	}

	auto *rb = static_cast<struct root_bridge *>(kzalloc(sizeof(struct root_bridge), GFP_KERNEL));
	if (!rb)
		return -ENOMEM;
	int ret = pci_register_host_bridge(bridge);
	if (ret < 0) {
		kfree(rb);
		return ret;
	}
	struct pci_bus *b = bridge->bus;
	rb->bus = b;
	rb->bridge = bridge;
	list_add_tail(&rb->list, &root_bridges);

	int bus = bridge->busnr;
	if (!found) {
		pci_bus_info(b, "No busn resource found for root bus, will use [bus %02x-ff]\n", bus);
		pci_bus_insert_busn_res(b, bus, 255);
	}
	unsigned int max = pci_scan_child_bus(b);
	if (!found)
		pci_bus_update_busn_res_end(b, static_cast<int>(max));
	return 0;
}

extern "C" struct pci_bus *pci_create_root_bus(void *, int bus, struct pci_ops *ops, void *sysdata,
					       struct list_head *resources)
{
	struct pci_host_bridge *bridge = pci_alloc_host_bridge(0);
	if (!bridge)
		return nullptr;
	list_splice_init(resources, &bridge->windows);
	bridge->sysdata = sysdata;
	bridge->busnr = bus;
	bridge->ops = ops;
	auto *rb = static_cast<struct root_bridge *>(kzalloc(sizeof(struct root_bridge), GFP_KERNEL));
	if (!rb || pci_register_host_bridge(bridge) < 0) {
		kfree(rb);
		pci_free_host_bridge(bridge);
		return nullptr;
	}
	rb->bus = bridge->bus;
	rb->bridge = bridge;
	list_add_tail(&rb->list, &root_bridges);
	return bridge->bus;
}

/* ---- Child buses ------------------------------------------------------------- */

namespace {

bool pci_bridge_child_ext_cfg_accessible(struct pci_dev *bridge)
{
	if (bridge->bus->bus_flags & PCI_BUS_FLAGS_NO_EXTCFG)
		return false;
	if (pci_is_pcie(bridge)) {
		int type = pci_pcie_type(bridge);
		if (type == PCI_EXP_TYPE_ROOT_PORT || type == PCI_EXP_TYPE_UPSTREAM ||
		    type == PCI_EXP_TYPE_DOWNSTREAM)
			return true;
	}
	u8 pos = pci_find_capability(bridge, PCI_CAP_ID_PCIX);
	if (!pos)
		return false;
	u32 status;
	pci_read_config_dword(bridge, pos + 4, &status);
	return status & (3u << 30);
}

constexpr u8 pcix_bus_speed[] = {
	PCI_SPEED_UNKNOWN,         PCI_SPEED_66MHz_PCIX,      PCI_SPEED_100MHz_PCIX,
	PCI_SPEED_133MHz_PCIX,     PCI_SPEED_UNKNOWN,         PCI_SPEED_66MHz_PCIX_ECC,
	PCI_SPEED_100MHz_PCIX_ECC, PCI_SPEED_133MHz_PCIX_ECC, PCI_SPEED_UNKNOWN,
	PCI_SPEED_66MHz_PCIX_266,  PCI_SPEED_100MHz_PCIX_266, PCI_SPEED_133MHz_PCIX_266,
	PCI_SPEED_UNKNOWN,         PCI_SPEED_66MHz_PCIX_533,  PCI_SPEED_100MHz_PCIX_533,
	PCI_SPEED_133MHz_PCIX_533,
};


u8 agp_speed(int agp3, int agpstat)
{
	if (agpstat & 4)
		return agp3 ? AGP_UNKNOWN : AGP_4X;
	if (agpstat & 2)
		return agp3 ? AGP_8X : AGP_2X;
	if (agpstat & 1)
		return agp3 ? AGP_4X : AGP_1X;
	return AGP_UNKNOWN;
}

} // namespace

void pci_set_bus_speed(struct pci_bus *bus)
{
	struct pci_dev *bridge = bus->self;
	int pos = pci_find_capability(bridge, PCI_CAP_ID_AGP);
	if (!pos)
		pos = pci_find_capability(bridge, 8 /* AGP 3 */);
	if (pos) {
		u32 agpstat, agpcmd;
		pci_read_config_dword(bridge, pos + 4, &agpstat);
		bus->max_bus_speed = agp_speed(agpstat & 8, agpstat & 7);
		pci_read_config_dword(bridge, pos + 8, &agpcmd);
		bus->cur_bus_speed = agp_speed(agpstat & 8, agpcmd & 7);
	}

	pos = pci_find_capability(bridge, PCI_CAP_ID_PCIX);
	if (pos) {
		u16 status;
		pci_read_config_word(bridge, pos + 2, &status);
		u8 max;
		if (status & 0x8000)
			max = PCI_SPEED_133MHz_PCIX_533;
		else if (status & 0x4000)
			max = PCI_SPEED_133MHz_PCIX_266;
		else if (status & 0x0002)
			max = ((status >> 12) & 3) == 2 ? PCI_SPEED_133MHz_PCIX_ECC : PCI_SPEED_133MHz_PCIX;
		else
			max = PCI_SPEED_66MHz_PCIX;
		bus->max_bus_speed = max;
		bus->cur_bus_speed = pcix_bus_speed[(status >> 6) & 0xf];
		return;
	}

	if (pci_is_pcie(bridge)) {
		u32 linkcap;
		u16 linksta;
		pcie_capability_read_dword(bridge, PCI_EXP_LNKCAP, &linkcap);
		bus->max_bus_speed = pcie_link_speed(linkcap & 0xf);
		pcie_capability_read_word(bridge, PCI_EXP_LNKSTA, &linksta);
		bus->cur_bus_speed = pcie_link_speed(linksta & 0xf);
	}
}

namespace {

struct pci_bus *pci_alloc_child_bus(struct pci_bus *parent, struct pci_dev *bridge, int busnr)
{
	struct pci_bus *child = pci_alloc_bus(parent);
	if (!child)
		return nullptr;
	child->parent = parent;
	child->sysdata = parent->sysdata;
	struct pci_host_bridge *host = pci_find_host_bridge(parent);
	child->ops = host && host->child_ops ? host->child_ops : parent->ops;
	snprintf(child->dev_name, sizeof(child->dev_name), "%04x:%02x", pci_domain_nr(child), busnr);
	child->number = static_cast<unsigned char>(busnr);
	child->busn_res.start = static_cast<resource_size_t>(busnr);
	child->primary = static_cast<unsigned char>(parent->busn_res.start);
	child->busn_res.end = 0xff;

	if (bridge) {
		child->self = pci_dev_get(bridge);
		pci_set_bus_speed(child);
		if (!pci_bridge_child_ext_cfg_accessible(bridge)) {
			child->bus_flags |= PCI_BUS_FLAGS_NO_EXTCFG;
			pci_bus_info(child, "extended config space not accessible\n");
		}
		for (int i = 0; i < PCI_BRIDGE_RESOURCE_NUM; i++) {
			child->resource[i] = &bridge->resource[PCI_BRIDGE_RESOURCES + i];
			child->resource[i]->name = child->name;
		}
		bridge->subordinate = child;
	}

	/* CALL SITE: device_register of the bus device of class "pci_bus",
	 * once the driver core exists; pcibios_add_bus does nothing here. */
	if (child->ops->add_bus) {
		int err = child->ops->add_bus(child);
		if (WARN_ON(err < 0))
			pci_bus_err(child, "failed to add bus: %d\n", err);
	}
	return child;
}

} // namespace

extern "C" struct pci_bus *pci_add_new_bus(struct pci_bus *parent, struct pci_dev *dev, int busnr)
{
	struct pci_bus *child = pci_alloc_child_bus(parent, dev, busnr);
	if (child) {
		down_write(&pci_bus_sem);
		list_add_tail(&child->node, &parent->children);
		up_write(&pci_bus_sem);
	}
	return child;
}

namespace {

bool pci_has_busnr(int domain, int busnr)
{
	return pci_find_bus(domain, busnr) != nullptr;
}

void pci_enable_crs(struct pci_dev *pdev)
{
	u16 root_cap = 0;
	pcie_capability_read_word(pdev, PCI_EXP_RTCAP, &root_cap);
	if (root_cap & 1)
		pcie_capability_clear_and_set_word_locked(pdev, PCI_EXP_RTCTL, 0, 0x10);
}

unsigned int pci_scan_child_bus_extend(struct pci_bus *bus, unsigned int available_buses);

int pci_scan_bridge_extend(struct pci_bus *bus, struct pci_dev *dev, int max,
			   unsigned int available_buses, int pass)
{
	u32 buses;
	pci_read_config_dword(dev, PCI_PRIMARY_BUS, &buses);
	unsigned int primary = buses & 0xff;
	unsigned int secondary = (buses >> 8) & 0xff;
	unsigned int subordinate = (buses >> 16) & 0xff;
	bool is_cardbus = dev->hdr_type == PCI_HEADER_TYPE_CARDBUS;

	if (!primary && primary != bus->number && secondary && subordinate) {
		pci_warn(dev, "Primary bus is hard wired to 0\n");
		primary = bus->number;
	}
	if (!pass && (primary != bus->number || secondary <= bus->number || secondary > subordinate))
		pci_info(dev, "bridge configuration invalid ([bus %02x-%02x]), reconfiguring\n", secondary,
			 subordinate);

	u16 bctl;
	pci_read_config_word(dev, PCI_BRIDGE_CONTROL, &bctl);
	pci_write_config_word(dev, PCI_BRIDGE_CONTROL, bctl & ~PCI_BRIDGE_CTL_MASTER_ABORT);
	pci_enable_crs(dev);

	if (pass == 0) {
		/* This board assigns every bus number itself: clear the
		 * firmware's numbers now, set new ones in the second pass. */
		pci_write_config_dword(dev, PCI_PRIMARY_BUS, buses & 0xff000000);
		goto out;
	}

	{
		pci_write_config_word(dev, PCI_STATUS, 0xffff);
		int next_busnr = max + 1;
		struct pci_bus *child = pci_find_bus(pci_domain_nr(bus), next_busnr);
		if (!child) {
			child = pci_add_new_bus(bus, dev, next_busnr);
			if (!child)
				goto out;
			pci_bus_insert_busn_res(child, next_busnr, static_cast<int>(bus->busn_res.end));
		}
		max++;
		if (available_buses)
			available_buses--;

		buses = (buses & 0xff000000) | (static_cast<u32>(child->primary) << 0) |
			(static_cast<u32>(child->busn_res.start) << 8) |
			(static_cast<u32>(child->busn_res.end) << 16);
		if (is_cardbus)
			buses = (buses & 0x00ffffff) | 0xb0000000u;
		pci_write_config_dword(dev, PCI_PRIMARY_BUS, buses);

		if (!is_cardbus) {
			child->bridge_ctl = bctl;
			max = static_cast<int>(pci_scan_child_bus_extend(child, available_buses));
		} else {
			max++;
			int i;
			for (i = 0; i < 3; i++)
				if (pci_has_busnr(pci_domain_nr(bus), max + 1 + i))
					break;
			max += i;
		}

		pci_bus_update_busn_res_end(child, max);
		pci_write_config_byte(dev, PCI_SUBORDINATE_BUS, static_cast<u8>(max));
		snprintf(child->name, sizeof(child->name), is_cardbus ? "PCI CardBus %04x:%02x" : "PCI Bus %04x:%02x",
			 pci_domain_nr(bus), child->number);

		for (struct pci_bus *parent = bus; parent->parent; parent = parent->parent) {
			if (child->busn_res.end > parent->busn_res.end || child->number > parent->busn_res.end ||
			    child->number < parent->number || child->busn_res.end < parent->number) {
				pci_info(dev, "devices behind bridge are unusable because %pR cannot be assigned for them\n",
					 &child->busn_res);
				break;
			}
		}
	}

out:
	pci_write_config_word(dev, PCI_BRIDGE_CONTROL, bctl);
	return max;
}

unsigned int pci_scan_child_bus_extend(struct pci_bus *bus, unsigned int available_buses)
{
	unsigned int start = bus->busn_res.start, max = start;
	unsigned int used_buses = 0, normal_bridges = 0, hotplug_bridges = 0;

	for (int devfn = 0; devfn < 256; devfn += 8)
		pci_scan_slot(bus, devfn);

	if (!bus->is_added) {
		pcibios_fixup_bus(bus);
		bus->is_added = 1;
	}

	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		if (dev->is_hotplug_bridge)
			hotplug_bridges++;
		else if (pci_is_bridge(dev))
			normal_bridges++;
	}

	list_for_each_entry(dev, &bus->devices, bus_list) {
		if (!pci_is_bridge(dev))
			continue;
		unsigned int cmax = max;
		max = static_cast<unsigned int>(pci_scan_bridge_extend(bus, dev, static_cast<int>(max), 0, 0));
		if (max - cmax > 1)
			used_buses += max - cmax - 1;
		used_buses++;
	}

	list_for_each_entry(dev, &bus->devices, bus_list) {
		if (!pci_is_bridge(dev))
			continue;
		unsigned int buses = 0, cmax = max;
		if (!hotplug_bridges && normal_bridges == 1) {
			buses = available_buses;
		} else if (dev->is_hotplug_bridge) {
			buses = available_buses / hotplug_bridges;
			buses = min(buses, available_buses - used_buses + 1);
		}
		max = static_cast<unsigned int>(pci_scan_bridge_extend(bus, dev, static_cast<int>(cmax), buses, 1));
		if (max - cmax > 1)
			used_buses += max - cmax - 1;
	}

	if (bus->self && bus->self->is_hotplug_bridge) {
		/* At least the hot-plug reserve of one bus (nothing beyond the
		 * bridge's own), or everything available. */
		used_buses = available_buses;
		if (max - start < used_buses) {
			max = start + used_buses;
			if (max > bus->busn_res.end)
				max = bus->busn_res.end;
		}
	}
	return max;
}

} // namespace

extern "C" int pci_scan_bridge(struct pci_bus *bus, struct pci_dev *dev, int max, int pass)
{
	return pci_scan_bridge_extend(bus, dev, max, 0, pass);
}

extern "C" unsigned int pci_scan_child_bus(struct pci_bus *bus)
{
	return pci_scan_child_bus_extend(bus, 0);
}

/* ---- Slots and functions ---------------------------------------------------- */

extern "C" bool pci_bus_read_dev_vendor_id(struct pci_bus *bus, int devfn, u32 *l, int timeout)
{
	if (pci_bus_read_config_dword(bus, static_cast<unsigned>(devfn), PCI_VENDOR_ID, l))
		return false;
	if (*l == 0xffffffff || *l == 0x00000000 || *l == 0x0000ffff || *l == 0xffff0000)
		return false;
	if ((*l & 0xffff) != 0x0001)
		return true;
	if (!timeout)
		return false;

	/* Configuration Request Retry Status: the function is still starting. */
	int delay = 1;
	while ((*l & 0xffff) == 0x0001) {
		if (delay > timeout) {
			pr_warn("pci %04x:%02x:%02x.%d: not ready after %dms; giving up\n", pci_domain_nr(bus),
				bus->number, PCI_SLOT(devfn), PCI_FUNC(devfn), delay - 1);
			return false;
		}
		if (delay >= 1000)
			pr_info("pci %04x:%02x:%02x.%d: not ready after %dms; waiting\n", pci_domain_nr(bus),
				bus->number, PCI_SLOT(devfn), PCI_FUNC(devfn), delay - 1);
		msleep(static_cast<unsigned>(delay));
		delay *= 2;
		if (pci_bus_read_config_dword(bus, static_cast<unsigned>(devfn), PCI_VENDOR_ID, l))
			return false;
	}
	if (delay >= 1000)
		pr_info("pci %04x:%02x:%02x.%d: ready after %dms\n", pci_domain_nr(bus), bus->number,
			PCI_SLOT(devfn), PCI_FUNC(devfn), delay - 1);
	return true;
}

extern "C" struct pci_dev *pci_scan_single_device(struct pci_bus *bus, int devfn)
{
	struct pci_dev *dev = pci_get_slot(bus, static_cast<unsigned>(devfn));
	if (dev) {
		pci_dev_put(dev);
		return dev;
	}

	u32 l;
	if (!pci_bus_read_dev_vendor_id(bus, devfn, &l, 60 * 1000))
		return nullptr;
	dev = pci_alloc_dev(bus);
	if (!dev)
		return nullptr;
	dev->devfn = static_cast<unsigned>(devfn);
	dev->vendor = l & 0xffff;
	dev->device = (l >> 16) & 0xffff;
	if (pci_setup_device(dev)) {
		pci_bus_put(dev->bus);
		kfree(dev);
		return nullptr;
	}
	pci_device_add(dev, bus);
	return dev;
}

extern "C" int pci_scan_slot(struct pci_bus *bus, int devfn)
{
	/* Below a PCI Express downstream port only device 0 exists. */
	if (bus->self && pci_is_pcie(bus->self) && !(pci_flags & PCI_SCAN_ALL_PCIE_DEVS)) {
		int type = pci_pcie_type(bus->self);
		if ((type == PCI_EXP_TYPE_ROOT_PORT || type == PCI_EXP_TYPE_DOWNSTREAM ||
		     type == PCI_EXP_TYPE_PCIE_BRIDGE) && PCI_SLOT(devfn) > 0)
			return 0;
	}

	int nr = 0;
	int fn = 0;
	do {
		struct pci_dev *dev = pci_scan_single_device(bus, devfn + fn);
		if (dev) {
			if (!pci_dev_is_added(dev))
				nr++;
			if (fn > 0)
				dev->multifunction = 1;
		} else if (fn == 0) {
			/* Without function 0 the slot is empty. */
			break;
		}
		/* CALL SITE: the next function from the ARI capability when the
		 * bridge above forwards ARI numbers, once ARI is built. */
		if (fn == 0 && (!dev || !dev->multifunction))
			break;
		fn++;
	} while (fn < 8);

	/* CALL SITE: pcie_aspm_init_link_state(bus->self) when functions were
	 * found behind a bridge, once link power management is built. */
	return nr;
}
