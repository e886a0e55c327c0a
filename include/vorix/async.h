/*
 * Asynchronous function calls: independent start-up steps run in parallel
 * as work items on system_unbound_wq. Every call gets a cookie (ascending),
 * and a caller can wait until every call below a cookie has finished, in
 * one domain or in all registered ones.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/list.h>
#include <vorix/types.h>

typedef u64 async_cookie_t;
typedef void (*async_func_t)(void *data, async_cookie_t cookie);

struct device;

struct async_domain {
	struct list_head pending; /* entries in cookie order, under async_lock */
	unsigned registered : 1;  /* entries also go on the global list */
};

/* A domain waited for by async_synchronize_full too. */
#define ASYNC_DOMAIN(name) struct async_domain name = {.pending = LIST_HEAD_INIT(name.pending), .registered = 1}
/* A domain only its own waits look at. */
#define ASYNC_DOMAIN_EXCLUSIVE(name) \
	struct async_domain name = {.pending = LIST_HEAD_INIT(name.pending), .registered = 0}

EXTERN_C struct async_domain async_dfl_domain;

EXTERN_C async_cookie_t async_schedule_node(async_func_t func, void *data, int node);
EXTERN_C async_cookie_t async_schedule_node_domain(async_func_t func, void *data, int node,
						   struct async_domain *domain);

static inline async_cookie_t async_schedule(async_func_t func, void *data)
{
	return async_schedule_node(func, data, -1);
}

static inline async_cookie_t async_schedule_domain(async_func_t func, void *data, struct async_domain *domain)
{
	return async_schedule_node_domain(func, data, -1, domain);
}

/* False (and nothing called) when memory is short or too many calls are
 * outstanding. */
EXTERN_C bool async_schedule_dev_nocall(async_func_t func, struct device *dev);

EXTERN_C void async_synchronize_full(void);
EXTERN_C void async_synchronize_full_domain(struct async_domain *domain);
EXTERN_C void async_synchronize_cookie(async_cookie_t cookie);
EXTERN_C void async_synchronize_cookie_domain(async_cookie_t cookie, struct async_domain *domain);
EXTERN_C bool current_is_async(void);
