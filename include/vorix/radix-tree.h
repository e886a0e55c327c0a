/*
 * The radix tree: an index-to-pointer tree with three tags per entry, stored
 * in XArray nodes.
 */
#pragma once

#include <vorix/xarray.h>

#define radix_tree_root xarray
#define radix_tree_node xa_node
