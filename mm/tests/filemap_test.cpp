/*
 * The page-cache index against a model, its batch collectors and lookups,
 * the folio lock protocol between two tasks, and the page forms of the
 * folio operations.
 */
#include <vorix/kernel.h>
#include <vorix/ktest.h>
#include <vorix/pagemap.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/signal.h>
#include <vorix/slab.h>
#include <vorix/swap.h>

#include "../../kernel/sched/tests/sched_fixture.h"
#include "../../kernel/tests/signal_fixture.h"
#include "mm_fixture.h"
#include "pagecache_fixture.h"

namespace {

using namespace pagecache_fixture;

struct folio *err_of(long err) { return static_cast<struct folio *>(ERR_PTR(err)); }

/* Value entries carry no reference: out of a batch before it is released. */
void drop_values(struct folio_batch *fbatch)
{
	unsigned int j = 0;

	for (unsigned int i = 0; i < folio_batch_count(fbatch); i++) {
		if (!xa_is_value(fbatch->folios[i]))
			fbatch->folios[j++] = fbatch->folios[i];
	}
	fbatch->nr = static_cast<unsigned char>(j);
}

/* ---- the index against a model ---- */

/* Two clusters: one in the first node, one deep in the tree. */
constexpr unsigned int MODEL_SLOTS = 96;
pgoff_t model_index(unsigned int slot) { return slot < 48 ? slot : (1UL << 20) + slot; }

enum model_state : u8 { EMPTY, FOLIO, SHADOW };

void random_ops_match_model(ktest *t)
{
	struct inode *inode = create_inode();
	KASSERT_TRUE(t, inode);
	struct address_space *mapping = &inode->i_data;
	static model_state state[MODEL_SLOTS];
	static struct folio *folios[MODEL_SLOTS];
	ktest_rng rng{mm_fixture::test_seed(0x5eed1101)};
	const long file_pages0 = node_stat_exact(NR_FILE_PAGES);
	unsigned long nr = 0;

	for (unsigned int i = 0; i < MODEL_SLOTS; i++)
		state[i] = EMPTY;

	for (int step = 0; step < 1500 && !t->failed; step++) {
		const unsigned int slot = rng.below(MODEL_SLOTS);
		const pgoff_t index = model_index(slot);

		switch (rng.below(4)) {
		case 0: { /* insert */
			struct folio *folio = folio_alloc(GFP_KERNEL, 0);
			KASSERT_TRUE(t, folio);
			void *shadow = nullptr;
			__folio_set_locked(folio);
			int err = __filemap_add_folio(mapping, folio, index, GFP_KERNEL, &shadow);
			if (state[slot] == FOLIO) {
				KEXPECT_EQ(t, err, -EEXIST);
				KEXPECT_EQ(t, folio_ref_count(folio), 1);
				KEXPECT_EQ(t, folio->mapping, (struct address_space *)nullptr);
				__folio_clear_locked(folio);
				folio_put(folio);
				break;
			}
			KEXPECT_EQ(t, err, 0);
			/* A shadow comes back to the inserter. */
			KEXPECT_EQ(t, shadow, state[slot] == SHADOW ? xa_mk_value(index) : nullptr);
			folio_unlock(folio);
			folio_put(folio);
			state[slot] = FOLIO;
			folios[slot] = folio;
			nr++;
			break;
		}
		case 1: { /* lookup */
			void *entry = filemap_get_entry(mapping, index);
			struct folio *folio = filemap_get_folio(mapping, index);
			if (state[slot] == FOLIO) {
				KEXPECT_EQ(t, entry, (void *)folios[slot]);
				KEXPECT_EQ(t, folio, folios[slot]);
				KEXPECT_EQ(t, folio->index, index);
				KEXPECT_EQ(t, folio->mapping, mapping);
				folio_put(folio);
				folio_put(static_cast<struct folio *>(entry));
			} else {
				KEXPECT_EQ(t, entry, state[slot] == SHADOW ? xa_mk_value(index) : nullptr);
				KEXPECT_EQ(t, folio, err_of(-ENOENT));
			}
			break;
		}
		case 2: { /* remove, leaving a shadow now and then */
			if (state[slot] != FOLIO)
				break;
			struct folio *folio = filemap_lock_folio(mapping, index);
			KASSERT_EQ(t, folio, folios[slot]);
			if (rng.below(2)) {
				spin_lock(&inode->i_lock);
				xa_lock_irq(&mapping->i_pages);
				__filemap_remove_folio(folio, xa_mk_value(index));
				xa_unlock_irq(&mapping->i_pages);
				spin_unlock(&inode->i_lock);
				filemap_free_folio(mapping, folio);
				state[slot] = SHADOW;
			} else {
				filemap_remove_folio(folio);
				state[slot] = EMPTY;
			}
			/* The index keeps its value for truncation; only the
			 * mapping goes. */
			KEXPECT_EQ(t, folio->mapping, (struct address_space *)nullptr);
			KEXPECT_EQ(t, folio->index, index);
			KEXPECT_EQ(t, folio_ref_count(folio), 1);
			folio_unlock(folio);
			folio_put(folio);
			nr--;
			break;
		}
		default: /* drop a shadow */
			if (state[slot] == SHADOW) {
				xa_erase(&mapping->i_pages, index);
				state[slot] = EMPTY;
			}
			break;
		}
		KEXPECT_EQ(t, mapping->nrpages, nr);
		KEXPECT_EQ(t, node_stat_exact(NR_FILE_PAGES) - file_pages0, static_cast<long>(nr));
	}
	destroy_inode(inode);
	KEXPECT_EQ(t, node_stat_exact(NR_FILE_PAGES), file_pages0);
}

/* ---- batch collectors ---- */

struct collector_case {
	const char *what;
	pgoff_t start, end;
	unsigned int expect_nr;
	pgoff_t expect_start;
};

/* Folios at 0..19, 30, 31 and the last index; a shadow at 25. */
struct inode *collector_file(ktest *t)
{
	struct inode *inode = create_inode();
	if (!inode)
		return nullptr;
	struct address_space *mapping = &inode->i_data;
	for (pgoff_t i = 0; i < 20; i++)
		if (!add_folio(mapping, i))
			return nullptr;
	if (!add_folio(mapping, 30) || !add_folio(mapping, 31) || !add_folio(mapping, ~0UL))
		return nullptr;
	if (xa_err(xa_store(&mapping->i_pages, 25, xa_mk_value(25), GFP_KERNEL)))
		return nullptr;
	(void)t;
	return inode;
}

void batch_collectors_update_start(ktest *t)
{
	struct inode *inode = collector_file(t);
	KASSERT_TRUE(t, inode);
	struct address_space *mapping = &inode->i_data;
	struct folio_batch fbatch;

	static const collector_case get_cases[] = {
		{"a full batch stops after its last folio", 0, 100, 15, 15},
		{"a short batch moves past end", 15, 100, 7, 101},
		{"value entries are skipped", 20, 29, 0, 30},
		{"an end of all-ones stays all-ones", 30, ~0UL, 3, ~0UL},
	};
	for (const auto &c : get_cases) {
		pgoff_t start = c.start;
		folio_batch_init(&fbatch);
		const unsigned int nr = filemap_get_folios(mapping, &start, c.end, &fbatch);
		KEXPECT_EQ(t, nr, c.expect_nr);
		KEXPECT_EQ(t, start, c.expect_start);
		for (unsigned int i = 0; i < nr; i++)
			KEXPECT_TRUE(t, fbatch.folios[i]->index >= c.start && fbatch.folios[i]->index <= c.end);
		folio_batch_release(&fbatch);
		if (t->failed) {
			ktest_fail(t, __FILE__, __LINE__, "filemap_get_folios: %s", c.what);
			break;
		}
	}

	static const collector_case contig_cases[] = {
		{"stops at the first hole", 10, 100, 10, 20},
		{"stops at a value entry", 25, 100, 0, 25},
		{"nothing collected leaves start alone", 22, 100, 0, 22},
		{"a full batch", 0, 100, 15, 15},
	};
	for (const auto &c : contig_cases) {
		pgoff_t start = c.start;
		folio_batch_init(&fbatch);
		KEXPECT_EQ(t, filemap_get_folios_contig(mapping, &start, c.end, &fbatch), c.expect_nr);
		KEXPECT_EQ(t, start, c.expect_start);
		folio_batch_release(&fbatch);
	}

	/* Tagged: only the marked folios. */
	xa_set_mark(&mapping->i_pages, 3, PAGECACHE_TAG_DIRTY);
	xa_set_mark(&mapping->i_pages, 31, PAGECACHE_TAG_DIRTY);
	pgoff_t start = 0;
	folio_batch_init(&fbatch);
	KEXPECT_EQ(t, filemap_get_folios_tag(mapping, &start, 40, PAGECACHE_TAG_DIRTY, &fbatch), 2u);
	KEXPECT_EQ(t, fbatch.folios[0]->index, 3ul);
	KEXPECT_EQ(t, fbatch.folios[1]->index, 31ul);
	KEXPECT_EQ(t, start, 41ul);
	folio_batch_release(&fbatch);

	/* Every entry, values included, with its index. */
	pgoff_t indices[PAGEVEC_SIZE];
	start = 18;
	folio_batch_init(&fbatch);
	KEXPECT_EQ(t, find_get_entries(mapping, &start, 31, &fbatch, indices), 5u);
	const pgoff_t want[] = {18, 19, 25, 30, 31};
	for (unsigned int i = 0; i < 5; i++)
		KEXPECT_EQ(t, indices[i], want[i]);
	KEXPECT_TRUE(t, xa_is_value(fbatch.folios[2]));
	KEXPECT_EQ(t, start, 32ul);
	drop_values(&fbatch);
	folio_batch_release(&fbatch);

	/* Locked folios and folios under writeback are left out; the rest
	 * come back locked. */
	struct folio *busy = filemap_lock_folio(mapping, 30);
	struct folio *wb = filemap_get_folio(mapping, 19);
	folio_set_writeback(wb);
	start = 18;
	folio_batch_init(&fbatch);
	KEXPECT_EQ(t, find_lock_entries(mapping, &start, 31, &fbatch, indices), 3u);
	KEXPECT_EQ(t, indices[0], 18ul);
	KEXPECT_EQ(t, indices[1], 25ul);
	KEXPECT_EQ(t, indices[2], 31ul);
	KEXPECT_TRUE(t, folio_test_locked(fbatch.folios[0]));
	KEXPECT_TRUE(t, folio_test_locked(fbatch.folios[2]));
	folio_unlock(fbatch.folios[0]);
	folio_unlock(fbatch.folios[2]);
	drop_values(&fbatch);
	folio_batch_release(&fbatch);
	folio_end_writeback(wb);
	folio_put(wb);
	folio_unlock(busy);
	folio_put(busy);

	destroy_inode(inode);
}

void next_and_prev_miss_stay_outside_full_ranges(ktest *t)
{
	struct inode *inode = collector_file(t);
	KASSERT_TRUE(t, inode);
	struct address_space *mapping = &inode->i_data;

	static const struct {
		pgoff_t index;
		unsigned long max_scan;
		pgoff_t next, prev;
	} cases[] = {
		{5, 0, 5, 5},      /* nothing scanned */
		{5, 3, 8, 2},      /* every slot holds a folio: just outside */
		{18, 5, 20, 13},   /* the first hole (prev: the range is full) */
		{24, 3, 24, 24},   /* an empty slot at once */
		{25, 3, 25, 25},   /* a value entry is a miss */
		{31, 3, 32, 29},   /* holes on either side */
	};
	for (const auto &c : cases) {
		KEXPECT_EQ(t, page_cache_next_miss(mapping, c.index, c.max_scan), c.next);
		KEXPECT_EQ(t, page_cache_prev_miss(mapping, c.index, c.max_scan), c.prev);
	}
	/* From the last index the scan wraps to 0, which it reports; from 0
	 * downwards it wraps to the last index. */
	KEXPECT_EQ(t, page_cache_next_miss(mapping, ~0UL, 4), 0ul);
	KEXPECT_EQ(t, page_cache_prev_miss(mapping, 0, 4), ~0UL);
	destroy_inode(inode);
}

/* ---- lookups with flags ---- */

void get_folio_flags(ktest *t)
{
	struct inode *inode = create_inode();
	KASSERT_TRUE(t, inode);
	struct address_space *mapping = &inode->i_data;

	/* Nothing there, nothing made. */
	KEXPECT_EQ(t, __filemap_get_folio(mapping, 1, FGP_LOCK, GFP_KERNEL), err_of(-ENOENT));
	KEXPECT_EQ(t, mapping->nrpages, 0ul);

	/* Created: locked, referenced by caller and cache, accessed. */
	struct folio *f = __filemap_get_folio(mapping, 1, FGP_CREAT | FGP_LOCK | FGP_ACCESSED, GFP_KERNEL);
	KASSERT_TRUE(t, !IS_ERR(f));
	KEXPECT_TRUE(t, folio_test_locked(f));
	KEXPECT_TRUE(t, folio_test_referenced(f));
	KEXPECT_EQ(t, folio_ref_count(f), 2);
	KEXPECT_EQ(t, f->index, 1ul);

	/* Locked by someone: no-wait refuses at once. */
	KEXPECT_EQ(t, __filemap_get_folio(mapping, 1, FGP_LOCK | FGP_NOWAIT, GFP_KERNEL), err_of(-EAGAIN));
	KEXPECT_EQ(t, folio_ref_count(f), 2);
	/* Found without the lock asked: returned as it is. */
	struct folio *g = __filemap_get_folio(mapping, 1, FGP_CREAT, GFP_KERNEL);
	KEXPECT_EQ(t, g, f);
	folio_put(g);
	folio_unlock(f);
	folio_put(f);

	/* For a mapping: created unlocked. */
	f = __filemap_get_folio(mapping, 2, FGP_CREAT | FGP_FOR_MMAP, GFP_KERNEL);
	KASSERT_TRUE(t, !IS_ERR(f));
	KEXPECT_FALSE(t, folio_test_locked(f));
	KEXPECT_FALSE(t, folio_test_referenced(f));
	folio_put(f);

	/* Create without lock or for-mapping: a warning, and it is locked
	 * anyway, since a new folio is always inserted locked. */
	u64 mark = ktest_log_mark();
	f = __filemap_get_folio(mapping, 3, FGP_CREAT, GFP_KERNEL);
	KASSERT_TRUE(t, !IS_ERR(f));
	KEXPECT_TRUE(t, folio_test_locked(f));
	KEXPECT_EQ(t, ktest_logged_since(mark, "WARNING: CPU: 0 PID:"), 1);
	folio_unlock(f);
	folio_put(f);

	/* A shadow counts as absent and is replaced. */
	KEXPECT_EQ(t, xa_err(xa_store(&mapping->i_pages, 4, xa_mk_value(4), GFP_KERNEL)), 0);
	KEXPECT_EQ(t, filemap_get_folio(mapping, 4), err_of(-ENOENT));
	f = __filemap_get_folio(mapping, 4, FGP_CREAT | FGP_LOCK, GFP_KERNEL);
	KASSERT_TRUE(t, !IS_ERR(f));
	KEXPECT_EQ(t, xa_load(&mapping->i_pages, 4), (void *)f);
	folio_unlock(f);
	folio_put(f);

	KEXPECT_EQ(t, mapping->nrpages, 4ul);
	destroy_inode(inode);
}

void range_and_seek(ktest *t)
{
	struct inode *inode = collector_file(t);
	KASSERT_TRUE(t, inode);
	struct address_space *mapping = &inode->i_data;
	const loff_t P = PAGE_SIZE;

	KEXPECT_TRUE(t, filemap_range_has_page(mapping, 19 * P, 19 * P));
	KEXPECT_FALSE(t, filemap_range_has_page(mapping, 20 * P, 29 * P + P - 1)); /* a shadow is no page */
	KEXPECT_FALSE(t, filemap_range_has_page(mapping, 5 * P, 4 * P));
	KEXPECT_TRUE(t, filemap_range_has_page(mapping, 21 * P, 30 * P));

	/* The cached folios are not up to date and there is no way to ask
	 * about blocks, so they read as holes; a shadow is data. */
	static const struct {
		loff_t start, end;
		int whence;
		loff_t expect;
	} cases[] = {
		{5 * P, 5 * P, 3, -ENXIO},
		{5 * P, 4 * P, 4, -ENXIO},
		{0, 40 * P, 3, 25 * P},
		{0, 40 * P, 4, 0},
		{25 * P, 26 * P, 4, 26 * P},
		{25 * P + 7, 40 * P, 3, 25 * P + 7},
	};
	for (const auto &c : cases)
		KEXPECT_EQ(t, mapping_seek_hole_data(mapping, c.start, c.end, c.whence), c.expect);

	/* Up-to-date folios are data: a hole search over them answers end. */
	for (pgoff_t i = 0; i < 20; i++) {
		struct folio *f = filemap_get_folio(mapping, i);
		folio_mark_uptodate(f);
		folio_put(f);
	}
	KEXPECT_EQ(t, mapping_seek_hole_data(mapping, 2 * P, 10 * P, 4), 10 * P);
	KEXPECT_EQ(t, mapping_seek_hole_data(mapping, 2 * P + 9, 40 * P, 3), 2 * P + 9);
	KEXPECT_EQ(t, mapping_seek_hole_data(mapping, 2 * P, 40 * P, 4), 20 * P);
	destroy_inode(inode);
}

void batch_removal_skips_newcomers(ktest *t)
{
	struct inode *inode = create_inode();
	KASSERT_TRUE(t, inode);
	struct address_space *mapping = &inode->i_data;
	struct folio_batch fbatch;

	for (pgoff_t i = 0; i < 6; i++)
		KASSERT_TRUE(t, add_folio(mapping, i * 2));
	KASSERT_EQ(t, xa_err(xa_store(&mapping->i_pages, 5, xa_mk_value(5), GFP_KERNEL)), 0);
	/* Batch 0, 4, 8; 2 and 6 arrived in between and stay. */
	folio_batch_init(&fbatch);
	for (pgoff_t i = 0; i < 12; i += 4) {
		struct folio *f = filemap_lock_folio(mapping, i);
		folio_batch_add(&fbatch, f);
	}
	delete_from_page_cache_batch(mapping, &fbatch);
	for (unsigned int i = 0; i < folio_batch_count(&fbatch); i++) {
		KEXPECT_EQ(t, fbatch.folios[i]->mapping, (struct address_space *)nullptr);
		KEXPECT_EQ(t, folio_ref_count(fbatch.folios[i]), 1);
		folio_unlock(fbatch.folios[i]);
	}
	folio_batch_release(&fbatch);
	KEXPECT_EQ(t, mapping->nrpages, 3ul);
	KEXPECT_EQ(t, xa_load(&mapping->i_pages, 4), (void *)nullptr);
	KEXPECT_TRUE(t, xa_load(&mapping->i_pages, 6) != nullptr);
	KEXPECT_EQ(t, xa_load(&mapping->i_pages, 5), xa_mk_value(5));
	destroy_inode(inode);
}

/* ---- the lock between tasks ---- */

struct locker {
	struct folio *folio;
	volatile int result;
};

int lock_folio_thread(void *arg)
{
	struct locker *l = static_cast<struct locker *>(arg);

	folio_lock(l->folio);
	l->result = 0;
	folio_unlock(l->folio);
	return 0;
}

void lock_handed_over_after_five_losses(ktest *t)
{
	sched_test::quiet_irqs q;
	struct folio *folio = folio_alloc(GFP_KERNEL, 0);
	KASSERT_TRUE(t, folio);
	struct locker l = {.folio = folio, .result = -1};
	struct sched_test::thread th;

	folio_lock(folio);
	KASSERT_TRUE(t, sched_test::run(&th, "folio_locker", lock_folio_thread, &l));
	struct task_struct *task = th.task;
	/* Until the thread sleeps queued on the folio. */
	auto queued = [&] { return (READ_ONCE(task->__state) & TASK_UNINTERRUPTIBLE) && folio_test_waiters(folio); };

	/*
	 * Each round lets the sleeper be woken with the lock free and takes
	 * the lock back before it can run: a loss. After
	 * sysctl_page_lock_unfairness losses the waker takes the lock on
	 * the sleeper's behalf, and the holder's try fails.
	 */
	int losses = 0;
	for (;;) {
		sched_test::run_until(queued);
		preempt_disable();
		folio_unlock(folio);
		const bool stolen = folio_trylock(folio);
		preempt_enable();
		if (!stolen || ++losses > 10)
			break;
	}
	KEXPECT_EQ(t, losses, 5);
	KEXPECT_EQ(t, sysctl_page_lock_unfairness, 5);

	sched_test::reap(&th);
	KEXPECT_EQ(t, l.result, 0);
	KEXPECT_FALSE(t, folio_test_locked(folio));
	folio_put(folio);
}

/* ---- the lock ---- */

void waiter_of_a_clear_bit_returns_at_once(ktest *t)
{
	struct folio *folio = folio_alloc(GFP_KERNEL, 0);
	KASSERT_TRUE(t, folio);

	/* Clear at once: no sleep. The waiters bit was set before the last
	 * test and stays until the next wake finds nobody waiting. */
	folio_wait_bit(folio, PG_writeback);
	KEXPECT_EQ(t, folio_wait_bit_killable(folio, PG_private_2), 0);
	KEXPECT_TRUE(t, folio_test_waiters(folio));
	folio_lock(folio);
	folio_unlock(folio);
	KEXPECT_FALSE(t, folio_test_waiters(folio));
	KEXPECT_FALSE(t, folio_test_locked(folio));
	folio_put(folio);
}

/* The fault-time lock: a first try gives the mmap lock up rather than
 * sleep with it; with RETRY_NOWAIT it keeps it and does not wait; a retried
 * fault takes the folio lock. */
void fault_lock_or_retry(ktest *t)
{
	struct mm_struct *mm = mm_fixture::create_mm();
	KASSERT_TRUE(t, mm);
	struct vm_area_struct *vma = mm_fixture::add_area(mm, 0x10000, 0x11000, VM_READ | VM_MAYREAD);
	KASSERT_TRUE(t, vma);
	struct folio *folio = folio_alloc(GFP_KERNEL, 0);
	KASSERT_TRUE(t, folio);
	struct vm_fault vmf = {};
	vmf.vma = vma;

	mmap_read_lock(mm);
	vmf.flags = FAULT_FLAG_ALLOW_RETRY | FAULT_FLAG_RETRY_NOWAIT;
	KEXPECT_EQ(t, __folio_lock_or_retry(folio, &vmf), static_cast<vm_fault_t>(VM_FAULT_RETRY));
	KEXPECT_TRUE(t, rwsem_is_locked(&mm->mmap_lock));
	KEXPECT_FALSE(t, folio_test_locked(folio));

	vmf.flags = FAULT_FLAG_ALLOW_RETRY | FAULT_FLAG_KILLABLE;
	KEXPECT_EQ(t, __folio_lock_or_retry(folio, &vmf), static_cast<vm_fault_t>(VM_FAULT_RETRY));
	__release_shared(&mm->mmap_lock); /* the first try gave it up */
	KEXPECT_FALSE(t, rwsem_is_locked(&mm->mmap_lock));
	KEXPECT_FALSE(t, folio_test_locked(folio));

	mmap_read_lock(mm);
	vmf.flags = FAULT_FLAG_ALLOW_RETRY | FAULT_FLAG_KILLABLE | FAULT_FLAG_TRIED;
	KEXPECT_EQ(t, __folio_lock_or_retry(folio, &vmf), 0u);
	KEXPECT_TRUE(t, folio_test_locked(folio));
	KEXPECT_TRUE(t, rwsem_is_locked(&mm->mmap_lock));
	mmap_read_unlock(mm);
	folio_unlock(folio);
	folio_put(folio);
	mm_fixture::destroy_mm(mm);
}

struct killable_locker {
	struct folio *folio;
	volatile bool ready;
	volatile int result;
};

int lock_folio_killable_thread(void *arg)
{
	auto *l = static_cast<struct killable_locker *>(arg);

	kernel_sigaction(SIGKILL, SIG_IGN);
	kernel_sigaction(SIGTERM, SIG_IGN);
	allow_signal(SIGKILL);
	allow_signal(SIGTERM);
	l->ready = true;
	const int ret = folio_lock_killable(l->folio);
	if (!ret)
		folio_unlock(l->folio);
	/* What woke it stays for the thread itself to take. */
	flush_signals(current);
	l->result = ret;
	return 0;
}

/* A fatal signal ends the killable wait for the lock, which stays with its
 * holder; any other signal leaves the waiter asleep until the unlock. */
void killable_lock_wait_ends_on_sigkill(ktest *t)
{
	static const struct {
		int sig;
		bool ends_the_wait;
	} cases[] = {
		{SIGKILL, true},
		{SIGTERM, false},
	};
	sched_test::quiet_irqs q;

	for (const auto &c : cases) {
		struct folio *folio = folio_alloc(GFP_KERNEL, 0);
		KASSERT_TRUE(t, folio);
		auto *rec = static_cast<struct signal_test::signal_records *>(
			kzalloc(sizeof(signal_test::signal_records), GFP_KERNEL));
		KASSERT_TRUE(t, rec);
		struct killable_locker l = {.folio = folio, .ready = false, .result = 1};
		struct sched_test::thread th;

		folio_lock(folio);
		KASSERT_TRUE(t, sched_test::create(&th, "folio_killable", lock_folio_killable_thread, &l));
		struct task_struct *task = th.task;
		signal_test::give_own_group(task, rec);
		sched_test::start(&th);
		sched_test::run_until([&] {
			return l.ready && READ_ONCE(task->__state) == TASK_KILLABLE && folio_test_waiters(folio);
		});

		KEXPECT_EQ(t, send_sig(c.sig, task, 1), 0);
		int turns = 0;
		sched_test::run_until([&] { return l.result != 1 || ++turns > 20; });
		if (c.ends_the_wait) {
			sched_test::run_until([&] { return l.result != 1; });
			KEXPECT_EQ(t, l.result, -EINTR);
			KEXPECT_TRUE(t, folio_test_locked(folio));
			folio_unlock(folio);
		} else {
			KEXPECT_EQ(t, l.result, 1);
			KEXPECT_EQ(t, READ_ONCE(task->__state), static_cast<unsigned int>(TASK_KILLABLE));
			folio_unlock(folio);
			sched_test::run_until([&] { return l.result != 1; });
			KEXPECT_EQ(t, l.result, 0);
		}
		sched_test::reap(&th);
		KEXPECT_FALSE(t, folio_test_locked(folio));
		kfree(rec);
		folio_put(folio);
	}
}

/* ---- page forms ---- */

void page_forms_resolve_the_head(ktest *t)
{
	struct page *pages = alloc_pages(GFP_KERNEL | __GFP_COMP, 1);
	KASSERT_TRUE(t, pages);
	struct folio *folio = page_folio(&pages[1]);
	KEXPECT_EQ(t, folio, page_folio(&pages[0]));

	lock_page(&pages[1]);
	KEXPECT_TRUE(t, folio_test_locked(folio));
	unlock_page(&pages[1]);
	KEXPECT_FALSE(t, folio_test_locked(folio));
	folio_set_writeback(folio);
	end_page_writeback(&pages[1]);
	KEXPECT_FALSE(t, folio_test_writeback(folio));
	KEXPECT_TRUE(t, set_page_dirty(&pages[1]));
	KEXPECT_TRUE(t, folio_test_dirty(folio));
	KEXPECT_TRUE(t, clear_page_dirty_for_io(&pages[1]));
	KEXPECT_FALSE(t, folio_test_dirty(folio));

	/* A tail page is never isolated. */
	u64 mark = ktest_log_mark();
	KEXPECT_FALSE(t, isolate_lru_page(&pages[1]));
	KEXPECT_EQ(t, ktest_logged_since(mark, "trying to isolate tail page"), 1);
	__free_pages(pages, 1);

	struct inode *inode = create_inode();
	KASSERT_TRUE(t, inode);
	struct address_space *mapping = &inode->i_data;
	KEXPECT_EQ(t, pagecache_get_page(mapping, 7, FGP_LOCK, GFP_KERNEL), (struct page *)nullptr);
	struct page *page = grab_cache_page_write_begin(mapping, 7);
	KASSERT_TRUE(t, page);
	KEXPECT_TRUE(t, folio_test_locked(page_folio(page)));
	KEXPECT_EQ(t, page_folio(page)->index, 7ul);
	unlock_page(page);
	put_page(page);
	destroy_inode(inode);
}

const ktest_case cases[] = {
	KTEST_CASE(random_ops_match_model),
	KTEST_CASE(batch_collectors_update_start),
	KTEST_CASE(next_and_prev_miss_stay_outside_full_ranges),
	KTEST_CASE(get_folio_flags),
	KTEST_CASE(range_and_seek),
	KTEST_CASE(batch_removal_skips_newcomers),
	KTEST_CASE(lock_handed_over_after_five_losses),
	KTEST_CASE(waiter_of_a_clear_bit_returns_at_once),
	KTEST_CASE(fault_lock_or_retry),
	KTEST_CASE(killable_lock_wait_ends_on_sigkill),
	KTEST_CASE(page_forms_resolve_the_head),
	{},
};

} // namespace

KTEST_SUITE(filemap, KTEST_LATE, cases);
