/* Start-up of the driver model. */
#include <vorix/backing-dev.h>
#include <vorix/init.h>
#include <vorix/kernfs.h>
#include <vorix/of.h>
#include <vorix/panic.h>
#include <vorix/sysfs.h>

#include "base.h"

/* Called once by the start-up sequence, before the ordinary initcalls. */
void __init driver_init(void)
{
	/* A devtmpfs that cannot start leaves node creation a no-op. */
	(void)devtmpfs_init();
	/* Without memory for its counters the no-op device still serves as
	 * an identity: nothing is ever accounted to it. */
	(void)bdi_init(&noop_backing_dev_info);
	(void)devices_init();
	(void)buses_init();
	(void)classes_init();
	(void)firmware_init();
	of_core_init();
	(void)platform_bus_init();
	/* CALL SITE: cpu_dev_init() and container_dev_init() once CPU devices
	 * and the container bus exist. */
}
