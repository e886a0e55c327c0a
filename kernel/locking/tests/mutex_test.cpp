/*
 * Mutexes and wound/wait mutexes with one running task: the fast paths,
 * the trylock rule on every owner-word state, the unlock slow path's
 * release and hand-off, and the waits that end before sleeping (a pending
 * signal, a wound/wait back-off). Waits that sleep are tested once the
 * scheduler exists.
 *
 * Other holders and waiters are stand-in tasks (fake_task.h) whose records
 * are put straight into the owner word and the wait list.
 */
#include "../mutex.h"
#include "fake_task.h"

#include <vorix/errno.h>
#include <vorix/ktest.h>
#include <vorix/mutex.h>
#include <vorix/preempt.h>
#include <vorix/sched.h>
#include <vorix/string.h>
#include <vorix/ww_mutex.h>

/* The cases check a lock call's result rather than branch on it, and set
 * owner words by hand: __acquire tells the analysis what such a step took. */
namespace {

alignas(8) struct task_struct other_owner;
alignas(8) struct task_struct other_waiter;

long owner_word(struct mutex *m)
{
	return atomic_long_read(&m->owner);
}

long word(struct task_struct *task, long flags = 0)
{
	return reinterpret_cast<long>(task) | flags;
}

/* A stand-in waiter queued on the mutex as the slow path would queue it. */
void queue_waiter(struct mutex *m, struct mutex_waiter *w, struct task_struct *task,
		  struct ww_acquire_ctx *ctx = nullptr)
{
	w->task = task;
	w->ww_ctx = ctx;
	list_add_tail(&w->list, &m->wait_list);
}

void fast_paths_set_and_clear_the_owner(ktest *t)
{
	DEFINE_MUTEX(m);
	int pc = preempt_count();

	KEXPECT_FALSE(t, mutex_is_locked(&m));
	mutex_lock(&m);
	KEXPECT_EQ(t, owner_word(&m), word(current));
	KEXPECT_EQ(t, __mutex_owner(&m), current);
	KEXPECT_TRUE(t, mutex_is_locked(&m));
	KEXPECT_EQ(t, mutex_trylock(&m), 0);
	KEXPECT_EQ(t, owner_word(&m), word(current));
	mutex_unlock(&m);
	KEXPECT_EQ(t, owner_word(&m), 0);

	KEXPECT_EQ(t, mutex_trylock(&m), 1);
	__acquire(&m);
	KEXPECT_EQ(t, owner_word(&m), word(current));
	mutex_unlock(&m);

	KEXPECT_EQ(t, mutex_lock_interruptible(&m), 0);
	__acquire(&m);
	KEXPECT_EQ(t, owner_word(&m), word(current));
	mutex_unlock(&m);
	KEXPECT_EQ(t, mutex_lock_killable(&m), 0);
	__acquire(&m);
	mutex_unlock(&m);
	mutex_lock_io(&m);
	KEXPECT_EQ(t, owner_word(&m), word(current));
	mutex_unlock(&m);

	KEXPECT_EQ(t, owner_word(&m), 0);
	KEXPECT_TRUE(t, list_empty(&m.wait_list));
	/* Mutexes hold no preemption count. */
	KEXPECT_EQ(t, preempt_count(), pc);
}

void init_resets_a_used_mutex(ktest *t)
{
	struct mutex m;
	memset(&m, 0x5a, sizeof(m));
	mutex_init(&m);
	KEXPECT_EQ(t, owner_word(&m), 0);
	KEXPECT_TRUE(t, list_empty(&m.wait_list));
	KEXPECT_EQ(t, atomic_read(&m.wait_lock.raw_lock.val), 0);
	mutex_lock(&m);
	KEXPECT_EQ(t, __mutex_owner(&m), current);
	mutex_unlock(&m);
}

void is_locked_looks_at_the_task_part_only(ktest *t)
{
	DEFINE_MUTEX(m);
	fake_task_init(&other_owner, "owner");

	static const struct {
		long flags;
		bool with_task;
		bool locked;
	} cases[] = {
		{0, false, false},
		{MUTEX_FLAGS, false, false},
		{MUTEX_FLAG_WAITERS, false, false},
		{0, true, true},
		{MUTEX_FLAG_PICKUP, true, true},
	};
	for (const auto &c : cases) {
		atomic_long_set(&m.owner, (c.with_task ? word(&other_owner) : 0) | c.flags);
		KEXPECT_EQ(t, mutex_is_locked(&m), c.locked);
	}
}

/* The trylock rule, one owner-word state at a time (no hand-off). */
void trylock_follows_the_owner_word(ktest *t)
{
	DEFINE_MUTEX(m);
	fake_task_init(&other_owner, "owner");
	struct task_struct *me = current;

	static const struct {
		const char *state;
		int owner;        /* 0 none, 1 current, 2 the other task */
		long flags;
		int taken;
		int owner_after;
		long flags_after;
	} cases[] = {
		{"free", 0, 0, 1, 1, 0},
		/* Flags stay while the task part is 0; the taker keeps them. */
		{"free with waiters", 0, MUTEX_FLAG_WAITERS, 1, 1, MUTEX_FLAG_WAITERS},
		{"free with hand-off left", 0, MUTEX_FLAG_WAITERS | MUTEX_FLAG_HANDOFF, 1, 1,
		 MUTEX_FLAG_WAITERS | MUTEX_FLAG_HANDOFF},
		{"held by another", 2, 0, 0, 2, 0},
		{"held, hand-off asked", 2, MUTEX_FLAG_WAITERS | MUTEX_FLAG_HANDOFF, 0, 2,
		 MUTEX_FLAG_WAITERS | MUTEX_FLAG_HANDOFF},
		/* Handed to another task: only that task may take it. */
		{"handed to another", 2, MUTEX_FLAG_WAITERS | MUTEX_FLAG_PICKUP, 0, 2,
		 MUTEX_FLAG_WAITERS | MUTEX_FLAG_PICKUP},
		/* Handed to us: the trylock picks it up and clears pick-up. */
		{"handed to us", 1, MUTEX_FLAG_WAITERS | MUTEX_FLAG_PICKUP, 1, 1, MUTEX_FLAG_WAITERS},
		{"handed to us, no waiters", 1, MUTEX_FLAG_PICKUP, 1, 1, 0},
	};
	for (const auto &c : cases) {
		struct task_struct *tasks[] = {nullptr, me, &other_owner};
		atomic_long_set(&m.owner, word(tasks[c.owner], c.flags));
		int taken = mutex_trylock(&m);
		long after = owner_word(&m);
		if (taken != c.taken || after != word(tasks[c.owner_after], c.flags_after))
			ktest_fail(t, __FILE__, __LINE__, "%s: trylock %d, owner %#lx; want %d, %#lx", c.state,
				   taken, static_cast<unsigned long>(after), c.taken,
				   static_cast<unsigned long>(word(tasks[c.owner_after], c.flags_after)));
	}
}

/* Unlock with flags set goes through the slow path; the table gives the
 * owner word left behind and the task the lock went to. */
void unlock_slow_path_releases_or_hands_off(ktest *t)
{
	fake_task_init(&other_waiter, "waiter");

	static const struct {
		const char *state;
		long flags;
		bool waiter_queued;
		bool to_waiter;   /* the lock was handed to the waiter */
		long flags_after;
	} cases[] = {
		/* Released; the waiters flag stays for the woken waiter. */
		{"waiters", MUTEX_FLAG_WAITERS, true, false, MUTEX_FLAG_WAITERS},
		/* The first waiter asked: it gets the lock, to pick up. */
		{"hand-off", MUTEX_FLAG_WAITERS | MUTEX_FLAG_HANDOFF, true, true,
		 MUTEX_FLAG_WAITERS | MUTEX_FLAG_PICKUP},
		/* Hand-off asked but the waiter gave up meanwhile. */
		{"hand-off, list empty", MUTEX_FLAG_HANDOFF, false, false, 0},
		{"waiters flag, list empty", MUTEX_FLAG_WAITERS, false, false, MUTEX_FLAG_WAITERS},
	};
	for (const auto &c : cases) {
		DEFINE_MUTEX(m);
		struct mutex_waiter w;
		if (c.waiter_queued)
			queue_waiter(&m, &w, &other_waiter);
		atomic_long_set(&m.owner, word(current, c.flags));
		__acquire(&m); /* owned, as the word now says */

		mutex_unlock(&m);

		long want = word(c.to_waiter ? &other_waiter : nullptr, c.flags_after);
		if (owner_word(&m) != want)
			ktest_fail(t, __FILE__, __LINE__, "%s: owner %#lx, want %#lx", c.state,
				   static_cast<unsigned long>(owner_word(&m)), static_cast<unsigned long>(want));
		/* The waiter stays queued until it runs; its wake-up reference
		 * was dropped again. */
		KEXPECT_EQ(t, list_empty(&m.wait_list), !c.waiter_queued);
		KEXPECT_EQ(t, refcount_read(&other_waiter.usage), 1u);
		KEXPECT_EQ(t, other_waiter.wake_q.next, nullptr);
	}
}

/* A lock handed to the running task is taken by its next trylock; the
 * waiters flag stays until the last waiter leaves the list, and the slow
 * paths taken meanwhile keep it. */
void handed_over_lock_is_taken_by_its_taker(ktest *t)
{
	DEFINE_MUTEX(m);

	atomic_long_set(&m.owner, word(current, MUTEX_FLAG_WAITERS | MUTEX_FLAG_PICKUP));
	KEXPECT_EQ(t, mutex_trylock(&m), 1);
	__acquire(&m);
	KEXPECT_EQ(t, owner_word(&m), word(current, MUTEX_FLAG_WAITERS));

	mutex_unlock(&m);
	KEXPECT_EQ(t, owner_word(&m), MUTEX_FLAG_WAITERS);
	mutex_lock(&m);
	KEXPECT_EQ(t, owner_word(&m), word(current, MUTEX_FLAG_WAITERS));
	mutex_unlock(&m);
	KEXPECT_EQ(t, owner_word(&m), MUTEX_FLAG_WAITERS);
}

/* A signal ends the wait before it sleeps; the waiter leaves no trace. */
void interrupted_waiter_leaves_the_word_as_it_was(ktest *t)
{
	fake_task_init(&other_owner, "owner");
	fake_task_init(&other_waiter, "waiter");
	int pc = preempt_count();

	{
		/* The only waiter: its flags go with it. */
		DEFINE_MUTEX(m);
		atomic_long_set(&m.owner, word(&other_owner));
		{
			pending_signal sig;
			KEXPECT_EQ(t, mutex_lock_interruptible(&m), -EINTR);
		}
		KEXPECT_EQ(t, owner_word(&m), word(&other_owner));
		KEXPECT_TRUE(t, list_empty(&m.wait_list));
	}
	{
		/* Behind another waiter: the flags stay for it. */
		DEFINE_MUTEX(m);
		struct mutex_waiter w;
		queue_waiter(&m, &w, &other_waiter);
		atomic_long_set(&m.owner, word(&other_owner, MUTEX_FLAG_WAITERS));
		{
			pending_signal sig;
			KEXPECT_EQ(t, mutex_lock_interruptible(&m), -EINTR);
		}
		KEXPECT_EQ(t, owner_word(&m), word(&other_owner, MUTEX_FLAG_WAITERS));
		KEXPECT_EQ(t, m.wait_list.next, &w.list);
		KEXPECT_EQ(t, w.list.next, &m.wait_list);
	}
	KEXPECT_EQ(t, current->__state, static_cast<unsigned int>(TASK_RUNNING));
	KEXPECT_EQ(t, preempt_count(), pc);
}

/* A pending signal does not matter when the lock is free. */
void signal_does_not_stop_an_uncontended_lock(ktest *t)
{
	DEFINE_MUTEX(m);
	pending_signal sig;
	KEXPECT_EQ(t, mutex_lock_interruptible(&m), 0);
	__acquire(&m);
	KEXPECT_EQ(t, __mutex_owner(&m), current);
	mutex_unlock(&m);
	/* A free lock with a stale waiters flag goes through the slow path. */
	atomic_long_set(&m.owner, MUTEX_FLAG_WAITERS);
	KEXPECT_EQ(t, mutex_lock_interruptible(&m), 0);
	__acquire(&m);
	KEXPECT_EQ(t, __mutex_owner(&m), current);
	/* Taken without queueing: the flags are as the lock had them. */
	KEXPECT_EQ(t, owner_word(&m), word(current, MUTEX_FLAG_WAITERS));
	mutex_unlock(&m);
}

void dec_and_lock_takes_the_mutex_for_the_last_reference(ktest *t)
{
	DEFINE_MUTEX(m);
	static const struct {
		int count;
		int ret;
		int count_after;
	} cases[] = {{3, 0, 2}, {2, 0, 1}, {1, 1, 0}, {0, 0, -1}};
	for (const auto &c : cases) {
		atomic_t cnt = ATOMIC_INIT(c.count);
		int ret = atomic_dec_and_mutex_lock(&cnt, &m);
		KEXPECT_EQ(t, ret, c.ret);
		KEXPECT_EQ(t, atomic_read(&cnt), c.count_after);
		/* Held exactly when it returned 1. */
		KEXPECT_EQ(t, mutex_is_locked(&m), ret == 1);
		if (ret)
			mutex_unlock(&m);
	}
}

DEFINE_WD_CLASS(test_wd_class);
DEFINE_WW_CLASS(test_ww_class);

void ww_lock_records_the_context_and_refuses_twice(ktest *t)
{
	struct ww_class *classes[] = {&test_wd_class, &test_ww_class};
	for (struct ww_class *cls : classes) {
		struct ww_mutex a, b;
		struct ww_acquire_ctx ctx, later;
		ww_mutex_init(&a, cls);
		ww_mutex_init(&b, cls);

		ww_acquire_init(&ctx, cls);
		ww_acquire_init(&later, cls);
		KEXPECT_EQ(t, ctx.task, current);
		KEXPECT_EQ(t, later.stamp, ctx.stamp + 1);
		KEXPECT_EQ(t, ctx.is_wait_die, cls == &test_wd_class ? 1u : 0u);

		KEXPECT_EQ(t, ww_mutex_lock(&a, &ctx), 0);
		__acquire(&a);
		KEXPECT_EQ(t, a.ctx, &ctx);
		KEXPECT_EQ(t, ctx.acquired, 1u);
		KEXPECT_EQ(t, __mutex_owner(&a.base), current);

		/* Twice with the same context: refused, nothing changes. */
		KEXPECT_EQ(t, ww_mutex_lock(&a, &ctx), -EALREADY);
		KEXPECT_EQ(t, ww_mutex_lock_interruptible(&a, &ctx), -EALREADY);
		KEXPECT_EQ(t, ctx.acquired, 1u);
		KEXPECT_EQ(t, owner_word(&a.base), word(current));

		KEXPECT_EQ(t, ww_mutex_trylock(&b, &ctx), 1);
		__acquire(&b);
		KEXPECT_EQ(t, b.ctx, &ctx);
		KEXPECT_EQ(t, ctx.acquired, 2u);
		KEXPECT_EQ(t, ww_mutex_trylock(&b, &ctx), 0);
		KEXPECT_EQ(t, ctx.acquired, 2u);

		ww_acquire_done(&ctx);
		ww_mutex_unlock(&b);
		ww_mutex_unlock(&a);
		KEXPECT_EQ(t, ctx.acquired, 0u);
		KEXPECT_EQ(t, a.ctx, nullptr);
		KEXPECT_FALSE(t, ww_mutex_is_locked(&a));
		KEXPECT_FALSE(t, ww_mutex_is_locked(&b));
		ww_acquire_fini(&ctx);

		/* Without a context it is a plain mutex. */
		KEXPECT_EQ(t, ww_mutex_lock(&a, nullptr), 0);
		__acquire(&a);
		KEXPECT_EQ(t, a.ctx, nullptr);
		KEXPECT_EQ(t, ww_mutex_trylock(&a, nullptr), 0);
		ww_mutex_unlock(&a);
		KEXPECT_FALSE(t, ww_mutex_is_locked(&a));
	}
}

/* A context that holds nothing forgets an old wound when it starts over. */
void ww_trylock_clears_a_stale_wound(ktest *t)
{
	struct ww_mutex a;
	struct ww_acquire_ctx ctx;
	ww_mutex_init(&a, &test_ww_class);
	ww_acquire_init(&ctx, &test_ww_class);
	ctx.wounded = 1;
	KEXPECT_EQ(t, ww_mutex_trylock(&a, &ctx), 1);
	__acquire(&a);
	KEXPECT_EQ(t, ctx.wounded, 0u);
	ww_mutex_unlock(&a);
}

/*
 * A lock held by another task under `hold`, with optionally one context
 * waiter queued under `queued`; `ours` holds `held` locks already.
 */
struct ww_scene {
	struct ww_mutex lock;
	struct ww_acquire_ctx hold, queued, ours;
	struct mutex_waiter waiter;

	ww_scene(struct ww_class *cls, bool with_waiter, unsigned int held)
	{
		fake_task_init(&other_owner, "owner");
		fake_task_init(&other_waiter, "waiter");
		ww_mutex_init(&lock, cls);
		ww_acquire_init(&hold, cls);
		ww_acquire_init(&queued, cls);
		ww_acquire_init(&ours, cls);
		hold.task = &other_owner;
		hold.acquired = 1;
		queued.task = &other_waiter;
		lock.ctx = &hold;
		long flags = 0;
		if (with_waiter) {
			queue_waiter(&lock.base, &waiter, &other_waiter, &queued);
			flags = MUTEX_FLAG_WAITERS;
		}
		atomic_long_set(&lock.base.owner, word(&other_owner, flags));
		ours.acquired = held;
	}
};

/* Wait-die: a younger context that holds locks does not queue behind an
 * older waiter; one that holds none does (and a signal then ends it). */
void wait_die_younger_with_locks_dies_at_once(ktest *t)
{
	{
		ww_scene s(&test_wd_class, true, 1);
		s.queued.stamp = s.ours.stamp - 1; /* the waiter is older */
		KEXPECT_EQ(t, ww_mutex_lock(&s.lock, &s.ours), -EDEADLK);
		KEXPECT_EQ(t, s.lock.base.wait_list.next, &s.waiter.list);
		KEXPECT_EQ(t, s.waiter.list.next, &s.lock.base.wait_list);
		KEXPECT_EQ(t, owner_word(&s.lock.base), word(&other_owner, MUTEX_FLAG_WAITERS));
		KEXPECT_EQ(t, s.ours.acquired, 1u);
	}
	{
		ww_scene s(&test_wd_class, true, 0);
		s.queued.stamp = s.ours.stamp - 1;
		pending_signal sig;
		KEXPECT_EQ(t, ww_mutex_lock_interruptible(&s.lock, &s.ours), -EINTR);
		KEXPECT_EQ(t, s.waiter.list.next, &s.lock.base.wait_list);
		KEXPECT_EQ(t, owner_word(&s.lock.base), word(&other_owner, MUTEX_FLAG_WAITERS));
	}
	{
		/* Queued, holding locks, behind nobody older, but the holder is
		 * older: the first kill check ends the wait. */
		ww_scene s(&test_wd_class, false, 1);
		s.hold.stamp = s.ours.stamp - 1;
		KEXPECT_EQ(t, ww_mutex_lock(&s.lock, &s.ours), -EDEADLK);
		KEXPECT_TRUE(t, list_empty(&s.lock.base.wait_list));
		KEXPECT_EQ(t, owner_word(&s.lock.base), word(&other_owner));
	}
}

/* Wound-wait: an older context that holds locks wounds a younger holder;
 * a wounded waiter backs off at its first check. */
void wound_wait_wounds_the_younger_holder(ktest *t)
{
	{
		ww_scene s(&test_ww_class, false, 1);
		s.ours.stamp = s.hold.stamp - 1; /* we are older */
		pending_signal sig;
		KEXPECT_EQ(t, ww_mutex_lock_interruptible(&s.lock, &s.ours), -EINTR);
		KEXPECT_EQ(t, s.hold.wounded, 1u);
		KEXPECT_EQ(t, s.ours.wounded, 0u);
		KEXPECT_EQ(t, owner_word(&s.lock.base), word(&other_owner));
	}
	{
		/* Holding nothing, we wound nobody. */
		ww_scene s(&test_ww_class, false, 0);
		s.ours.stamp = s.hold.stamp - 1;
		pending_signal sig;
		KEXPECT_EQ(t, ww_mutex_lock_interruptible(&s.lock, &s.ours), -EINTR);
		KEXPECT_EQ(t, s.hold.wounded, 0u);
	}
	{
		ww_scene s(&test_ww_class, false, 1);
		s.ours.wounded = 1;
		KEXPECT_EQ(t, ww_mutex_lock(&s.lock, &s.ours), -EDEADLK);
		KEXPECT_TRUE(t, list_empty(&s.lock.base.wait_list));
		KEXPECT_EQ(t, owner_word(&s.lock.base), word(&other_owner));
	}
}

const ktest_case mutex_cases[] = {
	KTEST_CASE(fast_paths_set_and_clear_the_owner),
	KTEST_CASE(init_resets_a_used_mutex),
	KTEST_CASE(is_locked_looks_at_the_task_part_only),
	KTEST_CASE(trylock_follows_the_owner_word),
	KTEST_CASE(unlock_slow_path_releases_or_hands_off),
	KTEST_CASE(handed_over_lock_is_taken_by_its_taker),
	KTEST_CASE(interrupted_waiter_leaves_the_word_as_it_was),
	KTEST_CASE(signal_does_not_stop_an_uncontended_lock),
	KTEST_CASE(dec_and_lock_takes_the_mutex_for_the_last_reference),
	KTEST_CASE(ww_lock_records_the_context_and_refuses_twice),
	KTEST_CASE(ww_trylock_clears_a_stale_wound),
	KTEST_CASE(wait_die_younger_with_locks_dies_at_once),
	KTEST_CASE(wound_wait_wounds_the_younger_holder),
	{},
};

} // namespace

KTEST_SUITE(mutex, KTEST_EARLY, mutex_cases);
