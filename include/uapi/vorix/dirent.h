/* The directory-entry records of the directory-reading calls. */
#pragma once

#include <vorix/types.h>

/* One entry per call of the old readdir. */
struct old_vorix_dirent {
	u32 d_ino;
	u32 d_offset; /* the entry's own position */
	u16 d_namlen;
	char d_name[]; /* NUL-terminated */
};

/* getdents: the entry type is the record's last byte. */
struct vorix_dirent {
	u32 d_ino;
	u32 d_off; /* position of the next entry */
	u16 d_reclen;
	char d_name[]; /* NUL-terminated */
};

/* getdents64 */
struct vorix_dirent64 {
	u64 d_ino;
	s64 d_off; /* position of the next entry */
	u16 d_reclen;
	u8 d_type;
	char d_name[]; /* NUL-terminated */
};

static_assert(__builtin_offsetof(struct old_vorix_dirent, d_offset) == 4);
static_assert(__builtin_offsetof(struct old_vorix_dirent, d_namlen) == 8);
static_assert(__builtin_offsetof(struct old_vorix_dirent, d_name) == 10);
static_assert(__builtin_offsetof(struct vorix_dirent, d_off) == 4);
static_assert(__builtin_offsetof(struct vorix_dirent, d_reclen) == 8);
static_assert(__builtin_offsetof(struct vorix_dirent, d_name) == 10);
static_assert(__builtin_offsetof(struct vorix_dirent64, d_off) == 8);
static_assert(__builtin_offsetof(struct vorix_dirent64, d_reclen) == 16);
static_assert(__builtin_offsetof(struct vorix_dirent64, d_type) == 18);
static_assert(__builtin_offsetof(struct vorix_dirent64, d_name) == 19);
