/*
 * Copies between kernel and user memory. A user range is acceptable when it
 * lies wholly below the top of user space; the raw copies of the processor
 * port then stop at a fault and report how much was left.
 */
#pragma once

#include <asm/processor.h>
#include <asm/uaccess.h>
#include <vorix/compiler.h>
#include <vorix/string.h>
#include <vorix/types.h>

static inline bool __access_ok(const void __user *ptr, unsigned long size)
{
	unsigned long addr = reinterpret_cast<unsigned long>(ptr);

	return size <= TASK_SIZE && addr <= TASK_SIZE - size;
}

#define access_ok(addr, size) __access_ok((addr), (size))

/* The number of bytes not copied; the uncopied tail of `to` is zeroed. */
[[nodiscard]] static inline unsigned long copy_from_user(void *to, const void __user *from, unsigned long n)
{
	unsigned long res = n;

	if (likely(access_ok(from, n)))
		res = raw_copy_from_user(to, from, n);
	if (unlikely(res))
		memset(static_cast<char *>(to) + (n - res), 0, res);
	return res;
}

/* The number of bytes not copied. */
[[nodiscard]] static inline unsigned long copy_to_user(void __user *to, const void *from, unsigned long n)
{
	if (likely(access_ok(to, n)))
		return raw_copy_to_user(to, from, n);
	return n;
}

[[nodiscard]] static inline unsigned long clear_user(void __user *to, unsigned long n)
{
	if (likely(access_ok(to, n)))
		return __clear_user(to, n);
	return n;
}

/* Loads one value of the pointee's type into x: 0, or -EFAULT with x 0. */
template <typename T, typename P> [[nodiscard]] static inline int get_user(T &x, const P __user *ptr)
{
	P val;
	int err = copy_from_user(&val, ptr, sizeof(val)) ? -14 /* EFAULT */ : 0;

	x = static_cast<T>(val);
	return err;
}

/* Stores one value of the pointee's type: 0 or -EFAULT. */
template <typename T, typename P> [[nodiscard]] static inline int put_user(T x, P __user *ptr)
{
	P val = static_cast<P>(x);

	return copy_to_user(ptr, &val, sizeof(val)) ? -14 /* EFAULT */ : 0;
}

/* The length of a user string with its terminator; 0 after a fault; more
 * than n when no terminator lies within n bytes. */
static inline long strnlen_user(const char __user *s, long n)
{
	if (!access_ok(s, 1))
		return 0;
	return __strnlen_user(s, n);
}

/* Copies a user string of at most count bytes with its NUL; the length
 * without the NUL (count when none came), or -EFAULT. The whole window of
 * count bytes must lie in user space, however short the string is. */
[[nodiscard]] static inline long strncpy_from_user(char *dst, const char __user *src, long count)
{
	if (count <= 0)
		return 0;
	if (unlikely(!access_ok(src, static_cast<unsigned long>(count))))
		return -14; /* EFAULT */
	return __strncpy_from_user(dst, src, count);
}

/*
 * Whether the size user bytes at from are all zero: 1 if so, 0 if not,
 * -EFAULT when they cannot be read. An extensible record's bytes beyond
 * what this kernel knows must be unused, so that a newer program's
 * request is never half understood.
 */
[[nodiscard]] EXTERN_C int check_zeroed_user(const void __user *from, size_t size);
