/*
 * The platform bus: registration of platform devices and drivers, the
 * matching rule, probe and remove, and the resource and interrupt lookups
 * drivers use while probing.
 */
#include <vorix/device.h>
#include <vorix/idr.h>
#include <vorix/init.h>
#include <vorix/irq.h>
#include <vorix/of.h>
#include <vorix/of_irq.h>
#include <vorix/platform_device.h>
#include <vorix/printk.h>
#include <vorix/property.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/sysfs.h>

#include "base.h"

static DEFINE_IDA(platform_devid_ida);

extern "C" {
struct device platform_bus = {
	.init_name = "platform",
};
}

/* ---- resources and interrupts ---- */

extern "C" struct resource *platform_get_resource(struct platform_device *dev, unsigned int type, unsigned int num)
{
	for (u32 i = 0; i < dev->num_resources; i++) {
		struct resource *r = &dev->resource[i];

		if (type == resource_type(r) && num-- == 0)
			return r;
	}
	return nullptr;
}

extern "C" struct resource *platform_get_mem_or_io(struct platform_device *dev, unsigned int num)
{
	for (u32 i = 0; i < dev->num_resources; i++) {
		struct resource *r = &dev->resource[i];

		if ((resource_type(r) & (IORES_TYPE_MEM | IORES_TYPE_IO)) && num-- == 0)
			return r;
	}
	return nullptr;
}

/* CALL SITE: devm_platform_ioremap_resource, devm_platform_get_and_ioremap_resource
 * and devm_platform_ioremap_resource_byname pass the found memory resource to
 * devm_ioremap_resource() once managed I/O mappings exist; and
 * devm_platform_get_irqs_affinity needs irq_calc_affinity_vectors() and
 * irq_create_affinity_masks() from interrupt affinity spreading. */

extern "C" int platform_get_irq_optional(struct platform_device *dev, unsigned int num)
{
	struct resource *r;
	int ret = -ENXIO;

	if (dev->dev.of_node) {
		ret = of_irq_get(dev->dev.of_node, num);
		if (ret > 0 || ret == -EPROBE_DEFER)
			goto out;
	}

	r = platform_get_resource(dev, IORES_TYPE_IRQ, num);
	if (!r) {
		ret = -ENXIO;
		goto out;
	}

	/* A trigger written with the resource is the interrupt's default
	 * until a driver asks for another. */
	if (r->flags & 0xff) {
		struct irq_data *irqd = irq_get_irq_data(r->start);

		if (!irqd) {
			ret = -ENXIO;
			goto out;
		}
		irqd_set_trigger_type(irqd, r->flags & IRQ_TYPE_SENSE_MASK);
	}
	ret = r->start;
out:
	if (WARN(!ret, "0 is an invalid IRQ number\n"))
		return -EINVAL;
	return ret;
}

extern "C" int platform_get_irq(struct platform_device *dev, unsigned int num)
{
	int ret = platform_get_irq_optional(dev, num);

	if (ret < 0)
		return dev_err_probe(&dev->dev, ret, "IRQ index %u not found\n", num);
	return ret;
}

extern "C" int platform_irq_count(struct platform_device *dev)
{
	int ret;
	int nr = 0;

	while ((ret = platform_get_irq_optional(dev, nr)) >= 0)
		nr++;
	if (ret == -EPROBE_DEFER)
		return ret;
	return nr;
}

extern "C" struct resource *platform_get_resource_byname(struct platform_device *dev, unsigned int type,
							 const char *name)
{
	for (u32 i = 0; i < dev->num_resources; i++) {
		struct resource *r = &dev->resource[i];

		if (unlikely(!r->name))
			continue;
		if (type == resource_type(r) && !strcmp(r->name, name))
			return r;
	}
	return nullptr;
}

static int __platform_get_irq_byname(struct platform_device *dev, const char *name)
{
	struct resource *r;

	int ret = fwnode_irq_get_byname(dev_fwnode(&dev->dev), name);
	if (ret > 0 || ret == -EPROBE_DEFER)
		return ret;

	r = platform_get_resource_byname(dev, IORES_TYPE_IRQ, name);
	if (r) {
		if (WARN(!r->start, "0 is an invalid IRQ number\n"))
			return -EINVAL;
		return r->start;
	}
	return -ENXIO;
}

extern "C" int platform_get_irq_byname(struct platform_device *dev, const char *name)
{
	int ret = __platform_get_irq_byname(dev, name);

	if (ret < 0)
		return dev_err_probe(&dev->dev, ret, "IRQ %s not found\n", name);
	return ret;
}

extern "C" int platform_get_irq_byname_optional(struct platform_device *dev, const char *name)
{
	return __platform_get_irq_byname(dev, name);
}

/* ---- devices ---- */

extern "C" int platform_add_devices(struct platform_device **devs, int num)
{
	int ret = 0;

	for (int i = 0; i < num; i++) {
		ret = platform_device_register(devs[i]);
		if (ret) {
			while (--i >= 0)
				platform_device_unregister(devs[i]);
			break;
		}
	}
	return ret;
}

/* The device and a copy of its name in one allocation. */
struct platform_object {
	struct platform_device pdev;
	char name[];
};

static void setup_pdev_dma_masks(struct platform_device *pdev)
{
	pdev->dev.dma_parms = &pdev->dma_parms;

	if (!pdev->dev.coherent_dma_mask)
		pdev->dev.coherent_dma_mask = 0xffffffffULL;
	if (!pdev->dev.dma_mask) {
		pdev->platform_dma_mask = 0xffffffffULL;
		pdev->dev.dma_mask = &pdev->platform_dma_mask;
	}
}

extern "C" void platform_device_put(struct platform_device *pdev)
{
	if (!IS_ERR_OR_NULL(pdev))
		put_device(&pdev->dev);
}

static void platform_device_release(struct device *dev)
{
	struct platform_object *pa = container_of(dev, struct platform_object, pdev.dev);

	kfree(pa->pdev.dev.platform_data);
	kfree(pa->pdev.mfd_cell);
	kfree(pa->pdev.resource);
	kfree(pa);
}

extern "C" struct platform_device *platform_device_alloc(const char *name, int id)
{
	size_t len = strlen(name) + 1;
	auto *pa = static_cast<struct platform_object *>(kzalloc(sizeof(struct platform_object) + len, GFP_KERNEL));

	if (pa) {
		memcpy(pa->name, name, len);
		pa->pdev.name = pa->name;
		pa->pdev.id = id;
		device_initialize(&pa->pdev.dev);
		pa->pdev.dev.release = platform_device_release;
		setup_pdev_dma_masks(&pa->pdev);
	}
	return pa ? &pa->pdev : nullptr;
}

extern "C" int platform_device_add_resources(struct platform_device *pdev, const struct resource *res,
					     unsigned int num)
{
	struct resource *r = nullptr;

	if (res) {
		r = static_cast<struct resource *>(kmemdup_array(res, sizeof(struct resource), num, GFP_KERNEL));
		if (!r)
			return -ENOMEM;
	}
	kfree(pdev->resource);
	pdev->resource = r;
	pdev->num_resources = num;
	return 0;
}

extern "C" int platform_device_add_data(struct platform_device *pdev, const void *data, size_t size)
{
	void *d = nullptr;

	if (data) {
		d = kmemdup(data, size, GFP_KERNEL);
		if (!d)
			return -ENOMEM;
	}
	kfree(pdev->dev.platform_data);
	pdev->dev.platform_data = d;
	return 0;
}

extern "C" int platform_device_add(struct platform_device *pdev)
{
	struct device *dev;
	u32 i;
	int ret;

	if (!pdev)
		return -EINVAL;
	dev = &pdev->dev;

	if (!dev->parent)
		dev->parent = &platform_bus;
	dev->bus = &platform_bus_type;

	switch (pdev->id) {
	default:
		ret = dev_set_name(dev, "%s.%d", pdev->name, pdev->id);
		break;
	case PLATFORM_DEVID_NONE:
		ret = dev_set_name(dev, "%s", pdev->name);
		break;
	case PLATFORM_DEVID_AUTO:
		/* The lowest free number; ".auto" keeps it from clashing with
		 * numbers the board gave. */
		ret = ida_alloc(&platform_devid_ida, GFP_KERNEL);
		if (ret < 0)
			return ret;
		pdev->id = ret;
		pdev->id_auto = true;
		ret = dev_set_name(dev, "%s.%d.auto", pdev->name, pdev->id);
		break;
	}
	if (ret)
		goto err_out;

	for (i = 0; i < pdev->num_resources; i++) {
		struct resource *p;
		struct resource *r = &pdev->resource[i];

		if (r->name == nullptr)
			r->name = dev_name(dev);

		p = r->parent;
		if (!p) {
			if (resource_type(r) == IORES_TYPE_MEM)
				p = &iomem_resource;
			else if (resource_type(r) == IORES_TYPE_IO)
				p = &ioport_resource;
		}

		if (p) {
			ret = insert_resource(p, r);
			if (ret) {
				dev_err(dev, "failed to claim resource %d: %pR\n", i, r);
				goto failed;
			}
		}
	}

	pr_debug("Registering platform device '%s'. Parent at %s\n", dev_name(dev), dev_name(dev->parent));

	ret = device_add(dev);
	if (ret)
		goto failed;
	return 0;

failed:
	while (i--) {
		struct resource *r = &pdev->resource[i];
		if (r->parent)
			release_resource(r);
	}
err_out:
	if (pdev->id_auto) {
		ida_free(&platform_devid_ida, pdev->id);
		pdev->id = PLATFORM_DEVID_AUTO;
	}
	return ret;
}

extern "C" void platform_device_del(struct platform_device *pdev)
{
	if (IS_ERR_OR_NULL(pdev))
		return;

	device_del(&pdev->dev);

	if (pdev->id_auto) {
		ida_free(&platform_devid_ida, pdev->id);
		pdev->id = PLATFORM_DEVID_AUTO;
	}

	for (u32 i = 0; i < pdev->num_resources; i++) {
		struct resource *r = &pdev->resource[i];
		if (r->parent)
			release_resource(r);
	}
}

extern "C" int platform_device_register(struct platform_device *pdev)
{
	device_initialize(&pdev->dev);
	setup_pdev_dma_masks(pdev);
	return platform_device_add(pdev);
}

extern "C" void platform_device_unregister(struct platform_device *pdev)
{
	platform_device_del(pdev);
	platform_device_put(pdev);
}

extern "C" struct platform_device *platform_device_register_full(const struct platform_device_info *pdevinfo)
{
	int ret;
	struct platform_device *pdev;

	pdev = platform_device_alloc(pdevinfo->name, pdevinfo->id);
	if (!pdev)
		return static_cast<struct platform_device *>(ERR_PTR(-ENOMEM));

	pdev->dev.parent = pdevinfo->parent;
	pdev->dev.fwnode = pdevinfo->fwnode;
	pdev->dev.of_node = of_node_get(to_of_node(pdev->dev.fwnode));
	pdev->dev.of_node_reused = pdevinfo->of_node_reused;

	if (pdevinfo->dma_mask) {
		pdev->platform_dma_mask = pdevinfo->dma_mask;
		pdev->dev.dma_mask = &pdev->platform_dma_mask;
		pdev->dev.coherent_dma_mask = pdevinfo->dma_mask;
	}

	ret = platform_device_add_resources(pdev, pdevinfo->res, pdevinfo->num_res);
	if (ret)
		goto err;

	ret = platform_device_add_data(pdev, pdevinfo->data, pdevinfo->size_data);
	if (ret)
		goto err;

	if (pdevinfo->properties) {
		ret = device_create_managed_software_node(&pdev->dev, pdevinfo->properties, nullptr);
		if (ret)
			goto err;
	}

	ret = platform_device_add(pdev);
	if (ret) {
err:
		platform_device_put(pdev);
		return static_cast<struct platform_device *>(ERR_PTR(ret));
	}
	return pdev;
}

/* ---- drivers ---- */

extern "C" int __platform_driver_register(struct platform_driver *drv, struct module *owner)
{
	drv->driver.owner = owner;
	drv->driver.bus = &platform_bus_type;
	return driver_register(&drv->driver);
}

extern "C" void platform_driver_unregister(struct platform_driver *drv)
{
	driver_unregister(&drv->driver);
}

/* Installed after a probe-once registration: nothing binds later. */
static int platform_probe_fail(struct platform_device *pdev)
{
	return -ENXIO;
}

static int is_bound_to_driver(struct device *dev, void *driver)
{
	return dev->driver == driver;
}

extern "C" int __platform_driver_probe(struct platform_driver *drv, int (*probe)(struct platform_device *),
				       struct module *module)
{
	int retval;

	if (drv->driver.probe_type == PROBE_PREFER_ASYNCHRONOUS) {
		pr_err("%s: drivers registered with %s can not be probed asynchronously\n", drv->driver.name,
		       __func__);
		return -EINVAL;
	}

	/* The probe function may be discarded after start-up: it runs only
	 * within this call. */
	drv->driver.probe_type = PROBE_FORCE_SYNCHRONOUS;
	drv->prevent_deferred_probe = true;
	drv->driver.suppress_bind_attrs = true;

	drv->probe = probe;
	retval = __platform_driver_register(drv, module);
	if (retval)
		return retval;

	drv->probe = platform_probe_fail;

	if (!bus_for_each_dev(&platform_bus_type, nullptr, &drv->driver, is_bound_to_driver)) {
		retval = -ENODEV;
		platform_driver_unregister(drv);
	}
	return retval;
}

extern "C" struct platform_device *__platform_create_bundle(struct platform_driver *driver,
							    int (*probe)(struct platform_device *),
							    struct resource *res, unsigned int n_res,
							    const void *data, size_t size, struct module *module)
{
	struct platform_device *pdev;
	int error;

	pdev = platform_device_alloc(driver->driver.name, PLATFORM_DEVID_NONE);
	if (!pdev) {
		error = -ENOMEM;
		goto err_out;
	}

	error = platform_device_add_resources(pdev, res, n_res);
	if (error)
		goto err_pdev_put;

	error = platform_device_add_data(pdev, data, size);
	if (error)
		goto err_pdev_put;

	error = platform_device_add(pdev);
	if (error)
		goto err_pdev_put;

	error = __platform_driver_probe(driver, probe, module);
	if (error)
		goto err_pdev_del;
	return pdev;

err_pdev_del:
	platform_device_del(pdev);
err_pdev_put:
	platform_device_put(pdev);
err_out:
	return static_cast<struct platform_device *>(ERR_PTR(error));
}

extern "C" int __platform_register_drivers(struct platform_driver *const *drivers, unsigned int count,
					   struct module *owner)
{
	unsigned int i;
	int err;

	for (i = 0; i < count; i++) {
		pr_debug("registering platform driver %ps\n", drivers[i]);

		err = __platform_driver_register(drivers[i], owner);
		if (err < 0) {
			pr_err("failed to register platform driver %ps: %d\n", drivers[i], err);
			goto error;
		}
	}
	return 0;

error:
	while (i--) {
		pr_debug("unregistering platform driver %ps\n", drivers[i]);
		platform_driver_unregister(drivers[i]);
	}
	return err;
}

extern "C" void platform_unregister_drivers(struct platform_driver *const *drivers, unsigned int count)
{
	while (count--) {
		pr_debug("unregistering platform driver %ps\n", drivers[count]);
		platform_driver_unregister(drivers[count]);
	}
}

/* ---- the bus ---- */

static ssize_t modalias_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct platform_device *pdev = to_platform_device(dev);

	/* CALL SITE: of_device_modalias(dev, buf, PAGE_SIZE) first (unless it
	 * answers -ENODEV) once devices are populated from the device tree. */
	return sysfs_emit(buf, "platform:%s\n", pdev->name);
}
static DEVICE_ATTR_RO(modalias);

static ssize_t numa_node_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	return sysfs_emit(buf, "%d\n", NUMA_NO_NODE);
}
static DEVICE_ATTR_RO(numa_node);

static umode_t platform_dev_attrs_visible(struct kobject *kobj, struct attribute *a, int n)
{
	/* Every device is on the one memory node; the file tells nothing. */
	if (a == &dev_attr_numa_node.attr)
		return 0;
	return a->mode;
}

static struct attribute *platform_dev_attrs[] = {
	&dev_attr_modalias.attr,
	&dev_attr_numa_node.attr,
	nullptr,
};

static const struct attribute_group platform_dev_group = {
	.is_visible = platform_dev_attrs_visible,
	.attrs = platform_dev_attrs,
};

static const struct attribute_group *platform_dev_groups[] = { &platform_dev_group, nullptr };

static int platform_uevent(const struct device *dev, struct kobj_uevent_env *env)
{
	const struct platform_device *pdev = to_platform_device(dev);

	/* CALL SITE: of_device_uevent_modalias(dev, env), returned unless it
	 * answers -ENODEV, once devices are populated from the device tree. */
	add_uevent_var(env, "MODALIAS=%s%s", "platform:", pdev->name);
	return 0;
}

static const struct platform_device_id *platform_match_id(const struct platform_device_id *id,
							  struct platform_device *pdev)
{
	while (id->name[0]) {
		if (strcmp(pdev->name, id->name) == 0) {
			pdev->id_entry = id;
			return id;
		}
		id++;
	}
	return nullptr;
}

static int platform_match(struct device *dev, struct device_driver *drv)
{
	struct platform_device *pdev = to_platform_device(dev);
	struct platform_driver *pdrv = to_platform_driver(drv);
	int ret;

	/* An override decides alone. */
	spin_lock(&dev->driver_override.lock);
	if (dev->driver_override.name) {
		ret = !strcmp(dev->driver_override.name, drv->name);
		spin_unlock(&dev->driver_override.lock);
		return ret;
	}
	spin_unlock(&dev->driver_override.lock);

	/* CALL SITE: of_match_device(drv->of_match_table, dev) matches first
	 * once devices are populated from the device tree. */

	if (pdrv->id_table)
		return platform_match_id(pdrv->id_table, pdev) != nullptr;

	return strcmp(pdev->name, drv->name) == 0;
}

static int platform_probe(struct device *_dev)
{
	struct platform_driver *drv = to_platform_driver(_dev->driver);
	struct platform_device *dev = to_platform_device(_dev);
	int ret;

	if (unlikely(drv->probe == platform_probe_fail))
		return -ENXIO;

	/* CALL SITE: of_clk_set_defaults(_dev->of_node, false), its negative
	 * result returned, once the clock framework exists. */

	/* Power domains have no implementation; nothing to attach. */
	if (drv->probe)
		ret = drv->probe(dev);
	else
		ret = 0;

	if (drv->prevent_deferred_probe && ret == -EPROBE_DEFER) {
		dev_warn(_dev, "probe deferral not supported\n");
		ret = -ENXIO;
	}
	return ret;
}

static void platform_remove(struct device *_dev)
{
	struct platform_driver *drv = to_platform_driver(_dev->driver);
	struct platform_device *dev = to_platform_device(_dev);

	if (drv->remove_new) {
		drv->remove_new(dev);
	} else if (drv->remove) {
		int ret = drv->remove(dev);

		if (ret)
			dev_warn(_dev, "remove callback returned a non-zero value. This will be ignored.\n");
	}
}

static void platform_shutdown(struct device *_dev)
{
	struct platform_device *dev = to_platform_device(_dev);
	struct platform_driver *drv;

	if (!_dev->driver)
		return;
	drv = to_platform_driver(_dev->driver);
	if (drv->shutdown)
		drv->shutdown(dev);
}

static int platform_dma_configure(struct device *dev)
{
	/* CALL SITE: of_dma_configure_id(dev, dev->of_node, true, nullptr) for a
	 * device with a device-tree node once DMA configuration exists. */
	return 0;
}

static void platform_dma_cleanup(struct device *dev) {}

extern "C" const struct bus_type platform_bus_type = {
	.name = "platform",
	.dev_groups = platform_dev_groups,
	.match = platform_match,
	.uevent = platform_uevent,
	.probe = platform_probe,
	.remove = platform_remove,
	.shutdown = platform_shutdown,
	.dma_configure = platform_dma_configure,
	.dma_cleanup = platform_dma_cleanup,
	.driver_override = true,
};

static int __platform_match(struct device *dev, const void *drv)
{
	return platform_match(dev, const_cast<struct device_driver *>(static_cast<const struct device_driver *>(drv)));
}

extern "C" struct device *platform_find_device_by_driver(struct device *start, const struct device_driver *drv)
{
	return bus_find_device(&platform_bus_type, start, drv, __platform_match);
}

int __init platform_bus_init(void)
{
	int error;

	error = device_register(&platform_bus);
	if (error) {
		put_device(&platform_bus);
		return error;
	}
	error = bus_register(&platform_bus_type);
	if (error)
		device_unregister(&platform_bus);
	return error;
}
