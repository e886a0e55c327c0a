/*
 * Merging, expanding, shrinking and splitting areas: the eight cases of
 * vma_merge on a table of layouts, the anon_vma compatibility rules, and
 * splits at the area limit.
 */
#include <vorix/errno.h>
#include <vorix/ktest.h>
#include <vorix/mm.h>
#include <vorix/rmap.h>
#include "../vma.h"
#include "mm_fixture.h"

namespace {

using namespace mm_fixture;

constexpr vm_flags_t RW = VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC;
constexpr vm_flags_t RO = VM_READ | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC;
constexpr vm_flags_t RX = VM_READ | VM_EXEC | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC;
constexpr unsigned long K = 0x1000;

struct area_spec {
	unsigned long start, end; /* in pages */
	vm_flags_t flags;
};

/* The address space's areas as (start, end, pgoff, flags). */
struct layout {
	area_spec a[8];
	unsigned long pgoff[8];
	int n;
};

layout read_layout(struct mm_struct *mm)
{
	layout l = {};
	struct vm_area_struct *vma;
	VMA_ITERATOR(vmi, mm, 0);

	mmap_read_lock(mm);
	for_each_vma(vmi, vma) {
		if (l.n < 8) {
			l.a[l.n] = {vma->vm_start / K, vma->vm_end / K, vma->vm_flags};
			l.pgoff[l.n] = vma->vm_pgoff;
		}
		l.n++;
	}
	mmap_read_unlock(mm);
	return l;
}

void expect_layout(ktest *t, struct mm_struct *mm, const area_spec *want, int n, const char *name)
{
	layout l = read_layout(mm);

	KEXPECT_EQ(t, l.n, n);
	KEXPECT_EQ(t, mm->map_count, n);
	for (int i = 0; i < n && i < l.n; i++) {
		if (l.a[i].start != want[i].start || l.a[i].end != want[i].end || l.a[i].flags != want[i].flags)
			ktest_fail(t, __FILE__, __LINE__, "%s: area %d is [%#lx, %#lx) %#lx, want [%#lx, %#lx) %#lx",
				   name, i, l.a[i].start, l.a[i].end, l.a[i].flags, want[i].start, want[i].end,
				   want[i].flags);
		/* Anonymous areas keep the offset of their start. */
		if (l.pgoff[i] != l.a[i].start)
			ktest_fail(t, __FILE__, __LINE__, "%s: area %d has offset %#lx, want %#lx", name, i,
				   l.pgoff[i], l.a[i].start);
	}
}

/* The eight cases: areas before, the range and its flags, areas after,
 * and which area (by its index before) vma_merge returns. */
struct merge_case {
	const char *name;
	area_spec before[3];
	int nbefore;
	int prev; /* index of prev, or -1 */
	unsigned long addr, end;
	vm_flags_t flags;
	area_spec after[3];
	int nafter;
	int returned; /* index of the returned area in before[], or -1 for null */
};

const merge_case merge_cases[] = {
	{"1: prev and next join over a hole", {{0x10, 0x12, RW}, {0x14, 0x16, RW}}, 2, 0, 0x12, 0x14, RW,
	 {{0x10, 0x16, RW}}, 1, 0},
	{"2: prev grows", {{0x10, 0x12, RW}, {0x14, 0x16, RO}}, 2, 0, 0x12, 0x14, RW,
	 {{0x10, 0x14, RW}, {0x14, 0x16, RO}}, 2, 0},
	{"3: next grows down", {{0x10, 0x12, RO}, {0x14, 0x16, RW}}, 2, 0, 0x12, 0x14, RW,
	 {{0x10, 0x12, RO}, {0x12, 0x16, RW}}, 2, 1},
	{"4: prev's tail moves to next", {{0x10, 0x14, RO}, {0x14, 0x16, RW}}, 2, 0, 0x13, 0x14, RW,
	 {{0x10, 0x13, RO}, {0x13, 0x16, RW}}, 2, 1},
	{"5: curr's head moves to prev", {{0x10, 0x12, RW}, {0x12, 0x16, RO}}, 2, 0, 0x12, 0x13, RW,
	 {{0x10, 0x13, RW}, {0x13, 0x16, RO}}, 2, 0},
	{"6: prev absorbs curr and next", {{0x10, 0x12, RW}, {0x12, 0x14, RO}, {0x14, 0x16, RW}}, 3, 0, 0x12,
	 0x14, RW, {{0x10, 0x16, RW}}, 1, 0},
	{"7: prev absorbs curr", {{0x10, 0x12, RW}, {0x12, 0x14, RO}, {0x14, 0x16, RX}}, 3, 0, 0x12, 0x14, RW,
	 {{0x10, 0x14, RW}, {0x14, 0x16, RX}}, 2, 0},
	{"8: next absorbs curr", {{0x10, 0x12, RX}, {0x12, 0x14, RO}, {0x14, 0x16, RW}}, 3, 0, 0x12, 0x14, RW,
	 {{0x10, 0x12, RX}, {0x12, 0x16, RW}}, 2, 2},
	{"no neighbour matches", {{0x10, 0x12, RX}, {0x14, 0x16, RO}}, 2, 0, 0x12, 0x14, RW,
	 {{0x10, 0x12, RX}, {0x14, 0x16, RO}}, 2, -1},
	{"special flags never merge", {{0x10, 0x12, RW | VM_PFNMAP}, {0x14, 0x16, RW | VM_PFNMAP}}, 2, 0, 0x12,
	 0x14, RW | VM_PFNMAP, {{0x10, 0x12, RW | VM_PFNMAP}, {0x14, 0x16, RW | VM_PFNMAP}}, 2, -1},
};

void vma_merge_cases(ktest *t)
{
	for (const auto &c : merge_cases) {
		struct mm_struct *mm = create_mm();
		KASSERT_TRUE(t, mm != nullptr);
		struct vm_area_struct *made[3] = {};

		for (int i = 0; i < c.nbefore; i++) {
			made[i] = add_area(mm, c.before[i].start * K, c.before[i].end * K, c.before[i].flags);
			KASSERT_TRUE(t, made[i] != nullptr);
		}
		struct vm_area_struct *prev = c.prev >= 0 ? made[c.prev] : nullptr;

		mmap_write_lock(mm);
		VMA_ITERATOR(vmi, mm, c.addr * K);
		struct vm_area_struct *res = vma_merge(&vmi, mm, prev, c.addr * K, c.end * K, c.flags, nullptr, nullptr,
						       c.addr, nullptr, {}, nullptr);
		mmap_write_unlock(mm);

		if (res != (c.returned >= 0 ? made[c.returned] : nullptr))
			ktest_fail(t, __FILE__, __LINE__, "%s: returned %p", c.name, res);
		expect_layout(t, mm, c.after, c.nafter, c.name);
		destroy_mm(mm);
	}
}

void case7_refused_when_curr_has_a_close_hook(ktest *t)
{
	static const struct vm_operations_struct closing = {.close = [](struct vm_area_struct *) {}};
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm != nullptr);
	struct vm_area_struct *p = add_area(mm, 0x10 * K, 0x12 * K, RW);
	struct vm_area_struct *x = add_area(mm, 0x12 * K, 0x14 * K, RO);
	KASSERT_TRUE(t, p && x);
	x->vm_ops = &closing;

	mmap_write_lock(mm);
	VMA_ITERATOR(vmi, mm, 0x12 * K);
	KEXPECT_EQ(t, vma_merge(&vmi, mm, p, 0x12 * K, 0x14 * K, RW, nullptr, nullptr, 0x12, nullptr, {}, nullptr),
		   nullptr);
	mmap_write_unlock(mm);
	const area_spec want[] = {{0x10, 0x12, RW}, {0x12, 0x14, RO}};
	x->vm_ops = nullptr;
	expect_layout(t, mm, want, 2, "case 7 with close");
	destroy_mm(mm);
}

/* An anon_vma of its own for an area (its first anonymous page would make
 * one). */
bool give_root(struct vm_area_struct *vma)
{
	mmap_write_lock(vma->vm_mm);
	int err = __anon_vma_prepare(vma);
	mmap_write_unlock(vma->vm_mm);
	return !err && vma->anon_vma;
}

void anon_vma_compatibility_rules(ktest *t)
{
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm != nullptr);
	/* Not touching, so each gets a root of its own. */
	struct vm_area_struct *p = add_area(mm, 0x10 * K, 0x12 * K, RW);
	struct vm_area_struct *n = add_area(mm, 0x14 * K, 0x16 * K, RW);
	KASSERT_TRUE(t, p && n);
	KASSERT_TRUE(t, give_root(p));
	KASSERT_TRUE(t, give_root(n));
	KEXPECT_NE(t, p->anon_vma, n->anon_vma);

	mmap_write_lock(mm);
	VMA_ITERATOR(vmi, mm, 0x12 * K);
	/* A rootless range joins either, but different roots never join:
	 * prev grows, next stays. */
	struct vm_area_struct *res =
		vma_merge(&vmi, mm, p, 0x12 * K, 0x13 * K, RW, nullptr, nullptr, 0x12, nullptr, {}, nullptr);
	KEXPECT_EQ(t, res, p);
	res = vma_merge(&vmi, mm, p, 0x13 * K, 0x14 * K, RW, nullptr, nullptr, 0x13, nullptr, {}, nullptr);
	KEXPECT_EQ(t, res, p);
	mmap_write_unlock(mm);
	const area_spec want[] = {{0x10, 0x14, RW}, {0x14, 0x16, RW}};
	expect_layout(t, mm, want, 2, "different roots");

	/* A range with a root never joins an area without one. */
	struct vm_area_struct *q = add_area(mm, 0x20 * K, 0x22 * K, RW);
	KASSERT_TRUE(t, q != nullptr);
	mmap_write_lock(mm);
	VMA_ITERATOR(vmi2, mm, 0x22 * K);
	KEXPECT_EQ(t, vma_merge(&vmi2, mm, q, 0x22 * K, 0x23 * K, RW, p->anon_vma, nullptr, 0x22, nullptr, {}, nullptr),
		   nullptr);
	/* With the same root it joins. */
	VMA_ITERATOR(vmi3, mm, 0x16 * K);
	KEXPECT_EQ(t, vma_merge(&vmi3, mm, n, 0x16 * K, 0x17 * K, RW, n->anon_vma, nullptr, 0x16, nullptr, {}, nullptr),
		   n);
	mmap_write_unlock(mm);
	destroy_mm(mm);
}

void splits_keep_offsets_and_respect_the_limit(ktest *t)
{
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm != nullptr);
	struct vm_area_struct *v = add_area(mm, 0x10 * K, 0x18 * K, RW);
	KASSERT_TRUE(t, v != nullptr);

	mmap_write_lock(mm);
	VMA_ITERATOR(vmi, mm, 0x14 * K);
	KEXPECT_EQ(t, split_vma(&vmi, v, 0x14 * K, 0), 0);
	mmap_write_unlock(mm);
	/* The upper half's offset grows by the pages below the cut. */
	const area_spec want[] = {{0x10, 0x14, RW}, {0x14, 0x18, RW}};
	expect_layout(t, mm, want, 2, "split");

	/* At the limit a split fails and changes nothing. */
	int saved = sysctl_max_map_count;
	sysctl_max_map_count = 2;
	mmap_write_lock(mm);
	VMA_ITERATOR(vmi2, mm, 0x12 * K);
	KEXPECT_EQ(t, split_vma(&vmi2, v, 0x12 * K, 1), -ENOMEM);
	mmap_write_unlock(mm);
	sysctl_max_map_count = saved;
	expect_layout(t, mm, want, 2, "split at the limit");

	/* A special mapping refuses to be split. */
	static const struct vm_special_mapping spec = {.name = "[test]"};
	mmap_write_lock(mm);
	struct vm_area_struct *sp = _install_special_mapping(mm, 0x30 * K, 2 * K, VM_READ | VM_LOCKED, &spec);
	if (!IS_ERR(sp)) {
		/* Created without the lock bits, and never expandable. */
		KEXPECT_EQ(t, sp->vm_flags & (VM_LOCKED_MASK | VM_DONTEXPAND), VM_DONTEXPAND);
		KEXPECT_TRUE(t, vma_is_special_mapping(sp, &spec));
		VMA_ITERATOR(vmi3, mm, 0x31 * K);
		KEXPECT_EQ(t, split_vma(&vmi3, sp, 0x31 * K, 0), -EINVAL);
	}
	mmap_write_unlock(mm);
	KEXPECT_FALSE(t, IS_ERR(sp));
	destroy_mm(mm);
}

void expand_and_shrink_in_place(ktest *t)
{
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm != nullptr);
	struct vm_area_struct *v = add_area(mm, 0x10 * K, 0x12 * K, RW);
	struct vm_area_struct *n = add_area(mm, 0x14 * K, 0x16 * K, RW);
	KASSERT_TRUE(t, v && n);

	mmap_write_lock(mm);
	VMA_ITERATOR(vmi, mm, 0x10 * K);
	/* Growing over the hole up to next's end absorbs next. */
	KEXPECT_EQ(t, vma_expand(&vmi, v, 0x10 * K, 0x16 * K, 0x10, n), 0);
	mmap_write_unlock(mm);
	const area_spec grown[] = {{0x10, 0x16, RW}};
	expect_layout(t, mm, grown, 1, "expand");

	mmap_write_lock(mm);
	VMA_ITERATOR(vmi2, mm, 0x10 * K);
	KEXPECT_EQ(t, vma_shrink(&vmi2, v, 0x12 * K, 0x16 * K, 0x12), 0);
	mmap_write_unlock(mm);
	const area_spec shrunk[] = {{0x12, 0x16, RW}};
	expect_layout(t, mm, shrunk, 1, "shrink");
	mmap_read_lock(mm);
	KEXPECT_EQ(t, find_vma(mm, 0x10 * K), v);
	KEXPECT_EQ(t, vma_lookup(mm, 0x11 * K), nullptr);
	mmap_read_unlock(mm);
	destroy_mm(mm);
}

void insert_vm_struct_sets_the_offset_and_refuses_overlaps(ktest *t)
{
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm != nullptr);
	struct vm_area_struct *v = vm_area_alloc(mm);
	KASSERT_TRUE(t, v != nullptr);
	v->vm_start = 0x10000;
	v->vm_end = 0x12000;
	vm_flags_init(v, RW);
	vma_set_anonymous(v);

	mmap_write_lock(mm);
	KEXPECT_EQ(t, insert_vm_struct(mm, v), 0);
	KEXPECT_EQ(t, v->vm_pgoff, 0x10u);
	struct vm_area_struct *w = vm_area_alloc(mm);
	w->vm_start = 0x11000;
	w->vm_end = 0x13000;
	vma_set_anonymous(w);
	KEXPECT_EQ(t, insert_vm_struct(mm, w), -ENOMEM);
	mmap_write_unlock(mm);
	vm_area_free(w);
	KEXPECT_EQ(t, mm->map_count, 1);
	destroy_mm(mm);
}

/* The destination of a move: an untouched area kept beside itself gets an
 * area of its own; a free range elsewhere merges where it can. */
void copy_vma_destinations(ktest *t)
{
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm != nullptr);
	struct vm_area_struct *a = add_area(mm, 0x10 * K, 0x12 * K, RW);
	KASSERT_TRUE(t, a != nullptr);
	bool need_rmap_locks = true;

	mmap_write_lock(mm);
	struct vm_area_struct *src = a;
	struct vm_area_struct *dst = copy_vma(&src, 0x12 * K, 2 * K, 0x10, &need_rmap_locks, true);
	KEXPECT_TRUE(t, dst != nullptr && dst != a);
	KEXPECT_FALSE(t, need_rmap_locks);
	KEXPECT_EQ(t, src, a);
	/* An occupied destination is refused. */
	KEXPECT_EQ(t, copy_vma(&src, 0x11 * K, 2 * K, 0x11, &need_rmap_locks, false), nullptr);
	mmap_write_unlock(mm);
	KEXPECT_EQ(t, mm->map_count, 2);
	if (dst) {
		/* Offsets of untouched anonymous memory follow the address. */
		KEXPECT_EQ(t, dst->vm_pgoff, 0x12u);
	}
	destroy_mm(mm);
}

const ktest_case cases[] = {
	KTEST_CASE(vma_merge_cases),
	KTEST_CASE(case7_refused_when_curr_has_a_close_hook),
	KTEST_CASE(anon_vma_compatibility_rules),
	KTEST_CASE(splits_keep_offsets_and_respect_the_limit),
	KTEST_CASE(expand_and_shrink_in_place),
	KTEST_CASE(insert_vm_struct_sets_the_offset_and_refuses_overlaps),
	KTEST_CASE(copy_vma_destinations),
	{},
};

} // namespace

KTEST_SUITE(vma_merge, KTEST_LATE, cases);
