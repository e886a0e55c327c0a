/* What every kind of namespace has in common: its reference count, the
 * inode number that names it under /proc and its namespace-file operations. */
#pragma once

#include <vorix/refcount.h>

struct proc_ns_operations;

struct ns_common {
	const struct proc_ns_operations *ops;
	unsigned int inum;
	refcount_t count;
};
