/*
 * Extended attributes: the in-memory store, name resolution, the name
 * spaces' permission rules, and the generic calls on inodes of the VFS
 * fixture, whose super block is given a table of test handlers over a
 * store.
 */
#include <vorix/capability.h>
#include <vorix/cred.h>
#include <vorix/dcache.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/ktest.h>
#include <vorix/mount.h>
#include <vorix/namei.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/task_work.h>
#include <vorix/xattr.h>
#include <uapi/vorix/stat.h>

#include "user_fixture.h"
#include "vfs_fixture.h"

extern "C" {
long sys_setxattr(const char __user *pathname, const char __user *name, const void __user *value, size_t size,
		  int flags);
long sys_getxattr(const char __user *pathname, const char __user *name, void __user *value, size_t size);
long sys_listxattr(const char __user *pathname, char __user *list, size_t size);
long sys_removexattr(const char __user *pathname, const char __user *name);
}

namespace {

/* Joins a list of zero-terminated names with spaces, for comparing. */
void list_text(const char *list, ssize_t len, char *out, size_t size)
{
	size_t n = 0;

	for (ssize_t i = 0; i < len && n + 1 < size; i++)
		out[n++] = list[i] ? list[i] : ' ';
	out[n] = '\0';
}

void store_sets_gets_replaces_and_removes(ktest *t)
{
	struct simple_xattrs xs;
	simple_xattrs_init(&xs);
	char buf[16];

	static const struct {
		const char *what;
		const char *name;
		const char *value; /* null removes */
		int flags;
		int err;
	} steps[] = {
		{"plain set creates", "user.a", "one", 0, 0},
		{"create-only on an existing name", "user.a", "two", XATTR_CREATE, -EEXIST},
		{"replace-only on a missing name", "user.b", "x", XATTR_REPLACE, -ENODATA},
		{"replace", "user.a", "three", XATTR_REPLACE, 0},
		{"create-only on a new name", "user.b", "", XATTR_CREATE, 0},
		{"removing a missing name", "user.c", nullptr, 0, 0},
		{"replace-only removal of a missing name", "user.c", nullptr, XATTR_REPLACE, -ENODATA},
	};
	for (const auto &s : steps) {
		struct simple_xattr *old = simple_xattr_set(&xs, s.name, s.value, s.value ? strlen(s.value) : 0, s.flags);
		int err = IS_ERR(old) ? static_cast<int>(PTR_ERR(old)) : 0;
		if (err != s.err)
			ktest_fail(t, __FILE__, __LINE__, "%s: got %d, want %d", s.what, err, s.err);
		if (!IS_ERR(old))
			simple_xattr_free(old);
	}
	/* A failed step changed nothing. */
	KEXPECT_EQ(t, simple_xattr_get(&xs, "user.a", buf, sizeof(buf)), 5);
	KEXPECT_EQ(t, memcmp(buf, "three", 5), 0);
	KEXPECT_EQ(t, simple_xattr_get(&xs, "user.b", buf, sizeof(buf)), 0);
	/* Without a buffer, only the length; too small a buffer: ERANGE. */
	KEXPECT_EQ(t, simple_xattr_get(&xs, "user.a", nullptr, 0), 5);
	KEXPECT_EQ(t, simple_xattr_get(&xs, "user.a", buf, 4), -ERANGE);
	KEXPECT_EQ(t, simple_xattr_get(&xs, "user.c", buf, sizeof(buf)), -ENODATA);

	/* Removal hands the old record back. */
	struct simple_xattr *old = simple_xattr_set(&xs, "user.a", nullptr, 0, XATTR_REPLACE);
	KASSERT_EQ(t, IS_ERR_OR_NULL(old), false);
	KEXPECT_EQ(t, old->size, 5u);
	simple_xattr_free(old);
	KEXPECT_EQ(t, simple_xattr_get(&xs, "user.a", buf, sizeof(buf)), -ENODATA);

	size_t freed = 99;
	simple_xattrs_free(&xs, &freed);
	/* "user.b": 40 + 0 + 6. */
	KEXPECT_EQ(t, freed, 46u);
	KEXPECT_EQ(t, rb_first(&xs.rb_root), nullptr);
}

void store_lists_from_highest_to_lowest_and_hides_trusted(ktest *t)
{
	struct simple_xattrs xs;
	simple_xattrs_init(&xs);
	static const char *const names[] = {"user.b", "trusted.t", "user.a", "security.s", "user.c"};
	for (const char *n : names) {
		struct simple_xattr *old = simple_xattr_set(&xs, n, "v", 1, 0);
		KEXPECT_EQ(t, old, nullptr);
	}
	/* An inode whose super block keeps no ACLs: no ACL names first. */
	vfs_fixture::fs f = {};
	KASSERT_EQ(t, vfs_fixture::mount(&f), true);
	struct inode *inode = d_inode(f.root);
	char list[128], text[128];

	ssize_t len = simple_xattr_list(inode, &xs, nullptr, 0);
	KEXPECT_EQ(t, len, 42);
	KEXPECT_EQ(t, simple_xattr_list(inode, &xs, list, static_cast<size_t>(len)), len);
	list_text(list, len, text, sizeof(text));
	KEXPECT_STREQ(t, text, "user.c user.b user.a trusted.t security.s ");
	KEXPECT_EQ(t, simple_xattr_list(inode, &xs, list, static_cast<size_t>(len) - 1), -ERANGE);

	const struct cred *saved = vfs_fixture::act_as(1000, 1000, 0);
	KASSERT_NE(t, saved, nullptr);
	len = simple_xattr_list(inode, &xs, list, sizeof(list));
	revert_creds(saved);
	list_text(list, len, text, sizeof(text));
	KEXPECT_STREQ(t, text, "user.c user.b user.a security.s ");
	simple_xattrs_free(&xs, nullptr);
	KEXPECT_EQ(t, vfs_fixture::unmount(&f), 0);
}

/* ---- a file system's handlers ---- */

struct simple_xattrs test_store;

int store_get(const struct xattr_handler *handler, struct dentry *, struct inode *, const char *name, void *buffer,
	      size_t size)
{
	return simple_xattr_get(&test_store, xattr_full_name(handler, name), buffer, size);
}

int store_set(const struct xattr_handler *handler, struct mnt_idmap *, struct dentry *, struct inode *,
	      const char *name, const void *value, size_t size, int flags)
{
	struct simple_xattr *old = simple_xattr_set(&test_store, xattr_full_name(handler, name), value, size, flags);

	if (IS_ERR(old))
		return static_cast<int>(PTR_ERR(old));
	simple_xattr_free(old);
	return 0;
}

const struct xattr_handler user_handler = {.prefix = XATTR_USER_PREFIX, .get = store_get, .set = store_set};
const struct xattr_handler trusted_handler = {.prefix = XATTR_TRUSTED_PREFIX, .get = store_get, .set = store_set};
/* An exact name, readable only. */
const struct xattr_handler exact_handler = {.name = "system.exact", .get = store_get};
const struct xattr_handler *const test_handlers[] = {&user_handler, &exact_handler, &trusted_handler, nullptr};

void names_resolve_to_their_handler(ktest *t)
{
	vfs_fixture::fs f = {};
	KASSERT_EQ(t, vfs_fixture::mount(&f), true);
	struct inode *inode = d_inode(f.root);
	const char *name = "user.x";
	/* No handlers, no attributes. */
	KEXPECT_EQ(t, PTR_ERR(xattr_resolve_name(inode, &name)), -EOPNOTSUPP);
	KEXPECT_EQ(t, xattr_supports_user_prefix(inode), -EOPNOTSUPP);

	f.sb->s_xattr = test_handlers;
	inode->i_opflags |= OPFLAG_XATTR;
	static const struct {
		const char *name;
		const struct xattr_handler *handler;
		const char *rest;
		long err;
	} cases[] = {
		{"user.x", &user_handler, "x", 0},
		{"trusted.long.name", &trusted_handler, "long.name", 0},
		{"system.exact", &exact_handler, "", 0},
		/* A bare prefix names nothing. */
		{"user.", nullptr, nullptr, -EINVAL},
		/* More after an exact name is no match for it. */
		{"system.exactly", nullptr, nullptr, -EOPNOTSUPP},
		{"security.x", nullptr, nullptr, -EOPNOTSUPP},
		{"user", nullptr, nullptr, -EOPNOTSUPP},
	};
	for (const auto &c : cases) {
		const char *n = c.name;
		const struct xattr_handler *h = xattr_resolve_name(inode, &n);
		if (c.err) {
			if (PTR_ERR(h) != c.err)
				ktest_fail(t, __FILE__, __LINE__, "%s: got %ld, want %ld", c.name, PTR_ERR(h), c.err);
			continue;
		}
		if (h != c.handler || strcmp(n, c.rest))
			ktest_fail(t, __FILE__, __LINE__, "%s: wrong handler or rest \"%s\"", c.name, n);
		else
			KEXPECT_STREQ(t, xattr_full_name(h, n), c.name);
	}
	KEXPECT_EQ(t, xattr_supports_user_prefix(inode), 0);
	f.sb->s_xattr = nullptr;
	KEXPECT_EQ(t, vfs_fixture::unmount(&f), 0);
}

/* A node of the given mode in the fixture's root, with attributes. */
struct dentry *make_node(vfs_fixture::fs *f, const char *name, umode_t mode)
{
	struct dentry *d = vfs_fixture::add_child(f, f->root, name, mode);

	if (d)
		d_inode(d)->i_opflags |= OPFLAG_XATTR;
	return d;
}

void name_spaces_guard_reading_and_writing(ktest *t)
{
	vfs_fixture::fs f = {};
	KASSERT_EQ(t, vfs_fixture::mount(&f), true);
	struct dentry *reg = make_node(&f, "reg", S_IFREG | 0600);
	struct dentry *chr = make_node(&f, "chr", S_IFCHR | 0666);
	struct dentry *sticky = make_node(&f, "sticky", S_IFDIR | 01777);
	struct dentry *imm = make_node(&f, "imm", S_IFREG | 0666);
	if (!reg || !chr || !sticky || !imm) {
		ktest_fail(t, __FILE__, __LINE__, "no test nodes");
	} else {
		d_inode(imm)->i_flags |= IFLAG_IMMUTABLE;
		static const struct {
			const char *what;
			struct dentry **d;
			const char *name;
			int mask;
			int cap; /* the caller's only capability (0: none) */
			uid_t uid;
			int want;
		} cases[] = {
			{"owner writes user.", &reg, "user.a", MAY_WRITE, 0, 0, 0},
			{"others may not read a 0600 file", &reg, "user.a", MAY_READ, 0, 1000, -EACCES},
			{"user. on a device: reading", &chr, "user.a", MAY_READ, 0, 0, -ENODATA},
			{"user. on a device: writing", &chr, "user.a", MAY_WRITE, 0, 0, -EPERM},
			{"trusted. without the capability: reading", &reg, "trusted.a", MAY_READ, 0, 0, -ENODATA},
			{"trusted. without the capability: writing", &reg, "trusted.a", MAY_WRITE, 0, 0, -EPERM},
			{"trusted. with it", &reg, "trusted.a", MAY_WRITE, CAP_SYS_ADMIN, 1000, 0},
			{"security. is the modules'", &reg, "security.a", MAY_WRITE, 0, 1000, 0},
			{"system. is the handlers'", &reg, "system.a", MAY_WRITE, 0, 1000, 0},
			{"a sticky directory of another owner", &sticky, "user.a", MAY_WRITE, 0, 1000, -EPERM},
			{"a sticky directory, read", &sticky, "user.a", MAY_READ, 0, 1000, 0},
			{"an immutable inode", &imm, "user.a", MAY_WRITE, CAP_SYS_ADMIN, 0, -EPERM},
			{"an immutable inode, even security.", &imm, "security.a", MAY_WRITE, CAP_SYS_ADMIN, 0, -EPERM},
		};
		for (const auto &c : cases) {
			const struct cred *saved = vfs_fixture::act_as(c.uid, c.uid, c.cap);
			if (!saved) {
				ktest_fail(t, __FILE__, __LINE__, "no credentials");
				break;
			}
			int got = xattr_permission(&nop_mnt_idmap, d_inode(*c.d), c.name, c.mask);
			revert_creds(saved);
			if (got != c.want)
				ktest_fail(t, __FILE__, __LINE__, "%s: got %d, want %d", c.what, got, c.want);
		}
		d_inode(imm)->i_flags &= ~IFLAG_IMMUTABLE;
	}
	struct dentry *const made[] = {reg, chr, sticky, imm};
	for (struct dentry *d : made) {
		if (d)
			dput(d);
	}
	KEXPECT_EQ(t, vfs_fixture::unmount(&f), 0);
}

void generic_calls_go_through_the_handlers(ktest *t)
{
	vfs_fixture::fs f = {};
	KASSERT_EQ(t, vfs_fixture::mount(&f), true);
	f.sb->s_xattr = test_handlers;
	simple_xattrs_init(&test_store);
	struct dentry *d = make_node(&f, "f", S_IFREG | 0644);
	char buf[32];

	if (!d) {
		ktest_fail(t, __FILE__, __LINE__, "no test file");
	} else {
		/* An empty value is stored, not taken as a removal. */
		KEXPECT_EQ(t, vfs_setxattr(&nop_mnt_idmap, d, "user.empty", nullptr, 0, 0), 0);
		KEXPECT_EQ(t, vfs_getxattr(&nop_mnt_idmap, d, "user.empty", buf, sizeof(buf)), 0);
		KEXPECT_EQ(t, vfs_setxattr(&nop_mnt_idmap, d, "user.v", "value", 5, XATTR_CREATE), 0);
		KEXPECT_EQ(t, vfs_getxattr(&nop_mnt_idmap, d, "user.v", nullptr, 0), 5);
		KEXPECT_EQ(t, vfs_getxattr(&nop_mnt_idmap, d, "user.v", buf, 2), -ERANGE);
		KEXPECT_EQ(t, vfs_setxattr(&nop_mnt_idmap, d, "user.", "x", 1, 0), -EINVAL);
		/* A handler without set; a name no handler serves. */
		KEXPECT_EQ(t, vfs_setxattr(&nop_mnt_idmap, d, "system.exact", "x", 1, 0), -EOPNOTSUPP);
		KEXPECT_EQ(t, vfs_getxattr(&nop_mnt_idmap, d, "other.x", buf, sizeof(buf)), -EOPNOTSUPP);
		/* The ACL names never reach a handler this way. */
		KEXPECT_EQ(t, __vfs_setxattr(&nop_mnt_idmap, d, d_inode(d), XATTR_NAME_POSIX_ACL_ACCESS, "x", 1, 0),
			   -EOPNOTSUPP);
		KEXPECT_EQ(t, vfs_removexattr(&nop_mnt_idmap, d, "user.v"), 0);
		KEXPECT_EQ(t, vfs_removexattr(&nop_mnt_idmap, d, "user.v"), -ENODATA);
		KEXPECT_EQ(t, vfs_getxattr(&nop_mnt_idmap, d, "user.v", buf, sizeof(buf)), -ENODATA);
		/* No listxattr of its own: the security modules' names, none. */
		KEXPECT_EQ(t, vfs_listxattr(d, buf, sizeof(buf)), 0);

		/* The grown buffer of the capability module's read. */
		KEXPECT_EQ(t, vfs_setxattr(&nop_mnt_idmap, d, "user.long", "0123456789", 10, 0), 0);
		char *value = nullptr;
		KEXPECT_EQ(t, vfs_getxattr_alloc(&nop_mnt_idmap, d, "user.long", &value, 0, GFP_KERNEL), 10);
		if (value)
			KEXPECT_EQ(t, memcmp(value, "0123456789", 11), 0);
		kfree(value);
		dput(d);
	}
	simple_xattrs_free(&test_store, nullptr);
	f.sb->s_xattr = nullptr;
	KEXPECT_EQ(t, vfs_fixture::unmount(&f), 0);
}

/* Puts a string into the user pages at off. */
char __user *put_user_string(unsigned long off, const char *str, size_t len)
{
	char __user *at = user_fixture::uaddr(off);

	return copy_to_user(at, str, len) ? nullptr : at;
}

void system_calls_check_flags_names_and_sizes_first(ktest *t)
{
	user_fixture::with_user_memory(t, [t] {
		char name[260];
		memcpy(name, "user.", 5);
		memset(name + 5, 'n', sizeof(name) - 5);
		name[255] = '\0';
		char __user *root = put_user_string(0, "/", 2);
		char __user *good = put_user_string(64, "user.a", 7);
		char __user *empty = put_user_string(128, "", 1);
		char __user *n255 = put_user_string(256, name, 256);
		name[255] = 'n';
		name[256] = '\0';
		char __user *n256 = put_user_string(1024, name, 257);
		char __user *value = user_fixture::uaddr(2048);
		if (!root || !good || !empty || !n255 || !n256) {
			ktest_fail(t, __FILE__, __LINE__, "cannot write the user pages");
			return;
		}
		static const struct {
			const char *what;
			int name; /* index into names */
			size_t size;
			int flags;
			long want;
		} cases[] = {
			{"an unknown flag", 0, 1, 4, -EINVAL},
			{"an empty name", 1, 1, 0, -ERANGE},
			{"a name of 256 bytes", 3, 1, 0, -ERANGE},
			{"a value over 65536 bytes", 0, XATTR_SIZE_MAX + 1, 0, -E2BIG},
			{"a name at a kernel address", 4, 1, 0, -EFAULT},
			/* Past the checks: the initial root keeps no attributes. */
			{"a name of 255 bytes", 2, 1, 0, -EOPNOTSUPP},
			{"an empty value", 0, 0, 0, -EOPNOTSUPP},
		};
		const char __user *names[] = {good, empty, n255, n256,
					      static_cast<const char __user *>(user_fixture::bad_user_ptr())};
		for (const auto &c : cases) {
			long got = sys_setxattr(root, names[c.name], value, c.size, c.flags);
			if (got != c.want)
				ktest_fail(t, __FILE__, __LINE__, "setxattr, %s: got %ld, want %ld", c.what, got, c.want);
		}
		/* A size above the limit is cut to it, not refused. */
		KEXPECT_EQ(t, sys_getxattr(root, good, value, 1000000), static_cast<long>(-EOPNOTSUPP));
		KEXPECT_EQ(t, sys_getxattr(root, n256, value, 16), static_cast<long>(-ERANGE));
		KEXPECT_EQ(t, sys_listxattr(root, value, 16), 0L);
		KEXPECT_EQ(t, sys_removexattr(root, empty), static_cast<long>(-ERANGE));
		KEXPECT_EQ(t, sys_removexattr(root, good), static_cast<long>(-EOPNOTSUPP));
	});
}

const ktest_case cases[] = {
	KTEST_CASE(store_sets_gets_replaces_and_removes),
	KTEST_CASE(store_lists_from_highest_to_lowest_and_hides_trusted),
	KTEST_CASE(names_resolve_to_their_handler),
	KTEST_CASE(name_spaces_guard_reading_and_writing),
	KTEST_CASE(generic_calls_go_through_the_handlers),
	KTEST_CASE(system_calls_check_flags_names_and_sizes_first),
	{},
};

} // namespace

KTEST_SUITE(xattr, KTEST_LATE, cases);
