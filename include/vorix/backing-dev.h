/*
 * Backing devices: allocation, references, and which device serves an
 * inode.
 */
#pragma once

#include <vorix/backing-dev-defs.h>
#include <vorix/compiler.h>

struct inode;

EXTERN_C {
/* The device of inodes that do no I/O of their own: no capabilities, no
 * readahead. */
extern struct backing_dev_info noop_backing_dev_info;

[[nodiscard]] int bdi_init(struct backing_dev_info *bdi);
/* A new device with one reference, a 128 KiB readahead window and
 * accounted writeback; null without memory. */
[[nodiscard]] struct backing_dev_info *bdi_alloc(int node_id);
void bdi_put(struct backing_dev_info *bdi);
static inline void bdi_get(struct backing_dev_info *bdi) { kref_get(&bdi->refcnt); }

[[nodiscard]] int wb_init(struct bdi_writeback *wb, struct backing_dev_info *bdi, gfp_t gfp);
void wb_exit(struct bdi_writeback *wb);

struct backing_dev_info *inode_to_bdi(struct inode *inode);
/* The registered name, or "(unknown)". */
const char *bdi_dev_name(const struct backing_dev_info *bdi);
}
