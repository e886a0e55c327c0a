/*
 * The integrity module's per-inode records: kept for file measurement and
 * appraisal, found by inode through a tree. An inode with a record carries
 * IFLAG_INTEGRITY.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/mutex.h>
#include <vorix/rbtree_types.h>
#include <vorix/types.h>

typedef u32 dev_t;

struct file;
struct inode;

enum integrity_status {
	INTEGRITY_PASS = 0,
	INTEGRITY_PASS_IMMUTABLE,
	INTEGRITY_FAIL,
	INTEGRITY_FAIL_IMMUTABLE,
	INTEGRITY_NOLABEL,
	INTEGRITY_NOXATTRS,
	INTEGRITY_UNKNOWN,
};

struct integrity_iint_cache {
	struct rb_node rb_node; /* integrity_iint_tree, by inode address */
	struct mutex mutex;     /* serialises the record's users */
	struct inode *inode;
	u64 version;            /* the inode's version when last measured */
	unsigned long flags;
	unsigned long measured_pcrs;
	unsigned long atomic_flags;
	unsigned long real_ino;
	dev_t real_dev;
	enum integrity_status ima_file_status : 4;
	enum integrity_status ima_mmap_status : 4;
	enum integrity_status ima_bprm_status : 4;
	enum integrity_status ima_read_status : 4;
	enum integrity_status ima_creds_status : 4;
	enum integrity_status evm_status : 4;
	void *ima_hash; /* owned digest, or none */
};

EXTERN_C {
struct integrity_iint_cache *integrity_iint_find(struct inode *inode);
[[nodiscard]] struct integrity_iint_cache *integrity_inode_get(struct inode *inode);
void integrity_inode_free(struct inode *inode);
int integrity_kernel_read(struct file *file, loff_t offset, void *addr, unsigned long count);
void integrity_load_keys(void);
}
