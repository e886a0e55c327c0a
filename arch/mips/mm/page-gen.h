/*
 * The page clear and copy generators with explicit parameters. The boot
 * routines use the parameters chosen for the running processor; the same
 * generators can write another parameter set's routines into a caller's
 * buffer, so those can be checked on any processor.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

struct page_gen_params {
	unsigned int clear_word_size;       /* 8 with 64-bit registers (sd $0), else 4 */
	unsigned int copy_word_size;        /* always 4: copies go through 32-bit registers */
	unsigned int cache_line_size;       /* primary D-cache line; 0 = no prefetching */
	unsigned int pref_bias_clear_store; /* bytes ahead of the stores; 0 = none */
	unsigned int pref_bias_copy_load;
	unsigned int pref_bias_copy_store;
	unsigned int pref_src_mode;         /* prefetch hints */
	unsigned int pref_dst_mode;
	bool short_pref_offset;             /* Release 6: prefetch offsets are -256..255 */
};

/* The parameters for the running processor's type. */
EXTERN_C void set_prefetch_parameters(struct page_gen_params *p);

/* Generate into [buf, end); return the first word after the code. A wrong
 * parameter set or code that does not fit is a fatal assertion. */
EXTERN_C u32 *page_gen_clear(u32 *buf, u32 *end, const struct page_gen_params *p);
EXTERN_C u32 *page_gen_copy(u32 *buf, u32 *end, const struct page_gen_params *p);

/* Generate clear_page and copy_page for the running processor; a second
 * call does nothing. Called by the cache set-up, which then flushes. */
EXTERN_C void build_clear_page(void);
EXTERN_C void build_copy_page(void);

/* Sizes of the reserved text areas, in instruction words. */
#define CLEAR_PAGE_WORDS 74
#define COPY_PAGE_WORDS  338
