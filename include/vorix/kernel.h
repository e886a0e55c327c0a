/* Small helpers used everywhere: arithmetic on sizes, container_of, limits. */
#pragma once

#include <limits.h>
#include <vorix/compiler.h>
#include <vorix/types.h>

#define U8_MAX  ((u8)~0U)
#define S8_MAX  ((s8)(U8_MAX >> 1))
#define S8_MIN  ((s8)(-S8_MAX - 1))
#define U16_MAX ((u16)~0U)
#define S16_MAX ((s16)(U16_MAX >> 1))
#define S16_MIN ((s16)(-S16_MAX - 1))
#define U32_MAX ((u32)~0U)
#define S32_MAX ((s32)(U32_MAX >> 1))
#define S32_MIN ((s32)(-S32_MAX - 1))
#define U64_MAX ((u64)~0ULL)
#define S64_MAX ((s64)(U64_MAX >> 1))
#define S64_MIN ((s64)(-S64_MAX - 1))

template <typename T> constexpr T min(T a, T b) { return a < b ? a : b; }
template <typename T> constexpr T max(T a, T b) { return a > b ? a : b; }
template <typename T> constexpr T clamp(T v, T lo, T hi) { return v < lo ? lo : v > hi ? hi : v; }
#define min_t(type, a, b) min<type>((type)(a), (type)(b))
#define max_t(type, a, b) max<type>((type)(a), (type)(b))

#define DIV_ROUND_UP(n, d) (((n) + (d) - 1) / (d))
#define ALIGN(x, a)        (((x) + ((a) - 1)) & ~((__typeof__(x))(a) - 1))
#define ALIGN_DOWN(x, a)   ((x) & ~((__typeof__(x))(a) - 1))
#define IS_ALIGNED(x, a)   (((x) & ((__typeof__(x))(a) - 1)) == 0)
#define round_up(x, y)     ((((x) - 1) | ((__typeof__(x))((y) - 1))) + 1)
#define round_down(x, y)   ((x) & ~((__typeof__(x))((y) - 1)))

/*
 * The structure that embeds a member, from a pointer to that member. The
 * pointer must point to the member's type (qualifiers aside) or be void *:
 * a pointer to anything else does not compile.
 */
template <typename T> struct __strip_cv { using type = T; };
template <typename T> struct __strip_cv<const T> { using type = T; };
template <typename T> struct __strip_cv<volatile T> { using type = T; };
template <typename T> struct __strip_cv<const volatile T> { using type = T; };

template <typename P, typename M>
concept __points_to_member = __is_void(P) ||
			     __is_same(typename __strip_cv<P>::type, typename __strip_cv<M>::type);

template <typename T, typename M, typename P>
	requires __points_to_member<P, M>
__always_inline T *__container_of(P *ptr, unsigned long offset)
{
	return (T *)((char *)ptr - offset);
}

#define container_of(ptr, type, member) \
	(__container_of<type, __typeof__(((type *)nullptr)->member)>((ptr), __builtin_offsetof(type, member)))

/* Pointers that carry an error number in the last 4095 addresses. */
#define MAX_ERRNO 4095
static inline bool IS_ERR_VALUE(unsigned long x) { return x >= (unsigned long)-MAX_ERRNO; }
static inline void *ERR_PTR(long error) { return (void *)error; }
static inline long PTR_ERR(const void *ptr) { return (long)ptr; }
static inline bool IS_ERR(const void *ptr) { return IS_ERR_VALUE((unsigned long)ptr); }
static inline bool IS_ERR_OR_NULL(const void *ptr) { return !ptr || IS_ERR(ptr); }
/* A user pointer returned in place of a user address carries one the same way. */
static inline long PTR_ERR(const void __user *ptr) { return (long)ptr; }
static inline bool IS_ERR(const void __user *ptr) { return IS_ERR_VALUE((unsigned long)ptr); }
static inline int PTR_ERR_OR_ZERO(const void *ptr) { return IS_ERR(ptr) ? static_cast<int>(PTR_ERR(ptr)) : 0; }
