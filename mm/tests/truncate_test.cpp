/*
 * Truncation and invalidation of a file's cache: whole pages go, the
 * partial pages at the ends are zeroed over the range, mappings beyond a
 * new size go first, dirty pages lose their dirty state, and invalidation
 * that must drop everything reports what it could not.
 */
#include <vorix/errno.h>
#include <vorix/highmem.h>
#include <vorix/kernel.h>
#include <vorix/ktest.h>
#include <vorix/mm.h>
#include <vorix/pagemap.h>
#include <vorix/string.h>
#include <vorix/writeback.h>
#include <uapi/vorix/stat.h>

#include "fault_fixture.h"
#include "pagecache_fixture.h"

namespace {

using namespace pagecache_fixture;

constexpr u8 FILL = 0xa5;

/* Pages [0, nr) cached, up to date, every byte FILL. */
bool fill_cache(struct address_space *mapping, pgoff_t nr)
{
	for (pgoff_t i = 0; i < nr; i++) {
		struct folio *folio = add_folio(mapping, i);
		if (!folio)
			return false;
		void *p = kmap_local_page(folio_page(folio, 0));
		memset(p, FILL, PAGE_SIZE);
		kunmap_local(p);
		folio_mark_uptodate(folio);
	}
	return true;
}

struct folio *cached(struct address_space *mapping, pgoff_t index)
{
	void *entry = xa_load(&mapping->i_pages, index);
	return entry && !xa_is_value(entry) ? static_cast<struct folio *>(entry) : nullptr;
}

/* Which bytes of a cached page are zero: [first, last) with the rest FILL,
 * or false. */
bool zeroed_exactly(struct folio *folio, size_t first, size_t last)
{
	const u8 *p = static_cast<const u8 *>(kmap_local_page(folio_page(folio, 0)));
	bool ok = true;
	for (size_t i = 0; i < PAGE_SIZE && ok; i++)
		ok = p[i] == ((i >= first && i < last) ? 0 : FILL);
	kunmap_local(p);
	return ok;
}

void truncation_removes_whole_pages_and_zeroes_partial_ones(ktest *t)
{
	struct tcase {
		const char *what;
		loff_t lstart, lend;
		u8 kept;              /* bit i: page i still cached */
		pgoff_t partial;      /* the page zeroed in part, or ~0 */
		size_t zero_from, zero_to;
	} cases[] = {
		{"to the middle of a page", PAGE_SIZE + 100, -1, 0x03, 1, 100, PAGE_SIZE},
		{"to a page boundary", 2 * PAGE_SIZE, -1, 0x03, ~0UL, 0, 0},
		{"everything", 0, -1, 0x00, ~0UL, 0, 0},
		{"bytes 100 to 200 of one page", 100, 200, 0x0f, 0, 100, 201},
		{"whole pages in the middle", PAGE_SIZE, 3 * PAGE_SIZE - 1, 0x09, ~0UL, 0, 0},
		{"a range ending inside a page", PAGE_SIZE, 2 * PAGE_SIZE + 9, 0x0d, 2, 0, 10},
	};
	for (const tcase &c : cases) {
		struct inode *inode = create_inode();
		KASSERT_TRUE(t, inode);
		struct address_space *mapping = &inode->i_data;
		KASSERT_TRUE(t, fill_cache(mapping, 4));

		truncate_inode_pages_range(mapping, c.lstart, c.lend);
		u8 kept = 0;
		for (pgoff_t i = 0; i < 4; i++)
			if (cached(mapping, i))
				kept |= u8(1u << i);
		bool ok = kept == c.kept && mapping->nrpages == static_cast<unsigned long>(__builtin_popcount(kept));
		for (pgoff_t i = 0; ok && i < 4; i++) {
			if (!cached(mapping, i))
				continue;
			ok = i == c.partial ? zeroed_exactly(cached(mapping, i), c.zero_from, c.zero_to)
					    : zeroed_exactly(cached(mapping, i), 0, 0);
		}
		if (!ok)
			ktest_fail(t, __FILE__, __LINE__, "%s: pages kept %#x (want %#x)", c.what, kept, c.kept);
		destroy_inode(inode);
	}
}

void dirty_pages_are_cleaned_and_removed(ktest *t)
{
	struct inode *inode = create_inode();
	KASSERT_TRUE(t, inode);
	struct address_space *mapping = &inode->i_data;
	KASSERT_TRUE(t, fill_cache(mapping, 2));
	struct folio *folio = cached(mapping, 1);
	folio_get(folio);
	folio_set_dirty(folio);

	truncate_inode_pages(mapping, PAGE_SIZE);
	KEXPECT_EQ(t, cached(mapping, 1), nullptr);
	KEXPECT_FALSE(t, folio_test_dirty(folio));
	KEXPECT_EQ(t, folio->mapping, nullptr);
	/* Gone already: nothing more to truncate. */
	folio_lock(folio);
	KEXPECT_EQ(t, truncate_inode_folio(mapping, folio), -EIO);
	folio_unlock(folio);
	folio_put(folio);
	destroy_inode(inode);
}

void truncate_setsize_moves_the_size_and_drops_the_rest(ktest *t)
{
	struct inode *inode = create_inode();
	KASSERT_TRUE(t, inode);
	struct address_space *mapping = &inode->i_data;
	KASSERT_TRUE(t, fill_cache(mapping, 3));
	inode->i_size = 3 * PAGE_SIZE;

	truncate_setsize(inode, PAGE_SIZE + 1);
	KEXPECT_EQ(t, inode->i_size, loff_t(PAGE_SIZE + 1));
	KEXPECT_EQ(t, mapping->nrpages, 2ul);
	KEXPECT_TRUE(t, zeroed_exactly(cached(mapping, 1), 1, PAGE_SIZE));

	/* Growing keeps the cache as it is. */
	truncate_setsize(inode, 5 * PAGE_SIZE);
	KEXPECT_EQ(t, inode->i_size, loff_t(5 * PAGE_SIZE));
	KEXPECT_EQ(t, mapping->nrpages, 2ul);
	destroy_inode(inode);
}

constexpr unsigned long BASE = 0x10000000;

void mappings_beyond_the_new_size_go_first(ktest *t)
{
	fault_fixture::test_file f;
	KASSERT_TRUE(t, fault_fixture::open_file(&f));
	struct mm_struct *mm = mm_fixture::create_mm();
	KASSERT_TRUE(t, mm);
	struct vm_area_struct *vma = fault_fixture::map_file(mm, &f, BASE, 4, 0,
							      VM_READ | VM_WRITE | VM_SHARED | VM_MAYREAD | VM_MAYWRITE);
	KASSERT_TRUE(t, vma);
	f.inode->i_size = 4 * PAGE_SIZE;
	for (unsigned long i = 0; i < 4; i++) {
		(void)fault_fixture::fault(mm, BASE + i * PAGE_SIZE, 0);
		KASSERT_TRUE(t, fault_fixture::pte_at(mm, BASE + i * PAGE_SIZE) != 0);
	}

	/* Hole punching keeps what it does not cover whole. */
	truncate_pagecache_range(f.inode, 100, PAGE_SIZE + 10);
	KEXPECT_TRUE(t, fault_fixture::pte_at(mm, BASE) != 0);
	KEXPECT_TRUE(t, fault_fixture::pte_at(mm, BASE + PAGE_SIZE) != 0);

	truncate_pagecache(f.inode, PAGE_SIZE + 1);
	const bool want[4] = {true, true, false, false};
	for (unsigned long i = 0; i < 4; i++)
		if ((fault_fixture::pte_at(mm, BASE + i * PAGE_SIZE) != 0) != want[i])
			ktest_fail(t, __FILE__, __LINE__, "page %lu %s", i, want[i] ? "unmapped" : "still mapped");
	KEXPECT_EQ(t, f.inode->i_data.nrpages, 2ul);

	fault_fixture::unmap_file(vma);
	mm_fixture::destroy_mm(mm);
	fault_fixture::close_file(&f);
}

int launder_count;
int fake_launder(struct folio *folio)
{
	launder_count++;
	folio_clear_dirty(folio);
	return 0;
}
const struct address_space_operations launder_aops = {.launder_folio = fake_launder};

void invalidating_everything_reports_what_stays(ktest *t)
{
	struct inode *inode = create_inode();
	KASSERT_TRUE(t, inode);
	struct address_space *mapping = &inode->i_data;
	KASSERT_TRUE(t, fill_cache(mapping, 3));
	folio_set_dirty(cached(mapping, 1));

	/* Without a way to write it, the dirty page stays. */
	KEXPECT_EQ(t, invalidate_inode_pages2(mapping), -EBUSY);
	KEXPECT_EQ(t, mapping->nrpages, 1ul);
	KEXPECT_TRUE(t, cached(mapping, 1));

	/* Laundered first, it goes too. */
	launder_count = 0;
	mapping->a_ops = &launder_aops;
	KEXPECT_EQ(t, invalidate_inode_pages2_range(mapping, 0, 5), 0);
	KEXPECT_EQ(t, launder_count, 1);
	KEXPECT_EQ(t, mapping->nrpages, 0ul);
	mapping->a_ops = &no_aops;
	destroy_inode(inode);
}

void error_removal_only_for_regular_files(ktest *t)
{
	struct inode *inode = create_inode();
	KASSERT_TRUE(t, inode);
	struct address_space *mapping = &inode->i_data;
	KASSERT_TRUE(t, fill_cache(mapping, 1));
	struct page *page = folio_page(cached(mapping, 0), 0);

	KEXPECT_EQ(t, generic_error_remove_page(nullptr, page), -EINVAL);
	inode->i_mode = S_IFDIR | 0755;
	KEXPECT_EQ(t, generic_error_remove_page(mapping, page), -EIO);
	KEXPECT_EQ(t, mapping->nrpages, 1ul);
	inode->i_mode = S_IFREG | 0644;
	struct folio *folio = page_folio(page);
	folio_get(folio);
	folio_lock(folio);
	KEXPECT_EQ(t, generic_error_remove_page(mapping, page), 0);
	folio_unlock(folio);
	folio_put(folio);
	KEXPECT_EQ(t, mapping->nrpages, 0ul);
	destroy_inode(inode);
}

const ktest_case cases[] = {
	KTEST_CASE(truncation_removes_whole_pages_and_zeroes_partial_ones),
	KTEST_CASE(dirty_pages_are_cleaned_and_removed),
	KTEST_CASE(truncate_setsize_moves_the_size_and_drops_the_rest),
	KTEST_CASE(mappings_beyond_the_new_size_go_first),
	KTEST_CASE(invalidating_everything_reports_what_stays),
	KTEST_CASE(error_removal_only_for_regular_files),
	{},
};

} // namespace

KTEST_SUITE(truncate, KTEST_LATE, cases);
