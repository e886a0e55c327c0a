/*
 * Asynchronous calls: cookies, waits by cookie and by domain, exclusive
 * domains, the limit of outstanding calls past which they run in the
 * caller, and current_is_async.
 */
#include <vorix/async.h>
#include <vorix/atomic.h>
#include <vorix/completion.h>
#include <vorix/jiffies.h>
#include <vorix/ktest.h>
#include <vorix/sched.h>

namespace {

/* A call that may be held until the test lets it finish. */
struct held_call {
	struct completion started;
	struct completion release;
	bool hold;
	bool finished;
	bool was_async;
	async_cookie_t cookie;
	struct task_struct *ran_in;
};

void held_fn(void *data, async_cookie_t cookie)
{
	auto *c = static_cast<held_call *>(data);
	c->cookie = cookie;
	c->ran_in = current;
	c->was_async = current_is_async();
	complete(&c->started);
	if (c->hold)
		wait_for_completion(&c->release);
	WRITE_ONCE(c->finished, true);
}

void init_call(held_call *c, bool hold)
{
	init_completion(&c->started);
	init_completion(&c->release);
	c->hold = hold;
	c->finished = false;
	c->was_async = false;
	c->cookie = 0;
	c->ran_in = nullptr;
}

void waits_with_nothing_pending_return_at_once(ktest *t)
{
	ASYNC_DOMAIN_EXCLUSIVE(empty);

	async_synchronize_full();
	async_synchronize_full_domain(&empty);
	async_synchronize_cookie(~0ull);
	async_synchronize_cookie_domain(~0ull, &empty);
	KEXPECT_TRUE(t, list_empty(&empty.pending));
}

void a_call_runs_in_a_worker_with_an_ascending_cookie(ktest *t)
{
	held_call a, b;
	init_call(&a, false);
	init_call(&b, false);

	async_cookie_t ca = async_schedule(held_fn, &a);
	async_cookie_t cb = async_schedule(held_fn, &b);
	async_synchronize_full();
	KEXPECT_TRUE(t, a.finished && b.finished);
	KEXPECT_EQ(t, cb, ca + 1);
	KEXPECT_EQ(t, a.cookie, ca);
	KEXPECT_EQ(t, b.cookie, cb);
	KEXPECT_TRUE(t, a.was_async);
	KEXPECT_TRUE(t, a.ran_in != current);
	KEXPECT_TRUE(t, a.ran_in->flags & PF_WQ_WORKER);
	KEXPECT_FALSE(t, current_is_async());
}

void a_cookie_wait_ignores_later_calls(ktest *t)
{
	held_call a, b;
	init_call(&a, true);
	init_call(&b, true);

	async_schedule(held_fn, &a);
	async_cookie_t cb = async_schedule(held_fn, &b);
	KASSERT_TRUE(t, wait_for_completion_timeout(&a.started, HZ) != 0);
	KASSERT_TRUE(t, wait_for_completion_timeout(&b.started, HZ) != 0);

	complete(&a.release);
	/* Everything below b's cookie, that is a, has finished. */
	async_synchronize_cookie(cb);
	KEXPECT_TRUE(t, a.finished);
	KEXPECT_FALSE(t, READ_ONCE(b.finished));

	complete(&b.release);
	async_synchronize_cookie(cb + 1);
	KEXPECT_TRUE(t, b.finished);
}

void an_exclusive_domain_is_waited_for_only_by_its_own_waits(ktest *t)
{
	ASYNC_DOMAIN_EXCLUSIVE(own);
	held_call c;
	init_call(&c, true);

	async_schedule_domain(held_fn, &c, &own);
	KASSERT_TRUE(t, wait_for_completion_timeout(&c.started, HZ) != 0);
	/* Not on the global list: the full wait does not see it. */
	async_synchronize_full();
	KEXPECT_FALSE(t, READ_ONCE(c.finished));
	KEXPECT_FALSE(t, list_empty(&own.pending));

	complete(&c.release);
	async_synchronize_full_domain(&own);
	KEXPECT_TRUE(t, c.finished);
	KEXPECT_TRUE(t, list_empty(&own.pending));
}

/* Workers preempt one another in the middle of a call. */
constinit atomic_t noop_runs = ATOMIC_INIT(0);
constinit struct task_struct *last_noop_task;
constinit async_cookie_t last_noop_cookie;

void noop_fn(void *, async_cookie_t cookie)
{
	atomic_inc(&noop_runs);
	last_noop_task = current;
	last_noop_cookie = cookie;
}

void past_32768_outstanding_calls_run_in_the_caller(ktest *t)
{
	async_synchronize_full();
	atomic_set(&noop_runs, 0);

	/* With preemption off no worker runs: every call stays outstanding. */
	preempt_disable();
	unsigned int deferred = 0;
	async_cookie_t first = 0, sync_cookie = 0;
	for (unsigned int i = 0; i < 32770; i++) {
		async_cookie_t c = async_schedule(noop_fn, nullptr);
		if (!first)
			first = c;
		if (atomic_read(&noop_runs)) {
			sync_cookie = c;
			break;
		}
		deferred++;
	}
	bool ran_here = last_noop_task == current;
	unsigned int runs_before_workers = atomic_read(&noop_runs);
	async_cookie_t cookie_seen = last_noop_cookie;
	preempt_enable();

	/* 32,768 outstanding still take one more; 32,769 do not. */
	KEXPECT_EQ(t, deferred, 32769u);
	KEXPECT_EQ(t, runs_before_workers, 1u);
	KEXPECT_TRUE(t, ran_here);
	/* The synchronous call still took the next cookie. */
	KEXPECT_EQ(t, sync_cookie, first + 32769);
	KEXPECT_EQ(t, cookie_seen, sync_cookie);

	async_synchronize_full();
	KEXPECT_EQ(t, static_cast<unsigned int>(atomic_read(&noop_runs)), 32770u);
}

void dev_nocall_schedules_in_the_default_domain(ktest *t)
{
	held_call c;
	init_call(&c, false);

	KEXPECT_TRUE(t, async_schedule_dev_nocall(held_fn, reinterpret_cast<struct device *>(&c)));
	async_synchronize_full_domain(&async_dfl_domain);
	KEXPECT_TRUE(t, c.finished);
	KEXPECT_TRUE(t, c.was_async);
}

const ktest_case cases[] = {
	KTEST_CASE(waits_with_nothing_pending_return_at_once),
	KTEST_CASE(a_call_runs_in_a_worker_with_an_ascending_cookie),
	KTEST_CASE(a_cookie_wait_ignores_later_calls),
	KTEST_CASE(an_exclusive_domain_is_waited_for_only_by_its_own_waits),
	KTEST_CASE(past_32768_outstanding_calls_run_in_the_caller),
	KTEST_CASE(dev_nocall_schedules_in_the_default_domain),
	{},
};

} // namespace

KTEST_SUITE(async, KTEST_LATE, cases);
