/*
 * Task exit: do_exit releases what a task holds in a fixed order, makes it
 * a zombie, hands its children to a new parent and tells its own parent;
 * release_task frees what is left of a reaped zombie. Also the end of a
 * task after an oops, the orphaned process-group rule and the hand-over of
 * an address space's owner.
 */
#include <asm/signal.h>
#include <vorix/posix-timers.h>
#include <vorix/fdtable.h>
#include <vorix/atomic.h>
#include <vorix/bug.h>
#include <vorix/completion.h>
#include <vorix/cred.h>
#include <vorix/errno.h>
#include <vorix/fs_struct.h>
#include <vorix/init.h>
#include <vorix/irqflags.h>
#include <vorix/kernel.h>
#include <vorix/kthread.h>
#include <vorix/list.h>
#include <vorix/mmap_lock.h>
#include <vorix/panic.h>
#include <vorix/percpu.h>
#include <vorix/pid.h>
#include <vorix/preempt.h>
#include <vorix/ptrace.h>
#include <vorix/printk.h>
#include <vorix/random.h>
#include <vorix/rculist.h>
#include <vorix/rwlock.h>
#include <vorix/rcupdate.h>
#include <vorix/sched.h>
#include <vorix/sched/mm.h>
#include <vorix/sched/cputime.h>
#include <vorix/sched/signal.h>
#include <vorix/sched/task.h>
#include <vorix/signal.h>
#include <vorix/spinlock.h>
#include <vorix/sysctl.h>
#include <vorix/writeback.h>
#include <vorix/task_work.h>
#include <vorix/uaccess.h>
#include <vorix/user_namespace.h>
#include <vorix/tty.h>

/* Oopses so far, and how many end the system (0: no limit). */
static atomic_t oops_count = ATOMIC_INIT(0);
static unsigned int oops_limit = 10000;

namespace {

/* Hands the exit over to whoever waits for it (a vfork parent, or
 * kthread_stop through the kernel-thread record). */
void complete_vfork_done(struct task_struct *tsk)
{
	struct completion *vfork;

	task_lock(tsk);
	vfork = tsk->vfork_done;
	if (likely(vfork)) {
		tsk->vfork_done = nullptr;
		complete(vfork);
	}
	task_unlock(tsk);
}

/* Unhashes a released task from the process tree. */
void __unhash_process(struct task_struct *p, bool group_dead) REQUIRES(tasklist_lock)
{
	nr_threads--;
	detach_pid(p, PIDTYPE_PID);
	if (group_dead) {
		detach_pid(p, PIDTYPE_TGID);
		detach_pid(p, PIDTYPE_PGID);
		detach_pid(p, PIDTYPE_SID);

		list_del_rcu(&p->tasks);
		list_del_init(&p->sibling);
		__this_cpu_dec(process_counts);
	}
	list_del_rcu(&p->thread_group);
	list_del_rcu(&p->thread_node);
}

/* The signal part of a release: the group loses a thread. */
void __exit_signal(struct task_struct *tsk) REQUIRES(tasklist_lock)
{
	struct signal_struct *sig = tsk->signal;
	bool group_dead = thread_group_leader(tsk);
	struct sighand_struct *sighand;
	struct tty_struct *tty = nullptr;
	u64 utime, stime;

	sighand = tsk->sighand;
	spin_lock(&sighand->siglock);

	posix_cpu_timers_exit(tsk);
	if (group_dead)
		posix_cpu_timers_exit_group(tsk);

	if (group_dead) {
		/* Dropped after the lock: the terminal's release may sleep. */
		tty = sig->tty;
		sig->tty = nullptr;
	} else {
		/* An exec waiting for the other threads to go. */
		if (sig->notify_count > 0 && !--sig->notify_count)
			wake_up_process(sig->group_exec_task);

		if (tsk == sig->curr_target)
			sig->curr_target = next_thread(tsk);
	}

	add_device_randomness(&tsk->se.sum_exec_runtime, sizeof(tsk->se.sum_exec_runtime));
	/* The group keeps what its departed threads used, for getrusage,
	 * times and the parent's child counters. */
	task_cputime(tsk, &utime, &stime);
	write_seqlock(&sig->stats_lock);
	sig->utime += utime;
	sig->stime += stime;
	sig->gtime += tsk->gtime;
	sig->min_flt += tsk->min_flt;
	sig->maj_flt += tsk->maj_flt;
	sig->nvcsw += tsk->nvcsw;
	sig->nivcsw += tsk->nivcsw;
	sig->ioac.rchar += tsk->ioac.rchar;
	sig->ioac.wchar += tsk->ioac.wchar;
	sig->ioac.syscr += tsk->ioac.syscr;
	sig->ioac.syscw += tsk->ioac.syscw;
	sig->sum_sched_runtime += tsk->se.sum_exec_runtime;
	write_sequnlock(&sig->stats_lock);
	sig->nr_threads--;
	__unhash_process(tsk, group_dead);

	/* Under the lock: another thread may be freeing a queued signal. */
	flush_sigqueue(&tsk->pending);
	tsk->sighand = nullptr;
	spin_unlock(&sighand->siglock);

	__cleanup_sighand(sighand);
	clear_tsk_thread_flag(tsk, TIF_SIGPENDING);
	if (group_dead) {
		flush_sigqueue(&sig->shared_pending);
		tty_kref_put(tty);
	}
}

void delayed_put_task_struct(struct callback_head *rhp)
{
	struct task_struct *tsk = container_of(rhp, struct task_struct, rcu);

	/* CALL SITE: kprobe_flush_task, perf_event_delayed_put and the
	 * sched_process_free event once probes, performance events and trace
	 * events exist. */
	put_task_struct(tsk);
}

/*
 * Would the group become orphaned if `ignored_task` left it? A group is
 * orphaned when no member has a parent in another group of the same
 * session (the one that does job control for it).
 */
int will_become_orphaned_pgrp(struct pid *pgrp, struct task_struct *ignored_task)
	REQUIRES_SHARED(tasklist_lock)
{
	struct task_struct *p;

	do_each_pid_task(pgrp, PIDTYPE_PGID, p) {
		if ((p == ignored_task) || (p->exit_state && thread_group_empty(p)) ||
		    is_global_init(p->real_parent))
			continue;

		if (task_pgrp(p->real_parent) != pgrp &&
		    task_session(p->real_parent) == task_session(p))
			return 0;
	} while_each_pid_task(pgrp, PIDTYPE_PGID, p);

	return 1;
}

bool has_stopped_jobs(struct pid *pgrp) REQUIRES_SHARED(tasklist_lock)
{
	struct task_struct *p;

	do_each_pid_task(pgrp, PIDTYPE_PGID, p) {
		if (p->signal->flags & SIGNAL_STOP_STOPPED)
			return true;
	} while_each_pid_task(pgrp, PIDTYPE_PGID, p);

	return false;
}

/*
 * A group that becomes orphaned while it has stopped jobs gets SIGHUP then
 * SIGCONT: nobody is left to continue it. `parent` null: tsk's own group,
 * as tsk leaves; otherwise tsk is a child reparented away from `parent`.
 */
void kill_orphaned_pgrp(struct task_struct *tsk, struct task_struct *parent)
	REQUIRES(tasklist_lock)
{
	struct pid *pgrp = task_pgrp(tsk);
	struct task_struct *ignored_task = tsk;

	if (!parent)
		parent = tsk->real_parent;
	else
		ignored_task = nullptr;

	if (task_pgrp(parent) != pgrp && task_session(parent) == task_session(tsk) &&
	    will_become_orphaned_pgrp(pgrp, ignored_task) && has_stopped_jobs(pgrp)) {
		__kill_pgrp_info(SIGHUP, SEND_SIG_PRIV, pgrp);
		__kill_pgrp_info(SIGCONT, SEND_SIG_PRIV, pgrp);
	}
}

/* The first thread of p's group that is not exiting. */
struct task_struct *find_alive_thread(struct task_struct *p)
{
	struct task_struct *t;

	for_each_thread(p, t) {
		if (!(t->flags & PF_EXITING))
			return t;
	}
	return nullptr;
}

/*
 * Who adopts the exiting task's orphans in its namespace: its init, or a
 * live thread of init's group. When the exiting task is the namespace's
 * last init thread, every other task of the namespace is killed first.
 */
struct task_struct *find_child_reaper(struct task_struct *father, struct list_head *dead)
	REQUIRES(tasklist_lock)
{
	/* The lock is dropped and taken again around the namespace's end; the
	 * analysis cannot follow the hand-back. */
	struct pid_namespace *pid_ns = task_active_pid_ns(father);
	struct task_struct *reaper = pid_ns->child_reaper;
	struct task_struct *p, *n;

	if (likely(reaper != father))
		return reaper;

	reaper = find_alive_thread(father);
	if (reaper) {
		pid_ns->child_reaper = reaper;
		return reaper;
	}

	write_unlock_irq(&tasklist_lock);

	list_for_each_entry_safe(p, n, dead, ptrace_entry) {
		list_del_init(&p->ptrace_entry);
		release_task(p);
	}

	/* CALL SITE: zap_pid_ns_processes(pid_ns) once PID namespaces other than
	 * the initial one exist: every other task of the namespace is killed
	 * and waited for. The initial namespace's init never gets here, its
	 * exit stops the system first. */
	WARN_ON_ONCE(pid_ns == &init_pid_ns);
	write_lock_irq(&tasklist_lock);

	return father;
}

/*
 * The new parent of the children: a live thread of the same group, else
 * the nearest child-subreaper ancestor in the same namespace, else the
 * namespace's reaper.
 */
struct task_struct *find_new_reaper(struct task_struct *father, struct task_struct *child_reaper)
	REQUIRES(tasklist_lock)
{
	struct task_struct *thread, *reaper;

	thread = find_alive_thread(father);
	if (thread)
		return thread;

	if (father->signal->has_child_subreaper) {
		unsigned int ns_level = task_pid(father)->level;

		/* Up the tree, never leaving the namespace, never past the
		 * boot task. */
		for (reaper = father->real_parent; task_pid(reaper)->level == ns_level;
		     reaper = reaper->real_parent) {
			if (reaper == &init_task)
				break;
			if (!reaper->signal->is_child_subreaper)
				continue;
			thread = find_alive_thread(reaper);
			if (thread)
				return thread;
		}
	}

	return child_reaper;
}

/* A child whose group is gone moves under its new parent, who is told of
 * it at once if it is already a zombie. */
void reparent_leader(struct task_struct *father, struct task_struct *p, struct list_head *dead)
	REQUIRES(tasklist_lock)
{
	if (unlikely(p->exit_state == EXIT_DEAD))
		return;

	/* It is reported as any child would be. */
	p->exit_signal = SIGCHLD;

	/* A zombie with nothing left in its group: nobody would ever report it. */
	if (!p->ptrace && p->exit_state == EXIT_ZOMBIE && thread_group_empty(p)) {
		if (do_notify_parent(p, p->exit_signal)) {
			p->exit_state = EXIT_DEAD;
			list_add(&p->ptrace_entry, dead);
		}
	}

	kill_orphaned_pgrp(p, father);
}

void forget_original_parent(struct task_struct *father, struct list_head *dead)
	REQUIRES(tasklist_lock)
{
	struct task_struct *p, *t, *reaper;

	/* CALL SITE: exit_ptrace(father, dead) for a tracer once tracing
	 * exists; nothing is traced before. */
	WARN_ON_ONCE(!list_empty(&father->ptraced));

	/* Can drop and reacquire tasklist_lock. */
	reaper = find_child_reaper(father, dead);
	if (list_empty(&father->children))
		return;

	reaper = find_new_reaper(father, reaper);
	list_for_each_entry(p, &father->children, sibling) {
		for_each_thread(p, t) {
			RCU_INIT_POINTER(t->real_parent, reaper);
			BUG_ON((!t->ptrace) != (rcu_access_pointer(t->parent) == father));
			if (likely(!t->ptrace))
				t->parent = t->real_parent;
			if (t->pdeath_signal)
				group_send_sig_info(t->pdeath_signal, SEND_SIG_NOINFO, t, PIDTYPE_TGID);
		}
		/* A parent in the same group is told when the group goes. */
		if (!same_thread_group(reaper, father))
			reparent_leader(father, p, dead);
	}
	list_splice_tail_init(&father->children, &reaper->children);
}

/* Turns the task into a zombie and tells whoever must know. */
void exit_notify(struct task_struct *tsk, int group_dead)
{
	bool autoreap;
	struct task_struct *p, *n;
	LIST_HEAD(dead);

	write_lock_irq(&tasklist_lock);
	forget_original_parent(tsk, &dead);

	if (group_dead)
		kill_orphaned_pgrp(tsk->group_leader, nullptr);

	tsk->exit_state = EXIT_ZOMBIE;
	if (unlikely(tsk->ptrace)) {
		int sig = thread_group_leader(tsk) && thread_group_empty(tsk) &&
				  !ptrace_reparented(tsk)
			  ? tsk->exit_signal
			  : SIGCHLD;
		autoreap = do_notify_parent(tsk, sig);
	} else if (thread_group_leader(tsk)) {
		/* A leader with live threads is reported when its last thread
		 * is released. */
		autoreap = thread_group_empty(tsk) && do_notify_parent(tsk, tsk->exit_signal);
	} else {
		autoreap = true;
	}

	if (autoreap) {
		tsk->exit_state = EXIT_DEAD;
		list_add(&tsk->ptrace_entry, &dead);
	}

	/* An exec waiting for the other threads to be gone. */
	if (unlikely(tsk->signal->notify_count < 0))
		wake_up_process(tsk->signal->group_exec_task);
	write_unlock_irq(&tasklist_lock);

	list_for_each_entry_safe(p, n, &dead, ptrace_entry) {
		list_del_init(&p->ptrace_entry);
		release_task(p);
	}
}

/* The last thread to pass this with no group exit under way records the
 * group's exit status. */
void synchronize_group_exit(struct task_struct *tsk, long code)
{
	struct sighand_struct *sighand = tsk->sighand;
	struct signal_struct *signal = tsk->signal;

	spin_lock_irq(&sighand->siglock);
	signal->quick_threads--;
	if ((signal->quick_threads == 0) && !(signal->flags & SIGNAL_GROUP_EXIT)) {
		signal->flags = SIGNAL_GROUP_EXIT;
		signal->group_exit_code = static_cast<int>(code);
		signal->group_stop_count = 0;
	}
	spin_unlock_irq(&sighand->siglock);
}

/* Releases the address space: the robust futexes and the child-tid word
 * first, then the task's reference. */
void exit_mm(void)
{
	struct mm_struct *mm = current->mm;

	exit_mm_release(current, mm);
	if (!mm)
		return;
	mmap_read_lock(mm);
	/* The task keeps running on the address space as its active_mm until
	 * its last switch, which drops this lazy reference. */
	mmgrab(mm);
	BUG_ON(mm != current->active_mm);
	task_lock(current);
	local_irq_disable();
	/* CALL SITE: user_dumpable and membarrier_update_current_mm(nullptr)
	 * once core dumps and membarrier exist. */
	current->mm = nullptr;
	local_irq_enable();
	task_unlock(current);
	mmap_read_unlock(mm);
	mm_update_next_owner(mm);
	mmput(mm);
	/* CALL SITE: exit_oom_victim() for an OOM victim once the OOM killer
	 * exists. */
}

} // namespace

namespace {

/* A task lets go of its address space, at exit or at exec. */
void mm_release(struct task_struct *tsk, struct mm_struct *mm)
{
	/* CALL SITE: uprobe_free_utask(tsk) once uprobes exist. */

	/* A thread library's join waits for this word to become 0. Only the
	 * threads still sharing the space can see it; a fault is the
	 * program's own doing and changes nothing here. */
	if (tsk->clear_child_tid) {
		if (mm && atomic_read(&mm->mm_users) > 1) {
			(void)put_user(0, tsk->clear_child_tid);
			/* CALL SITE: do_futex(tsk->clear_child_tid, FUTEX_WAKE, 1,
			 * ...) once futexes exist; until then the joiner polls the
			 * word. */
		}
		tsk->clear_child_tid = nullptr;
	}

	/* A vfork parent, or kthread_stop, waits for this. */
	if (tsk->vfork_done)
		complete_vfork_done(tsk);
}

} // namespace

extern "C" void exit_mm_release(struct task_struct *tsk, struct mm_struct *mm)
{
	/* CALL SITE: futex_exit_release(tsk) once futexes exist. */
	mm_release(tsk, mm);
}

extern "C" void exec_mm_release(struct task_struct *tsk, struct mm_struct *mm)
{
	/* CALL SITE: futex_exec_release(tsk) once futexes exist. */
	mm_release(tsk, mm);
}

extern "C" void release_thread(struct task_struct *)
{
	/* Nothing of a thread outlives it on this processor. */
}

extern "C" void put_task_struct_rcu_user(struct task_struct *task)
{
	if (refcount_dec_and_test(&task->rcu_users)) {
		call_rcu(&task->rcu, delayed_put_task_struct);
	}
}

extern "C" void release_task(struct task_struct *p)
{
	struct task_struct *leader;
	struct pid *thread_pid;
	int zap_leader;
repeat:
	/* The process counted against its user at fork. */
	rcu_read_lock();
	dec_rlimit_ucounts(task_ucounts(p), UCOUNT_RLIMIT_NPROC, 1);
	rcu_read_unlock();
	/* CALL SITE: cgroup_release(p) once control groups exist. */

	write_lock_irq(&tasklist_lock);
	BUG_ON(!list_empty(&p->ptraced));
	/* CALL SITE: __ptrace_unlink(p) for a traced task once tracing exists. */
	BUG_ON(!list_empty(&p->ptrace_entry));
	thread_pid = get_pid(p->thread_pid);
	__exit_signal(p);

	/* The last thread of a group whose leader is a zombie reports the
	 * leader, which may then go too. */
	zap_leader = 0;
	leader = p->group_leader;
	if (leader != p && thread_group_empty(leader) && leader->exit_state == EXIT_ZOMBIE) {
		zap_leader = do_notify_parent(leader, leader->exit_signal);
		if (zap_leader)
			leader->exit_state = EXIT_DEAD;
	}

	write_unlock_irq(&tasklist_lock);
	/* CALL SITE: seccomp_filter_release(p) and proc_flush_pid(thread_pid)
	 * once seccomp and /proc exist. */
	put_pid(thread_pid);
	release_thread(p);
	put_task_struct_rcu_user(p);

	p = leader;
	if (unlikely(zap_leader))
		goto repeat;
}

extern "C" void __wake_up_parent(struct task_struct *p, struct task_struct *parent)
{
	/* The child is the key: the waiters' filter tells whether it is theirs. */
	__wake_up_sync_key(&parent->signal->wait_chldexit, TASK_INTERRUPTIBLE, p);
}

extern "C" int is_current_pgrp_orphaned(void)
{
	int retval;

	read_lock(&tasklist_lock);
	retval = will_become_orphaned_pgrp(task_pgrp(current), nullptr);
	read_unlock(&tasklist_lock);

	return retval;
}

extern "C" bool thread_group_exited(struct pid *pid)
{
	struct task_struct *task;
	bool exited;

	rcu_read_lock();
	task = pid_task(pid, PIDTYPE_PID);
	exited = !task || (READ_ONCE(task->exit_state) && thread_group_empty(task));
	rcu_read_unlock();

	return exited;
}

extern "C" void mm_update_next_owner(struct mm_struct *mm)
{
	struct task_struct *c, *g, *p = current;

retry:
	/* Somebody else owns it, or nobody else uses it. */
	if (mm->owner != p)
		return;
	if (atomic_read(&mm->mm_users) <= 1) {
		WRITE_ONCE(mm->owner, nullptr);
		return;
	}

	read_lock(&tasklist_lock);
	/* The children first, then the siblings, then everyone. */
	list_for_each_entry(c, &p->children, sibling) {
		if (c->mm == mm)
			goto assign_new_owner;
	}
	list_for_each_entry(c, &p->real_parent->children, sibling) {
		if (c->mm == mm)
			goto assign_new_owner;
	}
	for_each_process(g) {
		if (atomic_read(&mm->mm_users) <= 1)
			break;
		if (g->flags & PF_KTHREAD)
			continue;
		for_each_thread(g, c) {
			if (c->mm == mm)
				goto assign_new_owner;
			if (c->mm)
				break;
		}
	}
	read_unlock(&tasklist_lock);
	/* Nobody else uses it: the owner is gone with the last user. */
	WRITE_ONCE(mm->owner, nullptr);
	return;

assign_new_owner:
	BUG_ON(c == p);
	get_task_struct(c);
	/* The task lock is taken before the list lock goes, so c cannot drop
	 * the address space unseen. */
	task_lock(c);
	read_unlock(&tasklist_lock);
	if (c->mm != mm) {
		task_unlock(c);
		put_task_struct(c);
		goto retry;
	}
	WRITE_ONCE(mm->owner, c);
	task_unlock(c);
	put_task_struct(c);
}

extern "C" void __noreturn do_exit(long code)
{
	struct task_struct *tsk = current;
	int group_dead;

	WARN_ON(irqs_disabled());

	synchronize_group_exit(tsk, code);

	/* CALL SITE: WARN_ON(tsk->plug) once block plugging exists. */

	/* CALL SITE: coredump_task_exit(tsk), ptrace_event(PTRACE_EVENT_EXIT,
	 * code) and io_uring_files_cancel() once core dumps, tracing and
	 * io_uring exist. */

	exit_signals(tsk); /* sets PF_EXITING */

	/* CALL SITE: acct_update_integrals(tsk) once task statistics exist. */
	group_dead = atomic_dec_and_test(&tsk->signal->live);
	if (group_dead) {
		/* The global init's last thread: the system cannot go on. */
		if (unlikely(is_global_init(tsk)))
			panic("Attempted to kill init! exitcode=0x%08x\n",
			      tsk->signal->group_exit_code ?: static_cast<int>(code));

		exit_itimers(tsk);
		/* CALL SITE: cancel the group's interval timer (real_timer) and
		 * raise the group's maxrss once interval timers and address
		 * spaces exist. */
	}
	/* CALL SITE: acct_collect(code, group_dead) once process accounting exists. */
	tsk->exit_code = static_cast<int>(code);
	/* CALL SITE: taskstats_exit(tsk, group_dead) and perf_event_exit_task(tsk)
	 * once task statistics and performance events exist. */

	exit_mm();

	/* CALL SITE: acct_process() when group_dead, and the sched_process_exit
	 * event, once accounting and trace events exist. */

	/* CALL SITE: exit_sem, exit_shm before the descriptor table once System V
	 * IPC exists. */
	exit_files(tsk);
	exit_fs(tsk);
	if (group_dead)
		disassociate_ctty(1);
	/* CALL SITE: exit_task_namespaces once namespace sets exist. */
	exit_task_work(tsk);
	exit_thread(tsk);
	/* CALL SITE: cgroup_exit(tsk) and exit_tasks_rcu_start() once control
	 * groups and Tasks RCU exist. */

	exit_notify(tsk, group_dead);

	/* CALL SITE: free pi_state_cache, exit_io_context, free_pipe_info and the
	 * task_frag page once futexes, I/O contexts, pipes and sockets exist. */
	exit_task_stack_account(tsk);

	preempt_disable();
	/* Pages it dirtied unthrottled are charged to the next dirtier here. */
	if (tsk->nr_dirtied)
		__this_cpu_add(dirty_throttle_leaks, tsk->nr_dirtied);
	/* CALL SITE: exit_tasks_rcu_finish() once Tasks RCU exists. */
	exit_rcu();
	do_task_dead();
}

extern "C" void __noreturn make_task_dead(int signr)
{
	struct task_struct *tsk = current;
	unsigned int limit;

	if (unlikely(in_interrupt()))
		panic("Aiee, killing interrupt handler!");
	if (unlikely(!tsk->pid))
		panic("Attempted to kill the idle task!");

	if (unlikely(irqs_disabled())) {
		pr_info("note: %s[%d] exited with irqs disabled\n", current->comm, task_pid_nr(current));
		local_irq_enable();
	}
	if (unlikely(preempt_count())) {
		pr_info("note: %s[%d] exited with preempt_count %d\n", current->comm,
			task_pid_nr(current), preempt_count());
		preempt_count_set(0);
	}

	/* Read once: a concurrent change of the limit must not let a count
	 * slip past it. */
	limit = READ_ONCE(oops_limit);
	if (atomic_inc_return(&oops_count) >= static_cast<int>(limit) && limit)
		panic("Oopsed too often (kernel.oops_limit is %d)", limit);

	/* A fault while already exiting: park the task as dead for good, its
	 * record never freed, rather than loop. */
	if (unlikely(tsk->flags & PF_EXITING)) {
		pr_alert("Fixing recursive fault but reboot is needed!\n");
		/* CALL SITE: futex_exit_recursive(tsk) once futexes exist. */
		tsk->exit_state = EXIT_DEAD;
		refcount_inc(&tsk->rcu_users);
		do_task_dead();
	}

	do_exit(signr);
}

extern "C" void __noreturn do_group_exit(int exit_code)
{
	struct signal_struct *sig = current->signal;

	if (sig->flags & SIGNAL_GROUP_EXIT) {
		exit_code = sig->group_exit_code;
	} else if (sig->group_exec_task) {
		exit_code = 0;
	} else {
		struct sighand_struct *const sighand = current->sighand;

		spin_lock_irq(&sighand->siglock);
		if (sig->flags & SIGNAL_GROUP_EXIT) {
			/* Another thread got here before we took the lock. */
			exit_code = sig->group_exit_code;
		} else if (sig->group_exec_task) {
			exit_code = 0;
		} else {
			sig->group_exit_code = exit_code;
			sig->flags = SIGNAL_GROUP_EXIT;
			zap_other_threads(current);
		}
		spin_unlock_irq(&sighand->siglock);
	}

	do_exit(exit_code);
}

extern "C" long sys_exit(int error_code)
{
	do_exit((error_code & 0xff) << 8);
}

extern "C" long sys_exit_group(int error_code)
{
	do_group_exit((error_code & 0xff) << 8);
}

/* kernel.oops_limit: 0 means no limit. CALL SITE: registered under
 * "kernel" (kern_exit_table) with /sys/kernel/oops_count once /proc and
 * sysfs exist. */
extern "C" const struct ctl_table kern_exit_table[] = {
	{"oops_limit", &oops_limit, sizeof(oops_limit), 0644, proc_douintvec, nullptr, nullptr},
	{},
};

extern "C" int oops_count_read(void)
{
	return atomic_read(&oops_count);
}
