/*
 * ID-mapped mounts: the mapping a mount applies between the owners a file
 * system stores (kuid_t, kgid_t) and the owners it presents (vfsuid_t,
 * vfsgid_t). Ordinary mounts use nop_mnt_idmap, the identity.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/refcount.h>
#include <vorix/uidgid.h>

EXTERN_C struct user_namespace init_user_ns;

struct inode;
struct super_block;
struct user_namespace;

struct mnt_idmap {
	struct user_namespace *owner; /* holds a reference */
	refcount_t count;
};

typedef struct {
	uid_t val;
} vfsuid_t;

typedef struct {
	gid_t val;
} vfsgid_t;

#define VFSUIDT_INIT(kuid) vfsuid_t{__kuid_val(kuid)}
#define VFSGIDT_INIT(kgid) vfsgid_t{__kgid_val(kgid)}
#define INVALID_VFSUID     vfsuid_t{static_cast<uid_t>(-1)}
#define INVALID_VFSGID     vfsgid_t{static_cast<gid_t>(-1)}

EXTERN_C struct mnt_idmap nop_mnt_idmap;

static inline uid_t __vfsuid_val(vfsuid_t uid) { return uid.val; }
static inline gid_t __vfsgid_val(vfsgid_t gid) { return gid.val; }
static inline bool vfsuid_valid(vfsuid_t uid) { return uid.val != static_cast<uid_t>(-1); }
static inline bool vfsgid_valid(vfsgid_t gid) { return gid.val != static_cast<gid_t>(-1); }
static inline bool vfsuid_eq(vfsuid_t a, vfsuid_t b) { return vfsuid_valid(a) && a.val == b.val; }
static inline bool vfsgid_eq(vfsgid_t a, vfsgid_t b) { return vfsgid_valid(a) && a.val == b.val; }
static inline bool vfsuid_eq_kuid(vfsuid_t a, kuid_t k) { return vfsuid_valid(a) && a.val == __kuid_val(k); }
static inline bool vfsgid_eq_kgid(vfsgid_t a, kgid_t k) { return vfsgid_valid(a) && a.val == __kgid_val(k); }
static inline kuid_t vfsuid_into_kuid(vfsuid_t uid) { return KUIDT_INIT(uid.val); }
static inline kgid_t vfsgid_into_kgid(vfsgid_t gid) { return KGIDT_INIT(gid.val); }

EXTERN_C {
vfsuid_t make_vfsuid(struct mnt_idmap *idmap, struct user_namespace *fs_userns, kuid_t kuid);
vfsgid_t make_vfsgid(struct mnt_idmap *idmap, struct user_namespace *fs_userns, kgid_t kgid);
kuid_t from_vfsuid(struct mnt_idmap *idmap, struct user_namespace *fs_userns, vfsuid_t vfsuid);
kgid_t from_vfsgid(struct mnt_idmap *idmap, struct user_namespace *fs_userns, vfsgid_t vfsgid);
bool vfsgid_in_group_p(vfsgid_t vfsgid);
bool check_fsmapping(const struct mnt_idmap *idmap, const struct super_block *sb);
[[nodiscard]] struct mnt_idmap *alloc_mnt_idmap(struct user_namespace *mnt_userns);
struct mnt_idmap *mnt_idmap_get(struct mnt_idmap *idmap);
void mnt_idmap_put(struct mnt_idmap *idmap);
bool vfsuid_has_fsmapping(struct mnt_idmap *idmap, struct user_namespace *fs_userns, vfsuid_t vfsuid);
/* The caller's file-system IDs as a file system of fs_userns stores them
 * when reached through idmap. */
kuid_t mapped_fsuid(struct mnt_idmap *idmap, struct user_namespace *fs_userns);
kgid_t mapped_fsgid(struct mnt_idmap *idmap, struct user_namespace *fs_userns);
bool vfsuid_has_mapping(struct user_namespace *userns, vfsuid_t vfsuid);
}

static inline bool initial_idmapping(const struct user_namespace *ns) { return ns == &init_user_ns; }
static inline bool no_idmapping(const struct user_namespace *mnt_userns, const struct user_namespace *fs_userns)
{
	return initial_idmapping(mnt_userns) || mnt_userns == fs_userns;
}
