/*
 * A first-in first-out ring of fixed-size elements whose capacity is a power
 * of two: positions are free-running counters reduced with a mask. One
 * producer and one consumer may use it without a lock.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/gfp_types.h>
#include <vorix/types.h>
#include <asm/barrier.h>

struct __kfifo {
	unsigned int in;   /* elements ever written */
	unsigned int out;  /* elements ever read */
	unsigned int mask; /* capacity - 1; 0 means no storage */
	unsigned int esize;
	void *data;
};

EXTERN_C {
[[nodiscard]] int __kfifo_alloc(struct __kfifo *fifo, unsigned int size, size_t esize, gfp_t gfp_mask);
[[nodiscard]] int __kfifo_init(struct __kfifo *fifo, void *buffer, unsigned int size, size_t esize);
void __kfifo_free(struct __kfifo *fifo);
unsigned int __kfifo_in(struct __kfifo *fifo, const void *buf, unsigned int len);
unsigned int __kfifo_out(struct __kfifo *fifo, void *buf, unsigned int len);
unsigned int __kfifo_out_peek(struct __kfifo *fifo, void *buf, unsigned int len);
}

/* A FIFO over storage given later (kfifo_init or kfifo_alloc). */
#define DECLARE_KFIFO_PTR(fifo, type) struct __kfifo fifo

static inline unsigned int kfifo_size(const struct __kfifo *f) { return f->mask + 1; }
static inline unsigned int kfifo_len(const struct __kfifo *f) { return f->in - f->out; }
static inline bool kfifo_is_empty(const struct __kfifo *f) { return f->in == f->out; }
static inline bool kfifo_is_full(const struct __kfifo *f) { return kfifo_len(f) > f->mask; }
static inline unsigned int kfifo_avail(const struct __kfifo *f) { return kfifo_size(f) - kfifo_len(f); }
static inline bool kfifo_initialized(const struct __kfifo *f) { return f->mask != 0; }
static inline void kfifo_reset(struct __kfifo *f) { f->in = f->out = 0; }
static inline void kfifo_reset_out(struct __kfifo *f) { f->out = f->in; }
static inline void kfifo_skip_count(struct __kfifo *f, unsigned int n) { f->out += n; }

[[nodiscard]] static inline int kfifo_init(struct __kfifo *f, void *buffer, unsigned int size)
{
	return __kfifo_init(f, buffer, size, 1);
}
static inline unsigned int kfifo_in(struct __kfifo *f, const void *buf, unsigned int n) { return __kfifo_in(f, buf, n); }
static inline unsigned int kfifo_out(struct __kfifo *f, void *buf, unsigned int n) { return __kfifo_out(f, buf, n); }
static inline unsigned int kfifo_out_peek(struct __kfifo *f, void *buf, unsigned int n)
{
	return __kfifo_out_peek(f, buf, n);
}

/* One byte of a byte FIFO. */
static inline unsigned int kfifo_put(struct __kfifo *f, u8 c)
{
	if (kfifo_is_full(f))
		return 0;
	static_cast<u8 *>(f->data)[f->in & f->mask] = c;
	smp_wmb();
	f->in++;
	return 1;
}
static inline unsigned int kfifo_get(struct __kfifo *f, u8 *c)
{
	if (kfifo_is_empty(f))
		return 0;
	*c = static_cast<const u8 *>(f->data)[f->out & f->mask];
	smp_wmb();
	f->out++;
	return 1;
}

/* The held bytes that lie in one piece from the read position: sets *tail
 * to them and returns their count (at most n). */
static inline unsigned int kfifo_out_linear_ptr(struct __kfifo *f, u8 **tail, unsigned int n)
{
	unsigned int len = kfifo_len(f);
	unsigned int off = f->out & f->mask;
	unsigned int l = kfifo_size(f) - off;

	if (n > len)
		n = len;
	if (n > l)
		n = l;
	*tail = static_cast<u8 *>(f->data) + off;
	return n;
}
