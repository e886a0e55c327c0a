/*
 * Backing devices: allocation, references, and which device serves an
 * inode.
 */
#pragma once

#include <stdarg.h>
#include <vorix/backing-dev-defs.h>
#include <vorix/bug.h>
#include <vorix/compiler.h>

struct device;
struct inode;

/* Per-device ratios are in millionths of the dirty threshold: a percent
 * is this many. */
#define BDI_RATIO_SCALE 10000u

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

/* Makes the device visible as /sys/class/bdi/<name> and a target of
 * writeback; a second registration does nothing. */
[[nodiscard]] __printf(2, 3) int bdi_register(struct backing_dev_info *bdi, const char *fmt, ...);
[[nodiscard]] int bdi_register_va(struct backing_dev_info *bdi, const char *fmt, va_list args);
void bdi_set_owner(struct backing_dev_info *bdi, struct device *owner);
void bdi_unregister(struct backing_dev_info *bdi);
/* A registered device with a new reference, or null. */
struct backing_dev_info *bdi_get_by_id(u64 id);

/* Shares of the dirty threshold: percent, or millionths (_no_scale);
 * 0 or -EINVAL. */
[[nodiscard]] int bdi_set_min_ratio(struct backing_dev_info *bdi, unsigned int min_ratio);
[[nodiscard]] int bdi_set_max_ratio(struct backing_dev_info *bdi, unsigned int max_ratio);
[[nodiscard]] int bdi_set_min_ratio_no_scale(struct backing_dev_info *bdi, unsigned int min_ratio);
[[nodiscard]] int bdi_set_max_ratio_no_scale(struct backing_dev_info *bdi, unsigned int max_ratio);
[[nodiscard]] int bdi_set_strict_limit(struct backing_dev_info *bdi, unsigned int strict_limit);

[[nodiscard]] int wb_init(struct bdi_writeback *wb, struct backing_dev_info *bdi, gfp_t gfp);
void wb_exit(struct bdi_writeback *wb);
/* Arms the context's flusher for the next periodic run, if it takes work. */
void wb_wakeup_delayed(struct bdi_writeback *wb);

/* References of a context. Only root contexts exist: they live as long as
 * their device, so taking one always succeeds and dropping one does
 * nothing. CALL SITE: per-cgroup contexts count their references, once
 * cgroup writeback exists. */
static inline bool wb_tryget(struct bdi_writeback *) { return true; }
static inline void wb_get(struct bdi_writeback *) {}
static inline void wb_put(struct bdi_writeback *wb) { WARN_ON_ONCE(!wb->bdi); }

struct backing_dev_info *inode_to_bdi(struct inode *inode);
/* The writeback context the inode's dirty pages are counted in. */
struct bdi_writeback *inode_to_wb(struct inode *inode);
/* The registered name, or "(unknown)". */
const char *bdi_dev_name(const struct backing_dev_info *bdi);
}
