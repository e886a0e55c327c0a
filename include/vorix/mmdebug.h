/* Printing the state of a page descriptor for reports. */
#pragma once

#include <vorix/compiler.h>

struct page;

EXTERN_C void dump_page(struct page *page, const char *reason);
