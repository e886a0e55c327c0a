/* Start-up of the driver model. */
#include <vorix/init.h>
#include <vorix/kernfs.h>
#include <vorix/of.h>
#include <vorix/panic.h>
#include <vorix/sysfs.h>

#include "base.h"

/* Called once by the start-up sequence, before the ordinary initcalls. */
void __init driver_init(void)
{
	/* CALL SITE: kernfs_init() and sysfs_init() belong to the VFS's
	 * mnt_init; until it calls them the sysfs hierarchy starts here,
	 * before the first kobject. */
	kernfs_init();
	if (sysfs_init())
		panic("sysfs: cannot create the hierarchy\n");

	/* CALL SITE: bdi_init(&noop_backing_dev_info) once backing devices
	 * exist, and devtmpfs_init() once devtmpfs can mount its tmpfs. */
	(void)devices_init();
	(void)buses_init();
	(void)classes_init();
	(void)firmware_init();
	of_core_init();
	(void)platform_bus_init();
	/* CALL SITE: cpu_dev_init() and container_dev_init() once CPU devices
	 * and the container bus exist. */
}
