/*
 * The radix tree: an index-to-pointer tree with three tags per entry, stored
 * in XArray nodes, with a per-CPU reserve of nodes for callers that cannot
 * allocate under their own lock. Writers are serialised by the tree's users.
 */
#pragma once

#include <vorix/gfp.h>
#include <vorix/xarray.h>

#define radix_tree_root xarray
#define radix_tree_node xa_node

#define RADIX_TREE_MAX_TAGS 3
#define RADIX_TREE_MAP_SHIFT XA_CHUNK_SHIFT
#define RADIX_TREE_MAP_SIZE  XA_CHUNK_SIZE
#define RADIX_TREE_MAP_MASK  XA_CHUNK_MASK
#define RADIX_TREE_RETRY     XA_RETRY_ENTRY
#define RADIX_TREE_PRELOAD_SIZE 11

/* Root flags: the node allocation flags live in bits 4-25. */
#define ROOT_IS_IDR    ((gfp_t)4)
#define ROOT_TAG_SHIFT 26

#define RADIX_TREE_INIT(name, mask) XARRAY_INIT(name, mask)
#define RADIX_TREE(name, mask)      struct radix_tree_root name = RADIX_TREE_INIT(name, mask)
#define INIT_RADIX_TREE(root, mask) xa_init_flags(root, mask)

static inline bool radix_tree_empty(const struct radix_tree_root *root) { return root->xa_head == nullptr; }
static inline bool radix_tree_is_internal_node(const void *ptr) { return xa_is_internal(ptr); }

struct radix_tree_preload {
	unsigned nr;                  /* nodes in the chain */
	struct radix_tree_node *nodes; /* linked through ->parent */
};

struct radix_tree_iter {
	unsigned long index;      /* current slot */
	unsigned long next_index; /* one past the chunk */
	unsigned long tags;       /* bit 0 = current slot */
	struct radix_tree_node *node;
};

#define RADIX_TREE_ITER_TAG_MASK 0x0Fu
#define RADIX_TREE_ITER_TAGGED   0x10u
#define RADIX_TREE_ITER_CONTIG   0x20u

EXTERN_C void radix_tree_init(void);
EXTERN_C int radix_tree_cpu_dead(unsigned int cpu);
EXTERN_C [[nodiscard]] int radix_tree_preload(gfp_t gfp);
EXTERN_C [[nodiscard]] int radix_tree_maybe_preload(gfp_t gfp);
EXTERN_C void radix_tree_preload_end(void);
EXTERN_C void idr_preload(gfp_t gfp);

EXTERN_C [[nodiscard]] int radix_tree_insert(struct radix_tree_root *root, unsigned long index, void *item);
EXTERN_C void *__radix_tree_lookup(const struct radix_tree_root *root, unsigned long index,
				   struct radix_tree_node **nodep, void __rcu ***slotp);
EXTERN_C void *radix_tree_lookup(const struct radix_tree_root *root, unsigned long index);
EXTERN_C void __rcu **radix_tree_lookup_slot(const struct radix_tree_root *root, unsigned long index);
EXTERN_C void __radix_tree_replace(struct radix_tree_root *root, struct radix_tree_node *node,
				   void __rcu **slot, void *entry);
EXTERN_C void radix_tree_iter_replace(struct radix_tree_root *root, const struct radix_tree_iter *iter,
				      void __rcu **slot, void *entry);
EXTERN_C void radix_tree_replace_slot(struct radix_tree_root *root, void __rcu **slot, void *entry);
EXTERN_C void radix_tree_iter_delete(struct radix_tree_root *root, struct radix_tree_iter *iter,
				     void __rcu **slot);
EXTERN_C void *radix_tree_delete_item(struct radix_tree_root *root, unsigned long index, void *item);
EXTERN_C void *radix_tree_delete(struct radix_tree_root *root, unsigned long index);
EXTERN_C unsigned int radix_tree_gang_lookup(const struct radix_tree_root *root, void **results,
					     unsigned long first_index, unsigned int max_items);
EXTERN_C void *radix_tree_tag_set(struct radix_tree_root *root, unsigned long index, unsigned int tag);
EXTERN_C void *radix_tree_tag_clear(struct radix_tree_root *root, unsigned long index, unsigned int tag);
EXTERN_C int radix_tree_tag_get(const struct radix_tree_root *root, unsigned long index, unsigned int tag);
EXTERN_C void radix_tree_iter_tag_clear(struct radix_tree_root *root, const struct radix_tree_iter *iter,
					unsigned int tag);
EXTERN_C unsigned int radix_tree_gang_lookup_tag(const struct radix_tree_root *root, void **results,
						 unsigned long first_index, unsigned int max_items,
						 unsigned int tag);
EXTERN_C unsigned int radix_tree_gang_lookup_tag_slot(const struct radix_tree_root *root,
						      void __rcu ***results, unsigned long first_index,
						      unsigned int max_items, unsigned int tag);
EXTERN_C int radix_tree_tagged(const struct radix_tree_root *root, unsigned int tag);
EXTERN_C void __rcu **radix_tree_next_chunk(const struct radix_tree_root *root,
					    struct radix_tree_iter *iter, unsigned flags);
EXTERN_C void __rcu **radix_tree_iter_resume(void __rcu **slot, struct radix_tree_iter *iter);
EXTERN_C void __rcu **idr_get_free(struct radix_tree_root *root, struct radix_tree_iter *iter,
				   gfp_t gfp, unsigned long max);

static inline void __rcu **radix_tree_iter_init(struct radix_tree_iter *iter, unsigned long start)
{
	iter->index = 0;
	iter->next_index = start;
	return nullptr;
}

static inline void __rcu **radix_tree_iter_retry(struct radix_tree_iter *iter)
{
	iter->next_index = iter->index;
	iter->tags = 0;
	return nullptr;
}

static inline void __rcu **radix_tree_next_slot(void __rcu **slot, struct radix_tree_iter *iter,
						unsigned flags)
{
	if (flags & RADIX_TREE_ITER_TAGGED) {
		iter->tags >>= 1;
		if (!iter->tags)
			return nullptr;
		if (iter->tags & 1UL) {
			iter->index++;
			return slot + 1;
		}
		if (!(flags & RADIX_TREE_ITER_CONTIG)) {
			unsigned offset = __builtin_ctzl(iter->tags);
			iter->tags >>= offset++;
			iter->index += offset;
			return slot + offset;
		}
	} else {
		long count = (long)(iter->next_index - iter->index);
		while (--count > 0) {
			slot++;
			iter->index++;
			if (*slot)
				return slot;
			if (flags & RADIX_TREE_ITER_CONTIG) {
				iter->next_index = 0;
				break;
			}
		}
	}
	return nullptr;
}

#define radix_tree_for_each_slot(slot, root, iter, start)                              \
	for (slot = radix_tree_iter_init(iter, start);                                  \
	     slot || (slot = radix_tree_next_chunk(root, iter, 0));                     \
	     slot = radix_tree_next_slot(slot, iter, 0))

#define radix_tree_for_each_tagged(slot, root, iter, start, tag)                       \
	for (slot = radix_tree_iter_init(iter, start);                                  \
	     slot || (slot = radix_tree_next_chunk(root, iter, RADIX_TREE_ITER_TAGGED | (tag))); \
	     slot = radix_tree_next_slot(slot, iter, RADIX_TREE_ITER_TAGGED | (tag)))
