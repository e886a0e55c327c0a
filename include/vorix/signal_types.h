/*
 * The records of signal state: sets of signal numbers, queued signals and
 * their information, actions.
 */
#pragma once

#include <asm/signal.h>
#include <uapi/vorix/signal.h>
#include <vorix/list.h>
#include <vorix/types.h>

#define SIGPOLL SIGIO

#define _NSIG_BPW   32
#define _NSIG_WORDS (_NSIG / _NSIG_BPW)

/* Bit n-1 stands for signal n. */
typedef struct {
	unsigned long sig[_NSIG_WORDS];
} sigset_t;
static_assert(sizeof(sigset_t) == 16);

/* The kernel's copy of a siginfo: the 32 bytes that can be non-zero. */
typedef struct kernel_siginfo {
	__SIGINFO;
} kernel_siginfo_t;
static_assert(sizeof(kernel_siginfo_t) == 32);

struct ucounts;

/* One queued signal. */
struct sigqueue {
	struct list_head list; /* points to itself when not queued */
	int flags;             /* SIGQUEUE_PREALLOC */
	kernel_siginfo_t info;
	struct ucounts *ucounts; /* holds one pending-signal count, or null */
};

/* Owned by a POSIX timer: dequeueing does not free it. */
#define SIGQUEUE_PREALLOC 1

struct sigpending {
	struct list_head list; /* sigqueue entries in arrival order */
	sigset_t signal;       /* every queued number, and numbers with no entry */
};

struct sigaction {
	unsigned int sa_flags;
	__sighandler_t sa_handler;
	sigset_t sa_mask;
};

struct k_sigaction {
	struct sigaction sa;
};

/* What get_signal hands the frame builder. */
struct ksignal {
	struct k_sigaction ka;
	kernel_siginfo_t info;
	int sig;
};

/* The "sent by a user process" and "sent by the kernel" info arguments. */
#define SEND_SIG_NOINFO (static_cast<struct kernel_siginfo *>(nullptr))
#define SEND_SIG_PRIV   (reinterpret_cast<struct kernel_siginfo *>(1))
