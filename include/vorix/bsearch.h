/* Binary search of a sorted array. */
#pragma once

#include <vorix/sort.h>

/* A matching element (any one of several equal ones), or null. */
EXTERN_C void *bsearch(const void *key, const void *base, size_t num, size_t size, cmp_func_t cmp);
