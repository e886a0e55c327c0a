/* Symbolic names of error numbers, for printing errors as "-ENOMEM". */
#pragma once

#include <vorix/compiler.h>

/* The name of |err|: "-EFOO" for err <= 0, "EFOO" for err > 0, null when
 * the number has no name. */
EXTERN_C const char *errname(int err);
