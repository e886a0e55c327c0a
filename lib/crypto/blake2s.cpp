/*
 * BLAKE2s. The last 1 to 64 bytes of the input stay in the buffer until the
 * final call, because the last block is compressed with the finalisation
 * flag; full blocks in the middle of a long input are compressed straight
 * from the caller's buffer.
 */
#include <vorix/crypto/blake2s.h>
#include <vorix/bitops.h>
#include <vorix/byteorder.h>
#include <vorix/init.h>
#include <vorix/kernel.h>
#include <vorix/string.h>

namespace {

constexpr u8 blake2s_sigma[10][16] = {
	{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
	{14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
	{11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
	{7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
	{9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
	{2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
	{12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
	{13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
	{6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
	{10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

/* One mixing of column or diagonal i of round r; the message indices are
 * constants once the round and position are. */
template <int r, int i>
__always_inline void blake2s_g(u32 &a, u32 &b, u32 &c, u32 &d, const u32 *m)
{
	a += b + m[blake2s_sigma[r][2 * i]];
	d = ror32(d ^ a, 16);
	c += d;
	b = ror32(b ^ c, 12);
	a += b + m[blake2s_sigma[r][2 * i + 1]];
	d = ror32(d ^ a, 8);
	c += d;
	b = ror32(b ^ c, 7);
}

template <int r>
__always_inline void blake2s_round(u32 *v, const u32 *m)
{
	blake2s_g<r, 0>(v[0], v[4], v[8], v[12], m);
	blake2s_g<r, 1>(v[1], v[5], v[9], v[13], m);
	blake2s_g<r, 2>(v[2], v[6], v[10], v[14], m);
	blake2s_g<r, 3>(v[3], v[7], v[11], v[15], m);
	blake2s_g<r, 4>(v[0], v[5], v[10], v[15], m);
	blake2s_g<r, 5>(v[1], v[6], v[11], v[12], m);
	blake2s_g<r, 6>(v[2], v[7], v[8], v[13], m);
	blake2s_g<r, 7>(v[3], v[4], v[9], v[14], m);
}

} // namespace

extern "C" {

void blake2s_compress_generic(struct blake2s_state *state, const u8 *block, size_t nblocks, u32 inc)
{
	u32 m[16];
	u32 v[16];

	while (nblocks--) {
		state->t[0] += inc;
		state->t[1] += (state->t[0] < inc);
		memcpy(m, block, BLAKE2S_BLOCK_SIZE);
		for (u32 &w : m)
			w = le32_to_cpu(w);
		memcpy(v, state->h, sizeof(state->h));
		v[8] = BLAKE2S_IV0;
		v[9] = BLAKE2S_IV1;
		v[10] = BLAKE2S_IV2;
		v[11] = BLAKE2S_IV3;
		v[12] = BLAKE2S_IV4 ^ state->t[0];
		v[13] = BLAKE2S_IV5 ^ state->t[1];
		v[14] = BLAKE2S_IV6 ^ state->f[0];
		v[15] = BLAKE2S_IV7 ^ state->f[1];

		blake2s_round<0>(v, m);
		blake2s_round<1>(v, m);
		blake2s_round<2>(v, m);
		blake2s_round<3>(v, m);
		blake2s_round<4>(v, m);
		blake2s_round<5>(v, m);
		blake2s_round<6>(v, m);
		blake2s_round<7>(v, m);
		blake2s_round<8>(v, m);
		blake2s_round<9>(v, m);

		for (int i = 0; i < 8; i++)
			state->h[i] ^= v[i] ^ v[i + 8];
		block += BLAKE2S_BLOCK_SIZE;
	}
}

void blake2s_update(struct blake2s_state *state, const u8 *in, size_t inlen)
{
	const size_t fill = BLAKE2S_BLOCK_SIZE - state->buflen;

	if (unlikely(!inlen))
		return;
	if (inlen > fill) {
		memcpy(state->buf + state->buflen, in, fill);
		blake2s_compress_generic(state, state->buf, 1, BLAKE2S_BLOCK_SIZE);
		state->buflen = 0;
		in += fill;
		inlen -= fill;
	}
	if (inlen > BLAKE2S_BLOCK_SIZE) {
		const size_t nblocks = DIV_ROUND_UP(inlen, BLAKE2S_BLOCK_SIZE) - 1;

		blake2s_compress_generic(state, in, nblocks, BLAKE2S_BLOCK_SIZE);
		in += BLAKE2S_BLOCK_SIZE * nblocks;
		inlen -= BLAKE2S_BLOCK_SIZE * nblocks;
	}
	memcpy(state->buf + state->buflen, in, inlen);
	state->buflen += static_cast<unsigned int>(inlen);
}

void blake2s_final(struct blake2s_state *state, u8 *out)
{
	state->f[0] = ~0u;
	memset(state->buf + state->buflen, 0, BLAKE2S_BLOCK_SIZE - state->buflen);
	blake2s_compress_generic(state, state->buf, 1, state->buflen);
	for (u32 &w : state->h)
		w = cpu_to_le32(w);
	memcpy(out, state->h, state->outlen);
	memzero_explicit(state, sizeof(*state));
}

} // extern "C"

namespace {

/* Nothing to set up; the unit keeps no data. */
int __init blake2s_mod_init(void)
{
	return 0;
}

} // namespace

device_initcall(blake2s_mod_init);
