/*
 * Bit searches over bitmaps of any size, a word at a time: the first word
 * is masked below the start, zero words are skipped, and the search stops
 * before reading a word that starts at or beyond the size.
 */
#include <vorix/find.h>
#include <vorix/bitmap.h>
#include <vorix/byteorder.h>

namespace {

/* fetch(i) gives word i of the (combined) bitmap in native bit order. */
template <typename Fetch>
__always_inline unsigned long find_next(Fetch fetch, unsigned long size, unsigned long start)
{
	if (unlikely(start >= size))
		return size;
	unsigned long idx = start / BITS_PER_LONG;
	unsigned long tmp = fetch(idx) & BITMAP_FIRST_WORD_MASK(start);
	while (!tmp) {
		idx++;
		if (idx * BITS_PER_LONG >= size)
			return size;
		tmp = fetch(idx);
	}
	return min(idx * BITS_PER_LONG + __ffs(tmp), size);
}

template <typename Fetch> __always_inline unsigned long find_first(Fetch fetch, unsigned long size)
{
	for (unsigned long idx = 0; idx * BITS_PER_LONG < size; idx++) {
		unsigned long val = fetch(idx);
		if (val)
			return min(idx * BITS_PER_LONG + __ffs(val), size);
	}
	return size;
}

/* Position of the n-th set bit (from 0) of a word, or BITS_PER_LONG. */
__always_inline unsigned long fns(unsigned long word, unsigned long n)
{
	while (word && n--)
		word &= word - 1;
	return word ? __ffs(word) : BITS_PER_LONG;
}

template <typename Fetch>
__always_inline unsigned long find_nth(Fetch fetch, unsigned long size, unsigned long n)
{
	unsigned long idx, tmp, w;

	for (idx = 0; (idx + 1) * BITS_PER_LONG <= size; idx++) {
		if (idx * BITS_PER_LONG + n >= size)
			return size;
		tmp = fetch(idx);
		w = __sw_hweight32(tmp);
		if (w > n)
			return min(idx * BITS_PER_LONG + fns(tmp, n), size);
		n -= w;
	}
	if (size % BITS_PER_LONG) {
		tmp = fetch(idx) & BITMAP_LAST_WORD_MASK(size);
		w = __sw_hweight32(tmp);
		if (w > n)
			return min(idx * BITS_PER_LONG + fns(tmp, n), size);
	}
	return size;
}

} // namespace

unsigned long _find_first_bit(const unsigned long *addr, unsigned long size)
{
	return find_first([=](unsigned long i) { return addr[i]; }, size);
}

unsigned long _find_first_and_bit(const unsigned long *addr1, const unsigned long *addr2, unsigned long size)
{
	return find_first([=](unsigned long i) { return addr1[i] & addr2[i]; }, size);
}

unsigned long _find_first_zero_bit(const unsigned long *addr, unsigned long size)
{
	return find_first([=](unsigned long i) { return ~addr[i]; }, size);
}

unsigned long _find_next_bit(const unsigned long *addr, unsigned long nbits, unsigned long start)
{
	return find_next([=](unsigned long i) { return addr[i]; }, nbits, start);
}

unsigned long _find_next_and_bit(const unsigned long *addr1, const unsigned long *addr2, unsigned long nbits,
				 unsigned long start)
{
	return find_next([=](unsigned long i) { return addr1[i] & addr2[i]; }, nbits, start);
}

unsigned long _find_next_andnot_bit(const unsigned long *addr1, const unsigned long *addr2,
				    unsigned long nbits, unsigned long start)
{
	return find_next([=](unsigned long i) { return addr1[i] & ~addr2[i]; }, nbits, start);
}

unsigned long _find_next_or_bit(const unsigned long *addr1, const unsigned long *addr2, unsigned long nbits,
				unsigned long start)
{
	return find_next([=](unsigned long i) { return addr1[i] | addr2[i]; }, nbits, start);
}

unsigned long _find_next_zero_bit(const unsigned long *addr, unsigned long nbits, unsigned long start)
{
	return find_next([=](unsigned long i) { return ~addr[i]; }, nbits, start);
}

unsigned long _find_last_bit(const unsigned long *addr, unsigned long size)
{
	if (size) {
		unsigned long val = BITMAP_LAST_WORD_MASK(size);
		unsigned long idx = (size - 1) / BITS_PER_LONG;
		do {
			val &= addr[idx];
			if (val)
				return idx * BITS_PER_LONG + __fls(val);
			val = ~0UL;
		} while (idx--);
	}
	return size;
}

unsigned long __find_nth_bit(const unsigned long *addr, unsigned long size, unsigned long n)
{
	return find_nth([=](unsigned long i) { return addr[i]; }, size, n);
}

unsigned long __find_nth_and_bit(const unsigned long *addr1, const unsigned long *addr2, unsigned long size,
				 unsigned long n)
{
	return find_nth([=](unsigned long i) { return addr1[i] & addr2[i]; }, size, n);
}

unsigned long __find_nth_andnot_bit(const unsigned long *addr1, const unsigned long *addr2,
				    unsigned long size, unsigned long n)
{
	return find_nth([=](unsigned long i) { return addr1[i] & ~addr2[i]; }, size, n);
}

unsigned long __find_nth_and_andnot_bit(const unsigned long *addr1, const unsigned long *addr2,
					const unsigned long *addr3, unsigned long size, unsigned long n)
{
	return find_nth([=](unsigned long i) { return addr1[i] & addr2[i] & ~addr3[i]; }, size, n);
}

/* Little-endian bitmaps: byte-reversing each word puts bit i of the byte
 * string at bit i mod 32 of the word. */
unsigned long _find_first_zero_bit_le(const unsigned long *addr, unsigned long size)
{
	return find_first([=](unsigned long i) { return ~swab32(addr[i]); }, size);
}

unsigned long _find_next_zero_bit_le(const unsigned long *addr, unsigned long size, unsigned long offset)
{
	return find_next([=](unsigned long i) { return ~swab32(addr[i]); }, size, offset);
}

unsigned long _find_next_bit_le(const unsigned long *addr, unsigned long size, unsigned long offset)
{
	return find_next([=](unsigned long i) { return swab32(addr[i]); }, size, offset);
}

unsigned long find_next_clump8(unsigned long *clump, const unsigned long *addr, unsigned long size,
			       unsigned long offset)
{
	offset = find_next_bit(addr, size, round_down(offset, 8UL));
	if (offset == size)
		return size;
	offset = round_down(offset, 8UL);
	*clump = bitmap_get_value8(addr, offset);
	return offset;
}
