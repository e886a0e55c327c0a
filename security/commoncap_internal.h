/*
 * The on-disk form of "security.capability" and the steps of the
 * capability module that read it, for the module and its tests.
 */
#pragma once

#include <vorix/capability.h>
#include <vorix/compiler.h>
#include <vorix/types.h>
#include <vorix/uidgid.h>

struct dentry;
struct mnt_idmap;
struct user_namespace;
struct vorix_binprm;

#define VFS_CAP_REVISION_MASK 0xFF000000u
#define VFS_CAP_FLAGS_MASK    (~VFS_CAP_REVISION_MASK)
#define VFS_CAP_FLAGS_EFFECTIVE 0x000001u
#define VFS_CAP_REVISION_1 0x01000000u
#define VFS_CAP_REVISION_2 0x02000000u
#define VFS_CAP_REVISION_3 0x03000000u
#define XATTR_CAPS_SZ_1 12
#define XATTR_CAPS_SZ_2 20
#define XATTR_CAPS_SZ_3 24

/* The attribute value, little-endian throughout. Revision 1 stops after
 * data[0], revision 2 after data[1]; revision 3 adds the root's id. */
struct vfs_ns_cap_data {
	__le32 magic_etc;
	struct {
		__le32 permitted;
		__le32 inheritable;
	} data[2];
	__le32 rootid;
};
static_assert(sizeof(struct vfs_ns_cap_data) == XATTR_CAPS_SZ_3);
static_assert(__builtin_offsetof(struct vfs_ns_cap_data, rootid) == XATTR_CAPS_SZ_2);

/* The decoded attribute. */
struct cpu_vfs_cap_data {
	u32 magic_etc;
	kuid_t rootid;
	kernel_cap_t permitted;
	kernel_cap_t inheritable;
};

EXTERN_C {
/* Decodes `size` bytes of an attribute value for a file system of user
 * namespace fs_ns seen through idmap: 0, -EINVAL for a malformed value,
 * -ENODATA when the capabilities are meant for another namespace. */
int vfs_caps_from_value(struct mnt_idmap *idmap, struct user_namespace *fs_ns, const void *value, ssize_t size,
			struct cpu_vfs_cap_data *cpu_caps);
/* The exec's new credentials from the old ones and the file's decoded
 * capabilities (none: the file has none). */
int cap_bprm_apply(struct vorix_binprm *bprm, const struct cpu_vfs_cap_data *fcaps);
/* Reads and decodes the attribute of a dentry's inode: 0, -ENODATA when
 * there is no usable one, -EINVAL for a malformed one. */
int get_vfs_caps_from_disk(struct mnt_idmap *idmap, const struct dentry *dentry, struct cpu_vfs_cap_data *cpu_caps);
}
