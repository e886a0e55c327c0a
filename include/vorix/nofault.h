/*
 * Copies of kernel memory whose mapping the caller cannot vouch for (a
 * record freed under a lockless reader, an address a probe guessed): a
 * missing page ends the copy with an error instead of an oops. They never
 * sleep and take no lock, so any context may use them.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

/* Whether address may be read as kernel memory: kernel space only. */
EXTERN_C bool copy_from_kernel_nofault_allowed(unsigned long address, size_t size);

/* 0; -ERANGE for a source below kernel space (nothing read); -EFAULT at
 * the first unreadable unit, the units before it copied. */
[[nodiscard]] EXTERN_C long copy_from_kernel_nofault(void *dst, const void *src, size_t size);

/* 0, or -EFAULT at the first unwritable unit. The source must be readable. */
[[nodiscard]] EXTERN_C long copy_to_kernel_nofault(void *dst, const void *src, size_t size);

/* Copies a string of at most count bytes with its NUL, truncating a longer
 * one: the bytes copied including the NUL, 0 when count <= 0, -ERANGE for
 * a source below kernel space, -EFAULT at an unreadable byte (dst then
 * ends with a NUL where that byte would have gone). */
[[nodiscard]] EXTERN_C long strncpy_from_kernel_nofault(char *dst, const void *unsafe_addr, long count);

/* Reads *ptr into the lvalue val as copy_from_kernel_nofault does. */
#define get_kernel_nofault(val, ptr)                                              \
	({                                                                        \
		static_assert(sizeof(val) == sizeof(*(ptr)), "a whole object only"); \
		copy_from_kernel_nofault(&(val), (ptr), sizeof(val));             \
	})
