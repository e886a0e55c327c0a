/* Stable merge sort of an intrusive list. */
#pragma once

#include <vorix/list.h>

typedef int (*list_cmp_func_t)(void *priv, const struct list_head *a, const struct list_head *b);

/*
 * Sorts head's list ascending by cmp, keeping equal elements in order. In
 * very long unbalanced merges cmp is also called with the same node as
 * both arguments every 256 nodes, a point where it may yield the CPU.
 */
EXTERN_C void list_sort(void *priv, struct list_head *head, list_cmp_func_t cmp);
