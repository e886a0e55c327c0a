/*
 * Interval trees of mapped areas: the areas mapping a file (its mapping's
 * i_mmap) and the chains of an anon_vma, each keyed by the range of pages
 * [start, last] its area covers and augmented with the largest last of each
 * subtree, so that a query for the nodes meeting a range skips every
 * subtree that ends below it.
 */
#include <vorix/mm.h>
#include <vorix/rbtree_augmented.h>
#include <vorix/rmap.h>

namespace {

/* How a tree reaches its node, its augmented value and its key. */
struct vma_node {
	using T = struct vm_area_struct;
	static struct rb_node *rb(T *n) { return &n->shared.rb; }
	static T *entry(struct rb_node *rb) { return rb_entry(rb, struct vm_area_struct, shared.rb); }
	static unsigned long &subtree_last(T *n) { return n->shared.rb_subtree_last; }
	static unsigned long start(const T *v) { return v->vm_pgoff; }
	static unsigned long last(const T *v) { return v->vm_pgoff + vma_pages(v) - 1; }
};

struct avc_node {
	using T = struct anon_vma_chain;
	static struct rb_node *rb(T *n) { return &n->rb; }
	static T *entry(struct rb_node *rb) { return rb_entry(rb, struct anon_vma_chain, rb); }
	static unsigned long &subtree_last(T *n) { return n->rb_subtree_last; }
	static unsigned long start(const T *avc) { return vma_node::start(avc->vma); }
	static unsigned long last(const T *avc) { return vma_node::last(avc->vma); }
};

template <typename N> struct interval_tree {
	using T = typename N::T;

	static T *child(struct rb_node *rb) { return rb ? N::entry(rb) : nullptr; }

	/* Recomputes node's subtree-last from its key and children; with exit,
	 * reports whether it was already right (propagation stops there). */
	static bool compute(T *node, bool exit)
	{
		unsigned long max = N::last(node);
		T *c;

		if ((c = child(N::rb(node)->rb_left)) && N::subtree_last(c) > max)
			max = N::subtree_last(c);
		if ((c = child(N::rb(node)->rb_right)) && N::subtree_last(c) > max)
			max = N::subtree_last(c);
		if (exit && N::subtree_last(node) == max)
			return true;
		N::subtree_last(node) = max;
		return false;
	}

	static void propagate(struct rb_node *rb, struct rb_node *stop)
	{
		while (rb != stop) {
			T *node = N::entry(rb);

			if (compute(node, true))
				break;
			rb = rb_parent(rb);
		}
	}

	static void copy(struct rb_node *rb_old, struct rb_node *rb_new)
	{
		N::subtree_last(N::entry(rb_new)) = N::subtree_last(N::entry(rb_old));
	}

	/* newn rotated up over old: it takes old's subtree value, old recomputes. */
	static void rotate(struct rb_node *rb_old, struct rb_node *rb_new)
	{
		T *old = N::entry(rb_old);

		N::subtree_last(N::entry(rb_new)) = N::subtree_last(old);
		compute(old, false);
	}

	static constexpr struct rb_augment_callbacks augment = {
		.propagate = propagate,
		.copy = copy,
		.rotate = rotate,
	};

	static void insert(T *node, struct rb_root_cached *root)
	{
		struct rb_node **link = &root->rb_root.rb_node;
		struct rb_node *rb_parent = nullptr;
		unsigned long start = N::start(node), last = N::last(node);
		bool leftmost = true;

		while (*link) {
			rb_parent = *link;
			T *parent = N::entry(rb_parent);

			if (N::subtree_last(parent) < last)
				N::subtree_last(parent) = last;
			if (start < N::start(parent)) {
				link = &rb_parent->rb_left;
			} else {
				link = &rb_parent->rb_right;
				leftmost = false;
			}
		}
		N::subtree_last(node) = last;
		rb_link_node(N::rb(node), rb_parent, link);
		rb_insert_augmented_cached(N::rb(node), root, leftmost, &augment);
	}

	static void remove(T *node, struct rb_root_cached *root)
	{
		rb_erase_augmented_cached(N::rb(node), root, &augment);
	}

	/* The first node of node's subtree meeting [first, last], in order. */
	static T *subtree_search(T *node, unsigned long first, unsigned long last)
	{
		for (;;) {
			T *left = child(N::rb(node)->rb_left);

			if (left && N::subtree_last(left) >= first) {
				node = left;
				continue;
			}
			if (N::start(node) > last)
				return nullptr;
			if (N::last(node) >= first)
				return node;
			T *right = child(N::rb(node)->rb_right);
			if (right && N::subtree_last(right) >= first) {
				node = right;
				continue;
			}
			return nullptr;
		}
	}

	static T *iter_first(struct rb_root_cached *root, unsigned long first, unsigned long last)
	{
		if (!root->rb_root.rb_node)
			return nullptr;
		T *node = N::entry(root->rb_root.rb_node);
		if (N::subtree_last(node) < first)
			return nullptr;
		/* Every start is above last: the leftmost node says so at once. */
		if (N::start(N::entry(root->rb_leftmost)) > last)
			return nullptr;
		return subtree_search(node, first, last);
	}

	static T *iter_next(T *node, unsigned long first, unsigned long last)
	{
		struct rb_node *rb = N::rb(node)->rb_right;
		struct rb_node *prev;

		for (;;) {
			T *right = child(rb);

			if (right && N::subtree_last(right) >= first)
				return subtree_search(right, first, last);
			/* Climb until arriving from a left child. */
			do {
				rb = rb_parent(N::rb(node));
				if (!rb)
					return nullptr;
				prev = N::rb(node);
				node = N::entry(rb);
				rb = N::rb(node)->rb_right;
			} while (prev == rb);
			if (N::start(node) > last)
				return nullptr;
			if (N::last(node) >= first)
				return node;
		}
	}
};

using vma_tree = interval_tree<vma_node>;
using avc_tree = interval_tree<avc_node>;

} // namespace

extern "C" void vma_interval_tree_insert(struct vm_area_struct *node, struct rb_root_cached *root)
{
	vma_tree::insert(node, root);
}

extern "C" void vma_interval_tree_insert_after(struct vm_area_struct *node, struct vm_area_struct *prev,
					       struct rb_root_cached *root)
{
	struct rb_node **link;
	struct vm_area_struct *parent;
	unsigned long last = vma_node::last(node);

	WARN_ON_ONCE(vma_node::start(node) != vma_node::start(prev));

	if (!prev->shared.rb.rb_right) {
		parent = prev;
		link = &prev->shared.rb.rb_right;
	} else {
		parent = vma_node::entry(prev->shared.rb.rb_right);
		if (parent->shared.rb_subtree_last < last)
			parent->shared.rb_subtree_last = last;
		while (parent->shared.rb.rb_left) {
			parent = vma_node::entry(parent->shared.rb.rb_left);
			if (parent->shared.rb_subtree_last < last)
				parent->shared.rb_subtree_last = last;
		}
		link = &parent->shared.rb.rb_left;
	}
	node->shared.rb_subtree_last = last;
	rb_link_node(&node->shared.rb, &parent->shared.rb, link);
	rb_insert_augmented(&node->shared.rb, &root->rb_root, &vma_tree::augment);
}

extern "C" void vma_interval_tree_remove(struct vm_area_struct *node, struct rb_root_cached *root)
{
	vma_tree::remove(node, root);
}

extern "C" struct vm_area_struct *vma_interval_tree_iter_first(struct rb_root_cached *root, unsigned long first,
							       unsigned long last)
{
	return vma_tree::iter_first(root, first, last);
}

extern "C" struct vm_area_struct *vma_interval_tree_iter_next(struct vm_area_struct *node, unsigned long first,
							      unsigned long last)
{
	return vma_tree::iter_next(node, first, last);
}

extern "C" void anon_vma_interval_tree_insert(struct anon_vma_chain *node, struct rb_root_cached *root)
{
	avc_tree::insert(node, root);
}

extern "C" void anon_vma_interval_tree_remove(struct anon_vma_chain *node, struct rb_root_cached *root)
{
	avc_tree::remove(node, root);
}

extern "C" struct anon_vma_chain *anon_vma_interval_tree_iter_first(struct rb_root_cached *root,
								    unsigned long first, unsigned long last)
{
	return avc_tree::iter_first(root, first, last);
}

extern "C" struct anon_vma_chain *anon_vma_interval_tree_iter_next(struct anon_vma_chain *node,
								   unsigned long first, unsigned long last)
{
	return avc_tree::iter_next(node, first, last);
}
