/*
 * I/O iterators over kernel memory: kvec arrays and the discard sink. A
 * copy walks the segments from the current position, advancing over
 * exactly the bytes it moved.
 */
#include <vorix/bug.h>
#include <vorix/highmem.h>
#include <vorix/kernel.h>
#include <vorix/string.h>
#include <vorix/uio.h>

namespace {

void iter_init(struct iov_iter *i, u8 type, unsigned int direction, size_t count)
{
	WARN_ON(direction & ~(ITER_DEST | ITER_SOURCE));
	*i = {};
	i->iter_type = type;
	i->data_source = direction != 0;
	i->count = count;
}

/* Runs step(dst, len) over the next bytes of a kvec iterator (or counts them
 * off a discard sink) and advances; returns the bytes done. */
template <typename Step> size_t iterate_kernel(struct iov_iter *i, size_t bytes, Step step)
{
	if (bytes > i->count)
		bytes = i->count;
	if (iov_iter_is_discard(i)) {
		i->count -= bytes;
		return bytes;
	}
	if (WARN_ON_ONCE(!iov_iter_is_kvec(i)))
		return 0;

	size_t done = 0;
	while (done < bytes) {
		const struct kvec *seg = i->kvec;
		size_t part = min(seg->iov_len - i->iov_offset, bytes - done);

		step(static_cast<char *>(seg->iov_base) + i->iov_offset, done, part);
		done += part;
		i->iov_offset += part;
		if (i->iov_offset == seg->iov_len) {
			i->kvec++;
			i->nr_segs--;
			i->iov_offset = 0;
		}
	}
	i->count -= done;
	return done;
}

} // namespace

extern "C" void iov_iter_kvec(struct iov_iter *i, unsigned int direction, const struct kvec *kvec,
			      unsigned long nr_segs, size_t count)
{
	iter_init(i, ITER_KVEC, direction, count);
	i->kvec = kvec;
	i->nr_segs = nr_segs;
}

extern "C" void iov_iter_discard(struct iov_iter *i, unsigned int direction, size_t count)
{
	BUG_ON(direction != ITER_DEST);
	iter_init(i, ITER_DISCARD, direction, count);
}

extern "C" size_t _copy_to_iter(const void *addr, size_t bytes, struct iov_iter *i)
{
	if (WARN_ON_ONCE(i->data_source))
		return 0;
	const char *from = static_cast<const char *>(addr);
	return iterate_kernel(i, bytes, [from](char *dst, size_t off, size_t len) { memcpy(dst, from + off, len); });
}

extern "C" size_t iov_iter_zero(size_t bytes, struct iov_iter *i)
{
	return iterate_kernel(i, bytes, [](char *dst, size_t, size_t len) { memset(dst, 0, len); });
}

extern "C" size_t copy_page_to_iter_nofault(struct page *page, unsigned int offset, size_t bytes,
					    struct iov_iter *i)
{
	if (WARN_ON_ONCE(i->data_source))
		return 0;
	size_t res = 0;

	page += offset / PAGE_SIZE;
	offset %= PAGE_SIZE;
	while (bytes) {
		size_t n = min(bytes, static_cast<size_t>(PAGE_SIZE - offset));
		char *kaddr = static_cast<char *>(kmap_local_page(page));
		size_t copied = _copy_to_iter(kaddr + offset, n, i);

		kunmap_local(kaddr);
		res += copied;
		bytes -= copied;
		if (copied != n)
			break;
		offset += static_cast<unsigned int>(copied);
		if (offset == PAGE_SIZE) {
			page++;
			offset = 0;
		}
	}
	return res;
}
