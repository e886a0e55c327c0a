/*
 * Signal records of its own for a hand-made test thread, so that nothing
 * it is sent reaches the task that runs the test.
 */
#pragma once

#include <vorix/pid.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/signal.h>
#include <vorix/string.h>
#include <vorix/wait.h>

namespace signal_test {

struct signal_records {
	struct sighand_struct sighand;
	struct signal_struct signal;
};

/* Makes the thread a group of its own. */
inline void give_own_group(struct task_struct *p, struct signal_records *rec)
{
	spin_lock_init(&rec->sighand.siglock);
	refcount_set(&rec->sighand.count, 1);
	init_waitqueue_head(&rec->sighand.signalfd_wqh);
	init_waitqueue_head(&rec->signal.wait_chldexit);
	memcpy(rec->sighand.action, current->sighand->action, sizeof(rec->sighand.action));
	refcount_set(&rec->signal.sigcnt, 1);
	rec->signal.nr_threads = 1;
	init_sigpending(&rec->signal.shared_pending);
	INIT_HLIST_HEAD(&rec->signal.multiprocess);
	memcpy(rec->signal.rlim, current->signal->rlim, sizeof(rec->signal.rlim));
	INIT_LIST_HEAD(&rec->signal.thread_head);
	list_add(&p->thread_node, &rec->signal.thread_head);
	INIT_LIST_HEAD(&p->thread_group);
	rec->signal.curr_target = p;
	for (auto &pid : rec->signal.pids)
		pid = &init_struct_pid;
	p->signal = &rec->signal;
	p->sighand = &rec->sighand;
	p->group_leader = p;
	/* Not the init process, whatever task runs the test. */
	p->tgid = p->pid;
	init_sigpending(&p->pending);
	sigemptyset(&p->blocked);
	sigemptyset(&p->real_blocked);
	spin_lock(&p->sighand->siglock);
	p->jobctl = 0;
	spin_unlock(&p->sighand->siglock);
	p->ptrace = 0;
}

} // namespace signal_test
