/* Open flags, "at" flags and the openat2 request, as user space sees them. */
#pragma once

#include <vorix/types.h>

#define O_ACCMODE     0x3
#define O_RDONLY      0x0
#define O_WRONLY      0x1
#define O_RDWR        0x2
#define O_APPEND      0x8
#define O_DSYNC       0x10
#define O_FOR_EXEC    0x20 /* internal: opened to execute the file */
#define O_NONBLOCK    0x80
#define O_CREAT       0x100
#define O_TRUNC       0x200
#define O_EXCL        0x400
#define O_NOCTTY      0x800
#define O_SIGIO       0x1000
#define O_LARGEFILE   0x2000
#define O_SYNC_BIT    0x4000
#define O_SYNC        (O_SYNC_BIT | O_DSYNC)
#define O_DIRECT      0x8000
#define O_DIRECTORY   0x10000
#define O_NOFOLLOW    0x20000
#define O_NOATIME     0x40000
#define O_CLOEXEC     0x80000
#define O_PATH_ONLY   0x200000
#define O_TMPFILE_BIT 0x400000
#define O_TMPFILE     (O_TMPFILE_BIT | O_DIRECTORY)
#define O_NO_NOTIFY   0x4000000 /* internal: no notification events */

/* fcntl commands of this port. */
#define F_DUPFD            0
#define F_GETFD            1
#define F_SETFD            2
#define F_GETFL            3
#define F_SETFL            4
#define F_SETLK            6
#define F_SETLKW           7
#define F_SETSIG           10
#define F_GETSIG           11
#define F_GETLK            14
#define F_SETOWN_EX        15
#define F_GETOWN_EX        16
#define F_GETOWN           23
#define F_SETOWN           24
#define F_GETLK64          33
#define F_SETLK64          34
#define F_SETLKW64         35
#define F_OFD_GETLK        36
#define F_OFD_SETLK        37
#define F_OFD_SETLKW       38
#define F_SETLEASE         1024
#define F_GETLEASE         1025
#define F_NOTIFY           1026
#define F_DUPFD_CLOEXEC    1030
#define F_SETPIPE_SZ       1031
#define F_GETPIPE_SZ       1032
#define F_ADD_SEALS        1033
#define F_GET_SEALS        1034
#define F_GET_RW_HINT      1035
#define F_SET_RW_HINT      1036

#define FD_CLOEXEC 1 /* F_GETFD and F_SETFD: the close-on-exec flag */

#define AT_FDCWD                 (-100)
#define AT_FLAG_NO_FOLLOW        0x100
#define AT_FLAG_EACCESS          0x200
#define AT_FLAG_REMOVE_DIR       0x200 /* unlinkat: remove a directory */
#define AT_FLAG_FOLLOW           0x400 /* linkat: follow a final link */
#define AT_FLAG_NO_AUTOMOUNT     0x800
#define AT_FLAG_EMPTY_PATH       0x1000
#define AT_FLAG_STATX_FORCE_SYNC 0x2000
#define AT_FLAG_STATX_DONT_SYNC  0x4000
#define AT_FLAG_STATX_SYNC_TYPE  0x6000
#define AT_FLAG_GETATTR_NOSEC    0x80000000u

#define RESOLVE_NO_XDEV       0x1
#define RESOLVE_NO_MAGICLINKS 0x2
#define RESOLVE_NO_SYMLINKS   0x4
#define RESOLVE_BENEATH       0x8
#define RESOLVE_IN_ROOT       0x10
#define RESOLVE_CACHED        0x20

#define CLOSE_RANGE_PRIVATE_TABLE 0x2
#define CLOSE_RANGE_MARK_CLOEXEC  0x4

/* The openat2 request, first version. */
struct open_how {
	u64 flags;
	u64 mode;
	u64 resolve;
};

static_assert(sizeof(struct open_how) == 24);
static_assert(__builtin_offsetof(struct open_how, mode) == 8);
static_assert(__builtin_offsetof(struct open_how, resolve) == 16);

#define OPEN_HOW_SIZE_VER0 24

/* File seals (memfd). */
#define F_SEAL_SEAL         0x0001 /* no further seals */
#define F_SEAL_SHRINK       0x0002
#define F_SEAL_GROW         0x0004
#define F_SEAL_WRITE        0x0008
#define F_SEAL_FUTURE_WRITE 0x0010 /* no new writable mappings or writes */
#define F_SEAL_EXEC         0x0020
