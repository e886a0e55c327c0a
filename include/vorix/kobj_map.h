/*
 * A map from device numbers to kernel objects: ranges of numbers with a
 * callback that produces the object, the smallest covering range first.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/kdev_t.h>

struct kobject;
struct kobj_map;
struct module;
struct mutex;

typedef struct kobject *kobj_probe_t(dev_t dev, int *index, void *data);

EXTERN_C {
[[nodiscard]] int kobj_map(struct kobj_map *domain, dev_t dev, unsigned long range, struct module *module,
			   kobj_probe_t *probe, int (*lock)(dev_t, void *), void *data);
void kobj_unmap(struct kobj_map *domain, dev_t dev, unsigned long range);
struct kobject *kobj_lookup(struct kobj_map *domain, dev_t dev, int *index);
[[nodiscard]] struct kobj_map *kobj_map_init(kobj_probe_t *base_probe, struct mutex *lock);
}
