/*
 * Lists of reclaimable objects (unused dentries and inodes of a super
 * block), oldest at the head. This system has one memory node and no
 * per-group accounting of these lists, so each list_lru is one list with
 * its lock and count; the node and group arguments are accepted and
 * ignored.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/list.h>
#include <vorix/spinlock.h>
#include <vorix/types.h>

struct mem_cgroup;
struct shrinker;

enum lru_status : u8 {
	LRU_REMOVED,       /* item removed from the list */
	LRU_REMOVED_RETRY, /* removed, and the lock was dropped: restart */
	LRU_ROTATE,        /* moved to the tail */
	LRU_SKIP,          /* left where it is */
	LRU_RETRY,         /* not removed, the lock was dropped: restart */
};

struct list_lru_one {
	struct list_head list GUARDED_BY(lock);
	long nr_items GUARDED_BY(lock);
	spinlock_t lock;
};

struct list_lru {
	struct list_lru_one one;
	bool initialised;
};

typedef enum lru_status (*list_lru_walk_cb)(struct list_head *item, struct list_lru_one *list,
					   spinlock_t *lock, void *cb_arg);

EXTERN_C {
[[nodiscard]] int __list_lru_init(struct list_lru *lru, bool memcg_aware, void *key, struct shrinker *shrinker);
void list_lru_destroy(struct list_lru *lru);
bool list_lru_add_obj(struct list_lru *lru, struct list_head *item);
bool list_lru_del_obj(struct list_lru *lru, struct list_head *item);
unsigned long list_lru_count_one(struct list_lru *lru, int nid, struct mem_cgroup *memcg);
unsigned long list_lru_walk_one(struct list_lru *lru, int nid, struct mem_cgroup *memcg,
				list_lru_walk_cb isolate, void *cb_arg, unsigned long *nr_to_walk);
void list_lru_isolate(struct list_lru_one *list, struct list_head *item) REQUIRES(&list->lock);
void list_lru_isolate_move(struct list_lru_one *list, struct list_head *item, struct list_head *head)
	REQUIRES(&list->lock);
}

#define list_lru_init(lru) __list_lru_init((lru), false, nullptr, nullptr)
static inline unsigned long list_lru_count(struct list_lru *lru) { return list_lru_count_one(lru, 0, nullptr); }
static inline unsigned long list_lru_walk(struct list_lru *lru, list_lru_walk_cb isolate, void *cb_arg,
					  unsigned long nr_to_walk)
{
	return list_lru_walk_one(lru, 0, nullptr, isolate, cb_arg, &nr_to_walk);
}
