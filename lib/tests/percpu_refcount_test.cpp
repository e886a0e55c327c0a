/*
 * Per-CPU reference counts: the counts of each mode, the fold at the switch
 * to atomic mode, release exactly once, the way back to per-CPU mode, and
 * the exact warnings for misuse. Warnings print once per boot and call
 * site, so each one is provoked by exactly one case of this suite.
 */
#include <vorix/ktest.h>
#include <vorix/rcupdate.h>
#include <vorix/percpu-refcount.h>
#include <vorix/printk.h>

/* Outside any namespace so that "%ps" prints their plain names. */
extern "C" void pcpuref_test_release(struct percpu_ref *ref);
extern "C" void pcpuref_test_confirm(struct percpu_ref *ref);

namespace {

/* A switch to atomic mode confirms after a grace period. */
void confirm_after_gp()
{
	rcu_barrier();
}

constexpr unsigned long BIAS = 0x80000000UL;
const char CUT_HERE[] = "------------[ cut here ]------------";

int release_calls;
struct percpu_ref *released;
int confirm_calls;
struct percpu_ref *confirmed;
/* What the confirmation saw: the fold is done before it is called. */
long count_at_confirm;

void reset_calls()
{
	release_calls = 0;
	released = nullptr;
	confirm_calls = 0;
	confirmed = nullptr;
	count_at_confirm = 0;
}

unsigned long atomic_count(struct percpu_ref *ref)
{
	return static_cast<unsigned long>(atomic_long_read(&ref->data->count));
}

unsigned long *counters(struct percpu_ref *ref)
{
	return reinterpret_cast<unsigned long *>(ref->percpu_count_ptr & ~__PERCPU_REF_ATOMIC_DEAD);
}

/* This CPU's counter; tests run on the boot CPU. */
unsigned long cpu0_count(struct percpu_ref *ref) { return *per_cpu_ptr(counters(ref), 0); }

bool in_atomic_mode(struct percpu_ref *ref) { return ref->percpu_count_ptr & __PERCPU_REF_ATOMIC; }

} // namespace

extern "C" void pcpuref_test_release(struct percpu_ref *ref)
{
	release_calls++;
	released = ref;
}

extern "C" void pcpuref_test_confirm(struct percpu_ref *ref)
{
	confirm_calls++;
	confirmed = ref;
	count_at_confirm = atomic_long_read(&ref->data->count);
}

namespace {

void init_sets_mode_count_and_flags(ktest *t)
{
	static const struct {
		unsigned int flags;
		bool atomic, dead;
		unsigned long count;
		bool force_atomic, allow_reinit;
	} cases[] = {
		{0, false, false, BIAS + 1, false, false},
		{PERCPU_REF_ALLOW_REINIT, false, false, BIAS + 1, false, true},
		/* Starting outside per-CPU mode keeps the counters for the way in. */
		{PERCPU_REF_INIT_ATOMIC, true, false, 1, true, true},
		{PERCPU_REF_INIT_DEAD, true, true, 0, false, true},
		{PERCPU_REF_INIT_ATOMIC | PERCPU_REF_INIT_DEAD, true, true, 0, true, true},
	};

	for (const auto &c : cases) {
		struct percpu_ref ref;

		KASSERT_EQ(t, percpu_ref_init(&ref, pcpuref_test_release, c.flags, GFP_KERNEL), 0);
		KEXPECT_NE(t, counters(&ref), nullptr);
		KEXPECT_EQ(t, in_atomic_mode(&ref), c.atomic);
		KEXPECT_EQ(t, percpu_ref_is_dying(&ref), c.dead);
		KEXPECT_EQ(t, atomic_count(&ref), c.count);
		KEXPECT_EQ(t, percpu_ref_is_zero(&ref), c.count == 0);
		KEXPECT_EQ(t, ref.data->force_atomic, c.force_atomic);
		KEXPECT_EQ(t, ref.data->allow_reinit, c.allow_reinit);
		KEXPECT_TRUE(t, ref.data->release == pcpuref_test_release);
		KEXPECT_TRUE(t, ref.data->confirm_switch == nullptr);
		KEXPECT_EQ(t, ref.data->ref, &ref);
		KEXPECT_EQ(t, cpu0_count(&ref), 0u);
		percpu_ref_exit(&ref);
	}
}

void percpu_mode_counts_on_this_cpu_only(ktest *t)
{
	struct percpu_ref ref;

	reset_calls();
	KASSERT_EQ(t, percpu_ref_init(&ref, pcpuref_test_release, 0, GFP_KERNEL), 0);

	percpu_ref_get(&ref);
	percpu_ref_get_many(&ref, 5);
	percpu_ref_put(&ref);
	percpu_ref_put_many(&ref, 2);
	KEXPECT_EQ(t, cpu0_count(&ref), 3u);
	KEXPECT_EQ(t, atomic_count(&ref), BIAS + 1);

	/* The per-CPU share may go below zero: nothing is released. */
	percpu_ref_put_many(&ref, 4);
	KEXPECT_EQ(t, cpu0_count(&ref), static_cast<unsigned long>(-1));
	KEXPECT_EQ(t, release_calls, 0);
	KEXPECT_FALSE(t, percpu_ref_is_zero(&ref));

	KEXPECT_TRUE(t, percpu_ref_tryget(&ref));
	KEXPECT_TRUE(t, percpu_ref_tryget_many(&ref, 2));
	KEXPECT_TRUE(t, percpu_ref_tryget_live(&ref));
	KEXPECT_EQ(t, cpu0_count(&ref), 3u);
	KEXPECT_EQ(t, atomic_count(&ref), BIAS + 1);
	percpu_ref_exit(&ref);
}

/* Kill with references outstanding: the fold leaves exactly them, and the
 * last put releases once. */
void kill_folds_and_releases_once(ktest *t)
{
	struct percpu_ref ref;

	reset_calls();
	KASSERT_EQ(t, percpu_ref_init(&ref, pcpuref_test_release, 0, GFP_KERNEL), 0);
	percpu_ref_get(&ref);
	percpu_ref_get(&ref);

	percpu_ref_kill_and_confirm(&ref, pcpuref_test_confirm);
	confirm_after_gp();
	KEXPECT_EQ(t, confirm_calls, 1);
	KEXPECT_EQ(t, confirmed, &ref);
	/* Two gets and the one held across the switch: the kill put the
	 * initial reference before the grace period ended. */
	KEXPECT_EQ(t, count_at_confirm, 3);
	KEXPECT_TRUE(t, percpu_ref_is_dying(&ref));
	KEXPECT_TRUE(t, in_atomic_mode(&ref));
	KEXPECT_EQ(t, atomic_count(&ref), 2u);
	KEXPECT_TRUE(t, ref.data->confirm_switch == nullptr);
	/* Without ALLOW_REINIT the counters go with the first switch. */
	KEXPECT_EQ(t, counters(&ref), nullptr);
	KEXPECT_EQ(t, release_calls, 0);

	/* Atomic mode counts on the shared count. */
	percpu_ref_get(&ref);
	KEXPECT_EQ(t, atomic_count(&ref), 3u);
	percpu_ref_put_many(&ref, 2);
	KEXPECT_EQ(t, release_calls, 0);
	KEXPECT_FALSE(t, percpu_ref_is_zero(&ref));

	percpu_ref_put(&ref);
	KEXPECT_EQ(t, release_calls, 1);
	KEXPECT_EQ(t, released, &ref);
	KEXPECT_TRUE(t, percpu_ref_is_zero(&ref));
	KEXPECT_FALSE(t, percpu_ref_tryget(&ref));
	KEXPECT_EQ(t, atomic_count(&ref), 0u);
	KEXPECT_EQ(t, release_calls, 1);
	percpu_ref_exit(&ref);
}

void kill_of_unused_ref_releases_during_kill(ktest *t)
{
	static const unsigned int flags[] = {0, PERCPU_REF_ALLOW_REINIT, PERCPU_REF_INIT_ATOMIC};

	for (unsigned int f : flags) {
		struct percpu_ref ref;

		reset_calls();
		KASSERT_EQ(t, percpu_ref_init(&ref, pcpuref_test_release, f, GFP_KERNEL), 0);
		percpu_ref_kill(&ref);
		confirm_after_gp();
		KEXPECT_EQ(t, release_calls, 1);
		KEXPECT_EQ(t, released, &ref);
		KEXPECT_TRUE(t, percpu_ref_is_zero(&ref));
		KEXPECT_TRUE(t, percpu_ref_is_dying(&ref));
		percpu_ref_exit(&ref);
		KEXPECT_EQ(t, release_calls, 1);
	}
}

void tryget_live_fails_after_kill(ktest *t)
{
	struct percpu_ref ref;

	reset_calls();
	KASSERT_EQ(t, percpu_ref_init(&ref, pcpuref_test_release, 0, GFP_KERNEL), 0);
	KEXPECT_TRUE(t, percpu_ref_tryget_live(&ref));
	percpu_ref_kill(&ref);
	confirm_after_gp();
	KEXPECT_EQ(t, atomic_count(&ref), 1u);

	KEXPECT_FALSE(t, percpu_ref_tryget_live(&ref));
	KEXPECT_EQ(t, atomic_count(&ref), 1u);
	/* A killed ref still counted above zero still gives plain references. */
	KEXPECT_TRUE(t, percpu_ref_tryget(&ref));
	KEXPECT_EQ(t, atomic_count(&ref), 2u);

	percpu_ref_put(&ref);
	percpu_ref_put(&ref);
	KEXPECT_EQ(t, release_calls, 1);
	KEXPECT_FALSE(t, percpu_ref_tryget(&ref));
	KEXPECT_FALSE(t, percpu_ref_tryget_live(&ref));
	KEXPECT_EQ(t, atomic_count(&ref), 0u);
	percpu_ref_exit(&ref);
}

/* Atomic mode and back with ALLOW_REINIT, through either switch call: the
 * count survives both ways. */
void switch_to_atomic_and_back_keeps_count(ktest *t)
{
	for (int sync = 0; sync < 2; sync++) {
		struct percpu_ref ref;

		reset_calls();
		KASSERT_EQ(t, percpu_ref_init(&ref, pcpuref_test_release, PERCPU_REF_ALLOW_REINIT,
					      GFP_KERNEL), 0);
		percpu_ref_get_many(&ref, 4);

		if (sync) {
			percpu_ref_switch_to_atomic_sync(&ref);
		} else {
			percpu_ref_switch_to_atomic(&ref, pcpuref_test_confirm);
			confirm_after_gp();
			KEXPECT_EQ(t, confirm_calls, 1);
			KEXPECT_EQ(t, count_at_confirm, 6);
		}
		KEXPECT_TRUE(t, in_atomic_mode(&ref));
		KEXPECT_FALSE(t, percpu_ref_is_dying(&ref));
		KEXPECT_TRUE(t, ref.data->force_atomic);
		KEXPECT_NE(t, counters(&ref), nullptr);
		KEXPECT_EQ(t, atomic_count(&ref), 5u);
		KEXPECT_TRUE(t, percpu_ref_tryget_live(&ref));
		percpu_ref_put_many(&ref, 3);
		KEXPECT_EQ(t, atomic_count(&ref), 3u);

		/* Already atomic: the confirmation runs at once. */
		percpu_ref_switch_to_atomic(&ref, pcpuref_test_confirm);
		confirm_after_gp();
		KEXPECT_EQ(t, confirm_calls, sync ? 1 : 2);

		percpu_ref_switch_to_percpu(&ref);
		KEXPECT_FALSE(t, in_atomic_mode(&ref));
		KEXPECT_FALSE(t, ref.data->force_atomic);
		KEXPECT_EQ(t, atomic_count(&ref), BIAS + 3);
		KEXPECT_EQ(t, cpu0_count(&ref), 0u);

		percpu_ref_get(&ref);
		KEXPECT_EQ(t, cpu0_count(&ref), 1u);
		percpu_ref_kill(&ref);
		confirm_after_gp();
		KEXPECT_EQ(t, atomic_count(&ref), 3u);
		percpu_ref_put_many(&ref, 3);
		KEXPECT_EQ(t, release_calls, 1);
		KEXPECT_EQ(t, released, &ref);
		percpu_ref_exit(&ref);
	}
}

/*
 * A ref without ALLOW_REINIT that is only switched to atomic mode stays
 * live: tryget_live works and its kill is its first. Asking for per-CPU
 * mode again warns (no text, once) and leaves it atomic, and so does the
 * switch inside a later resurrect.
 */
void switch_back_without_allow_reinit_stays_atomic(ktest *t)
{
	struct percpu_ref ref;

	reset_calls();
	KASSERT_EQ(t, percpu_ref_init(&ref, pcpuref_test_release, 0, GFP_KERNEL), 0);
	percpu_ref_get(&ref);
	percpu_ref_switch_to_atomic(&ref, nullptr);
	confirm_after_gp();
	KEXPECT_TRUE(t, in_atomic_mode(&ref));
	KEXPECT_EQ(t, counters(&ref), nullptr);
	KEXPECT_FALSE(t, percpu_ref_is_dying(&ref));
	KEXPECT_EQ(t, atomic_count(&ref), 2u);
	KEXPECT_TRUE(t, percpu_ref_tryget_live(&ref));
	KEXPECT_EQ(t, atomic_count(&ref), 3u);

	u64 mark = ktest_log_mark();
	percpu_ref_switch_to_percpu(&ref);
	KEXPECT_EQ(t, ktest_logged_since(mark, CUT_HERE), 1);
	KEXPECT_TRUE(t, in_atomic_mode(&ref));
	KEXPECT_EQ(t, atomic_count(&ref), 3u);

	mark = ktest_log_mark();
	percpu_ref_kill(&ref);
	confirm_after_gp();
	KEXPECT_EQ(t, ktest_logged_since(mark, "called more than once"), 0);
	KEXPECT_TRUE(t, percpu_ref_is_dying(&ref));
	KEXPECT_EQ(t, atomic_count(&ref), 2u);

	/* Resurrect: live again but atomic, and the warning is not repeated. */
	percpu_ref_resurrect(&ref);
	KEXPECT_EQ(t, ktest_logged_since(mark, CUT_HERE), 0);
	KEXPECT_FALSE(t, percpu_ref_is_dying(&ref));
	KEXPECT_TRUE(t, in_atomic_mode(&ref));
	KEXPECT_EQ(t, atomic_count(&ref), 3u);

	percpu_ref_kill(&ref);
	confirm_after_gp();
	percpu_ref_put_many(&ref, 2);
	KEXPECT_EQ(t, release_calls, 1);
	percpu_ref_exit(&ref);
}

void reinit_after_release_returns_to_percpu(ktest *t)
{
	struct percpu_ref ref;

	reset_calls();
	KASSERT_EQ(t, percpu_ref_init(&ref, pcpuref_test_release, PERCPU_REF_ALLOW_REINIT, GFP_KERNEL), 0);
	percpu_ref_get(&ref);
	percpu_ref_kill(&ref);
	confirm_after_gp();
	percpu_ref_put(&ref);
	KASSERT_EQ(t, release_calls, 1);

	u64 mark = ktest_log_mark();
	percpu_ref_reinit(&ref);
	KEXPECT_EQ(t, ktest_logged_since(mark, CUT_HERE), 0);
	KEXPECT_FALSE(t, in_atomic_mode(&ref));
	KEXPECT_FALSE(t, percpu_ref_is_dying(&ref));
	KEXPECT_EQ(t, atomic_count(&ref), BIAS + 1);
	KEXPECT_EQ(t, cpu0_count(&ref), 0u);
	KEXPECT_TRUE(t, percpu_ref_tryget_live(&ref));
	percpu_ref_put(&ref);

	/* A second life ends with a second release. */
	percpu_ref_kill(&ref);
	confirm_after_gp();
	KEXPECT_EQ(t, release_calls, 2);
	KEXPECT_TRUE(t, percpu_ref_is_zero(&ref));
	percpu_ref_exit(&ref);
}

void resurrect_keeps_outstanding_references(ktest *t)
{
	struct percpu_ref ref;

	reset_calls();
	KASSERT_EQ(t, percpu_ref_init(&ref, pcpuref_test_release, PERCPU_REF_ALLOW_REINIT, GFP_KERNEL), 0);
	percpu_ref_get(&ref);
	percpu_ref_kill(&ref);
	confirm_after_gp();
	KASSERT_EQ(t, atomic_count(&ref), 1u);

	u64 mark = ktest_log_mark();
	percpu_ref_resurrect(&ref);
	KEXPECT_EQ(t, ktest_logged_since(mark, CUT_HERE), 0);
	KEXPECT_FALSE(t, in_atomic_mode(&ref));
	/* The outstanding reference and the new initial one, plus the bias. */
	KEXPECT_EQ(t, atomic_count(&ref), BIAS + 2);

	percpu_ref_put(&ref);
	percpu_ref_kill(&ref);
	confirm_after_gp();
	KEXPECT_EQ(t, release_calls, 1);
	KEXPECT_EQ(t, atomic_count(&ref), 0u);
	percpu_ref_exit(&ref);
}

/* A ref forced atomic stays atomic when resurrected, until asked back. */
void forced_atomic_ref_resurrects_atomic(ktest *t)
{
	struct percpu_ref ref;

	reset_calls();
	KASSERT_EQ(t, percpu_ref_init(&ref, pcpuref_test_release, PERCPU_REF_INIT_ATOMIC, GFP_KERNEL), 0);
	percpu_ref_kill(&ref);
	confirm_after_gp();
	KASSERT_EQ(t, release_calls, 1);

	percpu_ref_reinit(&ref);
	KEXPECT_TRUE(t, in_atomic_mode(&ref));
	KEXPECT_FALSE(t, percpu_ref_is_dying(&ref));
	KEXPECT_EQ(t, atomic_count(&ref), 1u);

	percpu_ref_switch_to_percpu(&ref);
	KEXPECT_FALSE(t, in_atomic_mode(&ref));
	KEXPECT_EQ(t, atomic_count(&ref), BIAS + 1);
	percpu_ref_kill(&ref);
	confirm_after_gp();
	KEXPECT_EQ(t, release_calls, 2);
	percpu_ref_exit(&ref);
}

/* After exit the final count is kept in the pointer word above the flags. */
void exit_keeps_final_count(ktest *t)
{
	static const struct {
		const char *what;
		unsigned int flags;
		int gets_before_kill; /* -1: exit without killing */
		unsigned long word;
		bool zero;
	} cases[] = {
		{"released", 0, 0, __PERCPU_REF_ATOMIC_DEAD, true},
		{"one left", 0, 1, __PERCPU_REF_ATOMIC_DEAD | (1UL << 2), false},
		{"three left, counters kept", PERCPU_REF_ALLOW_REINIT, 3,
		 __PERCPU_REF_ATOMIC_DEAD | (3UL << 2), false},
		{"started dead", PERCPU_REF_INIT_DEAD, -1, __PERCPU_REF_ATOMIC_DEAD, true},
		/* The bias shifts out: the count left is the initial reference. */
		{"live per-CPU", 0, -1, __PERCPU_REF_ATOMIC_DEAD | (1UL << 2), false},
	};

	for (const auto &c : cases) {
		struct percpu_ref ref;

		KASSERT_EQ(t, percpu_ref_init(&ref, pcpuref_test_release, c.flags, GFP_KERNEL), 0);
		if (c.gets_before_kill >= 0) {
			percpu_ref_get_many(&ref, static_cast<unsigned long>(c.gets_before_kill));
			percpu_ref_kill(&ref);
			confirm_after_gp();
		}
		percpu_ref_exit(&ref);
		if (ref.percpu_count_ptr != c.word || ref.data != nullptr)
			ktest_fail(t, __FILE__, __LINE__, "%s: word %#lx, data %p", c.what,
				   ref.percpu_count_ptr, ref.data);
		if (percpu_ref_is_zero(&ref) != c.zero)
			ktest_fail(t, __FILE__, __LINE__, "%s: is_zero is %d", c.what, !c.zero);

		/* A second exit finds nothing left to free. */
		percpu_ref_exit(&ref);
		KEXPECT_EQ(t, ref.percpu_count_ptr, c.word);
	}
}

/*
 * Each misuse warns once with the exact report, then the operation goes on.
 * The double kill names the function and the release callback.
 */
void misuse_warns_once_and_goes_on(ktest *t)
{
	struct percpu_ref ref, other;
	u64 mark;

	/* Double kill: the second put releases. */
	reset_calls();
	KASSERT_EQ(t, percpu_ref_init(&ref, pcpuref_test_release, 0, GFP_KERNEL), 0);
	percpu_ref_get(&ref);
	percpu_ref_kill(&ref);
	confirm_after_gp();
	mark = ktest_log_mark();
	percpu_ref_kill(&ref);
	confirm_after_gp();
	KEXPECT_EQ(t, ktest_logged_since(mark, CUT_HERE), 1);
	KEXPECT_EQ(t, ktest_logged_since(mark, "percpu_ref_kill_and_confirm called more than once on "
					       "pcpuref_test_release!"), 1);
	KEXPECT_EQ(t, release_calls, 1);
	percpu_ref_exit(&ref);

	KASSERT_EQ(t, percpu_ref_init(&other, pcpuref_test_release, 0, GFP_KERNEL), 0);
	percpu_ref_get_many(&other, 2);
	percpu_ref_kill(&other);
	confirm_after_gp();
	mark = ktest_log_mark();
	percpu_ref_kill(&other);
	confirm_after_gp();
	KEXPECT_EQ(t, ktest_logged_since(mark, CUT_HERE), 0);
	KEXPECT_EQ(t, atomic_count(&other), 1u);
	percpu_ref_exit(&other);

	/* Resurrecting a live per-CPU ref: not dead, and in per-CPU mode. */
	KASSERT_EQ(t, percpu_ref_init(&ref, pcpuref_test_release, PERCPU_REF_ALLOW_REINIT, GFP_KERNEL), 0);
	mark = ktest_log_mark();
	percpu_ref_resurrect(&ref);
	KEXPECT_EQ(t, ktest_logged_since(mark, CUT_HERE), 2);
	KEXPECT_FALSE(t, in_atomic_mode(&ref));
	KEXPECT_EQ(t, cpu0_count(&ref), 1u);

	/* Reinit of a killed ref that still has a reference: warns, resurrects. */
	percpu_ref_kill(&ref);
	confirm_after_gp();
	KASSERT_EQ(t, atomic_count(&ref), 1u);
	mark = ktest_log_mark();
	percpu_ref_reinit(&ref);
	KEXPECT_EQ(t, ktest_logged_since(mark, CUT_HERE), 1);
	KEXPECT_FALSE(t, in_atomic_mode(&ref));
	KEXPECT_FALSE(t, percpu_ref_is_dying(&ref));
	KEXPECT_EQ(t, atomic_count(&ref), BIAS + 2);

	/* Exit while a switch is in flight: warns, frees anyway. */
	ref.data->confirm_switch = pcpuref_test_confirm;
	mark = ktest_log_mark();
	percpu_ref_exit(&ref);
	KEXPECT_EQ(t, ktest_logged_since(mark, CUT_HERE), 1);
	KEXPECT_EQ(t, ref.data, nullptr);
	KEXPECT_EQ(t, ref.percpu_count_ptr & __PERCPU_REF_ATOMIC_DEAD, __PERCPU_REF_ATOMIC_DEAD);
}

/*
 * More puts than gets in per-CPU mode show up at the fold. The warning
 * with the release callback and the count prints once; the error line
 * with a dump of the data object prints for the first three underflows.
 */
void underflow_at_fold_is_reported(ktest *t)
{
	static const struct {
		unsigned long extra_puts;
		long folded;
	} cases[] = {{2, -1}, {1, 0}, {3, -2}, {2, -1}};
	u64 mark = ktest_log_mark();

	reset_calls();
	for (const auto &c : cases) {
		struct percpu_ref ref;

		KASSERT_EQ(t, percpu_ref_init(&ref, pcpuref_test_release, 0, GFP_KERNEL), 0);
		percpu_ref_put_many(&ref, c.extra_puts);
		percpu_ref_kill_and_confirm(&ref, pcpuref_test_confirm);
		confirm_after_gp();
		/* The confirmation sees the fold plus the reference held across it;
		 * the kill put the initial one before the grace period ended. */
		KEXPECT_EQ(t, count_at_confirm, c.folded);
		/* Less the switch's reference. */
		KEXPECT_EQ(t, atomic_long_read(&ref.data->count), c.folded - 1);
		percpu_ref_exit(&ref);
	}
	KEXPECT_EQ(t, ktest_logged_since(mark, CUT_HERE), 1);
	KEXPECT_EQ(t, ktest_logged_since(mark, "percpu ref (pcpuref_test_release) <= 0 (-1) after "
					       "switching to atomic"), 1);
	KEXPECT_EQ(t, ktest_logged_since(mark, "percpu_ref_switch_to_atomic_rcu: "
					       "percpu_ref_switch_to_atomic_rcu(): percpu_ref underflow"), 3);
	KEXPECT_EQ(t, release_calls, 0);
}

const ktest_case cases[] = {
	KTEST_CASE(init_sets_mode_count_and_flags),
	KTEST_CASE(percpu_mode_counts_on_this_cpu_only),
	KTEST_CASE(kill_folds_and_releases_once),
	KTEST_CASE(kill_of_unused_ref_releases_during_kill),
	KTEST_CASE(tryget_live_fails_after_kill),
	KTEST_CASE(switch_to_atomic_and_back_keeps_count),
	KTEST_CASE(switch_back_without_allow_reinit_stays_atomic),
	KTEST_CASE(reinit_after_release_returns_to_percpu),
	KTEST_CASE(resurrect_keeps_outstanding_references),
	KTEST_CASE(forced_atomic_ref_resurrects_atomic),
	KTEST_CASE(exit_keeps_final_count),
	KTEST_CASE(misuse_warns_once_and_goes_on),
	KTEST_CASE(underflow_at_fold_is_reported),
	{},
};

} // namespace

KTEST_SUITE(percpu_ref, KTEST_LATE, cases);
