/* xxHash: XXH32 and XXH64 of the test input and of a short message against
 * the host's xxhsum, one-shot and streamed in uneven pieces. */
#include <vorix/ktest.h>

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include "deps_testdata.h"

namespace {

void one_shot_hashes_match_host(ktest *t)
{
	KEXPECT_EQ(t, XXH32(deps_input, deps_input_len, 0), DEPS_INPUT_XXH32);
	KEXPECT_EQ(t, XXH64(deps_input, deps_input_len, 0), DEPS_INPUT_XXH64);
	KEXPECT_EQ(t, XXH32(DEPS_SHORT, sizeof(DEPS_SHORT) - 1, 0), DEPS_SHORT_XXH32);
	KEXPECT_EQ(t, XXH64(DEPS_SHORT, sizeof(DEPS_SHORT) - 1, 0), DEPS_SHORT_XXH64);
	/* A different seed is a different hash. */
	KEXPECT_NE(t, XXH64(deps_input, deps_input_len, 1), DEPS_INPUT_XXH64);
}

void streamed_hashes_match_one_shot(ktest *t)
{
	/* Uneven pieces, some below the 16- and 32-byte stripes, misaligned. */
	static const size_t pieces[] = {1, 3, 15, 16, 31, 33, 1000, 4097};
	XXH32_state_t s32;
	XXH64_state_t s64;
	KASSERT_EQ(t, XXH32_reset(&s32, 0), XXH_OK);
	KASSERT_EQ(t, XXH64_reset(&s64, 0), XXH_OK);
	size_t pos = 0;
	for (size_t i = 0; pos < deps_input_len; i++) {
		size_t n = pieces[i % (sizeof(pieces) / sizeof(pieces[0]))];
		if (n > deps_input_len - pos)
			n = deps_input_len - pos;
		XXH32_update(&s32, deps_input + pos, n);
		XXH64_update(&s64, deps_input + pos, n);
		pos += n;
	}
	KEXPECT_EQ(t, XXH32_digest(&s32), DEPS_INPUT_XXH32);
	KEXPECT_EQ(t, XXH64_digest(&s64), DEPS_INPUT_XXH64);
}

const ktest_case xxhash_cases[] = {
	KTEST_CASE(one_shot_hashes_match_host),
	KTEST_CASE(streamed_hashes_match_one_shot),
	{},
};

} // namespace

KTEST_SUITE(xxhash, KTEST_LATE, xxhash_cases);
