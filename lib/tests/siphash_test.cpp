/* SipHash-2-4 against the published reference vectors (key 00..0f, message
 * 00..len-1) and HalfSipHash-1-3 against vectors of the same shape (key
 * 00..07), through every entry point. */
#include <vorix/ktest.h>
#include <vorix/siphash.h>
#include <vorix/byteorder.h>
#include <vorix/string.h>

namespace {

static const u64 siphash_vectors[64] = {
	0x726fdb47dd0e0e31ULL,
	0x74f839c593dc67fdULL,
	0x0d6c8009d9a94f5aULL,
	0x85676696d7fb7e2dULL,
	0xcf2794e0277187b7ULL,
	0x18765564cd99a68dULL,
	0xcbc9466e58fee3ceULL,
	0xab0200f58b01d137ULL,
	0x93f5f5799a932462ULL,
	0x9e0082df0ba9e4b0ULL,
	0x7a5dbbc594ddb9f3ULL,
	0xf4b32f46226bada7ULL,
	0x751e8fbc860ee5fbULL,
	0x14ea5627c0843d90ULL,
	0xf723ca908e7af2eeULL,
	0xa129ca6149be45e5ULL,
	0x3f2acc7f57c29bdbULL,
	0x699ae9f52cbe4794ULL,
	0x4bc1b3f0968dd39cULL,
	0xbb6dc91da77961bdULL,
	0xbed65cf21aa2ee98ULL,
	0xd0f2cbb02e3b67c7ULL,
	0x93536795e3a33e88ULL,
	0xa80c038ccd5ccec8ULL,
	0xb8ad50c6f649af94ULL,
	0xbce192de8a85b8eaULL,
	0x17d835b85bbb15f3ULL,
	0x2f2e6163076bcfadULL,
	0xde4daaaca71dc9a5ULL,
	0xa6a2506687956571ULL,
	0xad87a3535c49ef28ULL,
	0x32d892fad841c342ULL,
	0x7127512f72f27cceULL,
	0xa7f32346f95978e3ULL,
	0x12e0b01abb051238ULL,
	0x15e034d40fa197aeULL,
	0x314dffbe0815a3b4ULL,
	0x027990f029623981ULL,
	0xcadcd4e59ef40c4dULL,
	0x9abfd8766a33735cULL,
	0x0e3ea96b5304a7d0ULL,
	0xad0c42d6fc585992ULL,
	0x187306c89bc215a9ULL,
	0xd4a60abcf3792b95ULL,
	0xf935451de4f21df2ULL,
	0xa9538f0419755787ULL,
	0xdb9acddff56ca510ULL,
	0xd06c98cd5c0975ebULL,
	0xe612a3cb9ecba951ULL,
	0xc766e62cfcadaf96ULL,
	0xee64435a9752fe72ULL,
	0xa192d576b245165aULL,
	0x0a8787bf8ecb74b2ULL,
	0x81b3e73d20b49b6fULL,
	0x7fa8220ba3b2eceaULL,
	0x245731c13ca42499ULL,
	0xb78dbfaf3a8d83bdULL,
	0xea1ad565322a1a0bULL,
	0x60e61c23a3795013ULL,
	0x6606d7e446282b93ULL,
	0x6ca4ecb15c5f91e1ULL,
	0x9f626da15c9625f3ULL,
	0xe51b38608ef25f57ULL,
	0x958a324ceb064572ULL,
};
static const u32 hsiphash_vectors[64] = {
	0x5814c896,
	0xe7e864ca,
	0xbc4b0e30,
	0x01539939,
	0x7e059ea6,
	0x88e3d89b,
	0xa0080b65,
	0x9d38d9d6,
	0x577999b1,
	0xc839caed,
	0xe4fa32cf,
	0x959246ee,
	0x6b28096c,
	0x66dd9cd6,
	0x16658a7c,
	0xd0257b04,
	0x8b31d501,
	0x2b1cd04b,
	0x06712339,
	0x522aca67,
	0x911bb605,
	0x90a65f0e,
	0xf826ef7b,
	0x62512deb,
	0x57150ad7,
	0x5d473507,
	0x1ec47442,
	0xab64afd3,
	0x0a4100d0,
	0x6d2ce652,
	0x2331b6a3,
	0x08d8791a,
	0xbc6dda8d,
	0xe0f6c934,
	0xb0652033,
	0x9b9851cc,
	0x7c46fb7f,
	0x732ba8cb,
	0xf142997a,
	0xfcc9aa1b,
	0x05327eb2,
	0xe110131c,
	0xf9e5e7c0,
	0xa7d708a6,
	0x11795ab1,
	0x65671619,
	0x9f5fff91,
	0xd89c5267,
	0x007783eb,
	0x95766243,
	0xab639262,
	0x9c7e1390,
	0xc368dda6,
	0x38ddc455,
	0xfa13d379,
	0x979ea4e8,
	0x53ecd77e,
	0x2ee80657,
	0x33dbb66a,
	0xae3f0577,
	0x88b4c4cc,
	0x3e7f480b,
	0x74c1ebf8,
	0x87178304,
};

/* The reference key bytes 00..0f, read as little-endian numbers. */
constexpr siphash_key_t test_key_siphash = {{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL}};
constexpr hsiphash_key_t test_key_hsiphash = {{0x03020100UL, 0x07060504UL}};

/* Room for the message at any offset modulo 8 within an aligned buffer. */
struct msgbuf {
	alignas(8) u8 bytes[64 + 8];
};

u8 *place_message(msgbuf &buf, unsigned int offset, size_t len)
{
	u8 *p = buf.bytes + offset;
	for (size_t i = 0; i < len; i++)
		p[i] = static_cast<u8>(i);
	return p;
}

void siphash_buffer_forms_match_reference_vectors(ktest *t)
{
	msgbuf buf;
	for (size_t len = 0; len < 64; len++) {
		const u8 *aligned = place_message(buf, 0, len);
		KEXPECT_EQ(t, __siphash_aligned(aligned, len, &test_key_siphash), siphash_vectors[len]);
		KEXPECT_EQ(t, siphash(aligned, len, &test_key_siphash), siphash_vectors[len]);
		for (unsigned int off = 1; off < 8; off++) {
			const u8 *odd = place_message(buf, off, len);
			KEXPECT_EQ(t, __siphash_unaligned(odd, len, &test_key_siphash), siphash_vectors[len]);
			KEXPECT_EQ(t, siphash(odd, len, &test_key_siphash), siphash_vectors[len]);
		}
	}
}

void hsiphash_buffer_forms_match_vectors(ktest *t)
{
	msgbuf buf;
	for (size_t len = 0; len < 64; len++) {
		const u8 *aligned = place_message(buf, 0, len);
		KEXPECT_EQ(t, __hsiphash_aligned(aligned, len, &test_key_hsiphash), hsiphash_vectors[len]);
		for (unsigned int off = 1; off < 8; off++) {
			const u8 *odd = place_message(buf, off, len);
			KEXPECT_EQ(t, __hsiphash_unaligned(odd, len, &test_key_hsiphash), hsiphash_vectors[len]);
			KEXPECT_EQ(t, hsiphash(odd, len, &test_key_hsiphash), hsiphash_vectors[len]);
		}
	}
}

void empty_message_is_published_value(ktest *t)
{
	KEXPECT_EQ(t, siphash(nullptr, 0, &test_key_siphash), 0x726fdb47dd0e0e31ULL);
}

/* The integer forms hash the little-endian bytes of their arguments; the
 * reference message bytes 00..1f are such arguments. */
void integer_forms_equal_buffer_hash(ktest *t)
{
	msgbuf buf;
	const u8 *m = place_message(buf, 0, 32);
	u64 w[4];
	u32 h[8];
	for (int i = 0; i < 4; i++) {
		u64 raw;
		memcpy(&raw, m + 8 * i, 8);
		w[i] = le64_to_cpu(raw);
	}
	for (int i = 0; i < 8; i++) {
		u32 raw;
		memcpy(&raw, m + 4 * i, 4);
		h[i] = le32_to_cpu(raw);
	}
	const siphash_key_t *k = &test_key_siphash;
	KEXPECT_EQ(t, siphash_1u64(w[0], k), siphash_vectors[8]);
	KEXPECT_EQ(t, siphash_2u64(w[0], w[1], k), siphash_vectors[16]);
	KEXPECT_EQ(t, siphash_3u64(w[0], w[1], w[2], k), siphash_vectors[24]);
	KEXPECT_EQ(t, siphash_4u64(w[0], w[1], w[2], w[3], k), siphash_vectors[32]);
	KEXPECT_EQ(t, siphash_1u32(h[0], k), siphash_vectors[4]);
	KEXPECT_EQ(t, siphash_2u32(h[0], h[1], k), siphash_vectors[8]);
	KEXPECT_EQ(t, siphash_3u32(h[0], h[1], h[2], k), siphash_vectors[12]);
	KEXPECT_EQ(t, siphash_4u32(h[0], h[1], h[2], h[3], k), siphash_vectors[16]);

	const hsiphash_key_t *hk = &test_key_hsiphash;
	KEXPECT_EQ(t, hsiphash_1u32(h[0], hk), hsiphash_vectors[4]);
	KEXPECT_EQ(t, hsiphash_2u32(h[0], h[1], hk), hsiphash_vectors[8]);
	KEXPECT_EQ(t, hsiphash_3u32(h[0], h[1], h[2], hk), hsiphash_vectors[12]);
	KEXPECT_EQ(t, hsiphash_4u32(h[0], h[1], h[2], h[3], hk), hsiphash_vectors[16]);
	KEXPECT_EQ(t, hsiphash_2u32(h[0], h[1], hk), __hsiphash_aligned(m, 8, hk));
}

/* Only the length modulo 256 is mixed in, so long messages still differ by
 * content, and a different key gives a different hash. */
void key_and_content_change_the_hash(ktest *t)
{
	static u8 big[300];
	for (size_t i = 0; i < sizeof(big); i++)
		big[i] = static_cast<u8>(i * 7);
	u64 base = siphash(big, sizeof(big), &test_key_siphash);
	big[299] ^= 1;
	KEXPECT_NE(t, siphash(big, sizeof(big), &test_key_siphash), base);
	siphash_key_t other = test_key_siphash;
	other.key[1] ^= 1ULL << 63;
	KEXPECT_NE(t, siphash_1u64(0, &other), siphash_1u64(0, &test_key_siphash));
}

const ktest_case siphash_cases[] = {
	KTEST_CASE(siphash_buffer_forms_match_reference_vectors),
	KTEST_CASE(hsiphash_buffer_forms_match_vectors),
	KTEST_CASE(empty_message_is_published_value),
	KTEST_CASE(integer_forms_equal_buffer_hash),
	KTEST_CASE(key_and_content_change_the_hash),
	{},
};

} // namespace

KTEST_SUITE(siphash, KTEST_EARLY, siphash_cases);
