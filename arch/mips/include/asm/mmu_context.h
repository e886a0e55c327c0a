/*
 * Address-space identifiers: each CPU hands out 8-bit ASIDs from a 64-bit
 * counter whose upper bits are the generation; an address space whose ASID
 * on this CPU is of an older generation gets a new one at switch-in.
 */
#pragma once

#include <asm/cpu-info.h>
#include <vorix/irqflags.h>
#include <vorix/mm_types.h>

#define cpu_asid_mask(c) 0xffUL
#define asid_version_mask(cpu) (~static_cast<u64>(cpu_asid_mask(&cpu_data[cpu])))
#define asid_first_version(cpu) (static_cast<u64>(cpu_asid_mask(&cpu_data[cpu])) + 1)
#define asid_cache(cpu) (cpu_data[cpu].asid_cache)
#define cpu_context(cpu, mm) ((mm)->context.asid[cpu])
#define cpu_asid(cpu, mm) (static_cast<u32>(cpu_context((cpu), (mm)) & cpu_asid_mask(&cpu_data[cpu])))

EXTERN_C void get_new_mmu_context(struct mm_struct *mm);
EXTERN_C void check_mmu_context(struct mm_struct *mm);
EXTERN_C void check_switch_mmu_context(struct mm_struct *mm);
EXTERN_C void drop_mmu_context(struct mm_struct *mm);
EXTERN_C void tlbmiss_handler_setup_pgd(unsigned long pgd);
EXTERN_C void tlb_init(void);

struct task_struct;
/* Makes next the address space of this CPU, with interrupts off: its ASID
 * in EntryHi and its directory for the refill handler; prev (null for none)
 * stops being live here. */
EXTERN_C void switch_mm_irqs_off(struct mm_struct *prev, struct mm_struct *next, struct task_struct *tsk);
static inline void switch_mm(struct mm_struct *prev, struct mm_struct *next, struct task_struct *tsk)
{
	unsigned long flags;

	local_irq_save(flags);
	switch_mm_irqs_off(prev, next, tsk);
	local_irq_restore(flags);
}
EXTERN_C void build_tlb_refill_handler(void);
