/*
 * tmpfs: a file system whose files live only in memory. Every page of a
 * file is found or made through shmem_get_folio_gfp; each page is charged
 * to the instance's block limit (and, for page-accounted files, to the
 * overcommit policy) while it is allocated, and "alloced" counts them per
 * inode. Unlinked files on an internal instance back shared anonymous
 * mappings.
 */
#include <vorix/cmdline.h>
#include <vorix/cred.h>
#include <vorix/ctype.h>
#include <vorix/dcache.h>
#include <vorix/delayed_call.h>
#include <vorix/errno.h>
#include <vorix/file.h>
#include <vorix/fs.h>
#include <vorix/fs_context.h>
#include <vorix/fs_parser.h>
#include <vorix/gfp.h>
#include <vorix/highmem.h>
#include <vorix/init.h>
#include <vorix/kernel.h>
#include <vorix/kstrtox.h>
#include <vorix/memcontrol.h>
#include <vorix/mm.h>
#include <vorix/mman.h>
#include <vorix/mmap_lock.h>
#include <vorix/mount.h>
#include <vorix/namei.h>
#include <vorix/pagemap.h>
#include <vorix/percpu.h>
#include <vorix/posix_acl.h>
#include <vorix/printk.h>
#include <vorix/random.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/security.h>
#include <vorix/seq_file.h>
#include <vorix/shmem_fs.h>
#include <vorix/slab.h>
#include <vorix/stat.h>
#include <vorix/string.h>
#include <vorix/swap.h>
#include <vorix/uio.h>
#include <vorix/user_namespace.h>
#include <vorix/vmstat.h>
#include <vorix/wait.h>
#include <vorix/writeback.h>
#include <vorix/xattr.h>
#include <vorix/xarray.h>
#include <uapi/vorix/falloc.h>
#include <uapi/vorix/fcntl.h>
#include <uapi/vorix/stat.h>
#include <uapi/vorix/statx.h>

#include <asm/cacheflush.h>
#include <asm/pgtable.h>

#include "../fs/internal.h"
#include "internal.h"

/* File seals this code tests (memfd sets them). */
#define F_SEAL_SEAL         0x0001
#define F_SEAL_SHRINK       0x0002
#define F_SEAL_GROW         0x0004
#define F_SEAL_WRITE        0x0008
#define F_SEAL_FUTURE_WRITE 0x0010
#define F_SEAL_EXEC         0x0020

/* File attribute flags a new inode inherits from its directory. */
#define FS_NODUMP_FL  0x00000040
#define FS_NOATIME_FL 0x00000080

#define SHMEM_MAX_FILE_SIZE 0xFFFFFFFF000LL
#define SHMEM_INO_BATCH 1024
#define SHORT_SYMLINK_LEN 128

static_assert(SHMEM_MAX_BLOCKS == 0x7FFFFFFFUL);
static_assert(SHMEM_MAX_INODES * BOGO_INODE_SIZE <= 0xFFFFFFFFUL);
static_assert(SGP_READ == 0 && SGP_NOALLOC == 1 && SGP_CACHE == 2 && SGP_WRITE == 3 && SGP_FALLOC == 4);

namespace {

struct kmem_cache *shmem_inode_cachep;

/* The in-progress record of one fallocate, on the caller's stack and
 * published in i_private under i_lock. */
struct shmem_falloc {
	wait_queue_head_t *waitq; /* non-null while punching */
	pgoff_t start;
	pgoff_t next;
	pgoff_t nr_falloced;
	pgoff_t nr_unswapped;
};

/* The mount context's options. */
struct shmem_options {
	unsigned long long blocks;
	unsigned long long inodes;
	void *mpol;
	kuid_t uid;
	kgid_t gid;
	umode_t mode;
	bool full_inums;
	int huge;
	int seen;
	bool noswap;
};
#define SHMEM_SEEN_BLOCKS 0x1
#define SHMEM_SEEN_INODES 0x2
#define SHMEM_SEEN_HUGE   0x4
#define SHMEM_SEEN_INUMS  0x8

inline struct shmem_sb_info *SHMEM_SB(struct super_block *sb)
{
	return static_cast<struct shmem_sb_info *>(sb->s_fs_info);
}

extern const struct super_operations shmem_ops;
extern const struct inode_operations shmem_inode_operations;
extern const struct inode_operations shmem_dir_inode_operations;
extern const struct inode_operations shmem_special_inode_operations;
extern const struct inode_operations shmem_symlink_inode_operations;
extern const struct inode_operations shmem_short_symlink_operations;
extern const struct file_operations shmem_file_operations;
extern const struct vm_operations_struct shmem_vm_ops;
extern const struct vm_operations_struct shmem_anon_vm_ops;
extern const struct xattr_handler *const shmem_xattr_handlers[];

inline void inode_inc_iversion(struct inode *inode) { (void)inode_maybe_inc_iversion(inode, true); }

/* ---- commit accounting ---- */

inline long pages_of(loff_t size) { return static_cast<long>((size + PAGE_SIZE - 1) >> PAGE_SHIFT); }

/* Size-accounted files commit their whole size once. */
int shmem_acct_size(unsigned long flags, loff_t size)
{
	if (flags & SHMEM_NORESERVE)
		return 0;
	return security_vm_enough_memory_mm(current->mm, pages_of(size));
}

void shmem_unacct_size(unsigned long flags, loff_t size)
{
	if (!(flags & SHMEM_NORESERVE))
		vm_unacct_memory(pages_of(size));
}

int shmem_reacct_size(unsigned long flags, loff_t oldsize, loff_t newsize)
{
	if (flags & SHMEM_NORESERVE)
		return 0;
	if (pages_of(newsize) > pages_of(oldsize))
		return security_vm_enough_memory_mm(current->mm, pages_of(newsize) - pages_of(oldsize));
	if (pages_of(newsize) < pages_of(oldsize))
		vm_unacct_memory(pages_of(oldsize) - pages_of(newsize));
	return 0;
}

/* Page-accounted files commit each page as it is charged. */
int shmem_acct_blocks(unsigned long flags, long pages)
{
	if (!(flags & SHMEM_NORESERVE))
		return 0;
	return security_vm_enough_memory_mm(current->mm, pages);
}

void shmem_unacct_blocks(unsigned long flags, long pages)
{
	if (flags & SHMEM_NORESERVE)
		vm_unacct_memory(pages);
}

/* ---- inode space ---- */

/* Takes inode space (and, on a user instance, a number when inop is
 * given). */
int shmem_reserve_inode(struct super_block *sb, unsigned long *inop)
{
	struct shmem_sb_info *sbinfo = SHMEM_SB(sb);

	if (!(sb->s_flags & SB_KERNMOUNT)) {
		raw_spin_lock(&sbinfo->stat_lock);
		if (sbinfo->max_inodes) {
			if (sbinfo->free_ispace < BOGO_INODE_SIZE) {
				raw_spin_unlock(&sbinfo->stat_lock);
				return -ENOSPC;
			}
			sbinfo->free_ispace -= BOGO_INODE_SIZE;
		}
		if (inop) {
			unsigned long ino = sbinfo->next_ino++;
			if (unlikely(ino == 0))
				ino = sbinfo->next_ino++; /* 0 is never given */
			*inop = ino;
		}
		raw_spin_unlock(&sbinfo->stat_lock);
	} else if (inop) {
		/* The internal instance hands out numbers from per-CPU batches,
		 * taking the lock once per batch. */
		unsigned int *next_ino = get_cpu_ptr(sbinfo->ino_batch);
		unsigned long ino = *next_ino;

		if (unlikely(ino % SHMEM_INO_BATCH == 0)) {
			raw_spin_lock(&sbinfo->stat_lock);
			ino = sbinfo->next_ino;
			sbinfo->next_ino += SHMEM_INO_BATCH;
			raw_spin_unlock(&sbinfo->stat_lock);
			if (unlikely(ino == 0))
				ino++;
		}
		*inop = ino;
		*next_ino = static_cast<unsigned int>(ino) + 1;
		put_cpu_ptr(sbinfo->ino_batch);
	}
	return 0;
}

void shmem_free_inode(struct super_block *sb, size_t freed_ispace)
{
	struct shmem_sb_info *sbinfo = SHMEM_SB(sb);

	if (sbinfo->max_inodes) {
		raw_spin_lock(&sbinfo->stat_lock);
		sbinfo->free_ispace += BOGO_INODE_SIZE + freed_ispace;
		raw_spin_unlock(&sbinfo->stat_lock);
	}
}

/* ---- block accounting ---- */

int shmem_inode_acct_block(struct inode *inode, long pages)
{
	struct shmem_inode_info *info = SHMEM_I(inode);
	struct shmem_sb_info *sbinfo = SHMEM_SB(inode->i_sb);

	if (shmem_acct_blocks(info->flags, pages))
		return -ENOSPC;
	if (sbinfo->max_blocks) {
		if (percpu_counter_compare(&sbinfo->used_blocks, static_cast<s64>(sbinfo->max_blocks) - pages) > 0) {
			shmem_unacct_blocks(info->flags, pages);
			return -ENOSPC;
		}
		percpu_counter_add(&sbinfo->used_blocks, pages);
	}
	inode_add_bytes(inode, static_cast<loff_t>(pages) << PAGE_SHIFT);
	return 0;
}

void shmem_inode_unacct_blocks(struct inode *inode, long pages)
{
	struct shmem_inode_info *info = SHMEM_I(inode);
	struct shmem_sb_info *sbinfo = SHMEM_SB(inode->i_sb);

	inode_sub_bytes(inode, static_cast<loff_t>(pages) << PAGE_SHIFT);
	if (sbinfo->max_blocks)
		percpu_counter_sub(&sbinfo->used_blocks, pages);
	shmem_unacct_blocks(info->flags, pages);
}

/* ---- the page cache ---- */

/* A not-up-to-date folio is cleared and marked up to date. */
void shmem_zero_folio(struct folio *folio)
{
	for (long i = 0; i < folio_nr_pages(folio); i++) {
		zero_user_segments(folio_page(folio, i), 0, PAGE_SIZE, 0, 0);
		flush_dcache_page(folio_page(folio, i));
	}
	folio_mark_uptodate(folio);
}

int shmem_add_to_page_cache(struct folio *folio, struct address_space *mapping, pgoff_t index, void *expected,
			    gfp_t gfp, struct mm_struct *charge_mm)
{
	XA_STATE(xas, &mapping->i_pages, index);
	const long nr = folio_nr_pages(folio);

	folio_ref_add(folio, static_cast<int>(nr));
	folio->mapping = mapping;
	folio->index = index;

	if (!folio_test_swapcache(folio)) {
		int error = mem_cgroup_charge(folio, charge_mm, gfp);
		if (error) {
			folio->mapping = nullptr;
			folio_put_refs(folio, static_cast<int>(nr));
			return error;
		}
	}

	gfp &= GFP_RECLAIM_MASK;
	do {
		xa_lock_irq(&mapping->i_pages);
		/* Single-page folios only: the slot itself is the conflict. */
		if (xas_load(&xas) != expected) {
			xas_set_err(&xas, -EEXIST);
		} else {
			xas_store(&xas, folio);
			if (!xas_error(&xas)) {
				mapping->nrpages += static_cast<unsigned long>(nr);
				__lruvec_stat_mod_folio(folio, NR_FILE_PAGES, nr);
				__lruvec_stat_mod_folio(folio, NR_SHMEM, nr);
			}
		}
		xa_unlock_irq(&mapping->i_pages);
	} while (xas_nomem(&xas, gfp));

	if (xas_error(&xas)) {
		folio->mapping = nullptr;
		folio_put_refs(folio, static_cast<int>(nr));
		return xas_error(&xas);
	}
	return 0;
}

/* Whether the page at index lies at or beyond the end of file. */
inline bool beyond_eof(struct inode *inode, pgoff_t index)
{
	return (static_cast<loff_t>(index) << PAGE_SHIFT) >= i_size_read(inode);
}

/* Whether a fault at index must wait for a hole punch in progress. */
bool falloc_punching(struct inode *inode, pgoff_t index)
{
	auto *falloc = static_cast<struct shmem_falloc *>(inode->i_private);
	return falloc && falloc->waitq && index >= falloc->start && index < falloc->next;
}

} // namespace

extern "C" {

bool shmem_mapping(const struct address_space *mapping) { return mapping->a_ops == &shmem_aops; }

void shmem_recalc_inode(struct inode *inode, long alloced, long swapped)
{
	struct shmem_inode_info *info = SHMEM_I(inode);
	long freed;

	spin_lock(&info->lock);
	info->alloced += static_cast<unsigned long>(alloced);
	info->swapped += static_cast<unsigned long>(swapped);
	freed = static_cast<long>(info->alloced - info->swapped - READ_ONCE(inode->i_mapping->nrpages));
	/* Swap-out raises swapped before the page leaves the cache. */
	if (swapped > 0)
		freed += swapped;
	if (freed > 0)
		info->alloced -= static_cast<unsigned long>(freed);
	spin_unlock(&info->lock);

	if (freed > 0)
		shmem_inode_unacct_blocks(inode, freed);
}

bool shmem_charge(struct inode *inode, long pages)
{
	struct address_space *mapping = inode->i_mapping;

	if (shmem_inode_acct_block(inode, pages))
		return false;
	xa_lock_irq(&mapping->i_pages);
	mapping->nrpages += static_cast<unsigned long>(pages);
	xa_unlock_irq(&mapping->i_pages);
	shmem_recalc_inode(inode, pages, 0);
	return true;
}

void shmem_uncharge(struct inode *inode, long) { shmem_recalc_inode(inode, 0, 0); }

int shmem_get_folio_gfp(struct inode *inode, pgoff_t index, struct folio **foliop, enum sgp_type sgp, gfp_t gfp,
			struct vm_area_struct *vma, vm_fault_t *fault_type)
{
	struct address_space *mapping = inode->i_mapping;
	struct mm_struct *charge_mm = vma ? vma->vm_mm : nullptr;
	struct folio *folio;
	bool retried_nospc = false;
	bool allocated;
	int error;
	(void)fault_type;

	if (index > (MAX_LFS_FILESIZE >> PAGE_SHIFT))
		return -EFBIG;
repeat:
	allocated = false;
	if (sgp <= SGP_CACHE && beyond_eof(inode, index))
		return -EINVAL;

	folio = nullptr;
	{
		void *entry = filemap_get_entry(mapping, index);
		if (xa_is_value(entry)) {
			/* CALL SITE: shmem_swapin_folio brings a swapped page back
			 * once swap exists; nothing can be swapped out before. */
			return -EIO;
		}
		folio = static_cast<struct folio *>(entry);
	}

	if (folio) {
		folio_lock(folio);
		if (unlikely(folio->mapping != mapping)) {
			folio_unlock(folio);
			folio_put(folio);
			goto repeat;
		}
		if (sgp == SGP_WRITE)
			folio_mark_accessed(folio);
		if (folio_test_uptodate(folio) || sgp == SGP_WRITE)
			goto out;
		/* Fallocated, never written: a hole to readers. */
		if (sgp == SGP_READ) {
			folio_unlock(folio);
			folio_put(folio);
			*foliop = nullptr;
			return 0;
		}
		goto clear;
	}

	if (sgp == SGP_READ) {
		*foliop = nullptr;
		return 0;
	}
	if (sgp == SGP_NOALLOC)
		return -ENOENT;

	/* Allocate. */
	error = shmem_inode_acct_block(inode, 1);
	if (error)
		goto nospc;
	folio = folio_alloc(gfp, 0);
	if (!folio) {
		shmem_inode_unacct_blocks(inode, 1);
		return -ENOMEM;
	}
	__folio_set_locked(folio);
	__folio_set_swapbacked(folio);
	if (sgp == SGP_WRITE)
		__folio_set_referenced(folio);

	error = shmem_add_to_page_cache(folio, mapping, index, nullptr, gfp & GFP_RECLAIM_MASK, charge_mm);
	if (error) {
		shmem_inode_unacct_blocks(inode, 1);
		folio_unlock(folio);
		folio_put(folio);
		if (error == -EEXIST)
			goto repeat;
		return error;
	}
	folio_add_lru(folio);
	shmem_recalc_inode(inode, 1, 0);
	allocated = true;
	if (sgp == SGP_WRITE || sgp == SGP_FALLOC)
		goto out;

clear:
	if (!folio_test_uptodate(folio))
		shmem_zero_folio(folio);

	/* The file may have shrunk while the folio was made. */
	if (sgp <= SGP_CACHE && beyond_eof(inode, index)) {
		if (allocated) {
			folio_clear_dirty(folio);
			filemap_remove_folio(folio);
			shmem_recalc_inode(inode, 0, 0);
		}
		folio_unlock(folio);
		folio_put(folio);
		return -EINVAL;
	}
out:
	*foliop = folio;
	return 0;

nospc:
	/* Pages truncation took out of the cache may not be uncharged yet. */
	if (!retried_nospc) {
		retried_nospc = true;
		shmem_recalc_inode(inode, 0, 0);
		goto repeat;
	}
	return error;
}

int shmem_get_folio(struct inode *inode, pgoff_t index, struct folio **foliop, enum sgp_type sgp)
{
	return shmem_get_folio_gfp(inode, index, foliop, sgp, mapping_gfp_mask(inode->i_mapping), nullptr,
				   nullptr);
}

struct folio *shmem_read_folio_gfp(struct address_space *mapping, pgoff_t index, gfp_t gfp)
{
	struct folio *folio;
	int error = shmem_get_folio_gfp(mapping->host, index, &folio, SGP_CACHE, gfp, nullptr, nullptr);

	if (error)
		return static_cast<struct folio *>(ERR_PTR(error));
	folio_unlock(folio);
	return folio;
}

struct page *shmem_read_mapping_page_gfp(struct address_space *mapping, pgoff_t index, gfp_t gfp)
{
	struct folio *folio = shmem_read_folio_gfp(mapping, index, gfp);

	if (IS_ERR(folio))
		return reinterpret_cast<struct page *>(folio);
	return folio_file_page(folio, index);
}

} // extern "C"

namespace {

/* ---- truncation ---- */

/* A cached folio locked if still the mapping's, or a swapped one read
 * back: the part inside the range must be zeroed. */
struct folio *shmem_get_partial_folio(struct inode *inode, pgoff_t index)
{
	struct folio *folio = filemap_get_folio(inode->i_mapping, index);

	if (!IS_ERR(folio)) {
		folio_lock(folio);
		if (folio->mapping == inode->i_mapping)
			return folio;
		folio_unlock(folio);
		folio_put(folio);
	}
	folio = nullptr;
	if (shmem_get_folio(inode, index, &folio, SGP_READ))
		return nullptr;
	return folio;
}

/* Frees a swap value still in its slot; false when it changed. */
bool shmem_free_swap(struct address_space *mapping, pgoff_t index, void *radswap)
{
	xa_lock_irq(&mapping->i_pages);
	void *old = __xa_cmpxchg(&mapping->i_pages, index, radswap, nullptr, 0);
	xa_unlock_irq(&mapping->i_pages);

	if (old != radswap)
		return false;
	/* CALL SITE: free_swap_and_cache gives the slot back once swap
	 * exists. */
	return true;
}

void shmem_undo_range(struct inode *inode, loff_t lstart, loff_t lend, bool unfalloc)
{
	struct address_space *mapping = inode->i_mapping;
	struct shmem_inode_info *info = SHMEM_I(inode);
	const pgoff_t start = static_cast<pgoff_t>((lstart + PAGE_SIZE - 1) >> PAGE_SHIFT);
	pgoff_t end = static_cast<pgoff_t>((lend + 1) >> PAGE_SHIFT);
	struct folio_batch fbatch;
	pgoff_t indices[PAGEVEC_SIZE];
	long nr_swaps_freed = 0;
	pgoff_t index;

	if (lend == -1)
		end = ~0UL; /* unbounded: unsigned wrap */

	if (info->fallocend > start && info->fallocend <= end && !unfalloc)
		info->fallocend = start;

	folio_batch_init(&fbatch);
	index = start;
	while (index < end && find_lock_entries(mapping, &index, end - 1, &fbatch, indices)) {
		for (unsigned int i = 0; i < folio_batch_count(&fbatch); i++) {
			struct folio *folio = fbatch.folios[i];

			if (xa_is_value(folio)) {
				if (unfalloc)
					continue;
				nr_swaps_freed += shmem_free_swap(mapping, indices[i], folio);
				continue;
			}
			if (!unfalloc || !folio_test_uptodate(folio))
				(void)truncate_inode_folio(mapping, folio);
			folio_unlock(folio);
		}
		folio_batch_drop_values(&fbatch);
		folio_batch_release(&fbatch);
		cond_resched();
	}

	/* The partial pages at both ends. */
	if (unfalloc)
		goto whole_folios;

	{
		const pgoff_t first = static_cast<pgoff_t>(lstart >> PAGE_SHIFT);
		bool same_folio = (lstart >> PAGE_SHIFT) == (lend >> PAGE_SHIFT);
		struct folio *folio = nullptr;

		if (lstart & (PAGE_SIZE - 1))
			folio = shmem_get_partial_folio(inode, first);
		if (folio) {
			folio_mark_dirty(folio);
			if (!truncate_inode_partial_folio(folio, lstart, lend))
				end = folio->index;
			folio_unlock(folio);
			folio_put(folio);
			folio = nullptr;
		}
		if (!same_folio && lend != -1 && ((lend + 1) & (PAGE_SIZE - 1)))
			folio = shmem_get_partial_folio(inode, static_cast<pgoff_t>(lend >> PAGE_SHIFT));
		if (folio) {
			folio_mark_dirty(folio);
			(void)truncate_inode_partial_folio(folio, lstart, lend);
			folio_unlock(folio);
			folio_put(folio);
		}
	}

whole_folios:
	index = start;
	while (index < end) {
		cond_resched();
		if (!find_get_entries(mapping, &index, end - 1, &fbatch, indices)) {
			/* Nothing left; a truncation to the end starts over to make
			 * sure everything went. */
			if (index == start || end != ~0UL)
				break;
			index = start;
			continue;
		}
		for (unsigned int i = 0; i < folio_batch_count(&fbatch); i++) {
			struct folio *folio = fbatch.folios[i];

			if (xa_is_value(folio)) {
				if (unfalloc)
					continue;
				if (!shmem_free_swap(mapping, indices[i], folio)) {
					/* Swapped in meanwhile: look again. */
					index = indices[i];
					break;
				}
				nr_swaps_freed++;
				continue;
			}
			folio_lock(folio);
			if (!unfalloc || !folio_test_uptodate(folio)) {
				if (folio->mapping != mapping) {
					/* Swapped out meanwhile: look again. */
					folio_unlock(folio);
					index = indices[i];
					break;
				}
				(void)truncate_inode_folio(mapping, folio);
			}
			folio_unlock(folio);
		}
		folio_batch_drop_values(&fbatch);
		folio_batch_release(&fbatch);
	}

	shmem_recalc_inode(inode, 0, -nr_swaps_freed);
}

} // namespace

extern "C" void shmem_truncate_range(struct inode *inode, loff_t lstart, loff_t lend)
{
	shmem_undo_range(inode, lstart, lend, false);
	inode->i_mtime = inode_set_ctime_current(inode);
	inode_inc_iversion(inode);
}

namespace {

/* ---- inodes ---- */

struct inode *__shmem_get_inode(struct mnt_idmap *idmap, struct super_block *sb, struct inode *dir, umode_t mode,
				dev_t dev, unsigned long flags)
{
	struct shmem_sb_info *sbinfo = SHMEM_SB(sb);
	struct shmem_inode_info *info;
	struct inode *inode;
	unsigned long ino;
	int err;

	err = shmem_reserve_inode(sb, &ino);
	if (err)
		return static_cast<struct inode *>(ERR_PTR(err));

	inode = new_inode(sb);
	if (!inode) {
		shmem_free_inode(sb, 0);
		return static_cast<struct inode *>(ERR_PTR(-ENOSPC));
	}

	inode->i_ino = ino;
	inode_init_owner(idmap, inode, dir, mode);
	inode->i_blocks = 0;
	simple_inode_init_ts(inode);
	inode->i_generation = get_random_u32();
	info = SHMEM_I(inode);
	memset(info, 0, offsetof(struct shmem_inode_info, vfs_inode));
	spin_lock_init(&info->lock);
	atomic_set(&info->stop_eviction, 0);
	info->seals = F_SEAL_SEAL;
	info->flags = flags & SHMEM_NORESERVE;
	info->i_crtime = inode->i_mtime;
	info->fsflags = dir ? SHMEM_I(dir)->fsflags & (FS_NODUMP_FL | FS_NOATIME_FL) : 0;
	if (info->fsflags & FS_NOATIME_FL)
		inode->i_flags |= IFLAG_NOATIME;
	INIT_LIST_HEAD(&info->shrinklist);
	INIT_LIST_HEAD(&info->swaplist);
	simple_xattrs_init(&info->xattrs);
	if (sbinfo->noswap)
		mapping_set_unevictable(inode->i_mapping);
	cache_no_acl(inode);

	switch (mode & S_IFMT) {
	default:
		inode->i_op = &shmem_special_inode_operations;
		init_special_inode(inode, mode, dev);
		break;
	case S_IFREG:
		inode->i_mapping->a_ops = &shmem_aops;
		inode->i_op = &shmem_inode_operations;
		inode->i_fop = &shmem_file_operations;
		break;
	case S_IFDIR:
		inc_nlink(inode);
		inode->i_size = 2 * BOGO_DIRENT_SIZE;
		inode->i_op = &shmem_dir_inode_operations;
		inode->i_fop = &simple_offset_dir_operations;
		simple_offset_init(&info->dir_offsets);
		break;
	case S_IFLNK:
		break;
	}
	return inode;
}

/* ---- the name space ---- */

void dir_changed(struct inode *dir, long size_change)
{
	dir->i_size += size_change;
	dir->i_mtime = inode_set_ctime_current(dir);
	inode_inc_iversion(dir);
}

int shmem_initxattrs(struct inode *inode, const struct xattr *xattr_array, void *);

int shmem_mknod(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry, umode_t mode, dev_t dev)
{
	struct inode *inode = __shmem_get_inode(idmap, dir->i_sb, dir, mode, dev, SHMEM_NORESERVE);
	int error;

	if (IS_ERR(inode))
		return static_cast<int>(PTR_ERR(inode));
	error = simple_acl_create(dir, inode);
	if (error)
		goto out_iput;
	error = security_inode_init_security(inode, dir, &dentry->d_name, shmem_initxattrs, nullptr);
	if (error && error != -EOPNOTSUPP)
		goto out_iput;
	error = simple_offset_add(&SHMEM_I(dir)->dir_offsets, dentry);
	if (error)
		goto out_iput;
	dir_changed(dir, BOGO_DIRENT_SIZE);
	d_instantiate(dentry, inode);
	dget(dentry); /* pinned while linked */
	return 0;
out_iput:
	iput(inode);
	return error;
}

int shmem_create(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry, umode_t mode, bool)
{
	return shmem_mknod(idmap, dir, dentry, static_cast<umode_t>(mode | S_IFREG), 0);
}

int shmem_mkdir(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry, umode_t mode)
{
	int error = shmem_mknod(idmap, dir, dentry, static_cast<umode_t>(mode | S_IFDIR), 0);

	if (error)
		return error;
	inc_nlink(dir);
	return 0;
}

int shmem_tmpfile(struct mnt_idmap *idmap, struct inode *dir, struct file *file, umode_t mode)
{
	struct inode *inode = __shmem_get_inode(idmap, dir->i_sb, dir, mode, 0, SHMEM_NORESERVE);
	int error;

	if (IS_ERR(inode))
		return static_cast<int>(PTR_ERR(inode));
	error = security_inode_init_security(inode, dir, nullptr, shmem_initxattrs, nullptr);
	if (error && error != -EOPNOTSUPP)
		goto out_iput;
	error = simple_acl_create(dir, inode);
	if (error)
		goto out_iput;
	d_tmpfile(file, inode);
	return finish_open(file, file->f_path.dentry, nullptr);
out_iput:
	iput(inode);
	return error;
}

int shmem_link(struct dentry *old_dentry, struct inode *dir, struct dentry *dentry)
{
	struct inode *inode = d_inode(old_dentry);
	int ret = 0;

	/* A temporary file linked for the first time already holds its
	 * inode unit; every further link costs one. */
	if (inode->i_nlink) {
		ret = shmem_reserve_inode(inode->i_sb, nullptr);
		if (ret)
			return ret;
	}
	ret = simple_offset_add(&SHMEM_I(dir)->dir_offsets, dentry);
	if (ret) {
		if (inode->i_nlink)
			shmem_free_inode(inode->i_sb, 0);
		return ret;
	}
	dir_changed(dir, BOGO_DIRENT_SIZE);
	inode_set_ctime_current(inode);
	inc_nlink(inode);
	ihold(inode);
	dget(dentry);
	d_instantiate(dentry, inode);
	return 0;
}

int shmem_unlink(struct inode *dir, struct dentry *dentry)
{
	struct inode *inode = d_inode(dentry);

	if (inode->i_nlink > 1 && !S_ISDIR(inode->i_mode))
		shmem_free_inode(inode->i_sb, 0);
	simple_offset_remove(&SHMEM_I(dir)->dir_offsets, dentry);
	dir_changed(dir, -BOGO_DIRENT_SIZE);
	inode_set_ctime_current(inode);
	drop_nlink(inode);
	dput(dentry); /* the pin: frees an inode nobody holds */
	return 0;
}

int shmem_rmdir(struct inode *dir, struct dentry *dentry)
{
	if (!simple_empty(dentry))
		return -ENOTEMPTY;
	drop_nlink(d_inode(dentry));
	drop_nlink(dir);
	return shmem_unlink(dir, dentry);
}

int shmem_whiteout(struct mnt_idmap *idmap, struct inode *old_dir, struct dentry *old_dentry)
{
	struct dentry *whiteout = d_alloc(old_dentry->d_parent, &old_dentry->d_name);
	int error;

	if (!whiteout)
		return -ENOMEM;
	error = shmem_mknod(idmap, old_dir, whiteout, S_IFCHR, WHITEOUT_DEV);
	dput(whiteout);
	if (error)
		return error;
	/* The whiteout stands in the old name's place. */
	d_rehash(whiteout);
	return 0;
}

int shmem_rename2(struct mnt_idmap *idmap, struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
		  struct dentry *new_dentry, unsigned int flags)
{
	struct inode *inode = d_inode(old_dentry);
	const bool they_are_dirs = S_ISDIR(inode->i_mode);
	bool had_offset = false;
	int error;

	if (flags & ~(RENAME_FLAG_NOREPLACE | RENAME_FLAG_EXCHANGE | RENAME_FLAG_WHITEOUT))
		return -EINVAL;
	if (flags & RENAME_FLAG_EXCHANGE)
		return simple_offset_rename_exchange(old_dir, old_dentry, new_dir, new_dentry);
	if (!simple_empty(new_dentry))
		return -ENOTEMPTY;

	error = simple_offset_add(&SHMEM_I(new_dir)->dir_offsets, new_dentry);
	if (error == -EBUSY)
		had_offset = true;
	else if (error)
		return error;

	if (flags & RENAME_FLAG_WHITEOUT) {
		error = shmem_whiteout(idmap, old_dir, old_dentry);
		if (error) {
			if (!had_offset)
				simple_offset_remove(&SHMEM_I(new_dir)->dir_offsets, new_dentry);
			return error;
		}
	}

	simple_offset_rename(old_dir, old_dentry, new_dir, new_dentry);
	if (d_really_is_positive(new_dentry)) {
		(void)shmem_unlink(new_dir, new_dentry);
		if (they_are_dirs) {
			drop_nlink(d_inode(new_dentry));
			drop_nlink(old_dir);
		}
	} else if (they_are_dirs) {
		drop_nlink(old_dir);
		inc_nlink(new_dir);
	}

	old_dir->i_size -= BOGO_DIRENT_SIZE;
	new_dir->i_size += BOGO_DIRENT_SIZE;
	simple_rename_timestamp(old_dir, old_dentry, new_dir, new_dentry);
	inode_inc_iversion(old_dir);
	inode_inc_iversion(new_dir);
	return 0;
}

int shmem_symlink(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry, const char *symname)
{
	const size_t len = strlen(symname) + 1;
	struct inode *inode;
	struct folio *folio;
	int error;

	if (len > PAGE_SIZE)
		return -ENAMETOOLONG;
	inode = __shmem_get_inode(idmap, dir->i_sb, dir, S_IFLNK | 0777, 0, SHMEM_NORESERVE);
	if (IS_ERR(inode))
		return static_cast<int>(PTR_ERR(inode));
	error = security_inode_init_security(inode, dir, &dentry->d_name, shmem_initxattrs, nullptr);
	if (error && error != -EOPNOTSUPP)
		goto out_iput;
	error = simple_offset_add(&SHMEM_I(dir)->dir_offsets, dentry);
	if (error)
		goto out_iput;

	inode->i_size = static_cast<loff_t>(len - 1);
	if (len <= SHORT_SYMLINK_LEN) {
		inode->i_link = static_cast<char *>(kmemdup(symname, len, GFP_KERNEL));
		if (!inode->i_link) {
			error = -ENOMEM;
			goto out_remove_offset;
		}
		inode->i_op = &shmem_short_symlink_operations;
	} else {
		inode_nohighmem(inode);
		inode->i_mapping->a_ops = &shmem_aops;
		error = shmem_get_folio(inode, 0, &folio, SGP_WRITE);
		if (error)
			goto out_remove_offset;
		inode->i_op = &shmem_symlink_inode_operations;
		memcpy(folio_address(folio), symname, len);
		folio_mark_uptodate(folio);
		folio_mark_dirty(folio);
		folio_unlock(folio);
		folio_put(folio);
	}
	dir_changed(dir, BOGO_DIRENT_SIZE);
	d_instantiate(dentry, inode);
	dget(dentry);
	return 0;

out_remove_offset:
	simple_offset_remove(&SHMEM_I(dir)->dir_offsets, dentry);
out_iput:
	iput(inode);
	return error;
}

void shmem_put_link(void *arg)
{
	struct folio *folio = static_cast<struct folio *>(arg);

	folio_mark_accessed(folio);
	folio_put(folio);
}

const char *shmem_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done)
{
	struct folio *folio = nullptr;
	int error;

	if (!dentry) {
		/* A lock-free walk takes only a cached, up-to-date page. */
		folio = filemap_get_folio(inode->i_mapping, 0);
		if (IS_ERR(folio))
			return static_cast<const char *>(ERR_PTR(-ECHILD));
		if (!folio_test_uptodate(folio)) {
			folio_put(folio);
			return static_cast<const char *>(ERR_PTR(-ECHILD));
		}
	} else {
		error = shmem_get_folio(inode, 0, &folio, SGP_READ);
		if (error)
			return static_cast<const char *>(ERR_PTR(error));
		if (!folio)
			return static_cast<const char *>(ERR_PTR(-ECHILD));
		folio_unlock(folio);
	}
	set_delayed_call(done, shmem_put_link, folio);
	return static_cast<const char *>(folio_address(folio));
}

/* ---- attributes ---- */

/* Unlocked peeks at the counters: a stale answer only costs a recount or
 * a truncation that finds nothing. */
bool pages_uncounted(struct inode *inode)
{
	struct shmem_inode_info *info = SHMEM_I(inode);
	return READ_ONCE(info->alloced) - READ_ONCE(info->swapped) != READ_ONCE(inode->i_mapping->nrpages);
}

bool has_pages(struct shmem_inode_info *info) { return READ_ONCE(info->alloced); }

int shmem_getattr(struct mnt_idmap *idmap, const struct path *path, struct kstat *stat, u32 request_mask,
		  unsigned int)
{
	struct inode *inode = d_inode(path->dentry);
	struct shmem_inode_info *info = SHMEM_I(inode);

	if (pages_uncounted(inode))
		shmem_recalc_inode(inode, 0, 0);
	if (info->fsflags & 0x20)
		stat->attributes |= STX_ATTR_APPEND;
	if (info->fsflags & 0x10)
		stat->attributes |= STX_ATTR_IMMUTABLE;
	if (info->fsflags & FS_NODUMP_FL)
		stat->attributes |= STX_ATTR_NODUMP;
	stat->attributes_mask |= STX_ATTR_APPEND | STX_ATTR_IMMUTABLE | STX_ATTR_NODUMP;
	generic_fillattr(idmap, request_mask, inode, stat);
	if (request_mask & STX_BTIME) {
		stat->result_mask |= STX_BTIME;
		stat->btime = info->i_crtime;
	}
	return 0;
}

int shmem_setattr(struct mnt_idmap *idmap, struct dentry *dentry, struct iattr *attr)
{
	struct inode *inode = d_inode(dentry);
	struct shmem_inode_info *info = SHMEM_I(inode);
	bool update_mtime = false;
	bool update_ctime = true;
	int error;

	error = setattr_prepare(idmap, dentry, attr);
	if (error)
		return error;

	if ((info->seals & F_SEAL_EXEC) && (attr->ia_valid & IA_MODE)) {
		if ((inode->i_mode ^ attr->ia_mode) & 0111)
			return -EPERM;
	}

	if (S_ISREG(inode->i_mode) && (attr->ia_valid & IA_SIZE)) {
		const loff_t oldsize = inode->i_size;
		const loff_t newsize = attr->ia_size;

		if ((newsize < oldsize && (info->seals & F_SEAL_SHRINK)) ||
		    (newsize > oldsize && (info->seals & F_SEAL_GROW)))
			return -EPERM;

		if (newsize != oldsize) {
			error = shmem_reacct_size(info->flags, oldsize, newsize);
			if (error)
				return error;
			i_size_write(inode, newsize);
			update_mtime = true;
		} else {
			update_ctime = false;
		}
		if (newsize <= oldsize) {
			const loff_t holebegin = round_up(newsize, PAGE_SIZE);
			if (oldsize > holebegin)
				unmap_mapping_range(inode->i_mapping, holebegin, 0, 1);
			if (has_pages(info))
				shmem_truncate_range(inode, newsize, -1);
			/* Copy-on-write copies made during the truncation. */
			if (oldsize > holebegin)
				unmap_mapping_range(inode->i_mapping, holebegin, 0, 1);
		}
	}

	setattr_copy(idmap, inode, attr);
	/* The access ACL's owner, group and mask entries follow the mode. */
	if (attr->ia_valid & IA_MODE)
		error = posix_acl_chmod(idmap, dentry, inode->i_mode);
	if (!error && update_ctime) {
		inode_set_ctime_current(inode);
		if (update_mtime)
			inode->i_mtime = inode_get_ctime(inode);
		inode_inc_iversion(inode);
	}
	return error;
}

/* ---- files ---- */

int shmem_mmap(struct file *file, struct vm_area_struct *vma)
{
	struct inode *inode = file_inode(file);
	struct shmem_inode_info *info = SHMEM_I(inode);

	if ((info->seals & (F_SEAL_WRITE | F_SEAL_FUTURE_WRITE)) && (vma->vm_flags & VM_SHARED) &&
	    (vma->vm_flags & VM_WRITE))
		return -EPERM;
	file_accessed(file);
	vma->vm_ops = inode->i_nlink ? &shmem_vm_ops : &shmem_anon_vm_ops;
	return 0;
}

int shmem_file_open(struct inode *inode, struct file *file)
{
	file->f_mode |= FMODE_DIRECT_OK;
	return generic_file_open(inode, file);
}

/* The task sleeping on a punch's queue is woken and unlinked at once: the
 * queue head lives on the puncher's stack. */
int synchronous_wake_function(struct wait_queue_entry *wait, unsigned int mode, int sync, void *key)
{
	int ret = default_wake_function(wait, mode, sync, key);

	list_del_init(&wait->entry);
	return ret;
}

vm_fault_t shmem_falloc_wait(struct vm_fault *vmf, struct inode *inode)
{
	struct file *fpin = nullptr;
	vm_fault_t ret = VM_FAULT_NOPAGE;

	spin_lock(&inode->i_lock);
	auto *falloc = static_cast<struct shmem_falloc *>(inode->i_private);
	if (falloc && falloc->waitq && vmf->pgoff >= falloc->start && vmf->pgoff < falloc->next) {
		wait_queue_head_t *waitq = falloc->waitq;
		DEFINE_WAIT_FUNC(wait, synchronous_wake_function);

		if ((vmf->flags & FAULT_FLAG_ALLOW_RETRY) &&
		    !(vmf->flags & (FAULT_FLAG_TRIED | FAULT_FLAG_RETRY_NOWAIT))) {
			fpin = get_file(vmf->vma->vm_file);
			/* Every fault runs with the mmap lock held for reading. */
			lockdep_assert_held_read(&vmf->vma->vm_mm->mmap_lock);
			mmap_read_unlock(vmf->vma->vm_mm);
			ret = VM_FAULT_RETRY;
		}
		prepare_to_wait(waitq, &wait, TASK_UNINTERRUPTIBLE);
		spin_unlock(&inode->i_lock);
		schedule();
		/* The lock orders this against the puncher's wake-up. */
		spin_lock(&inode->i_lock);
		finish_wait(waitq, &wait);
	}
	spin_unlock(&inode->i_lock);
	if (fpin)
		fput(fpin);
	return ret;
}

vm_fault_t shmem_fault(struct vm_fault *vmf)
{
	struct inode *inode = file_inode(vmf->vma->vm_file);
	gfp_t gfp = mapping_gfp_mask(inode->i_mapping);
	struct folio *folio = nullptr;
	vm_fault_t ret = 0;
	int err;

	/* Faults into a hole being punched wait for the punch. */
	if (unlikely(inode->i_private) && falloc_punching(inode, vmf->pgoff)) {
		ret = shmem_falloc_wait(vmf, inode);
		if (ret == VM_FAULT_NOPAGE || ret == VM_FAULT_RETRY)
			return ret;
	}

	ret = VM_FAULT_LOCKED;
	err = shmem_get_folio_gfp(inode, vmf->pgoff, &folio, SGP_CACHE, gfp, vmf->vma, &ret);
	if (err) {
		if (err == -ENOMEM)
			return VM_FAULT_OOM;
		return VM_FAULT_SIGBUS;
	}
	vmf->page = folio_file_page(folio, vmf->pgoff);
	return ret;
}

ssize_t shmem_file_read_iter(struct kiocb *iocb, struct iov_iter *to)
{
	struct file *file = iocb->ki_filp;
	struct inode *inode = file_inode(file);
	struct address_space *mapping = inode->i_mapping;
	pgoff_t index = static_cast<pgoff_t>(iocb->ki_pos >> PAGE_SHIFT);
	unsigned long offset = static_cast<unsigned long>(iocb->ki_pos & (PAGE_SIZE - 1));
	ssize_t retval = 0;
	int error = 0;

	for (;;) {
		struct folio *folio = nullptr;
		struct page *page = nullptr;
		unsigned long nr, ret;
		loff_t isize = i_size_read(inode);
		pgoff_t end_index = static_cast<pgoff_t>(isize >> PAGE_SHIFT);

		if (index > end_index)
			break;
		if (index == end_index) {
			nr = static_cast<unsigned long>(isize & (PAGE_SIZE - 1));
			if (nr <= offset)
				break;
		}

		error = shmem_get_folio(inode, index, &folio, SGP_READ);
		if (error) {
			if (error == -EINVAL)
				error = 0;
			break;
		}
		if (folio) {
			folio_unlock(folio);
			page = folio_file_page(folio, index);
		}

		/* Truncation may have run meanwhile. */
		nr = PAGE_SIZE;
		isize = i_size_read(inode);
		end_index = static_cast<pgoff_t>(isize >> PAGE_SHIFT);
		if (index == end_index) {
			nr = static_cast<unsigned long>(isize & (PAGE_SIZE - 1));
			if (nr <= offset) {
				if (folio)
					folio_put(folio);
				break;
			}
		}
		nr -= offset;

		if (folio) {
			if (mapping_writably_mapped(mapping))
				flush_dcache_page(page);
			if (!offset)
				folio_mark_accessed(folio);
			ret = copy_page_to_iter(page, offset, nr, to);
			folio_put(folio);
		} else if (user_backed_iter(to)) {
			/* Copying the shared zero page is cheaper than clearing. */
			ret = copy_page_to_iter(pfn_to_page(my_zero_pfn(0)), offset, nr, to);
		} else {
			ret = iov_iter_zero(nr, to);
		}

		retval += static_cast<ssize_t>(ret);
		offset += ret;
		index += offset >> PAGE_SHIFT;
		offset &= PAGE_SIZE - 1;

		if (!iov_iter_count(to))
			break;
		if (ret < nr) {
			error = -EFAULT;
			break;
		}
		cond_resched();
	}

	iocb->ki_pos = (static_cast<loff_t>(index) << PAGE_SHIFT) + static_cast<loff_t>(offset);
	file_accessed(file);
	return retval ? retval : error;
}

ssize_t shmem_file_write_iter(struct kiocb *iocb, struct iov_iter *from)
{
	struct file *file = iocb->ki_filp;
	struct inode *inode = file->f_mapping->host;
	ssize_t ret;

	inode_lock(inode);
	ret = generic_write_checks(iocb, from);
	if (ret <= 0)
		goto unlock;
	ret = file_remove_privs(file);
	if (ret)
		goto unlock;
	ret = file_update_time(file);
	if (ret)
		goto unlock;
	ret = generic_perform_write(iocb, from);
unlock:
	inode_unlock(inode);
	return ret;
}

int shmem_write_begin(struct file *, struct address_space *mapping, loff_t pos, unsigned int len,
		      struct page **pagep, void **)
{
	struct inode *inode = mapping->host;
	struct shmem_inode_info *info = SHMEM_I(inode);
	const pgoff_t index = static_cast<pgoff_t>(pos >> PAGE_SHIFT);
	struct folio *folio;
	int ret;

	if (unlikely(info->seals & (F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_FUTURE_WRITE))) {
		if (info->seals & (F_SEAL_WRITE | F_SEAL_FUTURE_WRITE))
			return -EPERM;
		if ((info->seals & F_SEAL_GROW) && pos + len > inode->i_size)
			return -EPERM;
	}
	ret = shmem_get_folio(inode, index, &folio, SGP_WRITE);
	if (ret)
		return ret;
	*pagep = folio_file_page(folio, index);
	return 0;
}

int shmem_write_end(struct file *, struct address_space *mapping, loff_t pos, unsigned int, unsigned int copied,
		    struct page *page, void *)
{
	struct folio *folio = page_folio(page);
	struct inode *inode = mapping->host;

	if (pos + copied > inode->i_size)
		i_size_write(inode, pos + copied);

	if (!folio_test_uptodate(folio)) {
		if (copied < PAGE_SIZE) {
			const unsigned int from = static_cast<unsigned int>(pos & (PAGE_SIZE - 1));
			zero_user_segments(page, 0, from, from + copied, PAGE_SIZE);
		}
		folio_mark_uptodate(folio);
	}
	folio_mark_dirty(folio);
	folio_unlock(folio);
	folio_put(folio);
	return static_cast<int>(copied);
}

loff_t shmem_file_llseek(struct file *file, loff_t offset, int whence)
{
	struct inode *inode = file->f_mapping->host;

	if (whence != SEEK_DATA && whence != SEEK_HOLE)
		return generic_file_llseek_size(file, offset, whence, SHMEM_MAX_FILE_SIZE, i_size_read(inode));
	if (offset < 0)
		return -ENXIO;

	inode_lock(inode);
	offset = mapping_seek_hole_data(file->f_mapping, offset, inode->i_size, whence);
	if (offset >= 0)
		offset = vfs_setpos(file, offset, SHMEM_MAX_FILE_SIZE);
	inode_unlock(inode);
	return offset;
}

long shmem_punch_hole(struct file *file, struct inode *inode, loff_t offset, loff_t len)
{
	struct shmem_inode_info *info = SHMEM_I(inode);
	struct address_space *mapping = file->f_mapping;
	const loff_t unmap_start = round_up(offset, PAGE_SIZE);
	const loff_t unmap_end = round_down(offset + len, PAGE_SIZE) - 1;
	struct wait_queue_head shmem_falloc_waitq;
	struct shmem_falloc falloc = {};

	if (info->seals & (F_SEAL_WRITE | F_SEAL_FUTURE_WRITE))
		return -EPERM;

	init_waitqueue_head(&shmem_falloc_waitq);
	falloc.waitq = &shmem_falloc_waitq;
	falloc.start = static_cast<pgoff_t>(unmap_start >> PAGE_SHIFT);
	falloc.next = static_cast<pgoff_t>((unmap_end + 1) >> PAGE_SHIFT);
	spin_lock(&inode->i_lock);
	inode->i_private = &falloc;
	spin_unlock(&inode->i_lock);

	if (unmap_end > unmap_start)
		unmap_mapping_range(mapping, unmap_start, 1 + unmap_end - unmap_start, 0);
	shmem_truncate_range(inode, offset, offset + len - 1);

	spin_lock(&inode->i_lock);
	inode->i_private = nullptr;
	wake_up_all(&shmem_falloc_waitq);
	WARN_ON_ONCE(!list_empty(&shmem_falloc_waitq.head));
	spin_unlock(&inode->i_lock);
	return 0;
}

long shmem_fallocate(struct file *file, int mode, loff_t offset, loff_t len)
{
	struct inode *inode = file_inode(file);
	struct shmem_sb_info *sbinfo = SHMEM_SB(inode->i_sb);
	struct shmem_inode_info *info = SHMEM_I(inode);
	struct shmem_falloc falloc = {};
	pgoff_t start, index, end, undo_fallocend;
	long error;

	if (mode & ~(FALLOC_KEEP_SIZE | FALLOC_PUNCH_HOLE))
		return -EOPNOTSUPP;

	inode_lock(inode);
	if (mode & FALLOC_PUNCH_HOLE) {
		error = shmem_punch_hole(file, inode, offset, len);
		goto out;
	}

	error = inode_newsize_ok(inode, offset + len);
	if (error)
		goto out;
	if ((info->seals & F_SEAL_GROW) && offset + len > inode->i_size) {
		error = -EPERM;
		goto out;
	}

	start = static_cast<pgoff_t>(offset >> PAGE_SHIFT);
	end = static_cast<pgoff_t>((offset + len + PAGE_SIZE - 1) >> PAGE_SHIFT);
	/* An impossible request fails before touching memory. */
	if (sbinfo->max_blocks && end - start > sbinfo->max_blocks) {
		error = -ENOSPC;
		goto out;
	}

	falloc.waitq = nullptr;
	falloc.start = start;
	falloc.next = start;
	spin_lock(&inode->i_lock);
	inode->i_private = &falloc;
	spin_unlock(&inode->i_lock);

	undo_fallocend = info->fallocend;
	if (info->fallocend < end)
		info->fallocend = end;

	for (index = start; index < end;) {
		struct folio *folio = nullptr;

		if (signal_pending(current))
			error = -EINTR;
		else if (falloc.nr_unswapped > falloc.nr_falloced)
			error = -ENOMEM;
		else
			error = shmem_get_folio(inode, index, &folio, SGP_FALLOC);
		if (error) {
			info->fallocend = undo_fallocend;
			/* Only the folios this call added go. */
			if (index > start)
				shmem_undo_range(inode, static_cast<loff_t>(start) << PAGE_SHIFT,
						 (static_cast<loff_t>(index) << PAGE_SHIFT) - 1, true);
			goto undone;
		}

		index = folio_next_index(folio);
		if (!index)
			index = ~0UL; /* wrapped */
		if (!folio_test_uptodate(folio))
			falloc.nr_falloced += index - falloc.next;
		falloc.next = index;

		/* Dirty, so that reclaim swaps rather than drops it. */
		folio_mark_dirty(folio);
		folio_unlock(folio);
		folio_put(folio);
		cond_resched();
	}

	if (!(mode & FALLOC_KEEP_SIZE) && offset + len > inode->i_size)
		i_size_write(inode, offset + len);
undone:
	spin_lock(&inode->i_lock);
	inode->i_private = nullptr;
	spin_unlock(&inode->i_lock);
out:
	if (!error)
		(void)file_modified(file);
	inode_unlock(inode);
	return error;
}

/* ---- eviction and the inode cache ---- */

void shmem_evict_inode(struct inode *inode)
{
	struct shmem_inode_info *info = SHMEM_I(inode);

	if (shmem_mapping(inode->i_mapping)) {
		shmem_unacct_size(info->flags, inode->i_size);
		inode->i_size = 0;
		mapping_set_exiting(inode->i_mapping);
		shmem_truncate_range(inode, 0, -1);
		/* CALL SITE: leaving shmem_swaplist (waiting for stop_eviction)
		 * comes with swap; nothing joins it before. */
	}
	size_t freed = 0;
	simple_xattrs_free(&info->xattrs, SHMEM_SB(inode->i_sb)->max_inodes ? &freed : nullptr);
	shmem_free_inode(inode->i_sb, freed);
	WARN_ON(inode->i_blocks);
	clear_inode(inode);
}

struct inode *shmem_alloc_inode(struct super_block *sb)
{
	auto *info = static_cast<struct shmem_inode_info *>(
		kmem_cache_alloc_lru(shmem_inode_cachep, &sb->s_inode_lru, GFP_KERNEL));

	if (!info)
		return nullptr;
	return &info->vfs_inode;
}

void shmem_free_in_core_inode(struct inode *inode)
{
	if (S_ISLNK(inode->i_mode))
		kfree(inode->i_link);
	kmem_cache_free(shmem_inode_cachep, SHMEM_I(inode));
}

void shmem_destroy_inode(struct inode *inode)
{
	if (S_ISDIR(inode->i_mode))
		simple_offset_destroy(&SHMEM_I(inode)->dir_offsets);
}

void shmem_init_inode(void *foo)
{
	struct shmem_inode_info *info = static_cast<struct shmem_inode_info *>(foo);
	inode_init_once(&info->vfs_inode);
}

struct offset_ctx *shmem_get_offset_ctx(struct inode *inode) { return &SHMEM_I(inode)->dir_offsets; }

/* ---- the super block ---- */

unsigned long shmem_default_max_blocks(void) { return totalram_pages() / 2; }

unsigned long shmem_default_max_inodes(void)
{
	unsigned long nr_pages = totalram_pages();
	unsigned long ino = min(nr_pages - totalhigh_pages(), nr_pages / 2);
	return min(ino, SHMEM_MAX_INODES);
}

int shmem_show_options(struct seq_file *seq, struct dentry *root)
{
	struct shmem_sb_info *sbinfo = SHMEM_SB(root->d_sb);

	/* In 64 bits: the largest limit in KiB does not fit in a long. */
	if (sbinfo->max_blocks != shmem_default_max_blocks())
		seq_printf(seq, ",size=%lluk", static_cast<unsigned long long>(sbinfo->max_blocks) << (PAGE_SHIFT - 10));
	if (sbinfo->max_inodes != shmem_default_max_inodes())
		seq_printf(seq, ",nr_inodes=%lu", sbinfo->max_inodes);
	if (sbinfo->mode != 01777)
		seq_printf(seq, ",mode=%03ho", static_cast<unsigned short>(sbinfo->mode));
	if (!uid_eq(sbinfo->uid, GLOBAL_ROOT_UID))
		seq_printf(seq, ",uid=%u", from_kuid_munged(&init_user_ns, sbinfo->uid));
	if (!gid_eq(sbinfo->gid, GLOBAL_ROOT_GID))
		seq_printf(seq, ",gid=%u", from_kgid_munged(&init_user_ns, sbinfo->gid));
	if (sbinfo->noswap)
		seq_printf(seq, ",noswap");
	return 0;
}

void shmem_put_super(struct super_block *sb)
{
	struct shmem_sb_info *sbinfo = SHMEM_SB(sb);

	free_percpu(sbinfo->ino_batch);
	percpu_counter_destroy(&sbinfo->used_blocks);
	kfree(sbinfo);
	sb->s_fs_info = nullptr;
}

int shmem_fill_super(struct super_block *sb, struct fs_context *fc)
{
	struct shmem_options *ctx = static_cast<struct shmem_options *>(fc->fs_private);
	struct shmem_sb_info *sbinfo;
	struct inode *inode;
	int error = -ENOMEM;

	sbinfo = static_cast<struct shmem_sb_info *>(kzalloc(sizeof(*sbinfo), GFP_KERNEL));
	if (!sbinfo)
		return -ENOMEM;
	sb->s_fs_info = sbinfo;

	if (!(sb->s_flags & SB_KERNMOUNT)) {
		if (!(ctx->seen & SHMEM_SEEN_BLOCKS))
			ctx->blocks = shmem_default_max_blocks();
		if (!(ctx->seen & SHMEM_SEEN_INODES))
			ctx->inodes = shmem_default_max_inodes();
		if (!(ctx->seen & SHMEM_SEEN_INUMS))
			ctx->full_inums = false;
		sbinfo->noswap = ctx->noswap;
	} else {
		sb->s_flags |= SB_NOUSER;
	}
	sb->s_flags |= SB_NOSEC | SB_I_VERSION;

	sbinfo->max_blocks = static_cast<unsigned long>(ctx->blocks);
	sbinfo->max_inodes = static_cast<unsigned long>(ctx->inodes);
	raw_spin_lock_init(&sbinfo->stat_lock);
	raw_spin_lock(&sbinfo->stat_lock);
	sbinfo->free_ispace = sbinfo->max_inodes * BOGO_INODE_SIZE;
	raw_spin_unlock(&sbinfo->stat_lock);
	if (sb->s_flags & SB_KERNMOUNT) {
		sbinfo->ino_batch = alloc_percpu(unsigned int);
		if (!sbinfo->ino_batch)
			goto failed;
	}
	sbinfo->uid = ctx->uid;
	sbinfo->gid = ctx->gid;
	sbinfo->full_inums = ctx->full_inums;
	sbinfo->mode = ctx->mode;
	sbinfo->huge = static_cast<unsigned char>(ctx->huge);
	sbinfo->mpol = ctx->mpol;
	ctx->mpol = nullptr;
	spin_lock_init(&sbinfo->shrinklist_lock);
	INIT_LIST_HEAD(&sbinfo->shrinklist);

	if (percpu_counter_init(&sbinfo->used_blocks, 0, GFP_KERNEL))
		goto failed;
	sb->s_maxbytes = SHMEM_MAX_FILE_SIZE;
	sb->s_blocksize = PAGE_SIZE;
	sb->s_blocksize_bits = PAGE_SHIFT;
	sb->s_magic = TMPFS_MAGIC;
	sb->s_op = &shmem_ops;
	sb->s_time_gran = 1;
	sb->s_xattr = shmem_xattr_handlers;
	/* The ACL code applies the umask from here on, where no default ACL
	 * decides the mode. */
	sb->s_flags |= SB_POSIXACL;
	/* CALL SITE: s_export_op once file handles land. */
	{
		u8 uuid[16];
		get_random_bytes(uuid, sizeof(uuid));
		memcpy(sb->s_uuid, uuid, sizeof(uuid));
		sb->s_uuid_len = sizeof(uuid);
	}

	inode = __shmem_get_inode(&nop_mnt_idmap, sb, nullptr, static_cast<umode_t>(S_IFDIR | sbinfo->mode), 0,
				  SHMEM_NORESERVE);
	if (IS_ERR(inode)) {
		error = static_cast<int>(PTR_ERR(inode));
		goto failed;
	}
	inode->i_uid = sbinfo->uid;
	inode->i_gid = sbinfo->gid;
	sb->s_root = d_make_root(inode);
	if (!sb->s_root)
		goto failed;
	return 0;

failed:
	shmem_put_super(sb);
	return error;
}

int shmem_get_tree(struct fs_context *fc) { return get_tree_nodev(fc, shmem_fill_super); }

void shmem_free_fc(struct fs_context *fc)
{
	struct shmem_options *ctx = static_cast<struct shmem_options *>(fc->fs_private);
	kfree(ctx);
}

/* ---- options ---- */

enum shmem_param {
	Opt_gid,
	Opt_huge,
	Opt_mode,
	Opt_mpol,
	Opt_nr_blocks,
	Opt_nr_inodes,
	Opt_size,
	Opt_uid,
	Opt_inode32,
	Opt_inode64,
	Opt_noswap,
};

const struct constant_table shmem_param_enums_huge[] = {
	{"never", 0},
	{"always", 1},
	{"within_size", 2},
	{"advise", 3},
	{},
};

/* A decimal, 0x-hexadecimal or 0-octal unsigned 32-bit id. */
int parse_id(const char *s, u32 *out)
{
	return kstrtouint(s, 0, out);
}

int shmem_parse_one(struct fs_context *fc, struct fs_parameter *param);

/* The reconfiguration that applies the options, under stat_lock. */
int shmem_reconfigure(struct fs_context *fc)
{
	struct shmem_options *ctx = static_cast<struct shmem_options *>(fc->fs_private);
	struct shmem_sb_info *sbinfo = SHMEM_SB(fc->root->d_sb);
	unsigned long used_isp;
	const char *err;

	raw_spin_lock(&sbinfo->stat_lock);
	used_isp = sbinfo->max_inodes * BOGO_INODE_SIZE - sbinfo->free_ispace;

	if ((ctx->seen & SHMEM_SEEN_BLOCKS) && ctx->blocks) {
		if (!sbinfo->max_blocks) {
			err = "Cannot retroactively limit size";
			goto out;
		}
		if (percpu_counter_compare(&sbinfo->used_blocks, static_cast<s64>(ctx->blocks)) > 0) {
			err = "Too small a size for current use";
			goto out;
		}
	}
	if ((ctx->seen & SHMEM_SEEN_INODES) && ctx->inodes) {
		if (!sbinfo->max_inodes) {
			err = "Cannot retroactively limit inodes";
			goto out;
		}
		if (ctx->inodes * BOGO_INODE_SIZE < used_isp) {
			err = "Too few inodes for current use";
			goto out;
		}
	}
	if (ctx->noswap && !sbinfo->noswap) {
		err = "Cannot disable swap on remount";
		goto out;
	}

	if (ctx->seen & SHMEM_SEEN_HUGE)
		sbinfo->huge = static_cast<unsigned char>(ctx->huge);
	if (ctx->seen & SHMEM_SEEN_INUMS)
		sbinfo->full_inums = ctx->full_inums;
	if (ctx->seen & SHMEM_SEEN_BLOCKS)
		sbinfo->max_blocks = static_cast<unsigned long>(ctx->blocks);
	if (ctx->seen & SHMEM_SEEN_INODES) {
		sbinfo->max_inodes = static_cast<unsigned long>(ctx->inodes);
		sbinfo->free_ispace = static_cast<unsigned long>(ctx->inodes) * BOGO_INODE_SIZE - used_isp;
	}
	if (ctx->noswap)
		sbinfo->noswap = true;
	raw_spin_unlock(&sbinfo->stat_lock);
	return 0;
out:
	raw_spin_unlock(&sbinfo->stat_lock);
	return invalfc(fc, "%s", err);
}

/* Splits a legacy option string at commas, except before a digit (a node
 * list of a memory policy holds such commas). */
int shmem_parse_options(struct fs_context *fc, void *data)
{
	char *options = static_cast<char *>(data);

	if (!options)
		return 0;
	int ret = security_sb_eat_lsm_opts(options, &fc->security);
	if (ret)
		return ret;
	while (options != nullptr) {
		char *this_char = options;
		for (;;) {
			options = strchr(options, ',');
			if (options == nullptr)
				break;
			options++;
			if (!isdigit(*options)) {
				options[-1] = '\0';
				break;
			}
		}
		int err = 0;
		if (*this_char) {
			char *value = strchr(this_char, '=');
			size_t len = 0;

			if (value) {
				*value++ = '\0';
				len = strlen(value);
			}
			err = vfs_parse_fs_string(fc, this_char, value, len);
			if (value)
				value[-1] = '=';
		}
		/* The caller's string is left as it came. */
		if (options)
			options[-1] = ',';
		if (err < 0)
			return err;
	}
	return 0;
}

const struct fs_context_operations shmem_fs_context_ops = {
	.free = shmem_free_fc,
	.parse_param = shmem_parse_one,
	.parse_monolithic = shmem_parse_options,
	.get_tree = shmem_get_tree,
	.reconfigure = shmem_reconfigure,
};

} // namespace

extern "C" const struct fs_parameter_spec shmem_fs_parameters[] = {
	fsparam_string("gid", Opt_gid),
	fsparam_enum("huge", Opt_huge, shmem_param_enums_huge),
	fsparam_u32oct("mode", Opt_mode),
	fsparam_string("mpol", Opt_mpol),
	fsparam_string("nr_blocks", Opt_nr_blocks),
	fsparam_string("nr_inodes", Opt_nr_inodes),
	fsparam_string("size", Opt_size),
	fsparam_string("uid", Opt_uid),
	fsparam_flag("inode32", Opt_inode32),
	fsparam_flag("inode64", Opt_inode64),
	fsparam_flag("noswap", Opt_noswap),
	{},
};

namespace {

int shmem_parse_one(struct fs_context *fc, struct fs_parameter *param)
{
	struct shmem_options *ctx = static_cast<struct shmem_options *>(fc->fs_private);
	struct fs_parse_result result;
	unsigned long long size;
	char *rest;
	u32 id;
	int opt;

	opt = fs_parse(fc, shmem_fs_parameters, param, &result);
	if (opt < 0)
		return opt;

	switch (opt) {
	case Opt_size:
		size = memparse(param->string, &rest);
		if (*rest == '%') {
			size <<= PAGE_SHIFT;
			size *= totalram_pages();
			size /= 100;
			rest++;
		}
		if (*rest)
			goto bad_value;
		/* A limit the instance can hold: 16T would wrap to unlimited. */
		size = DIV_ROUND_UP(size, PAGE_SIZE);
		if (size > SHMEM_MAX_BLOCKS)
			goto bad_value;
		ctx->blocks = size;
		ctx->seen |= SHMEM_SEEN_BLOCKS;
		break;
	case Opt_nr_blocks:
		ctx->blocks = memparse(param->string, &rest);
		if (*rest || ctx->blocks > SHMEM_MAX_BLOCKS)
			goto bad_value;
		ctx->seen |= SHMEM_SEEN_BLOCKS;
		break;
	case Opt_nr_inodes:
		ctx->inodes = memparse(param->string, &rest);
		if (*rest || ctx->inodes > SHMEM_MAX_INODES)
			goto bad_value;
		ctx->seen |= SHMEM_SEEN_INODES;
		break;
	case Opt_mode:
		ctx->mode = static_cast<umode_t>(result.uint_32 & 07777);
		break;
	case Opt_uid: {
		if (parse_id(param->string, &id))
			goto bad_value;
		kuid_t kuid = make_kuid(current_user_ns(), id);
		if (!uid_valid(kuid) || !kuid_has_mapping(fc->user_ns, kuid))
			goto bad_value;
		ctx->uid = kuid;
		break;
	}
	case Opt_gid: {
		if (parse_id(param->string, &id))
			goto bad_value;
		kgid_t kgid = make_kgid(current_user_ns(), id);
		if (!gid_valid(kgid) || !kgid_has_mapping(fc->user_ns, kgid))
			goto bad_value;
		ctx->gid = kgid;
		break;
	}
	case Opt_huge:
		if (result.uint_32 != 0)
			goto unsupported_parameter;
		ctx->huge = 0;
		ctx->seen |= SHMEM_SEEN_HUGE;
		break;
	case Opt_mpol:
		goto unsupported_parameter;
	case Opt_inode32:
		ctx->full_inums = false;
		ctx->seen |= SHMEM_SEEN_INUMS;
		break;
	case Opt_inode64:
		return invalfc(fc, "Cannot use inode64 with <64bit inums in kernel\n");
	case Opt_noswap:
		if (fc->user_ns != &init_user_ns || !capable(CAP_SYS_ADMIN))
			return invalfc(fc, "Turning off swap in unprivileged tmpfs mounts unsupported");
		ctx->noswap = true;
		break;
	}
	return 0;

unsupported_parameter:
	return invalfc(fc, "Unsupported parameter '%s'", param->key);
bad_value:
	return invalfc(fc, "Bad value for '%s'", param->key);
}

/* ---- extended attributes ---- */

/* Writes the attributes the security modules chose for a new inode, all or
 * none: their space is taken from the instance's inode space up front. */
int shmem_initxattrs(struct inode *inode, const struct xattr *xattr_array, void *)
{
	struct shmem_inode_info *info = SHMEM_I(inode);
	struct shmem_sb_info *sbinfo = SHMEM_SB(inode->i_sb);
	const struct xattr *xattr;
	size_t ispace = 0;

	if (sbinfo->max_inodes) {
		for (xattr = xattr_array; xattr->name != nullptr; xattr++)
			ispace += simple_xattr_space(xattr->name, xattr->value_len + XATTR_SECURITY_PREFIX_LEN);
		if (ispace) {
			raw_spin_lock(&sbinfo->stat_lock);
			if (sbinfo->free_ispace < ispace)
				ispace = 0;
			else
				sbinfo->free_ispace -= ispace;
			raw_spin_unlock(&sbinfo->stat_lock);
			if (!ispace)
				return -ENOSPC;
		}
	}

	for (xattr = xattr_array; xattr->name != nullptr; xattr++) {
		struct simple_xattr *new_xattr = simple_xattr_alloc(xattr->value, xattr->value_len);

		if (!new_xattr)
			break;
		const size_t len = strlen(xattr->name) + 1;
		new_xattr->name = static_cast<char *>(kmalloc(XATTR_SECURITY_PREFIX_LEN + len, GFP_KERNEL));
		if (!new_xattr->name) {
			simple_xattr_free(new_xattr);
			break;
		}
		memcpy(new_xattr->name, XATTR_SECURITY_PREFIX, XATTR_SECURITY_PREFIX_LEN);
		memcpy(new_xattr->name + XATTR_SECURITY_PREFIX_LEN, xattr->name, len);
		simple_xattr_add(&info->xattrs, new_xattr);
	}

	if (xattr->name != nullptr) {
		if (ispace) {
			raw_spin_lock(&sbinfo->stat_lock);
			sbinfo->free_ispace += ispace;
			raw_spin_unlock(&sbinfo->stat_lock);
		}
		simple_xattrs_free(&info->xattrs, nullptr);
		return -ENOMEM;
	}
	return 0;
}

int shmem_xattr_handler_get(const struct xattr_handler *handler, struct dentry *, struct inode *inode,
			    const char *name, void *buffer, size_t size)
{
	name = xattr_full_name(handler, name);
	return simple_xattr_get(&SHMEM_I(inode)->xattrs, name, buffer, size);
}

int shmem_xattr_handler_set(const struct xattr_handler *handler, struct mnt_idmap *, struct dentry *,
			    struct inode *inode, const char *name, const void *value, size_t size, int flags)
{
	struct shmem_inode_info *info = SHMEM_I(inode);
	struct shmem_sb_info *sbinfo = SHMEM_SB(inode->i_sb);
	struct simple_xattr *old_xattr;
	size_t ispace = 0;

	name = xattr_full_name(handler, name);
	/* A value's space comes out of the instance's inode space first. */
	if (value && sbinfo->max_inodes) {
		ispace = simple_xattr_space(name, size);
		raw_spin_lock(&sbinfo->stat_lock);
		if (sbinfo->free_ispace < ispace)
			ispace = 0;
		else
			sbinfo->free_ispace -= ispace;
		raw_spin_unlock(&sbinfo->stat_lock);
		if (!ispace)
			return -ENOSPC;
	}

	old_xattr = simple_xattr_set(&info->xattrs, name, value, size, flags);
	if (!IS_ERR(old_xattr)) {
		ispace = 0;
		if (old_xattr && sbinfo->max_inodes)
			ispace = simple_xattr_space(old_xattr->name, old_xattr->size);
		simple_xattr_free(old_xattr);
		old_xattr = nullptr;
		inode_set_ctime_current(inode);
		inode_inc_iversion(inode);
	}
	if (ispace) {
		raw_spin_lock(&sbinfo->stat_lock);
		sbinfo->free_ispace += ispace;
		raw_spin_unlock(&sbinfo->stat_lock);
	}
	return static_cast<int>(PTR_ERR(old_xattr));
}

constinit const struct xattr_handler shmem_security_xattr_handler = {
	.prefix = XATTR_SECURITY_PREFIX,
	.get = shmem_xattr_handler_get,
	.set = shmem_xattr_handler_set,
};

constinit const struct xattr_handler shmem_trusted_xattr_handler = {
	.prefix = XATTR_TRUSTED_PREFIX,
	.get = shmem_xattr_handler_get,
	.set = shmem_xattr_handler_set,
};

constinit const struct xattr_handler shmem_user_xattr_handler = {
	.prefix = XATTR_USER_PREFIX,
	.get = shmem_xattr_handler_get,
	.set = shmem_xattr_handler_set,
};

constinit const struct xattr_handler *const shmem_xattr_handlers[] = {
	&nop_posix_acl_access,
	&nop_posix_acl_default,
	&shmem_security_xattr_handler,
	&shmem_trusted_xattr_handler,
	&shmem_user_xattr_handler,
	nullptr,
};

ssize_t shmem_listxattr(struct dentry *dentry, char *buffer, size_t size)
{
	return simple_xattr_list(d_inode(dentry), &SHMEM_I(d_inode(dentry))->xattrs, buffer, size);
}

/* ---- operation tables ---- */

constinit const struct super_operations shmem_ops = {
	.alloc_inode = shmem_alloc_inode,
	.destroy_inode = shmem_destroy_inode,
	.free_inode = shmem_free_in_core_inode,
	.drop_inode = generic_delete_inode,
	.evict_inode = shmem_evict_inode,
	.put_super = shmem_put_super,
	/* CALL SITE: .statfs = shmem_statfs once the statfs calls exist. */
	.show_options = shmem_show_options,
};

/* ACLs live only in the inode's cache, so no get_inode_acl is needed: a
 * tmpfs inode never has an ACL that is not cached.
 * CALL SITE: the file attribute flags (fileattr_get/set) in each table
 * once the flag calls land. */
constinit const struct inode_operations shmem_inode_operations = {
	.setattr = shmem_setattr,
	.getattr = shmem_getattr,
	.listxattr = shmem_listxattr,
	.set_acl = simple_set_acl,
};

constinit const struct inode_operations shmem_dir_inode_operations = {
	.lookup = simple_lookup,
	.create = shmem_create,
	.link = shmem_link,
	.unlink = shmem_unlink,
	.symlink = shmem_symlink,
	.mkdir = shmem_mkdir,
	.rmdir = shmem_rmdir,
	.mknod = shmem_mknod,
	.rename = shmem_rename2,
	.setattr = shmem_setattr,
	.getattr = shmem_getattr,
	.listxattr = shmem_listxattr,
	.tmpfile = shmem_tmpfile,
	.set_acl = simple_set_acl,
	.get_offset_ctx = shmem_get_offset_ctx,
};

constinit const struct inode_operations shmem_special_inode_operations = {
	.setattr = shmem_setattr,
	.getattr = shmem_getattr,
	.listxattr = shmem_listxattr,
	.set_acl = simple_set_acl,
};

constinit const struct inode_operations shmem_symlink_inode_operations = {
	.get_link = shmem_get_link,
	.setattr = shmem_setattr,
	.getattr = shmem_getattr,
	.listxattr = shmem_listxattr,
};

constinit const struct inode_operations shmem_short_symlink_operations = {
	.get_link = simple_get_link,
	.setattr = shmem_setattr,
	.getattr = shmem_getattr,
	.listxattr = shmem_listxattr,
};

/* CALL SITE: .splice_read = shmem_file_splice_read and .splice_write =
 * iter_file_splice_write once pipes exist. */
constinit const struct file_operations shmem_file_operations = {
	.llseek = shmem_file_llseek,
	.read_iter = shmem_file_read_iter,
	.write_iter = shmem_file_write_iter,
	.mmap = shmem_mmap,
	.open = shmem_file_open,
	.fsync = noop_fsync,
	.get_unmapped_area = shmem_get_unmapped_area,
	.fallocate = shmem_fallocate,
};

constinit const struct vm_operations_struct shmem_vm_ops = {
	.fault = shmem_fault,
	.map_pages = filemap_map_pages,
};

constinit const struct vm_operations_struct shmem_anon_vm_ops = {
	.fault = shmem_fault,
	.map_pages = filemap_map_pages,
};

int shmem_error_remove_page(struct address_space *, struct page *) { return 0; }

/* ---- unlinked files ---- */

struct file *__shmem_file_setup(struct vfsmount *mnt, const char *name, loff_t size, unsigned long flags,
				unsigned int i_flags)
{
	struct inode *inode;
	struct file *res;

	if (IS_ERR(mnt))
		return reinterpret_cast<struct file *>(mnt);
	if (size < 0 || size > SHMEM_MAX_FILE_SIZE)
		return static_cast<struct file *>(ERR_PTR(-EINVAL));
	if (mnt_idmap(mnt) != &nop_mnt_idmap)
		return static_cast<struct file *>(ERR_PTR(-EINVAL));
	if (shmem_acct_size(flags, size))
		return static_cast<struct file *>(ERR_PTR(-ENOMEM));

	inode = __shmem_get_inode(&nop_mnt_idmap, mnt->mnt_sb, nullptr, S_IFREG | S_IRWXUGO, 0, flags);
	if (IS_ERR(inode)) {
		shmem_unacct_size(flags, size);
		return reinterpret_cast<struct file *>(inode);
	}
	inode->i_flags |= i_flags;
	inode->i_size = size;
	clear_nlink(inode); /* unlinked from birth */
	res = alloc_file_pseudo(inode, mnt, name, O_RDWR, &shmem_file_operations);
	if (IS_ERR(res))
		iput(inode);
	return res;
}

} // namespace

extern "C" {

constinit const struct address_space_operations shmem_aops = {
	.dirty_folio = noop_dirty_folio,
	.write_begin = shmem_write_begin,
	.write_end = shmem_write_end,
	.error_remove_page = shmem_error_remove_page,
};

/* CALL SITE: .writepage = shmem_writepage above comes with swap-out. */

struct vfsmount *shm_mnt;

struct file_system_type shmem_fs_type = {
	.name = "tmpfs",
	.fs_flags = FS_USERNS_MOUNT | FS_ALLOW_IDMAP,
	.init_fs_context = shmem_init_fs_context,
	.parameters = shmem_fs_parameters,
	.kill_sb = kill_litter_super,
};

int shmem_init_fs_context(struct fs_context *fc)
{
	auto *ctx = static_cast<struct shmem_options *>(kzalloc(sizeof(struct shmem_options), GFP_KERNEL));

	if (!ctx)
		return -ENOMEM;
	ctx->mode = 01777;
	ctx->uid = current_fsuid();
	ctx->gid = current_fsgid();
	fc->fs_private = ctx;
	fc->ops = &shmem_fs_context_ops;
	return 0;
}

bool vma_is_anon_shmem(struct vm_area_struct *vma) { return vma->vm_ops == &shmem_anon_vm_ops; }

bool vma_is_shmem(struct vm_area_struct *vma) { return vma_is_anon_shmem(vma) || vma->vm_ops == &shmem_vm_ops; }

unsigned long shmem_get_unmapped_area(struct file *file, unsigned long addr, unsigned long len, unsigned long pgoff,
				      unsigned long flags)
{
	if (len > TASK_SIZE)
		return static_cast<unsigned long>(-ENOMEM);
	return current->mm->get_unmapped_area(file, addr, len, pgoff, flags);
}

/* CALL SITE: shmem_lock and shmem_unlock_mapping (System V segments locked
 * in memory) come with memory locking's user_shm_lock and the unevictable
 * lists; nothing locks a tmpfs file before. */

struct file *shmem_file_setup_with_mnt(struct vfsmount *mnt, const char *name, loff_t size, unsigned long flags)
{
	return __shmem_file_setup(mnt, name, size, flags, 0);
}

struct file *shmem_file_setup(const char *name, loff_t size, unsigned long flags)
{
	return __shmem_file_setup(shm_mnt, name, size, flags, 0);
}

struct file *shmem_kernel_file_setup(const char *name, loff_t size, unsigned long flags)
{
	return __shmem_file_setup(shm_mnt, name, size, flags, IFLAG_PRIVATE);
}

int shmem_zero_setup(struct vm_area_struct *vma)
{
	const loff_t size = static_cast<loff_t>(vma->vm_end - vma->vm_start);
	struct file *file = shmem_kernel_file_setup("dev/zero", size, vma->vm_flags & VM_NORESERVE ? SHMEM_NORESERVE : 0);

	if (IS_ERR(file))
		return static_cast<int>(PTR_ERR(file));
	if (vma->vm_file)
		fput(vma->vm_file);
	vma->vm_file = file;
	vma->vm_ops = &shmem_anon_vm_ops;
	return 0;
}

void __init shmem_init(void)
{
	int error;

	shmem_inode_cachep = kmem_cache_create("shmem_inode_cache", sizeof(struct shmem_inode_info), 0,
					       SLAB_PANIC | SLAB_ACCOUNT, shmem_init_inode);

	error = register_filesystem(&shmem_fs_type);
	if (error) {
		pr_err("Could not register tmpfs\n");
		goto out2;
	}
	shm_mnt = kern_mount(&shmem_fs_type);
	if (IS_ERR(shm_mnt)) {
		error = static_cast<int>(PTR_ERR(shm_mnt));
		pr_err("Could not kern_mount tmpfs\n");
		goto out1;
	}
	return;

out1:
	(void)unregister_filesystem(&shmem_fs_type);
out2:
	kmem_cache_destroy(shmem_inode_cachep);
	shm_mnt = static_cast<struct vfsmount *>(ERR_PTR(error));
}

} // extern "C"
