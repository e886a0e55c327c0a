/* 64-bit I/O copies on a 32-bit processor: two 32-bit reads per unit. */
#include <vorix/io.h>

extern "C" void __ioread64_copy(void *to, const void __iomem *from, size_t count)
{
	__ioread32_copy(to, from, count * 2);
}
