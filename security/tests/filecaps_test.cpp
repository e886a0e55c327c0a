/*
 * File capabilities: decoding "security.capability" values of each
 * revision, the conversion before a value is stored, and the capability
 * sets an exec computes from the old credentials, set-user-id and the
 * file's capabilities.
 */
#include <vorix/binfmts.h>
#include <vorix/byteorder.h>
#include <vorix/capability.h>
#include <vorix/cred.h>
#include <vorix/dcache.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/ktest.h>
#include <vorix/mnt_idmapping.h>
#include <vorix/mount.h>
#include <vorix/security.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/user_namespace.h>
#include <uapi/vorix/personality.h>
#include <uapi/vorix/stat.h>
#include <uapi/vorix/securebits.h>

#include <vorix/xattr.h>

#include "../../fs/tests/vfs_fixture.h"
#include "../commoncap_internal.h"

namespace {

constexpr u64 bit(int cap)
{
	return 1ull << cap;
}

struct vfs_ns_cap_data value(u32 magic, u32 p0, u32 i0, u32 p1, u32 i1, u32 rootid)
{
	struct vfs_ns_cap_data v;

	v.magic_etc = cpu_to_le32(magic);
	v.data[0].permitted = cpu_to_le32(p0);
	v.data[0].inheritable = cpu_to_le32(i0);
	v.data[1].permitted = cpu_to_le32(p1);
	v.data[1].inheritable = cpu_to_le32(i1);
	v.rootid = cpu_to_le32(rootid);
	return v;
}

void values_decode_by_revision(ktest *t)
{
	static const struct {
		const char *what;
		u32 magic;
		ssize_t size;
		u32 p1, rootid;
		int result;
		u64 permitted;
		bool effective;
	} cases[] = {
		{ "revision 2, effective", 0x02000001, 20, 0xffffffff, 0, 0, bit(CAP_KILL) | (0x1ffull << 32), true },
		{ "revision 2, an unknown flag", 0x02000002, 20, 0, 0, 0, bit(CAP_KILL), false },
		{ "revision 1", 0x01000000, 12, 0xffffffff, 0, 0, bit(CAP_KILL), false },
		{ "revision 1 of 20 bytes", 0x01000000, 20, 0, 0, -EINVAL, 0, false },
		{ "revision 2 of 24 bytes", 0x02000000, 24, 0, 0, -EINVAL, 0, false },
		{ "revision 3, our root", 0x03000000, 24, 0, 0, 0, bit(CAP_KILL), false },
		{ "revision 3, another root", 0x03000000, 24, 0, 1000, -ENODATA, 0, false },
		{ "revision 4", 0x04000000, 24, 0, 0, -EINVAL, 0, false },
		{ "three bytes", 0x02000000, 3, 0, 0, -EINVAL, 0, false },
	};

	for (const auto &c : cases) {
		struct vfs_ns_cap_data v = value(c.magic, bit(CAP_KILL), bit(CAP_CHOWN), c.p1, 0, c.rootid);
		struct cpu_vfs_cap_data caps;

		int r = vfs_caps_from_value(&nop_mnt_idmap, &init_user_ns, &v, c.size, &caps);
		if (r != c.result)
			ktest_fail(t, __FILE__, __LINE__, "%s: %d, expected %d", c.what, r, c.result);
		if (r)
			continue;
		KEXPECT_EQ(t, caps.permitted.val, c.permitted);
		KEXPECT_EQ(t, caps.inheritable.val, bit(CAP_CHOWN));
		KEXPECT_EQ(t, (caps.magic_etc & VFS_CAP_FLAGS_EFFECTIVE) != 0, c.effective);
		KEXPECT_TRUE(t, uid_eq(caps.rootid, GLOBAL_ROOT_UID));
	}
}

void stored_values_are_checked_and_converted(ktest *t)
{
	struct super_block *sb = static_cast<struct super_block *>(kzalloc(sizeof(*sb), GFP_KERNEL));
	struct inode *inode = static_cast<struct inode *>(kzalloc(sizeof(*inode), GFP_KERNEL));
	struct dentry *dentry = static_cast<struct dentry *>(kzalloc(sizeof(*dentry), GFP_KERNEL));
	struct cred *weak = prepare_creds();
	if (!sb || !inode || !dentry || !weak) {
		kfree(sb);
		kfree(inode);
		kfree(dentry);
		if (weak)
			abort_creds(weak);
		KASSERT_TRUE(t, false);
	}
	sb->s_user_ns = &init_user_ns;
	inode->i_sb = sb;
	dentry->d_inode = inode;
	dentry->d_sb = sb;
	weak->cap_effective = kernel_cap_t{ 0 };

	static const struct {
		const char *what;
		u32 magic;
		size_t size;
		bool privileged;
		int result;
	} cases[] = {
		{ "revision 2 by the file system's root", 0x02000001, 20, true, 20 },
		{ "revision 3 is rewritten", 0x03000001, 24, true, 24 },
		{ "an unknown flag", 0x02000002, 20, true, -EINVAL },
		{ "revision 1", 0x01000000, 12, true, -EINVAL },
		{ "a short value", 0x02000000, 19, true, -EINVAL },
		{ "without CAP_SETFCAP", 0x02000000, 20, false, -EPERM },
	};
	for (const auto &c : cases) {
		struct vfs_ns_cap_data v = value(c.magic, bit(CAP_KILL), 0, 0, 0, 0);
		const void *ivalue = &v;
		const struct cred *saved = c.privileged ? nullptr : override_creds(weak);
		int r = cap_convert_nscap(&nop_mnt_idmap, dentry, &ivalue, c.size);
		if (saved)
			revert_creds(saved);
		if (r != c.result)
			ktest_fail(t, __FILE__, __LINE__, "%s: %d, expected %d", c.what, r, c.result);
		if (r == XATTR_CAPS_SZ_3) {
			/* A new value the caller owns: revision 3, root 0, the
			 * effective bit and the words kept. */
			KEXPECT_TRUE(t, ivalue != &v);
			const struct vfs_ns_cap_data *n = static_cast<const struct vfs_ns_cap_data *>(ivalue);
			KEXPECT_EQ(t, le32_to_cpu(n->magic_etc), 0x03000001u);
			KEXPECT_EQ(t, le32_to_cpu(n->rootid), 0u);
			KEXPECT_EQ(t, le32_to_cpu(n->data[0].permitted), static_cast<u32>(bit(CAP_KILL)));
			kfree(const_cast<void *>(ivalue));
		} else {
			KEXPECT_TRUE(t, ivalue == &v);
		}
	}
	const void *none = nullptr;
	KEXPECT_EQ(t, cap_convert_nscap(&nop_mnt_idmap, dentry, &none, 20), -EINVAL);

	put_cred(weak);
	kfree(dentry);
	kfree(inode);
	kfree(sb);
}

/* Old credentials of a user (or root) and the exec's copy with the
 * effective id the exec core set. */
void set_ids_and_caps(struct cred *c, uid_t uid, u64 perm, u64 amb, unsigned int securebits)
{
	c->uid = c->euid = c->suid = c->fsuid = KUIDT_INIT(uid);
	c->cap_permitted = c->cap_effective = kernel_cap_t{ perm };
	c->cap_inheritable = c->cap_ambient = kernel_cap_t{ amb };
	c->cap_bset = kernel_cap_t{ CAP_VALID_MASK & ~bit(CAP_SYS_BOOT) };
	c->securebits = securebits;
}

void exec_computes_the_new_sets(ktest *t)
{
	const u64 all = CAP_VALID_MASK, bounded = CAP_VALID_MASK & ~bit(CAP_SYS_BOOT);
	enum fcaps_kind { NONE, KILL_EFF, BOOT_EFF };
	static const struct {
		const char *what;
		uid_t uid, new_euid;
		u64 old_perm, old_amb;
		unsigned int securebits;
		fcaps_kind fcaps;
		int unsafe;
		int result;
		u64 perm, eff;
		uid_t euid;
		bool secureexec, per_clear;
	} cases[] = {
		{ "set-user-id root program", 1000, 0, 0, 0, 0, NONE, 0, 0, bounded, bounded, 0, true, true },
		{ "the same without root privilege", 1000, 0, 0, 0, SECBIT_NOROOT, NONE, 0, 0, 0, 0, 0, true, false },
		{ "file capabilities", 1000, 1000, 0, 0, 0, KILL_EFF, 0, 0, bit(CAP_KILL), bit(CAP_KILL), 1000, true,
		  true },
		{ "file capabilities outside the bounding set", 1000, 1000, 0, 0, 0, BOOT_EFF, 0, -EPERM, 0, 0, 1000,
		  false, false },
		{ "nothing gained, ambient kept", 1000, 1000, bit(CAP_CHOWN), bit(CAP_CHOWN), 0, NONE, 0, 0,
		  bit(CAP_CHOWN), bit(CAP_CHOWN), 1000, false, false },
		{ "file capabilities, shared exec", 1000, 1000, 0, 0, 0, KILL_EFF, LSM_UNSAFE_SHARE, 0, 0, 0, 1000,
		  true, true },
		{ "set-user-id root with no new privileges", 1000, 0, 0, 0, 0, NONE, LSM_UNSAFE_NO_NEW_PRIVS, 0, 0, 0,
		  1000, true, true },
		{ "set-user-id root with file capabilities", 1000, 0, 0, 0, 0, KILL_EFF, 0, 0, bit(CAP_KILL),
		  bit(CAP_KILL), 0, true, true },
		{ "root runs a plain program", 0, 0, all, 0, 0, NONE, 0, 0, bounded, bounded, 0, false, false },
	};

	for (const auto &c : cases) {
		struct cred *old = prepare_creds();
		struct cred *new_cred = prepare_creds();
		struct vorix_binprm *bprm = static_cast<struct vorix_binprm *>(kzalloc(sizeof(*bprm), GFP_KERNEL));
		if (!old || !new_cred || !bprm) {
			kfree(bprm);
			if (old)
				abort_creds(old);
			if (new_cred)
				abort_creds(new_cred);
			KASSERT_TRUE(t, false);
		}
		set_ids_and_caps(old, c.uid, c.old_perm, c.old_amb, c.securebits);
		set_ids_and_caps(new_cred, c.uid, c.old_perm, c.old_amb, c.securebits);
		new_cred->euid = KUIDT_INIT(c.new_euid);

		struct cpu_vfs_cap_data fcaps = {};
		fcaps.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
		fcaps.permitted = kernel_cap_t{ c.fcaps == BOOT_EFF ? bit(CAP_SYS_BOOT) : bit(CAP_KILL) };
		bprm->cred = new_cred;
		bprm->unsafe = c.unsafe;
		bprm->filename = "/test";

		const struct cred *saved = override_creds(old);
		int r = cap_bprm_apply(bprm, c.fcaps == NONE ? nullptr : &fcaps);
		revert_creds(saved);

		if (r != c.result || (!r && (new_cred->cap_permitted.val != c.perm ||
					     new_cred->cap_effective.val != c.eff ||
					     !uid_eq(new_cred->euid, KUIDT_INIT(c.euid)) ||
					     bprm->secureexec != c.secureexec ||
					     ((bprm->per_clear & PER_CLEAR_ON_SETID) != 0) != c.per_clear)))
			ktest_fail(t, __FILE__, __LINE__,
				   "%s: %d, permitted %llx effective %llx euid %u secureexec %d per_clear %x", c.what,
				   r, new_cred->cap_permitted.val, new_cred->cap_effective.val,
				   __kuid_val(new_cred->euid), bprm->secureexec, bprm->per_clear);
		if (!r) {
			/* The saved and file-system ids follow the effective one;
			 * ambient capabilities stay within permitted. */
			KEXPECT_TRUE(t, uid_eq(new_cred->suid, new_cred->euid));
			KEXPECT_TRUE(t, uid_eq(new_cred->fsuid, new_cred->euid));
			KEXPECT_TRUE(t, cap_issubset(new_cred->cap_ambient, new_cred->cap_permitted));
		}
		kfree(bprm);
		abort_creds(new_cred);
		put_cred(old);
	}
}

/* ---- the attribute on a file ---- */

struct simple_xattrs caps_store;

int caps_get(const struct xattr_handler *handler, struct dentry *, struct inode *, const char *name, void *buffer,
	     size_t size)
{
	return simple_xattr_get(&caps_store, xattr_full_name(handler, name), buffer, size);
}

int caps_set(const struct xattr_handler *handler, struct mnt_idmap *, struct dentry *, struct inode *,
	     const char *name, const void *value, size_t size, int flags)
{
	struct simple_xattr *old = simple_xattr_set(&caps_store, xattr_full_name(handler, name), value, size, flags);

	if (IS_ERR(old))
		return static_cast<int>(PTR_ERR(old));
	simple_xattr_free(old);
	return 0;
}

const struct xattr_handler security_handler = { .prefix = XATTR_SECURITY_PREFIX, .get = caps_get,
						 .set = caps_set };
const struct xattr_handler *const caps_handlers[] = { &security_handler, nullptr };

/* Writes go through the conversion, reads through the reader's view, exec
 * decodes what is stored, and a change of the file removes it. */
void the_attribute_round_trips_through_a_file(ktest *t)
{
	vfs_fixture::fs f = {};
	KASSERT_EQ(t, vfs_fixture::mount(&f), true);
	f.sb->s_xattr = caps_handlers;
	simple_xattrs_init(&caps_store);
	struct dentry *d = vfs_fixture::add_child(&f, f.root, "prog", S_IFREG | 0755);
	if (!d) {
		ktest_fail(t, __FILE__, __LINE__, "no test file");
	} else {
		d_inode(d)->i_opflags |= OPFLAG_XATTR;
		struct vfs_ns_cap_data v2 = value(0x02000001, bit(CAP_KILL), 0, 0, 0, 0);
		struct vfs_ns_cap_data buf;
		struct cpu_vfs_cap_data caps;

		KEXPECT_EQ(t, security_inode_need_killpriv(d), 0);
		KEXPECT_EQ(t, get_vfs_caps_from_disk(&nop_mnt_idmap, d, &caps), -ENODATA);
		KEXPECT_EQ(t, vfs_setxattr(&nop_mnt_idmap, d, XATTR_NAME_CAPS, &v2, XATTR_CAPS_SZ_2, 0), 0);
		KEXPECT_EQ(t, vfs_getxattr(&nop_mnt_idmap, d, XATTR_NAME_CAPS, &buf, sizeof(buf)), XATTR_CAPS_SZ_2);
		KEXPECT_EQ(t, memcmp(&buf, &v2, XATTR_CAPS_SZ_2), 0);
		KEXPECT_EQ(t, get_vfs_caps_from_disk(&nop_mnt_idmap, d, &caps), 0);
		KEXPECT_EQ(t, caps.permitted.val, bit(CAP_KILL));
		KEXPECT_EQ(t, security_inode_need_killpriv(d), 1);
		KEXPECT_EQ(t, security_inode_killpriv(&nop_mnt_idmap, d), 0);
		KEXPECT_EQ(t, security_inode_need_killpriv(d), 0);

		/* Stored behind the conversion's back: an unknown flag reads as
		 * invalid, while exec counts it as revision 2 without the
		 * effective bit. */
		struct vfs_ns_cap_data odd = value(0x02000002, bit(CAP_KILL), 0, 0, 0, 0);
		KEXPECT_EQ(t, __vfs_setxattr(&nop_mnt_idmap, d, d_inode(d), XATTR_NAME_CAPS, &odd, XATTR_CAPS_SZ_2, 0),
			   0);
		KEXPECT_EQ(t, vfs_getxattr(&nop_mnt_idmap, d, XATTR_NAME_CAPS, &buf, sizeof(buf)), -EINVAL);
		KEXPECT_EQ(t, get_vfs_caps_from_disk(&nop_mnt_idmap, d, &caps), 0);
		KEXPECT_EQ(t, caps.magic_etc & VFS_CAP_FLAGS_EFFECTIVE, 0u);

		/* Capabilities for another root: shown as revision 3 naming
		 * it, ignored at exec. */
		struct vfs_ns_cap_data other = value(0x03000000, bit(CAP_KILL), 0, 0, 0, 1000);
		KEXPECT_EQ(t, __vfs_setxattr(&nop_mnt_idmap, d, d_inode(d), XATTR_NAME_CAPS, &other, XATTR_CAPS_SZ_3,
					     0),
			   0);
		KEXPECT_EQ(t, vfs_getxattr(&nop_mnt_idmap, d, XATTR_NAME_CAPS, &buf, sizeof(buf)), XATTR_CAPS_SZ_3);
		KEXPECT_EQ(t, le32_to_cpu(buf.rootid), 1000u);
		KEXPECT_EQ(t, get_vfs_caps_from_disk(&nop_mnt_idmap, d, &caps), -ENODATA);

		/* Removal takes CAP_SETFCAP. */
		const struct cred *saved = vfs_fixture::act_as(1000, 1000, 0);
		KEXPECT_TRUE(t, saved != nullptr);
		int denied = vfs_removexattr(&nop_mnt_idmap, d, XATTR_NAME_CAPS);
		if (saved)
			revert_creds(saved);
		KEXPECT_EQ(t, denied, -EPERM);
		KEXPECT_EQ(t, vfs_removexattr(&nop_mnt_idmap, d, XATTR_NAME_CAPS), 0);
		dput(d);
	}
	simple_xattrs_free(&caps_store, nullptr);
	f.sb->s_xattr = nullptr;
	KEXPECT_EQ(t, vfs_fixture::unmount(&f), 0);
}

const ktest_case cases[] = {
	KTEST_CASE(values_decode_by_revision),
	KTEST_CASE(stored_values_are_checked_and_converted),
	KTEST_CASE(exec_computes_the_new_sets),
	KTEST_CASE(the_attribute_round_trips_through_a_file),
	{},
};

} // namespace

KTEST_SUITE(filecaps, KTEST_LATE, cases);
