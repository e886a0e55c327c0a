/*
 * Out-of-line bitmap operations: word-wise logic with the partial last
 * word, runs, shifts, remapping, aligned regions, the hexadecimal-word and
 * range-list text forms, and allocation.
 */
#include <vorix/bitmap.h>
#include <vorix/byteorder.h>
#include <vorix/ctype.h>
#include <vorix/errno.h>
#include <vorix/kstrtox.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string_helpers.h>

bool __bitmap_equal(const unsigned long *bitmap1, const unsigned long *bitmap2, unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;
	for (k = 0; k < lim; ++k)
		if (bitmap1[k] != bitmap2[k])
			return false;
	if (bits % BITS_PER_LONG)
		if ((bitmap1[k] ^ bitmap2[k]) & BITMAP_LAST_WORD_MASK(bits))
			return false;
	return true;
}

bool __bitmap_or_equal(const unsigned long *bitmap1, const unsigned long *bitmap2,
		       const unsigned long *bitmap3, unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;
	for (k = 0; k < lim; ++k)
		if ((bitmap1[k] | bitmap2[k]) != bitmap3[k])
			return false;
	if (!(bits % BITS_PER_LONG))
		return true;
	return !(((bitmap1[k] | bitmap2[k]) ^ bitmap3[k]) & BITMAP_LAST_WORD_MASK(bits));
}

void __bitmap_complement(unsigned long *dst, const unsigned long *src, unsigned int bits)
{
	unsigned int k, lim = BITS_TO_LONGS(bits);
	for (k = 0; k < lim; ++k)
		dst[k] = ~src[k];
}

/*
 * Shifts. Bits of src at and above nbits are ignored by the right shift;
 * the left shift may leave bits between nbits and the end of the last word.
 * A shift of a whole bitmap or more leaves it empty.
 */
void __bitmap_shift_right(unsigned long *dst, const unsigned long *src, unsigned int shift,
			  unsigned int nbits)
{
	unsigned int k, lim = BITS_TO_LONGS(nbits);
	unsigned int off = shift / BITS_PER_LONG, rem = shift % BITS_PER_LONG;
	unsigned long mask = BITMAP_LAST_WORD_MASK(nbits);

	if (off > lim)
		off = lim;
	for (k = 0; off + k < lim; ++k) {
		unsigned long upper, lower;

		/* A whole-word shift needs no bits from the next word. */
		if (!rem || off + k + 1 >= lim) {
			upper = 0;
		} else {
			upper = src[off + k + 1];
			if (off + k + 1 == lim - 1)
				upper &= mask;
			upper <<= (BITS_PER_LONG - rem);
		}
		lower = src[off + k];
		if (off + k == lim - 1)
			lower &= mask;
		lower >>= rem;
		dst[k] = lower | upper;
	}
	if (off)
		memset(&dst[lim - off], 0, off * sizeof(unsigned long));
}

void __bitmap_shift_left(unsigned long *dst, const unsigned long *src, unsigned int shift,
			 unsigned int nbits)
{
	int k;
	unsigned int lim = BITS_TO_LONGS(nbits);
	unsigned int off = shift / BITS_PER_LONG, rem = shift % BITS_PER_LONG;

	if (off > lim)
		off = lim;
	for (k = static_cast<int>(lim - off) - 1; k >= 0; --k) {
		unsigned long upper, lower;

		if (rem && k > 0)
			lower = src[k - 1] >> (BITS_PER_LONG - rem);
		else
			lower = 0;
		upper = src[k] << rem;
		dst[k + off] = lower | upper;
	}
	if (off)
		memset(dst, 0, off * sizeof(unsigned long));
}

/*
 * Removes cut bits starting at first: lower bits stay, higher bits move
 * down by cut, the top cut bits become 0. dst and src may be the same.
 */
void bitmap_cut(unsigned long *dst, const unsigned long *src, unsigned int first, unsigned int cut,
		unsigned int nbits)
{
	unsigned int len = BITS_TO_LONGS(nbits);
	unsigned long keep = 0, carry;
	unsigned int i;

	if (first % BITS_PER_LONG)
		keep = src[first / BITS_PER_LONG] & (~0UL >> (BITS_PER_LONG - first % BITS_PER_LONG));
	memmove(dst, src, len * sizeof(*dst));
	if (first / BITS_PER_LONG >= len)
		return;
	while (cut--) {
		for (i = first / BITS_PER_LONG; i < len; i++) {
			if (i < len - 1)
				carry = dst[i + 1] & 1UL;
			else
				carry = 0;
			dst[i] = (dst[i] >> 1) | (carry << (BITS_PER_LONG - 1));
		}
	}
	dst[first / BITS_PER_LONG] &= ~0UL << (first % BITS_PER_LONG);
	dst[first / BITS_PER_LONG] |= keep;
}

bool __bitmap_and(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2,
		  unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;
	unsigned long result = 0;

	for (k = 0; k < lim; k++)
		result |= (dst[k] = bitmap1[k] & bitmap2[k]);
	if (bits % BITS_PER_LONG)
		result |= (dst[k] = bitmap1[k] & bitmap2[k] & BITMAP_LAST_WORD_MASK(bits));
	return result != 0;
}

void __bitmap_or(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2,
		 unsigned int bits)
{
	unsigned int k, nr = BITS_TO_LONGS(bits);
	for (k = 0; k < nr; k++)
		dst[k] = bitmap1[k] | bitmap2[k];
}

void __bitmap_xor(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2,
		  unsigned int bits)
{
	unsigned int k, nr = BITS_TO_LONGS(bits);
	for (k = 0; k < nr; k++)
		dst[k] = bitmap1[k] ^ bitmap2[k];
}

bool __bitmap_andnot(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2,
		     unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;
	unsigned long result = 0;

	for (k = 0; k < lim; k++)
		result |= (dst[k] = bitmap1[k] & ~bitmap2[k]);
	if (bits % BITS_PER_LONG)
		result |= (dst[k] = bitmap1[k] & ~bitmap2[k] & BITMAP_LAST_WORD_MASK(bits));
	return result != 0;
}

void __bitmap_replace(unsigned long *dst, const unsigned long *old, const unsigned long *new_,
		      const unsigned long *mask, unsigned int nbits)
{
	unsigned int k, nr = BITS_TO_LONGS(nbits);
	for (k = 0; k < nr; k++)
		dst[k] = (old[k] & ~mask[k]) | (new_[k] & mask[k]);
}

bool __bitmap_intersects(const unsigned long *bitmap1, const unsigned long *bitmap2, unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;
	for (k = 0; k < lim; ++k)
		if (bitmap1[k] & bitmap2[k])
			return true;
	if (bits % BITS_PER_LONG)
		if ((bitmap1[k] & bitmap2[k]) & BITMAP_LAST_WORD_MASK(bits))
			return true;
	return false;
}

bool __bitmap_subset(const unsigned long *bitmap1, const unsigned long *bitmap2, unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;
	for (k = 0; k < lim; ++k)
		if (bitmap1[k] & ~bitmap2[k])
			return false;
	if (bits % BITS_PER_LONG)
		if ((bitmap1[k] & ~bitmap2[k]) & BITMAP_LAST_WORD_MASK(bits))
			return false;
	return true;
}

unsigned int __bitmap_weight(const unsigned long *bitmap, unsigned int bits)
{
	unsigned int k, w = 0, lim = bits / BITS_PER_LONG;
	for (k = 0; k < lim; k++)
		w += hweight_long(bitmap[k]);
	if (bits % BITS_PER_LONG)
		w += hweight_long(bitmap[k] & BITMAP_LAST_WORD_MASK(bits));
	return w;
}

unsigned int __bitmap_weight_and(const unsigned long *bitmap1, const unsigned long *bitmap2,
				 unsigned int bits)
{
	unsigned int k, w = 0, lim = bits / BITS_PER_LONG;
	for (k = 0; k < lim; k++)
		w += hweight_long(bitmap1[k] & bitmap2[k]);
	if (bits % BITS_PER_LONG)
		w += hweight_long(bitmap1[k] & bitmap2[k] & BITMAP_LAST_WORD_MASK(bits));
	return w;
}

void __bitmap_set(unsigned long *map, unsigned int start, int len)
{
	unsigned long *p = map + BIT_WORD(start);
	const unsigned int size = start + len;
	int bits_to_set = BITS_PER_LONG - (start % BITS_PER_LONG);
	unsigned long mask_to_set = BITMAP_FIRST_WORD_MASK(start);

	while (len - bits_to_set >= 0) {
		*p |= mask_to_set;
		len -= bits_to_set;
		bits_to_set = BITS_PER_LONG;
		mask_to_set = ~0UL;
		p++;
	}
	if (len) {
		mask_to_set &= BITMAP_LAST_WORD_MASK(size);
		*p |= mask_to_set;
	}
}

void __bitmap_clear(unsigned long *map, unsigned int start, int len)
{
	unsigned long *p = map + BIT_WORD(start);
	const unsigned int size = start + len;
	int bits_to_clear = BITS_PER_LONG - (start % BITS_PER_LONG);
	unsigned long mask_to_clear = BITMAP_FIRST_WORD_MASK(start);

	while (len - bits_to_clear >= 0) {
		*p &= ~mask_to_clear;
		len -= bits_to_clear;
		bits_to_clear = BITS_PER_LONG;
		mask_to_clear = ~0UL;
		p++;
	}
	if (len) {
		mask_to_clear &= BITMAP_LAST_WORD_MASK(size);
		*p &= ~mask_to_clear;
	}
}

/*
 * The first aligned run of nr clear bits at or above start. A result above
 * size - nr means there is none; callers test for that.
 */
unsigned long bitmap_find_next_zero_area_off(unsigned long *map, unsigned long size, unsigned long start,
					     unsigned int nr, unsigned long align_mask,
					     unsigned long align_offset)
{
	unsigned long index, end, i;
again:
	index = find_next_zero_bit(map, size, start);
	index = ((index + align_offset + align_mask) & ~align_mask) - align_offset;
	end = index + nr;
	if (end > size)
		return end;
	i = find_next_bit(map, end, index);
	if (i < end) {
		start = i + 1;
		goto again;
	}
	return index;
}

namespace {

bool end_of_str(char c) { return c == '\0' || c == '\n'; }
bool __end_of_region(char c) { return isspace(c) || c == ','; }
bool end_of_region(char c) { return __end_of_region(c) || end_of_str(c); }

/* One item of a range list: start-end:off/group_len. */
struct region {
	unsigned int start;
	unsigned int off;
	unsigned int group_len;
	unsigned int end;
	unsigned int nbits;
};

void bitmap_set_region(const region *r, unsigned long *bitmap)
{
	for (unsigned int start = r->start; start <= r->end; start += r->group_len) {
		bitmap_set(bitmap, start, min(r->end - start + 1, r->off));
		/* A group longer than what is left of the 32-bit range ends it:
		 * the next start would wrap round below the region. */
		if (r->group_len > r->end - start)
			break;
	}
}

int bitmap_check_region(const region *r)
{
	if (r->start > r->end || r->group_len == 0 || r->off > r->group_len)
		return -EINVAL;
	if (r->end >= r->nbits)
		return -ERANGE;
	return 0;
}

/* A decimal number, or "N" for the last bit. */
const char *bitmap_getnum(const char *str, unsigned int *num, unsigned int lastbit)
{
	unsigned long long n;
	unsigned int len;

	if (str[0] == 'N') {
		*num = lastbit;
		return str + 1;
	}
	len = _parse_integer(str, 10, &n);
	if (!len)
		return static_cast<const char *>(ERR_PTR(-EINVAL));
	if ((len & KSTRTOX_OVERFLOW) || n != static_cast<u32>(n))
		return static_cast<const char *>(ERR_PTR(-EOVERFLOW));
	*num = static_cast<unsigned int>(n);
	return str + len;
}

/* The start of the next region, or null at the end of the text. */
const char *bitmap_find_region(const char *str)
{
	while (__end_of_region(*str) && !end_of_str(*str))
		str++;
	return end_of_str(*str) ? nullptr : str;
}

/* The region ending at end, reading backwards; null when none is left. */
const char *bitmap_find_region_reverse(const char *start, const char *end)
{
	while (start <= end && __end_of_region(*end))
		end--;
	return end;
}

bool starts_with_all(const char *str)
{
	static const char all[] = "all";
	for (int i = 0; i < 3; i++)
		if (tolower(str[i]) != all[i])
			return false;
	return true;
}

const char *bitmap_parse_region(const char *str, region *r)
{
	unsigned int lastbit = r->nbits - 1;

	if (starts_with_all(str)) {
		r->start = 0;
		r->end = lastbit;
		str += 3;
		goto check_pattern;
	}
	str = bitmap_getnum(str, &r->start, lastbit);
	if (IS_ERR(str))
		return str;
	if (end_of_region(*str))
		goto no_end;
	if (*str != '-')
		return static_cast<const char *>(ERR_PTR(-EINVAL));
	str = bitmap_getnum(str + 1, &r->end, lastbit);
	if (IS_ERR(str))
		return str;

check_pattern:
	if (end_of_region(*str))
		goto no_pattern;
	if (*str != ':')
		return static_cast<const char *>(ERR_PTR(-EINVAL));
	str = bitmap_getnum(str + 1, &r->off, lastbit);
	if (IS_ERR(str))
		return str;
	if (*str != '/')
		return static_cast<const char *>(ERR_PTR(-EINVAL));
	return bitmap_getnum(str + 1, &r->group_len, lastbit);

no_end:
	r->end = r->start;
no_pattern:
	r->off = r->end + 1;
	r->group_len = r->end + 1;
	return end_of_str(*str) ? nullptr : str;
}

/*
 * One 32-bit word of hexadecimal digits read backwards from end, least
 * significant nibble first; returns the position before it.
 */
const char *bitmap_get_x32_reverse(const char *start, const char *end, u32 *num)
{
	u32 ret = 0;
	int c, i;

	for (i = 0; i < 32; i += 4) {
		c = hex_to_bin(static_cast<unsigned char>(*end--));
		if (c < 0)
			return static_cast<const char *>(ERR_PTR(-EINVAL));
		ret |= static_cast<u32>(c) << i;
		if (start > end || __end_of_region(*end))
			goto out;
	}
	if (hex_to_bin(static_cast<unsigned char>(*end--)) >= 0)
		return static_cast<const char *>(ERR_PTR(-EOVERFLOW));
out:
	*num = ret;
	return end;
}

/* Text appended to a bounded buffer, cut but always terminated, counting
 * only what was stored (as scnprintf does). */
struct text_out {
	char *buf;
	size_t size;
	size_t len;

	void put(const char *s)
	{
		while (*s && len + 1 < size)
			buf[len++] = *s++;
		if (size)
			buf[len] = '\0';
	}
};

/* The "%*pb" form: 32-bit groups, most significant first, separated by
 * commas; the first group has only the digits its bits need. */
void bitmap_hex_text(text_out &out, const unsigned long *maskp, int nmaskbits)
{
	if (nmaskbits <= 0) {
		out.put("");
		return;
	}
	unsigned int nr_bits = static_cast<unsigned int>(nmaskbits);
	unsigned int chunksz = nr_bits & (BITS_PER_LONG - 1);
	if (chunksz == 0)
		chunksz = BITS_PER_LONG;
	bool first = true;
	for (int i = static_cast<int>(ALIGN(nr_bits, BITS_PER_LONG)) - BITS_PER_LONG; i >= 0; i -= BITS_PER_LONG) {
		unsigned long chunkmask = chunksz == BITS_PER_LONG ? ~0UL : (1UL << chunksz) - 1;
		unsigned long val = maskp[i / BITS_PER_LONG] & chunkmask;
		char word[12];
		snprintf(word, sizeof(word), "%s%0*lx", first ? "" : ",",
			 static_cast<int>(DIV_ROUND_UP(chunksz, 4)), val);
		out.put(word);
		first = false;
		chunksz = BITS_PER_LONG;
	}
}

/* The "%*pbl" form: decimal bits and ranges separated by commas. */
void bitmap_list_text(text_out &out, const unsigned long *maskp, int nmaskbits)
{
	out.put("");
	if (nmaskbits <= 0)
		return;
	unsigned long nbits = static_cast<unsigned long>(nmaskbits);
	unsigned long rbot, rtop;
	bool first = true;
	for_each_set_bitrange(rbot, rtop, maskp, nbits) {
		char item[24];
		if (rtop - 1 == rbot)
			snprintf(item, sizeof(item), "%s%lu", first ? "" : ",", rbot);
		else
			snprintf(item, sizeof(item), "%s%lu-%lu", first ? "" : ",", rbot, rtop - 1);
		out.put(item);
		first = false;
	}
}

constexpr unsigned long bitmap_page_size = 4096;

} // namespace

/*
 * The hexadecimal word form, read from its end: "1,00000003" sets bits 0,
 * 1 and 32 of a 64-bit map. Bits above the text's words are cleared; set
 * bits beyond nbits are an overflow.
 */
int bitmap_parse(const char *start, unsigned int buflen, unsigned long *maskp, int nmaskbits)
{
	const char *stop = start;
	while (static_cast<unsigned int>(stop - start) < buflen && *stop && *stop != '\n')
		stop++;
	const char *end = stop - 1;
	int chunks = static_cast<int>(BITS_TO_U32(static_cast<unsigned int>(nmaskbits)));
	u32 *bitmap = reinterpret_cast<u32 *>(maskp);
	int unset_bit;

	static_assert(sizeof(u32) == sizeof(unsigned long), "32-bit groups are bitmap words");
	for (int chunk = 0;; chunk++) {
		end = bitmap_find_region_reverse(start, end);
		if (start > end)
			break;
		if (!chunks--)
			return -EOVERFLOW;
		end = bitmap_get_x32_reverse(start, end, &bitmap[chunk]);
		if (IS_ERR(end))
			return static_cast<int>(PTR_ERR(end));
	}

	unset_bit = (static_cast<int>(BITS_TO_U32(static_cast<unsigned int>(nmaskbits))) - chunks) * 32;
	if (unset_bit < nmaskbits) {
		bitmap_clear(maskp, unset_bit, nmaskbits - unset_bit);
		return 0;
	}
	if (find_next_bit(maskp, unset_bit, nmaskbits) != static_cast<unsigned long>(unset_bit))
		return -EOVERFLOW;
	return 0;
}

/*
 * The range-list form: "0-3,8", "0-15:2/4" (two bits of every four), "N"
 * for the last bit and "all". An empty text gives an empty set.
 */
int bitmap_parselist(const char *buf, unsigned long *maskp, int nmaskbits)
{
	region r;
	long ret;

	r.nbits = static_cast<unsigned int>(nmaskbits);
	bitmap_zero(maskp, r.nbits);
	while (buf) {
		buf = bitmap_find_region(buf);
		if (buf == nullptr)
			return 0;
		buf = bitmap_parse_region(buf, &r);
		if (IS_ERR(buf))
			return static_cast<int>(PTR_ERR(buf));
		ret = bitmap_check_region(&r);
		if (ret)
			return static_cast<int>(ret);
		bitmap_set_region(&r, maskp);
	}
	return 0;
}

/*
 * Formats the map as a list ("%*pbl\n") or hexadecimal words ("%*pb\n")
 * into buf, which must not cross the end of its page.
 */
int bitmap_print_to_pagebuf(bool list, char *buf, const unsigned long *maskp, int nmaskbits)
{
	text_out out = {buf, bitmap_page_size - (reinterpret_cast<unsigned long>(buf) & (bitmap_page_size - 1)), 0};
	if (list)
		bitmap_list_text(out, maskp, nmaskbits);
	else
		bitmap_hex_text(out, maskp, nmaskbits);
	out.put("\n");
	return static_cast<int>(out.len);
}

/* The number of set bits below pos, or -1 when bit pos is clear or outside. */
int bitmap_pos_to_ord(const unsigned long *buf, unsigned int pos, unsigned int nbits)
{
	if (pos >= nbits || !test_bit(pos, buf))
		return -1;
	return static_cast<int>(bitmap_weight(buf, pos));
}

namespace {

/* The processor port's atomic set_bit: a load-linked/store-conditional OR
 * of the word. */
void remap_set_bit(unsigned long nr, unsigned long *addr)
{
	__atomic_fetch_or(&addr[BIT_WORD(nr)], BIT_MASK(nr), __ATOMIC_RELAXED);
}

} // namespace

/*
 * Maps the n-th set bit of old to the (n mod weight(new))-th set bit of
 * new, for every set bit of src; bits not set in old map to themselves.
 */
void bitmap_remap(unsigned long *dst, const unsigned long *src, const unsigned long *old,
		  const unsigned long *new_, unsigned int nbits)
{
	unsigned int oldbit, w;

	if (dst == src)
		return;
	w = bitmap_weight(new_, nbits);
	bitmap_zero(dst, nbits);
	for_each_set_bit(oldbit, src, nbits) {
		int n = bitmap_pos_to_ord(old, oldbit, nbits);
		if (n < 0 || w == 0)
			remap_set_bit(oldbit, dst);
		else
			remap_set_bit(find_nth_bit(new_, nbits, static_cast<unsigned int>(n) % w), dst);
	}
}

int bitmap_bitremap(int oldbit, const unsigned long *old, const unsigned long *new_, int bits)
{
	int w = static_cast<int>(bitmap_weight(new_, static_cast<unsigned int>(bits)));
	int n = bitmap_pos_to_ord(old, static_cast<unsigned int>(oldbit), static_cast<unsigned int>(bits));
	if (n < 0 || w == 0)
		return oldbit;
	return static_cast<int>(find_nth_bit(new_, static_cast<unsigned long>(bits), static_cast<unsigned long>(n % w)));
}

namespace {

/*
 * Tests, sets or clears the aligned region of 2^order bits at pos, with one
 * mask for every word it covers.
 */
int __reg_op(unsigned long *bitmap, unsigned int pos, int order, int reg_op)
{
	int nbits_reg = 1 << order;
	int index = static_cast<int>(pos / BITS_PER_LONG);
	int offset = static_cast<int>(pos - (index * BITS_PER_LONG));
	int nlongs_reg = static_cast<int>(BITS_TO_LONGS(nbits_reg));
	int nbitsinlong = min(nbits_reg, BITS_PER_LONG);
	unsigned long mask = 1UL << (nbitsinlong - 1);
	int i;

	/* Built in two steps so that a 32-bit region does not shift by 32. */
	mask += mask - 1;
	mask <<= offset;

	switch (reg_op) {
	case REG_OP_ISFREE:
		for (i = 0; i < nlongs_reg; i++)
			if (bitmap[index + i] & mask)
				return 0;
		return 1;
	case REG_OP_ALLOC:
		for (i = 0; i < nlongs_reg; i++)
			bitmap[index + i] |= mask;
		break;
	case REG_OP_RELEASE:
		for (i = 0; i < nlongs_reg; i++)
			bitmap[index + i] &= ~mask;
		break;
	}
	return 0;
}

} // namespace

int bitmap_find_free_region(unsigned long *bitmap, unsigned int bits, int order)
{
	unsigned int pos, end;

	/* A region of 2^31 bits or more cannot fit any map this side can index. */
	if (order < 0 || order >= 31)
		return -ENOMEM;
	for (pos = 0; (end = pos + (1U << order)) <= bits; pos = end) {
		if (!__reg_op(bitmap, pos, order, REG_OP_ISFREE))
			continue;
		__reg_op(bitmap, pos, order, REG_OP_ALLOC);
		return static_cast<int>(pos);
	}
	return -ENOMEM;
}

void bitmap_release_region(unsigned long *bitmap, unsigned int pos, int order)
{
	__reg_op(bitmap, pos, order, REG_OP_RELEASE);
}

int bitmap_allocate_region(unsigned long *bitmap, unsigned int pos, int order)
{
	if (!__reg_op(bitmap, pos, order, REG_OP_ISFREE))
		return -EBUSY;
	return __reg_op(bitmap, pos, order, REG_OP_ALLOC);
}

/* Whole words only, each into little-endian byte order. */
void bitmap_copy_le(unsigned long *dst, const unsigned long *src, unsigned int nbits)
{
	unsigned int i;
	for (i = 0; i < nbits / BITS_PER_LONG; i++)
		dst[i] = cpu_to_le32(src[i]);
}

unsigned long *bitmap_alloc(unsigned int nbits, gfp_t flags)
{
	return static_cast<unsigned long *>(kmalloc(BITS_TO_LONGS(nbits) * sizeof(unsigned long), flags));
}

unsigned long *bitmap_zalloc(unsigned int nbits, gfp_t flags)
{
	return bitmap_alloc(nbits, flags | __GFP_ZERO);
}

/* One memory node on this board: the node only names a preference. */
unsigned long *bitmap_alloc_node(unsigned int nbits, gfp_t flags, int node)
{
	return bitmap_alloc(nbits, flags);
}

unsigned long *bitmap_zalloc_node(unsigned int nbits, gfp_t flags, int node)
{
	return bitmap_alloc(nbits, flags | __GFP_ZERO);
}

void bitmap_free(const unsigned long *bitmap)
{
	kfree(bitmap);
}

/* Element k of the 64-bit array holds words 2k (low half) and 2k + 1. */
void bitmap_from_arr64(unsigned long *bitmap, const u64 *buf, unsigned int nbits)
{
	int n;

	for (n = static_cast<int>(nbits); n > 0; n -= 64) {
		u64 val = *buf++;
		*bitmap++ = static_cast<unsigned long>(val);
		if (n > 32)
			*bitmap++ = static_cast<unsigned long>(val >> 32);
	}
	if (nbits % BITS_PER_LONG)
		bitmap[-1] &= BITMAP_LAST_WORD_MASK(nbits);
}

void bitmap_to_arr64(u64 *buf, const unsigned long *bitmap, unsigned int nbits)
{
	const unsigned long *end = bitmap + BITS_TO_LONGS(nbits);

	while (bitmap < end) {
		*buf = *bitmap++;
		if (bitmap < end)
			*buf |= static_cast<u64>(*bitmap++) << 32;
		buf++;
	}
	if (nbits % 64)
		buf[-1] &= GENMASK_ULL((nbits - 1) % 64, 0);
}

/*
 * Set bits of a byte area: the unaligned head and tail byte by byte, the
 * words between as one bitmap.
 */
size_t memweight(const void *ptr, size_t bytes)
{
	size_t ret = 0;
	size_t longs;
	const unsigned char *bitmap = static_cast<const unsigned char *>(ptr);

	for (; bytes > 0 && (reinterpret_cast<unsigned long>(bitmap) % sizeof(long)); bytes--, bitmap++)
		ret += __sw_hweight8(*bitmap);

	/* The word count is counted in bits by an unsigned int. */
	constexpr size_t max_longs = 0x0ffffffc / sizeof(long);
	longs = bytes / sizeof(long);
	while (longs) {
		size_t chunk = min(longs, max_longs);
		ret += bitmap_weight(reinterpret_cast<const unsigned long *>(bitmap), chunk * BITS_PER_LONG);
		bytes -= chunk * sizeof(long);
		bitmap += chunk * sizeof(long);
		longs -= chunk;
	}
	for (; bytes > 0; bytes--, bitmap++)
		ret += __sw_hweight8(*bitmap);
	return ret;
}
