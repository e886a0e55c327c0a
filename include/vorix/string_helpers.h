/*
 * Human-readable sizes, backslash escaping and unescaping, quoted copies,
 * generated name arrays, and hexadecimal conversion and dumps.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/gfp.h>
#include <vorix/string.h>
#include <vorix/types.h>

enum string_size_units : u8 {
	STRING_UNITS_10 = 0, /* powers of 1000: kB, MB, ... */
	STRING_UNITS_2 = 1,  /* powers of 1024: KiB, MiB, ... */
};

EXTERN_C void string_get_size(u64 size, u64 blk_size, enum string_size_units units, char *buf,
			      int len);

/* Classes of string_unescape(). */
#define STR_UNESC_SPACE   0x01
#define STR_UNESC_OCTAL   0x02
#define STR_UNESC_HEX     0x04
#define STR_UNESC_SPECIAL 0x08
#define STR_UNESC_ANY     (STR_UNESC_SPACE | STR_UNESC_OCTAL | STR_UNESC_HEX | STR_UNESC_SPECIAL)

/* Classes and selectors of string_escape_mem(). */
#define STR_ESC_SPACE   0x01
#define STR_ESC_SPECIAL 0x02
#define STR_ESC_NULL    0x04
#define STR_ESC_OCTAL   0x08
#define STR_ESC_ANY     (STR_ESC_SPACE | STR_ESC_OCTAL | STR_ESC_SPECIAL | STR_ESC_NULL)
#define STR_ESC_NP      0x10
#define STR_ESC_ANY_NP  (STR_ESC_ANY | STR_ESC_NP)
#define STR_ESC_HEX     0x20
#define STR_ESC_NA      0x40
#define STR_ESC_NAP     0x80
#define STR_ESC_APPEND  0x100

static_assert(STR_UNESC_ANY == 0x0f && STR_ESC_ANY == 0x0f && STR_ESC_ANY_NP == 0x1f);

/* The same classes under the names the "%pE" format code uses. */
#define UNESCAPE_SPACE   STR_UNESC_SPACE
#define UNESCAPE_OCTAL   STR_UNESC_OCTAL
#define UNESCAPE_HEX     STR_UNESC_HEX
#define UNESCAPE_SPECIAL STR_UNESC_SPECIAL
#define UNESCAPE_ANY     STR_UNESC_ANY
#define ESCAPE_SPACE     STR_ESC_SPACE
#define ESCAPE_SPECIAL   STR_ESC_SPECIAL
#define ESCAPE_NULL      STR_ESC_NULL
#define ESCAPE_OCTAL     STR_ESC_OCTAL
#define ESCAPE_ANY       STR_ESC_ANY
#define ESCAPE_NP        STR_ESC_NP
#define ESCAPE_ANY_NP    STR_ESC_ANY_NP
#define ESCAPE_HEX       STR_ESC_HEX
#define ESCAPE_NA        STR_ESC_NA
#define ESCAPE_NAP       STR_ESC_NAP
#define ESCAPE_APPEND    STR_ESC_APPEND

/* Unescape src into dst (size 0: unlimited); returns the bytes written
 * without the terminator. src == dst works in place. */
EXTERN_C int string_unescape(char *src, char *dst, size_t size, unsigned int flags);

static inline int string_unescape_inplace(char *buf, unsigned int flags)
{
	return string_unescape(buf, buf, 0, flags);
}

static inline int string_unescape_any(char *src, char *dst, size_t size)
{
	return string_unescape(src, dst, size, STR_UNESC_ANY);
}

static inline int string_unescape_any_inplace(char *buf)
{
	return string_unescape_any(buf, buf, 0);
}

/* Escape isz bytes of src into at most osz bytes of dst (no terminator);
 * returns the length the whole escaped text needs. */
EXTERN_C int string_escape_mem(const char *src, size_t isz, char *dst, size_t osz,
			       unsigned int flags, const char *only);

static inline int string_escape_str(const char *src, char *dst, size_t sz, unsigned int flags,
				    const char *only)
{
	return string_escape_mem(src, strlen(src), dst, sz, flags, only);
}

EXTERN_C [[nodiscard]] char *kstrdup_quotable(const char *src, gfp_t gfp);
EXTERN_C [[nodiscard]] char *kstrdup_and_replace(const char *src, char old, char new_, gfp_t gfp);
EXTERN_C char **kasprintf_strarray(gfp_t gfp, const char *prefix, size_t n);
EXTERN_C void kfree_strarray(char **array, size_t n);

/* Hexadecimal text. */
EXTERN_C int hex_to_bin(unsigned char ch);
[[nodiscard]] EXTERN_C int hex2bin(u8 *dst, const char *src, size_t count);
EXTERN_C char *bin2hex(char *dst, const void *src, size_t count);

enum : int {
	DUMP_PREFIX_NONE = 0,
	DUMP_PREFIX_ADDRESS = 1,
	DUMP_PREFIX_OFFSET = 2,
};

EXTERN_C int hex_dump_to_buffer(const void *buf, size_t len, int rowsize, int groupsize,
				char *linebuf, size_t linebuflen, bool ascii);
EXTERN_C void print_hex_dump(const char *level, const char *prefix_str, int prefix_type,
			     int rowsize, int groupsize, const void *buf, size_t len, bool ascii);
