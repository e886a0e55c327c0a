/*
 * The generator's figures in executed instructions (instruction-counted
 * clock), each against a limit measured in the same run: 4096 bytes
 * against 64 bare ChaCha20 blocks, a 32-bit value (batch refills
 * included) against a sixteenth of a block, and the per-interrupt mixing
 * against two bare HalfSipHash permutation steps.
 */
#include <vorix/bitops.h>
#include <vorix/crypto/chacha.h>
#include <vorix/delay.h>
#include <vorix/irqflags.h>
#include <vorix/kbench.h>
#include <vorix/random.h>
#include <vorix/smp.h>
#include <vorix/timer.h>

namespace {

constexpr unsigned int ITERS = 64;

void get_random_bytes_4096_against_64_blocks(ktest *t)
{
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	KTEST_SKIP_UNLESS(t, rng_is_initialized(), "the generator was not seeded at boot");
	static u8 buf[4096];
	u32 state[16] = {};

	u32 op = kbench_measure([&] { get_random_bytes(buf, sizeof(buf)); }, ITERS);
	chacha_init_consts(state);
	u32 limit = kbench_measure([&] {
		for (unsigned int i = 0; i < 64; i++)
			chacha20_block(state, buf + 64 * i);
	}, ITERS);

	kbench_report(t, "64 ChaCha20 blocks", limit, 0);
	kbench_report(t, "get_random_bytes 4096", op, 0);
	kbench_report_ratio("get_random_bytes_4096", op, limit);
}

/* 24 values a batch: the measured run covers whole refills. */
void get_random_u32_against_a_sixteenth_block(ktest *t)
{
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	KTEST_SKIP_UNLESS(t, rng_is_initialized(), "the generator was not seeded at boot");
	static u8 block[64];
	u32 state[16] = {};
	u32 sink = 0;

	u32 op = kbench_measure([&] { sink ^= get_random_u32(); }, 24 * ITERS);
	chacha_init_consts(state);
	u32 limit = kbench_measure([&] { chacha20_block(state, block); }, ITERS) / 16;
	asm volatile("" : : "r"(sink));

	kbench_report(t, "ChaCha20 block / 16", limit, 0);
	kbench_report(t, "get_random_u32 (amortised)", op, 0);
	kbench_report_ratio("get_random_u32", op, limit);
}

/* Two steps on a pool in memory, as the interrupt path mixes its two words. */
noinline void bare_two_permutation_steps(unsigned long *s, unsigned long v1,
							  unsigned long v2)
{
	unsigned long w = s[0], x = s[1], y = s[2], z = s[3];
	const unsigned long in[2] = {v1, v2};

	for (unsigned long v : in) {
		z ^= v;
		w += x; x = rol32(x, 5); x ^= w; w = rol32(w, 16);
		y += z; z = rol32(z, 8); z ^= y;
		w += z; z = rol32(z, 7); z ^= w;
		y += x; x = rol32(x, 13); x ^= y; y = rol32(y, 16);
		w ^= v;
	}
	s[0] = w;
	s[1] = x;
	s[2] = y;
	s[3] = z;
}

/* The usual path: fewer than 1024 interrupts since a recent transfer. A
 * thousand calls with interrupts on force a transfer first. */
void add_interrupt_randomness_against_two_permutation_steps(ktest *t)
{
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	static unsigned long pool[4];

	for (int i = 0; i < 1100; i++)
		add_interrupt_randomness(0);
	msleep(30);

	u32 op = kbench_measure([&] { add_interrupt_randomness(4); }, 256);
	u32 limit = kbench_measure([&] { bare_two_permutation_steps(pool, read_c0_count(), 4); }, 256);

	kbench_report(t, "two HalfSipHash permutation steps", limit, 0);
	kbench_report(t, "add_interrupt_randomness", op, 0);
	kbench_report_ratio("add_interrupt_randomness", op, limit);
}

const ktest_case random_bench_cases[] = {
	KTEST_CASE(get_random_bytes_4096_against_64_blocks),
	KTEST_CASE(get_random_u32_against_a_sixteenth_block),
	KTEST_CASE(add_interrupt_randomness_against_two_permutation_steps),
	{},
};

} // namespace

KTEST_SUITE(random_bench, KTEST_LATE, random_bench_cases);
