/*
 * Searching bitmaps for set and clear bits. Every search returns a bit
 * number; one that finds nothing returns the size it was given.
 */
#pragma once

#include <vorix/bitops.h>

EXTERN_C unsigned long _find_next_bit(const unsigned long *addr, unsigned long nbits, unsigned long start);
EXTERN_C unsigned long _find_next_and_bit(const unsigned long *addr1, const unsigned long *addr2,
					  unsigned long nbits, unsigned long start);
EXTERN_C unsigned long _find_next_andnot_bit(const unsigned long *addr1, const unsigned long *addr2,
					     unsigned long nbits, unsigned long start);
EXTERN_C unsigned long _find_next_or_bit(const unsigned long *addr1, const unsigned long *addr2,
					 unsigned long nbits, unsigned long start);
EXTERN_C unsigned long _find_next_zero_bit(const unsigned long *addr, unsigned long nbits, unsigned long start);
EXTERN_C unsigned long _find_first_bit(const unsigned long *addr, unsigned long size);
EXTERN_C unsigned long _find_first_and_bit(const unsigned long *addr1, const unsigned long *addr2,
					   unsigned long size);
EXTERN_C unsigned long _find_first_zero_bit(const unsigned long *addr, unsigned long size);
EXTERN_C unsigned long _find_last_bit(const unsigned long *addr, unsigned long size);
EXTERN_C unsigned long __find_nth_bit(const unsigned long *addr, unsigned long size, unsigned long n);
EXTERN_C unsigned long __find_nth_and_bit(const unsigned long *addr1, const unsigned long *addr2,
					  unsigned long size, unsigned long n);
EXTERN_C unsigned long __find_nth_andnot_bit(const unsigned long *addr1, const unsigned long *addr2,
					     unsigned long size, unsigned long n);
EXTERN_C unsigned long __find_nth_and_andnot_bit(const unsigned long *addr1, const unsigned long *addr2,
						 const unsigned long *addr3, unsigned long size,
						 unsigned long n);
EXTERN_C unsigned long _find_first_zero_bit_le(const unsigned long *addr, unsigned long size);
EXTERN_C unsigned long _find_next_zero_bit_le(const unsigned long *addr, unsigned long size,
					      unsigned long offset);
EXTERN_C unsigned long _find_next_bit_le(const unsigned long *addr, unsigned long size,
					 unsigned long offset);
EXTERN_C unsigned long find_next_clump8(unsigned long *clump, const unsigned long *addr,
					unsigned long size, unsigned long offset);

static inline unsigned long find_next_bit(const unsigned long *addr, unsigned long size,
					  unsigned long offset)
{
	return _find_next_bit(addr, size, offset);
}

static inline unsigned long find_next_and_bit(const unsigned long *addr1, const unsigned long *addr2,
					      unsigned long size, unsigned long offset)
{
	return _find_next_and_bit(addr1, addr2, size, offset);
}

static inline unsigned long find_next_andnot_bit(const unsigned long *addr1, const unsigned long *addr2,
						 unsigned long size, unsigned long offset)
{
	return _find_next_andnot_bit(addr1, addr2, size, offset);
}

static inline unsigned long find_next_or_bit(const unsigned long *addr1, const unsigned long *addr2,
					     unsigned long size, unsigned long offset)
{
	return _find_next_or_bit(addr1, addr2, size, offset);
}

static inline unsigned long find_next_zero_bit(const unsigned long *addr, unsigned long size,
					       unsigned long offset)
{
	return _find_next_zero_bit(addr, size, offset);
}

static inline unsigned long find_first_bit(const unsigned long *addr, unsigned long size)
{
	return _find_first_bit(addr, size);
}

static inline unsigned long find_first_and_bit(const unsigned long *addr1, const unsigned long *addr2,
					       unsigned long size)
{
	return _find_first_and_bit(addr1, addr2, size);
}

static inline unsigned long find_first_zero_bit(const unsigned long *addr, unsigned long size)
{
	return _find_first_zero_bit(addr, size);
}

static inline unsigned long find_last_bit(const unsigned long *addr, unsigned long size)
{
	return _find_last_bit(addr, size);
}

/* The n-th set bit, counting from 0. */
static inline unsigned long find_nth_bit(const unsigned long *addr, unsigned long size, unsigned long n)
{
	if (n >= size)
		return size;
	return __find_nth_bit(addr, size, n);
}

static inline unsigned long find_nth_and_bit(const unsigned long *addr1, const unsigned long *addr2,
					     unsigned long size, unsigned long n)
{
	if (n >= size)
		return size;
	return __find_nth_and_bit(addr1, addr2, size, n);
}

static inline unsigned long find_nth_andnot_bit(const unsigned long *addr1, const unsigned long *addr2,
						unsigned long size, unsigned long n)
{
	if (n >= size)
		return size;
	return __find_nth_andnot_bit(addr1, addr2, size, n);
}

static inline unsigned long find_first_clump8(unsigned long *clump, const unsigned long *addr,
					      unsigned long size)
{
	return find_next_clump8(clump, addr, size, 0);
}

static inline unsigned long find_next_zero_bit_le(const void *addr, unsigned long size,
						  unsigned long offset)
{
	return _find_next_zero_bit_le(static_cast<const unsigned long *>(addr), size, offset);
}

static inline unsigned long find_next_bit_le(const void *addr, unsigned long size, unsigned long offset)
{
	return _find_next_bit_le(static_cast<const unsigned long *>(addr), size, offset);
}

static inline unsigned long find_first_zero_bit_le(const void *addr, unsigned long size)
{
	return _find_first_zero_bit_le(static_cast<const unsigned long *>(addr), size);
}

#define for_each_set_bit(bit, addr, size) \
	for ((bit) = 0; (bit) = find_next_bit((addr), (size), (bit)), (bit) < (size); (bit)++)

#define for_each_set_bit_from(bit, addr, size) \
	for (; (bit) = find_next_bit((addr), (size), (bit)), (bit) < (size); (bit)++)

#define for_each_clear_bit(bit, addr, size) \
	for ((bit) = 0; (bit) = find_next_zero_bit((addr), (size), (bit)), (bit) < (size); (bit)++)

#define for_each_clear_bit_from(bit, addr, size) \
	for (; (bit) = find_next_zero_bit((addr), (size), (bit)), (bit) < (size); (bit)++)

/* Each run of set bits as [start, end). */
#define for_each_set_bitrange(b, e, addr, size)                                        \
	for ((b) = 0;                                                                 \
	     (b) = find_next_bit((addr), (size), b),                                  \
	     (e) = find_next_zero_bit((addr), (size), (b) + 1),                       \
	     (b) < (size);                                                            \
	     (b) = (e) + 1)

#define for_each_set_clump8(start, clump, bits, size)                                   \
	for ((start) = find_first_clump8(&(clump), (bits), (size)); (start) < (size); \
	     (start) = find_next_clump8(&(clump), (bits), (size), (start) + 8))
