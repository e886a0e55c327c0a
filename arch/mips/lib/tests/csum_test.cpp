/*
 * The checksum routines against a plain reference: the one's-complement sum
 * of the buffer read as big-endian 16-bit words, over every alignment and a
 * spread of odd and even lengths.
 */
#include <asm/checksum.h>
#include <vorix/ktest.h>
#include <vorix/string.h>

namespace {

/* 16-bit end-around-carry sum, not complemented. */
u32 ref_sum16(const u8 *p, size_t len, u32 start)
{
	u32 s = start;
	for (size_t i = 0; i < len; i += 2) {
		u32 w = static_cast<u32>(p[i]) << 8;
		if (i + 1 < len)
			w |= p[i + 1];
		s += w;
		s = (s & 0xffff) + (s >> 16);
	}
	return s;
}

u32 fold16(u32 sum)
{
	u32 s = (sum >> 16) + (sum & 0xffff);
	return (s + (s >> 16)) & 0xffff;
}

/* Equal as one's-complement numbers: 0 and 0xffff are the same value. */
bool same_sum(u32 a16, u32 b16) { return a16 % 0xffff == b16 % 0xffff; }

u8 data[600];
u8 dst[600];

void fill(u32 seed)
{
	for (size_t i = 0; i < sizeof(data); i++) {
		seed = seed * 1103515245 + 12345;
		data[i] = static_cast<u8>(seed >> 16);
	}
}

constexpr size_t lengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 31, 55, 56, 57, 63, 64, 65,
			      100, 127, 128, 129, 191, 255, 256, 300, 511, 513};

void two_bytes_sum_into_the_upper_half(ktest *t)
{
	static const u8 b[] = {0x01, 0x02};
	KEXPECT_EQ(t, csum_partial(b, 2, 0), 0x01020000u);
	/* The same bytes at an odd address inside a longer buffer fold alike. */
	static u8 longer[16] = {0};
	longer[5] = 0x01;
	longer[6] = 0x02;
	KEXPECT_EQ(t, csum_fold(csum_partial(longer + 5, 2, 0)), csum_fold(0x01020000u));
	KEXPECT_EQ(t, csum_fold(csum_partial(longer + 5, 10, 0)), csum_fold(0x01020000u));
}

void csum_partial_matches_reference(ktest *t)
{
	fill(1);
	static const u32 incoming[] = {0, 1, 0xffff, 0x12345678, 0xffffffff};
	for (size_t off = 0; off < 8; off++)
		for (size_t len : lengths)
			for (u32 in : incoming) {
				u32 got = csum_partial(data + off, static_cast<int>(len), in);
				u32 want = ref_sum16(data + off, len, fold16(in));
				if (!same_sum(fold16(got), want)) {
					ktest_fail(t, __FILE__, __LINE__,
						   "off %zu len %zu in %#x: got %#x want %#x", off, len,
						   in, fold16(got), want);
					return;
				}
			}
}

void all_ones_data_sums_to_negative_zero(ktest *t)
{
	static u8 ones[300];
	memset(ones, 0xff, sizeof(ones));
	for (size_t off = 0; off < 4; off++)
		KEXPECT_TRUE(t, same_sum(fold16(csum_partial(ones + off, 256, 0)), 0));
}

void copy_and_checksum_copies_and_sums(ktest *t)
{
	fill(7);
	for (size_t so = 0; so < 4; so++)
		for (size_t doff = 0; doff < 4; doff++)
			for (size_t len : lengths) {
				memset(dst, 0x5a, sizeof(dst));
				u32 got = csum_partial_copy_nocheck(data + so, dst + doff,
								    static_cast<int>(len));
				bool ok = got != 0 && memcmp(dst + doff, data + so, len) == 0 &&
					  (doff == 0 || dst[doff - 1] == 0x5a) &&
					  dst[doff + len] == 0x5a;
				ok &= same_sum(fold16(got), ref_sum16(data + so, len, 0));
				if (!ok) {
					ktest_fail(t, __FILE__, __LINE__,
						   "src+%zu dst+%zu len %zu: sum %#x want %#x", so, doff,
						   len, fold16(got), ref_sum16(data + so, len, 0));
					return;
				}
			}
}

void copy_and_checksum_exact_values(ktest *t)
{
	KEXPECT_EQ(t, csum_partial_copy_nocheck(data, dst, 0), 0xffffffffu);
	/* Fewer than 4 bytes are placed from bit 24 down, also at odd addresses. */
	static const u8 three[] = {1, 2, 3};
	KEXPECT_EQ(t, csum_partial_copy_nocheck(three, dst + 1, 3), 0x01020300u);
	KEXPECT_EQ(t, csum_partial_copy_nocheck(three, dst + 2, 2), 0x01020000u);
}

const ktest_case csum_cases[] = {
	KTEST_CASE(two_bytes_sum_into_the_upper_half),
	KTEST_CASE(csum_partial_matches_reference),
	KTEST_CASE(all_ones_data_sums_to_negative_zero),
	KTEST_CASE(copy_and_checksum_copies_and_sums),
	KTEST_CASE(copy_and_checksum_exact_values),
	{},
};

} // namespace

KTEST_SUITE(csum, KTEST_EARLY, csum_cases);
