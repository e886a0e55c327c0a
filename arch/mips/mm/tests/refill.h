/* What the TLB tests and benchmarks read of the generated refill handler. */
#pragma once

#include <vorix/types.h>

extern "C" unsigned long ebase;

namespace refill {

constexpr u32 ERET = 0x42000018;

/* Words of the refill vector up to and including eret; -1 when there is none
 * in the 64 words the vector may hold. */
inline int length()
{
	const u32 *v = reinterpret_cast<const u32 *>(ebase);

	for (int i = 0; i < 64; i++)
		if (v[i] == ERET)
			return i + 1;
	return -1;
}

} // namespace refill
