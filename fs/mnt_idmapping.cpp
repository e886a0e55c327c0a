/*
 * ID-mapped mounts: translating owners between what a file system stores
 * and what a mount presents.
 */
#include <vorix/cred.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/mnt_idmapping.h>
#include <vorix/slab.h>
#include <vorix/user_namespace.h>

/* The identity: its count never changes, gets and puts do nothing. */
constinit struct mnt_idmap nop_mnt_idmap = {.owner = &init_user_ns, .count = REFCOUNT_INIT(1)};

vfsuid_t make_vfsuid(struct mnt_idmap *idmap, struct user_namespace *fs_userns, kuid_t kuid)
{
	struct user_namespace *mnt_userns = idmap->owner;
	uid_t uid;

	if (no_idmapping(mnt_userns, fs_userns))
		return VFSUIDT_INIT(kuid);
	if (initial_idmapping(fs_userns))
		uid = __kuid_val(kuid);
	else
		uid = from_kuid(fs_userns, kuid);
	if (uid == static_cast<uid_t>(-1))
		return INVALID_VFSUID;
	return VFSUIDT_INIT(make_kuid(mnt_userns, uid));
}

vfsgid_t make_vfsgid(struct mnt_idmap *idmap, struct user_namespace *fs_userns, kgid_t kgid)
{
	struct user_namespace *mnt_userns = idmap->owner;
	gid_t gid;

	if (no_idmapping(mnt_userns, fs_userns))
		return VFSGIDT_INIT(kgid);
	if (initial_idmapping(fs_userns))
		gid = __kgid_val(kgid);
	else
		gid = from_kgid(fs_userns, kgid);
	if (gid == static_cast<gid_t>(-1))
		return INVALID_VFSGID;
	return VFSGIDT_INIT(make_kgid(mnt_userns, gid));
}

kuid_t from_vfsuid(struct mnt_idmap *idmap, struct user_namespace *fs_userns, vfsuid_t vfsuid)
{
	struct user_namespace *mnt_userns = idmap->owner;
	uid_t uid;

	if (no_idmapping(mnt_userns, fs_userns))
		return vfsuid_into_kuid(vfsuid);
	uid = from_kuid(mnt_userns, vfsuid_into_kuid(vfsuid));
	if (uid == static_cast<uid_t>(-1))
		return INVALID_UID;
	if (initial_idmapping(fs_userns))
		return KUIDT_INIT(uid);
	return make_kuid(fs_userns, uid);
}

kgid_t from_vfsgid(struct mnt_idmap *idmap, struct user_namespace *fs_userns, vfsgid_t vfsgid)
{
	struct user_namespace *mnt_userns = idmap->owner;
	gid_t gid;

	if (no_idmapping(mnt_userns, fs_userns))
		return vfsgid_into_kgid(vfsgid);
	gid = from_kgid(mnt_userns, vfsgid_into_kgid(vfsgid));
	if (gid == static_cast<gid_t>(-1))
		return INVALID_GID;
	if (initial_idmapping(fs_userns))
		return KGIDT_INIT(gid);
	return make_kgid(fs_userns, gid);
}

bool vfsuid_has_fsmapping(struct mnt_idmap *idmap, struct user_namespace *fs_userns, vfsuid_t vfsuid)
{
	return uid_valid(from_vfsuid(idmap, fs_userns, vfsuid));
}

bool vfsuid_has_mapping(struct user_namespace *userns, vfsuid_t vfsuid)
{
	return kuid_has_mapping(userns, vfsuid_into_kuid(vfsuid));
}

kuid_t mapped_fsuid(struct mnt_idmap *idmap, struct user_namespace *fs_userns)
{
	return from_vfsuid(idmap, fs_userns, VFSUIDT_INIT(current_fsuid()));
}

kgid_t mapped_fsgid(struct mnt_idmap *idmap, struct user_namespace *fs_userns)
{
	return from_vfsgid(idmap, fs_userns, VFSGIDT_INIT(current_fsgid()));
}

bool vfsgid_in_group_p(vfsgid_t vfsgid) { return in_group_p(vfsgid_into_kgid(vfsgid)); }

bool check_fsmapping(const struct mnt_idmap *idmap, const struct super_block *sb)
{
	return idmap->owner != sb->s_user_ns;
}

struct mnt_idmap *alloc_mnt_idmap(struct user_namespace *mnt_userns)
{
	auto *idmap = static_cast<struct mnt_idmap *>(kzalloc(sizeof(struct mnt_idmap), GFP_KERNEL_ACCOUNT));

	if (!idmap)
		return static_cast<struct mnt_idmap *>(ERR_PTR(-ENOMEM));
	idmap->owner = mnt_userns ? get_user_ns(mnt_userns) : nullptr;
	refcount_set(&idmap->count, 1);
	return idmap;
}

struct mnt_idmap *mnt_idmap_get(struct mnt_idmap *idmap)
{
	if (idmap != &nop_mnt_idmap)
		refcount_inc(&idmap->count);
	return idmap;
}

void mnt_idmap_put(struct mnt_idmap *idmap)
{
	if (idmap != &nop_mnt_idmap && refcount_dec_and_test(&idmap->count)) {
		if (idmap->owner)
			put_user_ns(idmap->owner);
		kfree(idmap);
	}
}
