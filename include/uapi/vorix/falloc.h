/* Modes of fallocate. */
#pragma once

#define FALLOC_KEEP_SIZE      0x01 /* the file's size stays */
#define FALLOC_PUNCH_HOLE     0x02 /* free the range (with FALLOC_KEEP_SIZE) */
#define FALLOC_COLLAPSE_RANGE 0x08 /* remove the range, closing the gap */
#define FALLOC_ZERO_RANGE     0x10 /* make the range read as zeros */
#define FALLOC_INSERT_RANGE   0x20 /* open a hole, moving what follows up */
#define FALLOC_UNSHARE_RANGE  0x40 /* give the range blocks of its own */

#define FALLOC_SUPPORTED_MASK                                                                          \
	(FALLOC_KEEP_SIZE | FALLOC_PUNCH_HOLE | FALLOC_COLLAPSE_RANGE | FALLOC_ZERO_RANGE |            \
	 FALLOC_INSERT_RANGE | FALLOC_UNSHARE_RANGE)
static_assert(FALLOC_SUPPORTED_MASK == 0x7b);
