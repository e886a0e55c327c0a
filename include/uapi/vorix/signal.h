/*
 * What user space sees of signals (o32 layouts, big-endian): action flags,
 * the special handlers, alternate-stack flags, the codes of siginfo and
 * the siginfo record itself.
 */
#pragma once

#include <vorix/types.h>

/* sigaction flags (this machine's values). */
#define SA_NOCLDSTOP 0x00000001u
#define SA_SIGINFO   0x00000008u
#define SA_NOCLDWAIT 0x00010000u
#define SA_ONSTACK   0x08000000u
#define SA_RESTART   0x10000000u
#define SA_NODEFER   0x40000000u
#define SA_RESETHAND 0x80000000u
/* Kernel-internal: the action may no longer be changed or intercepted. */
#define SA_IMMUTABLE 0x00800000u

typedef void __signalfn_t(int);
typedef __signalfn_t *__sighandler_t;

#define SIG_DFL (reinterpret_cast<__sighandler_t>(0))
#define SIG_IGN (reinterpret_cast<__sighandler_t>(1))

/* Alternate signal stack flags. */
#define SS_ONSTACK 1
#define SS_DISABLE 2
/* The only flag bit: the stack is given up while a handler runs on it. */
#define SS_DISARM_ON_ENTRY (1u << 31)
#define SS_FLAG_BITS       SS_DISARM_ON_ENTRY
/* The smallest alternate stack accepted. */
#define MINSIGSTKSZ 2048

/* How rt_sigprocmask and sigprocmask change the blocked set. */
#define SIG_BLOCK   1
#define SIG_UNBLOCK 2
#define SIG_SETMASK 3

/* An alternate signal stack as sigaltstack reads and writes it. */
typedef struct sigaltstack {
	void *ss_sp;
	u32 ss_size;
	int ss_flags;
} stack_t;
static_assert(sizeof(stack_t) == 12);
static_assert(__builtin_offsetof(stack_t, ss_size) == 4 && __builtin_offsetof(stack_t, ss_flags) == 8);

/* siginfo codes. */
#define SI_USER      0
#define SI_KERNEL    0x80
#define SI_QUEUE     (-1)
#define SI_TIMER     (-3)
#define SI_MESGQ     (-4)
#define SI_ASYNCIO   (-2)
#define SI_SIGIO     (-5)
#define SI_TKILL     (-6)
#define SI_DETHREAD  (-7)
#define SI_ASYNCNL   (-60)
/* si_code of SIGIO (SIGPOLL): which event the band is. */
#define POLL_IN  1
#define POLL_OUT 2
#define POLL_MSG 3
#define POLL_ERR 4
#define POLL_PRI 5
#define POLL_HUP 6

#define SI_FROMUSER(siptr)   ((siptr)->si_code <= 0)
#define SI_FROMKERNEL(siptr) ((siptr)->si_code > 0)

#define CLD_EXITED    1
#define CLD_KILLED    2
#define CLD_DUMPED    3
#define CLD_TRAPPED   4
#define CLD_STOPPED   5
#define CLD_CONTINUED 6
#define NSIGCHLD      6

#define TRAP_HWBKPT   4
#define TRAP_PERF     6
#define NSIGTRAP      6
#define TRAP_PERF_FLAG_ASYNC (1u << 31)

#define SYS_SECCOMP   1
#define NSIGSYS       2

#define SEGV_BNDERR   3
#define SEGV_PKUERR   4
#define NSIGSEGV      10

/* SIGPOLL (SIGIO) codes: what became possible on the descriptor. */
#define POLL_IN       1
#define POLL_OUT      2
#define POLL_MSG      3
#define POLL_ERR      4
#define POLL_PRI      5
#define POLL_HUP      6
#define NSIGPOLL      6

#define BUS_MCEERR_AR 4
#define BUS_MCEERR_AO 5
#define NSIGBUS       5

#define NSIGILL       11
#define NSIGFPE       15
#define NSIGEMT       1
#define NSIGPOLL      6

typedef union sigval {
	int sival_int;
	void __attribute__((aligned(4))) *sival_ptr;
} sigval_t;

/* The 20-byte tail of a siginfo record, by layout. */
union __sifields {
	struct {
		s32 _pid; /* sender's pid */
		u32 _uid; /* sender's uid */
	} _kill;
	struct {
		s32 _tid;
		s32 _overrun;
		sigval_t _sigval;
		s32 _sys_private; /* internal, zeroed before user space sees it */
	} _timer;
	struct {
		s32 _pid;
		u32 _uid;
		sigval_t _sigval;
	} _rt;
	struct {
		s32 _pid;
		u32 _uid;
		s32 _status;
		s32 _utime; /* clock ticks */
		s32 _stime;
	} _sigchld;
	struct {
		u32 _addr;
		union {
			s32 _trapno;
			s16 _addr_lsb;
			struct {
				char _dummy_bnd[4];
				u32 _lower;
				u32 _upper;
			} _addr_bnd;
			struct {
				char _dummy_pkey[4];
				u32 _pkey;
			} _addr_pkey;
			struct {
				unsigned long _data;
				u32 _type;
				u32 _flags;
			} _perf;
		};
	} _sigfault;
	struct {
		long _band;
		s32 _fd;
	} _sigpoll;
	struct {
		u32 _call_addr;
		s32 _syscall;
		u32 _arch;
	} _sigsys;
};

/* The head every siginfo shares; on this machine the code comes before the
 * errno. The user record is this followed by zero bytes up to 128. */
#define __SIGINFO            \
	struct {             \
		int si_signo; \
		int si_code;  \
		int si_errno; \
		union __sifields _sifields; \
	}

#define SI_MAX_SIZE 128

typedef struct siginfo {
	union {
		__SIGINFO;
		int _si_pad[SI_MAX_SIZE / sizeof(int)];
	};
} siginfo_t;

#define si_pid       _sifields._kill._pid
#define si_uid       _sifields._kill._uid
#define si_tid       _sifields._timer._tid
#define si_overrun   _sifields._timer._overrun
#define si_sys_private _sifields._timer._sys_private
#define si_status    _sifields._sigchld._status
#define si_utime     _sifields._sigchld._utime
#define si_stime     _sifields._sigchld._stime
#define si_value     _sifields._rt._sigval
#define si_int       _sifields._rt._sigval.sival_int
#define si_ptr       _sifields._rt._sigval.sival_ptr
#define si_addr      _sifields._sigfault._addr
#define si_trapno    _sifields._sigfault._trapno
#define si_addr_lsb  _sifields._sigfault._addr_lsb
#define si_lower     _sifields._sigfault._addr_bnd._lower
#define si_upper     _sifields._sigfault._addr_bnd._upper
#define si_pkey      _sifields._sigfault._addr_pkey._pkey
#define si_perf_data _sifields._sigfault._perf._data
#define si_perf_type _sifields._sigfault._perf._type
#define si_perf_flags _sifields._sigfault._perf._flags
#define si_band      _sifields._sigpoll._band
#define si_fd        _sifields._sigpoll._fd
#define si_call_addr _sifields._sigsys._call_addr
#define si_syscall   _sifields._sigsys._syscall
#define si_arch      _sifields._sigsys._arch

static_assert(sizeof(union __sifields) == 20);
static_assert(sizeof(siginfo_t) == 128);
static_assert(__builtin_offsetof(siginfo_t, si_signo) == 0);
static_assert(__builtin_offsetof(siginfo_t, si_code) == 4);
static_assert(__builtin_offsetof(siginfo_t, si_errno) == 8);
static_assert(__builtin_offsetof(siginfo_t, si_pid) == 12);
static_assert(__builtin_offsetof(siginfo_t, si_uid) == 16);
static_assert(__builtin_offsetof(siginfo_t, si_overrun) == 16);
static_assert(__builtin_offsetof(siginfo_t, si_value) == 20);
static_assert(__builtin_offsetof(siginfo_t, si_sys_private) == 24);
static_assert(__builtin_offsetof(siginfo_t, si_status) == 20);
static_assert(__builtin_offsetof(siginfo_t, si_utime) == 24);
static_assert(__builtin_offsetof(siginfo_t, si_stime) == 28);
static_assert(__builtin_offsetof(siginfo_t, si_addr) == 12);
static_assert(__builtin_offsetof(siginfo_t, si_trapno) == 16);
static_assert(__builtin_offsetof(siginfo_t, si_addr_lsb) == 16);
static_assert(__builtin_offsetof(siginfo_t, si_lower) == 20);
static_assert(__builtin_offsetof(siginfo_t, si_upper) == 24);
static_assert(__builtin_offsetof(siginfo_t, si_pkey) == 20);
static_assert(__builtin_offsetof(siginfo_t, si_perf_data) == 16);
static_assert(__builtin_offsetof(siginfo_t, si_perf_type) == 20);
static_assert(__builtin_offsetof(siginfo_t, si_perf_flags) == 24);
static_assert(__builtin_offsetof(siginfo_t, si_band) == 12);
static_assert(__builtin_offsetof(siginfo_t, si_fd) == 16);
static_assert(__builtin_offsetof(siginfo_t, si_call_addr) == 12);
static_assert(__builtin_offsetof(siginfo_t, si_syscall) == 16);
static_assert(__builtin_offsetof(siginfo_t, si_arch) == 20);

/* How a POSIX timer reports its expiry (timer_create). */
typedef struct sigevent {
	sigval_t sigev_value;
	int sigev_signo;
	int sigev_notify;  /* SIGEV_* */
	union {
		int _pad[13];
		int _tid;  /* SIGEV_THREAD_ID: the thread */
	} _sigev_un;
} sigevent_t;
#define sigev_notify_thread_id _sigev_un._tid

static_assert(sizeof(sigevent_t) == 64);
static_assert(__builtin_offsetof(sigevent_t, sigev_signo) == 4);
static_assert(__builtin_offsetof(sigevent_t, sigev_notify) == 8);
static_assert(__builtin_offsetof(sigevent_t, sigev_notify_thread_id) == 12);
