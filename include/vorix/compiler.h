/* Compiler attributes and small helpers used across the kernel. */
#pragma once

#include <vorix/thread_safety.h>

#define __section(s)   __attribute__((__section__(s)))
#define __used         __attribute__((__used__))
#define __unused       __attribute__((__unused__))
#define __aligned(x)   __attribute__((__aligned__(x)))
#define __packed       __attribute__((__packed__))
#define __weak         __attribute__((__weak__))
/* The scheduler's entry points and sleepers, kept in one range. */
#define __sched        __attribute__((__section__(".sched.text"))) noinline
#define __noreturn     __attribute__((__noreturn__))
#define __printf(a, b) __attribute__((__format__(__printf__, a, b)))
#define __always_inline inline __attribute__((__always_inline__))
#define noinline       __attribute__((__noinline__))

/*
 * A user-space address. It lives in an address space of its own, so it
 * never converts to a kernel pointer unasked, and it cannot be dereferenced
 * (-Wnoderef, an error in every build): user memory is reached only through
 * the copy helpers of <vorix/uaccess.h>, which stop at a fault. Taking a
 * member's address, arithmetic, comparison and conversion to an integer or
 * to another user pointer stay allowed.
 */
#define __user __attribute__((noderef, address_space(1)))
/* Marks a deliberate cast between a user and a kernel pointer; a comment
 * beside it says why the address may be taken for the other kind. */
#define __force

/* The idle routines' own text section. */
#define __cpuidle      __section(".cpuidle.text") noinline

#define likely(x)   __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)

#define barrier() __asm__ __volatile__("" ::: "memory")

#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))

#define __stringify_1(x) #x
#define __stringify(x) __stringify_1(x)

#define READ_ONCE(x) (*(const volatile __typeof__(x) *)&(x))
#define WRITE_ONCE(x, v) (*(volatile __typeof__(x) *)&(x) = (v))

#ifdef __cplusplus
#define EXTERN_C extern "C"
#else
#define EXTERN_C extern
#endif
