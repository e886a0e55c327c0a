/* Floor of the square root, one result bit per step. */
#include <vorix/math.h>

namespace {

template <typename T> T isqrt(T x)
{
	T b, m, y = 0;

	if (x <= 1)
		return x;

	/* The highest even power of two not above x. */
	unsigned int top = sizeof(T) * 8 - 1 -
			   (sizeof(T) == 8 ? __builtin_clzll(x) : __builtin_clz(static_cast<u32>(x)));
	m = static_cast<T>(1) << (top & ~1u);
	while (m != 0) {
		b = y + m;
		y >>= 1;
		if (x >= b) {
			x -= b;
			y += m;
		}
		m >>= 2;
	}
	return y;
}

} // namespace

extern "C" {

unsigned long int_sqrt(unsigned long x)
{
	return isqrt<unsigned long>(x);
}

u32 int_sqrt64(u64 x)
{
	if (x <= 0xffffffffULL)
		return static_cast<u32>(int_sqrt(static_cast<unsigned long>(x)));
	return static_cast<u32>(isqrt<u64>(x));
}

} // extern "C"
