/* A position in the file tree: a mount and a dentry, one reference on each. */
#pragma once

#include <vorix/compiler.h>

struct dentry;
struct vfsmount;

struct path {
	struct vfsmount *mnt;
	struct dentry *dentry;
};

EXTERN_C void path_get(const struct path *path);
EXTERN_C void path_put(const struct path *path);

static inline bool path_equal(const struct path *a, const struct path *b)
{
	return a->dentry == b->dentry && a->mnt == b->mnt;
}
