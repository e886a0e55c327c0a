/*
 * A caller-owned text buffer that output is appended to without overrun:
 * an append either fits whole or puts the buffer into the sticky
 * overflowed state (len == size + 1), checked once at the end.
 */
#pragma once

#include <stdarg.h>
#include <vorix/bug.h>
#include <vorix/compiler.h>
#include <vorix/types.h>

struct seq_buf {
	char *buffer;
	size_t size; /* capacity in bytes */
	size_t len;  /* bytes used; size + 1 once overflowed */
};

#define DECLARE_SEQ_BUF(NAME, SIZE)                                   \
	char __##NAME##_buffer[SIZE] = "";                            \
	struct seq_buf NAME = {__##NAME##_buffer, SIZE, 0}

static inline void seq_buf_clear(struct seq_buf *s)
{
	s->len = 0;
	if (s->size)
		s->buffer[0] = '\0';
}

static inline void seq_buf_init(struct seq_buf *s, char *buf, unsigned int size)
{
	s->buffer = buf;
	s->size = size;
	seq_buf_clear(s);
}

static inline bool seq_buf_has_overflowed(const struct seq_buf *s)
{
	return s->len > s->size;
}

static inline void seq_buf_set_overflow(struct seq_buf *s)
{
	s->len = s->size + 1;
}

/* Free bytes; 0 once overflowed. */
static inline size_t seq_buf_buffer_left(const struct seq_buf *s)
{
	if (seq_buf_has_overflowed(s))
		return 0;
	return s->size - s->len;
}

/* Bytes of text in the buffer, also after an overflow. */
static inline size_t seq_buf_used(const struct seq_buf *s)
{
	return s->len < s->size ? s->len : s->size;
}

/* The text, terminated (in the last byte when the buffer is full). */
static inline const char *seq_buf_str(struct seq_buf *s)
{
	if (WARN_ON(s->size == 0))
		return "";
	if (seq_buf_buffer_left(s))
		s->buffer[s->len] = '\0';
	else
		s->buffer[s->size - 1] = '\0';
	return s->buffer;
}

EXTERN_C __printf(2, 0) int seq_buf_vprintf(struct seq_buf *s, const char *fmt, va_list args);
EXTERN_C __printf(2, 3) int seq_buf_printf(struct seq_buf *s, const char *fmt, ...);
EXTERN_C int seq_buf_puts(struct seq_buf *s, const char *str);
EXTERN_C int seq_buf_putc(struct seq_buf *s, unsigned char c);
EXTERN_C int seq_buf_putmem(struct seq_buf *s, const void *mem, unsigned int len);
EXTERN_C int seq_buf_putmem_hex(struct seq_buf *s, const void *mem, unsigned int len);
EXTERN_C int seq_buf_hex_dump(struct seq_buf *s, const char *prefix_str, int prefix_type,
			      int rowsize, int groupsize, const void *buf, size_t len, bool ascii);
EXTERN_C void seq_buf_do_printk(struct seq_buf *s, const char *lvl);
