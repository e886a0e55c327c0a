/*
 * The driver core: device naming and placement, glue directories, device
 * numbers, binding and driver_override, deferral, devres, the number map,
 * the platform bus and device messages.
 */
#include <vorix/device.h>
#include <vorix/devres.h>
#include <vorix/gfp.h>
#include <vorix/kernfs.h>
#include <vorix/kobj_map.h>
#include <vorix/ktest.h>
#include <vorix/mm.h>
#include <vorix/mutex.h>
#include <vorix/platform_device.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/sprintf.h>
#include <vorix/sysfs.h>

#include "../base.h"
#include "sysfs_access.h"

namespace {

using namespace sysfs_access;

/* ---- a small bus: devices bind to the driver of their own name ---- */

int vt_match(struct device *dev, struct device_driver *drv)
{
	spin_lock(&dev->driver_override.lock);
	if (dev->driver_override.name) {
		int r = !strcmp(dev->driver_override.name, drv->name);
		spin_unlock(&dev->driver_override.lock);
		return r;
	}
	spin_unlock(&dev->driver_override.lock);
	/* A name "<driver>-<n>" binds to <driver>. */
	size_t n = strlen(drv->name);
	return !strncmp(dev_name(dev), drv->name, n) && (!dev_name(dev)[n] || dev_name(dev)[n] == '-');
}

const struct bus_type vt_bus = {
	.name = "vtest",
	.dev_name = "vt",
	.match = vt_match,
	.driver_override = true,
};

int probes;
int probe_result;

int vt_probe(struct device *dev)
{
	probes++;
	if (probe_result == -EPROBE_DEFER)
		return dev_err_probe(dev, -EPROBE_DEFER, "waiting for %s\n", "supply");
	return probe_result;
}

struct device_driver vdrv = { .name = "vdrv", .bus = &vt_bus, .probe = vt_probe };
struct device_driver vother = { .name = "vother", .bus = &vt_bus, .probe = vt_probe };

void free_dev(struct device *dev)
{
	kfree(dev);
}

struct device *new_dev(const char *name, const struct bus_type *bus, struct device *parent = nullptr)
{
	auto *dev = static_cast<struct device *>(kzalloc(sizeof(struct device), GFP_KERNEL));
	device_initialize(dev);
	dev->bus = bus;
	dev->parent = parent;
	dev->release = free_dev;
	if (name)
		(void)dev_set_name(dev, "%s", name);
	return dev;
}

/* The bus (and its drivers) for the length of one case. */
struct vt_scope {
	bool ok;
	vt_scope() : ok(bus_register(&vt_bus) == 0)
	{
		probes = 0;
		probe_result = 0;
	}
	~vt_scope() { bus_unregister(&vt_bus); }
};

void devices_are_named_by_init_name_or_bus_prefix(ktest *t)
{
	vt_scope bus;
	KTEST_SKIP_UNLESS(t, bus.ok, "test bus not registered");

	static const struct {
		const char *init_name;
		bool on_bus;
		u32 id;
		int err;
		const char *name;
	} cases[] = {
		{ "foo", true, 0, 0, "foo" },
		{ nullptr, true, 3, 0, "vt3" },
		{ nullptr, false, 0, -EINVAL, nullptr },
	};
	for (const auto &c : cases) {
		auto *dev = new_dev(nullptr, c.on_bus ? &vt_bus : nullptr);
		dev->init_name = c.init_name;
		dev->id = c.id;
		int err = device_add(dev);
		KEXPECT_EQ(t, err, c.err);
		if (!err) {
			char path[64];
			KEXPECT_STREQ(t, dev_name(dev), c.name);
			snprintf(path, sizeof(path), "devices/%s", c.name);
			KEXPECT_TRUE(t, sysfs_exists(path));
			snprintf(path, sizeof(path), "bus/vtest/devices/%s", c.name);
			KEXPECT_TRUE(t, sysfs_exists(path));
			snprintf(path, sizeof(path), "devices/%s/subsystem", c.name);
			KEXPECT_TRUE(t, sysfs_exists(path));
			device_del(dev);
		}
		put_device(dev);
	}
}

void binding_follows_bind_unbind_and_override(ktest *t)
{
	vt_scope bus;
	page_buf buf;
	KTEST_SKIP_UNLESS(t, bus.ok, "test bus not registered");
	KEXPECT_EQ(t, driver_register(&vdrv), 0);
	KEXPECT_EQ(t, driver_register(&vother), 0);
	struct device_driver dup = { .name = "vdrv", .bus = &vt_bus };
	KEXPECT_EQ(t, driver_register(&dup), -EBUSY);

	auto *dev = new_dev("vdrv-1", &vt_bus);
	KEXPECT_EQ(t, device_add(dev), 0);
	KEXPECT_EQ(t, dev->driver, &vdrv);
	KEXPECT_TRUE(t, sysfs_exists("devices/vdrv-1/driver"));
	KEXPECT_TRUE(t, sysfs_exists("bus/vtest/drivers/vdrv/vdrv-1"));
	KEXPECT_GT(t, sysfs_read("devices/vdrv-1/uevent", buf), 0);
	KEXPECT_TRUE(t, strstr(buf.p, "DRIVER=vdrv\n") != nullptr);

	/* Only the bound driver's unbind file releases the device. */
	KEXPECT_EQ(t, sysfs_write("bus/vtest/drivers/vother/unbind", "vdrv-1"), -ENODEV);
	KEXPECT_EQ(t, sysfs_write("bus/vtest/drivers/vdrv/unbind", "vdrv-1\n"), 7);
	KEXPECT_EQ(t, dev->driver, nullptr);
	KEXPECT_FALSE(t, sysfs_exists("devices/vdrv-1/driver"));

	/* An override binds the named driver alone. */
	KEXPECT_EQ(t, sysfs_write("devices/vdrv-1/driver_override", "vother\ntrailing"), 15);
	KEXPECT_GT(t, sysfs_read("devices/vdrv-1/driver_override", buf), 0);
	KEXPECT_STREQ(t, buf.p, "vother\n");
	KEXPECT_EQ(t, sysfs_write("bus/vtest/drivers/vdrv/bind", "vdrv-1"), -ENODEV);
	KEXPECT_EQ(t, sysfs_write("bus/vtest/drivers/vother/bind", "vdrv-1"), 6);
	KEXPECT_EQ(t, dev->driver, &vother);
	device_release_driver(dev);
	KEXPECT_EQ(t, sysfs_write("devices/vdrv-1/driver_override", "\n"), 1);
	KEXPECT_GT(t, sysfs_read("devices/vdrv-1/driver_override", buf), 0);
	KEXPECT_STREQ(t, buf.p, "(null)\n");

	/* A failing probe leaves the device unbound and says so. */
	probe_result = -EIO;
	u64 mark = ktest_log_mark();
	KEXPECT_EQ(t, sysfs_write("bus/vtest/drivers/vdrv/bind", "vdrv-1"), -EIO);
	KEXPECT_EQ(t, ktest_logged_since(mark, "vdrv: probe of vdrv-1 failed with error -5"), 1);
	KEXPECT_EQ(t, dev->driver, nullptr);

	/* With autoprobe off a new device waits for drivers_probe. */
	probe_result = 0;
	KEXPECT_EQ(t, sysfs_write("bus/vtest/drivers_autoprobe", "0"), 1);
	auto *dev2 = new_dev("vdrv-2", &vt_bus);
	KEXPECT_EQ(t, device_add(dev2), 0);
	KEXPECT_EQ(t, dev2->driver, nullptr);
	KEXPECT_EQ(t, sysfs_write("bus/vtest/drivers_probe", "vdrv-2"), 6);
	KEXPECT_EQ(t, dev2->driver, &vdrv);
	KEXPECT_EQ(t, sysfs_write("bus/vtest/drivers_autoprobe", "1"), 1);

	device_unregister(dev2);
	device_unregister(dev);
	driver_unregister(&vother);
	driver_unregister(&vdrv);
	KEXPECT_FALSE(t, sysfs_exists("bus/vtest/drivers/vdrv"));
}

void deferred_probe_keeps_reason_and_retries(ktest *t)
{
	vt_scope bus;
	KTEST_SKIP_UNLESS(t, bus.ok, "test bus not registered");
	KEXPECT_EQ(t, driver_register(&vdrv), 0);

	probe_result = -EPROBE_DEFER;
	auto *dev = new_dev("vdrv-1", &vt_bus);
	KEXPECT_EQ(t, device_add(dev), 0);
	KEXPECT_EQ(t, dev->driver, nullptr);
	KEXPECT_TRUE(t, device_deferred_probe_pending(dev));
	char *reason = device_deferred_probe_reason(dev);
	KEXPECT_STREQ(t, reason, "vdrv: waiting for supply\n");
	kfree(reason);

	/* Another device binding retries the waiting one. */
	probe_result = 0;
	auto *dev2 = new_dev("vdrv-2", &vt_bus);
	KEXPECT_EQ(t, device_add(dev2), 0);
	wait_for_device_probe();
	KEXPECT_EQ(t, dev->driver, &vdrv);
	KEXPECT_FALSE(t, device_deferred_probe_pending(dev));

	/* The writer of "bind" sees a deferral as try-again. */
	device_release_driver(dev);
	probe_result = -EPROBE_DEFER;
	KEXPECT_EQ(t, sysfs_write("bus/vtest/drivers/vdrv/bind", "vdrv-1"), -EAGAIN);

	device_unregister(dev2);
	device_unregister(dev);
	KEXPECT_FALSE(t, device_deferred_probe_pending(dev2));
	driver_unregister(&vdrv);
}

/* ---- classes ---- */

struct class_ vtnet_class = { .name = "vtnet" };

int adds;
int vt_add_dev(struct device *dev)
{
	adds++;
	return 0;
}

struct class_interface vt_intf = { .class_ = &vtnet_class, .add_dev = vt_add_dev };

void class_devices_share_glue_directories(ktest *t)
{
	KEXPECT_EQ(t, class_register(&vtnet_class), 0);
	auto *parent = new_dev("vt-parent", nullptr);
	KEXPECT_EQ(t, device_add(parent), 0);

	struct device *a = device_create(&vtnet_class, parent, 0, nullptr, "eth%d", 0);
	struct device *b = device_create(&vtnet_class, parent, 0, nullptr, "eth%d", 1);
	struct device *c = device_create(&vtnet_class, nullptr, 0, nullptr, "lo");
	KEXPECT_FALSE(t, IS_ERR(a) || IS_ERR(b) || IS_ERR(c));
	KEXPECT_TRUE(t, sysfs_exists("devices/vt-parent/vtnet/eth0"));
	KEXPECT_TRUE(t, sysfs_exists("devices/vt-parent/vtnet/eth1/device"));
	KEXPECT_TRUE(t, sysfs_exists("devices/virtual/vtnet/lo/subsystem"));
	KEXPECT_TRUE(t, sysfs_exists("class/vtnet/eth1"));

	adds = 0;
	KEXPECT_EQ(t, class_interface_register(&vt_intf), 0);
	KEXPECT_EQ(t, adds, 3);
	class_interface_unregister(&vt_intf);

	device_unregister(a);
	KEXPECT_TRUE(t, sysfs_exists("devices/vt-parent/vtnet"));
	device_unregister(b);
	KEXPECT_FALSE(t, sysfs_exists("devices/vt-parent/vtnet"));
	KEXPECT_FALSE(t, sysfs_exists("class/vtnet/eth1"));
	device_unregister(c);

	device_unregister(parent);
	class_unregister(&vtnet_class);
	KEXPECT_FALSE(t, sysfs_exists("class/vtnet"));

	/* An unregistered class has no members to find. */
	u64 mark = ktest_log_mark();
	KEXPECT_EQ(t, class_find_device(&vtnet_class, nullptr, nullptr, device_match_any), nullptr);
	KEXPECT_EQ(t, ktest_logged_since(mark, "class_find_device called for class 'vtnet' before it was initialized"), 1);
}

void device_numbers_show_in_dev_and_uevent(ktest *t)
{
	page_buf buf;
	KEXPECT_EQ(t, class_register(&vtnet_class), 0);
	struct device *dev = device_create(&vtnet_class, nullptr, MKDEV(4, 64), nullptr, "input!event0");
	KTEST_SKIP_UNLESS(t, !IS_ERR(dev), "class device not created");

	KEXPECT_TRUE(t, sysfs_exists("dev/char/4:64"));
	KEXPECT_GT(t, sysfs_read("devices/virtual/vtnet/input!event0/dev", buf), 0);
	KEXPECT_STREQ(t, buf.p, "4:64\n");
	KEXPECT_GT(t, sysfs_read("devices/virtual/vtnet/input!event0/uevent", buf), 0);
	KEXPECT_STREQ(t, buf.p, "MAJOR=4\nMINOR=64\nDEVNAME=input/event0\n");

	dev_t none = MKDEV(4, 65);
	device_destroy(&vtnet_class, none);
	KEXPECT_TRUE(t, sysfs_exists("dev/char/4:64"));
	device_destroy(&vtnet_class, MKDEV(4, 64));
	KEXPECT_FALSE(t, sysfs_exists("dev/char/4:64"));
	class_unregister(&vtnet_class);
}

/* ---- devres ---- */

char released[16];
int nreleased;

void note_release(struct device *dev, void *res)
{
	if (nreleased < 15)
		released[nreleased++] = *static_cast<char *>(res);
	released[nreleased] = 0;
}

void add_res(struct device *dev, char id)
{
	char *r = static_cast<char *>(devres_alloc(note_release, 1, GFP_KERNEL));
	*r = id;
	devres_add(dev, r);
}

void devres_releases_newest_first_and_by_group(ktest *t)
{
	struct device dev = {};
	device_initialize(&dev);
	dev.release = [](struct device *) {};

	auto reset = [] {
		nreleased = 0;
		released[0] = 0;
	};
	/* G1 { a, G2 { b }, c }, closed or left open. */
	auto build = [&](bool close, void **g1, void **g2) {
		*g1 = devres_open_group(&dev, nullptr, GFP_KERNEL);
		add_res(&dev, 'a');
		*g2 = devres_open_group(&dev, nullptr, GFP_KERNEL);
		add_res(&dev, 'b');
		if (close)
			devres_close_group(&dev, nullptr);
		add_res(&dev, 'c');
		if (close)
			devres_close_group(&dev, nullptr);
	};
	void *g1;
	void *g2;

	/* Releasing the inner group takes only what it holds. */
	build(true, &g1, &g2);
	KEXPECT_EQ(t, g1 != g2, true);
	reset();
	KEXPECT_EQ(t, devres_release_group(&dev, g2), 1);
	KEXPECT_STREQ(t, released, "b");
	reset();
	KEXPECT_EQ(t, devres_release_group(&dev, g1), 2);
	KEXPECT_STREQ(t, released, "ca");
	KEXPECT_EQ(t, devres_release_all(&dev), 0);

	/* Releasing the outer group first takes the inner one with it. */
	build(true, &g1, &g2);
	reset();
	KEXPECT_EQ(t, devres_release_group(&dev, g1), 3);
	KEXPECT_STREQ(t, released, "cba");
	KEXPECT_EQ(t, devres_release_all(&dev), 0);

	/* A still-open group takes everything after its opening. */
	add_res(&dev, 'x');
	build(false, &g1, &g2);
	reset();
	KEXPECT_EQ(t, devres_release_group(&dev, g1), 3);
	KEXPECT_STREQ(t, released, "cba");
	reset();
	KEXPECT_EQ(t, devres_release_all(&dev), 1);
	KEXPECT_STREQ(t, released, "x");

	/* Removing a group leaves its resources to the device. */
	g1 = devres_open_group(&dev, nullptr, GFP_KERNEL);
	add_res(&dev, 'r');
	devres_close_group(&dev, g1);
	devres_remove_group(&dev, g1);
	reset();
	KEXPECT_EQ(t, devres_release_all(&dev), 1);
	KEXPECT_STREQ(t, released, "r");

	/* Zero-size buffers are not managed; a resize keeps its place. */
	KEXPECT_EQ(t, devm_kmalloc(&dev, 0, GFP_KERNEL), ZERO_SIZE_PTR);
	devm_kfree(&dev, ZERO_SIZE_PTR);
	nreleased = 0;
	add_res(&dev, 'p');
	char *buf = static_cast<char *>(devm_kmalloc(&dev, 10, GFP_KERNEL));
	strscpy(buf, "keep", 10);
	add_res(&dev, 'q');
	KEXPECT_EQ(t, devm_krealloc(&dev, buf, 12, GFP_KERNEL), buf);
	char *bigger = static_cast<char *>(devm_krealloc(&dev, buf, 4000, GFP_KERNEL));
	KEXPECT_STREQ(t, bigger, "keep");
	KEXPECT_EQ(t, devres_release_all(&dev), 3);
	KEXPECT_STREQ(t, released, "qp");

	struct device never = {};
	u64 mark = ktest_log_mark();
	KEXPECT_EQ(t, devres_release_all(&never), -ENODEV);
	KEXPECT_GT(t, ktest_logged_since(mark, "WARNING"), 0);
}

/* ---- the device-number map ---- */

DEFINE_MUTEX(map_lock);
int gets[4];
bool refuse_small;

struct kobject *map_get(dev_t dev, int *index, void *data)
{
	long which = reinterpret_cast<long>(data);
	gets[which]++;
	/* The small range declines once, so the next one is tried. */
	if (which == 1 && refuse_small)
		return nullptr;
	return reinterpret_cast<struct kobject *>(which * 0x100 + *index);
}

int map_lock_fails(dev_t dev, void *data)
{
	return -EBUSY;
}

void number_map_prefers_the_smallest_range(ktest *t)
{
	struct kobj_map *map = kobj_map_init(map_get, &map_lock);
	KTEST_SKIP_UNLESS(t, map, "no memory for the map");
	int index = -1;

	KEXPECT_EQ(t, kobj_map(map, MKDEV(10, 0), 256, nullptr, map_get, nullptr, reinterpret_cast<void *>(2)), 0);
	KEXPECT_EQ(t, kobj_map(map, MKDEV(10, 16), 4, nullptr, map_get, nullptr, reinterpret_cast<void *>(1)), 0);
	KEXPECT_EQ(t, kobj_map(map, MKDEV(10, 18), 1, nullptr, map_get, map_lock_fails, reinterpret_cast<void *>(3)), 0);

	static const struct {
		dev_t dev;
		bool refuse;
		long want;
	} cases[] = {
		{ MKDEV(10, 17), false, 0x101 },  /* small range, offset 1 */
		{ MKDEV(10, 33), false, 0x221 },  /* only the larger one covers it */
		{ MKDEV(10, 300), false, 0x000 }, /* beyond: the base entry */
		/* A range that declines, or whose lock fails, ends the lookup:
		 * only strictly smaller ranges are tried after it, since a
		 * declining probe may have registered a more specific one. */
		{ MKDEV(10, 17), true, -1 },
		{ MKDEV(10, 18), false, -1 },
	};
	for (const auto &c : cases) {
		memset(gets, 0, sizeof(gets));
		refuse_small = c.refuse;
		long got = reinterpret_cast<long>(kobj_lookup(map, c.dev, &index));
		/* The base entry answers with data 0 and the offset from 1. */
		if (c.want == -1)
			KEXPECT_EQ(t, got, 0L);
		else if (c.want == 0)
			KEXPECT_EQ(t, got, static_cast<long>(c.dev - 1));
		else
			KEXPECT_EQ(t, got, c.want);
		KEXPECT_EQ(t, gets[3], 0);
	}
	KEXPECT_EQ(t, kobj_lookup(map, 0, &index), nullptr);

	/* A range over 300 majors sits in 255 buckets and unmaps whole. */
	KEXPECT_EQ(t, kobj_map(map, MKDEV(20, 0), 300u << MINORBITS, nullptr, map_get, nullptr,
			       reinterpret_cast<void *>(2)), 0);
	KEXPECT_EQ(t, reinterpret_cast<long>(kobj_lookup(map, MKDEV(21, 5), &index)) & 0xf00, 0x200);
	kobj_unmap(map, MKDEV(20, 0), 300u << MINORBITS);
	kobj_unmap(map, MKDEV(10, 18), 1);
	kobj_unmap(map, MKDEV(10, 16), 4);
	kobj_unmap(map, MKDEV(10, 0), 256);
	KEXPECT_EQ(t, reinterpret_cast<long>(kobj_lookup(map, MKDEV(10, 17), &index)),
		   static_cast<long>(MKDEV(10, 17) - 1));
}

/* ---- the platform bus ---- */

struct platform_driver by_name = { .driver = { .name = "vplat" } };
struct platform_driver chosen = { .driver = { .name = "vchosen" } };
const struct platform_device_id other_ids[] = { { "not-vplat", 0 }, {} };
struct platform_driver by_table = { .driver = { .name = "vplat2" }, .id_table = other_ids };

void platform_devices_name_and_match(ktest *t)
{
	page_buf buf;
	static const struct {
		int id;
		const char *name;
	} names[] = {
		{ PLATFORM_DEVID_NONE, "vplat" },
		{ 3, "vplat.3" },
		{ PLATFORM_DEVID_AUTO, "vplat.0.auto" },
	};
	for (const auto &c : names) {
		struct platform_device *pdev = platform_device_register_simple("vplat", c.id, nullptr, 0);
		KEXPECT_FALSE(t, IS_ERR(pdev));
		if (IS_ERR(pdev))
			continue;
		KEXPECT_STREQ(t, dev_name(&pdev->dev), c.name);
		platform_device_unregister(pdev);
	}
	/* The automatic number comes back. */
	struct platform_device *a = platform_device_register_simple("vplat", PLATFORM_DEVID_AUTO, nullptr, 0);
	KEXPECT_STREQ(t, dev_name(&a->dev), "vplat.0.auto");
	platform_device_unregister(a);

	KEXPECT_EQ(t, platform_driver_register(&by_name), 0);
	KEXPECT_EQ(t, platform_driver_register(&chosen), 0);
	KEXPECT_EQ(t, platform_driver_register(&by_table), 0);

	struct platform_device *p = platform_device_register_simple("vplat", PLATFORM_DEVID_NONE, nullptr, 0);
	KEXPECT_EQ(t, p->dev.driver, &by_name.driver);
	KEXPECT_GT(t, sysfs_read("devices/platform/vplat/modalias", buf), 0);
	KEXPECT_STREQ(t, buf.p, "platform:vplat\n");
	KEXPECT_FALSE(t, sysfs_exists("devices/platform/vplat/numa_node"));
	KEXPECT_TRUE(t, sysfs_exists("bus/platform/devices/vplat"));

	/* An override decides alone. */
	device_release_driver(&p->dev);
	KEXPECT_EQ(t, sysfs_write("devices/platform/vplat/driver_override", "vchosen"), 7);
	KEXPECT_EQ(t, device_attach(&p->dev), 1);
	KEXPECT_EQ(t, p->dev.driver, &chosen.driver);
	platform_device_unregister(p);

	/* An id table that does not name the device does not match it, even
	 * when the driver's own name does. */
	struct platform_device *q = platform_device_register_simple("vplat2", PLATFORM_DEVID_NONE, nullptr, 0);
	KEXPECT_EQ(t, q->dev.driver, nullptr);
	platform_device_unregister(q);

	platform_driver_unregister(&by_table);
	platform_driver_unregister(&chosen);
	platform_driver_unregister(&by_name);

	/* Nothing to undo for what was never a device. */
	platform_device_unregister(nullptr);
	platform_device_unregister(static_cast<struct platform_device *>(ERR_PTR(-ENOMEM)));
}

void interrupt_resources_are_looked_up(ktest *t)
{
	static const struct resource res[] = {
		{ .start = 0x1f000900, .end = 0x1f00093f, .name = nullptr, .flags = IORES_TYPE_MEM },
		{ .start = 0, .end = 0, .name = "zero", .flags = IORES_TYPE_IRQ },
		{ .start = 20, .end = 20, .name = "uart", .flags = IORES_TYPE_IRQ },
	};
	struct platform_device *p = platform_device_register_simple("virq", PLATFORM_DEVID_NONE, res, 3);
	KTEST_SKIP_UNLESS(t, !IS_ERR(p), "device with a free memory window not registered");

	u64 mark = ktest_log_mark();
	KEXPECT_EQ(t, platform_get_irq_optional(p, 0), -EINVAL);
	KEXPECT_EQ(t, ktest_logged_since(mark, "0 is an invalid IRQ number"), 1);
	KEXPECT_EQ(t, platform_get_irq(p, 1), 20);
	KEXPECT_EQ(t, platform_get_irq_optional(p, 2), -ENXIO);
	KEXPECT_EQ(t, platform_get_irq_byname(p, "uart"), 20);
	KEXPECT_EQ(t, platform_get_resource(p, IORES_TYPE_MEM, 0)->start, 0x1f000900u);
	KEXPECT_STREQ(t, platform_get_resource(p, IORES_TYPE_MEM, 0)->name, "virq");
	KEXPECT_EQ(t, platform_get_mem_or_io(p, 1), nullptr);

	/* A window that straddles a claimed one is refused, and nothing of
	 * the failed device stays claimed. */
	static const struct resource straddle[] = {
		{ .start = 0x1f000800, .end = 0x1f0008ff, .name = nullptr, .flags = IORES_TYPE_MEM },
		{ .start = 0x1f000920, .end = 0x1f00095f, .name = nullptr, .flags = IORES_TYPE_MEM },
	};
	struct platform_device *q = platform_device_register_simple("virq", 1, straddle, 2);
	KEXPECT_EQ(t, PTR_ERR(q), -EBUSY);
	platform_device_unregister(p);
	q = platform_device_register_simple("virq", 1, straddle, 2);
	KEXPECT_FALSE(t, IS_ERR(q));
	platform_device_unregister(q);
}

/* ---- device messages ---- */

void messages_name_driver_and_device(ktest *t)
{
	struct platform_device *p = platform_device_register_simple("vmsg", PLATFORM_DEVID_NONE, nullptr, 0);
	KTEST_SKIP_UNLESS(t, !IS_ERR(p), "device not registered");

	u64 mark = ktest_log_mark();
	dev_err(&p->dev, "hello %d\n", 7);
	KEXPECT_EQ(t, ktest_logged_since(mark, "platform vmsg: hello 7"), 1);
	dev_info(nullptr, "orphan\n");
	KEXPECT_EQ(t, ktest_logged_since(mark, "(NULL device *): orphan"), 1);

	static const struct {
		int err;
		int lines;
	} probes_[] = { { -EPROBE_DEFER, 0 }, { -ENOMEM, 0 }, { -EINVAL, 1 } };
	for (const auto &c : probes_) {
		mark = ktest_log_mark();
		KEXPECT_EQ(t, dev_err_probe(&p->dev, c.err, "probing %s\n", "fails"), c.err);
		KEXPECT_EQ(t, ktest_logged_since(mark, "platform vmsg: error -EINVAL: probing fails"), c.lines);
	}
	platform_device_unregister(p);
}

/* Acceptance: a second device of the same name is refused with the two
 * messages of the sysfs and kobject layers. */
void duplicate_platform_device_is_refused(ktest *t)
{
	struct platform_device *a = platform_device_register_simple("vorix-dup", PLATFORM_DEVID_NONE, nullptr, 0);
	KTEST_SKIP_UNLESS(t, !IS_ERR(a), "first device not registered");
	u64 mark = ktest_log_mark();
	struct platform_device *b = platform_device_register_simple("vorix-dup", PLATFORM_DEVID_NONE, nullptr, 0);
	KEXPECT_EQ(t, PTR_ERR(b), -EEXIST);
	KEXPECT_EQ(t, ktest_logged_since(mark, "sysfs: cannot create duplicate filename '/devices/platform/vorix-dup'"), 1);
	platform_device_unregister(a);
}

/* What the board and the core put into sysfs at start-up. */
void start_up_objects_show_in_sysfs(ktest *t)
{
	page_buf buf;

	KEXPECT_EQ(t, sysfs_read("devices/platform/serial8250.0/modalias", buf), 20);
	KEXPECT_STREQ(t, buf.p, "platform:serial8250\n");
	KEXPECT_GT(t, sysfs_read("devices/platform/serial8250.0/uevent", buf), 0);
	/* The 8250 platform driver has bound the board's UARTs. */
	KEXPECT_STREQ(t, buf.p, "DRIVER=serial8250\nMODALIAS=platform:serial8250\n");
	KEXPECT_TRUE(t, sysfs_exists("bus/platform/devices/serial8250.0"));

	/* Device-tree properties are their raw bytes, NUL included. */
	KEXPECT_EQ(t, sysfs_read("firmware/devicetree/base/compatible", buf), 10);
	KEXPECT_EQ(t, memcmp(buf.p, "mti,malta", 10), 0);
	KEXPECT_TRUE(t, sysfs_exists("firmware/fdt"));

	static const struct {
		const char *path;
		const char *text;
	} kernel_files[] = {
		{ "kernel/cpu_byteorder", "big\n" },
		{ "kernel/address_bits", "32\n" },
		{ "kernel/profiling", "0\n" },
	};
	for (const auto &c : kernel_files) {
		KEXPECT_GT(t, sysfs_read(c.path, buf), 0);
		KEXPECT_STREQ(t, buf.p, c.text);
	}
	KEXPECT_EQ(t, sysfs_write("kernel/rcu_expedited", "nonsense"), -EINVAL);
	KEXPECT_GT(t, sysfs_read("kernel/rcu_expedited", buf), 0);
	KEXPECT_STREQ(t, buf.p, "0\n");
	KEXPECT_TRUE(t, sysfs_exists("kernel/notes"));
	KEXPECT_TRUE(t, sysfs_exists("module"));
	KEXPECT_TRUE(t, sysfs_exists("kernel/software_nodes"));
}

const ktest_case cases[] = {
	KTEST_CASE(start_up_objects_show_in_sysfs),
	KTEST_CASE(devices_are_named_by_init_name_or_bus_prefix),
	KTEST_CASE(binding_follows_bind_unbind_and_override),
	KTEST_CASE(deferred_probe_keeps_reason_and_retries),
	KTEST_CASE(class_devices_share_glue_directories),
	KTEST_CASE(device_numbers_show_in_dev_and_uevent),
	KTEST_CASE(devres_releases_newest_first_and_by_group),
	KTEST_CASE(number_map_prefers_the_smallest_range),
	KTEST_CASE(platform_devices_name_and_match),
	KTEST_CASE(interrupt_resources_are_looked_up),
	KTEST_CASE(messages_name_driver_and_device),
	KTEST_CASE(duplicate_platform_device_is_refused),
	{},
};

} // namespace

KTEST_SUITE(driver_core, KTEST_LATE, cases);
