/* The initial RAM archive's unpacker, as its suite drives it. */
#pragma once

#include <vorix/compiler.h>

/* A decompressor: input and its length, no fill callback, the output
 * callback, no output buffer, where to store the input consumed, and the
 * error callback. */
typedef int (*decompress_fn)(unsigned char *inbuf, long len, long (*fill)(void *, unsigned long),
			     long (*flush)(void *, unsigned long), unsigned char *outbuf, long *posp,
			     void (*error)(const char *x));

EXTERN_C {
/* The decompressor for the stream's first two bytes, or null; *name is
 * the method's name when the magic is known, else null. */
decompress_fn decompress_method(const unsigned char *inbuf, long len, const char **name);
} // EXTERN_C

/* Unpacks one stream of archives and compressed data into the current
 * root; null on success, else the first error's text. */
const char *unpack_to_rootfs(char *buf, unsigned long len);

/* The archive built into the image. */
extern char *const __initramfs_start;
extern const unsigned long __initramfs_size;

/* Gives the boot loader's image back to the page allocator. */
void free_initrd_mem(unsigned long start, unsigned long end);
