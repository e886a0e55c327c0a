/* The value of the two ACL extended attributes: a version word, then one
 * record per entry; every field little-endian whatever the processor. */
#pragma once

#include <vorix/types.h>

#define POSIX_ACL_XATTR_VERSION 0x0002

/* Tags and permission bits, as in the kernel's own ACL entries. */
#define ACL_USER_OBJ  0x01
#define ACL_USER      0x02
#define ACL_GROUP_OBJ 0x04
#define ACL_GROUP     0x08
#define ACL_MASK      0x10
#define ACL_OTHER     0x20

#define ACL_READ    0x04
#define ACL_WRITE   0x02
#define ACL_EXECUTE 0x01

/* The id field of an entry that names nobody. */
#define ACL_UNDEFINED_ID static_cast<u32>(-1)

struct posix_acl_xattr_entry {
	__le16 e_tag;
	__le16 e_perm;
	__le32 e_id;
};

struct posix_acl_xattr_header {
	__le32 a_version;
};

static_assert(sizeof(struct posix_acl_xattr_header) == 4);
static_assert(sizeof(struct posix_acl_xattr_entry) == 8 && __builtin_offsetof(struct posix_acl_xattr_entry, e_perm) == 2 &&
	      __builtin_offsetof(struct posix_acl_xattr_entry, e_id) == 4);

/* Bytes of a value of count entries. */
static constexpr size_t posix_acl_xattr_size(size_t count)
{
	return sizeof(struct posix_acl_xattr_header) + count * sizeof(struct posix_acl_xattr_entry);
}

/* Entries of a value of size bytes, or -1 when no count fits it. */
static constexpr int posix_acl_xattr_count(size_t size)
{
	if (size < sizeof(struct posix_acl_xattr_header))
		return -1;
	size -= sizeof(struct posix_acl_xattr_header);
	if (size % sizeof(struct posix_acl_xattr_entry))
		return -1;
	return static_cast<int>(size / sizeof(struct posix_acl_xattr_entry));
}
