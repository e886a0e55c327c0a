/*
 * CALL SITE: kmsg_fops, the kernel log's /dev/kmsg operations (owned by the
 * kernel log). Until they exist the node opens and serves nothing: reads
 * and writes fail as on any file without them.
 */
#include <vorix/fs.h>

extern "C" __weak const struct file_operations kmsg_fops = {};
