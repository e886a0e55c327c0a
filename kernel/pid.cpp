/*
 * Process identifiers: the pid records, their numbers in each namespace
 * level, the links from records to the tasks that use them, and the
 * lookups between numbers, records and tasks.
 *
 * Numbers are handed out cyclically so that a freed number is not reused
 * at once; after the first RESERVED_PIDS numbers have gone by, the low
 * ones (daemons started at boot) are skipped.
 */
#include <vorix/bug.h>
#include <vorix/capability.h>
#include <vorix/user_namespace.h>
#include <vorix/cpumask.h>
#include <vorix/errno.h>
#include <vorix/gfp.h>
#include <vorix/idr.h>
#include <vorix/init.h>
#include <vorix/kernel.h>
#include <vorix/pid.h>
#include <vorix/printk.h>
#include <vorix/rculist.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/sched/task.h>
#include <vorix/slab.h>
#include <vorix/spinlock.h>
#include <vorix/sysctl.h>

extern "C" {

struct pid init_struct_pid = {
	.count = REFCOUNT_INIT(1),
	.level = 0,
	.lock = __SPIN_LOCK_UNLOCKED(init_struct_pid.lock),
	.tasks = {},
	.inodes = {},
	.wait_pidfd = __WAIT_QUEUE_HEAD_INITIALIZER(init_struct_pid.wait_pidfd),
	.rcu = {},
	.numbers = {{.nr = 0, .ns = &init_pid_ns}},
};

int pid_max = PID_MAX_DEFAULT;
int pid_max_min = RESERVED_PIDS + 1;
int pid_max_max = PID_MAX_LIMIT;

struct pid_namespace init_pid_ns = {
	.idr = IDR_INIT(init_pid_ns.idr),
	.rcu = {},
	.pid_allocated = PIDNS_ADDING,
	.child_reaper = &init_task,
	.pid_cachep = nullptr,
	.level = 0,
	.parent = nullptr,
	.user_ns = &init_user_ns,
};

} // extern "C"

namespace {

/* Guards every namespace's idr and pid_allocated; taken with interrupts
 * off because free_pid runs under tasklist_lock from any context. */
DEFINE_SPINLOCK(pidmap_lock);

/* May the caller ask for particular numbers in a namespace? */
bool checkpoint_restore_ns_capable(struct user_namespace *ns)
{
	return ns_capable(ns, CAP_CHECKPOINT_RESTORE) || ns_capable(ns, CAP_SYS_ADMIN);
}

/* The task's slot for a record of that type. */
struct pid **task_pid_ptr(struct task_struct *task, enum pid_type type)
{
	return type == PIDTYPE_PID ? &task->thread_pid : &task->signal->pids[type];
}

struct task_struct *task_of_link(struct hlist_node *link, enum pid_type type)
{
	return reinterpret_cast<struct task_struct *>(
		reinterpret_cast<char *>(link - type) - __builtin_offsetof(task_struct, pid_links));
}

} // namespace

extern "C" void put_pid(struct pid *pid)
{
	if (!pid)
		return;
	struct pid_namespace *ns = pid->numbers[pid->level].ns;
	if (refcount_dec_and_test(&pid->count)) {
		kmem_cache_free(ns->pid_cachep, pid);
		put_pid_ns(ns);
	}
}

extern "C" void delayed_put_pid(struct callback_head *rhp)
{
	put_pid(container_of(rhp, struct pid, rcu));
}

extern "C" void free_pid(struct pid *pid)
{
	unsigned long flags;

	spin_lock_irqsave(&pidmap_lock, flags);
	for (unsigned int i = 0; i <= pid->level; i++) {
		struct upid *upid = pid->numbers + i;
		struct pid_namespace *ns = upid->ns;

		switch (--ns->pid_allocated) {
		case 2:
		case 1:
			/* The namespace's init may be waiting for its last
			 * other task to go. */
			wake_up_process(ns->child_reaper);
			break;
		case PIDNS_ADDING:
			/* The namespace's first task never started. */
			WARN_ON(ns->child_reaper);
			ns->pid_allocated = 0;
			break;
		}
		idr_remove(&ns->idr, upid->nr);
	}
	spin_unlock_irqrestore(&pidmap_lock, flags);

	/* A lookup under rcu_read_lock may still hold the record. */
	call_rcu(&pid->rcu, delayed_put_pid);
}

extern "C" struct pid *alloc_pid(struct pid_namespace *ns, pid_t *set_tid, size_t set_tid_size)
{
	struct pid *pid;
	struct pid_namespace *tmp;
	int i, nr, retval = -ENOMEM;

	/* A number for a namespace above the initial one cannot be asked for. */
	if (set_tid_size > ns->level + 1)
		return static_cast<struct pid *>(ERR_PTR(-EINVAL));

	pid = static_cast<struct pid *>(kmem_cache_alloc(ns->pid_cachep, GFP_KERNEL));
	if (!pid)
		return static_cast<struct pid *>(ERR_PTR(retval));

	tmp = ns;
	pid->level = ns->level;

	for (i = static_cast<int>(ns->level); i >= 0; i--) {
		int tid = 0;

		if (set_tid_size) {
			tid = set_tid[ns->level - i];

			retval = -EINVAL;
			if (tid < 1 || tid >= pid_max)
				goto out_free;
			/* Only a namespace that already has its init may be asked
			 * for a number other than 1. */
			if (tid != 1 && !tmp->child_reaper)
				goto out_free;
			retval = -EPERM;
			if (!checkpoint_restore_ns_capable(tmp->user_ns))
				goto out_free;
			set_tid_size--;
		}

		idr_preload(GFP_KERNEL);
		spin_lock_irq(&pidmap_lock);
		if (tid) {
			nr = idr_alloc(&tmp->idr, nullptr, tid, tid + 1, GFP_ATOMIC);
			/* Taken already. */
			if (nr == -ENOSPC)
				nr = -EEXIST;
		} else {
			int pid_min = 1;

			if (idr_get_cursor(&tmp->idr) > RESERVED_PIDS)
				pid_min = RESERVED_PIDS;
			nr = idr_alloc_cyclic(&tmp->idr, nullptr, pid_min, pid_max, GFP_ATOMIC);
		}
		spin_unlock_irq(&pidmap_lock);
		idr_preload_end();

		if (nr < 0) {
			retval = (nr == -ENOSPC) ? -EAGAIN : nr;
			goto out_free;
		}

		pid->numbers[i].nr = nr;
		pid->numbers[i].ns = tmp;
		tmp = tmp->parent;
	}

	get_pid_ns(ns);
	refcount_set(&pid->count, 1);
	spin_lock_init(&pid->lock);
	for (int type = 0; type < PIDTYPE_MAX; ++type)
		INIT_HLIST_HEAD(&pid->tasks[type]);
	INIT_HLIST_HEAD(&pid->inodes);
	init_waitqueue_head(&pid->wait_pidfd);

	spin_lock_irq(&pidmap_lock);
	if (!(ns->pid_allocated & PIDNS_ADDING)) {
		spin_unlock_irq(&pidmap_lock);
		put_pid_ns(ns);
		retval = -ENOMEM;
		i = -1;
		goto out_free;
	}
	/* Until now lookups saw no record at these numbers. */
	for (i = static_cast<int>(ns->level); i >= 0; i--) {
		struct upid *upid = pid->numbers + i;

		idr_replace(&upid->ns->idr, pid, upid->nr);
		upid->ns->pid_allocated++;
	}
	spin_unlock_irq(&pidmap_lock);
	return pid;

out_free:
	spin_lock_irq(&pidmap_lock);
	while (++i <= static_cast<int>(ns->level)) {
		struct upid *upid = pid->numbers + i;

		idr_remove(&upid->ns->idr, upid->nr);
	}
	/* The namespace's first process failed: its successor gets 1 again. */
	if (ns->pid_allocated == PIDNS_ADDING)
		idr_set_cursor(&ns->idr, 0);
	spin_unlock_irq(&pidmap_lock);

	kmem_cache_free(ns->pid_cachep, pid);
	return static_cast<struct pid *>(ERR_PTR(retval));
}

extern "C" void disable_pid_allocation(struct pid_namespace *ns)
{
	spin_lock_irq(&pidmap_lock);
	ns->pid_allocated &= ~PIDNS_ADDING;
	spin_unlock_irq(&pidmap_lock);
}

extern "C" struct pid *find_pid_ns(int nr, struct pid_namespace *ns)
{
	return static_cast<struct pid *>(idr_find(&ns->idr, nr));
}

extern "C" struct pid *find_vpid(int nr)
{
	return find_pid_ns(nr, task_active_pid_ns(current));
}

extern "C" void attach_pid(struct task_struct *task, enum pid_type type)
{
	struct pid *pid = *task_pid_ptr(task, type);

	hlist_add_head_rcu(&task->pid_links[type], &pid->tasks[type]);
}

namespace {

void __change_pid(struct task_struct *task, enum pid_type type, struct pid *nw)
{
	struct pid **pid_ptr = task_pid_ptr(task, type);
	struct pid *pid = *pid_ptr;

	hlist_del_rcu(&task->pid_links[type]);
	*pid_ptr = nw;

	for (int tmp = PIDTYPE_MAX; --tmp >= 0;) {
		if (pid_has_task(pid, static_cast<enum pid_type>(tmp)))
			return;
	}
	free_pid(pid);
}

} // namespace

extern "C" void detach_pid(struct task_struct *task, enum pid_type type)
{
	__change_pid(task, type, nullptr);
}

extern "C" void change_pid(struct task_struct *task, enum pid_type type, struct pid *pid)
{
	__change_pid(task, type, pid);
	attach_pid(task, type);
}

extern "C" void exchange_tids(struct task_struct *left, struct task_struct *right)
{
	struct pid *pid1 = left->thread_pid;
	struct pid *pid2 = right->thread_pid;
	struct hlist_head *head1 = &pid1->tasks[PIDTYPE_PID];
	struct hlist_head *head2 = &pid2->tasks[PIDTYPE_PID];

	/* Swap the single entries tied to the tasks. */
	hlists_swap_heads_rcu(head1, head2);

	/* Swap the per-task records too. */
	rcu_assign_pointer(left->thread_pid, pid2);
	rcu_assign_pointer(right->thread_pid, pid1);

	/* Swap the cached value. */
	WRITE_ONCE(left->pid, pid_nr(pid2));
	WRITE_ONCE(right->pid, pid_nr(pid1));
}

extern "C" void transfer_pid(struct task_struct *old, struct task_struct *nw, enum pid_type type)
{
	if (type == PIDTYPE_PID)
		nw->thread_pid = old->thread_pid;
	hlist_replace_rcu(&old->pid_links[type], &nw->pid_links[type]);
}

extern "C" struct task_struct *pid_task(struct pid *pid, enum pid_type type)
{
	struct task_struct *result = nullptr;

	if (pid) {
		struct hlist_node *first = READ_ONCE(pid->tasks[type].first);

		if (first)
			result = task_of_link(first, type);
	}
	return result;
}

extern "C" struct task_struct *find_task_by_pid_ns(pid_t nr, struct pid_namespace *ns)
{
	return pid_task(find_pid_ns(nr, ns), PIDTYPE_PID);
}

extern "C" struct task_struct *find_task_by_vpid(pid_t vnr)
{
	return find_task_by_pid_ns(vnr, task_active_pid_ns(current));
}

extern "C" struct task_struct *find_get_task_by_vpid(pid_t nr)
{
	struct task_struct *task;

	rcu_read_lock();
	task = find_task_by_vpid(nr);
	if (task)
		get_task_struct(task);
	rcu_read_unlock();
	return task;
}

extern "C" struct pid *get_task_pid(struct task_struct *task, enum pid_type type)
{
	struct pid *pid;

	rcu_read_lock();
	pid = get_pid(rcu_dereference(*task_pid_ptr(task, type)));
	rcu_read_unlock();
	return pid;
}

extern "C" struct task_struct *get_pid_task(struct pid *pid, enum pid_type type)
{
	struct task_struct *result;

	rcu_read_lock();
	result = pid_task(pid, type);
	if (result)
		get_task_struct(result);
	rcu_read_unlock();
	return result;
}

extern "C" struct pid *find_get_pid(pid_t nr)
{
	struct pid *pid;

	rcu_read_lock();
	pid = get_pid(find_vpid(nr));
	rcu_read_unlock();
	return pid;
}

extern "C" pid_t pid_nr_ns(struct pid *pid, struct pid_namespace *ns)
{
	pid_t nr = 0;

	if (pid && ns && ns->level <= pid->level) {
		struct upid *upid = &pid->numbers[ns->level];

		if (upid->ns == ns)
			nr = upid->nr;
	}
	return nr;
}

extern "C" pid_t pid_vnr(struct pid *pid)
{
	return pid_nr_ns(pid, task_active_pid_ns(current));
}

extern "C" pid_t __task_pid_nr_ns(struct task_struct *task, enum pid_type type,
				  struct pid_namespace *ns)
{
	pid_t nr = 0;

	rcu_read_lock();
	if (!ns)
		ns = task_active_pid_ns(current);
	/* A released task has no signal record to look in. */
	if (type == PIDTYPE_PID || READ_ONCE(task->signal))
		nr = pid_nr_ns(rcu_dereference(*task_pid_ptr(task, type)), ns);
	rcu_read_unlock();
	return nr;
}

extern "C" struct pid_namespace *task_active_pid_ns(struct task_struct *tsk)
{
	return ns_of_pid(task_pid(tsk));
}

extern "C" struct pid *find_ge_pid(int nr, struct pid_namespace *ns)
{
	return static_cast<struct pid *>(idr_get_next(&ns->idr, &nr));
}

/* /proc/sys/kernel/pid_max: pid_max_min to pid_max_max. CALL SITE:
 * registered under "kernel" once the sysctl files exist. */
extern "C" const struct ctl_table pid_table[] = {
	{"pid_max", &pid_max, sizeof(int), 0644, proc_dointvec_minmax, &pid_max_min, &pid_max_max},
	{},
};

extern "C" void __init pid_idr_init(void)
{
	/* At least 1024 numbers per possible CPU, within the limits. */
	pid_max = min(pid_max_max, max(pid_max, static_cast<int>(PIDS_PER_CPU_DEFAULT * num_possible_cpus())));
	pid_max_min = max(pid_max_min, static_cast<int>(PIDS_PER_CPU_MIN * num_possible_cpus()));
	pr_info("pid_max: default: %u minimum: %u\n", pid_max, pid_max_min);

	idr_init(&init_pid_ns.idr);

	init_pid_ns.pid_cachep = kmem_cache_create("pid", sizeof(struct pid), __alignof__(struct pid),
						   SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_ACCOUNT,
						   nullptr);
}
