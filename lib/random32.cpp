/* LFSR113 pseudo-random generator: four Tausworthe components combined. */
#include <vorix/prandom.h>

namespace {

/* s = ((s & c) << d) ^ (((s << a) ^ s) >> b) */
template <unsigned a, unsigned b, u32 c, unsigned d> constexpr u32 taus(u32 s)
{
	return ((s & c) << d) ^ (((s << a) ^ s) >> b);
}

/* Stores w into possibly unaligned memory in the processor's byte order. */
inline void put_unaligned_cpu32(u32 w, u8 *p)
{
	/* The processor's order: big-endian on this board. */
	p[0] = (u8)(w >> 24);
	p[1] = (u8)(w >> 16);
	p[2] = (u8)(w >> 8);
	p[3] = (u8)w;
}

} // namespace

extern "C" u32 prandom_u32_state(struct rnd_state *state)
{
	state->s1 = taus<6, 13, 0xfffffffeu, 18>(state->s1);
	state->s2 = taus<2, 27, 0xfffffff8u, 2>(state->s2);
	state->s3 = taus<13, 21, 0xfffffff0u, 7>(state->s3);
	state->s4 = taus<3, 12, 0xffffff80u, 13>(state->s4);
	return state->s1 ^ state->s2 ^ state->s3 ^ state->s4;
}

extern "C" void prandom_bytes_state(struct rnd_state *state, void *buf, size_t bytes)
{
	u8 *ptr = static_cast<u8 *>(buf);

	while (bytes >= sizeof(u32)) {
		put_unaligned_cpu32(prandom_u32_state(state), ptr);
		ptr += sizeof(u32);
		bytes -= sizeof(u32);
	}

	if (bytes > 0) {
		u32 rem = prandom_u32_state(state);
		do {
			*ptr++ = (u8)rem;
			bytes--;
			rem >>= 8;
		} while (bytes > 0);
	}
}
