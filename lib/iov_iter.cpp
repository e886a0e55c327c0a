/*
 * I/O iterators. Every copy runs one walk over the iterator's kind with two
 * step actions, one for user memory and one for kernel memory; a step
 * returns the bytes it could not process, which ends the walk there, and
 * the iterator is advanced over exactly the bytes processed.
 */
#include <vorix/bug.h>
#include <vorix/highmem.h>
#include <vorix/kernel.h>
#include <vorix/mm.h>
#include <vorix/page-flags.h>
#include <vorix/preempt.h>
#include <vorix/rcupdate.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/uaccess.h>
#include <vorix/uio.h>
#include <vorix/xarray.h>

namespace {

constexpr size_t PG = PAGE_SIZE;

void iter_init(struct iov_iter *i, u8 type, unsigned int direction, size_t count)
{
	*i = {};
	i->iter_type = type;
	i->data_source = direction != 0;
	i->count = count;
}

char __user *ubase(const void __user *p) { return static_cast<char __user *>(const_cast<void __user *>(p)); }

/* A segment's base: a user address for an iovec, a kernel one for a kvec. */
char __user *seg_base(const struct iovec *p) { return static_cast<char __user *>(p->iov_base); }
char *seg_base(const struct kvec *p) { return static_cast<char *>(p->iov_base); }

/*
 * Walks a segment array (iovec or kvec: the same layout) from the current
 * position over n bytes, advancing the position over what step processed.
 */
template <typename Seg, typename Step> size_t iterate_array(struct iov_iter *i, const Seg *&segs, size_t n, Step step)
{
	const Seg *p = segs;
	size_t skip = i->iov_offset;
	size_t progress = 0;

	do {
		size_t part = min(n, p->iov_len - skip);

		if (likely(part)) {
			size_t remain = step(seg_base(p) + skip, part, progress);
			size_t consumed = part - remain;

			progress += consumed;
			skip += consumed;
			n -= consumed;
			if (skip < p->iov_len)
				break;
		}
		p++;
		skip = 0;
	} while (n);

	i->nr_segs -= static_cast<unsigned long>(p - segs);
	segs = p;
	i->iov_offset = skip;
	return progress;
}

/* Page fragments, one page at a time under a short-lived mapping. */
template <typename Step> size_t iterate_bvec(struct iov_iter *i, size_t n, Step step)
{
	const struct bio_vec *p = i->bvec;
	size_t skip = i->iov_offset;
	size_t progress = 0;

	do {
		size_t offset = p->bv_offset + skip;
		size_t part = min(min(n, p->bv_len - skip), PG - offset % PG);
		char *base = static_cast<char *>(kmap_local_page(p->bv_page + offset / PG));
		size_t remain = step(base + offset % PG, part, progress);

		kunmap_local(base);
		size_t consumed = part - remain;
		n -= consumed;
		progress += consumed;
		skip += consumed;
		if (skip >= p->bv_len) {
			skip = 0;
			p++;
		}
		if (remain)
			break;
	} while (n);

	i->nr_segs -= static_cast<unsigned long>(p - i->bvec);
	i->bvec = p;
	i->iov_offset = skip;
	return progress;
}

/* A byte range of the folios in an xarray, under RCU. */
template <typename Step> size_t iterate_xarray(struct iov_iter *i, size_t n, Step step)
{
	loff_t start = i->xarray_start + static_cast<loff_t>(i->iov_offset);
	size_t progress = 0;
	size_t chunk = PG - static_cast<size_t>(start % PG);
	XA_STATE(xas, i->xarray, static_cast<unsigned long>(start / PG));

	rcu_read_lock();
	for (void *entry = xas_find(&xas, ULONG_MAX); entry; entry = xas_find(&xas, ULONG_MAX)) {
		if (xas_retry(&xas, entry))
			continue;
		if (WARN_ON(xa_is_value(entry)))
			break;
		struct folio *folio = static_cast<struct folio *>(entry);
		size_t fsize = PG << folio_order(folio);
		size_t offset = static_cast<size_t>((start + static_cast<loff_t>(progress)) % static_cast<loff_t>(fsize));
		bool stop = false;

		while (offset < fsize) {
			struct page *page = folio_page(folio, offset / PG);
			char *base = static_cast<char *>(kmap_local_page(page));
			size_t part = min(n, chunk);
			size_t remain = step(base + offset % PG, part, progress);

			kunmap_local(base);
			size_t consumed = part - remain;
			progress += consumed;
			n -= consumed;
			if (remain || !n) {
				stop = true;
				break;
			}
			offset += part;
			chunk = PG;
		}
		if (stop)
			break;
	}
	rcu_read_unlock();

	i->iov_offset += progress;
	return progress;
}

/*
 * The walk of every copy: ustep acts on user memory, kstep on kernel
 * memory; each is (base, len, progress) -> bytes not done.
 */
template <typename UStep, typename KStep>
size_t iterate_and_advance(struct iov_iter *i, size_t bytes, UStep ustep, KStep kstep)
{
	size_t n = min(bytes, i->count);
	size_t progress;

	if (unlikely(!n))
		return 0;
	switch (i->iter_type) {
	case ITER_UBUF: {
		size_t remain = ustep(ubase(i->ubuf) + i->iov_offset, n, 0);
		progress = n - remain;
		i->iov_offset += progress;
		break;
	}
	case ITER_IOVEC:
		progress = iterate_array(i, i->__iov, n, ustep);
		break;
	case ITER_KVEC:
		progress = iterate_array(i, i->kvec, n, kstep);
		break;
	case ITER_BVEC:
		progress = iterate_bvec(i, n, kstep);
		break;
	case ITER_XARRAY:
		progress = iterate_xarray(i, n, kstep);
		break;
	default: /* ITER_DISCARD */
		progress = n;
		break;
	}
	i->count -= progress;
	return progress;
}

size_t copy_to_user_step(void __user *to, size_t len, const char *from)
{
	if (!access_ok(to, len))
		return len;
	return raw_copy_to_user(to, from, len);
}

size_t copy_from_user_step(const void __user *from, size_t len, char *to)
{
	if (!access_ok(from, len))
		return len;
	return raw_copy_from_user(to, from, len);
}

/* Folds the partial sum of a piece into a running sum; a piece starting
 * at an odd offset has its bytes in the other halves of the 16-bit words. */
__wsum csum_block_add(__wsum sum, __wsum piece, size_t offset)
{
	if (offset & 1)
		piece = (piece >> 8) | (piece << 24);
	return csum_add(sum, piece);
}

__wsum csum_shift(__wsum sum, size_t offset)
{
	return (offset & 1) ? (sum >> 8) | (sum << 24) : sum;
}

/* A page range is sane when it lies within the page, or within the
 * compound page the page belongs to. */
bool page_copy_sane(struct page *page, size_t offset, size_t n)
{
	size_t v = n + offset;

	if (likely(v >= n && v <= PG))
		return true;
	struct page *head = compound_head(page);
	size_t before = v;
	v += static_cast<size_t>(page - head) << PAGE_SHIFT;
	if (likely(v >= before && v <= (PG << compound_order(head))))
		return true;
	WARN_ON(1);
	return false;
}

} // namespace

extern "C" void iov_iter_init(struct iov_iter *i, unsigned int direction, const struct iovec *iov,
			      unsigned long nr_segs, size_t count)
{
	WARN_ON(direction & ~(ITER_DEST | ITER_SOURCE));
	iter_init(i, ITER_IOVEC, direction, count);
	i->user_backed = true;
	i->__iov = iov;
	i->nr_segs = nr_segs;
}

extern "C" void iov_iter_kvec(struct iov_iter *i, unsigned int direction, const struct kvec *kvec,
			      unsigned long nr_segs, size_t count)
{
	WARN_ON(direction & ~(ITER_DEST | ITER_SOURCE));
	iter_init(i, ITER_KVEC, direction, count);
	i->kvec = kvec;
	i->nr_segs = nr_segs;
}

extern "C" void iov_iter_bvec(struct iov_iter *i, unsigned int direction, const struct bio_vec *bvec,
			      unsigned long nr_segs, size_t count)
{
	WARN_ON(direction & ~(ITER_DEST | ITER_SOURCE));
	iter_init(i, ITER_BVEC, direction, count);
	i->bvec = bvec;
	i->nr_segs = nr_segs;
}

extern "C" void iov_iter_xarray(struct iov_iter *i, unsigned int direction, struct xarray *xarray, loff_t start,
				size_t count)
{
	BUG_ON(direction & ~1u);
	iter_init(i, ITER_XARRAY, direction, count);
	i->xarray = xarray;
	i->xarray_start = start;
}

extern "C" void iov_iter_discard(struct iov_iter *i, unsigned int direction, size_t count)
{
	BUG_ON(direction != ITER_DEST);
	iter_init(i, ITER_DISCARD, direction, count);
}

extern "C" void iov_iter_ubuf(struct iov_iter *i, unsigned int direction, void __user *buf, size_t count)
{
	WARN_ON(direction & ~(ITER_DEST | ITER_SOURCE));
	iter_init(i, ITER_UBUF, direction, count);
	i->user_backed = true;
	i->ubuf = buf;
	i->nr_segs = 1;
}

extern "C" size_t _copy_to_iter(const void *addr, size_t bytes, struct iov_iter *i)
{
	if (WARN_ON_ONCE(i->data_source))
		return 0;
	const char *from = static_cast<const char *>(addr);
	return iterate_and_advance(
		i, bytes,
		[from](void __user *to, size_t len, size_t off) { return copy_to_user_step(to, len, from + off); },
		[from](void *to, size_t len, size_t off) {
			memcpy(to, from + off, len);
			return size_t{0};
		});
}

extern "C" size_t _copy_from_iter(void *addr, size_t bytes, struct iov_iter *i)
{
	if (WARN_ON_ONCE(!i->data_source))
		return 0;
	char *to = static_cast<char *>(addr);
	return iterate_and_advance(
		i, bytes,
		[to](const void __user *from, size_t len, size_t off) { return copy_from_user_step(from, len, to + off); },
		[to](const void *from, size_t len, size_t off) {
			memcpy(to + off, from, len);
			return size_t{0};
		});
}

/* This system has no cache-bypassing copy. */
extern "C" size_t _copy_from_iter_nocache(void *addr, size_t bytes, struct iov_iter *i)
{
	return _copy_from_iter(addr, bytes, i);
}

extern "C" size_t iov_iter_zero(size_t bytes, struct iov_iter *i)
{
	return iterate_and_advance(
		i, bytes, [](void __user *to, size_t len, size_t) -> size_t { return clear_user(to, len); },
		[](void *to, size_t len, size_t) {
			memset(to, 0, len);
			return size_t{0};
		});
}

extern "C" size_t csum_and_copy_to_iter(const void *addr, size_t bytes, void *_csstate, struct iov_iter *i)
{
	struct csum_state *csstate = static_cast<struct csum_state *>(_csstate);
	const char *from = static_cast<const char *>(addr);

	if (WARN_ON_ONCE(i->data_source))
		return 0;
	if (unlikely(iov_iter_is_discard(i))) {
		__wsum piece = csum_partial(addr, static_cast<int>(bytes), 0);
		csstate->csum = csum_block_add(csstate->csum, piece, csstate->off);
		csstate->off += bytes;
		return bytes;
	}

	__wsum sum = csum_shift(csstate->csum, csstate->off);
	size_t done = iterate_and_advance(
		i, bytes,
		[from, &sum](void __user *to, size_t len, size_t off) -> size_t {
			if (!access_ok(to, len))
				return len;
			__wsum piece = __csum_partial_copy_to_user(from + off, to, static_cast<int>(len));
			if (!piece)
				return len;
			sum = csum_block_add(sum, piece, off);
			return 0;
		},
		[from, &sum](void *to, size_t len, size_t off) -> size_t {
			sum = csum_block_add(sum, csum_partial_copy_nocheck(from + off, to, static_cast<int>(len)), off);
			return 0;
		});
	csstate->csum = csum_shift(sum, csstate->off);
	csstate->off += done;
	return done;
}

extern "C" size_t csum_and_copy_from_iter(void *addr, size_t bytes, __wsum *csum, struct iov_iter *i)
{
	char *to = static_cast<char *>(addr);
	__wsum sum = *csum;

	if (WARN_ON_ONCE(!i->data_source))
		return 0;
	size_t done = iterate_and_advance(
		i, bytes,
		[to, &sum](const void __user *from, size_t len, size_t off) -> size_t {
			if (!access_ok(from, len))
				return len;
			__wsum piece = __csum_partial_copy_from_user(from, to + off, static_cast<int>(len));
			if (!piece)
				return len;
			sum = csum_block_add(sum, piece, off);
			return 0;
		},
		[to, &sum](const void *from, size_t len, size_t off) -> size_t {
			sum = csum_block_add(sum, csum_partial_copy_nocheck(from, to + off, static_cast<int>(len)), off);
			return 0;
		});
	*csum = sum;
	return done;
}

namespace {

/* Runs copy(kaddr, len) over a page range one page at a time. */
template <typename Copy> size_t page_walk(struct page *page, size_t offset, size_t bytes, Copy copy)
{
	size_t res = 0;

	page += offset / PG;
	offset %= PG;
	while (bytes) {
		size_t n = min(bytes, PG - offset);
		char *kaddr = static_cast<char *>(kmap_local_page(page));
		size_t done = copy(kaddr + offset, n);

		kunmap_local(kaddr);
		res += done;
		bytes -= done;
		if (!bytes || !done)
			break;
		offset += done;
		if (offset == PG) {
			page++;
			offset = 0;
		}
	}
	return res;
}

} // namespace

extern "C" size_t copy_page_to_iter(struct page *page, size_t offset, size_t bytes, struct iov_iter *i)
{
	if (!page_copy_sane(page, offset, bytes))
		return 0;
	if (WARN_ON_ONCE(i->data_source))
		return 0;
	return page_walk(page, offset, bytes, [i](char *kaddr, size_t n) { return _copy_to_iter(kaddr, n, i); });
}

extern "C" size_t copy_page_from_iter(struct page *page, size_t offset, size_t bytes, struct iov_iter *i)
{
	if (!page_copy_sane(page, offset, bytes))
		return 0;
	return page_walk(page, offset, bytes, [i](char *kaddr, size_t n) { return _copy_from_iter(kaddr, n, i); });
}

extern "C" size_t copy_page_to_iter_nofault(struct page *page, unsigned int offset, size_t bytes,
					    struct iov_iter *i)
{
	if (!page_copy_sane(page, offset, bytes))
		return 0;
	if (WARN_ON_ONCE(i->data_source))
		return 0;
	return page_walk(page, offset, bytes, [i](char *kaddr, size_t n) {
		return iterate_and_advance(
			i, n,
			/* CALL SITE: copy_to_user_nofault (page faults disabled) once
			 * the fault path counts such sections; until then the range
			 * check and the raw copy. */
			[kaddr](void __user *to, size_t len, size_t off) -> size_t {
				if (!access_ok(to, len) || raw_copy_to_user(to, kaddr + off, len))
					return len;
				return 0;
			},
			[kaddr](void *to, size_t len, size_t off) {
				memcpy(to, kaddr + off, len);
				return size_t{0};
			});
	});
}

extern "C" size_t copy_page_from_iter_atomic(struct page *page, size_t offset, size_t bytes,
					     struct iov_iter *i)
{
	size_t n, copied = 0;

	if (!page_copy_sane(page, offset, bytes))
		return 0;
	if (WARN_ON_ONCE(!i->data_source))
		return 0;
	do {
		char *p;

		n = bytes - copied;
		if (PageHighMem(page)) {
			page += offset / PG;
			offset %= PG;
			n = min(n, PG - offset);
		}
		p = static_cast<char *>(kmap_atomic(page)) + offset;
		n = iterate_and_advance(
			i, n,
			[p](const void __user *from, size_t len, size_t off) {
				return copy_from_user_step(from, len, p + off);
			},
			[p](const void *from, size_t len, size_t off) {
				memcpy(p + off, from, len);
				return size_t{0};
			});
		kunmap_atomic(p);
		copied += n;
		offset += n;
	} while (PageHighMem(page) && copied != bytes && n > 0);
	return copied;
}

extern "C" void iov_iter_advance(struct iov_iter *i, size_t size)
{
	if (unlikely(i->count < size))
		size = i->count;
	switch (i->iter_type) {
	case ITER_UBUF:
	case ITER_XARRAY:
		i->iov_offset += size;
		i->count -= size;
		return;
	case ITER_DISCARD:
		i->count -= size;
		return;
	default:
		break;
	}
	if (!i->count)
		return;
	i->count -= size;
	size += i->iov_offset;
	if (i->iter_type == ITER_BVEC) {
		const struct bio_vec *bvec = i->bvec, *end = bvec + i->nr_segs;
		for (; bvec < end && size >= bvec->bv_len; bvec++)
			size -= bvec->bv_len;
		i->nr_segs -= static_cast<unsigned long>(bvec - i->bvec);
		i->bvec = bvec;
	} else {
		const struct kvec *p = i->kvec, *end = p + i->nr_segs;
		for (; p < end && size >= p->iov_len; p++)
			size -= p->iov_len;
		i->nr_segs -= static_cast<unsigned long>(p - i->kvec);
		i->kvec = p;
	}
	i->iov_offset = size;
}

extern "C" void iov_iter_revert(struct iov_iter *i, size_t unroll)
{
	if (!unroll)
		return;
	if (WARN_ON(unroll > MAX_IOV_REQUEST))
		return;
	i->count += unroll;
	if (unlikely(iov_iter_is_discard(i)))
		return;
	if (unroll <= i->iov_offset) {
		i->iov_offset -= unroll;
		return;
	}
	unroll -= i->iov_offset;
	if (iov_iter_is_xarray(i) || iter_is_ubuf(i)) {
		BUG(); /* pages of the range before the start are not known to be held */
	} else if (iov_iter_is_bvec(i)) {
		const struct bio_vec *bvec = i->bvec;
		while (1) {
			size_t n = (--bvec)->bv_len;
			i->nr_segs++;
			if (unroll <= n) {
				i->bvec = bvec;
				i->iov_offset = n - unroll;
				return;
			}
			unroll -= n;
		}
	} else {
		const struct kvec *p = i->kvec;
		while (1) {
			size_t n = (--p)->iov_len;
			i->nr_segs++;
			if (unroll <= n) {
				i->kvec = p;
				i->iov_offset = n - unroll;
				return;
			}
			unroll -= n;
		}
	}
}

extern "C" void iov_iter_restore(struct iov_iter *i, struct iov_iter_state *state)
{
	if (WARN_ON_ONCE(!iov_iter_is_bvec(i) && !iter_is_iovec(i) && !iov_iter_is_kvec(i) && !iter_is_ubuf(i)))
		return;
	i->iov_offset = state->iov_offset;
	i->count = state->count;
	if (iter_is_ubuf(i))
		return;
	if (iov_iter_is_bvec(i))
		i->bvec -= state->nr_segs - i->nr_segs;
	else
		i->kvec -= state->nr_segs - i->nr_segs;
	i->nr_segs = state->nr_segs;
}

/* Shape queries */

extern "C" size_t iov_iter_single_seg_count(const struct iov_iter *i)
{
	if (i->nr_segs > 1) {
		if (iter_is_iovec(i) || iov_iter_is_kvec(i))
			return min(i->count, i->kvec->iov_len - i->iov_offset);
		if (iov_iter_is_bvec(i))
			return min(i->count, i->bvec->bv_len - i->iov_offset);
	}
	return i->count;
}

namespace {

/* Calls piece(address, length) for every piece an array or fragment
 * iterator still covers; stops early when piece returns false. */
template <typename Piece> void for_each_piece(const struct iov_iter *i, Piece piece)
{
	size_t size = i->count;
	size_t skip = i->iov_offset;

	if (iov_iter_is_bvec(i)) {
		for (unsigned long k = 0; k < i->nr_segs && size; k++, skip = 0) {
			size_t len = i->bvec[k].bv_len - skip;
			if (!len)
				continue;
			len = min(len, size);
			if (!piece(static_cast<unsigned long>(i->bvec[k].bv_offset + skip), len))
				return;
			size -= len;
		}
		return;
	}
	for (unsigned long k = 0; k < i->nr_segs && size; k++, skip = 0) {
		size_t len = i->kvec[k].iov_len - skip;
		if (!len)
			continue;
		len = min(len, size);
		if (!piece(reinterpret_cast<unsigned long>(i->kvec[k].iov_base) + skip, len))
			return;
		size -= len;
	}
}

} // namespace

extern "C" unsigned long iov_iter_alignment(const struct iov_iter *i)
{
	unsigned long res = 0;

	switch (i->iter_type) {
	case ITER_UBUF:
		if (!i->count)
			return 0;
		return (reinterpret_cast<unsigned long>(i->ubuf) + i->iov_offset) | i->count;
	case ITER_XARRAY:
		return static_cast<unsigned long>(i->xarray_start + static_cast<loff_t>(i->iov_offset)) | i->count;
	case ITER_DISCARD:
		return 0;
	default:
		for_each_piece(i, [&res](unsigned long addr, size_t len) {
			res |= addr | len;
			return true;
		});
		return res;
	}
}

extern "C" bool iov_iter_is_aligned(const struct iov_iter *i, unsigned int addr_mask, unsigned int len_mask)
{
	bool ok = true;

	switch (i->iter_type) {
	case ITER_UBUF:
		if (i->count & len_mask)
			return false;
		return !((reinterpret_cast<unsigned long>(i->ubuf) + i->iov_offset) & addr_mask);
	case ITER_XARRAY:
		if (i->count & len_mask)
			return false;
		return !(static_cast<unsigned long>(i->xarray_start + static_cast<loff_t>(i->iov_offset)) & addr_mask);
	case ITER_DISCARD:
		return true;
	default:
		for_each_piece(i, [&](unsigned long addr, size_t len) {
			if ((len & len_mask) || (addr & addr_mask))
				ok = false;
			return ok;
		});
		return ok;
	}
}

extern "C" unsigned long iov_iter_gap_alignment(const struct iov_iter *i)
{
	unsigned long res = 0, v = 0;
	size_t size = i->count;

	if (iter_is_ubuf(i))
		return 0;
	if (WARN_ON(!iter_is_iovec(i)))
		return ~0ul;
	for (unsigned long k = 0; k < i->nr_segs; k++) {
		const struct iovec *iov = &i->__iov[k];
		if (iov->iov_len) {
			unsigned long base = reinterpret_cast<unsigned long>(iov->iov_base);
			if (v) /* the end of the previous non-empty segment */
				res |= base | v;
			v = base + iov->iov_len;
			if (size <= iov->iov_len)
				break;
			size -= iov->iov_len;
		}
	}
	return res;
}

extern "C" int iov_iter_npages(const struct iov_iter *i, int maxpages)
{
	if (unlikely(!i->count) || maxpages <= 0)
		return 0;
	switch (i->iter_type) {
	case ITER_UBUF: {
		unsigned long offs = (reinterpret_cast<unsigned long>(i->ubuf) + i->iov_offset) % PG;
		size_t npages = DIV_ROUND_UP(offs + i->count, PG);
		return static_cast<int>(min(npages, static_cast<size_t>(maxpages)));
	}
	case ITER_XARRAY: {
		size_t offs = static_cast<size_t>((i->xarray_start + static_cast<loff_t>(i->iov_offset)) % PG);
		size_t npages = DIV_ROUND_UP(offs + i->count, PG);
		return static_cast<int>(min(npages, static_cast<size_t>(maxpages)));
	}
	case ITER_DISCARD:
		return 0;
	default: {
		size_t npages = 0;
		for_each_piece(i, [&](unsigned long addr, size_t len) {
			npages += DIV_ROUND_UP(addr % PG + len, PG);
			if (npages >= static_cast<size_t>(maxpages)) {
				npages = static_cast<size_t>(maxpages);
				return false;
			}
			return true;
		});
		return static_cast<int>(npages);
	}
	}
}

namespace {

template <typename Fault> size_t fault_in_iter(const struct iov_iter *i, size_t size, Fault fault)
{
	if (iter_is_ubuf(i)) {
		size_t n = min(size, i->count);
		n -= fault(ubase(i->ubuf) + i->iov_offset, n);
		return size - n;
	}
	if (!iter_is_iovec(i))
		return 0;
	size_t count = min(size, i->count);
	size_t skip = i->iov_offset;

	size -= count;
	for (const struct iovec *p = i->__iov; count; p++, skip = 0) {
		size_t len = min(count, p->iov_len - skip);
		if (unlikely(!len))
			continue;
		size_t ret = fault(ubase(p->iov_base) + skip, len);
		count -= len - ret;
		if (ret)
			break;
	}
	return count + size;
}

} // namespace

extern "C" size_t fault_in_iov_iter_readable(const struct iov_iter *i, size_t size)
{
	return fault_in_iter(i, size, [](const char __user *p, size_t n) { return fault_in_readable(p, n); });
}

extern "C" size_t fault_in_iov_iter_writeable(const struct iov_iter *i, size_t size)
{
	return fault_in_iter(i, size, [](char __user *p, size_t n) { return fault_in_safe_writeable(p, n); });
}

extern "C" const void *dup_iter(struct iov_iter *new_iter, struct iov_iter *old, gfp_t flags)
{
	*new_iter = *old;
	if (iov_iter_is_bvec(new_iter))
		return new_iter->bvec = static_cast<const struct bio_vec *>(
			       kmemdup(new_iter->bvec, new_iter->nr_segs * sizeof(struct bio_vec), flags));
	if (iov_iter_is_kvec(new_iter) || iter_is_iovec(new_iter))
		return new_iter->kvec = static_cast<const struct kvec *>(
			       kmemdup(new_iter->kvec, new_iter->nr_segs * sizeof(struct kvec), flags));
	return nullptr;
}

/* User segment import */

extern "C" int import_ubuf(int rw, void __user *buf, size_t len, struct iov_iter *i)
{
	if (len > MAX_IOV_REQUEST)
		len = MAX_IOV_REQUEST;
	if (unlikely(!access_ok(buf, len)))
		return -EFAULT;
	iov_iter_ubuf(i, static_cast<unsigned int>(rw), buf, len);
	return 0;
}

extern "C" int import_single_range(int rw, void __user *buf, size_t len, struct iovec *, struct iov_iter *i)
{
	return import_ubuf(rw, buf, len, i);
}

namespace {

int copy_iovec_from_user(struct iovec *iov, const struct iovec __user *uvec, unsigned long nr_segs)
{
	if (!access_ok(uvec, nr_segs * sizeof(*uvec)))
		return -EFAULT;
	for (unsigned long seg = 0; seg < nr_segs; seg++) {
		struct iovec v;
		if (raw_copy_from_user(&v, &uvec[seg], sizeof(v)))
			return -EFAULT;
		if (static_cast<ssize_t>(v.iov_len) < 0)
			return -EINVAL;
		iov[seg] = v;
	}
	return 0;
}

} // namespace

extern "C" struct iovec *iovec_from_user(const struct iovec __user *uvec, unsigned long nr_segs,
					 unsigned long fast_segs, struct iovec *fast_iov, bool)
{
	struct iovec *iov = fast_iov;
	int ret;

	/* The compat layout is the native one on this 32-bit system. */
	if (nr_segs == 0)
		return iov;
	if (nr_segs > UIO_MAXIOV)
		return static_cast<struct iovec *>(ERR_PTR(-EINVAL));
	if (nr_segs > fast_segs) {
		iov = static_cast<struct iovec *>(kmalloc_array(nr_segs, sizeof(struct iovec), GFP_KERNEL));
		if (!iov)
			return static_cast<struct iovec *>(ERR_PTR(-ENOMEM));
	}
	ret = copy_iovec_from_user(iov, uvec, nr_segs);
	if (ret) {
		if (iov != fast_iov)
			kfree(iov);
		return static_cast<struct iovec *>(ERR_PTR(ret));
	}
	return iov;
}

extern "C" ssize_t __import_iovec(int type, const struct iovec __user *uvec, unsigned int nr_segs,
				  unsigned int fast_segs, struct iovec **iovp, struct iov_iter *i, bool compat)
{
	if (nr_segs == 1) {
		struct iovec *iov = *iovp;
		int ret;

		*iovp = nullptr;
		ret = copy_iovec_from_user(iov, uvec, 1);
		if (ret)
			return ret;
		ret = import_ubuf(type, iov->iov_base, iov->iov_len, i);
		if (ret)
			return ret;
		return static_cast<ssize_t>(i->count);
	}

	struct iovec *iov = iovec_from_user(uvec, nr_segs, fast_segs, *iovp, compat);
	if (IS_ERR(iov)) {
		*iovp = nullptr;
		return PTR_ERR(iov);
	}

	size_t total_len = 0;
	for (unsigned int seg = 0; seg < nr_segs; seg++) {
		size_t len = iov[seg].iov_len;

		if (!access_ok(iov[seg].iov_base, len)) {
			if (iov != *iovp)
				kfree(iov);
			*iovp = nullptr;
			return -EFAULT;
		}
		if (len > MAX_IOV_REQUEST - total_len)
			len = MAX_IOV_REQUEST - total_len;
		iov[seg].iov_len = len;
		total_len += len;
	}

	iov_iter_init(i, static_cast<unsigned int>(type), iov, nr_segs, total_len);
	if (iov == *iovp)
		*iovp = nullptr;
	else
		*iovp = iov;
	return static_cast<ssize_t>(total_len);
}

extern "C" ssize_t import_iovec(int type, const struct iovec __user *uvec, unsigned int nr_segs,
				unsigned int fast_segs, struct iovec **iovp, struct iov_iter *i)
{
	return __import_iovec(type, uvec, nr_segs, fast_segs, iovp, i, false);
}
