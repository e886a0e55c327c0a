/*
 * The mapping calls on an address space the test thread adopts: do_mmap's
 * edge cases, munmap, file mappings, the free-range search with its guard
 * gap, and random sequences against a page-by-page model.
 */
#include <uapi/vorix/fcntl.h>
#include <uapi/vorix/mman.h>
#include <uapi/vorix/stat.h>
#include <vorix/bitops.h>
#include <vorix/cred.h>
#include <vorix/dcache.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/ktest.h>
#include <vorix/mm.h>
#include <vorix/mman.h>
#include "../vma.h"
#include "../../fs/tests/vfs_fixture.h"
#include "fault_fixture.h"
#include "mm_fixture.h"

namespace {

using namespace mm_fixture;

constexpr unsigned long P = PAGE_SIZE;
constexpr unsigned long ANON = MAP_PRIVATE | MAP_ANONYMOUS;
constexpr unsigned long RW = PROT_READ | PROT_WRITE;
/* What a private anonymous read-write mapping's area carries. */
constexpr vm_flags_t RW_AREA = VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC | VM_ACCOUNT;
constexpr vm_flags_t RO_AREA = VM_READ | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC;

/* A fresh address space the test thread works in. */
struct space : adopted_space {
	unsigned long map(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags)
	{
		return vm_mmap(nullptr, addr, len, prot, flags, 0);
	}
	struct vm_area_struct *at(unsigned long addr)
	{
		mmap_read_lock(mm);
		struct vm_area_struct *vma = vma_lookup(mm, addr);
		mmap_read_unlock(mm);
		return vma;
	}
};

long err(unsigned long ret) { return IS_ERR_VALUE(ret) ? static_cast<long>(ret) : 0; }

void do_mmap_edge_cases(ktest *t)
{
	space s;
	KASSERT_TRUE(t, s.ok());
	const unsigned long top = s.mm->mmap_base;

	/* A hint below a page aligns to 0 and counts as none: top-down from
	 * the base. */
	KEXPECT_EQ(t, s.map(0x100, P, RW, ANON), top - P);
	/* Length 1 maps a page, 0 is refused, and a length that rounds to 0
	 * is out of memory. */
	unsigned long one = s.map(0, 1, RW, ANON);
	KEXPECT_EQ(t, one, top - 2 * P);
	KEXPECT_EQ(t, err(s.map(0, 0, RW, ANON)), -EINVAL);
	KEXPECT_EQ(t, err(s.map(0, 0xfffff001, RW, ANON)), -ENOMEM);
	/* The two adjacent pages became one area. */
	KEXPECT_EQ(t, s.mm->map_count, 1);

	/* A hint below mmap_min_addr is raised to it. */
	unsigned long saved = mmap_min_addr;
	mmap_min_addr = 0x10000;
	KEXPECT_EQ(t, s.map(0x1000, P, RW, ANON), 0x10000u);
	mmap_min_addr = saved;

	/* Neither shared nor private, or shared and growsdown. */
	KEXPECT_EQ(t, err(s.map(0, P, RW, MAP_ANONYMOUS)), -EINVAL);
	KEXPECT_EQ(t, err(s.map(0, P, RW, MAP_SHARED | MAP_ANONYMOUS | MAP_GROWSDOWN)), -EINVAL);
	/* Shared anonymous memory is an unlinked tmpfs file. */
	unsigned long shared = s.map(0, P, RW, MAP_SHARED | MAP_ANONYMOUS);
	KEXPECT_EQ(t, err(shared), 0);
	if (!err(shared)) {
		struct vm_area_struct *v = vma_lookup(s.mm, shared);
		KEXPECT_TRUE(t, v && vma_is_anon_shmem(v) && v->vm_file);
	}
	/* Huge pages are not offered; a descriptor that is not open is bad. */
	KEXPECT_EQ(t, err(ksys_mmap_pgoff(0, P, RW, ANON | MAP_HUGETLB, static_cast<unsigned long>(-1), 0)), -EINVAL);
	KEXPECT_EQ(t, err(ksys_mmap_pgoff(0, P, RW, MAP_PRIVATE, 3, 0)), -EBADF);
	/* An offset that wraps with the length. */
	unsigned long populate;
	mmap_write_lock(s.mm);
	KEXPECT_EQ(t, err(do_mmap(nullptr, 0, 2 * P, RW, ANON, 0, ~0UL, &populate, nullptr)), -EOVERFLOW);
	mmap_write_unlock(s.mm);
}

void fixed_and_noreplace(ktest *t)
{
	space s;
	KASSERT_TRUE(t, s.ok());
	const unsigned long a = 0x400000;

	KEXPECT_EQ(t, s.map(a, 4 * P, RW, ANON | MAP_FIXED), a);
	/* No-replace over a mapped page changes nothing. */
	KEXPECT_EQ(t, err(s.map(a + P, P, PROT_READ, ANON | MAP_FIXED_NOREPLACE)), -EEXIST);
	KEXPECT_EQ(t, s.at(a + P)->vm_flags, RW_AREA);
	KEXPECT_EQ(t, s.mm->map_count, 1);
	/* Fixed alone replaces it: three areas now. */
	KEXPECT_EQ(t, s.map(a + P, P, PROT_READ, ANON | MAP_FIXED), a + P);
	KEXPECT_EQ(t, s.at(a + P)->vm_flags, RO_AREA);
	KEXPECT_EQ(t, s.mm->map_count, 3);
	/* Private anonymous areas keep the offset of their start. */
	KEXPECT_EQ(t, s.at(a + 2 * P)->vm_pgoff, (a + 2 * P) >> PAGE_SHIFT);
	/* Putting the page back as it was merges the three again. */
	KEXPECT_EQ(t, s.map(a + P, P, RW, ANON | MAP_FIXED), a + P);
	KEXPECT_EQ(t, s.mm->map_count, 1);
	KEXPECT_EQ(t, s.mm->total_vm, 4u);
	KEXPECT_EQ(t, s.mm->data_vm, 4u);
}

void adjacent_mappings_extend_one_area(ktest *t)
{
	space s;
	KASSERT_TRUE(t, s.ok());
	const unsigned long a = 0x500000;
	const unsigned long committed = vm_memory_committed();

	KEXPECT_EQ(t, s.map(a, 2 * P, RW, ANON | MAP_FIXED), a);
	KEXPECT_EQ(t, s.map(a + 2 * P, 3 * P, RW, ANON | MAP_FIXED), a + 2 * P);
	KEXPECT_EQ(t, s.mm->map_count, 1);
	struct vm_area_struct *v = s.at(a);
	KASSERT_TRUE(t, v != nullptr);
	KEXPECT_EQ(t, v->vm_end, a + 5 * P);
	KEXPECT_EQ(t, v->vm_pgoff, a >> PAGE_SHIFT);
	/* Private writable pages are committed. */
	KEXPECT_EQ(t, vm_memory_committed(), committed + 5);
	/* Without a reservation nothing is committed. */
	KEXPECT_EQ(t, s.map(a + 16 * P, 2 * P, RW, ANON | MAP_FIXED | MAP_NORESERVE), a + 16 * P);
	KEXPECT_EQ(t, vm_memory_committed(), committed + 5);
	KEXPECT_EQ(t, vm_munmap(a, 5 * P), 0);
	KEXPECT_EQ(t, vm_memory_committed(), committed);
}

void munmap_cases(ktest *t)
{
	space s;
	KASSERT_TRUE(t, s.ok());
	const unsigned long a = 0x600000;

	KEXPECT_EQ(t, s.map(a, 8 * P, RW, ANON | MAP_FIXED), a);
	/* A hole in the middle leaves two areas. */
	KEXPECT_EQ(t, vm_munmap(a + 3 * P, 2 * P), 0);
	KEXPECT_EQ(t, s.mm->map_count, 2);
	KEXPECT_EQ(t, s.at(a + 5 * P)->vm_pgoff, (a + 5 * P) >> PAGE_SHIFT);
	KEXPECT_EQ(t, s.at(a + 3 * P), nullptr);
	KEXPECT_EQ(t, s.mm->total_vm, 6u);

	/* Another hole at the area limit would need a third: refused first. */
	int saved = sysctl_max_map_count;
	sysctl_max_map_count = 2;
	KEXPECT_EQ(t, vm_munmap(a + P, P), -ENOMEM);
	KEXPECT_EQ(t, s.mm->map_count, 2);
	KEXPECT_TRUE(t, s.at(a + P) != nullptr);
	/* Cutting an end needs no new area. */
	KEXPECT_EQ(t, vm_munmap(a, P), 0);
	sysctl_max_map_count = saved;

	/* Nothing mapped: nothing to do. Bad ranges are refused. */
	KEXPECT_EQ(t, vm_munmap(0x10000000, 4 * P), 0);
	KEXPECT_EQ(t, vm_munmap(a + 1, P), -EINVAL);
	KEXPECT_EQ(t, vm_munmap(a, 0), -EINVAL);
	KEXPECT_EQ(t, vm_munmap(0x7ffff000, 2 * P), -EINVAL);
	/* Unmapping over several areas and holes takes them all. */
	KEXPECT_EQ(t, vm_munmap(a, 8 * P), 0);
	KEXPECT_EQ(t, s.mm->map_count, 0);
	KEXPECT_EQ(t, s.mm->total_vm, 0u);
}

void free_range_search_keeps_the_stack_guard_gap(ktest *t)
{
	space s;
	KASSERT_TRUE(t, s.ok());
	const unsigned long stack = 0x40000000;

	KEXPECT_EQ(t, s.map(stack, 16 * P, RW, ANON | MAP_FIXED | MAP_GROWSDOWN), stack);
	mmap_read_lock(s.mm);
	struct vm_unmapped_area_info info = {};
	/* Top-down below the stack: the range ends a whole gap below it. */
	info.flags = VM_UNMAPPED_AREA_TOPDOWN;
	info.length = P;
	info.low_limit = 0x10000;
	info.high_limit = stack + 16 * P;
	KEXPECT_EQ(t, vm_unmapped_area(&info), stack - stack_guard_gap - P);
	/* Bottom-up from inside the gap: pushed above the stack. */
	info.flags = 0;
	info.low_limit = stack - stack_guard_gap / 2;
	info.high_limit = TASK_SIZE;
	KEXPECT_EQ(t, vm_unmapped_area(&info), stack + 16 * P);
	/* An alignment is kept. */
	info.low_limit = 0x1000000 + P;
	info.align_mask = 0xffff;
	info.align_offset = 0x3000;
	KEXPECT_EQ(t, vm_unmapped_area(&info), 0x1003000u);
	/* No room: -ENOMEM. */
	info.align_mask = 0;
	info.align_offset = 0;
	info.low_limit = stack;
	info.high_limit = stack + 16 * P;
	KEXPECT_EQ(t, vm_unmapped_area(&info), static_cast<unsigned long>(-ENOMEM));
	mmap_read_unlock(s.mm);
}

/* ---- File mappings ---- */

/* A file as the memory code sees one: opened on a kernel mount of the VFS
 * fixture, with an operations table whose mmap gives the area one. The
 * file is released synchronously when the test is done with it. */
struct test_file {
	struct file_operations fops = {};
	vfs_fixture::fs f = {};
	struct dentry *dentry = nullptr;
	struct file *file = nullptr;
	struct inode *inode = nullptr;

	explicit test_file(fmode_t mode, bool can_mmap = true)
	{
		if (can_mmap)
			fops.mmap = [](struct file *, struct vm_area_struct *vma) {
				static const struct vm_operations_struct ops = {};
				vma->vm_ops = &ops;
				return 0;
			};
		if (!vfs_fixture::kmount(&f))
			return;
		dentry = vfs_fixture::add_child(&f, f.root, "file", S_IFREG | 0644);
		if (!dentry || !d_inode(dentry))
			return;
		d_inode(dentry)->i_fop = &fops;
		const int flags = (mode & FMODE_WRITE) ? ((mode & FMODE_READ) ? O_RDWR : O_WRONLY) : O_RDONLY;
		struct path p = {f.mnt, dentry};
		struct file *opened = dentry_open(&p, flags, current_cred());
		if (IS_ERR(opened))
			return;
		file = opened;
		inode = file_inode(file);
	}
	~test_file()
	{
		if (file)
			__fput_sync(file);
		dput(dentry);
		vfs_fixture::kunmount(&f);
	}
	test_file(const test_file &) = delete;
	test_file &operator=(const test_file &) = delete;
	bool ok() const { return file; }
	unsigned long map(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags,
			  unsigned long pgoff = 0)
	{
		return vm_mmap_pgoff(file, addr, len, prot, flags, pgoff);
	}
	int writable() { return atomic_read(&inode->i_data.i_mmap_writable); }
	int in_tree(unsigned long first, unsigned long last)
	{
		int n = 0;
		struct vm_area_struct *v;
		i_mmap_lock_read(&inode->i_data);
		vma_interval_tree_foreach(v, &inode->i_data.i_mmap, first, last)
			n++;
		i_mmap_unlock_read(&inode->i_data);
		return n;
	}
};

void file_mappings_follow_the_open_mode(ktest *t)
{
	space s;
	KASSERT_TRUE(t, s.ok());
	test_file ro(FMODE_READ);
	test_file rw(FMODE_READ | FMODE_WRITE);
	test_file wo(FMODE_WRITE);
	test_file nommap(FMODE_READ, false);
	KASSERT_TRUE(t, ro.ok() && rw.ok() && wo.ok() && nommap.ok());

	/* Shared on a read-only file: behaves as private, keeps "mayshare". */
	unsigned long a = ro.map(0x800000, 2 * P, PROT_READ, MAP_SHARED | MAP_FIXED);
	KEXPECT_EQ(t, a, 0x800000u);
	struct vm_area_struct *v = s.at(a);
	KASSERT_TRUE(t, v != nullptr);
	KEXPECT_EQ(t, v->vm_flags & (VM_SHARED | VM_MAYSHARE | VM_MAYWRITE), VM_MAYSHARE);
	KEXPECT_EQ(t, v->vm_file, ro.file);
	KEXPECT_EQ(t, atomic_long_read(&ro.file->f_count), 2);
	KEXPECT_EQ(t, ro.in_tree(0, 1), 1);
	KEXPECT_EQ(t, ro.writable(), 0);

	/* Writing through a shared mapping needs a file open for writing. */
	KEXPECT_EQ(t, err(ro.map(0, P, RW, MAP_SHARED)), -EACCES);
	KEXPECT_EQ(t, err(wo.map(0, P, PROT_READ, MAP_PRIVATE)), -EACCES);
	KEXPECT_EQ(t, err(nommap.map(0, P, PROT_READ, MAP_PRIVATE)), -ENODEV);
	KEXPECT_EQ(t, err(ro.map(0, P, PROT_READ, MAP_PRIVATE | MAP_GROWSDOWN)), -EINVAL);
	/* Validated flags: unknown ones are refused, legacy ones dropped. */
	KEXPECT_EQ(t, err(ro.map(0, P, PROT_READ, MAP_SHARED_VALIDATE | 0x200)), -EOPNOTSUPP);
	KEXPECT_FALSE(t, IS_ERR_VALUE(ro.map(0x900000, P, PROT_READ, MAP_SHARED | MAP_FIXED | 0x200)));

	/* A shared writable mapping counts in i_mmap_writable while it lasts;
	 * a temporary count during mmap is given back. */
	a = rw.map(0xa00000, 4 * P, RW, MAP_SHARED | MAP_FIXED, 8);
	KEXPECT_EQ(t, a, 0xa00000u);
	KEXPECT_EQ(t, rw.writable(), 1);
	KEXPECT_EQ(t, rw.in_tree(11, 11), 1);
	KEXPECT_EQ(t, rw.in_tree(12, 20), 0);
	/* Split in two, both halves are counted and in the tree. */
	KEXPECT_EQ(t, vm_munmap(a + P, P), 0);
	KEXPECT_EQ(t, rw.writable(), 2);
	KEXPECT_EQ(t, rw.in_tree(8, 11), 2);
	KEXPECT_EQ(t, vm_munmap(a, 4 * P), 0);
	KEXPECT_EQ(t, rw.writable(), 0);
	KEXPECT_EQ(t, rw.in_tree(0, 100), 0);
	KEXPECT_EQ(t, atomic_long_read(&rw.file->f_count), 1);

	/* A denied count (a seal) refuses a new shared writable mapping. */
	atomic_set(&rw.inode->i_data.i_mmap_writable, -1);
	KEXPECT_EQ(t, err(rw.map(0, P, RW, MAP_SHARED)), -EPERM);
	atomic_set(&rw.inode->i_data.i_mmap_writable, 0);

	/* Every lock once, and each released. */
	KEXPECT_EQ(t, ro.map(0xb00000, P, PROT_READ, MAP_PRIVATE | MAP_FIXED), 0xb00000u);
	mmap_write_lock(s.mm);
	KEXPECT_EQ(t, mm_take_all_locks(s.mm), 0);
	KEXPECT_TRUE(t, test_bit(AS_MM_ALL_LOCKS, &ro.inode->i_data.flags));
	KEXPECT_TRUE(t, rwsem_is_locked(&ro.inode->i_data.i_mmap_rwsem));
	mm_drop_all_locks(s.mm);
	KEXPECT_FALSE(t, test_bit(AS_MM_ALL_LOCKS, &ro.inode->i_data.flags));
	KEXPECT_FALSE(t, rwsem_is_locked(&ro.inode->i_data.i_mmap_rwsem));
	mmap_write_unlock(s.mm);

	/* remap_file_pages: no protection may be given, and only shared areas
	 * are remapped. */
	KEXPECT_EQ(t, sys_remap_file_pages(0xb00000, P, PROT_READ, 0, 0), -EINVAL);
	KEXPECT_EQ(t, sys_remap_file_pages(0xb00000, P, 0, 0, 0), -EINVAL);
	a = rw.map(0xc00000, 2 * P, RW, MAP_SHARED | MAP_FIXED, 0);
	KEXPECT_EQ(t, a, 0xc00000u);
	KEXPECT_EQ(t, sys_remap_file_pages(a + P, P, 0, 40, 0), 0);
	KEXPECT_EQ(t, s.at(a + P)->vm_pgoff, 40u);
	KEXPECT_EQ(t, s.at(a)->vm_pgoff, 0u);
	KEXPECT_EQ(t, rw.in_tree(40, 40), 1);

	/* The areas go before the files. */
	KEXPECT_EQ(t, vm_munmap(0, TASK_SIZE - P), 0);
	KEXPECT_EQ(t, atomic_long_read(&ro.file->f_count), 1);
	KEXPECT_EQ(t, atomic_long_read(&rw.file->f_count), 1);
	KEXPECT_EQ(t, rw.writable(), 0);
}

/* ---- Random sequences against a model ---- */

constexpr unsigned long WINDOW = 0x1000000;
constexpr int PAGES = 64;

/* What each page of the window should be: 0 unmapped, else its flags. */
struct model {
	vm_flags_t page[PAGES] = {};

	void set(int first, int n, vm_flags_t flags)
	{
		for (int i = first; i < first + n && i < PAGES; i++)
			page[i] = flags;
	}
	/* Areas are maximal runs of equal flags: nothing is faulted, so every
	 * neighbour that can merge has. */
	int areas() const
	{
		int n = 0;
		for (int i = 0; i < PAGES; i++)
			if (page[i] && (i == 0 || page[i - 1] != page[i]))
				n++;
		return n;
	}
	unsigned long pages_where(vm_flags_t mask, vm_flags_t value) const
	{
		unsigned long n = 0;
		for (auto f : page)
			n += f && (f & mask) == value;
		return n;
	}
};

bool check_model(ktest *t, space &s, const model &m, int step)
{
	bool ok = true;

	mmap_read_lock(s.mm);
	for (int i = 0; i < PAGES; i++) {
		struct vm_area_struct *v = vma_lookup(s.mm, WINDOW + static_cast<unsigned long>(i) * P);
		vm_flags_t got = v ? v->vm_flags : 0;
		if (got != m.page[i]) {
			ktest_fail(t, __FILE__, __LINE__, "step %d: page %d has %#lx, want %#lx", step, i, got,
				   m.page[i]);
			ok = false;
			break;
		}
		if (v && v->vm_pgoff != v->vm_start >> PAGE_SHIFT) {
			ktest_fail(t, __FILE__, __LINE__, "step %d: area at %#lx has offset %#lx", step, v->vm_start,
				   v->vm_pgoff);
			ok = false;
			break;
		}
	}
	mmap_read_unlock(s.mm);
	if (s.mm->map_count != m.areas() || s.mm->total_vm != m.pages_where(0, 0) ||
	    s.mm->data_vm != m.pages_where(VM_WRITE | VM_SHARED, VM_WRITE)) {
		ktest_fail(t, __FILE__, __LINE__, "step %d: %d areas, %lu pages, %lu data; want %d, %lu, %lu", step,
			   s.mm->map_count, s.mm->total_vm, s.mm->data_vm, m.areas(), m.pages_where(0, 0),
			   m.pages_where(VM_WRITE | VM_SHARED, VM_WRITE));
		ok = false;
	}
	return ok;
}

/*
 * The heap starts at page HEAP_FIRST of the window; the page below it stays
 * empty so that nothing mapped below the heap could grow into it.
 */
constexpr int HEAP_FIRST = 40;
constexpr unsigned long HEAP_START = WINDOW + HEAP_FIRST * P;

int page_of(unsigned long addr) { return static_cast<int>((PAGE_ALIGN(addr) - WINDOW) / P); }

/* What brk (brk) must do to the model and the break it must return. */
unsigned long model_brk(model &m, unsigned long &cur, unsigned long brk)
{
	const int newp = page_of(brk), oldp = page_of(cur);

	if (newp == oldp) {
		cur = brk;
	} else if (brk <= cur) {
		/* Shrinking unmaps [new, old) when some area lies there. */
		bool mapped = false;
		for (int i = newp; i < oldp; i++)
			mapped |= m.page[i] != 0;
		if (!mapped)
			return cur;
		m.set(newp, oldp - newp, 0);
		cur = brk;
	} else {
		/* Growing needs [old, new] free: one page of room above. */
		for (int i = oldp; i <= newp && i < PAGES; i++)
			if (m.page[i])
				return cur;
		m.set(oldp, newp - oldp, RW_AREA);
		cur = brk;
	}
	return cur;
}

void random_sequences_match_a_page_model(ktest *t)
{
	space s;
	KASSERT_TRUE(t, s.ok());
	s.mm->start_data = s.mm->end_data = HEAP_START;
	s.mm->start_brk = s.mm->brk = HEAP_START;
	model m;
	unsigned long cur_brk = HEAP_START;
	ktest_rng rng{test_seed(0x5eed1234u)};
	const unsigned long committed = vm_memory_committed();
	const struct {
		unsigned long prot;
		vm_flags_t flags;
	} kinds[] = {{RW, RW_AREA}, {PROT_READ, RO_AREA}, {PROT_READ | PROT_EXEC, RO_AREA | VM_EXEC}};

	for (int step = 0; step < 400; step++) {
		int first = static_cast<int>(rng.below(PAGES));
		int n = 1 + static_cast<int>(rng.below(12));
		if (first + n > PAGES)
			n = PAGES - first;
		/* The page below the heap stays empty. */
		if (first < HEAP_FIRST && first + n >= HEAP_FIRST)
			n = HEAP_FIRST - 1 - first;
		unsigned long addr = WINDOW + static_cast<unsigned long>(first) * P;
		unsigned long len = static_cast<unsigned long>(n) * P;

		switch (rng.below(4)) {
		case 0: {
			/* Anywhere from the heap's start to a page below the window's
			 * end, not necessarily on a page boundary. */
			unsigned long brk = HEAP_START + rng.below((PAGES - HEAP_FIRST - 1) * P);
			unsigned long want = model_brk(m, cur_brk, brk);
			KEXPECT_EQ(t, sys_brk(brk), want);
			KEXPECT_EQ(t, s.mm->brk, cur_brk);
			break;
		}
		case 1:
			if (!n)
				continue;
			KEXPECT_EQ(t, vm_munmap(addr, len), 0);
			m.set(first, n, 0);
			break;
		default: {
			if (!n)
				continue;
			const auto &k = kinds[rng.below(3)];
			KEXPECT_EQ(t, s.map(addr, len, k.prot, ANON | MAP_FIXED), addr);
			m.set(first, n, k.flags);
			break;
		}
		}
		if (!check_model(t, s, m, step))
			break;
		/* The commitment follows the private writable pages. */
		if (vm_memory_committed() != committed + m.pages_where(VM_ACCOUNT, VM_ACCOUNT)) {
			ktest_fail(t, __FILE__, __LINE__, "step %d: committed %lu, want %lu", step,
				   vm_memory_committed(), committed + m.pages_where(VM_ACCOUNT, VM_ACCOUNT));
			break;
		}
	}
	KEXPECT_EQ(t, vm_munmap(WINDOW, PAGES * P), 0);
	KEXPECT_EQ(t, vm_memory_committed(), committed);
}

void exit_mmap_of_an_empty_space_only_reads(ktest *t)
{
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm != nullptr);
	exit_mmap(mm);
	KEXPECT_FALSE(t, rwsem_is_locked(&mm->mmap_lock));
	KEXPECT_FALSE(t, test_bit(MMF_OOM_SKIP, &mm->flags));
	KEXPECT_EQ(t, mm->map_count, 0);
	destroy_mm(mm);
}

/* A special mapping answers its faults from its page array; past the
 * array's end the fault is a bus error. */
void special_mapping_faults_come_from_its_pages(ktest *t)
{
	space s;
	KASSERT_TRUE(t, s.ok());
	struct page *pages[3] = {alloc_page(GFP_KERNEL), alloc_page(GFP_KERNEL), nullptr};
	KASSERT_TRUE(t, pages[0] && pages[1]);
	static const struct vm_special_mapping spec = {.name = "[probe]"};
	const unsigned long a = 0x700000;

	mmap_write_lock(s.mm);
	int err = install_special_mapping(s.mm, a, 3 * P, VM_READ | VM_MAYREAD, pages);
	struct vm_area_struct *named = _install_special_mapping(s.mm, a + 4 * P, P, VM_READ, &spec);
	mmap_write_unlock(s.mm);
	KEXPECT_EQ(t, err, 0);
	KEXPECT_FALSE(t, IS_ERR(named));
	if (!IS_ERR(named)) {
		KEXPECT_STREQ(t, named->vm_ops->name(named), "[probe]");
		/* A descriptor without pages has nothing to give. */
		KEXPECT_EQ(t, fault_fixture::fault(s.mm, a + 4 * P, 0) & VM_FAULT_SIGBUS, VM_FAULT_SIGBUS);
	}
	KEXPECT_EQ(t, fault_fixture::fault(s.mm, a + P, 0) & VM_FAULT_ERROR, 0u);
	KEXPECT_EQ(t, fault_fixture::page_at(s.mm, a + P), pages[1]);
	KEXPECT_EQ(t, fault_fixture::fault(s.mm, a + 2 * P, 0) & VM_FAULT_SIGBUS, VM_FAULT_SIGBUS);
	KEXPECT_EQ(t, s.mm->total_vm, 4u);
	/* The pages stay the owner's when the areas go. */
	KEXPECT_EQ(t, vm_munmap(a, 5 * P), 0);
	KEXPECT_EQ(t, page_ref_count(pages[1]), 1);
	__free_page(pages[0]);
	__free_page(pages[1]);
}

/* Moving a special mapping: the descriptor is told, but only from its own
 * address space. */
int moved_to(const struct vm_special_mapping *, struct vm_area_struct *new_vma)
{
	return static_cast<int>(new_vma->vm_start >> PAGE_SHIFT);
}

void special_mapping_moves_only_within_its_own_space(ktest *t)
{
	space s;
	KASSERT_TRUE(t, s.ok());
	struct mm_struct *other = create_mm();
	KASSERT_TRUE(t, other != nullptr);
	static const struct vm_special_mapping told = {.name = "[told]", .mremap = moved_to};
	static const struct vm_special_mapping silent = {.name = "[silent]"};

	mmap_write_lock(s.mm);
	struct vm_area_struct *a = _install_special_mapping(s.mm, 0x710000, P, VM_READ, &told);
	struct vm_area_struct *b = _install_special_mapping(s.mm, 0x720000, P, VM_READ, &silent);
	mmap_write_unlock(s.mm);
	mmap_write_lock(other);
	struct vm_area_struct *c = _install_special_mapping(other, 0x730000, P, VM_READ, &told);
	mmap_write_unlock(other);
	KASSERT_TRUE(t, !IS_ERR(a) && !IS_ERR(b) && !IS_ERR(c));

	KEXPECT_EQ(t, a->vm_ops->mremap(a), 0x710);
	KEXPECT_EQ(t, b->vm_ops->mremap(b), 0);
	/* Not the caller's address space: refused, with one warning. */
	u64 mark = ktest_log_mark();
	KEXPECT_EQ(t, c->vm_ops->mremap(c), -EFAULT);
	KEXPECT_EQ(t, c->vm_ops->mremap(c), -EFAULT);
	KEXPECT_LE(t, ktest_logged_since(mark, "WARNING:"), 1);
	destroy_mm(other);
}

/* A pending signal ends the attempt with nothing left locked. */
void take_all_locks_gives_up_on_a_signal(ktest *t)
{
	space s;
	KASSERT_TRUE(t, s.ok());
	test_file ro(FMODE_READ);
	KASSERT_TRUE(t, ro.ok());
	KEXPECT_EQ(t, ro.map(0xb00000, P, PROT_READ, MAP_PRIVATE | MAP_FIXED), 0xb00000u);

	mmap_write_lock(s.mm);
	set_thread_flag(TIF_SIGPENDING);
	int ret = mm_take_all_locks(s.mm);
	clear_thread_flag(TIF_SIGPENDING);
	KEXPECT_EQ(t, ret, -EINTR);
	KEXPECT_FALSE(t, test_bit(AS_MM_ALL_LOCKS, &ro.inode->i_data.flags));
	KEXPECT_FALSE(t, rwsem_is_locked(&ro.inode->i_data.i_mmap_rwsem));
	/* The global mutex went too: a second attempt goes through. */
	KEXPECT_EQ(t, mm_take_all_locks(s.mm), 0);
	KEXPECT_TRUE(t, rwsem_is_locked(&ro.inode->i_data.i_mmap_rwsem));
	mm_drop_all_locks(s.mm);
	mmap_write_unlock(s.mm);
	KEXPECT_EQ(t, vm_munmap(0xb00000, P), 0);
}

const ktest_case cases[] = {
	KTEST_CASE(do_mmap_edge_cases),
	KTEST_CASE(fixed_and_noreplace),
	KTEST_CASE(adjacent_mappings_extend_one_area),
	KTEST_CASE(munmap_cases),
	KTEST_CASE(free_range_search_keeps_the_stack_guard_gap),
	KTEST_CASE(file_mappings_follow_the_open_mode),
	KTEST_CASE(random_sequences_match_a_page_model),
	KTEST_CASE(exit_mmap_of_an_empty_space_only_reads),
	KTEST_CASE(special_mapping_faults_come_from_its_pages),
	KTEST_CASE(special_mapping_moves_only_within_its_own_space),
	KTEST_CASE(take_all_locks_gives_up_on_a_signal),
	{},
};

} // namespace

KTEST_SUITE(mmap, KTEST_LATE, cases);
