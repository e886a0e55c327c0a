/* Printing a page descriptor's state when a check found it wrong, and the
 * names of the flag words such reports decode. */
#include <vorix/gfp.h>
#include <vorix/mmdebug.h>
#include <vorix/mmzone.h>
#include <vorix/page-flags.h>
#include <vorix/printk.h>

#define PAGEFLAG_NAME(bit) {1UL << PG_##bit, #bit}

extern "C" {

const struct trace_print_flags pageflag_names[] = {
	PAGEFLAG_NAME(locked),
	PAGEFLAG_NAME(waiters),
	PAGEFLAG_NAME(error),
	PAGEFLAG_NAME(referenced),
	PAGEFLAG_NAME(uptodate),
	PAGEFLAG_NAME(dirty),
	PAGEFLAG_NAME(lru),
	PAGEFLAG_NAME(active),
	PAGEFLAG_NAME(workingset),
	PAGEFLAG_NAME(slab),
	PAGEFLAG_NAME(owner_priv_1),
	PAGEFLAG_NAME(arch_1),
	PAGEFLAG_NAME(reserved),
	PAGEFLAG_NAME(private),
	PAGEFLAG_NAME(private_2),
	PAGEFLAG_NAME(writeback),
	PAGEFLAG_NAME(head),
	PAGEFLAG_NAME(mappedtodisk),
	PAGEFLAG_NAME(reclaim),
	PAGEFLAG_NAME(swapbacked),
	PAGEFLAG_NAME(unevictable),
	PAGEFLAG_NAME(mlocked),
	{0, nullptr},
};
static_assert(ARRAY_SIZE(pageflag_names) == __NR_PAGEFLAGS + 1);

/* A type is set by clearing its bit, so these name the clear bits. */
const struct trace_print_flags pagetype_names[] = {
	{PG_hugetlb, "hugetlb"},
	{PG_offline, "offline"},
	{PG_guard, "guard"},
	{PG_table, "table"},
	{PG_buddy, "buddy"},
	{0, nullptr},
};

#define GFP_NAME(flag) {flag, #flag}

const struct trace_print_flags gfpflag_names[] = {
	GFP_NAME(GFP_TRANSHUGE),
	GFP_NAME(GFP_TRANSHUGE_LIGHT),
	GFP_NAME(GFP_HIGHUSER_MOVABLE),
	GFP_NAME(GFP_HIGHUSER),
	GFP_NAME(GFP_USER),
	GFP_NAME(GFP_KERNEL_ACCOUNT),
	GFP_NAME(GFP_KERNEL),
	GFP_NAME(GFP_NOFS),
	GFP_NAME(GFP_ATOMIC),
	GFP_NAME(GFP_NOIO),
	GFP_NAME(GFP_NOWAIT),
	GFP_NAME(GFP_DMA),
	GFP_NAME(__GFP_HIGHMEM),
	GFP_NAME(GFP_DMA32),
	GFP_NAME(__GFP_HIGH),
	GFP_NAME(__GFP_IO),
	GFP_NAME(__GFP_FS),
	GFP_NAME(__GFP_NOWARN),
	GFP_NAME(__GFP_RETRY_MAYFAIL),
	GFP_NAME(__GFP_NOFAIL),
	GFP_NAME(__GFP_NORETRY),
	GFP_NAME(__GFP_COMP),
	GFP_NAME(__GFP_ZERO),
	GFP_NAME(__GFP_NOMEMALLOC),
	GFP_NAME(__GFP_MEMALLOC),
	GFP_NAME(__GFP_HARDWALL),
	GFP_NAME(__GFP_THISNODE),
	GFP_NAME(__GFP_RECLAIMABLE),
	GFP_NAME(__GFP_MOVABLE),
	GFP_NAME(__GFP_ACCOUNT),
	GFP_NAME(__GFP_WRITE),
	GFP_NAME(__GFP_RECLAIM),
	GFP_NAME(__GFP_DIRECT_RECLAIM),
	GFP_NAME(__GFP_KSWAPD_RECLAIM),
	GFP_NAME(__GFP_ZEROTAGS),
	{0, nullptr},
};

/* The mapping flags of an address space's areas (vm_area_struct::vm_flags). */
const struct trace_print_flags vmaflag_names[] = {
	{0x00000001, "read"},
	{0x00000002, "write"},
	{0x00000004, "exec"},
	{0x00000008, "shared"},
	{0x00000010, "mayread"},
	{0x00000020, "maywrite"},
	{0x00000040, "mayexec"},
	{0x00000080, "mayshare"},
	{0x00000100, "growsdown"},
	{0x00000200, "uffd_missing"},
	{0x00000400, "pfnmap"},
	{0x00001000, "uffd_wp"},
	{0x00002000, "locked"},
	{0x00004000, "io"},
	{0x00008000, "seqread"},
	{0x00010000, "randread"},
	{0x00020000, "dontcopy"},
	{0x00040000, "dontexpand"},
	{0x00080000, "lockonfault"},
	{0x00100000, "account"},
	{0x00200000, "noreserve"},
	{0x00400000, "hugetlb"},
	{0x00800000, "sync"},
	{0x01000000, "arch_1"},
	{0x02000000, "wipeonfork"},
	{0x04000000, "dontdump"},
	{0x10000000, "mixedmap"},
	{0x20000000, "hugepage"},
	{0x40000000, "nohugepage"},
	{0x80000000, "mergeable"},
	{0, nullptr},
};

} // extern "C"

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
