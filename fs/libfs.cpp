/*
 * The library of simple file systems: copies between a file position and a
 * kernel buffer, and generic helpers file systems plug into their tables.
 */
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/string.h>
#include <vorix/uaccess.h>

#include "internal.h"

extern "C" {

ssize_t simple_read_from_buffer(void __user *to, size_t count, loff_t *ppos, const void *from, size_t available)
{
	loff_t pos = *ppos;
	size_t ret;

	if (pos < 0)
		return -EINVAL;
	if (static_cast<unsigned long long>(pos) >= available || !count)
		return 0;
	if (count > available - static_cast<size_t>(pos))
		count = available - static_cast<size_t>(pos);
	ret = copy_to_user(to, static_cast<const char *>(from) + pos, count);
	if (ret == count)
		return -EFAULT;
	count -= ret;
	*ppos = pos + static_cast<loff_t>(count);
	return static_cast<ssize_t>(count);
}

ssize_t simple_write_to_buffer(void *to, size_t available, loff_t *ppos, const void __user *from, size_t count)
{
	loff_t pos = *ppos;
	size_t res;

	if (pos < 0)
		return -EINVAL;
	if (static_cast<unsigned long long>(pos) >= available || !count)
		return 0;
	if (count > available - static_cast<size_t>(pos))
		count = available - static_cast<size_t>(pos);
	res = copy_from_user(static_cast<char *>(to) + pos, from, count);
	if (res == count)
		return -EFAULT;
	count -= res;
	*ppos = pos + static_cast<loff_t>(count);
	return static_cast<ssize_t>(count);
}

ssize_t memory_read_from_buffer(void *to, size_t count, loff_t *ppos, const void *from, size_t available)
{
	loff_t pos = *ppos;

	if (pos < 0)
		return -EINVAL;
	if (static_cast<unsigned long long>(pos) >= available)
		return 0;
	if (count > available - static_cast<size_t>(pos))
		count = available - static_cast<size_t>(pos);
	memcpy(to, static_cast<const char *>(from) + pos, count);
	*ppos = pos + static_cast<loff_t>(count);
	return static_cast<ssize_t>(count);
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
