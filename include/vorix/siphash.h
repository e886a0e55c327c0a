/*
 * Keyed hashes whose output cannot be predicted without the key:
 * SipHash-2-4 (128-bit key, 64-bit result) and the cheaper HalfSipHash-1-3
 * (64-bit key, 32-bit result). Message words are read little-endian, so the
 * same bytes give the same hash on any processor.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

typedef struct {
	u64 key[2];
} siphash_key_t;

typedef struct {
	unsigned long key[2];
} hsiphash_key_t;

static_assert(sizeof(siphash_key_t) == 16);
static_assert(sizeof(hsiphash_key_t) == 8);

#define SIPHASH_ALIGNMENT  __alignof__(u64)
#define HSIPHASH_ALIGNMENT __alignof__(unsigned long)

EXTERN_C u64 __siphash_aligned(const void *data, size_t len, const siphash_key_t *key);
EXTERN_C u64 __siphash_unaligned(const void *data, size_t len, const siphash_key_t *key);

EXTERN_C u64 siphash_1u64(u64 first, const siphash_key_t *key);
EXTERN_C u64 siphash_2u64(u64 first, u64 second, const siphash_key_t *key);
EXTERN_C u64 siphash_3u64(u64 first, u64 second, u64 third, const siphash_key_t *key);
EXTERN_C u64 siphash_4u64(u64 first, u64 second, u64 third, u64 forth, const siphash_key_t *key);
EXTERN_C u64 siphash_1u32(u32 first, const siphash_key_t *key);
EXTERN_C u64 siphash_3u32(u32 first, u32 second, u32 third, const siphash_key_t *key);

/* Two or four 32-bit words are whole 64-bit message words. */
static inline u64 siphash_2u32(u32 first, u32 second, const siphash_key_t *key)
{
	return siphash_1u64((u64)second << 32 | first, key);
}

static inline u64 siphash_4u32(u32 first, u32 second, u32 third, u32 forth,
			       const siphash_key_t *key)
{
	u64 combined_one = (u64)second << 32 | first;
	u64 combined_two = (u64)forth << 32 | third;
	return siphash_2u64(combined_one, combined_two, key);
}

static inline u64 siphash(const void *data, size_t len, const siphash_key_t *key)
{
	if (((unsigned long)data & (SIPHASH_ALIGNMENT - 1)) != 0)
		return __siphash_unaligned(data, len, key);
	return __siphash_aligned(data, len, key);
}

EXTERN_C u32 __hsiphash_aligned(const void *data, size_t len, const hsiphash_key_t *key);
EXTERN_C u32 __hsiphash_unaligned(const void *data, size_t len, const hsiphash_key_t *key);

EXTERN_C u32 hsiphash_1u32(u32 first, const hsiphash_key_t *key);
EXTERN_C u32 hsiphash_2u32(u32 first, u32 second, const hsiphash_key_t *key);
EXTERN_C u32 hsiphash_3u32(u32 first, u32 second, u32 third, const hsiphash_key_t *key);
EXTERN_C u32 hsiphash_4u32(u32 first, u32 second, u32 third, u32 forth, const hsiphash_key_t *key);

static inline u32 hsiphash(const void *data, size_t len, const hsiphash_key_t *key)
{
	if (((unsigned long)data & (HSIPHASH_ALIGNMENT - 1)) != 0)
		return __hsiphash_unaligned(data, len, key);
	return __hsiphash_aligned(data, len, key);
}
