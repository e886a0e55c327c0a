/*
 * The lowest address user programs may map without privilege, so that a
 * stray null pointer in the kernel never reaches memory a program chose.
 * The administrator sets dac_mmap_min_addr; mmap_min_addr, which the
 * mapping code enforces, follows it.
 */
#include <vorix/capability.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/mm.h>
#include <vorix/security.h>
#include <vorix/sysctl.h>

unsigned long dac_mmap_min_addr = 4096;
unsigned long mmap_min_addr = 4096; /* a copy of dac_mmap_min_addr */

extern "C" int mmap_min_addr_handler(const struct ctl_table *table, int write, void *buffer, size_t *lenp,
				     loff_t *ppos)
{
	int ret;

	if (write && !capable(CAP_SYS_RAWIO))
		return -EPERM;
	ret = proc_doulongvec_minmax(table, write, buffer, lenp, ppos);
	mmap_min_addr = dac_mmap_min_addr;
	return ret;
}

/* The "vm" row of the setting. */
const struct ctl_table min_addr_sysctl_table[] = {
	{"mmap_min_addr", &dac_mmap_min_addr, sizeof(unsigned long), 0644, mmap_min_addr_handler, nullptr,
	 nullptr},
};

static int __init init_mmap_min_addr(void)
{
	mmap_min_addr = dac_mmap_min_addr;
	/* CALL SITE: register_sysctl_init("vm", min_addr_sysctl_table) once
	 * the sysctl files exist. */
	return 0;
}
pure_initcall(init_mmap_min_addr);
