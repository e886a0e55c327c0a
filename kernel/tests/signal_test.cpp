/*
 * Signal generation and dequeueing on a small stand-alone thread group
 * (records made here, never run): merging and queueing, the pending limit,
 * the order of dequeueing, stops and continues, which thread is woken,
 * group exits, parent notification, forced signals and timer entries.
 */
#include <vorix/cred.h>
#include <vorix/errno.h>
#include <vorix/ktest.h>
#include <vorix/pid.h>
#include <vorix/pid_namespace.h>
#include <vorix/rculist.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/sched/task.h>
#include <vorix/signal.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/user_namespace.h>
#include <vorix/wait.h>

namespace {

/* Setup of a group's records as the kernel changes them: under siglock. */
void install_handler(struct sighand_struct *sh, int sig, __sighandler_t handler)
{
	spin_lock_irqsave_guard held(&sh->siglock);
	sh->action[sig - 1].sa.sa_handler = handler;
}

void install_handler_flags(struct sighand_struct *sh, int sig, unsigned long flags)
{
	spin_lock_irqsave_guard held(&sh->siglock);
	sh->action[sig - 1].sa.sa_flags = flags;
}

void set_jobctl(struct task_struct *p, unsigned long bits)
{
	spin_lock_irqsave_guard held(&p->sighand->siglock);
	p->jobctl |= bits;
}

/* Stands for a handler a program installed. */
__sighandler_t user_handler()
{
	return reinterpret_cast<__sighandler_t>(0x400000);
}

struct fake_thread {
	struct task_struct task;
	struct thread_info ti;
};

/* A thread group of up to three threads that is linked like a real one
 * but lives only in this test. */
struct fake_group {
	struct sighand_struct sighand;
	struct signal_struct signal;
	struct fake_thread th[3];
	int n;

	struct task_struct *t(int i) { return &th[i].task; }
};

fake_group *make_group(int nthreads, unsigned int task_flags = 0)
{
	auto *g = static_cast<fake_group *>(kzalloc(sizeof(fake_group), GFP_KERNEL));

	if (!g)
		return nullptr;
	g->n = nthreads;
	/* Every signal caught, unless a case says otherwise. */
	for (auto &ka : g->sighand.action)
		ka.sa.sa_handler = user_handler();
	spin_lock_init(&g->sighand.siglock);
	refcount_set(&g->sighand.count, 1);
	init_waitqueue_head(&g->sighand.signalfd_wqh);
	init_waitqueue_head(&g->signal.wait_chldexit);

	refcount_set(&g->signal.sigcnt, 1);
	g->signal.nr_threads = nthreads;
	INIT_LIST_HEAD(&g->signal.thread_head);
	init_sigpending(&g->signal.shared_pending);
	INIT_HLIST_HEAD(&g->signal.multiprocess);
	memcpy(g->signal.rlim, current->signal->rlim, sizeof(g->signal.rlim));
	for (auto &p : g->signal.pids)
		p = &init_struct_pid;
	g->signal.curr_target = g->t(0);

	for (int i = 0; i < nthreads; i++) {
		struct task_struct *t = g->t(i);

		g->th[i].ti.task = t;
		t->stack = &g->th[i].ti;
		t->flags = task_flags;
		t->pid = 900 + i;
		t->tgid = 900;
		t->signal = &g->signal;
		t->sighand = &g->sighand;
		t->real_cred = current->real_cred;
		t->cred = current->real_cred;
		t->thread_pid = &init_struct_pid;
		t->group_leader = g->t(0);
		t->parent = t->real_parent = current;
		t->exit_signal = i == 0 ? SIGCHLD : -1;
		init_sigpending(&t->pending);
		INIT_LIST_HEAD(&t->thread_group);
		if (i > 0)
			list_add_tail(&t->thread_group, &g->t(0)->thread_group);
		list_add_tail(&t->thread_node, &g->signal.thread_head);
	}
	return g;
}

void free_group(fake_group *g)
{
	for (int i = 0; i < g->n; i++)
		flush_sigqueue(&g->t(i)->pending);
	flush_sigqueue(&g->signal.shared_pending);
	kfree(g);
}

/* A group that frees itself at the end of a case. */
struct group_holder {
	fake_group *g;

	explicit group_holder(int nthreads, unsigned int task_flags = 0)
		: g(make_group(nthreads, task_flags))
	{
	}
	~group_holder()
	{
		if (g)
			free_group(g);
	}
	fake_group *operator->() { return g; }
};

/* An info record told apart by its value. */
kernel_siginfo_t queued_info(int sig, int code, int mark)
{
	kernel_siginfo_t info;

	clear_siginfo(&info);
	info.si_signo = sig;
	info.si_code = code;
	info.si_int = mark;
	return info;
}

/* The generation core with the sender's force decided by the case, so the
 * result does not depend on which task runs the test. */
int send(int sig, kernel_siginfo_t *info, struct task_struct *t, enum pid_type type,
	 bool force = false)
{
	unsigned long flags;
	int ret;

	spin_lock_irqsave(&t->sighand->siglock, flags);
	ret = __send_signal_locked(sig, info, t, type, force);
	spin_unlock_irqrestore(&t->sighand->siglock, flags);
	return ret;
}

int take(struct task_struct *t, kernel_siginfo_t *info, enum pid_type *type = nullptr)
{
	enum pid_type where;
	sigset_t none;
	unsigned long flags;

	sigemptyset(&none);
	spin_lock_irqsave(&t->sighand->siglock, flags);
	int sig = dequeue_signal(t, &t->blocked, info, type ? type : &where);
	spin_unlock_irqrestore(&t->sighand->siglock, flags);
	return sig;
}

int entries(struct sigpending *p)
{
	int n = 0;
	struct sigqueue *q;

	list_for_each_entry(q, &p->list, list)
		n++;
	return n;
}

bool pending_flag(struct task_struct *t)
{
	return test_tsk_thread_flag(t, TIF_SIGPENDING);
}

void classic_signal_merges_and_the_first_info_stays(ktest *t)
{
	group_holder g(1);
	KASSERT_TRUE(t, g.g);
	kernel_siginfo_t first = queued_info(SIGUSR1, SI_QUEUE, 11);
	kernel_siginfo_t second = queued_info(SIGUSR1, SI_QUEUE, 22);
	kernel_siginfo_t got;

	KEXPECT_EQ(t, send(SIGUSR1, &first, g->t(0), PIDTYPE_PID), 0);
	KEXPECT_EQ(t, send(SIGUSR1, &second, g->t(0), PIDTYPE_PID), 0);
	KEXPECT_EQ(t, entries(&g->t(0)->pending), 1);
	KEXPECT_TRUE(t, pending_flag(g->t(0)));

	KEXPECT_EQ(t, take(g->t(0), &got), SIGUSR1);
	KEXPECT_EQ(t, got.si_int, 11);
	KEXPECT_EQ(t, take(g->t(0), &got), 0);
}

void realtime_signals_queue_each_instance_in_order(ktest *t)
{
	group_holder g(1);
	KASSERT_TRUE(t, g.g);
	const int rt = SIGRTMIN + 3;
	kernel_siginfo_t got;

	for (int pid = 1; pid <= 3; pid++) {
		kernel_siginfo_t info = queued_info(rt, SI_QUEUE, pid);

		KEXPECT_EQ(t, send(rt, &info, g->t(0), PIDTYPE_TGID), 0);
	}
	KEXPECT_EQ(t, entries(&g->signal.shared_pending), 3);

	for (int pid = 1; pid <= 3; pid++) {
		KEXPECT_EQ(t, take(g->t(0), &got), rt);
		KEXPECT_EQ(t, got.si_int, pid);
		/* The bit stays while another instance is queued. */
		KEXPECT_EQ(t, sigismember(&g->signal.shared_pending.signal, rt), pid < 3);
	}
}

/* With the receiving user at its pending-signal limit: user-supplied
 * real-time info fails, a kill-style send still arrives without info, and a
 * classic signal is queued with its info (kernel-generated overrides). */
void pending_limit_refuses_only_user_realtime_info(ktest *t)
{
	group_holder g(1);
	KASSERT_TRUE(t, g.g);
	const int rt = SIGRTMIN + 1;
	kernel_siginfo_t info = queued_info(rt, SI_QUEUE, 5);
	kernel_siginfo_t got;
	long used = get_rlimit_value(current_ucounts(), UCOUNT_RLIMIT_SIGPENDING);

	g->signal.rlim[RLIMIT_SIGPENDING].rlim_cur = static_cast<u32>(used);

	KEXPECT_EQ(t, send(rt, &info, g->t(0), PIDTYPE_PID), -EAGAIN);
	KEXPECT_FALSE(t, sigismember(&g->t(0)->pending.signal, rt));

	KEXPECT_EQ(t, send(rt, SEND_SIG_NOINFO, g->t(0), PIDTYPE_PID), 0);
	KEXPECT_EQ(t, entries(&g->t(0)->pending), 0);
	KEXPECT_EQ(t, take(g->t(0), &got), rt);
	KEXPECT_EQ(t, got.si_code, SI_USER);
	KEXPECT_EQ(t, got.si_pid, 0);
	KEXPECT_EQ(t, got.si_uid, 0u);

	KEXPECT_EQ(t, send(SIGUSR2, SEND_SIG_NOINFO, g->t(0), PIDTYPE_PID), 0);
	KEXPECT_EQ(t, entries(&g->t(0)->pending), 1);
	KEXPECT_EQ(t, take(g->t(0), &got), SIGUSR2);
	KEXPECT_EQ(t, get_rlimit_value(current_ucounts(), UCOUNT_RLIMIT_SIGPENDING), used);
}

void dequeue_takes_faults_first_then_private_then_shared(ktest *t)
{
	static const struct {
		const char *what;
		int private_sigs[2];
		int shared_sigs[2];
		int order[4];
	} cases[] = {
		{"fault before a lower signal", {SIGUSR1, SIGSEGV}, {0, 0}, {SIGSEGV, SIGUSR1, 0, 0}},
		{"private before shared", {SIGUSR2, 0}, {SIGUSR1, 0}, {SIGUSR2, SIGUSR1, 0, 0}},
		{"lowest first", {SIGTERM, SIGHUP}, {0, 0}, {SIGHUP, SIGTERM, 0, 0}},
		{"classic before real-time", {SIGRTMIN, SIGXFSZ}, {0, 0}, {SIGXFSZ, SIGRTMIN, 0, 0}},
		{"two faults: lowest", {SIGSEGV, SIGILL}, {SIGINT, 0}, {SIGILL, SIGSEGV, SIGINT, 0}},
	};

	for (const auto &c : cases) {
		group_holder g(1);
		KASSERT_TRUE(t, g.g);

		for (int sig : c.private_sigs)
			if (sig)
				send(sig, SEND_SIG_PRIV, g->t(0), PIDTYPE_PID);
		for (int sig : c.shared_sigs)
			if (sig)
				send(sig, SEND_SIG_PRIV, g->t(0), PIDTYPE_TGID);

		for (int want : c.order) {
			kernel_siginfo_t got;
			int sig = take(g->t(0), &got);

			if (sig != want) {
				ktest_fail(t, __FILE__, __LINE__, "%s: took %d, want %d", c.what, sig, want);
				break;
			}
			if (!want)
				break;
		}
	}
}

void stop_and_continue_cancel_each_other(ktest *t)
{
	group_holder g(2);
	KASSERT_TRUE(t, g.g);
	kernel_siginfo_t got;

	/* A pending SIGCONT goes when a stop signal arrives... */
	KEXPECT_EQ(t, send(SIGCONT, SEND_SIG_PRIV, g->t(1), PIDTYPE_PID), 0);
	sigaddset(&g->t(1)->blocked, SIGCONT);
	KEXPECT_EQ(t, send(SIGCONT, SEND_SIG_PRIV, g->t(1), PIDTYPE_PID), 0);
	KEXPECT_TRUE(t, sigismember(&g->t(1)->pending.signal, SIGCONT));
	KEXPECT_EQ(t, send(SIGTSTP, SEND_SIG_PRIV, g->t(0), PIDTYPE_TGID), 0);
	KEXPECT_FALSE(t, sigismember(&g->t(1)->pending.signal, SIGCONT));
	KEXPECT_TRUE(t, sigismember(&g->signal.shared_pending.signal, SIGTSTP));

	/* ...and SIGCONT removes pending stops even while blocked, and resumes
	 * a stopped group with a report for the parent. */
	set_jobctl(g->t(0), JOBCTL_STOPPED);
	g->signal.flags = SIGNAL_STOP_STOPPED;
	KEXPECT_EQ(t, send(SIGCONT, SEND_SIG_PRIV, g->t(1), PIDTYPE_TGID), 0);
	KEXPECT_FALSE(t, sigismember(&g->signal.shared_pending.signal, SIGTSTP));
	KEXPECT_EQ(t, data_race(g->t(0)->jobctl) & JOBCTL_STOPPED, 0ul);
	KEXPECT_EQ(t, g->signal.flags, static_cast<unsigned>(SIGNAL_CLD_CONTINUED | SIGNAL_STOP_CONTINUED));

	/* A stop still in progress reads as stopped to the parent. */
	g->signal.flags = 0;
	g->signal.group_stop_count = 1;
	KEXPECT_EQ(t, send(SIGCONT, SEND_SIG_PRIV, g->t(0), PIDTYPE_TGID), 0);
	KEXPECT_EQ(t, g->signal.flags, static_cast<unsigned>(SIGNAL_CLD_STOPPED | SIGNAL_STOP_CONTINUED));
	KEXPECT_EQ(t, g->signal.group_stop_count, 0);
	(void)got;
}

void ignore_and_block_decide_whether_a_signal_is_kept(ktest *t)
{
	static const struct {
		const char *what;
		int sig;
		__sighandler_t handler;
		bool blocked;
		kernel_siginfo_t *info;
		bool kept;
	} cases[] = {
		{"ignored", SIGUSR1, SIG_IGN, false, SEND_SIG_NOINFO, false},
		{"blocked though ignored", SIGUSR1, SIG_IGN, true, SEND_SIG_NOINFO, true},
		{"default ignore class", SIGWINCH, SIG_DFL, false, SEND_SIG_NOINFO, false},
		{"default ignore class, blocked", SIGCHLD, SIG_DFL, true, SEND_SIG_NOINFO, true},
		{"default fatal", SIGUSR2, SIG_DFL, false, SEND_SIG_NOINFO, true},
		{"handled", SIGINT, user_handler(), false, SEND_SIG_NOINFO,
		 true},
	};

	for (const auto &c : cases) {
		group_holder g(1);
		KASSERT_TRUE(t, g.g);

		install_handler(&g->sighand, c.sig, c.handler);
		if (c.blocked)
			sigaddset(&g->t(0)->blocked, c.sig);
		send(c.sig, c.info, g->t(0), PIDTYPE_PID);
		if (static_cast<bool>(sigismember(&g->t(0)->pending.signal, c.sig)) != c.kept)
			ktest_fail(t, __FILE__, __LINE__, "%s: kept %d, want %d", c.what,
				   sigismember(&g->t(0)->pending.signal, c.sig), c.kept);
	}
}

void kernel_threads_get_no_entries_and_forced_only_when_asked(ktest *t)
{
	group_holder g(1, PF_KTHREAD);
	KASSERT_TRUE(t, g.g);

	install_handler(&g->sighand, SIGTERM, SIG_KTHREAD_KERNEL);
	install_handler(&g->sighand, SIGUSR1, SIG_KTHREAD);

	KEXPECT_EQ(t, send(SIGTERM, SEND_SIG_NOINFO, g->t(0), PIDTYPE_PID), 0);
	KEXPECT_FALSE(t, sigismember(&g->t(0)->pending.signal, SIGTERM));
	KEXPECT_EQ(t, send(SIGTERM, SEND_SIG_PRIV, g->t(0), PIDTYPE_PID, true), 0);
	KEXPECT_TRUE(t, sigismember(&g->t(0)->pending.signal, SIGTERM));

	kernel_siginfo_t info = queued_info(SIGUSR1, SI_QUEUE, 3);
	KEXPECT_EQ(t, send(SIGUSR1, &info, g->t(0), PIDTYPE_PID), 0);
	KEXPECT_TRUE(t, sigismember(&g->t(0)->pending.signal, SIGUSR1));
	KEXPECT_EQ(t, entries(&g->t(0)->pending), 0);
	/* An allowed signal is not fatal: no group exit. */
	KEXPECT_EQ(t, g->signal.flags & SIGNAL_GROUP_EXIT, 0u);
}

void inits_drop_what_they_cannot_take(ktest *t)
{
	{
		/* The global init: kernel-only signals from anyone are dropped. */
		group_holder g(1);
		KASSERT_TRUE(t, g.g);
		g->t(0)->tgid = 1;
		install_handler(&g->sighand, SIGKILL, SIG_DFL);
		send(SIGKILL, SEND_SIG_PRIV, g->t(0), PIDTYPE_TGID, true);
		KEXPECT_FALSE(t, sigismember(&g->signal.shared_pending.signal, SIGKILL));
		KEXPECT_EQ(t, g->signal.flags & SIGNAL_GROUP_EXIT, 0u);
	}
	{
		/* A namespace's init: default actions are dropped unless an
		 * ancestor forces a kernel-only signal. */
		group_holder g(1);
		KASSERT_TRUE(t, g.g);
		g->signal.flags = SIGNAL_UNKILLABLE;
		install_handler(&g->sighand, SIGTERM, SIG_DFL);
		install_handler(&g->sighand, SIGKILL, SIG_DFL);
		send(SIGTERM, SEND_SIG_PRIV, g->t(0), PIDTYPE_TGID, true);
		KEXPECT_FALSE(t, sigismember(&g->signal.shared_pending.signal, SIGTERM));
		send(SIGKILL, SEND_SIG_NOINFO, g->t(0), PIDTYPE_TGID, false);
		KEXPECT_FALSE(t, sigismember(&g->signal.shared_pending.signal, SIGKILL));
		send(SIGKILL, SEND_SIG_PRIV, g->t(0), PIDTYPE_TGID, true);
		KEXPECT_TRUE(t, sigismember(&g->signal.shared_pending.signal, SIGKILL));
	}
}

void fatal_signal_kills_every_thread_and_a_coredump_wakes_one(ktest *t)
{
	{
		group_holder g(3);
		KASSERT_TRUE(t, g.g);
		install_handler(&g->sighand, SIGTERM, SIG_DFL);
		KEXPECT_EQ(t, send(SIGTERM, SEND_SIG_PRIV, g->t(1), PIDTYPE_TGID), 0);
		KEXPECT_EQ(t, g->signal.flags, static_cast<unsigned>(SIGNAL_GROUP_EXIT));
		KEXPECT_EQ(t, g->signal.group_exit_code, SIGTERM);
		for (int i = 0; i < 3; i++) {
			KEXPECT_TRUE(t, sigismember(&g->t(i)->pending.signal, SIGKILL));
			KEXPECT_TRUE(t, pending_flag(g->t(i)));
			KEXPECT_TRUE(t, fatal_signal_pending(g->t(i)));
		}
		/* A dying group takes nothing more. */
		KEXPECT_EQ(t, send(SIGUSR1, SEND_SIG_PRIV, g->t(0), PIDTYPE_PID), 0);
		KEXPECT_FALSE(t, sigismember(&g->t(0)->pending.signal, SIGUSR1));
	}
	{
		group_holder g(3);
		KASSERT_TRUE(t, g.g);
		install_handler(&g->sighand, SIGSEGV, SIG_DFL);
		KEXPECT_EQ(t, send(SIGSEGV, SEND_SIG_PRIV, g->t(0), PIDTYPE_TGID), 0);
		KEXPECT_EQ(t, g->signal.flags & SIGNAL_GROUP_EXIT, 0u);
		KEXPECT_TRUE(t, pending_flag(g->t(0)));
		KEXPECT_FALSE(t, pending_flag(g->t(1)));
		KEXPECT_FALSE(t, pending_flag(g->t(2)));
	}
}

void group_signal_wakes_a_thread_that_does_not_block_it(ktest *t)
{
	{
		group_holder g(3);
		KASSERT_TRUE(t, g.g);
		sigaddset(&g->t(0)->blocked, SIGUSR1);
		sigaddset(&g->t(1)->blocked, SIGUSR1);
		KEXPECT_EQ(t, send(SIGUSR1, SEND_SIG_PRIV, g->t(0), PIDTYPE_TGID), 0);
		KEXPECT_FALSE(t, pending_flag(g->t(0)));
		KEXPECT_FALSE(t, pending_flag(g->t(1)));
		KEXPECT_TRUE(t, pending_flag(g->t(2)));
		KEXPECT_EQ(t, g->signal.curr_target, g->t(2));
	}
	{
		group_holder g(2);
		KASSERT_TRUE(t, g.g);
		sigaddset(&g->t(0)->blocked, SIGUSR1);
		sigaddset(&g->t(1)->blocked, SIGUSR1);
		KEXPECT_EQ(t, send(SIGUSR1, SEND_SIG_PRIV, g->t(0), PIDTYPE_TGID), 0);
		KEXPECT_FALSE(t, pending_flag(g->t(0)));
		KEXPECT_FALSE(t, pending_flag(g->t(1)));
		KEXPECT_TRUE(t, sigismember(&g->signal.shared_pending.signal, SIGUSR1));
	}
}

void parent_is_told_of_an_exit_with_its_status(ktest *t)
{
	static const struct {
		int exit_code;
		int code;
		int status;
	} cases[] = {
		{0x0100, CLD_EXITED, 1},
		{0x0009, CLD_KILLED, 9},
		{0x008b, CLD_DUMPED, 11},
	};
	group_holder parent(1);
	KASSERT_TRUE(t, parent.g);

	for (const auto &c : cases) {
		group_holder child(1);
		KASSERT_TRUE(t, child.g);
		kernel_siginfo_t got;

		child->t(0)->parent = child->t(0)->real_parent = parent->t(0);
		child->t(0)->exit_code = c.exit_code;
		child->t(0)->exit_state = EXIT_ZOMBIE;

		write_lock_irq(&tasklist_lock);
		bool autoreap = do_notify_parent(child->t(0), SIGCHLD);
		write_unlock_irq(&tasklist_lock);

		KEXPECT_FALSE(t, autoreap);
		KEXPECT_EQ(t, take(parent->t(0), &got), SIGCHLD);
		KEXPECT_EQ(t, got.si_code, c.code);
		KEXPECT_EQ(t, got.si_status, c.status);
		KEXPECT_EQ(t, got.si_uid, 0u);
	}
}

void parent_that_ignores_children_reaps_them_at_once(ktest *t)
{
	static const struct {
		const char *what;
		__sighandler_t handler;
		unsigned int flags;
		bool autoreap;
		bool signalled;
	} cases[] = {
		{"handler", user_handler(), 0, false, true},
		{"SIG_IGN", SIG_IGN, 0, true, false},
		{"SA_NOCLDWAIT with a handler", user_handler(),
		 SA_NOCLDWAIT, true, true},
	};

	for (const auto &c : cases) {
		group_holder parent(1), child(1);
		KASSERT_TRUE(t, parent.g && child.g);
		install_handler(&parent->sighand, SIGCHLD, c.handler);
		install_handler_flags(&parent->sighand, SIGCHLD, c.flags);
		child->t(0)->parent = child->t(0)->real_parent = parent->t(0);
		child->t(0)->exit_state = EXIT_ZOMBIE;

		write_lock_irq(&tasklist_lock);
		bool autoreap = do_notify_parent(child->t(0), SIGCHLD);
		write_unlock_irq(&tasklist_lock);

		bool signalled = sigismember(&parent->signal.shared_pending.signal, SIGCHLD);
		if (autoreap != c.autoreap || signalled != c.signalled)
			ktest_fail(t, __FILE__, __LINE__, "%s: autoreap %d signalled %d", c.what,
				   autoreap, signalled);
	}
}

void forced_fault_unblocks_and_resets_the_handler(ktest *t)
{
	static const struct {
		const char *what;
		__sighandler_t handler;
		bool blocked;
		enum sig_handler how;
		__sighandler_t after;
		bool immutable;
	} cases[] = {
		{"blocked", user_handler(), true, HANDLER_CURRENT, SIG_DFL,
		 false},
		{"ignored", SIG_IGN, false, HANDLER_CURRENT, SIG_DFL, false},
		{"handled", user_handler(), false, HANDLER_CURRENT,
		 user_handler(), false},
		{"exit", user_handler(), false, HANDLER_EXIT, SIG_DFL, true},
	};

	for (const auto &c : cases) {
		group_holder g(1);
		KASSERT_TRUE(t, g.g);
		kernel_siginfo_t info = queued_info(SIGSEGV, 1, 0);

		g->signal.flags = SIGNAL_UNKILLABLE;
		install_handler(&g->sighand, SIGSEGV, c.handler);
		if (c.blocked)
			sigaddset(&g->t(0)->blocked, SIGSEGV);
		KEXPECT_EQ(t, force_sig_info_to_task(&info, g->t(0), c.how), 0);

		struct k_sigaction *ka = &g->sighand.action[SIGSEGV - 1];
		if (ka->sa.sa_handler != c.after ||
		    static_cast<bool>(ka->sa.sa_flags & SA_IMMUTABLE) != c.immutable ||
		    sigismember(&g->t(0)->blocked, SIGSEGV) ||
		    !sigismember(&g->t(0)->pending.signal, SIGSEGV))
			ktest_fail(t, __FILE__, __LINE__, "%s: handler %p flags %#x", c.what,
				   reinterpret_cast<void *>(ka->sa.sa_handler), ka->sa.sa_flags);
		/* A default action makes even a namespace's init killable. */
		KEXPECT_EQ(t, static_cast<bool>(g->signal.flags & SIGNAL_UNKILLABLE), c.after != SIG_DFL);
	}
}

void timer_entry_counts_overruns_while_queued(ktest *t)
{
	const int sig = SIGRTMIN + 5;
	group_holder g(1);
	KASSERT_TRUE(t, g.g);
	/* A pid record of the test's own, so that the timer finds its target
	 * by pid as it would, without taking a number from the system. */
	struct pid fake_pid = {};
	struct pid *pid = &fake_pid;
	struct sigqueue *q;
	kernel_siginfo_t got;

	refcount_set(&fake_pid.count, 1);
	fake_pid.numbers[0].ns = &init_pid_ns;
	fake_pid.numbers[0].nr = 900;
	g->t(0)->thread_pid = pid;
	write_lock_irq(&tasklist_lock);
	hlist_add_head_rcu(&g->t(0)->pid_links[PIDTYPE_PID], &fake_pid.tasks[PIDTYPE_PID]);
	write_unlock_irq(&tasklist_lock);

	q = sigqueue_alloc();
	if (q) {
		q->info.si_signo = sig;
		q->info.si_code = SI_TIMER;
		q->info.si_tid = 7;

		KEXPECT_EQ(t, send_sigqueue(q, pid, PIDTYPE_PID), 0);
		KEXPECT_EQ(t, send_sigqueue(q, pid, PIDTYPE_PID), 0);
		KEXPECT_EQ(t, send_sigqueue(q, pid, PIDTYPE_PID), 0);
		KEXPECT_EQ(t, q->info.si_overrun, 2);

		KEXPECT_EQ(t, take(g->t(0), &got), sig);
		KEXPECT_EQ(t, got.si_tid, 7);
		KEXPECT_EQ(t, got.si_overrun, 2);
		/* The entry belongs to the timer: dequeueing did not free it. */
		KEXPECT_TRUE(t, list_empty(&q->list));
		sigqueue_free(q);
	} else {
		ktest_fail(t, __FILE__, __LINE__, "sigqueue_alloc failed");
	}

	write_lock_irq(&tasklist_lock);
	hlist_del_init_rcu(&g->t(0)->pid_links[PIDTYPE_PID]);
	write_unlock_irq(&tasklist_lock);
	g->t(0)->thread_pid = &init_struct_pid;
}

void siginfo_layout_follows_signal_and_code(ktest *t)
{
	static const struct {
		unsigned sig;
		int code;
		enum siginfo_layout layout;
	} cases[] = {
		{SIGUSR1, SI_USER, SIL_KILL},
		{SIGUSR1, SI_KERNEL, SIL_KILL},
		{SIGUSR1, SI_QUEUE, SIL_RT},
		{SIGALRM, SI_TIMER, SIL_TIMER},
		{SIGIO, SI_SIGIO, SIL_POLL},
		{SIGUSR1, 3, SIL_POLL},
		{SIGUSR1, 7, SIL_KILL},
		{SIGSEGV, 1, SIL_FAULT},
		{SIGSEGV, SEGV_BNDERR, SIL_FAULT_BNDERR},
		{SIGSEGV, SEGV_PKUERR, SIL_FAULT_PKUERR},
		{SIGBUS, BUS_MCEERR_AR, SIL_FAULT_MCEERR},
		{SIGTRAP, TRAP_PERF, SIL_FAULT_PERF_EVENT},
		{SIGCHLD, CLD_EXITED, SIL_CHLD},
		{SIGCHLD, 7, SIL_KILL},
		{SIGSYS, SYS_SECCOMP, SIL_SYS},
		{SIGFPE, 15, SIL_FAULT},
		{SIGFPE, 16, SIL_KILL},
		{SIGPOLL, 6, SIL_POLL},
		{SIGRTMIN, 2, SIL_POLL},
	};

	for (const auto &c : cases) {
		enum siginfo_layout got = siginfo_layout(c.sig, c.code);

		if (got != c.layout)
			ktest_fail(t, __FILE__, __LINE__, "signal %u code %d: layout %d, want %d", c.sig,
				   c.code, got, c.layout);
	}
}

void kill_permission_follows_the_ids_and_capabilities(ktest *t)
{
	static const struct {
		const char *what;
		u32 sender_uid, sender_euid;
		bool cap_kill;
		u32 target_uid, target_suid;
		int sig;
		bool user; /* sent on behalf of a user process */
		int ret;
	} cases[] = {
		{"same uid", 1000, 1000, false, 1000, 1000, SIGTERM, true, 0},
		{"euid is the saved uid", 3000, 1000, false, 2000, 1000, SIGTERM, true, 0},
		{"uid is the target uid", 2000, 3000, false, 2000, 4000, SIGTERM, true, 0},
		{"uid is the saved uid", 1000, 3000, false, 2000, 1000, SIGTERM, true, 0},
		{"another user", 1000, 1000, false, 2000, 2000, SIGTERM, true, -EPERM},
		{"another user, CAP_KILL", 1000, 1000, true, 2000, 2000, SIGTERM, true, 0},
		{"another user, same session, SIGCONT", 1000, 1000, false, 2000, 2000, SIGCONT, true, 0},
		{"another user, from the kernel", 1000, 1000, false, 2000, 2000, SIGTERM, false, 0},
		{"signal 0 probes", 1000, 1000, false, 2000, 2000, 0, true, -EPERM},
		{"number above 128", 1000, 1000, false, 1000, 1000, 129, true, -EINVAL},
	};

	for (const auto &c : cases) {
		group_holder g(1);
		KASSERT_TRUE(t, g.g);
		struct cred *sender = prepare_creds(), *target = prepare_creds();
		KASSERT_TRUE(t, sender && target);

		sender->uid = KUIDT_INIT(c.sender_uid);
		sender->euid = KUIDT_INIT(c.sender_euid);
		sender->cap_effective = CAP_EMPTY_SET;
		if (c.cap_kill)
			cap_raise(&sender->cap_effective, CAP_KILL);
		target->uid = target->euid = KUIDT_INIT(c.target_uid);
		target->suid = KUIDT_INIT(c.target_suid);
		g->t(0)->real_cred = g->t(0)->cred = target;

		const struct cred *old = override_creds(sender);
		int ret = group_send_sig_info(c.sig, c.user ? SEND_SIG_NOINFO : SEND_SIG_PRIV, g->t(0),
					      PIDTYPE_TGID);
		revert_creds(old);

		if (ret != c.ret)
			ktest_fail(t, __FILE__, __LINE__, "%s: %d, want %d", c.what, ret, c.ret);
		/* Nothing is sent when the check fails, nor for signal 0. */
		if ((ret || !c.sig) && !sigisemptyset(&g->signal.shared_pending.signal))
			ktest_fail(t, __FILE__, __LINE__, "%s: a signal was sent", c.what);
		flush_sigqueue(&g->signal.shared_pending);
		g->t(0)->real_cred = g->t(0)->cred = current->real_cred;
		abort_creds(sender);
		abort_creds(target);
	}
}

void exiting_thread_hands_shared_signals_to_another(ktest *t)
{
	group_holder g(3);
	KASSERT_TRUE(t, g.g);

	/* Only thread 2 can take SIGUSR1 besides the exiting thread 0. */
	sigaddset(&g->t(1)->blocked, SIGUSR1);
	KEXPECT_EQ(t, send(SIGUSR1, SEND_SIG_PRIV, g->t(0), PIDTYPE_TGID), 0);
	KEXPECT_TRUE(t, pending_flag(g->t(0)));
	KEXPECT_FALSE(t, pending_flag(g->t(2)));

	exit_signals(g->t(0));
	KEXPECT_TRUE(t, g->t(0)->flags & PF_EXITING);
	KEXPECT_FALSE(t, pending_flag(g->t(1)));
	KEXPECT_TRUE(t, pending_flag(g->t(2)));
	/* An exiting thread takes no more group signals. */
	clear_tsk_thread_flag(g->t(2), TIF_SIGPENDING);
	sigaddset(&g->t(2)->blocked, SIGUSR2);
	sigaddset(&g->t(1)->blocked, SIGUSR2);
	KEXPECT_EQ(t, send(SIGUSR2, SEND_SIG_PRIV, g->t(0), PIDTYPE_TGID), 0);
	KEXPECT_TRUE(t, sigismember(&g->signal.shared_pending.signal, SIGUSR2));
	KEXPECT_FALSE(t, pending_flag(g->t(2)));
}

void zap_kills_every_other_live_thread(ktest *t)
{
	group_holder g(3);
	KASSERT_TRUE(t, g.g);

	g->t(2)->exit_state = EXIT_ZOMBIE;
	set_jobctl(g->t(1), JOBCTL_STOP_PENDING);
	g->signal.group_stop_count = 2;

	spin_lock_irq(&g->sighand.siglock);
	int count = zap_other_threads(g->t(0));
	spin_unlock_irq(&g->sighand.siglock);

	/* Counted whether or not already dead; only the live one is killed. */
	KEXPECT_EQ(t, count, 2);
	KEXPECT_EQ(t, g->signal.group_stop_count, 0);
	KEXPECT_FALSE(t, sigismember(&g->t(0)->pending.signal, SIGKILL));
	KEXPECT_TRUE(t, sigismember(&g->t(1)->pending.signal, SIGKILL));
	KEXPECT_EQ(t, data_race(g->t(1)->jobctl) & JOBCTL_PENDING_MASK, 0ul);
	KEXPECT_FALSE(t, sigismember(&g->t(2)->pending.signal, SIGKILL));
}

const ktest_case cases[] = {
	KTEST_CASE(exiting_thread_hands_shared_signals_to_another),
	KTEST_CASE(zap_kills_every_other_live_thread),
	KTEST_CASE(kill_permission_follows_the_ids_and_capabilities),
	KTEST_CASE(classic_signal_merges_and_the_first_info_stays),
	KTEST_CASE(realtime_signals_queue_each_instance_in_order),
	KTEST_CASE(pending_limit_refuses_only_user_realtime_info),
	KTEST_CASE(dequeue_takes_faults_first_then_private_then_shared),
	KTEST_CASE(stop_and_continue_cancel_each_other),
	KTEST_CASE(ignore_and_block_decide_whether_a_signal_is_kept),
	KTEST_CASE(kernel_threads_get_no_entries_and_forced_only_when_asked),
	KTEST_CASE(inits_drop_what_they_cannot_take),
	KTEST_CASE(fatal_signal_kills_every_thread_and_a_coredump_wakes_one),
	KTEST_CASE(group_signal_wakes_a_thread_that_does_not_block_it),
	KTEST_CASE(parent_is_told_of_an_exit_with_its_status),
	KTEST_CASE(parent_that_ignores_children_reaps_them_at_once),
	KTEST_CASE(forced_fault_unblocks_and_resets_the_handler),
	KTEST_CASE(timer_entry_counts_overruns_while_queued),
	KTEST_CASE(siginfo_layout_follows_signal_and_code),
	{},
};

} // namespace

KTEST_SUITE(signal, KTEST_LATE, cases);
