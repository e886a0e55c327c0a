/*
 * Per-CPU counters and flexible proportions.
 *
 * The counter cases check the shared count and this CPU's delta after each
 * sequence, so a fold one step early or late shows. The proportion cases
 * follow known sequences whose fractions were worked out by hand from the
 * batches (32 for the global count, 8 x (1 + log2 of the processor ids) for
 * per-CPU parties) and the halving per period.
 */
#include <vorix/bitops.h>
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/flex_proportions.h>
#include <vorix/ktest.h>
#include <vorix/percpu_counter.h>

namespace {

const char CUT_HERE[] = "------------[ cut here ]------------";

s32 cpu0_delta(struct percpu_counter *fbc) { return *per_cpu_ptr(fbc->counters, 0); }

/* Puts the counter at exactly this shared count and this CPU's delta. */
void set_parts(struct percpu_counter *fbc, s64 count, s32 delta)
{
	percpu_counter_set(fbc, count);
	percpu_counter_add_batch(fbc, delta, INT_MAX);
}

void default_batch_for_one_online_cpu(ktest *t)
{
	/* max(32, 2 x online CPUs), set by the start-up callback. */
	KEXPECT_EQ(t, percpu_counter_batch, 32);
}

void add_batch_folds_when_delta_reaches_batch(ktest *t)
{
	struct step {
		s64 amount;
		int times;
	};
	static const struct {
		const char *what;
		s64 start;
		s32 batch;
		step steps[3];
		s64 count;
		s32 delta;
	} cases[] = {
		{"31 increments stay in the delta", 0, 32, {{1, 31}}, 0, 31},
		{"the 32nd folds", 0, 32, {{1, 32}}, 32, 0},
		{"the 33rd starts a new delta", 0, 32, {{1, 33}}, 32, 1},
		{"-32 folds at once", 0, 32, {{-32, 1}}, -32, 0},
		{"31 decrements stay in the delta", 0, 32, {{-1, 31}}, 0, -31},
		{"changes that cancel stay local", 0, 32, {{20, 1}, {-20, 1}}, 0, 0},
		{"a large change folds the delta with it", 0, 32, {{31, 1}, {-63, 1}}, -32, 0},
		{"an amount above the batch folds at once", 5, 32, {{100, 1}}, 105, 0},
		{"batch 1 folds every change", 0, 1, {{1, 1}, {-1, 1}, {7, 1}}, 7, 0},
		{"batch 0 folds every change", 0, 0, {{5, 1}}, 5, 0},
		{"zero changes nothing", 3, 32, {{0, 4}}, 3, 0},
		{"64-bit amounts", -1, 32, {{5000000000LL, 1}, {10, 1}}, 4999999999LL, 10},
	};

	for (const auto &c : cases) {
		struct percpu_counter fbc;

		KASSERT_EQ(t, percpu_counter_init(&fbc, c.start, GFP_KERNEL), 0);
		for (const step &s : c.steps)
			for (int i = 0; i < s.times; i++)
				percpu_counter_add_batch(&fbc, s.amount, c.batch);
		if (percpu_counter_read(&fbc) != c.count || cpu0_delta(&fbc) != c.delta)
			ktest_fail(t, __FILE__, __LINE__, "%s: count %lld delta %d, expected %lld and %d",
				   c.what, percpu_counter_read(&fbc), cpu0_delta(&fbc), c.count, c.delta);
		KEXPECT_EQ(t, percpu_counter_sum(&fbc), c.count + c.delta);
		percpu_counter_destroy(&fbc);
	}
}

void read_is_approximate_sum_is_exact(ktest *t)
{
	struct percpu_counter fbc;

	KASSERT_EQ(t, percpu_counter_init(&fbc, 0, GFP_KERNEL), 0);
	percpu_counter_add(&fbc, 31);
	KEXPECT_EQ(t, percpu_counter_read(&fbc), 0);
	KEXPECT_EQ(t, percpu_counter_sum(&fbc), 31);

	percpu_counter_sub(&fbc, 40);
	KEXPECT_EQ(t, percpu_counter_read(&fbc), 0);
	KEXPECT_EQ(t, percpu_counter_sum(&fbc), -9);
	KEXPECT_EQ(t, percpu_counter_sum_positive(&fbc), 0);

	/* Set drops every delta. */
	percpu_counter_set(&fbc, -5);
	KEXPECT_EQ(t, cpu0_delta(&fbc), 0);
	KEXPECT_EQ(t, percpu_counter_read(&fbc), -5);
	KEXPECT_EQ(t, percpu_counter_read_positive(&fbc), 0);
	KEXPECT_EQ(t, percpu_counter_sum(&fbc), -5);

	/* Sync moves this CPU's delta into the shared count. */
	percpu_counter_inc(&fbc);
	percpu_counter_add(&fbc, 9);
	percpu_counter_dec(&fbc);
	KEXPECT_EQ(t, percpu_counter_read(&fbc), -5);
	percpu_counter_sync(&fbc);
	KEXPECT_EQ(t, percpu_counter_read(&fbc), 4);
	KEXPECT_EQ(t, cpu0_delta(&fbc), 0);
	KEXPECT_EQ(t, percpu_counter_sum(&fbc), 4);
	percpu_counter_destroy(&fbc);
}

/*
 * Far from rhs (more than batch x online CPUs) the shared count alone
 * answers, even where the deltas would say otherwise; close to it the
 * exact sum answers and may be equal.
 */
void compare_sums_only_when_close(ktest *t)
{
	static const struct {
		s64 count;
		s32 delta;
		s64 rhs;
		s32 batch;
		int expect;
	} cases[] = {
		{100, -90, 50, 32, 1},  /* sum 10, but the count is far above */
		{0, 90, 50, 32, -1},    /* sum 90, but the count is far below */
		{40, 10, 50, 32, 0},
		{40, 11, 50, 32, 1},
		{40, 9, 50, 32, -1},
		{82, -32, 50, 32, 0},   /* exactly batch apart: summed */
		{83, -33, 50, 32, 1},   /* one more: not summed */
		{17, -33, 50, 32, -1},
		{-100, 0, -100, 32, 0},
		{1000, 0, 0, 2000, 1},
	};

	for (const auto &c : cases) {
		struct percpu_counter fbc;

		KASSERT_EQ(t, percpu_counter_init(&fbc, 0, GFP_KERNEL), 0);
		set_parts(&fbc, c.count, c.delta);
		int got = __percpu_counter_compare(&fbc, c.rhs, c.batch);
		if (got != c.expect)
			ktest_fail(t, __FILE__, __LINE__, "count %lld delta %d rhs %lld batch %d: %d, expected %d",
				   c.count, c.delta, c.rhs, c.batch, got, c.expect);
		percpu_counter_destroy(&fbc);
	}

	/* The default batch. */
	struct percpu_counter fbc;
	KASSERT_EQ(t, percpu_counter_init(&fbc, 7, GFP_KERNEL), 0);
	percpu_counter_add(&fbc, 3);
	KEXPECT_EQ(t, percpu_counter_compare(&fbc, 10), 0);
	KEXPECT_EQ(t, percpu_counter_compare(&fbc, 11), -1);
	KEXPECT_EQ(t, percpu_counter_compare(&fbc, 9), 1);
	percpu_counter_destroy(&fbc);
}

void init_many_shares_one_allocation(ktest *t)
{
	struct percpu_counter fbc[3];

	KASSERT_EQ(t, percpu_counter_init_many(fbc, 7, GFP_KERNEL, 3), 0);
	for (int i = 0; i < 3; i++) {
		KEXPECT_EQ(t, fbc[i].counters, fbc[0].counters + i);
		KEXPECT_EQ(t, percpu_counter_read(&fbc[i]), 7);
		KEXPECT_TRUE(t, percpu_counter_initialized(&fbc[i]));
	}
	percpu_counter_add(&fbc[1], 5);
	percpu_counter_add(&fbc[2], -40);
	KEXPECT_EQ(t, percpu_counter_sum(&fbc[0]), 7);
	KEXPECT_EQ(t, percpu_counter_sum(&fbc[1]), 12);
	KEXPECT_EQ(t, percpu_counter_read(&fbc[2]), -33);

	percpu_counter_destroy_many(fbc, 3);
	for (int i = 0; i < 3; i++)
		KEXPECT_FALSE(t, percpu_counter_initialized(&fbc[i]));

	/* Destroying again is harmless; a missing array warns once. */
	u64 mark = ktest_log_mark();
	percpu_counter_destroy_many(fbc, 3);
	KEXPECT_EQ(t, ktest_logged_since(mark, CUT_HERE), 0);
	percpu_counter_destroy_many(nullptr, 1);
	KEXPECT_EQ(t, ktest_logged_since(mark, CUT_HERE), 1);
	mark = ktest_log_mark();
	percpu_counter_destroy_many(nullptr, 1);
	KEXPECT_EQ(t, ktest_logged_since(mark, CUT_HERE), 0);
}

void init_many_fails_cleanly(ktest *t)
{
	/* Sizes no per-CPU area can hold, including one whose byte size wraps. */
	static const u32 counts[] = {0x40000001u, 0xffffffffu, 100000u};

	for (u32 n : counts) {
		struct percpu_counter fbc;

		fbc.counters = reinterpret_cast<s32 *>(0x1);
		KEXPECT_EQ(t, percpu_counter_init_many(&fbc, 0, GFP_KERNEL | __GFP_NOWARN, n), -ENOMEM);
		KEXPECT_EQ(t, fbc.counters, nullptr);
		/* Nothing to free. */
		percpu_counter_destroy(&fbc);
	}
}

const ktest_case counter_cases[] = {
	KTEST_CASE(default_batch_for_one_online_cpu),
	KTEST_CASE(add_batch_folds_when_delta_reaches_batch),
	KTEST_CASE(read_is_approximate_sum_is_exact),
	KTEST_CASE(compare_sums_only_when_close),
	KTEST_CASE(init_many_shares_one_allocation),
	KTEST_CASE(init_many_fails_cleanly),
	{},
};

/* ---- flexible proportions ---- */

struct fraction {
	unsigned long num, den;
};

fraction single_fraction(struct fprop_global *p, struct fprop_local_single *pl)
{
	fraction f;
	fprop_fraction_single(p, pl, &f.num, &f.den);
	return f;
}

fraction percpu_fraction(struct fprop_global *p, struct fprop_local_percpu *pl)
{
	fraction f;
	fprop_fraction_percpu(p, pl, &f.num, &f.den);
	return f;
}

#define EXPECT_FRACTION(t, f, n, d)                                                                  \
	do {                                                                                         \
		fraction __f = (f);                                                                  \
		if (__f.num != (n) || __f.den != (d))                                                \
			ktest_fail(t, __FILE__, __LINE__, "%s: %lu/%lu, expected %lu/%lu", #f,       \
				   __f.num, __f.den, (unsigned long)(n), (unsigned long)(d));        \
	} while (0)

void global_starts_at_one_and_halves_per_period(ktest *t)
{
	struct fprop_global p;
	struct fprop_local_single a;

	KASSERT_EQ(t, fprop_global_init(&p, GFP_KERNEL), 0);
	KEXPECT_EQ(t, p.period, 0u);
	KEXPECT_EQ(t, percpu_counter_sum(&p.events), 1);

	/* Nothing to age on the initial count. */
	KEXPECT_FALSE(t, fprop_new_period(&p, 1));
	KEXPECT_EQ(t, p.period, 0u);

	/* 999 events: 1 + 31 folds of 32 shared, 7 in the delta, 1000 in all. */
	fprop_local_init_single(&a);
	for (int i = 0; i < 999; i++)
		__fprop_inc_single(&p, &a);
	KEXPECT_EQ(t, percpu_counter_read(&p.events), 993);
	KEXPECT_EQ(t, percpu_counter_sum(&p.events), 1000);

	KEXPECT_TRUE(t, fprop_new_period(&p, 1));
	KEXPECT_EQ(t, p.period, 1u);
	KEXPECT_EQ(t, percpu_counter_sum(&p.events), 500);
	KEXPECT_EQ(t, percpu_counter_read(&p.events), 500);

	/* 64 periods and more take everything. */
	KEXPECT_TRUE(t, fprop_new_period(&p, 70));
	KEXPECT_EQ(t, p.period, 71u);
	KEXPECT_EQ(t, percpu_counter_sum(&p.events), 0);
	KEXPECT_FALSE(t, fprop_new_period(&p, 1));
	KEXPECT_EQ(t, p.period, 71u);

	fprop_local_destroy_single(&a);
	fprop_global_destroy(&p);
}

/*
 * Two single parties through four periods. Global: 1 + 64 events fold to a
 * shared 65; one period leaves 32; 12 more stay in the delta (sum 44); three
 * periods take 39, which stays in the delta (-27, sum 5); forty periods
 * take the last 5 and fold (shared 0).
 */
void single_fractions_follow_aging(ktest *t)
{
	struct fprop_global p;
	struct fprop_local_single a, b;

	KASSERT_EQ(t, fprop_global_init(&p, GFP_KERNEL), 0);
	KEXPECT_EQ(t, fprop_local_init_single(&a), 0);
	KEXPECT_EQ(t, fprop_local_init_single(&b), 0);

	for (int i = 0; i < 40; i++)
		__fprop_inc_single(&p, &a);
	for (int i = 0; i < 24; i++)
		__fprop_inc_single(&p, &b);
	EXPECT_FRACTION(t, single_fraction(&p, &a), 40, 65);
	EXPECT_FRACTION(t, single_fraction(&p, &b), 24, 65);

	KEXPECT_TRUE(t, fprop_new_period(&p, 1));
	EXPECT_FRACTION(t, single_fraction(&p, &a), 20, 32);
	EXPECT_FRACTION(t, single_fraction(&p, &b), 12, 32);
	KEXPECT_EQ(t, a.period, 1u);

	/* A party at or above the global count reads as the whole. */
	for (int i = 0; i < 12; i++)
		__fprop_inc_single(&p, &a);
	EXPECT_FRACTION(t, single_fraction(&p, &a), 32, 32);
	KEXPECT_EQ(t, percpu_counter_sum(&p.events), 44);

	/* Three periods behind: divided by 8. */
	KEXPECT_TRUE(t, fprop_new_period(&p, 3));
	KEXPECT_EQ(t, percpu_counter_read(&p.events), 32);
	KEXPECT_EQ(t, percpu_counter_sum(&p.events), 5);
	EXPECT_FRACTION(t, single_fraction(&p, &b), 1, 32);
	EXPECT_FRACTION(t, single_fraction(&p, &a), 4, 32);
	KEXPECT_EQ(t, b.period, 4u);

	/* Forty periods behind: nothing left, and a zero fraction is 0/1. */
	KEXPECT_TRUE(t, fprop_new_period(&p, 40));
	KEXPECT_EQ(t, p.period, 44u);
	KEXPECT_EQ(t, percpu_counter_read(&p.events), 0);
	EXPECT_FRACTION(t, single_fraction(&p, &a), 0, 1);
	KEXPECT_EQ(t, a.events, 0u);
	KEXPECT_FALSE(t, fprop_new_period(&p, 1));
	KEXPECT_EQ(t, p.period, 44u);

	/* Counting catches up first: b's 1 event ages away, then counts anew. */
	__fprop_inc_single(&p, &b);
	KEXPECT_EQ(t, b.events, 1u);
	KEXPECT_EQ(t, b.period, 44u);
	EXPECT_FRACTION(t, single_fraction(&p, &b), 1, 1);

	fprop_global_destroy(&p);
}

/*
 * A per-CPU party counts in batches of 8 x (1 + log2 of the processor ids)
 * and its fraction reads only its shared count. Aging works on the exact sum
 * while the shared count is small (below ids x batch), and may leave the
 * result in the delta.
 */
void percpu_fractions_follow_aging(ktest *t)
{
	const unsigned long b = 8 * static_cast<unsigned long>(fls(nr_cpu_ids));
	struct fprop_global p;
	struct fprop_local_percpu pl;

	KASSERT_EQ(t, fprop_global_init(&p, GFP_KERNEL), 0);
	KASSERT_EQ(t, fprop_local_init_percpu(&pl, GFP_KERNEL), 0);

	/* Below a batch everything stays in the delta. */
	__fprop_add_percpu(&p, &pl, b - 1);
	EXPECT_FRACTION(t, percpu_fraction(&p, &pl), 0, 1);
	__fprop_add_percpu(&p, &pl, 1);
	EXPECT_FRACTION(t, percpu_fraction(&p, &pl), b, b);
	/* The global count folds at 32: 1 + b + 40. */
	__fprop_add_percpu(&p, &pl, 40);
	EXPECT_FRACTION(t, percpu_fraction(&p, &pl), b + 40, b + 41);

	/* One period: the global count keeps its lost half in its delta; the
	 * party, large enough to be read as shared, halves. */
	KEXPECT_TRUE(t, fprop_new_period(&p, 1));
	EXPECT_FRACTION(t, percpu_fraction(&p, &pl), (b + 40) / 2, b + 41);
	KEXPECT_EQ(t, percpu_counter_sum(&pl.events), (b + 40) / 2);

	/* Forty periods behind clears the party outright; the global count
	 * folds its delta back to 0, read as 1. */
	KEXPECT_TRUE(t, fprop_new_period(&p, 40));
	EXPECT_FRACTION(t, percpu_fraction(&p, &pl), 0, 1);
	KEXPECT_EQ(t, percpu_counter_sum(&pl.events), 0);
	KEXPECT_EQ(t, pl.period, 41u);

	/* A party whose events are all still in the delta: its shared count
	 * reads 0, so aging takes the exact sum and halves that. */
	__fprop_add_percpu(&p, &pl, b - 1);
	KEXPECT_EQ(t, percpu_counter_read(&pl.events), 0);
	KEXPECT_TRUE(t, fprop_new_period(&p, 1));
	EXPECT_FRACTION(t, percpu_fraction(&p, &pl), 0, 1);
	KEXPECT_EQ(t, percpu_counter_read(&pl.events), 0);
	KEXPECT_EQ(t, percpu_counter_sum(&pl.events), (b - 1) >> 1);

	fprop_local_destroy_percpu(&pl);
	KEXPECT_FALSE(t, percpu_counter_initialized(&pl.events));
	fprop_global_destroy(&p);
}

/*
 * Capped adds: with max_frac 1024 or more nothing is capped; below it the
 * party gets at most ceil((den x max_frac - num x 1024) / (1024 - max_frac))
 * events, and none when it is already above its share.
 */
void add_percpu_max_caps_the_share(ktest *t)
{
	struct fprop_global p;
	struct fprop_local_percpu a, b;

	KASSERT_EQ(t, fprop_global_init(&p, GFP_KERNEL), 0);
	KASSERT_EQ(t, fprop_local_init_percpu(&a, GFP_KERNEL), 0);
	KASSERT_EQ(t, fprop_local_init_percpu(&b, GFP_KERNEL), 0);

	static const struct {
		bool party_a;
		int max_frac;
		long nr;
		s64 party_sum, global_read;
	} steps[] = {
		{true, 1024, 100, 100, 101},  /* uncapped */
		{true, 5000, 0, 100, 101},
		{false, 512, 100, 100, 201},  /* 0/101: room for 101 */
		{false, 512, 100, 101, 201},  /* 100/201: room for exactly 1 */
		{true, 256, 50, 100, 201},    /* 100/201 is above a quarter */
		{false, 600, 1000, 144, 245}, /* 100/201: ceil(18200 / 424) = 43 */
	};

	for (const auto &s : steps) {
		struct fprop_local_percpu *pl = s.party_a ? &a : &b;

		__fprop_add_percpu_max(&p, pl, s.max_frac, s.nr);
		if (percpu_counter_sum(&pl->events) != s.party_sum ||
		    percpu_counter_read(&p.events) != s.global_read)
			ktest_fail(t, __FILE__, __LINE__,
				   "max_frac %d nr %ld: party %lld global %lld, expected %lld and %lld",
				   s.max_frac, s.nr, percpu_counter_sum(&pl->events),
				   percpu_counter_read(&p.events), s.party_sum, s.global_read);
	}

	fprop_local_destroy_percpu(&a);
	fprop_local_destroy_percpu(&b);
	fprop_global_destroy(&p);
}

const ktest_case fprop_cases[] = {
	KTEST_CASE(global_starts_at_one_and_halves_per_period),
	KTEST_CASE(single_fractions_follow_aging),
	KTEST_CASE(percpu_fractions_follow_aging),
	KTEST_CASE(add_percpu_max_caps_the_share),
	{},
};

} // namespace

KTEST_SUITE(percpu_counter, KTEST_LATE, counter_cases);
KTEST_SUITE(flex_proportions, KTEST_LATE, fprop_cases);
