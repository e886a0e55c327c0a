/*
 * tmpfs: files whose data lives only in the page cache (and swap), also
 * behind shared anonymous memory.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/fs.h>
#include <vorix/list.h>
#include <vorix/mm_types.h>
#include <vorix/percpu-defs.h>
#include <vorix/percpu_counter.h>
#include <vorix/spinlock.h>
#include <vorix/time64.h>
#include <vorix/types.h>
#include <vorix/uidgid.h>
#include <vorix/xattr.h>

struct address_space;
struct file;
struct folio;
struct fs_context;
struct vfsmount;
struct vm_area_struct;
struct vm_fault;

/* The file's flags bits of shmem_inode_info.flags. */
#define SHMEM_NORESERVE 0x00200000UL /* each page is committed when charged */
#define SHMEM_LOCKED    0x00002000UL /* locked in memory */

#define TMPFS_MAGIC 0x01021994

/* A nominal inode's and directory entry's size, the units of the
 * instance's inode space and of a directory's size. */
#define BOGO_INODE_SIZE 1024
#define BOGO_DIRENT_SIZE 20

/* Inode counts whose 1024-byte units still fit in 32 bits. */
#define SHMEM_MAX_INODES 4194303UL
/* The largest page limit an instance takes. */
#define SHMEM_MAX_BLOCKS 0x7FFFFFFFUL

/* One tmpfs inode; the generic inode is the last member. */
struct shmem_inode_info {
	spinlock_t lock;
	unsigned int seals; /* under the inode lock */
	unsigned long flags;
	unsigned long alloced GUARDED_BY(lock); /* pages charged, cached or swapped */
	unsigned long swapped GUARDED_BY(lock); /* of those, in swap */
	pgoff_t fallocend;                      /* end of the range fallocate committed */
	struct list_head shrinklist;
	struct list_head swaplist;
	struct simple_xattrs xattrs;
	atomic_t stop_eviction;
	struct timespec64 i_crtime;
	unsigned int fsflags;
	struct offset_ctx dir_offsets;
	struct inode vfs_inode;
};

/* One instance. */
struct shmem_sb_info {
	unsigned long max_blocks; /* 0: unlimited */
	struct percpu_counter used_blocks;
	unsigned long max_inodes;                     /* 0: unlimited */
	unsigned long free_ispace GUARDED_BY(stat_lock); /* bytes of inode space left */
	raw_spinlock_t stat_lock;
	umode_t mode;
	unsigned char huge;
	kuid_t uid;
	kgid_t gid;
	bool full_inums;
	bool noswap;
	unsigned int next_ino GUARDED_BY(stat_lock);
	unsigned int __percpu *ino_batch; /* the internal instance's */
	void *mpol;
	spinlock_t shrinklist_lock;
	struct list_head shrinklist;
	unsigned long shrinklist_len;
};

static inline struct shmem_inode_info *SHMEM_I(struct inode *inode)
{
	return container_of(inode, struct shmem_inode_info, vfs_inode);
}

/* How shmem_get_folio treats holes, stale folios and the end of file. */
enum sgp_type {
	SGP_READ,    /* no allocation; a hole gives no folio */
	SGP_NOALLOC, /* no allocation; a hole is ENOENT */
	SGP_CACHE,   /* allocate and zero */
	SGP_WRITE,   /* allocate, the writer fills it */
	SGP_FALLOC,  /* allocate, leave it not up to date */
};

EXTERN_C {
extern const struct address_space_operations shmem_aops;
extern struct vfsmount *shm_mnt;
extern struct file_system_type shmem_fs_type;

/* Whether the mapping is a tmpfs file's (its operations are shmem_aops). */
bool shmem_mapping(const struct address_space *mapping);
void shmem_init(void);
[[nodiscard]] int shmem_init_fs_context(struct fs_context *fc);

[[nodiscard]] int shmem_get_folio(struct inode *inode, pgoff_t index, struct folio **foliop, enum sgp_type sgp);
[[nodiscard]] int shmem_get_folio_gfp(struct inode *inode, pgoff_t index, struct folio **foliop,
				      enum sgp_type sgp, gfp_t gfp, struct vm_area_struct *vma,
				      vm_fault_t *fault_type);
[[nodiscard]] struct folio *shmem_read_folio_gfp(struct address_space *mapping, pgoff_t index, gfp_t gfp);
[[nodiscard]] struct page *shmem_read_mapping_page_gfp(struct address_space *mapping, pgoff_t index, gfp_t gfp);
void shmem_truncate_range(struct inode *inode, loff_t lstart, loff_t lend);
void shmem_recalc_inode(struct inode *inode, long alloced, long swapped);
[[nodiscard]] bool shmem_charge(struct inode *inode, long pages);
void shmem_uncharge(struct inode *inode, long pages);

bool vma_is_anon_shmem(struct vm_area_struct *vma);
bool vma_is_shmem(struct vm_area_struct *vma);
[[nodiscard]] int shmem_zero_setup(struct vm_area_struct *vma);
unsigned long shmem_get_unmapped_area(struct file *file, unsigned long addr, unsigned long len,
				      unsigned long pgoff, unsigned long flags);

[[nodiscard]] struct file *shmem_file_setup(const char *name, loff_t size, unsigned long flags);
[[nodiscard]] struct file *shmem_kernel_file_setup(const char *name, loff_t size, unsigned long flags);
[[nodiscard]] struct file *shmem_file_setup_with_mnt(struct vfsmount *mnt, const char *name, loff_t size,
						     unsigned long flags);
}
