/* Test access to sysfs files without the VFS: a file's read and write as
 * an open of it would run them, with the page-sized buffer of the open
 * file. Paths are relative to the sysfs root. */
#pragma once

#include <vorix/gfp.h>
#include <vorix/kernfs.h>
#include <vorix/mm.h>
#include <vorix/string.h>
#include <vorix/sysfs.h>

namespace sysfs_access {

inline bool sysfs_exists(const char *path)
{
	struct kernfs_node *kn = kernfs_walk_and_get(sysfs_root_kn, path);
	kernfs_put(kn);
	return kn != nullptr;
}

/* The page an open file reads into. */
struct page_buf {
	char *p;
	page_buf() : p(reinterpret_cast<char *>(__get_free_page(GFP_KERNEL))) {}
	~page_buf() { free_page(reinterpret_cast<unsigned long>(p)); }
};

/* The bytes read into buf (NUL-terminated), or an error. */
inline ssize_t sysfs_read(const char *path, page_buf &buf)
{
	struct kernfs_node *kn = kernfs_walk_and_get(sysfs_root_kn, path);
	if (!kn)
		return -ENOENT;
	struct kernfs_open_file of = {};
	of.kn = kn;
	of.prealloc_buf = buf.p;
	memset(buf.p, 0, PAGE_SIZE);
	ssize_t n = kn->attr.ops->read ? kn->attr.ops->read(&of, buf.p, PAGE_SIZE, 0) : -EIO;
	kernfs_put(kn);
	if (n >= 0)
		buf.p[n] = 0;
	return n;
}

inline ssize_t sysfs_write(const char *path, const char *text)
{
	struct kernfs_node *kn = kernfs_walk_and_get(sysfs_root_kn, path);
	if (!kn)
		return -ENOENT;
	char buf[64];
	size_t len = strlen(text);
	memcpy(buf, text, len + 1);
	struct kernfs_open_file of = {};
	of.kn = kn;
	ssize_t n = kn->attr.ops->write ? kn->attr.ops->write(&of, buf, len, 0) : -EIO;
	kernfs_put(kn);
	return n;
}

} // namespace sysfs_access
