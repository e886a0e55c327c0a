/* Page geometry and the linear map of low memory (the cached KSEG0 window). */
#pragma once

#include <asm/addrspace.h>
#include <vorix/compiler.h>
#include <vorix/types.h>

#define PAGE_SHIFT 12
#define PAGE_SIZE  (1UL << PAGE_SHIFT)
#define PAGE_MASK  (~(PAGE_SIZE - 1))

#define PAGE_OFFSET 0x80000000UL

/* Kernel address of the unmapped cached segment to physical address, and back
 * for physical addresses of low memory. */
static inline phys_addr_t __pa(const volatile void *x)
{
	return CPHYSADDR(static_cast<u32>(reinterpret_cast<uintptr_t>(x)));
}
static inline void *__va(phys_addr_t p) { return reinterpret_cast<void *>(p + PAGE_OFFSET); }
static inline phys_addr_t virt_to_phys(const volatile void *x) { return __pa(x); }
static inline void *phys_to_virt(phys_addr_t p) { return __va(p); }

/* A kernel linear address backed by a page frame. */
EXTERN_C bool __virt_addr_valid(const volatile void *kaddr);
#define virt_addr_valid(kaddr) __virt_addr_valid(kaddr)

/* Fill with zeroes or copy one page; page-aligned kernel addresses. The code
 * is generated at boot for the probed processor (arch/mips/mm/page.cpp). */
EXTERN_C void clear_page(void *page);
EXTERN_C void copy_page(void *to, void *from);
