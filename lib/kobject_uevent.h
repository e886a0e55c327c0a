/* What the uevent code shows its tests. */
#pragma once

#include <vorix/kobject.h>

/* Test tooling: sees every event that reaches the broadcast step, with the
 * action word, the path and the complete environment; null otherwise. */
extern "C" void (*uevent_observer)(const char *action, const char *devpath, const struct kobj_uevent_env *env);
