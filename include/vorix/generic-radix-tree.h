/*
 * Generic radix trees: sparse arrays of fixed-size objects kept in whole
 * pages. Interior pages hold 1024 child pointers; leaves hold 4096 bytes of
 * objects, none straddling a page. The root word is the top page's address
 * with the depth (0 to 3) in its low two bits. Lookups and allocating
 * lookups run without locks: each page is zeroed before one
 * compare-and-exchange publishes it. Freeing needs exclusive use.
 */
#pragma once

#include <asm/page.h>
#include <vorix/compiler.h>
#include <vorix/gfp.h>
#include <vorix/kernel.h>

struct genradix_root;

struct __genradix {
	struct genradix_root *root;
};

struct genradix_iter {
	size_t offset; /* byte offset of the current object; all ones when finished */
	size_t pos;    /* object index */
};

#define __GENRADIX_INITIALIZER { nullptr }

EXTERN_C void *__genradix_ptr(struct __genradix *radix, size_t offset);
EXTERN_C [[nodiscard]] void *__genradix_ptr_alloc(struct __genradix *radix, size_t offset, gfp_t gfp);
EXTERN_C void *__genradix_iter_peek(struct genradix_iter *iter, struct __genradix *radix, size_t objs_per_page);
EXTERN_C [[nodiscard]] int __genradix_prealloc(struct __genradix *radix, size_t size, gfp_t gfp);
EXTERN_C void __genradix_free(struct __genradix *radix);

/* A typed radix tree of T: objects are packed per page, none straddling one. */
template <typename T> struct genradix {
	struct __genradix tree;
	static_assert(sizeof(T) <= PAGE_SIZE, "object larger than a page");

	static constexpr size_t objs_per_page = PAGE_SIZE / sizeof(T);
	static constexpr size_t idx_to_offset(size_t idx)
	{
		return (idx / objs_per_page) * PAGE_SIZE + (idx % objs_per_page) * sizeof(T);
	}
};

#define GENRADIX(_type) genradix<_type>
#define genradix_init(_radix) ((_radix)->tree.root = nullptr)
#define genradix_free(_radix) __genradix_free(&(_radix)->tree)

template <typename T> static inline T *genradix_ptr(genradix<T> *radix, size_t idx)
{
	return static_cast<T *>(__genradix_ptr(&radix->tree, genradix<T>::idx_to_offset(idx)));
}

template <typename T> [[nodiscard]] static inline T *genradix_ptr_alloc(genradix<T> *radix, size_t idx, gfp_t gfp)
{
	return static_cast<T *>(__genradix_ptr_alloc(&radix->tree, genradix<T>::idx_to_offset(idx), gfp));
}

template <typename T> [[nodiscard]] static inline int genradix_prealloc(genradix<T> *radix, size_t nr, gfp_t gfp)
{
	return __genradix_prealloc(&radix->tree, genradix<T>::idx_to_offset(nr), gfp);
}

static inline struct genradix_iter genradix_iter_init_pos(size_t objs_per_page, size_t obj_size, size_t start)
{
	return {(start / objs_per_page) * PAGE_SIZE + (start % objs_per_page) * obj_size, start};
}

template <typename T> static inline T *genradix_iter_peek(struct genradix_iter *iter, genradix<T> *radix)
{
	return static_cast<T *>(__genradix_iter_peek(iter, &radix->tree, genradix<T>::objs_per_page));
}

template <typename T> static inline void genradix_iter_advance(struct genradix_iter *iter, genradix<T> *)
{
	if (iter->offset + sizeof(T) < iter->offset) {
		iter->offset = SIZE_MAX;
		iter->pos = SIZE_MAX;
		return;
	}
	iter->pos++;
	iter->offset += sizeof(T);
	/* The tail of a page that does not hold a whole object is skipped. */
	if (iter->offset % PAGE_SIZE + sizeof(T) > PAGE_SIZE)
		iter->offset = round_up(iter->offset, PAGE_SIZE);
}

/* Every present object from index start: unallocated pages are skipped. */
#define genradix_for_each_from(_radix, _iter, _p, _start)                                                \
	for (_iter = genradix_iter_init_pos((_radix)->objs_per_page, sizeof(*(_p)), _start);              \
	     (_p = genradix_iter_peek(&_iter, _radix)) != nullptr; genradix_iter_advance(&_iter, _radix))
#define genradix_for_each(_radix, _iter, _p) genradix_for_each_from(_radix, _iter, _p, 0)
