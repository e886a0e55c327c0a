/*
 * Sequence buffers: appends that fit whole or mark the buffer overflowed.
 * Formatted appends keep the text terminated inside the buffer without
 * counting the terminator.
 */
#include <vorix/bug.h>
#include <vorix/kernel.h>
#include <vorix/printk.h>
#include <vorix/seq_buf.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/string_helpers.h>

namespace {

bool seq_buf_can_fit(const struct seq_buf *s, size_t len)
{
	return s->len + len <= s->size;
}

constexpr char hex_lower[] = "0123456789abcdef";

} // namespace

extern "C" {

int seq_buf_vprintf(struct seq_buf *s, const char *fmt, va_list args)
{
	WARN_ON(s->size == 0);

	if (s->len < s->size) {
		int len = vsnprintf(s->buffer + s->len, s->size - s->len, fmt, args);
		/* Strictly below: the terminator has to fit too. */
		if (len >= 0 && s->len + len < s->size) {
			s->len += len;
			return 0;
		}
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_printf(struct seq_buf *s, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int ret = seq_buf_vprintf(s, fmt, ap);
	va_end(ap);
	return ret;
}

int seq_buf_puts(struct seq_buf *s, const char *str)
{
	size_t len = strlen(str);

	WARN_ON(s->size == 0);

	/* Room for the terminator is required, but it is not counted. */
	if (seq_buf_can_fit(s, len + 1)) {
		memcpy(s->buffer + s->len, str, len + 1);
		s->len += len;
		return 0;
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_putc(struct seq_buf *s, unsigned char c)
{
	WARN_ON(s->size == 0);

	if (seq_buf_can_fit(s, 1)) {
		s->buffer[s->len++] = static_cast<char>(c);
		return 0;
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_putmem(struct seq_buf *s, const void *mem, unsigned int len)
{
	WARN_ON(s->size == 0);

	if (seq_buf_can_fit(s, len)) {
		memcpy(s->buffer + s->len, mem, len);
		s->len += len;
		return 0;
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_putmem_hex(struct seq_buf *s, const void *mem, unsigned int len)
{
	constexpr unsigned int MAX_MEMHEX_BYTES = 8;
	char hex[MAX_MEMHEX_BYTES * 2 + 1];
	const auto *data = static_cast<const u8 *>(mem);

	WARN_ON(s->size == 0);

	/* Chunks of up to eight bytes, each byte in memory order, a space
	 * after each chunk. */
	while (len) {
		unsigned int chunk = min(len, MAX_MEMHEX_BYTES);
		unsigned int j = 0;
		for (unsigned int i = 0; i < chunk; i++) {
			hex[j++] = hex_lower[data[i] >> 4];
			hex[j++] = hex_lower[data[i] & 0xf];
		}
		hex[j++] = ' ';
		seq_buf_putmem(s, hex, j);
		if (seq_buf_has_overflowed(s))
			return -1;
		len -= chunk;
		data += chunk;
	}
	return 0;
}

int seq_buf_hex_dump(struct seq_buf *s, const char *prefix_str, int prefix_type, int rowsize,
		     int groupsize, const void *buf, size_t len, bool ascii)
{
	const auto *ptr = static_cast<const u8 *>(buf);
	char linebuf[32 * 3 + 2 + 32 + 1];

	if (rowsize != 16 && rowsize != 32)
		rowsize = 16;

	size_t remaining = len;
	for (size_t i = 0; i < len; i += rowsize) {
		size_t linelen = min(remaining, static_cast<size_t>(rowsize));
		remaining -= linelen;

		hex_dump_to_buffer(ptr + i, linelen, rowsize, groupsize, linebuf, sizeof(linebuf),
				   ascii);

		int ret;
		switch (prefix_type) {
		case DUMP_PREFIX_ADDRESS:
			ret = seq_buf_printf(s, "%s%p: %s\n", prefix_str, ptr + i, linebuf);
			break;
		case DUMP_PREFIX_OFFSET:
			ret = seq_buf_printf(s, "%s%.8zx: %s\n", prefix_str, i, linebuf);
			break;
		default:
			ret = seq_buf_printf(s, "%s%s\n", prefix_str, linebuf);
			break;
		}
		if (ret)
			return ret;
	}
	return 0;
}

void seq_buf_do_printk(struct seq_buf *s, const char *lvl)
{
	if (s->size == 0 || s->len == 0)
		return;

	const char *start = seq_buf_str(s);
	const char *lf;
	while ((lf = strchr(start, '\n'))) {
		int len = lf - start + 1;
		printk("%s%.*s", lvl, len, start);
		start = ++lf;
	}
	/* A last line without its newline. */
	if (start < s->buffer + s->len)
		printk("%s%s\n", lvl, start);
}

/*
 * seq_buf_bprintf() comes with the packed-argument formatter, seq_buf_path()
 * with path names, seq_buf_to_user() with the user-copy routines and
 * seq_buf_print_seq() with sequence files.
 */

} // extern "C"
