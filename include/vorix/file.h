/*
 * Turning a descriptor into a file: the reference-taking lookups, the
 * lightweight fd record of system calls, and descriptor allocation.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

struct file;
struct task_struct;

/* fd.flags */
#define FD_NEEDS_PUT  1u /* a reference was taken */
#define FD_POS_LOCKED 2u /* the file's f_pos_lock is held */

/* A looked-up file with what must be undone when the caller is done. */
struct fd {
	struct file *file;
	unsigned int flags;
};

EXTERN_C {
[[nodiscard]] struct file *fget(unsigned int fd);
[[nodiscard]] struct file *fget_raw(unsigned int fd);
[[nodiscard]] struct file *fget_task(struct task_struct *task, unsigned int fd);
/* The packed lookups: the file with the fd flags in its two low bits. */
unsigned long __fdget(unsigned int fd);
unsigned long __fdget_raw(unsigned int fd);
unsigned long __fdget_pos(unsigned int fd);
void __f_unlock_pos(struct file *f);

[[nodiscard]] int alloc_fd(unsigned int start, unsigned int end, unsigned int flags);
[[nodiscard]] int __get_unused_fd_flags(unsigned int flags, unsigned long nofile);
[[nodiscard]] int get_unused_fd_flags(unsigned int flags);
void put_unused_fd(unsigned int fd);
void fd_install(unsigned int fd, struct file *file);
int close_fd(unsigned int fd);
void set_close_on_exec(unsigned int fd, int flag);
bool get_close_on_exec(unsigned int fd);
int replace_fd(unsigned int fd, struct file *file, unsigned int flags);
int __receive_fd(struct file *file, int __user *ufd, unsigned int o_flags);
int receive_fd(struct file *file, unsigned int o_flags);
int receive_fd_replace(int new_fd, struct file *file, unsigned int o_flags);
int f_dupfd(unsigned int from, struct file *file, unsigned int flags);
int ksys_dup3(unsigned int oldfd, unsigned int newfd, int flags);
int ksys_dup2(unsigned int oldfd, unsigned int newfd);
int ksys_dup(unsigned int fildes);
/* A new pipe: fd[0] reads, fd[1] writes. */
int do_pipe_flags(int *fd, int flags);
}

static inline struct fd __to_fd(unsigned long v)
{
	return {reinterpret_cast<struct file *>(v & ~3ul), static_cast<unsigned int>(v & 3)};
}

static inline struct fd fdget(unsigned int fd) { return __to_fd(__fdget(fd)); }
static inline struct fd fdget_raw(unsigned int fd) { return __to_fd(__fdget_raw(fd)); }
static inline struct fd fdget_pos(unsigned int fd) { return __to_fd(__fdget_pos(fd)); }

EXTERN_C void fput(struct file *file);

static inline void fdput(struct fd fd)
{
	if (fd.flags & FD_NEEDS_PUT)
		fput(fd.file);
}

static inline void fdput_pos(struct fd f)
{
	if (f.flags & FD_POS_LOCKED)
		__f_unlock_pos(f.file);
	fdput(f);
}
