/*
 * The platform bus: devices that no bus scan finds, declared by the board,
 * the device tree or another driver with their memory windows, ports and
 * interrupt lines.
 */
#pragma once

#include <vorix/device.h>
#include <vorix/ioport.h>
#include <vorix/moduleparam.h>
#include <vorix/types.h>

#define PLATFORM_DEVID_NONE (-1)
#define PLATFORM_DEVID_AUTO (-2)
#define PLATFORM_NAME_SIZE 20

struct mfd_cell;
struct property_entry;
struct irq_affinity;

struct platform_device_id {
	char name[PLATFORM_NAME_SIZE];
	u32 driver_data;
};
static_assert(sizeof(struct platform_device_id) == 24);

struct pdev_archdata {};

struct platform_device {
	const char *name;
	int id;
	bool id_auto;
	struct device dev;
	u64 platform_dma_mask;
	struct device_dma_parameters dma_parms;
	u32 num_resources;
	struct resource *resource;

	const struct platform_device_id *id_entry;
	struct mfd_cell *mfd_cell;

	struct pdev_archdata archdata;
};

#define to_platform_device(x) container_of((x), struct platform_device, dev)

struct platform_device_info {
	struct device *parent;
	struct fwnode_handle *fwnode;
	bool of_node_reused;

	const char *name;
	int id;

	const struct resource *res;
	unsigned int num_res;

	const void *data;
	size_t size_data;
	u64 dma_mask;

	const struct property_entry *properties;
};

struct platform_driver {
	int (*probe)(struct platform_device *);
	int (*remove)(struct platform_device *);
	void (*remove_new)(struct platform_device *);
	void (*shutdown)(struct platform_device *);
	int (*suspend)(struct platform_device *, int state);
	int (*resume)(struct platform_device *);
	struct device_driver driver;
	const struct platform_device_id *id_table;
	bool prevent_deferred_probe;
	bool driver_managed_dma;
};

#define to_platform_driver(drv) (container_of((drv), struct platform_driver, driver))

extern "C" {
extern struct device platform_bus;
extern const struct bus_type platform_bus_type;

struct resource *platform_get_resource(struct platform_device *dev, unsigned int type, unsigned int num);
struct resource *platform_get_mem_or_io(struct platform_device *dev, unsigned int num);
struct resource *platform_get_resource_byname(struct platform_device *dev, unsigned int type, const char *name);
int platform_get_irq(struct platform_device *dev, unsigned int num);
int platform_get_irq_optional(struct platform_device *dev, unsigned int num);
int platform_irq_count(struct platform_device *dev);
int platform_get_irq_byname(struct platform_device *dev, const char *name);
int platform_get_irq_byname_optional(struct platform_device *dev, const char *name);

[[nodiscard]] int platform_device_register(struct platform_device *pdev);
void platform_device_unregister(struct platform_device *pdev);
[[nodiscard]] int platform_add_devices(struct platform_device **devs, int num);
struct platform_device *platform_device_register_full(const struct platform_device_info *pdevinfo);
[[nodiscard]] struct platform_device *platform_device_alloc(const char *name, int id);
[[nodiscard]] int platform_device_add_resources(struct platform_device *pdev, const struct resource *res,
						unsigned int num);
[[nodiscard]] int platform_device_add_data(struct platform_device *pdev, const void *data, size_t size);
[[nodiscard]] int platform_device_add(struct platform_device *pdev);
void platform_device_del(struct platform_device *pdev);
void platform_device_put(struct platform_device *pdev);

[[nodiscard]] int __platform_driver_register(struct platform_driver *drv, struct module *owner);
void platform_driver_unregister(struct platform_driver *drv);
[[nodiscard]] int __platform_driver_probe(struct platform_driver *driver, int (*probe)(struct platform_device *),
					  struct module *module);
struct platform_device *__platform_create_bundle(struct platform_driver *driver,
						 int (*probe)(struct platform_device *), struct resource *res,
						 unsigned int n_res, const void *data, size_t size,
						 struct module *module);
[[nodiscard]] int __platform_register_drivers(struct platform_driver *const *drivers, unsigned int count,
					      struct module *owner);
void platform_unregister_drivers(struct platform_driver *const *drivers, unsigned int count);
struct device *platform_find_device_by_driver(struct device *start, const struct device_driver *drv);
}


#define platform_driver_register(drv) __platform_driver_register(drv, THIS_MODULE)
#define platform_driver_probe(drv, probe) __platform_driver_probe(drv, probe, THIS_MODULE)
#define platform_create_bundle(driver, probe, res, n_res, data, size) \
	__platform_create_bundle(driver, probe, res, n_res, data, size, THIS_MODULE)
#define platform_register_drivers(drivers, count) __platform_register_drivers(drivers, count, THIS_MODULE)

static inline struct platform_device *platform_device_register_resndata(struct device *parent, const char *name,
									int id, const struct resource *res,
									unsigned int num, const void *data,
									size_t size)
{
	struct platform_device_info pdevinfo = {
		.parent = parent,
		.fwnode = nullptr,
		.of_node_reused = false,
		.name = name,
		.id = id,
		.res = res,
		.num_res = num,
		.data = data,
		.size_data = size,
		.dma_mask = 0,
		.properties = nullptr,
	};
	return platform_device_register_full(&pdevinfo);
}

static inline struct platform_device *platform_device_register_simple(const char *name, int id,
								       const struct resource *res,
								       unsigned int num)
{
	return platform_device_register_resndata(nullptr, name, id, res, num, nullptr, 0);
}

static inline struct platform_device *platform_device_register_data(struct device *parent, const char *name,
								     int id, const void *data, size_t size)
{
	return platform_device_register_resndata(parent, name, id, nullptr, 0, data, size);
}

static inline void *platform_get_drvdata(const struct platform_device *pdev)
{
	return dev_get_drvdata(&pdev->dev);
}

static inline void platform_set_drvdata(struct platform_device *pdev, void *data)
{
	dev_set_drvdata(&pdev->dev, data);
}

static inline const struct platform_device_id *platform_get_device_id(const struct platform_device *pdev)
{
	return pdev->id_entry;
}

#define builtin_platform_driver(__platform_driver) builtin_driver(__platform_driver, platform_driver_register)
#define module_platform_driver(__platform_driver) builtin_driver(__platform_driver, platform_driver_register)
