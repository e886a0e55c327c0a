/*
 * Descriptor tables. Readers look a descriptor up under RCU without locks
 * and take a file reference only when the count is not already zero;
 * every change takes file_lock. A table grows (never shrinks) by copying
 * into a larger one published with RCU; the old one is freed after a grace
 * period, so lock-free installs and lookups on it stay safe.
 */
#include <vorix/bitmap.h>
#include <vorix/bitops.h>
#include <vorix/bug.h>
#include <vorix/cred.h>
#include <vorix/errno.h>
#include <vorix/fdtable.h>
#include <vorix/file.h>
#include <vorix/fs.h>
#include <vorix/mm.h>
#include <vorix/mutex.h>
#include <vorix/printk.h>
#include <vorix/rcupdate.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/sched/task.h>
#include <vorix/slab.h>
#include <vorix/spinlock.h>
#include <vorix/string.h>
#include <vorix/uaccess.h>
#include <vorix/wait.h>
#include <uapi/vorix/fcntl.h>
#include <uapi/vorix/resource.h>

#include "files_internal.h"

unsigned int sysctl_nr_open = 1024 * 1024;
constinit const unsigned int sysctl_nr_open_min = BITS_PER_LONG;
/* The slot array must stay below 2 GiB; rounded down to a multiple of 32. */
constinit const unsigned int sysctl_nr_open_max = 0x3fffffe0;

constinit struct files_struct init_files = {
	.count = ATOMIC_INIT(1),
	.resize_in_progress = false,
	.resize_wait = __WAIT_QUEUE_HEAD_INITIALIZER(init_files.resize_wait),
	.fdt = &init_files.fdtab,
	.fdtab =
		{
			.max_fds = NR_OPEN_DEFAULT,
			.fd = &init_files.fd_array[0],
			.close_on_exec = init_files.close_on_exec_init,
			.open_fds = init_files.open_fds_init,
			.full_fds_bits = init_files.full_fds_bits_init,
			.rcu = {},
		},
	.file_lock = __SPIN_LOCK_UNLOCKED(init_files.file_lock),
	.next_fd = 0,
	.close_on_exec_init = {},
	.open_fds_init = {},
	.full_fds_bits_init = {},
	.fd_array = {},
};

namespace {

struct kmem_cache *files_cachep;

/* An index clamped to 0 when it is not below size, computed without a
 * branch, so that a mispredicted bounds check cannot read past the array. */
inline unsigned int array_index_nospec(unsigned int index, unsigned int size)
{
	unsigned int mask = 0u - static_cast<unsigned int>(index < size);
	return index & mask;
}

inline unsigned int roundup_pow_of_two(unsigned int n) { return 1u << (32 - __builtin_clz(n - 1)); }

void __free_fdtable(struct fdtable *fdt)
{
	kvfree(fdt->fd);
	kvfree(fdt->open_fds);
	kfree(fdt);
}

void free_fdtable_rcu(struct rcu_head *rcu) { __free_fdtable(container_of(rcu, struct fdtable, rcu)); }

constexpr unsigned int BITBIT_NR(unsigned int nr) { return BITS_TO_LONGS(BITS_TO_LONGS(nr)); }
constexpr size_t BITBIT_SIZE(unsigned int nr) { return BITBIT_NR(nr) * sizeof(long); }

void copy_fd_bitmaps(struct fdtable *nfdt, struct fdtable *ofdt, unsigned int count)
{
	unsigned int cpy = count / BITS_PER_BYTE;
	unsigned int set = (nfdt->max_fds - count) / BITS_PER_BYTE;

	memcpy(nfdt->open_fds, ofdt->open_fds, cpy);
	memset(reinterpret_cast<char *>(nfdt->open_fds) + cpy, 0, set);
	memcpy(nfdt->close_on_exec, ofdt->close_on_exec, cpy);
	memset(reinterpret_cast<char *>(nfdt->close_on_exec) + cpy, 0, set);

	cpy = BITBIT_NR(count) * sizeof(long);
	set = BITBIT_NR(nfdt->max_fds) * sizeof(long) - cpy;
	memcpy(nfdt->full_fds_bits, ofdt->full_fds_bits, cpy);
	/* The bits of words beyond the old size are not valid: mask them. */
	if (count % (BITS_PER_LONG * BITS_PER_LONG))
		nfdt->full_fds_bits[BITBIT_NR(count) - 1] &=
			BITMAP_LAST_WORD_MASK(count / BITS_PER_LONG);
	memset(reinterpret_cast<char *>(nfdt->full_fds_bits) + cpy, 0, set);
}

/* Copies everything of the old table into the new, larger one. */
void copy_fdtable(struct fdtable *nfdt, struct fdtable *ofdt)
{
	size_t cpy, set;

	BUG_ON(nfdt->max_fds < ofdt->max_fds);

	cpy = ofdt->max_fds * sizeof(struct file *);
	set = (nfdt->max_fds - ofdt->max_fds) * sizeof(struct file *);
	memcpy(nfdt->fd, ofdt->fd, cpy);
	memset(reinterpret_cast<char *>(nfdt->fd) + cpy, 0, set);

	copy_fd_bitmaps(nfdt, ofdt, ofdt->max_fds);
}

/* A new table for at least nr slots: 256 at least, else a power of two,
 * never above nr_open. */
struct fdtable *alloc_fdtable(unsigned int slots_wanted)
{
	struct fdtable *fdt;
	unsigned int nr;
	void *data;

	if (slots_wanted < 256)
		nr = 256;
	else
		nr = roundup_pow_of_two(slots_wanted);
	if (unlikely(nr > sysctl_nr_open)) {
		nr = sysctl_nr_open & ~static_cast<unsigned int>(BITS_PER_LONG - 1);
		if (nr < slots_wanted)
			return static_cast<struct fdtable *>(ERR_PTR(-EMFILE));
	}
	/* The slot array must stay below 2 GiB. */
	if (unlikely(nr >= 0x20000000u))
		return static_cast<struct fdtable *>(ERR_PTR(-EMFILE));

	fdt = static_cast<struct fdtable *>(kmalloc(sizeof(struct fdtable), GFP_KERNEL_ACCOUNT));
	if (!fdt)
		goto out;
	fdt->max_fds = nr;
	data = kvmalloc(nr * sizeof(struct file *), GFP_KERNEL_ACCOUNT);
	if (!data)
		goto out_fdt;
	fdt->fd = static_cast<struct file **>(data);

	data = kvmalloc(max(2 * nr / BITS_PER_BYTE + BITBIT_SIZE(nr), static_cast<size_t>(L1_CACHE_BYTES)),
			GFP_KERNEL_ACCOUNT);
	if (!data)
		goto out_arr;
	fdt->open_fds = static_cast<unsigned long *>(data);
	data = static_cast<char *>(data) + nr / BITS_PER_BYTE;
	fdt->close_on_exec = static_cast<unsigned long *>(data);
	data = static_cast<char *>(data) + nr / BITS_PER_BYTE;
	fdt->full_fds_bits = static_cast<unsigned long *>(data);

	return fdt;

out_arr:
	kvfree(fdt->fd);
out_fdt:
	kfree(fdt);
out:
	return static_cast<struct fdtable *>(ERR_PTR(-ENOMEM));
}

/* Grows the table to cover nr; file_lock is dropped around the
 * allocation. 1: grown; an error leaves the old table in place. */
int expand_fdtable(struct files_struct *files, unsigned int nr) REQUIRES(files->file_lock)
{
	struct fdtable *new_fdt, *cur_fdt;

	spin_unlock(&files->file_lock);
	new_fdt = alloc_fdtable(nr + 1);

	/* Shared tables: wait until every lock-free fd_install on the old
	 * table is done before copying it. */
	if (atomic_read(&files->count) > 1)
		synchronize_rcu();

	spin_lock(&files->file_lock);
	if (IS_ERR(new_fdt))
		return static_cast<int>(PTR_ERR(new_fdt));
	cur_fdt = files_fdtable(files);
	BUG_ON(nr < cur_fdt->max_fds);
	copy_fdtable(new_fdt, cur_fdt);
	rcu_assign_pointer(files->fdt, new_fdt);
	if (cur_fdt != &files->fdtab)
		call_rcu(&cur_fdt->rcu, free_fdtable_rcu);
	/* coupled with smp_rmb() in fd_install() */
	smp_wmb();
	return 1;
}

/* 0: nothing was needed (the lock was never dropped); 1: the table grew or
 * another grower was waited for (the lock was dropped); or an error. */
int expand_files(struct files_struct *files, unsigned int nr) REQUIRES(files->file_lock)
{
	struct fdtable *fdt;
	int expanded = 0;

repeat:
	fdt = files_fdtable(files);

	if (nr < fdt->max_fds)
		return expanded;

	if (nr >= sysctl_nr_open)
		return -EMFILE;

	if (unlikely(files->resize_in_progress)) {
		spin_unlock(&files->file_lock);
		expanded = 1;
		wait_event(files->resize_wait, !files->resize_in_progress);
		spin_lock(&files->file_lock);
		goto repeat;
	}

	files->resize_in_progress = true;
	expanded = expand_fdtable(files, nr);
	files->resize_in_progress = false;

	wake_up_all(&files->resize_wait);
	return expanded;
}

void __set_close_on_exec(unsigned int fd, struct fdtable *fdt) { __set_bit(fd, fdt->close_on_exec); }

void __clear_close_on_exec(unsigned int fd, struct fdtable *fdt)
{
	/* Tested first so that allocation does not dirty the bitmap. */
	if (test_bit(fd, fdt->close_on_exec))
		__clear_bit(fd, fdt->close_on_exec);
}

void __set_open_fd(unsigned int fd, struct fdtable *fdt)
{
	__set_bit(fd, fdt->open_fds);
	fd /= BITS_PER_LONG;
	if (!~fdt->open_fds[fd])
		__set_bit(fd, fdt->full_fds_bits);
}

void __clear_open_fd(unsigned int fd, struct fdtable *fdt)
{
	__clear_bit(fd, fdt->open_fds);
	__clear_bit(fd / BITS_PER_LONG, fdt->full_fds_bits);
}

/* The number of slots a copy needs: up to the last open descriptor,
 * leaving out a range about to be closed when it holds the highest. */
unsigned int sane_fdtable_size(struct fdtable *fdt, struct fd_range *punch_hole)
{
	unsigned int last = find_last_bit(fdt->open_fds, fdt->max_fds);

	if (last == fdt->max_fds)
		return NR_OPEN_DEFAULT;
	if (punch_hole && punch_hole->to >= last && punch_hole->from <= last) {
		last = find_last_bit(fdt->open_fds, punch_hole->from);
		if (last == punch_hole->from)
			return NR_OPEN_DEFAULT;
	}
	return ALIGN(last + 1, BITS_PER_LONG);
}

unsigned int find_next_fd(struct fdtable *fdt, unsigned int start)
{
	unsigned int maxfd = fdt->max_fds;
	unsigned int maxbit = maxfd / BITS_PER_LONG;
	unsigned int bitbit = start / BITS_PER_LONG;

	bitbit = find_next_zero_bit(fdt->full_fds_bits, maxbit, bitbit) * BITS_PER_LONG;
	if (bitbit >= maxfd)
		return maxfd;
	if (bitbit > start)
		start = bitbit;
	return find_next_zero_bit(fdt->open_fds, maxfd, start);
}

/* Allocates a descriptor in files, with its close-on-exec flag. */
int do_alloc_fd(struct files_struct *files, unsigned int start, unsigned int end, unsigned int flags)
{
	unsigned int fd;
	int error;
	struct fdtable *fdt;

	spin_lock(&files->file_lock);
repeat:
	fdt = files_fdtable(files);
	fd = start;
	if (fd < files->next_fd)
		fd = files->next_fd;

	if (fd < fdt->max_fds)
		fd = find_next_fd(fdt, fd);

	error = -EMFILE;
	if (fd >= end)
		goto out;

	error = expand_files(files, fd);
	if (error < 0)
		goto out;
	if (error)
		goto repeat;

	if (start <= files->next_fd)
		files->next_fd = fd + 1;

	__set_open_fd(fd, fdt);
	if (flags & O_CLOEXEC)
		__set_close_on_exec(fd, fdt);
	else
		__clear_close_on_exec(fd, fdt);
	error = static_cast<int>(fd);

	if (rcu_access_pointer(fdt->fd[fd]) != nullptr) {
		pr_warn("alloc_fd: slot %d not NULL!\n", fd);
		rcu_assign_pointer(fdt->fd[fd], nullptr);
	}

out:
	spin_unlock(&files->file_lock);
	return error;
}

void __put_unused_fd(struct files_struct *files, unsigned int fd) REQUIRES(files->file_lock)
{
	struct fdtable *fdt = files_fdtable(files);
	__clear_open_fd(fd, fdt);
	if (fd < files->next_fd)
		files->next_fd = fd;
}

} // namespace

extern "C" struct files_struct *dup_fd(struct files_struct *oldf, struct fd_range *punch_hole)
{
	struct files_struct *newf;
	struct file **old_fds, **new_fds;
	unsigned int open_files, i;
	struct fdtable *old_fdt, *new_fdt;

	newf = static_cast<struct files_struct *>(kmem_cache_alloc(files_cachep, GFP_KERNEL));
	if (!newf)
		return static_cast<struct files_struct *>(ERR_PTR(-ENOMEM));

	atomic_set(&newf->count, 1);

	spin_lock_init(&newf->file_lock);
	newf->resize_in_progress = false;
	init_waitqueue_head(&newf->resize_wait);
	newf->next_fd = 0;
	new_fdt = &newf->fdtab;
	new_fdt->max_fds = NR_OPEN_DEFAULT;
	new_fdt->close_on_exec = newf->close_on_exec_init;
	new_fdt->open_fds = newf->open_fds_init;
	new_fdt->full_fds_bits = newf->full_fds_bits_init;
	new_fdt->fd = &newf->fd_array[0];

	spin_lock(&oldf->file_lock);
	old_fdt = files_fdtable(oldf);
	open_files = sane_fdtable_size(old_fdt, punch_hole);

	/* The old table may grow while we allocate: check again each time. */
	while (unlikely(open_files > new_fdt->max_fds)) {
		spin_unlock(&oldf->file_lock);

		if (new_fdt != &newf->fdtab)
			__free_fdtable(new_fdt);

		new_fdt = alloc_fdtable(open_files);
		if (IS_ERR(new_fdt)) {
			kmem_cache_free(files_cachep, newf);
			return static_cast<struct files_struct *>(static_cast<void *>(new_fdt));
		}

		spin_lock(&oldf->file_lock);
		old_fdt = files_fdtable(oldf);
		open_files = sane_fdtable_size(old_fdt, punch_hole);
	}

	copy_fd_bitmaps(new_fdt, old_fdt, open_files);

	old_fds = old_fdt->fd;
	new_fds = new_fdt->fd;

	for (i = open_files; i != 0; i--) {
		struct file *f = *old_fds++;
		if (f) {
			get_file(f);
		} else {
			/* Reserved in the parent but not yet installed: the child
			 * does not see it as open. */
			__clear_open_fd(open_files - i, new_fdt);
		}
		rcu_assign_pointer(*new_fds++, f);
	}
	spin_unlock(&oldf->file_lock);

	memset(new_fds, 0, (new_fdt->max_fds - open_files) * sizeof(struct file *));

	rcu_assign_pointer(newf->fdt, new_fdt);

	return newf;
}

namespace {

void close_files(struct files_struct *files)
{
	/* No other user remains: no lock, no RCU. */
	struct fdtable *fdt = rcu_dereference_raw(files->fdt);
	unsigned int i, j = 0;

	for (;;) {
		unsigned long set;
		i = j * BITS_PER_LONG;
		if (i >= fdt->max_fds)
			break;
		set = fdt->open_fds[j++];
		while (set) {
			if (set & 1) {
				struct file *file = xchg(&fdt->fd[i], nullptr);
				if (file) {
					filp_close(file, files);
					cond_resched();
				}
			}
			i++;
			set >>= 1;
		}
	}
}

} // namespace

extern "C" void put_files_struct(struct files_struct *files)
{
	if (atomic_dec_and_test(&files->count)) {
		struct fdtable *fdt = files_fdtable(files);

		close_files(files);
		if (fdt != &files->fdtab)
			__free_fdtable(fdt);
		kmem_cache_free(files_cachep, files);
	}
}

extern "C" void exit_files(struct task_struct *tsk)
{
	struct files_struct *files = tsk->files;

	if (files) {
		task_lock(tsk);
		tsk->files = nullptr;
		task_unlock(tsk);
		put_files_struct(files);
	}
}

extern "C" int alloc_fd(unsigned int start, unsigned int end, unsigned int flags)
{
	return do_alloc_fd(current->files, start, end, flags);
}

extern "C" int __get_unused_fd_flags(unsigned int flags, unsigned long nofile)
{
	return alloc_fd(0, static_cast<unsigned int>(min(nofile, static_cast<unsigned long>(UINT_MAX))), flags);
}

extern "C" int get_unused_fd_flags(unsigned int flags)
{
	return __get_unused_fd_flags(flags, rlimit(RLIMIT_NOFILE));
}

extern "C" void put_unused_fd(unsigned int fd)
{
	struct files_struct *files = current->files;
	spin_lock(&files->file_lock);
	__put_unused_fd(files, fd);
	spin_unlock(&files->file_lock);
}

extern "C" void fd_install(unsigned int fd, struct file *file)
{
	struct files_struct *files = current->files;
	struct fdtable *fdt;

	rcu_read_lock_sched();

	if (unlikely(files->resize_in_progress)) {
		rcu_read_unlock_sched();
		spin_lock(&files->file_lock);
		fdt = files_fdtable(files);
		BUG_ON(fdt->fd[fd] != nullptr);
		rcu_assign_pointer(fdt->fd[fd], file);
		spin_unlock(&files->file_lock);
		return;
	}
	/* coupled with smp_wmb() in expand_fdtable() */
	smp_rmb();
	fdt = rcu_dereference_raw(files->fdt);
	BUG_ON(fdt->fd[fd] != nullptr);
	rcu_assign_pointer(fdt->fd[fd], file);
	rcu_read_unlock_sched();
}

extern "C" struct file *pick_file(struct files_struct *files, unsigned int fd) REQUIRES(&files->file_lock)
{
	struct fdtable *fdt = files_fdtable(files);
	struct file *file;

	if (fd >= fdt->max_fds)
		return nullptr;

	fd = array_index_nospec(fd, fdt->max_fds);
	file = fdt->fd[fd];
	if (file) {
		rcu_assign_pointer(fdt->fd[fd], nullptr);
		__put_unused_fd(files, fd);
	}
	return file;
}

extern "C" int close_fd(unsigned int fd)
{
	struct files_struct *files = current->files;
	struct file *file;

	spin_lock(&files->file_lock);
	file = pick_file(files, fd);
	spin_unlock(&files->file_lock);
	if (!file)
		return -EBADF;

	return filp_close(file, files);
}

namespace {

void __range_cloexec(struct files_struct *cur_fds, unsigned int fd, unsigned int max_fd)
{
	struct fdtable *fdt;

	spin_lock(&cur_fds->file_lock);
	fdt = files_fdtable(cur_fds);
	max_fd = min(max_fd, fdt->max_fds - 1);
	if (fd <= max_fd)
		bitmap_set(fdt->close_on_exec, fd, max_fd - fd + 1);
	spin_unlock(&cur_fds->file_lock);
}

void __range_close(struct files_struct *files, unsigned int fd, unsigned int max_fd)
{
	struct file *file;
	unsigned int n;

	spin_lock(&files->file_lock);
	n = files_fdtable(files)->max_fds;
	max_fd = min(max_fd, n - 1);
	for (; fd <= max_fd; fd++) {
		file = pick_file(files, fd);
		if (file) {
			spin_unlock(&files->file_lock);
			filp_close(file, files);
			cond_resched();
			spin_lock(&files->file_lock);
		} else if (need_resched()) {
			spin_unlock(&files->file_lock);
			cond_resched();
			spin_lock(&files->file_lock);
		}
		if (fd == UINT_MAX)
			break;
	}
	spin_unlock(&files->file_lock);
}

} // namespace

extern "C" int __close_range(unsigned int fd, unsigned int max_fd, unsigned int flags)
{
	struct task_struct *me = current;
	struct files_struct *cur_fds = me->files, *fds = nullptr;

	if (flags & ~(CLOSE_RANGE_PRIVATE_TABLE | CLOSE_RANGE_MARK_CLOEXEC))
		return -EINVAL;

	if (fd > max_fd)
		return -EINVAL;

	if ((flags & CLOSE_RANGE_PRIVATE_TABLE) && (atomic_read(&cur_fds->count) > 1)) {
		struct fd_range range = {fd, max_fd}, *punch_hole = &range;

		/* Marking needs every descriptor in the copy. */
		if (flags & CLOSE_RANGE_MARK_CLOEXEC)
			punch_hole = nullptr;

		fds = dup_fd(cur_fds, punch_hole);
		if (IS_ERR(fds))
			return static_cast<int>(PTR_ERR(fds));
		/* Work on the private copy from here. */
		struct files_struct *old = cur_fds;
		cur_fds = fds;
		fds = old;
	}

	if (flags & CLOSE_RANGE_MARK_CLOEXEC)
		__range_cloexec(cur_fds, fd, max_fd);
	else
		__range_close(cur_fds, fd, max_fd);

	if (fds) {
		/* The copy becomes the task's table. */
		task_lock(me);
		me->files = cur_fds;
		task_unlock(me);
		put_files_struct(fds);
	}

	return 0;
}

extern "C" struct file *__close_fd_get_file(unsigned int fd)
{
	lockdep_assert_held(&current->files->file_lock); /* the caller's */
	return pick_file(current->files, fd);
}

extern "C" struct file *close_fd_get_file(unsigned int fd)
{
	struct files_struct *files = current->files;
	struct file *file;

	spin_lock(&files->file_lock);
	file = pick_file(files, fd);
	spin_unlock(&files->file_lock);

	return file;
}

extern "C" void do_close_on_exec(struct files_struct *files)
{
	unsigned int i;
	struct fdtable *fdt;

	/* exec unshares first */
	spin_lock(&files->file_lock);
	for (i = 0;; i++) {
		unsigned long set;
		unsigned int fd = i * BITS_PER_LONG;
		fdt = files_fdtable(files);
		if (fd >= fdt->max_fds)
			break;
		set = fdt->close_on_exec[i];
		if (!set)
			continue;
		fdt->close_on_exec[i] = 0;
		for (; set; fd++, set >>= 1) {
			struct file *file;
			if (!(set & 1))
				continue;
			file = fdt->fd[fd];
			if (!file)
				continue;
			rcu_assign_pointer(fdt->fd[fd], nullptr);
			__put_unused_fd(files, fd);
			spin_unlock(&files->file_lock);
			filp_close(file, files);
			cond_resched();
			spin_lock(&files->file_lock);
		}
	}
	spin_unlock(&files->file_lock);
}

namespace {

struct file *__fget_files_rcu(struct files_struct *files, unsigned int fd, fmode_t mask)
{
	for (;;) {
		struct file *file;
		struct fdtable *fdt = rcu_dereference_raw(files->fdt);
		struct file __rcu **fdentry;

		if (unlikely(fd >= fdt->max_fds))
			return nullptr;

		fdentry = fdt->fd + array_index_nospec(fd, fdt->max_fds);
		file = rcu_dereference_raw(*fdentry);
		if (unlikely(!file))
			return nullptr;

		if (unlikely(file->f_mode & mask))
			return nullptr;

		/* A zero count: the file is being released; look again. */
		if (unlikely(!atomic_long_inc_not_zero(&file->f_count)))
			continue;

		/* The table or the slot changed under us: drop and retry. */
		if (unlikely(file != rcu_dereference_raw(*fdentry)) ||
		    unlikely(rcu_dereference_raw(files->fdt) != fdt)) {
			fput(file);
			continue;
		}

		return file;
	}
}

struct file *__fget_files(struct files_struct *files, unsigned int fd, fmode_t mask)
{
	struct file *file;

	rcu_read_lock();
	file = __fget_files_rcu(files, fd, mask);
	rcu_read_unlock();

	return file;
}

struct file *__fget(unsigned int fd, fmode_t mask) { return __fget_files(current->files, fd, mask); }

/* The lightweight lookup: an unshared table needs no reference. */
unsigned long __fget_light(unsigned int fd, fmode_t mask)
{
	struct files_struct *files = current->files;
	struct file *file;

	if (likely(atomic_read(&files->count) == 1)) {
		struct fdtable *fdt = rcu_dereference_raw(files->fdt);
		if (unlikely(fd >= fdt->max_fds))
			return 0;
		file = rcu_dereference_raw(fdt->fd[array_index_nospec(fd, fdt->max_fds)]);
		if (!file || unlikely(file->f_mode & mask))
			return 0;
		return reinterpret_cast<unsigned long>(file);
	}
	file = __fget(fd, mask);
	if (!file)
		return 0;
	return FD_NEEDS_PUT | reinterpret_cast<unsigned long>(file);
}

/* Position updates of a shared file (or of a directory) are serialised. */
bool file_needs_f_pos_lock(struct file *file)
{
	return (file->f_mode & FMODE_POS_LOCKED) && (file_count(file) > 1 || file->f_op->iterate_shared);
}

} // namespace

extern "C" struct file *fget(unsigned int fd) { return __fget(fd, FMODE_PATH_ONLY); }

extern "C" struct file *fget_raw(unsigned int fd) { return __fget(fd, 0); }

extern "C" struct file *fget_task(struct task_struct *task, unsigned int fd)
{
	struct file *file = nullptr;

	task_lock(task);
	if (task->files)
		file = __fget_files(task->files, fd, 0);
	task_unlock(task);

	return file;
}

extern "C" struct file *task_lookup_fd_rcu(struct task_struct *task, unsigned int fd)
{
	struct files_struct *files;
	struct file *file = nullptr;

	task_lock(task);
	files = task->files;
	if (files) {
		struct fdtable *fdt = rcu_dereference_raw(files->fdt);
		if (fd < fdt->max_fds)
			file = rcu_dereference_raw(fdt->fd[array_index_nospec(fd, fdt->max_fds)]);
	}
	task_unlock(task);

	return file;
}

extern "C" struct file *task_lookup_next_fd_rcu(struct task_struct *task, unsigned int *ret_fd)
{
	struct files_struct *files;
	unsigned int fd = *ret_fd;
	struct file *file = nullptr;

	task_lock(task);
	files = task->files;
	if (files) {
		for (;; fd++) {
			struct fdtable *fdt = rcu_dereference_raw(files->fdt);
			if (fd >= fdt->max_fds)
				break;
			file = rcu_dereference_raw(fdt->fd[fd]);
			if (file)
				break;
		}
	}
	task_unlock(task);
	*ret_fd = fd;
	return file;
}

extern "C" unsigned long __fdget(unsigned int fd) { return __fget_light(fd, FMODE_PATH_ONLY); }

extern "C" unsigned long __fdget_raw(unsigned int fd) { return __fget_light(fd, 0); }

extern "C" unsigned long __fdget_pos(unsigned int fd)
{
	unsigned long v = __fdget(fd);
	struct file *file = reinterpret_cast<struct file *>(v & ~3ul);

	if (file && file_needs_f_pos_lock(file)) {
		v |= FD_POS_LOCKED;
		mutex_lock(&file->f_pos_lock);
		/* FD_POS_LOCKED hands it to fdput_pos. */
		__release(&file->f_pos_lock);
	}
	return v;
}

extern "C" void __f_unlock_pos(struct file *f)
{
	lockdep_assert_held(&f->f_pos_lock); /* since __fdget_pos */
	mutex_unlock(&f->f_pos_lock);
}

extern "C" void set_close_on_exec(unsigned int fd, int flag)
{
	struct files_struct *files = current->files;
	struct fdtable *fdt;
	spin_lock(&files->file_lock);
	fdt = files_fdtable(files);
	if (flag)
		__set_close_on_exec(fd, fdt);
	else
		__clear_close_on_exec(fd, fdt);
	spin_unlock(&files->file_lock);
}

extern "C" bool get_close_on_exec(unsigned int fd)
{
	bool res;
	rcu_read_lock();
	res = close_on_exec(fd, rcu_dereference_raw(current->files->fdt));
	rcu_read_unlock();
	return res;
}

namespace {

int do_dup2(struct files_struct *files, struct file *file, unsigned int fd, unsigned int flags)
	RELEASE(files->file_lock)
{
	struct file *tofree;
	struct fdtable *fdt;

	/* A slot reserved by a concurrent open but not yet installed. */
	fdt = files_fdtable(files);
	fd = array_index_nospec(fd, fdt->max_fds);
	tofree = fdt->fd[fd];
	if (!tofree && fd_is_open(fd, fdt))
		goto Ebusy;
	get_file(file);
	rcu_assign_pointer(fdt->fd[fd], file);
	__set_open_fd(fd, fdt);
	if (flags & O_CLOEXEC)
		__set_close_on_exec(fd, fdt);
	else
		__clear_close_on_exec(fd, fdt);
	spin_unlock(&files->file_lock);

	if (tofree)
		filp_close(tofree, files);

	return static_cast<int>(fd);

Ebusy:
	spin_unlock(&files->file_lock);
	return -EBUSY;
}

} // namespace

extern "C" int replace_fd(unsigned int fd, struct file *file, unsigned int flags)
{
	int err;
	struct files_struct *files = current->files;

	if (!file)
		return close_fd(fd);

	if (fd >= rlimit(RLIMIT_NOFILE))
		return -EBADF;

	spin_lock(&files->file_lock);
	err = expand_files(files, fd);
	if (unlikely(err < 0))
		goto out_unlock;
	return do_dup2(files, file, fd, flags) < 0 ? -EBUSY : 0;

out_unlock:
	spin_unlock(&files->file_lock);
	return err;
}

extern "C" int __receive_fd(struct file *file, int __user *ufd, unsigned int o_flags)
{
	int new_fd;
	int error;

	error = security_file_receive(file);
	if (error)
		return error;

	new_fd = get_unused_fd_flags(o_flags);
	if (new_fd < 0)
		return new_fd;

	if (ufd) {
		if (copy_to_user(ufd, &new_fd, sizeof(new_fd))) {
			put_unused_fd(static_cast<unsigned int>(new_fd));
			return -EFAULT;
		}
	}

	fd_install(static_cast<unsigned int>(new_fd), get_file(file));
	/* CALL SITE: __receive_sock(file) once sockets exist. */
	return new_fd;
}

extern "C" int receive_fd(struct file *file, unsigned int o_flags) { return __receive_fd(file, nullptr, o_flags); }

extern "C" int receive_fd_replace(int new_fd, struct file *file, unsigned int o_flags)
{
	int error;

	error = security_file_receive(file);
	if (error)
		return error;
	error = replace_fd(static_cast<unsigned int>(new_fd), file, o_flags);
	if (error)
		return error;
	/* CALL SITE: __receive_sock(file) once sockets exist. */
	return new_fd;
}

extern "C" int ksys_dup3(unsigned int oldfd, unsigned int newfd, int flags)
{
	int err = -EBADF;
	struct file *file;
	struct files_struct *files = current->files;

	if ((flags & ~O_CLOEXEC) != 0)
		return -EINVAL;

	if (unlikely(oldfd == newfd))
		return -EINVAL;

	if (newfd >= rlimit(RLIMIT_NOFILE))
		return -EBADF;

	spin_lock(&files->file_lock);
	err = expand_files(files, newfd);
	file = files_lookup_fd_locked(files, oldfd);
	if (unlikely(!file))
		goto Ebadf;
	if (unlikely(err < 0)) {
		if (err == -EMFILE)
			goto Ebadf;
		goto out_unlock;
	}
	return do_dup2(files, file, newfd, static_cast<unsigned int>(flags));

Ebadf:
	err = -EBADF;
out_unlock:
	spin_unlock(&files->file_lock);
	return err;
}

extern "C" int ksys_dup2(unsigned int oldfd, unsigned int newfd)
{
	if (unlikely(newfd == oldfd)) { /* corner case */
		struct files_struct *files = current->files;
		int retval = static_cast<int>(oldfd);

		rcu_read_lock();
		if (!__fget_files_rcu(files, oldfd, 0))
			retval = -EBADF;
		else
			fput(files_fdtable(files)->fd[oldfd]);
		rcu_read_unlock();
		return retval;
	}
	return ksys_dup3(oldfd, newfd, 0);
}

extern "C" int ksys_dup(unsigned int fildes)
{
	int ret = -EBADF;
	struct file *file = fget_raw(fildes);

	if (file) {
		ret = get_unused_fd_flags(0);
		if (ret >= 0)
			fd_install(static_cast<unsigned int>(ret), file);
		else
			fput(file);
	}
	return ret;
}

extern "C" int f_dupfd(unsigned int from, struct file *file, unsigned int flags)
{
	unsigned long nofile = rlimit(RLIMIT_NOFILE);
	int err;

	if (from >= nofile)
		return -EINVAL;
	err = alloc_fd(from, static_cast<unsigned int>(nofile), flags);
	if (err >= 0) {
		get_file(file);
		fd_install(static_cast<unsigned int>(err), file);
	}
	return err;
}

extern "C" int iterate_fd(struct files_struct *files, unsigned int n,
			  int (*f)(const void *, struct file *, unsigned int), const void *p)
{
	struct fdtable *fdt;
	int res = 0;

	if (!files)
		return 0;
	spin_lock(&files->file_lock);
	for (fdt = files_fdtable(files); n < fdt->max_fds; n++) {
		struct file *file;
		file = rcu_dereference_raw(fdt->fd[n]);
		if (!file)
			continue;
		res = f(p, file, n);
		if (res)
			break;
	}
	spin_unlock(&files->file_lock);
	return res;
}

extern "C" void __init files_cache_init(void)
{
	files_cachep = kmem_cache_create("files_cache", sizeof(struct files_struct), 0,
					 SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_ACCOUNT, nullptr);
}

/* The system-call handlers: a call's arguments come as the o32 registers
 * and stack words carry them, so a mode arrives as a full word. */
extern "C" {

long sys_dup3(unsigned int oldfd, unsigned int newfd, int flags)
{
	return ksys_dup3(oldfd, newfd, flags);
}

long sys_dup2(unsigned int oldfd, unsigned int newfd)
{
	return ksys_dup2(oldfd, newfd);
}

long sys_dup(unsigned int fildes)
{
	return ksys_dup(fildes);
}

} // extern "C"
