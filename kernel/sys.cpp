/*
 * The identity calls a process asks about itself: its process id (the
 * thread group's), its own thread id and its parent's process id, each as
 * seen in the caller's pid namespace.
 */
#include <vorix/rcupdate.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/syscalls.h>

extern "C" {

long sys_getpid(void) { return task_tgid_vnr(current); }

long sys_gettid(void) { return task_pid_vnr(current); }

/* The real parent can change under us when it exits (reparenting); RCU
 * keeps the one we read alive while its number is looked up. */
long sys_getppid(void)
{
	pid_t pid;

	rcu_read_lock();
	pid = task_tgid_vnr(rcu_dereference(current->real_parent));
	rcu_read_unlock();
	return pid;
}

} // extern "C"
