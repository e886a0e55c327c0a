/* The device the root file system is mounted from. */
#pragma once

#include <vorix/kdev_t.h>

/* Roots that are no block device of their own. */
constexpr dev_t Root_NFS = MKDEV(0, 255);
constexpr dev_t Root_CIFS = MKDEV(0, 254);
constexpr dev_t Root_Generic = MKDEV(0, 253);
/* The first RAM disk: the default root when the boot loader brings an image. */
constexpr dev_t Root_RAM0 = MKDEV(1, 0);

extern dev_t ROOT_DEV;
/* Flags for mounting the root: read-only and silent unless "rw". */
extern int root_mountflags;
