/*
 * Program execution: execve, execveat and the kernel's own kernel_execve
 * build one vorix_binprm, copy the argument and environment strings into
 * the top of a fresh address space, open the executable and offer the
 * record to the registered formats until one takes it. The format calls
 * back at fixed points: begin_new_exec (the point of no return), then
 * setup_new_exec, setup_arg_pages and finalize_exec.
 */
#include <asm/cacheflush.h>
#include <asm/tlb.h>
#include <asm/mmu_context.h>
#include <asm/processor.h>
#include <asm/syscall.h>
#include <uapi/vorix/fcntl.h>
#include <uapi/vorix/personality.h>
#include <vorix/posix-timers.h>
#include <vorix/binfmts.h>
#include <vorix/cred.h>
#include <vorix/dcache.h>
#include <vorix/errno.h>
#include <vorix/fdtable.h>
#include <vorix/file.h>
#include <vorix/fs.h>
#include <vorix/fs_struct.h>
#include <vorix/highmem.h>
#include <vorix/init.h>
#include <vorix/mm.h>
#include <vorix/mmap_lock.h>
#include <vorix/mnt_idmapping.h>
#include <vorix/mount.h>
#include <vorix/namei.h>
#include <vorix/pid.h>
#include <vorix/printk.h>
#include <vorix/rculist.h>
#include <vorix/rwlock.h>
#include <vorix/sched.h>
#include <vorix/sched/mm.h>
#include <vorix/sched/signal.h>
#include <vorix/sched/task.h>
#include <vorix/signal.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/syscalls.h>
#include <vorix/uaccess.h>
#include <vorix/user_namespace.h>
#include "exec_internal.h"

static_assert(PER_CLEAR_ON_SETID == 0x740000);

extern "C" {
int suid_dumpable = 0;
}

namespace {

LIST_HEAD(formats);
DEFINE_RWLOCK(binfmt_lock);

/* The marker of a stack whose set-up has not finished: the fault path
 * must not merge or move it meanwhile. */
constexpr vm_flags_t VM_STACK_INCOMPLETE_SETUP = VM_RAND_READ | VM_SEQ_READ;

/* The stack grows from the temporary page below the top of user space. */
constexpr unsigned long STACK_TOP_MAX = TASK_SIZE;
/* Room given to the stack beyond its strings. */
constexpr unsigned long STACK_ROOM = 128 * 1024;
/* Format rewrites (scripts naming interpreters) one exec may go through. */
constexpr int MAX_FORMAT_ROUNDS = 5;

vm_flags_t stack_flags(void)
{
	vm_flags_t flags = VM_STACK | VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC | VM_ACCOUNT;

	if (current->personality & READ_IMPLIES_EXEC)
		flags |= VM_EXEC;
	return flags;
}

/* A user vector word: a native pointer. */
struct user_arg_ptr {
	bool is_kernel;
	union {
		const char __user *const __user *native;
		const char *const *kernel;
	} ptr;
};

/* The nr-th element of argv, or an error pointer. */
const char __user *get_user_arg_ptr(struct user_arg_ptr argv, int nr)
{
	/* A kernel vector's element is only counted and tested here; its
	 * string is copied by copy_strings_kernel, never as user memory. */
	if (argv.is_kernel)
		return (__force const char __user *)argv.ptr.kernel[nr];

	const char __user *native;

	if (copy_from_user(&native, argv.ptr.native + nr, sizeof(native)))
		return (__force const char __user *)ERR_PTR(-EFAULT);
	return native;
}

int count(struct user_arg_ptr argv, int max)
{
	int i = 0;

	if (argv.ptr.native != nullptr) {
		for (;;) {
			const char __user *p = get_user_arg_ptr(argv, i);

			if (!p)
				break;
			if (IS_ERR(p))
				return -EFAULT;
			if (i >= max)
				return -E2BIG;
			++i;
			if (fatal_signal_pending(current))
				return -ERESTARTNOHAND;
			cond_resched();
		}
	}
	return i;
}

/* Charges the argument pages to the caller's anonymous-page counter. */
void acct_arg_size(struct vorix_binprm *bprm, unsigned long pages)
{
	struct mm_struct *mm = current->mm;
	long diff = static_cast<long>(pages - bprm->vma_pages);

	if (!mm || !diff)
		return;
	bprm->vma_pages = pages;
	add_mm_counter(mm, MM_ANONPAGES, diff);
}

/* The page of the new stack at pos, pinned; grown down to it first for a
 * write below the area. */
struct page *get_arg_page(struct vorix_binprm *bprm, unsigned long pos, int write)
{
	struct page *page;
	struct vm_area_struct *vma = bprm->vma;
	struct mm_struct *mm = bprm->mm;
	unsigned int gup_flags = 0;
	long ret;

	if (write && pos < vma->vm_start) {
		mmap_write_lock(mm);
		ret = expand_stack_locked(vma, pos);
		if (ret) {
			mmap_write_unlock(mm);
			return nullptr;
		}
		mmap_write_downgrade(mm);
	} else if (mmap_read_lock_killable(mm)) {
		return nullptr;
	}

	if (write)
		gup_flags |= FOLL_WRITE;
	ret = get_user_pages_remote(mm, pos, 1, gup_flags, &page, nullptr);
	mmap_read_unlock(mm);
	if (ret <= 0)
		return nullptr;

	if (write)
		acct_arg_size(bprm, vma_pages(vma));
	return page;
}

void put_arg_page(struct page *page) { put_page(page); }

void flush_arg_page(struct vorix_binprm *bprm, unsigned long pos, struct page *page)
{
	flush_cache_page(bprm->vma, pos, page_to_pfn(page));
}

int valid_arg_len(struct vorix_binprm *, long len) { return len <= MAX_ARG_STRLEN; }

/* The temporary stack: one page just below the top of user space. */
int __bprm_mm_init(struct vorix_binprm *bprm)
{
	int err;
	struct vm_area_struct *vma = nullptr;
	struct mm_struct *mm = bprm->mm;

	bprm->vma = vma = vm_area_alloc(mm);
	if (!vma)
		return -ENOMEM;
	vma_set_anonymous(vma);

	if (mmap_write_lock_killable(mm)) {
		err = -EINTR;
		goto err_free;
	}

	vma->vm_end = STACK_TOP_MAX;
	vma->vm_start = vma->vm_end - PAGE_SIZE;
	vm_flags_init(vma, stack_flags() | VM_STACK_INCOMPLETE_SETUP);
	vma->vm_page_prot = vm_get_page_prot(vma->vm_flags);

	err = insert_vm_struct(mm, vma);
	if (err)
		goto err;

	mm->stack_vm = mm->total_vm = 1;
	mmap_write_unlock(mm);
	bprm->p = vma->vm_end - sizeof(void *);
	return 0;
err:
	mmap_write_unlock(mm);
err_free:
	bprm->vma = nullptr;
	vm_area_free(vma);
	return err;
}

int bprm_mm_init(struct vorix_binprm *bprm)
{
	int err;
	struct mm_struct *mm = nullptr;

	bprm->mm = mm = mm_alloc();
	err = -ENOMEM;
	if (!mm)
		goto err;

	/* All stack decisions of this exec use this snapshot. */
	task_lock(current->group_leader);
	bprm->rlim_stack = current->signal->rlim[RLIMIT_STACK];
	task_unlock(current->group_leader);

	err = __bprm_mm_init(bprm);
	if (err)
		goto err;
	return 0;
err:
	if (mm) {
		bprm->mm = nullptr;
		mmdrop(mm);
	}
	return err;
}

void free_bprm(struct vorix_binprm *bprm)
{
	if (bprm->mm) {
		acct_arg_size(bprm, 0);
		mmput(bprm->mm);
	}
	if (bprm->cred) {
		spin_lock(&current->fs->lock);
		current->fs->in_exec = 0;
		spin_unlock(&current->fs->lock);
		lockdep_assert_held(&current->signal->cred_guard_mutex); /* since bprm_execve */
		mutex_unlock(&current->signal->cred_guard_mutex);
		abort_creds(bprm->cred);
	}
	if (bprm->file) {
		exe_file_allow_write_access(bprm->file);
		fput(bprm->file);
	}
	if (bprm->executable)
		fput(bprm->executable);
	if (bprm->interp != bprm->filename)
		kfree(bprm->interp);
	kfree(bprm->fdpath);
	kfree(bprm);
}

struct vorix_binprm *alloc_bprm(int fd, struct filename *filename)
{
	struct vorix_binprm *bprm = static_cast<struct vorix_binprm *>(kzalloc(sizeof(*bprm), GFP_KERNEL));
	int retval = -ENOMEM;

	if (!bprm)
		goto out;

	if (fd == AT_FDCWD || filename->name[0] == '/') {
		bprm->filename = filename->name;
	} else {
		if (filename->name[0] == '\0') {
			bprm->fdpath = kasprintf(GFP_KERNEL, "/dev/fd/%d", fd);
			bprm->comm_from_dentry = 1;
		} else {
			bprm->fdpath = kasprintf(GFP_KERNEL, "/dev/fd/%d/%s", fd, filename->name);
		}
		if (!bprm->fdpath)
			goto out_free;
		bprm->filename = bprm->fdpath;
	}
	bprm->interp = bprm->filename;

	retval = bprm_mm_init(bprm);
	if (retval)
		goto out_free;
	return bprm;

out_free:
	free_bprm(bprm);
out:
	return static_cast<struct vorix_binprm *>(ERR_PTR(retval));
}

/* String space: a quarter of the stack limit, kept between 128 KiB and
 * three quarters of the default 8 MiB, less the pointer arrays. */
int bprm_stack_limits(struct vorix_binprm *bprm)
{
	unsigned long limit, ptr_size;

	limit = min(static_cast<unsigned long>(bprm->rlim_stack.rlim_cur) / 4, 6291456UL);
	limit = max(limit, static_cast<unsigned long>(MAX_ARG_STRLEN));
	ptr_size = (static_cast<unsigned long>(max(bprm->argc, 1)) + static_cast<unsigned long>(bprm->envc)) *
		   sizeof(void *);
	if (limit <= ptr_size)
		return -E2BIG;
	limit -= ptr_size;
	bprm->argmin = bprm->p - limit;
	return 0;
}

/* Copies a user vector's strings below p, last element first, so that
 * element 0 ends lowest. */
int copy_strings_kernel(int argc, const char *const *argv, struct vorix_binprm *bprm)
{
	while (argc-- > 0) {
		int ret = copy_string_kernel(argv[argc], bprm);

		if (ret < 0)
			return ret;
		if (fatal_signal_pending(current))
			return -ERESTARTNOHAND;
		cond_resched();
	}
	return 0;
}

int copy_strings(int argc, struct user_arg_ptr argv, struct vorix_binprm *bprm)
{
	if (argv.is_kernel)
		return copy_strings_kernel(argc, argv.ptr.kernel, bprm);

	struct page *kmapped_page = nullptr;
	char *kaddr = nullptr;
	unsigned long kpos = 0;
	int ret;

	while (argc-- > 0) {
		const char __user *str;
		long len;
		unsigned long pos;

		ret = -EFAULT;
		str = get_user_arg_ptr(argv, argc);
		if (IS_ERR(str))
			goto out;

		len = strnlen_user(str, MAX_ARG_STRLEN);
		if (!len)
			goto out;

		ret = -E2BIG;
		if (!valid_arg_len(bprm, len))
			goto out;

		/* Backwards from the end: the NUL comes first. */
		pos = bprm->p;
		str += len;
		bprm->p -= static_cast<unsigned long>(len);
		if (bprm->p < bprm->argmin)
			goto out;

		while (len > 0) {
			long offset, bytes_to_copy;

			if (fatal_signal_pending(current)) {
				ret = -ERESTARTNOHAND;
				goto out;
			}
			cond_resched();

			offset = static_cast<long>(pos % PAGE_SIZE);
			if (offset == 0)
				offset = PAGE_SIZE;

			bytes_to_copy = offset;
			if (bytes_to_copy > len)
				bytes_to_copy = len;

			offset -= bytes_to_copy;
			pos -= static_cast<unsigned long>(bytes_to_copy);
			str -= bytes_to_copy;
			len -= bytes_to_copy;

			if (!kmapped_page || kpos != (pos & PAGE_MASK)) {
				struct page *page = get_arg_page(bprm, pos, 1);

				if (!page) {
					ret = -E2BIG;
					goto out;
				}
				if (kmapped_page) {
					flush_dcache_page(kmapped_page);
					kunmap_local(kaddr);
					put_arg_page(kmapped_page);
				}
				kmapped_page = page;
				kaddr = static_cast<char *>(kmap_local_page(kmapped_page));
				kpos = pos & PAGE_MASK;
				flush_arg_page(bprm, kpos, kmapped_page);
			}
			if (copy_from_user(kaddr + offset, str, static_cast<unsigned long>(bytes_to_copy))) {
				ret = -EFAULT;
				goto out;
			}
		}
	}
	ret = 0;
out:
	if (kmapped_page) {
		flush_dcache_page(kmapped_page);
		kunmap_local(kaddr);
		put_arg_page(kmapped_page);
	}
	return ret;
}


/* Every other thread of the group ends; the caller becomes its only
 * thread. */
int de_thread(struct task_struct *tsk)
{
	struct signal_struct *sig = tsk->signal;
	struct sighand_struct *oldsighand = tsk->sighand;
	spinlock_t *lock = &oldsighand->siglock;

	if (thread_group_empty(tsk))
		goto no_thread_group;

	spin_lock_irq(lock);
	if (signal_group_exit(sig) || sig->group_exec_task) {
		spin_unlock_irq(lock);
		return -EAGAIN;
	}

	sig->group_exec_task = tsk;
	sig->notify_count = zap_other_threads(tsk);
	if (!thread_group_leader(tsk))
		sig->notify_count--;

	while (sig->notify_count) {
		__set_current_state(TASK_KILLABLE);
		spin_unlock_irq(lock);
		schedule();
		if (__fatal_signal_pending(tsk))
			goto killed;
		spin_lock_irq(lock);
	}
	spin_unlock_irq(lock);

	/* A thread other than the leader takes the leader's place once the
	 * leader is a zombie, so the process keeps its pid and its place
	 * among its parent's children. */
	if (!thread_group_leader(tsk)) {
		struct task_struct *leader = tsk->group_leader;

		for (;;) {
			/* CALL SITE: cgroup_threadgroup_change_begin(tsk) once
			 * control groups exist. */
			write_lock_irq(&tasklist_lock);
			/* The leader's exit wakes us from now on. */
			sig->notify_count = -1;
			if (likely(leader->exit_state))
				break;
			__set_current_state(TASK_KILLABLE);
			write_unlock_irq(&tasklist_lock);
			/* CALL SITE: cgroup_threadgroup_change_end(tsk). */
			schedule();
			if (__fatal_signal_pending(tsk))
				goto killed;
		}

		tsk->start_time = leader->start_time;
		tsk->start_boottime = leader->start_boottime;

		BUG_ON(!same_thread_group(leader, tsk));
		/* The thread ids change hands; the process, group and session
		 * ids move to this task. */
		exchange_tids(tsk, leader);
		transfer_pid(leader, tsk, PIDTYPE_TGID);
		transfer_pid(leader, tsk, PIDTYPE_PGID);
		transfer_pid(leader, tsk, PIDTYPE_SID);

		list_replace_rcu(&leader->tasks, &tsk->tasks);
		list_replace_init(&leader->sibling, &tsk->sibling);

		tsk->group_leader = tsk;
		leader->group_leader = tsk;

		tsk->exit_signal = SIGCHLD;
		leader->exit_signal = -1;

		BUG_ON(leader->exit_state != EXIT_ZOMBIE);
		leader->exit_state = EXIT_DEAD;
		/* A tracer may be waiting for the old leader's thread id. */
		if (unlikely(leader->ptrace))
			__wake_up_parent(leader, leader->parent);
		write_unlock_irq(&tasklist_lock);
		/* CALL SITE: cgroup_threadgroup_change_end(tsk). */

		release_task(leader);
	}

	sig->group_exec_task = nullptr;
	sig->notify_count = 0;

no_thread_group:
	tsk->exit_signal = SIGCHLD;
	return 0;

killed:
	read_lock(&tasklist_lock);
	sig->group_exec_task = nullptr;
	sig->notify_count = 0;
	read_unlock(&tasklist_lock);
	return -EAGAIN;
}

/* A private copy of a shared signal-handler table. */
int unshare_sighand(struct task_struct *me)
{
	struct sighand_struct *oldsighand = me->sighand;

	if (refcount_read(&oldsighand->count) != 1) {
		struct sighand_struct *newsighand =
			static_cast<struct sighand_struct *>(kmem_cache_alloc(sighand_cachep, GFP_KERNEL));

		if (!newsighand)
			return -ENOMEM;

		refcount_set(&newsighand->count, 1);

		write_lock_irq(&tasklist_lock);
		spin_lock(&oldsighand->siglock);
		memcpy(newsighand->action, oldsighand->action, sizeof(newsighand->action));
		rcu_assign_pointer(me->sighand, newsighand);
		spin_unlock(&oldsighand->siglock);
		write_unlock_irq(&tasklist_lock);

		__cleanup_sighand(oldsighand);
	}
	return 0;
}

/* Makes mm the task's address space; returns the one it was using. */
static struct mm_struct *exec_switch_mm(struct task_struct *tsk, struct mm_struct *mm)
{
	struct mm_struct *active_mm;

	task_lock(tsk);
	local_irq_disable();
	active_mm = tsk->active_mm;
	tsk->active_mm = mm;
	tsk->mm = mm;
	switch_mm_irqs_off(active_mm, mm, tsk);
	local_irq_enable();
	task_unlock(tsk);
	return active_mm;
}

/* Installs the new address space and lets the old one go. On success
 * exec_update_lock stays held until setup_new_exec. */
int exec_mmap(struct mm_struct *mm)
{
	struct task_struct *tsk = current;
	struct mm_struct *old_mm, *active_mm;
	int ret;

	old_mm = current->mm;
	exec_mm_release(tsk, old_mm);

	ret = down_write_killable(&tsk->signal->exec_update_lock);
	if (ret)
		return ret;

	if (old_mm) {
		/* A fatal signal here abandons the exec: the old image is
		 * still whole, so nothing is torn. */
		ret = mmap_read_lock_killable(old_mm);
		if (ret) {
			up_write(&tsk->signal->exec_update_lock);
			return ret;
		}
		exec_switch_mm(tsk, mm);
		mmap_read_unlock(old_mm);
		setmax_mm_hiwater_rss(&tsk->signal->maxrss, old_mm);
		mmput(old_mm);
		__release(&tsk->signal->exec_update_lock); /* for setup_new_exec */
		return 0;
	}
	active_mm = exec_switch_mm(tsk, mm);
	/* A kernel thread borrowed it with a reference. */
	mmdrop(active_mm);
	__release(&tsk->signal->exec_update_lock); /* for setup_new_exec */
	return 0;
}

/* The format search: the first answer other than -ENOEXEC ends it. */
int search_binary_handler(struct vorix_binprm *bprm)
{
	struct vorix_binfmt *fmt;
	int retval;

	retval = prepare_binprm(bprm);
	if (retval < 0)
		return retval;

	retval = security_bprm_check(bprm);
	if (retval)
		return retval;

	retval = -ENOENT;
	read_lock(&binfmt_lock);
	list_for_each_entry(fmt, &formats, lh) {
		/* Built-in formats have no module to pin. */
		read_unlock(&binfmt_lock);

		retval = fmt->load_binary(bprm);

		read_lock(&binfmt_lock);
		if (bprm->point_of_no_return || (retval != -ENOEXEC)) {
			read_unlock(&binfmt_lock);
			return retval;
		}
	}
	read_unlock(&binfmt_lock);

	/* CALL SITE: the "binfmt-%04x" module request for a non-printable
	 * magic (request_module) once modules can be loaded; without them a
	 * second search finds the same formats. */
	return retval;
}

int exec_binprm(struct vorix_binprm *bprm)
{
	int ret, depth;

	for (depth = 0;; depth++) {
		struct file *exec;

		if (depth > MAX_FORMAT_ROUNDS)
			return -ELOOP;

		ret = search_binary_handler(bprm);
		if (ret < 0)
			return ret;
		if (!bprm->interpreter)
			break;

		exec = bprm->file;
		bprm->file = bprm->interpreter;
		bprm->interpreter = nullptr;

		exe_file_allow_write_access(exec);
		if (unlikely(bprm->have_execfd)) {
			if (bprm->executable) {
				fput(exec);
				return -ENOEXEC;
			}
			bprm->executable = exec;
		} else {
			fput(exec);
		}
	}

	/* CALL SITE: the sched_process_exec event and the tracer's exec report
	 * (ptrace_event with PTRACE_EVENT_EXEC, or SIGTRAP to an old-style
	 * tracee) once trace events and tracing exist. */
	return 0;
}

void check_unsafe_exec(struct vorix_binprm *bprm)
{
	struct task_struct *p = current, *t;
	unsigned int n_fs;

	if (p->ptrace)
		bprm->unsafe |= LSM_UNSAFE_PTRACE;
	if (task_no_new_privs(current))
		bprm->unsafe |= LSM_UNSAFE_NO_NEW_PRIVS;

	n_fs = 1;
	spin_lock(&p->fs->lock);
	rcu_read_lock();
	for_other_threads(p, t) {
		if (t->fs == p->fs)
			n_fs++;
	}
	rcu_read_unlock();

	if (static_cast<unsigned int>(p->fs->users) > n_fs)
		bprm->unsafe |= LSM_UNSAFE_SHARE;
	else
		p->fs->in_exec = 1;
	spin_unlock(&p->fs->lock);
}

struct file *do_open_execat(int fd, struct filename *name, int flags)
{
	struct file *file;
	struct open_flags open_exec_flags = {
		.open_flag = O_LARGEFILE | O_RDONLY,
		.mode = 0,
		.acc_mode = MAY_EXEC | MAY_OPEN,
		.intent = LOOKUP_OPEN,
		.lookup_flags = LOOKUP_FOLLOW,
	};
	int err;

	if ((flags & ~(AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH)) != 0)
		return static_cast<struct file *>(ERR_PTR(-EINVAL));
	if (flags & AT_SYMLINK_NOFOLLOW)
		open_exec_flags.lookup_flags &= ~LOOKUP_FOLLOW;
	if (flags & AT_EMPTY_PATH)
		open_exec_flags.lookup_flags |= LOOKUP_EMPTY;

	file = do_filp_open(fd, name, &open_exec_flags);
	if (IS_ERR(file))
		return file;

	/* Only regular files on mounts that allow it may run. */
	err = -EACCES;
	if (WARN_ON_ONCE(!S_ISREG(file_inode(file)->i_mode)) || path_noexec(&file->f_path))
		goto exit;

	err = exe_file_deny_write_access(file);
	if (err)
		goto exit;
	return file;
exit:
	fput(file);
	return static_cast<struct file *>(ERR_PTR(err));
}

int bprm_execve(struct vorix_binprm *bprm, int fd, struct filename *filename, int flags)
{
	struct file *file;
	int retval;

	if (mutex_lock_interruptible(&current->signal->cred_guard_mutex))
		return -ERESTARTNOINTR;
	bprm->cred = prepare_exec_creds();
	if (!bprm->cred) {
		mutex_unlock(&current->signal->cred_guard_mutex);
		return -ENOMEM;
	}
	/* Held from here across the exec: setup_new_exec drops it, or
	 * free_bprm (or begin_new_exec) when the exec fails. */
	__release(&current->signal->cred_guard_mutex);

	check_unsafe_exec(bprm);
	current->in_execve = 1;

	file = do_open_execat(fd, filename, flags);
	retval = static_cast<int>(PTR_ERR(file));
	if (IS_ERR(file))
		goto out_unmark;

	bprm->file = file;
	/* A script named through a close-on-exec descriptor could not reopen
	 * itself once the descriptor is gone. */
	if (bprm->fdpath && get_close_on_exec(static_cast<unsigned int>(fd)))
		bprm->interp_flags |= BINPRM_FLAGS_PATH_INACCESSIBLE;

	retval = security_bprm_creds_for_exec(bprm);
	if (retval)
		goto out;

	retval = exec_binprm(bprm);
	if (retval < 0)
		goto out;

	current->in_execve = 0;
	/* CALL SITE: rseq_execve and the accounting integrals
	 * (acct_update_integrals) once restartable sequences and task
	 * statistics exist. */
	return retval;

out:
	/* Past the point of no return there is no old image to go back to. */
	if (bprm->point_of_no_return && !fatal_signal_pending(current))
		force_fatal_sig(SIGSEGV);

out_unmark:
	current->in_execve = 0;
	return retval;
}

int do_execveat_common(int fd, struct filename *filename, struct user_arg_ptr argv,
		       struct user_arg_ptr envp, int flags)
{
	struct vorix_binprm *bprm;
	int retval;

	if (IS_ERR(filename))
		return static_cast<int>(PTR_ERR(filename));

	/* A set-user-ID call left the process over its process limit: it may
	 * not start a new program until it is under again. */
	if ((current->flags & PF_NPROC_EXCEEDED) &&
	    is_rlimit_overlimit(current_ucounts(), UCOUNT_RLIMIT_NPROC, rlimit(RLIMIT_NPROC))) {
		retval = -EAGAIN;
		goto out_ret;
	}
	current->flags &= ~PF_NPROC_EXCEEDED;

	bprm = alloc_bprm(fd, filename);
	if (IS_ERR(bprm)) {
		retval = static_cast<int>(PTR_ERR(bprm));
		goto out_ret;
	}

	retval = count(argv, MAX_ARG_STRINGS);
	if (retval == 0) {
		/* The kernel's own callers always name the program. */
		if (WARN_ON_ONCE(argv.is_kernel))
			retval = -EINVAL;
		else
			pr_warn_once("process '%s' launched '%s' with NULL argv: empty string added\n",
				     current->comm, bprm->filename);
	}
	if (retval < 0)
		goto out_free;
	bprm->argc = retval;

	retval = count(envp, MAX_ARG_STRINGS);
	if (retval < 0)
		goto out_free;
	bprm->envc = retval;

	retval = bprm_stack_limits(bprm);
	if (retval < 0)
		goto out_free;

	retval = copy_string_kernel(bprm->filename, bprm);
	if (retval < 0)
		goto out_free;
	bprm->exec = bprm->p;

	retval = copy_strings(bprm->envc, envp, bprm);
	if (retval < 0)
		goto out_free;

	retval = copy_strings(bprm->argc, argv, bprm);
	if (retval < 0)
		goto out_free;

	/* A program run without arguments still finds an argv[0]. */
	if (bprm->argc == 0) {
		retval = copy_string_kernel("", bprm);
		if (retval < 0)
			goto out_free;
		bprm->argc = 1;
	}

	retval = bprm_execve(bprm, fd, filename, flags);
out_free:
	free_bprm(bprm);
out_ret:
	putname(filename);
	return retval;
}

/* Waits for nothing: the name of the task from its file or path. */
void name_task(struct vorix_binprm *bprm)
{
	if (bprm->comm_from_dentry) {
		rcu_read_lock();
		__set_task_comm(current, reinterpret_cast<const char *>(bprm->file->f_path.dentry->d_name.name),
				true);
		rcu_read_unlock();
	} else {
		__set_task_comm(current, kbasename(bprm->filename), true);
	}
}

/* The set-id bits of the file decide the new effective ids. */
void bprm_fill_uid(struct vorix_binprm *bprm, struct file *file)
{
	struct mnt_idmap *idmap;
	struct inode *inode = file_inode(file);
	unsigned int mode;
	vfsuid_t vfsuid;
	vfsgid_t vfsgid;
	int err;

	if (!mnt_may_suid(file->f_path.mnt))
		return;
	if (task_no_new_privs(current))
		return;

	mode = READ_ONCE(inode->i_mode);
	if (!(mode & (S_ISUID | S_ISGID)))
		return;

	idmap = file_mnt_idmap(file);

	/* Re-read under the inode lock: a chmod may race with this exec. */
	inode_lock(inode);
	mode = inode->i_mode;
	vfsuid = i_uid_into_vfsuid(idmap, inode);
	vfsgid = i_gid_into_vfsgid(idmap, inode);
	err = inode_permission(idmap, inode, MAY_EXEC);
	inode_unlock(inode);

	if (err)
		return;

	if (!vfsuid_has_mapping(bprm->cred->user_ns, vfsuid) ||
	    !kgid_has_mapping(bprm->cred->user_ns, vfsgid_into_kgid(vfsgid)))
		return;

	if (mode & S_ISUID) {
		bprm->per_clear |= PER_CLEAR_ON_SETID;
		bprm->cred->euid = vfsuid_into_kuid(vfsuid);
	}

	if ((mode & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP)) {
		bprm->per_clear |= PER_CLEAR_ON_SETID;
		bprm->cred->egid = vfsgid_into_kgid(vfsgid);
	}
}

} // namespace

/* ---- the services of the formats ---- */

extern "C" {

void __register_binfmt(struct vorix_binfmt *fmt, int insert)
{
	write_lock(&binfmt_lock);
	if (insert)
		list_add(&fmt->lh, &formats);
	else
		list_add_tail(&fmt->lh, &formats);
	write_unlock(&binfmt_lock);
}

void unregister_binfmt(struct vorix_binfmt *fmt)
{
	write_lock(&binfmt_lock);
	list_del(&fmt->lh);
	write_unlock(&binfmt_lock);
}

struct file *open_exec(const char *name)
{
	struct filename *filename = getname_kernel(name);
	struct file *f = static_cast<struct file *>(ERR_PTR(PTR_ERR(filename)));

	if (!IS_ERR(filename)) {
		f = do_open_execat(AT_FDCWD, filename, 0);
		putname(filename);
	}
	return f;
}

int copy_string_kernel(const char *arg, struct vorix_binprm *bprm)
{
	long len = static_cast<long>(strnlen(arg, MAX_ARG_STRLEN)) + 1 /* terminating NUL */;
	unsigned long pos = bprm->p;

	if (len == 0)
		return -EFAULT;
	if (!valid_arg_len(bprm, len))
		return -E2BIG;

	/* Backwards from the end, as for user strings. */
	arg += len;
	bprm->p -= static_cast<unsigned long>(len);
	if (bprm->p < bprm->argmin)
		return -E2BIG;

	while (len > 0) {
		long bytes_to_copy = min(len, static_cast<long>(pos % PAGE_SIZE) ?: static_cast<long>(PAGE_SIZE));
		struct page *page;

		pos -= static_cast<unsigned long>(bytes_to_copy);
		arg -= bytes_to_copy;
		len -= bytes_to_copy;

		page = get_arg_page(bprm, pos, 1);
		if (!page)
			return -E2BIG;
		flush_arg_page(bprm, pos & PAGE_MASK, page);
		memcpy_to_page(page, offset_in_page(pos), arg, static_cast<size_t>(bytes_to_copy));
		put_arg_page(page);
	}
	return 0;
}

int remove_arg_zero(struct vorix_binprm *bprm)
{
	unsigned long offset;
	char *kaddr;
	struct page *page;

	if (!bprm->argc)
		return 0;

	do {
		offset = bprm->p & ~PAGE_MASK;
		page = get_arg_page(bprm, bprm->p, 0);
		if (!page)
			return -EFAULT;
		kaddr = static_cast<char *>(kmap_local_page(page));

		for (; offset < PAGE_SIZE && kaddr[offset]; offset++, bprm->p++)
			;

		kunmap_local(kaddr);
		put_arg_page(page);
	} while (offset == PAGE_SIZE);

	bprm->p++;
	bprm->argc--;
	return 0;
}

int bprm_change_interp(const char *interp, struct vorix_binprm *bprm)
{
	if (bprm->interp != bprm->filename)
		kfree(bprm->interp);
	bprm->interp = kstrdup(interp, GFP_KERNEL);
	if (!bprm->interp)
		return -ENOMEM;
	return 0;
}

void would_dump(struct vorix_binprm *bprm, struct file *file)
{
	struct inode *inode = file_inode(file);
	struct mnt_idmap *idmap = file_mnt_idmap(file);

	if (inode_permission(idmap, inode, MAY_READ) < 0) {
		struct user_namespace *old, *user_ns;

		bprm->interp_flags |= BINPRM_FLAGS_ENFORCE_NONDUMP;

		/* Ensure mm->user_ns contains the executable. */
		user_ns = old = bprm->mm->user_ns;
		while ((user_ns != &init_user_ns) && !privileged_wrt_inode_uidgid(user_ns, idmap, inode))
			user_ns = user_ns->parent;

		if (old != user_ns) {
			bprm->mm->user_ns = get_user_ns(user_ns);
			put_user_ns(old);
		}
	}
}

void set_dumpable(struct mm_struct *mm, int value)
{
	if (WARN_ON(static_cast<unsigned int>(value) > 2))
		return;

	unsigned long old = READ_ONCE(mm->flags);

	while (!__atomic_compare_exchange_n(&mm->flags, &old,
					    (old & ~MMF_DUMPABLE_MASK) | static_cast<unsigned long>(value), false,
					    __ATOMIC_RELAXED, __ATOMIC_RELAXED))
		;
}

int get_dumpable(struct mm_struct *mm) { return static_cast<int>(READ_ONCE(mm->flags) & MMF_DUMPABLE_MASK); }

int begin_new_exec(struct vorix_binprm *bprm)
{
	struct task_struct *me = current;
	int retval;

	bprm_fill_uid(bprm, bprm->execfd_creds ? bprm->executable : bprm->file);
	retval = security_bprm_creds_from_file(bprm, bprm->execfd_creds ? bprm->executable : bprm->file);
	if (retval)
		return retval;

	/* From here on every error kills the process. */
	bprm->point_of_no_return = 1;

	retval = de_thread(me);
	if (retval)
		goto out;

	/* The new program starts without the old one's timers or their
	 * queued signals. */
	spin_lock_irq(&me->sighand->siglock);
	posix_cpu_timers_exit(me);
	spin_unlock_irq(&me->sighand->siglock);
	exit_itimers(me);
	flush_itimer_signals();

	spin_lock(&me->fs->lock);
	me->fs->in_exec = 0;
	spin_unlock(&me->fs->lock);
	/* CALL SITE: io_uring_task_cancel once io_uring exists. */

	retval = unshare_files();
	if (retval)
		goto out;

	retval = set_mm_exe_file(bprm->mm, bprm->file);
	if (retval)
		goto out;

	would_dump(bprm, bprm->file);
	if (bprm->have_execfd)
		would_dump(bprm, bprm->executable);

	acct_arg_size(bprm, 0);
	retval = exec_mmap(bprm->mm);
	if (retval)
		goto out;
	lockdep_assert_held(&me->signal->exec_update_lock); /* exec_mmap keeps it */

	bprm->mm = nullptr;

	/* CALL SITE: exec_task_namespaces once namespace sets exist. */

	retval = unshare_sighand(me);
	if (retval)
		goto out_unlock;

	me->flags &= ~(PF_RANDOMIZE | PF_FORKNOEXEC | PF_NOFREEZE | PF_NO_SETAFFINITY);
	flush_thread();
	me->personality &= ~bprm->per_clear;

	/* CALL SITE: clear_syscall_work_syscall_user_dispatch once user
	 * dispatch exists. */

	do_close_on_exec(me->files);

	if (bprm->secureexec) {
		me->pdeath_signal = 0;
		if (bprm->rlim_stack.rlim_cur > _STK_LIM)
			bprm->rlim_stack.rlim_cur = _STK_LIM;
	}

	me->sas_ss_sp = me->sas_ss_size = 0;

	/* A program that was not readable, or that changed identity, may not
	 * be dumped by its user. */
	if (bprm->interp_flags & BINPRM_FLAGS_ENFORCE_NONDUMP ||
	    !(uid_eq(current_euid(), current_uid()) && gid_eq(current_egid(), current_gid())))
		set_dumpable(current->mm, suid_dumpable);
	else
		set_dumpable(current->mm, SUID_DUMP_USER);

	/* CALL SITE: perf_event_exec once performance events exist. */

	name_task(bprm);

	WRITE_ONCE(me->self_exec_id, me->self_exec_id + 1);
	flush_signal_handlers(me, 0);

	retval = set_cred_ucounts(bprm->cred);
	if (retval < 0)
		goto out_unlock;

	security_bprm_committing_creds(bprm);
	commit_creds(bprm->cred);
	bprm->cred = nullptr;

	/* CALL SITE: perf_event_exit_task for a program that may not be
	 * dumped, once performance events exist. */
	security_bprm_committed_creds(bprm);

	if (bprm->have_execfd) {
		retval = get_unused_fd_flags(0);
		if (retval < 0)
			goto out_unlock;
		fd_install(static_cast<unsigned int>(retval), bprm->executable);
		bprm->executable = nullptr;
		bprm->execfd = retval;
	}
	/* Both locks stay held until setup_new_exec. */
	__release(&me->signal->exec_update_lock);
	return 0;

out_unlock:
	up_write(&me->signal->exec_update_lock);
	if (!bprm->cred) {
		/* The creds are committed: free_bprm no longer drops it. */
		lockdep_assert_held(&me->signal->cred_guard_mutex);
		mutex_unlock(&me->signal->cred_guard_mutex);
	}
out:
	return retval;
}

void setup_new_exec(struct vorix_binprm *bprm)
{
	struct task_struct *me = current;

	arch_pick_mmap_layout(me->mm, &bprm->rlim_stack);
	arch_setup_new_exec();

	me->mm->task_size = TASK_SIZE;
	/* Held since begin_new_exec, and since bprm_execve. */
	lockdep_assert_held(&me->signal->exec_update_lock);
	lockdep_assert_held(&me->signal->cred_guard_mutex);
	up_write(&me->signal->exec_update_lock);
	mutex_unlock(&me->signal->cred_guard_mutex);
}

void finalize_exec(struct vorix_binprm *bprm)
{
	task_lock(current->group_leader);
	current->signal->rlim[RLIMIT_STACK] = bprm->rlim_stack;
	task_unlock(current->group_leader);
}

int setup_arg_pages(struct vorix_binprm *bprm, unsigned long stack_top, int executable_stack)
{
	unsigned long ret;
	unsigned long stack_shift;
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma = bprm->vma;
	struct vm_area_struct *prev = nullptr;
	unsigned long vm_flags;
	unsigned long stack_base;
	unsigned long stack_size;
	unsigned long stack_expand;
	unsigned long rlim_stack;
	struct mmu_gather tlb;
	struct vma_iterator vmi;

	stack_top = arch_align_stack(stack_top);
	stack_top = PAGE_ALIGN(stack_top);

	if (unlikely(stack_top < mmap_min_addr) ||
	    unlikely(vma->vm_end - vma->vm_start >= stack_top - mmap_min_addr))
		return -ENOMEM;

	stack_shift = vma->vm_end - stack_top;

	bprm->p -= stack_shift;
	mm->arg_start = bprm->p;
	bprm->exec -= stack_shift;
	if (bprm->loader)
		bprm->loader -= stack_shift;

	if (mmap_write_lock_killable(mm))
		return -EINTR;

	vm_flags = stack_flags();
	if (unlikely(executable_stack == EXSTACK_ENABLE_X))
		vm_flags |= VM_EXEC;
	else if (executable_stack == EXSTACK_DISABLE_X)
		vm_flags &= ~VM_EXEC;
	vm_flags |= mm->def_flags;
	vm_flags |= VM_STACK_INCOMPLETE_SETUP;

	vma_iter_init(&vmi, mm, vma->vm_start);

	tlb_gather_mmu(&tlb, mm);
	ret = static_cast<unsigned long>(mprotect_fixup(&vmi, &tlb, vma, &prev, vma->vm_start, vma->vm_end, vm_flags));
	tlb_finish_mmu(&tlb);

	if (ret)
		goto out_unlock;
	BUG_ON(prev != vma);

	if (unlikely(vm_flags & VM_EXEC))
		pr_warn_once("process '%pD4' started with executable stack\n", bprm->file);

	if (stack_shift) {
		ret = static_cast<unsigned long>(relocate_vma_down(vma, stack_shift));
		if (ret)
			goto out_unlock;
	}

	vm_flags_clear(vma, VM_STACK_INCOMPLETE_SETUP);

	stack_expand = STACK_ROOM;
	stack_size = vma->vm_end - vma->vm_start;
	/* Align this down to a page boundary as expand_stack will align it
	 * up. */
	rlim_stack = bprm->rlim_stack.rlim_cur & PAGE_MASK;

	stack_expand = min(rlim_stack, stack_size + stack_expand);

	stack_base = vma->vm_end - stack_expand;
	mm->start_stack = bprm->p;
	ret = static_cast<unsigned long>(expand_stack_locked(vma, stack_base));
	if (ret)
		ret = static_cast<unsigned long>(-EFAULT);

out_unlock:
	mmap_write_unlock(mm);
	return static_cast<int>(ret);
}

int prepare_binprm(struct vorix_binprm *bprm)
{
	loff_t pos = 0;
	ssize_t n;

	memset(bprm->buf, 0, BINPRM_BUF_SIZE);
	n = kernel_read(bprm->file, bprm->buf, BINPRM_BUF_SIZE, &pos);
	return n < 0 ? static_cast<int>(n) : 0;
}

/*
 * Moves the stack area down by shift: the area first spans both ranges,
 * the page tables move, the tables the old range alone used are freed and
 * the area shrinks to the new range. No other area may lie in between.
 */
int relocate_vma_down(struct vm_area_struct *vma, unsigned long shift)
{
	struct mm_struct *mm = vma->vm_mm;
	unsigned long old_start = vma->vm_start;
	unsigned long old_end = vma->vm_end;
	unsigned long length = old_end - old_start;
	unsigned long new_start = old_start - shift;
	unsigned long new_end = old_end - shift;
	struct vma_iterator vmi;
	struct vm_area_struct *next;
	struct mmu_gather tlb;

	BUG_ON(new_start > new_end);

	vma_iter_init(&vmi, mm, new_start);
	if (vma != vma_next(&vmi))
		return -EFAULT;

	vma_iter_prev_range(&vmi);
	if (vma_expand(&vmi, vma, new_start, old_end, vma->vm_pgoff, nullptr))
		return -ENOMEM;

	if (length != move_page_tables(vma, old_start, vma, new_start, length, false))
		return -ENOMEM;

	tlb_gather_mmu(&tlb, mm);
	next = vma_next(&vmi);
	if (new_end > old_start) {
		/* The ranges overlap: free from the new end up. */
		free_pgd_range(&tlb, new_end, old_end, new_end, next ? next->vm_start : USER_PGTABLES_CEILING);
	} else {
		free_pgd_range(&tlb, old_start, old_end, new_end, next ? next->vm_start : USER_PGTABLES_CEILING);
	}
	tlb_finish_mmu(&tlb);

	vma_prev(&vmi);
	return vma_shrink(&vmi, vma, new_start, new_end, vma->vm_pgoff);
}

void set_binfmt(struct vorix_binfmt *new_fmt)
{
	struct mm_struct *mm = current->mm;

	/* Built-in formats have no module to pin or release. */
	mm->binfmt = new_fmt;
}

int kernel_execve(const char *kernel_filename, const char *const *argv, const char *const *envp)
{
	struct user_arg_ptr kargv = {.is_kernel = true, .ptr = {.kernel = argv}};
	struct user_arg_ptr kenvp = {.is_kernel = true, .ptr = {.kernel = envp}};

	/* A kernel thread has no user image to replace. */
	if (WARN_ON_ONCE(current->flags & PF_KTHREAD))
		return -EINVAL;
	return do_execveat_common(AT_FDCWD, getname_kernel(kernel_filename), kargv, kenvp, 0);
}

long sys_execve(const char __user *filename, const char __user *const __user *argv,
		const char __user *const __user *envp)
{
	struct user_arg_ptr uargv = {.is_kernel = false, .ptr = {.native = argv}};
	struct user_arg_ptr uenvp = {.is_kernel = false, .ptr = {.native = envp}};

	return do_execveat_common(AT_FDCWD, getname(filename), uargv, uenvp, 0);
}

long sys_execveat(int fd, const char __user *filename, const char __user *const __user *argv,
		  const char __user *const __user *envp, int flags)
{
	struct user_arg_ptr uargv = {.is_kernel = false, .ptr = {.native = argv}};
	struct user_arg_ptr uenvp = {.is_kernel = false, .ptr = {.native = envp}};

	return do_execveat_common(fd, getname_uflags(filename, flags), uargv, uenvp, flags);
}

} // extern "C"
