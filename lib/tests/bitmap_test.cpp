/* Bitmaps: text forms with their error cases, searches and word-wise
 * operations against a one-bool-per-bit model, regions, conversions. */
#include <vorix/ktest.h>
#include <vorix/bitmap.h>
#include <vorix/errno.h>
#include <vorix/gfp.h>

namespace {

constexpr unsigned int max_bits = 200;
constexpr unsigned int max_words = BITS_TO_LONGS(max_bits);

using xorshift = ktest_rng;

const unsigned int densities_roundtrip[] = {3, 50, 97};
const unsigned int densities_search[] = {0, 2, 30, 100};

struct model {
	bool bit[max_bits + 64];
};

void random_bitmap(xorshift &rng, unsigned long *map, model &m, unsigned int nbits, unsigned int density)
{
	for (unsigned int w = 0; w < max_words; w++)
		map[w] = 0;
	for (unsigned int i = 0; i < nbits; i++) {
		m.bit[i] = rng.next() % 100 < density;
		if (m.bit[i])
			__set_bit(i, map);
	}
}

/* Sets the given bits (ended by -1) in a cleared map. */
void set_bits(unsigned long *map, unsigned int nbits, const int *bits)
{
	bitmap_zero(map, nbits);
	for (; *bits >= 0; bits++)
		__set_bit(static_cast<unsigned int>(*bits), map);
}

struct parselist_case {
	const char *text;
	int nbits;
	int result;
	int bits[12]; /* expected set bits, ended by -1 */
};

const parselist_case parselist_cases[] = {
	{"", 10, 0, {-1}},
	{"\n", 10, 0, {-1}},
	{"all", 10, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, -1}},
	{"ALL:1/2", 10, 0, {0, 2, 4, 6, 8, -1}},
	{"0-9:3/4", 10, 0, {0, 1, 2, 4, 5, 6, 8, 9, -1}},
	{"0-3,8", 16, 0, {0, 1, 2, 3, 8, -1}},
	{"0-15:2/4", 16, 0, {0, 1, 4, 5, 8, 9, 12, 13, -1}},
	{"N", 10, 0, {9, -1}},
	{"3-N", 6, 0, {3, 4, 5, -1}},
	{" 1,, 3\n5", 10, 0, {1, 3, -1}},
	{"1 2\t4,", 10, 0, {1, 2, 4, -1}},
	{"0-9:0/4", 10, 0, {-1}},
	/* A group longer than the rest of the range sets only its first bits. */
	{"5-9:1/4294967295", 10, 0, {5, -1}},
	{"10", 10, -ERANGE, {-1}},
	{"0-10", 10, -ERANGE, {-1}},
	{"5-3", 10, -EINVAL, {-1}},
	{"3:1/2", 10, -EINVAL, {-1}},
	{"0-9:5/4", 10, -EINVAL, {-1}},
	{"0-9:3/0", 10, -EINVAL, {-1}},
	{"0-9:3", 10, -EINVAL, {-1}},
	{"0-9:3-4", 10, -EINVAL, {-1}},
	{"3-", 10, -EINVAL, {-1}},
	{"-3", 10, -EINVAL, {-1}},
	{"0-5x", 10, -EINVAL, {-1}},
	{"allx", 10, -EINVAL, {-1}},
	{"a", 10, -EINVAL, {-1}},
	{"4294967296", 10, -EOVERFLOW, {-1}},
	{"1-99999999999999999999999", 10, -EOVERFLOW, {-1}},
};

void parselist_table(ktest *t)
{
	for (const parselist_case &c : parselist_cases) {
		unsigned long map[max_words], want[max_words];
		bitmap_fill(map, max_bits);
		int ret = bitmap_parselist(c.text, map, c.nbits);
		if (ret != c.result) {
			ktest_fail(t, __FILE__, __LINE__, "bitmap_parselist(\"%s\", %d) = %d, want %d", c.text,
				   c.nbits, ret, c.result);
			continue;
		}
		if (ret)
			continue;
		set_bits(want, c.nbits, c.bits);
		if (!bitmap_equal(map, want, c.nbits))
			ktest_fail(t, __FILE__, __LINE__, "bitmap_parselist(\"%s\", %d) set %08lx %08lx", c.text,
				   c.nbits, map[0], map[1]);
	}
}

struct parse_case {
	const char *text;
	unsigned int buflen;
	int nbits;
	int result;
	u32 words[3];
};

const parse_case parse_cases[] = {
	{"1,00000003", ~0u, 64, 0, {3, 1, 0}},
	{"ff", ~0u, 40, 0, {0xff, 0, 0}},
	{"FfA5", ~0u, 32, 0, {0xffa5, 0, 0}},
	{"  ff , 1 \n", ~0u, 64, 0, {1, 0xff, 0}},
	{"", ~0u, 32, 0, {0, 0, 0}},
	{"ff123", 2, 32, 0, {0xff, 0, 0}},
	{"ff\n123", ~0u, 64, 0, {0xff, 0, 0}},
	{"ffffffff,ffffffff", ~0u, 40, -EOVERFLOW, {}},
	{"ffffffff0", ~0u, 64, -EOVERFLOW, {}},
	{"100", ~0u, 8, -EOVERFLOW, {}},
	{"1,0,0", ~0u, 64, -EOVERFLOW, {}},
	{"fg", ~0u, 32, -EINVAL, {}},
	{"0x1", ~0u, 32, -EINVAL, {}},
};

void parse_table(ktest *t)
{
	for (const parse_case &c : parse_cases) {
		unsigned long map[max_words];
		bitmap_fill(map, max_bits);
		int ret = bitmap_parse(c.text, c.buflen, map, c.nbits);
		if (ret != c.result) {
			ktest_fail(t, __FILE__, __LINE__, "bitmap_parse(\"%s\", %d) = %d, want %d", c.text, c.nbits,
				   ret, c.result);
			continue;
		}
		if (ret)
			continue;
		unsigned long want[max_words];
		bitmap_zero(want, max_bits);
		for (int w = 0; w < 3; w++)
			want[w] = c.words[w];
		if (!bitmap_equal(map, want, c.nbits))
			ktest_fail(t, __FILE__, __LINE__, "bitmap_parse(\"%s\", %d) gave %08lx %08lx", c.text,
				   c.nbits, map[0], map[1]);
	}
}

void print_forms_are_exact(ktest *t)
{
	unsigned long map[max_words];
	alignas(4096) static char page[4096];
	static const int bits[] = {0, 1, 2, 3, 8, 39, -1};
	set_bits(map, 40, bits);
	KEXPECT_EQ(t, bitmap_print_to_pagebuf(true, page, map, 40), 9);
	KEXPECT_STREQ(t, page, "0-3,8,39\n");
	KEXPECT_EQ(t, bitmap_print_to_pagebuf(false, page, map, 40), 12);
	KEXPECT_STREQ(t, page, "80,0000010f\n");
	/* A width of whole words pads every group to eight digits. */
	KEXPECT_EQ(t, bitmap_print_to_pagebuf(false, page, map, 64), 18);
	KEXPECT_STREQ(t, page, "00000080,0000010f\n");
	bitmap_zero(map, 40);
	KEXPECT_EQ(t, bitmap_print_to_pagebuf(true, page, map, 40), 1);
	KEXPECT_STREQ(t, page, "\n");
	/* The text stops at the end of the buffer's page, still terminated. */
	bitmap_fill(map, 64);
	char *tail = page + sizeof(page) - 6;
	KEXPECT_EQ(t, bitmap_print_to_pagebuf(false, tail, map, 64), 5);
	KEXPECT_STREQ(t, tail, "fffff");
}

/* What is printed parses back to the same bitmap, for many sizes. */
void print_parse_round_trips(ktest *t)
{
	xorshift rng = {0x2545f491};
	static char page[4096];
	for (unsigned int nbits = 1; nbits <= max_bits; nbits += 7) {
		for (unsigned int density : densities_roundtrip) {
			unsigned long map[max_words], back[max_words];
			model m;
			random_bitmap(rng, map, m, nbits, density);
			bitmap_print_to_pagebuf(true, page, map, static_cast<int>(nbits));
			KEXPECT_EQ(t, bitmap_parselist(page, back, static_cast<int>(nbits)), 0);
			KEXPECT_TRUE(t, bitmap_equal(map, back, nbits));
			int len = bitmap_print_to_pagebuf(false, page, map, static_cast<int>(nbits));
			KEXPECT_EQ(t, bitmap_parse(page, static_cast<unsigned int>(len), back, static_cast<int>(nbits)), 0);
			KEXPECT_TRUE(t, bitmap_equal(map, back, nbits));
		}
	}
}

/* Every search against the model, over sizes around word boundaries. */
void searches_match_model(ktest *t)
{
	xorshift rng = {12345};
	static const unsigned int sizes[] = {1, 2, 31, 32, 33, 63, 64, 65, 100, 128, 199};
	for (unsigned int size : sizes) {
		for (unsigned int density : densities_search) {
			unsigned long a[max_words], b[max_words], c[max_words];
			model ma, mb, mc;
			random_bitmap(rng, a, ma, size, density);
			random_bitmap(rng, b, mb, size, 50);
			random_bitmap(rng, c, mc, size, 50);
			/* Bits beyond size must never be reported. */
			if (size % BITS_PER_LONG)
				a[size / BITS_PER_LONG] |= ~BITMAP_LAST_WORD_MASK(size);

			unsigned long expect_last = size, weight = 0, weight_and = 0, weight_andnot = 0,
				      weight_3 = 0;
			for (unsigned int i = 0; i < size; i++) {
				if (ma.bit[i])
					expect_last = i, weight++;
				weight_and += ma.bit[i] && mb.bit[i];
				weight_andnot += ma.bit[i] && !mb.bit[i];
				weight_3 += ma.bit[i] && mb.bit[i] && !mc.bit[i];
			}
			KEXPECT_EQ(t, find_last_bit(a, size), expect_last);
			KEXPECT_EQ(t, bitmap_weight(a, size), weight);
			KEXPECT_EQ(t, bitmap_weight_and(a, b, size), weight_and);

			for (unsigned int off = 0; off <= size; off++) {
				unsigned long set = size, zero = size, both = size, andnot = size, either = size;
				for (unsigned int i = size; i-- > off;) {
					if (ma.bit[i]) set = i;
					if (!ma.bit[i]) zero = i;
					if (ma.bit[i] && mb.bit[i]) both = i;
					if (ma.bit[i] && !mb.bit[i]) andnot = i;
					if (ma.bit[i] || mb.bit[i]) either = i;
				}
				KEXPECT_EQ(t, find_next_bit(a, size, off), set);
				KEXPECT_EQ(t, find_next_zero_bit(a, size, off), zero);
				KEXPECT_EQ(t, find_next_and_bit(a, b, size, off), both);
				KEXPECT_EQ(t, find_next_andnot_bit(a, b, size, off), andnot);
				KEXPECT_EQ(t, find_next_or_bit(a, b, size, off), either);
				if (off == 0) {
					KEXPECT_EQ(t, find_first_bit(a, size), set);
					KEXPECT_EQ(t, find_first_zero_bit(a, size), zero);
					KEXPECT_EQ(t, find_first_and_bit(a, b, size), both);
				}
			}

			unsigned long n_set = 0, n_and = 0, n_andnot = 0, n_3 = 0;
			for (unsigned int i = 0; i < size; i++) {
				if (ma.bit[i])
					KEXPECT_EQ(t, find_nth_bit(a, size, n_set++), i);
				if (ma.bit[i] && mb.bit[i])
					KEXPECT_EQ(t, find_nth_and_bit(a, b, size, n_and++), i);
				if (ma.bit[i] && !mb.bit[i])
					KEXPECT_EQ(t, find_nth_andnot_bit(a, b, size, n_andnot++), i);
				if (ma.bit[i] && mb.bit[i] && !mc.bit[i])
					KEXPECT_EQ(t, __find_nth_and_andnot_bit(a, b, c, size, n_3++), i);
			}
			/* Asking for one more set bit than there are gives size. */
			KEXPECT_EQ(t, __find_nth_bit(a, size, weight), size);
			KEXPECT_EQ(t, __find_nth_and_bit(a, b, size, weight_and), size);
			KEXPECT_EQ(t, __find_nth_andnot_bit(a, b, size, weight_andnot), size);
			KEXPECT_EQ(t, __find_nth_and_andnot_bit(a, b, c, size, weight_3), size);
		}
	}
}

void search_edges(ktest *t)
{
	/* No memory is read when the start is at the end. */
	KEXPECT_EQ(t, _find_next_bit(nullptr, 64, 64), 64u);
	KEXPECT_EQ(t, _find_next_zero_bit(nullptr, 64, 70), 64u);
	KEXPECT_EQ(t, _find_last_bit(nullptr, 0), 0u);
	KEXPECT_EQ(t, _find_first_bit(nullptr, 0), 0u);
	unsigned long all[2] = {~0UL, ~0UL};
	KEXPECT_EQ(t, find_first_zero_bit(all, 64), 64u);
	KEXPECT_EQ(t, find_next_zero_bit(all, 40, 3), 40u);
	KEXPECT_EQ(t, find_nth_bit(all, 40, 39), 39u);
	KEXPECT_EQ(t, find_nth_bit(all, 40, 40), 40u);
}

/* A little-endian bitmap is a byte string: bit i in byte i / 8. */
void little_endian_searches(ktest *t)
{
	alignas(4) u8 bytes[12] = {};
	bytes[0] = 0xff;
	bytes[1] = 0x7f;  /* bits 8-14 set, 15 clear */
	bytes[5] = 0x04;  /* bit 42 */
	bytes[10] = 0x80; /* bit 87 */
	KEXPECT_EQ(t, find_first_zero_bit_le(bytes, 96), 15u);
	KEXPECT_EQ(t, find_next_bit_le(bytes, 96, 15), 42u);
	KEXPECT_EQ(t, find_next_bit_le(bytes, 96, 43), 87u);
	KEXPECT_EQ(t, find_next_bit_le(bytes, 87, 43), 87u);
	KEXPECT_EQ(t, find_next_zero_bit_le(bytes, 96, 0), 15u);
	KEXPECT_TRUE(t, test_bit_le(42, bytes));
	__set_bit_le(15, bytes);
	KEXPECT_EQ(t, bytes[1], 0xffu);
	KEXPECT_EQ(t, find_next_zero_bit_le(bytes, 96, 0), 16u);
	__clear_bit_le(87, bytes);
	KEXPECT_EQ(t, find_next_bit_le(bytes, 96, 43), 96u);

	unsigned long src[2] = {0x11223344, 0x55667788}, dst[2] = {0, 0xdead};
	bitmap_copy_le(dst, src, 40);
	KEXPECT_EQ(t, reinterpret_cast<const u8 *>(dst)[0], 0x44u);
	KEXPECT_EQ(t, reinterpret_cast<const u8 *>(dst)[3], 0x11u);
	KEXPECT_EQ(t, dst[1], 0xdeadu); /* a partial last word is not copied */
}

void clump8_walks_groups_with_bits(ktest *t)
{
	unsigned long map[3] = {0x00ab0000, 0x0000cd00, 0x12000000};
	static const unsigned long want_start[] = {16, 40, 88};
	static const unsigned long want_clump[] = {0xab, 0xcd, 0x12};
	unsigned long start, clump = 0;
	int n = 0;
	for_each_set_clump8(start, clump, map, 96) {
		KASSERT_TRUE(t, n < 3);
		KEXPECT_EQ(t, start, want_start[n]);
		KEXPECT_EQ(t, clump, want_clump[n]);
		n++;
	}
	KEXPECT_EQ(t, n, 3);
	KEXPECT_EQ(t, find_next_clump8(&clump, map, 96, 17), 16u);
	KEXPECT_EQ(t, find_next_clump8(&clump, map, 96, 24), 40u);
	KEXPECT_EQ(t, find_next_clump8(&clump, map, 96, 89), 88u);
	KEXPECT_EQ(t, find_next_clump8(&clump, map, 96, 96), 96u);
}

void set_clear_and_shifts_match_model(ktest *t)
{
	xorshift rng = {777};
	static const unsigned int sizes[] = {1, 31, 32, 33, 64, 100, 199};
	for (unsigned int nbits : sizes) {
		for (int round = 0; round < 30; round++) {
			unsigned long map[max_words], dst[max_words];
			model m;
			random_bitmap(rng, map, m, nbits, 50);
			unsigned int start = rng.next() % nbits;
			unsigned int len = rng.next() % (nbits - start + 1);
			bool set = rng.next() & 1;
			if (set)
				bitmap_set(map, start, len);
			else
				bitmap_clear(map, start, len);
			for (unsigned int i = start; i < start + len; i++)
				m.bit[i] = set;
			bool ok = true;
			for (unsigned int i = 0; i < nbits; i++)
				ok &= test_bit(i, map) == m.bit[i];
			KEXPECT_TRUE(t, ok);

			unsigned int shift = rng.next() % (nbits + 40);
			bitmap_fill(dst, max_bits);
			bitmap_shift_right(dst, map, shift, nbits);
			ok = true;
			for (unsigned int i = 0; i < nbits; i++)
				ok &= test_bit(i, dst) == (i + shift < nbits && m.bit[i + shift]);
			KEXPECT_TRUE(t, ok);
			bitmap_fill(dst, max_bits);
			bitmap_shift_left(dst, map, shift, nbits);
			ok = true;
			for (unsigned int i = 0; i < nbits; i++)
				ok &= test_bit(i, dst) == (i >= shift && m.bit[i - shift]);
			KEXPECT_TRUE(t, ok);

			unsigned int first = rng.next() % nbits;
			unsigned int cut = rng.next() % (nbits - first + 1);
			bitmap_zero(dst, max_bits);
			bitmap_cut(dst, map, first, cut, nbits);
			ok = true;
			for (unsigned int i = 0; i < nbits; i++) {
				bool want = i < first ? m.bit[i] : (i + cut < nbits && m.bit[i + cut]);
				ok &= test_bit(i, dst) == want;
			}
			KEXPECT_TRUE(t, ok);
		}
	}
}

void shift_and_cut_edges(ktest *t)
{
	unsigned long map[2] = {0xffffffff, 0xff}, dst[2] = {1, 1};
	bitmap_shift_right(dst, map, 40, 40);
	KEXPECT_EQ(t, dst[0], 0u);
	KEXPECT_EQ(t, dst[1], 0u);
	/* Shifts by far more than the map stay inside it. */
	unsigned long guard[4] = {0, 0, 0x5a5a5a5a, 0x5a5a5a5a};
	bitmap_shift_left(guard, map, 500, 64);
	bitmap_shift_right(guard, map, 500, 64);
	KEXPECT_EQ(t, guard[0], 0u);
	KEXPECT_EQ(t, guard[1], 0u);
	KEXPECT_EQ(t, guard[2], 0x5a5a5a5au);
	/* Cut of 0 copies; cut in place. */
	unsigned long src[2] = {0x12345678, 0x9abcdef0};
	bitmap_cut(dst, src, 5, 0, 64);
	KEXPECT_EQ(t, dst[0], 0x12345678u);
	KEXPECT_EQ(t, dst[1], 0x9abcdef0u);
	bitmap_cut(src, src, 4, 8, 64);
	KEXPECT_EQ(t, src[0], 0xf0123458u);
	KEXPECT_EQ(t, src[1], 0x009abcdeu);
}

void word_logic_masks_last_word(ktest *t)
{
	/* Bits at 40 and above differ but must not count. */
	unsigned long a[2] = {0x0f0f0f0f, 0xffff0001}, b[2] = {0x0f0f0f0f, 0x00000001}, d[2];
	KEXPECT_TRUE(t, bitmap_equal(a, b, 40));
	KEXPECT_FALSE(t, bitmap_equal(a, b, 49));
	KEXPECT_TRUE(t, bitmap_subset(a, b, 40));
	KEXPECT_FALSE(t, bitmap_subset(a, b, 64));
	unsigned long c[2] = {0, 0xff000000};
	KEXPECT_FALSE(t, bitmap_intersects(a, c, 40));
	KEXPECT_TRUE(t, bitmap_intersects(a, c, 64));
	KEXPECT_FALSE(t, bitmap_and(d, a, c, 40));
	KEXPECT_EQ(t, d[1], 0u);
	KEXPECT_TRUE(t, bitmap_andnot(d, a, b, 64));
	KEXPECT_FALSE(t, bitmap_andnot(d, a, b, 40));
	unsigned long e[2] = {0x0f0f0f0f, 0xffffff01};
	KEXPECT_TRUE(t, bitmap_or_equal(b, c, e, 40));
	KEXPECT_FALSE(t, bitmap_or_equal(b, c, e, 64));
	bitmap_or(d, b, c, 40);
	KEXPECT_EQ(t, d[1], 0xff000001u); /* computed whole */
	bitmap_xor(d, a, b, 40);
	KEXPECT_EQ(t, d[1], 0xffff0000u);
	bitmap_complement(d, b, 40);
	KEXPECT_EQ(t, d[0], 0xf0f0f0f0u);
	unsigned long mask[2] = {0xffff0000, 0}, newv[2] = {0x12345678, 0};
	bitmap_replace(d, a, newv, mask, 64);
	KEXPECT_EQ(t, d[0], 0x12340f0fu);
	KEXPECT_EQ(t, d[1], 0xffff0001u);
	KEXPECT_TRUE(t, bitmap_empty(c, 32));
	KEXPECT_FALSE(t, bitmap_full(e, 40));
	unsigned long f[2] = {~0UL, 0xff};
	KEXPECT_TRUE(t, bitmap_full(f, 40));
}

void regions(ktest *t)
{
	unsigned long map[4] = {};
	/* Order 0 allocates the first free bit. */
	__set_bit(0, map);
	__set_bit(1, map);
	KEXPECT_EQ(t, bitmap_find_free_region(map, 128, 0), 2);
	KEXPECT_EQ(t, bitmap_find_free_region(map, 128, 0), 3);
	/* Order 2 skips the busy first block. */
	KEXPECT_EQ(t, bitmap_find_free_region(map, 128, 2), 4);
	KEXPECT_EQ(t, map[0], 0xffu);
	/* Order 6 covers two whole words. */
	KEXPECT_EQ(t, bitmap_find_free_region(map, 128, 6), 64);
	KEXPECT_EQ(t, map[2], ~0UL);
	KEXPECT_EQ(t, map[3], ~0UL);
	KEXPECT_EQ(t, bitmap_find_free_region(map, 128, 6), -ENOMEM);
	KEXPECT_EQ(t, bitmap_find_free_region(map, 16, 5), -ENOMEM);
	KEXPECT_EQ(t, bitmap_allocate_region(map, 4, 2), -EBUSY);
	bitmap_release_region(map, 4, 2);
	KEXPECT_EQ(t, map[0], 0x0fu);
	KEXPECT_EQ(t, bitmap_allocate_region(map, 4, 2), 0);
	KEXPECT_EQ(t, map[0], 0xffu);
	bitmap_release_region(map, 64, 6);
	KEXPECT_EQ(t, map[2] | map[3], 0u);
	KEXPECT_EQ(t, bitmap_allocate_region(map, 32, 5), 0);
	KEXPECT_EQ(t, map[1], ~0UL);
}

void zero_area_search(ktest *t)
{
	unsigned long map[2] = {0x0000ff0f, 0};
	KEXPECT_EQ(t, bitmap_find_next_zero_area(map, 64, 0, 4, 0), 4u);
	KEXPECT_EQ(t, bitmap_find_next_zero_area(map, 64, 0, 5, 0), 16u);
	KEXPECT_EQ(t, bitmap_find_next_zero_area(map, 64, 0, 4, 7), 16u);
	KEXPECT_EQ(t, bitmap_find_next_zero_area_off(map, 64, 0, 4, 7, 1), 23u);
	/* Past the end: the caller sees a value above size - nr. */
	KEXPECT_EQ(t, bitmap_find_next_zero_area(map, 64, 60, 8, 0), 68u);
}

void remap_moves_bits_by_ordinal(ktest *t)
{
	/* old = {4..7}, new = {12, 14}: bit 5 (ordinal 1) -> 14, 6 (2) -> 12. */
	unsigned long old_map[1] = {0xf0}, new_map[1] = {0x5000}, src[1] = {0x62}, dst[1];
	KEXPECT_EQ(t, bitmap_pos_to_ord(old_map, 6, 32), 2);
	KEXPECT_EQ(t, bitmap_pos_to_ord(old_map, 3, 32), -1);
	KEXPECT_EQ(t, bitmap_pos_to_ord(old_map, 6, 6), -1);
	KEXPECT_EQ(t, bitmap_bitremap(5, old_map, new_map, 32), 14);
	KEXPECT_EQ(t, bitmap_bitremap(6, old_map, new_map, 32), 12);
	KEXPECT_EQ(t, bitmap_bitremap(1, old_map, new_map, 32), 1);
	bitmap_remap(dst, src, old_map, new_map, 32);
	KEXPECT_EQ(t, dst[0], 0x5002u);
	unsigned long empty[1] = {0};
	bitmap_remap(dst, src, old_map, empty, 32);
	KEXPECT_EQ(t, dst[0], 0x62u);
	/* dst == src is left alone. */
	bitmap_remap(src, src, old_map, new_map, 32);
	KEXPECT_EQ(t, src[0], 0x62u);
}

void arr64_conversions(ktest *t)
{
	const u64 in[2] = {0x1122334455667788ULL, 0xffffffffffffffffULL};
	unsigned long map[4] = {0, 0, 0, 0xdead};
	bitmap_from_arr64(map, in, 72);
	KEXPECT_EQ(t, map[0], 0x55667788u);
	KEXPECT_EQ(t, map[1], 0x11223344u);
	KEXPECT_EQ(t, map[2], 0xffu);
	KEXPECT_EQ(t, map[3], 0xdeadu);
	u64 out[2] = {0, 0x5555};
	map[2] = ~0UL;
	bitmap_to_arr64(out, map, 72);
	KEXPECT_EQ(t, out[0], 0x1122334455667788ULL);
	KEXPECT_EQ(t, out[1], 0xffULL);
	unsigned long one[2];
	bitmap_from_u64(one, 0x8000000000000001ULL);
	KEXPECT_EQ(t, one[0], 1u);
	KEXPECT_EQ(t, one[1], 0x80000000u);
}

void population_counts(ktest *t)
{
	KEXPECT_EQ(t, __sw_hweight32(0), 0u);
	KEXPECT_EQ(t, __sw_hweight32(0xffffffff), 32u);
	KEXPECT_EQ(t, __sw_hweight32(0x80000001), 2u);
	KEXPECT_EQ(t, __sw_hweight16(0xffff), 16u);
	KEXPECT_EQ(t, __sw_hweight16(0x8421), 4u);
	KEXPECT_EQ(t, __sw_hweight8(0xff), 8u);
	KEXPECT_EQ(t, __sw_hweight8(0xa5), 4u);
	KEXPECT_EQ(t, __sw_hweight64(0xffffffff00000001ULL), 33u);
	alignas(4) static u8 area[40];
	for (unsigned int i = 0; i < sizeof(area); i++)
		area[i] = static_cast<u8>(i);
	unsigned int total = 0;
	for (unsigned int i = 0; i < sizeof(area); i++)
		total += __builtin_popcount(i);
	KEXPECT_EQ(t, memweight(area, sizeof(area)), total);
	/* Odd start and length: head, whole words and tail. */
	unsigned int part = 0;
	for (unsigned int i = 3; i < 3 + 30; i++)
		part += __builtin_popcount(i);
	KEXPECT_EQ(t, memweight(area + 3, 30), part);
	KEXPECT_EQ(t, memweight(area + 1, 2), 2u);
	KEXPECT_EQ(t, memweight(area, 0), 0u);
}

void single_word_helpers(ktest *t)
{
	KEXPECT_EQ(t, __ffs(0x80000000UL), 31u);
	KEXPECT_EQ(t, __ffs(0x00010100UL), 8u);
	KEXPECT_EQ(t, __fls(0x00010100UL), 16u);
	KEXPECT_EQ(t, ffz(0x0000ffffUL), 16u);
	KEXPECT_EQ(t, ffs(0), 0);
	KEXPECT_EQ(t, ffs(0x18), 4);
	KEXPECT_EQ(t, fls(0), 0);
	KEXPECT_EQ(t, fls(0x80000000u), 32);
	KEXPECT_EQ(t, fls64(0x100000000ULL), 33);
	KEXPECT_EQ(t, fls64(0), 0);
	KEXPECT_EQ(t, __ffs64(0x100000000ULL), 32u);
	unsigned long w[2] = {0, 0};
	KEXPECT_FALSE(t, __test_and_set_bit(33, w));
	KEXPECT_TRUE(t, __test_and_set_bit(33, w));
	KEXPECT_EQ(t, w[1], 2u);
	__change_bit(0, w);
	KEXPECT_TRUE(t, test_bit(0, w));
	KEXPECT_TRUE(t, __test_and_clear_bit(0, w));
	KEXPECT_EQ(t, w[0], 0u);
	KEXPECT_EQ(t, GENMASK(7, 4), 0xf0u);
	KEXPECT_EQ(t, GENMASK(31, 0), 0xffffffffu);
	KEXPECT_EQ(t, GENMASK_ULL(39, 32), 0xff00000000ULL);
}

void allocation(ktest *t)
{
	unsigned long *map = bitmap_zalloc(100, GFP_KERNEL);
	KASSERT_TRUE(t, map != nullptr);
	KEXPECT_TRUE(t, bitmap_empty(map, 100));
	KEXPECT_EQ(t, find_first_bit(map, 100), 100u);
	bitmap_set(map, 10, 80);
	KEXPECT_EQ(t, bitmap_weight(map, 100), 80u);
	bitmap_free(map);
	map = bitmap_zalloc_node(40, GFP_KERNEL, 0);
	KASSERT_TRUE(t, map != nullptr);
	KEXPECT_TRUE(t, bitmap_empty(map, 40));
	bitmap_free(map);
}

const ktest_case bitmap_cases[] = {
	KTEST_CASE(parselist_table),
	KTEST_CASE(parse_table),
	KTEST_CASE(print_forms_are_exact),
	KTEST_CASE(print_parse_round_trips),
	KTEST_CASE(searches_match_model),
	KTEST_CASE(search_edges),
	KTEST_CASE(little_endian_searches),
	KTEST_CASE(clump8_walks_groups_with_bits),
	KTEST_CASE(set_clear_and_shifts_match_model),
	KTEST_CASE(shift_and_cut_edges),
	KTEST_CASE(word_logic_masks_last_word),
	KTEST_CASE(regions),
	KTEST_CASE(zero_area_search),
	KTEST_CASE(remap_moves_bits_by_ordinal),
	KTEST_CASE(arr64_conversions),
	KTEST_CASE(population_counts),
	KTEST_CASE(single_word_helpers),
	KTEST_CASE(allocation),
	{},
};

} // namespace

KTEST_SUITE(bitmap, KTEST_EARLY, bitmap_cases);
