/* The interval trees of file mappings and anon_vma chains, against brute force. */
#include <vorix/ktest.h>
#include <vorix/mm.h>
#include <vorix/printk.h>
#include <vorix/rbtree_augmented.h>
#include <vorix/rmap.h>
#include <vorix/slab.h>
#include "mm_fixture.h"

namespace {

constexpr int NODES = 200;

unsigned long first_page(const struct vm_area_struct *v) { return v->vm_pgoff; }
unsigned long last_page(const struct vm_area_struct *v) { return v->vm_pgoff + vma_pages(v) - 1; }

void set_range(struct vm_area_struct *v, unsigned long pgoff, unsigned long pages)
{
	v->vm_start = 0x100000;
	v->vm_end = 0x100000 + (pages << PAGE_SHIFT);
	v->vm_pgoff = pgoff;
}

/* Every node's subtree-last is the largest last below it; returns the
 * subtree's largest last, or 0 for an empty subtree. */
unsigned long check_subtree(ktest *t, struct rb_node *rb, int *count)
{
	if (!rb)
		return 0;
	auto *v = rb_entry(rb, struct vm_area_struct, shared.rb);
	unsigned long max = last_page(v);
	unsigned long l = check_subtree(t, rb->rb_left, count);
	unsigned long r = check_subtree(t, rb->rb_right, count);

	if (l > max)
		max = l;
	if (r > max)
		max = r;
	if (v->shared.rb_subtree_last != max)
		ktest_fail(t, __FILE__, __LINE__, "subtree-last %lu of pages %lu..%lu, want %lu",
			   v->shared.rb_subtree_last, first_page(v), last_page(v), max);
	(*count)++;
	return max;
}

/* The tree's answer for [first, last] equals the brute-force one, in tree
 * order: by start, equal starts in insertion order. */
void check_query(ktest *t, struct rb_root_cached *root, struct vm_area_struct *nodes, const bool *in,
		 const int *order, int n, unsigned long first, unsigned long last)
{
	struct vm_area_struct *want[NODES];
	int nwant = 0;

	/* order[] lists inserted nodes by insertion; a stable pass by start. */
	for (int i = 0; i < n; i++) {
		struct vm_area_struct *v = &nodes[order[i]];

		if (!in[order[i]] || last_page(v) < first || first_page(v) > last)
			continue;
		int j = nwant++;
		while (j > 0 && first_page(want[j - 1]) > first_page(v)) {
			want[j] = want[j - 1];
			j--;
		}
		want[j] = v;
	}
	int got = 0;
	struct vm_area_struct *v;
	bool same = true;
	vma_interval_tree_foreach(v, root, first, last) {
		if (got >= nwant || want[got] != v)
			same = false;
		got++;
	}
	KEXPECT_EQ(t, got, nwant);
	if (!same)
		ktest_fail(t, __FILE__, __LINE__, "query [%lu, %lu] visits other areas or another order",
			   first, last);
}

void random_queries_match_brute_force(ktest *t)
{
	auto *nodes = static_cast<struct vm_area_struct *>(kcalloc(NODES, sizeof(struct vm_area_struct), GFP_KERNEL));
	KASSERT_TRUE(t, nodes != nullptr);
	struct rb_root_cached root = RB_ROOT_CACHED;
	bool in[NODES] = {};
	int order[NODES];
	int n = 0;
	ktest_rng rng{mm_fixture::test_seed(0x1e57a11u)};

	for (int i = 0; i < NODES; i++) {
		/* Small offsets, so that equal starts and overlaps are common. */
		set_range(&nodes[i], rng.below(400), 1 + rng.below(40));
		vma_interval_tree_insert(&nodes[i], &root);
		in[i] = true;
		order[n++] = i;
	}
	for (int round = 0; round < 3; round++) {
		int count = 0;

		check_subtree(t, root.rb_root.rb_node, &count);
		int live = 0;
		for (int i = 0; i < NODES; i++)
			live += in[i];
		KEXPECT_EQ(t, count, live);
		for (int q = 0; q < 60; q++) {
			unsigned long first = rng.below(460);
			unsigned long last = first + rng.below(30);

			check_query(t, &root, nodes, in, order, n, first, last);
		}
		/* Remove a third of what is left, then query again. */
		for (int i = 0; i < NODES; i++) {
			if (in[i] && rng.below(3) == 0) {
				vma_interval_tree_remove(&nodes[i], &root);
				in[i] = false;
			}
		}
	}
	for (int i = 0; i < NODES; i++)
		if (in[i])
			vma_interval_tree_remove(&nodes[i], &root);
	KEXPECT_EQ(t, root.rb_root.rb_node, nullptr);
	kfree(nodes);
}

void query_edges_of_an_area(ktest *t)
{
	struct vm_area_struct a = {}, b = {}, c = {};
	struct rb_root_cached root = RB_ROOT_CACHED;

	set_range(&a, 10, 5); /* pages 10..14 */
	set_range(&b, 10, 2); /* the same start, inserted later */
	set_range(&c, 30, 1);
	vma_interval_tree_insert(&a, &root);
	vma_interval_tree_insert(&b, &root);
	vma_interval_tree_insert(&c, &root);

	/* Touching only the last page finds it; ending one page before does not. */
	KEXPECT_EQ(t, vma_interval_tree_iter_first(&root, 14, 20), &a);
	KEXPECT_EQ(t, vma_interval_tree_iter_first(&root, 0, 9), nullptr);
	/* Equal starts come back in insertion order. */
	struct vm_area_struct *v = vma_interval_tree_iter_first(&root, 10, 10);
	KEXPECT_EQ(t, v, &a);
	v = vma_interval_tree_iter_next(v, 10, 10);
	KEXPECT_EQ(t, v, &b);
	KEXPECT_EQ(t, vma_interval_tree_iter_next(v, 10, 10), nullptr);

	/* With the leftmost gone, the next area is leftmost and a query below
	 * every start ends at once. */
	vma_interval_tree_remove(&a, &root);
	vma_interval_tree_remove(&b, &root);
	KEXPECT_EQ(t, root.rb_leftmost, &c.shared.rb);
	KEXPECT_EQ(t, vma_interval_tree_iter_first(&root, 0, 29), nullptr);
	KEXPECT_EQ(t, vma_interval_tree_iter_first(&root, 0, 30), &c);
	vma_interval_tree_remove(&c, &root);
}

void insert_after_places_the_copy_next_to_its_original(ktest *t)
{
	struct vm_area_struct v[6] = {};
	struct rb_root_cached root = RB_ROOT_CACHED;

	for (int i = 0; i < 5; i++) {
		set_range(&v[i], 10 * static_cast<unsigned long>(i), 4);
		vma_interval_tree_insert(&v[i], &root);
	}
	/* A fork's copy of v[2] lands right after it. */
	set_range(&v[5], 20, 4);
	vma_interval_tree_insert_after(&v[5], &v[2], &root);
	struct vm_area_struct *seen[6];
	int n = 0;
	struct vm_area_struct *it;
	vma_interval_tree_foreach(it, &root, 0, 100)
		if (n < 6)
			seen[n++] = it;
	KASSERT_EQ(t, n, 6);
	KEXPECT_EQ(t, seen[2], &v[2]);
	KEXPECT_EQ(t, seen[3], &v[5]);
	int count = 0;
	check_subtree(t, root.rb_root.rb_node, &count);
	KEXPECT_EQ(t, count, 6);
	for (auto &x : v)
		vma_interval_tree_remove(&x, &root);
}

void anon_tree_keys_chains_by_their_area(ktest *t)
{
	struct vm_area_struct a = {}, b = {};
	struct anon_vma_chain ca = {}, cb = {};
	struct rb_root_cached root = RB_ROOT_CACHED;

	set_range(&a, 0x100, 16);
	set_range(&b, 0x200, 16);
	ca.vma = &a;
	cb.vma = &b;
	anon_vma_interval_tree_insert(&ca, &root);
	anon_vma_interval_tree_insert(&cb, &root);
	KEXPECT_EQ(t, anon_vma_interval_tree_iter_first(&root, 0x10f, 0x10f), &ca);
	KEXPECT_EQ(t, anon_vma_interval_tree_iter_first(&root, 0x110, 0x1ff), nullptr);
	struct anon_vma_chain *avc = anon_vma_interval_tree_iter_first(&root, 0, 0x300);
	KEXPECT_EQ(t, avc, &ca);
	KEXPECT_EQ(t, anon_vma_interval_tree_iter_next(avc, 0, 0x300), &cb);
	KEXPECT_EQ(t, ca.rb_subtree_last > cb.rb_subtree_last ? ca.rb_subtree_last : cb.rb_subtree_last,
		   0x20fu);
	anon_vma_interval_tree_remove(&ca, &root);
	anon_vma_interval_tree_remove(&cb, &root);
	KEXPECT_EQ(t, root.rb_root.rb_node, nullptr);
}

const ktest_case cases[] = {
	KTEST_CASE(random_queries_match_brute_force),
	KTEST_CASE(query_edges_of_an_area),
	KTEST_CASE(insert_after_places_the_copy_next_to_its_original),
	KTEST_CASE(anon_tree_keys_chains_by_their_area),
	{},
};

} // namespace

KTEST_SUITE(interval_tree, KTEST_LATE, cases);
