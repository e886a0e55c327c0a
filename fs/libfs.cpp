/*
 * The library of simple file systems: copies between a file position and a
 * kernel buffer, generic helpers file systems plug into their tables, and
 * internal mounts pinned by their users.
 */
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/mount.h>
#include <vorix/spinlock.h>
#include <vorix/string.h>
#include <vorix/uaccess.h>

#include "internal.h"

/* How much of a copy at *ppos fits in a buffer of `available` bytes: the
 * count to copy, or 0 for nothing, or -EINVAL for a negative position. */
static ssize_t buffer_span(loff_t pos, size_t count, size_t available)
{
	if (pos < 0)
		return -EINVAL;
	if (static_cast<unsigned long long>(pos) >= available || !count)
		return 0;
	if (count > available - static_cast<size_t>(pos))
		count = available - static_cast<size_t>(pos);
	return static_cast<ssize_t>(count);
}

/* Moves the position past what a copy that left `missed` bytes behind
 * transferred; nothing at all is a fault. */
static ssize_t buffer_copied(loff_t *ppos, size_t count, size_t missed)
{
	if (missed == count)
		return -EFAULT;
	count -= missed;
	*ppos += static_cast<loff_t>(count);
	return static_cast<ssize_t>(count);
}

extern "C" {

ssize_t simple_read_from_buffer(void __user *to, size_t count, loff_t *ppos, const void *from, size_t available)
{
	ssize_t n = buffer_span(*ppos, count, available);

	if (n <= 0)
		return n;
	size_t len = static_cast<size_t>(n);

	return buffer_copied(ppos, len, copy_to_user(to, static_cast<const char *>(from) + *ppos, len));
}

ssize_t simple_write_to_buffer(void *to, size_t available, loff_t *ppos, const void __user *from, size_t count)
{
	ssize_t n = buffer_span(*ppos, count, available);

	if (n <= 0)
		return n;
	size_t len = static_cast<size_t>(n);

	return buffer_copied(ppos, len, copy_from_user(static_cast<char *>(to) + *ppos, from, len));
}

ssize_t memory_read_from_buffer(void *to, size_t count, loff_t *ppos, const void *from, size_t available)
{
	ssize_t n = buffer_span(*ppos, count, available);

	if (n <= 0)
		return n;
	memcpy(to, static_cast<const char *>(from) + *ppos, static_cast<size_t>(n));
	*ppos += n;
	return n;
}

int generic_check_addressable(unsigned blocksize_bits, u64 num_blocks)
{
	u64 last_fs_block = num_blocks - 1;

	if (unlikely(num_blocks == 0))
		return 0;
	if (blocksize_bits < 9 || blocksize_bits > 12)
		return -EINVAL;
	u64 last_fs_page = last_fs_block >> (12 - blocksize_bits);

	if (last_fs_block > (~0ULL >> (blocksize_bits - 9)) || last_fs_page > 0xffffffffULL)
		return -EFBIG;
	return 0;
}

} // extern "C"

/* Guards every pinned internal mount pointer and its count. */
static DEFINE_SPINLOCK(pin_fs_lock);

extern "C" {

int simple_pin_fs(struct file_system_type *type, struct vfsmount **mount, int *count)
{
	struct vfsmount *mnt = nullptr;

	spin_lock(&pin_fs_lock);
	if (unlikely(!*mount)) {
		/* Mounting sleeps: outside the lock, and whoever installs first
		 * wins. */
		spin_unlock(&pin_fs_lock);
		mnt = vfs_kern_mount(type, SB_KERNMOUNT, type->name, nullptr);
		if (IS_ERR(mnt))
			return static_cast<int>(PTR_ERR(mnt));
		spin_lock(&pin_fs_lock);
		if (!*mount)
			*mount = mnt;
	}
	mntget(*mount);
	++*count;
	spin_unlock(&pin_fs_lock);
	/* The mount's own first reference: a loser of the race loses its
	 * mount with it. */
	mntput(mnt);
	return 0;
}

void simple_release_fs(struct vfsmount **mount, int *count)
{
	struct vfsmount *mnt;

	spin_lock(&pin_fs_lock);
	mnt = *mount;
	if (!--*count)
		*mount = nullptr;
	spin_unlock(&pin_fs_lock);
	mntput(mnt);
}

} // extern "C"
