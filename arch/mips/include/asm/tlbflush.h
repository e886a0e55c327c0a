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
