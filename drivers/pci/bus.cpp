/*
 * Operations on existing buses and functions: windows, CPU and bus
 * addresses, allocation inside a bus's windows, walks, the announcement of
 * scanned functions to drivers, and lookups.
 */
#include <vorix/errno.h>
#include <vorix/kernel.h>
#include <vorix/resource_ext.h>
#include <vorix/slab.h>

#include "pci.h"

LIST_HEAD(pci_devices);
LIST_HEAD(pci_drivers);

/* ---- Windows -------------------------------------------------------------- */

extern "C" void pci_add_resource_offset(struct list_head *resources, struct resource *res,
					resource_size_t offset)
{
	struct resource_entry *entry = resource_list_create_entry(res, 0);
	if (!entry) {
		pr_err("PCI: can't add host bridge window %pR\n", res);
		return;
	}
	entry->offset = offset;
	resource_list_add_tail(entry, resources);
}

extern "C" void pci_add_resource(struct list_head *resources, struct resource *res)
{
	pci_add_resource_offset(resources, res, 0);
}

extern "C" void pci_free_resource_list(struct list_head *resources)
{
	resource_list_free(resources);
}

extern "C" void pci_bus_add_resource(struct pci_bus *bus, struct resource *res, unsigned int flags)
{
	auto *bus_res = static_cast<struct pci_bus_resource *>(kzalloc(sizeof(struct pci_bus_resource), GFP_KERNEL));
	if (!bus_res) {
		pci_bus_err(bus, "can't add %pR resource\n", res);
		return;
	}
	bus_res->res = res;
	bus_res->flags = flags;
	list_add_tail(&bus_res->list, &bus->resources);
}

extern "C" struct resource *pci_bus_resource_n(const struct pci_bus *bus, int n)
{
	if (n < PCI_BRIDGE_RESOURCE_NUM)
		return bus->resource[n];
	n -= PCI_BRIDGE_RESOURCE_NUM;
	struct pci_bus_resource *bus_res;
	list_for_each_entry(bus_res, &bus->resources, list) {
		if (n-- == 0)
			return bus_res->res;
	}
	return nullptr;
}

extern "C" void pci_bus_remove_resource(struct pci_bus *bus, struct resource *res)
{
	for (int i = 0; i < PCI_BRIDGE_RESOURCE_NUM; i++) {
		if (bus->resource[i] == res) {
			bus->resource[i] = nullptr;
			return;
		}
	}
	struct pci_bus_resource *bus_res, *tmp;
	list_for_each_entry_safe(bus_res, tmp, &bus->resources, list) {
		if (bus_res->res == res) {
			list_del(&bus_res->list);
			kfree(bus_res);
			return;
		}
	}
}

extern "C" void pci_bus_remove_resources(struct pci_bus *bus)
{
	for (int i = 0; i < PCI_BRIDGE_RESOURCE_NUM; i++)
		bus->resource[i] = nullptr;
	struct pci_bus_resource *bus_res, *tmp;
	list_for_each_entry_safe(bus_res, tmp, &bus->resources, list) {
		list_del(&bus_res->list);
		kfree(bus_res);
	}
}

#define pci_bus_for_each_resource(bus, res, i) \
	for ((i) = 0; ((res) = pci_bus_resource_n((bus), (i))) != nullptr || (i) < PCI_BRIDGE_RESOURCE_NUM; (i)++)

extern "C" bool pci_bus_clip_resource(struct pci_dev *dev, int idx)
{
	struct pci_bus *bus = dev->bus;
	struct resource *res = &dev->resource[idx];
	struct resource orig_res = *res;
	struct resource *r;
	int i;

	pci_bus_for_each_resource(bus, r, i) {
		if (!r || resource_type(res) != resource_type(r))
			continue;
		resource_size_t start = max(r->start, res->start);
		resource_size_t end = min(r->end, res->end);
		if (start > end)
			continue; /* no overlap */
		if (res->start == start && res->end == end)
			return false; /* no change */
		res->start = start;
		res->end = end;
		res->flags &= ~IORESOURCE_UNSET;
		orig_res.flags &= ~IORESOURCE_UNSET;
		pci_info(dev, "%pR clipped to %pR\n", &orig_res, res);
		return true;
	}
	return false;
}

extern "C" int pci_bus_alloc_resource(struct pci_bus *bus, struct resource *res, resource_size_t size,
				      resource_size_t align, resource_size_t min, unsigned long type_mask,
				      resource_alignf alignf, void *alignf_data)
{
	struct resource *r;
	int i;
	type_mask |= IORESOURCE_TYPE_BITS;

	pci_bus_for_each_resource(bus, r, i) {
		if (!r)
			continue;
		if ((res->flags ^ r->flags) & type_mask)
			continue;
		/* A prefetchable window may not hold a non-prefetchable BAR. */
		if ((r->flags & IORESOURCE_PREFETCH) && !(res->flags & IORESOURCE_PREFETCH))
			continue;
		/* Bus addresses are 32 bits wide: so is every window here. */
		resource_size_t start = r->start, end = r->end;
		resource_size_t min_used = start ? start : min;
		if (min_used > end || end - min_used + 1 < size)
			continue;
		int ret = allocate_resource(r, res, size, min_used, end, align, alignf, alignf_data);
		if (ret == 0)
			return 0;
	}
	return -ENOMEM;
}

/* ---- CPU and bus addresses ---------------------------------------------------- */

extern "C" void pcibios_resource_to_bus(struct pci_bus *bus, struct pci_bus_region *region,
					struct resource *res)
{
	struct pci_host_bridge *bridge = pci_find_host_bridge(bus);
	resource_size_t offset = 0;
	if (bridge) {
		struct resource_entry *window;
		list_for_each_entry(window, &bridge->windows, node) {
			if (resource_contains(window->res, res)) {
				offset = window->offset;
				break;
			}
		}
	}
	region->start = static_cast<u32>(res->start - offset);
	region->end = static_cast<u32>(res->end - offset);
}

extern "C" void pcibios_bus_to_resource(struct pci_bus *bus, struct resource *res,
					struct pci_bus_region *region)
{
	struct pci_host_bridge *bridge = pci_find_host_bridge(bus);
	resource_size_t offset = 0;
	if (bridge) {
		struct resource_entry *window;
		list_for_each_entry(window, &bridge->windows, node) {
			if (resource_type(res) != resource_type(window->res))
				continue;
			u32 bus_start = static_cast<u32>(window->res->start - window->offset);
			u32 bus_end = static_cast<u32>(window->res->end - window->offset);
			if (region->start >= bus_start && region->end <= bus_end) {
				offset = window->offset;
				break;
			}
		}
	}
	res->start = region->start + offset;
	res->end = region->end + offset;
}

/* ---- Walks and announcement ------------------------------------------------------ */

namespace {

int pci_walk_bus_locked_rec(struct pci_bus *top, int (*cb)(struct pci_dev *, void *), void *userdata)
{
	struct pci_dev *dev;
	list_for_each_entry(dev, &top->devices, bus_list) {
		if (cb(dev, userdata))
			return 1;
		if (dev->subordinate && pci_walk_bus_locked_rec(dev->subordinate, cb, userdata))
			return 1;
	}
	return 0;
}

} // namespace

extern "C" void pci_walk_bus(struct pci_bus *top, int (*cb)(struct pci_dev *, void *), void *userdata)
{
	down_read(&pci_bus_sem);
	pci_walk_bus_locked_rec(top, cb, userdata);
	up_read(&pci_bus_sem);
}

extern "C" void pci_bus_add_device(struct pci_dev *dev)
{
	pci_fixup_device(pci_fixup_final, dev);
	/* CALL SITE: the sysfs files and /proc/bus/pci entry of the function,
	 * once they are built. */
	pci_bridge_d3_update(dev);
	dev->match_driver = true;
	int retval = pci_attach_driver(dev);
	if (retval < 0 && retval != -517 /* -EPROBE_DEFER */)
		pci_warn(dev, "device attach failed (%d)\n", retval);
	__atomic_fetch_or(&dev->priv_flags, 1UL << PCI_DEV_ADDED, __ATOMIC_SEQ_CST);
}

extern "C" void pci_bus_add_devices(const struct pci_bus *bus)
{
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		if (pci_dev_is_added(dev))
			continue;
		pci_bus_add_device(dev);
	}
	list_for_each_entry(dev, &bus->devices, bus_list) {
		if (!pci_dev_is_added(dev))
			continue;
		if (dev->subordinate)
			pci_bus_add_devices(dev->subordinate);
	}
}

/* ---- Searches ----------------------------------------------------------------- */

extern "C" struct pci_bus *pci_find_next_bus(const struct pci_bus *from)
{
	down_read(&pci_bus_sem);
	const struct list_head *n = from ? from->node.next : pci_root_buses.next;
	struct pci_bus *b = n != &pci_root_buses ? list_entry(n, struct pci_bus, node) : nullptr;
	up_read(&pci_bus_sem);
	return b;
}

namespace {

struct pci_bus *pci_do_find_bus(struct pci_bus *bus, unsigned char busnr)
{
	if (bus->number == busnr)
		return bus;
	struct pci_bus *child;
	list_for_each_entry(child, &bus->children, node) {
		struct pci_bus *tmp = pci_do_find_bus(child, busnr);
		if (tmp)
			return tmp;
	}
	return nullptr;
}

} // namespace

extern "C" struct pci_bus *pci_find_bus(int domain, int busnr)
{
	struct pci_bus *bus = nullptr;
	while ((bus = pci_find_next_bus(bus)) != nullptr) {
		if (pci_domain_nr(bus) != domain)
			continue;
		down_read(&pci_bus_sem);
		struct pci_bus *tmp = pci_do_find_bus(bus, static_cast<unsigned char>(busnr));
		up_read(&pci_bus_sem);
		if (tmp)
			return tmp;
	}
	return nullptr;
}

extern "C" struct pci_dev *pci_get_slot(struct pci_bus *bus, unsigned int devfn)
{
	struct pci_dev *dev, *found = nullptr;
	down_read(&pci_bus_sem);
	list_for_each_entry(dev, &bus->devices, bus_list) {
		if (dev->devfn == devfn) {
			found = pci_dev_get(dev);
			break;
		}
	}
	up_read(&pci_bus_sem);
	return found;
}

namespace {

bool id_matches(const struct pci_device_id *id, const struct pci_dev *dev)
{
	return (id->vendor == PCI_ANY_ID || id->vendor == dev->vendor) &&
	       (id->device == PCI_ANY_ID || id->device == dev->device) &&
	       (id->subvendor == PCI_ANY_ID || id->subvendor == dev->subsystem_vendor) &&
	       (id->subdevice == PCI_ANY_ID || id->subdevice == dev->subsystem_device) &&
	       !((id->class_code ^ dev->class_code) & id->class_mask);
}

/* The next function on the bus type's list after from that matches id;
 * the reference on from is dropped, one on the result taken. */
struct pci_dev *pci_get_dev_by_id(const struct pci_device_id *id, struct pci_dev *from)
{
	struct pci_dev *found = nullptr;
	down_read(&pci_bus_sem);
	struct list_head *n = from ? from->global_list.next : pci_devices.next;
	for (; n != &pci_devices; n = n->next) {
		struct pci_dev *dev = list_entry(n, struct pci_dev, global_list);
		if (id_matches(id, dev)) {
			found = pci_dev_get(dev);
			break;
		}
	}
	up_read(&pci_bus_sem);
	pci_dev_put(from);
	return found;
}

} // namespace

extern "C" struct pci_dev *pci_get_subsys(unsigned int vendor, unsigned int device, unsigned int ss_vendor,
					  unsigned int ss_device, struct pci_dev *from)
{
	struct pci_device_id id = {vendor, device, ss_vendor, ss_device, 0, 0, 0, 0};
	return pci_get_dev_by_id(&id, from);
}

extern "C" struct pci_dev *pci_get_device(unsigned int vendor, unsigned int device, struct pci_dev *from)
{
	return pci_get_subsys(vendor, device, PCI_ANY_ID, PCI_ANY_ID, from);
}

extern "C" struct pci_dev *pci_get_class(unsigned int class_code, struct pci_dev *from)
{
	struct pci_device_id id = {PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, class_code, PCI_ANY_ID, 0, 0};
	return pci_get_dev_by_id(&id, from);
}

extern "C" struct pci_dev *pci_get_domain_bus_and_slot(int domain, unsigned int bus, unsigned int devfn)
{
	struct pci_dev *dev = nullptr;
	while ((dev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, dev)) != nullptr) {
		if (pci_domain_nr(dev->bus) == domain && dev->bus->number == bus && dev->devfn == devfn)
			return dev;
	}
	return nullptr;
}

extern "C" int pci_dev_present(const struct pci_device_id *ids)
{
	for (; ids->vendor || ids->subvendor || ids->class_mask; ids++) {
		struct pci_dev *found = pci_get_dev_by_id(ids, nullptr);
		if (found) {
			pci_dev_put(found);
			return 1;
		}
	}
	return 0;
}

/* ---- References and the bus type's lists ------------------------------------------ */

namespace {

void pci_dev_release(struct kref *kref)
{
	pci_release_dev(container_of(kref, struct pci_dev, refcount));
}

} // namespace

extern "C" struct pci_dev *pci_dev_get(struct pci_dev *dev)
{
	if (dev)
		kref_get(&dev->refcount);
	return dev;
}

extern "C" void pci_dev_put(struct pci_dev *dev)
{
	if (dev)
		kref_put(&dev->refcount, pci_dev_release);
}

const char *pci_dev_driver_string(const struct pci_dev *dev)
{
	return dev->driver ? dev->driver->name : "pci";
}

/* CALL SITE: device_add of the embedded device record once the driver core
 * exists; until then the bus type's device list is kept here. */
int pci_register_dev(struct pci_dev *dev)
{
	down_write(&pci_bus_sem);
	list_add_tail(&dev->global_list, &pci_devices);
	dev->registered = true;
	up_write(&pci_bus_sem);
	return 0;
}

void pci_unregister_dev(struct pci_dev *dev)
{
	down_write(&pci_bus_sem);
	if (dev->registered)
		list_del_init(&dev->global_list);
	dev->registered = false;
	up_write(&pci_bus_sem);
	/* The bridge above may allow D3 once this function is gone. */
	pci_bridge_d3_update(dev);
}

/* CALL SITE: device_attach (bus match, then the bus probe, for each driver
 * of the bus) once the driver core exists. */
int pci_attach_driver(struct pci_dev *dev)
{
	if (dev->driver)
		return 1;
	struct pci_driver *drv;
	list_for_each_entry(drv, &pci_drivers, node) {
		if (!pci_bus_match(dev, drv))
			continue;
		dev->driver = drv;
		int ret = pci_device_probe(dev);
		if (!ret)
			return 1;
		dev->driver = nullptr;
		if (ret != -ENODEV && ret != -ENXIO)
			pci_warn(dev, "probe with driver %s failed with error %d\n", drv->name, ret);
	}
	return 0;
}
