/*
 * Running a function with caches bypassed: both the function and the stack
 * are used through the uncached window, for code that runs while the caches
 * are being configured.
 */
#include <asm/addrspace.h>
#include <vorix/bug.h>
#include <vorix/compiler.h>

EXTERN_C unsigned long run_uncached(void *func);

/* Only addresses of the two unmapped kernel windows have uncached aliases. */
static unsigned long uncached_alias(unsigned long addr)
{
	BUG_ON(!(static_cast<long>(addr) < static_cast<long>(KSEG2) &&
		 static_cast<long>(addr) >= static_cast<long>(KSEG0)));
	return CKSEG1ADDR(addr);
}

extern "C" unsigned long run_uncached(void *func)
{
	unsigned long sp;
	__asm__ __volatile__("move %0, $sp" : "=r"(sp));
	unsigned long usp = uncached_alias(sp);
	unsigned long ufunc = uncached_alias(reinterpret_cast<unsigned long>(func));

	/* s0 keeps the cached stack pointer across the call. */
	register unsigned long ret __asm__("$2");
	__asm__ __volatile__(".set push\n\t"
			     ".set reorder\n\t"
			     "move $16, $sp\n\t"
			     "move $sp, %1\n\t"
			     "jalr %2\n\t"
			     "move $sp, $16\n\t"
			     ".set pop"
			     : "=r"(ret)
			     : "r"(usp), "r"(ufunc)
			     : "$1", "$3", "$4", "$5", "$6", "$7", "$8", "$9", "$10", "$11", "$12",
			       "$13", "$14", "$15", "$16", "$24", "$25", "$31", "memory");
	return ret;
}
