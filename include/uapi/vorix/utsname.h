/* The record the uname system call fills: six 65-byte fields. */
#pragma once

#ifdef __cplusplus
#include <stddef.h>
#endif

#define __NEW_UTS_LEN 64

struct new_utsname {
	char sysname[__NEW_UTS_LEN + 1];
	char nodename[__NEW_UTS_LEN + 1];
	char release[__NEW_UTS_LEN + 1];
	char version[__NEW_UTS_LEN + 1];
	char machine[__NEW_UTS_LEN + 1];
	char domainname[__NEW_UTS_LEN + 1];
};

#ifdef __cplusplus
static_assert(sizeof(struct new_utsname) == 390);
static_assert(offsetof(struct new_utsname, nodename) == 65);
static_assert(offsetof(struct new_utsname, domainname) == 325);
#endif
