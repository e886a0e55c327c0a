/* Printing a page descriptor's state when a check found it wrong. */
#include <vorix/mmdebug.h>
#include <vorix/mmzone.h>
#include <vorix/printk.h>

extern "C" void dump_page(struct page *page, const char *reason)
{
	pr_warn("page:%p refcount:%d mapcount:%d mapping:%p index:%#lx pfn:%#lx\n", page,
		atomic_read(&page->_refcount), atomic_read(&page->_mapcount), page->mapping,
		page->index, page_to_pfn(page));
	pr_warn("flags: %#lx(zone %d)\n", page->flags & ((1UL << __NR_PAGEFLAGS) - 1),
		static_cast<int>(page_zonenum(page)));
	if (reason)
		pr_warn("page dumped because: %s\n", reason);
}
