/*
 * User namespaces: a set of processes' own view of user, group and project
 * ids and their own capability scope. Each namespace but the initial one
 * maps ranges of its ids onto ranges of its parent's; the maps compose to
 * the kernel ids stored everywhere else.
 *
 * Also the per-(namespace, uid) counters (ucounts) that limit how many
 * namespaces and other objects a user may create, and carry the per-user
 * resource-limit counts checked against every ancestor namespace.
 */
#pragma once

#include <limits.h>
#include <vorix/atomic.h>
#include <vorix/compiler.h>
#include <vorix/list.h>
#include <vorix/ns_common.h>
#include <vorix/types.h>
#include <vorix/uidgid.h>

struct cred;

/* One mapped range: [first, first + count) inside maps onto
 * [lower_first, lower_first + count) in the parent (once installed: onto
 * kernel ids). */
struct uid_gid_extent {
	u32 first;
	u32 lower_first;
	u32 count;
};

#define UID_GID_MAP_MAX_BASE_EXTENTS 5
#define UID_GID_MAP_MAX_EXTENTS      340

struct uid_gid_map {
	/* Readers take the count first; the writer publishes it last. */
	u32 nr_extents;
	union {
		struct uid_gid_extent extent[UID_GID_MAP_MAX_BASE_EXTENTS];
		struct {
			struct uid_gid_extent *forward; /* sorted by first */
			struct uid_gid_extent *reverse; /* sorted by lower_first */
		};
	};
};
static_assert(UID_GID_MAP_MAX_EXTENTS * sizeof(struct uid_gid_extent) == 4080);

/* Bit of user_namespace.flags: setgroups may be used once a gid map exists. */
#define USERNS_SETGROUPS_ALLOWED 1UL
#define USERNS_INIT_FLAGS        USERNS_SETGROUPS_ALLOWED

enum ucount_type {
	UCOUNT_USER_NAMESPACES,
	UCOUNT_PID_NAMESPACES,
	UCOUNT_UTS_NAMESPACES,
	UCOUNT_IPC_NAMESPACES,
	UCOUNT_NET_NAMESPACES,
	UCOUNT_MNT_NAMESPACES,
	UCOUNT_CGROUP_NAMESPACES,
	UCOUNT_TIME_NAMESPACES,
	UCOUNT_INOTIFY_INSTANCES,
	UCOUNT_INOTIFY_WATCHES,
	UCOUNT_COUNTS,
};

enum rlimit_type {
	UCOUNT_RLIMIT_NPROC,
	UCOUNT_RLIMIT_MSGQUEUE,
	UCOUNT_RLIMIT_SIGPENDING,
	UCOUNT_RLIMIT_MEMLOCK,
	UCOUNT_RLIMIT_COUNTS,
};

struct user_namespace {
	struct uid_gid_map uid_map; /* written once, under userns_state_mutex */
	struct uid_gid_map gid_map;
	struct uid_gid_map projid_map;
	struct user_namespace *parent; /* holds a reference; null for the initial one */
	int level;
	kuid_t owner; /* the creator's effective ids */
	kgid_t group;
	struct ns_common ns;
	unsigned long flags; /* USERNS_*; userns_state_mutex */
	bool parent_could_setfcap; /* the creator had CAP_SETFCAP */
	struct ucounts *ucounts; /* the creator's, in the parent */
	long ucount_max[UCOUNT_COUNTS];
	long rlimit_max[UCOUNT_RLIMIT_COUNTS];
};

EXTERN_C struct user_namespace init_user_ns;

/* One per (user namespace, uid); found through a hash under ucounts_lock. */
struct ucounts {
	struct hlist_node node;
	struct user_namespace *ns; /* holds a reference */
	kuid_t uid;
	atomic_t count;
	atomic_long_t ucount[UCOUNT_COUNTS];
	atomic_long_t rlimit[UCOUNT_RLIMIT_COUNTS];
};

EXTERN_C struct ucounts init_ucounts;

[[nodiscard]] EXTERN_C struct ucounts *alloc_ucounts(struct user_namespace *ns, kuid_t uid);
[[nodiscard]] EXTERN_C struct ucounts *get_ucounts(struct ucounts *ucounts);
EXTERN_C void put_ucounts(struct ucounts *ucounts);
[[nodiscard]] EXTERN_C struct ucounts *inc_ucount(struct user_namespace *ns, kuid_t uid,
						  enum ucount_type type);
EXTERN_C void dec_ucount(struct ucounts *ucounts, enum ucount_type type);
EXTERN_C long inc_rlimit_ucounts(struct ucounts *ucounts, enum rlimit_type type, long v);
EXTERN_C bool dec_rlimit_ucounts(struct ucounts *ucounts, enum rlimit_type type, long v);
EXTERN_C long inc_rlimit_get_ucounts(struct ucounts *ucounts, enum rlimit_type type,
				     bool override_rlimit);
EXTERN_C void dec_rlimit_put_ucounts(struct ucounts *ucounts, enum rlimit_type type);
EXTERN_C bool is_rlimit_overlimit(struct ucounts *ucounts, enum rlimit_type type,
				  unsigned long rlimit);

static inline long get_rlimit_value(struct ucounts *ucounts, enum rlimit_type type)
{
	return atomic_long_read(&ucounts->rlimit[type]);
}

static inline long get_userns_rlimit_max(struct user_namespace *ns, enum rlimit_type type)
{
	return READ_ONCE(ns->rlimit_max[type]);
}

static inline void set_userns_rlimit_max(struct user_namespace *ns, enum rlimit_type type,
					 unsigned long max)
{
	ns->rlimit_max[type] = max <= LONG_MAX ? static_cast<long>(max) : LONG_MAX;
}

EXTERN_C void __put_user_ns(struct user_namespace *ns);

static inline struct user_namespace *get_user_ns(struct user_namespace *ns)
{
	if (ns)
		refcount_inc(&ns->ns.count);
	return ns;
}

static inline void put_user_ns(struct user_namespace *ns)
{
	if (ns && refcount_dec_and_test(&ns->ns.count))
		__put_user_ns(ns);
}

/* Range lookups: the lower id of [id, id + count), or (u32)-1 unless one
 * extent holds the whole range. */
EXTERN_C u32 map_id_range_down(struct uid_gid_map *map, u32 id, u32 count);
EXTERN_C u32 map_id_up(struct uid_gid_map *map, u32 id);

/* Makes a child of new_cred->user_ns and moves new_cred into it. */
[[nodiscard]] EXTERN_C int create_user_ns(struct cred *new_cred);
[[nodiscard]] EXTERN_C int unshare_userns(unsigned long unshare_flags, struct cred **new_cred);

EXTERN_C bool in_userns(const struct user_namespace *ancestor, const struct user_namespace *child);
EXTERN_C bool current_in_userns(const struct user_namespace *target_ns);
EXTERN_C bool userns_may_setgroups(const struct user_namespace *ns);

/* Which of a namespace's three maps a write installs. */
enum userns_map_kind {
	USERNS_UID_MAP,
	USERNS_GID_MAP,
	USERNS_PROJID_MAP,
};

/*
 * Installs a map from its text form ("first lower_first count" lines), as
 * a write to /proc/<pid>/uid_map, gid_map or projid_map does: `opener` is
 * the credentials the file was opened with, `pos` the file position.
 * Returns `count` or a negative error; a failed write leaves the map empty.
 */
EXTERN_C long userns_map_write(struct user_namespace *ns, enum userns_map_kind kind,
			       const struct cred *opener, const char *text, size_t count, loff_t pos);
/* A write to /proc/<pid>/setgroups ("allow" or "deny"). */
EXTERN_C long userns_setgroups_write(struct user_namespace *ns, const char *text, size_t count,
				     loff_t pos);
