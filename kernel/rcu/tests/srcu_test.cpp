/*
 * Sleepable RCU: a reader that entered before the index flip holds the
 * grace period, one that entered after it does not; barriers; lazy set-up
 * of static domains; a clean-up refused while callbacks wait. With
 * "srcutree.convert_to_big=1", or "srcutree.big_cpu_lim=" at most the
 * number of possible CPUs, the same cases run on big domains.
 */
#include <vorix/cmdline.h>
#include <vorix/cpumask.h>
#include <vorix/init.h>
#include <vorix/jiffies.h>
#include <vorix/string.h>
#include <vorix/ktest.h>
#include <vorix/srcu.h>
#include <vorix/timer.h>

#include "../rcu.h"
#include "rcu_thread.h"

namespace {

using namespace rcu_test;

DEFINE_STATIC_SRCU(lazy_srcu);

struct sreader {
	struct srcu_struct *ssp;
	volatile int idx;
	volatile bool in;
	volatile bool release;
};

int sreader_fn(void *arg)
{
	struct sreader *r = static_cast<struct sreader *>(arg);

	r->idx = srcu_read_lock(r->ssp);
	WRITE_ONCE(r->in, true);
	/* SRCU readers may sleep. */
	while (!READ_ONCE(r->release))
		schedule_timeout_uninterruptible(1);
	srcu_read_unlock(r->ssp, r->idx);
	return 0;
}

int ssync_fn(void *arg)
{
	synchronize_srcu(static_cast<struct srcu_struct *>(arg));
	return 0;
}

void wait_in(struct sreader *r)
{
	while (!READ_ONCE(r->in))
		schedule_timeout_uninterruptible(1);
}

/* The value of the boot option "name" (the last one given counts), or
 * `fallback` without one. */
int boot_option(const char *name, int fallback)
{
	const size_t len = strlen(name);
	int val = fallback;

	for (const char *p = saved_command_line; (p = strstr(p, name)) != nullptr; p += len) {
		if (p != saved_command_line && p[-1] != ' ')
			continue;
		char *v = const_cast<char *>(p + len);
		get_option(&v, &val);
	}
	return val;
}

/* A new domain builds its node tree at set-up when the sizing mode
 * ("srcutree.convert_to_big=", bit 4 aside) is 1, or is 3 (the default:
 * decided at boot) and there are at least "srcutree.big_cpu_lim=" (128)
 * possible CPU ids. Otherwise it starts small and only contention, which
 * these cases do not make, would grow it. */
void expect_domain_size(ktest *t, struct srcu_struct *ssp)
{
	int mode = boot_option("srcutree.convert_to_big=", 3) & ~0x10;
	int lim = boot_option("srcutree.big_cpu_lim=", 128);
	bool big = mode == 1 || (mode == 3 && nr_cpu_ids >= static_cast<unsigned int>(lim));

	KEXPECT_EQ(t, READ_ONCE(ssp->srcu_sup->srcu_size_state), big ? SRCU_SIZE_BIG : SRCU_SIZE_SMALL);
}

void reader_before_the_flip_holds_the_grace_period_one_after_does_not(ktest *t)
{
	struct srcu_struct ss;
	struct sreader a = {&ss, 0, false, false};
	struct sreader b = {&ss, 0, false, false};
	struct thread ra, rb, sync;

	KASSERT_EQ(t, init_srcu_struct(&ss), 0);
	expect_domain_size(t, &ss);
	KASSERT_TRUE(t, start(&ra, "srcu-reader-a", sreader_fn, &a));
	wait_in(&a);
	KASSERT_TRUE(t, start(&sync, "srcu-sync", ssync_fn, &ss));

	/* The grace period flips the index and then waits for a's. */
	for (int i = 0; i < 500 && rcu_seq_state(READ_ONCE(ss.srcu_sup->srcu_gp_seq)) != SRCU_STATE_SCAN2; i++)
		schedule_timeout_uninterruptible(1);
	KEXPECT_EQ(t, rcu_seq_state(READ_ONCE(ss.srcu_sup->srcu_gp_seq)), SRCU_STATE_SCAN2);
	KEXPECT_FALSE(t, finished(&sync));

	/* b enters after the flip, on the other index. */
	KASSERT_TRUE(t, start(&rb, "srcu-reader-b", sreader_fn, &b));
	wait_in(&b);
	KEXPECT_NE(t, b.idx, a.idx);
	schedule_timeout_uninterruptible(5);
	KEXPECT_FALSE(t, finished(&sync));

	WRITE_ONCE(a.release, true);
	KEXPECT_TRUE(t, join(&ra));
	/* b still reads, yet the grace period ends. */
	KEXPECT_TRUE(t, join(&sync));
	WRITE_ONCE(b.release, true);
	KEXPECT_TRUE(t, join(&rb));
	srcu_barrier(&ss);
	cleanup_srcu_struct(&ss);
	KEXPECT_TRUE(t, ss.srcu_sup == nullptr);
}

struct scb {
	struct rcu_head head;
	int *count;
};

void scb_fn(struct rcu_head *h)
{
	(*container_of(h, struct scb, head)->count)++;
}

void barrier_waits_for_every_callback(ktest *t)
{
	struct srcu_struct ss;
	static struct scb cbs[8];
	int count = 0;

	KASSERT_EQ(t, init_srcu_struct(&ss), 0);
	/* Nothing queued: the initial count alone. */
	srcu_barrier(&ss);
	for (auto &c : cbs) {
		c.count = &count;
		call_srcu(&ss, &c.head, scb_fn);
	}
	srcu_barrier(&ss);
	KEXPECT_EQ(t, count, 8);
	cleanup_srcu_struct(&ss);
}

void static_domain_is_set_up_at_first_use(ktest *t)
{
	static struct scb cb;
	int count = 0;

	/* State bits in the needed value: not set up yet (unless an earlier
	 * run of this case did it). */
	bool was_fresh = rcu_seq_state(READ_ONCE(lazy_srcu.srcu_sup->srcu_gp_seq_needed)) != 0;
	cb.count = &count;
	call_srcu(&lazy_srcu, &cb.head, scb_fn);
	KEXPECT_EQ(t, rcu_seq_state(READ_ONCE(lazy_srcu.srcu_sup->srcu_gp_seq_needed)), 0);
	srcu_barrier(&lazy_srcu);
	KEXPECT_EQ(t, count, 1);
	(void)was_fresh;

	unsigned long cookie = start_poll_synchronize_srcu(&lazy_srcu);
	synchronize_srcu(&lazy_srcu);
	KEXPECT_TRUE(t, poll_state_synchronize_srcu(&lazy_srcu, cookie));
}

void cleanup_is_refused_while_callbacks_or_readers_remain(ktest *t)
{
	struct srcu_struct ss;
	struct sreader a = {&ss, 0, false, false};
	struct thread ra;
	static struct scb cb;
	int count = 0;

	KASSERT_EQ(t, init_srcu_struct(&ss), 0);
	/* A callback still queued: refused, the domain left working. */
	KASSERT_TRUE(t, start(&ra, "srcu-reader", sreader_fn, &a));
	wait_in(&a);
	cb.count = &count;
	call_srcu(&ss, &cb.head, scb_fn);
	u64 mark = ktest_log_mark();
	cleanup_srcu_struct(&ss);
	KEXPECT_GE(t, ktest_logged_since(mark, "WARNING"), 1);
	KEXPECT_TRUE(t, ss.srcu_sup != nullptr);

	WRITE_ONCE(a.release, true);
	KEXPECT_TRUE(t, join(&ra));
	srcu_barrier(&ss);
	KEXPECT_EQ(t, count, 1);
	cleanup_srcu_struct(&ss);
	KEXPECT_TRUE(t, ss.srcu_sup == nullptr);
}

const ktest_case cases[] = {
	KTEST_CASE(reader_before_the_flip_holds_the_grace_period_one_after_does_not),
	KTEST_CASE(barrier_waits_for_every_callback),
	KTEST_CASE(static_domain_is_set_up_at_first_use),
	KTEST_CASE(cleanup_is_refused_while_callbacks_or_readers_remain),
	{},
};

} // namespace

KTEST_SUITE(srcu, KTEST_LATE, cases);
