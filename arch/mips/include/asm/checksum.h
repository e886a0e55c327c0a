/*
 * Internet checksum helpers. The sums are 32-bit one's-complement partial
 * sums of big-endian 16-bit words; csum_fold reduces one to the 16-bit
 * checksum field value.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

typedef u32 __wsum;
typedef u16 __sum16;

EXTERN_C __wsum csum_partial(const void *buff, int len, __wsum sum);
EXTERN_C __wsum __csum_partial_copy_nocheck(const void *src, void *dst, int len);
EXTERN_C __wsum __csum_partial_copy_from_user(const void __user *src, void *dst, int len);
EXTERN_C __wsum __csum_partial_copy_to_user(const void *src, void __user *dst, int len);

/* Copies and sums; the result is never 0 on success (the sum starts at
 * 0xffffffff), and 0 means a fault. */
static inline __wsum csum_partial_copy_nocheck(const void *src, void *dst, int len)
{
	return __csum_partial_copy_nocheck(src, dst, len);
}

/* Fold a 32-bit partial sum to 16 bits and complement it. */
static inline __sum16 csum_fold(__wsum sum)
{
	u32 s = (sum >> 16) + (sum & 0xffff);
	s += s >> 16;
	return static_cast<__sum16>(~s);
}

/* One's-complement addition of two partial sums. */
static inline __wsum csum_add(__wsum csum, __wsum addend)
{
	u32 res = csum + addend;
	return res + (res < addend);
}
