/*
 * What an interrupted sleeping call leaves for restart_syscall: the
 * function that resumes it and the arguments it needs to do so.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

struct __kernel_timespec;
struct old_timespec32;

/* How the remaining time of an interrupted sleep goes back to the caller. */
enum timespec_type : u8 {
	TT_NONE = 0,   /* not at all */
	TT_NATIVE = 1, /* a 64-bit timespec */
	TT_COMPAT = 2, /* a 32-bit timespec */
};

struct restart_block {
	unsigned long arch_data;
	long (*fn)(struct restart_block *);
	union {
		struct {
			clockid_t clockid;
			enum timespec_type type;
			union {
				struct __kernel_timespec __user *rmtp;
				struct old_timespec32 __user *compat_rmtp;
			};
			u64 expires; /* absolute, in the clock's nanoseconds */
		} nanosleep;
	};
};

/* The restart function of a call that must not be restarted: -EINTR. */
EXTERN_C long do_no_restart_syscall(struct restart_block *parm);
