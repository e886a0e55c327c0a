/*
 * The formatting engine: conversions d i u o x X c s p and %%, the flags
 * "-+ #0", field width and precision (also from arguments), and the length
 * modifiers hh h l ll z t. vsnprintf returns the length the whole output
 * would have had, as C does; the buffer always ends with a NUL when size > 0.
 */
#include <vorix/sprintf.h>
#include <vorix/string.h>

namespace {

enum : unsigned {
	F_LEFT = 1, F_PLUS = 2, F_SPACE = 4, F_SPECIAL = 8, F_ZERO = 16, F_SIGN = 32, F_UPPER = 64,
};

struct out {
	char *buf;
	size_t size;
	size_t pos;

	void put(char c)
	{
		if (pos + 1 < size)
			buf[pos] = c;
		pos++;
	}
	void pad(char c, int n)
	{
		while (n-- > 0)
			put(c);
	}
};

void emit_number(out &o, u64 num, unsigned base, int width, int precision, unsigned flags)
{
	const char *digits = (flags & F_UPPER) ? "0123456789ABCDEF" : "0123456789abcdef";
	char tmp[24];
	char sign = 0;

	if (flags & F_SIGN) {
		if (static_cast<s64>(num) < 0) {
			sign = '-';
			num = -num;
		} else if (flags & F_PLUS) {
			sign = '+';
		} else if (flags & F_SPACE) {
			sign = ' ';
		}
	}
	int n = 0;
	if (num == 0 && precision != 0)
		tmp[n++] = '0';
	while (num) {
		tmp[n++] = digits[num % base];
		num /= base;
	}
	const char *prefix = "";
	if (flags & F_SPECIAL) {
		if (base == 16 && n && !(n == 1 && tmp[0] == '0'))
			prefix = (flags & F_UPPER) ? "0X" : "0x";
		else if (base == 8 && (n == 0 || tmp[n - 1] != '0'))
			prefix = "0";
	}
	int zeros = precision > n ? precision - n : 0;
	int plen = static_cast<int>(strlen(prefix)) + (sign ? 1 : 0);
	int fill = width - plen - zeros - n;
	if (!(flags & F_LEFT) && (flags & F_ZERO) && precision < 0) {
		zeros += fill > 0 ? fill : 0;
		fill = 0;
	}
	if (!(flags & F_LEFT))
		o.pad(' ', fill);
	if (sign)
		o.put(sign);
	for (const char *p = prefix; *p; p++)
		o.put(*p);
	o.pad('0', zeros);
	while (n)
		o.put(tmp[--n]);
	if (flags & F_LEFT)
		o.pad(' ', fill);
}

void emit_string(out &o, const char *s, int width, int precision, unsigned flags)
{
	if (!s)
		s = "(null)";
	int len = static_cast<int>(strnlen(s, precision < 0 ? ~0u >> 1 : precision));
	if (!(flags & F_LEFT))
		o.pad(' ', width - len);
	for (int i = 0; i < len; i++)
		o.put(s[i]);
	if (flags & F_LEFT)
		o.pad(' ', width - len);
}

int parse_int(const char *&fmt)
{
	int v = 0;
	while (*fmt >= '0' && *fmt <= '9')
		v = v * 10 + (*fmt++ - '0');
	return v;
}

} // namespace

extern "C" int vsnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	out o{buf, size, 0};

	while (*fmt) {
		if (*fmt != '%') {
			o.put(*fmt++);
			continue;
		}
		fmt++;
		unsigned flags = 0;
		for (;; fmt++) {
			if (*fmt == '-') flags |= F_LEFT;
			else if (*fmt == '+') flags |= F_PLUS;
			else if (*fmt == ' ') flags |= F_SPACE;
			else if (*fmt == '#') flags |= F_SPECIAL;
			else if (*fmt == '0') flags |= F_ZERO;
			else break;
		}
		int width = -1;
		if (*fmt == '*') {
			fmt++;
			width = va_arg(args, int);
			if (width < 0) {
				flags |= F_LEFT;
				width = -width;
			}
		} else if (*fmt >= '0' && *fmt <= '9') {
			width = parse_int(fmt);
		}
		int precision = -1;
		if (*fmt == '.') {
			fmt++;
			if (*fmt == '*') {
				fmt++;
				precision = va_arg(args, int);
			} else {
				precision = parse_int(fmt);
			}
			if (precision < 0)
				precision = -1;
		}
		int qual = 0; /* 'H' hh, 'h', 'l', 'L' ll, 'z', 't' */
		if (*fmt == 'h') {
			qual = 'h';
			if (*++fmt == 'h') {
				qual = 'H';
				fmt++;
			}
		} else if (*fmt == 'l') {
			qual = 'l';
			if (*++fmt == 'l') {
				qual = 'L';
				fmt++;
			}
		} else if (*fmt == 'z' || *fmt == 't' || *fmt == 'j') {
			qual = *fmt == 'j' ? 'L' : *fmt;
			fmt++;
		}

		unsigned base = 10;
		char c = *fmt++;
		switch (c) {
		case '%':
			o.put('%');
			continue;
		case 'c': {
			char ch = static_cast<char>(va_arg(args, int));
			if (!(flags & F_LEFT))
				o.pad(' ', width - 1);
			o.put(ch);
			if (flags & F_LEFT)
				o.pad(' ', width - 1);
			continue;
		}
		case 's':
			emit_string(o, va_arg(args, const char *), width, precision, flags);
			continue;
		case 'p': {
			void *p = va_arg(args, void *);
			/* A plain %p prints the full 8 hex digits of the address. */
			/* Pointer extensions are not formatted yet; their letters are
			 * consumed so they do not leak into the output. */
			while ((*fmt >= 'a' && *fmt <= 'z') || (*fmt >= 'A' && *fmt <= 'Z') ||
			       (*fmt >= '0' && *fmt <= '9'))
				fmt++;
			emit_number(o, reinterpret_cast<uintptr_t>(p), 16, width < 0 ? 8 : width, -1,
				    flags | F_ZERO);
			continue;
		}
		case 'o':
			base = 8;
			break;
		case 'X':
			flags |= F_UPPER;
			[[fallthrough]];
		case 'x':
			base = 16;
			break;
		case 'd':
		case 'i':
			flags |= F_SIGN;
			break;
		case 'u':
			break;
		case 0:
			fmt--;
			continue;
		default:
			o.put('%');
			o.put(c);
			continue;
		}

		u64 num;
		if (flags & F_SIGN) {
			switch (qual) {
			case 'L': num = static_cast<u64>(va_arg(args, long long)); break;
			case 'l': num = static_cast<u64>(static_cast<s64>(va_arg(args, long))); break;
			case 'z': case 't': num = static_cast<u64>(static_cast<s64>(va_arg(args, ssize_t))); break;
			case 'h': num = static_cast<u64>(static_cast<s64>(static_cast<short>(va_arg(args, int)))); break;
			case 'H': num = static_cast<u64>(static_cast<s64>(static_cast<signed char>(va_arg(args, int)))); break;
			default: num = static_cast<u64>(static_cast<s64>(va_arg(args, int))); break;
			}
		} else {
			switch (qual) {
			case 'L': num = va_arg(args, unsigned long long); break;
			case 'l': num = va_arg(args, unsigned long); break;
			case 'z': case 't': num = va_arg(args, size_t); break;
			case 'h': num = static_cast<unsigned short>(va_arg(args, unsigned)); break;
			case 'H': num = static_cast<unsigned char>(va_arg(args, unsigned)); break;
			default: num = va_arg(args, unsigned); break;
			}
		}
		emit_number(o, num, base, width, precision, flags);
	}
	if (size)
		buf[o.pos < size ? o.pos : size - 1] = 0;
	return static_cast<int>(o.pos);
}

extern "C" int snprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(buf, size, fmt, ap);
	va_end(ap);
	return n;
}

extern "C" int vscnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	int n = vsnprintf(buf, size, fmt, args);
	if (static_cast<size_t>(n) < size)
		return n;
	return size ? static_cast<int>(size - 1) : 0;
}

extern "C" int scnprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vscnprintf(buf, size, fmt, ap);
	va_end(ap);
	return n;
}
