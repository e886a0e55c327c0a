/*
 * Lists of reclaimable objects: one list per list_lru on this single-node
 * system, walked oldest first by the shrinkers of their owners.
 */
#include <vorix/list_lru.h>

int __list_lru_init(struct list_lru *lru, bool, void *, struct shrinker *)
{
	spin_lock_init(&lru->one.lock);
	spin_lock(&lru->one.lock);
	INIT_LIST_HEAD(&lru->one.list);
	lru->one.nr_items = 0;
	spin_unlock(&lru->one.lock);
	lru->initialised = true;
	return 0;
}

void list_lru_destroy(struct list_lru *lru)
{
	/* Nothing is allocated per list; a never-initialised list is fine too. */
	lru->initialised = false;
}

bool list_lru_add_obj(struct list_lru *lru, struct list_head *item)
{
	struct list_lru_one *l = &lru->one;
	bool added = false;

	spin_lock(&l->lock);
	if (list_empty(item)) {
		list_add_tail(item, &l->list);
		l->nr_items++;
		added = true;
	}
	spin_unlock(&l->lock);
	return added;
}

bool list_lru_del_obj(struct list_lru *lru, struct list_head *item)
{
	struct list_lru_one *l = &lru->one;
	bool removed = false;

	spin_lock(&l->lock);
	if (!list_empty(item)) {
		list_del_init(item);
		l->nr_items--;
		removed = true;
	}
	spin_unlock(&l->lock);
	return removed;
}

unsigned long list_lru_count_one(struct list_lru *lru, int, struct mem_cgroup *)
{
	long n = READ_ONCE(lru->one.nr_items);

	return n < 0 ? 0 : static_cast<unsigned long>(n);
}

void list_lru_isolate(struct list_lru_one *list, struct list_head *item)
{
	list_del_init(item);
	list->nr_items--;
}

void list_lru_isolate_move(struct list_lru_one *list, struct list_head *item, struct list_head *head)
{
	list_move(item, head);
	list->nr_items--;
}

unsigned long list_lru_walk_one(struct list_lru *lru, int, struct mem_cgroup *, list_lru_walk_cb isolate,
				void *cb_arg, unsigned long *nr_to_walk)
{
	struct list_lru_one *l = &lru->one;
	struct list_head *item, *n;
	unsigned long isolated = 0;

	spin_lock(&l->lock);
restart:
	list_for_each_safe(item, n, &l->list) {
		if (!*nr_to_walk)
			break;
		--*nr_to_walk;
		switch (isolate(item, l, &l->lock, cb_arg)) {
		case LRU_REMOVED_RETRY:
			isolated++;
			goto restart;
		case LRU_REMOVED:
			isolated++;
			break;
		case LRU_ROTATE:
			list_move_tail(item, &l->list);
			break;
		case LRU_SKIP:
			break;
		case LRU_RETRY:
			goto restart;
		}
	}
	spin_unlock(&l->lock);
	return isolated;
}
