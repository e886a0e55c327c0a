/*
 * Page-based forms of folio operations, for callers that still name memory
 * by page: each finds the folio that holds the page and passes everything
 * else through.
 */
#include <vorix/kernel.h>
#include <vorix/mm.h>
#include <vorix/pagemap.h>
#include <vorix/printk.h>
#include <vorix/rmap.h>
#include <vorix/ratelimit.h>
#include <vorix/swap.h>
#include <vorix/writeback.h>

extern "C" {

void unlock_page(struct page *page) { folio_unlock(page_folio(page)); }

void end_page_writeback(struct page *page) { folio_end_writeback(page_folio(page)); }

void wait_on_page_writeback(struct page *page) { folio_wait_writeback(page_folio(page)); }

void wait_for_stable_page(struct page *page) { folio_wait_stable(page_folio(page)); }

void mark_page_accessed(struct page *page) { folio_mark_accessed(page_folio(page)); }

void set_page_writeback(struct page *page) { __folio_start_writeback(page_folio(page), false); }

bool set_page_dirty(struct page *page) { return folio_mark_dirty(page_folio(page)); }


bool clear_page_dirty_for_io(struct page *page) { return folio_clear_dirty_for_io(page_folio(page)); }

bool redirty_page_for_writepage(struct writeback_control *wbc, struct page *page)
{
	return folio_redirty_for_writepage(wbc, page_folio(page));
}

int add_to_page_cache_lru(struct page *page, struct address_space *mapping, pgoff_t index, gfp_t gfp)
{
	return filemap_add_folio(mapping, page_folio(page), index, gfp);
}

void lru_cache_add_inactive_or_unevictable(struct page *page, struct vm_area_struct *vma)
{
	folio_add_lru_vma(page_folio(page), vma);
}

void putback_lru_page(struct page *page) { folio_putback_lru(page_folio(page)); }

struct page *pagecache_get_page(struct address_space *mapping, pgoff_t index, fgf_t fgp_flags, gfp_t gfp)
{
	struct folio *folio = __filemap_get_folio(mapping, index, fgp_flags, gfp);

	if (IS_ERR(folio))
		return nullptr;
	return folio_file_page(folio, index);
}

struct page *grab_cache_page_write_begin(struct address_space *mapping, pgoff_t index)
{
	return pagecache_get_page(mapping, index, FGP_WRITEBEGIN, mapping_gfp_mask(mapping));
}

bool isolate_lru_page(struct page *page)
{
	static DEFINE_RATELIMIT_STATE(tail_rs, 500, 10);

	if (PageTail(page)) {
		WARN(__ratelimit(&tail_rs), "trying to isolate tail page\n");
		return false;
	}
	return folio_isolate_lru(page_folio(page));
}

} // extern "C"

extern "C" {

struct address_space *page_mapping(struct page *page) { return folio_mapping(page_folio(page)); }

bool __set_page_dirty_nobuffers(struct page *page)
{
	return filemap_dirty_folio(page_mapping(page), page_folio(page));
}

void page_add_new_anon_rmap(struct page *page, struct vm_area_struct *vma, unsigned long address)
{
	/* A new page is its own folio: taken as one without resolving. */
	folio_add_new_anon_rmap(reinterpret_cast<struct folio *>(page), vma, address);
}

} // extern "C"
