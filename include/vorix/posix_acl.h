/*
 * POSIX access control lists: the in-memory object, its validity and
 * evaluation, its relation to an inode's mode bits, the per-inode cache
 * file systems supply it through, and its form as the value of the two
 * "system.posix_acl_" attributes.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/gfp_types.h>
#include <vorix/rcupdate.h>
#include <vorix/refcount.h>
#include <vorix/stat.h>
#include <vorix/types.h>
#include <vorix/uidgid.h>
#include <uapi/vorix/posix_acl_xattr.h>

struct dentry;
struct inode;
struct mnt_idmap;
struct user_namespace;
struct xattr_handler;

/* ACL types, as the inode operations take them. */
#define ACL_TYPE_ACCESS  0x8000
#define ACL_TYPE_DEFAULT 0x4000

/* A cache slot a file system wants asked on every request. */
#define ACL_DONT_CACHE (reinterpret_cast<struct posix_acl *>(-3))

struct posix_acl_entry {
	short e_tag;
	unsigned short e_perm;
	union {
		kuid_t e_uid; /* ACL_USER */
		kgid_t e_gid; /* ACL_GROUP */
	};
};

/* Never changed once another holder or a cache slot can see it. */
struct posix_acl {
	refcount_t a_refcount;
	struct rcu_head a_rcu; /* the last release frees after a grace period */
	unsigned int a_count;
	struct posix_acl_entry a_entries[];
};

static_assert(sizeof(struct posix_acl_entry) == 8);
static_assert(sizeof(struct posix_acl) == 16 && __builtin_offsetof(struct posix_acl, a_count) == 12);

#define FOREACH_ACL_ENTRY(pa, acl, pe) for ((pa) = (acl)->a_entries, (pe) = (pa) + (acl)->a_count; (pa) < (pe); (pa)++)

/* Every odd slot value is a marker: not cached, do not cache, or a
 * reader's sentinel. */
static inline bool is_uncached_acl(struct posix_acl *acl) { return reinterpret_cast<uintptr_t>(acl) & 1; }

EXTERN_C {
extern const struct xattr_handler nop_posix_acl_access;
extern const struct xattr_handler nop_posix_acl_default;

/* Objects. */
void posix_acl_init(struct posix_acl *acl, int count);
[[nodiscard]] struct posix_acl *posix_acl_alloc(int count, gfp_t flags);
[[nodiscard]] struct posix_acl *posix_acl_clone(const struct posix_acl *acl, gfp_t flags);
[[nodiscard]] struct posix_acl *posix_acl_from_mode(umode_t mode, gfp_t flags);
[[nodiscard]] int posix_acl_valid(struct user_namespace *user_ns, const struct posix_acl *acl);
[[nodiscard]] int posix_acl_equiv_mode(const struct posix_acl *acl, umode_t *mode_p);
[[nodiscard]] int posix_acl_permission(struct mnt_idmap *idmap, struct inode *inode, const struct posix_acl *acl,
				       int want);

/* The mode and inheritance. */
[[nodiscard]] int posix_acl_create(struct inode *dir, umode_t *mode_p, struct posix_acl **default_acl,
				   struct posix_acl **acl);
[[nodiscard]] int __posix_acl_create(struct posix_acl **acl, gfp_t gfp, umode_t *mode_p);
[[nodiscard]] int posix_acl_create_masq(struct posix_acl *acl, umode_t *mode_p);
[[nodiscard]] int __posix_acl_chmod(struct posix_acl **acl, gfp_t gfp, umode_t mode);
[[nodiscard]] int posix_acl_chmod(struct mnt_idmap *idmap, struct dentry *dentry, umode_t mode);
[[nodiscard]] int posix_acl_update_mode(struct mnt_idmap *idmap, struct inode *inode, umode_t *mode_p,
					struct posix_acl **acl);

/* The cache. */
struct posix_acl **acl_by_type(struct inode *inode, int type);
struct posix_acl *get_cached_acl(struct inode *inode, int type);
struct posix_acl *get_cached_acl_rcu(struct inode *inode, int type);
void set_cached_acl(struct inode *inode, int type, struct posix_acl *acl);
void forget_cached_acl(struct inode *inode, int type);
void forget_all_cached_acls(struct inode *inode);
struct posix_acl *__get_acl(struct mnt_idmap *idmap, struct dentry *dentry, struct inode *inode, int type);
struct posix_acl *get_inode_acl(struct inode *inode, int type);

/* File systems that keep ACLs only in memory. */
[[nodiscard]] int simple_acl_create(struct inode *dir, struct inode *inode);
int simple_set_acl(struct mnt_idmap *idmap, struct dentry *dentry, struct posix_acl *acl, int type);

/* The attribute value and the calls. */
int posix_acl_type(const char *name);
struct posix_acl *posix_acl_from_xattr(struct user_namespace *user_ns, const void *value, size_t size);
int posix_acl_to_xattr(struct user_namespace *user_ns, const struct posix_acl *acl, void *buffer, size_t size);
[[nodiscard]] int set_posix_acl(struct mnt_idmap *idmap, struct dentry *dentry, int type, struct posix_acl *acl);
[[nodiscard]] int vfs_set_acl(struct mnt_idmap *idmap, struct dentry *dentry, const char *acl_name,
			      struct posix_acl *kacl);
struct posix_acl *vfs_get_acl(struct mnt_idmap *idmap, struct dentry *dentry, const char *acl_name);
[[nodiscard]] int vfs_remove_acl(struct mnt_idmap *idmap, struct dentry *dentry, const char *acl_name);
int do_set_acl(struct mnt_idmap *idmap, struct dentry *dentry, const char *acl_name, const void *kvalue,
	       size_t size);
ssize_t do_get_acl(struct mnt_idmap *idmap, struct dentry *dentry, const char *acl_name, void *kvalue,
		   size_t size);
int posix_acl_listxattr(struct inode *inode, char **buffer, ssize_t *remaining_size);
bool posix_acl_xattr_list(struct dentry *dentry);
} // EXTERN_C

static inline struct posix_acl *posix_acl_dup(struct posix_acl *acl)
{
	if (acl)
		refcount_inc(&acl->a_refcount);
	return acl;
}

static inline void posix_acl_release(struct posix_acl *acl)
{
	/* Cache readers may still look at it without a reference. */
	if (acl && refcount_dec_and_test(&acl->a_refcount))
		kfree_rcu(acl, a_rcu);
}
