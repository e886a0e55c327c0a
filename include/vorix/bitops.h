/*
 * Word-sized bit helpers: bit and word numbers, the non-atomic bit
 * operations, first/last set bit and population counts. The atomic bit
 * operations belong to the processor port (asm/bitops.h).
 */
#pragma once

#include <asm/bitops.h>
#include <vorix/kernel.h>

#define BITS_PER_BYTE      8
#define BITS_PER_LONG      32
#define BITS_PER_LONG_LONG 64

#define BIT(nr)      (1UL << (nr))
#define BIT_ULL(nr)  (1ULL << (nr))
#define BIT_MASK(nr) (1UL << ((nr) % BITS_PER_LONG))
#define BIT_WORD(nr) ((nr) / BITS_PER_LONG)

#define BITS_TO_LONGS(nr) DIV_ROUND_UP(nr, BITS_PER_BYTE * sizeof(long))
#define BITS_TO_U64(nr)   DIV_ROUND_UP(nr, BITS_PER_BYTE * sizeof(u64))
#define BITS_TO_U32(nr)   DIV_ROUND_UP(nr, BITS_PER_BYTE * sizeof(u32))
#define BITS_TO_BYTES(nr) DIV_ROUND_UP(nr, BITS_PER_BYTE)

/* Bits l to h inclusive. */
#define GENMASK(h, l)     ((~0UL << (l)) & (~0UL >> (BITS_PER_LONG - 1 - (h))))
#define GENMASK_ULL(h, l) ((~0ULL << (l)) & (~0ULL >> (BITS_PER_LONG_LONG - 1 - (h))))

EXTERN_C unsigned int __sw_hweight8(unsigned int w);
EXTERN_C unsigned int __sw_hweight16(unsigned int w);
EXTERN_C unsigned int __sw_hweight32(unsigned int w);
EXTERN_C unsigned long __sw_hweight64(u64 w);

/* Constants are counted at compile time; the rest without the multiplier. */
static __always_inline unsigned int hweight32(u32 w)
{
	return __builtin_constant_p(w) ? __builtin_popcount(w) : __sw_hweight32(w);
}
static __always_inline unsigned int hweight16(u16 w)
{
	return __builtin_constant_p(w) ? __builtin_popcount(w) : __sw_hweight16(w);
}
static __always_inline unsigned int hweight8(u8 w)
{
	return __builtin_constant_p(w) ? __builtin_popcount(w) : __sw_hweight8(w);
}
static __always_inline unsigned long hweight64(u64 w)
{
	return __builtin_constant_p(w) ? __builtin_popcountll(w) : __sw_hweight64(w);
}
static __always_inline unsigned long hweight_long(unsigned long w) { return hweight32(w); }

/* Index of the lowest set bit; word must not be 0. Isolating the bit first
 * lets the count-leading-zeros instruction find it. */
static __always_inline unsigned long __ffs(unsigned long word)
{
	return 31 - __builtin_clz(word & -word);
}

/* Index of the highest set bit; word must not be 0. */
static __always_inline unsigned long __fls(unsigned long word)
{
	return 31 - __builtin_clz(word);
}

/* Index of the lowest clear bit; word must not be ~0. */
static __always_inline unsigned long ffz(unsigned long word) { return __ffs(~word); }

/* One-based positions; 0 when no bit is set. */
static __always_inline int ffs(int x) { return x ? static_cast<int>(__ffs(static_cast<unsigned long>(x))) + 1 : 0; }
static __always_inline int fls(unsigned int x) { return x ? 32 - __builtin_clz(x) : 0; }
static __always_inline int fls64(u64 x)
{
	u32 h = static_cast<u32>(x >> 32);
	return h ? fls(h) + 32 : fls(static_cast<u32>(x));
}
static __always_inline int fls_long(unsigned long l) { return fls(l); }

static __always_inline unsigned int __ffs64(u64 word)
{
	u32 lo = static_cast<u32>(word);
	return lo ? __ffs(lo) : __ffs(static_cast<u32>(word >> 32)) + 32;
}

static __always_inline u32 rol32(u32 word, unsigned int shift) { return (word << (shift & 31)) | (word >> ((-shift) & 31)); }
static __always_inline u32 ror32(u32 word, unsigned int shift) { return (word >> (shift & 31)) | (word << ((-shift) & 31)); }
static __always_inline u64 rol64(u64 word, unsigned int shift) { return (word << (shift & 63)) | (word >> ((-shift) & 63)); }
static __always_inline u64 ror64(u64 word, unsigned int shift) { return (word >> (shift & 63)) | (word << ((-shift) & 63)); }

/* Non-atomic bit operations: the caller excludes concurrent writers. */
static __always_inline void __set_bit(unsigned long nr, unsigned long *addr)
{
	addr[BIT_WORD(nr)] |= BIT_MASK(nr);
}
static __always_inline void __clear_bit(unsigned long nr, unsigned long *addr)
{
	addr[BIT_WORD(nr)] &= ~BIT_MASK(nr);
}
static __always_inline void __change_bit(unsigned long nr, unsigned long *addr)
{
	addr[BIT_WORD(nr)] ^= BIT_MASK(nr);
}
static __always_inline bool __test_and_set_bit(unsigned long nr, unsigned long *addr)
{
	unsigned long old = addr[BIT_WORD(nr)];
	addr[BIT_WORD(nr)] = old | BIT_MASK(nr);
	return old & BIT_MASK(nr);
}
static __always_inline bool __test_and_clear_bit(unsigned long nr, unsigned long *addr)
{
	unsigned long old = addr[BIT_WORD(nr)];
	addr[BIT_WORD(nr)] = old & ~BIT_MASK(nr);
	return old & BIT_MASK(nr);
}
static __always_inline bool test_bit(unsigned long nr, const unsigned long *addr)
{
	return 1UL & (READ_ONCE(addr[BIT_WORD(nr)]) >> (nr & (BITS_PER_LONG - 1)));
}


#include <asm/bitops.h>

/* Bitmaps in little-endian byte order (bit i in byte i / 8): the byte
 * order inside each word is reversed on this big-endian processor. */
#define BITOP_LE_SWIZZLE ((BITS_PER_LONG - 1) & ~0x7)

static __always_inline bool test_bit_le(unsigned long nr, const void *addr)
{
	return test_bit(nr ^ BITOP_LE_SWIZZLE, static_cast<const unsigned long *>(addr));
}
static __always_inline void __set_bit_le(unsigned long nr, void *addr)
{
	__set_bit(nr ^ BITOP_LE_SWIZZLE, static_cast<unsigned long *>(addr));
}
static __always_inline void __clear_bit_le(unsigned long nr, void *addr)
{
	__clear_bit(nr ^ BITOP_LE_SWIZZLE, static_cast<unsigned long *>(addr));
}

/* Set or clear one bit atomically, as value says. */
static __always_inline void assign_bit(unsigned long nr, volatile unsigned long *addr, bool value)
{
	if (value)
		set_bit(nr, addr);
	else
		clear_bit(nr, addr);
}
