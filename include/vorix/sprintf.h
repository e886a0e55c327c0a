/* Formatted output into buffers. */
#pragma once

#include <stdarg.h>
#include <vorix/types.h>
#include <vorix/compiler.h>

EXTERN_C int vsnprintf(char *buf, size_t size, const char *fmt, va_list args);
EXTERN_C __printf(3, 4) int snprintf(char *buf, size_t size, const char *fmt, ...);
EXTERN_C int vscnprintf(char *buf, size_t size, const char *fmt, va_list args);
EXTERN_C __printf(3, 4) int scnprintf(char *buf, size_t size, const char *fmt, ...);
