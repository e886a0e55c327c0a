/*
 * 32-bit cyclic redundancy checks. Every routine continues from the CRC
 * passed in and applies no inversion: for the standard check values start
 * from ~0 and invert the result.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

/* Reflected CRC-32 (IEEE 802.3, polynomial 0xedb88320). */
EXTERN_C u32 crc32_le(u32 crc, const unsigned char *p, size_t len);
EXTERN_C u32 crc32_le_base(u32 crc, const unsigned char *p, size_t len);
/* Non-reflected CRC-32 (0x04c11db7, most significant bit first). */
EXTERN_C u32 crc32_be(u32 crc, const unsigned char *p, size_t len);
EXTERN_C u32 crc32_be_base(u32 crc, const unsigned char *p, size_t len);
/* Reflected CRC-32C (Castagnoli, 0x82f63b78). */
EXTERN_C u32 __crc32c_le(u32 crc, const unsigned char *p, size_t len);
EXTERN_C u32 __crc32c_le_base(u32 crc, const unsigned char *p, size_t len);

/* The CRC state after len further zero bytes, without reading them. */
EXTERN_C u32 crc32_le_shift(u32 crc, size_t len);
EXTERN_C u32 __crc32c_le_shift(u32 crc, size_t len);

/* The CRC of A followed by B, from crc(A) and crc(B) both computed from 0. */
static inline u32 crc32_le_combine(u32 crc1, u32 crc2, size_t len2)
{
	return crc32_le_shift(crc1, len2) ^ crc2;
}

static inline u32 __crc32c_le_combine(u32 crc1, u32 crc2, size_t len2)
{
	return __crc32c_le_shift(crc1, len2) ^ crc2;
}

static inline u32 crc32(u32 seed, const void *data, size_t len)
{
	return crc32_le(seed, static_cast<const unsigned char *>(data), len);
}
