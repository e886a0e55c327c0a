/* LFSR113 pseudo-random generator: reference outputs for given states and
 * the byte layout of prandom_bytes_state. The references were computed off
 * the board from the four Tausworthe recurrences. */
#include <vorix/ktest.h>
#include <vorix/prandom.h>

namespace {

struct reference {
	struct rnd_state start;
	u32 out[8];
	struct rnd_state end;
};

const reference references[] = {
	{{2, 8, 16, 128},
	 {0x00180820, 0x000419c8, 0x42200624, 0x00828214, 0x31412e59, 0x904da602, 0x2e02050c, 0x40b8c817},
	 {0x00304000, 0x00080000, 0x40008015, 0x00800802}},
	{{0x12345678, 0x9abcdef0, 0x0fedcba9, 0x87654321},
	 {0x6d999391, 0x45808091, 0x176619da, 0x3d86765a, 0xa537210c, 0xc9ee094f, 0x7ab888ae, 0x172343d3},
	 {0x5e9531ed, 0xdef7827d, 0xa24be20d, 0x350a124e}},
	{{0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff},
	 {0x000807e0, 0x0003f747, 0x3e1ffde3, 0xff8181f3, 0x10c0e5c8, 0x703b6201, 0xe5fe0304, 0x3f97b80d},
	 {0xffefc000, 0xfff80000, 0x3fff800c, 0x007ff801}},
};

void outputs_match_reference(ktest *t)
{
	for (const reference &r : references) {
		struct rnd_state st = r.start;
		for (int i = 0; i < 8; i++) {
			u32 got = prandom_u32_state(&st);
			if (got != r.out[i])
				ktest_fail(t, __FILE__, __LINE__, "seed %#x: output %d is %#x, want %#x", r.start.s1, i,
					   got, r.out[i]);
		}
		KEXPECT_EQ(t, st.s1, r.end.s1);
		KEXPECT_EQ(t, st.s2, r.end.s2);
		KEXPECT_EQ(t, st.s3, r.end.s3);
		KEXPECT_EQ(t, st.s4, r.end.s4);
	}
}

void bytes_are_words_then_low_bytes_first(ktest *t)
{
	/* Outputs for this state are 0x6d999391 then 0x45808091. */
	struct rnd_state st = references[1].start;
	u8 buf[8] = {0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee};
	prandom_bytes_state(&st, buf + 1, 5); /* unaligned start */
	const u8 want[8] = {0xee, 0x6d, 0x99, 0x93, 0x91, 0x91, 0xee, 0xee};
	KEXPECT_MEMEQ(t, buf, want, 8);

	st = references[1].start;
	u8 three[4] = {0, 0, 0, 0xee};
	prandom_bytes_state(&st, three, 3);
	const u8 want3[4] = {0x91, 0x93, 0x99, 0xee};
	KEXPECT_MEMEQ(t, three, want3, 4);

	st = references[1].start;
	u8 none = 0xee;
	prandom_bytes_state(&st, &none, 0);
	KEXPECT_EQ(t, none, 0xee);
	KEXPECT_EQ(t, st.s1, references[1].start.s1);
}

void seed_minimums(ktest *t)
{
	/* A seed below its component's minimum gets the minimum added. */
	KEXPECT_EQ(t, __seed(0, 2), 2u);
	KEXPECT_EQ(t, __seed(1, 2), 3u);
	KEXPECT_EQ(t, __seed(2, 2), 2u);
	KEXPECT_EQ(t, __seed(127, 128), 255u);
	KEXPECT_EQ(t, __seed(0xffffffff, 128), 0xffffffffu);
}

const ktest_case prandom_cases[] = {
	KTEST_CASE(outputs_match_reference),
	KTEST_CASE(bytes_are_words_then_low_bytes_first),
	KTEST_CASE(seed_minimums),
	{},
};

} // namespace

KTEST_SUITE(prandom, KTEST_EARLY, prandom_cases);
