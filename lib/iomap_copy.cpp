/* Copies from I/O memory in 32-bit units, one I/O access per unit. */
#include <vorix/io.h>

extern "C" void __ioread32_copy(void *to, const void __iomem *from, size_t count)
{
	u32 *dst = static_cast<u32 *>(to);
	const volatile u32 __iomem *src = static_cast<const volatile u32 *>(from);
	const volatile u32 __iomem *end = src + count;

	while (src < end)
		*dst++ = __raw_readl(src++);
}
