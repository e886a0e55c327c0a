/* Device information attached to a kernel log record by the device-logging
 * layer: which subsystem and which device a message is about. */
#pragma once

#include <vorix/types.h>

#define PRINTK_INFO_SUBSYSTEM_LEN 16
#define PRINTK_INFO_DEVICE_LEN    48

struct dev_printk_info {
	char subsystem[PRINTK_INFO_SUBSYSTEM_LEN];
	char device[PRINTK_INFO_DEVICE_LEN];
};

static_assert(sizeof(struct dev_printk_info) == 64);
