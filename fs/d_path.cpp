/*
 * Turning a path back into a string. Names are prepended component by
 * component from the end of the caller's buffer while the tree may be
 * renamed and remounted: a lockless pass under the mount and rename
 * sequences first, an exclusive one when either changed meanwhile.
 */
#include <vorix/dcache.h>
#include <vorix/errno.h>
#include <vorix/fs_struct.h>
#include <vorix/mount.h>
#include <vorix/nofault.h>
#include <vorix/rcupdate.h>
#include <vorix/sched.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/uaccess.h>
#include <uapi/vorix/limits.h>

#include <vorix/mnt_namespace.h>

#include "mount.h"

namespace {

/* Text built backwards: buf is its start, len the room still free in
 * front of it, -1 once something did not fit. */
struct prepend_buffer {
	char *buf;
	int len;
};

constexpr prepend_buffer make_buffer(char *start, int size) { return {start + size, size}; }

bool prepend_char(prepend_buffer *p, char c)
{
	if (likely(p->len > 0)) {
		p->len--;
		*--p->buf = c;
		return true;
	}
	p->len = -1;
	return false;
}

/* A name may be freed by a concurrent rename while it is copied: what
 * cannot be read shows as 'x'. */
void copy_name_bytes(char *to, const char *from, int n)
{
	if (copy_from_kernel_nofault(to, from, static_cast<size_t>(n)))
		memset(to, 'x', static_cast<size_t>(n));
}

bool prepend(prepend_buffer *p, const char *str, int namelen)
{
	if (p->len < 0)
		return false;
	if (p->len < namelen) {
		/* Fill what room is left with the name's tail. */
		str += namelen - p->len;
		p->buf -= p->len;
		copy_name_bytes(p->buf, str, p->len);
		p->len = -1;
		return false;
	}
	p->buf -= namelen;
	p->len -= namelen;
	copy_name_bytes(p->buf, str, namelen);
	return true;
}

bool prepend_name(prepend_buffer *p, const struct qstr *name)
{
	const char *dname = reinterpret_cast<const char *>(smp_load_acquire(&name->name));
	u32 dlen = READ_ONCE(name->len);

	return prepend(p, dname, static_cast<int>(dlen)) && prepend_char(p, '/');
}

char *extract_string(prepend_buffer *p)
{
	if (likely(p->len >= 0))
		return p->buf;
	return static_cast<char *>(ERR_PTR(-ENAMETOOLONG));
}

/* Where a walk up the mount tree stopped. */
enum prepend_result {
	REACHED_ROOT = 0,   /* the given root, or the buffer overflowed */
	TREE_TOP = 1,       /* the top of a namespace's tree */
	DETACHED = 2,       /* the top of a detached tree or an anonymous namespace */
	UNREACHABLE = 3,    /* a dentry cut off from its file system's root */
};

int __prepend_path(const struct dentry *dentry, const struct mount *mnt, const struct path *root,
		   prepend_buffer *p)
{
	while (dentry != root->dentry || &mnt->mnt != root->mnt) {
		const struct dentry *parent = READ_ONCE(dentry->d_parent);

		if (dentry == mnt->mnt.mnt_root) {
			struct mount *m = READ_ONCE(mnt->mnt_parent);

			if (likely(mnt != m)) {
				dentry = READ_ONCE(mnt->mnt_mountpoint);
				mnt = m;
				continue;
			}
			const struct mnt_namespace *mnt_ns = READ_ONCE(mnt->mnt_ns);

			if (!IS_ERR_OR_NULL(mnt_ns) && READ_ONCE(mnt_ns->seq) != 0)
				return TREE_TOP;
			return DETACHED;
		}
		if (unlikely(dentry == parent))
			return UNREACHABLE;
		if (!prepend_name(p, &dentry->d_name))
			break;
		dentry = parent;
	}
	return REACHED_ROOT;
}

/* Runs pass reading the sequence lock without locking, and once more as
 * its exclusive reader (which no writer can disturb) when one got in. */
template <typename F> void seqlock_pass(seqlock_t *lock, F &&pass)
{
	unsigned seq = read_seqbegin(lock);

	pass();
	if (!read_seqretry(lock, seq))
		return;
	read_seqlock_excl(lock);
	pass();
	read_sequnlock_excl(lock);
}

/*
 * Prepends path's names up to root (or the top of its tree) and returns
 * where it stopped, consistent with concurrent mounts and renames.
 */
int prepend_path(const struct path *path, const struct path *root, prepend_buffer *p)
{
	prepend_buffer b;
	int error = REACHED_ROOT;

	rcu_read_lock();
	seqlock_pass(&mount_lock, [&] {
		seqlock_pass(&rename_lock, [&] {
			b = *p;
			error = __prepend_path(path->dentry, real_mount(path->mnt), root, &b);
		});
	});
	rcu_read_unlock();

	if (unlikely(error == UNREACHABLE))
		b = *p;
	if (b.len == p->len)
		prepend_char(&b, '/');
	*p = b;
	return error;
}

/* The task's root, consistent with a concurrent set_fs_root. */
void get_fs_root_rcu(struct fs_struct *fs, struct path *root)
{
	unsigned seq;

	do {
		seq = read_seqcount_begin(&fs->seq);
		*root = fs->root;
	} while (read_seqcount_retry(&fs->seq, seq));
}

void get_fs_root_and_pwd_rcu(struct fs_struct *fs, struct path *root, struct path *pwd)
{
	unsigned seq;

	do {
		seq = read_seqcount_begin(&fs->seq);
		*root = fs->root;
		*pwd = fs->pwd;
	} while (read_seqcount_retry(&fs->seq, seq));
}

/* A name that was removed: unhashed, and not a root. */
bool d_removed(const struct dentry *dentry) { return d_unlinked(dentry); }

const char deleted[] = " (deleted)";      /* with its terminator: 11 bytes */
const char slash_deleted[] = "//deleted"; /* with its terminator: 10 bytes */
const char unreachable[] = "(unreachable)";

/* Names within one file system, up to the first dentry that is its own
 * parent. */
char *__dentry_path(const struct dentry *d, prepend_buffer *p)
{
	prepend_buffer b;

	rcu_read_lock();
	seqlock_pass(&rename_lock, [&] {
		const struct dentry *dentry = d;

		b = *p;
		while (!IS_ROOT(dentry)) {
			if (!prepend_name(&b, &dentry->d_name))
				break;
			dentry = dentry->d_parent;
		}
	});
	rcu_read_unlock();
	if (b.len == p->len)
		prepend_char(&b, '/');
	return extract_string(&b);
}

} // namespace

extern "C" {

char *__d_path(const struct path *path, const struct path *root, char *buf, int buflen)
{
	prepend_buffer b = make_buffer(buf, buflen);

	prepend_char(&b, 0);
	if (unlikely(prepend_path(path, root, &b) > REACHED_ROOT))
		return nullptr;
	return extract_string(&b);
}

char *d_absolute_path(const struct path *path, char *buf, int buflen)
{
	struct path root = {};
	prepend_buffer b = make_buffer(buf, buflen);

	prepend_char(&b, 0);
	if (unlikely(prepend_path(path, &root, &b) > TREE_TOP))
		return static_cast<char *>(ERR_PTR(-EINVAL));
	return extract_string(&b);
}

char *d_path(const struct path *path, char *buf, int buflen)
{
	prepend_buffer b = make_buffer(buf, buflen);
	struct path root;

	/* A name the file system makes up itself, unless this is the root the
	 * mount shows. */
	if (path->dentry->d_op && path->dentry->d_op->d_dname &&
	    (!IS_ROOT(path->dentry) || path->dentry != path->mnt->mnt_root))
		return path->dentry->d_op->d_dname(path->dentry, buf, buflen);

	rcu_read_lock();
	get_fs_root_rcu(current->fs, &root);
	if (unlikely(d_removed(path->dentry)))
		prepend(&b, deleted, sizeof(deleted));
	else
		prepend_char(&b, 0);
	/* Outside the caller's root the path runs from the top of its tree. */
	prepend_path(path, &root, &b);
	rcu_read_unlock();

	return extract_string(&b);
}

char *dynamic_dname(char *buffer, int buflen, const char *fmt, ...)
{
	va_list args;
	char temp[64];
	int sz;

	va_start(args, fmt);
	sz = vsnprintf(temp, sizeof(temp), fmt, args) + 1;
	va_end(args);

	if (sz > static_cast<int>(sizeof(temp)) || sz > buflen)
		return static_cast<char *>(ERR_PTR(-ENAMETOOLONG));

	buffer += buflen - sz;
	return static_cast<char *>(memcpy(buffer, temp, static_cast<size_t>(sz)));
}

char *simple_dname(struct dentry *dentry, char *buffer, int buflen)
{
	prepend_buffer b = make_buffer(buffer, buflen);

	prepend(&b, deleted, sizeof(deleted));
	prepend(&b, reinterpret_cast<const char *>(dentry->d_name.name), static_cast<int>(dentry->d_name.len));
	prepend_char(&b, '/');
	return extract_string(&b);
}

char *dentry_path_raw(const struct dentry *dentry, char *buf, int buflen)
{
	prepend_buffer b = make_buffer(buf, buflen);

	prepend_char(&b, 0);
	return __dentry_path(dentry, &b);
}

char *dentry_path(const struct dentry *dentry, char *buf, int buflen)
{
	prepend_buffer b = make_buffer(buf, buflen);

	if (unlikely(d_removed(dentry)))
		prepend(&b, slash_deleted, sizeof(slash_deleted));
	else
		prepend_char(&b, 0);
	return __dentry_path(dentry, &b);
}

long sys_getcwd(char __user *buf, unsigned long size)
{
	char *page = static_cast<char *>(kmem_cache_alloc(names_cachep, GFP_KERNEL));
	struct path pwd, root;
	long error;

	if (!page)
		return -ENOMEM;

	rcu_read_lock();
	get_fs_root_and_pwd_rcu(current->fs, &root, &pwd);

	if (unlikely(d_removed(pwd.dentry))) {
		rcu_read_unlock();
		error = -ENOENT;
		goto out;
	}

	{
		prepend_buffer b = make_buffer(page, PATH_MAX);

		prepend_char(&b, 0);
		if (unlikely(prepend_path(&pwd, &root, &b) > REACHED_ROOT))
			prepend(&b, unreachable, sizeof(unreachable) - 1);
		rcu_read_unlock();

		if (unlikely(b.len < 0)) {
			error = -ENAMETOOLONG;
			goto out;
		}
		unsigned long len = PATH_MAX - static_cast<unsigned long>(b.len);

		if (len > size) {
			error = -ERANGE;
			goto out;
		}
		if (copy_to_user(buf, b.buf, len)) {
			error = -EFAULT;
			goto out;
		}
		error = static_cast<long>(len);
	}
out:
	kmem_cache_free(names_cachep, page);
	return error;
}

} // extern "C"
