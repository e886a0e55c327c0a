/*
 * The few <stdlib.h> functions the linked-in C libraries refer to. Each
 * library is given its allocator explicitly; malloc and friends only back
 * the fallback paths some of them keep, from the same kmalloc.
 */
#include <vorix/kstrtox.h>
#include <vorix/printk.h>
#include <vorix/slab.h>

extern "C" {

void *malloc(size_t size) { return kmalloc(size, GFP_KERNEL); }
void *calloc(size_t nmemb, size_t size) { return kcalloc(nmemb, size, GFP_KERNEL); }
void free(void *ptr) { kfree(ptr); }

unsigned long strtoul(const char *s, char **endp, int base)
{
	return simple_strtoul(s, endp, static_cast<unsigned int>(base));
}

__noreturn void __vorix_assert_fail(const char *cond, const char *file, int line)
{
	pr_emerg("assertion failed: %s at %s:%d\n", cond, file, line);
	for (;;)
		barrier();
}

} // extern "C"
