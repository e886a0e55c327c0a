/*
 * The radix tree and the node memory shared with the XArray, the IDR and the
 * IDA.
 */
#include <vorix/errno.h>
#include <vorix/radix-tree.h>
#include <vorix/slab.h>
#include <vorix/string.h>

static void radix_tree_node_ctor(struct xa_node *node)
{
	memset(node, 0, sizeof(*node));
	INIT_LIST_HEAD(&node->private_list);
}

/*
 * The one place node memory comes from. Node entries need the low two bits
 * of the address clear (4-byte alignment); the start-up pool's 8-byte
 * alignment covers that.
 * CALL SITE: kmem_cache_alloc_lru(radix_tree_node_cachep, lru, gfp) once named
 * caches exist; the cache constructor then replaces the explicit ctor call.
 */
struct xa_node *radix_tree_node_alloc_raw(gfp_t gfp, struct list_lru *lru)
{
	(void)lru;
	auto *node = static_cast<struct xa_node *>(kmalloc(sizeof(struct xa_node), gfp));
	if (!node)
		return nullptr;
	BUG_ON((unsigned long)node & 3);
	radix_tree_node_ctor(node);
	return node;
}

void radix_tree_node_rcu_free(struct callback_head *head)
{
	struct xa_node *node = container_of(head, struct xa_node, rcu_head);

	memset(node->slots, 0, sizeof(node->slots));
	memset(node->tags, 0, sizeof(node->tags));
	INIT_LIST_HEAD(&node->private_list);
	kfree(node);
}
