/*
 * Size strings, escaping and unescaping of byte strings, quoted copies and
 * generated name arrays.
 */
#include <vorix/bug.h>
#include <vorix/ctype.h>
#include <vorix/kernel.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/string_helpers.h>

extern "C" void string_get_size(u64 size, u64 blk_size, enum string_size_units units, char *buf,
				int len)
{
	static const char *const units_10[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
	static const char *const units_2[] = {"B",   "KiB", "MiB", "GiB", "TiB",
					      "PiB", "EiB", "ZiB", "YiB"};
	static const char *const *const units_str[] = {units_10, units_2};
	static constexpr unsigned int divisor[] = {1000, 1024};
	/* Half a unit of the last decimal shown, in thousandths. */
	static constexpr unsigned int rounding[] = {500, 50, 5};
	unsigned int i = 0, j = 0;
	u32 remainder = 0;
	char tmp[8];
	const char *unit;
	const unsigned int div = divisor[units];

	tmp[0] = '\0';
	if (blk_size == 0)
		size = 0;
	if (size == 0)
		goto out;

	/* Scale both factors below 2^32 so their product fits in 64 bits. */
	while (blk_size >> 32) {
		blk_size /= div;
		i++;
	}
	while (size >> 32) {
		size /= div;
		i++;
	}
	size *= blk_size;
	while (size >= div) {
		remainder = static_cast<u32>(size % div);
		size /= div;
		i++;
	}

	/* Three significant digits: as many decimals as the integer part
	 * leaves room for. */
	for (u32 sf_cap = static_cast<u32>(size); sf_cap * 10 < 1000; j++)
		sf_cap *= 10;

	if (units == STRING_UNITS_2) {
		remainder *= 1000;
		remainder >>= 10;
	}

	remainder += rounding[j];
	if (remainder >= 1000) {
		remainder -= 1000;
		size += 1;
	}

	if (j) {
		snprintf(tmp, sizeof(tmp), ".%03u", remainder);
		tmp[j + 1] = '\0';
	}

out:
	if (i >= ARRAY_SIZE(units_2))
		unit = "UNK";
	else
		unit = units_str[units][i];
	snprintf(buf, len, "%u%s %s", static_cast<u32>(size), tmp, unit);
}

namespace {

bool unescape_space(char **src, char **dst)
{
	char *p = *dst, *q = *src;
	switch (*q) {
	case 'n':
		*p = '\n';
		break;
	case 'r':
		*p = '\r';
		break;
	case 't':
		*p = '\t';
		break;
	case 'v':
		*p = '\v';
		break;
	case 'f':
		*p = '\f';
		break;
	default:
		return false;
	}
	*dst += 1;
	*src += 1;
	return true;
}

bool unescape_octal(char **src, char **dst)
{
	char *p = *dst, *q = *src;
	u8 num;

	if (!isodigit(*q))
		return false;
	num = (*q++) & 7;
	/* At most three digits, and never beyond a byte. */
	while (num < 32 && isodigit(*q) && (q - *src) < 3) {
		num <<= 3;
		num += (*q++) & 7;
	}
	*p = static_cast<char>(num);
	*dst += 1;
	*src = q;
	return true;
}

bool unescape_hex(char **src, char **dst)
{
	char *p = *dst, *q = *src;
	int digit;
	u8 num;

	if (*q++ != 'x')
		return false;
	num = digit = hex_to_bin(*q++);
	if (digit < 0)
		return false;
	digit = hex_to_bin(*q);
	if (digit >= 0) {
		q++;
		num = (num << 4) | digit;
	}
	*p = static_cast<char>(num);
	*dst += 1;
	*src = q;
	return true;
}

bool unescape_special(char **src, char **dst)
{
	char *p = *dst, *q = *src;
	switch (*q) {
	case '\"':
		*p = '\"';
		break;
	case '\\':
		*p = '\\';
		break;
	case 'a':
		*p = '\a';
		break;
	case 'e':
		*p = '\033';
		break;
	default:
		return false;
	}
	*dst += 1;
	*src += 1;
	return true;
}

} // namespace

extern "C" int string_unescape(char *src, char *dst, size_t size, unsigned int flags)
{
	char *out = dst;

	if (!size)
		size = SIZE_MAX;

	while (*src && --size) {
		if (src[0] == '\\' && src[1] != '\0' && size > 1) {
			src++;
			size--;

			if (flags & STR_UNESC_SPACE && unescape_space(&src, &out))
				continue;
			if (flags & STR_UNESC_OCTAL && unescape_octal(&src, &out))
				continue;
			if (flags & STR_UNESC_HEX && unescape_hex(&src, &out))
				continue;
			if (flags & STR_UNESC_SPECIAL && unescape_special(&src, &out))
				continue;

			*out++ = '\\';
		}
		*out++ = *src++;
	}
	*out = '\0';

	return out - dst;
}

namespace {

constexpr char hex_lower[] = "0123456789abcdef";

/* Output that counts every byte but stores only those inside the buffer,
 * so the caller learns the full length even when dst is too small. */
struct esc_out {
	char *dst;
	size_t osz;
	size_t pos;

	void put(char c)
	{
		if (pos < osz)
			dst[pos] = c;
		pos++;
	}
};

bool escape_space(unsigned char c, esc_out &o)
{
	char to;
	switch (c) {
	case '\n':
		to = 'n';
		break;
	case '\r':
		to = 'r';
		break;
	case '\t':
		to = 't';
		break;
	case '\v':
		to = 'v';
		break;
	case '\f':
		to = 'f';
		break;
	default:
		return false;
	}
	o.put('\\');
	o.put(to);
	return true;
}

bool escape_special(unsigned char c, esc_out &o)
{
	char to;
	switch (c) {
	case '\\':
		to = '\\';
		break;
	case '\a':
		to = 'a';
		break;
	case '\033':
		to = 'e';
		break;
	case '"':
		to = '"';
		break;
	default:
		return false;
	}
	o.put('\\');
	o.put(to);
	return true;
}

bool escape_null(unsigned char c, esc_out &o)
{
	if (c)
		return false;
	o.put('\\');
	o.put('0');
	return true;
}

void escape_octal(unsigned char c, esc_out &o)
{
	o.put('\\');
	o.put(static_cast<char>(((c >> 6) & 07) + '0'));
	o.put(static_cast<char>(((c >> 3) & 07) + '0'));
	o.put(static_cast<char>(((c >> 0) & 07) + '0'));
}

void escape_hex(unsigned char c, esc_out &o)
{
	o.put('\\');
	o.put('x');
	o.put(hex_lower[c >> 4]);
	o.put(hex_lower[c & 0xf]);
}

} // namespace

extern "C" int string_escape_mem(const char *src, size_t isz, char *dst, size_t osz,
				 unsigned int flags, const char *only)
{
	esc_out o = {dst, osz, 0};
	bool is_dict = only && *only;
	bool is_append = flags & STR_ESC_APPEND;

	while (isz--) {
		unsigned char c = *src++;
		/* The list's terminator is not one of its characters. */
		bool in_dict = is_dict && c && strchr(only, c);

		/* With a list that replaces the selection, only its characters
		 * are candidates for escaping. */
		if (is_dict && !is_append && !in_dict) {
			o.put(static_cast<char>(c));
			continue;
		}
		/* The selectors let characters through unless the list adds
		 * them explicitly. */
		if (!(is_append && in_dict)) {
			if ((flags & STR_ESC_NAP) && isascii(c) && isprint(c)) {
				o.put(static_cast<char>(c));
				continue;
			}
			if ((flags & STR_ESC_NP) && isprint(c)) {
				o.put(static_cast<char>(c));
				continue;
			}
			if ((flags & STR_ESC_NA) && isascii(c)) {
				o.put(static_cast<char>(c));
				continue;
			}
		}

		if ((flags & STR_ESC_SPACE) && escape_space(c, o))
			continue;
		if ((flags & STR_ESC_SPECIAL) && escape_special(c, o))
			continue;
		if ((flags & STR_ESC_NULL) && escape_null(c, o))
			continue;
		if (flags & STR_ESC_OCTAL) {
			escape_octal(c, o);
			continue;
		}
		if (flags & STR_ESC_HEX) {
			escape_hex(c, o);
			continue;
		}
		o.put(static_cast<char>(c));
	}

	return static_cast<int>(o.pos);
}

extern "C" char *kstrdup_quotable(const char *src, gfp_t gfp)
{
	/* Characters that would break a quoted, one-line log message. */
	static constexpr char esc[] = "\f\n\r\t\v\a\033\\\"";
	const unsigned int flags = STR_ESC_HEX;

	if (!src)
		return nullptr;
	size_t slen = strlen(src);
	int dlen = string_escape_mem(src, slen, nullptr, 0, flags, esc);
	char *dst = static_cast<char *>(kmalloc(dlen + 1, gfp));
	if (!dst)
		return nullptr;
	WARN_ON(string_escape_mem(src, slen, dst, dlen, flags, esc) != dlen);
	dst[dlen] = '\0';
	return dst;
}

/* kstrdup_quotable_cmdline() and kstrdup_quotable_file() come with task
 * command lines (get_cmdline) and file paths (file_path). */

extern "C" char *kstrdup_and_replace(const char *src, char old, char new_, gfp_t gfp)
{
	char *dst = kstrdup(src, gfp);
	if (!dst)
		return nullptr;
	return strreplace(dst, old, new_);
}

extern "C" char **kasprintf_strarray(gfp_t gfp, const char *prefix, size_t n)
{
	if (n == SIZE_MAX)
		return nullptr;
	char **names = static_cast<char **>(kcalloc(n + 1, sizeof(char *), gfp));
	if (!names)
		return nullptr;

	for (size_t i = 0; i < n; i++) {
		int len = snprintf(nullptr, 0, "%s-%zu", prefix, i);
		names[i] = static_cast<char *>(kmalloc(len + 1, gfp));
		if (!names[i]) {
			kfree_strarray(names, i);
			return nullptr;
		}
		snprintf(names[i], len + 1, "%s-%zu", prefix, i);
	}
	return names;
}

extern "C" void kfree_strarray(char **array, size_t n)
{
	if (!array)
		return;
	for (size_t i = 0; i < n; i++)
		kfree(array[i]);
	kfree(array);
}

/* devm_kasprintf_strarray() comes with managed device resources, and
 * parse_int_array_user() with the user-copy routines. */
