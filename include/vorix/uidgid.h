/*
 * Kernel-global user, group and project identities. An id as a program
 * sees it is only meaningful in its user namespace; inside the kernel every
 * id is stored translated to the initial namespace, in a distinct type so a
 * namespace-local number cannot be compared with a global one by mistake.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

typedef u32 uid_t;
typedef u32 gid_t;
typedef u32 projid_t;

typedef struct {
	uid_t val;
} kuid_t;

typedef struct {
	gid_t val;
} kgid_t;

typedef struct {
	projid_t val;
} kprojid_t;

#define KUIDT_INIT(value) kuid_t{value}
#define KGIDT_INIT(value) kgid_t{value}

#define GLOBAL_ROOT_UID KUIDT_INIT(0)
#define GLOBAL_ROOT_GID KGIDT_INIT(0)
#define INVALID_UID     KUIDT_INIT(static_cast<uid_t>(-1))
#define INVALID_GID     KGIDT_INIT(static_cast<gid_t>(-1))

static inline uid_t __kuid_val(kuid_t uid) { return uid.val; }
static inline gid_t __kgid_val(kgid_t gid) { return gid.val; }
static inline projid_t __kprojid_val(kprojid_t projid) { return projid.val; }

static inline bool uid_eq(kuid_t left, kuid_t right) { return left.val == right.val; }
static inline bool gid_eq(kgid_t left, kgid_t right) { return left.val == right.val; }
static inline bool uid_gt(kuid_t left, kuid_t right) { return left.val > right.val; }
static inline bool gid_gt(kgid_t left, kgid_t right) { return left.val > right.val; }
static inline bool uid_lt(kuid_t left, kuid_t right) { return left.val < right.val; }
static inline bool gid_lt(kgid_t left, kgid_t right) { return left.val < right.val; }
static inline bool uid_valid(kuid_t uid) { return !uid_eq(uid, INVALID_UID); }
static inline bool gid_valid(kgid_t gid) { return !gid_eq(gid, INVALID_GID); }
static inline bool projid_eq(kprojid_t left, kprojid_t right) { return left.val == right.val; }

/* Shown for an id that the reader's namespace cannot name. */
#define DEFAULT_OVERFLOWUID 65534
#define DEFAULT_OVERFLOWGID 65534
#define OVERFLOW_PROJID     65534
EXTERN_C int overflowuid;
EXTERN_C int overflowgid;

struct user_namespace;

/* Translation between a namespace's ids and kernel ids: (u32)-1 when the
 * namespace has no mapping for the id. */
EXTERN_C kuid_t make_kuid(struct user_namespace *from, uid_t uid);
EXTERN_C kgid_t make_kgid(struct user_namespace *from, gid_t gid);
EXTERN_C kprojid_t make_kprojid(struct user_namespace *from, projid_t projid);
EXTERN_C uid_t from_kuid(struct user_namespace *to, kuid_t kuid);
EXTERN_C gid_t from_kgid(struct user_namespace *to, kgid_t kgid);
EXTERN_C projid_t from_kprojid(struct user_namespace *to, kprojid_t kprojid);
/* As above, but an unmapped id reads as the overflow id. */
EXTERN_C uid_t from_kuid_munged(struct user_namespace *to, kuid_t kuid);
EXTERN_C gid_t from_kgid_munged(struct user_namespace *to, kgid_t kgid);
EXTERN_C projid_t from_kprojid_munged(struct user_namespace *to, kprojid_t kprojid);

static inline bool kuid_has_mapping(struct user_namespace *ns, kuid_t uid)
{
	return from_kuid(ns, uid) != static_cast<uid_t>(-1);
}

static inline bool kgid_has_mapping(struct user_namespace *ns, kgid_t gid)
{
	return from_kgid(ns, gid) != static_cast<gid_t>(-1);
}
