/*
 * Task creation: the task record and its kernel stack, copy_process (a
 * new task made from the running one, sharing or copying each resource as
 * the clone flags say), the creators built on it (kernel_clone, kernel
 * threads, user-mode threads, idle tasks), the release of a task record,
 * and a task's references to address spaces.
 */
#include <asm/pgtable.h>
#include <asm/processor.h>
#include <asm/thread_info.h>
#include <vorix/posix-timers.h>
#include <vorix/fdtable.h>
#include <vorix/file.h>
#include <vorix/fs.h>
#include <vorix/bug.h>
#include <vorix/completion.h>
#include <vorix/cpumask.h>
#include <vorix/errno.h>
#include <vorix/fs_struct.h>
#include <vorix/gfp.h>
#include <vorix/highmem.h>
#include <vorix/init.h>
#include <vorix/kernel.h>
#include <vorix/kstrtox.h>
#include <vorix/kthread.h>
#include <vorix/bitops.h>
#include <vorix/cred.h>
#include <vorix/random.h>
#include <vorix/sched/user.h>
#include <vorix/user_namespace.h>
#include <vorix/math64.h>
#include <vorix/memblock.h>
#include <vorix/mm.h>
#include <vorix/mmap_lock.h>
#include <vorix/mman.h>
#include <vorix/mmzone.h>
#include <vorix/percpu.h>
#include <vorix/pid.h>
#include <vorix/printk.h>
#include <vorix/rculist.h>
#include <vorix/uaccess.h>
#include <uapi/vorix/sched.h>
#include <vorix/rmap.h>
#include <vorix/rwlock.h>
#include <vorix/sched.h>
#include <vorix/sched/cputime.h>
#include <vorix/sched/mm.h>
#include <vorix/sched/signal.h>
#include <vorix/sched/task.h>
#include <vorix/signal.h>
#include <vorix/slab.h>
#include <vorix/spinlock.h>
#include <vorix/string.h>
#include <vorix/sysctl.h>
#include <vorix/timekeeping.h>
#include <vorix/vmstat.h>
#include <vorix/tty.h>
#include <vorix/security.h>


extern "C" {

DEFINE_RWLOCK(tasklist_lock);
int nr_threads;
int max_threads;
unsigned long total_forks;
/* Signal-handler tables; exec makes a shared one private from here. */
constinit struct kmem_cache *sighand_cachep;

} // extern "C"

/* Thread-group leaders made on each CPU (the sum is the process count). */
DEFINE_PER_CPU(unsigned long, process_counts);

namespace {

constinit struct kmem_cache *task_struct_cachep;
constinit struct kmem_cache *signal_cachep;
/* Records of mapped areas. */
constinit struct kmem_cache *vm_area_cachep;

/* Written at the lowest word above thread_info; an overwritten sentinel
 * shows the stack ran over. */
constexpr unsigned long STACK_END_MAGIC = 0x57AC6E9D;

constexpr unsigned int THREAD_SIZE_ORDER = 1;
constexpr gfp_t THREADINFO_GFP = GFP_KERNEL_ACCOUNT | __GFP_ZERO;

/* The largest thread ID a futex word can carry. */
constexpr int FUTEX_TID_MASK = 0x3fffffff;
constexpr int MIN_THREADS = 20;
constexpr int MAX_THREADS = FUTEX_TID_MASK;

void account_kernel_stack(struct task_struct *tsk, int sign)
{
	struct page *page = virt_to_page(tsk->stack);

	mod_node_page_state(page_pgdat(page), NR_KERNEL_STACK_KB, sign * (THREAD_SIZE / 1024));
}

int alloc_thread_stack_node(struct task_struct *tsk, int node)
{
	/* One memory node: every node number means node 0. */
	(void)node;
	struct page *page = alloc_pages(THREADINFO_GFP, THREAD_SIZE_ORDER);

	if (unlikely(!page))
		return -ENOMEM;
	tsk->stack = page_address(page);
	return 0;
}

void thread_stack_free_rcu(struct callback_head *rh)
{
	__free_pages(virt_to_page(rh), THREAD_SIZE_ORDER);
}

void free_thread_stack(struct task_struct *tsk)
{
	/* The stack's first bytes carry the deferred call: a lock-less walker
	 * may still be reading the dead task's stack. */
	auto *rh = static_cast<struct callback_head *>(tsk->stack);

	call_rcu(rh, thread_stack_free_rcu);
	tsk->stack = nullptr;
}

struct task_struct *alloc_task_struct_node(int)
{
	return static_cast<struct task_struct *>(kmem_cache_alloc(task_struct_cachep, GFP_KERNEL));
}

void free_task_struct(struct task_struct *tsk)
{
	kmem_cache_free(task_struct_cachep, tsk);
}

void release_task_stack(struct task_struct *tsk)
{
	if (WARN_ON(READ_ONCE(tsk->__state) != TASK_DEAD))
		return; /* Better to leak the stack than to free it under a running task. */
	free_thread_stack(tsk);
}

void free_signal_struct(struct signal_struct *sig)
{
	/* CALL SITE: taskstats_tgid_free(sig) and the oom_mm reference once task
	 * statistics and the OOM killer exist. */
	kmem_cache_free(signal_cachep, sig);
}

void put_signal_struct(struct signal_struct *sig)
{
	if (refcount_dec_and_test(&sig->sigcnt))
		free_signal_struct(sig);
}

void sighand_ctor(void *data)
{
	auto *sighand = static_cast<struct sighand_struct *>(data);

	spin_lock_init(&sighand->siglock);
	init_waitqueue_head(&sighand->signalfd_wqh);
}

void set_max_threads(unsigned int max_threads_suggested)
{
	u64 threads;
	unsigned long nr_pages = totalram_pages();

	/* The pages' bytes would not fit in 64 bits: the limit decides. */
	if (fls64(nr_pages) + fls64(PAGE_SIZE) > 64)
		threads = MAX_THREADS;
	else
		threads = div64_u64(static_cast<u64>(nr_pages) * static_cast<u64>(PAGE_SIZE),
				    static_cast<u64>(THREAD_SIZE) * 8UL);

	if (threads > max_threads_suggested)
		threads = max_threads_suggested;

	max_threads = static_cast<int>(clamp<u64>(threads, MIN_THREADS, MAX_THREADS));
}

struct task_struct *dup_task_struct(struct task_struct *orig, int node)
{
	struct task_struct *tsk;
	int err;

	if (node == NUMA_NO_NODE)
		node = tsk_fork_get_node(orig);
	tsk = alloc_task_struct_node(node);
	if (!tsk)
		return nullptr;

	err = arch_dup_task_struct(tsk, orig);
	if (err)
		goto free_tsk;

	err = alloc_thread_stack_node(tsk, node);
	if (err)
		goto free_tsk;
	account_kernel_stack(tsk, 1);

	/* The creator's thread_info, pointed at the new task. */
	*task_thread_info(tsk) = *task_thread_info(orig);
	task_thread_info(tsk)->task = tsk;
	clear_tsk_thread_flag(tsk, TIF_NEED_RESCHED);
	set_task_stack_end_magic(tsk);
	/* CALL SITE: the new task's stack canary, a random 32-bit value, once
	 * the stack protector is built. */
	/* The creator's own CPU mask, and the mask its user asked for, are the
	 * creator's: sched_fork gives the child copies. Until then nothing of
	 * the creator's may be freed with the child. */
	if (orig->cpus_ptr == &orig->cpus_mask)
		tsk->cpus_ptr = &tsk->cpus_mask;
	tsk->user_cpus_ptr = nullptr;

	/* One reference for the reaped state, one for the scheduler. */
	refcount_set(&tsk->rcu_users, 2);
	/* One for the creator, dropped by the scheduler after the task's last
	 * switch, once rcu_users has gone. */
	refcount_set(&tsk->usage, 1);
	tsk->wake_q.next = nullptr;
	tsk->worker_private = nullptr;
	/* The creator's local high-memory mappings are its own. */
	tsk->kmap_ctrl.idx = 0;
	return tsk;

free_tsk:
	free_task_struct(tsk);
	return nullptr;
}

/*
 * A task's address space at creation. Kernel threads have none (they run
 * on whatever address space the CPU last had); CLONE_VM shares the
 * creator's.
 */
struct mm_struct *dup_mm(struct task_struct *tsk, struct mm_struct *oldmm);

int copy_mm(unsigned long clone_flags, struct task_struct *tsk)
{
	struct mm_struct *oldmm = current->mm;

	tsk->min_flt = tsk->maj_flt = 0;
	tsk->nvcsw = tsk->nivcsw = 0;
	tsk->utime = tsk->stime = tsk->gtime = 0;
	prev_cputime_init(&tsk->prev_cputime);
	tsk->mm = nullptr;
	tsk->active_mm = nullptr;

	if (!oldmm)
		return 0;

	if (clone_flags & CLONE_VM) {
		mmget(oldmm);
		tsk->mm = oldmm;
		tsk->active_mm = oldmm;
		return 0;
	}
	struct mm_struct *mm = dup_mm(tsk, oldmm);

	if (!mm)
		return -ENOMEM;
	tsk->mm = mm;
	tsk->active_mm = mm;
	return 0;
}

/* The child shares the creator's root, current directory and umask, or
 * gets its own copy of them. A context whose owner is replacing its
 * program cannot gain users: the new program may drop the sharing. */
static int copy_fs(unsigned long clone_flags, struct task_struct *tsk)
{
	struct fs_struct *fs = current->fs;

	if (clone_flags & CLONE_FS) {
		spin_lock(&fs->lock);
		if (fs->in_exec) {
			spin_unlock(&fs->lock);
			return -EAGAIN;
		}
		fs->users++;
		spin_unlock(&fs->lock);
		return 0;
	}
	tsk->fs = copy_fs_struct(fs);
	if (!tsk->fs)
		return -ENOMEM;
	return 0;
}

/* The child shares the parent's descriptor table with CLONE_FILES and
 * gets a private copy otherwise; a kernel worker that asked for none has
 * none. */
int copy_files(unsigned long clone_flags, struct task_struct *tsk, int no_files)
{
	struct files_struct *oldf = current->files, *newf;

	if (!oldf || no_files) {
		tsk->files = nullptr;
		return 0;
	}
	if (clone_flags & CLONE_FILES) {
		atomic_inc(&oldf->count);
		return 0;
	}
	newf = dup_fd(oldf, nullptr);
	if (IS_ERR(newf))
		return static_cast<int>(PTR_ERR(newf));
	tsk->files = newf;
	return 0;
}

int copy_sighand(unsigned long clone_flags, struct task_struct *tsk)
{
	struct sighand_struct *sig;

	if (clone_flags & CLONE_SIGHAND) {
		refcount_inc(&current->sighand->count);
		return 0;
	}
	sig = static_cast<struct sighand_struct *>(kmem_cache_alloc(sighand_cachep, GFP_KERNEL));
	if (!sig)
		return -ENOMEM;
	RCU_INIT_POINTER(tsk->sighand, sig);
	refcount_set(&sig->count, 1);
	spin_lock_irq(&current->sighand->siglock);
	memcpy(sig->action, current->sighand->action, sizeof(sig->action));
	spin_unlock_irq(&current->sighand->siglock);

	/* Handlers that are not ignored go back to the default. */
	if (clone_flags & CLONE_CLEAR_SIGHAND)
		flush_signal_handlers(tsk, 0);
	return 0;
}

int copy_signal(unsigned long clone_flags, struct task_struct *tsk)
{
	struct signal_struct *sig;

	if (clone_flags & CLONE_THREAD)
		return 0;

	sig = static_cast<struct signal_struct *>(kmem_cache_zalloc(signal_cachep, GFP_KERNEL));
	tsk->signal = sig;
	if (!sig)
		return -ENOMEM;

	sig->nr_threads = 1;
	sig->quick_threads = 1;
	atomic_set(&sig->live, 1);
	refcount_set(&sig->sigcnt, 1);

	/* list_add(thread_node, thread_head) without INIT_LIST_HEAD() */
	sig->thread_head.next = &tsk->thread_node;
	sig->thread_head.prev = &tsk->thread_node;
	tsk->thread_node.next = &sig->thread_head;
	tsk->thread_node.prev = &sig->thread_head;

	init_waitqueue_head(&sig->wait_chldexit);
	seqlock_init(&sig->stats_lock);
	prev_cputime_init(&sig->prev_cputime);
	sig->curr_target = tsk;
	init_sigpending(&sig->shared_pending);
	INIT_HLIST_HEAD(&sig->multiprocess);
	INIT_LIST_HEAD(&sig->posix_timers);
	/* CALL SITE: the interval timer and the OOM scores once interval
	 * timers and the OOM killer exist. */
	mutex_init(&sig->cred_guard_mutex);
	init_rwsem(&sig->exec_update_lock);

	task_lock(current->group_leader);
	memcpy(sig->rlim, current->signal->rlim, sizeof(sig->rlim));
	task_unlock(current->group_leader);
	/* A finite CPU limit is watched from the start. */
	posix_cputimers_group_init(&sig->posix_cputimers, sig->rlim[RLIMIT_CPU].rlim_cur);
	return 0;
}

/* Failure of the first process of a namespace, or of any process: the
 * record is not reachable yet. */
void delayed_free_task(struct callback_head *rhp)
{
	free_task(container_of(rhp, struct task_struct, rcu));
}

void init_task_pid_links(struct task_struct *task)
{
	for (int type = PIDTYPE_PID; type < PIDTYPE_MAX; ++type)
		INIT_HLIST_NODE(&task->pid_links[type]);
}

void init_task_pid(struct task_struct *task, enum pid_type type, struct pid *pid)
{
	if (type == PIDTYPE_PID)
		task->thread_pid = pid;
	else
		task->signal->pids[type] = pid;
}

/*
 * The vfork creator's sleep until the child releases the address space.
 * Killed, it takes the completion back from the child under the child's
 * task lock, so that the child never signals the creator's dead stack.
 * True when it was killed.
 */
bool wait_for_vfork_done(struct task_struct *child, struct completion *vfork)
{
	/* CALL SITE: cgroup_enter_frozen() and a freezable sleep once control
	 * groups and the freezer exist. */
	bool killed = wait_for_completion_killable(vfork) != 0;
	/* CALL SITE: cgroup_leave_frozen(false) once control groups exist. */

	if (killed) {
		task_lock(child);
		child->vfork_done = nullptr;
		task_unlock(child);
	}
	put_task_struct(child);
	return killed;
}

/* The first task of its namespace. */
bool is_child_reaper(struct pid *pid)
{
	return pid->numbers[pid->level].nr == 1;
}

/* An idle task never attaches: every one of its pids is init_struct_pid. */
void init_idle_pids(struct task_struct *idle)
{
	for (int type = PIDTYPE_PID; type < PIDTYPE_MAX; ++type) {
		INIT_HLIST_NODE(&idle->pid_links[type]);
		init_task_pid(idle, static_cast<enum pid_type>(type), &init_struct_pid);
	}
}

/* The body an idle task is created with; it never runs it. */
int idle_dummy(void *)
{
	return 0;
}

/* Namespaces this kernel cannot make yet. A task asking for one would
 * otherwise stay in the shared one while believing itself apart (its
 * mounts, host name or power-off landing on everybody), so the request
 * is refused. */
constexpr u64 CLONE_NEWNS_UNBUILT =
	CLONE_NEWNS | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWNET | CLONE_NEWPID | CLONE_NEWCGROUP | CLONE_NEWTIME;

int copy_process_checks(u64 clone_flags)
{
	/* CALL SITE: copy_namespaces takes these once namespace sets exist. */
	if (clone_flags & CLONE_NEWNS_UNBUILT)
		return -EINVAL;
	/* A new mount namespace, or a new user namespace, cannot share the
	 * file-system context they would change. */
	if ((clone_flags & (CLONE_NEWNS | CLONE_FS)) == (CLONE_NEWNS | CLONE_FS))
		return -EINVAL;
	if ((clone_flags & (CLONE_NEWUSER | CLONE_FS)) == (CLONE_NEWUSER | CLONE_FS))
		return -EINVAL;
	/* Threads share signal handlers; shared handlers need a shared
	 * address space. */
	if ((clone_flags & CLONE_THREAD) && !(clone_flags & CLONE_SIGHAND))
		return -EINVAL;
	if ((clone_flags & CLONE_SIGHAND) && !(clone_flags & CLONE_VM))
		return -EINVAL;
	/* A namespace's init has no parent to share. */
	if ((clone_flags & CLONE_PARENT) && (current->signal->flags & SIGNAL_UNKILLABLE))
		return -EINVAL;
	/* A thread stays in its group's namespaces. */
	if ((clone_flags & CLONE_THREAD) && (clone_flags & (CLONE_NEWUSER | CLONE_NEWPID)))
		return -EINVAL;
	/* CALL SITE: with CLONE_THREAD, -EINVAL when the active PID namespace is
	 * not nsproxy->pid_ns_for_children, once namespace sets exist. */
	if (clone_flags & CLONE_PIDFD) {
		/* The file descriptor is the process's, not a thread's. */
		if (clone_flags & (CLONE_DETACHED | CLONE_THREAD))
			return -EINVAL;
	}
	return 0;
}

} // namespace

extern "C" void set_task_stack_end_magic(struct task_struct *tsk)
{
	unsigned long *stackend = reinterpret_cast<unsigned long *>(task_thread_info(tsk) + 1);

	*stackend = STACK_END_MAGIC;
}

extern "C" void exit_task_stack_account(struct task_struct *tsk)
{
	account_kernel_stack(tsk, -1);
}

extern "C" void __cleanup_sighand(struct sighand_struct *sighand)
{
	if (refcount_dec_and_test(&sighand->count)) {
		/* CALL SITE: signalfd_cleanup(sighand) once signal descriptors exist. */
		/* sighand_cachep is type-safe under RCU: a lock-less reader of a
		 * freed record still finds a valid siglock. */
		kmem_cache_free(sighand_cachep, sighand);
	}
}

extern "C" void free_task(struct task_struct *tsk)
{
	release_task_stack(tsk);
	release_user_cpus_ptr(tsk);
	/* CALL SITE: the seccomp filter check once seccomp exists. */
	if (tsk->flags & PF_KTHREAD)
		free_kthread_struct(tsk);
	free_task_struct(tsk);
}

extern "C" void __put_task_struct(struct task_struct *tsk)
{
	WARN_ON(!tsk->exit_state);
	WARN_ON(refcount_read(&tsk->usage));
	WARN_ON(tsk == current);

	/* CALL SITE: io_uring_free, cgroup_free and the delay-accounting
	 * record once those subsystems exist. */
	security_task_free(tsk);
	exit_creds(tsk);
	put_signal_struct(tsk->signal);
	free_task(tsk);
}

extern "C" void __put_task_struct_rcu_cb(struct callback_head *rhp)
{
	__put_task_struct(container_of(rhp, struct task_struct, rcu));
}

extern "C" int nr_processes(void)
{
	int cpu;
	int total = 0;

	for_each_possible_cpu(cpu)
		total += static_cast<int>(per_cpu(process_counts, cpu));
	return total;
}

extern "C" void __init fork_init(void)
{
	task_struct_cachep = kmem_cache_create_usercopy(
		"task_struct", sizeof(struct task_struct), 64, SLAB_PANIC | SLAB_ACCOUNT,
		__builtin_offsetof(struct task_struct, thread), sizeof(struct thread_struct), nullptr);

	set_max_threads(MAX_THREADS);

	/* The first task's process and pending-signal limits, and the initial
	 * user namespace's count limits, follow the thread limit. */
	init_task.signal->rlim[RLIMIT_NPROC].rlim_cur = static_cast<u32>(max_threads / 2);
	init_task.signal->rlim[RLIMIT_NPROC].rlim_max = static_cast<u32>(max_threads / 2);
	init_task.signal->rlim[RLIMIT_SIGPENDING] = init_task.signal->rlim[RLIMIT_NPROC];
	for (long &max : init_user_ns.ucount_max)
		max = max_threads / 2;
	set_userns_rlimit_max(&init_user_ns, UCOUNT_RLIMIT_NPROC, RLIM_INFINITY);
	set_userns_rlimit_max(&init_user_ns, UCOUNT_RLIMIT_MSGQUEUE, RLIM_INFINITY);
	set_userns_rlimit_max(&init_user_ns, UCOUNT_RLIMIT_SIGPENDING, RLIM_INFINITY);
	set_userns_rlimit_max(&init_user_ns, UCOUNT_RLIMIT_MEMLOCK, RLIM_INFINITY);
}

extern "C" void __init proc_caches_init(void)
{
	sighand_cachep = kmem_cache_create("sighand_cache", sizeof(struct sighand_struct), 0,
					   SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_TYPESAFE_BY_RCU |
						   SLAB_ACCOUNT,
					   sighand_ctor);
	signal_cachep = kmem_cache_create("signal_cache", sizeof(struct signal_struct), 0,
					  SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_ACCOUNT, nullptr);
	files_cache_init();
	/* CALL SITE: nsproxy_cache_init() once namespace sets exist. */
	fs_cachep = kmem_cache_create("fs_cache", sizeof(struct fs_struct), 0,
				      SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_ACCOUNT, nullptr);
	vm_area_cachep = kmem_cache_create("vm_area_struct", sizeof(struct vm_area_struct), 0,
					   SLAB_PANIC | SLAB_ACCOUNT, nullptr);
	mmap_init();
}

/* /proc/sys/kernel/threads-max: 1 to FUTEX_TID_MASK; a write replaces the
 * limit as given. */
extern "C" int sysctl_max_threads(const struct ctl_table *table, int write, void *buffer,
				  size_t *lenp, loff_t *ppos)
{
	struct ctl_table t;
	int ret;
	int threads = max_threads;
	int min = 1;
	int max = MAX_THREADS;

	t = *table;
	t.data = &threads;
	t.extra1 = &min;
	t.extra2 = &max;

	ret = proc_dointvec_minmax(&t, write, buffer, lenp, ppos);
	if (ret || !write)
		return ret;

	max_threads = threads;
	return 0;
}

/* A task nobody can reach yet: its job-control word starts clear without
 * the siglock that guards it once the task is published. */
static void clear_jobctl_unpublished(struct task_struct *p) NO_THREAD_SAFETY_ANALYSIS
{
	p->jobctl = 0;
}

extern "C" struct task_struct *copy_process(struct pid *pid, int trace, int node,
					    struct kernel_clone_args *args)
{
	int retval;
	struct task_struct *p;
	const u64 clone_flags = args->flags;
	struct multiprocess_signals delayed;

	retval = copy_process_checks(clone_flags);
	if (retval)
		return static_cast<struct task_struct *>(ERR_PTR(retval));

	/*
	 * Group-wide signals sent while the task is being made are collected
	 * in `delayed`, so that the child does not miss them; any other
	 * pending signal makes the creator handle it first and retry.
	 */
	sigemptyset(&delayed.signal);
	INIT_HLIST_NODE(&delayed.node);

	spin_lock_irq(&current->sighand->siglock);
	if (!(clone_flags & CLONE_THREAD))
		hlist_add_head(&delayed.node, &current->signal->multiprocess);
	recalc_sigpending();
	spin_unlock_irq(&current->sighand->siglock);
	retval = -ERESTARTNOINTR;
	if (task_sigpending(current))
		goto fork_out;

	retval = -ENOMEM;
	p = dup_task_struct(current, node);
	if (!p)
		goto fork_out;

	p->flags &= ~PF_KTHREAD;
	if (args->kthread)
		p->flags |= PF_KTHREAD;
	if (args->user_worker) {
		/* Only SIGKILL and SIGSTOP reach a user worker. */
		siginitsetinv(&p->blocked, sigmask(SIGKILL) | sigmask(SIGSTOP));
		p->flags |= PF_USER_WORKER;
	}
	if (args->io_thread)
		p->flags |= PF_IO_WORKER;

	if (args->name)
		strscpy_pad(p->comm, args->name, sizeof(p->comm));

	p->set_child_tid = (clone_flags & CLONE_CHILD_SETTID) ? args->child_tid : nullptr;
	p->clear_child_tid = (clone_flags & CLONE_CHILD_CLEARTID) ? args->child_tid : nullptr;

	/* CALL SITE: rt_mutex_init_task(p) (pi_lock, pi_waiters, pi_top_task,
	 * pi_blocked_on) is the scheduler's part of sched_fork here. */

	retval = copy_creds(p, static_cast<unsigned long>(clone_flags));
	if (retval < 0)
		goto bad_fork_free;

	retval = -EAGAIN;
	if (is_rlimit_overlimit(task_ucounts(p), UCOUNT_RLIMIT_NPROC, rlimit(RLIMIT_NPROC))) {
		if (p->real_cred->user != &root_user && !capable(CAP_SYS_RESOURCE) &&
		    !capable(CAP_SYS_ADMIN))
			goto bad_fork_cleanup_count;
	}
	current->flags &= ~PF_NPROC_EXCEEDED;

	retval = -EAGAIN;
	/* Read without the lock: concurrent forks may pass together; the
	 * limit only stops runaway forking. */
	if (READ_ONCE(nr_threads) >= max_threads)
		goto bad_fork_cleanup_count;

	/* CALL SITE: delayacct_tsk_init(p) once delay accounting exists. */

	p->flags &= ~(PF_SUPERPRIV | PF_WQ_WORKER | PF_IDLE | PF_NO_SETAFFINITY);
	p->flags |= PF_FORKNOEXEC;
	/* A new task starts with the dirty throttle's smallest allowance. */
	p->nr_dirtied = 0;
	p->nr_dirtied_pause = 128 >> (PAGE_SHIFT - 10);
	p->dirty_paused_when = 0;
	INIT_LIST_HEAD(&p->children);
	INIT_LIST_HEAD(&p->sibling);
	rcu_copy_process(p);
	p->vfork_done = nullptr;
	spin_lock_init(&p->alloc_lock);
	init_sigpending(&p->pending);
	p->default_timer_slack_ns = current->timer_slack_ns;
	posix_cputimers_init(&p->posix_cputimers);
	/* CALL SITE: the I/O accounting and cgroup_fork once control groups
	 * exist. */

	if (args->kthread) {
		if (!set_kthread_struct(p))
			goto bad_fork_cleanup_delayacct;
	}

	retval = sched_fork(static_cast<unsigned long>(clone_flags), p);
	if (retval)
		goto bad_fork_cleanup_delayacct;

	/* CALL SITE: perf_event_init_task and copy_semundo once performance
	 * events and System V IPC exist. */
	retval = security_task_alloc(p, static_cast<unsigned long>(clone_flags));
	if (retval)
		goto bad_fork_cleanup_delayacct;
	retval = copy_files(static_cast<unsigned long>(clone_flags), p, args->no_files);
	if (retval)
		goto bad_fork_cleanup_security;

	retval = copy_fs(static_cast<unsigned long>(clone_flags), p);
	if (retval)
		goto bad_fork_cleanup_files;
	retval = copy_sighand(static_cast<unsigned long>(clone_flags), p);
	if (retval)
		goto bad_fork_cleanup_fs;
	retval = copy_signal(static_cast<unsigned long>(clone_flags), p);
	if (retval)
		goto bad_fork_cleanup_sighand;
	retval = copy_mm(static_cast<unsigned long>(clone_flags), p);
	if (retval)
		goto bad_fork_cleanup_signal;
	/* CALL SITE: copy_namespaces and copy_io once namespace sets and I/O
	 * contexts exist. */
	retval = copy_thread(p, args);
	if (retval)
		goto bad_fork_cleanup_mm;

	if (pid != &init_struct_pid) {
		/* CALL SITE: p->nsproxy->pid_ns_for_children once namespace sets
		 * exist; every task is in the initial namespace until then. */
		pid = alloc_pid(&init_pid_ns, args->set_tid, args->set_tid_size);
		if (IS_ERR(pid)) {
			retval = static_cast<int>(PTR_ERR(pid));
			goto bad_fork_cleanup_thread;
		}
	}

	/* CALL SITE: CLONE_PIDFD (__pidfd_prepare and the store at args->pidfd)
	 * once process file descriptors exist. */

	/* CALL SITE: the futex state once futexes exist. */
	/* A task sharing the address space must not run its signal handlers on
	 * the creator's alternate stack; vfork's creator sleeps meanwhile, so
	 * its child may keep it. */
	if ((clone_flags & (CLONE_VM | CLONE_VFORK)) == CLONE_VM) {
		p->sas_ss_sp = 0;
		p->sas_ss_size = 0;
		p->sas_ss_flags = SS_DISABLE;
	}
	clear_tsk_thread_flag(p, TIF_SYSCALL_TRACE);

	p->pid = pid_nr(pid);
	if (clone_flags & CLONE_THREAD) {
		p->group_leader = current->group_leader;
		p->tgid = current->tgid;
	} else {
		p->group_leader = p;
		p->tgid = p->pid;
	}

	p->pdeath_signal = 0;
	INIT_LIST_HEAD(&p->thread_group);
	p->task_works = nullptr;

	/* CALL SITE: cgroup_can_fork(p, args) once control groups exist. */
	sched_cgroup_fork(p, args);

	/* The start time as late as possible, just before the task becomes
	 * visible. */
	p->start_time = ktime_get_ns();
	p->start_boottime = ktime_get_boottime_ns();

	write_lock_irq(&tasklist_lock);

	if (clone_flags & (CLONE_PARENT | CLONE_THREAD)) {
		p->real_parent = current->real_parent;
		p->parent_exec_id = current->parent_exec_id;
		if (clone_flags & CLONE_THREAD)
			p->exit_signal = -1;
		else
			p->exit_signal = current->group_leader->exit_signal;
	} else {
		p->real_parent = current;
		p->parent_exec_id = current->self_exec_id;
		p->exit_signal = args->exit_signal;
	}

	spin_lock(&current->sighand->siglock);

	/* CALL SITE: rseq_fork(p, clone_flags) once restartable sequences exist. */

	/* The namespace is going away: no new tasks in it. */
	if (unlikely(!(ns_of_pid(pid)->pid_allocated & PIDNS_ADDING))) {
		retval = -ENOMEM;
		goto bad_fork_cancel_cgroup;
	}

	/* A fatal signal arrived while the task was being made. */
	if (fatal_signal_pending(current)) {
		retval = -EINTR;
		goto bad_fork_cancel_cgroup;
	}

	/* From here on nothing fails. */
	/* CALL SITE: copy_seccomp(p) once seccomp exists. */

	init_task_pid_links(p);
	if (likely(p->pid)) {
		INIT_LIST_HEAD(&p->ptrace_entry);
		INIT_LIST_HEAD(&p->ptraced);
		clear_jobctl_unpublished(p);
		p->ptrace = 0;
		p->parent = p->real_parent;
		/* CALL SITE: ptrace_init_task(p, trace) once tracing exists. */
		(void)trace;

		init_task_pid(p, PIDTYPE_PID, pid);
		if (thread_group_leader(p)) {
			init_task_pid(p, PIDTYPE_TGID, pid);
			init_task_pid(p, PIDTYPE_PGID, task_pgrp(current));
			init_task_pid(p, PIDTYPE_SID, task_session(current));

			if (is_child_reaper(pid)) {
				ns_of_pid(pid)->child_reaper = p;
				p->signal->flags |= SIGNAL_UNKILLABLE;
			}
			/* The group-wide signals sent during the fork. */
			p->signal->shared_pending.signal = delayed.signal;
			/* The child shares its parent's controlling terminal. */
			p->signal->tty = tty_kref_get(current->signal->tty);
			p->signal->has_child_subreaper = p->real_parent->signal->has_child_subreaper ||
							 p->real_parent->signal->is_child_subreaper;
			list_add_tail(&p->sibling, &p->real_parent->children);
			list_add_tail_rcu(&p->tasks, &init_task.tasks);
			attach_pid(p, PIDTYPE_TGID);
			attach_pid(p, PIDTYPE_PGID);
			attach_pid(p, PIDTYPE_SID);
			__this_cpu_inc(process_counts);
		} else {
			current->signal->nr_threads++;
			current->signal->quick_threads++;
			atomic_inc(&current->signal->live);
			refcount_inc(&current->signal->sigcnt);
			/* A thread shares current's handlers, and so its lock. */
			lockdep_assert_held(&p->sighand->siglock);
			task_join_group_stop(p);
			list_add_tail_rcu(&p->thread_group, &p->group_leader->thread_group);
			list_add_tail_rcu(&p->thread_node, &p->signal->thread_head);
		}
		attach_pid(p, PIDTYPE_PID);
		nr_threads++;
	}
	total_forks++;
	/* CALL SITE: copy the syscall-trace-event bit once system-call tracing
	 * exists. */
	hlist_del_init(&delayed.node);
	spin_unlock(&current->sighand->siglock);
	write_unlock_irq(&tasklist_lock);

	sched_post_fork(p);
	/* CALL SITE: cgroup_post_fork, perf_event_fork, the task_newtask event
	 * and uprobe_copy_process once those subsystems exist. */

	/* A second process on the same address space: the OOM killer must
	 * treat them together. */
	if (p->mm && (clone_flags & (CLONE_VM | CLONE_THREAD | CLONE_VFORK)) == CLONE_VM) {
		set_bit(MMF_MULTIPROCESS, &p->mm->flags);
		/* CALL SITE: copy oom_score_adj and oom_score_adj_min under
		 * oom_adj_mutex once the OOM killer keeps them. */
	}
	return p;

bad_fork_cancel_cgroup:
	spin_unlock(&current->sighand->siglock);
	write_unlock_irq(&tasklist_lock);
	/* CALL SITE: cgroup_cancel_fork(p, args) once control groups exist. */
	if (pid != &init_struct_pid)
		free_pid(pid);
bad_fork_cleanup_thread:
	exit_thread(p);
bad_fork_cleanup_mm:
	if (p->mm) {
		/* The space must not name a task that never lived as its owner. */
		if (p->mm->owner == p)
			WRITE_ONCE(p->mm->owner, nullptr);
		mmput(p->mm);
	}
bad_fork_cleanup_signal:
	if (!(clone_flags & CLONE_THREAD))
		free_signal_struct(p->signal);
bad_fork_cleanup_sighand:
	__cleanup_sighand(p->sighand);
bad_fork_cleanup_fs:
	exit_fs(p);
bad_fork_cleanup_files:
	exit_files(p);
bad_fork_cleanup_security:
	security_task_free(p);
bad_fork_cleanup_delayacct:
	/* CALL SITE: the delay-accounting record once delay accounting exists. */
bad_fork_cleanup_count:
	dec_rlimit_ucounts(task_ucounts(p), UCOUNT_RLIMIT_NPROC, 1);
	exit_creds(p);
bad_fork_free:
	WRITE_ONCE(p->__state, TASK_DEAD);
	exit_task_stack_account(p);
	call_rcu(&p->rcu, delayed_free_task);
fork_out:
	spin_lock_irq(&current->sighand->siglock);
	hlist_del_init(&delayed.node);
	spin_unlock_irq(&current->sighand->siglock);
	return static_cast<struct task_struct *>(ERR_PTR(retval));
}

extern "C" struct task_struct *fork_idle(int cpu)
{
	struct task_struct *task;
	struct kernel_clone_args args = {};

	args.flags = CLONE_VM;
	args.kthread = 1;
	args.idle = 1;
	args.fn = idle_dummy;

	task = copy_process(&init_struct_pid, 0, NUMA_NO_NODE, &args);
	if (!IS_ERR(task)) {
		init_idle_pids(task);
		init_idle(task, cpu);
	}
	return task;
}

extern "C" pid_t kernel_clone(struct kernel_clone_args *args)
{
	u64 clone_flags = args->flags;
	struct task_struct *p;
	struct pid *pid;
	pid_t nr;

	/* The legacy clone passes one address for both; they cannot both be
	 * written. */
	if ((clone_flags & CLONE_PIDFD) && (clone_flags & CLONE_PARENT_SETTID) &&
	    args->parent_tid == args->pidfd)
		return -EINVAL;

	/* CALL SITE: choose the tracing event (PTRACE_EVENT_VFORK, CLONE or FORK)
	 * from current->ptrace once tracing exists. */
	p = copy_process(nullptr, 0, NUMA_NO_NODE, args);
	/* The time of the fork. */
	add_device_randomness(nullptr, 0);
	if (IS_ERR(p))
		return static_cast<pid_t>(PTR_ERR(p));

	/* CALL SITE: trace_sched_process_fork(current, p) once trace events exist. */

	pid = get_task_pid(p, PIDTYPE_PID);
	nr = pid_vnr(pid);

	/* A failed store leaves the creation standing: the number is also the
	 * call's result. */
	if (clone_flags & CLONE_PARENT_SETTID)
		(void)put_user(nr, args->parent_tid);

	struct completion vfork;
	if (clone_flags & CLONE_VFORK) {
		p->vfork_done = &vfork;
		init_completion(&vfork);
		get_task_struct(p);
	}

	wake_up_new_task(p);

	/* CALL SITE: ptrace_event_pid for the creation event, and for
	 * PTRACE_EVENT_VFORK_DONE after an unkilled vfork wait, once tracing
	 * exists. */
	if (clone_flags & CLONE_VFORK)
		wait_for_vfork_done(p, &vfork);

	put_pid(pid);
	return nr;
}

/* Gives the caller a descriptor table of its own, for exec and core
 * dumps; a private table is kept. */
extern "C" int unshare_files(void)
{
	struct task_struct *task = current;
	struct files_struct *old = task->files, *copy;

	if (atomic_read(&old->count) == 1)
		return 0;
	copy = dup_fd(old, nullptr);
	if (IS_ERR(copy))
		return static_cast<int>(PTR_ERR(copy));
	task_lock(task);
	task->files = copy;
	task_unlock(task);
	put_files_struct(old);
	return 0;
}

/* fork: a copy of the caller that reports to it with SIGCHLD. */
extern "C" long sys_fork(void)
{
	struct kernel_clone_args args = {};

	args.exit_signal = SIGCHLD;
	return kernel_clone(&args);
}

/* The legacy clone: the exit signal rides in the flags' low byte, and one
 * address serves as both parent TID word and descriptor word. */
extern "C" long sys_clone(unsigned long clone_flags, unsigned long newsp, int __user *parent_tidptr,
			  unsigned long tls, int __user *child_tidptr)
{
	struct kernel_clone_args args = {};

	args.flags = clone_flags & ~CSIGNAL;
	args.pidfd = parent_tidptr;
	args.child_tid = child_tidptr;
	args.parent_tid = parent_tidptr;
	args.exit_signal = static_cast<int>(clone_flags & CSIGNAL);
	args.stack = newsp;
	args.tls = tls;
	return kernel_clone(&args);
}

namespace {

constexpr size_t MAX_PID_NS_LEVEL = 32;

template <typename T> T __user *user_word(u64 addr)
{
	return reinterpret_cast<T __user *>(static_cast<uintptr_t>(addr));
}

int copy_clone_args_from_user(struct kernel_clone_args *kargs, struct clone_args __user *uargs, size_t usize)
{
	struct clone_args args = {};
	pid_t *kset_tid = kargs->set_tid;

	if (unlikely(usize > PAGE_SIZE))
		return -E2BIG;
	if (unlikely(usize < CLONE_ARGS_SIZE_VER0))
		return -EINVAL;
	/* A newer record's extra fields must be unused. */
	if (usize > sizeof(args)) {
		int ret = check_zeroed_user(reinterpret_cast<const u8 __user *>(uargs) + sizeof(args),
					    usize - sizeof(args));
		if (ret < 0)
			return ret;
		if (!ret)
			return -E2BIG;
	}
	if (copy_from_user(&args, uargs, min(usize, sizeof(args))))
		return -EFAULT;

	if (unlikely(args.set_tid_size > MAX_PID_NS_LEVEL))
		return -EINVAL;
	if (unlikely(!args.set_tid && args.set_tid_size > 0))
		return -EINVAL;
	if (unlikely(args.set_tid && args.set_tid_size == 0))
		return -EINVAL;
	/* Only the low byte can name a signal, and no more than the last. */
	if (unlikely((args.exit_signal & ~static_cast<u64>(CSIGNAL)) || args.exit_signal > _NSIG))
		return -EINVAL;
	if ((args.flags & CLONE_INTO_CGROUP) && (args.cgroup > INT_MAX || usize < CLONE_ARGS_SIZE_VER2))
		return -EINVAL;

	*kargs = {};
	kargs->flags = args.flags;
	kargs->pidfd = user_word<int>(args.pidfd);
	kargs->child_tid = user_word<int>(args.child_tid);
	kargs->parent_tid = user_word<int>(args.parent_tid);
	kargs->exit_signal = static_cast<int>(args.exit_signal);
	kargs->stack = static_cast<unsigned long>(args.stack);
	kargs->stack_size = static_cast<unsigned long>(args.stack_size);
	kargs->tls = static_cast<unsigned long>(args.tls);
	kargs->set_tid_size = static_cast<size_t>(args.set_tid_size);
	kargs->cgroup = static_cast<int>(args.cgroup);
	if (args.set_tid) {
		if (copy_from_user(kset_tid, user_word<pid_t>(args.set_tid), kargs->set_tid_size * sizeof(pid_t)))
			return -EFAULT;
		kargs->set_tid = kset_tid;
	}
	return 0;
}

bool clone3_stack_valid(struct kernel_clone_args *kargs)
{
	if (kargs->stack == 0)
		return kargs->stack_size == 0;
	if (kargs->stack_size == 0 || kargs->stack_size > TASK_SIZE)
		return false;
	if (kargs->stack > TASK_SIZE - kargs->stack_size)
		return false;
	/* The stack grows down from the end of the range. */
	kargs->stack += kargs->stack_size;
	return true;
}

bool clone3_args_valid(struct kernel_clone_args *kargs)
{
	/* Only clone3's own bits may lie above the legacy 32. */
	if (kargs->flags & ~(0xffffffffull | CLONE_CLEAR_SIGHAND | CLONE_INTO_CGROUP))
		return false;
	/* The legacy exit-signal byte and the detach bit mean nothing here. */
	if (kargs->flags & (CLONE_DETACHED | (CSIGNAL & ~CLONE_NEWTIME)))
		return false;
	if ((kargs->flags & (CLONE_SIGHAND | CLONE_CLEAR_SIGHAND)) == (CLONE_SIGHAND | CLONE_CLEAR_SIGHAND))
		return false;
	if ((kargs->flags & (CLONE_THREAD | CLONE_PARENT)) && kargs->exit_signal)
		return false;
	return clone3_stack_valid(kargs);
}

} // namespace

/* clone3: the extensible record form of clone. */
extern "C" long sys_clone3(struct clone_args __user *uargs, size_t size)
{
	struct kernel_clone_args kargs;
	pid_t set_tid[MAX_PID_NS_LEVEL];
	int err;

	kargs.set_tid = set_tid;
	err = copy_clone_args_from_user(&kargs, uargs, size);
	if (err)
		return err;
	if (!clone3_args_valid(&kargs))
		return -EINVAL;
	return kernel_clone(&kargs);
}

namespace {

/* The flags unshare accepts, and those it refuses while a shared
 * resource cannot be left. */
int check_unshare_flags(unsigned long unshare_flags)
{
	if (unshare_flags & ~(CLONE_THREAD | CLONE_FS | CLONE_NEWNS | CLONE_SIGHAND | CLONE_VM | CLONE_FILES |
			      CLONE_SYSVSEM | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWNET | CLONE_NEWUSER |
			      CLONE_NEWPID | CLONE_NEWCGROUP | CLONE_NEWTIME))
		return -EINVAL;
	/* CALL SITE: unshare_nsproxy_namespaces takes these once namespace
	 * sets exist. */
	if (unshare_flags & CLONE_NEWNS_UNBUILT)
		return -EINVAL;
	/* Threads, handlers and the address space can only be "unshared"
	 * when nothing shares them. */
	if (unshare_flags & (CLONE_THREAD | CLONE_SIGHAND | CLONE_VM)) {
		if (!thread_group_empty(current))
			return -EINVAL;
	}
	if (unshare_flags & (CLONE_SIGHAND | CLONE_VM)) {
		if (refcount_read(&current->sighand->count) > 1)
			return -EINVAL;
	}
	/* Another process sharing the space holds a user of it; with no
	 * scan of the task list this errs towards refusing. */
	if ((unshare_flags & CLONE_VM) && current->mm && atomic_read(&current->mm->mm_users) > 1)
		return -EINVAL;
	return 0;
}

/* A private file-system context, when the caller's is shared. */
int unshare_fs(unsigned long unshare_flags, struct fs_struct **new_fsp)
{
	struct fs_struct *fs = current->fs;

	if (!(unshare_flags & CLONE_FS) || !fs)
		return 0;
	spin_lock(&fs->lock);
	bool shared = fs->users > 1;
	spin_unlock(&fs->lock);
	/* Nobody else can see it change. */
	if (!shared)
		return 0;
	*new_fsp = copy_fs_struct(fs);
	if (!*new_fsp)
		return -ENOMEM;
	return 0;
}

/* A private descriptor table, when the caller's is shared. */
int unshare_fd(unsigned long unshare_flags, struct files_struct **new_fdp)
{
	struct files_struct *fd = current->files;

	if ((unshare_flags & CLONE_FILES) && fd && atomic_read(&fd->count) > 1) {
		struct files_struct *copy = dup_fd(fd, nullptr);

		if (IS_ERR(copy))
			return static_cast<int>(PTR_ERR(copy));
		*new_fdp = copy;
	}
	return 0;
}

} // namespace

/* Leaves what the caller shares with other tasks, without creating one. */
extern "C" int ksys_unshare(unsigned long unshare_flags)
{
	struct fs_struct *fs, *new_fs = nullptr;
	struct files_struct *new_fd = nullptr;
	struct cred *new_cred = nullptr;
	int err;

	/* What each request implies: a new user namespace needs a single
	 * thread and its own file-system context; private handlers or a
	 * private space need a single thread; a new mount namespace needs
	 * its own context. */
	if (unshare_flags & CLONE_NEWUSER)
		unshare_flags |= CLONE_THREAD | CLONE_FS;
	if (unshare_flags & CLONE_VM)
		unshare_flags |= CLONE_SIGHAND;
	if (unshare_flags & CLONE_SIGHAND)
		unshare_flags |= CLONE_THREAD;
	if (unshare_flags & CLONE_NEWNS)
		unshare_flags |= CLONE_FS;

	err = check_unshare_flags(unshare_flags);
	if (err)
		goto bad_unshare_out;
	/* CALL SITE: the System V semaphore undo list is dropped for
	 * CLONE_SYSVSEM once System V IPC exists. */
	err = unshare_fs(unshare_flags, &new_fs);
	if (err)
		goto bad_unshare_out;
	err = unshare_fd(unshare_flags, &new_fd);
	if (err)
		goto bad_unshare_cleanup_fs;
	err = unshare_userns(unshare_flags, &new_cred);
	if (err)
		goto bad_unshare_cleanup_fd;
	if (new_cred) {
		err = set_cred_ucounts(new_cred);
		if (err)
			goto bad_unshare_cleanup_cred;
	}

	if (new_fs || new_fd || new_cred) {
		task_lock(current);
		if (new_fs) {
			fs = current->fs;
			spin_lock(&fs->lock);
			current->fs = new_fs;
			/* The old context goes below if this was its last user. */
			if (--fs->users)
				new_fs = nullptr;
			else
				new_fs = fs;
			spin_unlock(&fs->lock);
		}
		if (new_fd) {
			struct files_struct *old = current->files;

			current->files = new_fd;
			new_fd = old;
		}
		task_unlock(current);
		if (new_cred) {
			commit_creds(new_cred);
			new_cred = nullptr;
		}
	}
	/* CALL SITE: perf_event_namespaces(current) once performance events
	 * exist. */

bad_unshare_cleanup_cred:
	if (new_cred)
		put_cred(new_cred);
bad_unshare_cleanup_fd:
	if (new_fd)
		put_files_struct(new_fd);
bad_unshare_cleanup_fs:
	if (new_fs)
		free_fs_struct(new_fs);
bad_unshare_out:
	return err;
}

extern "C" long sys_unshare(unsigned long unshare_flags)
{
	return ksys_unshare(unshare_flags);
}

/* The word the kernel clears (and wakes) when this thread exits. */
extern "C" long sys_set_tid_address(int __user *tidptr)
{
	current->clear_child_tid = tidptr;
	return task_pid_vnr(current);
}

extern "C" pid_t kernel_thread(int (*fn)(void *), void *arg, const char *name, unsigned long flags)
{
	struct kernel_clone_args args = {};

	args.flags = ((flags | CLONE_VM | CLONE_UNTRACED) & ~CSIGNAL);
	args.exit_signal = static_cast<int>(flags & CSIGNAL);
	args.fn = fn;
	args.fn_arg = arg;
	args.name = name;
	args.kthread = 1;
	return kernel_clone(&args);
}

extern "C" pid_t user_mode_thread(int (*fn)(void *), void *arg, unsigned long flags)
{
	struct kernel_clone_args args = {};

	args.flags = ((flags | CLONE_VM | CLONE_UNTRACED) & ~CSIGNAL);
	args.exit_signal = static_cast<int>(flags & CSIGNAL);
	args.fn = fn;
	args.fn_arg = arg;
	return kernel_clone(&args);
}

extern "C" struct task_struct *create_io_thread(int (*fn)(void *), void *arg, int node)
{
	struct kernel_clone_args args = {};

	args.flags = CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_IO | CLONE_VM |
		     CLONE_UNTRACED;
	args.exit_signal = 0;
	args.fn = fn;
	args.fn_arg = arg;
	args.io_thread = 1;
	args.user_worker = 1;
	return copy_process(nullptr, 0, node, &args);
}

/*
 * Calls the visitor for every child process below top, depth first: a
 * positive result descends into that child, a negative one ends the walk.
 * Only group leaders are children, so each process is visited once.
 */
extern "C" void walk_process_tree(struct task_struct *top, proc_visitor visitor, void *data)
{
	struct task_struct *leader, *parent, *child;
	int res;

	read_lock(&tasklist_lock);
	leader = top = top->group_leader;
down:
	for_each_thread(leader, parent) {
		list_for_each_entry(child, &parent->children, sibling) {
			res = visitor(child, data);
			if (res) {
				if (res < 0)
					goto out;
				leader = child;
				goto down;
			}
up:;
		}
	}

	/* Back up: on with the siblings after the leader just done. */
	if (leader != top) {
		child = leader;
		parent = child->real_parent;
		leader = parent->group_leader;
		goto up;
	}
out:
	read_unlock(&tasklist_lock);
}

extern "C" void __set_task_comm(struct task_struct *tsk, const char *buf, bool exec)
{
	task_lock(tsk);
	/* CALL SITE: trace_task_rename(tsk, buf) once trace events exist. */
	strscpy_pad(tsk->comm, buf, sizeof(tsk->comm));
	task_unlock(tsk);
	/* CALL SITE: perf_event_comm(tsk, exec) once performance events exist. */
	(void)exec;
}

extern "C" char *__get_task_comm(char *buf, size_t buf_size, struct task_struct *tsk)
{
	task_lock(tsk);
	strscpy_pad(buf, tsk->comm, buf_size);
	task_unlock(tsk);
	return buf;
}

/* ---- Address-space references ------------------------------------------- */

extern "C" struct vm_area_struct *vm_area_alloc(struct mm_struct *mm)
{
	struct vm_area_struct *vma;

	vma = static_cast<struct vm_area_struct *>(kmem_cache_zalloc(vm_area_cachep, GFP_KERNEL));
	if (vma)
		vma_init(vma, mm);
	return vma;
}

extern "C" struct vm_area_struct *vm_area_dup(struct vm_area_struct *orig)
{
	struct vm_area_struct *vma;

	vma = static_cast<struct vm_area_struct *>(kmem_cache_alloc(vm_area_cachep, GFP_KERNEL));
	if (!vma)
		return nullptr;
	memcpy(vma, orig, sizeof(*vma));
	INIT_LIST_HEAD(&vma->anon_vma_chain);
	return vma;
}

extern "C" void __vm_area_free(struct vm_area_struct *vma)
{
	kmem_cache_free(vm_area_cachep, vma);
}

extern "C" void vm_area_free(struct vm_area_struct *vma)
{
	__vm_area_free(vma);
}

extern "C" unsigned long default_dump_filter = MMF_DUMP_FILTER_DEFAULT;

namespace {

constinit struct kmem_cache *mm_cachep;

/* What the creator's flags pass on: without MDWE's inheritance, neither
 * its bit nor the no-inherit bit. */
unsigned long mmf_init_flags(unsigned long flags)
{
	if (flags & (1UL << MMF_HAS_MDWE_NO_INHERIT))
		flags &= ~((1UL << MMF_HAS_MDWE) | (1UL << MMF_HAS_MDWE_NO_INHERIT));
	return flags & MMF_INIT_MASK;
}

void free_mm(struct mm_struct *mm)
{
	kmem_cache_free(mm_cachep, mm);
}

/*
 * Everything of a fresh address space that is not a copy: an empty tree,
 * one user and one count, zero counters, the flags passed on by the
 * running task's space (or the boot defaults), a page directory and the
 * resident-page counters. The record is freed on failure.
 */
struct mm_struct *mm_init(struct mm_struct *mm, struct task_struct *p, struct user_namespace *user_ns)
{
	mt_init_flags(&mm->mm_mt, MM_MT_FLAGS);
	mm->mm_mt.ma_external_lock = &mm->mmap_lock;
	atomic_set(&mm->mm_users, 1);
	atomic_set(&mm->mm_count, 1);
	seqcount_init(&mm->write_protect_seq);
	mmap_init_lock(mm);
	INIT_LIST_HEAD(&mm->mmlist);
	atomic_long_set(&mm->pgtables_bytes, 0);
	mm->map_count = 0;
	mm->locked_vm = 0;
	atomic64_set(&mm->pinned_vm, 0);
	memset(&mm->rss_stat, 0, sizeof(mm->rss_stat));
	spin_lock_init(&mm->page_table_lock);
	spin_lock_init(&mm->arg_lock);
	mm->cpu_bitmap = 0;
	mm->owner = p;
	atomic_set(&mm->tlb_flush_pending, 0);
	/* CALL SITE: the I/O contexts, the uprobes state and the futex id once
	 * asynchronous I/O, uprobes and futexes exist. */
	mm->exe_file = nullptr;

	if (current->mm) {
		mm->flags = mmf_init_flags(current->mm->flags);
		mm->def_flags = current->mm->def_flags & VM_NOHUGEPAGE;
	} else {
		mm->flags = default_dump_filter;
		mm->def_flags = 0;
	}

	mm->pgd = reinterpret_cast<unsigned long *>(pgd_alloc(mm));
	if (unlikely(!mm->pgd))
		goto fail_nopgd;
	/* No address-space ID on any CPU yet. The rest of the context is a
	 * fork's copy (the child runs the same image, its vDSO included) or
	 * zero from mm_alloc. */
	memset(mm->context.asid, 0, sizeof(mm->context.asid));
	/* CALL SITE: the per-CPU concurrency-ID slots once the scheduler keeps
	 * them. */
	if (percpu_counter_init_many(mm->rss_stat, 0, GFP_KERNEL_ACCOUNT, NR_MM_COUNTERS))
		goto fail_pcpu;

	mm->user_ns = get_user_ns(user_ns);
	return mm;

fail_pcpu:
	pgd_free(mm, reinterpret_cast<pgd_t *>(mm->pgd));
fail_nopgd:
	free_mm(mm);
	return nullptr;
}

/*
 * The areas of old, copied into new: each record duplicated and linked
 * into its anonymous and file chains, its page-table entries copied (the
 * private pages become copy-on-write in both). Both spaces stay locked
 * for writing throughout.
 */
int dup_mmap(struct mm_struct *mm, struct mm_struct *oldmm)
{
	struct vm_area_struct *mpnt, *tmp;
	int retval = 0;
	unsigned long charge = 0;
	struct vma_iterator old_vmi, vmi;

	if (mmap_write_lock_killable(oldmm))
		return -EINTR;
	mmap_write_lock_nested(mm, 1);

	/* The executed file stays denied for writing in the copy too. */
	if (oldmm->exe_file) {
		mm->exe_file = get_file(oldmm->exe_file);
		if (exe_file_deny_write_access(mm->exe_file))
			pr_warn_once("exe_file_deny_write_access() failed in %s\n", "dup_mm_exe_file");
	}

	mm->total_vm = oldmm->total_vm;
	mm->data_vm = oldmm->data_vm;
	mm->exec_vm = oldmm->exec_vm;
	mm->stack_vm = oldmm->stack_vm;

	vma_iter_init(&old_vmi, oldmm, 0);
	vma_iter_init(&vmi, mm, 0);
	retval = mas_expected_entries(&vmi.mas, static_cast<unsigned long>(oldmm->map_count));
	if (retval)
		goto out;

	mt_clear_in_rcu(vmi.mas.tree);
	for_each_vma(old_vmi, mpnt) {
		struct file *file;

		if (mpnt->vm_flags & VM_DONTCOPY) {
			vm_stat_account(mm, mpnt->vm_flags, -static_cast<long>(vma_pages(mpnt)));
			continue;
		}
		if (fatal_signal_pending(current)) {
			retval = -EINTR;
			goto loop_out;
		}
		charge = 0;
		if (mpnt->vm_flags & VM_ACCOUNT) {
			unsigned long len = vma_pages(mpnt);

			if (security_vm_enough_memory_mm(oldmm, static_cast<long>(len)))
				goto fail_nomem;
			charge = len;
		}
		tmp = vm_area_dup(mpnt);
		if (!tmp)
			goto fail_nomem;
		tmp->vm_mm = mm;
		if (tmp->vm_flags & VM_WIPEONFORK) {
			/* Fresh zero pages in the child. */
			tmp->anon_vma = nullptr;
		} else if (anon_vma_fork(tmp, mpnt)) {
			goto fail_nomem_anon_vma_fork;
		}
		vm_flags_clear(tmp, VM_LOCKED_MASK);

		vmi.mas.index = tmp->vm_start;
		vmi.mas.last = tmp->vm_end - 1;
		mas_store(&vmi.mas, tmp);
		if (mas_is_err(&vmi.mas))
			goto fail_nomem_mas_store;
		mm->map_count++;

		if (tmp->vm_ops && tmp->vm_ops->open)
			tmp->vm_ops->open(tmp);

		file = tmp->vm_file;
		if (file) {
			struct address_space *mapping = file->f_mapping;

			get_file(file);
			i_mmap_lock_write(mapping);
			if ((tmp->vm_flags & (VM_SHARED | VM_MAYWRITE)) == (VM_SHARED | VM_MAYWRITE))
				mapping_allow_writable(mapping);
			/* Right after its parent in the interval tree. */
			vma_interval_tree_insert_after(tmp, mpnt, &mapping->i_mmap);
			i_mmap_unlock_write(mapping);
		}

		if (!(tmp->vm_flags & VM_WIPEONFORK))
			retval = copy_page_range(tmp, mpnt);

		if (retval)
			goto loop_out;
	}
loop_out:
	mas_destroy(&vmi.mas);
	if (!retval)
		mt_set_in_rcu(vmi.mas.tree);
out:
	mmap_write_unlock(mm);
	flush_tlb_mm(oldmm);
	mmap_write_unlock(oldmm);
	return retval;

fail_nomem_mas_store:
	unlink_anon_vmas(tmp);
fail_nomem_anon_vma_fork:
	vm_area_free(tmp);
fail_nomem:
	retval = -ENOMEM;
	vm_unacct_memory(static_cast<long>(charge));
	goto loop_out;
}

/* A copy of the running task's address space for a child. */
struct mm_struct *dup_mm(struct task_struct *tsk, struct mm_struct *oldmm)
{
	struct mm_struct *mm;
	int err;

	mm = static_cast<struct mm_struct *>(kmem_cache_alloc(mm_cachep, GFP_KERNEL));
	if (!mm)
		return nullptr;

	memcpy(mm, oldmm, sizeof(*mm));
	if (!mm_init(mm, tsk, mm->user_ns))
		return nullptr;

	err = dup_mmap(mm, oldmm);
	if (err)
		goto free_pt;

	mm->hiwater_rss = get_mm_rss(mm);
	mm->hiwater_vm = mm->total_vm;
	return mm;

free_pt:
	mm->binfmt = nullptr;
	mm->owner = nullptr;
	mmput(mm);
	return nullptr;
}

const char *const resident_page_types[NR_MM_COUNTERS] = {
	"MM_FILEPAGES",
	"MM_ANONPAGES",
	"MM_SWAPENTS",
	"MM_SHMEMPAGES",
};

/* Counters an address space must have brought back to zero by now. */
void check_mm(struct mm_struct *mm)
{
	for (int i = 0; i < NR_MM_COUNTERS; i++) {
		long x = static_cast<long>(percpu_counter_sum(&mm->rss_stat[i]));

		if (unlikely(x))
			pr_alert("BUG: Bad rss-counter state mm:%p type:%s val:%ld\n", mm,
				 resident_page_types[i], x);
	}
	if (atomic_long_read(&mm->pgtables_bytes))
		pr_alert("BUG: non-zero pgtables_bytes on freeing mm: %ld\n",
			 atomic_long_read(&mm->pgtables_bytes));
}

/* The last user is gone: the mappings and what hangs off them. */
void __mmput(struct mm_struct *mm)
{
	/* CALL SITE: uprobe_clear_state(mm) and exit_aio(mm) once uprobes and
	 * asynchronous I/O exist. */
	exit_mmap(mm);
	(void)set_mm_exe_file(mm, nullptr);
	if (!list_empty(&mm->mmlist)) {
		spin_lock(&mmlist_lock);
		list_del(&mm->mmlist);
		spin_unlock(&mmlist_lock);
	}
	/* The built-in executable formats have no module to release. */
	mmdrop(mm);
}

} // namespace

/* The executed file an address space keeps (for /proc and core dumps),
 * denied for writing while kept. */
extern "C" int set_mm_exe_file(struct mm_struct *mm, struct file *new_exe_file)
{
	struct file *old_exe_file = mm->exe_file;

	if (new_exe_file) {
		if (exe_file_deny_write_access(new_exe_file))
			return -EACCES;
		get_file(new_exe_file);
	}
	mm->exe_file = new_exe_file;
	if (old_exe_file) {
		exe_file_allow_write_access(old_exe_file);
		fput(old_exe_file);
	}
	return 0;
}

extern "C" struct mm_struct *mm_alloc(void)
{
	struct mm_struct *mm;

	mm = static_cast<struct mm_struct *>(kmem_cache_alloc(mm_cachep, GFP_KERNEL));
	if (!mm)
		return nullptr;
	memset(mm, 0, sizeof(*mm));
	return mm_init(mm, current, current_user_ns());
}

extern "C" void __mmdrop(struct mm_struct *mm)
{
	/* The kernel's own address space is never released. */
	BUG_ON(mm == &init_mm);
	WARN_ON_ONCE(mm == current->mm);
	WARN_ON_ONCE(mm == current->active_mm);
	pgd_free(mm, reinterpret_cast<pgd_t *>(mm->pgd));
	/* CALL SITE: dsemul_mm_cleanup(mm) once the floating-point emulator
	 * keeps per-space state. */
	check_mm(mm);
	put_user_ns(mm->user_ns);
	percpu_counter_destroy_many(mm->rss_stat, NR_MM_COUNTERS);
	free_mm(mm);
}

extern "C" void mmput(struct mm_struct *mm)
{
	might_sleep();

	if (atomic_dec_and_test(&mm->mm_users))
		__mmput(mm);
}

extern "C" void __init mm_cache_init(void)
{
	mm_cachep = kmem_cache_create("mm_struct", sizeof(struct mm_struct), 0,
				      SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_ACCOUNT, nullptr);
}

/* "coredump_filter=": the filter bits of new address spaces that have no
 * creator's to inherit. */
static int __init coredump_filter_setup(char *s)
{
	default_dump_filter = (simple_strtoul(s, nullptr, 0) << MMF_DUMP_FILTER_SHIFT) &
			      MMF_DUMP_FILTER_MASK;
	return 1;
}
__setup("coredump_filter=", coredump_filter_setup);

extern "C" struct mm_struct *get_task_mm(struct task_struct *task)
{
	struct mm_struct *mm;

	if (task->flags & PF_KTHREAD)
		return nullptr;

	task_lock(task);
	mm = task->mm;
	if (mm)
		mmget(mm);
	task_unlock(task);
	return mm;
}
