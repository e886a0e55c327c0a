/*
 * CRC-32, CRC-32C and the non-reflected CRC-32, eight bytes per step
 * (slicing-by-8). The reflected CRCs are kept byte-reversed on this
 * big-endian processor, with byte-reversed tables, so that whole words
 * loaded from the buffer are exclusive-ored in without swapping each one.
 */
#include <vorix/crc32.h>
#include <vorix/byteorder.h>

#define CRC32_POLY_LE  0xedb88320u
#define CRC32_POLY_BE  0x04c11db7u
#define CRC32C_POLY_LE 0x82f63b78u

namespace {

struct crc32_tables {
	u32 t[8][256];
};

/* Table k gives the effect of a byte followed by k zero bytes. */
constexpr crc32_tables make_le_tables(u32 poly)
{
	crc32_tables tab{};
	for (u32 i = 0; i < 256; i++) {
		u32 crc = i;
		for (int j = 0; j < 8; j++)
			crc = (crc >> 1) ^ ((crc & 1) ? poly : 0);
		tab.t[0][i] = crc;
	}
	for (int k = 1; k < 8; k++)
		for (u32 i = 0; i < 256; i++)
			tab.t[k][i] = (tab.t[k - 1][i] >> 8) ^ tab.t[0][tab.t[k - 1][i] & 0xff];
	for (int k = 0; k < 8; k++)
		for (u32 i = 0; i < 256; i++)
			tab.t[k][i] = swab32(tab.t[k][i]);
	return tab;
}

constexpr crc32_tables make_be_tables(u32 poly)
{
	crc32_tables tab{};
	for (u32 i = 0; i < 256; i++) {
		u32 crc = i << 24;
		for (int j = 0; j < 8; j++)
			crc = (crc << 1) ^ ((crc & 0x80000000u) ? poly : 0);
		tab.t[0][i] = crc;
	}
	for (int k = 1; k < 8; k++)
		for (u32 i = 0; i < 256; i++)
			tab.t[k][i] = (tab.t[k - 1][i] << 8) ^ tab.t[0][tab.t[k - 1][i] >> 24];
	return tab;
}

constexpr crc32_tables crc32table_le = make_le_tables(CRC32_POLY_LE);
constexpr crc32_tables crc32ctable_le = make_le_tables(CRC32C_POLY_LE);
constexpr crc32_tables crc32table_be = make_be_tables(CRC32_POLY_BE);

static_assert(crc32table_le.t[0][1] == 0x96300777u);
static_assert(crc32table_be.t[0][1] == 0x04c11db7u);

/* The CRC in processor word order: the next byte meets its top byte. */
__always_inline u32 crc32_byte(u32 crc, u8 byte, const crc32_tables &tab)
{
	return tab.t[0][(crc >> 24) ^ byte] ^ (crc << 8);
}

u32 crc32_body(u32 crc, const unsigned char *buf, size_t len, const crc32_tables &tab)
{
	const auto &t = tab.t;

	while (len && (reinterpret_cast<unsigned long>(buf) & 3)) {
		crc = crc32_byte(crc, *buf++, tab);
		len--;
	}
	const u32 *b = reinterpret_cast<const u32 *>(buf);
	for (size_t groups = len / 8; groups; groups--) {
		u32 q = crc ^ *b++;
		crc = t[4][q & 255] ^ t[5][(q >> 8) & 255] ^ t[6][(q >> 16) & 255] ^ t[7][q >> 24];
		q = *b++;
		crc ^= t[0][q & 255] ^ t[1][(q >> 8) & 255] ^ t[2][(q >> 16) & 255] ^ t[3][q >> 24];
	}
	buf = reinterpret_cast<const unsigned char *>(b);
	for (len &= 7; len; len--)
		crc = crc32_byte(crc, *buf++, tab);
	return crc;
}

/* Carry-less product of x and y modulo the reflected modulus. */
u32 gf2_multiply(u32 x, u32 y, u32 modulus)
{
	u32 product = (x & 1) ? y : 0;
	for (int i = 0; i < 31; i++) {
		product = (product >> 1) ^ ((product & 1) ? modulus : 0);
		x >>= 1;
		product ^= (x & 1) ? y : 0;
	}
	return product;
}

/* Zero bytes multiply the state by x^(8 * len); whole words are done by
 * square-and-multiply over powers x^(32 * 2^i), starting from x^32, which
 * in the reflected form is the polynomial itself. */
u32 crc32_generic_shift(u32 crc, size_t len, u32 polynomial)
{
	u32 power = polynomial;

	for (size_t i = 0; i < 8 * (len & 3); i++)
		crc = (crc >> 1) ^ ((crc & 1) ? polynomial : 0);
	len >>= 2;
	if (!len)
		return crc;
	for (;;) {
		if (len & 1)
			crc = gf2_multiply(crc, power, polynomial);
		len >>= 1;
		if (!len)
			break;
		power = gf2_multiply(power, power, polynomial);
	}
	return crc;
}

} // namespace

u32 crc32_le_base(u32 crc, const unsigned char *p, size_t len)
{
	return swab32(crc32_body(swab32(crc), p, len, crc32table_le));
}

u32 __crc32c_le_base(u32 crc, const unsigned char *p, size_t len)
{
	return swab32(crc32_body(swab32(crc), p, len, crc32ctable_le));
}

u32 crc32_be_base(u32 crc, const unsigned char *p, size_t len)
{
	return crc32_body(crc, p, len, crc32table_be);
}

/* A processor-specific implementation may replace the plain names. */
EXTERN_C __weak __attribute__((alias("crc32_le_base"))) u32 crc32_le(u32, const unsigned char *, size_t);
EXTERN_C __weak __attribute__((alias("__crc32c_le_base"))) u32 __crc32c_le(u32, const unsigned char *, size_t);
EXTERN_C __weak __attribute__((alias("crc32_be_base"))) u32 crc32_be(u32, const unsigned char *, size_t);

u32 crc32_le_shift(u32 crc, size_t len)
{
	return crc32_generic_shift(crc, len, CRC32_POLY_LE);
}

u32 __crc32c_le_shift(u32 crc, size_t len)
{
	return crc32_generic_shift(crc, len, CRC32C_POLY_LE);
}
