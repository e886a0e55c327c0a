/* Process identifiers on private namespaces: the cyclic cursor, the
 * reserved low numbers, a full namespace, explicit numbers, nested levels
 * and a failed first process. */
#include <vorix/errno.h>
#include <vorix/ktest.h>
#include <vorix/user_namespace.h>
#include <vorix/pid.h>
#include <vorix/rcupdate.h>
#include <vorix/sched.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/sysctl.h>

#include "task_helpers.h"

namespace {

/* Records with room for two levels serve both test namespaces. */
struct kmem_cache *test_pid_cache()
{
	static struct kmem_cache *cache;

	if (!cache)
		cache = kmem_cache_create("ktest_pid", sizeof(struct pid) + sizeof(struct upid),
					  __alignof__(struct pid), 0, nullptr);
	return cache;
}

struct test_ns {
	struct pid_namespace ns;

	/* Without a reaper, as long as the namespace admits tasks, nothing
	 * needs waking when numbers are freed. */
	explicit test_ns(struct pid_namespace *parent = nullptr, struct task_struct *reaper = nullptr)
	{
		memset(&ns, 0, sizeof(ns));
		idr_init(&ns.idr);
		ns.pid_allocated = PIDNS_ADDING;
		ns.child_reaper = reaper;
		ns.pid_cachep = test_pid_cache();
		ns.level = parent ? parent->level + 1 : 0;
		ns.parent = parent;
		ns.user_ns = &init_user_ns;
	}
	/* Freed records go back to the namespace's cache after a grace
	 * period: wait for it while the namespace still exists. */
	~test_ns()
	{
		rcu_barrier();
		idr_destroy(&ns.idr);
	}
};

/* The pids a case holds, freed at its end. */
struct held_pids {
	struct pid *p[64];
	int n = 0;

	struct pid *alloc(struct pid_namespace *ns, pid_t *set_tid = nullptr, size_t size = 0)
	{
		struct pid *pid = alloc_pid(ns, set_tid, size);

		if (!IS_ERR(pid) && n < static_cast<int>(ARRAY_SIZE(p)))
			p[n++] = pid;
		return pid;
	}
	int alloc_nr(struct pid_namespace *ns, pid_t *set_tid = nullptr, size_t size = 0)
	{
		struct pid *pid = alloc(ns, set_tid, size);

		return IS_ERR(pid) ? static_cast<int>(PTR_ERR(pid)) : pid_nr_ns(pid, ns);
	}
	void release(struct pid *pid)
	{
		for (int i = 0; i < n; i++) {
			if (p[i] == pid) {
				p[i] = p[--n];
				free_pid(pid);
				return;
			}
		}
	}
	~held_pids()
	{
		while (n)
			free_pid(p[--n]);
	}
};

void numbers_start_at_one_and_move_on(ktest *t)
{
	test_ns ns;
	held_pids h;

	KEXPECT_EQ(t, h.alloc_nr(&ns.ns), 1);
	struct pid *two = h.alloc(&ns.ns);
	KEXPECT_EQ(t, pid_nr(two), 2);
	KEXPECT_EQ(t, h.alloc_nr(&ns.ns), 3);
	/* A freed number is not handed out again at once. */
	h.release(two);
	KEXPECT_EQ(t, h.alloc_nr(&ns.ns), 4);
	KEXPECT_EQ(t, find_pid_ns(2, &ns.ns), nullptr);
	KEXPECT_EQ(t, pid_nr(find_pid_ns(4, &ns.ns)), 4);
	KEXPECT_EQ(t, ns.ns.pid_allocated, PIDNS_ADDING + 3);
}

void wrap_skips_the_reserved_numbers(ktest *t)
{
	test_ns ns;
	held_pids h;

	KEXPECT_EQ(t, h.alloc_nr(&ns.ns), 1);
	idr_set_cursor(&ns.ns.idr, pid_max - 2);
	KEXPECT_EQ(t, h.alloc_nr(&ns.ns), pid_max - 2);
	KEXPECT_EQ(t, h.alloc_nr(&ns.ns), pid_max - 1);
	/* 2..299 are free, but the cursor went past 300. */
	KEXPECT_EQ(t, h.alloc_nr(&ns.ns), RESERVED_PIDS);
	KEXPECT_EQ(t, h.alloc_nr(&ns.ns), RESERVED_PIDS + 1);
}

/* Takes numbers until the namespace has none left; returns how many, or
 * -1 when the error was not EAGAIN. */
struct filled_ns {
	struct pid **all;
	int n = 0;
	long err = 0;

	explicit filled_ns(struct pid_namespace *ns)
	{
		all = static_cast<struct pid **>(kcalloc(pid_max, sizeof(struct pid *), GFP_KERNEL));
		if (!all)
			return;
		while (n < pid_max) {
			struct pid *pid = alloc_pid(ns, nullptr, 0);

			if (IS_ERR(pid)) {
				err = PTR_ERR(pid);
				break;
			}
			all[n++] = pid;
		}
	}
	~filled_ns()
	{
		if (!all)
			return;
		while (n--) {
			if (all[n])
				free_pid(all[n]);
		}
		kfree(all);
	}
};

void full_namespace_gives_eagain(ktest *t)
{
	test_ns ns;
	{
		filled_ns f(&ns.ns);

		KASSERT_TRUE(t, f.all != nullptr);
		/* Every number from 1 to pid_max - 1. */
		KEXPECT_EQ(t, f.err, -EAGAIN);
		KEXPECT_EQ(t, f.n, pid_max - 1);
		KEXPECT_EQ(t, pid_nr(f.all[f.n - 1]), pid_max - 1);

		/* One freed number in the middle is found after the wrap. */
		free_pid(f.all[999]);
		f.all[999] = nullptr;
		struct pid *again = alloc_pid(&ns.ns, nullptr, 0);
		KEXPECT_EQ(t, pid_nr(again), 1000);
		if (!IS_ERR(again))
			f.all[999] = again;
	}
	KEXPECT_TRUE(t, idr_is_empty(&ns.ns.idr));
}

void explicit_numbers_follow_the_rules(ktest *t)
{
	test_ns ns(nullptr, &init_task);
	test_ns no_reaper;
	held_pids h;
	static const struct {
		const char *what;
		bool with_reaper;
		pid_t tid[2];
		size_t size;
		int expect;
	} cases[] = {
		{"free number", true, {5}, 1, 5},
		{"taken number", true, {5}, 1, -EEXIST},
		{"zero", true, {0}, 1, -EINVAL},
		{"negative", true, {-3}, 1, -EINVAL},
		{"pid_max", true, {PID_MAX_DEFAULT}, 1, -EINVAL},
		{"too many levels", true, {6, 6}, 2, -EINVAL},
		{"not 1 without an init", false, {7}, 1, -EINVAL},
		{"1 without an init", false, {1}, 1, 1},
	};

	for (const auto &c : cases) {
		pid_t tid[2] = {c.tid[0], c.tid[1]};
		struct pid_namespace *target = c.with_reaper ? &ns.ns : &no_reaper.ns;
		int got = h.alloc_nr(target, tid, c.size);

		if (got != c.expect)
			ktest_fail(t, __FILE__, __LINE__, "%s: got %d, want %d", c.what, got, c.expect);
	}
	/* Automatic numbers go around the explicit one. */
	KEXPECT_EQ(t, h.alloc_nr(&ns.ns), 1);
	/* As a namespace's end does, so the frees below do not take it for a
	 * failed first process. */
	disable_pid_allocation(&ns.ns);
}

void nested_record_has_a_number_per_level(ktest *t)
{
	test_ns outer(nullptr, &init_task);
	test_ns inner(&outer.ns, &init_task);
	held_pids h;

	KEXPECT_EQ(t, h.alloc_nr(&outer.ns), 1);
	KEXPECT_EQ(t, h.alloc_nr(&outer.ns), 2);
	struct pid *pid = h.alloc(&inner.ns);
	KASSERT_TRUE(t, !IS_ERR(pid));
	KEXPECT_EQ(t, pid->level, 1u);
	KEXPECT_EQ(t, pid_nr_ns(pid, &inner.ns), 1);
	KEXPECT_EQ(t, pid_nr_ns(pid, &outer.ns), 3);
	KEXPECT_EQ(t, pid_nr(pid), 3);
	KEXPECT_EQ(t, ns_of_pid(pid), &inner.ns);
	/* An outer record has no number inside. */
	KEXPECT_EQ(t, pid_nr_ns(h.p[0], &inner.ns), 0);
	/* Nor has a record in a namespace that is not its own. */
	test_ns other;
	KEXPECT_EQ(t, pid_nr_ns(h.p[0], &other.ns), 0);
	KEXPECT_EQ(t, pid_nr_ns(nullptr, &outer.ns), 0);
	KEXPECT_EQ(t, pid_nr_ns(pid, nullptr), 0);

	/* Explicit numbers innermost first. */
	pid_t tid[2] = {9, 40};
	struct pid *chosen = h.alloc(&inner.ns, tid, 2);
	KASSERT_TRUE(t, !IS_ERR(chosen));
	KEXPECT_EQ(t, pid_nr_ns(chosen, &inner.ns), 9);
	KEXPECT_EQ(t, pid_nr_ns(chosen, &outer.ns), 40);
	KEXPECT_EQ(t, find_pid_ns(40, &outer.ns), chosen);
	KEXPECT_EQ(t, find_pid_ns(9, &inner.ns), chosen);
	disable_pid_allocation(&inner.ns);
	disable_pid_allocation(&outer.ns);
}

void failed_first_process_gets_one_again(ktest *t)
{
	test_ns outer;
	test_ns inner(&outer.ns, nullptr);
	held_pids h;
	filled_ns f(&outer.ns);

	KASSERT_TRUE(t, f.all != nullptr);
	/* The inner number 1 is taken first, then the full outer level fails
	 * and the inner number is given back. */
	struct pid *pid = alloc_pid(&inner.ns, nullptr, 0);
	KEXPECT_EQ(t, PTR_ERR(pid), -EAGAIN);
	KEXPECT_EQ(t, find_pid_ns(1, &inner.ns), nullptr);
	KEXPECT_EQ(t, idr_get_cursor(&inner.ns.idr), 0u);

	free_pid(f.all[499]);
	f.all[499] = nullptr;
	pid = h.alloc(&inner.ns);
	KASSERT_TRUE(t, !IS_ERR(pid));
	KEXPECT_EQ(t, pid_nr_ns(pid, &inner.ns), 1);
	KEXPECT_EQ(t, pid_nr_ns(pid, &outer.ns), 500);
}

void disabled_namespace_refuses_with_enomem(ktest *t)
{
	test_ns ns(nullptr, &init_task);
	held_pids h;

	KEXPECT_EQ(t, h.alloc_nr(&ns.ns), 1);
	disable_pid_allocation(&ns.ns);
	KEXPECT_EQ(t, h.alloc_nr(&ns.ns), -ENOMEM);
	KEXPECT_EQ(t, ns.ns.pid_allocated, 1u);
	/* The refused number is free again. */
	KEXPECT_EQ(t, find_pid_ns(2, &ns.ns), nullptr);
}

void boot_limits_follow_the_cpu_count(ktest *t)
{
	KEXPECT_EQ(t, pid_max, PID_MAX_DEFAULT);
	KEXPECT_EQ(t, pid_max_min, RESERVED_PIDS + 1);
	KEXPECT_EQ(t, pid_nr(&init_struct_pid), 0);
	KEXPECT_EQ(t, task_active_pid_ns(&init_task), &init_pid_ns);
}

void pid_max_takes_the_limits_in_between(ktest *t)
{
	static const ktest_tasks::int_control_write writes[] = {
		{"300", -EINVAL, -1},
		{"301", 0, 301},
		{"32768", 0, 32768},
		{"32769", -EINVAL, -1},
		{"-1", -EINVAL, -1},
	};

	ktest_tasks::check_int_control_writes(t, &pid_table[0], &pid_max, 4000, writes);
}

const ktest_case cases[] = {
	KTEST_CASE(numbers_start_at_one_and_move_on),
	KTEST_CASE(wrap_skips_the_reserved_numbers),
	KTEST_CASE(full_namespace_gives_eagain),
	KTEST_CASE(explicit_numbers_follow_the_rules),
	KTEST_CASE(nested_record_has_a_number_per_level),
	KTEST_CASE(failed_first_process_gets_one_again),
	KTEST_CASE(disabled_namespace_refuses_with_enomem),
	KTEST_CASE(boot_limits_follow_the_cpu_count),
	KTEST_CASE(pid_max_takes_the_limits_in_between),
	{},
};

} // namespace

KTEST_SUITE(pid, KTEST_LATE, cases);
