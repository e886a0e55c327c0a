/*
 * I/O iterators: a sequence of byte ranges of one kind (user segments, one
 * user buffer, kernel segments, page fragments, a range of an xarray's
 * folios, or a sink) that a copy fills or drains, with the position reached
 * so far. The iterator never owns its segment array or its pages.
 */
#pragma once

#include <asm/checksum.h>
#include <vorix/compiler.h>
#include <vorix/gfp_types.h>
#include <vorix/types.h>

struct page;
struct xarray;

struct iovec {
	void __user *iov_base;
	size_t iov_len;
};

struct kvec {
	void *iov_base;
	size_t iov_len;
};

static_assert(sizeof(struct kvec) == sizeof(struct iovec));
static_assert(sizeof(struct iovec) == 8 && __builtin_offsetof(struct iovec, iov_len) == 4);

/* A fragment of a page; bv_offset may reach into the following pages. */
struct bio_vec {
	struct page *bv_page;
	unsigned int bv_len;
	unsigned int bv_offset;
};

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

/* The largest byte count of one request: 2 GiB less a page. */
#define MAX_IOV_REQUEST 0x7ffff000ul
/* The segments one user vector may hold, and those kept on a caller's stack. */
#define UIO_MAXIOV  1024
#define UIO_FASTIOV 8

struct iov_iter {
	u8 iter_type;
	bool copy_mc;
	bool nofault;
	bool data_source;
	bool user_backed;
	union {
		size_t iov_offset; /* consumed of the current segment; from ubuf or xarray_start */
		int last_offset;
	};
	union {
		/* a one-buffer iterator read as one iovec */
		struct iovec __ubuf_iovec;
		struct {
			union {
				const struct iovec *__iov;
				const struct kvec *kvec;
				const struct bio_vec *bvec;
				struct xarray *xarray;
				void __user *ubuf;
			};
			size_t count; /* bytes left */
		};
	};
	union {
		unsigned long nr_segs; /* segments left, the current one included */
		loff_t xarray_start;
	};
};

/* A saved position of an iterator. */
struct iov_iter_state {
	size_t iov_offset;
	size_t count;
	unsigned long nr_segs;
};

/* A running checksum and the bytes it covers (their parity rotates it). */
struct csum_state {
	__wsum csum;
	size_t off;
};

static inline enum iter_type iov_iter_type(const struct iov_iter *i) { return static_cast<enum iter_type>(i->iter_type); }
static inline size_t iov_iter_count(const struct iov_iter *i) { return i->count; }
static inline bool iter_is_ubuf(const struct iov_iter *i) { return i->iter_type == ITER_UBUF; }
static inline bool iter_is_iovec(const struct iov_iter *i) { return i->iter_type == ITER_IOVEC; }
static inline bool iov_iter_is_kvec(const struct iov_iter *i) { return i->iter_type == ITER_KVEC; }
static inline bool iov_iter_is_bvec(const struct iov_iter *i) { return i->iter_type == ITER_BVEC; }
static inline bool iov_iter_is_discard(const struct iov_iter *i) { return i->iter_type == ITER_DISCARD; }
static inline bool iov_iter_is_xarray(const struct iov_iter *i) { return i->iter_type == ITER_XARRAY; }
static inline bool user_backed_iter(const struct iov_iter *i) { return i->user_backed; }
static inline const struct iovec *iter_iov(const struct iov_iter *i)
{
	return i->iter_type == ITER_UBUF ? &i->__ubuf_iovec : i->__iov;
}

static inline void iov_iter_save_state(const struct iov_iter *i, struct iov_iter_state *state)
{
	state->iov_offset = i->iov_offset;
	state->count = i->count;
	state->nr_segs = i->nr_segs;
}

static inline void iov_iter_truncate(struct iov_iter *i, u64 count)
{
	if (i->count > count)
		i->count = static_cast<size_t>(count);
}

static inline void iov_iter_reexpand(struct iov_iter *i, size_t count) { i->count = count; }

EXTERN_C {
void iov_iter_init(struct iov_iter *i, unsigned int direction, const struct iovec *iov, unsigned long nr_segs,
		   size_t count);
void iov_iter_kvec(struct iov_iter *i, unsigned int direction, const struct kvec *kvec, unsigned long nr_segs,
		   size_t count);
void iov_iter_bvec(struct iov_iter *i, unsigned int direction, const struct bio_vec *bvec, unsigned long nr_segs,
		   size_t count);
void iov_iter_xarray(struct iov_iter *i, unsigned int direction, struct xarray *xarray, loff_t start, size_t count);
void iov_iter_discard(struct iov_iter *i, unsigned int direction, size_t count);
void iov_iter_ubuf(struct iov_iter *i, unsigned int direction, void __user *buf, size_t count);

/* Each returns the bytes processed and advances the iterator by them. */
size_t _copy_to_iter(const void *addr, size_t bytes, struct iov_iter *i);
size_t _copy_from_iter(void *addr, size_t bytes, struct iov_iter *i);
size_t _copy_from_iter_nocache(void *addr, size_t bytes, struct iov_iter *i);
size_t iov_iter_zero(size_t bytes, struct iov_iter *i);
size_t csum_and_copy_to_iter(const void *addr, size_t bytes, void *csstate, struct iov_iter *i);
size_t csum_and_copy_from_iter(void *addr, size_t bytes, __wsum *csum, struct iov_iter *i);
size_t copy_page_to_iter(struct page *page, size_t offset, size_t bytes, struct iov_iter *i);
size_t copy_page_from_iter(struct page *page, size_t offset, size_t bytes, struct iov_iter *i);
/* From a page, never taking a page fault on user memory. */
size_t copy_page_to_iter_nofault(struct page *page, unsigned int offset, size_t bytes, struct iov_iter *i);
size_t copy_page_from_iter_atomic(struct page *page, size_t offset, size_t bytes, struct iov_iter *i);

void iov_iter_advance(struct iov_iter *i, size_t size);
void iov_iter_revert(struct iov_iter *i, size_t unroll);
void iov_iter_restore(struct iov_iter *i, struct iov_iter_state *state);

/* Shape queries, pre-faulting, duplication and user-vector import. */
size_t iov_iter_single_seg_count(const struct iov_iter *i);
unsigned long iov_iter_alignment(const struct iov_iter *i);
bool iov_iter_is_aligned(const struct iov_iter *i, unsigned int addr_mask, unsigned int len_mask);
unsigned long iov_iter_gap_alignment(const struct iov_iter *i);
int iov_iter_npages(const struct iov_iter *i, int maxpages);
size_t fault_in_iov_iter_readable(const struct iov_iter *i, size_t size);
size_t fault_in_iov_iter_writeable(const struct iov_iter *i, size_t size);
[[nodiscard]] const void *dup_iter(struct iov_iter *new_iter, struct iov_iter *old, gfp_t flags);
[[nodiscard]] int import_ubuf(int rw, void __user *buf, size_t len, struct iov_iter *i);
[[nodiscard]] int import_single_range(int rw, void __user *buf, size_t len, struct iovec *iov, struct iov_iter *i);
[[nodiscard]] ssize_t import_iovec(int type, const struct iovec __user *uvec, unsigned int nr_segs,
				   unsigned int fast_segs, struct iovec **iovp, struct iov_iter *i);
[[nodiscard]] ssize_t __import_iovec(int type, const struct iovec __user *uvec, unsigned int nr_segs,
				     unsigned int fast_segs, struct iovec **iovp, struct iov_iter *i, bool compat);
struct iovec *iovec_from_user(const struct iovec __user *uvec, unsigned long nr_segs, unsigned long fast_segs,
			      struct iovec *fast_iov, bool compat);
}

static inline size_t copy_to_iter(const void *addr, size_t bytes, struct iov_iter *i)
{
	return _copy_to_iter(addr, bytes, i);
}

static inline size_t copy_from_iter(void *addr, size_t bytes, struct iov_iter *i)
{
	return _copy_from_iter(addr, bytes, i);
}

/* All or nothing: a short copy is undone. */
static inline bool copy_to_iter_full(const void *addr, size_t bytes, struct iov_iter *i)
{
	size_t copied = _copy_to_iter(addr, bytes, i);

	if (copied == bytes)
		return true;
	iov_iter_revert(i, copied);
	return false;
}

static inline bool copy_from_iter_full(void *addr, size_t bytes, struct iov_iter *i)
{
	size_t copied = _copy_from_iter(addr, bytes, i);

	if (copied == bytes)
		return true;
	iov_iter_revert(i, copied);
	return false;
}
