/*
 * Formatted output into buffers, formatted scanning, and the pointer
 * extensions of "%p".
 *
 * vsnprintf() and friends never write past the buffer, terminate the text
 * when there is room for at least one byte, and return the length the whole
 * text would have had. "%n" is refused: the engine never writes through an
 * argument.
 */
#pragma once

#include <stdarg.h>
#include <vorix/types.h>
#include <vorix/compiler.h>
#include <vorix/gfp.h>

EXTERN_C int vsnprintf(char *buf, size_t size, const char *fmt, va_list args);
EXTERN_C __printf(3, 4) int snprintf(char *buf, size_t size, const char *fmt, ...);
EXTERN_C int vscnprintf(char *buf, size_t size, const char *fmt, va_list args);
EXTERN_C __printf(3, 4) int scnprintf(char *buf, size_t size, const char *fmt, ...);
EXTERN_C int vsprintf(char *buf, const char *fmt, va_list args);
EXTERN_C __printf(2, 3) int sprintf(char *buf, const char *fmt, ...);

/* Deferred formatting: vbin_printf() packs the arguments of fmt into a buffer
 * of size 32-bit words and returns the words they need, which may be more
 * than size (then the items that did not fit are missing); bstr_printf()
 * renders the text later from the same fmt and that buffer, like
 * vsnprintf(). Extensions that read the object a pointer designates are
 * rendered at capture; symbols ("%pS", "%ps"), raw and restricted pointers
 * and error pointers keep the pointer. */
EXTERN_C int vbin_printf(u32 *bin_buf, size_t size, const char *fmt, va_list args);
EXTERN_C __printf(3, 4) int bprintf(u32 *bin_buf, size_t size, const char *fmt, ...);
EXTERN_C int bstr_printf(char *buf, size_t size, const char *fmt, const u32 *bin_buf);

/* Allocating forms: the text in a buffer of exactly the needed size, freed
 * with kfree() (kfree_const() for kvasprintf_const()); null when out of memory. */
EXTERN_C char *kvasprintf(gfp_t gfp, const char *fmt, va_list args);
EXTERN_C __printf(2, 3) char *kasprintf(gfp_t gfp, const char *fmt, ...);
EXTERN_C const char *kvasprintf_const(gfp_t gfp, const char *fmt, va_list args);

/* Decimal digits of num, left-padded with spaces to width; no NUL. Returns
 * the characters stored, or 0 when they do not fit in size. */
EXTERN_C int num_to_str(char *buf, int size, unsigned long long num, unsigned int width);

EXTERN_C int vsscanf(const char *buf, const char *fmt, va_list args);
EXTERN_C __attribute__((__format__(__scanf__, 2, 3))) int sscanf(const char *buf, const char *fmt, ...);

/* The argument of "%pV": a nested format with its own arguments. */
struct va_format {
	const char *fmt;
	va_list *va;
};

/* The identifier plain "%p" prints for ptr; -EBUSY until the per-boot key exists. */
EXTERN_C int ptr_to_hashval(const void *ptr, unsigned long *hashval_out);

/* "%pK" policy: 0 hash, 1 only privileged readers see addresses, 2 zeros. */
EXTERN_C int kptr_restrict;
/* Set by the boot option of that name: plain "%p" prints raw addresses. */
EXTERN_C bool no_hash_pointers;

EXTERN_C const char hex_asc[];
EXTERN_C const char hex_asc_upper[];
#define hex_asc_lo(x) hex_asc[((x) & 0x0f)]
#define hex_asc_hi(x) hex_asc[((x) & 0xf0) >> 4]
#define hex_asc_upper_lo(x) hex_asc_upper[((x) & 0x0f)]
#define hex_asc_upper_hi(x) hex_asc_upper[((x) & 0xf0) >> 4]

static inline char *hex_byte_pack(char *buf, u8 byte)
{
	*buf++ = hex_asc_hi(byte);
	*buf++ = hex_asc_lo(byte);
	return buf;
}

static inline char *hex_byte_pack_upper(char *buf, u8 byte)
{
	*buf++ = hex_asc_upper_hi(byte);
	*buf++ = hex_asc_upper_lo(byte);
	return buf;
}
