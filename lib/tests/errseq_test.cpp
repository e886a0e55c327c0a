/* Error sequence counters: sample, set, check and advance sequences. */
#include <vorix/errno.h>
#include <vorix/errseq.h>
#include <vorix/kernel.h>
#include <vorix/ktest.h>

namespace {

void first_error_reaches_first_checker(ktest *t)
{
	errseq_t eseq = 0;
	errseq_t since = errseq_sample(&eseq);
	KEXPECT_EQ(t, since, 0u);
	KEXPECT_EQ(t, errseq_set(&eseq, -EIO), 0u); /* the previous value */
	KEXPECT_EQ(t, eseq, 5u);
	KEXPECT_EQ(t, errseq_check(&eseq, since), -EIO);
	/* Sampling an unseen error gives 0, so a later opener still hears of it. */
	KEXPECT_EQ(t, errseq_sample(&eseq), 0u);
	KEXPECT_EQ(t, errseq_check_and_advance(&eseq, &since), -EIO);
	KEXPECT_EQ(t, eseq, 0x1005u);
	KEXPECT_EQ(t, since, 0x1005u);
	KEXPECT_EQ(t, errseq_check_and_advance(&eseq, &since), 0);
	KEXPECT_EQ(t, errseq_check(&eseq, since), 0);
	KEXPECT_EQ(t, errseq_sample(&eseq), 0x1005u);
}

void set_bumps_counter_only_after_seen(ktest *t)
{
	struct row {
		errseq_t before;
		int err;
		errseq_t after;
	};
	static const row rows[] = {
		{0x1005, -EIO, 0x2005},       /* seen: counter + 1, seen cleared */
		{0x0005, -EIO, 0x0005},       /* unseen, same error: nothing to do */
		{0x0005, -ENOSPC, 0x001c},    /* unseen, new error: replaces it, same counter */
		{0x3005, -ENOSPC, 0x401c},
		{0xfffff005, -EIO, 0x00000005}, /* counter wraps around */
		{0, -4095, 0x0fff},
	};
	for (const row &r : rows) {
		errseq_t eseq = r.before;
		/* The previous value is returned (and equals the word when unchanged). */
		errseq_t got = errseq_set(&eseq, r.err);
		if (got != r.before || eseq != r.after)
			ktest_fail(t, __FILE__, __LINE__, "set(%#x, %d) gave %#x, word %#x, want %#x", r.before,
				   r.err, got, eseq, r.after);
	}
}

void invalid_error_leaves_word(ktest *t)
{
	static const int bad[] = {0, -4096, 1, 5, INT_MIN};
	for (int err : bad) {
		errseq_t eseq = 0x1005;
		KEXPECT_EQ(t, errseq_set(&eseq, err), 0x1005u);
		KEXPECT_EQ(t, eseq, 0x1005u);
	}
}

void two_watchers_each_told_once(ktest *t)
{
	errseq_t eseq = 0;
	errseq_t a = errseq_sample(&eseq), b = errseq_sample(&eseq);
	errseq_set(&eseq, -EIO);
	KEXPECT_EQ(t, errseq_check_and_advance(&eseq, &a), -EIO);
	KEXPECT_EQ(t, errseq_check_and_advance(&eseq, &b), -EIO);
	KEXPECT_EQ(t, errseq_check_and_advance(&eseq, &a), 0);
	/* The same error again after being seen is a new event for both. */
	errseq_set(&eseq, -EIO);
	KEXPECT_EQ(t, eseq, 0x2005u);
	errseq_t c = errseq_sample(&eseq); /* a watcher arriving now: unseen, so 0 */
	KEXPECT_EQ(t, c, 0u);
	KEXPECT_EQ(t, errseq_check(&eseq, a), -EIO);
	KEXPECT_EQ(t, errseq_check_and_advance(&eseq, &b), -EIO);
	KEXPECT_EQ(t, errseq_check_and_advance(&eseq, &a), -EIO);
	KEXPECT_EQ(t, errseq_check_and_advance(&eseq, &c), -EIO);
	KEXPECT_EQ(t, eseq, 0x3005u);
}

const ktest_case errseq_cases[] = {
	KTEST_CASE(first_error_reaches_first_checker),
	KTEST_CASE(set_bumps_counter_only_after_seen),
	KTEST_CASE(invalid_error_leaves_word),
	KTEST_CASE(two_watchers_each_told_once),
	{},
};

} // namespace

KTEST_SUITE(errseq, KTEST_EARLY, errseq_cases);
