/*
 * Exchange and compare-and-exchange on 8-, 16- and 32-bit words.
 *
 * The 32-bit forms are LL/SC loops. LL/SC work on aligned words only, so the
 * byte and halfword forms run the word loop on the word that contains them;
 * the processor is big-endian, so the byte at offset 0 is the word's most
 * significant one.
 *
 * The plain forms are fully ordered (a barrier before and after), the
 * _relaxed forms order nothing, _acquire orders later accesses after the
 * operation and _release earlier accesses before it.
 */
#pragma once

#include <asm/barrier.h>
#include <vorix/compiler.h>
#include <vorix/types.h>

static __always_inline u32 __xchg_u32(volatile u32 *p, u32 val)
{
	u32 old, tmp;

	__asm__ __volatile__(
		"1:	ll	%[old], %[mem]\n"
		"	move	%[tmp], %z[val]\n"
		"	sc	%[tmp], %[mem]\n"
		"	beqz	%[tmp], 1b\n"
		: [old] "=&r"(old), [tmp] "=&r"(tmp), [mem] "+m"(*p)
		: [val] "Jr"(val)
		: "memory");
	return old;
}

/* Returns the value found; the store happened when that equals old. */
static __always_inline u32 __cmpxchg_u32(volatile u32 *p, u32 old, u32 nw)
{
	u32 prev, tmp;

	__asm__ __volatile__(
		"1:	ll	%[prev], %[mem]\n"
		"	bne	%[prev], %z[old], 2f\n"
		"	move	%[tmp], %z[nw]\n"
		"	sc	%[tmp], %[mem]\n"
		"	beqz	%[tmp], 1b\n"
		"2:\n"
		: [prev] "=&r"(prev), [tmp] "=&r"(tmp), [mem] "+m"(*p)
		: [old] "Jr"(old), [nw] "Jr"(nw)
		: "memory");
	return prev;
}

/* Bit position of a byte or halfword inside its aligned word. */
static __always_inline unsigned int __small_shift(volatile void *p, unsigned int size)
{
	unsigned int offset = reinterpret_cast<uintptr_t>(p) & 3;
	return (4 - size - offset) * 8;
}

static __always_inline volatile u32 *__small_word(volatile void *p)
{
	return reinterpret_cast<volatile u32 *>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(3));
}

static inline u32 __cmpxchg_small(volatile void *p, u32 old, u32 nw, unsigned int size)
{
	const unsigned int shift = __small_shift(p, size);
	const u32 mask = (size == 1 ? 0xffu : 0xffffu) << shift;
	volatile u32 *word = __small_word(p);
	u32 load = *word;

	old &= mask >> shift;
	nw &= mask >> shift;
	for (;;) {
		u32 cur = (load & mask) >> shift;
		if (cur != old)
			return cur;
		u32 prev = __cmpxchg_u32(word, load, (load & ~mask) | (nw << shift));
		if (prev == load)
			return old;
		load = prev; /* a neighbouring byte changed: retry on the new word */
	}
}

static inline u32 __xchg_small(volatile void *p, u32 val, unsigned int size)
{
	const unsigned int shift = __small_shift(p, size);
	const u32 mask = (size == 1 ? 0xffu : 0xffffu) << shift;
	volatile u32 *word = __small_word(p);
	u32 load = *word;

	val &= mask >> shift;
	for (;;) {
		u32 prev = __cmpxchg_u32(word, load, (load & ~mask) | (val << shift));
		if (prev == load)
			return (load & mask) >> shift;
		load = prev;
	}
}

/* An unsupported size is a link error rather than a silent miscompile. */
extern "C" u32 __cmpxchg_called_with_bad_size(void);
extern "C" u32 __xchg_called_with_bad_size(void);

static __always_inline u32 __cmpxchg(volatile void *p, u32 old, u32 nw, unsigned int size)
{
	switch (size) {
	case 1:
	case 2:
		return __cmpxchg_small(p, old, nw, size);
	case 4:
		return __cmpxchg_u32(static_cast<volatile u32 *>(p), old, nw);
	default:
		return __cmpxchg_called_with_bad_size();
	}
}

static __always_inline u32 __xchg(volatile void *p, u32 val, unsigned int size)
{
	switch (size) {
	case 1:
	case 2:
		return __xchg_small(p, val, size);
	case 4:
		return __xchg_u32(static_cast<volatile u32 *>(p), val);
	default:
		return __xchg_called_with_bad_size();
	}
}

#define __cmpxchg_ordered(before, after, ptr, old, nw)                                    \
	({                                                                                \
		before;                                                                   \
		__typeof__(*(ptr)) __res = (__typeof__(*(ptr)))__cmpxchg(                 \
			(ptr), (u32)(old), (u32)(nw), sizeof(*(ptr)));                    \
		after;                                                                    \
		__res;                                                                    \
	})

#define __xchg_ordered(before, after, ptr, val)                                           \
	({                                                                                \
		before;                                                                   \
		__typeof__(*(ptr)) __res =                                                \
			(__typeof__(*(ptr)))__xchg((ptr), (u32)(val), sizeof(*(ptr)));    \
		after;                                                                    \
		__res;                                                                    \
	})

#define cmpxchg_relaxed(ptr, old, nw) __cmpxchg_ordered((void)0, (void)0, ptr, old, nw)
#define cmpxchg_acquire(ptr, old, nw) __cmpxchg_ordered((void)0, smp_mb(), ptr, old, nw)
#define cmpxchg_release(ptr, old, nw) __cmpxchg_ordered(smp_mb(), (void)0, ptr, old, nw)
#define cmpxchg(ptr, old, nw)         __cmpxchg_ordered(smp_mb(), smp_mb(), ptr, old, nw)

#define xchg_relaxed(ptr, val) __xchg_ordered((void)0, (void)0, ptr, val)
#define xchg_acquire(ptr, val) __xchg_ordered((void)0, smp_mb(), ptr, val)
#define xchg_release(ptr, val) __xchg_ordered(smp_mb(), (void)0, ptr, val)
#define xchg(ptr, val)         __xchg_ordered(smp_mb(), smp_mb(), ptr, val)

/* On failure the value found is stored through oldp. */
#define __try_cmpxchg(op, ptr, oldp, nw)                         \
	({                                                       \
		__typeof__(oldp) __op = (oldp);                  \
		__typeof__(*(ptr)) __o = *__op;                  \
		__typeof__(*(ptr)) __r = op((ptr), __o, (nw));   \
		bool __ok = __r == __o;                          \
		if (unlikely(!__ok))                             \
			*__op = __r;                             \
		likely(__ok);                                    \
	})

#define try_cmpxchg(ptr, oldp, nw)         __try_cmpxchg(cmpxchg, ptr, oldp, nw)
#define try_cmpxchg_relaxed(ptr, oldp, nw) __try_cmpxchg(cmpxchg_relaxed, ptr, oldp, nw)
#define try_cmpxchg_acquire(ptr, oldp, nw) __try_cmpxchg(cmpxchg_acquire, ptr, oldp, nw)
#define try_cmpxchg_release(ptr, oldp, nw) __try_cmpxchg(cmpxchg_release, ptr, oldp, nw)
