/*
 * The formatted-print engine: one bounded formatter behind every message,
 * sysfs value and device name, the "%p" extensions, deferred formatting
 * through packed arguments, and the scanner.
 *
 * It runs in any context: no sleeping, no locks, no allocation outside the
 * k*asprintf() wrappers. Output positions run past the end of the buffer
 * freely; a byte is stored only below the end, so the final position always
 * gives the length of the complete text.
 */
#include <vorix/init.h>
#include <vorix/sprintf.h>
#include <vorix/bitops.h>
#include <vorix/bug.h>
#include <vorix/byteorder.h>
#include <vorix/ctype.h>
#include <vorix/dcache.h>
#include <vorix/errname.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/fwnode.h>
#include <vorix/ioport.h>
#include <vorix/kallsyms.h>
#include <vorix/kernel.h>
#include <vorix/kstrtox.h>
#include <vorix/mmdebug.h>
#include <vorix/of.h>
#include <vorix/page-flags.h>
#include <vorix/property.h>
#include <vorix/printk.h>
#include <vorix/siphash.h>
#include <vorix/slab.h>
#include <vorix/socket.h>
#include <vorix/string.h>
#include <vorix/string_helpers.h>
#include <vorix/time.h>
#include <uapi/vorix/in.h>
#include <uapi/vorix/in6.h>
#include <uapi/vorix/rtc.h>

namespace {

constexpr unsigned long PAGE_SIZE_CHECK = 4096; /* the unmapped first page */

enum format_type : u8 {
	FORMAT_TYPE_NONE,
	FORMAT_TYPE_WIDTH,
	FORMAT_TYPE_PRECISION,
	FORMAT_TYPE_CHAR,
	FORMAT_TYPE_STR,
	FORMAT_TYPE_PTR,
	FORMAT_TYPE_PERCENT_CHAR,
	FORMAT_TYPE_INVALID,
	FORMAT_TYPE_LONG_LONG,
	FORMAT_TYPE_ULONG,
	FORMAT_TYPE_LONG,
	FORMAT_TYPE_UBYTE,
	FORMAT_TYPE_BYTE,
	FORMAT_TYPE_USHORT,
	FORMAT_TYPE_SHORT,
	FORMAT_TYPE_UINT,
	FORMAT_TYPE_INT,
	FORMAT_TYPE_SIZE_T,
	FORMAT_TYPE_PTRDIFF,
};
static_assert(FORMAT_TYPE_LONG_LONG == 8 && FORMAT_TYPE_PTRDIFF == 18);

enum : unsigned {
	FMT_SIGNED = 1,
	FMT_LEFT = 2,
	FMT_PLUS = 4,
	FMT_SPACE = 8,
	FMT_ZERO_PAD = 16,
	FMT_LOWER_CASE = 32,
	FMT_PREFIX = 64,
};
/* OR-ing this bit into an upper-case letter gives the lower-case one, and
 * ' ' | FMT_ZERO_PAD is '0'. */
static_assert(('X' | FMT_LOWER_CASE) == 'x' && (' ' + FMT_ZERO_PAD) == '0');

struct printf_spec {
	unsigned int type : 8;
	signed int field_width : 24;
	unsigned int flags : 8;
	unsigned int base : 8;
	signed int precision : 16;
} __packed;
static_assert(sizeof(printf_spec) == 8);

constexpr int FMT_WIDTH_MAX = (1 << 23) - 1;
constexpr int FMT_PRECISION_MAX = (1 << 15) - 1;

constexpr printf_spec make_spec(int width, unsigned flags, unsigned base, int precision)
{
	printf_spec s{};
	s.type = FORMAT_TYPE_NONE;
	s.field_width = width;
	s.flags = flags;
	s.base = base;
	s.precision = precision;
	return s;
}

constexpr printf_spec default_str_spec = make_spec(-1, 0, 0, -1);
constexpr printf_spec default_flag_spec = make_spec(0, FMT_PREFIX | FMT_LOWER_CASE, 16, -1);
constexpr printf_spec default_dec_spec = make_spec(0, 0, 10, -1);
constexpr printf_spec default_dec02_spec = make_spec(2, FMT_ZERO_PAD, 10, -1);
constexpr printf_spec default_dec04_spec = make_spec(4, FMT_ZERO_PAD, 10, -1);

/* "00".."99", each pair stored last digit first, for building numbers
 * backwards two digits at a time. */
struct decpair_table {
	char d[100][2];
};
constexpr decpair_table make_decpair()
{
	decpair_table t{};
	for (int i = 0; i < 100; i++) {
		t.d[i][0] = static_cast<char>('0' + i % 10);
		t.d[i][1] = static_cast<char>('0' + i / 10);
	}
	return t;
}
constexpr decpair_table decpair = make_decpair();

inline char *put_pair(char *buf, unsigned v)
{
	buf[0] = decpair.d[v][0];
	buf[1] = decpair.d[v][1];
	return buf + 2;
}

/* x / 100 for x below 10^8, without dividing. */
inline unsigned div100(unsigned x) { return static_cast<unsigned>((x * 0x28f5c29ull) >> 32); }
/* x / 100 for x below 43,699. */
inline unsigned div100_small(unsigned x) { return (x * 0x147bu) >> 19; }

/* Digits of 0 <= r < 10^8, least significant first, without leading zeros
 * (a single "0" for 0). */
char *put_dec_trunc8(char *buf, unsigned r)
{
	unsigned q;

	if (r < 100)
		goto out_r;
	q = div100(r);
	buf = put_pair(buf, r - 100 * q);
	if (q < 100)
		goto out_q;
	r = div100(q);
	buf = put_pair(buf, q - 100 * r);
	if (r < 100)
		goto out_r;
	q = div100_small(r);
	buf = put_pair(buf, r - 100 * q);
out_q:
	r = q;
out_r:
	put_pair(buf, r);
	return buf + (r < 10 ? 1 : 2);
}

/* Exactly four digits of r < 10^4. */
char *put_dec_full4(char *buf, unsigned r)
{
	unsigned q = div100_small(r);
	buf = put_pair(buf, r - 100 * q);
	return put_pair(buf, q);
}

/* Four digits of x mod 10^4; returns x / 10^4 (exact for x < 1,128,869,999). */
unsigned put_dec_helper4(char *buf, unsigned x)
{
	unsigned q = static_cast<unsigned>((x * 0x346dc5d7ull) >> 43);
	put_dec_full4(buf, x - q * 10000);
	return q;
}

/*
 * Digits of a 64-bit value without a 64-bit division: the four 16-bit limbs
 * are re-expressed in base 10^4 using
 * 2^16 = 6*10^4 + 5536, 2^32 = 42*10^8 + 9496*10^4 + 7296 and
 * 2^48 = 281*10^12 + 4749*10^8 + 7671*10^4 + 656.
 */
char *put_dec(char *buf, unsigned long long n)
{
	if (n < 100000000)
		return put_dec_trunc8(buf, static_cast<unsigned>(n));

	unsigned d1 = (n >> 16) & 0xffff;
	unsigned d2 = (n >> 32) & 0xffff;
	unsigned d3 = static_cast<unsigned>(n >> 48);
	unsigned q;

	q = 656 * d3 + 7296 * d2 + 5536 * d1 + (static_cast<unsigned>(n) & 0xffff);
	q = put_dec_helper4(buf, q);
	q += 7671 * d3 + 9496 * d2 + 6 * d1;
	q = put_dec_helper4(buf + 4, q);
	q += 4749 * d3 + 42 * d2;
	q = put_dec_helper4(buf + 8, q);
	q += 281 * d3;
	buf += 12;
	if (q)
		buf = put_dec_trunc8(buf, q);
	else
		while (buf[-1] == '0')
			--buf;
	return buf;
}

inline char *put_char(char *buf, char *end, char c)
{
	if (buf < end)
		*buf = c;
	return buf + 1;
}

char *number(char *buf, char *end, unsigned long long num, printf_spec spec)
{
	char tmp[3 * sizeof(num)];
	char sign = 0;
	char locase = static_cast<char>(spec.flags & FMT_LOWER_CASE);
	bool need_pfx = (spec.flags & FMT_PREFIX) && spec.base != 10;
	bool is_zero = num == 0;
	int field_width = spec.field_width;
	int precision = spec.precision;
	int i;

	if (spec.flags & FMT_LEFT)
		spec.flags &= ~FMT_ZERO_PAD;
	if (spec.flags & FMT_SIGNED) {
		if (static_cast<long long>(num) < 0) {
			sign = '-';
			num = 0 - num;
			field_width--;
		} else if (spec.flags & FMT_PLUS) {
			sign = '+';
			field_width--;
		} else if (spec.flags & FMT_SPACE) {
			sign = ' ';
			field_width--;
		}
	}
	if (need_pfx) {
		if (spec.base == 16)
			field_width -= 2;
		else if (!is_zero)
			field_width--;
	}

	i = 0;
	if (num < spec.base) {
		tmp[i++] = hex_asc_upper[num] | locase;
	} else if (spec.base != 10) {
		unsigned mask = spec.base - 1;
		unsigned shift = spec.base == 16 ? 4 : 3;
		do {
			tmp[i++] = hex_asc_upper[static_cast<unsigned char>(num) & mask] | locase;
			num >>= shift;
		} while (num);
	} else {
		i = static_cast<int>(put_dec(tmp, num) - tmp);
	}

	if (i > precision)
		precision = i;
	field_width -= precision;
	if (!(spec.flags & (FMT_ZERO_PAD | FMT_LEFT)))
		while (--field_width >= 0)
			buf = put_char(buf, end, ' ');
	if (sign)
		buf = put_char(buf, end, sign);
	if (need_pfx) {
		if (spec.base == 16 || !is_zero)
			buf = put_char(buf, end, '0');
		if (spec.base == 16)
			buf = put_char(buf, end, static_cast<char>('X' | locase));
	}
	if (!(spec.flags & FMT_LEFT)) {
		char c = static_cast<char>(' ' + (spec.flags & FMT_ZERO_PAD));
		while (--field_width >= 0)
			buf = put_char(buf, end, c);
	}
	while (i <= --precision)
		buf = put_char(buf, end, '0');
	while (--i >= 0)
		buf = put_char(buf, end, tmp[i]);
	while (--field_width >= 0)
		buf = put_char(buf, end, ' ');
	return buf;
}

/* Open a gap of spaces in front of the len bytes at buf, clipped to end. */
void move_right(char *buf, char *end, unsigned len, unsigned spaces)
{
	if (buf >= end)
		return;
	size_t size = end - buf;
	if (size <= spaces) {
		memset(buf, ' ', size);
		return;
	}
	if (len) {
		if (len > size - spaces)
			len = size - spaces;
		memmove(buf + spaces, buf, len);
	}
	memset(buf, ' ', spaces);
}

/* The n characters just written end at buf: pad them to the field width. */
char *widen_string(char *buf, int n, char *end, printf_spec spec)
{
	if (likely(n >= spec.field_width))
		return buf;
	unsigned spaces = spec.field_width - n;
	if (!(spec.flags & FMT_LEFT)) {
		move_right(buf - n, end, n, spaces);
		return buf + spaces;
	}
	while (spaces--)
		buf = put_char(buf, end, ' ');
	return buf;
}

char *string_nocheck(char *buf, char *end, const char *s, printf_spec spec)
{
	int len = 0;
	int lim = spec.precision;

	while (lim--) {
		char c = *s++;
		if (!c)
			break;
		buf = put_char(buf, end, c);
		++len;
	}
	return widen_string(buf, len, end, spec);
}

/* Error texts are capped at the width of a pointer unless a precision says otherwise. */
char *error_string(char *buf, char *end, const char *s, printf_spec spec)
{
	if (spec.precision == -1)
		spec.precision = 2 * sizeof(void *);
	return string_nocheck(buf, end, s, spec);
}

const char *check_pointer_msg(const void *ptr)
{
	if (!ptr)
		return "(null)";
	if (reinterpret_cast<unsigned long>(ptr) < PAGE_SIZE_CHECK ||
	    IS_ERR_VALUE(reinterpret_cast<unsigned long>(ptr)))
		return "(efault)";
	return nullptr;
}

/* True, with the error text rendered, when ptr cannot be dereferenced. */
bool check_pointer(char **buf, char *end, const void *ptr, printf_spec spec)
{
	const char *err_msg = check_pointer_msg(ptr);
	if (err_msg) {
		*buf = error_string(*buf, end, err_msg, spec);
		return true;
	}
	return false;
}

char *string(char *buf, char *end, const char *s, printf_spec spec)
{
	if (check_pointer(&buf, end, s, spec))
		return buf;
	return string_nocheck(buf, end, s, spec);
}

char *pointer_string(char *buf, char *end, const void *ptr, printf_spec spec)
{
	spec.base = 16;
	spec.flags |= FMT_LOWER_CASE;
	if (spec.field_width == -1) {
		spec.field_width = 2 * sizeof(ptr);
		spec.flags |= FMT_ZERO_PAD;
	}
	return number(buf, end, reinterpret_cast<unsigned long>(ptr), spec);
}

} // namespace

extern "C" {
const char hex_asc[] = "0123456789abcdef";
const char hex_asc_upper[] = "0123456789ABCDEF";

int kptr_restrict;
bool no_hash_pointers;
/* Read-only after the early boot options. */
int debug_boot_weak_hash;
}

/* Pointer hashing: the key is filled once, when random numbers first exist. */
namespace {

siphash_key_t ptr_key;
bool filled_random_ptr_key;

constexpr u32 GOLDEN_RATIO_32 = 0x61C88647;

int __ptr_to_hashval(const void *ptr, unsigned long *hashval_out)
{
	if (!READ_ONCE(filled_random_ptr_key))
		return -EBUSY;
	/* Pairs with the barrier between filling the key and setting the flag. */
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	*hashval_out = static_cast<unsigned long>(
		siphash_1u32(static_cast<u32>(reinterpret_cast<unsigned long>(ptr)), &ptr_key));
	return 0;
}

char *ptr_to_id(char *buf, char *end, const void *ptr, printf_spec spec)
{
	unsigned long hashval;

	/* Null and error values say nothing about the layout: show them. */
	if (IS_ERR_OR_NULL(ptr))
		return pointer_string(buf, end, ptr, spec);
	if (unlikely(debug_boot_weak_hash)) {
		hashval = static_cast<u32>(reinterpret_cast<unsigned long>(ptr) * GOLDEN_RATIO_32);
	} else if (__ptr_to_hashval(ptr, &hashval)) {
		spec.field_width = 2 * sizeof(ptr);
		return error_string(buf, end, "(ptrval)", spec);
	}
	return pointer_string(buf, end, reinterpret_cast<const void *>(hashval), spec);
}

char *default_pointer(char *buf, char *end, const void *ptr, printf_spec spec)
{
	if (unlikely(no_hash_pointers))
		return pointer_string(buf, end, ptr, spec);
	return ptr_to_id(buf, end, ptr, spec);
}

char *restricted_pointer(char *buf, char *end, const void *ptr, printf_spec spec)
{
	switch (kptr_restrict) {
	case 0:
		return default_pointer(buf, end, ptr, spec);
	case 1:
		/* TODO(irq, credentials): in hard-interrupt, softirq or NMI
		 * context print "pK-error" (width 8); otherwise show ptr to a
		 * task with CAP_SYSLOG (has_capability_noaudit) whose effective
		 * IDs equal its real ones. Until both exist nobody qualifies. */
		ptr = nullptr;
		break;
	default:
		ptr = nullptr;
		break;
	}
	return pointer_string(buf, end, ptr, spec);
}

char *err_ptr(char *buf, char *end, const void *ptr, printf_spec spec)
{
	int err = static_cast<int>(PTR_ERR(ptr));
	const char *sym = errname(err);

	if (sym)
		return string_nocheck(buf, end, sym, spec);
	spec.flags |= FMT_SIGNED;
	spec.base = 10;
	return number(buf, end, static_cast<long long>(err), spec);
}

char *symbol_string(char *buf, char *end, const void *ptr, printf_spec spec, const char *fmt)
{
	unsigned long value = reinterpret_cast<unsigned long>(ptr);
	char sym[KSYM_SYMBOL_LEN];

	/* The lowest bit marks compressed-ISA code, not a byte of it. */
	if (fmt[1] == 'R')
		value &= ~1UL;
	/* The build-ID forms ("b") print the same text in this configuration. */
	if (*fmt == 'B')
		sprint_backtrace(sym, value);
	else if (*fmt == 's')
		sprint_symbol_no_offset(sym, value);
	else
		sprint_symbol(sym, value);
	return string_nocheck(buf, end, sym, spec);
}

char *resource_string(char *buf, char *end, const struct resource *res, printf_spec spec,
		      const char *fmt)
{
	constexpr printf_spec io_spec = make_spec(6, FMT_PREFIX | FMT_LOWER_CASE | FMT_ZERO_PAD, 16, -1);
	constexpr printf_spec mem_spec = make_spec(10, FMT_PREFIX | FMT_LOWER_CASE | FMT_ZERO_PAD, 16, -1);
	constexpr printf_spec bus_spec = make_spec(2, FMT_LOWER_CASE | FMT_ZERO_PAD, 16, -1);
	constexpr printf_spec str_spec = make_spec(-1, 0, 10, -1);
	/* "[mem " start "-" end " 64bit pref window disabled]" or " flags 0x...". */
	char sym[2 * (2 * sizeof(resource_size_t) + 4) + sizeof(" 64bit pref window disabled]") +
		 sizeof("[mem - flags 0x]") + 2 * sizeof(res->flags)];
	char *p = sym, *pend = sym + sizeof(sym);
	bool decode = fmt[0] == 'R';
	const printf_spec *specp;

	if (check_pointer(&buf, end, res, spec))
		return buf;

	*p++ = '[';
	if (res->flags & IORES_TYPE_IO) {
		p = string_nocheck(p, pend, "io  ", str_spec);
		specp = &io_spec;
	} else if (res->flags & IORES_TYPE_MEM) {
		p = string_nocheck(p, pend, "mem ", str_spec);
		specp = &mem_spec;
	} else if (res->flags & IORES_TYPE_IRQ) {
		p = string_nocheck(p, pend, "irq ", str_spec);
		specp = &default_dec_spec;
	} else if (res->flags & IORES_TYPE_DMA) {
		p = string_nocheck(p, pend, "dma ", str_spec);
		specp = &default_dec_spec;
	} else if (res->flags & IORES_TYPE_BUS) {
		p = string_nocheck(p, pend, "bus ", str_spec);
		specp = &bus_spec;
	} else {
		p = string_nocheck(p, pend, "??? ", str_spec);
		specp = &mem_spec;
		decode = false;
	}
	if (decode && (res->flags & IORES_FLAG_UNSET)) {
		p = string_nocheck(p, pend, "size ", str_spec);
		p = number(p, pend, resource_size(res), *specp);
	} else {
		p = number(p, pend, res->start, *specp);
		if (res->start != res->end) {
			*p++ = '-';
			p = number(p, pend, res->end, *specp);
		}
	}
	if (decode) {
		if (res->flags & IORES_FLAG_MEM_64)
			p = string_nocheck(p, pend, " 64bit", str_spec);
		if (res->flags & IORES_FLAG_PREFETCH)
			p = string_nocheck(p, pend, " pref", str_spec);
		if (res->flags & IORES_FLAG_WINDOW)
			p = string_nocheck(p, pend, " window", str_spec);
		if (res->flags & IORES_FLAG_DISABLED)
			p = string_nocheck(p, pend, " disabled", str_spec);
	} else {
		p = string_nocheck(p, pend, " flags ", str_spec);
		p = number(p, pend, res->flags, default_flag_spec);
	}
	*p++ = ']';
	*p = '\0';
	return string_nocheck(buf, end, sym, spec);
}

char *hex_string(char *buf, char *end, const u8 *addr, printf_spec spec, const char *fmt)
{
	int len = 1; /* no width given: one byte */
	char separator;

	if (spec.field_width == 0)
		return buf;
	if (check_pointer(&buf, end, addr, spec))
		return buf;

	switch (fmt[1]) {
	case 'C':
		separator = ':';
		break;
	case 'D':
		separator = '-';
		break;
	case 'N':
		separator = 0;
		break;
	default:
		separator = ' ';
		break;
	}
	if (spec.field_width > 0)
		len = min(spec.field_width, 64);

	for (int i = 0; i < len; ++i) {
		buf = put_char(buf, end, hex_asc_hi(addr[i]));
		buf = put_char(buf, end, hex_asc_lo(addr[i]));
		if (separator && i != len - 1)
			buf = put_char(buf, end, separator);
	}
	return buf;
}

/* The first bit at or after start that has value want, or nr_bits. */
int bitmap_find(const unsigned long *bitmap, int nr_bits, int start, bool want)
{
	while (start < nr_bits) {
		unsigned long word = bitmap[start / 32];
		if (!want)
			word = ~word;
		word &= ~0UL << (start % 32);
		if (word) {
			int bit = (start & ~31) + __builtin_ctzl(word);
			return bit < nr_bits ? bit : nr_bits;
		}
		start = (start & ~31) + 32;
	}
	return nr_bits;
}

char *bitmap_string(char *buf, char *end, const unsigned long *bitmap, printf_spec spec)
{
	const int CHUNKSZ = 32;
	int nr_bits = max(static_cast<int>(spec.field_width), 0);
	int chunksz;
	bool first = true;

	if (check_pointer(&buf, end, bitmap, spec))
		return buf;

	/* Chunks from the most significant end; only the first may be partial. */
	spec = make_spec(0, FMT_LOWER_CASE | FMT_ZERO_PAD, 16, -1);
	chunksz = nr_bits & (CHUNKSZ - 1);
	if (chunksz == 0)
		chunksz = CHUNKSZ;

	for (int i = ALIGN(nr_bits, CHUNKSZ) - CHUNKSZ; i >= 0; i -= CHUNKSZ) {
		unsigned long long chunkmask = (1ULL << chunksz) - 1;
		unsigned long val = (bitmap[i / 32] >> (i % 32)) & chunkmask;

		if (!first)
			buf = put_char(buf, end, ',');
		first = false;
		spec.field_width = DIV_ROUND_UP(chunksz, 4);
		buf = number(buf, end, val, spec);
		chunksz = CHUNKSZ;
	}
	return buf;
}

char *bitmap_list_string(char *buf, char *end, const unsigned long *bitmap, printf_spec spec)
{
	int nr_bits = max(static_cast<int>(spec.field_width), 0);
	bool first = true;

	if (check_pointer(&buf, end, bitmap, spec))
		return buf;

	for (int rbot = bitmap_find(bitmap, nr_bits, 0, true); rbot < nr_bits;) {
		int rtop = bitmap_find(bitmap, nr_bits, rbot + 1, false);

		if (!first)
			buf = put_char(buf, end, ',');
		first = false;
		buf = number(buf, end, rbot, default_dec_spec);
		if (rtop - 1 != rbot) {
			buf = put_char(buf, end, '-');
			buf = number(buf, end, rtop - 1, default_dec_spec);
		}
		rbot = bitmap_find(bitmap, nr_bits, rtop, true);
	}
	return buf;
}

char *escaped_string(char *buf, char *end, const u8 *addr, printf_spec spec, const char *fmt)
{
	unsigned int flags = 0;
	int len;

	if (spec.field_width == 0)
		return buf;
	if (check_pointer(&buf, end, addr, spec))
		return buf;

	while (isalnum(*++fmt)) {
		switch (*fmt) {
		case 'a':
			flags |= ESCAPE_ANY;
			break;
		case 'c':
			flags |= ESCAPE_SPECIAL;
			break;
		case 'h':
			flags |= ESCAPE_HEX;
			break;
		case 'n':
			flags |= ESCAPE_NULL;
			break;
		case 'o':
			flags |= ESCAPE_OCTAL;
			break;
		case 'p':
			flags |= ESCAPE_NP;
			break;
		case 's':
			flags |= ESCAPE_SPACE;
			break;
		default:
			break;
		}
	}
	if (!flags)
		flags = ESCAPE_ANY_NP;
	len = spec.field_width < 0 ? 1 : spec.field_width;

	/* Only what fits is written; the position moves by the full length. */
	buf += string_escape_mem(reinterpret_cast<const char *>(addr), len, buf,
				 buf < end ? end - buf : 0, flags, nullptr);
	return buf;
}

char *va_format(char *buf, char *end, const struct va_format *va_fmt, printf_spec spec)
{
	va_list va;

	if (check_pointer(&buf, end, va_fmt, spec))
		return buf;
	va_copy(va, *va_fmt->va);
	buf += vsnprintf(buf, end > buf ? end - buf : 0, va_fmt->fmt, va);
	va_end(va);
	return buf;
}

/* "%pks" and "%pus": a string from kernel or user space; nothing else is defined. */
char *kus_string(char *buf, char *end, const char *s, printf_spec spec, const char *fmt)
{
	if (fmt[1] != 's')
		return error_string(buf, end, "(einval)", spec);
	/* TODO(uaccess): a user-space string ("%pus") is to be read with the
	 * fault-tolerant copy once the user-copy routines exist. */
	return string(buf, end, s, spec);
}

/* ---- Network and hardware addresses ---- */

/* "0x" and all the hex digits of a size-byte number. */
char *special_hex_number(char *buf, char *end, unsigned long long num, int size)
{
	printf_spec spec = make_spec(2 + 2 * size, FMT_PREFIX | FMT_LOWER_CASE | FMT_ZERO_PAD, 16, -1);
	return number(buf, end, num, spec);
}

/* "%pM" "00:01:02:03:04:05", "%pMF" with "-", "%pm" without separators,
 * "R" in reverse order. */
char *mac_address_string(char *buf, char *end, const u8 *addr, printf_spec spec, const char *fmt)
{
	char mac_addr[sizeof("xx:xx:xx:xx:xx:xx")];
	char *p = mac_addr;
	char separator = ':';
	bool reversed = false;

	if (check_pointer(&buf, end, addr, spec))
		return buf;

	if (fmt[1] == 'F')
		separator = '-';
	else if (fmt[1] == 'R')
		reversed = true;

	for (int i = 0; i < 6; i++) {
		p = hex_byte_pack(p, addr[reversed ? 5 - i : i]);
		if (fmt[0] == 'M' && i != 5)
			*p++ = separator;
	}
	*p = '\0';
	return string_nocheck(buf, end, mac_addr, spec);
}

/* Dotted quad at p, NUL-terminated; returns the position of the NUL. fmt[0]
 * 'i' pads each part to three digits; fmt[2] 'l' reads the bytes last to
 * first ('h', 'n', 'b': in order, this being a big-endian system). */
char *ip4_string(char *p, const u8 *addr, const char *fmt)
{
	bool leading_zeros = fmt[0] == 'i';
	int index = 0, step = 1;

	if (fmt[2] == 'l') {
		index = 3;
		step = -1;
	}
	for (int i = 0; i < 4; i++, index += step) {
		char temp[4] __aligned(2); /* one part's digits, least significant first */
		int digits = static_cast<int>(put_dec_trunc8(temp, addr[index]) - temp);
		if (leading_zeros) {
			if (digits < 3)
				*p++ = '0';
			if (digits < 2)
				*p++ = '0';
		}
		while (digits--)
			*p++ = temp[digits];
		if (i < 3)
			*p++ = '.';
	}
	*p = '\0';
	return p;
}

/* Eight groups of four hex digits, ':'-separated for 'I', run together for 'i'. */
char *ip6_string(char *p, const u8 *addr, const char *fmt)
{
	for (int i = 0; i < 8; i++) {
		p = hex_byte_pack(p, *addr++);
		p = hex_byte_pack(p, *addr++);
		if (fmt[0] == 'I' && i != 7)
			*p++ = ':';
	}
	*p = '\0';
	return p;
}

/* The compressed form: groups without leading zeros, the longest run of two
 * or more zero groups (the first of equals) as "::", and an IPv4-mapped or
 * ISATAP address with its last four bytes dotted. */
char *ip6_compressed_string(char *p, const u8 *addr)
{
	u16 words[8];
	int zerolength[8] = {};
	int longest = 1, colonpos = -1;
	bool needcolon = false;

	for (int i = 0; i < 8; i++)
		words[i] = static_cast<u16>(addr[2 * i] << 8 | addr[2 * i + 1]);

	bool v4mapped = !words[0] && !words[1] && !words[2] && !words[3] && !words[4] &&
			words[5] == 0xffff;
	bool isatap = (addr[8] | 0x02) == 0x02 && addr[9] == 0 && addr[10] == 0x5e && addr[11] == 0xfe;
	bool use_ipv4 = v4mapped || isatap;
	int range = use_ipv4 ? 6 : 8;

	for (int i = 0; i < range; i++)
		for (int j = i; j < range && !words[j]; j++)
			zerolength[i]++;
	for (int i = 0; i < range; i++) {
		if (zerolength[i] > longest) {
			longest = zerolength[i];
			colonpos = i;
		}
	}
	if (longest == 1) /* a single zero group stays */
		colonpos = -1;

	for (int i = 0; i < range; i++) {
		if (i == colonpos) {
			if (needcolon || i == 0)
				*p++ = ':';
			*p++ = ':';
			needcolon = false;
			i += longest - 1;
			continue;
		}
		if (needcolon)
			*p++ = ':';
		u8 hi = words[i] >> 8, lo = words[i] & 0xff;
		if (hi) {
			if (hi > 0x0f)
				p = hex_byte_pack(p, hi);
			else
				*p++ = hex_asc_lo(hi);
			p = hex_byte_pack(p, lo);
		} else if (lo > 0x0f) {
			p = hex_byte_pack(p, lo);
		} else {
			*p++ = hex_asc_lo(lo);
		}
		needcolon = true;
	}

	if (use_ipv4) {
		if (needcolon)
			*p++ = ':';
		p = ip4_string(p, addr + 12, "I4");
	}
	*p = '\0';
	return p;
}

char *ip6_addr_string(char *buf, char *end, const u8 *addr, printf_spec spec, const char *fmt)
{
	char ip6_addr[sizeof("xxxx:xxxx:xxxx:xxxx:xxxx:xxxx:255.255.255.255")];

	if (fmt[0] == 'I' && fmt[2] == 'c')
		ip6_compressed_string(ip6_addr, addr);
	else
		ip6_string(ip6_addr, addr, fmt);
	return string_nocheck(buf, end, ip6_addr, spec);
}

char *ip4_addr_string(char *buf, char *end, const u8 *addr, printf_spec spec, const char *fmt)
{
	char ip4_addr[sizeof("255.255.255.255")];

	ip4_string(ip4_addr, addr, fmt);
	return string_nocheck(buf, end, ip4_addr, spec);
}

/*
 * The port, flow label and scope of a socket address are numbers in the
 * conversion's own width and flags, so they can be wider than any buffer:
 * the text is built with bounded stores and cut at the buffer's end.
 */
void terminate_within(char *p, char *text, size_t size)
{
	if (p >= text + size)
		p = text + size - 1;
	*p = '\0';
}

char *ip6_addr_string_sa(char *buf, char *end, const sockaddr_in6 *sa, printf_spec spec,
			 const char *fmt)
{
	bool have_p = false, have_s = false, have_f = false, have_c = false;
	char ip6_addr[sizeof("[xxxx:xxxx:xxxx:xxxx:xxxx:xxxx:255.255.255.255]") + sizeof(":12345") +
		      sizeof("/123456789") + sizeof("%1234567890")];
	char *p = ip6_addr, *pend = ip6_addr + sizeof(ip6_addr);
	const u8 *addr = sa->sin6_addr.s6_addr;
	char fmt6[2] = {fmt[0], '6'};
	int off = 0;

	for (fmt += 2; isalpha(*fmt); fmt++) {
		switch (*fmt) {
		case 'p':
			have_p = true;
			break;
		case 'f':
			have_f = true;
			break;
		case 's':
			have_s = true;
			break;
		case 'c':
			have_c = true;
			break;
		}
	}

	if (have_p || have_s || have_f) {
		*p = '[';
		off = 1;
	}
	if (fmt6[0] == 'I' && have_c)
		p = ip6_compressed_string(ip6_addr + off, addr);
	else
		p = ip6_string(ip6_addr + off, addr, fmt6);
	if (have_p || have_s || have_f)
		*p++ = ']';

	if (have_p) {
		p = put_char(p, pend, ':');
		p = number(p, pend, be16_to_cpu(sa->sin6_port), spec);
	}
	if (have_f) {
		p = put_char(p, pend, '/');
		p = number(p, pend, be32_to_cpu(sa->sin6_flowinfo) & IPV6_FLOWINFO_MASK, spec);
	}
	if (have_s) {
		p = put_char(p, pend, '%');
		p = number(p, pend, sa->sin6_scope_id, spec);
	}
	terminate_within(p, ip6_addr, sizeof(ip6_addr));
	return string_nocheck(buf, end, ip6_addr, spec);
}

char *ip4_addr_string_sa(char *buf, char *end, const sockaddr_in *sa, printf_spec spec,
			 const char *fmt)
{
	bool have_p = false;
	char ip4_addr[sizeof("255.255.255.255") + sizeof(":12345")];
	char *p, *pend = ip4_addr + sizeof(ip4_addr);
	char fmt4[3] = {fmt[0], '4', 0};

	for (fmt += 2; isalpha(*fmt); fmt++) {
		switch (*fmt) {
		case 'p':
			have_p = true;
			break;
		case 'h':
		case 'l':
		case 'n':
		case 'b':
			fmt4[2] = *fmt;
			break;
		}
	}

	p = ip4_string(ip4_addr, reinterpret_cast<const u8 *>(&sa->sin_addr.s_addr), fmt4);
	if (have_p) {
		p = put_char(p, pend, ':');
		p = number(p, pend, be16_to_cpu(sa->sin_port), spec);
	}
	terminate_within(p, ip4_addr, sizeof(ip4_addr));
	return string_nocheck(buf, end, ip4_addr, spec);
}

/* "%pI4", "%pi4", "%pI6", "%pi6", "%pI6c", "%pIS", "%piS" and their letters. */
char *ip_addr_string(char *buf, char *end, const void *ptr, printf_spec spec, const char *fmt)
{
	if (check_pointer(&buf, end, ptr, spec))
		return buf;

	switch (fmt[1]) {
	case '6':
		return ip6_addr_string(buf, end, static_cast<const u8 *>(ptr), spec, fmt);
	case '4':
		return ip4_addr_string(buf, end, static_cast<const u8 *>(ptr), spec, fmt);
	case 'S': {
		/* Only as many bytes as the family's own record are read. */
		sa_family_t family;
		memcpy(&family, ptr, sizeof(family));
		if (family == AF_INET) {
			sockaddr_in v4;
			memcpy(&v4, ptr, sizeof(v4));
			return ip4_addr_string_sa(buf, end, &v4, spec, fmt);
		}
		if (family == AF_INET6) {
			sockaddr_in6 v6;
			memcpy(&v6, ptr, sizeof(v6));
			return ip6_addr_string_sa(buf, end, &v6, spec, fmt);
		}
		return error_string(buf, end, "(einval)", spec);
	}
	}
	return error_string(buf, end, fmt[0] == 'i' ? "(%pi?)" : "(%pI?)", spec);
}

/* The byte orders of the two UUID layouts. */
constexpr u8 uuid_index[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr u8 guid_index[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};

/* "%pU" and "%pUb" big-endian, "%pUl" little-endian; upper case with "B", "L". */
char *uuid_string(char *buf, char *end, const u8 *addr, printf_spec spec, const char *fmt)
{
	char uuid[sizeof("xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx")];
	char *p = uuid;
	const u8 *index = uuid_index;
	bool uc = false;

	if (check_pointer(&buf, end, addr, spec))
		return buf;

	switch (fmt[1]) {
	case 'L':
		uc = true;
		[[fallthrough]];
	case 'l':
		index = guid_index;
		break;
	case 'B':
		uc = true;
		break;
	}

	for (int i = 0; i < 16; i++) {
		p = uc ? hex_byte_pack_upper(p, addr[index[i]]) : hex_byte_pack(p, addr[index[i]]);
		if (i == 3 || i == 5 || i == 7 || i == 9)
			*p++ = '-';
	}
	*p = '\0';
	return string_nocheck(buf, end, uuid, spec);
}

/* "%pNF": a 64-bit network-device feature word. */
char *netdev_bits(char *buf, char *end, const void *addr, printf_spec spec, const char *fmt)
{
	char text[sizeof("0x") + 2 * sizeof(u64)];
	u64 features;

	if (check_pointer(&buf, end, addr, spec))
		return buf;
	if (fmt[1] != 'F')
		return error_string(buf, end, "(%pN?)", spec);

	memcpy(&features, addr, sizeof(features));
	*special_hex_number(text, text + sizeof(text), features, sizeof(features)) = '\0';
	return string_nocheck(buf, end, text, spec);
}

/* "%p4cc": a four-character code, least significant byte first; bit 31
 * says the code's byte order. */
char *fourcc_string(char *buf, char *end, const u32 *fourcc, printf_spec spec, const char *fmt)
{
	char output[sizeof("0123 little-endian (0x01234567)")];
	char *p = output;
	u32 orig, val;

	if (fmt[1] != 'c' || fmt[2] != 'c')
		return error_string(buf, end, "(%p4?)", spec);
	if (check_pointer(&buf, end, fourcc, spec))
		return buf;

	memcpy(&orig, fourcc, sizeof(orig));
	val = orig & ~BIT(31);
	for (unsigned i = 0; i < sizeof(u32); i++) {
		unsigned char c = static_cast<unsigned char>(val >> (i * 8));
		*p++ = isascii(c) && isprint(c) ? static_cast<char>(c) : '.';
	}
	*p++ = ' ';
	strcpy(p, orig & BIT(31) ? "big-endian" : "little-endian");
	p += strlen(p);
	*p++ = ' ';
	*p++ = '(';
	p = special_hex_number(p, output + sizeof(output) - 2, orig, sizeof(u32));
	*p++ = ')';
	*p = '\0';
	return string_nocheck(buf, end, output, spec);
}

/* "%pa" and "%pap" a physical address, "%pad" a bus address. */
char *address_val(char *buf, char *end, const void *addr, printf_spec spec, const char *fmt)
{
	char text[sizeof("0x") + 2 * sizeof(u64)];
	unsigned long long num;
	int size;

	if (check_pointer(&buf, end, addr, spec))
		return buf;

	if (fmt[1] == 'd') {
		num = *static_cast<const dma_addr_t *>(addr);
		size = sizeof(dma_addr_t);
	} else {
		num = *static_cast<const phys_addr_t *>(addr);
		size = sizeof(phys_addr_t);
	}
	*special_hex_number(text, text + sizeof(text), num, size) = '\0';
	return string_nocheck(buf, end, text, spec);
}

/* ---- Object names, times and flag words ---- */

char *date_str(char *buf, char *end, const rtc_time *tm, bool raw)
{
	int year = tm->tm_year + (raw ? 0 : 1900);
	int mon = tm->tm_mon + (raw ? 0 : 1);

	buf = number(buf, end, year, default_dec04_spec);
	buf = put_char(buf, end, '-');
	buf = number(buf, end, mon, default_dec02_spec);
	buf = put_char(buf, end, '-');
	return number(buf, end, tm->tm_mday, default_dec02_spec);
}

char *time_str(char *buf, char *end, const rtc_time *tm)
{
	buf = number(buf, end, tm->tm_hour, default_dec02_spec);
	buf = put_char(buf, end, ':');
	buf = number(buf, end, tm->tm_min, default_dec02_spec);
	buf = put_char(buf, end, ':');
	return number(buf, end, tm->tm_sec, default_dec02_spec);
}

/* fmt is "tR..." or "tT...": "d" date only or "t" time only, then any of
 * "r" (year and month as stored) and "s" (a space, not "T", between them).
 * Written directly: width and precision do not apply. */
char *rtc_str(char *buf, char *end, const rtc_time *tm, const char *fmt)
{
	bool have_t = true, have_d = true, raw = false, iso8601_separator = true;
	int count = 2;

	switch (fmt[count]) {
	case 'd':
		have_t = false;
		count++;
		break;
	case 't':
		have_d = false;
		count++;
		break;
	}
	for (;; count++) {
		if (fmt[count] == 'r')
			raw = true;
		else if (fmt[count] == 's')
			iso8601_separator = false;
		else
			break;
	}

	if (have_d)
		buf = date_str(buf, end, tm, raw);
	if (have_d && have_t)
		buf = put_char(buf, end, iso8601_separator ? 'T' : ' ');
	if (have_t)
		buf = time_str(buf, end, tm);
	return buf;
}

/* "%ptR" a real-time clock's broken-down time, "%ptT" seconds since 1970. */
char *time_and_date(char *buf, char *end, const void *ptr, printf_spec spec, const char *fmt)
{
	if (check_pointer(&buf, end, ptr, spec))
		return buf;
	if (fmt[1] != 'R' && fmt[1] != 'T')
		return error_string(buf, end, "(%pt?)", spec);
	if (fmt[1] == 'R')
		return rtc_str(buf, end, static_cast<const rtc_time *>(ptr), fmt);

	struct tm tm;
	time64_to_tm(*static_cast<const time64_t *>(ptr), 0, &tm);
	rtc_time rtc = {};
	rtc.tm_sec = tm.tm_sec;
	rtc.tm_min = tm.tm_min;
	rtc.tm_hour = tm.tm_hour;
	rtc.tm_mday = tm.tm_mday;
	rtc.tm_mon = tm.tm_mon;
	rtc.tm_year = static_cast<int>(tm.tm_year);
	rtc.tm_wday = tm.tm_wday;
	rtc.tm_yday = tm.tm_yday;
	return rtc_str(buf, end, &rtc, fmt);
}

/* The names of the table's rows whose bits are all set, "|"-separated; bits
 * no row names follow as a hex number. A zero word prints nothing. */
char *format_flags(char *buf, char *end, unsigned long flags, const trace_print_flags *names)
{
	for (; flags && names->name; names++) {
		unsigned long mask = names->mask;
		if ((flags & mask) != mask)
			continue;
		buf = string(buf, end, names->name, default_str_spec);
		flags &= ~mask;
		if (flags)
			buf = put_char(buf, end, '|');
	}
	if (flags)
		buf = number(buf, end, flags, default_flag_spec);
	return buf;
}

/* A numeric field kept in the upper bits of a page's flag word. */
struct page_flags_fields {
	int width;
	int shift;
	int mask;
	const printf_spec *spec;
	const char *name;
};

/* No section, node, last-CPU or tag fields in this configuration. */
constexpr page_flags_fields pff[] = {
	{0, 0, 0, &default_dec_spec, "section"},
	{0, 0, 0, &default_dec_spec, "node"},
	{ZONES_WIDTH, ZONES_PGSHIFT, ZONES_MASK, &default_dec_spec, "zone"},
	{0, 0, 0, &default_flag_spec, "lastcpupid"},
	{0, 0, 0, &default_flag_spec, "kasantag"},
};

char *format_page_flags(char *buf, char *end, unsigned long flags)
{
	unsigned long main_flags = flags & ((1UL << __NR_PAGEFLAGS) - 1);
	bool append = false;

	buf = number(buf, end, flags, default_flag_spec);
	buf = put_char(buf, end, '(');
	if (main_flags) {
		buf = format_flags(buf, end, main_flags, pageflag_names);
		append = true;
	}
	for (const page_flags_fields &f : pff) {
		if (!f.width)
			continue;
		if (append)
			buf = put_char(buf, end, '|');
		buf = string(buf, end, f.name, default_str_spec);
		buf = put_char(buf, end, '=');
		buf = number(buf, end, (flags >> f.shift) & f.mask, *f.spec);
		append = true;
	}
	return put_char(buf, end, ')');
}

char *format_page_type(char *buf, char *end, unsigned int page_type)
{
	buf = number(buf, end, page_type, default_flag_spec);
	buf = put_char(buf, end, '(');
	/* A type is stored as its cleared bit in a large negative word. */
	if (static_cast<int>(page_type) < PAGE_MAPCOUNT_RESERVE)
		buf = format_flags(buf, end, ~page_type, pagetype_names);
	return put_char(buf, end, ')');
}

/* "%pGp" page flags, "%pGt" a page type, "%pGg" allocation flags, "%pGv"
 * mapping flags; written directly. */
char *flags_string(char *buf, char *end, const void *flags_ptr, printf_spec spec, const char *fmt)
{
	if (check_pointer(&buf, end, flags_ptr, spec))
		return buf;

	switch (fmt[1]) {
	case 'p':
		return format_page_flags(buf, end, *static_cast<const unsigned long *>(flags_ptr));
	case 't':
		return format_page_type(buf, end, *static_cast<const unsigned int *>(flags_ptr));
	case 'v':
		return format_flags(buf, end, *static_cast<const unsigned long *>(flags_ptr), vmaflag_names);
	case 'g':
		return format_flags(buf, end, *static_cast<const gfp_t *>(flags_ptr), gfpflag_names);
	default:
		return error_string(buf, end, "(%pG?)", spec);
	}
}

/* The full path of a device-tree node: each ancestor's name behind "/", the
 * root contributing neither name nor "/" of its own. */
char *device_node_full_name(char *buf, char *end, const device_node *np)
{
	const device_node *chain[64];
	int depth = 0;

	/* Deeper trees than this do not exist; the outermost names would go. */
	for (const device_node *n = np; n && depth < static_cast<int>(ARRAY_SIZE(chain)); n = n->parent)
		chain[depth++] = n;
	while (depth--) {
		const device_node *n = chain[depth];
		buf = string(buf, end, n->parent ? "/" : "", default_str_spec);
		buf = string(buf, end, kbasename(n->full_name), default_str_spec);
	}
	return buf;
}

/* "%pOF" and its letters from "fnpPFcC", one ":"-separated part each. */
char *device_node_string(char *buf, char *end, const device_node *dn, printf_spec spec,
			 const char *fmt)
{
	static const char letters[] = "fnpPFcC";
	char *buf_start = buf;
	printf_spec str_spec = spec;
	str_spec.field_width = -1;

	if (fmt[0] != 'F')
		return error_string(buf, end, "(%pO?)", spec);
	if (check_pointer(&buf, end, dn, spec))
		return buf;

	fmt++;
	if (fmt[0] == '\0' || strcspn(fmt, letters) > 0)
		fmt = "f";

	for (bool pass = false; strspn(fmt, letters); fmt++, pass = true) {
		const char *p;
		if (pass)
			buf = put_char(buf, end, ':');

		switch (*fmt) {
		case 'f':
			buf = device_node_full_name(buf, end, dn);
			break;
		case 'n': {
			/* The name without its unit address. */
			printf_spec name_spec = str_spec;
			p = kbasename(dn->full_name);
			int len = static_cast<int>(strchrnul(p, '@') - p);
			if (name_spec.precision < 0 || name_spec.precision > len)
				name_spec.precision = len;
			buf = string(buf, end, p, name_spec);
			break;
		}
		case 'p':
			buf = number(buf, end, static_cast<unsigned int>(dn->phandle), default_dec_spec);
			break;
		case 'P':
			p = kbasename(dn->full_name);
			if (strlen(p) < 2)
				p = "/";
			buf = string(buf, end, p, str_spec);
			break;
		case 'F': {
			char tbuf[5];
			tbuf[0] = of_node_check_flag(dn, OF_DYNAMIC) ? 'D' : '-';
			tbuf[1] = of_node_check_flag(dn, OF_DETACHED) ? 'd' : '-';
			tbuf[2] = of_node_check_flag(dn, OF_POPULATED) ? 'P' : '-';
			tbuf[3] = of_node_check_flag(dn, OF_POPULATED_BUS) ? 'B' : '-';
			tbuf[4] = '\0';
			buf = string_nocheck(buf, end, tbuf, str_spec);
			break;
		}
		case 'c':
			if (!of_property_read_string(dn, "compatible", &p))
				buf = string(buf, end, p, str_spec);
			break;
		case 'C': {
			bool has_mult = false;
			struct property *prop;
			of_property_for_each_string(dn, "compatible", prop, p) {
				if (has_mult)
					buf = string_nocheck(buf, end, ",", str_spec);
				buf = string_nocheck(buf, end, "\"", str_spec);
				buf = string(buf, end, p, str_spec);
				buf = string_nocheck(buf, end, "\"", str_spec);
				has_mult = true;
			}
			break;
		}
		}
	}
	return widen_string(buf, static_cast<int>(buf - buf_start), end, spec);
}

/* A firmware node's full name: each ancestor's prefix and name, from the
 * root down. */
char *fwnode_full_name_string(struct fwnode_handle *fwnode, char *buf, char *end)
{
	printf_spec str_spec = default_str_spec;

	for (int depth = fwnode_count_parents(fwnode); depth >= 0; depth--) {
		struct fwnode_handle *__fwnode = fwnode_get_nth_parent(fwnode, depth);

		buf = string(buf, end, fwnode_get_name_prefix(__fwnode), str_spec);
		buf = string(buf, end, fwnode_get_name(__fwnode), str_spec);
		fwnode_handle_put(__fwnode);
	}
	return buf;
}

/* "%pfw", "%pfwf" a firmware node's full name, "%pfwP" its own name. */
char *fwnode_string(char *buf, char *end, const fwnode_handle *fwnode, printf_spec spec,
		    const char *fmt)
{
	printf_spec str_spec = spec;
	char *buf_start = buf;

	str_spec.field_width = -1;

	if (fmt[0] != 'w')
		return error_string(buf, end, "(%pf?)", spec);
	if (check_pointer(&buf, end, fwnode, spec))
		return buf;

	fmt++;
	switch (*fmt) {
	case 'P':
		buf = string(buf, end, fwnode_get_name(fwnode), str_spec);
		break;
	case 'f':
	default:
		buf = fwnode_full_name_string(const_cast<struct fwnode_handle *>(fwnode), buf, end);
		break;
	}
	return widen_string(buf, static_cast<int>(buf - buf_start), end, spec);
}

/*
 * "%pd": the dentry's name, or with "%pd2" to "%pd4" its last two to four
 * path components joined by "/" (the root adds a leading "/", or is "/"
 * itself). Read under RCU: a concurrent rename shows the old or the new
 * name of each component, never a torn one.
 */
char *dentry_name(char *buf, char *end, const struct dentry *d, printf_spec spec, const char *fmt)
{
	const char *array[4], *s;
	const struct dentry *p;
	int depth, i, n;

	switch (fmt[1]) {
	case '2':
	case '3':
	case '4':
		depth = fmt[1] - '0';
		break;
	default:
		depth = 1;
	}

	rcu_read_lock();
	for (i = 0; i < depth; i++, d = p) {
		if (check_pointer(&buf, end, d, spec)) {
			rcu_read_unlock();
			return buf;
		}
		p = READ_ONCE(d->d_parent);
		array[i] = reinterpret_cast<const char *>(READ_ONCE(d->d_name.name));
		if (p == d) {
			if (i)
				array[i] = "";
			i++;
			break;
		}
	}
	s = array[--i];
	for (n = 0; n != spec.precision; n++, buf++) {
		char c = *s++;
		if (!c) {
			if (!i)
				break;
			c = '/';
			s = array[--i];
		}
		if (buf < end)
			*buf = c;
	}
	rcu_read_unlock();
	return widen_string(buf, n, end, spec);
}

/* "%pD": the same for an open file's dentry. */
char *file_dentry_name(char *buf, char *end, const struct file *f, printf_spec spec, const char *fmt)
{
	if (check_pointer(&buf, end, f, spec))
		return buf;
	return dentry_name(buf, end, f->f_path.dentry, spec, fmt);
}

/*
 * The formats of records that do not exist yet: "%pg" (a block device's
 * disk name and partition) and "%pC" (a clock's name).
 */
char *unnamed_object(char *buf, char *end, const void *ptr, printf_spec spec)
{
	if (check_pointer(&buf, end, ptr, spec))
		return buf;
	/* CALL SITE: bdev_name() once block devices exist, and __clk_get_name()
	 * once the clock framework does. Until then the object prints as a plain
	 * "%p", as a clock does in a system without the clock framework. */
	return ptr_to_id(buf, end, ptr, spec);
}

/*
 * The "%p" dispatcher: fmt is the first letter after "p". The caller skips
 * every alphanumeric character after "p" afterwards, so an extension may
 * look at as many letters as it needs.
 */
char *pointer(const char *fmt, char *buf, char *end, void *ptr, printf_spec spec)
{
	switch (*fmt) {
	case 'S':
	case 's':
	case 'B':
		return symbol_string(buf, end, ptr, spec, fmt);
	case 'R':
	case 'r':
		return resource_string(buf, end, static_cast<const struct resource *>(ptr), spec, fmt);
	case 'h':
		return hex_string(buf, end, static_cast<const u8 *>(ptr), spec, fmt);
	case 'b':
		if (fmt[1] == 'l')
			return bitmap_list_string(buf, end, static_cast<const unsigned long *>(ptr), spec);
		return bitmap_string(buf, end, static_cast<const unsigned long *>(ptr), spec);
	case 'E':
		return escaped_string(buf, end, static_cast<const u8 *>(ptr), spec, fmt);
	case 'V':
		return va_format(buf, end, static_cast<const struct va_format *>(ptr), spec);
	case 'K':
		return restricted_pointer(buf, end, ptr, spec);
	case 'e':
		/* Anything but an error pointer is an ordinary pointer. */
		if (!IS_ERR(ptr))
			return default_pointer(buf, end, ptr, spec);
		return err_ptr(buf, end, ptr, spec);
	case 'u':
	case 'k':
		return kus_string(buf, end, static_cast<const char *>(ptr), spec, fmt);
	case 'x':
		return pointer_string(buf, end, ptr, spec);
	case 'A':
		WARN_ONCE(1, "Please remove %%pA from non-Rust code\n");
		return error_string(buf, end, "(%pA?)", spec);
	case 'M':
	case 'm':
		return mac_address_string(buf, end, static_cast<const u8 *>(ptr), spec, fmt);
	case 'I':
	case 'i':
		return ip_addr_string(buf, end, ptr, spec, fmt);
	case 'U':
		return uuid_string(buf, end, static_cast<const u8 *>(ptr), spec, fmt);
	case 'N':
		return netdev_bits(buf, end, ptr, spec, fmt);
	case '4':
		return fourcc_string(buf, end, static_cast<const u32 *>(ptr), spec, fmt);
	case 'a':
		return address_val(buf, end, ptr, spec, fmt);
	case 't':
		return time_and_date(buf, end, ptr, spec, fmt);
	case 'G':
		return flags_string(buf, end, ptr, spec, fmt);
	case 'O':
		return device_node_string(buf, end, static_cast<const device_node *>(ptr), spec, fmt + 1);
	case 'f':
		return fwnode_string(buf, end, static_cast<const fwnode_handle *>(ptr), spec, fmt + 1);
	case 'd':
		return dentry_name(buf, end, static_cast<const struct dentry *>(ptr), spec, fmt);
	case 'D':
		return file_dentry_name(buf, end, static_cast<const struct file *>(ptr), spec, fmt);
	case 'g':
	case 'C':
		return unnamed_object(buf, end, ptr, spec);
	default:
		return default_pointer(buf, end, ptr, spec);
	}
}

/* Decode the next piece of fmt into spec; returns the characters consumed. */
int format_decode(const char *fmt, printf_spec *spec)
{
	const char *start = fmt;
	char qualifier;

	if (spec->type == FORMAT_TYPE_WIDTH) {
		if (spec->field_width < 0) {
			spec->field_width = -spec->field_width;
			spec->flags |= FMT_LEFT;
		}
		spec->type = FORMAT_TYPE_NONE;
		goto precision;
	}
	if (spec->type == FORMAT_TYPE_PRECISION) {
		if (spec->precision < 0)
			spec->precision = 0;
		spec->type = FORMAT_TYPE_NONE;
		goto qualifier;
	}

	spec->type = FORMAT_TYPE_NONE;
	for (; *fmt; ++fmt)
		if (*fmt == '%')
			break;
	if (fmt != start || !*fmt)
		return static_cast<int>(fmt - start);

	spec->flags = 0;
	for (;;) {
		bool found = true;
		++fmt;
		switch (*fmt) {
		case '-':
			spec->flags |= FMT_LEFT;
			break;
		case '+':
			spec->flags |= FMT_PLUS;
			break;
		case ' ':
			spec->flags |= FMT_SPACE;
			break;
		case '#':
			spec->flags |= FMT_PREFIX;
			break;
		case '0':
			spec->flags |= FMT_ZERO_PAD;
			break;
		default:
			found = false;
		}
		if (!found)
			break;
	}

	spec->field_width = -1;
	if (isdigit(*fmt)) {
		/* 32-bit accumulation, truncated to the field like any store. */
		unsigned int w = 0;
		while (isdigit(*fmt))
			w = w * 10 + (*fmt++ - '0');
		spec->field_width = static_cast<int>(w);
	} else if (*fmt == '*') {
		spec->type = FORMAT_TYPE_WIDTH;
		return static_cast<int>(++fmt - start);
	}

precision:
	spec->precision = -1;
	if (*fmt == '.') {
		++fmt;
		if (isdigit(*fmt)) {
			unsigned int p = 0;
			while (isdigit(*fmt))
				p = p * 10 + (*fmt++ - '0');
			spec->precision = static_cast<int>(p);
			if (spec->precision < 0)
				spec->precision = 0;
		} else if (*fmt == '*') {
			spec->type = FORMAT_TYPE_PRECISION;
			return static_cast<int>(++fmt - start);
		}
	}

qualifier:
	qualifier = 0;
	if (*fmt == 'h' || _tolower(*fmt) == 'l' || *fmt == 'z' || *fmt == 't') {
		qualifier = *fmt++;
		if (unlikely(qualifier == *fmt)) {
			if (qualifier == 'l') {
				qualifier = 'L';
				++fmt;
			} else if (qualifier == 'h') {
				qualifier = 'H';
				++fmt;
			}
		}
	}

	spec->base = 10;
	switch (*fmt) {
	case 'c':
		spec->type = FORMAT_TYPE_CHAR;
		return static_cast<int>(++fmt - start);
	case 's':
		spec->type = FORMAT_TYPE_STR;
		return static_cast<int>(++fmt - start);
	case 'p':
		spec->type = FORMAT_TYPE_PTR;
		return static_cast<int>(++fmt - start);
	case '%':
		spec->type = FORMAT_TYPE_PERCENT_CHAR;
		return static_cast<int>(++fmt - start);
	case 'o':
		spec->base = 8;
		break;
	case 'x':
		spec->flags |= FMT_LOWER_CASE;
		[[fallthrough]];
	case 'X':
		spec->base = 16;
		break;
	case 'd':
	case 'i':
		spec->flags |= FMT_SIGNED;
		break;
	case 'u':
		break;
	default:
		/* "%n" among them: the engine never writes through an argument. */
		WARN_ONCE(1, "Please remove unsupported %%%c in format string\n", *fmt);
		spec->type = FORMAT_TYPE_INVALID;
		return static_cast<int>(fmt - start);
	}

	if (qualifier == 'L')
		spec->type = FORMAT_TYPE_LONG_LONG;
	else if (qualifier == 'l')
		spec->type = FORMAT_TYPE_ULONG + (spec->flags & FMT_SIGNED);
	else if (qualifier == 'z')
		spec->type = FORMAT_TYPE_SIZE_T;
	else if (qualifier == 't')
		spec->type = FORMAT_TYPE_PTRDIFF;
	else if (qualifier == 'H')
		spec->type = FORMAT_TYPE_UBYTE + (spec->flags & FMT_SIGNED);
	else if (qualifier == 'h')
		spec->type = FORMAT_TYPE_USHORT + (spec->flags & FMT_SIGNED);
	else
		spec->type = FORMAT_TYPE_UINT + (spec->flags & FMT_SIGNED);
	return static_cast<int>(++fmt - start);
}

void set_field_width(printf_spec *spec, int width)
{
	spec->field_width = width;
	if (spec->field_width != width) {
		WARN_ONCE(1, "field width %d too large", width);
		spec->field_width = clamp(width, -FMT_WIDTH_MAX, FMT_WIDTH_MAX);
	}
}

void set_precision(printf_spec *spec, int prec)
{
	spec->precision = prec;
	if (spec->precision != prec) {
		WARN_ONCE(1, "precision %d too large", prec);
		spec->precision = clamp(prec, 0, FMT_PRECISION_MAX);
	}
}

/*
 * Where the engine takes its arguments from. get<T>() reads the next
 * argument of type T (promoted as variadic arguments are); string_arg() the
 * text of a "%s"; pointer_arg() renders a "%p" conversion.
 */
struct va_list_args {
	va_list ap;

	template <typename T> T get()
	{
		if constexpr (sizeof(T) < sizeof(int))
			return static_cast<T>(va_arg(ap, int));
		else
			return va_arg(ap, T);
	}
	const char *string_arg() { return va_arg(ap, const char *); }
	char *pointer_arg(const char *fmt, char *str, char *end, printf_spec spec)
	{
		return pointer(fmt, str, end, va_arg(ap, void *), spec);
	}
};

/*
 * The packed-argument buffer of vbin_printf() and bstr_printf(): each item
 * in the order of the conversions, aligned to its size but to no more than
 * 4 bytes; a long long keeps its two halves in memory order.
 */
constexpr size_t packed_align(size_t size) { return size < 4 ? size : 4; }

/* Pointer conversions that keep the pointer's value; every other extension
 * reads the object it points to, so it is rendered when captured. */
bool pointer_kept_as_value(const char *fmt)
{
	switch (*fmt) {
	case 'S':
	case 's':
	case 'x':
	case 'K':
	case 'e':
		return true;
	default:
		return !isalnum(*fmt);
	}
}

struct packed_args {
	const char *args;

	template <typename T> T get()
	{
		T value;
		args = reinterpret_cast<const char *>(
			ALIGN(reinterpret_cast<uintptr_t>(args), packed_align(sizeof(T))));
		memcpy(&value, args, sizeof(T));
		args += sizeof(T);
		return value;
	}
	const char *string_arg()
	{
		const char *s = args;
		args += strlen(s) + 1;
		return s;
	}
	char *pointer_arg(const char *fmt, char *str, char *end, printf_spec spec)
	{
		if (pointer_kept_as_value(fmt))
			return pointer(fmt, str, end, get<void *>(), spec);
		/* Text rendered at capture: copied as far as it fits, counted whole. */
		size_t len = strlen(args);
		if (str < end)
			memcpy(str, args, min(len, static_cast<size_t>(end - str)));
		args += len + 1;
		return str + len;
	}
};

/* The next integer argument, widened to 64 bits with its conversion's
 * width and signedness. */
template <typename Args> unsigned long long get_number(Args &args, printf_spec spec)
{
	switch (spec.type) {
	case FORMAT_TYPE_LONG_LONG:
		return args.template get<long long>();
	case FORMAT_TYPE_ULONG:
		return args.template get<unsigned long>();
	case FORMAT_TYPE_LONG:
		return static_cast<long long>(args.template get<long>());
	case FORMAT_TYPE_SIZE_T:
		if (spec.flags & FMT_SIGNED)
			return static_cast<long long>(args.template get<ssize_t>());
		return args.template get<size_t>();
	case FORMAT_TYPE_PTRDIFF:
		return static_cast<long long>(args.template get<ptrdiff_t>());
	case FORMAT_TYPE_UBYTE:
		return args.template get<unsigned char>();
	case FORMAT_TYPE_BYTE:
		return static_cast<long long>(args.template get<signed char>());
	case FORMAT_TYPE_USHORT:
		return args.template get<unsigned short>();
	case FORMAT_TYPE_SHORT:
		return static_cast<long long>(args.template get<short>());
	case FORMAT_TYPE_INT:
		return static_cast<long long>(args.template get<int>());
	default:
		return args.template get<unsigned int>();
	}
}

/* The main loop of vsnprintf() and bstr_printf(). */
template <typename Args> int format_to(char *buf, size_t size, const char *fmt, Args &args)
{
	char *str, *end;
	printf_spec spec{};

	if (unlikely(size > INT_MAX)) {
		WARN_ONCE(1, "vsnprintf: size %zu larger than INT_MAX\n", size);
		return 0;
	}

	str = buf;
	/* A buffer that reaches past the top of the address space (as the
	 * INT_MAX of vsprintf() does from any kernel address) ends there. The
	 * test is done on integers: on pointers the compiler may assume that
	 * the addition never wraps. */
	if (reinterpret_cast<uintptr_t>(buf) + size < reinterpret_cast<uintptr_t>(buf)) {
		end = reinterpret_cast<char *>(UINTPTR_MAX);
		size = end - buf;
	} else {
		end = buf + size;
	}

	while (*fmt) {
		const char *old_fmt = fmt;
		int read = format_decode(fmt, &spec);

		fmt += read;

		switch (spec.type) {
		case FORMAT_TYPE_NONE: {
			int copy = read;
			if (str < end) {
				if (copy > end - str)
					copy = static_cast<int>(end - str);
				memcpy(str, old_fmt, copy);
			}
			str += read;
			break;
		}
		case FORMAT_TYPE_WIDTH:
			set_field_width(&spec, args.template get<int>());
			break;
		case FORMAT_TYPE_PRECISION:
			set_precision(&spec, args.template get<int>());
			break;
		case FORMAT_TYPE_CHAR: {
			if (!(spec.flags & FMT_LEFT))
				while (--spec.field_width > 0)
					str = put_char(str, end, ' ');
			str = put_char(str, end, static_cast<char>(args.template get<unsigned char>()));
			while (--spec.field_width > 0)
				str = put_char(str, end, ' ');
			break;
		}
		case FORMAT_TYPE_STR:
			str = string(str, end, args.string_arg(), spec);
			break;
		case FORMAT_TYPE_PTR:
			str = args.pointer_arg(fmt, str, end, spec);
			while (isalnum(*fmt))
				fmt++;
			break;
		case FORMAT_TYPE_PERCENT_CHAR:
			str = put_char(str, end, '%');
			break;
		case FORMAT_TYPE_INVALID:
			/* The arguments of the rest cannot be located: stop here. */
			goto out;
		default:
			str = number(str, end, get_number(args, spec), spec);
			break;
		}
	}

out:
	if (size > 0) {
		if (str < end)
			*str = '\0';
		else
			end[-1] = '\0';
	}
	return static_cast<int>(str - buf);
}

/* Stores the items of vbin_printf() at byte position pos of a buffer of
 * cap bytes; an item that does not fit is not stored, but counted. */
struct packed_writer {
	char *buf;
	size_t cap;
	size_t pos;

	template <typename T> void put(T value)
	{
		pos = ALIGN(pos, packed_align(sizeof(T)));
		if (pos + sizeof(T) <= cap)
			memcpy(buf + pos, &value, sizeof(T));
		pos += sizeof(T);
	}
};

} // namespace

extern "C" int vsnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	va_list_args source;
	va_copy(source.ap, args);
	int len = format_to(buf, size, fmt, source);
	va_end(source.ap);
	return len;
}

extern "C" int snprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int i = vsnprintf(buf, size, fmt, args);
	va_end(args);
	return i;
}

extern "C" int vscnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	if (unlikely(!size))
		return 0;
	int i = vsnprintf(buf, size, fmt, args);
	if (likely(static_cast<size_t>(i) < size))
		return i;
	return static_cast<int>(size - 1);
}

extern "C" int scnprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int i = vscnprintf(buf, size, fmt, args);
	va_end(args);
	return i;
}

extern "C" int vsprintf(char *buf, const char *fmt, va_list args)
{
	return vsnprintf(buf, INT_MAX, fmt, args);
}

extern "C" int sprintf(char *buf, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int i = vsnprintf(buf, INT_MAX, fmt, args);
	va_end(args);
	return i;
}

/*
 * Deferred formatting: vbin_printf() captures the arguments of fmt into a
 * buffer of size 32-bit words and returns the words they need (even when
 * that is more than size); bstr_printf() renders the text later from the
 * same format and that buffer, as vsnprintf() would have.
 */
extern "C" int vbin_printf(u32 *bin_buf, size_t size, const char *fmt, va_list args)
{
	packed_writer out = {reinterpret_cast<char *>(bin_buf), size * sizeof(u32), 0};
	printf_spec spec{};
	va_list ap;

	va_copy(ap, args);
	while (*fmt) {
		int read = format_decode(fmt, &spec);

		fmt += read;

		switch (spec.type) {
		case FORMAT_TYPE_NONE:
		case FORMAT_TYPE_PERCENT_CHAR:
			break;
		case FORMAT_TYPE_INVALID:
			goto out;
		case FORMAT_TYPE_WIDTH:
		case FORMAT_TYPE_PRECISION: {
			int width = va_arg(ap, int);
			out.put(width);
			/* An extension rendered now needs its width now. */
			if (*fmt == 'p')
				set_field_width(&spec, width);
			break;
		}
		case FORMAT_TYPE_CHAR:
			out.put(static_cast<char>(va_arg(ap, int)));
			break;
		case FORMAT_TYPE_STR: {
			const char *s = va_arg(ap, const char *);
			const char *err_msg = check_pointer_msg(s);
			if (err_msg)
				s = err_msg;
			size_t len = strlen(s) + 1;
			/* Stored only with a byte to spare after the NUL. */
			if (out.pos + len < out.cap)
				memcpy(out.buf + out.pos, s, len);
			out.pos += len;
			break;
		}
		case FORMAT_TYPE_PTR:
			if (pointer_kept_as_value(fmt)) {
				out.put(va_arg(ap, void *));
			} else {
				char *end = out.buf + out.cap;
				char *str = pointer(fmt, out.buf + out.pos, end, va_arg(ap, void *), spec);
				out.pos = str - out.buf;
				/* The NUL is counted even when it does not fit, so the
				 * result is the room the whole capture needs. */
				if (out.pos < out.cap)
					out.buf[out.pos] = '\0';
				else if (out.cap)
					end[-1] = '\0';
				out.pos++;
			}
			while (isalnum(*fmt))
				fmt++;
			break;
		default:
			switch (spec.type) {
			case FORMAT_TYPE_LONG_LONG:
				out.put(va_arg(ap, long long));
				break;
			case FORMAT_TYPE_ULONG:
			case FORMAT_TYPE_LONG:
				out.put(va_arg(ap, unsigned long));
				break;
			case FORMAT_TYPE_SIZE_T:
				out.put(va_arg(ap, size_t));
				break;
			case FORMAT_TYPE_PTRDIFF:
				out.put(va_arg(ap, ptrdiff_t));
				break;
			case FORMAT_TYPE_UBYTE:
			case FORMAT_TYPE_BYTE:
				out.put(static_cast<char>(va_arg(ap, int)));
				break;
			case FORMAT_TYPE_USHORT:
			case FORMAT_TYPE_SHORT:
				out.put(static_cast<short>(va_arg(ap, int)));
				break;
			default:
				out.put(va_arg(ap, int));
				break;
			}
		}
	}
out:
	va_end(ap);
	return static_cast<int>(ALIGN(out.pos, sizeof(u32)) / sizeof(u32));
}

extern "C" int bprintf(u32 *bin_buf, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int ret = vbin_printf(bin_buf, size, fmt, args);
	va_end(args);
	return ret;
}

extern "C" int bstr_printf(char *buf, size_t size, const char *fmt, const u32 *bin_buf)
{
	packed_args source = {reinterpret_cast<const char *>(bin_buf)};
	return format_to(buf, size, fmt, source);
}

extern "C" char *kvasprintf(gfp_t gfp, const char *fmt, va_list ap)
{
	va_list aq;
	unsigned int first, second;
	char *p;

	va_copy(aq, ap);
	first = vsnprintf(nullptr, 0, fmt, aq);
	va_end(aq);

	p = static_cast<char *>(kmalloc_track_caller(first + 1, gfp));
	if (!p)
		return nullptr;

	second = vsnprintf(p, first + 1, fmt, ap);
	if (second != first)
		WARN_ONCE(1, "different return values (%u and %u) from vsnprintf(\"%s\", ...)",
				   first, second, fmt);
	return p;
}

extern "C" char *kasprintf(gfp_t gfp, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	char *p = kvasprintf(gfp, fmt, ap);
	va_end(ap);
	return p;
}

extern "C" const char *kvasprintf_const(gfp_t gfp, const char *fmt, va_list ap)
{
	/* TODO(mm/util): a format without "%" is kstrdup_const(fmt), and exactly
	 * "%s" is kstrdup_const() of its argument, so text in read-only data is
	 * shared rather than copied; until kstrdup_const() exists both are
	 * copies, which kfree() and kfree_const() release alike. */
	return kvasprintf(gfp, fmt, ap);
}

extern "C" int num_to_str(char *buf, int size, unsigned long long num, unsigned int width)
{
	/* put_dec needs room for a whole 64-bit number plus a spare pair. */
	char tmp[sizeof(num) * 3] __aligned(2);
	int idx, len;

	if (num <= 9) {
		tmp[0] = static_cast<char>('0' + num);
		len = 1;
	} else {
		len = static_cast<int>(put_dec(tmp, num) - tmp);
	}
	if (len > size || width > static_cast<unsigned>(size))
		return 0;
	if (width > static_cast<unsigned>(len)) {
		width -= len;
		for (idx = 0; idx < static_cast<int>(width); ++idx)
			buf[idx] = ' ';
	} else {
		width = 0;
	}
	for (idx = 0; idx < len; ++idx)
		buf[idx + width] = tmp[len - idx - 1];
	return len + width;
}

extern "C" int ptr_to_hashval(const void *ptr, unsigned long *hashval_out)
{
	return __ptr_to_hashval(ptr, hashval_out);
}

/*
 * TODO(random): vsprintf_init_hashval(), at the subsys initialisation level,
 * hands fill_ptr_key() to execute_with_initialized_rng(); fill_ptr_key()
 * fills ptr_key with get_random_bytes(), issues a write barrier and sets
 * filled_random_ptr_key. Until the random-number generator exists the key
 * stays unfilled and plain "%p" prints "(ptrval)".
 */

/* Early boot options "no_hash_pointers" and "debug_boot_weak_hash". */
extern "C" int no_hash_pointers_enable(char *str)
{
	if (no_hash_pointers)
		return 0;
	no_hash_pointers = true;
	pr_warn("**********************************************************\n");
	pr_warn("**   NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE   **\n");
	pr_warn("**                                                      **\n");
	pr_warn("** This system shows unhashed kernel memory addresses   **\n");
	pr_warn("** via the console, logs, and other interfaces. This    **\n");
	pr_warn("** might reduce the security of your system.            **\n");
	pr_warn("**                                                      **\n");
	pr_warn("** If you see this message and you are not debugging    **\n");
	pr_warn("** the kernel, report this immediately to your system   **\n");
	pr_warn("** administrator!                                       **\n");
	pr_warn("**                                                      **\n");
	pr_warn("**   NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE   **\n");
	pr_warn("**********************************************************\n");
	return 0;
}

extern "C" int debug_boot_weak_hash_enable(char *str)
{
	debug_boot_weak_hash = 1;
	pr_info("debug_boot_weak_hash enabled\n");
	return 0;
}

early_param("no_hash_pointers", no_hash_pointers_enable);
early_param("debug_boot_weak_hash", debug_boot_weak_hash_enable);

/* Scanning. */
namespace {

const char *skip_white(const char *str)
{
	while (isspace(*str))
		++str;
	return str;
}

int skip_atoi(const char **s)
{
	int i = 0;
	do {
		i = i * 10 + *((*s)++) - '0';
	} while (isdigit(**s));
	return i;
}

long long simple_strntoll(const char *cp, char **endp, unsigned int base, size_t max_chars)
{
	/* The "-" counts against the field width. */
	if (*cp == '-' && max_chars > 0)
		return static_cast<long long>(0ULL - simple_strntoull(cp + 1, endp, base, max_chars - 1));
	return static_cast<long long>(simple_strntoull(cp, endp, base, max_chars));
}

inline void set_bit_in(unsigned long *set, u8 bit) { set[bit / 32] |= 1UL << (bit % 32); }
inline bool test_bit_in(const unsigned long *set, u8 bit) { return (set[bit / 32] >> (bit % 32)) & 1; }

} // namespace

extern "C" int vsscanf(const char *buf, const char *fmt, va_list args)
{
	const char *str = buf;
	char *next;
	char digit;
	int num = 0;
	char qualifier;
	unsigned int base;
	union {
		long long s;
		unsigned long long u;
	} val;
	s16 field_width;
	bool is_sign;

	while (*fmt) {
		/* White space in the format matches any amount, none included. */
		if (isspace(*fmt)) {
			fmt = skip_white(++fmt);
			str = skip_white(str);
		}

		if (*fmt != '%' && *fmt) {
			if (*fmt++ != *str++)
				break;
			continue;
		}
		if (!*fmt)
			break;
		++fmt;

		/* "%*": skip one input field, store nothing. */
		if (*fmt == '*') {
			if (!*str)
				break;
			while (!isspace(*fmt) && *fmt != '%' && *fmt) {
				/* A skipped "%[" set is not supported. */
				if (*fmt++ == '[')
					return num;
			}
			while (!isspace(*str) && *str)
				str++;
			continue;
		}

		field_width = -1;
		if (isdigit(*fmt)) {
			field_width = static_cast<s16>(skip_atoi(&fmt));
			if (field_width <= 0)
				break;
		}

		qualifier = -1;
		if (*fmt == 'h' || _tolower(*fmt) == 'l' || *fmt == 'z') {
			qualifier = *fmt++;
			if (unlikely(qualifier == *fmt)) {
				if (qualifier == 'h') {
					qualifier = 'H';
					fmt++;
				} else if (qualifier == 'l') {
					qualifier = 'L';
					fmt++;
				}
			}
		}

		if (!*fmt)
			break;

		if (*fmt == 'n') {
			*va_arg(args, int *) = static_cast<int>(str - buf);
			++fmt;
			continue;
		}

		if (!*str)
			break;

		base = 10;
		is_sign = false;

		switch (*fmt++) {
		case 'c': {
			char *s = va_arg(args, char *);
			if (field_width == -1)
				field_width = 1;
			do {
				*s++ = *str++;
			} while (--field_width > 0 && *str);
			num++;
			continue;
		}
		case 's': {
			char *s = va_arg(args, char *);
			if (field_width == -1)
				field_width = SHRT_MAX;
			str = skip_white(str);
			while (*str && !isspace(*str) && field_width--)
				*s++ = *str++;
			*s = '\0';
			num++;
			continue;
		}
		case '[': {
			/* A set of literal characters, optionally negated; no ranges. */
			char *s = va_arg(args, char *);
			unsigned long set[256 / 32] = {};
			unsigned int len = 0;
			bool negate = *fmt == '^';

			if (field_width == -1)
				return num;
			if (negate)
				++fmt;
			for (; *fmt && *fmt != ']'; ++fmt, ++len)
				set_bit_in(set, static_cast<u8>(*fmt));
			if (!*fmt || !len)
				return num;
			++fmt;
			if (negate) {
				for (auto &w : set)
					w = ~w;
				set[0] &= ~1UL; /* never run past the end of the input */
			}
			if (!test_bit_in(set, static_cast<u8>(*str)))
				return num;
			while (test_bit_in(set, static_cast<u8>(*str)) && field_width--)
				*s++ = *str++;
			*s = '\0';
			++num;
			continue;
		}
		case 'o':
			base = 8;
			break;
		case 'x':
		case 'X':
			base = 16;
			break;
		case 'i':
			base = 0;
			[[fallthrough]];
		case 'd':
			is_sign = true;
			[[fallthrough]];
		case 'u':
			break;
		case '%':
			if (*str++ != '%')
				return num;
			continue;
		default:
			return num;
		}

		/* Integers: the first digit must be there, after an optional "-". */
		str = skip_white(str);
		digit = *str;
		if (is_sign && digit == '-') {
			if (field_width == 1)
				break;
			digit = *(str + 1);
		}
		if (!digit || (base == 16 && !isxdigit(digit)) ||
		    (base == 8 && (!isdigit(digit) || digit > '7')) ||
		    (base == 0 && !isdigit(digit)) || (base == 10 && !isdigit(digit)))
			break;

		if (is_sign)
			val.s = simple_strntoll(str, &next, base, field_width >= 0 ? field_width : INT_MAX);
		else
			val.u = simple_strntoull(str, &next, base, field_width >= 0 ? field_width : INT_MAX);

		switch (qualifier) {
		case 'H':
			if (is_sign)
				*va_arg(args, signed char *) = static_cast<signed char>(val.s);
			else
				*va_arg(args, unsigned char *) = static_cast<unsigned char>(val.u);
			break;
		case 'h':
			if (is_sign)
				*va_arg(args, short *) = static_cast<short>(val.s);
			else
				*va_arg(args, unsigned short *) = static_cast<unsigned short>(val.u);
			break;
		case 'l':
			if (is_sign)
				*va_arg(args, long *) = static_cast<long>(val.s);
			else
				*va_arg(args, unsigned long *) = static_cast<unsigned long>(val.u);
			break;
		case 'L':
			if (is_sign)
				*va_arg(args, long long *) = val.s;
			else
				*va_arg(args, unsigned long long *) = val.u;
			break;
		case 'z':
			*va_arg(args, size_t *) = static_cast<size_t>(val.u);
			break;
		default:
			if (is_sign)
				*va_arg(args, int *) = static_cast<int>(val.s);
			else
				*va_arg(args, unsigned int *) = static_cast<unsigned int>(val.u);
			break;
		}
		num++;

		if (!next)
			break;
		str = next;
	}

	return num;
}

extern "C" int sscanf(const char *buf, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int i = vsscanf(buf, fmt, args);
	va_end(args);
	return i;
}
