/* The area records and the lookups over an address space's area tree. */
#include <vorix/init.h>
#include <vorix/ktest.h>
#include <vorix/mm.h>
#include <asm/pgtable.h>
#include "mm_fixture.h"

namespace {

using namespace mm_fixture;

constexpr vm_flags_t RW = VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC;

/* Areas A [0x10000, 0x12000) and B [0x20000, 0x21000). */
struct two_areas {
	struct mm_struct *mm;
	struct vm_area_struct *a, *b;

	bool make()
	{
		mm = create_mm();
		if (!mm)
			return false;
		a = add_area(mm, 0x10000, 0x12000, RW);
		b = add_area(mm, 0x20000, 0x21000, RW);
		return a && b;
	}
	~two_areas()
	{
		if (mm)
			destroy_mm(mm);
	}
};

void find_vma_returns_the_area_or_the_next_above(ktest *t)
{
	two_areas f{};
	KASSERT_TRUE(t, f.make());
	const struct {
		unsigned long addr;
		struct vm_area_struct *want;
	} cases[] = {
		{0, f.a}, {0x10000, f.a}, {0x11fff, f.a}, {0x12000, f.b}, {0x1ffff, f.b},
		{0x20fff, f.b}, {0x21000, nullptr}, {0x7ffff000, nullptr},
	};

	mmap_read_lock(f.mm);
	for (const auto &c : cases)
		KEXPECT_EQ(t, find_vma(f.mm, c.addr), c.want);
	mmap_read_unlock(f.mm);
}

void find_vma_intersection_needs_a_shared_page(ktest *t)
{
	two_areas f{};
	KASSERT_TRUE(t, f.make());

	mmap_read_lock(f.mm);
	/* A ends exactly at 0x12000; B begins well after it. */
	KEXPECT_EQ(t, find_vma_intersection(f.mm, 0x12000, 0x13000), nullptr);
	KEXPECT_EQ(t, find_vma_intersection(f.mm, 0x1f000, 0x20000), nullptr);
	KEXPECT_EQ(t, find_vma_intersection(f.mm, 0x11000, 0x12000), f.a);
	KEXPECT_EQ(t, find_vma_intersection(f.mm, 0x1f000, 0x20001), f.b);
	KEXPECT_EQ(t, find_vma_intersection(f.mm, 0x0, 0x30000), f.a);
	mmap_read_unlock(f.mm);
}

void find_vma_prev_reports_the_area_before(ktest *t)
{
	two_areas f{};
	KASSERT_TRUE(t, f.make());
	const struct {
		unsigned long addr;
		struct vm_area_struct *want, *want_prev;
	} cases[] = {
		{0x1000, f.a, nullptr},   /* below everything */
		{0x11000, f.a, nullptr},  /* inside the first area */
		{0x12000, f.b, f.a},      /* in the gap */
		{0x20000, f.b, f.a},      /* inside the second */
		{0x30000, nullptr, f.b},  /* above the last */
	};

	mmap_read_lock(f.mm);
	for (const auto &c : cases) {
		struct vm_area_struct *prev = reinterpret_cast<struct vm_area_struct *>(1);

		KEXPECT_EQ(t, find_vma_prev(f.mm, c.addr, &prev), c.want);
		KEXPECT_EQ(t, prev, c.want_prev);
	}
	mmap_read_unlock(f.mm);
}

void vma_lookup_finds_only_the_containing_area(ktest *t)
{
	two_areas f{};
	KASSERT_TRUE(t, f.make());

	mmap_read_lock(f.mm);
	KEXPECT_EQ(t, vma_lookup(f.mm, 0x10000), f.a);
	KEXPECT_EQ(t, vma_lookup(f.mm, 0x11fff), f.a);
	KEXPECT_EQ(t, vma_lookup(f.mm, 0x12000), nullptr);
	KEXPECT_EQ(t, vma_lookup(f.mm, 0x20000), f.b);
	mmap_read_unlock(f.mm);
}

void iterator_walks_areas_in_address_order(ktest *t)
{
	two_areas f{};
	KASSERT_TRUE(t, f.make());
	struct vm_area_struct *c = add_area(f.mm, 0x30000, 0x31000, RW);
	KASSERT_TRUE(t, c != nullptr);
	struct vm_area_struct *seen[4] = {};
	struct vm_area_struct *vma;
	int n = 0;

	mmap_read_lock(f.mm);
	VMA_ITERATOR(vmi, f.mm, 0);
	for_each_vma(vmi, vma)
		if (n < 4)
			seen[n++] = vma;
	KEXPECT_EQ(t, n, 3);
	KEXPECT_EQ(t, seen[0], f.a);
	KEXPECT_EQ(t, seen[1], f.b);
	KEXPECT_EQ(t, seen[2], c);

	/* A range walk from inside A stops before an area starting at its end. */
	n = 0;
	VMA_ITERATOR(range, f.mm, 0x11000);
	for_each_vma_range(range, vma, 0x30000)
		n++;
	KEXPECT_EQ(t, n, 2);
	mmap_read_unlock(f.mm);
	KEXPECT_EQ(t, f.mm->map_count, 3);
}

void vm_area_alloc_gives_an_empty_hookless_record(ktest *t)
{
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm != nullptr);
	struct vm_area_struct *vma = vm_area_alloc(mm);

	KASSERT_TRUE(t, vma != nullptr);
	KEXPECT_EQ(t, vma->vm_mm, mm);
	/* Not anonymous until the creator says so. */
	KEXPECT_EQ(t, vma->vm_ops, &vma_dummy_vm_ops);
	KEXPECT_FALSE(t, vma_is_anonymous(vma));
	KEXPECT_TRUE(t, list_empty(&vma->anon_vma_chain));
	KEXPECT_EQ(t, vma->vm_start | vma->vm_end | vma->vm_flags | vma->vm_pgoff, 0u);
	KEXPECT_EQ(t, vma->anon_vma, nullptr);
	KEXPECT_EQ(t, vma->vm_file, nullptr);

	vma->vm_start = 0x40000;
	vma->vm_end = 0x44000;
	vm_flags_init(vma, RW);
	vma->vm_pgoff = 0x40;
	struct list_head link;
	list_add(&link, &vma->anon_vma_chain);
	struct vm_area_struct *copy = vm_area_dup(vma);
	list_del(&link);
	KASSERT_TRUE(t, copy != nullptr);
	KEXPECT_EQ(t, copy->vm_start, 0x40000u);
	KEXPECT_EQ(t, copy->vm_end, 0x44000u);
	KEXPECT_EQ(t, copy->vm_flags, RW);
	KEXPECT_EQ(t, copy->vm_pgoff, 0x40u);
	KEXPECT_EQ(t, vma_pages(copy), 4u);
	/* The copy gets its own, empty chain list. */
	KEXPECT_TRUE(t, list_empty(&copy->anon_vma_chain));
	vm_area_free(copy);
	vm_area_free(vma);
	destroy_mm(mm);
}

void vm_flags_helpers_change_only_their_bits(ktest *t)
{
	struct vm_area_struct vma = {};

	vm_flags_init(&vma, VM_READ | VM_MAYREAD);
	vm_flags_set(&vma, VM_WRITE);
	KEXPECT_EQ(t, vma.vm_flags, VM_READ | VM_WRITE | VM_MAYREAD);
	vm_flags_clear(&vma, VM_READ);
	KEXPECT_EQ(t, vma.vm_flags, VM_WRITE | VM_MAYREAD);
	vm_flags_mod(&vma, VM_LOCKED, VM_WRITE);
	KEXPECT_EQ(t, vma.vm_flags, VM_LOCKED | VM_MAYREAD);
}

void stack_guard_start_is_clamped_at_zero(ktest *t)
{
	struct vm_area_struct stack = {};
	struct vm_area_struct data = {};

	/* Less than a gap from 0. */
	stack.vm_start = stack_guard_gap / 2;
	stack.vm_end = stack.vm_start + 0x10000;
	vm_flags_init(&stack, VM_GROWSDOWN | VM_READ);
	data.vm_start = 0x200000;
	data.vm_end = 0x210000;
	vm_flags_init(&data, VM_READ);
	KEXPECT_EQ(t, vm_start_gap(&stack), 0u);
	KEXPECT_EQ(t, vm_start_gap(&data), 0x200000u);
	stack.vm_start = 0x400000 + stack_guard_gap;
	KEXPECT_EQ(t, vm_start_gap(&stack), 0x400000u);
}

/* "stack_guard_gap=" as the boot gave it: a whole number of pages below
 * 524288 is taken, anything else keeps the 1 MiB default. */
void stack_guard_gap_follows_the_boot_option(ktest *t)
{
	const char *p = strstr(boot_command_line, "stack_guard_gap=");
	KTEST_SKIP_UNLESS(t, p, "no stack_guard_gap= on the command line");
	p += strlen("stack_guard_gap=");
	const struct {
		const char *text;
		unsigned long gap;
	} cases[] = {
		{"16", 16 * PAGE_SIZE},
		{"524287", 524287 * PAGE_SIZE},
		{"12x", 256 * PAGE_SIZE},
		{"abc", 256 * PAGE_SIZE},
		/* 1048576 pages would wrap to a gap of 0. */
		{"1048576", 256 * PAGE_SIZE},
	};
	const size_t len = strcspn(p, " ");
	for (const auto &c : cases) {
		if (strlen(c.text) == len && !strncmp(p, c.text, len)) {
			KEXPECT_EQ(t, stack_guard_gap, c.gap);
			return;
		}
	}
	ktest_fail(t, __FILE__, __LINE__, "no expectation for this stack_guard_gap= value");
}

/*
 * Which areas have their first write to a shared page reported: only
 * shared writable ones, with a page_mkwrite hook (or a file that writes
 * back), whose protection recomputes to itself and that map pages.
 */
void write_notification_needs_a_shared_writable_area_of_pages(ktest *t)
{
	static const struct vm_operations_struct mkwrite_ops = {
		.page_mkwrite = [](struct vm_fault *) -> vm_fault_t { return 0; },
	};
	static const struct vm_operations_struct plain_ops = {};
	constexpr vm_flags_t SHARED_RW = VM_READ | VM_WRITE | VM_SHARED | VM_MAYREAD | VM_MAYWRITE | VM_MAYSHARE;
	const struct {
		const char *name;
		vm_flags_t flags;
		const struct vm_operations_struct *ops;
		bool foreign_prot; /* a protection recomputation would change */
		bool wants;
	} cases[] = {
		{"shared writable with page_mkwrite", SHARED_RW, &mkwrite_ops, false, true},
		{"private writable", SHARED_RW & ~VM_SHARED, &mkwrite_ops, false, false},
		{"shared read-only", SHARED_RW & ~VM_WRITE, &mkwrite_ops, false, false},
		{"shared writable without hooks or file", SHARED_RW, &plain_ops, false, false},
		{"page_mkwrite wins over a driver's protection", SHARED_RW, &mkwrite_ops, true, true},
		{"pfnmap without hooks", SHARED_RW | VM_PFNMAP, &plain_ops, false, false},
	};

	for (const auto &c : cases) {
		struct vm_area_struct vma = {};
		vm_flags_init(&vma, c.flags);
		vma.vm_ops = c.ops;
		pgprot_t prot = vm_get_page_prot(c.flags);
		if (c.foreign_prot)
			prot &= ~_PAGE_WRITE;
		if (vma_wants_writenotify(&vma, prot) != c.wants)
			ktest_fail(t, __FILE__, __LINE__, "%s: wants %d", c.name, !c.wants);
		if (vma_needs_dirty_tracking(&vma) != c.wants)
			ktest_fail(t, __FILE__, __LINE__, "%s: dirty tracking %d", c.name, !c.wants);
	}

	/* Notified areas map their pages as if private: the first write
	 * faults. An uncached area stays uncached through the recomputation. */
	struct vm_area_struct vma = {};
	vm_flags_init(&vma, SHARED_RW);
	vma.vm_ops = &mkwrite_ops;
	vma.vm_page_prot = vm_get_page_prot(SHARED_RW);
	vma_set_page_prot(&vma);
	KEXPECT_EQ(t, vma.vm_page_prot, vm_get_page_prot(SHARED_RW & ~VM_SHARED));
	vma.vm_ops = &plain_ops;
	vma.vm_page_prot = (vm_get_page_prot(SHARED_RW) & ~_CACHE_MASK) | _CACHE_UNCACHED;
	vma_set_page_prot(&vma);
	KEXPECT_EQ(t, vma.vm_page_prot, (vm_get_page_prot(SHARED_RW) & ~_CACHE_MASK) | _CACHE_UNCACHED);
}

const ktest_case cases[] = {
	KTEST_CASE(find_vma_returns_the_area_or_the_next_above),
	KTEST_CASE(find_vma_intersection_needs_a_shared_page),
	KTEST_CASE(find_vma_prev_reports_the_area_before),
	KTEST_CASE(vma_lookup_finds_only_the_containing_area),
	KTEST_CASE(iterator_walks_areas_in_address_order),
	KTEST_CASE(vm_area_alloc_gives_an_empty_hookless_record),
	KTEST_CASE(vm_flags_helpers_change_only_their_bits),
	KTEST_CASE(write_notification_needs_a_shared_writable_area_of_pages),
	KTEST_CASE(stack_guard_start_is_clamped_at_zero),
	KTEST_CASE(stack_guard_gap_follows_the_boot_option),
	{},
};

} // namespace

KTEST_SUITE(vma, KTEST_LATE, cases);
