/*
 * The random-number generator. "random" checks the seeded generator (the
 * firmware's seed is trusted by default): output lengths, bounded values,
 * batches and their refresh after a rekeying, the credit ceiling and the
 * readiness interfaces. "random_early" runs where the seed is not trusted
 * ("random.trust_bootloader=off") and follows the generator from unseeded
 * to seeded: output before readiness, the early threshold, and a waiter
 * whose jitter collector seeds it; booted seeded, it has nothing to check.
 */
#include <vorix/errno.h>
#include <vorix/ktest.h>
#include <vorix/notifier.h>
#include <vorix/random.h>
#include <vorix/string.h>
#include <uapi/vorix/fcntl.h>
#include <uapi/vorix/random.h>

#include "../../../fs/tests/user_fixture.h"
#include "../random_internal.h"
#include "memdev_fixture.h"

namespace {

/* ---- random ---- */

void seeded_from_the_firmware(ktest *t)
{
	KTEST_SKIP_UNLESS(t, rng_is_initialized(), "the generator was not seeded at boot");
	KEXPECT_EQ(t, random_crng_init(), 2u);
	KEXPECT_EQ(t, random_init_bits(), 256u);
	KEXPECT_EQ(t, wait_for_random_bytes(), 0);
}

/* Credit saturates: the pool never claims more than its 256 bits. */
void credit_never_exceeds_256_bits(ktest *t)
{
	KTEST_SKIP_UNLESS(t, rng_is_initialized(), "the generator was not seeded at boot");
	unsigned long gen = random_base_generation();

	static const size_t credits[] = {0, 1, 100, 256, 100000};

	for (size_t bits : credits) {
		_credit_init_bits(bits);
		KEXPECT_EQ(t, random_init_bits(), 256u);
	}
	/* Crossing no threshold again, crediting rekeys nothing. */
	KEXPECT_EQ(t, random_base_generation(), gen);
}

/* Exactly the bytes asked for: the first 32 from the key-erasure block,
 * then whole blocks and a partial one through a bounce buffer. */
void bytes_fill_exactly_the_request(ktest *t)
{
	static const size_t lengths[] = {0, 1, 10, 31, 32, 33, 63, 64, 96, 100, 161, 4101};
	static u8 buf[4101 + 16];

	for (size_t len : lengths) {
		memset(buf, 0x5a, sizeof(buf));
		get_random_bytes(buf, len);
		for (size_t i = len; i < sizeof(buf); i++) {
			if (buf[i] != 0x5a) {
				KEXPECT_EQ(t, i, len);
				break;
			}
		}
		/* No run of 16 untouched bytes inside the request (a missed
		 * block would leave 64). */
		size_t run = 0, longest = 0;
		for (size_t i = 0; i < len; i++) {
			run = buf[i] == 0x5a ? run + 1 : 0;
			longest = run > longest ? run : longest;
		}
		KEXPECT_LT(t, longest, 16u);
	}
}

void requests_never_repeat(ktest *t)
{
	u8 a[100], b[100];
	u64 x = get_random_u64(), y = get_random_u64();

	get_random_bytes(a, sizeof(a));
	get_random_bytes(b, sizeof(b));
	KEXPECT_NE(t, memcmp(a, b, sizeof(a)), 0);
	/* Block 1 of the second request is not block 1 of the first. */
	KEXPECT_NE(t, memcmp(a + 32, b + 32, 64), 0);
	KEXPECT_NE(t, x, y);
}

void u32_below_stays_below_and_covers(ktest *t)
{
	static const struct {
		u32 ceil;
		unsigned int draws;
	} cases[] = {
		{1, 200}, {2, 200}, {3, 300}, {10, 1000}, {0x80000001u, 200}, {0xffffffffu, 200},
	};

	for (const auto &c : cases) {
		bool seen[10] = {};
		for (unsigned int i = 0; i < c.draws; i++) {
			u32 v = __get_random_u32_below(c.ceil);
			if (v >= c.ceil) {
				KEXPECT_LT(t, v, c.ceil);
				return;
			}
			if (c.ceil <= 10)
				seen[v] = true;
		}
		/* Every value of a small range turns up. */
		for (u32 v = 0; c.ceil <= 10 && v < c.ceil; v++)
			KEXPECT_TRUE(t, seen[v]);
	}

	/* A ceiling of 0 is the full 32-bit range: both halves turn up. */
	bool high = false, low = false;
	for (int i = 0; i < 64; i++) {
		u32 v = __get_random_u32_below(0);
		(v >> 31 ? high : low) = true;
	}
	KEXPECT_TRUE(t, high && low);
}

/* A batch hands out its 24 values, then refills; a rekeying of the base
 * generator makes it refill at its next use. */
void batches_refresh_after_a_reseed(ktest *t)
{
	KTEST_SKIP_UNLESS(t, rng_is_initialized(), "before readiness values bypass the batches");
	unsigned long gen;
	unsigned int pos;

	(void)get_random_u32();
	pos = random_batch_u32_position(&gen);
	KEXPECT_EQ(t, gen, random_base_generation());
	while (pos < 24) {
		(void)get_random_u32();
		unsigned int next = random_batch_u32_position(&gen);
		KASSERT_EQ(t, next, pos + 1);
		pos = next;
	}
	(void)get_random_u32();
	KEXPECT_EQ(t, random_batch_u32_position(&gen), 1u);

	(void)get_random_u32();
	KEXPECT_EQ(t, random_batch_u32_position(&gen), 2u);
	unsigned long before = random_base_generation();
	crng_reseed();
	KEXPECT_EQ(t, random_base_generation(), before + 1);
	(void)get_random_u32();
	KEXPECT_EQ(t, random_batch_u32_position(&gen), 1u);
	KEXPECT_EQ(t, gen, before + 1);
}

/* Calls of the readiness callbacks of both suites. */
int ready_calls;

int count_ready_call(struct notifier_block *, unsigned long, void *)
{
	ready_calls++;
	return NOTIFIER_DONE;
}

notifier_block ready_nb = {.notifier_call = count_ready_call, .next = nullptr, .priority = 0};
notifier_block early_ready_nb = {.notifier_call = count_ready_call, .next = nullptr, .priority = 0};

void seeded_generator_runs_a_ready_callback_at_once(ktest *t)
{
	KTEST_SKIP_UNLESS(t, rng_is_initialized(), "the generator was not seeded at boot");
	ready_calls = 0;
	KEXPECT_EQ(t, execute_with_initialized_rng(&ready_nb), 0);
	KEXPECT_EQ(t, ready_calls, 1);
}

const ktest_case random_cases[] = {
	KTEST_CASE(seeded_from_the_firmware),
	KTEST_CASE(credit_never_exceeds_256_bits),
	KTEST_CASE(bytes_fill_exactly_the_request),
	KTEST_CASE(requests_never_repeat),
	KTEST_CASE(u32_below_stays_below_and_covers),
	KTEST_CASE(batches_refresh_after_a_reseed),
	KTEST_CASE(seeded_generator_runs_a_ready_callback_at_once),
	{},
};

/* ---- random_early ---- */

/* Whether the suite found the generator unseeded: the cases follow one
 * path from there and check nothing otherwise. */
bool early_unseeded;

void unseeded_without_a_trusted_seed(ktest *t)
{
	early_unseeded = !rng_is_initialized();
	KTEST_SKIP_UNLESS(t, early_unseeded, "the generator was seeded at boot");
	KEXPECT_LT(t, random_init_bits(), 256u);
	KEXPECT_LT(t, random_crng_init(), 2u);

	/* The callback waits for readiness. */
	ready_calls = 0;
	KEXPECT_EQ(t, execute_with_initialized_rng(&early_ready_nb), 0);
	KEXPECT_EQ(t, ready_calls, 0);
}

/* Output never waits: it comes from the base key, taken from the pool at
 * first use, and each request erases the key it used. */
void output_before_readiness_never_blocks(ktest *t)
{
	KTEST_SKIP_UNLESS(t, early_unseeded, "the generator was seeded at boot");
	u8 a[100], b[100];

	get_random_bytes(a, sizeof(a));
	get_random_bytes(b, sizeof(b));
	KEXPECT_NE(t, memcmp(a, b, sizeof(a)), 0);
	KEXPECT_NE(t, get_random_u32(), get_random_u32());
	KEXPECT_FALSE(t, rng_is_initialized());
}

/* Crediting 0 does nothing; 128 bits make the generator early. */
void credit_below_256_bits_keeps_it_unseeded(ktest *t)
{
	KTEST_SKIP_UNLESS(t, early_unseeded, "the generator was seeded at boot");
	unsigned int before = random_init_bits();

	_credit_init_bits(0);
	KEXPECT_EQ(t, random_init_bits(), before);
	KTEST_SKIP_UNLESS(t, before < 120, "interrupts credited near the early threshold already");
	_credit_init_bits(128 - before);
	/* Interrupts may add a bit meanwhile, never enough for readiness. */
	KEXPECT_GE(t, random_init_bits(), 128u);
	KEXPECT_LT(t, random_init_bits(), 140u);
	KEXPECT_EQ(t, random_crng_init(), 1u);
	KEXPECT_FALSE(t, rng_is_initialized());
}

/* Before readiness /dev/random refuses to wait when asked not to, and its
 * rekeying command has nothing to rekey from. (A /dev/urandom read would
 * run the jitter collector, which seeds the generator here.) */
void devices_before_readiness(ktest *t)
{
	KTEST_SKIP_UNLESS(t, early_unseeded, "the generator was seeded at boot");
	user_fixture::with_user_memory(t, [&] {
		files_fixture::private_files([&] {
			memdev_fixture::memdev_file r(8, O_RDONLY | O_NONBLOCK);
			KASSERT_TRUE(t, r.f);
			unsigned int rfd = r.fd();

			KEXPECT_EQ(t, ksys_read(rfd, user_fixture::uaddr(0), 16), -EAGAIN);
			KEXPECT_EQ(t, r.f->f_op->unlocked_ioctl(r.f, RNDRESEEDCRNG, 0), -ENODATA);
			KEXPECT_FALSE(t, rng_is_initialized());
		});
	});
}

/* A waiter runs the jitter collector until the pool is seeded. */
void waiting_seeds_the_generator(ktest *t)
{
	KTEST_SKIP_UNLESS(t, early_unseeded, "the generator was seeded at boot");
	u64 mark = ktest_log_mark();

	KEXPECT_EQ(t, wait_for_random_bytes(), 0);
	KEXPECT_TRUE(t, rng_is_initialized());
	KEXPECT_EQ(t, random_crng_init(), 2u);
	KEXPECT_EQ(t, random_init_bits(), 256u);
	KEXPECT_EQ(t, ktest_logged_since(mark, "random: crng init done"), 1);
	KEXPECT_EQ(t, ready_calls, 1);

	/* Seeded now: no more credit, and a second callback runs at once. */
	_credit_init_bits(100);
	KEXPECT_EQ(t, random_init_bits(), 256u);
	KEXPECT_EQ(t, execute_with_initialized_rng(&early_ready_nb), 0);
	KEXPECT_EQ(t, ready_calls, 2);
}

const ktest_case random_early_cases[] = {
	KTEST_CASE(unseeded_without_a_trusted_seed),
	KTEST_CASE(output_before_readiness_never_blocks),
	KTEST_CASE(credit_below_256_bits_keeps_it_unseeded),
	KTEST_CASE(devices_before_readiness),
	KTEST_CASE(waiting_seeds_the_generator),
	{},
};

} // namespace

KTEST_SUITE(random, KTEST_LATE, random_cases);
KTEST_SUITE(random_early, KTEST_LATE, random_early_cases);
