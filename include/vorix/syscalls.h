/*
 * System-call handlers that other kernel code and the tests call by name.
 * Each is reached from the o32 table; results are 0 or a value, or a
 * negative error number.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/pid_types.h>
#include <vorix/signal_types.h>
#include <vorix/types.h>

struct clone_args;
struct iovec;
struct rusage;
struct tms;
struct sigaction;
struct __kernel_timespec;
struct old_timespec32;
struct __kernel_old_timeval;
struct timezone;
struct old_timex32;
struct __kernel_timex;
struct __kernel_itimerspec;
struct old_itimerspec32;
struct sigevent;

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
long sys_cachectl(char __user *addr, int nbytes, int op);
long sys_sysmips(long cmd, long arg1, long arg2);
long sys_reboot(int magic1, int magic2, unsigned int cmd, void __user *arg);
long sys_getpid(void);
long sys_gettid(void);
long sys_getppid(void);
long sys_set_tid_address(int __user *tidptr);
long sys_clone3(struct clone_args __user *uargs, size_t size);
long sys_unshare(unsigned long unshare_flags);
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
long sys_restart_syscall(void);
long sys_kill(pid_t pid, int sig);
long sys_tkill(pid_t pid, int sig);
long sys_tgkill(pid_t tgid, pid_t pid, int sig);
long sys_rt_sigqueueinfo(pid_t pid, int sig, siginfo_t __user *uinfo);
long sys_rt_tgsigqueueinfo(pid_t tgid, pid_t pid, int sig, siginfo_t __user *uinfo);
long sys_pidfd_send_signal(int pidfd, int sig, siginfo_t __user *uinfo, unsigned int flags);
long sys_rt_sigaction(int sig, const struct sigaction __user *act, struct sigaction __user *oact,
		      size_t sigsetsize);
long sys_rt_sigprocmask(int how, sigset_t __user *nset, sigset_t __user *oset, size_t sigsetsize);
long sys_sigprocmask(int how, unsigned long __user *nset, unsigned long __user *oset);
long sys_sgetmask(void);
long sys_ssetmask(int newmask);
long sys_rt_sigpending(sigset_t __user *uset, size_t sigsetsize);
long sys_sigpending(unsigned long __user *uset);
long sys_sigaltstack(const stack_t __user *uss, stack_t __user *uoss);
long sys_rt_sigtimedwait(const sigset_t __user *uthese, siginfo_t __user *uinfo,
			 const struct __kernel_timespec __user *uts, size_t sigsetsize);
long sys_rt_sigtimedwait_time32(const sigset_t __user *uthese, siginfo_t __user *uinfo,
				const struct old_timespec32 __user *uts, size_t sigsetsize);
long sys_rt_sigsuspend(sigset_t __user *unewset, size_t sigsetsize);
long sys_pause(void);
long sys_sigreturn(void);
long sys_rt_sigreturn(void);
long sys_sigaction(int sig, const struct sigaction __user *act, struct sigaction __user *oact);
long sys_sigsuspend(sigset_t __user *uset);
long sys_time32(s32 __user *tloc);
long sys_stime32(s32 __user *tptr);
long sys_gettimeofday(struct __kernel_old_timeval __user *tv, struct timezone __user *tz);
long sys_settimeofday(struct __kernel_old_timeval __user *tv, struct timezone __user *tz);
long sys_adjtimex_time32(struct old_timex32 __user *utp);
long sys_nanosleep_time32(struct old_timespec32 __user *rqtp, struct old_timespec32 __user *rmtp);
long sys_clock_settime(const clockid_t which_clock, const struct __kernel_timespec __user *tp);
long sys_clock_gettime(const clockid_t which_clock, struct __kernel_timespec __user *tp);
long sys_clock_getres(const clockid_t which_clock, struct __kernel_timespec __user *tp);
long sys_clock_adjtime(const clockid_t which_clock, struct __kernel_timex __user *utx);
long sys_clock_nanosleep(const clockid_t which_clock, int flags, const struct __kernel_timespec __user *rqtp,
			 struct __kernel_timespec __user *rmtp);
long sys_clock_settime32(clockid_t which_clock, struct old_timespec32 __user *tp);
long sys_clock_gettime32(clockid_t which_clock, struct old_timespec32 __user *tp);
long sys_clock_getres_time32(clockid_t which_clock, struct old_timespec32 __user *tp);
long sys_clock_adjtime32(clockid_t which_clock, struct old_timex32 __user *utp);
long sys_clock_nanosleep_time32(clockid_t which_clock, int flags, struct old_timespec32 __user *rqtp,
				struct old_timespec32 __user *rmtp);
long sys_timer_create(const clockid_t which_clock, struct sigevent __user *timer_event_spec,
		      timer_t __user *created_timer_id);
long sys_timer_settime(timer_t timer_id, int flags, const struct __kernel_itimerspec __user *new_setting,
		       struct __kernel_itimerspec __user *old_setting);
long sys_timer_settime32(timer_t timer_id, int flags, struct old_itimerspec32 __user *new_setting,
			 struct old_itimerspec32 __user *old_setting);
long sys_timer_gettime(timer_t timer_id, struct __kernel_itimerspec __user *setting);
long sys_timer_gettime32(timer_t timer_id, struct old_itimerspec32 __user *setting);
long sys_timer_getoverrun(timer_t timer_id);
long sys_timer_delete(timer_t timer_id);
}
