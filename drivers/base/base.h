/* What the parts of the driver core share among themselves. */
#pragma once

#include <vorix/device.h>
