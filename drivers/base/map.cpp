/*
 * The device-number map. Each registration is entered in the bucket of
 * every major number it covers (at most 255), each bucket sorted by range
 * size, so that a walk meets the most specific range first and the
 * catch-all base entry last.
 */
#include <vorix/errno.h>
#include <vorix/kobj_map.h>
#include <vorix/mutex.h>
#include <vorix/slab.h>

struct kobj_map {
	struct probe {
		struct probe *next;
		dev_t dev;
		unsigned long range;
		struct module *owner;
		kobj_probe_t *get;
		int (*lock)(dev_t, void *);
		void *data;
	} *probes[255];
	struct mutex *lock; /* the owner's; guards every bucket */
};

static unsigned int map_spread(dev_t dev, unsigned long range)
{
	unsigned int n = MAJOR(dev + range - 1) - MAJOR(dev) + 1;

	return n > 255 ? 255 : n;
}

extern "C" int kobj_map(struct kobj_map *domain, dev_t dev, unsigned long range, struct module *module,
			kobj_probe_t *probe, int (*lock)(dev_t, void *), void *data)
{
	unsigned int n = map_spread(dev, range);
	unsigned int index = MAJOR(dev);
	auto *p = static_cast<struct kobj_map::probe *>(kmalloc_array(n, sizeof(struct kobj_map::probe), GFP_KERNEL));

	if (!p)
		return -ENOMEM;

	for (unsigned int i = 0; i < n; i++) {
		p[i].owner = module;
		p[i].get = probe;
		p[i].lock = lock;
		p[i].dev = dev;
		p[i].range = range;
		p[i].data = data;
	}
	mutex_lock(domain->lock);
	for (unsigned int i = 0; i < n; i++, index++) {
		struct kobj_map::probe **s = &domain->probes[index % 255];

		/* Before the first range that is not smaller: the newest of
		 * equal ranges comes first. */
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
	unsigned int n = map_spread(dev, range);
	unsigned int index = MAJOR(dev);
	struct kobj_map::probe *found = nullptr;

	mutex_lock(domain->lock);
	for (unsigned int i = 0; i < n; i++, index++) {
		for (struct kobj_map::probe **s = &domain->probes[index % 255]; *s; s = &(*s)->next) {
			struct kobj_map::probe *p = *s;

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
	struct kobj_map::probe *p;
	unsigned long best = ~0UL;

retry:
	mutex_lock(domain->lock);
	for (p = domain->probes[MAJOR(dev) % 255]; p; p = p->next) {
		struct kobject *(*probe)(dev_t, int *, void *);
		void *data;

		if (p->dev > dev || p->dev + p->range - 1 < dev)
			continue;
		/* Each range is tried once per lookup: only strictly smaller
		 * ones than the last tried are left. */
		if (p->range - 1 >= best)
			break;
		/* CALL SITE: skip the entry unless try_module_get(p->owner)
		 * succeeds, and module_put(owner) after the call, once loadable
		 * modules exist; built-in owners cannot go away. */
		probe = p->get;
		best = p->range - 1;
		*index = dev - p->dev;
		data = p->data;
		if (p->lock && p->lock(dev, data) < 0)
			continue;
		mutex_unlock(domain->lock);
		kobj = probe(dev, index, data);
		if (kobj)
			return kobj;
		goto retry;
	}
	mutex_unlock(domain->lock);
	return nullptr;
}

extern "C" struct kobj_map *kobj_map_init(kobj_probe_t *base_probe, struct mutex *lock)
{
	auto *p = static_cast<struct kobj_map *>(kmalloc(sizeof(struct kobj_map), GFP_KERNEL));
	auto *base = static_cast<struct kobj_map::probe *>(kzalloc(sizeof(struct kobj_map::probe), GFP_KERNEL));

	if (!p || !base) {
		kfree(p);
		kfree(base);
		return nullptr;
	}

	/* Every number but 0, always last in its bucket. */
	base->dev = 1;
	base->range = ~0UL;
	base->get = base_probe;
	for (int i = 0; i < 255; i++)
		p->probes[i] = base;
	p->lock = lock;
	return p;
}
