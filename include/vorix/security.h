/* The security framework's values and settings the rest of the system reads. */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

struct ctl_table;

/* The lowest user mapping address: the administrator's setting, and the
 * copy of it the mapping code enforces. */
EXTERN_C unsigned long dac_mmap_min_addr;
EXTERN_C unsigned long mmap_min_addr;
/* The handler of the "mmap_min_addr" setting: writing needs CAP_SYS_RAWIO. */
EXTERN_C int mmap_min_addr_handler(const struct ctl_table *table, int write, void *buffer, size_t *lenp,
				   loff_t *ppos);
EXTERN_C const struct ctl_table min_addr_sysctl_table[];
