/* Maple tree: root and range stores, splits and rebalancing with a structural
 * check after every step (pivots, parent words, leaf depth, gaps), gap search
 * and range allocation against a brute-force search, iteration both ways,
 * the spare-node stack, destruction, and seeded random store/erase/insert
 * sequences compared with an array model after every step, in plain,
 * allocation-range and RCU trees. */
#include <vorix/ktest.h>
#include <vorix/rcupdate.h>
#include <vorix/printk.h>

#include "../maple_tree_internal.h"

namespace {

/* Freed nodes go back after a grace period: wait for it before counting. */
unsigned long live_nodes_after_gp()
{
	rcu_barrier();
	return mt_nr_live_nodes();
}

using rng = ktest_rng;

void *val(unsigned long v) { return xa_mk_value(v); }

/* ---- structural check ---- */

struct checker {
	ktest *t;
	struct maple_tree *mt;
	unsigned int height;
	bool ok;
	unsigned long nodes;
	bool allow_thin; /* a bulk load may leave nodes below the minimum fill */

	void fail(const char *what, const void *node, unsigned long a, unsigned long b)
	{
		if (ok)
			ktest_fail(t, __FILE__, __LINE__, "tree check: %s at node %p (%lu, %lu)", what, node, a, b);
		ok = false;
	}

	/* Returns the largest empty range below the node. */
	unsigned long node(struct maple_enode *enode, unsigned long min, unsigned long max,
			   unsigned int depth, struct maple_node *parent, unsigned int slot)
	{
		struct maple_node *n = mte_to_node(enode);
		enum maple_type type = mte_node_type(enode);
		unsigned long *pivots, *gaps, max_gap = 0;
		void __rcu **slots;
		unsigned char end;
		bool prev_null = false;

		nodes++;
		if (((unsigned long)enode & 0x83) != 0 || !((unsigned long)enode & 4))
			fail("bad node encoding", enode, 0, 0);
		if (ma_dead_node(n))
			fail("dead node in tree", n, min, max);
		if (depth == 1) {
			if ((unsigned long)n->parent != ((unsigned long)mt | 1))
				fail("root parent word", n, (unsigned long)n->parent, 0);
		} else if ((unsigned long)n->parent != ((unsigned long)parent | (slot << 3) | 6)) {
			fail("parent word", n, (unsigned long)n->parent, slot);
		}
		if (ma_is_leaf(type)) {
			if (type != maple_leaf_64 || depth != height)
				fail("leaf type or depth", n, type, depth);
		} else if (type != (mt_is_alloc(mt) ? maple_arange_64 : maple_range_64) || depth >= height) {
			fail("internal type or depth", n, type, depth);
			return 0;
		}
		if (!ok)
			return 0;

		pivots = ma_pivots(n, type);
		slots = ma_slots(n, type);
		gaps = ma_gaps(n, type);
		end = ma_data_end(n, type, pivots, max);
		if (depth > 1 && end < mt_min_slots[type] && !allow_thin)
			fail("node below the minimum fill", n, end, depth);
		if (end < mt_pivots[type] && pivots[end] != max)
			fail("last pivot is not the node's max", n, pivots[end], max);
		for (unsigned int i = 0; i <= end && ok; i++) {
			unsigned long lo = i ? pivots[i - 1] + 1 : min;
			unsigned long hi = i < end ? pivots[i] : max;
			void *entry = slots[i];

			if (hi < lo || hi > max || (i && pivots[i - 1] == ULONG_MAX))
				fail("pivots not increasing", n, lo, hi);
			if (ma_is_leaf(type)) {
				if (!entry) {
					if (prev_null)
						fail("two adjacent empty slots", n, lo, hi);
					if (hi - (lo - 1) > max_gap)
						max_gap = hi - (lo - 1);
				}
				prev_null = !entry;
				continue;
			}
			if (!entry) {
				fail("empty child slot", n, i, 0);
				break;
			}
			unsigned long g = node((struct maple_enode *)entry, lo, hi, depth + 1, n, i);
			if (gaps && gaps[i] != g)
				fail("recorded gap differs", n, gaps[i], g);
			if (g > max_gap)
				max_gap = g;
		}
		if (ok && gaps && gaps[ma_meta_gap(n)] != max_gap)
			fail("metadata gap offset", n, ma_meta_gap(n), max_gap);
		return max_gap;
	}
};

bool mt_check(ktest *t, struct maple_tree *mt, bool allow_thin = false)
{
	checker c{t, mt, mt_height(mt), true, 0, allow_thin};
	void *root = mt->ma_root;

	if (!xa_is_node(root)) {
		if (mt_height(mt) != 0)
			c.fail("height without a node root", root, mt_height(mt), 0);
		return c.ok;
	}
	c.node(mte_safe_root(root), 0, ULONG_MAX, 1, nullptr, 0);
	return c.ok;
}

/* ---- model ---- */

constexpr unsigned long N = 1000;

struct model {
	void *v[N];
	void *tail; /* every index from N on */

	void *get(unsigned long i) const { return i < N ? v[i] : tail; }
	void set(unsigned long a, unsigned long b, void *e)
	{
		for (unsigned long i = a; i <= b && i < N; i++)
			v[i] = e;
		if (b >= N)
			tail = e;
	}
	bool empty(unsigned long a, unsigned long b) const
	{
		for (unsigned long i = a; i <= b; i++) {
			if (get(i))
				return false;
			if (i >= N)
				return true;
		}
		return true;
	}
	/* The maximal run of one value around i (values are unique per store). */
	void run(unsigned long i, unsigned long *a, unsigned long *b) const
	{
		void *e = get(i);

		*a = i;
		while (*a > 0 && get(*a - 1) == e)
			(*a)--;
		if (i >= N && e == tail) {
			*b = ULONG_MAX;
			return;
		}
		*b = i;
		while (*b < N && get(*b + 1) == e)
			(*b)++;
		if (*b == N)
			*b = ULONG_MAX;
	}
};

constinit model g_model{};

struct range_rec {
	unsigned long index, last;
	void *entry;
};
constinit range_rec g_ranges[2 * N + 8]{};

/* Compare the whole tree with the model: forward over every range, backward
 * over the same ranges, and point lookups. */
bool compare_model(ktest *t, struct maple_tree *mt, const model &m)
{
	MA_STATE(mas, mt, 0, 0);
	unsigned int n = 0;
	void *entry;

	rcu_read_lock();
	entry = mas_walk(&mas);
	for (;;) {
		if (n && mas.index != g_ranges[n - 1].last + 1) {
			ktest_fail(t, __FILE__, __LINE__, "range %lu-%lu does not follow %lu", mas.index, mas.last,
				   g_ranges[n - 1].last);
			goto bad;
		}
		if (n && !entry && !g_ranges[n - 1].entry) {
			ktest_fail(t, __FILE__, __LINE__, "adjacent empty ranges at %lu", mas.index);
			goto bad;
		}
		g_ranges[n++] = {mas.index, mas.last, entry};
		for (unsigned long i = mas.index;; i++) {
			if (m.get(i) != entry) {
				ktest_fail(t, __FILE__, __LINE__, "index %lu holds %p, model %p", i, entry, m.get(i));
				goto bad;
			}
			if (i == mas.last || i >= N)
				break;
		}
		if (mas.last == ULONG_MAX || n >= ARRAY_SIZE(g_ranges))
			break;
		entry = mas_next_range(&mas, ULONG_MAX);
	}

	/* The same ranges backwards. */
	mas_set(&mas, ULONG_MAX);
	entry = mas_walk(&mas);
	for (unsigned int i = n; i-- > 0;) {
		if (mas.index != g_ranges[i].index || mas.last != g_ranges[i].last || entry != g_ranges[i].entry) {
			ktest_fail(t, __FILE__, __LINE__, "backward range %lu-%lu %p, forward %lu-%lu %p", mas.index,
				   mas.last, entry, g_ranges[i].index, g_ranges[i].last, g_ranges[i].entry);
			goto bad;
		}
		if (i)
			entry = mas_prev_range(&mas, 0);
	}
	rcu_read_unlock();
	return true;
bad:
	rcu_read_unlock();
	return false;
}

/* ---- node layout and encodings ---- */

void node_layout_and_encodings(ktest *t)
{
	static __aligned(256) struct maple_node n;
	unsigned long *piv = n.mr64.pivot;

	memset(&n, 0, sizeof(n));
	struct maple_enode *e = mt_mk_node(&n, maple_arange_64);
	KEXPECT_EQ(t, (unsigned long)e, (unsigned long)&n | (3 << 3) | 4);
	KEXPECT_EQ(t, mte_to_node(e), &n);
	KEXPECT_EQ(t, mte_node_type(e), maple_arange_64);
	KEXPECT_FALSE(t, mte_is_leaf(e));
	KEXPECT_TRUE(t, mte_is_leaf(mt_mk_node(&n, maple_leaf_64)));

	/* Last used offset of a range node. */
	ma_set_meta(&n, maple_leaf_64, 0, 7);
	KEXPECT_EQ(t, ma_data_end(&n, maple_leaf_64, piv, 1000), 7);
	piv[30] = 1000;
	KEXPECT_EQ(t, ma_data_end(&n, maple_leaf_64, piv, 1000), 30);
	piv[30] = 999;
	KEXPECT_EQ(t, ma_data_end(&n, maple_leaf_64, piv, 1000), 31);

	/* Parent words. */
	static __aligned(256) struct maple_node child;
	DEFINE_MTREE(tree);
	MA_STATE(mas, &tree, 0, 0);
	tree.ma_flags = MT_FLAGS_ALLOC_RANGE;
	mas_set_parent(&mas, mt_mk_node(&child, maple_leaf_64), e, 17);
	KEXPECT_EQ(t, (unsigned long)child.parent, (unsigned long)&n | (17 << 3) | 6);
	KEXPECT_EQ(t, mte_parent_slot(mt_mk_node(&child, maple_leaf_64)), 17u);
	KEXPECT_EQ(t, mas_parent_type(&mas, mt_mk_node(&child, maple_leaf_64)), maple_arange_64);
	tree.ma_flags = 0;
	KEXPECT_EQ(t, mas_parent_type(&mas, mt_mk_node(&child, maple_leaf_64)), maple_range_64);
	mte_set_node_dead(mt_mk_node(&child, maple_leaf_64));
	KEXPECT_TRUE(t, ma_dead_node(&child));

	/* State values and the error encoding. */
	mas.node = MA_ERROR(-ENOMEM);
	KEXPECT_EQ(t, (unsigned long)mas.node, 0xFFFFFFD2UL);
	KEXPECT_TRUE(t, mas_is_err(&mas));
	KEXPECT_FALSE(t, mas_is_active(&mas));
	KEXPECT_EQ(t, xa_err(mas.node), -ENOMEM);
	static const unsigned long states[] = {1, 5, 9, 17, 33, 65};
	for (unsigned long s : states) {
		mas.node = (struct maple_enode *)s;
		KEXPECT_FALSE(t, mas_is_err(&mas));
		KEXPECT_FALSE(t, mas_is_active(&mas));
	}
}

/* ---- spare-node stack ---- */

void spare_node_stack(ktest *t)
{
	unsigned long live = live_nodes_after_gp();
	DEFINE_MTREE(tree);
	MA_STATE(mas, &tree, 0, 0);
	struct maple_node *n;

	/* One node held: popping empties the stack, or leaves the request + 1. */
	mas_node_count_gfp(&mas, 1, GFP_KERNEL);
	KASSERT_EQ(t, mas_allocated(&mas), 1ul);
	n = mas_pop_node(&mas);
	KEXPECT_TRUE(t, n && IS_ALIGNED((unsigned long)n, 256));
	KEXPECT_EQ(t, mas.alloc, nullptr);
	mas_push_node(&mas, n);
	mas_set_alloc_req(&mas, 3);
	n = mas_pop_node(&mas);
	KEXPECT_EQ(t, (unsigned long)mas.alloc, (4ul << 1) | 1);
	KEXPECT_EQ(t, mas_alloc_req(&mas), 4ul);
	mt_free_one(n);
	mas_set_alloc_req(&mas, 0);

	/* 62 nodes fill one head element; a push then makes a new head. */
	mas_node_count_gfp(&mas, 62, GFP_KERNEL);
	KASSERT_EQ(t, mas_allocated(&mas), 62ul);
	struct maple_alloc *old_head = mas.alloc;
	KEXPECT_EQ(t, old_head->node_count, MAPLE_ALLOC_SLOTS);
	n = mt_alloc_one(GFP_KERNEL);
	KASSERT_TRUE(t, n != nullptr);
	mas_push_node(&mas, n);
	KEXPECT_EQ(t, (void *)mas.alloc, (void *)n);
	KEXPECT_EQ(t, mas.alloc->slot[0], old_head);
	KEXPECT_EQ(t, mas_allocated(&mas), 63ul);

	/* Every node pops out once, zeroed and aligned. */
	static struct maple_node *seen[63];
	bool distinct = true, zeroed = true;
	for (int i = 0; i < 63; i++) {
		seen[i] = mas_pop_node(&mas);
		KASSERT_TRUE(t, seen[i] != nullptr);
		for (int j = 0; j < i; j++)
			distinct &= seen[j] != seen[i];
		for (unsigned int w = 0; w < sizeof(struct maple_node) / sizeof(long); w++)
			zeroed &= ((unsigned long *)seen[i])[w] == 0;
	}
	KEXPECT_TRUE(t, distinct);
	KEXPECT_TRUE(t, zeroed);
	KEXPECT_EQ(t, mas_allocated(&mas), 0ul);
	for (int i = 0; i < 63; i++)
		mas_push_node(&mas, seen[i]);
	KEXPECT_EQ(t, mas_allocated(&mas), 63ul);
	mas_destroy(&mas);
	KEXPECT_EQ(t, mas.alloc, nullptr);
	KEXPECT_EQ(t, live_nodes_after_gp(), live);
}

/* ---- root stores and small trees ---- */

void root_stores(ktest *t)
{
	DEFINE_MTREE(tree);
	void *e = val(1), *f = val(2);

	/* [0, 0] into an empty tree sits in the root word. */
	KEXPECT_EQ(t, mtree_store_range(&tree, 0, 0, e, GFP_KERNEL), 0);
	KEXPECT_EQ(t, tree.ma_root, e);
	KEXPECT_EQ(t, mtree_load(&tree, 0), e);
	KEXPECT_EQ(t, mtree_load(&tree, 1), nullptr);
	/* NULL over [3, 7] changes nothing; NULL at [0, 0] empties. */
	KEXPECT_EQ(t, mtree_store_range(&tree, 3, 7, nullptr, GFP_KERNEL), 0);
	KEXPECT_EQ(t, tree.ma_root, e);
	KEXPECT_EQ(t, mtree_store_range(&tree, 0, 0, nullptr, GFP_KERNEL), 0);
	KEXPECT_EQ(t, tree.ma_root, nullptr);

	/* [5, 5] builds a leaf of three ranges. */
	KEXPECT_EQ(t, mtree_store_range(&tree, 5, 5, e, GFP_KERNEL), 0);
	KEXPECT_TRUE(t, xa_is_node(tree.ma_root));
	KEXPECT_EQ(t, mt_height(&tree), 1u);
	{
		MA_STATE(mas, &tree, 0, 0);
		static const range_rec want[] = {{0, 4, nullptr}, {5, 5, e}, {6, ULONG_MAX, nullptr}};
		void *got = mas_walk(&mas);
		for (const range_rec &w : want) {
			KEXPECT_EQ(t, mas.index, w.index);
			KEXPECT_EQ(t, mas.last, w.last);
			KEXPECT_EQ(t, got, w.entry);
			got = mas_next_range(&mas, ULONG_MAX);
		}
	}
	mt_check(t, &tree);
	/* Over the whole space: one leaf slot; NULL over it empties and drops the height. */
	KEXPECT_EQ(t, mtree_store_range(&tree, 0, ULONG_MAX, f, GFP_KERNEL), 0);
	KEXPECT_EQ(t, mtree_load(&tree, 12345), f);
	mt_check(t, &tree);
	KEXPECT_EQ(t, mtree_store_range(&tree, 0, ULONG_MAX, nullptr, GFP_KERNEL), 0);
	KEXPECT_EQ(t, tree.ma_root, nullptr);
	KEXPECT_EQ(t, mt_height(&tree), 0u);

	/* An entry with low bits 2 never goes into the root word. */
	void *zero = (void *)0x406UL;
	KEXPECT_EQ(t, mtree_store_range(&tree, 0, 0, zero, GFP_KERNEL), 0);
	KEXPECT_TRUE(t, xa_is_node(tree.ma_root));
	KEXPECT_EQ(t, mtree_load(&tree, 0), nullptr); /* reads as NULL */
	{
		MA_STATE(mas, &tree, 0, 0);
		KEXPECT_EQ(t, mas_find(&mas, ULONG_MAX), zero);
	}
	mtree_destroy(&tree);

	/* Reserved entries and reversed ranges are refused. */
	KEXPECT_EQ(t, mtree_store_range(&tree, 0, 0, (void *)0x402UL, GFP_KERNEL), -EINVAL);
	KEXPECT_EQ(t, mtree_store_range(&tree, 9, 8, e, GFP_KERNEL), -EINVAL);
	KEXPECT_EQ(t, mtree_insert_range(&tree, 9, 8, e, GFP_KERNEL), -EINVAL);
	KEXPECT_EQ(t, tree.ma_root, nullptr);
}

/* A table of stores over existing ranges and the ranges that must result. */
void range_stores_overwrite_and_split(ktest *t)
{
	struct op {
		unsigned long a, b, v; /* v 0 stores NULL */
	};
	struct step {
		op o;
		range_rec want[6];
	};
	/* Setup: [10,19]=1, [30,39]=2. */
	static const step steps[] = {
		/* inside a range: it splits in three */
		{{12, 14, 3}, {{10, 11, val(1)}, {12, 14, val(3)}, {15, 19, val(1)}, {20, 29, nullptr}}},
		/* partial overlap of two ranges and the gap between */
		{{17, 33, 4}, {{15, 16, val(1)}, {17, 33, val(4)}, {34, 39, val(2)}, {40, ULONG_MAX, nullptr}}},
		/* exact overwrite */
		{{17, 33, 5}, {{15, 16, val(1)}, {17, 33, val(5)}, {34, 39, val(2)}}},
		/* NULL takes in the empty neighbours */
		{{34, 39, 0}, {{17, 33, val(5)}, {34, ULONG_MAX, nullptr}}},
		{{10, 16, 0}, {{0, 16, nullptr}, {17, 33, val(5)}, {34, ULONG_MAX, nullptr}}},
	};
	DEFINE_MTREE(tree);
	KEXPECT_EQ(t, mtree_store_range(&tree, 10, 19, val(1), GFP_KERNEL), 0);
	KEXPECT_EQ(t, mtree_store_range(&tree, 30, 39, val(2), GFP_KERNEL), 0);
	for (const step &s : steps) {
		KEXPECT_EQ(t, mtree_store_range(&tree, s.o.a, s.o.b, s.o.v ? val(s.o.v) : nullptr, GFP_KERNEL), 0);
		for (const range_rec &w : s.want) {
			if (!w.index && !w.last)
				break;
			MA_STATE(mas, &tree, w.index, w.index);
			void *got = mas_walk(&mas);
			KEXPECT_EQ(t, got, w.entry);
			KEXPECT_EQ(t, mas.index, w.index);
			KEXPECT_EQ(t, mas.last, w.last);
		}
		KASSERT_TRUE(t, mt_check(t, &tree));
	}

	/* Insert only fills empty ranges. */
	KEXPECT_EQ(t, mtree_insert(&tree, 20, val(6), GFP_KERNEL), -EEXIST);
	KEXPECT_EQ(t, mtree_insert_range(&tree, 0, 17, val(6), GFP_KERNEL), -EEXIST);
	KEXPECT_EQ(t, mtree_insert_range(&tree, 0, 16, val(6), GFP_KERNEL), 0);
	KEXPECT_EQ(t, mtree_load(&tree, 16), val(6));

	/* Erase takes the whole range holding the index. */
	KEXPECT_EQ(t, mtree_store_range(&tree, 100, 199, val(7), GFP_KERNEL), 0);
	KEXPECT_EQ(t, mtree_erase(&tree, 150), val(7));
	KEXPECT_EQ(t, mtree_load(&tree, 100), nullptr);
	KEXPECT_EQ(t, mtree_load(&tree, 199), nullptr);
	KEXPECT_EQ(t, mtree_erase(&tree, 150), nullptr);

	/* An exact overwrite needs no spare nodes. */
	{
		MA_STATE(mas, &tree, 17, 33);
		mtree_lock(&tree);
		KEXPECT_EQ(t, mas_preallocate(&mas, val(8), GFP_KERNEL), 0);
		KEXPECT_EQ(t, mas_allocated(&mas), 0ul);
		mas_store_prealloc(&mas, val(8));
		mtree_unlock(&tree);
		KEXPECT_EQ(t, mtree_load(&tree, 20), val(8));
	}
	/* A store that needs a node gets it from the preallocation. */
	{
		MA_STATE(mas, &tree, 500, 510);
		mtree_lock(&tree);
		KEXPECT_EQ(t, mas_preallocate(&mas, val(9), GFP_KERNEL), 0);
		KEXPECT_GE(t, mas_allocated(&mas), 1ul);
		mas_store_prealloc(&mas, val(9));
		KEXPECT_EQ(t, mas_allocated(&mas), 0ul);
		mtree_unlock(&tree);
		KEXPECT_EQ(t, mtree_load(&tree, 505), val(9));
	}
	mt_check(t, &tree);
	mtree_destroy(&tree);
}

/* ---- splits and rebalancing ---- */

void splits_and_rebalancing(ktest *t)
{
	static const unsigned int flag_sets[] = {0, MT_FLAGS_ALLOC_RANGE, MT_FLAGS_USE_RCU,
						 MT_FLAGS_ALLOC_RANGE | MT_FLAGS_USE_RCU};
	constexpr unsigned long COUNT = 1400;
	unsigned long live = live_nodes_after_gp();

	for (unsigned int flags : flag_sets) {
		struct maple_tree tree;
		unsigned int max_height = 0;
		rng r{0x1234567u + flags};

		mt_init_flags(&tree, flags);
		/* Ascending inserts with holes: leaves split, the root splits. */
		for (unsigned long i = 0; i < COUNT; i++) {
			KASSERT_EQ(t, mtree_insert_range(&tree, i * 10, i * 10 + 4, val(i), GFP_KERNEL), 0);
			if (mt_height(&tree) > max_height)
				max_height = mt_height(&tree);
			if (i % 7 == 0 || i < 80)
				KASSERT_TRUE(t, mt_check(t, &tree));
		}
		KEXPECT_GE(t, max_height, 3u);
		KASSERT_TRUE(t, mt_check(t, &tree));
		for (unsigned long i = 0; i < COUNT; i++)
			KASSERT_EQ(t, mtree_load(&tree, i * 10 + 2), val(i));

		/* Erasing in random order merges nodes and lowers the tree. */
		static unsigned short order[COUNT];
		for (unsigned long i = 0; i < COUNT; i++)
			order[i] = i;
		for (unsigned long i = COUNT - 1; i > 0; i--) {
			unsigned long j = r.below(i + 1);
			unsigned short tmp = order[i];
			order[i] = order[j];
			order[j] = tmp;
		}
		for (unsigned long i = 0; i < COUNT; i++) {
			unsigned long k = order[i];
			KASSERT_EQ(t, mtree_erase(&tree, k * 10 + 1), val(k));
			if (i % 5 == 0 || COUNT - i < 100)
				KASSERT_TRUE(t, mt_check(t, &tree));
			if (i == COUNT / 2)
				KEXPECT_LT(t, mtree_load(&tree, order[i + 1] * 10), val(COUNT)); /* still there */
		}
		KEXPECT_EQ(t, tree.ma_root, nullptr);
		KEXPECT_EQ(t, mt_height(&tree), 0u);
		mtree_destroy(&tree);
		KEXPECT_EQ(t, live_nodes_after_gp(), live);
	}
}

/* A full leaf whose left neighbour has room pushes entries into it: the
 * parent is rewritten with a new boundary but keeps its number of slots. */
void overflow_pushes_into_a_sibling(ktest *t)
{
	DEFINE_MTREE(tree);
	MA_STATE(mas, &tree, 10000, 10000);
	struct maple_node *root;
	unsigned char root_end, leaf_end = 0;
	unsigned long x = 0, lmin, lmax;

	for (unsigned long i = 0; i < 200; i++)
		KASSERT_EQ(t, mtree_store_range(&tree, i * 100, i * 100 + 9, val(i), GFP_KERNEL), 0);
	KASSERT_EQ(t, mt_height(&tree), 2u);
	root = mte_to_node(mte_safe_root(tree.ma_root));
	root_end = ma_data_end(root, maple_range_64, root->mr64.pivot, ULONG_MAX);

	/* Ascending stores pack the leaves: make room in the left neighbour of
	 * the leaf holding 10000, then fill that leaf through its empty ranges. */
	mas_walk(&mas);
	lmin = mas.min;
	lmax = mas.max;
	mas_set(&mas, lmin - 1);
	mas_walk(&mas);
	for (unsigned long i = mas.min / 100 + 1, n = 0; n < 6; i++, n++)
		KASSERT_EQ(t, mtree_erase(&tree, i * 100), val(i));
	KASSERT_TRUE(t, mt_check(t, &tree));
	root_end = ma_data_end(root, maple_range_64, root->mr64.pivot, ULONG_MAX);
	for (x = lmin - lmin % 100 + 120; x < lmax; x += 30) {
		if (x % 100 < 20)
			continue;
		mas_set(&mas, x);
		mas_walk(&mas);
		leaf_end = mas_data_end(&mas);
		if (leaf_end >= MAPLE_RANGE64_SLOTS - 2)
			break;
		KASSERT_EQ(t, mtree_insert(&tree, x, val(1000 + x), GFP_KERNEL), 0);
	}
	KASSERT_TRUE(t, leaf_end >= MAPLE_RANGE64_SLOTS - 2);
	KASSERT_EQ(t, ma_data_end(root, maple_range_64, root->mr64.pivot, ULONG_MAX), root_end);

	/* One more entry does not fit the leaf. */
	KASSERT_EQ(t, mtree_insert(&tree, x, val(1000 + x), GFP_KERNEL), 0);
	KASSERT_TRUE(t, mt_check(t, &tree));
	root = mte_to_node(mte_safe_root(tree.ma_root));
	KEXPECT_EQ(t, ma_data_end(root, maple_range_64, root->mr64.pivot, ULONG_MAX), root_end);
	KEXPECT_EQ(t, mt_height(&tree), 2u);
	for (unsigned long y = lmin - lmin % 100 + 120; y <= x; y += 30)
		if (y % 100 >= 20)
			KEXPECT_EQ(t, mtree_load(&tree, y), val(1000 + y));
	KEXPECT_EQ(t, mtree_load(&tree, 10005), val(100));
	mtree_destroy(&tree);
}

/* Overwriting many leaves at once: spanning stores of entries and of NULL. */
void spanning_stores(ktest *t)
{
	static const unsigned int flag_sets[] = {0, MT_FLAGS_ALLOC_RANGE | MT_FLAGS_USE_RCU};
	unsigned long live = live_nodes_after_gp();

	for (unsigned int flags : flag_sets) {
		struct maple_tree tree;

		mt_init_flags(&tree, flags);
		for (unsigned long i = 0; i < 600; i++)
			KASSERT_EQ(t, mtree_store_range(&tree, i * 4, i * 4 + 1, val(i), GFP_KERNEL), 0);
		unsigned int h = mt_height(&tree);
		KEXPECT_GE(t, h, 2u);

		/* One entry over hundreds of ranges. */
		KASSERT_EQ(t, mtree_store_range(&tree, 101, 1998, val(9999), GFP_KERNEL), 0);
		KASSERT_TRUE(t, mt_check(t, &tree));
		KEXPECT_EQ(t, mtree_load(&tree, 100), val(25));
		KEXPECT_EQ(t, mtree_load(&tree, 101), val(9999));
		KEXPECT_EQ(t, mtree_load(&tree, 1998), val(9999));
		KEXPECT_EQ(t, mtree_load(&tree, 1999), nullptr);
		KEXPECT_EQ(t, mtree_load(&tree, 2000), val(500));

		/* NULL over several leaves next to empty ranges: one empty range. */
		KASSERT_EQ(t, mtree_store_range(&tree, 2000, 2201, nullptr, GFP_KERNEL), 0);
		KASSERT_TRUE(t, mt_check(t, &tree));
		{
			MA_STATE(mas, &tree, 2100, 2100);
			KEXPECT_EQ(t, mas_walk(&mas), nullptr);
			KEXPECT_EQ(t, mas.index, 1999ul);
			KEXPECT_EQ(t, mas.last, 2203ul);
		}
		/* A store to ULONG_MAX that spans. */
		KASSERT_EQ(t, mtree_store_range(&tree, 1500, ULONG_MAX, val(7777), GFP_KERNEL), 0);
		KASSERT_TRUE(t, mt_check(t, &tree));
		KEXPECT_EQ(t, mtree_load(&tree, ULONG_MAX), val(7777));
		KEXPECT_EQ(t, mtree_load(&tree, 1499), val(9999));
		/* NULL over almost everything collapses the tree. */
		KASSERT_EQ(t, mtree_store_range(&tree, 1, ULONG_MAX - 1, nullptr, GFP_KERNEL), 0);
		KASSERT_TRUE(t, mt_check(t, &tree));
		KEXPECT_EQ(t, mtree_load(&tree, 0), val(0));
		KEXPECT_EQ(t, mtree_load(&tree, ULONG_MAX), val(7777));
		KEXPECT_EQ(t, mt_height(&tree), 1u);
		mtree_destroy(&tree);
		KEXPECT_EQ(t, tree.ma_flags, 0u);
		KEXPECT_EQ(t, live_nodes_after_gp(), live);
	}
}

/* ---- iteration ---- */

void iteration_both_ways(ktest *t)
{
	DEFINE_MTREE(tree);
	void *entry;
	unsigned long n;

	for (unsigned long i = 1; i <= 300; i++)
		KASSERT_EQ(t, mtree_store_range(&tree, i * 100, i * 100 + 9, val(i), GFP_KERNEL), 0);

	/* Forward over all, with a pause in the middle. */
	{
		MA_STATE(mas, &tree, 0, 0);
		n = 0;
		mas_for_each(&mas, entry, ULONG_MAX) {
			n++;
			KEXPECT_EQ(t, entry, val(n));
			KEXPECT_EQ(t, mas.index, n * 100);
			KEXPECT_EQ(t, mas.last, n * 100 + 9);
			if (n == 150)
				mas_pause(&mas);
		}
		KEXPECT_EQ(t, n, 300ul);
		/* At the end, a further find returns NULL at once. */
		KEXPECT_EQ(t, mas_find(&mas, ULONG_MAX), nullptr);
	}
	/* Backward from the top, bounded below. */
	{
		MA_STATE(mas, &tree, ULONG_MAX, ULONG_MAX);
		n = 300;
		mas_for_each_rev(&mas, entry, 5000) {
			KEXPECT_EQ(t, entry, val(n));
			n--;
		}
		KEXPECT_EQ(t, n, 49ul);
	}
	/* mas_next / mas_prev step from range to range; limits set over/underflow. */
	{
		MA_STATE(mas, &tree, 1005, 1005);
		KEXPECT_EQ(t, mas_walk(&mas), val(10));
		KEXPECT_EQ(t, mas_next(&mas, ULONG_MAX), val(11));
		KEXPECT_EQ(t, mas_prev(&mas, 0), val(10));
		KEXPECT_EQ(t, mas_prev(&mas, 0), val(9));
		/* The empty range [810, 899] reaches below the limit. */
		KEXPECT_EQ(t, mas_prev(&mas, 850), nullptr);
		KEXPECT_TRUE(t, mas_is_underflow(&mas));
		KEXPECT_EQ(t, mas.index, 810ul);
		/* The next step walks again from there. */
		KEXPECT_EQ(t, mas_next(&mas, ULONG_MAX), val(9));
		mas_set(&mas, 29950);
		KEXPECT_EQ(t, mas_next(&mas, 29999), nullptr);
		mas_set(&mas, 29950);
		KEXPECT_EQ(t, mas_next(&mas, 30005), val(300));
		KEXPECT_EQ(t, mas_next(&mas, 30005), nullptr);
		KEXPECT_TRUE(t, mas_is_overflow(&mas));
	}
	/* Ranges including the empty ones. */
	{
		MA_STATE(mas, &tree, 100, 100);
		KEXPECT_EQ(t, mas_walk(&mas), val(1));
		KEXPECT_EQ(t, mas_next_range(&mas, ULONG_MAX), nullptr);
		KEXPECT_EQ(t, mas.index, 110ul);
		KEXPECT_EQ(t, mas.last, 199ul);
		KEXPECT_EQ(t, mas_next_range(&mas, ULONG_MAX), val(2));
		KEXPECT_EQ(t, mas_prev_range(&mas, 0), nullptr);
		KEXPECT_EQ(t, mas.index, 110ul);
	}
	/* mas_find with max at an empty range's index does not step. */
	{
		MA_STATE(mas, &tree, 150, 150);
		KEXPECT_EQ(t, mas_find(&mas, 150), nullptr);
	}
	/* mt_find and friends. */
	{
		unsigned long idx = 950, count = 0;
		KEXPECT_EQ(t, mt_find(&tree, &idx, 2000), val(10));
		KEXPECT_EQ(t, idx, 1010ul);
		idx = 3000;
		KEXPECT_EQ(t, mt_find(&tree, &idx, 2000), nullptr);
		KEXPECT_EQ(t, idx, 3000ul);
		idx = 0;
		mt_for_each(&tree, entry, idx, ULONG_MAX)
			count++;
		KEXPECT_EQ(t, count, 300ul);
		KEXPECT_EQ(t, mt_next(&tree, 1005, ULONG_MAX), val(11));
		KEXPECT_EQ(t, mt_prev(&tree, 1005, 0), val(9));
	}
	/* An entry to ULONG_MAX wraps mt_find's index to 0. */
	{
		unsigned long idx = 40000;
		KASSERT_EQ(t, mtree_store_range(&tree, 50000, ULONG_MAX, val(1000), GFP_KERNEL), 0);
		KEXPECT_EQ(t, mt_find(&tree, &idx, ULONG_MAX), val(1000));
		KEXPECT_EQ(t, idx, 0ul);
		KEXPECT_EQ(t, mt_find_after(&tree, &idx, ULONG_MAX), nullptr);
	}
	/* 0x406 is returned by cursors, skipped by mt_find. */
	{
		unsigned long idx = 40000;
		KASSERT_EQ(t, mtree_store_range(&tree, 45000, 45000, (void *)0x406UL, GFP_KERNEL), 0);
		KEXPECT_EQ(t, mt_find(&tree, &idx, ULONG_MAX), val(1000));
		MA_STATE(mas, &tree, 40000, 40000);
		KEXPECT_EQ(t, mas_find(&mas, ULONG_MAX), (void *)0x406UL);
	}
	mtree_destroy(&tree);

	/* Walks of an empty tree and of a single root entry. */
	{
		MA_STATE(mas, &tree, 5, 5);
		KEXPECT_EQ(t, mas_walk(&mas), nullptr);
		KEXPECT_EQ(t, mas.index, 0ul);
		KEXPECT_EQ(t, mas.last, ULONG_MAX);
		KASSERT_EQ(t, mtree_store(&tree, 0, val(3), GFP_KERNEL), 0);
		mas_set(&mas, 5);
		KEXPECT_EQ(t, mas_walk(&mas), nullptr);
		KEXPECT_TRUE(t, mas_is_none(&mas));
		KEXPECT_EQ(t, mas.index, 1ul);
		KEXPECT_EQ(t, mas.last, ULONG_MAX);
		KEXPECT_EQ(t, mas_prev(&mas, 0), val(3));
		mas_set(&mas, 0);
		KEXPECT_EQ(t, mas_find(&mas, ULONG_MAX), val(3));
		KEXPECT_EQ(t, mas_find(&mas, ULONG_MAX), nullptr);
		mtree_destroy(&tree);
	}
}

/* ---- gaps and allocation ---- */

void gap_search_examples(ktest *t)
{
	struct maple_tree tree;
	MA_STATE(mas, &tree, 0, 0);

	mt_init_flags(&tree, MT_FLAGS_ALLOC_RANGE);
	/* Empty tree, then a tree with only the root entry at 0. */
	KEXPECT_EQ(t, mas_empty_area(&mas, 0, 100, 4), 0);
	KEXPECT_EQ(t, mas.index, 0ul);
	KEXPECT_EQ(t, mas.last, 3ul);
	KASSERT_EQ(t, mtree_store(&tree, 0, val(1), GFP_KERNEL), 0);
	mas_reset(&mas);
	KEXPECT_EQ(t, mas_empty_area(&mas, 0, 100, 4), 0);
	KEXPECT_EQ(t, mas.index, 1ul);
	KEXPECT_EQ(t, mas.last, 4ul);
	mas_reset(&mas);
	KEXPECT_EQ(t, mas_empty_area(&mas, 0, 3, 4), -EBUSY);

	/* [0, 9] and [20, 29] taken. */
	KASSERT_EQ(t, mtree_store_range(&tree, 0, 9, val(1), GFP_KERNEL), 0);
	KASSERT_EQ(t, mtree_store_range(&tree, 20, 29, val(2), GFP_KERNEL), 0);
	struct gcase {
		bool rev;
		unsigned long min, max, size;
		int ret;
		unsigned long index, last;
	};
	static const gcase cases[] = {
		{false, 0, 100, 10, 0, 10, 19},
		{false, 0, 100, 11, 0, 30, 40},
		{true, 0, 100, 10, 0, 91, 100},
		{true, 0, 25, 10, 0, 10, 19},
		{true, 0, 25, 11, -EBUSY, 0, 0},
		{false, 0, 100, 0, -EINVAL, 0, 0},
		{false, 50, 40, 1, -EINVAL, 0, 0},
		{false, 0, 9, 11, -EINVAL, 0, 0},
		{true, 0, 9, 11, -EINVAL, 0, 0},
		{false, 0, 29, 11, -EBUSY, 0, 0},
		{false, 15, 100, 5, 0, 15, 19},
	};
	for (const gcase &c : cases) {
		mas_reset(&mas);
		int ret = c.rev ? mas_empty_area_rev(&mas, c.min, c.max, c.size)
				: mas_empty_area(&mas, c.min, c.max, c.size);
		KEXPECT_EQ(t, ret, c.ret);
		if (!c.ret && !ret) {
			KEXPECT_EQ(t, mas.index, c.index);
			KEXPECT_EQ(t, mas.last, c.last);
		}
	}

	/* Allocating entries: lowest fits until the space is exhausted. */
	unsigned long start = 0;
	KEXPECT_EQ(t, mtree_alloc_range(&tree, &start, val(3), 10, 0, 59, GFP_KERNEL), 0);
	KEXPECT_EQ(t, start, 10ul);
	KEXPECT_EQ(t, mtree_alloc_range(&tree, &start, val(4), 10, 0, 59, GFP_KERNEL), 0);
	KEXPECT_EQ(t, start, 30ul);
	KEXPECT_EQ(t, mtree_alloc_rrange(&tree, &start, val(5), 10, 0, 59, GFP_KERNEL), 0);
	KEXPECT_EQ(t, start, 50ul);
	KEXPECT_EQ(t, mtree_alloc_range(&tree, &start, val(6), 10, 0, 59, GFP_KERNEL), 0);
	KEXPECT_EQ(t, start, 40ul);
	KEXPECT_EQ(t, mtree_alloc_range(&tree, &start, val(7), 1, 0, 59, GFP_KERNEL), -EBUSY);
	KEXPECT_EQ(t, mtree_alloc_rrange(&tree, &start, val(7), 1, 0, 59, GFP_KERNEL), -EBUSY);
	KEXPECT_EQ(t, mtree_alloc_range(&tree, &start, (void *)0x402UL, 1, 0, 100, GFP_KERNEL), -EINVAL);
	mt_check(t, &tree);
	mtree_destroy(&tree);

	/* Only allocation-range trees allocate. */
	DEFINE_MTREE(plain);
	KEXPECT_EQ(t, mtree_alloc_range(&plain, &start, val(1), 1, 0, 10, GFP_KERNEL), -EINVAL);
}

unsigned long brute_lowest(const model &m, unsigned long min, unsigned long max, unsigned long size)
{
	for (unsigned long s = min; s + size - 1 <= max && s + size - 1 >= s; s++)
		if (m.empty(s, s + size - 1))
			return s;
	return ULONG_MAX;
}

unsigned long brute_highest(const model &m, unsigned long min, unsigned long max, unsigned long size)
{
	for (unsigned long e = max; e >= min + size - 1; e--) {
		if (m.empty(e - size + 1, e))
			return e - size + 1;
		if (!e)
			break;
	}
	return ULONG_MAX;
}

/* Random stores into an allocation-range tree; every search agrees with a
 * brute-force search of the model, gaps stay right, and allocations
 * (with the caller aligning the start) land where the model says. */
void gap_search_matches_model(ktest *t)
{
	struct maple_tree tree;
	model &m = g_model;
	rng r{0xC0FFEEu};
	unsigned long live = live_nodes_after_gp();

	mt_init_flags(&tree, MT_FLAGS_ALLOC_RANGE);
	memset(&m, 0, sizeof(m));
	for (unsigned long i = 0; i < 400; i++) {
		unsigned long a = r.below(N), b = a + r.below(6);
		void *e = r.below(4) ? val(i + 1) : nullptr;
		if (b >= N)
			b = N - 1;
		KASSERT_EQ(t, mtree_store_range(&tree, a, b, e, GFP_KERNEL), 0);
		m.set(a, b, e);
	}
	KASSERT_TRUE(t, mt_check(t, &tree));
	KASSERT_TRUE(t, compare_model(t, &tree, m));

	for (int q = 0; q < 300; q++) {
		unsigned long min = r.below(N), max = min + r.below(N), size = 1 + r.below(12);
		MA_STATE(mas, &tree, 0, 0);
		unsigned long want;
		int ret;

		if (max - min < size - 1)
			continue;
		mtree_lock(&tree);
		want = brute_lowest(m, min, max, size);
		ret = mas_empty_area(&mas, min, max, size);
		if (want == ULONG_MAX) {
			KEXPECT_EQ(t, ret, -EBUSY);
		} else {
			KEXPECT_EQ(t, ret, 0);
			KEXPECT_EQ(t, mas.index, want);
			KEXPECT_EQ(t, mas.last, want + size - 1);
		}
		mas_reset(&mas);
		want = brute_highest(m, min, max, size);
		ret = mas_empty_area_rev(&mas, min, max, size);
		if (want == ULONG_MAX) {
			KEXPECT_EQ(t, ret, -EBUSY);
		} else {
			KEXPECT_EQ(t, ret, 0);
			KEXPECT_EQ(t, mas.index, want);
			KEXPECT_EQ(t, mas.last, want + size - 1);
		}
		mtree_unlock(&tree);
		if (t->failed)
			break;
	}

	/* Aligned allocations: the caller searches size + align - 1 and rounds
	 * the start up, so the window found must be the lowest of that size. */
	for (int q = 0; q < 60 && !t->failed; q++) {
		unsigned long align = 1ul << r.below(4), size = 1 + r.below(5), start;
		unsigned long want = brute_lowest(m, 0, N - 1, size + align - 1);
		MA_STATE(mas, &tree, 0, 0);

		mtree_lock(&tree);
		int ret = mas_empty_area(&mas, 0, N - 1, size + align - 1);
		mtree_unlock(&tree);
		KASSERT_EQ(t, ret, want == ULONG_MAX ? -EBUSY : 0);
		if (ret)
			continue;
		KASSERT_EQ(t, mas.index, want);
		start = ALIGN(mas.index, align);
		KASSERT_TRUE(t, m.empty(start, start + size - 1));
		KASSERT_EQ(t, mtree_insert_range(&tree, start, start + size - 1, val(5000 + q), GFP_KERNEL), 0);
		m.set(start, start + size - 1, val(5000 + q));
		KASSERT_TRUE(t, mt_check(t, &tree));
	}

	/* Fill the rest of [0, N) with single allocations, then it is exhausted. */
	for (unsigned long i = 0;; i++) {
		unsigned long start;
		int ret = mtree_alloc_range(&tree, &start, val(9000 + i), 1, 0, N - 1, GFP_KERNEL);
		if (ret) {
			KEXPECT_EQ(t, ret, -EBUSY);
			KEXPECT_TRUE(t, !brute_lowest(m, 0, N - 1, 1) || brute_lowest(m, 0, N - 1, 1) == ULONG_MAX);
			break;
		}
		KASSERT_EQ(t, start, brute_lowest(m, 0, N - 1, 1));
		m.set(start, start, val(9000 + i));
		if (i % 16 == 0)
			KASSERT_TRUE(t, mt_check(t, &tree));
	}
	KASSERT_TRUE(t, mt_check(t, &tree));
	KASSERT_TRUE(t, compare_model(t, &tree, m));
	mtree_destroy(&tree);
	KEXPECT_EQ(t, live_nodes_after_gp(), live);
}

/* ---- bulk load ---- */

void bulk_load_and_rebalance_on_destroy(ktest *t)
{
	static const unsigned long counts[] = {40, 45, 500, 1003};
	unsigned long live = live_nodes_after_gp();

	for (unsigned long count : counts) {
		struct maple_tree tree;
		MA_STATE(mas, &tree, 0, 0);

		mt_init_flags(&tree, MT_FLAGS_ALLOC_RANGE);
		{
			/* A failed assertion returns: the guard drops the lock. */
			spin_lock_guard g(&tree.ma_lock);
			KASSERT_EQ(t, mas_expected_entries(&mas, count), 0);
			for (unsigned long i = 0; i < count; i++) {
				mas_set_range(&mas, i * 3, i * 3 + 1);
				KASSERT_EQ(t, mas_store_gfp(&mas, val(i), GFP_KERNEL), 0);
			}
			mas_destroy(&mas);
		}
		KASSERT_TRUE(t, mt_check(t, &tree, true));
		/* The last leaf was topped up from its left neighbour. */
		{
			MA_STATE(last, &tree, count * 3, count * 3);
			mas_walk(&last);
			if (mt_height(&tree) > 1)
				KEXPECT_GE(t, mas_data_end(&last) + 1, mt_min_slots[maple_leaf_64] - 1);
		}
		for (unsigned long i = 0; i < count; i++)
			KASSERT_EQ(t, mtree_load(&tree, i * 3 + 1), val(i));
		KEXPECT_EQ(t, mtree_load(&tree, count * 3), nullptr);
		mtree_destroy(&tree);
		KEXPECT_EQ(t, live_nodes_after_gp(), live);
	}
}

/* ---- random sequences against the model ---- */

void random_ops(ktest *t, unsigned int flags, u32 seed, int steps)
{
	struct maple_tree tree;
	model &m = g_model;
	rng r{seed};
	unsigned long live = live_nodes_after_gp();
	unsigned long next_val = 1;

	mt_init_flags(&tree, flags);
	memset(&m, 0, sizeof(m));
	for (int step = 0; step < steps; step++) {
		unsigned int op = r.below(100);
		unsigned long a = r.below(N), b, len;
		void *e = val(next_val++);

		len = r.below(10) ? 1 + r.below(8) : 1 + r.below(300);
		b = a + len - 1;
		if (b >= N)
			b = N - 1;
		if (r.below(40) == 0)
			b = ULONG_MAX;

		if (op < 35) {
			KASSERT_EQ(t, mtree_store_range(&tree, a, b, e, GFP_KERNEL), 0);
			m.set(a, b, e);
		} else if (op < 55) {
			KASSERT_EQ(t, mtree_store_range(&tree, a, b, nullptr, GFP_KERNEL), 0);
			m.set(a, b, nullptr);
		} else if (op < 65) {
			unsigned long ra, rb;
			void *old = m.get(a);
			KASSERT_EQ(t, mtree_erase(&tree, a), old);
			if (old) {
				m.run(a, &ra, &rb);
				m.set(ra, rb, nullptr);
			}
		} else if (op < 75) {
			int want = m.empty(a, b) ? 0 : -EEXIST;
			KASSERT_EQ(t, mtree_insert_range(&tree, a, b, e, GFP_KERNEL), want);
			if (!want)
				m.set(a, b, e);
		} else if (op < 85) {
			/* A cursor store resumed from the leaf a walk found. */
			MA_STATE(mas, &tree, a, a);
			unsigned long ra, rb;
			void *ne = r.below(3) ? e : nullptr;
			{
				spin_lock_guard g(&tree.ma_lock);
				void *old = mas_walk(&mas);
				KASSERT_EQ(t, old, m.get(a));
				ra = mas.index + (mas.last - mas.index) / 3;
				rb = ra + (mas.last - ra) / 2;
				if (rb >= N) {
					/* The model keeps one value for all of [N, ULONG_MAX]. */
					rb = N - 1;
					if (ra > rb)
						ra = a;
				}
				mas.index = ra;
				mas.last = rb;
				KASSERT_EQ(t, mas_store_gfp(&mas, ne, GFP_KERNEL), 0);
			}
			m.set(ra, rb, ne);
		} else if (op < 92) {
			/* Preallocated store. */
			MA_STATE(mas, &tree, a, b);
			void *ne = r.below(4) ? e : nullptr;
			{
				spin_lock_guard g(&tree.ma_lock);
				KASSERT_EQ(t, mas_preallocate(&mas, ne, GFP_KERNEL), 0);
				mas_store_prealloc(&mas, ne);
			}
			m.set(a, b, ne);
		} else {
			/* Erase with a cursor positioned by an iteration. */
			MA_STATE(mas, &tree, a, a);
			spin_lock_guard g(&tree.ma_lock);
			void *found = mas_find(&mas, ULONG_MAX);
			if (found) {
				unsigned long fa = mas.index, fb = mas.last;
				KASSERT_EQ(t, mas_erase(&mas), found);
				m.set(fa, fb, nullptr);
			}
		}

		if (!mt_check(t, &tree) || !compare_model(t, &tree, m)) {
			printk("maple_tree: random sequence seed %#x flags %#x failed at step %d (op %u, %lu-%lu)\n",
			       seed, flags, step, op, a, b);
			return;
		}
	}
	mtree_destroy(&tree);
	KEXPECT_EQ(t, tree.ma_root, nullptr);
	KEXPECT_EQ(t, live_nodes_after_gp(), live);
}

void random_sequence_plain(ktest *t) { random_ops(t, 0, 0x5eed0001u, 1500); }
void random_sequence_alloc(ktest *t) { random_ops(t, MT_FLAGS_ALLOC_RANGE, 0x5eed0002u, 1500); }
void random_sequence_rcu(ktest *t) { random_ops(t, MT_FLAGS_USE_RCU, 0x5eed0003u, 1000); }
void random_sequence_alloc_rcu(ktest *t)
{
	random_ops(t, MT_FLAGS_ALLOC_RANGE | MT_FLAGS_USE_RCU, 0x5eed0004u, 1000);
}

/* ---- destruction ---- */

void destroy_frees_every_node(ktest *t)
{
	static const unsigned int flag_sets[] = {0, MT_FLAGS_USE_RCU | MT_FLAGS_ALLOC_RANGE};
	unsigned long live = live_nodes_after_gp();

	for (unsigned int flags : flag_sets) {
		struct maple_tree tree;

		mt_init_flags(&tree, flags);
		for (unsigned long i = 0; i < 3000; i++)
			KASSERT_EQ(t, mtree_store(&tree, i * 2, val(i), GFP_KERNEL), 0);
		KEXPECT_GE(t, mt_nr_live_nodes() - live, 100ul);
		KEXPECT_GE(t, mt_height(&tree), 3u);
		mtree_destroy(&tree);
		KEXPECT_EQ(t, tree.ma_root, nullptr);
		KEXPECT_EQ(t, tree.ma_flags, 0u);
		KEXPECT_EQ(t, live_nodes_after_gp(), live);
	}
}

const ktest_case cases[] = {
	KTEST_CASE(node_layout_and_encodings),
	KTEST_CASE(spare_node_stack),
	KTEST_CASE(root_stores),
	KTEST_CASE(range_stores_overwrite_and_split),
	KTEST_CASE(splits_and_rebalancing),
	KTEST_CASE(overflow_pushes_into_a_sibling),
	KTEST_CASE(spanning_stores),
	KTEST_CASE(iteration_both_ways),
	KTEST_CASE(gap_search_examples),
	KTEST_CASE(gap_search_matches_model),
	KTEST_CASE(bulk_load_and_rebalance_on_destroy),
	KTEST_CASE(random_sequence_plain),
	KTEST_CASE(random_sequence_alloc),
	KTEST_CASE(random_sequence_rcu),
	KTEST_CASE(random_sequence_alloc_rcu),
	KTEST_CASE(destroy_frees_every_node),
	{},
};

} // namespace

KTEST_SUITE(maple_tree, KTEST_LATE, cases);
