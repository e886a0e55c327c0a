/* The attribute records of the stat calls, as user space reads them. */
#pragma once

#include <vorix/types.h>

/* The old layout of stat, lstat and fstat. */
struct stat {
	u32 st_dev;
	u32 st_pad1[3];
	u32 st_ino;
	u32 st_mode;
	u32 st_nlink;
	u32 st_uid;
	u32 st_gid;
	u32 st_rdev;
	u32 st_pad2[2];
	s32 st_size;
	u32 st_pad3;
	s32 st_atime;
	u32 st_atime_nsec;
	s32 st_mtime;
	u32 st_mtime_nsec;
	s32 st_ctime;
	u32 st_ctime_nsec;
	u32 st_blksize;
	u32 st_blocks;
	u32 st_pad4[14];
};

/* stat64, lstat64, fstat64 and fstatat64. */
struct stat64 {
	u32 st_dev;
	u32 st_pad0[3];
	u64 st_ino;
	u32 st_mode;
	u32 st_nlink;
	u32 st_uid;
	u32 st_gid;
	u32 st_rdev;
	u32 st_pad1[3];
	s64 st_size;
	s32 st_atime;
	u32 st_atime_nsec;
	s32 st_mtime;
	u32 st_mtime_nsec;
	s32 st_ctime;
	u32 st_ctime_nsec;
	u32 st_blksize;
	u32 st_pad2;
	u64 st_blocks;
};

struct statx_timestamp {
	s64 tv_sec;
	u32 tv_nsec;
	s32 __reserved;
};

struct statx {
	u32 stx_mask;
	u32 stx_blksize;
	u64 stx_attributes;
	u32 stx_nlink;
	u32 stx_uid;
	u32 stx_gid;
	u16 stx_mode;
	u16 __spare0[1];
	u64 stx_ino;
	u64 stx_size;
	u64 stx_blocks;
	u64 stx_attributes_mask;
	struct statx_timestamp stx_atime;
	struct statx_timestamp stx_btime;
	struct statx_timestamp stx_ctime;
	struct statx_timestamp stx_mtime;
	u32 stx_rdev_major;
	u32 stx_rdev_minor;
	u32 stx_dev_major;
	u32 stx_dev_minor;
	u64 stx_mnt_id;
	u32 stx_dio_mem_align;
	u32 stx_dio_offset_align;
	u64 __spare3[12];
};

/* Which statx fields are asked for and which are filled. */
#define STX_TYPE          0x00000001u
#define STX_MODE          0x00000002u
#define STX_NLINK         0x00000004u
#define STX_UID           0x00000008u
#define STX_GID           0x00000010u
#define STX_ATIME         0x00000020u
#define STX_MTIME         0x00000040u
#define STX_CTIME         0x00000080u
#define STX_INO           0x00000100u
#define STX_SIZE          0x00000200u
#define STX_BLOCKS        0x00000400u
#define STX_BASIC_STATS   0x000007ffu
#define STX_BTIME         0x00000800u
#define STX_MNT_ID        0x00001000u
#define STX_DIOALIGN      0x00002000u
#define STX_RESERVED      0x80000000u

/* stx_attributes */
#define STX_ATTR_IMMUTABLE  0x00000010ull
#define STX_ATTR_APPEND     0x00000020ull
#define STX_ATTR_NODUMP     0x00000040ull
#define STX_ATTR_AUTOMOUNT  0x00001000ull
#define STX_ATTR_MOUNT_ROOT 0x00002000ull
#define STX_ATTR_DAX        0x00200000ull

static_assert(sizeof(struct stat) == 144);
static_assert(__builtin_offsetof(struct stat, st_ino) == 16);
static_assert(__builtin_offsetof(struct stat, st_rdev) == 36);
static_assert(__builtin_offsetof(struct stat, st_size) == 48);
static_assert(__builtin_offsetof(struct stat, st_atime) == 56);
static_assert(__builtin_offsetof(struct stat, st_ctime_nsec) == 76);
static_assert(__builtin_offsetof(struct stat, st_blksize) == 80);
static_assert(__builtin_offsetof(struct stat, st_blocks) == 84);
static_assert(__builtin_offsetof(struct stat, st_pad4) == 88);

static_assert(sizeof(struct stat64) == 104);
static_assert(__builtin_offsetof(struct stat64, st_ino) == 16);
static_assert(__builtin_offsetof(struct stat64, st_mode) == 24);
static_assert(__builtin_offsetof(struct stat64, st_rdev) == 40);
static_assert(__builtin_offsetof(struct stat64, st_size) == 56);
static_assert(__builtin_offsetof(struct stat64, st_atime) == 64);
static_assert(__builtin_offsetof(struct stat64, st_blksize) == 88);
static_assert(__builtin_offsetof(struct stat64, st_blocks) == 96);

static_assert(sizeof(struct statx_timestamp) == 16);
static_assert(sizeof(struct statx) == 256);
static_assert(__builtin_offsetof(struct statx, stx_attributes) == 8);
static_assert(__builtin_offsetof(struct statx, stx_mode) == 28);
static_assert(__builtin_offsetof(struct statx, stx_ino) == 32);
static_assert(__builtin_offsetof(struct statx, stx_attributes_mask) == 56);
static_assert(__builtin_offsetof(struct statx, stx_atime) == 64);
static_assert(__builtin_offsetof(struct statx, stx_btime) == 80);
static_assert(__builtin_offsetof(struct statx, stx_ctime) == 96);
static_assert(__builtin_offsetof(struct statx, stx_mtime) == 112);
static_assert(__builtin_offsetof(struct statx, stx_rdev_major) == 128);
static_assert(__builtin_offsetof(struct statx, stx_dev_minor) == 140);
static_assert(__builtin_offsetof(struct statx, stx_mnt_id) == 144);
static_assert(__builtin_offsetof(struct statx, stx_dio_mem_align) == 152);
static_assert(__builtin_offsetof(struct statx, __spare3) == 160);
