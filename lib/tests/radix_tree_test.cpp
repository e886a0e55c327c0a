/* The radix tree: insert, lookup, delete with shrinking, tags and tagged
 * walks, gang lookups. */
#include <vorix/errno.h>
#include <vorix/ktest.h>
#include <vorix/radix-tree.h>

namespace {

void *ptr(unsigned long v) { return (void *)(v << 2); }

void insert_lookup_delete_shrinks(ktest *t)
{
	RADIX_TREE(root, GFP_KERNEL);
	KEXPECT_EQ(t, radix_tree_insert(&root, 0, ptr(1)), 0);
	KEXPECT_EQ(t, root.xa_head, ptr(1));
	KEXPECT_EQ(t, radix_tree_insert(&root, 0, ptr(2)), -EEXIST);
	KEXPECT_EQ(t, radix_tree_insert(&root, 100, ptr(100)), 0);
	KEXPECT_TRUE(t, xa_is_node(root.xa_head));
	KEXPECT_EQ(t, xa_to_node(root.xa_head)->shift, 6u);
	KEXPECT_EQ(t, radix_tree_lookup(&root, 0), ptr(1));
	KEXPECT_EQ(t, radix_tree_lookup(&root, 100), ptr(100));
	KEXPECT_EQ(t, radix_tree_lookup(&root, 101), (void *)nullptr);
	KEXPECT_EQ(t, radix_tree_lookup(&root, 1UL << 20), (void *)nullptr);
	KEXPECT_EQ(t, radix_tree_lookup_slot(&root, 101), (void __rcu **)nullptr);
	void __rcu **slot = radix_tree_lookup_slot(&root, 100);
	KEXPECT_NE(t, slot, (void __rcu **)nullptr);
	/* delete with a mismatching item does nothing */
	KEXPECT_EQ(t, radix_tree_delete_item(&root, 100, ptr(5)), (void *)nullptr);
	KEXPECT_EQ(t, radix_tree_delete(&root, 100), ptr(100));
	KEXPECT_EQ(t, root.xa_head, ptr(1));
	KEXPECT_EQ(t, radix_tree_delete(&root, 0), ptr(1));
	KEXPECT_TRUE(t, radix_tree_empty(&root));
	KEXPECT_EQ(t, radix_tree_insert(&root, 0xFFFFFFFFUL, xa_mk_value(3)), 0);
	KEXPECT_EQ(t, radix_tree_lookup(&root, 0xFFFFFFFFUL), xa_mk_value(3));
	KEXPECT_EQ(t, radix_tree_delete(&root, 0xFFFFFFFFUL), xa_mk_value(3));
	KEXPECT_TRUE(t, radix_tree_empty(&root));
}

void only_entry_of_shift6_tree_deleted_clears_tags(ktest *t)
{
	RADIX_TREE(root, GFP_KERNEL);
	KEXPECT_EQ(t, radix_tree_insert(&root, 70, ptr(70)), 0);
	KEXPECT_EQ(t, xa_to_node(root.xa_head)->shift, 6u);
	radix_tree_tag_set(&root, 70, 1);
	KEXPECT_TRUE(t, radix_tree_tagged(&root, 1));
	KEXPECT_EQ(t, radix_tree_delete(&root, 70), ptr(70));
	KEXPECT_TRUE(t, radix_tree_empty(&root));
	KEXPECT_FALSE(t, radix_tree_tagged(&root, 1));
	KEXPECT_EQ(t, root.xa_flags, (gfp_t)GFP_KERNEL);
}

void tags_set_clear_get_and_tagged_gang(ktest *t)
{
	RADIX_TREE(root, GFP_KERNEL);
	static const unsigned long idx[] = {1, 2, 33, 64, 4095, 4096, 300000};
	for (unsigned long i : idx)
		KEXPECT_EQ(t, radix_tree_insert(&root, i, ptr(i)), 0);
	KEXPECT_EQ(t, radix_tree_tag_set(&root, 33, 0), ptr(33));
	radix_tree_tag_set(&root, 4096, 0);
	radix_tree_tag_set(&root, 300000, 0);
	radix_tree_tag_set(&root, 2, 2);
	KEXPECT_EQ(t, radix_tree_tag_get(&root, 33, 0), 1);
	KEXPECT_EQ(t, radix_tree_tag_get(&root, 34, 0), 0);
	KEXPECT_EQ(t, radix_tree_tag_get(&root, 33, 2), 0);
	KEXPECT_EQ(t, radix_tree_tag_get(&root, 2, 2), 1);

	void *res[8];
	KEXPECT_EQ(t, radix_tree_gang_lookup_tag(&root, res, 0, 8, 0), 3u);
	KEXPECT_EQ(t, res[0], ptr(33));
	KEXPECT_EQ(t, res[1], ptr(4096));
	KEXPECT_EQ(t, res[2], ptr(300000));
	KEXPECT_EQ(t, radix_tree_gang_lookup_tag(&root, res, 34, 1, 0), 1u);
	KEXPECT_EQ(t, res[0], ptr(4096));
	void __rcu **slots[4];
	KEXPECT_EQ(t, radix_tree_gang_lookup_tag_slot(&root, slots, 0, 4, 2), 1u);
	KEXPECT_EQ(t, *slots[0], ptr(2));

	/* clearing an absent index returns NULL; clearing the last tag of a
	 * kind drops the root tag */
	KEXPECT_EQ(t, radix_tree_tag_clear(&root, 5, 0), (void *)nullptr);
	KEXPECT_EQ(t, radix_tree_tag_clear(&root, 33, 0), ptr(33));
	radix_tree_tag_clear(&root, 4096, 0);
	KEXPECT_TRUE(t, radix_tree_tagged(&root, 0));
	radix_tree_tag_clear(&root, 300000, 0);
	KEXPECT_FALSE(t, radix_tree_tagged(&root, 0));
	KEXPECT_EQ(t, radix_tree_gang_lookup_tag(&root, res, 0, 8, 0), 0u);

	KEXPECT_EQ(t, radix_tree_gang_lookup(&root, res, 0, 0), 0u);
	KEXPECT_EQ(t, radix_tree_gang_lookup(&root, res, 0, 8), 7u);
	KEXPECT_EQ(t, res[3], ptr(64));
	KEXPECT_EQ(t, res[6], ptr(300000));
	KEXPECT_EQ(t, radix_tree_gang_lookup(&root, res, 65, 2), 2u);
	KEXPECT_EQ(t, res[0], ptr(4095));
	KEXPECT_EQ(t, res[1], ptr(4096));

	/* deleting clears the slot's tags */
	radix_tree_tag_set(&root, 64, 1);
	radix_tree_delete(&root, 64);
	KEXPECT_FALSE(t, radix_tree_tagged(&root, 1));

	/* walk and delete everything through the iterator */
	struct radix_tree_iter iter;
	void __rcu **slot;
	unsigned n = 0;
	radix_tree_for_each_slot(slot, &root, &iter, 0) {
		n++;
		radix_tree_iter_delete(&root, &iter, slot);
	}
	KEXPECT_EQ(t, n, 6u);
	KEXPECT_TRUE(t, radix_tree_empty(&root));
}

void tagged_walk_crosses_word_and_nodes(ktest *t)
{
	RADIX_TREE(root, GFP_KERNEL);
	for (unsigned long i = 0; i < 200; i++)
		KASSERT_EQ(t, radix_tree_insert(&root, i, ptr(i + 1)), 0);
	for (unsigned long i = 0; i < 200; i += 3)
		radix_tree_tag_set(&root, i, 1);
	struct radix_tree_iter iter;
	void __rcu **slot;
	unsigned long expect = 0;
	bool order_ok = true;
	radix_tree_for_each_tagged(slot, &root, &iter, 0, 1) {
		order_ok &= iter.index == expect && *slot == ptr(expect + 1);
		expect += 3;
	}
	KEXPECT_TRUE(t, order_ok);
	KEXPECT_EQ(t, expect, 201u);
	for (unsigned long i = 0; i < 200; i++)
		KEXPECT_EQ(t, radix_tree_delete(&root, i), ptr(i + 1));
	KEXPECT_TRUE(t, radix_tree_empty(&root));
	KEXPECT_FALSE(t, radix_tree_tagged(&root, 1));
}

void preload_fills_reserve(ktest *t)
{
	KEXPECT_EQ(t, radix_tree_preload(GFP_KERNEL), 0);
	radix_tree_preload_end();
	RADIX_TREE(root, GFP_NOWAIT);
	KEXPECT_EQ(t, radix_tree_insert(&root, 1000, ptr(1)), 0);
	KEXPECT_EQ(t, radix_tree_delete(&root, 1000), ptr(1));
	KEXPECT_EQ(t, radix_tree_cpu_dead(0), 0);
}

const ktest_case cases[] = {
	KTEST_CASE(insert_lookup_delete_shrinks),
	KTEST_CASE(only_entry_of_shift6_tree_deleted_clears_tags),
	KTEST_CASE(tags_set_clear_get_and_tagged_gang),
	KTEST_CASE(tagged_walk_crosses_word_and_nodes),
	KTEST_CASE(preload_fills_reserve),
	{},
};

} // namespace

KTEST_SUITE(radix_tree, KTEST_LATE, cases);
