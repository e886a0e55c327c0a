/*
 * Waiting for children: wait4, waitpid, waitid and the kernel's own waits.
 *
 * A waiter queues itself on its group's wait_chldexit for the whole call,
 * scans its children and traced tasks under tasklist_lock and reports the
 * first event that matches. Every reporting step drops the lock before it
 * touches user memory, holding a task reference instead.
 */
#include <vorix/cred.h>
#include <vorix/errno.h>
#include <vorix/pid.h>
#include <vorix/ptrace.h>
#include <vorix/resource.h>
#include <vorix/sched.h>
#include <vorix/sched/cputime.h>
#include <vorix/sched/signal.h>
#include <vorix/sched/task.h>
#include <vorix/sched/wait_child.h>
#include <vorix/signal.h>
#include <vorix/seqlock.h>
#include <vorix/spinlock.h>
#include <vorix/syscalls.h>
#include <vorix/uaccess.h>
#include <vorix/uidgid.h>
#include <vorix/umh.h>
#include <vorix/wait.h>
#include <uapi/vorix/wait.h>

namespace {

struct wait_opts {
	enum pid_type wo_type; /* PIDTYPE_MAX: any child */
	int wo_flags;
	struct pid *wo_pid;    /* referenced for the call; null for any child */
	struct waitid_info *wo_info;
	int wo_stat;
	struct rusage *wo_rusage;
	wait_queue_entry_t child_wait;
	int notask_error;
};

struct pid *task_pid_type(struct task_struct *task, enum pid_type type)
{
	if (type == PIDTYPE_PID)
		return task_pid(task);
	return task->signal->pids[type];
}

int eligible_pid(struct wait_opts *wo, struct task_struct *p)
{
	return wo->wo_type == PIDTYPE_MAX || task_pid_type(p, wo->wo_type) == wo->wo_pid;
}

int eligible_child(struct wait_opts *wo, bool ptrace, struct task_struct *p)
{
	if (!eligible_pid(wo, p))
		return 0;
	/* Without __WALL, __WCLONE picks the children whose exit signal is not
	 * SIGCHLD and its absence picks the others. A tracer sees every tracee. */
	if (ptrace || (wo->wo_flags & __WALL))
		return 1;
	if ((p->exit_signal != SIGCHLD) ^ !!(wo->wo_flags & __WCLONE))
		return 0;
	return 1;
}

uid_t wait_uid(struct task_struct *p)
{
	uid_t uid;

	rcu_read_lock();
	uid = from_kuid_munged(current_user_ns(), task_uid(p));
	rcu_read_unlock();
	return uid;
}

void wait_fill_rusage(struct wait_opts *wo, struct task_struct *p)
{
	if (wo->wo_rusage)
		getrusage(p, RUSAGE_BOTH, wo->wo_rusage);
}

/* The reaped group's times and counters, its own reaped children's
 * included, become part of the caller's child counters. */
void fold_child_usage(struct task_struct *p)
{
	struct signal_struct *psig = current->signal;
	struct signal_struct *sig = p->signal;
	u64 tgutime, tgstime;

	thread_group_cputime_adjusted(p, &tgutime, &tgstime);
	spin_lock_irq(&current->sighand->siglock);
	write_seqlock(&psig->stats_lock);
	psig->cutime += tgutime + sig->cutime;
	psig->cstime += tgstime + sig->cstime;
	psig->cgtime += p->gtime + sig->gtime + sig->cgtime;
	psig->cmin_flt += p->min_flt + sig->min_flt + sig->cmin_flt;
	psig->cmaj_flt += p->maj_flt + sig->maj_flt + sig->cmaj_flt;
	psig->cnvcsw += p->nvcsw + sig->nvcsw + sig->cnvcsw;
	psig->cnivcsw += p->nivcsw + sig->nivcsw + sig->cnivcsw;
	/* No block I/O is counted yet, so only the groups' own block counts. */
	psig->cinblock += sig->inblock + sig->cinblock;
	psig->coublock += sig->oublock + sig->coublock;
	unsigned long maxrss = sig->maxrss > sig->cmaxrss ? sig->maxrss : sig->cmaxrss;
	if (psig->cmaxrss < maxrss)
		psig->cmaxrss = maxrss;
	psig->ioac.rchar += p->ioac.rchar + sig->ioac.rchar;
	psig->ioac.wchar += p->ioac.wchar + sig->ioac.wchar;
	psig->ioac.syscr += p->ioac.syscr + sig->ioac.syscr;
	psig->ioac.syscw += p->ioac.syscw + sig->ioac.syscw;
	write_sequnlock(&psig->stats_lock);
	spin_unlock_irq(&current->sighand->siglock);
}

int wait_task_zombie(struct wait_opts *wo, struct task_struct *p)
{
	int state, status;
	pid_t pid = task_pid_nr_ns(p, task_active_pid_ns(current));
	uid_t uid = wait_uid(p);
	struct waitid_info *infop;

	lockdep_assert_held_read(&tasklist_lock);
	if (!(wo->wo_flags & WEXITED))
		return 0;

	if (wo->wo_flags & WNOWAIT) {
		status = (p->signal->flags & SIGNAL_GROUP_EXIT) ? p->signal->group_exit_code
								: p->exit_code;
		get_task_struct(p);
		read_unlock(&tasklist_lock);
		wait_fill_rusage(wo, p);
		put_task_struct(p);
		goto out_info;
	}

	/* A leader taken by a tracer outside its parent's group goes to the
	 * tracer first and to its real parent afterwards. */
	state = (ptrace_reparented(p) && thread_group_leader(p)) ? EXIT_TRACE : EXIT_DEAD;
	if (cmpxchg(&p->exit_state, EXIT_ZOMBIE, state) != EXIT_ZOMBIE)
		return 0;
	read_unlock(&tasklist_lock);

	if (state == EXIT_DEAD && thread_group_leader(p))
		fold_child_usage(p);

	wait_fill_rusage(wo, p);
	status = (p->signal->flags & SIGNAL_GROUP_EXIT) ? p->signal->group_exit_code : p->exit_code;
	wo->wo_stat = status;

	if (state == EXIT_TRACE) {
		write_lock_irq(&tasklist_lock);
		/* CALL SITE: __ptrace_unlink(p) if p is still traced, once
		 * tracing exists. */
		state = EXIT_ZOMBIE;
		if (do_notify_parent(p, p->exit_signal))
			state = EXIT_DEAD;
		p->exit_state = state;
		write_unlock_irq(&tasklist_lock);
	}
	if (state == EXIT_DEAD)
		release_task(p);

out_info:
	infop = wo->wo_info;
	if (infop) {
		if ((status & 0x7f) == 0) {
			infop->cause = CLD_EXITED;
			infop->status = status >> 8;
		} else {
			infop->cause = (status & 0x80) ? CLD_DUMPED : CLD_KILLED;
			infop->status = status & 0x7f;
		}
		infop->pid = pid;
		infop->uid = uid;
	}
	return pid;
}

int *task_stopped_code(struct task_struct *p, bool ptrace)
{
	if (ptrace) {
		/* Looked at first without siglock, then again under it. */
		unsigned long jobctl = data_race(p->jobctl);
		if ((jobctl & JOBCTL_TRACED) && !(jobctl & JOBCTL_LISTENING))
			return &p->exit_code;
	} else if (p->signal->flags & SIGNAL_STOP_STOPPED) {
		return &p->signal->group_exit_code;
	}
	return nullptr;
}

int wait_task_stopped(struct wait_opts *wo, int ptrace, struct task_struct *p)
{
	struct waitid_info *infop;
	int exit_code, *p_code, why;
	uid_t uid = 0;
	pid_t pid;

	lockdep_assert_held_read(&tasklist_lock);
	/* A traced child's stop is reported whatever the options. */
	if (!ptrace && !(wo->wo_flags & WUNTRACED))
		return 0;
	if (!task_stopped_code(p, ptrace))
		return 0;

	exit_code = 0;
	spin_lock_irq(&p->sighand->siglock);
	p_code = task_stopped_code(p, ptrace);
	if (p_code) {
		exit_code = *p_code;
		if (exit_code) {
			if (!(wo->wo_flags & WNOWAIT))
				*p_code = 0;
			uid = wait_uid(p);
		}
	}
	spin_unlock_irq(&p->sighand->siglock);
	if (!exit_code)
		return 0;

	get_task_struct(p);
	pid = task_pid_nr_ns(p, task_active_pid_ns(current));
	why = ptrace ? CLD_TRAPPED : CLD_STOPPED;
	read_unlock(&tasklist_lock);
	wait_fill_rusage(wo, p);
	put_task_struct(p);

	if (!(wo->wo_flags & WNOWAIT))
		wo->wo_stat = (exit_code << 8) | 0x7f;
	infop = wo->wo_info;
	if (infop) {
		infop->cause = why;
		infop->status = exit_code;
		infop->pid = pid;
		infop->uid = uid;
	}
	return pid;
}

int wait_task_continued(struct wait_opts *wo, struct task_struct *p)
{
	struct waitid_info *infop;
	pid_t pid;
	uid_t uid;

	lockdep_assert_held_read(&tasklist_lock);
	if (!(wo->wo_flags & WCONTINUED))
		return 0;
	if (!(p->signal->flags & SIGNAL_STOP_CONTINUED))
		return 0;

	spin_lock_irq(&p->sighand->siglock);
	/* Re-check with the lock held. */
	if (!(p->signal->flags & SIGNAL_STOP_CONTINUED)) {
		spin_unlock_irq(&p->sighand->siglock);
		return 0;
	}
	if (!(wo->wo_flags & WNOWAIT))
		p->signal->flags &= ~SIGNAL_STOP_CONTINUED;
	uid = wait_uid(p);
	spin_unlock_irq(&p->sighand->siglock);

	pid = task_pid_nr_ns(p, task_active_pid_ns(current));
	get_task_struct(p);
	read_unlock(&tasklist_lock);
	wait_fill_rusage(wo, p);
	put_task_struct(p);

	infop = wo->wo_info;
	if (!infop) {
		wo->wo_stat = 0xffff;
	} else {
		infop->cause = CLD_CONTINUED;
		infop->pid = pid;
		infop->uid = uid;
		infop->status = SIGCONT;
	}
	return pid;
}

/* 0 to go on scanning; anything else ends the scan, and a positive pid or
 * an error has already dropped tasklist_lock. The reporting steps below
 * drop the read lock only when they report: each asserts it held on
 * entry, and __do_wait says where a report dropped it. */
int wait_consider_task(struct wait_opts *wo, int ptrace, struct task_struct *p)
{
	/* Read once: a concurrent reaper may move it on. */
	int exit_state = READ_ONCE(p->exit_state);
	int ret;

	if (unlikely(exit_state == EXIT_DEAD))
		return 0;
	ret = eligible_child(wo, ptrace, p);
	if (!ret)
		return ret;

	if (unlikely(exit_state == EXIT_TRACE)) {
		/* The tracer reports it and then notifies the real parent. */
		if (!ptrace)
			wo->notask_error = 0;
		return 0;
	}

	if (likely(!ptrace) && unlikely(p->ptrace)) {
		/* A tracer in the real parent's group: the parent sees ptrace
		 * stops, never the group stop. */
		if (!ptrace_reparented(p))
			ptrace = 1;
	}

	if (exit_state == EXIT_ZOMBIE) {
		/* A leader is reaped only once its other threads are gone. */
		if (!(thread_group_leader(p) && !thread_group_empty(p))) {
			if (ptrace || likely(!p->ptrace))
				return wait_task_zombie(wo, p);
		}
		if (likely(!ptrace) || (wo->wo_flags & (WCONTINUED | WEXITED)))
			wo->notask_error = 0;
	} else {
		wo->notask_error = 0;
	}

	ret = wait_task_stopped(wo, ptrace, p);
	if (ret)
		return ret;
	return wait_task_continued(wo, p);
}

bool is_effectively_child(struct wait_opts *wo, bool ptrace, struct task_struct *target)
{
	struct task_struct *parent = !ptrace ? target->real_parent : target->parent;

	return current == parent ||
	       (!(wo->wo_flags & __WNOTHREAD) && same_thread_group(current, parent));
}

int do_wait_pid(struct wait_opts *wo)
{
	struct task_struct *target;
	int retval;

	target = pid_task(wo->wo_pid, PIDTYPE_TGID);
	if (target && is_effectively_child(wo, false, target)) {
		retval = wait_consider_task(wo, 0, target);
		if (retval)
			return retval;
	}

	target = pid_task(wo->wo_pid, PIDTYPE_PID);
	if (target && target->ptrace && is_effectively_child(wo, true, target)) {
		retval = wait_consider_task(wo, 1, target);
		if (retval)
			return retval;
	}
	return 0;
}

int do_wait_thread(struct wait_opts *wo, struct task_struct *tsk)
{
	struct task_struct *p;

	list_for_each_entry(p, &tsk->children, sibling) {
		int ret = wait_consider_task(wo, 0, p);

		if (ret)
			return ret;
	}
	return 0;
}

int ptrace_do_wait(struct wait_opts *wo, struct task_struct *tsk)
{
	struct task_struct *p;

	list_for_each_entry(p, &tsk->ptraced, ptrace_entry) {
		int ret = wait_consider_task(wo, 1, p);

		if (ret)
			return ret;
	}
	return 0;
}

long __do_wait(struct wait_opts *wo)
{
	long retval;

	wo->notask_error = -ECHILD;
	if (wo->wo_type < PIDTYPE_MAX && (!wo->wo_pid || !pid_has_task(wo->wo_pid, wo->wo_type)))
		goto notask;

	read_lock(&tasklist_lock);
	if (wo->wo_type == PIDTYPE_PID) {
		retval = do_wait_pid(wo);
		if (retval) {
			__release_shared(&tasklist_lock); /* the report dropped it */
			return retval;
		}
	} else {
		struct task_struct *tsk = current;

		do {
			retval = do_wait_thread(wo, tsk);
			if (retval) {
				__release_shared(&tasklist_lock);
				return retval;
			}
			retval = ptrace_do_wait(wo, tsk);
			if (retval) {
				__release_shared(&tasklist_lock);
				return retval;
			}
			if (wo->wo_flags & __WNOTHREAD)
				break;
		} while_each_thread(current, tsk);
	}
	read_unlock(&tasklist_lock);

notask:
	retval = wo->notask_error;
	if (!retval && !(wo->wo_flags & WNOHANG))
		return -ERESTARTSYS;
	return retval;
}

int child_wait_callback(wait_queue_entry_t *wait, unsigned mode, int sync, void *key)
{
	struct wait_opts *wo = container_of(wait, struct wait_opts, child_wait);
	struct task_struct *p = static_cast<struct task_struct *>(key);

	if (!eligible_pid(wo, p))
		return 0;
	if ((wo->wo_flags & __WNOTHREAD) && wait->private_ != p->parent)
		return 0;
	return default_wake_function(wait, mode, sync, key);
}

long do_wait(struct wait_opts *wo)
{
	long retval;

	/* CALL SITE: the sched_process_wait trace event (comm, pid, prio of
	 * the caller and the number of wo_pid) once trace events exist. */
	init_waitqueue_func_entry(&wo->child_wait, child_wait_callback);
	wo->child_wait.private_ = current;
	add_wait_queue(&current->signal->wait_chldexit, &wo->child_wait);

	for (;;) {
		/* CALL SITE: TASK_FREEZABLE too once the freezer exists. */
		set_current_state(TASK_INTERRUPTIBLE);
		retval = __do_wait(wo);
		if (retval != -ERESTARTSYS)
			break;
		if (signal_pending(current))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	remove_wait_queue(&current->signal->wait_chldexit, &wo->child_wait);
	return retval;
}

} // namespace

static constexpr unsigned int kSystemBits = __WNOTHREAD | __WCLONE | __WALL;

extern "C" long kernel_waitid(int which, pid_t upid, struct waitid_info *infop, int options,
		   struct rusage *ru)
{
	struct wait_opts wo = {};
	struct pid *pid = nullptr;
	enum pid_type type;

	if (options & ~(WNOHANG | WNOWAIT | WEXITED | WSTOPPED | WCONTINUED | kSystemBits))
		return -EINVAL;
	if (!(options & (WEXITED | WSTOPPED | WCONTINUED)))
		return -EINVAL;

	switch (which) {
	case P_ALL:
		type = PIDTYPE_MAX;
		break;
	case P_PID:
		type = PIDTYPE_PID;
		if (upid <= 0)
			return -EINVAL;
		pid = find_get_pid(upid);
		break;
	case P_PGID:
		type = PIDTYPE_PGID;
		if (upid < 0)
			return -EINVAL;
		if (upid)
			pid = find_get_pid(upid);
		else
			pid = get_task_pid(current, PIDTYPE_PGID);
		break;
	case P_PIDFD:
		/* CALL SITE: pidfd_get_pid(upid, &f_flags) once process file
		 * descriptors exist; a non-blocking one adds WNOHANG and turns
		 * a result of 0 into EAGAIN without the caller's WNOHANG. */
		if (upid < 0)
			return -EINVAL;
		return -EBADF;
	default:
		return -EINVAL;
	}

	wo.wo_type = type;
	wo.wo_pid = pid;
	wo.wo_flags = options;
	wo.wo_info = infop;
	wo.wo_rusage = ru;
	long ret = do_wait(&wo);
	put_pid(pid);
	return ret;
}


extern "C" long kernel_wait4(pid_t upid, int __user *stat_addr, int options, struct rusage *ru)
{
	struct wait_opts wo = {};
	struct pid *pid = nullptr;
	enum pid_type type;
	long ret;

	if (options & ~(WNOHANG | WUNTRACED | WCONTINUED | kSystemBits))
		return -EINVAL;

	/* -INT_MIN is not defined. */
	if (upid == INT_MIN)
		return -ESRCH;

	if (upid == -1) {
		type = PIDTYPE_MAX;
	} else if (upid < 0) {
		type = PIDTYPE_PGID;
		pid = find_get_pid(-upid);
	} else if (upid == 0) {
		type = PIDTYPE_PGID;
		pid = get_task_pid(current, PIDTYPE_PGID);
	} else {
		type = PIDTYPE_PID;
		pid = find_get_pid(upid);
	}

	wo.wo_type = type;
	wo.wo_pid = pid;
	wo.wo_flags = options | WEXITED;
	wo.wo_info = nullptr;
	wo.wo_stat = 0;
	wo.wo_rusage = ru;
	ret = do_wait(&wo);
	put_pid(pid);
	if (ret > 0 && stat_addr && put_user(wo.wo_stat, stat_addr))
		ret = -EFAULT;
	return ret;
}

extern "C" pid_t kernel_wait(pid_t pid, int *stat)
{
	struct wait_opts wo = {};
	long ret;

	wo.wo_type = PIDTYPE_PID;
	wo.wo_pid = find_get_pid(pid);
	wo.wo_flags = WEXITED;
	ret = do_wait(&wo);
	put_pid(wo.wo_pid);
	if (ret > 0 && wo.wo_stat)
		*stat = wo.wo_stat;
	return static_cast<pid_t>(ret);
}

extern "C" long sys_wait4(pid_t upid, int __user *stat_addr, int options,
			  struct rusage __user *ru)
{
	struct rusage r;
	long err = kernel_wait4(upid, stat_addr, options, ru ? &r : nullptr);

	if (err > 0 && ru && copy_to_user(ru, &r, sizeof(r)))
		return -EFAULT;
	return err;
}

extern "C" long sys_waitpid(pid_t pid, int __user *stat_addr, int options)
{
	return kernel_wait4(pid, stat_addr, options, nullptr);
}

extern "C" long sys_waitid(int which, pid_t upid, void __user *infop, int options,
			   struct rusage __user *ru)
{
	struct rusage r;
	struct waitid_info info = {};
	long err = kernel_waitid(which, upid, &info, options, ru ? &r : nullptr);
	int signo = 0;

	if (err > 0) {
		signo = SIGCHLD;
		err = 0;
		if (ru && copy_to_user(ru, &r, sizeof(r)))
			return -EFAULT;
	}
	if (!infop)
		return err;

	/* Only the first six words: signo, errno, code, pid, uid, status. */
	s32 words[6] = {signo, 0, info.cause, info.pid, static_cast<s32>(info.uid), info.status};
	s32 __user *out = static_cast<s32 __user *>(infop);
	if (put_user(words[0], out + 0) || put_user(words[1], out + 2) ||
	    put_user(words[2], out + 1) || put_user(words[3], out + 3) ||
	    put_user(words[4], out + 4) || put_user(words[5], out + 5))
		return -EFAULT;
	return err;
}
