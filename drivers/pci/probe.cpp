/*
 * Finding the functions below a host bridge: the records of functions,
 * buses and host bridges, the root bus, the scan of slots, functions and
 * bridges with bus-number assignment, and each function's set-up from its
 * configuration header (class, BAR sizes, bridge windows).
 */
#include <vorix/bitmap.h>
#include <vorix/errno.h>
#include <vorix/init.h>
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
/* Bus numbers a hot-plug bridge keeps at least below it ("pci=" may raise
 * it). */
constinit unsigned long pci_hotplug_bus_size = 1;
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
	if (parent)
		b->bus_flags = parent->bus_flags;
	return b;
}

namespace {

/* The class release of a bus device: its last reference is gone. */
void release_pcibus_dev(struct device *dev)
{
	struct pci_bus *bus = to_pci_bus(dev);
	put_device(bus->bridge);
	pci_bus_remove_resources(bus);
	kfree(bus);
}

int pcibus_class_init(void)
{
	return class_register(&pcibus_class);
}
postcore_initcall(pcibus_class_init);

} // namespace

extern "C" {
const struct class_ pcibus_class = {
	.name = "pci_bus",
	.class_groups = nullptr,
	.dev_groups = nullptr,
	.dev_uevent = nullptr,
	.devnode = nullptr,
	.class_release = nullptr,
	.dev_release = release_pcibus_dev,
	.shutdown_pre = nullptr,
	.ns_type = nullptr,
	.namespace_ = nullptr,
	.get_ownership = nullptr,
	.pm = nullptr,
};
}

extern "C" struct pci_bus *pci_bus_get(struct pci_bus *bus)
{
	if (bus)
		get_device(&bus->dev);
	return bus;
}

extern "C" void pci_bus_put(struct pci_bus *bus)
{
	if (bus)
		put_device(&bus->dev);
}

extern "C" struct pci_dev *pci_alloc_dev(struct pci_bus *bus)
{
	auto *dev = static_cast<struct pci_dev *>(kzalloc(sizeof(struct pci_dev), GFP_KERNEL));
	if (!dev)
		return nullptr;
	INIT_LIST_HEAD(&dev->bus_list);
	INIT_LIST_HEAD(&dev->saved_cap_space);
	dev->dev.type = &pci_dev_type;
	dev->bus = pci_bus_get(bus);
	dev->driver_exclusive_resource.name = "PCI Exclusive";
	dev->driver_exclusive_resource.start = 0;
	dev->driver_exclusive_resource.end = ~0u;
	dev->driver_exclusive_resource.flags = IORES_FLAG_EXCLUSIVE;
	spin_lock_init(&dev->pcie_cap_lock);
	return dev;
}

/* The release of a function, run by the driver model at its last
 * reference; pcibios_release_device does nothing on this board. */
void pci_release_dev(struct device *d)
{
	struct pci_dev *dev = to_pci_dev(d);
	pci_free_cap_save_buffers(dev);
	pci_bus_put(dev->bus);
	bitmap_free(dev->dma_alias_mask);
	kfree(dev);
}

namespace {

void pci_release_host_bridge_dev(struct device *dev)
{
	struct pci_host_bridge *bridge = to_pci_host_bridge(dev);
	if (bridge->release_fn)
		bridge->release_fn(bridge);
	pci_free_resource_list(&bridge->windows);
	pci_free_resource_list(&bridge->dma_ranges);
	kfree(bridge);
}

} // namespace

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
	device_initialize(&bridge->dev);
	bridge->dev.release = pci_release_host_bridge_dev;
	return bridge;
}

extern "C" void pci_free_host_bridge(struct pci_host_bridge *bridge)
{
	put_device(&bridge->dev);
}

extern "C" void pci_set_host_bridge_release(struct pci_host_bridge *bridge,
					    void (*release_fn)(struct pci_host_bridge *), void *release_data)
{
	bridge->release_fn = release_fn;
	bridge->release_data = release_data;
}

namespace {

void devm_pci_alloc_host_bridge_release(void *data)
{
	pci_free_host_bridge(static_cast<struct pci_host_bridge *>(data));
}

} // namespace

extern "C" struct pci_host_bridge *devm_pci_alloc_host_bridge(struct device *dev, size_t priv)
{
	struct pci_host_bridge *bridge = pci_alloc_host_bridge(priv);
	if (!bridge)
		return nullptr;
	bridge->dev.parent = dev;
	if (__devm_add_action(dev, devm_pci_alloc_host_bridge_release, bridge,
			      "devm_pci_alloc_host_bridge_release")) {
		pci_free_host_bridge(bridge);
		return nullptr;
	}
	/* CALL SITE: devm_of_pci_bridge_init(dev, bridge), the windows of a
	 * device-tree host bridge, once those are built; this board's host
	 * bridge is not in its device tree. */
	return bridge;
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

	/* pcibios_root_bridge_prepare has nothing to do on this board. The
	 * windows stay on the bridge throughout, so a failure loses none. */
	int err = dev_set_name(&bridge->dev, "pci%04x:%02x", pci_domain_nr(b), bridge->busnr);
	if (!err)
		err = device_add(&bridge->dev);
	if (err) {
		kfree(b);
		bridge->bus = nullptr;
		return err;
	}

	b->bridge = get_device(&bridge->dev);
	b->dev.class_ = &pcibus_class;
	b->dev.parent = b->bridge;
	device_initialize(&b->dev);
	err = dev_set_name(&b->dev, "%04x:%02x", pci_domain_nr(b), bridge->busnr);
	if (!err)
		err = device_add(&b->dev);
	if (err) {
		/* The bus device's release drops its bridge reference. */
		bridge->bus = nullptr;
		device_del(&bridge->dev);
		put_device(&b->dev);
		return err;
	}

	if (b->ops->add_bus) {
		err = b->ops->add_bus(b);
		if (WARN_ON(err < 0))
			pci_bus_err(b, "failed to add bus: %d\n", err);
	}

	if (bridge->dev.parent)
		dev_info(bridge->dev.parent, "PCI host bridge to bus %s\n", dev_name(&b->dev));
	else
		pr_info("PCI host bridge to bus %s\n", dev_name(&b->dev));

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

} // namespace

extern "C" struct pci_host_bridge *pci_find_host_bridge(struct pci_bus *bus)
{
	while (bus->parent)
		bus = bus->parent;
	return bus->bridge ? to_pci_host_bridge(bus->bridge) : nullptr;
}

namespace {

/* Scans a new root bus. Without a bus-number window it takes the numbers
 * from its own up to 0xff, and its range ends at the highest one found. */
void pci_scan_root_bus_numbered(struct pci_bus *b, int bus, bool has_busn_window)
{
	if (!has_busn_window) {
		pci_bus_info(b, "No busn resource found for root bus, will use [bus %02x-ff]\n", bus);
		pci_bus_insert_busn_res(b, bus, 255);
	}
	unsigned int max = pci_scan_child_bus(b);
	if (!has_busn_window)
		pci_bus_update_busn_res_end(b, static_cast<int>(max));
}

} // namespace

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

	int ret = pci_register_host_bridge(bridge);
	if (ret < 0)
		return ret;
	struct pci_bus *b = bridge->bus;

	pci_scan_root_bus_numbered(b, bridge->busnr, found);
	return 0;
}

/* The bus-number range a root bus takes when its windows give none. */
extern "C" {
struct resource busn_resource = {
	.start = 0, .end = 0xff, .name = "PCI busn", .flags = IORESOURCE_BUS, .desc = 0,
	.parent = nullptr, .sibling = nullptr, .child = nullptr,
};
}

extern "C" struct pci_bus *pci_create_root_bus(void *parent, int bus, struct pci_ops *ops, void *sysdata,
					       struct list_head *resources)
{
	struct pci_host_bridge *bridge = pci_alloc_host_bridge(0);
	if (!bridge)
		return nullptr;
	bridge->dev.parent = static_cast<struct device *>(parent);
	list_splice_init(resources, &bridge->windows);
	bridge->sysdata = sysdata;
	bridge->busnr = bus;
	bridge->ops = ops;
	if (pci_register_host_bridge(bridge) < 0) {
		pci_free_host_bridge(bridge);
		return nullptr;
	}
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

extern "C" void pcie_update_link_speed(struct pci_bus *bus, u16 linksta)
{
	bus->cur_bus_speed = pcie_link_speed(linksta & PCI_EXP_LNKSTA_CLS);
}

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
		pcie_update_link_speed(bus, linksta);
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
	child->dev.class_ = &pcibus_class;
	device_initialize(&child->dev);
	if (dev_set_name(&child->dev, "%04x:%02x", pci_domain_nr(child), busnr)) {
		put_device(&child->dev);
		return nullptr;
	}
	child->number = static_cast<unsigned char>(busnr);
	child->busn_res.start = static_cast<resource_size_t>(busnr);
	child->primary = static_cast<unsigned char>(parent->busn_res.start);
	child->busn_res.end = 0xff;

	if (!bridge) {
		child->dev.parent = parent->bridge;
	} else {
		child->self = bridge;
		child->bridge = get_device(&bridge->dev);
		child->dev.parent = child->bridge;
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

	if (WARN_ON(device_add(&child->dev))) {
		if (bridge)
			bridge->subordinate = nullptr;
		put_device(&child->dev);
		return nullptr;
	}

	/* pcibios_add_bus does nothing on this board. */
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
		/* Everything available, and at least the hot-plug reserve. */
		used_buses = available_buses;
		if (pci_hotplug_bus_size - 1 > used_buses)
			used_buses = static_cast<unsigned int>(pci_hotplug_bus_size - 1);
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

extern "C" bool pci_bus_generic_read_dev_vendor_id(struct pci_bus *bus, int devfn, u32 *l, int timeout)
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

extern "C" bool pci_bus_read_dev_vendor_id(struct pci_bus *bus, int devfn, u32 *l, int timeout)
{
	/* CALL SITE: pci_idt_bus_quirk(bus, devfn, l, timeout) below the IDT
	 * switch 111d:80b5, once the chipset fix-ups for it are built. */
	return pci_bus_generic_read_dev_vendor_id(bus, devfn, l, timeout);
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
		/* Never added to the driver model: only its name is held. */
		kfree_const(dev->dev.kobj.name);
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

/* ---- Whole host bridges, rescans and hot-added bridges ------------------------------ */

extern "C" struct pci_bus *pci_scan_root_bus(void *parent, int bus, struct pci_ops *ops, void *sysdata,
					     struct list_head *resources)
{
	/* The windows move to the bridge: look for the bus numbers first. */
	bool found = false;
	struct resource_entry *window;
	list_for_each_entry(window, resources, node) {
		if (resource_type(window->res) == IORESOURCE_BUS) {
			found = true;
			break;
		}
	}
	struct pci_bus *b = pci_create_root_bus(parent, bus, ops, sysdata, resources);
	if (b)
		pci_scan_root_bus_numbered(b, bus, found);
	return b;
}

extern "C" struct pci_bus *pci_scan_bus(int bus, struct pci_ops *ops, void *sysdata)
{
	LIST_HEAD(resources);
	pci_add_resource(&resources, &ioport_resource);
	pci_add_resource(&resources, &iomem_resource);
	pci_add_resource(&resources, &busn_resource);
	struct pci_bus *b = pci_create_root_bus(nullptr, bus, ops, sysdata, &resources);
	if (b)
		pci_scan_child_bus(b);
	else
		pci_free_resource_list(&resources);
	return b;
}

extern "C" int pci_host_probe(struct pci_host_bridge *bridge)
{
	int ret = pci_scan_root_bus_bridge(bridge);
	if (ret < 0) {
		dev_err(bridge->dev.parent, "Scanning root bridge failed");
		return ret;
	}
	pci_assign_root_bus_resources(bridge->bus);
	pci_bus_add_devices(bridge->bus);
	return 0;
}

void pci_assign_root_bus_resources(struct pci_bus *bus)
{
	if (pci_flags & PCI_PROBE_ONLY) {
		pci_bus_claim_resources(bus);
		return;
	}
	pci_bus_size_bridges(bus);
	pci_bus_assign_resources(bus);
	struct pci_bus *child;
	list_for_each_entry(child, &bus->children, node)
		pcie_bus_configure_settings(child);
}

extern "C" unsigned int pci_rescan_bus(struct pci_bus *bus)
{
	unsigned int max = pci_scan_child_bus(bus);
	pci_assign_unassigned_bus_resources(bus);
	pci_bus_add_devices(bus);
	return max;
}

extern "C" unsigned int pci_rescan_bus_bridge_resize(struct pci_dev *bridge)
{
	struct pci_bus *bus = bridge->subordinate;
	unsigned int max = pci_scan_child_bus(bus);
	pci_assign_unassigned_bridge_resources(bridge);
	pci_bus_add_devices(bus);
	return max;
}

extern "C" int pci_hp_add_bridge(struct pci_dev *dev)
{
	struct pci_bus *parent = dev->bus;
	int start = static_cast<int>(parent->busn_res.start);
	int end = static_cast<int>(parent->busn_res.end);
	int busnr;
	for (busnr = start; busnr <= end; busnr++)
		if (!pci_find_bus(pci_domain_nr(parent), busnr))
			break;
	if (busnr-- > end) {
		pci_err(dev, "No bus number available for hot-added bridge\n");
		return -1;
	}
	/* First the numbers the bridge already has, then new ones from what
	 * is left of the range. */
	busnr = pci_scan_bridge(parent, dev, busnr, 0);
	unsigned int available = static_cast<unsigned int>(end - busnr);
	pci_scan_bridge_extend(parent, dev, busnr, available, 1);
	return dev->subordinate ? 0 : -1;
}

extern "C" bool no_pci_devices(void)
{
	struct device *dev = bus_find_device(&pci_bus_type, nullptr, nullptr, device_match_any);
	put_device(dev);
	return dev == nullptr;
}

namespace {

int pci_sort_bf_cmp(const struct device *d_a, const struct device *d_b)
{
	const struct pci_dev *a = to_pci_dev(d_a), *b = to_pci_dev(d_b);
	if (pci_domain_nr(a->bus) != pci_domain_nr(b->bus))
		return pci_domain_nr(a->bus) < pci_domain_nr(b->bus) ? -1 : 1;
	if (a->bus->number != b->bus->number)
		return a->bus->number < b->bus->number ? -1 : 1;
	if (a->devfn != b->devfn)
		return a->devfn < b->devfn ? -1 : 1;
	return 0;
}

} // namespace

extern "C" void pci_sort_breadthfirst(void)
{
	bus_sort_breadthfirst(&pci_bus_type, pci_sort_bf_cmp);
}
