/*
 * SipHash-2-4 and HalfSipHash-1-3. A 64-bit state word lives in a register
 * pair here; the fixed-size entry points let hot callers hash a few words
 * without building a buffer.
 */
#include <vorix/siphash.h>
#include <vorix/bitops.h>
#include <vorix/byteorder.h>

namespace {

struct sip_state {
	u64 v0, v1, v2, v3;
};

__always_inline void sipround(sip_state &s)
{
	s.v0 += s.v1; s.v1 = rol64(s.v1, 13); s.v1 ^= s.v0; s.v0 = rol64(s.v0, 32);
	s.v2 += s.v3; s.v3 = rol64(s.v3, 16); s.v3 ^= s.v2;
	s.v0 += s.v3; s.v3 = rol64(s.v3, 21); s.v3 ^= s.v0;
	s.v2 += s.v1; s.v1 = rol64(s.v1, 17); s.v1 ^= s.v2; s.v2 = rol64(s.v2, 32);
}

__always_inline sip_state sip_init(const siphash_key_t *key)
{
	return {0x736f6d6570736575ULL ^ key->key[0], 0x646f72616e646f6dULL ^ key->key[1],
		0x6c7967656e657261ULL ^ key->key[0], 0x7465646279746573ULL ^ key->key[1]};
}

/* Two compression rounds per message word. */
__always_inline void sip_absorb(sip_state &s, u64 m)
{
	s.v3 ^= m;
	sipround(s);
	sipround(s);
	s.v0 ^= m;
}

/* The last block (remaining bytes and length) and four finalisation rounds. */
__always_inline u64 sip_final(sip_state &s, u64 b)
{
	sip_absorb(s, b);
	s.v2 ^= 0xff;
	sipround(s);
	sipround(s);
	sipround(s);
	sipround(s);
	return (s.v0 ^ s.v1) ^ (s.v2 ^ s.v3);
}

/* Unaligned loads: the compiler turns these into load-word-left/right pairs. */
struct __packed una_u64 { u64 x; };
struct __packed una_u32 { u32 x; };
struct __packed una_u16 { u16 x; };

template <bool aligned> __always_inline u64 load_le64(const u8 *p)
{
	if constexpr (aligned)
		return le64_to_cpu(*reinterpret_cast<const u64 *>(p));
	else
		return le64_to_cpu(reinterpret_cast<const una_u64 *>(p)->x);
}

template <bool aligned> __always_inline u32 load_le32(const u8 *p)
{
	if constexpr (aligned)
		return le32_to_cpu(*reinterpret_cast<const u32 *>(p));
	else
		return le32_to_cpu(reinterpret_cast<const una_u32 *>(p)->x);
}

template <bool aligned> __always_inline u16 load_le16(const u8 *p)
{
	if constexpr (aligned)
		return le16_to_cpu(*reinterpret_cast<const u16 *>(p));
	else
		return le16_to_cpu(reinterpret_cast<const una_u16 *>(p)->x);
}

template <bool aligned> u64 siphash_bytes(const void *data, size_t len, const siphash_key_t *key)
{
	const u8 *p = static_cast<const u8 *>(data);
	const u8 *end = p + len - (len % sizeof(u64));
	const u8 left = len & (sizeof(u64) - 1);
	/* Only the length modulo 256 enters the hash, in the top byte. */
	u64 b = static_cast<u64>(len) << 56;
	sip_state s = sip_init(key);

	for (; p != end; p += sizeof(u64))
		sip_absorb(s, load_le64<aligned>(p));
	switch (left) {
	case 7: b |= static_cast<u64>(end[6]) << 48; [[fallthrough]];
	case 6: b |= static_cast<u64>(end[5]) << 40; [[fallthrough]];
	case 5: b |= static_cast<u64>(end[4]) << 32; [[fallthrough]];
	case 4: b |= load_le32<aligned>(end); break;
	case 3: b |= static_cast<u64>(end[2]) << 16; [[fallthrough]];
	case 2: b |= load_le16<aligned>(end); break;
	case 1: b |= end[0];
	}
	return sip_final(s, b);
}

struct hsip_state {
	u32 v0, v1, v2, v3;
};

__always_inline void hsipround(hsip_state &s)
{
	s.v0 += s.v1; s.v1 = rol32(s.v1, 5); s.v1 ^= s.v0; s.v0 = rol32(s.v0, 16);
	s.v2 += s.v3; s.v3 = rol32(s.v3, 8); s.v3 ^= s.v2;
	s.v0 += s.v3; s.v3 = rol32(s.v3, 7); s.v3 ^= s.v0;
	s.v2 += s.v1; s.v1 = rol32(s.v1, 13); s.v1 ^= s.v2; s.v2 = rol32(s.v2, 16);
}

__always_inline hsip_state hsip_init(const hsiphash_key_t *key)
{
	return {key->key[0], key->key[1], 0x6c796765U ^ key->key[0], 0x74656462U ^ key->key[1]};
}

/* One compression round per message word. */
__always_inline void hsip_absorb(hsip_state &s, u32 m)
{
	s.v3 ^= m;
	hsipround(s);
	s.v0 ^= m;
}

/* The last block and three finalisation rounds; the 32-bit output. */
__always_inline u32 hsip_final(hsip_state &s, u32 b)
{
	hsip_absorb(s, b);
	s.v2 ^= 0xff;
	hsipround(s);
	hsipround(s);
	hsipround(s);
	return s.v1 ^ s.v3;
}

template <bool aligned> u32 hsiphash_bytes(const void *data, size_t len, const hsiphash_key_t *key)
{
	const u8 *p = static_cast<const u8 *>(data);
	const u8 *end = p + len - (len % sizeof(u32));
	const u8 left = len & (sizeof(u32) - 1);
	u32 b = static_cast<u32>(len) << 24;
	hsip_state s = hsip_init(key);

	for (; p != end; p += sizeof(u32))
		hsip_absorb(s, load_le32<aligned>(p));
	switch (left) {
	case 3: b |= static_cast<u32>(end[2]) << 16; [[fallthrough]];
	case 2: b |= load_le16<aligned>(end); break;
	case 1: b |= end[0];
	}
	return hsip_final(s, b);
}

} // namespace

u64 __siphash_aligned(const void *data, size_t len, const siphash_key_t *key)
{
	return siphash_bytes<true>(data, len, key);
}

u64 __siphash_unaligned(const void *data, size_t len, const siphash_key_t *key)
{
	return siphash_bytes<false>(data, len, key);
}

u64 siphash_1u64(u64 first, const siphash_key_t *key)
{
	sip_state s = sip_init(key);
	sip_absorb(s, first);
	return sip_final(s, 8ULL << 56);
}

u64 siphash_2u64(u64 first, u64 second, const siphash_key_t *key)
{
	sip_state s = sip_init(key);
	sip_absorb(s, first);
	sip_absorb(s, second);
	return sip_final(s, 16ULL << 56);
}

u64 siphash_3u64(u64 first, u64 second, u64 third, const siphash_key_t *key)
{
	sip_state s = sip_init(key);
	sip_absorb(s, first);
	sip_absorb(s, second);
	sip_absorb(s, third);
	return sip_final(s, 24ULL << 56);
}

u64 siphash_4u64(u64 first, u64 second, u64 third, u64 forth, const siphash_key_t *key)
{
	sip_state s = sip_init(key);
	sip_absorb(s, first);
	sip_absorb(s, second);
	sip_absorb(s, third);
	sip_absorb(s, forth);
	return sip_final(s, 32ULL << 56);
}

u64 siphash_1u32(u32 first, const siphash_key_t *key)
{
	sip_state s = sip_init(key);
	return sip_final(s, 4ULL << 56 | first);
}

u64 siphash_3u32(u32 first, u32 second, u32 third, const siphash_key_t *key)
{
	sip_state s = sip_init(key);
	sip_absorb(s, static_cast<u64>(second) << 32 | first);
	return sip_final(s, 12ULL << 56 | third);
}

u32 __hsiphash_aligned(const void *data, size_t len, const hsiphash_key_t *key)
{
	return hsiphash_bytes<true>(data, len, key);
}

u32 __hsiphash_unaligned(const void *data, size_t len, const hsiphash_key_t *key)
{
	return hsiphash_bytes<false>(data, len, key);
}

u32 hsiphash_1u32(u32 first, const hsiphash_key_t *key)
{
	hsip_state s = hsip_init(key);
	hsip_absorb(s, first);
	return hsip_final(s, 4U << 24);
}

u32 hsiphash_2u32(u32 first, u32 second, const hsiphash_key_t *key)
{
	hsip_state s = hsip_init(key);
	hsip_absorb(s, first);
	hsip_absorb(s, second);
	return hsip_final(s, 8U << 24);
}

u32 hsiphash_3u32(u32 first, u32 second, u32 third, const hsiphash_key_t *key)
{
	hsip_state s = hsip_init(key);
	hsip_absorb(s, first);
	hsip_absorb(s, second);
	hsip_absorb(s, third);
	return hsip_final(s, 12U << 24);
}

u32 hsiphash_4u32(u32 first, u32 second, u32 third, u32 forth, const hsiphash_key_t *key)
{
	hsip_state s = hsip_init(key);
	hsip_absorb(s, first);
	hsip_absorb(s, second);
	hsip_absorb(s, third);
	hsip_absorb(s, forth);
	return hsip_final(s, 16U << 24);
}
