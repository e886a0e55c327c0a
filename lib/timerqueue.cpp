/* Timer queue: insertion by expiry with the earliest node cached. */
#include <vorix/bug.h>
#include <vorix/timerqueue.h>

namespace {

bool __timerqueue_less(struct rb_node *a, const struct rb_node *b)
{
	return rb_entry(a, struct timerqueue_node, node)->expires <
	       rb_entry(b, struct timerqueue_node, node)->expires;
}

} // namespace

/* Equal expiries queue after existing ones. True if node is now the earliest. */
extern "C" bool timerqueue_add(struct timerqueue_head *head, struct timerqueue_node *node)
{
	/* Linking a queued node again would corrupt the tree: refuse it. */
	if (WARN_ON_ONCE(!RB_EMPTY_NODE(&node->node)))
		return false;
	return rb_add_cached(&node->node, &head->rb_root, __timerqueue_less);
}

/* True if the queue still holds nodes. */
extern "C" bool timerqueue_del(struct timerqueue_head *head, struct timerqueue_node *node)
{
	/* Erasing a node that is not in the tree would corrupt it: refuse it. */
	if (WARN_ON_ONCE(RB_EMPTY_NODE(&node->node)))
		return !RB_EMPTY_ROOT(&head->rb_root.rb_root);
	rb_erase_cached(&node->node, &head->rb_root);
	RB_CLEAR_NODE(&node->node);
	return !RB_EMPTY_ROOT(&head->rb_root.rb_root);
}

extern "C" struct timerqueue_node *timerqueue_iterate_next(struct timerqueue_node *node)
{
	if (!node)
		return nullptr;
	struct rb_node *next = rb_next(&node->node);
	return rb_entry_safe(next, struct timerqueue_node, node);
}
