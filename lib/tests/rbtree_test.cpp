/* Red-black trees: plain, cached and augmented trees driven by a seeded
 * random sequence of inserts and erases, compared after every step with a
 * sorted array; colour, black-height and parent-link invariants checked by a
 * walker; augmented values checked against recomputation. */
#include <vorix/ktest.h>
#include <vorix/rbtree_augmented.h>
#include <vorix/string.h>

namespace {

constexpr int NODES = 160;

struct tnode {
	struct rb_node rb;
	u32 key;
	u32 val;
	u32 subtree_max; /* augmented: max of val over the subtree */
	bool linked;
};

tnode pool[NODES];

using rng = ktest_rng;

u32 node_val(tnode *n) { return n->val; }
RB_DECLARE_CALLBACKS_MAX(static, augment_cb, tnode, rb, u32, subtree_max, node_val)

/* Sorted model: node indexes by key; equal keys in insertion order. */
struct model {
	int idx[NODES];
	int n;

	void insert(int i)
	{
		int pos = n;
		while (pos > 0 && pool[idx[pos - 1]].key > pool[i].key)
			pos--;
		memmove(&idx[pos + 1], &idx[pos], (n - pos) * sizeof(int));
		idx[pos] = i;
		n++;
	}
	void erase_at(int pos)
	{
		memmove(&idx[pos], &idx[pos + 1], (n - pos - 1) * sizeof(int));
		n--;
	}
};

enum class kind { plain, cached, augmented };

/* Returns the black height of the subtree, or -1 after reporting a fault. */
int walk(ktest *t, struct rb_node *node, struct rb_node *parent, int *count, bool augmented)
{
	if (!node)
		return 1;
	(*count)++;
	if (rb_parent(node) != parent || (node->__rb_parent_color & 2)) {
		ktest_fail(t, __FILE__, __LINE__, "bad parent word %#lx under %p", node->__rb_parent_color,
			   parent);
		return -1;
	}
	if (rb_is_red(node) && ((node->rb_left && rb_is_red(node->rb_left)) ||
				(node->rb_right && rb_is_red(node->rb_right)))) {
		ktest_fail(t, __FILE__, __LINE__, "red node %p has a red child", node);
		return -1;
	}
	int lh = walk(t, node->rb_left, node, count, augmented);
	int rh = walk(t, node->rb_right, node, count, augmented);
	if (lh < 0 || rh < 0)
		return -1;
	if (lh != rh) {
		ktest_fail(t, __FILE__, __LINE__, "black heights %d and %d differ below %p", lh, rh, node);
		return -1;
	}
	if (augmented) {
		tnode *tn = rb_entry(node, tnode, rb);
		u32 want = tn->val;
		if (node->rb_left)
			want = max(want, rb_entry(node->rb_left, tnode, rb)->subtree_max);
		if (node->rb_right)
			want = max(want, rb_entry(node->rb_right, tnode, rb)->subtree_max);
		if (tn->subtree_max != want) {
			ktest_fail(t, __FILE__, __LINE__, "augmented value %u, recomputed %u", tn->subtree_max,
				   want);
			return -1;
		}
	}
	return lh + rb_is_black(node);
}

bool check_tree(ktest *t, struct rb_root_cached *root, const model &m, kind k)
{
	struct rb_node *top = root->rb_root.rb_node;
	if (top && top->__rb_parent_color != RB_BLACK) {
		ktest_fail(t, __FILE__, __LINE__, "root parent word %#lx", top->__rb_parent_color);
		return false;
	}
	int count = 0;
	if (walk(t, top, nullptr, &count, k == kind::augmented) < 0)
		return false;
	if (count != m.n) {
		ktest_fail(t, __FILE__, __LINE__, "tree holds %d nodes, model %d", count, m.n);
		return false;
	}
	int i = 0;
	for (struct rb_node *n = rb_first(&root->rb_root); n; n = rb_next(n), i++) {
		if (i >= m.n || n != &pool[m.idx[i]].rb) {
			ktest_fail(t, __FILE__, __LINE__, "in-order position %d differs from the model", i);
			return false;
		}
	}
	i = m.n - 1;
	for (struct rb_node *n = rb_last(&root->rb_root); n; n = rb_prev(n), i--) {
		if (i < 0 || n != &pool[m.idx[i]].rb) {
			ktest_fail(t, __FILE__, __LINE__, "reverse position %d differs from the model", i);
			return false;
		}
	}
	if (k == kind::cached && root->rb_leftmost != (m.n ? &pool[m.idx[0]].rb : nullptr)) {
		ktest_fail(t, __FILE__, __LINE__, "cached leftmost is stale");
		return false;
	}
	return true;
}

void insert_node(struct rb_root_cached *root, tnode *tn, kind k)
{
	struct rb_node **link = &root->rb_root.rb_node, *parent = nullptr;
	bool leftmost = true;

	if (k == kind::augmented)
		tn->subtree_max = tn->val;
	while (*link) {
		parent = *link;
		tnode *p = rb_entry(parent, tnode, rb);
		if (k == kind::augmented && p->subtree_max < tn->val)
			p->subtree_max = tn->val;
		if (tn->key < p->key) {
			link = &parent->rb_left;
		} else {
			link = &parent->rb_right;
			leftmost = false;
		}
	}
	rb_link_node(&tn->rb, parent, link);
	switch (k) {
	case kind::plain: rb_insert_color(&tn->rb, &root->rb_root); break;
	case kind::cached: rb_insert_color_cached(&tn->rb, root, leftmost); break;
	case kind::augmented: rb_insert_augmented_cached(&tn->rb, root, leftmost, &augment_cb); break;
	}
}

void erase_node(struct rb_root_cached *root, tnode *tn, kind k)
{
	switch (k) {
	case kind::plain: rb_erase(&tn->rb, &root->rb_root); break;
	case kind::cached: rb_erase_cached(&tn->rb, root); break;
	case kind::augmented: rb_erase_augmented_cached(&tn->rb, root, &augment_cb); break;
	}
	RB_CLEAR_NODE(&tn->rb);
}

void random_against_model(ktest *t, kind k, u32 seed)
{
	struct rb_root_cached root = RB_ROOT_CACHED;
	model m{};
	rng r{seed};

	for (int i = 0; i < NODES; i++) {
		pool[i] = {};
		RB_CLEAR_NODE(&pool[i].rb);
	}
	for (int step = 0; step < 3000; step++) {
		/* Grow to about two thirds full, then drift; small key range makes duplicates. */
		bool do_insert = m.n == 0 || (m.n < NODES && r.next() % 100 < (m.n < NODES * 2 / 3 ? 70 : 45));
		if (do_insert) {
			int i;
			do
				i = r.next() % NODES;
			while (pool[i].linked);
			pool[i].key = r.next() % 512;
			pool[i].val = r.next() % 100000;
			pool[i].linked = true;
			insert_node(&root, &pool[i], k);
			m.insert(i);
		} else {
			int pos = r.next() % m.n;
			tnode *tn = &pool[m.idx[pos]];
			erase_node(&root, tn, k);
			tn->linked = false;
			m.erase_at(pos);
		}
		if (!check_tree(t, &root, m, k)) {
			ktest_fail(t, __FILE__, __LINE__, "after step %d (%s)", step, do_insert ? "insert" : "erase");
			return;
		}
	}
	/* Drain completely: the tree must end empty. */
	while (m.n) {
		erase_node(&root, &pool[m.idx[0]], k);
		m.erase_at(0);
		if (!check_tree(t, &root, m, k))
			return;
	}
	KEXPECT_TRUE(t, RB_EMPTY_ROOT(&root.rb_root));
}

void plain_tree_matches_sorted_model(ktest *t)
{
	random_against_model(t, kind::plain, 0x12345678);
	random_against_model(t, kind::plain, 0xdeadbeef);
}
void cached_tree_matches_model_and_leftmost(ktest *t) { random_against_model(t, kind::cached, 0x0badf00d); }
void augmented_tree_keeps_subtree_max(ktest *t)
{
	random_against_model(t, kind::augmented, 0x5eed0001);
	random_against_model(t, kind::augmented, 0x5eed0002);
}

void empty_tree_has_no_nodes(ktest *t)
{
	struct rb_root root = RB_ROOT;
	KEXPECT_EQ(t, rb_first(&root), nullptr);
	KEXPECT_EQ(t, rb_last(&root), nullptr);
	KEXPECT_EQ(t, rb_first_postorder(&root), nullptr);
	KEXPECT_EQ(t, rb_next_postorder(nullptr), nullptr);

	struct rb_node lone;
	RB_CLEAR_NODE(&lone);
	KEXPECT_TRUE(t, RB_EMPTY_NODE(&lone));
	KEXPECT_EQ(t, rb_next(&lone), nullptr);
	KEXPECT_EQ(t, rb_prev(&lone), nullptr);
}

void single_insert_and_erase_of_root(ktest *t)
{
	struct rb_root_cached root = RB_ROOT_CACHED;
	tnode a{};
	a.key = 7;
	insert_node(&root, &a, kind::plain);
	KEXPECT_EQ(t, root.rb_root.rb_node, &a.rb);
	KEXPECT_EQ(t, a.rb.__rb_parent_color, 1ul);
	KEXPECT_EQ(t, rb_first(&root.rb_root), &a.rb);
	KEXPECT_EQ(t, rb_next(&a.rb), nullptr);
	rb_erase(&a.rb, &root.rb_root);
	KEXPECT_EQ(t, root.rb_root.rb_node, nullptr);
}

/* Build a fixed shape by hand-picked keys: 20 root, 10 and 30 children,
 * 40 under 30. Erasing 20 moves its right child 30 up, and 30 keeps 40. */
void erase_with_successor_as_right_child(ktest *t)
{
	struct rb_root_cached root = RB_ROOT_CACHED;
	tnode n[4]{};
	const u32 keys[] = {20, 10, 30, 40};
	for (int i = 0; i < 4; i++) {
		n[i].key = keys[i];
		insert_node(&root, &n[i], kind::plain);
	}
	KASSERT_EQ(t, root.rb_root.rb_node, &n[0].rb);
	KASSERT_EQ(t, n[2].rb.rb_right, &n[3].rb);
	rb_erase(&n[0].rb, &root.rb_root);
	KEXPECT_EQ(t, root.rb_root.rb_node, &n[2].rb);
	KEXPECT_EQ(t, n[2].rb.rb_left, &n[1].rb);
	KEXPECT_EQ(t, n[2].rb.rb_right, &n[3].rb);
	KEXPECT_TRUE(t, rb_is_black(&n[2].rb));
	KEXPECT_TRUE(t, rb_is_black(&n[3].rb)); /* re-parented child2 turns black */
	int cnt = 0;
	KEXPECT_EQ(t, walk(t, root.rb_root.rb_node, nullptr, &cnt, false), 3);
	KEXPECT_EQ(t, cnt, 3);
}

void postorder_visits_children_first_root_last(ktest *t)
{
	struct rb_root_cached root = RB_ROOT_CACHED;
	static tnode n[50];
	rng r{99};
	for (int i = 0; i < 50; i++) {
		n[i] = {};
		n[i].key = r.next() % 1000;
		n[i].val = 0; /* visit counter */
		insert_node(&root, &n[i], kind::plain);
	}
	int visited = 0;
	tnode *pos, *next;
	tnode *last = nullptr;
	rbtree_postorder_for_each_entry_safe(pos, next, &root.rb_root, rb) {
		/* Both children must already have been visited. */
		if (pos->rb.rb_left)
			KEXPECT_EQ(t, rb_entry(pos->rb.rb_left, tnode, rb)->val, 1u);
		if (pos->rb.rb_right)
			KEXPECT_EQ(t, rb_entry(pos->rb.rb_right, tnode, rb)->val, 1u);
		pos->val++;
		visited++;
		last = pos;
	}
	KEXPECT_EQ(t, visited, 50);
	KEXPECT_EQ(t, &last->rb, root.rb_root.rb_node);
	for (int i = 0; i < 50; i++)
		KEXPECT_EQ(t, n[i].val, 1u);
}

void replace_node_takes_place_and_colour(ktest *t)
{
	for (int pass = 0; pass < 2; pass++) {
		bool rcu = pass == 1;
		struct rb_root_cached root = RB_ROOT_CACHED;
		tnode n[7]{};
		for (int i = 0; i < 7; i++) {
			n[i].key = static_cast<u32>(i * 10);
			insert_node(&root, &n[i], kind::plain);
		}
		/* Replace an inner node and the root. */
		static const int victims[] = {3, 1};
		for (int victim : victims) {
			tnode repl{};
			repl.key = n[victim].key;
			struct rb_node old = n[victim].rb;
			if (rcu)
				rb_replace_node_rcu(&n[victim].rb, &repl.rb, &root.rb_root);
			else
				rb_replace_node(&n[victim].rb, &repl.rb, &root.rb_root);
			KEXPECT_EQ(t, repl.rb.__rb_parent_color, old.__rb_parent_color);
			KEXPECT_EQ(t, repl.rb.rb_left, old.rb_left);
			KEXPECT_EQ(t, repl.rb.rb_right, old.rb_right);
			if (old.rb_left)
				KEXPECT_EQ(t, rb_parent(old.rb_left), &repl.rb);
			if (old.rb_right)
				KEXPECT_EQ(t, rb_parent(old.rb_right), &repl.rb);
			struct rb_node *p = rb_parent(&old);
			if (p)
				KEXPECT_TRUE(t, p->rb_left == &repl.rb || p->rb_right == &repl.rb);
			else
				KEXPECT_EQ(t, root.rb_root.rb_node, &repl.rb);
			/* Put the original back so the next replacement sees a consistent tree. */
			rb_replace_node(&repl.rb, &n[victim].rb, &root.rb_root);
			int cnt = 0;
			KEXPECT_GT(t, walk(t, root.rb_root.rb_node, nullptr, &cnt, false), 0);
			KEXPECT_EQ(t, cnt, 7);
		}
	}
}

int key_cmp(const void *key, const struct rb_node *node)
{
	u32 k = *static_cast<const u32 *>(key), nk = rb_entry(node, tnode, rb)->key;
	return k < nk ? -1 : k > nk ? 1 : 0;
}
bool node_less(struct rb_node *a, const struct rb_node *b)
{
	return rb_entry(a, tnode, rb)->key < rb_entry(b, tnode, rb)->key;
}

void add_and_find_helpers(ktest *t)
{
	struct rb_root_cached root = RB_ROOT_CACHED;
	tnode n[6]{};
	const u32 keys[] = {5, 3, 5, 9, 1, 5};
	for (int i = 0; i < 6; i++) {
		n[i].key = keys[i];
		struct rb_node *r = rb_add_cached(&n[i].rb, &root, node_less);
		/* 5 (first), 3 and 1 each became the leftmost; equal keys go right. */
		KEXPECT_EQ(t, r != nullptr, i == 0 || i == 1 || i == 4);
	}
	KEXPECT_EQ(t, rb_first_cached(&root), &n[4].rb);
	u32 k = 5;
	KEXPECT_EQ(t, rb_find_first(&k, &root.rb_root, key_cmp), &n[0].rb);
	int matches = 0;
	struct rb_node *it;
	const int order[] = {0, 2, 5};
	rb_for_each(it, &k, &root.rb_root, key_cmp) {
		KEXPECT_EQ(t, it, &n[order[matches]].rb);
		matches++;
	}
	KEXPECT_EQ(t, matches, 3);
	k = 4;
	KEXPECT_EQ(t, rb_find(&k, &root.rb_root, key_cmp), nullptr);
}

const ktest_case rbtree_cases[] = {
	KTEST_CASE(empty_tree_has_no_nodes),
	KTEST_CASE(single_insert_and_erase_of_root),
	KTEST_CASE(erase_with_successor_as_right_child),
	KTEST_CASE(postorder_visits_children_first_root_last),
	KTEST_CASE(replace_node_takes_place_and_colour),
	KTEST_CASE(add_and_find_helpers),
	KTEST_CASE(plain_tree_matches_sorted_model),
	KTEST_CASE(cached_tree_matches_model_and_leftmost),
	KTEST_CASE(augmented_tree_keeps_subtree_max),
	{},
};

} // namespace

KTEST_SUITE(rbtree, KTEST_EARLY, rbtree_cases);
