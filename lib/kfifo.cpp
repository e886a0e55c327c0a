/* First-in first-out rings of fixed-size elements. */
#include <vorix/kfifo.h>
#include <vorix/errno.h>
#include <vorix/slab.h>
#include <vorix/string.h>

namespace {

unsigned int roundup_pow2(unsigned int n)
{
	if (n <= 1)
		return n;
	if (n > 0x80000000u)
		return 0;
	return 1u << (32 - __builtin_clz(n - 1));
}

unsigned int rounddown_pow2(unsigned int n) { return n ? 1u << (31 - __builtin_clz(n)) : 0; }

unsigned int kfifo_unused(const struct __kfifo *fifo) { return (fifo->mask + 1) - (fifo->in - fifo->out); }

void kfifo_copy_in(struct __kfifo *fifo, const void *src, unsigned int len, unsigned int off)
{
	unsigned int size = fifo->mask + 1;
	unsigned int esize = fifo->esize;
	u8 *data = static_cast<u8 *>(fifo->data);

	off &= fifo->mask;
	if (esize != 1) {
		off *= esize;
		size *= esize;
		len *= esize;
	}
	unsigned int l = len < size - off ? len : size - off;
	memcpy(data + off, src, l);
	memcpy(data, static_cast<const u8 *>(src) + l, len - l);
	smp_wmb();
}

void kfifo_copy_out(struct __kfifo *fifo, void *dst, unsigned int len, unsigned int off)
{
	unsigned int size = fifo->mask + 1;
	unsigned int esize = fifo->esize;
	const u8 *data = static_cast<const u8 *>(fifo->data);

	off &= fifo->mask;
	if (esize != 1) {
		off *= esize;
		size *= esize;
		len *= esize;
	}
	unsigned int l = len < size - off ? len : size - off;
	memcpy(dst, data + off, l);
	memcpy(static_cast<u8 *>(dst) + l, data, len - l);
	smp_wmb();
}

} // namespace

extern "C" int __kfifo_alloc(struct __kfifo *fifo, unsigned int size, size_t esize, gfp_t gfp_mask)
{
	size = roundup_pow2(size);
	fifo->in = 0;
	fifo->out = 0;
	fifo->esize = esize;
	if (size < 2) {
		fifo->data = nullptr;
		fifo->mask = 0;
		return -EINVAL;
	}
	u64 bytes = static_cast<u64>(esize) * size;
	fifo->data = bytes > 0xffffffffu ? nullptr : kmalloc(static_cast<size_t>(bytes), gfp_mask);
	if (!fifo->data) {
		fifo->mask = 0;
		return -ENOMEM;
	}
	fifo->mask = size - 1;
	return 0;
}

extern "C" int __kfifo_init(struct __kfifo *fifo, void *buffer, unsigned int size, size_t esize)
{
	size /= esize;
	size = rounddown_pow2(size);
	fifo->in = 0;
	fifo->out = 0;
	fifo->esize = esize;
	fifo->data = buffer;
	if (size < 2) {
		fifo->mask = 0;
		return -EINVAL;
	}
	fifo->mask = size - 1;
	return 0;
}

extern "C" void __kfifo_free(struct __kfifo *fifo)
{
	kfree(fifo->data);
	fifo->in = 0;
	fifo->out = 0;
	fifo->esize = 0;
	fifo->data = nullptr;
	fifo->mask = 0;
}

extern "C" unsigned int __kfifo_in(struct __kfifo *fifo, const void *buf, unsigned int len)
{
	unsigned int l = kfifo_unused(fifo);

	if (len > l)
		len = l;
	kfifo_copy_in(fifo, buf, len, fifo->in);
	fifo->in += len;
	return len;
}

extern "C" unsigned int __kfifo_out_peek(struct __kfifo *fifo, void *buf, unsigned int len)
{
	unsigned int l = fifo->in - fifo->out;

	if (len > l)
		len = l;
	kfifo_copy_out(fifo, buf, len, fifo->out);
	return len;
}

extern "C" unsigned int __kfifo_out(struct __kfifo *fifo, void *buf, unsigned int len)
{
	len = __kfifo_out_peek(fifo, buf, len);
	fifo->out += len;
	return len;
}
