/* TLB invalidation on the local CPU. */
#pragma once

#include <vorix/compiler.h>

struct vm_area_struct;

EXTERN_C void local_flush_tlb_all(void);
EXTERN_C void local_flush_tlb_range(struct vm_area_struct *vma, unsigned long start, unsigned long end);
EXTERN_C void local_flush_tlb_kernel_range(unsigned long start, unsigned long end);
EXTERN_C void local_flush_tlb_page(struct vm_area_struct *vma, unsigned long page);
EXTERN_C void local_flush_tlb_one(unsigned long page);

/* Diagnostics: the live entries, and the TLB-related registers. */
EXTERN_C void dump_tlb_all(void);
EXTERN_C void dump_tlb_regs(void);

struct mm_struct;

/*
 * Every CPU that may hold entries of the address space or range drops them.
 * Only the boot CPU runs yet, so these are the local forms.
 * CALL SITE: the cross-CPU forms once other CPUs run.
 */
EXTERN_C void local_flush_tlb_mm(struct mm_struct *mm);
static inline void flush_tlb_mm(struct mm_struct *mm) { local_flush_tlb_mm(mm); }
static inline void flush_tlb_range(struct vm_area_struct *vma, unsigned long start, unsigned long end)
{
	local_flush_tlb_range(vma, start, end);
}
static inline void flush_tlb_page(struct vm_area_struct *vma, unsigned long page)
{
	local_flush_tlb_page(vma, page);
}
