/*
 * Start-up allocator behind kmalloc until the slab allocator runs: first fit
 * over a fixed pool, with neighbours merged on free. Every block has a
 * header with its size and a magic word, so a bad or double free is
 * reported instead of corrupting the pool. Blocks handed out before the
 * switch stay valid afterwards: kfree and ksize recognise them by address.
 */
#include <vorix/bug.h>
#include <vorix/kernel.h>
#include <vorix/printk.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include "slab.h"

namespace {

/*
 * The image sets the pool's size. A normal boot allocates nothing before
 * the slab allocator starts, so its image has no pool and such a request
 * fails with a warning; the test image gives the start-up suites 128 KiB
 * (they take about 72 KiB at their peak).
 */
#ifndef EARLY_KMALLOC_POOL_SIZE
#define EARLY_KMALLOC_POOL_SIZE 0
#endif
constexpr size_t POOL_SIZE = EARLY_KMALLOC_POOL_SIZE;
constexpr size_t ALIGN_BYTES = 8;
constexpr u32 MAGIC_USED = 0x5ab1ed00;
constexpr u32 MAGIC_FREE = 0xf4eeb10c;

struct block {
	u32 size; /* bytes of payload after this header */
	u32 magic;
	block *next_free;
	u32 pad;
};
static_assert(sizeof(block) % ALIGN_BYTES == 0);

#if EARLY_KMALLOC_POOL_SIZE
__aligned(ALIGN_BYTES) constinit u8 pool[POOL_SIZE];
#else
constexpr u8 *pool = nullptr;
#endif
constinit block *free_list = nullptr;
constinit bool pool_ready = false;

void pool_init()
{
	auto *b = reinterpret_cast<block *>(pool);
	b->size = POOL_SIZE - sizeof(block);
	b->magic = MAGIC_FREE;
	b->next_free = nullptr;
	free_list = b;
	pool_ready = true;
}

block *header_of(const void *ptr)
{
	auto *b = reinterpret_cast<block *>(const_cast<u8 *>(static_cast<const u8 *>(ptr))) - 1;
	if (reinterpret_cast<u8 *>(b) < pool || static_cast<const u8 *>(ptr) >= pool + POOL_SIZE)
		return nullptr;
	return b;
}

block *next_block(block *b)
{
	u8 *end = reinterpret_cast<u8 *>(b + 1) + b->size;
	return end < pool + POOL_SIZE ? reinterpret_cast<block *>(end) : nullptr;
}

} // namespace

extern "C" void *early_kmalloc(size_t size, gfp_t flags)
{
	if (size == 0)
		return ZERO_SIZE_PTR;
	if constexpr (POOL_SIZE == 0) {
		WARN_ONCE(1, "kmalloc(%zu) before the slab allocator runs\n", size);
		return nullptr;
	}
	if (!pool_ready)
		pool_init();
	if (size > POOL_SIZE)
		return nullptr;
	size = ALIGN(size, ALIGN_BYTES);

	for (block **link = &free_list; *link; link = &(*link)->next_free) {
		block *b = *link;
		if (b->size < size)
			continue;
		if (b->size >= size + sizeof(block) + ALIGN_BYTES) {
			auto *rest = reinterpret_cast<block *>(reinterpret_cast<u8 *>(b + 1) + size);
			rest->size = b->size - size - sizeof(block);
			rest->magic = MAGIC_FREE;
			rest->next_free = b->next_free;
			b->size = size;
			*link = rest;
		} else {
			*link = b->next_free;
		}
		b->magic = MAGIC_USED;
		b->next_free = nullptr;
		if (flags & __GFP_ZERO)
			memset(b + 1, 0, b->size);
		return b + 1;
	}
	return nullptr;
}

extern "C" bool early_kmalloc_owns(const void *ptr)
{
	auto *p = static_cast<const u8 *>(ptr);
	return p >= pool && p < pool + POOL_SIZE;
}

extern "C" size_t early_ksize(const void *ptr)
{
	block *b = ptr ? header_of(ptr) : nullptr;
	return b && b->magic == MAGIC_USED ? b->size : 0;
}

extern "C" void early_kfree(const void *ptr)
{
	if (ZERO_OR_NULL_PTR(ptr))
		return;
	block *b = header_of(ptr);
	if (!b || b->magic != MAGIC_USED) {
		printk(KERN_ERR "kfree: bad or double free of %p\n", ptr);
		return;
	}
	b->magic = MAGIC_FREE;

	/* Keep the free list in address order so neighbours can be merged. */
	block **link = &free_list;
	while (*link && *link < b)
		link = &(*link)->next_free;
	b->next_free = *link;
	*link = b;
	if (b->next_free && next_block(b) == b->next_free) {
		b->size += sizeof(block) + b->next_free->size;
		b->next_free = b->next_free->next_free;
	}
	if (link != &free_list) {
		block *prev = container_of(link, block, next_free);
		if (next_block(prev) == b) {
			prev->size += sizeof(block) + b->size;
			prev->next_free = b->next_free;
		}
	}
}
