/*
 * The libraries' allocator hooks, over kmalloc. The libraries allocate only
 * while setting up a context, never in atomic context, so GFP_KERNEL.
 */
#include <vorix/dep_alloc.h>
#include <vorix/slab.h>

extern "C" {

void *dep_alloc_hook(void *, size_t size) { return kmalloc(size, GFP_KERNEL); }

void dep_free_hook(void *, void *p) { kfree(p); }

void *dep_alloc_array_hook(void *, size_t n, size_t size)
{
	size_t total;
	if (__builtin_mul_overflow(n, size, &total))
		return nullptr;
	return kmalloc(total, GFP_KERNEL);
}

} // extern "C"
