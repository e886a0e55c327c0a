/* Hexadecimal conversion and the classic hex dump line. */
#include <vorix/ctype.h>
#include <vorix/errno.h>
#include <vorix/kernel.h>
#include <vorix/printk.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/string_helpers.h>

namespace {

constexpr char hex_lower[] = "0123456789abcdef";

template <typename T> T load_unaligned(const u8 *p)
{
	T v;
	memcpy(&v, p, sizeof(v));
	return v;
}

} // namespace

/* Without branches on the character, so parsing secret hex text takes the
 * same time for every digit. */
extern "C" int hex_to_bin(unsigned char ch)
{
	unsigned char cu = ch & 0xdf;
	return -1 +
	       ((ch - '0' + 1) & static_cast<unsigned>((ch - '9' - 1) & ('0' - 1 - ch)) >> 8) +
	       ((cu - 'A' + 11) & static_cast<unsigned>((cu - 'F' - 1) & ('A' - 1 - cu)) >> 8);
}

extern "C" int hex2bin(u8 *dst, const char *src, size_t count)
{
	while (count--) {
		int hi = hex_to_bin(*src++);
		if (unlikely(hi < 0))
			return -EINVAL;
		int lo = hex_to_bin(*src++);
		if (unlikely(lo < 0))
			return -EINVAL;
		*dst++ = static_cast<u8>((hi << 4) | lo);
	}
	return 0;
}

extern "C" char *bin2hex(char *dst, const void *src, size_t count)
{
	const auto *s = static_cast<const u8 *>(src);
	while (count--) {
		*dst++ = hex_lower[*s >> 4];
		*dst++ = hex_lower[*s & 0xf];
		s++;
	}
	return dst;
}

extern "C" int hex_dump_to_buffer(const void *buf, size_t len, int rowsize, int groupsize,
				  char *linebuf, size_t linebuflen, bool ascii)
{
	const auto *ptr = static_cast<const u8 *>(buf);
	size_t lx = 0;
	size_t j;

	if (rowsize != 16 && rowsize != 32)
		rowsize = 16;
	if (len > static_cast<size_t>(rowsize))
		len = rowsize;
	if (groupsize != 1 && groupsize != 2 && groupsize != 4 && groupsize != 8)
		groupsize = 1;
	if (len % groupsize)
		groupsize = 1;

	size_t ngroups = len / groupsize;
	size_t ascii_column = rowsize * 2 + rowsize / groupsize + 1;

	if (!linebuflen)
		goto overflow1;
	if (!len)
		goto nil;

	if (groupsize > 1) {
		for (j = 0; j < ngroups; j++) {
			const u8 *g = ptr + j * groupsize;
			const char *sep = j ? " " : "";
			int ret;
			if (groupsize == 8)
				ret = snprintf(linebuf + lx, linebuflen - lx, "%s%16.16llx", sep,
					       static_cast<unsigned long long>(load_unaligned<u64>(g)));
			else if (groupsize == 4)
				ret = snprintf(linebuf + lx, linebuflen - lx, "%s%8.8x", sep,
					       load_unaligned<u32>(g));
			else
				ret = snprintf(linebuf + lx, linebuflen - lx, "%s%4.4x", sep,
					       load_unaligned<u16>(g));
			if (static_cast<size_t>(ret) >= linebuflen - lx)
				goto overflow1;
			lx += ret;
		}
	} else {
		for (j = 0; j < len; j++) {
			if (linebuflen < lx + 2)
				goto overflow2;
			u8 ch = ptr[j];
			linebuf[lx++] = hex_lower[ch >> 4];
			if (linebuflen < lx + 2)
				goto overflow2;
			linebuf[lx++] = hex_lower[ch & 0xf];
			if (linebuflen < lx + 2)
				goto overflow2;
			linebuf[lx++] = ' ';
		}
		if (j)
			lx--;
	}
	if (!ascii)
		goto nil;

	while (lx < ascii_column) {
		if (linebuflen < lx + 2)
			goto overflow2;
		linebuf[lx++] = ' ';
	}
	for (j = 0; j < len; j++) {
		if (linebuflen < lx + 2)
			goto overflow2;
		u8 ch = ptr[j];
		linebuf[lx++] = (isascii(ch) && isprint(ch)) ? static_cast<char>(ch) : '.';
	}
nil:
	linebuf[lx] = '\0';
	return static_cast<int>(lx);
overflow2:
	linebuf[lx++] = '\0';
overflow1:
	return static_cast<int>(ascii ? ascii_column + len : (groupsize * 2 + 1) * ngroups - 1);
}

extern "C" void print_hex_dump(const char *level, const char *prefix_str, int prefix_type,
			       int rowsize, int groupsize, const void *buf, size_t len, bool ascii)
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

		switch (prefix_type) {
		case DUMP_PREFIX_ADDRESS:
			printk("%s%s%p: %s\n", level, prefix_str, ptr + i, linebuf);
			break;
		case DUMP_PREFIX_OFFSET:
			printk("%s%s%.8zx: %s\n", level, prefix_str, i, linebuf);
			break;
		default:
			printk("%s%s%s\n", level, prefix_str, linebuf);
			break;
		}
	}
}
