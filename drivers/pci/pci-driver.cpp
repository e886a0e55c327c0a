/*
 * The PCI bus type: driver registration, matching identifier tables and
 * dynamic identifiers against functions, probe, remove and shutdown, and
 * the legacy interrupt a function gets when a driver binds.
 */
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/kobject.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

#include "pci.h"

namespace {

/* Handed to a probe when a function binds only through its override. */
constexpr struct pci_device_id pci_device_id_any = {PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, 0, 0, 0, 0};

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
	spin_lock(&dev->dev.driver_override.lock);
	const char *override = dev->dev.driver_override.name;
	if (override) {
		if (strcmp(override, drv->name)) {
			spin_unlock(&dev->dev.driver_override.lock);
			return nullptr;
		}
		override_mode = true;
	}
	spin_unlock(&dev->dev.driver_override.lock);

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

extern "C" int pci_bus_match(struct device *dev, struct device_driver *drv)
{
	struct pci_dev *pci_dev = to_pci_dev(dev);
	if (!pci_dev->match_driver)
		return 0;
	struct pci_device_id id;
	return pci_match_device(to_pci_driver(drv), pci_dev, &id) != nullptr;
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

/* The driver core holds the device lock and has set dev->driver. The
 * board has no interrupt set-up of its own to do around a probe
 * (pcibios_alloc_irq returns 0, pcibios_free_irq does nothing). */
extern "C" int pci_device_probe(struct device *d)
{
	struct pci_dev *dev = to_pci_dev(d);
	struct pci_driver *drv = to_pci_driver(d->driver);

	pci_assign_irq(dev);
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
	pci_dev_put(dev);
	return error;
}

extern "C" void pci_device_remove(struct device *d)
{
	struct pci_dev *dev = to_pci_dev(d);
	struct pci_driver *drv = dev->driver;
	if (drv && drv->remove)
		drv->remove(dev);
	dev->driver = nullptr;
	pci_dev_put(dev);
}

extern "C" void pci_device_shutdown(struct device *d)
{
	struct pci_dev *dev = to_pci_dev(d);
	struct pci_driver *drv = dev->driver;
	if (drv && drv->shutdown)
		drv->shutdown(dev);
}

/* DMA is configured from the device tree only; a host bridge without a
 * parent that has a node (this board's) needs nothing. */
extern "C" int pci_dma_configure(struct device *dev)
{
	struct pci_host_bridge *bridge = pci_find_host_bridge(to_pci_dev(dev)->bus);
	struct device *host = bridge ? get_device(&bridge->dev) : nullptr;
	int ret = 0;
	if (host && host->parent && host->parent->of_node) {
		/* CALL SITE: of_dma_configure_id(dev, host->parent->of_node,
		 * true, nullptr) once DMA configuration is built. */
	}
	put_device(host);
	return ret;
}

extern "C" struct pci_driver *pci_dev_driver(const struct pci_dev *dev)
{
	static struct pci_driver pci_compat_driver = {.node = {}, .name = "compat", .id_table = nullptr,
						      .probe = nullptr, .remove = nullptr, .shutdown = nullptr,
						      .err_handler = nullptr, .groups = nullptr,
						      .dev_groups = nullptr, .driver = {}, .dynids = {},
						      .driver_managed_dma = false};
	if (dev->driver)
		return dev->driver;
	for (int i = 0; i <= PCI_ROM_RESOURCE; i++)
		if (dev->resource[i].flags & IORESOURCE_BUSY)
			return &pci_compat_driver;
	return nullptr;
}

extern "C" int __pci_register_driver(struct pci_driver *drv, void *owner, const char *mod_name)
{
	drv->driver.name = drv->name;
	drv->driver.bus = &pci_bus_type;
	drv->driver.owner = static_cast<struct module *>(owner);
	drv->driver.mod_name = mod_name;
	drv->driver.groups = drv->groups;
	drv->driver.dev_groups = drv->dev_groups;
	spin_lock_init(&drv->dynids.lock);
	INIT_LIST_HEAD(&drv->dynids.list);
	return driver_register(&drv->driver);
}

extern "C" void pci_unregister_driver(struct pci_driver *drv)
{
	driver_unregister(&drv->driver);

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
	return driver_attach(&drv->driver);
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

	int retval = driver_attach(&pdrv->driver);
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

/* The uevent variables of a function, in the order tools expect them. */
extern "C" int pci_uevent(const struct device *dev, struct kobj_uevent_env *env)
{
	if (!dev)
		return -ENODEV;
	const struct pci_dev *pdev = to_pci_dev(dev);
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

/* ---- The bus type ------------------------------------------------------------------ */

namespace {

ssize_t new_id_driver_store(struct device_driver *driver, const char *buf, size_t count)
{
	return new_id_store(to_pci_driver(driver), buf, count);
}

ssize_t remove_id_driver_store(struct device_driver *driver, const char *buf, size_t count)
{
	return remove_id_store(to_pci_driver(driver), buf, count);
}

struct driver_attribute driver_attr_new_id = __ATTR(new_id, 0200, nullptr, new_id_driver_store);
struct driver_attribute driver_attr_remove_id = __ATTR(remove_id, 0200, nullptr, remove_id_driver_store);

struct attribute *pci_drv_attrs[] = {
	&driver_attr_new_id.attr,
	&driver_attr_remove_id.attr,
	nullptr,
};

const struct attribute_group pci_drv_group = {.name = nullptr, .is_visible = nullptr,
					      .is_bin_visible = nullptr, .attrs = pci_drv_attrs,
					      .bin_attrs = nullptr};
const struct attribute_group *pci_drv_groups[] = {&pci_drv_group, nullptr};

int pci_bus_num_vf(struct device *)
{
	return 0;
}

void pci_dma_cleanup(struct device *) {}

int __init pci_driver_init(void)
{
	return bus_register(&pci_bus_type);
}
postcore_initcall(pci_driver_init);

} // namespace

extern "C" {

const struct device_type pci_dev_type = {
	.name = nullptr,
	.groups = nullptr,
	.uevent = nullptr,
	.devnode = nullptr,
	.release = nullptr,
	.pm = nullptr,
};

const struct bus_type pci_bus_type = {
	.name = "pci",
	.dev_name = nullptr,
	.bus_groups = nullptr,
	.dev_groups = nullptr,
	.drv_groups = pci_drv_groups,
	.match = pci_bus_match,
	.uevent = pci_uevent,
	.probe = pci_device_probe,
	.sync_state = nullptr,
	.remove = pci_device_remove,
	.shutdown = pci_device_shutdown,
	.irq_get_affinity = nullptr,
	.online = nullptr,
	.offline = nullptr,
	.suspend = nullptr,
	.resume = nullptr,
	.num_vf = pci_bus_num_vf,
	.dma_configure = pci_dma_configure,
	.dma_cleanup = pci_dma_cleanup,
	.pm = nullptr,
	.iommu_ops = nullptr,
	.driver_override = true,
	.need_parent_lock = false,
};

} // extern "C"
