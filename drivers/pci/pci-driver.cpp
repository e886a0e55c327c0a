/*
 * The PCI bus type: driver registration, matching identifier tables and
 * dynamic identifiers against functions, probe, remove and shutdown, and
 * the legacy interrupt a function gets when a driver binds.
 */
#include <vorix/errno.h>
#include <vorix/kobject.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

#include "pci.h"

namespace {

/* Handed to a probe when a function binds only through its override. */
constexpr struct pci_device_id pci_device_id_any = {PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, 0, 0, 0, 0};

bool pci_match_one_device(const struct pci_device_id *id, const struct pci_dev *dev)
{
	return (id->vendor == PCI_ANY_ID || id->vendor == dev->vendor) &&
	       (id->device == PCI_ANY_ID || id->device == dev->device) &&
	       (id->subvendor == PCI_ANY_ID || id->subvendor == dev->subsystem_vendor) &&
	       (id->subdevice == PCI_ANY_ID || id->subdevice == dev->subsystem_device) &&
	       !((id->class_code ^ dev->class_code) & id->class_mask);
}

bool is_end_row(const struct pci_device_id *id)
{
	return !id->vendor && !id->subvendor && !id->class_mask;
}

const struct pci_device_id *do_pci_match_id(const struct pci_device_id *ids, const struct pci_dev *dev,
					    bool include_override_only)
{
	if (!ids)
		return nullptr;
	for (; !is_end_row(ids); ids++) {
		if (ids->override_only && !include_override_only)
			continue;
		if (pci_match_one_device(ids, dev))
			return ids;
	}
	return nullptr;
}

/* The identity of a device as a row: its ids and class, nothing else. */
struct pci_dev identity_of(unsigned int vendor, unsigned int device, unsigned int subvendor,
			   unsigned int subdevice, unsigned int class_code)
{
	struct pci_dev d = {};
	d.vendor = static_cast<u16>(vendor);
	d.device = static_cast<u16>(device);
	d.subsystem_vendor = static_cast<u16>(subvendor);
	d.subsystem_device = static_cast<u16>(subdevice);
	d.class_code = class_code;
	return d;
}

const struct pci_device_id *pci_match_device(struct pci_driver *drv, struct pci_dev *dev,
					     struct pci_device_id *id_copy)
{
	bool override_mode = false;
	/* CALL SITE: the driver core's override lock once it exists. */
	if (dev->driver_override) {
		if (strcmp(dev->driver_override, drv->name))
			return nullptr;
		override_mode = true;
	}

	spin_lock(&drv->dynids.lock);
	struct pci_dynid *dynid;
	list_for_each_entry(dynid, &drv->dynids.list, node) {
		if (pci_match_one_device(&dynid->id, dev)) {
			*id_copy = dynid->id;
			spin_unlock(&drv->dynids.lock);
			return id_copy;
		}
	}
	spin_unlock(&drv->dynids.lock);

	const struct pci_device_id *found = do_pci_match_id(drv->id_table, dev, override_mode);
	if (found)
		return found;
	return override_mode ? &pci_device_id_any : nullptr;
}

} // namespace

extern "C" const struct pci_device_id *pci_match_id(const struct pci_device_id *ids, struct pci_dev *dev)
{
	return do_pci_match_id(ids, dev, true);
}

extern "C" int pci_bus_match(struct pci_dev *dev, struct pci_driver *drv)
{
	if (!dev->match_driver)
		return 0;
	struct pci_device_id id;
	return pci_match_device(drv, dev, &id) != nullptr;
}

extern "C" void pci_assign_irq(struct pci_dev *dev)
{
	struct pci_host_bridge *hbrg = pci_find_host_bridge(dev->bus);
	if (!hbrg || !hbrg->map_irq)
		return;

	u8 pin;
	pci_read_config_byte(dev, PCI_INTERRUPT_PIN, &pin);
	if (pin > 4)
		pin = 1;
	if (pin == 0) {
		dev->irq = 0;
		pci_write_config_byte(dev, PCI_INTERRUPT_LINE, 0);
		return;
	}
	u8 slot = 0xff;
	if (hbrg->swizzle_irq)
		slot = hbrg->swizzle_irq(dev, &pin);
	int irq = hbrg->map_irq(dev, slot, pin);
	if (irq == -1)
		irq = 0;
	dev->irq = static_cast<unsigned int>(irq);
	pci_write_config_byte(dev, PCI_INTERRUPT_LINE, static_cast<u8>(irq));
}

extern "C" int pci_device_probe(struct pci_dev *dev)
{
	struct pci_driver *drv = dev->driver;

	pci_assign_irq(dev);
	/* pcibios_alloc_irq: nothing to do on this board. */
	pci_dev_get(dev);

	struct pci_device_id id_buf = {};
	if (!drv->probe)
		return 0;
	const struct pci_device_id *id = pci_match_device(drv, dev, &id_buf);
	int error = -ENODEV;
	if (id) {
		dev->driver = drv;
		dev->is_probed = 1;
		error = drv->probe(dev, id);
		dev->is_probed = 0;
		if (error > 0) {
			pci_warn(dev, "Driver probe function unexpectedly returned %d\n", error);
			error = 0;
		}
		if (!error)
			return 0;
		dev->driver = nullptr;
	}
	/* pcibios_free_irq: nothing to do on this board. */
	pci_dev_put(dev);
	return error;
}

extern "C" void pci_device_remove(struct pci_dev *dev)
{
	struct pci_driver *drv = dev->driver;
	if (drv && drv->remove)
		drv->remove(dev);
	dev->driver = nullptr;
	pci_dev_put(dev);
}

extern "C" void pci_device_shutdown(struct pci_dev *dev)
{
	struct pci_driver *drv = dev->driver;
	if (drv && drv->shutdown)
		drv->shutdown(dev);
}

extern "C" struct pci_driver *pci_dev_driver(const struct pci_dev *dev)
{
	static struct pci_driver pci_compat_driver = {.node = {}, .name = "compat", .id_table = nullptr,
						      .probe = nullptr, .remove = nullptr, .shutdown = nullptr,
						      .err_handler = nullptr, .mod_name = nullptr,
						      .dynids = {}, .driver_managed_dma = false};
	if (dev->driver)
		return dev->driver;
	for (int i = 0; i <= PCI_ROM_RESOURCE; i++)
		if (dev->resource[i].flags & IORESOURCE_BUSY)
			return &pci_compat_driver;
	return nullptr;
}

namespace {

/* CALL SITE: driver_attach of the driver core once it exists: every
 * unbound function of the bus is offered to the driver. */
int pci_driver_attach(struct pci_driver *drv)
{
	down_read(&pci_bus_sem);
	struct pci_dev *dev;
	list_for_each_entry(dev, &pci_devices, global_list) {
		if (dev->driver || !pci_bus_match(dev, drv))
			continue;
		dev->driver = drv;
		if (pci_device_probe(dev))
			dev->driver = nullptr;
	}
	up_read(&pci_bus_sem);
	return 0;
}

} // namespace

extern "C" int __pci_register_driver(struct pci_driver *drv, void *, const char *mod_name)
{
	drv->mod_name = mod_name;
	spin_lock_init(&drv->dynids.lock);
	INIT_LIST_HEAD(&drv->dynids.list);
	/* CALL SITE: driver_register of the embedded driver record once the
	 * driver core exists. */
	down_write(&pci_bus_sem);
	list_add_tail(&drv->node, &pci_drivers);
	up_write(&pci_bus_sem);
	return pci_driver_attach(drv);
}

extern "C" void pci_unregister_driver(struct pci_driver *drv)
{
	/* CALL SITE: driver_unregister once the driver core exists. */
	down_write(&pci_bus_sem);
	list_del_init(&drv->node);
	up_write(&pci_bus_sem);
	down_read(&pci_bus_sem);
	struct pci_dev *dev;
	list_for_each_entry(dev, &pci_devices, global_list)
		if (dev->driver == drv)
			pci_device_remove(dev);
	up_read(&pci_bus_sem);

	spin_lock(&drv->dynids.lock);
	struct pci_dynid *dynid, *n;
	list_for_each_entry_safe(dynid, n, &drv->dynids.list, node) {
		list_del(&dynid->node);
		kfree(dynid);
	}
	spin_unlock(&drv->dynids.lock);
}

extern "C" int pci_add_dynid(struct pci_driver *drv, unsigned int vendor, unsigned int device,
			     unsigned int subvendor, unsigned int subdevice, unsigned int class_code,
			     unsigned int class_mask, unsigned long driver_data)
{
	auto *dynid = static_cast<struct pci_dynid *>(kzalloc(sizeof(struct pci_dynid), GFP_KERNEL));
	if (!dynid)
		return -ENOMEM;
	dynid->id = {vendor, device, subvendor, subdevice, class_code, class_mask, driver_data, 0};
	spin_lock(&drv->dynids.lock);
	list_add_tail(&dynid->node, &drv->dynids.list);
	spin_unlock(&drv->dynids.lock);
	return pci_driver_attach(drv);
}

extern "C" long new_id_store(struct pci_driver *pdrv, const char *buf, size_t count)
{
	unsigned int vendor, device, subvendor = PCI_ANY_ID, subdevice = PCI_ANY_ID, class_code = 0,
				     class_mask = 0;
	unsigned long driver_data = 0;
	int fields = sscanf(buf, "%x %x %x %x %x %x %lx", &vendor, &device, &subvendor, &subdevice,
			    &class_code, &class_mask, &driver_data);
	if (fields < 2)
		return -EINVAL;

	if (fields != 7) {
		struct pci_dev pdev = identity_of(vendor, device, subvendor, subdevice, class_code);
		if (do_pci_match_id(pdrv->id_table, &pdev, false))
			return -EEXIST;
	}

	/* Only a driver_data value the driver's own table uses is accepted. */
	if (pdrv->id_table) {
		const struct pci_device_id *ids = pdrv->id_table;
		bool found = false;
		for (; !is_end_row(ids); ids++)
			if (driver_data == ids->driver_data) {
				found = true;
				break;
			}
		if (!found)
			return -EINVAL;
	}

	auto *dynid = static_cast<struct pci_dynid *>(kzalloc(sizeof(struct pci_dynid), GFP_KERNEL));
	if (!dynid)
		return -ENOMEM;
	dynid->id = {vendor, device, subvendor, subdevice, class_code, class_mask, driver_data, 0};

	spin_lock(&pdrv->dynids.lock);
	if (fields != 7) {
		struct pci_dev pdev = identity_of(vendor, device, subvendor, subdevice, class_code);
		struct pci_dynid *d;
		list_for_each_entry(d, &pdrv->dynids.list, node) {
			if (pci_match_one_device(&d->id, &pdev)) {
				spin_unlock(&pdrv->dynids.lock);
				kfree(dynid);
				return -EEXIST;
			}
		}
	}
	list_add_tail(&dynid->node, &pdrv->dynids.list);
	spin_unlock(&pdrv->dynids.lock);

	int retval = pci_driver_attach(pdrv);
	return retval ? retval : static_cast<long>(count);
}

extern "C" long remove_id_store(struct pci_driver *pdrv, const char *buf, size_t count)
{
	unsigned int vendor, device, subvendor = PCI_ANY_ID, subdevice = PCI_ANY_ID, class_code = 0,
				     class_mask = 0;
	int fields = sscanf(buf, "%x %x %x %x %x %x", &vendor, &device, &subvendor, &subdevice, &class_code,
			    &class_mask);
	if (fields < 2)
		return -EINVAL;

	long retval = -ENODEV;
	spin_lock(&pdrv->dynids.lock);
	struct pci_dynid *dynid, *n;
	list_for_each_entry_safe(dynid, n, &pdrv->dynids.list, node) {
		struct pci_device_id *id = &dynid->id;
		if (id->vendor == vendor && id->device == device &&
		    (subvendor == PCI_ANY_ID || id->subvendor == subvendor) &&
		    (subdevice == PCI_ANY_ID || id->subdevice == subdevice) &&
		    !((id->class_code ^ class_code) & class_mask)) {
			list_del(&dynid->node);
			kfree(dynid);
			retval = static_cast<long>(count);
			break;
		}
	}
	spin_unlock(&pdrv->dynids.lock);
	return retval;
}

/* The uevent variables of a function, in the order tools expect them.
 * CALL SITE: the bus type's uevent operation, once the driver core's
 * device record is embedded. */
extern "C" int pci_uevent(const struct pci_dev *pdev, struct kobj_uevent_env *env)
{
	if (!pdev)
		return -ENODEV;
	if (add_uevent_var(env, "PCI_CLASS=%04X", pdev->class_code))
		return -ENOMEM;
	if (add_uevent_var(env, "PCI_ID=%04X:%04X", pdev->vendor, pdev->device))
		return -ENOMEM;
	if (add_uevent_var(env, "PCI_SUBSYS_ID=%04X:%04X", pdev->subsystem_vendor, pdev->subsystem_device))
		return -ENOMEM;
	if (add_uevent_var(env, "PCI_SLOT_NAME=%s", pci_name(pdev)))
		return -ENOMEM;
	if (add_uevent_var(env, "MODALIAS=pci:v%08Xd%08Xsv%08Xsd%08Xbc%02Xsc%02Xi%02X", pdev->vendor, pdev->device,
			   pdev->subsystem_vendor, pdev->subsystem_device,
			   static_cast<u8>(pdev->class_code >> 16), static_cast<u8>(pdev->class_code >> 8),
			   static_cast<u8>(pdev->class_code)))
		return -ENOMEM;
	return 0;
}
