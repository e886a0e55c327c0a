/* Number parsing from text. */
#pragma once

#include <vorix/types.h>
#include <vorix/compiler.h>

EXTERN_C unsigned long long simple_strtoull(const char *cp, char **endp, unsigned int base);
EXTERN_C unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base);
EXTERN_C long simple_strtol(const char *cp, char **endp, unsigned int base);
