/*
 * The ChaCha block function over a caller-built state of 16 words in CPU
 * order: words 0-3 the constants, 4-11 the key, 12 the block counter,
 * 13-15 the nonce (or further counter words, at the caller's choice).
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

enum chacha_constants : u32 {
	CHACHA_CONSTANT_EXPA = 0x61707865U, /* "expa" */
	CHACHA_CONSTANT_ND_3 = 0x3320646eU, /* "nd 3" */
	CHACHA_CONSTANT_2_BY = 0x79622d32U, /* "2-by" */
	CHACHA_CONSTANT_TE_K = 0x6b206574U, /* "te k" */
};

#define CHACHA_IV_SIZE    16
#define CHACHA_KEY_SIZE   32
#define CHACHA_BLOCK_SIZE 64
#define CHACHA_STATE_WORDS (CHACHA_BLOCK_SIZE / sizeof(u32))
#define HCHACHA_OUT_SIZE  32

/* One 64-byte key-stream block (little-endian words, any alignment); adds 1
 * to state word 12 with no carry into word 13. */
EXTERN_C void chacha_block_generic(u32 *state, u8 *stream, int nrounds);
/* The first and last rows of the permuted state, not added to the input,
 * as eight words in CPU order; the state is unchanged. */
EXTERN_C void hchacha_block_generic(const u32 *state, u32 *out, int nrounds);

static inline void chacha20_block(u32 *state, u8 *stream)
{
	chacha_block_generic(state, stream, 20);
}

static inline void chacha_init_consts(u32 *state)
{
	state[0] = CHACHA_CONSTANT_EXPA;
	state[1] = CHACHA_CONSTANT_ND_3;
	state[2] = CHACHA_CONSTANT_2_BY;
	state[3] = CHACHA_CONSTANT_TE_K;
}
