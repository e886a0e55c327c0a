/*
 * Weak stand-ins for what the open-file code calls before it exists: the
 * dentry and inode caches and the mount code of the other VFS shares, and
 * the security framework. Their definitions replace these.
 */
#include <vorix/capability.h>
#include <vorix/cred.h>
#include <vorix/dcache.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/fs_struct.h>
#include <vorix/kernel.h>
#include <vorix/mount.h>
#include <vorix/path.h>
#include <vorix/namei.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/uaccess.h>

#include "files_internal.h"
#include "notify/fsnotify.h"

extern "C" {

/* CALL SITE: asynchronous I/O signals of fcntl, once they exist: nothing
 * subscribes, so nothing is signalled. */
__weak int fasync_helper(int, struct file *, int, struct fasync_struct **) { return 0; }
__weak void kill_fasync(struct fasync_struct **, int, int) {}

} // extern "C"
