/*
 * User-mode helpers: kernel code describes a program in a subprocess_info
 * record; a work item on the unbound queue starts a user-mode thread that
 * takes fresh kernel credentials, limited by two capability masks, and
 * executes the program. The caller waits for nothing, for the exec, or
 * for the program's exit. The freezer and the reboot paths can stop new
 * launches and wait for running ones.
 */
#include <vorix/binfmts.h>
#include <vorix/capability.h>
#include <vorix/completion.h>
#include <vorix/cred.h>
#include <vorix/errno.h>
#include <vorix/fs_struct.h>
#include <vorix/kernel.h>
#include <vorix/rwsem.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/sched/task.h>
#include <vorix/signal.h>
#include <vorix/slab.h>
#include <vorix/spinlock.h>
#include <vorix/sysctl.h>
#include <vorix/umh.h>
#include <vorix/wait.h>
#include <vorix/workqueue.h>

namespace {

kernel_cap_t usermodehelper_bset = {CAP_VALID_MASK};         /* umh_sysctl_lock */
kernel_cap_t usermodehelper_inheritable = {CAP_VALID_MASK};  /* umh_sysctl_lock */
DEFINE_SPINLOCK(umh_sysctl_lock);
DECLARE_RWSEM(umhelper_sem);
/* Launches fail until start-up begins populating the root. */
enum umh_disable_depth usermodehelper_disabled = UMH_DISABLED; /* umhelper_sem */
DECLARE_WAIT_QUEUE_HEAD(usermodehelper_disabled_waitq);
atomic_t running_helpers = ATOMIC_INIT(0);
DECLARE_WAIT_QUEUE_HEAD(running_helpers_waitq);

/* Waiting for running helpers when launches are disabled. */
constexpr long RUNNING_HELPERS_TIMEOUT = 5 * HZ;

void call_usermodehelper_freeinfo(struct subprocess_info *info)
{
	if (info->cleanup)
		(*info->cleanup)(info);
	kfree(info);
}

/* The side that takes `complete` last frees the record. */
void umh_complete(struct subprocess_info *sub_info)
{
	struct completion *comp = xchg(&sub_info->complete, nullptr);

	if (comp)
		complete(comp);
	else
		call_usermodehelper_freeinfo(sub_info);
}

/* The helper thread: default signals, umask 022, nice 0, kernel
 * credentials within the two masks, then the program. */
int call_usermodehelper_exec_async(void *data)
{
	struct subprocess_info *sub_info = static_cast<struct subprocess_info *>(data);
	struct cred *new_cred;
	int retval;

	spin_lock_irq(&current->sighand->siglock);
	flush_signal_handlers(current, 1);
	spin_unlock_irq(&current->sighand->siglock);

	current->fs->umask = 0022;
	/* CALL SITE: set_user_nice(current, 0) once nice values can be set;
	 * the helper inherits the worker's nice value 0 until then. */

	retval = -ENOMEM;
	new_cred = prepare_kernel_cred(current);
	if (!new_cred)
		goto out;

	spin_lock(&umh_sysctl_lock);
	new_cred->cap_bset.val &= usermodehelper_bset.val;
	new_cred->cap_inheritable.val &= usermodehelper_inheritable.val;
	spin_unlock(&umh_sysctl_lock);

	if (sub_info->init) {
		retval = sub_info->init(sub_info, new_cred);
		if (retval) {
			abort_creds(new_cred);
			goto out;
		}
	}

	commit_creds(new_cred);

	wait_for_initramfs();
	retval = kernel_execve(sub_info->path, const_cast<const char *const *>(sub_info->argv),
			       const_cast<const char *const *>(sub_info->envp));
out:
	sub_info->retval = retval;
	/* The waiter of UMH_WAIT_PROC learns the result from the exit. */
	if (!(sub_info->wait & UMH_WAIT_PROC))
		umh_complete(sub_info);
	if (!retval)
		return 0;
	do_exit(0);
}

/* UMH_WAIT_PROC: a child of the worker, reaped here for its status. */
void call_usermodehelper_exec_sync(struct subprocess_info *sub_info)
{
	pid_t pid;

	kernel_sigaction(SIGCHLD, SIG_DFL);
	pid = user_mode_thread(call_usermodehelper_exec_async, sub_info, SIGCHLD);
	if (pid < 0) {
		sub_info->retval = pid;
	} else {
		int ret = -ECHILD;

		kernel_wait(pid, &ret);
		/* Only a non-zero status replaces the exec's result. */
		if (ret)
			sub_info->retval = ret;
	}
	kernel_sigaction(SIGCHLD, SIG_IGN);
	umh_complete(sub_info);
}

void call_usermodehelper_exec_work(struct work_struct *work)
{
	struct subprocess_info *sub_info = container_of(work, struct subprocess_info, work);

	if (sub_info->wait & UMH_WAIT_PROC) {
		call_usermodehelper_exec_sync(sub_info);
	} else {
		/* A sibling of the worker: nobody here needs its exit. */
		pid_t pid = user_mode_thread(call_usermodehelper_exec_async, sub_info, CLONE_PARENT | SIGCHLD);

		if (pid < 0) {
			sub_info->retval = pid;
			umh_complete(sub_info);
		}
	}
}

void helper_lock(void) { atomic_inc(&running_helpers); }

void helper_unlock(void)
{
	if (atomic_dec_and_test(&running_helpers))
		wake_up(&running_helpers_waitq);
}

} // namespace

extern "C" {

struct subprocess_info *call_usermodehelper_setup(const char *path, char **argv, char **envp, gfp_t gfp_mask,
						  int (*init)(struct subprocess_info *info, struct cred *new_cred),
						  void (*cleanup)(struct subprocess_info *info), void *data)
{
	struct subprocess_info *sub_info =
		static_cast<struct subprocess_info *>(kzalloc(sizeof(struct subprocess_info), gfp_mask));

	if (!sub_info)
		return nullptr;
	INIT_WORK(&sub_info->work, call_usermodehelper_exec_work);
	sub_info->path = path;
	sub_info->argv = argv;
	sub_info->envp = envp;
	sub_info->cleanup = cleanup;
	sub_info->init = init;
	sub_info->data = data;
	return sub_info;
}

int call_usermodehelper_exec(struct subprocess_info *sub_info, int wait)
{
	DECLARE_COMPLETION_ONSTACK(done);
	int retval = 0;

	if (!sub_info->path) {
		call_usermodehelper_freeinfo(sub_info);
		return -EINVAL;
	}
	helper_lock();
	if (usermodehelper_disabled) {
		retval = -EBUSY;
		goto out;
	}

	/* An empty path asks for nothing to run. */
	if (strlen(sub_info->path) == 0)
		goto out;

	sub_info->complete = (wait == UMH_NO_WAIT) ? nullptr : &done;
	sub_info->wait = wait;

	queue_work(system_unbound_wq, &sub_info->work);
	if (wait == UMH_NO_WAIT) /* the worker frees the record */
		goto unlock;

	/* CALL SITE: a freezable sleep for UMH_FREEZABLE once the freezer
	 * exists; without it every wait is an ordinary one. */
	if (wait & UMH_KILLABLE) {
		retval = wait_for_completion_state(&done, TASK_KILLABLE);
		if (!retval)
			goto wait_done;

		/* Interrupted: give the record to the worker, unless it is
		 * already completing it. */
		if (xchg(&sub_info->complete, nullptr))
			goto unlock;
	}
	wait_for_completion_state(&done, TASK_UNINTERRUPTIBLE);

wait_done:
	retval = sub_info->retval;
out:
	call_usermodehelper_freeinfo(sub_info);
unlock:
	helper_unlock();
	return retval;
}

int call_usermodehelper(const char *path, char **argv, char **envp, int wait)
{
	struct subprocess_info *info;
	gfp_t gfp_mask = (wait == UMH_NO_WAIT) ? GFP_ATOMIC : GFP_KERNEL;

	info = call_usermodehelper_setup(path, argv, envp, gfp_mask, nullptr, nullptr, nullptr);
	if (info == nullptr)
		return -ENOMEM;
	return call_usermodehelper_exec(info, wait);
}

/* Both return holding umhelper_sem for reading when helpers may run; the
 * hold is the caller's until usermodehelper_read_unlock, so it leaves the
 * analysis's sight here and comes back there. */
int usermodehelper_read_trylock(void)
{
	DEFINE_WAIT(wait);
	int ret = 0;

	down_read(&umhelper_sem);
	for (;;) {
		prepare_to_wait(&usermodehelper_disabled_waitq, &wait, TASK_INTERRUPTIBLE);
		if (!usermodehelper_disabled) {
			__release_shared(&umhelper_sem);
			break;
		}
		if (usermodehelper_disabled == UMH_DISABLED)
			ret = -EAGAIN;
		up_read(&umhelper_sem);
		if (ret)
			break;
		schedule();
		/* CALL SITE: try_to_freeze once the freezer exists. */
		down_read(&umhelper_sem);
	}
	finish_wait(&usermodehelper_disabled_waitq, &wait);
	return ret;
}

long usermodehelper_read_lock_wait(long timeout)
{
	DEFINE_WAIT(wait);

	if (timeout < 0)
		return -EINVAL;

	down_read(&umhelper_sem);
	for (;;) {
		prepare_to_wait(&usermodehelper_disabled_waitq, &wait, TASK_UNINTERRUPTIBLE);
		if (!usermodehelper_disabled) {
			__release_shared(&umhelper_sem);
			break;
		}
		up_read(&umhelper_sem);
		timeout = schedule_timeout(timeout);
		if (!timeout)
			break;
		down_read(&umhelper_sem);
	}
	finish_wait(&usermodehelper_disabled_waitq, &wait);
	return timeout;
}

void usermodehelper_read_unlock(void)
{
	lockdep_assert_held_read(&umhelper_sem);
	up_read(&umhelper_sem);
}

void __usermodehelper_set_disable_depth(enum umh_disable_depth depth)
{
	down_write(&umhelper_sem);
	usermodehelper_disabled = depth;
	wake_up(&usermodehelper_disabled_waitq);
	up_write(&umhelper_sem);
}

int __usermodehelper_disable(enum umh_disable_depth depth)
{
	long retval;

	if (!depth)
		return -EINVAL;

	down_write(&umhelper_sem);
	usermodehelper_disabled = depth;
	up_write(&umhelper_sem);

	/* Helpers already on their way may still finish, within bounds. */
	retval = wait_event_timeout(running_helpers_waitq, atomic_read(&running_helpers) == 0,
				    RUNNING_HELPERS_TIMEOUT);
	if (retval)
		return 0;

	__usermodehelper_set_disable_depth(UMH_ENABLED);
	return -EAGAIN;
}

/* A write can only take capabilities away. */
int proc_cap_handler(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	struct ctl_table t;
	unsigned long cap_array[2];
	kernel_cap_t new_cap, *cap;
	int err;

	if (write && (!capable(CAP_SETPCAP) || !capable(CAP_SYS_MODULE)))
		return -EPERM;

	cap = static_cast<kernel_cap_t *>(table->data);
	spin_lock(&umh_sysctl_lock);
	cap_array[0] = static_cast<u32>(cap->val);
	cap_array[1] = static_cast<u32>(cap->val >> 32);
	spin_unlock(&umh_sysctl_lock);

	t = *table;
	t.data = &cap_array;

	err = proc_doulongvec_minmax(&t, write, buffer, lenp, ppos);
	if (err < 0)
		return err;

	new_cap.val = static_cast<u32>(cap_array[0]);
	new_cap.val += static_cast<u64>(cap_array[1]) << 32;

	if (write) {
		spin_lock(&umh_sysctl_lock);
		cap->val &= new_cap.val;
		spin_unlock(&umh_sysctl_lock);
	}
	return 0;
}

} // extern "C"

namespace {

/* kernel/usermodehelper: "bset" and "inheritable". */
[[maybe_unused]] const struct ctl_table usermodehelper_table[] = {
	{
		.procname = "bset",
		.data = &usermodehelper_bset,
		.maxlen = 2 * sizeof(unsigned long),
		.mode = 0600,
		.proc_handler = proc_cap_handler,
		.extra1 = nullptr,
		.extra2 = nullptr,
	},
	{
		.procname = "inheritable",
		.data = &usermodehelper_inheritable,
		.maxlen = 2 * sizeof(unsigned long),
		.mode = 0600,
		.proc_handler = proc_cap_handler,
		.extra1 = nullptr,
		.extra2 = nullptr,
	},
};
/* CALL SITE: register_sysctl_init("kernel/usermodehelper", usermodehelper_table)
 * at the early level once /proc/sys exists. */

} // namespace
