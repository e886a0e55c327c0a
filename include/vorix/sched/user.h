/*
 * Per-user accounting: one record per real user id, global to the system,
 * carrying the resource totals other subsystems charge to a user.
 */
#pragma once

#include <vorix/atomic.h>
#include <vorix/list.h>
#include <vorix/percpu_counter.h>
#include <vorix/ratelimit.h>
#include <vorix/refcount.h>
#include <vorix/uidgid.h>

struct user_struct {
	refcount_t __count;
	struct percpu_counter epoll_watches;
	unsigned long unix_inflight; /* descriptors in flight over UNIX sockets */
	atomic_long_t pipe_bufs;     /* pipe buffer pages charged to the user */
	struct hlist_node uidhash_node; /* uidhash_lock */
	kuid_t uid;
	atomic_long_t locked_vm;
	atomic_long_t perf_mlock;
	struct ratelimit_state ratelimit; /* the user's own message rate */
};

EXTERN_C struct user_struct root_user;

[[nodiscard]] EXTERN_C struct user_struct *alloc_uid(kuid_t uid);
[[nodiscard]] EXTERN_C struct user_struct *find_user(kuid_t uid);
EXTERN_C void free_uid(struct user_struct *up);

static inline struct user_struct *get_uid(struct user_struct *u)
{
	refcount_inc(&u->__count);
	return u;
}
