/*
 * System-call handlers that other kernel code and the tests call by name.
 * Each is reached from the o32 table; results are 0 or a value, or a
 * negative error number.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/pid_types.h>
#include <vorix/types.h>

struct clone_args;
struct iovec;
struct rusage;
struct tms;

#ifndef __user
#define __user /* a user-space address */
#endif

EXTERN_C {
long sys_ni_syscall(void);
long sys_fork(void);
long sys_clone(unsigned long clone_flags, unsigned long newsp, int __user *parent_tidptr, unsigned long tls,
	       int __user *child_tidptr);
long sys_execve(const char __user *filename, const char __user *const __user *argv,
		const char __user *const __user *envp);
long sys_execveat(int fd, const char __user *filename, const char __user *const __user *argv,
		  const char __user *const __user *envp, int flags);
long sys_mips_mmap(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags,
		   unsigned long fd, long offset);
long sys_mips_mmap2(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags,
		    unsigned long fd, unsigned long pgoff);
long sys_set_thread_area(unsigned long addr);
long sysm_pipe(void);
long sys_cachectl(char *addr, int nbytes, int op);
long sys_sysmips(long cmd, long arg1, long arg2);
long sys_reboot(int magic1, int magic2, unsigned int cmd, void __user *arg);
long sys_getpid(void);
long sys_gettid(void);
long sys_getppid(void);
long sys_set_tid_address(int __user *tidptr);
long sys_clone3(struct clone_args __user *uargs, size_t size);
long sys_readv(unsigned long fd, const struct iovec __user *vec, unsigned long vlen);
long sys_writev(unsigned long fd, const struct iovec __user *vec, unsigned long vlen);
long sys_ioctl(unsigned int fd, unsigned int cmd, unsigned long arg);
long sys_fcntl(unsigned int fd, unsigned int cmd, unsigned long arg);
long sys_fcntl64(unsigned int fd, unsigned int cmd, unsigned long arg);
long sys_wait4(pid_t upid, int __user *stat_addr, int options, struct rusage __user *ru);
long sys_waitpid(pid_t pid, int __user *stat_addr, int options);
long sys_waitid(int which, pid_t upid, void __user *infop, int options, struct rusage __user *ru);
long sys_getrusage(int who, struct rusage __user *ru);
long sys_times(struct tms __user *tbuf);
}
