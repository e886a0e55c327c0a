/*
 * A small, fast, non-cryptographic pseudo-random generator: the
 * four-component maximally equidistributed combined Tausworthe generator
 * (LFSR113), for callers that need cheap reproducible streams. Each state
 * is used by one context at a time.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

struct rnd_state {
	u32 s1, s2, s3, s4; /* valid: s1 >= 2, s2 >= 8, s3 >= 16, s4 >= 128 */
};

EXTERN_C u32 prandom_u32_state(struct rnd_state *state);
EXTERN_C void prandom_bytes_state(struct rnd_state *state, void *buf, size_t bytes);
/* CALL SITE: prandom_seed_full_state(struct rnd_state __percpu *) comes with
 * per-CPU variables and the random-number generator (get_random_bytes). */

/* Each component must keep bits above its mask: a seed below the minimum
 * gets the minimum added. */
static inline u32 __seed(u32 x, u32 m) { return (x < m) ? x + m : x; }
