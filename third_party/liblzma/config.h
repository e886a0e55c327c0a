/*
 * Build configuration of liblzma for the kernel, in place of the one its
 * configure script would write: decoder only (XZ container, LZMA2 and the
 * branch/call/jump filters), CRC32 and CRC64 checks, 32-bit big-endian MIPS
 * without unaligned access, no threads.
 */
#define HAVE_STDBOOL_H 1
#define HAVE__BOOL 1
#define HAVE_STDINT_H 1
#define HAVE_INTTYPES_H 1
#define HAVE_STRING_H 1
#define HAVE___BUILTIN_BSWAPXX 1
#define HAVE___BUILTIN_ASSUME_ALIGNED 1
#define HAVE_VISIBILITY 0
#define SIZEOF_SIZE_T 4
#define WORDS_BIGENDIAN 1

#define HAVE_DECODER_LZMA2 1
#define HAVE_DECODER_X86 1
#define HAVE_DECODER_POWERPC 1
#define HAVE_DECODER_IA64 1
#define HAVE_DECODER_ARM 1
#define HAVE_DECODER_ARMTHUMB 1
#define HAVE_DECODER_ARM64 1
#define HAVE_DECODER_SPARC 1

#define HAVE_CHECK_CRC32 1
#define HAVE_CHECK_CRC64 1
