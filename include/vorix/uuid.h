/* UUIDs in their 36-character text form. */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

#define UUID_STRING_LEN 36

/* True when the first 36 characters have the form
 * xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx (hexadecimal digits, either case). */
EXTERN_C bool uuid_is_valid(const char *uuid);
