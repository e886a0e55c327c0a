/*
 * The low-level user-memory routines. They are hand-written with a fixed
 * register interface (arch/mips/lib): the copy and clear routines report the
 * bytes they could not handle in a2 and the copy's load-fault fix-up reads
 * the end of the source from AT, so they are reached through the inline
 * sequences below rather than by ordinary calls.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

/* The registers the copy, clear and string routines may change besides
 * their arguments: v0, v1, a3, t0..t9, AT and ra. */
#define __UA_CLOBBERS "$1", "$2", "$3", "$7", "$8", "$9", "$10", "$11", "$12", "$13", "$14", \
		      "$15", "$24", "$25", "$31", "memory"

/* Returns the number of bytes not copied: 0 on success. */
static inline unsigned long raw_copy_from_user(void *to, const void __user *from, unsigned long n)
{
	register void *a0 __asm__("$4") = to;
	register const void __user *a1 __asm__("$5") = from;
	register unsigned long a2 __asm__("$6") = n;
	__asm__ __volatile__(".set push\n\t.set noat\n\t.set reorder\n\t"
			     "addu $1, %1, %2\n\t"
			     "jal __raw_copy_from_user\n\t"
			     ".set pop"
			     : "+r"(a0), "+r"(a1), "+r"(a2)
			     :
			     : __UA_CLOBBERS);
	return a2;
}

static inline unsigned long raw_copy_to_user(void __user *to, const void *from, unsigned long n)
{
	register void __user *a0 __asm__("$4") = to;
	register const void *a1 __asm__("$5") = from;
	register unsigned long a2 __asm__("$6") = n;
	__asm__ __volatile__(".set push\n\t.set noat\n\t.set reorder\n\t"
			     "addu $1, %1, %2\n\t"
			     "jal __raw_copy_to_user\n\t"
			     ".set pop"
			     : "+r"(a0), "+r"(a1), "+r"(a2)
			     :
			     : __UA_CLOBBERS);
	return a2;
}

/* Zeroes n bytes of user memory; returns the number of bytes not cleared. */
static inline unsigned long __clear_user(void __user *addr, unsigned long n)
{
	register void __user *a0 __asm__("$4") = addr;
	register unsigned long a1 __asm__("$5") = 0;
	register unsigned long a2 __asm__("$6") = n;
	__asm__ __volatile__(".set push\n\t.set reorder\n\t"
			     "jal __bzero\n\t"
			     ".set pop"
			     : "+r"(a0), "+r"(a1), "+r"(a2)
			     :
			     : __UA_CLOBBERS);
	return a2;
}

/* These follow the ordinary calling convention. */
EXTERN_C long __strncpy_from_user_asm(char *dst, const char __user *src, long count);
EXTERN_C long __strnlen_user_asm(const char __user *s, long n);

/* Copies at most count bytes (count >= 1) and the NUL if it comes first;
 * returns the length copied without the NUL, or -EFAULT. */
static inline long __strncpy_from_user(char *dst, const char __user *src, long count)
{
	return __strncpy_from_user_asm(dst, src, count);
}

/* The length including the NUL, n + 1 if there is none within n bytes, 0
 * after a fault. */
static inline long __strnlen_user(const char __user *s, long n)
{
	return __strnlen_user_asm(s, n);
}
