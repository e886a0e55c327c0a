/* Options and id types of the wait calls. */
#pragma once

#define WNOHANG    0x00000001
#define WUNTRACED  0x00000002
#define WSTOPPED   WUNTRACED
#define WEXITED    0x00000004
#define WCONTINUED 0x00000008
#define WNOWAIT    0x01000000 /* report, but leave the child waitable */

#define __WNOTHREAD 0x20000000 /* only children of the calling thread */
#define __WALL      0x40000000 /* children whatever their exit signal */
#define __WCLONE    0x80000000 /* only children whose exit signal is not SIGCHLD */

/* waitid's id types. */
#define P_ALL   0
#define P_PID   1
#define P_PGID  2
#define P_PIDFD 3
