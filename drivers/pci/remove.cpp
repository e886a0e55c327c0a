/*
 * Taking functions and buses out again: drivers are unbound below a
 * function first (stop), then the records are unlinked from their buses and
 * the driver model and the scan's references dropped (remove).
 */
#include <vorix/mutex.h>

#include "pci.h"

DEFINE_MUTEX(pci_rescan_remove_lock);

namespace {

void pci_free_resources(struct pci_dev *dev)
{
	for (int i = 0; i < PCI_NUM_RESOURCES; i++) {
		struct resource *res = &dev->resource[i];
		if (res->parent)
			release_resource(res);
	}
}

void pci_stop_dev(struct pci_dev *dev)
{
	pci_pme_active(dev, false);
	if (pci_dev_is_added(dev)) {
		device_release_driver(&dev->dev);
		__atomic_fetch_and(&dev->priv_flags, ~(1UL << PCI_DEV_ADDED), __ATOMIC_SEQ_CST);
	}
}

void pci_destroy_dev(struct pci_dev *dev)
{
	if (device_is_registered(&dev->dev))
		device_del(&dev->dev);

	down_write(&pci_bus_sem);
	list_del(&dev->bus_list);
	up_write(&pci_bus_sem);

	/* The bridge above may allow D3 once this function is gone. */
	pci_bridge_d3_update(dev);
	pci_free_resources(dev);
	put_device(&dev->dev);
}

void pci_stop_bus_device(struct pci_dev *dev)
{
	struct pci_bus *bus = dev->subordinate;
	/* Functions behind a bridge go before the bridge, the last found
	 * first. */
	if (bus) {
		struct pci_dev *child, *tmp;
		list_for_each_entry_safe_reverse(child, tmp, &bus->devices, bus_list)
			pci_stop_bus_device(child);
	}
	pci_stop_dev(dev);
}

void pci_remove_bus_device(struct pci_dev *dev)
{
	struct pci_bus *bus = dev->subordinate;
	if (bus) {
		struct pci_dev *child, *tmp;
		list_for_each_entry_safe(child, tmp, &bus->devices, bus_list)
			pci_remove_bus_device(child);
		pci_remove_bus(bus);
		dev->subordinate = nullptr;
	}
	pci_destroy_dev(dev);
}

} // namespace

extern "C" void pci_lock_rescan_remove(void)
{
	mutex_lock(&pci_rescan_remove_lock);
}

extern "C" void pci_unlock_rescan_remove(void)
{
	mutex_unlock(&pci_rescan_remove_lock);
}

extern "C" void pci_remove_bus(struct pci_bus *bus)
{
	down_write(&pci_bus_sem);
	list_del(&bus->node);
	pci_bus_release_busn_res(bus);
	up_write(&pci_bus_sem);
	if (bus->ops->remove_bus)
		bus->ops->remove_bus(bus);
	/* pcibios_remove_bus has nothing to do on this board. */
	device_unregister(&bus->dev);
}

extern "C" void pci_stop_and_remove_bus_device(struct pci_dev *dev)
{
	pci_stop_bus_device(dev);
	pci_remove_bus_device(dev);
}

extern "C" void pci_stop_and_remove_bus_device_locked(struct pci_dev *dev)
{
	pci_lock_rescan_remove();
	pci_stop_and_remove_bus_device(dev);
	pci_unlock_rescan_remove();
}

extern "C" void pci_stop_root_bus(struct pci_bus *bus)
{
	if (!pci_is_root_bus(bus))
		return;
	struct pci_dev *child, *tmp;
	list_for_each_entry_safe_reverse(child, tmp, &bus->devices, bus_list)
		pci_stop_bus_device(child);
	device_release_driver(bus->bridge);
}

extern "C" void pci_remove_root_bus(struct pci_bus *bus)
{
	if (!pci_is_root_bus(bus))
		return;
	struct pci_host_bridge *host_bridge = to_pci_host_bridge(bus->bridge);
	struct pci_dev *child, *tmp;
	list_for_each_entry_safe(child, tmp, &bus->devices, bus_list)
		pci_remove_bus_device(child);
	pci_remove_bus(bus);
	host_bridge->bus = nullptr;
	device_del(&host_bridge->dev);
}
