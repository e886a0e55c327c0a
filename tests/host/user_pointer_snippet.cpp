/*
 * Compiled by user_pointer_check.py with a kernel object's own command
 * line. Without a case macro it reaches user memory through the copy
 * helpers and must compile cleanly; each case macro swaps in one way of
 * opening a user pointer directly, which must not compile.
 */
#include <vorix/errno.h>
#include <vorix/uaccess.h>

struct rec {
	int a;
	int b;
};

long user_pointer_snippet(int __user *p, struct rec __user *r, unsigned long i)
{
	int v = 0;
#if defined(CASE_DEREF)
	v = *p;
#elif defined(CASE_MEMBER)
	v = r->b;
#elif defined(CASE_INDEX)
	v = p[i];
#elif defined(CASE_STORE)
	*p = 1;
#elif defined(CASE_TO_KERNEL_POINTER)
	int *k = p;
	v = k != nullptr;
#else
	struct rec k;

	if (get_user(v, p + i) || copy_from_user(&k, r, sizeof(k)))
		return -EFAULT;
	/* A member's address, arithmetic, comparison and the address as a
	 * number stay allowed: none of them reads user memory. */
	const void __user *end = &r->b + 1;
	if (end <= static_cast<const void __user *>(r) || reinterpret_cast<unsigned long>(end) == 0)
		return -EINVAL;
	if (put_user(v + k.b, &r->a))
		return -EFAULT;
#endif
	return v;
}
