/* The process tree: a depth-first walk below a process, I/O worker
 * threads joining their creator's group, and orphans finding a new parent. The tree is a kernel thread A
 * with a child B, which has children C and D. */
#include <asm/signal.h>
#include <vorix/completion.h>
#include <vorix/ktest.h>
#include <vorix/kthread.h>
#include <vorix/pid.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/sched/task.h>
#include <vorix/signal.h>
#include <vorix/timer.h>

#include "task_helpers.h"

namespace {

struct tree {
	struct task_struct *b, *c, *d;   /* referenced until the test is done */
	struct completion b_built, built;
	struct completion leaves_go, b_go, a_go;
};

struct task_struct *find_get(pid_t nr)
{
	struct task_struct *p;

	rcu_read_lock();
	p = find_task_by_pid_ns(nr, &init_pid_ns);
	if (p)
		get_task_struct(p);
	rcu_read_unlock();
	return p;
}

int leaf_fn(void *data)
{
	wait_for_completion(&static_cast<tree *>(data)->leaves_go);
	do_exit(0);
}

int b_fn(void *data)
{
	auto *tr = static_cast<tree *>(data);

	tr->c = find_get(kernel_thread(leaf_fn, tr, "ktest_c", SIGCHLD));
	tr->d = find_get(kernel_thread(leaf_fn, tr, "ktest_d", SIGCHLD));
	complete(&tr->b_built);
	wait_for_completion(&tr->b_go);
	do_exit(0);
}

int a_fn(void *data)
{
	auto *tr = static_cast<tree *>(data);

	tr->b = find_get(kernel_thread(b_fn, tr, "ktest_b", SIGCHLD));
	wait_for_completion(&tr->b_built);
	complete(&tr->built);
	wait_for_completion(&tr->a_go);
	return 0;
}

/* The visits, and what the visitor answers for each of B, C and D. */
struct walk {
	struct task_struct *seen[8];
	int n;
	int answer_b, answer_c;
	tree *tr;
};

int visitor(struct task_struct *p, void *data)
{
	auto *w = static_cast<walk *>(data);

	if (w->n < 8)
		w->seen[w->n++] = p;
	if (p == w->tr->b)
		return w->answer_b;
	if (p == w->tr->c)
		return w->answer_c;
	return 0;
}

void walk_visits_children_and_descends_on_request(ktest *t)
{
	tree tr = {};
	init_completion(&tr.b_built);
	init_completion(&tr.built);
	init_completion(&tr.leaves_go);
	init_completion(&tr.b_go);
	init_completion(&tr.a_go);

	struct task_struct *a = kthread_run(a_fn, &tr, "ktest_a");
	KASSERT_TRUE(t, !IS_ERR(a));
	get_task_struct(a);
	wait_for_completion(&tr.built);
	KASSERT_TRUE(t, tr.b && tr.c && tr.d);
	KEXPECT_EQ(t, tr.b->real_parent, a);
	KEXPECT_EQ(t, tr.c->real_parent, tr.b);

	static const struct {
		int answer_b, answer_c;
		int n;
		int order[3]; /* 1 = B, 2 = C, 3 = D */
	} cases[] = {
		{1, 0, 3, {1, 2, 3}},  /* descend into B: its children in order */
		{0, 0, 1, {1}},        /* B only */
		{1, -1, 2, {1, 2}},    /* the walk stops at C */
		{-1, 0, 1, {1}},
	};
	for (const auto &c : cases) {
		walk w = {};
		w.tr = &tr;
		w.answer_b = c.answer_b;
		w.answer_c = c.answer_c;
		walk_process_tree(a, visitor, &w);
		struct task_struct *want[] = {nullptr, tr.b, tr.c, tr.d};
		bool same = w.n == c.n;
		for (int i = 0; same && i < c.n; i++)
			same = w.seen[i] == want[c.order[i]];
		if (!same)
			ktest_fail(t, __FILE__, __LINE__, "answers %d/%d: %d visits, not the %d expected",
				   c.answer_b, c.answer_c, w.n, c.n);
	}

	/* Leaves first, so nothing is left to be adopted. */
	complete_all(&tr.leaves_go);
	KEXPECT_TRUE(t, ktest_tasks::wait_until_dead(tr.c));
	KEXPECT_TRUE(t, ktest_tasks::wait_until_dead(tr.d));
	complete(&tr.b_go);
	KEXPECT_TRUE(t, ktest_tasks::wait_until_dead(tr.b));
	complete(&tr.a_go);
	KEXPECT_TRUE(t, ktest_tasks::wait_until_dead(a));
	KEXPECT_TRUE(t, list_empty(&a->children));
	put_task_struct(tr.c);
	put_task_struct(tr.d);
	put_task_struct(tr.b);
	put_task_struct(a);
}

int io_fn(void *data)
{
	complete(static_cast<struct completion *>(data));
	do_exit(0);
}

void io_thread_joins_its_creator_unwoken(ktest *t)
{
	DECLARE_COMPLETION_ONSTACK(ran);
	int threads = current->signal->nr_threads;

	struct task_struct *io = create_io_thread(io_fn, &ran, -1);
	KASSERT_TRUE(t, !IS_ERR(io));
	get_task_struct(io);
	KEXPECT_TRUE(t, io->flags & PF_IO_WORKER);
	KEXPECT_TRUE(t, io->flags & PF_USER_WORKER);
	KEXPECT_EQ(t, io->tgid, current->tgid);
	KEXPECT_EQ(t, io->exit_signal, -1);
	KEXPECT_EQ(t, current->signal->nr_threads, threads + 1);
	/* Made, not started: the creator wakes it. */
	KEXPECT_EQ(t, READ_ONCE(io->__state), static_cast<unsigned int>(TASK_NEW));
	KEXPECT_FALSE(t, completion_done(&ran));

	wake_up_new_task(io);
	wait_for_completion(&ran);
	KEXPECT_TRUE(t, ktest_tasks::wait_until_dead(io));
	KEXPECT_EQ(t, io->exit_state, EXIT_DEAD);
	KEXPECT_EQ(t, current->signal->nr_threads, threads);
	put_task_struct(io);
}

/*
 * Three generations of kernel threads: G, a child subreaper, its child P,
 * and P's child C, which asks for SIGUSR1 when its parent dies. Every one
 * of them ignores SIGCHLD (as kthreadd's children do), so each is reaped
 * at its exit.
 */
struct orphan_run {
	struct completion c_ready, c_done, g_done;
	struct task_struct *g, *p, *c; /* P and C hold themselves for the test */
	struct task_struct *c_parent_before, *c_parent_after;
	bool c_got_signal;
};

int orphan_c_fn(void *data)
{
	auto *r = static_cast<orphan_run *>(data);

	allow_signal(SIGUSR1);
	current->pdeath_signal = SIGUSR1;
	r->c = get_task_struct(current);
	r->c_parent_before = current->real_parent;
	complete(&r->c_ready);

	for (int i = 0; i < 100 && !signal_pending(current); i++)
		msleep_interruptible(10);
	spin_lock_irq(&current->sighand->siglock);
	r->c_got_signal = sigismember(&current->signal->shared_pending.signal, SIGUSR1) ||
			  sigismember(&current->pending.signal, SIGUSR1);
	spin_unlock_irq(&current->sighand->siglock);
	rcu_read_lock();
	r->c_parent_after = rcu_dereference(current->real_parent);
	rcu_read_unlock();
	flush_signals(current);
	complete(&r->c_done);
	do_exit(0);
}

int orphan_p_fn(void *data)
{
	auto *r = static_cast<orphan_run *>(data);

	r->p = get_task_struct(current);
	if (kernel_thread(orphan_c_fn, r, "ktest_orphan", SIGCHLD) < 0) {
		complete(&r->c_done);
		do_exit(0);
	}
	wait_for_completion(&r->c_ready);
	do_exit(0);
}

int orphan_g_fn(void *data)
{
	auto *r = static_cast<orphan_run *>(data);

	r->g = current;
	current->signal->is_child_subreaper = 1;
	if (kernel_thread(orphan_p_fn, r, "ktest_parent", SIGCHLD) > 0) {
		wait_for_completion(&r->c_done);
		/* Its children must be gone before it goes, or they would be
		 * handed on again. */
		if (r->p)
			ktest_tasks::wait_until_dead(r->p);
		if (r->c)
			ktest_tasks::wait_until_dead(r->c);
	}
	complete(&r->g_done);
	return 0;
}

void orphan_goes_to_the_subreaper_with_its_parent_death_signal(ktest *t)
{
	orphan_run r = {};
	init_completion(&r.c_ready);
	init_completion(&r.c_done);
	init_completion(&r.g_done);

	KEXPECT_EQ(t, ktest_tasks::run_kthread_until(orphan_g_fn, &r, "ktest_subreaper", &r.g_done), 0);
	KASSERT_TRUE(t, r.p && r.c);
	KEXPECT_TRUE(t, ktest_tasks::wait_until_dead(r.p));
	KEXPECT_TRUE(t, ktest_tasks::wait_until_dead(r.c));
	KEXPECT_EQ(t, r.c_parent_before, r.p);
	/* Not the namespace's init: the nearest subreaper above. */
	KEXPECT_EQ(t, r.c_parent_after, r.g);
	KEXPECT_TRUE(t, r.c_got_signal);
	/* Each was released at its exit. */
	KEXPECT_EQ(t, r.p->exit_state, EXIT_DEAD);
	KEXPECT_EQ(t, r.c->exit_state, EXIT_DEAD);
	put_task_struct(r.c);
	put_task_struct(r.p);
}

const ktest_case cases[] = {
	KTEST_CASE(walk_visits_children_and_descends_on_request),
	KTEST_CASE(io_thread_joins_its_creator_unwoken),
	KTEST_CASE(orphan_goes_to_the_subreaper_with_its_parent_death_signal),
	{},
};

} // namespace

KTEST_SUITE(process_tree, KTEST_LATE, cases);
