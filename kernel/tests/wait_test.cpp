/*
 * Waiting for children and CPU-time reports. The waits run in a kernel
 * thread of their own (a child of kthreadd) that takes SIGCHLD at its
 * default, so that its children stay zombies until it reaps them; the
 * children are kernel threads that end with do_exit.
 */
#include <vorix/completion.h>
#include <vorix/errno.h>
#include <vorix/ktest.h>
#include <vorix/kthread.h>
#include <vorix/pid.h>
#include <vorix/resource.h>
#include <vorix/sched.h>
#include <vorix/sched/cputime.h>
#include <vorix/sched/signal.h>
#include <vorix/sched/task.h>
#include <vorix/sched/wait_child.h>
#include <vorix/signal.h>
#include <vorix/umh.h>
#include <uapi/vorix/wait.h>

#include "task_helpers.h"

namespace {

struct child_arg {
	struct completion go; /* the child exits when this completes */
	long code;            /* its do_exit code */
};

int child_fn(void *data)
{
	auto *c = static_cast<child_arg *>(data);

	wait_for_completion(&c->go);
	do_exit(c->code);
}

/* What the waiting thread saw, step by step. */
struct wait_run {
	void (*body)(wait_run *r);
	struct completion done;
	long res[8];
	int status[8];
	struct waitid_info info[4];
};

int waiter_fn(void *data)
{
	auto *r = static_cast<wait_run *>(data);

	kernel_sigaction(SIGCHLD, SIG_DFL);
	r->body(r);
	kernel_sigaction(SIGCHLD, SIG_IGN);
	complete(&r->done);
	return 0;
}

void run_waiter(ktest *t, wait_run *r)
{
	init_completion(&r->done);
	struct task_struct *k = kthread_run(waiter_fn, r, "ktest_waiter");
	KASSERT_TRUE(t, !IS_ERR(k));
	wait_for_completion(&r->done);
}

pid_t spawn(child_arg *c, long code, unsigned long exit_signal)
{
	init_completion(&c->go);
	c->code = code;
	return kernel_thread(child_fn, c, "ktest_child", CLONE_FS | CLONE_FILES | exit_signal);
}

void exits_body(wait_run *r)
{
	child_arg c;

	r->res[0] = kernel_wait4(-1, nullptr, 0, nullptr);
	pid_t pid = spawn(&c, 3 << 8, SIGCHLD);
	r->res[1] = pid;
	/* Running, nothing to report yet. */
	r->res[2] = kernel_wait4(pid, nullptr, WNOHANG, nullptr);
	r->res[3] = kernel_wait4(-1, nullptr, WNOHANG, nullptr);
	complete(&c.go);
	r->status[0] = -1;
	r->res[4] = kernel_wait(pid, &r->status[0]);
	/* Reaped: nothing is left to wait for. */
	r->res[5] = kernel_wait4(pid, nullptr, WNOHANG, nullptr);
	r->res[6] = kernel_wait4(-1, nullptr, WNOHANG | 0x10, nullptr);
	r->res[7] = kernel_wait4(INT_MIN, nullptr, 0, nullptr);
}

void wait4_reports_an_exit_once(ktest *t)
{
	wait_run r = {};
	r.body = exits_body;
	run_waiter(t, &r);

	KEXPECT_EQ(t, r.res[0], -ECHILD);
	KASSERT_TRUE(t, r.res[1] > 0);
	KEXPECT_EQ(t, r.res[2], 0);
	KEXPECT_EQ(t, r.res[3], 0);
	KEXPECT_EQ(t, r.res[4], r.res[1]);
	KEXPECT_EQ(t, r.status[0], 0x300);
	KEXPECT_EQ(t, r.res[5], -ECHILD);
	KEXPECT_EQ(t, r.res[6], -EINVAL);
	KEXPECT_EQ(t, r.res[7], -ESRCH);
}

void nowait_body(wait_run *r)
{
	child_arg c;
	pid_t pid = spawn(&c, 9, SIGCHLD); /* killed by SIGKILL, as a status */

	complete(&c.go);
	r->res[0] = pid;
	r->res[1] = kernel_waitid(P_PID, pid, &r->info[0], WEXITED | WNOWAIT, nullptr);
	r->res[2] = kernel_waitid(P_ALL, 0, &r->info[1], WEXITED | WNOWAIT, nullptr);
	r->res[3] = kernel_waitid(P_PID, pid, &r->info[2], WEXITED, nullptr);
	r->res[4] = kernel_waitid(P_PID, pid, &r->info[3], WEXITED | WNOHANG, nullptr);
	r->res[5] = kernel_waitid(P_PID, 0, &r->info[3], WEXITED, nullptr);
	r->res[6] = kernel_waitid(P_ALL, 0, &r->info[3], WNOHANG, nullptr);
	r->res[7] = kernel_waitid(7, 0, &r->info[3], WEXITED, nullptr);
}

void waitid_nowait_leaves_the_zombie_waitable(ktest *t)
{
	wait_run r = {};
	r.body = nowait_body;
	run_waiter(t, &r);

	pid_t pid = static_cast<pid_t>(r.res[0]);
	KASSERT_TRUE(t, pid > 0);
	for (int i = 0; i < 3; i++) {
		KEXPECT_EQ(t, r.res[1 + i], pid);
		KEXPECT_EQ(t, r.info[i].pid, pid);
		KEXPECT_EQ(t, r.info[i].cause, CLD_KILLED);
		KEXPECT_EQ(t, r.info[i].status, SIGKILL);
	}
	KEXPECT_EQ(t, r.res[4], -ECHILD);
	KEXPECT_EQ(t, r.res[5], -EINVAL);
	KEXPECT_EQ(t, r.res[6], -EINVAL);
	KEXPECT_EQ(t, r.res[7], -EINVAL);
}

void clone_body(wait_run *r)
{
	child_arg c;
	pid_t pid = spawn(&c, 0, SIGUSR1);

	complete(&c.go);
	r->res[0] = pid;
	/* Not a SIGCHLD child: invisible without __WCLONE or __WALL. */
	r->res[1] = kernel_wait4(pid, nullptr, WNOHANG, nullptr);
	r->res[2] = kernel_wait4(-1, nullptr, 0, nullptr);
	r->status[0] = -1;
	r->res[3] = kernel_wait4(pid, nullptr, __WCLONE, nullptr);
	r->res[4] = kernel_wait4(pid, nullptr, __WALL | WNOHANG, nullptr);
}

void children_with_another_exit_signal_need_wclone(ktest *t)
{
	wait_run r = {};
	r.body = clone_body;
	run_waiter(t, &r);

	KASSERT_TRUE(t, r.res[0] > 0);
	KEXPECT_EQ(t, r.res[1], -ECHILD);
	KEXPECT_EQ(t, r.res[2], -ECHILD);
	KEXPECT_EQ(t, r.res[3], r.res[0]);
	KEXPECT_EQ(t, r.res[4], -ECHILD);
}

/* cputime_adjust: the reported split adds up to the exact run time and
 * neither part goes backwards. */
void cputime_adjust_rescales_and_stays_monotonic(ktest *t)
{
	static const struct {
		const char *what;
		u64 stime, utime, rtime;
		u64 want_ut, want_st;
	} steps[] = {
		{"no system ticks: all user", 0, 30, 100, 100, 0},
		{"split in proportion", 10, 30, 200, 150, 50},
		{"samples shift to system: user kept", 40, 0, 220, 150, 70},
		{"run time not grown: unchanged", 50, 50, 210, 150, 70},
		{"samples shift to user: system kept", 1, 99, 400, 330, 70},
	};
	struct prev_cputime prev;

	prev_cputime_init(&prev);
	for (const auto &s : steps) {
		struct task_cputime curr = {.stime = s.stime, .utime = s.utime, .sum_exec_runtime = s.rtime};
		u64 ut, st;

		cputime_adjust(&curr, &prev, &ut, &st);
		KEXPECT_EQ(t, ut, s.want_ut);
		KEXPECT_EQ(t, st, s.want_st);
	}

	/* No user ticks at all: everything is system time. */
	prev_cputime_init(&prev);
	struct task_cputime sys_only = {.stime = 5, .utime = 0, .sum_exec_runtime = 77};
	u64 ut, st;
	cputime_adjust(&sys_only, &prev, &ut, &st);
	KEXPECT_EQ(t, ut, 0ull);
	KEXPECT_EQ(t, st, 77ull);
}

/* A random walk of samples: every report sums to the run time (when it
 * grew) and neither part shrinks. */
void cputime_adjust_never_goes_backwards(ktest *t)
{
	ktest_rng rng = {0x5eed1234};
	struct prev_cputime prev;
	u64 stime = 0, utime = 0, rtime = 0, last_ut = 0, last_st = 0;

	prev_cputime_init(&prev);
	for (int i = 0; i < 2000; i++) {
		stime += rng.below(3) * 10000000ull;
		utime += rng.below(3) * 10000000ull;
		rtime += rng.below(25000000);
		struct task_cputime curr = {.stime = stime, .utime = utime, .sum_exec_runtime = rtime};
		u64 ut, st;

		cputime_adjust(&curr, &prev, &ut, &st);
		if (ut < last_ut || st < last_st) {
			KEXPECT_GE(t, ut, last_ut);
			KEXPECT_GE(t, st, last_st);
			return;
		}
		if (ut + st != (rtime > last_ut + last_st ? rtime : last_ut + last_st)) {
			KEXPECT_EQ(t, ut + st, rtime);
			return;
		}
		last_ut = ut;
		last_st = st;
	}
}

const ktest_case cases[] = {
	KTEST_CASE(wait4_reports_an_exit_once),
	KTEST_CASE(waitid_nowait_leaves_the_zombie_waitable),
	KTEST_CASE(children_with_another_exit_signal_need_wclone),
	KTEST_CASE(cputime_adjust_rescales_and_stays_monotonic),
	KTEST_CASE(cputime_adjust_never_goes_backwards),
	{},
};

} // namespace

KTEST_SUITE(wait, KTEST_LATE, cases);
