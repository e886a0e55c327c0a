/*
 * User page tables: a directory of 1024 slots of 4 MiB, each pointing at a
 * page table of 1024 entries or, when empty, at invalid_pte_table. The
 * intermediate levels are folded into the directory slot, which serves as
 * the pmd. One lock per address space (page_table_lock) guards every entry.
 *
 * A mapped page table is used inside an RCU read-side section, which keeps
 * the page-table page from being freed under the user.
 */
#pragma once

#include <asm/pgtable.h>
#include <vorix/compiler.h>
#include <vorix/mm_types.h>
#include <vorix/rcupdate.h>
#include <vorix/spinlock.h>

struct vm_area_struct;

/* The directory slot of addr. */
static inline pmd_t *pmd_offset_mm(struct mm_struct *mm, unsigned long addr)
{
	return reinterpret_cast<pmd_t *>(mm->pgd) + pgd_index(addr);
}
static inline pmd_t pmdp_get_lockless(pmd_t *pmdp) { return READ_ONCE(*pmdp); }

/* The lock of every page table of mm. */
static inline spinlock_t *pte_lockptr(struct mm_struct *mm, pmd_t *) { return &mm->page_table_lock; }

EXTERN_C {
/* Report a directory slot that is not a page-table address, and empty it. */
void pgd_clear_bad(pgd_t *pgd);
void pmd_clear_bad(pmd_t *pmd);

/*
 * The entry of addr in the page table of *pmd, inside an RCU read-side
 * section; null (and no section open) when the slot is empty or bad.
 * pmdvalp, when given, receives the slot value read.
 */
pte_t *__pte_offset_map(pmd_t *pmd, unsigned long addr, pmd_t *pmdvalp);
/* The same, and the lock to take for it, not taken. */
pte_t *pte_offset_map_nolock(struct mm_struct *mm, pmd_t *pmd, unsigned long addr, spinlock_t **ptlp);
/* The same with the lock taken; the slot was rechecked under it. */
pte_t *__pte_offset_map_lock(struct mm_struct *mm, pmd_t *pmd, unsigned long addr, spinlock_t **ptlp);

/* Clears an entry and flushes its TLB entries on every CPU; the old value. */
pte_t ptep_clear_flush(struct vm_area_struct *vma, unsigned long address, pte_t *ptep);
/* 1 when the entry was young: it is then made old and flushed. */
int ptep_clear_flush_young(struct vm_area_struct *vma, unsigned long address, pte_t *ptep);
/* Stores entry when it differs from the slot; 1 when it did. */
int ptep_set_access_flags(struct vm_area_struct *vma, unsigned long address, pte_t *ptep, pte_t entry,
			  int dirty);
}

static inline pte_t *pte_offset_map(pmd_t *pmd, unsigned long addr) { return __pte_offset_map(pmd, addr, nullptr); }

/* Leaves the section a successful map opened. */
static inline void pte_unmap(pte_t *) { rcu_read_unlock(); }

/*
 * A page-table lock is found at run time from the table it guards
 * (pte_lockptr) and is held across the functions of a fault, so the
 * thread-safety analysis does not track it: whoever takes it hands it out
 * of the analysis's sight at once (__release), and pte_unmap_unlock takes
 * it back to drop it.
 */
static inline pte_t *pte_offset_map_lock(struct mm_struct *mm, pmd_t *pmd, unsigned long addr, spinlock_t **ptlp)
{
	return __pte_offset_map_lock(mm, pmd, addr, ptlp);
}

static inline void pte_unmap_unlock(pte_t *pte, spinlock_t *ptl)
{
	lockdep_assert_held(ptl);
	spin_unlock(ptl);
	pte_unmap(pte);
}
