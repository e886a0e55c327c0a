/* Copies to and from I/O memory in fixed-size units. */
#pragma once

#include <asm/io.h>
#include <vorix/compiler.h>
#include <vorix/types.h>

/* count 32-bit units, each read with one 32-bit I/O access. */
EXTERN_C void __ioread32_copy(void *to, const void __iomem *from, size_t count);
/* count 64-bit units; on this 32-bit processor each is two 32-bit reads. */
EXTERN_C void __ioread64_copy(void *to, const void __iomem *from, size_t count);
