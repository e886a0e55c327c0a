/*
 * Descriptor tables: a process's map from small integers to open files,
 * with the close-on-exec flag of each descriptor. Lookups run under RCU
 * without locks; every change takes file_lock.
 */
#pragma once

#include <vorix/atomic.h>
#include <vorix/bitops.h>
#include <vorix/compiler.h>
#include <vorix/init.h>
#include <vorix/rcupdate.h>
#include <vorix/spinlock_types.h>
#include <vorix/types.h>
#include <vorix/wait.h>

struct file;
struct task_struct;

#define NR_OPEN_DEFAULT 32 /* the slots embedded in files_struct: one bitmap word */

struct fdtable {
	unsigned int max_fds; /* a multiple of 32 */
	struct file __rcu **fd;
	unsigned long *close_on_exec;
	unsigned long *open_fds; /* installed, or reserved and not yet installed */
	unsigned long *full_fds_bits; /* bit w: word w of open_fds is all ones */
	struct rcu_head rcu;
};

struct files_struct {
	atomic_t count; /* tasks sharing the table */
	bool resize_in_progress; /* file_lock */
	wait_queue_head_t resize_wait;
	struct fdtable __rcu *fdt;
	struct fdtable fdtab;
	spinlock_t file_lock;
	unsigned int next_fd; /* no free descriptor below it; file_lock */
	unsigned long close_on_exec_init[1];
	unsigned long open_fds_init[1];
	unsigned long full_fds_bits_init[1];
	struct file __rcu *fd_array[NR_OPEN_DEFAULT];
};

/* The range a caller is about to close: dup_fd need not copy it. */
struct fd_range {
	unsigned int from, to;
};

EXTERN_C struct files_struct init_files;
EXTERN_C unsigned int sysctl_nr_open;
EXTERN_C const unsigned int sysctl_nr_open_min;
EXTERN_C const unsigned int sysctl_nr_open_max;

static inline struct fdtable *files_fdtable(struct files_struct *files)
{
	return rcu_dereference_raw(files->fdt);
}

static inline bool close_on_exec(unsigned int fd, const struct fdtable *fdt)
{
	return (fdt->close_on_exec[fd / BITS_PER_LONG] >> (fd % BITS_PER_LONG)) & 1;
}

static inline bool fd_is_open(unsigned int fd, const struct fdtable *fdt)
{
	return (fdt->open_fds[fd / BITS_PER_LONG] >> (fd % BITS_PER_LONG)) & 1;
}

EXTERN_C {
[[nodiscard]] struct files_struct *dup_fd(struct files_struct *oldf, struct fd_range *punch_hole);
void put_files_struct(struct files_struct *files);
void exit_files(struct task_struct *tsk);
void do_close_on_exec(struct files_struct *files);
int iterate_fd(struct files_struct *files, unsigned int n, int (*f)(const void *, struct file *, unsigned int),
	       const void *p);
int __close_range(unsigned int fd, unsigned int max_fd, unsigned int flags);
struct file *close_fd_get_file(unsigned int fd);
struct file *__close_fd_get_file(unsigned int fd);
struct file *pick_file(struct files_struct *files, unsigned int fd) REQUIRES(&files->file_lock);
struct file *task_lookup_fd_rcu(struct task_struct *task, unsigned int fd);
struct file *task_lookup_next_fd_rcu(struct task_struct *task, unsigned int *fd);
void __init files_cache_init(void);
}

/* The file at fd, with file_lock held; no reference is taken. */
static inline struct file *files_lookup_fd_locked(struct files_struct *files, unsigned int fd)
{
	struct fdtable *fdt = files_fdtable(files);

	if (fd < fdt->max_fds)
		return rcu_dereference_raw(fdt->fd[fd]);
	return nullptr;
}
