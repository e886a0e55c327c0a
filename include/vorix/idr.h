/*
 * ID allocators. The IDR maps integer IDs to pointers on a radix tree whose
 * tag 0 marks free IDs; the IDA hands out bare IDs, keeping one 1024-bit
 * bitmap per XArray slot, or a value entry while only the first 31 IDs of
 * that range are used.
 */
#pragma once

#include <vorix/radix-tree.h>

#ifndef IDR_FREE
#define IDR_FREE 0
#endif
/* A fresh IDR root: the IDR marker and root tag 0 (every ID free). */
#define IDR_RT_MARKER (ROOT_IS_IDR | ((gfp_t)1 << ROOT_TAG_SHIFT))

struct idr {
	struct radix_tree_root idr_rt;
	unsigned int idr_base; /* smallest ID; stored index = ID - idr_base */
	unsigned int idr_next; /* where the next cyclic allocation starts */
};

#define IDR_INIT_BASE(name, base) { .idr_rt = RADIX_TREE_INIT(name.idr_rt, IDR_RT_MARKER), \
				    .idr_base = (base), .idr_next = 0 }
#define IDR_INIT(name) IDR_INIT_BASE(name, 0)
#define DEFINE_IDR(name) struct idr name = IDR_INIT(name)

static inline void idr_init_base(struct idr *idr, int base)
{
	INIT_RADIX_TREE(&idr->idr_rt, IDR_RT_MARKER);
	idr->idr_base = base;
	idr->idr_next = 0;
}
static inline void idr_init(struct idr *idr) { idr_init_base(idr, 0); }
static inline bool idr_is_empty(const struct idr *idr)
{
	return radix_tree_empty(&idr->idr_rt) && radix_tree_tagged(&idr->idr_rt, IDR_FREE);
}
static inline unsigned int idr_get_cursor(const struct idr *idr) { return READ_ONCE(idr->idr_next); }
static inline void idr_set_cursor(struct idr *idr, unsigned int val) { WRITE_ONCE(idr->idr_next, val); }
static inline void idr_preload_end(void) { radix_tree_preload_end(); }

EXTERN_C [[nodiscard]] int idr_alloc_u32(struct idr *idr, void *ptr, u32 *nextid, unsigned long max, gfp_t gfp);
EXTERN_C [[nodiscard]] int idr_alloc(struct idr *idr, void *ptr, int start, int end, gfp_t gfp);
EXTERN_C [[nodiscard]] int idr_alloc_cyclic(struct idr *idr, void *ptr, int start, int end, gfp_t gfp);
EXTERN_C void *idr_remove(struct idr *idr, unsigned long id);
EXTERN_C void *idr_find(const struct idr *idr, unsigned long id);
EXTERN_C void *idr_replace(struct idr *idr, void *ptr, unsigned long id);
EXTERN_C int idr_for_each(const struct idr *idr, int (*fn)(int id, void *p, void *data), void *data);
EXTERN_C void *idr_get_next_ul(struct idr *idr, unsigned long *nextid);
EXTERN_C void *idr_get_next(struct idr *idr, int *nextid);
EXTERN_C void idr_destroy(struct idr *idr);

#define IDA_CHUNK_SIZE     128
#define IDA_BITMAP_LONGS   (IDA_CHUNK_SIZE / sizeof(long))
#define IDA_BITMAP_BITS    (IDA_BITMAP_LONGS * sizeof(long) * 8)
#define BITS_PER_XA_VALUE  31

struct ida_bitmap {
	unsigned long bitmap[IDA_BITMAP_LONGS];
};
static_assert(sizeof(struct ida_bitmap) == 128);
static_assert(IDA_BITMAP_BITS == 1024);

struct ida {
	struct xarray xa;
};

#define IDA_INIT_FLAGS XA_FLAGS_ALLOC
#define IDA_INIT(name) { .xa = XARRAY_INIT(name.xa, IDA_INIT_FLAGS) }
#define DEFINE_IDA(name) struct ida name = IDA_INIT(name)

static inline void ida_init(struct ida *ida) { xa_init_flags(&ida->xa, IDA_INIT_FLAGS); }
static inline bool ida_is_empty(const struct ida *ida) { return xa_empty(&ida->xa); }

EXTERN_C [[nodiscard]] int ida_alloc_range(struct ida *ida, unsigned int min, unsigned int max, gfp_t gfp);
EXTERN_C void ida_free(struct ida *ida, unsigned int id);
EXTERN_C void ida_destroy(struct ida *ida);

[[nodiscard]] static inline int ida_alloc(struct ida *ida, gfp_t gfp) { return ida_alloc_range(ida, 0, ~0u, gfp); }
[[nodiscard]] static inline int ida_alloc_min(struct ida *ida, unsigned int min, gfp_t gfp)
{
	return ida_alloc_range(ida, min, ~0u, gfp);
}
[[nodiscard]] static inline int ida_alloc_max(struct ida *ida, unsigned int max, gfp_t gfp)
{
	return ida_alloc_range(ida, 0, max, gfp);
}
