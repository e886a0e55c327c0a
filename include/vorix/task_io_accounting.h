/* A task's counts of the bytes and calls of its reads and writes. */
#pragma once

#include <vorix/types.h>

struct task_io_accounting {
	u64 rchar;
	u64 wchar;
	u64 syscr;
	u64 syscw;
	u64 write_bytes;           /* bytes of page cache this task dirtied */
	u64 cancelled_write_bytes; /* of those, dropped before being written */
};
