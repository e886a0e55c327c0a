/*
 * The ChaCha and HChaCha block functions. The working copy of the state is
 * cleared before return, so no key-dependent word stays on the stack.
 */
#include <vorix/crypto/chacha.h>
#include <vorix/bitops.h>
#include <vorix/bug.h>
#include <vorix/byteorder.h>
#include <vorix/string.h>

namespace {

__always_inline void chacha_quarter(u32 *x, int a, int b, int c, int d)
{
	x[a] += x[b]; x[d] = rol32(x[d] ^ x[a], 16);
	x[c] += x[d]; x[b] = rol32(x[b] ^ x[c], 12);
	x[a] += x[b]; x[d] = rol32(x[d] ^ x[a], 8);
	x[c] += x[d]; x[b] = rol32(x[b] ^ x[c], 7);
}

/* Double rounds while fewer than nrounds rounds are done: an odd count runs
 * one round more, a count of 0 or less none. A count other than the two
 * published ones is a caller's mistake, reported once and used as given. */
void chacha_permute(u32 *x, int nrounds)
{
	WARN_ON_ONCE(nrounds != 20 && nrounds != 12);

	for (int i = 0; i < nrounds; i += 2) {
		chacha_quarter(x, 0, 4, 8, 12);
		chacha_quarter(x, 1, 5, 9, 13);
		chacha_quarter(x, 2, 6, 10, 14);
		chacha_quarter(x, 3, 7, 11, 15);

		chacha_quarter(x, 0, 5, 10, 15);
		chacha_quarter(x, 1, 6, 11, 12);
		chacha_quarter(x, 2, 7, 8, 13);
		chacha_quarter(x, 3, 4, 9, 14);
	}
}

} // namespace

extern "C" {

void chacha_block_generic(u32 *state, u8 *stream, int nrounds)
{
	u32 x[16];

	memcpy(x, state, 64);
	chacha_permute(x, nrounds);
	for (int i = 0; i < 16; i++) {
		u32 w = cpu_to_le32(x[i] + state[i]);
		__builtin_memcpy(stream + 4 * i, &w, sizeof(w));
	}
	state[12]++;
	memzero_explicit(x, sizeof(x));
}

void hchacha_block_generic(const u32 *state, u32 *out, int nrounds)
{
	u32 x[16];

	memcpy(x, state, 64);
	chacha_permute(x, nrounds);
	memcpy(&out[0], &x[0], 16);
	memcpy(&out[4], &x[12], 16);
	memzero_explicit(x, sizeof(x));
}

} // extern "C"
