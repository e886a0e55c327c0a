/* /sys/firmware, where firmware interfaces (the device tree) show. */
#include <vorix/init.h>
#include <vorix/kobject.h>

#include "base.h"

extern "C" {
constinit struct kobject *firmware_kobj;
}

int __init firmware_init(void)
{
	firmware_kobj = kobject_create_and_add("firmware", nullptr);
	if (!firmware_kobj)
		return -ENOMEM;
	return 0;
}
