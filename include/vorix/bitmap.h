/*
 * Bitmaps: arrays of unsigned long (32 bits here) holding bits 0 to
 * nbits - 1, bit i in word i / 32 at value 1 << (i % 32).
 *
 * Query operations ignore the bits at and above nbits in the last word;
 * the word-wise producing operations (complement, or, xor, replace) compute
 * them too, so callers must not rely on their value.
 */
#pragma once

#include <vorix/bitops.h>
#include <vorix/find.h>
#include <vorix/gfp.h>
#include <vorix/string.h>

#define DECLARE_BITMAP(name, bits) unsigned long name[BITS_TO_LONGS(bits)]

#define BITMAP_FIRST_WORD_MASK(start) (~0UL << ((start) & (BITS_PER_LONG - 1)))
#define BITMAP_LAST_WORD_MASK(nbits)  (~0UL >> (-(nbits) & (BITS_PER_LONG - 1)))

/* Power-of-two aligned regions. */
enum {
	REG_OP_ISFREE = 0,
	REG_OP_ALLOC = 1,
	REG_OP_RELEASE = 2,
};

EXTERN_C unsigned long *bitmap_alloc(unsigned int nbits, gfp_t flags);
EXTERN_C unsigned long *bitmap_zalloc(unsigned int nbits, gfp_t flags);
EXTERN_C unsigned long *bitmap_alloc_node(unsigned int nbits, gfp_t flags, int node);
EXTERN_C unsigned long *bitmap_zalloc_node(unsigned int nbits, gfp_t flags, int node);
EXTERN_C void bitmap_free(const unsigned long *bitmap);

EXTERN_C bool __bitmap_equal(const unsigned long *bitmap1, const unsigned long *bitmap2, unsigned int nbits);
EXTERN_C bool __bitmap_or_equal(const unsigned long *src1, const unsigned long *src2,
				const unsigned long *src3, unsigned int nbits);
EXTERN_C void __bitmap_complement(unsigned long *dst, const unsigned long *src, unsigned int nbits);
EXTERN_C void __bitmap_shift_right(unsigned long *dst, const unsigned long *src, unsigned int shift,
				   unsigned int nbits);
EXTERN_C void __bitmap_shift_left(unsigned long *dst, const unsigned long *src, unsigned int shift,
				  unsigned int nbits);
EXTERN_C void bitmap_cut(unsigned long *dst, const unsigned long *src, unsigned int first, unsigned int cut,
			 unsigned int nbits);
EXTERN_C bool __bitmap_and(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2,
			   unsigned int nbits);
EXTERN_C void __bitmap_or(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2,
			  unsigned int nbits);
EXTERN_C void __bitmap_xor(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2,
			   unsigned int nbits);
EXTERN_C bool __bitmap_andnot(unsigned long *dst, const unsigned long *bitmap1,
			      const unsigned long *bitmap2, unsigned int nbits);
EXTERN_C void __bitmap_replace(unsigned long *dst, const unsigned long *old, const unsigned long *new_,
			       const unsigned long *mask, unsigned int nbits);
EXTERN_C bool __bitmap_intersects(const unsigned long *bitmap1, const unsigned long *bitmap2,
				  unsigned int nbits);
EXTERN_C bool __bitmap_subset(const unsigned long *bitmap1, const unsigned long *bitmap2, unsigned int nbits);
EXTERN_C unsigned int __bitmap_weight(const unsigned long *bitmap, unsigned int nbits);
EXTERN_C unsigned int __bitmap_weight_and(const unsigned long *bitmap1, const unsigned long *bitmap2,
					  unsigned int nbits);
EXTERN_C void __bitmap_set(unsigned long *map, unsigned int start, int len);
EXTERN_C void __bitmap_clear(unsigned long *map, unsigned int start, int len);

EXTERN_C unsigned long bitmap_find_next_zero_area_off(unsigned long *map, unsigned long size,
						      unsigned long start, unsigned int nr,
						      unsigned long align_mask, unsigned long align_offset);

EXTERN_C int bitmap_parse(const char *buf, unsigned int buflen, unsigned long *dst, int nbits);
EXTERN_C int bitmap_parselist(const char *buf, unsigned long *maskp, int nmaskbits);
EXTERN_C int bitmap_print_to_pagebuf(bool list, char *buf, const unsigned long *maskp, int nmaskbits);

EXTERN_C int bitmap_pos_to_ord(const unsigned long *buf, unsigned int pos, unsigned int nbits);
EXTERN_C void bitmap_remap(unsigned long *dst, const unsigned long *src, const unsigned long *old,
			   const unsigned long *new_, unsigned int nbits);
EXTERN_C int bitmap_bitremap(int oldbit, const unsigned long *old, const unsigned long *new_, int bits);

EXTERN_C [[nodiscard]] int bitmap_find_free_region(unsigned long *bitmap, unsigned int bits, int order);
EXTERN_C void bitmap_release_region(unsigned long *bitmap, unsigned int pos, int order);
EXTERN_C [[nodiscard]] int bitmap_allocate_region(unsigned long *bitmap, unsigned int pos, int order);

EXTERN_C void bitmap_copy_le(unsigned long *dst, const unsigned long *src, unsigned int nbits);
EXTERN_C void bitmap_from_arr64(unsigned long *bitmap, const u64 *buf, unsigned int nbits);
EXTERN_C void bitmap_to_arr64(u64 *buf, const unsigned long *bitmap, unsigned int nbits);

EXTERN_C size_t memweight(const void *ptr, size_t bytes);

/* The zero-area search without an alignment offset. */
static inline unsigned long bitmap_find_next_zero_area(unsigned long *map, unsigned long size,
						       unsigned long start, unsigned int nr,
						       unsigned long align_mask)
{
	return bitmap_find_next_zero_area_off(map, size, start, nr, align_mask, 0);
}

static inline void bitmap_zero(unsigned long *dst, unsigned int nbits)
{
	memset(dst, 0, BITS_TO_LONGS(nbits) * sizeof(unsigned long));
}

static inline void bitmap_fill(unsigned long *dst, unsigned int nbits)
{
	memset(dst, 0xff, BITS_TO_LONGS(nbits) * sizeof(unsigned long));
}

static inline void bitmap_copy(unsigned long *dst, const unsigned long *src, unsigned int nbits)
{
	memcpy(dst, src, BITS_TO_LONGS(nbits) * sizeof(unsigned long));
}

/* A copy whose bits at and above nbits in the last word are cleared. */
static inline void bitmap_copy_clear_tail(unsigned long *dst, const unsigned long *src, unsigned int nbits)
{
	bitmap_copy(dst, src, nbits);
	if (nbits % BITS_PER_LONG)
		dst[nbits / BITS_PER_LONG] &= BITMAP_LAST_WORD_MASK(nbits);
}

/* 32-bit arrays are bitmaps as they stand with 32-bit words. */
static inline void bitmap_from_arr32(unsigned long *bitmap, const u32 *buf, unsigned int nbits)
{
	bitmap_copy_clear_tail(bitmap, reinterpret_cast<const unsigned long *>(buf), nbits);
}

static inline void bitmap_to_arr32(u32 *buf, const unsigned long *bitmap, unsigned int nbits)
{
	bitmap_copy_clear_tail(reinterpret_cast<unsigned long *>(buf), bitmap, nbits);
}

static inline bool bitmap_and(unsigned long *dst, const unsigned long *src1, const unsigned long *src2,
			      unsigned int nbits)
{
	return __bitmap_and(dst, src1, src2, nbits);
}

static inline void bitmap_or(unsigned long *dst, const unsigned long *src1, const unsigned long *src2,
			     unsigned int nbits)
{
	__bitmap_or(dst, src1, src2, nbits);
}

static inline void bitmap_xor(unsigned long *dst, const unsigned long *src1, const unsigned long *src2,
			      unsigned int nbits)
{
	__bitmap_xor(dst, src1, src2, nbits);
}

static inline bool bitmap_andnot(unsigned long *dst, const unsigned long *src1, const unsigned long *src2,
				 unsigned int nbits)
{
	return __bitmap_andnot(dst, src1, src2, nbits);
}

static inline void bitmap_complement(unsigned long *dst, const unsigned long *src, unsigned int nbits)
{
	__bitmap_complement(dst, src, nbits);
}

static inline bool bitmap_equal(const unsigned long *src1, const unsigned long *src2, unsigned int nbits)
{
	return __bitmap_equal(src1, src2, nbits);
}

static inline bool bitmap_or_equal(const unsigned long *src1, const unsigned long *src2,
				   const unsigned long *src3, unsigned int nbits)
{
	return __bitmap_or_equal(src1, src2, src3, nbits);
}

static inline bool bitmap_intersects(const unsigned long *src1, const unsigned long *src2, unsigned int nbits)
{
	return __bitmap_intersects(src1, src2, nbits);
}

static inline bool bitmap_subset(const unsigned long *src1, const unsigned long *src2, unsigned int nbits)
{
	return __bitmap_subset(src1, src2, nbits);
}

static inline bool bitmap_empty(const unsigned long *src, unsigned int nbits)
{
	return find_first_bit(src, nbits) == nbits;
}

static inline bool bitmap_full(const unsigned long *src, unsigned int nbits)
{
	return find_first_zero_bit(src, nbits) == nbits;
}

static inline unsigned int bitmap_weight(const unsigned long *src, unsigned int nbits)
{
	return __bitmap_weight(src, nbits);
}

static inline unsigned int bitmap_weight_and(const unsigned long *src1, const unsigned long *src2,
					     unsigned int nbits)
{
	return __bitmap_weight_and(src1, src2, nbits);
}

static inline void bitmap_set(unsigned long *map, unsigned int start, unsigned int nbits)
{
	if (nbits == 1)
		__set_bit(start, map);
	else
		__bitmap_set(map, start, static_cast<int>(nbits));
}

static inline void bitmap_clear(unsigned long *map, unsigned int start, unsigned int nbits)
{
	if (nbits == 1)
		__clear_bit(start, map);
	else
		__bitmap_clear(map, start, static_cast<int>(nbits));
}

static inline void bitmap_shift_right(unsigned long *dst, const unsigned long *src, unsigned int shift,
				      unsigned int nbits)
{
	__bitmap_shift_right(dst, src, shift, nbits);
}

static inline void bitmap_shift_left(unsigned long *dst, const unsigned long *src, unsigned int shift,
				     unsigned int nbits)
{
	__bitmap_shift_left(dst, src, shift, nbits);
}

static inline void bitmap_replace(unsigned long *dst, const unsigned long *old, const unsigned long *new_,
				  const unsigned long *mask, unsigned int nbits)
{
	__bitmap_replace(dst, old, new_, mask, nbits);
}

/* The value of bits 64-bit-wise: word 0 the low half, word 1 the high half. */
static inline void bitmap_from_u64(unsigned long *dst, u64 mask)
{
	bitmap_from_arr64(dst, &mask, 64);
}

/* The 8-bit group starting at a multiple of 8. */
static inline unsigned long bitmap_get_value8(const unsigned long *map, unsigned long start)
{
	const unsigned long index = BIT_WORD(start);
	const unsigned long offset = start % BITS_PER_LONG;
	return (map[index] >> offset) & 0xFF;
}

static inline void bitmap_set_value8(unsigned long *map, unsigned long value, unsigned long start)
{
	const unsigned long index = BIT_WORD(start);
	const unsigned long offset = start % BITS_PER_LONG;
	map[index] &= ~(0xFFUL << offset);
	map[index] |= value << offset;
}
