/*
 * The device-number map: which object serves a device number, through
 * probe callbacks registered for ranges of numbers. The smallest range
 * covering a number is asked first.
 */
#pragma once

#include <vorix/kdev_t.h>
#include <vorix/types.h>

struct kobject;
struct module;
struct mutex;
struct kobj_map;

typedef struct kobject *kobj_probe_t(dev_t dev, int *index, void *data);

extern "C" {
[[nodiscard]] int kobj_map(struct kobj_map *domain, dev_t dev, unsigned long range, struct module *module,
			   kobj_probe_t *probe, int (*lock)(dev_t, void *), void *data);
void kobj_unmap(struct kobj_map *domain, dev_t dev, unsigned long range);
struct kobject *kobj_lookup(struct kobj_map *domain, dev_t dev, int *index);
[[nodiscard]] struct kobj_map *kobj_map_init(kobj_probe_t *base_probe, struct mutex *lock);
}
