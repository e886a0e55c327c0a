/* A task's counts of the bytes and calls of its reads and writes. */
#pragma once

#include <vorix/types.h>

struct task_io_accounting {
	u64 rchar;
	u64 wchar;
	u64 syscr;
	u64 syscw;
};
