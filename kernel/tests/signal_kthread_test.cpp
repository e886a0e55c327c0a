/*
 * Signals to a sleeping kernel thread: SIGKILL ends the killable sleep of a
 * thread that allowed it (-ERESTARTSYS), SIGTERM does not, and a thread
 * that ignores every signal (as the kernel-thread daemon's children do) is
 * not woken by SIGKILL either.
 */
#include <vorix/completion.h>
#include <vorix/errno.h>
#include <vorix/pid.h>
#include <vorix/ktest.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/signal.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/vmalloc.h>
#include <vorix/wait.h>

#include "../sched/tests/sched_fixture.h"
#include "signal_fixture.h"

namespace {

using signal_test::give_own_group;
using signal_test::signal_records;

struct sleeper {
	struct completion never;      /* completed only to end a sleep that no signal ended */
	__sighandler_t handler;       /* the thread's SIGKILL and SIGTERM handler */
	bool allow_kill;
	volatile bool asleep;
	volatile long ret;
};

int sleeper_body(void *arg)
{
	auto *s = static_cast<struct sleeper *>(arg);

	kernel_sigaction(SIGKILL, s->handler);
	kernel_sigaction(SIGTERM, s->handler);
	if (s->allow_kill) {
		allow_signal(SIGKILL);
		allow_signal(SIGTERM);
	}
	s->asleep = true;
	s->ret = wait_for_completion_killable(&s->never);
	/* What woke it stays for the thread itself to take. */
	flush_signals(current);
	return 0;
}

bool sleeping(struct task_struct *p)
{
	return READ_ONCE(p->__state) == TASK_KILLABLE;
}

void sigkill_ends_the_killable_sleep_only_where_allowed(ktest *t)
{
	static const struct {
		const char *what;
		bool allow;
		__sighandler_t handler;
		int sig;
		bool woken;
	} cases[] = {
		{"SIGKILL, allowed", true, SIG_IGN, SIGKILL, true},
		{"SIGTERM, allowed", true, SIG_IGN, SIGTERM, false},
		{"SIGKILL, ignored", false, SIG_IGN, SIGKILL, false},
		{"SIGTERM, ignored", false, SIG_IGN, SIGTERM, false},
	};
	sched_test::quiet_irqs q;

	for (const auto &c : cases) {
		auto *rec = static_cast<struct signal_records *>(kzalloc(sizeof(signal_records), GFP_KERNEL));
		KASSERT_TRUE(t, rec);
		struct sleeper s;
		struct sched_test::thread th;

		init_completion(&s.never);
		s.handler = c.handler;
		s.allow_kill = c.allow;
		s.asleep = false;
		s.ret = 1;

		if (!sched_test::create(&th, "ktest-sleeper", sleeper_body, &s)) {
			kfree(rec);
			ktest_fail(t, __FILE__, __LINE__, "%s: no thread", c.what);
			return;
		}
		struct task_struct *p = th.task;
		give_own_group(p, rec);

		sched_test::start(&th);
		sched_test::run_until([&] { return s.asleep && sleeping(p); });

		KEXPECT_EQ(t, send_sig(c.sig, p, 1), 0);
		/* Give it every chance to run. */
		int turns = 0;
		sched_test::run_until([&] { return s.ret != 1 || ++turns > 20; });
		if (c.woken) {
			sched_test::run_until([&] { return s.ret != 1; });
			KEXPECT_EQ(t, s.ret, -ERESTARTSYS);
		} else {
			if (s.ret != 1 || !sleeping(p))
				ktest_fail(t, __FILE__, __LINE__, "%s: woke with %ld", c.what, s.ret);
			complete(&s.never);
			sched_test::run_until([&] { return s.ret != 1; });
			KEXPECT_EQ(t, s.ret, 0);
		}
		sched_test::reap(&th);
		kfree(rec);
	}
}

/* What a thread saw of get_signal. */
struct taker {
	struct completion go;
	volatile bool waiting;
	bool got_first, got_second;
	struct ksignal first, second;
	sigset_t blocked_after_handler;
	__sighandler_t usr1_after;
	volatile bool done;
};

__sighandler_t user_handler()
{
	return reinterpret_cast<__sighandler_t>(0x400000);
}

int taker_body(void *arg)
{
	auto *tk = static_cast<struct taker *>(arg);
	struct k_sigaction *usr1 = &current->sighand->action[SIGUSR1 - 1];

	spin_lock_irq(&current->sighand->siglock);
	usr1->sa.sa_handler = user_handler();
	usr1->sa.sa_flags = SA_RESETHAND;
	sigemptyset(&usr1->sa.sa_mask);
	current->sighand->action[SIGSTOP - 1].sa.sa_handler = SIG_DFL;
	current->sighand->action[SIGCONT - 1].sa.sa_handler = SIG_DFL;
	spin_unlock_irq(&current->sighand->siglock);

	tk->waiting = true;
	wait_for_completion(&tk->go);

	/* A handled signal comes back for its handler; the handler is reset. */
	tk->got_first = get_signal(&tk->first);
	if (tk->got_first)
		signal_setup_done(0, &tk->first, 0);
	tk->blocked_after_handler = data_race(current->blocked);
	tk->usr1_after = usr1->sa.sa_handler;
	/* SIGSTOP stops the thread until SIGCONT. */
	tk->got_second = get_signal(&tk->second);
	tk->done = true;
	return 0;
}

void get_signal_hands_over_handled_signals_and_stops_for_sigstop(ktest *t)
{
	sched_test::quiet_irqs q;
	auto *rec = static_cast<struct signal_records *>(kzalloc(sizeof(signal_records), GFP_KERNEL));
	KASSERT_TRUE(t, rec);
	struct taker tk = {};
	struct sched_test::thread th;

	init_completion(&tk.go);
	if (!sched_test::create(&th, "ktest-taker", taker_body, &tk)) {
		kfree(rec);
		ktest_fail(t, __FILE__, __LINE__, "no thread");
		return;
	}
	struct task_struct *p = th.task;
	give_own_group(p, rec);
	sched_test::start(&th);
	sched_test::run_until([&] { return tk.waiting && READ_ONCE(p->__state) == TASK_UNINTERRUPTIBLE; });

	KEXPECT_EQ(t, send_sig(SIGSTOP, p, 1), 0);
	KEXPECT_EQ(t, send_sig(SIGUSR1, p, 1), 0);
	complete(&tk.go);

	sched_test::run_until([&] { return READ_ONCE(p->__state) == TASK_STOPPED || tk.done; });
	KEXPECT_FALSE(t, tk.done);
	KEXPECT_EQ(t, rec->signal.flags & SIGNAL_STOP_STOPPED, static_cast<unsigned>(SIGNAL_STOP_STOPPED));
	KEXPECT_EQ(t, rec->signal.group_exit_code, SIGSTOP);
	KEXPECT_TRUE(t, data_race(p->jobctl) & JOBCTL_STOPPED);

	KEXPECT_EQ(t, send_sig(SIGCONT, p, 1), 0);
	sched_test::run_until([&] { return tk.done; });

	KEXPECT_TRUE(t, tk.got_first);
	KEXPECT_EQ(t, tk.first.sig, SIGUSR1);
	KEXPECT_TRUE(t, tk.first.ka.sa.sa_handler == user_handler());
	/* A kernel thread gets no queue entry: the info names no sender. */
	KEXPECT_EQ(t, tk.first.info.si_code, SI_USER);
	KEXPECT_TRUE(t, tk.usr1_after == SIG_DFL);
	/* Blocked while its handler runs (no SA_NODEFER). */
	KEXPECT_TRUE(t, sigismember(&tk.blocked_after_handler, SIGUSR1));
	/* SIGCONT ended the stop, and its report went out. */
	KEXPECT_FALSE(t, tk.got_second);
	KEXPECT_EQ(t, tk.second.sig, 0);
	KEXPECT_EQ(t, rec->signal.flags & SIGNAL_CLD_MASK, 0u);
	KEXPECT_EQ(t, data_race(p->jobctl) & JOBCTL_STOPPED, 0ul);

	sched_test::reap(&th);
	kfree(rec);
}

struct dying_alloc {
	bool failed_while_dying;
	int reports;
	bool worked_after;
};

int dying_alloc_body(void *arg)
{
	auto *d = static_cast<struct dying_alloc *>(arg);

	allow_signal(SIGKILL);
	send_sig(SIGKILL, current, 1);
	u64 mark = ktest_log_mark();
	void *p = vmalloc(4 * PAGE_SIZE);
	d->failed_while_dying = !p && fatal_signal_pending(current);
	d->reports = ktest_logged_since(mark, "vmalloc error");
	vfree(p);
	flush_signals(current);
	p = vmalloc(4 * PAGE_SIZE);
	d->worked_after = p != nullptr;
	vfree(p);
	return 0;
}

void a_dying_thread_gets_no_more_virtual_memory(ktest *t)
{
	sched_test::quiet_irqs q;
	auto *rec = static_cast<struct signal_records *>(kzalloc(sizeof(signal_records), GFP_KERNEL));
	KASSERT_TRUE(t, rec);
	struct dying_alloc d = {};
	struct sched_test::thread th;

	if (!sched_test::create(&th, "ktest-dying", dying_alloc_body, &d)) {
		kfree(rec);
		ktest_fail(t, __FILE__, __LINE__, "no thread");
		return;
	}
	give_own_group(th.task, rec);
	sched_test::start(&th);
	sched_test::reap(&th);
	kfree(rec);

	KEXPECT_TRUE(t, d.failed_while_dying);
	/* Stopping on purpose is no allocation failure to report. */
	KEXPECT_EQ(t, d.reports, 0);
	KEXPECT_TRUE(t, d.worked_after);
}

const ktest_case cases[] = {
	KTEST_CASE(a_dying_thread_gets_no_more_virtual_memory),
	KTEST_CASE(get_signal_hands_over_handled_signals_and_stops_for_sigstop),
	KTEST_CASE(sigkill_ends_the_killable_sleep_only_where_allowed),
	{},
};

} // namespace

KTEST_SUITE(signal_kthread, KTEST_LATE, cases);
