/*
 * The ChaCha block function against RFC 8439 section 2.3.2, its 32-bit
 * counter wrap, the round-count warning, unaligned output, and HChaCha
 * against the XChaCha draft's sub-key vector.
 */
#include <vorix/crypto/chacha.h>
#include <vorix/ktest.h>
#include <vorix/string.h>
#include <vorix/string_helpers.h>

namespace {

/* Key 00..1f, nonce 00000009 0000004a 00000000 as little-endian words. */
void rfc8439_state(u32 *state, u32 counter)
{
	chacha_init_consts(state);
	for (int i = 0; i < 8; i++)
		state[4 + i] = static_cast<u32>(4 * i) | static_cast<u32>(4 * i + 1) << 8 |
			       static_cast<u32>(4 * i + 2) << 16 | static_cast<u32>(4 * i + 3) << 24;
	state[12] = counter;
	state[13] = 0x09000000;
	state[14] = 0x4a000000;
	state[15] = 0;
}

void block_matches_rfc8439_and_counts(ktest *t)
{
	static const struct {
		u32 counter;
		int nrounds;
		const char *block;
	} cases[] = {
		/* RFC 8439 2.3.2. */
		{1, 20,
		 "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
		 "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e"},
		{0, 20,
		 "8adc91fd9ff4f0f51b0fad50ff15d637e40efda206cc52c783a74200503c1582"
		 "cd9833367d0a54d57d3c9e998f490ee69ca34c1ff9e939a75584c52d690a35d4"},
		{1, 12,
		 "7f8b136677c73799e3e7777d16e6d8ccc787ce39694990c628e087029ce9190b"
		 "da4be31ac3fe2102a9ad737cf82fa3b06e68b63371c65c827299040ade1ba8a0"},
	};
	u32 state[16];
	u8 want[64], got[64];

	for (const auto &c : cases) {
		rfc8439_state(state, c.counter);
		(void)hex2bin(want, c.block, 64);
		chacha_block_generic(state, got, c.nrounds);
		KEXPECT_MEMEQ(t, got, want, 64);
		KEXPECT_EQ(t, state[12], c.counter + 1);
		KEXPECT_EQ(t, state[13], 0x09000000u);
	}
}

/* The block of counter 0xffffffff; the counter wraps to 0 and the next
 * word is the caller's to carry. */
void counter_wraps_without_carry(ktest *t)
{
	u32 state[16];
	u8 want[64], got[64];

	rfc8439_state(state, 0xffffffff);
	(void)hex2bin(want,
		      "ff2941b8d740f6cbb50936bf997ebd5218cb108dc53f41c64841d0218167430c"
		      "a03b770ca74ccb642a28194d1dedd2ed13151e25ec5d7faeb6d060bfb7e6b146",
		      64);
	chacha20_block(state, got);
	KEXPECT_MEMEQ(t, got, want, 64);
	KEXPECT_EQ(t, state[12], 0u);
	KEXPECT_EQ(t, state[13], 0x09000000u);
}

void odd_output_address_gets_the_same_bytes(ktest *t)
{
	u32 state[16];
	u8 aligned[64];
	u8 buf[66];

	rfc8439_state(state, 1);
	chacha20_block(state, aligned);
	rfc8439_state(state, 1);
	chacha20_block(state, buf + 1);
	KEXPECT_MEMEQ(t, buf + 1, aligned, 64);
}

/* A round count other than 20 or 12 is used as given and warned about
 * once: eight rounds, two calls, one report. */
void other_round_counts_warn_once(ktest *t)
{
	u32 state[16];
	u8 got[64], want[64];

	(void)hex2bin(want,
		      "eead9dfbbc60443e9d6811bab8e60a3ac6001e0dfb985f65efcb0ea42454411c"
		      "64747ef73d4766e0c20e19208e5cb11777d487263152e65dc5ff947fcab23b2b",
		      64);
	u64 mark = ktest_log_mark();
	rfc8439_state(state, 1);
	chacha_block_generic(state, got, 8);
	KEXPECT_MEMEQ(t, got, want, 64);
	rfc8439_state(state, 1);
	chacha_block_generic(state, got, 8);
	KEXPECT_MEMEQ(t, got, want, 64);
	KEXPECT_EQ(t, ktest_logged_since(mark, "lib/crypto/chacha.cpp"), 1);
}

/* XChaCha draft 2.2.1: key 00..1f, nonce 000000090000004a0000000031415927. */
void hchacha_matches_the_xchacha_vector(ktest *t)
{
	static const u32 want[8] = {0x423b4182, 0xfe7bb227, 0x50420ed3, 0x737d878a,
				    0xd5e4f9a0, 0x53a8748a, 0x13c42ec1, 0xdcecd326};
	u32 state[16], before[16], out[8];

	rfc8439_state(state, 0);
	state[12] = 0x09000000;
	state[13] = 0x4a000000;
	state[14] = 0;
	state[15] = 0x27594131;
	memcpy(before, state, sizeof(state));
	hchacha_block_generic(state, out, 20);
	KEXPECT_MEMEQ(t, out, want, sizeof(want));
	KEXPECT_MEMEQ(t, state, before, sizeof(state));
}

const ktest_case chacha_cases[] = {
	KTEST_CASE(block_matches_rfc8439_and_counts),
	KTEST_CASE(counter_wraps_without_carry),
	KTEST_CASE(odd_output_address_gets_the_same_bytes),
	KTEST_CASE(other_round_counts_warn_once),
	KTEST_CASE(hchacha_matches_the_xchacha_vector),
	{},
};

} // namespace

KTEST_SUITE(chacha, KTEST_EARLY, chacha_cases);
