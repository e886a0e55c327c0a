/*
 * Allocator hooks for the C libraries the kernel links in (zlib, Zstandard,
 * LZ4 frames, liblzma). Each library is handed these through its own
 * custom-allocator parameter, so all of their memory comes from kmalloc and
 * none from a private heap.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

/* zstd's ZSTD_customMem and lz4's LZ4F_CustomMem: (opaque, size). */
EXTERN_C [[nodiscard]] void *dep_alloc_hook(void *opaque, size_t size);
EXTERN_C void dep_free_hook(void *opaque, void *p);
/* zlib's zalloc and liblzma's lzma_allocator.alloc: (opaque, count, size);
 * a product that overflows fails the allocation. */
EXTERN_C [[nodiscard]] void *dep_alloc_array_hook(void *opaque, size_t n, size_t size);
