/*
 * The device-number map: each registered range sits in the bucket of every
 * major it covers, buckets sorted by range size so that the narrowest
 * covering range answers first, with the map's base probe as the fallback
 * behind everything.
 */
#include <vorix/kernel.h>
#include <vorix/kobj_map.h>
#include <vorix/mutex.h>
#include <vorix/slab.h>

#include "../../fs/files_internal.h"

namespace {

struct probe {
	struct probe *next;
	dev_t dev;
	unsigned long range;
	struct module *owner;
	kobj_probe_t *get;
	int (*lock)(dev_t, void *);
	void *data;
};

constexpr unsigned int NR_PROBES = 255;

/* The buckets one range occupies: one per major, at most all of them. */
unsigned int probes_for(dev_t dev, unsigned long range)
{
	unsigned int n = MAJOR(static_cast<dev_t>(dev + range - 1)) - MAJOR(dev) + 1;

	return n > NR_PROBES ? NR_PROBES : n;
}

} // namespace

struct kobj_map {
	struct probe *probes[NR_PROBES]; /* lock */
	struct mutex *lock;
};

extern "C" int kobj_map(struct kobj_map *domain, dev_t dev, unsigned long range, struct module *module,
			kobj_probe_t *get, int (*lock)(dev_t, void *), void *data)
{
	unsigned int n = probes_for(dev, range);
	unsigned int index = MAJOR(dev);
	struct probe *p;

	p = static_cast<struct probe *>(kmalloc_array(n, sizeof(struct probe), GFP_KERNEL));
	if (!p)
		return -ENOMEM;

	for (unsigned int i = 0; i < n; i++) {
		p[i].owner = module;
		p[i].get = get;
		p[i].lock = lock;
		p[i].dev = dev;
		p[i].range = range;
		p[i].data = data;
	}
	mutex_lock(domain->lock);
	for (unsigned int i = 0; i < n; i++) {
		struct probe **s = &domain->probes[(index + i) % NR_PROBES];

		/* Before the first entry whose range is not smaller. */
		while (*s && (*s)->range < range)
			s = &(*s)->next;
		p[i].next = *s;
		*s = &p[i];
	}
	mutex_unlock(domain->lock);
	return 0;
}

extern "C" void kobj_unmap(struct kobj_map *domain, dev_t dev, unsigned long range)
{
	unsigned int n = probes_for(dev, range);
	unsigned int index = MAJOR(dev);
	struct probe *found = nullptr;

	mutex_lock(domain->lock);
	for (unsigned int i = 0; i < n; i++) {
		struct probe **s;

		for (s = &domain->probes[(index + i) % NR_PROBES]; *s; s = &(*s)->next) {
			struct probe *p = *s;

			if (p->dev == dev && p->range == range) {
				*s = p->next;
				if (!found)
					found = p;
				break;
			}
		}
	}
	mutex_unlock(domain->lock);
	/* The first entry unlinked starts the registration's allocation. */
	kfree(found);
}

extern "C" struct kobject *kobj_lookup(struct kobj_map *domain, dev_t dev, int *index)
{
	struct kobject *kobj;
	struct probe *p;
	unsigned long best = ~0UL;

retry:
	mutex_lock(domain->lock);
	for (p = domain->probes[MAJOR(dev) % NR_PROBES]; p; p = p->next) {
		struct kobject *(*probe)(dev_t, int *, void *);
		struct module *owner;
		void *data;

		if (p->dev > dev || p->dev + p->range - 1 < dev)
			continue;
		if (p->range - 1 >= best)
			break;
		if (!try_module_get(p->owner))
			continue;
		owner = p->owner;
		data = p->data;
		probe = p->get;
		best = p->range - 1;
		*index = static_cast<int>(dev - p->dev);
		if (p->lock && p->lock(dev, data) < 0) {
			module_put(owner);
			continue;
		}
		mutex_unlock(domain->lock);
		kobj = probe(dev, index, data);
		/* Currently ->owner protects _only_ ->probe() itself. */
		module_put(owner);
		if (kobj)
			return kobj;
		goto retry;
	}
	mutex_unlock(domain->lock);
	return nullptr;
}

extern "C" struct kobj_map *kobj_map_init(kobj_probe_t *base_probe, struct mutex *lock)
{
	struct kobj_map *p = static_cast<struct kobj_map *>(kmalloc(sizeof(struct kobj_map), GFP_KERNEL));
	struct probe *base = static_cast<struct probe *>(kzalloc(sizeof(*base), GFP_KERNEL));

	if ((p == nullptr) || (base == nullptr)) {
		kfree(p);
		kfree(base);
		return nullptr;
	}

	/* Every number but 0, behind every real range. */
	base->dev = 1;
	base->range = ~0UL;
	base->get = base_probe;
	for (unsigned int i = 0; i < NR_PROBES; i++)
		p->probes[i] = base;
	p->lock = lock;
	return p;
}
