/* In-place array sort (heapsort: no extra memory, no recursion, not stable). */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

typedef int (*cmp_r_func_t)(const void *a, const void *b, const void *priv);
typedef void (*swap_r_func_t)(void *a, void *b, int size, const void *priv);
typedef int (*cmp_func_t)(const void *a, const void *b);
typedef void (*swap_func_t)(void *a, void *b, int size);

EXTERN_C void sort_r(void *base, size_t num, size_t size, cmp_r_func_t cmp_func, swap_r_func_t swap_func,
		     const void *priv);

/* A null swap_func swaps in the widest units the alignment allows. */
EXTERN_C void sort(void *base, size_t num, size_t size, cmp_func_t cmp_func, swap_func_t swap_func);
