/*
 * The file-system type registry: every file system registers one
 * file_system_type under a unique name; mount requests find it by name.
 */
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/printk.h>
#include <vorix/rcupdate.h>
#include <vorix/rwlock.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/uaccess.h>

#include "internal.h"

/* The longest type name the sysfs call copies in, with its terminator. */
static constexpr long FS_NAME_COPY_MAX = 4096;

static DEFINE_RWLOCK(file_systems_lock);
/* Registration order; new types go at the tail. */
static struct file_system_type *file_systems GUARDED_BY(file_systems_lock);

/* The link pointing at the type named by the first len bytes of name, or
 * the empty link at the tail. */
static struct file_system_type **find_filesystem(const char *name, size_t len) REQUIRES_SHARED(file_systems_lock)
{
	struct file_system_type **p;

	for (p = &file_systems; *p; p = &(*p)->next) {
		if (strncmp((*p)->name, name, len) == 0 && !(*p)->name[len])
			break;
	}
	return p;
}

/* CALL SITE: loadable modules; until they exist every type is built in
 * and its module reference always succeeds. */
static bool fs_module_get(struct file_system_type *fs) { return true; }
static void fs_module_put(struct file_system_type *fs) {}

extern "C" {

struct file_system_type *get_filesystem(struct file_system_type *fs)
{
	fs_module_get(fs);
	return fs;
}

void put_filesystem(struct file_system_type *fs) { fs_module_put(fs); }

int register_filesystem(struct file_system_type *fs)
{
	BUG_ON(strchr(fs->name, '.'));
	if (fs->next)
		return -EBUSY;
	write_lock_guard guard(&file_systems_lock);
	struct file_system_type **p = find_filesystem(fs->name, strlen(fs->name));

	if (*p)
		return -EBUSY;
	*p = fs;
	return 0;
}

int unregister_filesystem(struct file_system_type *fs)
{
	struct file_system_type **tmp;

	write_lock(&file_systems_lock);
	for (tmp = &file_systems; *tmp; tmp = &(*tmp)->next) {
		if (*tmp == fs) {
			*tmp = fs->next;
			fs->next = nullptr;
			write_unlock(&file_systems_lock);
			synchronize_rcu();
			return 0;
		}
	}
	write_unlock(&file_systems_lock);
	return -EINVAL;
}

int list_bdev_fs_names(char *buf, size_t size)
{
	int count = 0;

	read_lock_guard guard(&file_systems_lock);
	for (struct file_system_type *p = file_systems; p; p = p->next) {
		if (!(p->fs_flags & FS_REQUIRES_DEV))
			continue;
		size_t len = strlen(p->name) + 1;

		if (len > size) {
			pr_warn("%s: truncating file system list\n", __func__);
			break;
		}
		memcpy(buf, p->name, len);
		buf += len;
		size -= len;
		count++;
	}
	return count;
}

} // extern "C"

static struct file_system_type *__get_fs_type(const char *name, size_t len)
{
	read_lock_guard guard(&file_systems_lock);
	struct file_system_type *fs = *find_filesystem(name, len);

	if (fs && !fs_module_get(fs))
		fs = nullptr;
	return fs;
}

/* CALL SITE: module requests "fs-%.*s"; until the loader exists a request
 * fails and an unknown type stays unknown. */
static int request_fs_module(const char *name, size_t len) { return -ENOENT; }

extern "C" struct file_system_type *get_fs_type(const char *name)
{
	const char *dot = strchr(name, '.');
	size_t len = dot ? static_cast<size_t>(dot - name) : strlen(name);
	struct file_system_type *fs = __get_fs_type(name, len);

	if (!fs && request_fs_module(name, len) == 0) {
		fs = __get_fs_type(name, len);
		if (!fs)
			pr_warn_once("request_module fs-%.*s succeeded, but still no fs?\n", static_cast<int>(len), name);
	}
	if (dot && fs && !(fs->fs_flags & FS_HAS_SUBTYPE)) {
		put_filesystem(fs);
		fs = nullptr;
	}
	return fs;
}

/* The "%s\t%s\n" lines of /proc/filesystems, written into buf; the length
 * the whole text needs. */
size_t filesystems_show(char *buf, size_t size)
{
	size_t len = 0;

	read_lock_guard guard(&file_systems_lock);
	for (struct file_system_type *p = file_systems; p; p = p->next) {
		int n = snprintf(buf ? buf + len : nullptr, len < size ? size - len : 0, "%s\t%s\n",
				 (p->fs_flags & FS_REQUIRES_DEV) ? "" : "nodev", p->name);
		len += static_cast<size_t>(n);
	}
	return len;
}

/* The old sysfs system call (4135): 1 finds a type's position by name, 2
 * copies the name at a position out, 3 counts the types. */
extern "C" long sys_sysfs(int option, unsigned long arg1, unsigned long arg2)
{
	switch (option) {
	case 1: {
		char *name = strndup_user(reinterpret_cast<const char __user *>(arg1), FS_NAME_COPY_MAX);

		if (IS_ERR(name))
			return PTR_ERR(name);
		int idx = 0;
		int err = -EINVAL;
		{
			read_lock_guard guard(&file_systems_lock);
			for (struct file_system_type *p = file_systems; p; p = p->next, idx++) {
				if (strcmp(p->name, name) == 0) {
					err = idx;
					break;
				}
			}
		}
		kfree(name);
		return err;
	}
	case 2: {
		struct file_system_type *p;
		unsigned long index = arg1;

		{
			read_lock_guard guard(&file_systems_lock);
			for (p = file_systems; p && index; p = p->next)
				index--;
			if (p && !fs_module_get(p))
				p = nullptr;
		}
		if (!p)
			return -EINVAL;
		int res = copy_to_user(reinterpret_cast<char __user *>(arg2), p->name, strlen(p->name) + 1) ? -EFAULT
														: 0;
		put_filesystem(p);
		return res;
	}
	case 3: {
		int n = 0;

		read_lock_guard guard(&file_systems_lock);
		for (struct file_system_type *p = file_systems; p; p = p->next)
			n++;
		return n;
	}
	default:
		return -EINVAL;
	}
}
