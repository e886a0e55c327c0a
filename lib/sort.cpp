/*
 * Bottom-up heapsort: O(n log n) comparisons in the worst case, O(1) extra
 * memory, about one comparison per level on the way down. Positions are
 * byte offsets, pre-scaled by the element size.
 */
#include <vorix/sort.h>

namespace {

/* The wrapper that sort() hands to sort_r() as its private pointer. */
struct wrapper {
	cmp_func_t cmp;
	swap_func_t swap;
};

/* Built-in swaps, passed as small integers in the swap-function slot. */
swap_r_func_t selector(unsigned long value) { return reinterpret_cast<swap_r_func_t>(value); }
#define SWAP_WORDS_64 selector(0)
#define SWAP_WORDS_32 selector(1)
#define SWAP_BYTES    selector(2)
#define SWAP_WRAPPER  selector(3)

bool is_aligned(const void *base, size_t size, unsigned char align)
{
	unsigned long lsbits = static_cast<unsigned long>(size) | reinterpret_cast<unsigned long>(base);
	return (lsbits & (align - 1)) == 0;
}

/* The swaps go from the last unit of the elements down to the first. */
void swap_words_32(void *a, void *b, size_t n)
{
	char *pa = static_cast<char *>(a), *pb = static_cast<char *>(b);
	do {
		n -= 4;
		u32 t = *reinterpret_cast<u32 *>(pa + n);
		*reinterpret_cast<u32 *>(pa + n) = *reinterpret_cast<u32 *>(pb + n);
		*reinterpret_cast<u32 *>(pb + n) = t;
	} while (n);
}

/* 64-bit units as two 32-bit words: the registers are 32 bits wide. */
void swap_words_64(void *a, void *b, size_t n)
{
	char *pa = static_cast<char *>(a), *pb = static_cast<char *>(b);
	do {
		n -= 8;
		u32 t = *reinterpret_cast<u32 *>(pa + n + 4);
		*reinterpret_cast<u32 *>(pa + n + 4) = *reinterpret_cast<u32 *>(pb + n + 4);
		*reinterpret_cast<u32 *>(pb + n + 4) = t;
		t = *reinterpret_cast<u32 *>(pa + n);
		*reinterpret_cast<u32 *>(pa + n) = *reinterpret_cast<u32 *>(pb + n);
		*reinterpret_cast<u32 *>(pb + n) = t;
	} while (n);
}

void swap_bytes(void *a, void *b, size_t n)
{
	char *pa = static_cast<char *>(a), *pb = static_cast<char *>(b);
	do {
		char t = pa[--n];
		pa[n] = pb[n];
		pb[n] = t;
	} while (n);
}

__always_inline void do_swap(void *a, void *b, size_t size, swap_r_func_t swap_func, const void *priv)
{
	if (swap_func == SWAP_WRAPPER)
		static_cast<const wrapper *>(priv)->swap(a, b, static_cast<int>(size));
	else if (swap_func == SWAP_WORDS_64)
		swap_words_64(a, b, size);
	else if (swap_func == SWAP_WORDS_32)
		swap_words_32(a, b, size);
	else if (swap_func == SWAP_BYTES)
		swap_bytes(a, b, size);
	else
		swap_func(a, b, static_cast<int>(size), priv);
}

__always_inline int do_cmp(const void *a, const void *b, cmp_r_func_t cmp, const void *priv)
{
	if (!cmp)
		return static_cast<const wrapper *>(priv)->cmp(a, b);
	return cmp(a, b, priv);
}

/* The parent's byte offset without a division by size: (i - size) / 2 is
 * a whole element when lsbit of it is clear, else half of one too many. */
__always_inline size_t parent(size_t i, unsigned int lsbit, size_t size)
{
	i -= size;
	i -= size & -(i & lsbit);
	return i / 2;
}

} // namespace

void sort_r(void *base, size_t num, size_t size, cmp_r_func_t cmp_func, swap_r_func_t swap_func,
	    const void *priv)
{
	size_t n = num * size, a = (num / 2) * size;
	const unsigned int lsbit = static_cast<unsigned int>(size & -size);
	char *b0 = static_cast<char *>(base);

	if (!a)
		return;

	if (swap_func == SWAP_WRAPPER && !static_cast<const wrapper *>(priv)->swap)
		swap_func = SWAP_WORDS_64; /* chosen by alignment below */
	if (swap_func == SWAP_WORDS_64) {
		if (is_aligned(base, size, 8))
			swap_func = SWAP_WORDS_64;
		else if (is_aligned(base, size, 4))
			swap_func = SWAP_WORDS_32;
		else
			swap_func = SWAP_BYTES;
	}

	/* Build the heap, then move the maximum to the sorted tail. */
	for (;;) {
		size_t b, c, d;

		if (a) {
			a -= size;
		} else {
			n -= size;
			if (!n)
				break;
			do_swap(b0, b0 + n, size, swap_func, priv);
		}

		/* Down to a leaf, taking the larger child (ties go left). */
		for (b = a; c = 2 * b + size, (d = c + size) < n;)
			b = do_cmp(b0 + c, b0 + d, cmp_func, priv) >= 0 ? c : d;
		if (d == n) /* the last leaf has no sibling */
			b = c;

		/* Back up to where the element at a belongs. */
		while (b != a && do_cmp(b0 + a, b0 + b, cmp_func, priv) >= 0)
			b = parent(b, lsbit, size);
		/* Rotate it there: each ancestor on the path moves up a level. */
		c = b;
		while (b != a) {
			b = parent(b, lsbit, size);
			do_swap(b0 + b, b0 + c, size, swap_func, priv);
		}
	}
}

void sort(void *base, size_t num, size_t size, cmp_func_t cmp_func, swap_func_t swap_func)
{
	wrapper w = {cmp_func, swap_func};
	sort_r(base, num, size, nullptr, SWAP_WRAPPER, &w);
}
