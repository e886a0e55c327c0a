/*
 * The reverse map: anon_vma objects and their chains, per-page map counts,
 * and the walks over every area that can map a folio (referenced checks,
 * cleaning shared mappings, unmapping).
 *
 * Lock order: mmap_lock, then the anon_vma root's rwsem or a mapping's
 * i_mmap_rwsem, then the page-table lock taken inside the page walk;
 * mmlist_lock innermost.
 */
#include <asm/cacheflush.h>
#include <asm/tlbflush.h>
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/init.h>
#include <vorix/memcontrol.h>
#include <vorix/mm.h>
#include <vorix/pagemap.h>
#include <vorix/rbtree.h>
#include <vorix/rcupdate.h>
#include <vorix/rmap.h>
#include <vorix/sched.h>
#include <vorix/slab.h>
#include <vorix/spinlock.h>
#include <vorix/swap.h>
#include <vorix/writeback.h>

namespace {

constinit struct kmem_cache *anon_vma_cachep;
constinit struct kmem_cache *anon_vma_chain_cachep;

/* Runs when a slab is populated: the cache is type-safe by RCU, so these
 * stay valid across frees and reuse. */
void anon_vma_ctor(void *data)
{
	struct anon_vma *anon_vma = static_cast<struct anon_vma *>(data);

	init_rwsem(&anon_vma->rwsem);
	atomic_set(&anon_vma->refcount, 0);
	anon_vma->rb_root = RB_ROOT_CACHED;
}

/* A fresh root: its own reference, its own root and parent. */
struct anon_vma *anon_vma_alloc()
{
	struct anon_vma *anon_vma = static_cast<struct anon_vma *>(kmem_cache_alloc(anon_vma_cachep, GFP_KERNEL));

	if (anon_vma) {
		atomic_set(&anon_vma->refcount, 1);
		anon_vma->num_children = 0;
		anon_vma->num_active_vmas = 0;
		anon_vma->parent = anon_vma;
		anon_vma->root = anon_vma;
	}
	return anon_vma;
}

void anon_vma_free(struct anon_vma *anon_vma)
{
	BUG_ON(atomic_read(&anon_vma->refcount));
	/*
	 * A reader in folio_lock_anon_vma_read may drop its reference while
	 * it still holds the root's lock: let it finish before the memory
	 * is reused.
	 */
	if (rwsem_is_locked(&anon_vma->root->rwsem)) {
		anon_vma_lock_write(anon_vma);
		anon_vma_unlock_write(anon_vma);
	}
	kmem_cache_free(anon_vma_cachep, anon_vma);
}

struct anon_vma_chain *anon_vma_chain_alloc(gfp_t gfp)
{
	return static_cast<struct anon_vma_chain *>(kmem_cache_alloc(anon_vma_chain_cachep, gfp));
}

void anon_vma_chain_free(struct anon_vma_chain *avc) { kmem_cache_free(anon_vma_chain_cachep, avc); }

void anon_vma_chain_link(struct vm_area_struct *vma, struct anon_vma_chain *avc, struct anon_vma *anon_vma)
{
	avc->vma = vma;
	avc->anon_vma = anon_vma;
	list_add(&avc->same_vma, &vma->anon_vma_chain);
	anon_vma_interval_tree_insert(avc, &anon_vma->rb_root);
}

/* Every anon_vma of one area shares one root; another is unexpected.
 * The root held is whichever the last call returned, which the analysis
 * cannot follow through the callers' loops: it leaves its sight here and
 * comes back where it is dropped. */
struct anon_vma *lock_anon_vma_root(struct anon_vma *root, struct anon_vma *anon_vma)
{
	struct anon_vma *new_root = anon_vma->root;

	if (new_root != root) {
		if (WARN_ON_ONCE(root)) {
			lockdep_assert_held(&root->rwsem);
			up_write(&root->rwsem);
		}
		root = new_root;
		down_write(&root->rwsem);
		__release(&root->rwsem);
	}
	return root;
}

void unlock_anon_vma_root(struct anon_vma *root)
{
	if (root) {
		lockdep_assert_held(&root->rwsem);
		up_write(&root->rwsem);
	}
}

/* An mlocked area keeps its small folios locked in memory as they are
 * mapped; areas of special kinds are never mlocked. */
bool vma_mlocks(const struct vm_area_struct *vma)
{
	return (vma->vm_flags & (VM_LOCKED | VM_SPECIAL)) == VM_LOCKED;
}

void mlock_vma_folio(struct folio *folio, struct vm_area_struct *vma, bool compound)
{
	if (unlikely(vma_mlocks(vma)) && (compound || !folio_test_large(folio)))
		mlock_folio(folio);
}

void munlock_vma_folio(struct folio *folio, struct vm_area_struct *vma, bool compound)
{
	if (unlikely(vma->vm_flags & VM_LOCKED) && (compound || !folio_test_large(folio)))
		munlock_folio(folio);
}

/*
 * Files a folio under the area's anon_vma at its first anonymous mapping. A
 * page that other processes may map is filed under the root, the oldest
 * anon_vma any of them can reach. One store, so a lock-free reader never
 * sees the address without its tag.
 */
void __page_set_anon_rmap(struct folio *folio, struct page *page, struct vm_area_struct *vma,
			  unsigned long address, bool exclusive)
{
	struct anon_vma *anon_vma = vma->anon_vma;

	BUG_ON(!anon_vma);
	if (!folio_test_anon(folio)) {
		if (!exclusive)
			anon_vma = anon_vma->root;
		WRITE_ONCE(folio->mapping, reinterpret_cast<struct address_space *>(
						   reinterpret_cast<unsigned long>(anon_vma) + PAGE_MAPPING_ANON));
		folio->index = linear_page_index(vma, address);
	}
	if (exclusive)
		SetPageAnonExclusive(page);
}

} // namespace

extern "C" {

spinlock_t mmlist_lock = __SPIN_LOCK_UNLOCKED(mmlist_lock);

void __init anon_vma_init(void)
{
	anon_vma_cachep = kmem_cache_create("anon_vma", sizeof(struct anon_vma), 0,
					    SLAB_TYPESAFE_BY_RCU | SLAB_PANIC | SLAB_ACCOUNT, anon_vma_ctor);
	anon_vma_chain_cachep = kmem_cache_create("anon_vma_chain", sizeof(struct anon_vma_chain),
						  alignof(struct anon_vma_chain), SLAB_PANIC | SLAB_ACCOUNT, nullptr);
}

/* ---- anon_vma life cycle ---- */

int __anon_vma_prepare(struct vm_area_struct *vma)
{
	struct mm_struct *mm = vma->vm_mm;
	struct anon_vma *anon_vma, *allocated = nullptr;

	struct anon_vma_chain *avc = anon_vma_chain_alloc(GFP_KERNEL);
	if (!avc)
		return -ENOMEM;

	anon_vma = find_mergeable_anon_vma(vma);
	if (!anon_vma) {
		anon_vma = anon_vma_alloc();
		if (unlikely(!anon_vma)) {
			anon_vma_chain_free(avc);
			return -ENOMEM;
		}
		/* A new root counts itself as a child, so it is never taken
		 * over by a later fork. */
		anon_vma->num_children++;
		allocated = anon_vma;
	}

	/* page_table_lock serialises threads of one process faulting here at
	 * once, all with mmap_lock held only for reading. */
	anon_vma_lock_write(anon_vma);
	spin_lock(&mm->page_table_lock);
	if (likely(!vma->anon_vma)) {
		vma->anon_vma = anon_vma;
		anon_vma_chain_link(vma, avc, anon_vma);
		anon_vma->num_active_vmas++;
		allocated = nullptr;
		avc = nullptr;
	}
	spin_unlock(&mm->page_table_lock);
	anon_vma_unlock_write(anon_vma);

	if (unlikely(allocated))
		put_anon_vma(allocated);
	if (unlikely(avc))
		anon_vma_chain_free(avc);
	return 0;
}

int anon_vma_clone(struct vm_area_struct *dst, struct vm_area_struct *src)
{
	struct anon_vma_chain *pavc;
	struct anon_vma *root = nullptr;

	/* Oldest first: dst's list ends in the same order as src's, and the
	 * oldest anon_vma that may be taken over wins. */
	list_for_each_entry_reverse(pavc, &src->anon_vma_chain, same_vma) {
		/* Without sleeping while the root's lock is held; only when
		 * that fails is the lock dropped to wait for memory. */
		struct anon_vma_chain *avc = anon_vma_chain_alloc(GFP_NOWAIT | __GFP_NOWARN);
		if (unlikely(!avc)) {
			unlock_anon_vma_root(root);
			root = nullptr;
			avc = anon_vma_chain_alloc(GFP_KERNEL);
			if (!avc) {
				dst->anon_vma = nullptr;
				unlink_anon_vmas(dst);
				return -ENOMEM;
			}
		}
		struct anon_vma *anon_vma = pavc->anon_vma;
		root = lock_anon_vma_root(root, anon_vma);
		anon_vma_chain_link(dst, avc, anon_vma);

		/* An anon_vma no area files pages under any more, with at most
		 * one child, can take dst's new pages instead of a new one. */
		if (!dst->anon_vma && src->anon_vma && anon_vma->num_children < 2 && anon_vma->num_active_vmas == 0)
			dst->anon_vma = anon_vma;
	}
	if (dst->anon_vma)
		dst->anon_vma->num_active_vmas++;
	unlock_anon_vma_root(root);
	return 0;
}

int anon_vma_fork(struct vm_area_struct *vma, struct vm_area_struct *pvma)
{
	if (!pvma->anon_vma)
		return 0;

	/* The copied field is the parent's; clone decides the child's. */
	vma->anon_vma = nullptr;
	int error = anon_vma_clone(vma, pvma);
	if (error)
		return error;
	if (vma->anon_vma)
		return 0;

	struct anon_vma *anon_vma = anon_vma_alloc();
	if (!anon_vma)
		goto out_error;
	anon_vma->num_active_vmas++;
	{
		struct anon_vma_chain *avc = anon_vma_chain_alloc(GFP_KERNEL);
		if (!avc) {
			put_anon_vma(anon_vma);
			goto out_error;
		}

		anon_vma->root = pvma->anon_vma->root;
		anon_vma->parent = pvma->anon_vma;
		get_anon_vma(anon_vma->root);
		vma->anon_vma = anon_vma;
		anon_vma_lock_write(anon_vma);
		anon_vma_chain_link(vma, avc, anon_vma);
		anon_vma->parent->num_children++;
		anon_vma_unlock_write(anon_vma);
	}
	return 0;

out_error:
	unlink_anon_vmas(vma);
	return -ENOMEM;
}

void unlink_anon_vmas(struct vm_area_struct *vma)
{
	struct anon_vma_chain *avc, *next;
	struct anon_vma *root = nullptr;

	/* Newest first, so the root, whose tree empties last, goes last. */
	list_for_each_entry_safe(avc, next, &vma->anon_vma_chain, same_vma) {
		struct anon_vma *anon_vma = avc->anon_vma;

		root = lock_anon_vma_root(root, anon_vma);
		anon_vma_interval_tree_remove(avc, &anon_vma->rb_root);
		/* Nobody links it any more: its reference goes below, outside
		 * the lock that freeing takes itself. */
		if (RB_EMPTY_ROOT(&anon_vma->rb_root.rb_root)) {
			anon_vma->parent->num_children--;
			continue;
		}
		list_del(&avc->same_vma);
		anon_vma_chain_free(avc);
	}
	if (vma->anon_vma) {
		vma->anon_vma->num_active_vmas--;
		/* The area may live on; a later fault prepares a new one. */
		vma->anon_vma = nullptr;
	}
	unlock_anon_vma_root(root);

	list_for_each_entry_safe(avc, next, &vma->anon_vma_chain, same_vma) {
		struct anon_vma *anon_vma = avc->anon_vma;

		WARN_ON_ONCE(anon_vma->num_children);
		WARN_ON_ONCE(anon_vma->num_active_vmas);
		put_anon_vma(anon_vma);
		list_del(&avc->same_vma);
		anon_vma_chain_free(avc);
	}
}

void __put_anon_vma(struct anon_vma *anon_vma)
{
	struct anon_vma *root = anon_vma->root;

	anon_vma_free(anon_vma);
	if (root != anon_vma && atomic_dec_and_test(&root->refcount))
		anon_vma_free(root);
}

/*
 * The anon_vma of a mapped anonymous folio with a reference, or null. A
 * folio still mapped keeps its anon_vma from being freed; the type-safe
 * cache makes the speculative increment harmless otherwise.
 */
struct anon_vma *folio_get_anon_vma(struct folio *folio)
{
	struct anon_vma *anon_vma = nullptr;

	rcu_read_lock();
	unsigned long anon_mapping = reinterpret_cast<unsigned long>(READ_ONCE(folio->mapping));
	if ((anon_mapping & PAGE_MAPPING_FLAGS) != PAGE_MAPPING_ANON)
		goto out;
	if (!folio_mapped(folio))
		goto out;

	anon_vma = reinterpret_cast<struct anon_vma *>(anon_mapping - PAGE_MAPPING_ANON);
	if (!atomic_inc_not_zero(&anon_vma->refcount)) {
		anon_vma = nullptr;
		goto out;
	}
	if (!folio_mapped(folio)) {
		rcu_read_unlock();
		put_anon_vma(anon_vma);
		return nullptr;
	}
out:
	rcu_read_unlock();
	return anon_vma;
}

/* The read-locked anon_vma of a mapped anonymous folio, or null. */
struct anon_vma *folio_lock_anon_vma_read(struct folio *folio, struct rmap_walk_control *rwc)
{
	struct anon_vma *anon_vma = nullptr;
	struct anon_vma *root_anon_vma;

	rcu_read_lock();
	unsigned long anon_mapping = reinterpret_cast<unsigned long>(READ_ONCE(folio->mapping));
	if ((anon_mapping & PAGE_MAPPING_FLAGS) != PAGE_MAPPING_ANON)
		goto out;
	if (!folio_mapped(folio))
		goto out;

	anon_vma = reinterpret_cast<struct anon_vma *>(anon_mapping - PAGE_MAPPING_ANON);
	root_anon_vma = READ_ONCE(anon_vma->root);
	if (down_read_trylock(&root_anon_vma->rwsem)) {
		/* Unmapped meanwhile: the anon_vma may be going away. */
		if (!folio_mapped(folio)) {
			up_read(&root_anon_vma->rwsem);
			anon_vma = nullptr;
		} else {
			/* The caller's; see rmap_walk_anon_lock. */
			__release_shared(&root_anon_vma->rwsem);
		}
		goto out;
	}

	if (rwc && rwc->try_lock) {
		anon_vma = nullptr;
		rwc->contended = true;
		goto out;
	}

	/* Sleeping for the lock: a reference keeps the anon_vma meanwhile. */
	if (!atomic_inc_not_zero(&anon_vma->refcount)) {
		anon_vma = nullptr;
		goto out;
	}
	if (!folio_mapped(folio)) {
		rcu_read_unlock();
		put_anon_vma(anon_vma);
		return nullptr;
	}
	rcu_read_unlock();
	anon_vma_lock_read(anon_vma);

	/* The last reference: it must be freed, and the reader holds the
	 * lock that freeing waits for. */
	if (atomic_dec_and_test(&anon_vma->refcount)) {
		anon_vma_unlock_read(anon_vma);
		__put_anon_vma(anon_vma);
		return nullptr;
	}
	__release_shared(&anon_vma->root->rwsem); /* the caller's */
	return anon_vma;

out:
	rcu_read_unlock();
	return anon_vma;
}

/* ---- map counts ---- */

int page_try_dup_anon_rmap(struct page *page, bool, struct vm_area_struct *vma)
{
	/*
	 * An exclusive page that may be pinned for DMA cannot become shared:
	 * the pin holder would keep writing to the page the process no
	 * longer sees. The caller copies it instead.
	 */
	if (PageAnonExclusive(page)) {
		if (unlikely(is_cow_mapping(vma->vm_flags) &&
			     test_bit(MMF_HAS_PINNED, &vma->vm_mm->flags) && page_maybe_dma_pinned(page)))
			return -EBUSY;
		ClearPageAnonExclusive(page);
	}
	atomic_inc(&page->_mapcount);
	return 0;
}

void page_add_anon_rmap(struct page *page, struct vm_area_struct *vma, unsigned long address, rmap_t flags)
{
	struct folio *folio = page_folio(page);
	const bool compound = flags & RMAP_COMPOUND;

	/* No entry maps a whole folio here. */
	if (WARN_ON_ONCE(compound))
		return;

	bool first = atomic_inc_and_test(&page->_mapcount);
	int nr = first;
	if (first && folio_test_large(folio)) {
		nr = atomic_inc_return_relaxed(&folio->_nr_pages_mapped);
		nr = nr < COMPOUND_MAPPED;
	}
	if (nr)
		__lruvec_stat_mod_folio(folio, NR_ANON_MAPPED, nr);
	if (first)
		__page_set_anon_rmap(folio, page, vma, address, flags & RMAP_EXCLUSIVE);
	mlock_vma_folio(folio, vma, compound);
}

void folio_add_new_anon_rmap(struct folio *folio, struct vm_area_struct *vma, unsigned long address)
{
	BUG_ON(folio_test_large(folio));
	/* Nobody else sees the folio yet. */
	__folio_set_swapbacked(folio);
	atomic_set(&folio->_mapcount, 0);
	__lruvec_stat_mod_folio(folio, NR_ANON_MAPPED, 1);
	__page_set_anon_rmap(folio, &folio->page, vma, address, true);
}

void folio_add_file_rmap_range(struct folio *folio, struct page *page, unsigned int nr_pages,
			       struct vm_area_struct *vma, bool compound)
{
	int nr = 0;

	if (likely(!compound)) {
		do {
			bool first = atomic_inc_and_test(&page->_mapcount);
			if (first && folio_test_large(folio))
				first = atomic_inc_return_relaxed(&folio->_nr_pages_mapped) < COMPOUND_MAPPED;
			if (first)
				nr++;
		} while (page++, --nr_pages > 0);
	}
	if (nr)
		__lruvec_stat_mod_folio(folio, NR_FILE_MAPPED, nr);
	mlock_vma_folio(folio, vma, compound);
}

void page_add_file_rmap(struct page *page, struct vm_area_struct *vma, bool compound)
{
	struct folio *folio = page_folio(page);
	const unsigned int nr_pages = compound ? static_cast<unsigned int>(folio_nr_pages(folio)) : 1;

	folio_add_file_rmap_range(folio, page, nr_pages, vma, compound);
}

} // extern "C"

namespace {

/* The map-count side of removing one mapping: how many of the folio's pages
 * are no longer mapped. */
__always_inline int page_unmap_count(struct folio *folio, struct page *page, bool compound)
{
	int nr = 0;

	if (likely(!compound)) {
		bool last = atomic_add_negative(-1, &page->_mapcount);
		nr = last;
		if (last && folio_test_large(folio))
			nr = atomic_dec_return_relaxed(&folio->_nr_pages_mapped) < COMPOUND_MAPPED;
	}
	return nr;
}

} // namespace

extern "C" {

void page_remove_rmap(struct page *page, struct vm_area_struct *vma, bool compound)
{
	struct folio *folio = page_folio(page);
	int nr = page_unmap_count(folio, page, compound);

	if (nr)
		__lruvec_stat_mod_folio(folio, folio_test_anon(folio) ? NR_ANON_MAPPED : NR_FILE_MAPPED, -nr);
	/* The mapping word stays: the page allocator resets it at free. */
	munlock_vma_folio(folio, vma, compound);
}

void page_remove_rmap_batched(struct page *page, struct vm_area_struct *vma, struct rmap_stat_batch *batch)
{
	struct folio *folio = page_folio(page);
	int nr = page_unmap_count(folio, page, false);

	if (nr) {
		struct pglist_data *pgdat = page_pgdat(&folio->page);

		if (unlikely(pgdat != batch->pgdat)) {
			rmap_stat_flush(batch);
			batch->pgdat = pgdat;
		}
		if (folio_test_anon(folio))
			batch->nr_anon += nr;
		else
			batch->nr_file += nr;
	}
	munlock_vma_folio(folio, vma, false);
}

void rmap_stat_flush(struct rmap_stat_batch *batch)
{
	if (batch->nr_anon)
		__mod_node_page_state(batch->pgdat, NR_ANON_MAPPED, -batch->nr_anon);
	if (batch->nr_file)
		__mod_node_page_state(batch->pgdat, NR_FILE_MAPPED, -batch->nr_file);
	batch->nr_anon = 0;
	batch->nr_file = 0;
}

void page_move_anon_rmap(struct page *page, struct vm_area_struct *vma)
{
	struct folio *folio = page_folio(page);
	struct anon_vma *anon_vma = vma->anon_vma;

	BUG_ON(!folio_test_locked(folio));
	BUG_ON(!anon_vma);
	WRITE_ONCE(folio->mapping, reinterpret_cast<struct address_space *>(
					   reinterpret_cast<unsigned long>(anon_vma) + PAGE_MAPPING_ANON));
	SetPageAnonExclusive(page);
}

int folio_total_mapcount(struct folio *folio)
{
	int mapcount = folio_entire_mapcount(folio);

	if ((atomic_read(&folio->_nr_pages_mapped) & FOLIO_PAGES_MAPPED) == 0)
		return mapcount;
	const long nr_pages = folio_nr_pages(folio);
	for (long i = 0; i < nr_pages; i++)
		mapcount += atomic_read(&folio_page(folio, static_cast<unsigned long>(i))->_mapcount);
	/* Each page's count is based at -1. */
	return mapcount + static_cast<int>(nr_pages);
}

} // extern "C"

/* ------------------------------------------------------------------------
 * Walks over every area that can map a folio.
 */

namespace {

/* The anon_vma with its root read-locked, or null. The lock may come from
 * the control's own function, so the analysis does not follow it out of
 * here: it comes back where rmap_walk_anon drops it. */
struct anon_vma *rmap_walk_anon_lock(struct folio *folio, struct rmap_walk_control *rwc)
{
	if (rwc->anon_lock)
		return rwc->anon_lock(folio, rwc);

	struct anon_vma *anon_vma = folio_anon_vma(folio);
	if (!anon_vma)
		return nullptr;
	if (anon_vma_trylock_read(anon_vma)) {
		__release_shared(&anon_vma->root->rwsem);
		return anon_vma;
	}
	if (rwc->try_lock) {
		rwc->contended = true;
		return nullptr;
	}
	anon_vma_lock_read(anon_vma);
	__release_shared(&anon_vma->root->rwsem);
	return anon_vma;
}

/* One area of a walk: skipped when the control says so; false ends the
 * walk. */
bool rmap_visit(struct folio *folio, struct vm_area_struct *vma, struct rmap_walk_control *rwc)
{
	const unsigned long address = vma_address(&folio->page, vma);

	BUG_ON(address == static_cast<unsigned long>(-EFAULT));
	if (rwc->invalid_vma && rwc->invalid_vma(vma, rwc->arg))
		return true;
	if (!rwc->rmap_one(folio, vma, address, rwc->arg))
		return false;
	return !(rwc->done && rwc->done(folio));
}

void rmap_walk_anon(struct folio *folio, struct rmap_walk_control *rwc, bool locked)
{
	struct anon_vma *anon_vma = locked ? folio_anon_vma(folio) : rmap_walk_anon_lock(folio, rwc);
	struct anon_vma_chain *avc;

	if (!anon_vma)
		return;

	const pgoff_t pgoff_start = folio_pgoff(folio);
	const pgoff_t pgoff_end = pgoff_start + static_cast<pgoff_t>(folio_nr_pages(folio)) - 1;
	anon_vma_interval_tree_foreach(avc, &anon_vma->rb_root, pgoff_start, pgoff_end) {
		if (!rmap_visit(folio, avc->vma, rwc))
			break;
	}
	if (!locked) {
		lockdep_assert_held_read(&anon_vma->root->rwsem);
		anon_vma_unlock_read(anon_vma);
	}
}

/* The caller holds the folio lock, which keeps the folio's mapping from
 * being truncated away and freed during the walk. The mapping's lock is
 * taken or not as `locked` says, which the analysis cannot follow. */
void rmap_walk_file(struct folio *folio, struct rmap_walk_control *rwc, bool locked) NO_THREAD_SAFETY_ANALYSIS
{
	struct address_space *mapping = folio_mapping(folio);
	struct vm_area_struct *vma;

	if (!mapping)
		return;

	const pgoff_t pgoff_start = folio_pgoff(folio);
	const pgoff_t pgoff_end = pgoff_start + static_cast<pgoff_t>(folio_nr_pages(folio)) - 1;
	if (!locked && !down_read_trylock(&mapping->i_mmap_rwsem)) {
		if (rwc->try_lock) {
			rwc->contended = true;
			return;
		}
		down_read(&mapping->i_mmap_rwsem);
	}
	vma_interval_tree_foreach(vma, &mapping->i_mmap, pgoff_start, pgoff_end) {
		if (!rmap_visit(folio, vma, rwc))
			break;
	}
	if (!locked)
		up_read(&mapping->i_mmap_rwsem);
}

/* ---- referenced ---- */

struct folio_referenced_arg {
	int mapcount;
	int referenced;
	unsigned long vm_flags;
	struct mem_cgroup *memcg;
};

bool folio_referenced_one(struct folio *folio, struct vm_area_struct *vma, unsigned long address, void *arg)
{
	struct folio_referenced_arg *pra = static_cast<struct folio_referenced_arg *>(arg);
	DEFINE_FOLIO_VMA_WALK(pvmw, folio, vma, address, 0);
	int referenced = 0;

	while (page_vma_mapped_walk(&pvmw)) {
		address = pvmw.address;

		/* Reclaim leaves the folios of an mlocked area alone; one that
		 * missed its mlock gets it now. */
		if ((vma->vm_flags & VM_LOCKED) && (!folio_test_large(folio) || !pvmw.pte)) {
			mlock_vma_folio(folio, vma, !pvmw.pte);
			page_vma_mapped_walk_done(&pvmw);
			pra->vm_flags |= VM_LOCKED;
			return false;
		}
		if (pvmw.pte) {
			if (ptep_clear_flush_young(vma, address, pvmw.pte))
				referenced++;
		} else {
			WARN_ON_ONCE(1);
		}
		pra->mapcount--;
	}

	if (referenced) {
		pra->referenced++;
		pra->vm_flags |= vma->vm_flags & ~VM_LOCKED;
	}
	return pra->mapcount != 0;
}

bool invalid_folio_referenced_vma(struct vm_area_struct *vma, void *arg)
{
	struct folio_referenced_arg *pra = static_cast<struct folio_referenced_arg *>(arg);

	if (!vma_has_recency(vma))
		return true;
	/* Reclaim of one group looks only at that group's address spaces;
	 * without the memory controller no owner belongs to any group. */
	if (pra->memcg)
		return true;
	return false;
}

/* ---- cleaning ---- */

int page_vma_mkclean_one(struct page_vma_mapped_walk *pvmw)
{
	struct vm_area_struct *vma = pvmw->vma;
	int cleaned = 0;

	while (page_vma_mapped_walk(pvmw)) {
		const unsigned long address = pvmw->address;

		if (!pvmw->pte) {
			WARN_ON_ONCE(1);
			continue;
		}
		pte_t entry = ptep_get(pvmw->pte);
		if (!pte_dirty(entry) && !pte_write(entry))
			continue;
		flush_cache_page(vma, address, pte_pfn(entry));
		entry = ptep_clear_flush(vma, address, pvmw->pte);
		entry = pte_mkclean(pte_wrprotect(entry));
		set_pte_at(vma->vm_mm, address, pvmw->pte, entry);
		cleaned++;
	}
	return cleaned;
}

bool page_mkclean_one(struct folio *folio, struct vm_area_struct *vma, unsigned long address, void *arg)
{
	/* Strict, so an entry being changed under us is waited for. */
	DEFINE_FOLIO_VMA_WALK(pvmw, folio, vma, address, PVMW_SYNC);

	*static_cast<int *>(arg) += page_vma_mkclean_one(&pvmw);
	return true;
}

bool invalid_mkclean_vma(struct vm_area_struct *vma, void *)
{
	return !(vma->vm_flags & VM_SHARED);
}

/* ---- unmapping ---- */

int folio_not_mapped(struct folio *folio) { return !folio_mapped(folio); }

/* The swap entry of a page of a folio in the swap cache. */
swp_entry_t page_swap_entry(struct folio *folio, struct page *page)
{
	return swp_entry_t{folio->swap.val + static_cast<unsigned long>(page - &folio->page)};
}

/*
 * Turns every entry of the area that maps the folio into a swap entry (or
 * drops it, for a lazily freed folio). False stops the walk: the folio must
 * stay mapped. Every refusal puts the cleared entry back first, so the
 * folio stays mapped exactly as it was counted.
 */
bool try_to_unmap_one(struct folio *folio, struct vm_area_struct *vma, unsigned long address, void *arg)
{
	struct mm_struct *mm = vma->vm_mm;
	DEFINE_FOLIO_VMA_WALK(pvmw, folio, vma, address, 0);
	const unsigned int flags = static_cast<unsigned int>(reinterpret_cast<unsigned long>(arg));
	bool ret = true;

	if (flags & TTU_SYNC)
		pvmw.flags = PVMW_SYNC;

	while (page_vma_mapped_walk(&pvmw)) {
		if (!(flags & TTU_IGNORE_MLOCK) && (vma->vm_flags & VM_LOCKED)) {
			if (!folio_test_large(folio))
				mlock_vma_folio(folio, vma, false);
			page_vma_mapped_walk_done(&pvmw);
			ret = false;
			break;
		}

		struct page *subpage = folio_page(folio, pte_pfn(ptep_get(pvmw.pte)) - folio_pfn(folio));
		address = pvmw.address;
		const bool anon_exclusive = folio_test_anon(folio) && PageAnonExclusive(subpage);

		flush_cache_page(vma, address, pte_pfn(ptep_get(pvmw.pte)));
		const pte_t pteval = ptep_clear_flush(vma, address, pvmw.pte);
		if (pte_dirty(pteval))
			folio_mark_dirty(folio);
		update_hiwater_rss(mm);

		if (folio_test_anon(folio)) {
			const swp_entry_t entry = page_swap_entry(folio, subpage);

			if (unlikely(folio_test_swapbacked(folio) != folio_test_swapcache(folio))) {
				WARN_ON_ONCE(1);
				set_pte_at(mm, address, pvmw.pte, pteval);
				ret = false;
				page_vma_mapped_walk_done(&pvmw);
				break;
			}

			if (!folio_test_swapbacked(folio)) {
				/* Lazily freed: read the count after clearing the
				 * entry, so a lock-free pin either sees the cleared
				 * entry or is seen here. */
				smp_mb();
				const int ref_count = folio_ref_count(folio);
				const int map_count = folio_mapcount(folio);
				smp_rmb();
				if (ref_count == 1 + map_count && !folio_test_dirty(folio)) {
					dec_mm_counter(mm, MM_ANONPAGES);
					goto discard;
				}
				/* Written again since: it must be swapped after all. */
				set_pte_at(mm, address, pvmw.pte, pteval);
				folio_set_swapbacked(folio);
				ret = false;
				page_vma_mapped_walk_done(&pvmw);
				break;
			}

			if (swap_duplicate(entry) < 0) {
				set_pte_at(mm, address, pvmw.pte, pteval);
				ret = false;
				page_vma_mapped_walk_done(&pvmw);
				break;
			}
			/* An exclusive page becomes shareable only when no pin
			 * can be active; checked after the entry was cleared. */
			if (anon_exclusive) {
				smp_mb();
				if (folio_maybe_dma_pinned(folio)) {
					swap_free(entry);
					set_pte_at(mm, address, pvmw.pte, pteval);
					ret = false;
					page_vma_mapped_walk_done(&pvmw);
					break;
				}
				ClearPageAnonExclusive(subpage);
			}
			if (list_empty(&mm->mmlist)) {
				spin_lock(&mmlist_lock);
				if (list_empty(&mm->mmlist))
					list_add(&mm->mmlist, &init_mm.mmlist);
				spin_unlock(&mmlist_lock);
			}
			dec_mm_counter(mm, MM_ANONPAGES);
			inc_mm_counter(mm, MM_SWAPENTS);
			pte_t swp_pte = swp_entry_to_pte(entry);
			if (anon_exclusive)
				swp_pte = pte_swp_mkexclusive(swp_pte);
			set_pte_at(mm, address, pvmw.pte, swp_pte);
		} else {
			dec_mm_counter(mm, folio_test_swapbacked(folio) ? MM_SHMEMPAGES : MM_FILEPAGES);
		}
discard:
		page_remove_rmap(subpage, vma, false);
		if (vma->vm_flags & VM_LOCKED)
			mlock_drain_local();
		folio_put(folio);
	}
	return ret;
}

} // namespace

extern "C" {

void rmap_walk(struct folio *folio, struct rmap_walk_control *rwc)
{
	if (folio_test_anon(folio))
		rmap_walk_anon(folio, rwc, false);
	else
		rmap_walk_file(folio, rwc, false);
}

void rmap_walk_locked(struct folio *folio, struct rmap_walk_control *rwc)
{
	if (folio_test_anon(folio))
		rmap_walk_anon(folio, rwc, true);
	else
		rmap_walk_file(folio, rwc, true);
}

int folio_referenced(struct folio *folio, int is_locked, struct mem_cgroup *memcg, unsigned long *vm_flags)
{
	struct folio_referenced_arg pra = {.mapcount = folio_mapcount(folio), .referenced = 0, .vm_flags = 0,
					   .memcg = memcg};
	struct rmap_walk_control rwc = {.arg = &pra, .try_lock = true, .contended = false,
					.rmap_one = folio_referenced_one, .done = nullptr,
					.anon_lock = folio_lock_anon_vma_read,
					.invalid_vma = invalid_folio_referenced_vma};
	bool we_locked = false;

	*vm_flags = 0;
	if (!pra.mapcount)
		return 0;
	if (!(reinterpret_cast<unsigned long>(folio->mapping) & ~PAGE_MAPPING_FLAGS))
		return 0;

	/* A file folio's mapping is kept alive by its lock; when someone else
	 * holds it, count the folio as referenced rather than wait. */
	if (!is_locked && !folio_test_anon(folio)) {
		we_locked = folio_trylock(folio);
		if (!we_locked)
			return 1;
	}

	rmap_walk(folio, &rwc);
	*vm_flags = pra.vm_flags;
	if (we_locked)
		folio_unlock(folio);
	return rwc.contended ? -1 : pra.referenced;
}

int folio_mkclean(struct folio *folio)
{
	int cleaned = 0;
	struct rmap_walk_control rwc = {.arg = &cleaned, .try_lock = false, .contended = false,
					.rmap_one = page_mkclean_one, .done = nullptr, .anon_lock = nullptr,
					.invalid_vma = invalid_mkclean_vma};

	BUG_ON(!folio_test_locked(folio));
	if (!folio_mapped(folio))
		return 0;
	if (!folio_mapping(folio))
		return 0;
	rmap_walk(folio, &rwc);
	return cleaned;
}

int pfn_mkclean_range(unsigned long pfn, unsigned long nr_pages, pgoff_t pgoff, struct vm_area_struct *vma)
{
	struct page_vma_mapped_walk pvmw = {.pfn = pfn, .nr_pages = nr_pages, .pgoff = pgoff, .vma = vma,
					    .address = 0, .pmd = nullptr, .pte = nullptr, .ptl = nullptr,
					    .flags = PVMW_SYNC};

	if (invalid_mkclean_vma(vma, nullptr))
		return 0;
	pvmw.address = vma_pgoff_address(pgoff, nr_pages, vma);
	BUG_ON(pvmw.address == static_cast<unsigned long>(-EFAULT));
	return page_vma_mkclean_one(&pvmw);
}

void try_to_unmap(struct folio *folio, enum ttu_flags flags)
{
	struct rmap_walk_control rwc = {.arg = reinterpret_cast<void *>(static_cast<unsigned long>(flags)),
					.try_lock = false, .contended = false, .rmap_one = try_to_unmap_one,
					.done = folio_not_mapped, .anon_lock = folio_lock_anon_vma_read,
					.invalid_vma = nullptr};

	if (flags & TTU_RMAP_LOCKED)
		rmap_walk_locked(folio, &rwc);
	else
		rmap_walk(folio, &rwc);
}

unsigned long page_address_in_vma(struct page *page, struct vm_area_struct *vma)
{
	struct folio *folio = page_folio(page);

	if (folio_test_anon(folio)) {
		struct anon_vma *page_anon_vma = folio_anon_vma(folio);
		/* Both must share one root: only then can the area map it. */
		if (!vma->anon_vma || !page_anon_vma || vma->anon_vma->root != page_anon_vma->root)
			return static_cast<unsigned long>(-EFAULT);
	} else if (!vma->vm_file || vma->vm_file->f_mapping != folio->mapping) {
		return static_cast<unsigned long>(-EFAULT);
	}
	return vma_address(page, vma);
}

pmd_t *mm_find_pmd(struct mm_struct *mm, unsigned long address)
{
	return pmd_offset_mm(mm, address);
}

} // extern "C"
