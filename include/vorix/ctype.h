/* Character classes from one 256-entry table, so ISO 8859-1 letters and the
 * hard space classify the same way everywhere in the kernel. */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

#define _U  0x01 /* upper case */
#define _L  0x02 /* lower case */
#define _D  0x04 /* digit */
#define _C  0x08 /* control */
#define _P  0x10 /* punctuation */
#define _S  0x20 /* white space (space, tab, newline, vt, ff, cr, hard space) */
#define _X  0x40 /* hexadecimal letter */
#define _SP 0x80 /* hard space: the space character and 0xA0 */

EXTERN_C const unsigned char _ctype[256];

static inline unsigned char __ismask(int c) { return _ctype[static_cast<unsigned char>(c)]; }

static inline bool isalnum(int c) { return __ismask(c) & (_U | _L | _D); }
static inline bool isalpha(int c) { return __ismask(c) & (_U | _L); }
static inline bool iscntrl(int c) { return __ismask(c) & _C; }
static inline bool isgraph(int c) { return __ismask(c) & (_P | _U | _L | _D); }
static inline bool islower(int c) { return __ismask(c) & _L; }
static inline bool isprint(int c) { return __ismask(c) & (_P | _U | _L | _D | _SP); }
static inline bool ispunct(int c) { return __ismask(c) & _P; }
static inline bool isspace(int c) { return __ismask(c) & _S; }
static inline bool isupper(int c) { return __ismask(c) & _U; }
static inline bool isxdigit(int c) { return __ismask(c) & (_D | _X); }
/* Digits are tested directly: the common case needs no table load. */
static inline bool isdigit(int c) { return '0' <= c && c <= '9'; }
static inline bool isascii(int c) { return static_cast<unsigned char>(c) <= 0x7f; }
static inline int toascii(int c) { return static_cast<unsigned char>(c) & 0x7f; }

static inline unsigned char __tolower(unsigned char c)
{
	return isupper(c) ? c - 'A' + 'a' : c;
}

static inline unsigned char __toupper(unsigned char c)
{
	return islower(c) ? c - 'a' + 'A' : c;
}

static inline int tolower(int c) { return __tolower(static_cast<unsigned char>(c)); }
static inline int toupper(int c) { return __toupper(static_cast<unsigned char>(c)); }

/* Fast case folding for ASCII letters and digits only (as in hex parsing):
 * setting bit 5 lowers a letter and leaves a digit unchanged. */
static inline char _tolower(const char c) { return c | 0x20; }

static inline bool isodigit(const char c) { return c >= '0' && c <= '7'; }
