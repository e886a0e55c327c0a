/* CRC routines against the published check values, against a bit-at-a-time
 * model at every alignment, and the zero-byte shift against concatenation. */
#include <vorix/ktest.h>
#include <vorix/crc16.h>
#include <vorix/crc32.h>
#include <vorix/crc32c.h>

namespace {

const unsigned char check_input[] = "123456789";
constexpr size_t check_len = 9;

/* The textbook one-bit-at-a-time definitions. */
u32 model_crc32_reflected(u32 crc, const unsigned char *p, size_t len, u32 poly)
{
	while (len--) {
		crc ^= *p++;
		for (int i = 0; i < 8; i++)
			crc = (crc >> 1) ^ ((crc & 1) ? poly : 0);
	}
	return crc;
}

u32 model_crc32_msb(u32 crc, const unsigned char *p, size_t len)
{
	while (len--) {
		crc ^= static_cast<u32>(*p++) << 24;
		for (int i = 0; i < 8; i++)
			crc = (crc << 1) ^ ((crc & 0x80000000u) ? 0x04c11db7u : 0);
	}
	return crc;
}

void check_values_are_published_ones(ktest *t)
{
	KEXPECT_EQ(t, ~crc32_le(~0u, check_input, check_len), 0xcbf43926u);
	KEXPECT_EQ(t, ~__crc32c_le(~0u, check_input, check_len), 0xe3069283u);
	KEXPECT_EQ(t, ~crc32_be(~0u, check_input, check_len), 0xfc891918u);
	KEXPECT_EQ(t, ~crc32c(~0u, check_input, check_len), 0xe3069283u);
	KEXPECT_EQ(t, crc16(0, check_input, check_len), 0xbb3du);
	/* The plain names are the table routines here. */
	KEXPECT_EQ(t, crc32_le(0x1234, check_input, 5), crc32_le_base(0x1234, check_input, 5));
}

void zero_length_returns_crc_unchanged(ktest *t)
{
	KEXPECT_EQ(t, crc32_le(0xdeadbeef, check_input, 0), 0xdeadbeefu);
	KEXPECT_EQ(t, __crc32c_le(0xdeadbeef, check_input, 0), 0xdeadbeefu);
	KEXPECT_EQ(t, crc32_be(0xdeadbeef, check_input, 0), 0xdeadbeefu);
	KEXPECT_EQ(t, crc16(0xbeef, check_input, 0), 0xbeefu);
	KEXPECT_EQ(t, crc32c(0xdeadbeef, check_input, 0), 0xdeadbeefu);
}

/* Every start address modulo 8 and every length up to 16 exercises the
 * byte-wise head, the 8-byte groups and the tail. */
void every_alignment_and_length_matches_model(ktest *t)
{
	alignas(8) unsigned char buf[64];
	for (unsigned int i = 0; i < sizeof(buf); i++)
		buf[i] = static_cast<unsigned char>(i * 37 + 11);
	for (unsigned int off = 0; off < 8; off++) {
		for (size_t len = 0; len <= 16; len++) {
			const unsigned char *p = buf + off;
			u32 seed = 0x5a5a0000u | (off << 8) | len;
			KEXPECT_EQ(t, crc32_le(seed, p, len), model_crc32_reflected(seed, p, len, 0xedb88320u));
			KEXPECT_EQ(t, __crc32c_le(seed, p, len), model_crc32_reflected(seed, p, len, 0x82f63b78u));
			KEXPECT_EQ(t, crc32_be(seed, p, len), model_crc32_msb(seed, p, len));
			u16 seed16 = static_cast<u16>(seed);
			KEXPECT_EQ(t, crc16(seed16, p, len),
				   static_cast<u16>(model_crc32_reflected(seed16, p, len, 0xa001u)));
		}
	}
}

void shift_combines_concatenated_buffers(ktest *t)
{
	static unsigned char buf[1500];
	for (unsigned int i = 0; i < sizeof(buf); i++)
		buf[i] = static_cast<unsigned char>(i ^ (i >> 3));
	KEXPECT_EQ(t, crc32_le_shift(0x12345678, 0), 0x12345678u);
	KEXPECT_EQ(t, __crc32c_le_shift(0x12345678, 0), 0x12345678u);
	/* Split points cover 0 to 3 leftover bytes and several power steps. */
	static const size_t splits[] = {0, 1, 2, 3, 4, 5, 7, 8, 63, 64, 511, 1023, 1497, 1500};
	for (size_t a : splits) {
		size_t b = sizeof(buf) - a;
		u32 whole = crc32_le(0, buf, sizeof(buf));
		KEXPECT_EQ(t, crc32_le_shift(crc32_le(0, buf, a), b) ^ crc32_le(0, buf + a, b), whole);
		KEXPECT_EQ(t, crc32_le_combine(crc32_le(0, buf, a), crc32_le(0, buf + a, b), b), whole);
		u32 wholec = __crc32c_le(0, buf, sizeof(buf));
		KEXPECT_EQ(t, __crc32c_le_combine(__crc32c_le(0, buf, a), __crc32c_le(0, buf + a, b), b),
			   wholec);
	}
	/* The shift is exactly what zero bytes do. */
	static const unsigned char zeros[13] = {};
	KEXPECT_EQ(t, crc32_le_shift(0xcafef00d, sizeof(zeros)), crc32_le(0xcafef00d, zeros, sizeof(zeros)));
}

void crc16_table_entries(ktest *t)
{
	KEXPECT_EQ(t, crc16_table[0], 0u);
	KEXPECT_EQ(t, crc16_table[1], 0xc0c1u);
	KEXPECT_EQ(t, crc16_table[255], 0x4040u);
}

const ktest_case crc_cases[] = {
	KTEST_CASE(check_values_are_published_ones),
	KTEST_CASE(zero_length_returns_crc_unchanged),
	KTEST_CASE(every_alignment_and_length_matches_model),
	KTEST_CASE(shift_combines_concatenated_buffers),
	KTEST_CASE(crc16_table_entries),
	{},
};

} // namespace

KTEST_SUITE(crc, KTEST_EARLY, crc_cases);
