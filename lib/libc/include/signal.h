/*
 * <signal.h> for the C libraries the kernel links in. liblzma's thread
 * helpers include it unconditionally for a signal-mask wrapper that the
 * single-threaded decoder never calls; only the declarations are needed.
 */
#ifndef _VORIX_LIBC_SIGNAL_H
#define _VORIX_LIBC_SIGNAL_H

typedef struct {
	unsigned long sig[4];
} sigset_t;

int sigprocmask(int how, const sigset_t *set, sigset_t *oset);

#endif
