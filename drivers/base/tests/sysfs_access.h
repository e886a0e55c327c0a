/* Test access to sysfs files as user space has it: through a mount of
 * sysfs, an open, one read or write and a close. Paths are relative to
 * the sysfs root. */
#pragma once

#include <vorix/cred.h>
#include <vorix/dcache.h>
#include <vorix/fs.h>
#include <vorix/gfp.h>
#include <vorix/mm.h>
#include <vorix/mount.h>
#include <vorix/namei.h>
#include <vorix/path.h>
#include <vorix/string.h>
#include <uapi/vorix/fcntl.h>

namespace sysfs_access {

/* A kernel-internal mount of sysfs for as long as the caller needs it. */
struct sysfs_mount {
	struct vfsmount *m = nullptr;

	sysfs_mount()
	{
		struct file_system_type *type = get_fs_type("sysfs");

		if (!type)
			return;
		m = vfs_kern_mount(type, SB_KERNMOUNT, "sysfs", nullptr);
		put_filesystem(type);
		if (IS_ERR(m))
			m = nullptr;
	}
	~sysfs_mount()
	{
		if (m)
			kern_unmount(m);
	}
	sysfs_mount(const sysfs_mount &) = delete;
	sysfs_mount &operator=(const sysfs_mount &) = delete;

	int lookup(const char *path, unsigned int flags, struct path *p)
	{
		return m ? vfs_path_lookup(m->mnt_root, m, path, flags, p) : -ENODEV;
	}
};

inline bool sysfs_exists(const char *path)
{
	sysfs_mount sm;
	struct path p;

	if (sm.lookup(path, 0, &p))
		return false;
	path_put(&p);
	return true;
}

/* The page a read lands in. */
struct page_buf {
	char *p;
	page_buf() : p(reinterpret_cast<char *>(__get_free_page(GFP_KERNEL))) {}
	~page_buf() { free_page(reinterpret_cast<unsigned long>(p)); }
};

/* Opens the file, runs io on it, closes it (its release included). */
template <typename F>
ssize_t with_open_file(const char *path, int flags, F &&io)
{
	sysfs_mount sm;
	struct path p;
	int err = sm.lookup(path, LOOKUP_FOLLOW, &p);

	if (err)
		return err;
	struct file *f = dentry_open(&p, flags, current_cred());
	path_put(&p);
	if (IS_ERR(f))
		return PTR_ERR(f);
	ssize_t n = io(f);
	/* The suites run on the start-up task, whose deferred closes would
	 * wait for a return to user space that never comes. */
	__fput_sync(f);
	return n;
}

/* The bytes one read from the start gives (NUL-terminated), or an error. */
inline ssize_t sysfs_read(const char *path, page_buf &buf)
{
	memset(buf.p, 0, PAGE_SIZE);
	return with_open_file(path, O_RDONLY, [&](struct file *f) {
		loff_t pos = 0;
		return kernel_read(f, buf.p, PAGE_SIZE - 1, &pos);
	});
}

inline ssize_t sysfs_write(const char *path, const char *text)
{
	return with_open_file(path, O_WRONLY, [&](struct file *f) {
		loff_t pos = 0;
		return kernel_write(f, text, strlen(text), &pos);
	});
}

} // namespace sysfs_access
