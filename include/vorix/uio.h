/*
 * I/O iterators: a sequence of byte ranges that a copy fills or drains,
 * with the position reached so far.
 *
 * This is the kernel-buffer form: arrays of kvec segments and the discard
 * sink. The user-memory and page kinds come with the file and socket data
 * paths; their constructors do not exist yet, so no iterator of theirs can
 * reach the copy routines.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

struct page;

struct iovec {
	void *iov_base; /* a user address */
	size_t iov_len;
};

struct kvec {
	void *iov_base;
	size_t iov_len;
};

static_assert(sizeof(struct kvec) == sizeof(struct iovec));

enum iter_type : u8 {
	ITER_IOVEC,
	ITER_KVEC,
	ITER_BVEC,
	ITER_XARRAY,
	ITER_DISCARD,
	ITER_UBUF,
};

/* Directions: a destination is read into, a source written from. */
#define ITER_DEST   0
#define ITER_SOURCE 1

struct iov_iter {
	u8 iter_type;
	bool copy_mc;
	bool nofault;
	bool data_source;
	bool user_backed;
	union {
		size_t iov_offset; /* consumed of the current segment */
		int last_offset;
	};
	union {
		const struct iovec *__iov;
		const struct kvec *kvec;
		void *ubuf;
	};
	size_t count; /* bytes left */
	union {
		unsigned long nr_segs; /* segments left, the current one included */
		loff_t xarray_start;
	};
};

static inline size_t iov_iter_count(const struct iov_iter *i) { return i->count; }
static inline bool iov_iter_is_kvec(const struct iov_iter *i) { return i->iter_type == ITER_KVEC; }
static inline bool iov_iter_is_discard(const struct iov_iter *i) { return i->iter_type == ITER_DISCARD; }

EXTERN_C void iov_iter_kvec(struct iov_iter *i, unsigned int direction, const struct kvec *kvec,
			    unsigned long nr_segs, size_t count);
EXTERN_C void iov_iter_discard(struct iov_iter *i, unsigned int direction, size_t count);

/* Each returns the bytes processed and advances the iterator by them. */
EXTERN_C size_t _copy_to_iter(const void *addr, size_t bytes, struct iov_iter *i);
EXTERN_C size_t iov_iter_zero(size_t bytes, struct iov_iter *i);
/* From a page, through a temporary mapping. */
EXTERN_C size_t copy_page_to_iter_nofault(struct page *page, unsigned int offset, size_t bytes,
					  struct iov_iter *i);

static inline size_t copy_to_iter(const void *addr, size_t bytes, struct iov_iter *i)
{
	return _copy_to_iter(addr, bytes, i);
}
