/* Generic radix tree: lookup, lock-less growth, iteration and freeing. */
#include <vorix/atomic.h>
#include <vorix/generic-radix-tree.h>
#include <vorix/errno.h>
#include <vorix/gfp.h>

namespace {

constexpr unsigned GENRADIX_ARY_SHIFT = 10;
constexpr size_t GENRADIX_ARY = PAGE_SIZE / sizeof(void *);
static_assert(GENRADIX_ARY == 1u << GENRADIX_ARY_SHIFT);
constexpr unsigned GENRADIX_DEPTH_MASK = 3;

struct genradix_node {
	union {
		struct genradix_node *children[GENRADIX_ARY]; /* interior */
		u8 data[PAGE_SIZE];                            /* leaf */
	};
};
static_assert(sizeof(genradix_node) == PAGE_SIZE);

/* Offsets a tree of this depth covers are below 1 << shift; u64 because
 * depth 3 reaches past 32 bits. */
constexpr unsigned genradix_depth_shift(unsigned depth) { return PAGE_SHIFT + GENRADIX_ARY_SHIFT * depth; }
constexpr u64 genradix_depth_size(unsigned depth) { return (u64)1 << genradix_depth_shift(depth); }

inline bool offset_fits(size_t offset, unsigned depth) { return ((u64)offset >> genradix_depth_shift(depth)) == 0; }

inline unsigned genradix_root_to_depth(struct genradix_root *r) { return (unsigned long)r & GENRADIX_DEPTH_MASK; }
inline genradix_node *genradix_root_to_node(struct genradix_root *r)
{
	return (genradix_node *)((unsigned long)r & ~(unsigned long)GENRADIX_DEPTH_MASK);
}

genradix_node *genradix_alloc_node(gfp_t gfp)
{
	return reinterpret_cast<genradix_node *>(__get_free_pages(gfp | __GFP_ZERO, 0));
}

void genradix_free_node(genradix_node *node)
{
	free_pages(reinterpret_cast<unsigned long>(node), 0);
}

void genradix_free_recurse(genradix_node *n, unsigned level)
{
	if (level)
		for (size_t i = 0; i < GENRADIX_ARY; i++)
			if (n->children[i])
				genradix_free_recurse(n->children[i], level - 1);
	genradix_free_node(n);
}

} // namespace

extern "C" void *__genradix_ptr(struct __genradix *radix, size_t offset)
{
	struct genradix_root *r = READ_ONCE(radix->root);
	genradix_node *n = genradix_root_to_node(r);
	unsigned level = genradix_root_to_depth(r);

	if (!n || !offset_fits(offset, level))
		return nullptr;

	while (true) {
		if (!n)
			return nullptr;
		if (!level)
			break;
		level--;
		n = READ_ONCE(n->children[offset >> genradix_depth_shift(level)]);
		offset &= (size_t)(genradix_depth_size(level) - 1);
	}
	return &n->data[offset];
}

extern "C" void *__genradix_ptr_alloc(struct __genradix *radix, size_t offset, gfp_t gfp)
{
	struct genradix_root *v = READ_ONCE(radix->root);
	genradix_node *n, *new_node = nullptr;
	unsigned level;

	/* Grow upward until the root covers offset; the old top becomes child 0. */
	while (true) {
		struct genradix_root *r = v, *new_root;

		n = genradix_root_to_node(r);
		level = genradix_root_to_depth(r);
		if (n && offset_fits(offset, level))
			break;

		if (!new_node) {
			new_node = genradix_alloc_node(gfp);
			if (!new_node)
				return nullptr;
		}
		new_node->children[0] = n;
		new_root = (struct genradix_root *)((unsigned long)new_node | (n ? level + 1 : 0));

		v = cmpxchg_release(&radix->root, r, new_root);
		if (v == r) {
			v = new_root;
			new_node = nullptr;
		} else {
			/* Lost the race: the page stays ours for another try. */
			new_node->children[0] = nullptr;
		}
	}

	while (level--) {
		genradix_node **p = &n->children[offset >> genradix_depth_shift(level)];
		offset &= (size_t)(genradix_depth_size(level) - 1);

		n = READ_ONCE(*p);
		if (!n) {
			if (!new_node) {
				new_node = genradix_alloc_node(gfp);
				if (!new_node)
					return nullptr;
			}
			n = cmpxchg_release(p, (genradix_node *)nullptr, new_node);
			if (!n) {
				n = new_node;
				new_node = nullptr;
			}
			/* else the winner's page is used; ours is kept for the next level. */
		}
	}

	if (new_node)
		genradix_free_node(new_node);
	return &n->data[offset];
}

extern "C" void *__genradix_iter_peek(struct genradix_iter *iter, struct __genradix *radix, size_t objs_per_page)
{
	struct genradix_root *r;
	genradix_node *n;
	unsigned level, i;

	if (iter->offset == SIZE_MAX)
		return nullptr;

restart:
	r = READ_ONCE(radix->root);
	if (!r)
		return nullptr;

	n = genradix_root_to_node(r);
	level = genradix_root_to_depth(r);

	if (!offset_fits(iter->offset, level))
		return nullptr;

	while (level) {
		level--;

		i = (iter->offset >> genradix_depth_shift(level)) & (GENRADIX_ARY - 1);

		while (!n->children[i]) {
			/* Skip the missing child's whole span. */
			u64 objs_per_ptr = genradix_depth_size(level);
			u64 next = ((u64)iter->offset + objs_per_ptr) & ~(objs_per_ptr - 1);

			if (next > SIZE_MAX) {
				iter->offset = SIZE_MAX;
				iter->pos = SIZE_MAX;
				return nullptr;
			}
			iter->offset = (size_t)next;
			iter->pos = (iter->offset >> PAGE_SHIFT) * objs_per_page;

			i++;
			if (i == GENRADIX_ARY)
				goto restart;
		}

		n = n->children[i];
	}

	return &n->data[iter->offset & (PAGE_SIZE - 1)];
}

extern "C" int __genradix_prealloc(struct __genradix *radix, size_t size, gfp_t gfp)
{
	for (u64 offset = 0; offset < size; offset += PAGE_SIZE)
		if (!__genradix_ptr_alloc(radix, (size_t)offset, gfp))
			return -ENOMEM;
	return 0;
}

extern "C" void __genradix_free(struct __genradix *radix)
{
	struct genradix_root *r = xchg(&radix->root, (struct genradix_root *)nullptr);

	if (r)
		genradix_free_recurse(genradix_root_to_node(r), genradix_root_to_depth(r));
}
