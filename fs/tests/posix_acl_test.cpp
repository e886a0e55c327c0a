/*
 * POSIX ACLs: validity, evaluation, the mode an ACL implies, masking at
 * creation, rewriting at chmod, the per-inode cache, the attribute value
 * and the calls that set, read and remove an ACL on inodes of the VFS
 * fixture (ACLs on, kept in memory by simple_set_acl).
 */
#include <vorix/capability.h>
#include <vorix/cred.h>
#include <vorix/dcache.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/fs_struct.h>
#include <vorix/ktest.h>
#include <vorix/namei.h>
#include <vorix/posix_acl.h>
#include <vorix/sched.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/xattr.h>
#include <uapi/vorix/stat.h>

#include "vfs_fixture.h"

namespace {

constexpr u32 NOID = 0xffffffffu;

struct ent {
	short tag;
	unsigned short perm;
	u32 id;
};

/* An ACL written as a list of entries. */
struct acl_spec {
	int n;
	ent e[8];
};

struct posix_acl *build(const acl_spec &s)
{
	struct posix_acl *acl = posix_acl_alloc(s.n, GFP_KERNEL);

	if (!acl)
		return nullptr;
	for (int i = 0; i < s.n; i++) {
		acl->a_entries[i].e_tag = s.e[i].tag;
		acl->a_entries[i].e_perm = s.e[i].perm;
		acl->a_entries[i].e_uid = KUIDT_INIT(s.e[i].id);
	}
	return acl;
}

/* Whether acl holds exactly the entries of s (ids of named entries only). */
bool same(const struct posix_acl *acl, const acl_spec &s)
{
	if (!acl || static_cast<int>(acl->a_count) != s.n)
		return false;
	for (int i = 0; i < s.n; i++) {
		const struct posix_acl_entry &a = acl->a_entries[i];

		if (a.e_tag != s.e[i].tag || a.e_perm != s.e[i].perm)
			return false;
		if ((a.e_tag == ACL_USER || a.e_tag == ACL_GROUP) && __kuid_val(a.e_uid) != s.e[i].id)
			return false;
	}
	return true;
}

/* Acts as uid/gid with the given supplementary groups and no capability;
 * revert_creds the result. */
const struct cred *act_in_groups(uid_t uid, gid_t gid, const gid_t *groups, int ngroups)
{
	struct group_info *gi = groups_alloc(ngroups);

	if (!gi)
		return nullptr;
	for (int i = 0; i < ngroups; i++)
		gi->gid[i] = KGIDT_INIT(groups[i]);
	groups_sort(gi);
	const struct cred *old = vfs_fixture::act_as(uid, gid, 0);
	if (!old) {
		put_group_info(gi);
		return nullptr;
	}
	struct cred *c = prepare_creds();
	if (!c) {
		put_group_info(gi);
		revert_creds(old);
		return nullptr;
	}
	set_groups(c, gi);
	put_group_info(gi);
	/* The override made by act_as is dropped by the outer revert. */
	override_creds(c);
	put_cred(c);
	return old;
}

void validity_follows_the_entry_order(ktest *t)
{
	static const struct {
		const char *what;
		acl_spec acl;
		int want;
	} cases[] = {
		{"owner, group, other", {3, {{ACL_USER_OBJ, 6, 0}, {ACL_GROUP_OBJ, 4, 0}, {ACL_OTHER, 0, 0}}}, 0},
		{"named entries with a mask",
		 {6,
		  {{ACL_USER_OBJ, 7, 0},
		   {ACL_USER, 6, 1000},
		   {ACL_GROUP_OBJ, 4, 0},
		   {ACL_GROUP, 1, 50},
		   {ACL_MASK, 7, 0},
		   {ACL_OTHER, 0, 0}}},
		 0},
		{"named ids unordered and repeated",
		 {7,
		  {{ACL_USER_OBJ, 7, 0},
		   {ACL_USER, 6, 2000},
		   {ACL_USER, 4, 1000},
		   {ACL_USER, 2, 2000},
		   {ACL_GROUP_OBJ, 4, 0},
		   {ACL_MASK, 7, 0},
		   {ACL_OTHER, 0, 0}}},
		 0},
		{"a mask without named entries", {4, {{ACL_USER_OBJ, 7, 0}, {ACL_GROUP_OBJ, 4, 0}, {ACL_MASK, 0, 0}, {ACL_OTHER, 0, 0}}}, 0},
		{"a named user without a mask",
		 {4, {{ACL_USER_OBJ, 7, 0}, {ACL_USER, 6, 1000}, {ACL_GROUP_OBJ, 4, 0}, {ACL_OTHER, 0, 0}}},
		 -EINVAL},
		{"a named group without a mask",
		 {4, {{ACL_USER_OBJ, 7, 0}, {ACL_GROUP_OBJ, 4, 0}, {ACL_GROUP, 4, 50}, {ACL_OTHER, 0, 0}}},
		 -EINVAL},
		{"two owner entries",
		 {4, {{ACL_USER_OBJ, 7, 0}, {ACL_USER_OBJ, 7, 0}, {ACL_GROUP_OBJ, 4, 0}, {ACL_OTHER, 0, 0}}},
		 -EINVAL},
		{"an entry after other",
		 {4, {{ACL_USER_OBJ, 7, 0}, {ACL_GROUP_OBJ, 4, 0}, {ACL_OTHER, 0, 0}, {ACL_MASK, 0, 0}}},
		 -EINVAL},
		{"no entries", {0, {}}, -EINVAL},
		{"permission bit 0x8", {3, {{ACL_USER_OBJ, 8, 0}, {ACL_GROUP_OBJ, 4, 0}, {ACL_OTHER, 0, 0}}}, -EINVAL},
		{"a named group before the owning group",
		 {5, {{ACL_USER_OBJ, 7, 0}, {ACL_GROUP, 4, 50}, {ACL_GROUP_OBJ, 4, 0}, {ACL_MASK, 7, 0}, {ACL_OTHER, 0, 0}}},
		 -EINVAL},
		{"no other entry", {3, {{ACL_USER_OBJ, 7, 0}, {ACL_GROUP_OBJ, 4, 0}, {ACL_MASK, 4, 0}}}, -EINVAL},
		{"an unknown tag", {3, {{ACL_USER_OBJ, 7, 0}, {0x40, 4, 0}, {ACL_OTHER, 0, 0}}}, -EINVAL},
		{"a named user without a mapping",
		 {5, {{ACL_USER_OBJ, 7, 0}, {ACL_USER, 6, NOID}, {ACL_GROUP_OBJ, 4, 0}, {ACL_MASK, 7, 0}, {ACL_OTHER, 0, 0}}},
		 -EINVAL},
	};
	for (const auto &c : cases) {
		struct posix_acl *acl = build(c.acl);
		if (!acl) {
			ktest_fail(t, __FILE__, __LINE__, "no memory");
			return;
		}
		int got = posix_acl_valid(&init_user_ns, acl);
		if (got != c.want)
			ktest_fail(t, __FILE__, __LINE__, "%s: got %d, want %d", c.what, got, c.want);
		posix_acl_release(acl);
	}
}

void the_mode_an_acl_implies(ktest *t)
{
	static const struct {
		const char *what;
		acl_spec acl;
		umode_t mode;
		int want;
		umode_t want_mode;
	} cases[] = {
		/* Type, set-ID and sticky bits are kept. */
		{"three entries", {3, {{ACL_USER_OBJ, 6, 0}, {ACL_GROUP_OBJ, 4, 0}, {ACL_OTHER, 0, 0}}}, S_IFREG | 04777, 0,
		 S_IFREG | 04640},
		{"the mask stands for the group",
		 {5, {{ACL_USER_OBJ, 7, 0}, {ACL_USER, 7, 1000}, {ACL_GROUP_OBJ, 7, 0}, {ACL_MASK, 4, 0}, {ACL_OTHER, 1, 0}}},
		 S_IFDIR | 0, 1, S_IFDIR | 0741},
		{"an unknown tag", {3, {{ACL_USER_OBJ, 7, 0}, {0x40, 4, 0}, {ACL_OTHER, 0, 0}}}, S_IFREG | 0600, -EINVAL,
		 S_IFREG | 0600},
	};
	for (const auto &c : cases) {
		struct posix_acl *acl = build(c.acl);
		umode_t mode = c.mode;
		if (!acl) {
			ktest_fail(t, __FILE__, __LINE__, "no memory");
			return;
		}
		int got = posix_acl_equiv_mode(acl, &mode);
		if (got != c.want || mode != c.want_mode)
			ktest_fail(t, __FILE__, __LINE__, "%s: got %d mode %o, want %d mode %o", c.what, got, mode, c.want,
				   c.want_mode);
		posix_acl_release(acl);
	}
	umode_t mode = 0644;
	KEXPECT_EQ(t, posix_acl_equiv_mode(nullptr, &mode), 0);
	KEXPECT_EQ(t, mode, static_cast<umode_t>(0644));

	struct posix_acl *acl = posix_acl_from_mode(0754, GFP_KERNEL);
	KASSERT_EQ(t, IS_ERR_OR_NULL(acl), false);
	KEXPECT_TRUE(t, same(acl, {3, {{ACL_USER_OBJ, 7, 0}, {ACL_GROUP_OBJ, 5, 0}, {ACL_OTHER, 4, 0}}}));
	KEXPECT_EQ(t, refcount_read(&acl->a_refcount), 1u);
	posix_acl_release(acl);
}

/* The fixture's inode for evaluation: owner 100, group 200. */
struct eval_case {
	const char *what;
	uid_t uid;
	gid_t gid;
	int ngroups;
	gid_t groups[2];
	acl_spec acl;
	int want;
	int result;
};

void evaluation_decides_by_the_first_matching_class(ktest *t)
{
	vfs_fixture::fs f = {};
	KASSERT_EQ(t, vfs_fixture::mount(&f), true);
	struct inode *inode = d_inode(f.root);
	inode->i_uid = KUIDT_INIT(100);
	inode->i_gid = KGIDT_INIT(200);

	const eval_case cases[] = {
		{"a named user is limited by the mask", 300, 300, 0, {},
		 {5, {{ACL_USER_OBJ, 7, 0}, {ACL_USER, 7, 300}, {ACL_GROUP_OBJ, 0, 0}, {ACL_MASK, 4, 0}, {ACL_OTHER, 0, 0}}},
		 MAY_READ, 0},
		{"a named user: write beyond the mask", 300, 300, 0, {},
		 {5, {{ACL_USER_OBJ, 7, 0}, {ACL_USER, 7, 300}, {ACL_GROUP_OBJ, 0, 0}, {ACL_MASK, 4, 0}, {ACL_OTHER, 7, 0}}},
		 MAY_WRITE, -EACCES},
		{"the owner is not limited by the mask", 100, 100, 0, {},
		 {4, {{ACL_USER_OBJ, 7, 0}, {ACL_GROUP_OBJ, 0, 0}, {ACL_MASK, 0, 0}, {ACL_OTHER, 0, 0}}},
		 MAY_READ | MAY_WRITE | MAY_EXEC, 0},
		{"one of two groups grants read", 400, 400, 2, {301, 302},
		 {6,
		  {{ACL_USER_OBJ, 7, 0},
		   {ACL_GROUP_OBJ, 0, 0},
		   {ACL_GROUP, 4, 301},
		   {ACL_GROUP, 1, 302},
		   {ACL_MASK, 7, 0},
		   {ACL_OTHER, 0, 0}}},
		 MAY_READ, 0},
		{"no single group grants read and execute", 400, 400, 2, {301, 302},
		 {6,
		  {{ACL_USER_OBJ, 7, 0},
		   {ACL_GROUP_OBJ, 0, 0},
		   {ACL_GROUP, 4, 301},
		   {ACL_GROUP, 1, 302},
		   {ACL_MASK, 7, 0},
		   {ACL_OTHER, 7, 0}}},
		 MAY_READ | MAY_EXEC, -EACCES},
		{"the owning group grants nothing, other everything", 400, 200, 0, {},
		 {3, {{ACL_USER_OBJ, 7, 0}, {ACL_GROUP_OBJ, 0, 0}, {ACL_OTHER, 7, 0}}}, MAY_READ, -EACCES},
		{"a stranger gets the other entry", 400, 400, 0, {},
		 {3, {{ACL_USER_OBJ, 7, 0}, {ACL_GROUP_OBJ, 7, 0}, {ACL_OTHER, 4, 0}}}, MAY_READ, 0},
		{"request bits beyond rwx are ignored", 400, 400, 0, {},
		 {3, {{ACL_USER_OBJ, 7, 0}, {ACL_GROUP_OBJ, 7, 0}, {ACL_OTHER, 4, 0}}}, MAY_READ | MAY_OPEN, 0},
		{"a named user with no mask after it", 300, 300, 0, {},
		 {4, {{ACL_USER_OBJ, 0, 0}, {ACL_USER, 2, 300}, {ACL_GROUP_OBJ, 0, 0}, {ACL_OTHER, 0, 0}}}, MAY_WRITE, 0},
		{"an unknown tag", 400, 400, 0, {}, {3, {{ACL_USER_OBJ, 7, 0}, {0x40, 7, 0}, {ACL_OTHER, 7, 0}}}, MAY_READ, -EIO},
		{"no other entry", 400, 400, 0, {}, {2, {{ACL_USER_OBJ, 7, 0}, {ACL_GROUP_OBJ, 7, 0}}}, MAY_READ, -EIO},
	};
	for (const auto &c : cases) {
		struct posix_acl *acl = build(c.acl);
		const struct cred *saved = act_in_groups(c.uid, c.gid, c.groups, c.ngroups);
		if (!acl || !saved) {
			ktest_fail(t, __FILE__, __LINE__, "no memory");
			posix_acl_release(acl);
			if (saved)
				revert_creds(saved);
			break;
		}
		int got = posix_acl_permission(&nop_mnt_idmap, inode, acl, c.want);
		revert_creds(saved);
		if (got != c.result)
			ktest_fail(t, __FILE__, __LINE__, "%s: got %d, want %d", c.what, got, c.result);
		posix_acl_release(acl);
	}
	KEXPECT_EQ(t, vfs_fixture::unmount(&f), 0);
}

void the_permission_check_consults_the_access_acl(ktest *t)
{
	vfs_fixture::fs f = {};
	KASSERT_EQ(t, vfs_fixture::mount(&f), true);
	f.sb->s_flags |= SB_POSIXACL;
	struct dentry *d = vfs_fixture::add_child(&f, f.root, "file", S_IFREG | 0640);
	KASSERT_NE(t, d, nullptr);
	struct inode *inode = d_inode(d);
	inode->i_uid = KUIDT_INIT(100);
	inode->i_gid = KGIDT_INIT(200);

	/* Not read yet: a walk that may not sleep must retry by reference. */
	KEXPECT_EQ(t, inode_permission(&nop_mnt_idmap, inode, MAY_READ | MAY_NOT_BLOCK), -ECHILD);

	struct posix_acl *acl = build(
		{5, {{ACL_USER_OBJ, 6, 0}, {ACL_USER, 6, 300}, {ACL_GROUP_OBJ, 4, 0}, {ACL_MASK, 4, 0}, {ACL_OTHER, 0, 0}}});
	KASSERT_NE(t, acl, nullptr);
	set_cached_acl(inode, ACL_TYPE_ACCESS, acl);
	posix_acl_release(acl);
	static const struct {
		uid_t uid;
		int mask;
		int want;
	} cases[] = {
		{300, MAY_READ, 0},
		{300, MAY_WRITE, -EACCES},
		{300, MAY_READ | MAY_NOT_BLOCK, 0},
		{400, MAY_READ, -EACCES},
	};
	for (const auto &c : cases) {
		const struct cred *saved = vfs_fixture::act_as(c.uid, c.uid, 0);
		KASSERT_NE(t, saved, nullptr);
		int got = inode_permission(&nop_mnt_idmap, inode, c.mask);
		revert_creds(saved);
		if (got != c.want)
			ktest_fail(t, __FILE__, __LINE__, "uid %u mask %#x: got %d, want %d", c.uid, c.mask, got, c.want);
	}
	dput(d);
	f.sb->s_flags &= ~SB_POSIXACL;
	KEXPECT_EQ(t, vfs_fixture::unmount(&f), 0);
}

constinit const struct inode_operations acl_dir_iops = {.lookup = vfs_fixture::fixture_lookup,
							.set_acl = simple_set_acl};
constinit const struct inode_operations acl_file_iops = {.set_acl = simple_set_acl};

/* A node with in-memory ACLs under the fixture's root. */
struct dentry *acl_node(vfs_fixture::fs *f, const char *name, umode_t mode)
{
	struct dentry *d = vfs_fixture::add_child(f, f->root, name, mode);

	if (d)
		d_inode(d)->i_op = S_ISDIR(mode) ? &acl_dir_iops : &acl_file_iops;
	return d;
}

void creation_masks_the_inherited_acl(ktest *t)
{
	vfs_fixture::fs f = {};
	KASSERT_EQ(t, vfs_fixture::mount(&f), true);
	f.sb->s_flags |= SB_POSIXACL;
	struct inode *dir = d_inode(f.root);
	struct posix_acl *def = build({3, {{ACL_USER_OBJ, 7, 0}, {ACL_GROUP_OBJ, 5, 0}, {ACL_OTHER, 0, 0}}});
	KASSERT_NE(t, def, nullptr);
	set_cached_acl(dir, ACL_TYPE_DEFAULT, def);
	int saved_umask = current->fs->umask;
	current->fs->umask = 022;

	struct posix_acl *dacl, *acl;
	/* A file: the mode is masked by the ACL, not by the umask; nothing
	 * beyond the mode, so no access ACL. */
	umode_t mode = S_IFREG | 0666;
	KEXPECT_EQ(t, posix_acl_create(dir, &mode, &dacl, &acl), 0);
	KEXPECT_EQ(t, mode, static_cast<umode_t>(S_IFREG | 0640));
	KEXPECT_EQ(t, acl, nullptr);
	KEXPECT_EQ(t, dacl, nullptr);

	/* A directory inherits the default ACL itself. */
	mode = S_IFDIR | 0777;
	KEXPECT_EQ(t, posix_acl_create(dir, &mode, &dacl, &acl), 0);
	KEXPECT_EQ(t, mode, static_cast<umode_t>(S_IFDIR | 0750));
	KEXPECT_EQ(t, acl, nullptr);
	KEXPECT_EQ(t, dacl, def);
	posix_acl_release(dacl);

	/* A symbolic link is left alone. */
	mode = S_IFLNK | 0777;
	KEXPECT_EQ(t, posix_acl_create(dir, &mode, &dacl, &acl), 0);
	KEXPECT_EQ(t, mode, static_cast<umode_t>(S_IFLNK | 0777));
	posix_acl_release(def);

	/* Named entries: the new file gets a masked copy as its access ACL. */
	def = build(
		{5, {{ACL_USER_OBJ, 7, 0}, {ACL_USER, 7, 300}, {ACL_GROUP_OBJ, 5, 0}, {ACL_MASK, 7, 0}, {ACL_OTHER, 5, 0}}});
	KASSERT_NE(t, def, nullptr);
	set_cached_acl(dir, ACL_TYPE_DEFAULT, def);
	mode = S_IFREG | 0644;
	KEXPECT_EQ(t, posix_acl_create(dir, &mode, &dacl, &acl), 0);
	KEXPECT_EQ(t, mode, static_cast<umode_t>(S_IFREG | 0644));
	KEXPECT_TRUE(t, same(acl, {5,
				   {{ACL_USER_OBJ, 6, 0},
				    {ACL_USER, 7, 300},
				    {ACL_GROUP_OBJ, 5, 0},
				    {ACL_MASK, 4, 0},
				    {ACL_OTHER, 4, 0}}}));
	posix_acl_release(acl);
	/* The directory's own ACL is untouched. */
	KEXPECT_TRUE(t, same(def, {5,
				   {{ACL_USER_OBJ, 7, 0},
				    {ACL_USER, 7, 300},
				    {ACL_GROUP_OBJ, 5, 0},
				    {ACL_MASK, 7, 0},
				    {ACL_OTHER, 5, 0}}}));
	posix_acl_release(def);

	/* simple_acl_create caches both answers, none included. */
	struct dentry *sub = acl_node(&f, "sub", S_IFDIR | 0777);
	KASSERT_NE(t, sub, nullptr);
	KEXPECT_EQ(t, simple_acl_create(dir, d_inode(sub)), 0);
	KEXPECT_EQ(t, d_inode(sub)->i_mode, static_cast<umode_t>(S_IFDIR | 0775));
	KEXPECT_EQ(t, d_inode(sub)->i_default_acl, def);
	KEXPECT_NE(t, d_inode(sub)->i_acl, nullptr);
	KEXPECT_EQ(t, is_uncached_acl(d_inode(sub)->i_acl), false);
	dput(sub);

	/* Without a default ACL the umask decides. */
	set_cached_acl(dir, ACL_TYPE_DEFAULT, nullptr);
	mode = S_IFREG | 0666;
	KEXPECT_EQ(t, posix_acl_create(dir, &mode, &dacl, &acl), 0);
	KEXPECT_EQ(t, mode, static_cast<umode_t>(S_IFREG | 0644));
	KEXPECT_EQ(t, acl, nullptr);

	current->fs->umask = saved_umask;
	f.sb->s_flags &= ~SB_POSIXACL;
	KEXPECT_EQ(t, vfs_fixture::unmount(&f), 0);
}

void masking_and_chmod_need_a_group_class(ktest *t)
{
	static const struct {
		const char *what;
		acl_spec acl;
	} broken[] = {
		{"no entries", {0, {}}},
		{"neither owning group nor mask", {2, {{ACL_USER_OBJ, 7, 0}, {ACL_OTHER, 7, 0}}}},
		{"an unknown tag", {3, {{ACL_USER_OBJ, 7, 0}, {0x40, 7, 0}, {ACL_OTHER, 7, 0}}}},
	};
	for (const auto &c : broken) {
		struct posix_acl *acl = build(c.acl);
		KASSERT_NE(t, acl, nullptr);
		umode_t mode = S_IFREG | 0644;
		int got = __posix_acl_create(&acl, GFP_KERNEL, &mode);
		if (got != -EIO || acl)
			ktest_fail(t, __FILE__, __LINE__, "create, %s: got %d", c.what, got);
		posix_acl_release(acl);
		acl = build(c.acl);
		KASSERT_NE(t, acl, nullptr);
		got = __posix_acl_chmod(&acl, GFP_KERNEL, 0755);
		if (got != -EIO || acl)
			ktest_fail(t, __FILE__, __LINE__, "chmod, %s: got %d", c.what, got);
		posix_acl_release(acl);
	}
}

void chmod_rewrites_a_copy_of_the_access_acl(ktest *t)
{
	const acl_spec with_mask = {6,
				    {{ACL_USER_OBJ, 6, 0},
				     {ACL_USER, 7, 300},
				     {ACL_GROUP_OBJ, 4, 0},
				     {ACL_GROUP, 2, 50},
				     {ACL_MASK, 6, 0},
				     {ACL_OTHER, 4, 0}}};
	struct posix_acl *orig = build(with_mask);
	KASSERT_NE(t, orig, nullptr);
	struct posix_acl *acl = posix_acl_dup(orig);
	KEXPECT_EQ(t, __posix_acl_chmod(&acl, GFP_KERNEL, 0750), 0);
	KEXPECT_TRUE(t, same(acl, {6,
				   {{ACL_USER_OBJ, 7, 0},
				    {ACL_USER, 7, 300},
				    {ACL_GROUP_OBJ, 4, 0},
				    {ACL_GROUP, 2, 50},
				    {ACL_MASK, 5, 0},
				    {ACL_OTHER, 0, 0}}}));
	KEXPECT_TRUE(t, same(orig, with_mask));
	KEXPECT_EQ(t, refcount_read(&orig->a_refcount), 1u);
	posix_acl_release(acl);
	posix_acl_release(orig);

	/* Through the file system: the stored ACL follows the new mode. */
	vfs_fixture::fs f = {};
	KASSERT_EQ(t, vfs_fixture::mount(&f), true);
	f.sb->s_flags |= SB_POSIXACL;
	struct dentry *d = acl_node(&f, "f", S_IFREG | 0664);
	struct dentry *plain = vfs_fixture::add_child(&f, f.root, "plain", S_IFREG | 0644);
	KASSERT_NE(t, d, nullptr);
	KASSERT_NE(t, plain, nullptr);
	struct inode *inode = d_inode(d);
	acl = build({3, {{ACL_USER_OBJ, 6, 0}, {ACL_GROUP_OBJ, 6, 0}, {ACL_OTHER, 4, 0}}});
	KASSERT_NE(t, acl, nullptr);
	set_cached_acl(inode, ACL_TYPE_ACCESS, acl);
	posix_acl_release(acl);
	inode->i_mode = S_IFREG | 0751;
	KEXPECT_EQ(t, posix_acl_chmod(&nop_mnt_idmap, d, inode->i_mode), 0);
	/* Equivalent to the mode: simple_set_acl keeps none. */
	KEXPECT_EQ(t, inode->i_acl, nullptr);
	KEXPECT_EQ(t, inode->i_mode, static_cast<umode_t>(S_IFREG | 0751));
	/* No ACL: nothing to do; no set_acl: not supported. */
	KEXPECT_EQ(t, posix_acl_chmod(&nop_mnt_idmap, d, 0700), 0);
	KEXPECT_EQ(t, posix_acl_chmod(&nop_mnt_idmap, plain, 0700), -EOPNOTSUPP);
	dput(d);
	dput(plain);
	f.sb->s_flags &= ~SB_POSIXACL;
	KEXPECT_EQ(t, vfs_fixture::unmount(&f), 0);
}

int asked;
struct posix_acl *answer;

struct posix_acl *counting_get_inode_acl(struct inode *, int, bool)
{
	asked++;
	return IS_ERR(answer) ? answer : posix_acl_dup(answer);
}

constinit const struct inode_operations counting_iops = {.get_inode_acl = counting_get_inode_acl};

void the_cache_asks_the_file_system_once(ktest *t)
{
	vfs_fixture::fs f = {};
	KASSERT_EQ(t, vfs_fixture::mount(&f), true);
	f.sb->s_flags |= SB_POSIXACL;
	struct dentry *d = vfs_fixture::add_child(&f, f.root, "f", S_IFREG | 0644);
	KASSERT_NE(t, d, nullptr);
	struct inode *inode = d_inode(d);
	inode->i_op = &counting_iops;
	answer = build({3, {{ACL_USER_OBJ, 6, 0}, {ACL_GROUP_OBJ, 4, 0}, {ACL_OTHER, 4, 0}}});
	KASSERT_NE(t, answer, nullptr);
	asked = 0;

	KEXPECT_EQ(t, get_cached_acl(inode, ACL_TYPE_ACCESS), ACL_NOT_CACHED);
	struct posix_acl *acl = get_inode_acl(inode, ACL_TYPE_ACCESS);
	KEXPECT_EQ(t, acl, answer);
	posix_acl_release(acl);
	acl = get_inode_acl(inode, ACL_TYPE_ACCESS);
	KEXPECT_EQ(t, acl, answer);
	posix_acl_release(acl);
	KEXPECT_EQ(t, asked, 1);
	/* Ours, the cache's. */
	KEXPECT_EQ(t, refcount_read(&answer->a_refcount), 2u);

	forget_cached_acl(inode, ACL_TYPE_ACCESS);
	KEXPECT_EQ(t, inode->i_acl, ACL_NOT_CACHED);
	KEXPECT_EQ(t, refcount_read(&answer->a_refcount), 1u);
	acl = get_inode_acl(inode, ACL_TYPE_ACCESS);
	posix_acl_release(acl);
	KEXPECT_EQ(t, asked, 2);

	/* Do not cache: asked every time, and a forget leaves it so. */
	forget_cached_acl(inode, ACL_TYPE_ACCESS);
	inode->i_acl = ACL_DONT_CACHE;
	for (int i = 0; i < 2; i++) {
		acl = get_inode_acl(inode, ACL_TYPE_ACCESS);
		KEXPECT_EQ(t, acl, answer);
		posix_acl_release(acl);
	}
	KEXPECT_EQ(t, asked, 4);
	forget_all_cached_acls(inode);
	KEXPECT_EQ(t, inode->i_acl, ACL_DONT_CACHE);
	KEXPECT_EQ(t, inode->i_default_acl, ACL_NOT_CACHED);
	KEXPECT_EQ(t, refcount_read(&answer->a_refcount), 1u);
	/* The permission check's read may ask without sleeping. */
	rcu_read_lock();
	KEXPECT_EQ(t, get_cached_acl_rcu(inode, ACL_TYPE_ACCESS), answer);
	rcu_read_unlock();
	posix_acl_release(answer); /* the reference the rcu read gave */
	set_cached_acl(inode, ACL_TYPE_ACCESS, nullptr);
	KEXPECT_EQ(t, inode->i_acl, nullptr);

	/* A failed read leaves the slot to be tried again. */
	posix_acl_release(answer);
	answer = static_cast<struct posix_acl *>(ERR_PTR(-EIO));
	KEXPECT_EQ(t, PTR_ERR(get_inode_acl(inode, ACL_TYPE_DEFAULT)), -EIO);
	KEXPECT_EQ(t, inode->i_default_acl, ACL_NOT_CACHED);
	answer = nullptr;
	KEXPECT_EQ(t, get_inode_acl(inode, ACL_TYPE_DEFAULT), nullptr);
	KEXPECT_EQ(t, inode->i_default_acl, nullptr);

	/* ACLs off: no reading at all. */
	f.sb->s_flags &= ~SB_POSIXACL;
	forget_all_cached_acls(inode);
	asked = 0;
	KEXPECT_EQ(t, get_inode_acl(inode, ACL_TYPE_ACCESS), nullptr);
	KEXPECT_EQ(t, asked, 0);
	dput(d);
	KEXPECT_EQ(t, vfs_fixture::unmount(&f), 0);
}

/* A value: the version word, then entries; all little-endian. */
struct value {
	u8 bytes[4 + 8 * 8];
	size_t size;
};

value encode(u32 version, const acl_spec &entries)
{
	value v = {};
	auto put = [&v](size_t at, u32 x, int n) {
		for (int i = 0; i < n; i++)
			v.bytes[at + i] = static_cast<u8>(x >> (8 * i));
	};
	put(0, version, 4);
	v.size = 4;
	for (int i = 0; i < entries.n; i++) {
		const ent &e = entries.e[i];
		put(v.size, static_cast<u16>(e.tag), 2);
		put(v.size + 2, e.perm, 2);
		put(v.size + 4, e.id, 4);
		v.size += 8;
	}
	return v;
}

void the_attribute_value_is_little_endian(ktest *t)
{
	const value good = encode(2, {6, {{ACL_USER_OBJ, 6, 0},
				      {ACL_USER, 7, 0x01020304},
				      {ACL_GROUP_OBJ, 4, 7},
				      {ACL_GROUP, 8, 50},
				      {ACL_MASK, 7, 0},
				      {ACL_OTHER, 0, 9}}});
	struct posix_acl *acl = posix_acl_from_xattr(&init_user_ns, good.bytes, good.size);
	KASSERT_EQ(t, IS_ERR_OR_NULL(acl), false);
	/* Permission bits are the validity check's to refuse. */
	KEXPECT_TRUE(t, same(acl, {6,
				   {{ACL_USER_OBJ, 6, 0},
				    {ACL_USER, 7, 0x01020304},
				    {ACL_GROUP_OBJ, 4, 0},
				    {ACL_GROUP, 8, 50},
				    {ACL_MASK, 7, 0},
				    {ACL_OTHER, 0, 0}}}));
	KEXPECT_EQ(t, posix_acl_valid(&init_user_ns, acl), -EINVAL);

	/* Ids of the unnamed entries read back as 0xffffffff. */
	const value back = encode(2, {6, {{ACL_USER_OBJ, 6, NOID},
				      {ACL_USER, 7, 0x01020304},
				      {ACL_GROUP_OBJ, 4, NOID},
				      {ACL_GROUP, 8, 50},
				      {ACL_MASK, 7, NOID},
				      {ACL_OTHER, 0, NOID}}});
	u8 buf[sizeof(back.bytes) + 4];
	KEXPECT_EQ(t, posix_acl_to_xattr(&init_user_ns, acl, nullptr, 0), 52);
	KEXPECT_EQ(t, posix_acl_to_xattr(&init_user_ns, acl, buf, 51), -ERANGE);
	KEXPECT_EQ(t, posix_acl_to_xattr(&init_user_ns, acl, buf, sizeof(buf)), 52);
	KEXPECT_MEMEQ(t, buf, back.bytes, 52);
	posix_acl_release(acl);

	static const struct {
		const char *what;
		u32 version;
		ent first;
		size_t cut; /* bytes dropped from the end */
		long want;
	} bad[] = {
		{"version 1", 1, {ACL_USER_OBJ, 6, 0}, 0, -EOPNOTSUPP},
		{"13 bytes", 2, {ACL_USER_OBJ, 6, 0}, 7, -EINVAL},
		{"3 bytes", 2, {ACL_USER_OBJ, 6, 0}, 17, -EINVAL},
		{"tag 0x03", 2, {0x03, 6, 0}, 0, -EINVAL},
		{"a named user without a mapping", 2, {ACL_USER, 6, NOID}, 0, -EINVAL},
		{"a named group without a mapping", 2, {ACL_GROUP, 6, NOID}, 0, -EINVAL},
	};
	for (const auto &c : bad) {
		const value v = encode(c.version, {2, {c.first, c.first}});
		struct posix_acl *got = posix_acl_from_xattr(&init_user_ns, v.bytes, v.size - c.cut);
		if (!IS_ERR(got) || PTR_ERR(got) != c.want) {
			ktest_fail(t, __FILE__, __LINE__, "%s: got %ld, want %ld", c.what, PTR_ERR(got), c.want);
			if (!IS_ERR(got))
				posix_acl_release(got);
		}
	}
	KEXPECT_EQ(t, PTR_ERR(posix_acl_from_xattr(&init_user_ns, nullptr, 12)), -EINVAL);
	/* The header alone: no entries, no ACL. */
	const value empty = encode(2, {0, {}});
	KEXPECT_EQ(t, posix_acl_from_xattr(&init_user_ns, empty.bytes, empty.size), nullptr);
}

void the_calls_set_read_and_remove(ktest *t)
{
	vfs_fixture::fs f = {};
	KASSERT_EQ(t, vfs_fixture::mount(&f), true);
	f.sb->s_flags |= SB_POSIXACL;
	struct dentry *file = acl_node(&f, "file", S_IFREG | 0644);
	struct dentry *dir = acl_node(&f, "dir", S_IFDIR | 0755);
	KASSERT_NE(t, file, nullptr);
	KASSERT_NE(t, dir, nullptr);
	struct inode *inode = d_inode(file);
	u8 buf[64];

	const value named = encode(
		2, {5, {{ACL_USER_OBJ, 6, 0}, {ACL_USER, 6, 300}, {ACL_GROUP_OBJ, 4, 0}, {ACL_MASK, 6, 0}, {ACL_OTHER, 0, 0}}});
	const value named_back = encode(
		2, {5, {{ACL_USER_OBJ, 6, NOID}, {ACL_USER, 6, 300}, {ACL_GROUP_OBJ, 4, NOID}, {ACL_MASK, 6, NOID}, {ACL_OTHER, 0, NOID}}});
	const value plain = encode(2, {3, {{ACL_USER_OBJ, 7, 0}, {ACL_GROUP_OBJ, 5, 0}, {ACL_OTHER, 1, 0}}});
	const value bad_perm = encode(2, {3, {{ACL_USER_OBJ, 8, 0}, {ACL_GROUP_OBJ, 4, 0}, {ACL_OTHER, 0, 0}}});
	const value header = encode(2, {0, {}});

	KEXPECT_EQ(t, do_get_acl(&nop_mnt_idmap, file, XATTR_NAME_POSIX_ACL_ACCESS, buf, sizeof(buf)),
		   static_cast<ssize_t>(-ENODATA));
	KEXPECT_EQ(t, do_set_acl(&nop_mnt_idmap, file, XATTR_NAME_POSIX_ACL_ACCESS, named.bytes, named.size), 0);
	/* The mask is the group class of the mode. */
	KEXPECT_EQ(t, inode->i_mode, static_cast<umode_t>(S_IFREG | 0660));
	KEXPECT_EQ(t, do_get_acl(&nop_mnt_idmap, file, XATTR_NAME_POSIX_ACL_ACCESS, nullptr, 0),
		   static_cast<ssize_t>(named.size));
	KEXPECT_EQ(t, do_get_acl(&nop_mnt_idmap, file, XATTR_NAME_POSIX_ACL_ACCESS, buf, named.size - 1),
		   static_cast<ssize_t>(-ERANGE));
	KEXPECT_EQ(t, do_get_acl(&nop_mnt_idmap, file, XATTR_NAME_POSIX_ACL_ACCESS, buf, sizeof(buf)),
		   static_cast<ssize_t>(named.size));
	KEXPECT_MEMEQ(t, buf, named_back.bytes, named.size);

	/* The stored names are listed; a slot not read yet counts as present,
	 * so read the default one first. */
	KEXPECT_EQ(t, do_get_acl(&nop_mnt_idmap, file, XATTR_NAME_POSIX_ACL_DEFAULT, buf, sizeof(buf)),
		   static_cast<ssize_t>(-ENODATA));
	char *cursor = reinterpret_cast<char *>(buf);
	ssize_t left = sizeof(buf);
	KEXPECT_EQ(t, posix_acl_listxattr(inode, &cursor, &left), 0);
	KEXPECT_EQ(t, left, static_cast<ssize_t>(sizeof(buf) - sizeof(XATTR_NAME_POSIX_ACL_ACCESS)));
	KEXPECT_STREQ(t, reinterpret_cast<char *>(buf), XATTR_NAME_POSIX_ACL_ACCESS);

	static const struct {
		const char *what;
		struct dentry **d;
		const char *name;
		const value *v; /* null: size 0 */
		uid_t uid;
		int want;
	} cases[] = {
		{"not an ACL name", &file, "system.posix_acl", &plain, 0, -EINVAL},
		{"a caller who is not the owner", &file, XATTR_NAME_POSIX_ACL_ACCESS, &plain, 1000, -EPERM},
		{"permission bit 0x8", &file, XATTR_NAME_POSIX_ACL_ACCESS, &bad_perm, 0, -EINVAL},
		{"a default ACL on a file", &file, XATTR_NAME_POSIX_ACL_DEFAULT, &plain, 0, -EACCES},
		{"removing a file's default ACL", &file, XATTR_NAME_POSIX_ACL_DEFAULT, nullptr, 0, 0},
		{"a default ACL on a directory", &dir, XATTR_NAME_POSIX_ACL_DEFAULT, &plain, 0, 0},
		{"the header alone removes", &file, XATTR_NAME_POSIX_ACL_ACCESS, &header, 0, 0},
	};
	for (const auto &c : cases) {
		const struct cred *saved = vfs_fixture::act_as(c.uid, c.uid, 0);
		KASSERT_NE(t, saved, nullptr);
		int got = do_set_acl(&nop_mnt_idmap, *c.d, c.name, c.v ? c.v->bytes : nullptr, c.v ? c.v->size : 0);
		revert_creds(saved);
		if (got != c.want)
			ktest_fail(t, __FILE__, __LINE__, "%s: got %d, want %d", c.what, got, c.want);
	}
	KEXPECT_EQ(t, do_get_acl(&nop_mnt_idmap, file, XATTR_NAME_POSIX_ACL_ACCESS, buf, sizeof(buf)),
		   static_cast<ssize_t>(-ENODATA));
	KEXPECT_EQ(t, do_get_acl(&nop_mnt_idmap, dir, XATTR_NAME_POSIX_ACL_DEFAULT, buf, sizeof(buf)),
		   static_cast<ssize_t>(plain.size));

	/* An ACL that says no more than a mode sets the mode and is not kept. */
	KEXPECT_EQ(t, do_set_acl(&nop_mnt_idmap, file, XATTR_NAME_POSIX_ACL_ACCESS, plain.bytes, plain.size), 0);
	KEXPECT_EQ(t, inode->i_mode, static_cast<umode_t>(S_IFREG | 0751));
	KEXPECT_EQ(t, inode->i_acl, nullptr);
	/* The set-group-ID bit goes for a caller outside the group. */
	inode->i_mode |= S_ISGID;
	inode->i_gid = KGIDT_INIT(200);
	const struct cred *saved = vfs_fixture::act_as(0, 0, CAP_FOWNER);
	KASSERT_NE(t, saved, nullptr);
	KEXPECT_EQ(t, do_set_acl(&nop_mnt_idmap, file, XATTR_NAME_POSIX_ACL_ACCESS, named.bytes, named.size), 0);
	revert_creds(saved);
	KEXPECT_EQ(t, inode->i_mode, static_cast<umode_t>(S_IFREG | 0660));
	KEXPECT_EQ(t, vfs_remove_acl(&nop_mnt_idmap, file, XATTR_NAME_POSIX_ACL_ACCESS), 0);
	KEXPECT_EQ(t, inode->i_acl, nullptr);

	/* ACLs off. */
	f.sb->s_flags &= ~SB_POSIXACL;
	KEXPECT_EQ(t, do_set_acl(&nop_mnt_idmap, file, XATTR_NAME_POSIX_ACL_ACCESS, plain.bytes, plain.size),
		   -EOPNOTSUPP);
	KEXPECT_EQ(t, do_get_acl(&nop_mnt_idmap, file, XATTR_NAME_POSIX_ACL_ACCESS, buf, sizeof(buf)),
		   static_cast<ssize_t>(-EOPNOTSUPP));
	cursor = reinterpret_cast<char *>(buf);
	left = sizeof(buf);
	KEXPECT_EQ(t, posix_acl_listxattr(d_inode(dir), &cursor, &left), 0);
	KEXPECT_EQ(t, left, static_cast<ssize_t>(sizeof(buf)));
	dput(file);
	dput(dir);
	KEXPECT_EQ(t, vfs_fixture::unmount(&f), 0);
}

const ktest_case cases[] = {
	KTEST_CASE(validity_follows_the_entry_order),
	KTEST_CASE(the_mode_an_acl_implies),
	KTEST_CASE(evaluation_decides_by_the_first_matching_class),
	KTEST_CASE(the_permission_check_consults_the_access_acl),
	KTEST_CASE(creation_masks_the_inherited_acl),
	KTEST_CASE(masking_and_chmod_need_a_group_class),
	KTEST_CASE(chmod_rewrites_a_copy_of_the_access_acl),
	KTEST_CASE(the_cache_asks_the_file_system_once),
	KTEST_CASE(the_attribute_value_is_little_endian),
	KTEST_CASE(the_calls_set_read_and_remove),
	{},
};

} // namespace

KTEST_SUITE(posix_acl, KTEST_LATE, cases);
