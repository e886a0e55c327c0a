/* Helpers over the raw user copies. */
#include <vorix/errno.h>
#include <vorix/kernel.h>
#include <vorix/uaccess.h>

extern "C" int check_zeroed_user(const void __user *from, size_t size)
{
	const u8 __user *p = static_cast<const u8 __user *>(from);
	u8 chunk[64];

	while (size) {
		size_t n = min(size, sizeof(chunk));

		if (copy_from_user(chunk, p, n))
			return -EFAULT;
		for (size_t i = 0; i < n; i++)
			if (chunk[i])
				return 0;
		p += n;
		size -= n;
	}
	return 1;
}
