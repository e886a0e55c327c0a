/* Printing the state of a page descriptor for reports. */
#pragma once

#include <vorix/compiler.h>
#include <vorix/tracepoint-defs.h>

struct page;

EXTERN_C void dump_page(struct page *page, const char *reason);

/* The names "%pGp", "%pGt", "%pGg" and "%pGv" decode flag words with: page
 * flags, page types, allocation flags (composite names first, so that they
 * absorb their bits) and mapping flags. */
EXTERN_C const struct trace_print_flags pageflag_names[];
EXTERN_C const struct trace_print_flags pagetype_names[];
EXTERN_C const struct trace_print_flags gfpflag_names[];
EXTERN_C const struct trace_print_flags vmaflag_names[];
