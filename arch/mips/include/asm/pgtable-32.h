/*
 * Two-level 32-bit page tables and the fixed top of the kernel's mapped
 * space: 1024-entry directory over 1024-entry tables, the persistent kernel
 * maps at 0xff800000 and the fixed mappings below 0xfffe0000.
 */
#pragma once

#include <asm/page.h>
#include <asm/cpu-info.h>
#include <vorix/compiler.h>
#include <vorix/types.h>

typedef unsigned long pte_t;
typedef unsigned long pgd_t; /* kernel address of a page table */

#define PGDIR_SHIFT        22
#define PGDIR_SIZE         (1UL << PGDIR_SHIFT)
#define PGDIR_MASK         (~(PGDIR_SIZE - 1))
#define PTRS_PER_PGD       1024
#define PTRS_PER_PTE       1024
#define USER_PTRS_PER_PGD  (0x80000000UL / PGDIR_SIZE)

static inline unsigned long pgd_index(unsigned long addr) { return addr >> PGDIR_SHIFT; }
static inline unsigned long pte_index(unsigned long addr) { return (addr >> PAGE_SHIFT) & (PTRS_PER_PTE - 1); }

/* PTE bits: software 0..5, hardware 6..11 (G V D C), frame from bit 12. */
#define _PAGE_PRESENT    (1UL << 0)
#define _PAGE_NO_READ    (1UL << 1)
#define _PAGE_WRITE      (1UL << 2)
#define _PAGE_ACCESSED   (1UL << 3)
#define _PAGE_MODIFIED   (1UL << 4)
#define _PAGE_GLOBAL     (1UL << 6)
#define _PAGE_VALID      (1UL << 7)
#define _PAGE_DIRTY      (1UL << 8)
#define _CACHE_SHIFT     9
#define _CACHE_MASK      (7UL << _CACHE_SHIFT)
#define _CACHE_UNCACHED  (2UL << _CACHE_SHIFT)
#define _CACHE_CACHABLE_NONCOHERENT (3UL << _CACHE_SHIFT)
#define _PFN_SHIFT       PAGE_SHIFT
#define _PTE_TO_ENTRYLO_SHIFT 6

/* The bits of a kernel mapping besides its cache attribute. */
#define __PAGE_KERNEL_BITS (_PAGE_PRESENT | _PAGE_WRITE | _PAGE_ACCESSED | _PAGE_MODIFIED | \
			    _PAGE_GLOBAL | _PAGE_VALID | _PAGE_DIRTY)
static_assert(__PAGE_KERNEL_BITS == 0x1dd);

static inline pte_t pfn_pte(unsigned long pfn, unsigned long prot) { return (pfn << _PFN_SHIFT) | prot; }

/* Mapped kernel space. */
#define VMALLOC_START  0xc0000000UL
#define VMALLOC_END    0xff7fe000UL

#define PKMAP_BASE     0xff800000UL
#define LAST_PKMAP     1024
#define PKMAP_ADDR(nr) (PKMAP_BASE + (static_cast<unsigned long>(nr) << PAGE_SHIFT))
#define PKMAP_NR(virt) (((virt) - PKMAP_BASE) >> PAGE_SHIFT)

/* Fixed mappings count down from FIXADDR_TOP; index 0 is its page. The
 * coherent-mapping slots come first: 8 per context (task, interrupt), one
 * per cache colour. */
#define FIXADDR_TOP    0xfffe0000UL
#define FIX_N_COLOURS  8
#define KM_MAX_IDX     16
enum fixed_addresses : unsigned int {
	FIX_CMAP_BEGIN,
	FIX_CMAP_END = FIX_CMAP_BEGIN + FIX_N_COLOURS * 2,
	FIX_KMAP_BEGIN,
	FIX_KMAP_END = FIX_KMAP_BEGIN + KM_MAX_IDX * NR_CPUS - 1,
	__end_of_fixed_addresses
};
#define FIXADDR_SIZE   (static_cast<unsigned long>(__end_of_fixed_addresses) << PAGE_SHIFT)
#define FIXADDR_START  (FIXADDR_TOP - FIXADDR_SIZE)
static constexpr unsigned long fix_to_virt(unsigned int idx) { return FIXADDR_TOP - (static_cast<unsigned long>(idx) << PAGE_SHIFT); }
static constexpr unsigned int virt_to_fix(unsigned long vaddr) { return static_cast<unsigned int>((FIXADDR_TOP - (vaddr & PAGE_MASK)) >> PAGE_SHIFT); }
static_assert(FIXADDR_START >= 0xffc00000UL, "fixed mappings must fit the table set up for them");
static_assert(PKMAP_BASE + LAST_PKMAP * PAGE_SIZE == 0xffc00000UL);
static_assert(VMALLOC_END <= PKMAP_BASE);

/* The coherent-mapping slot for a user address's colour. */
static constexpr unsigned long kmap_coherent_slot(unsigned long uaddr, bool irq)
{
	return FIXADDR_TOP - ((FIX_CMAP_END - (irq ? FIX_N_COLOURS : 0) - ((uaddr >> PAGE_SHIFT) & 7)) << PAGE_SHIFT);
}
static_assert(kmap_coherent_slot(0x00403000, false) == 0xfffd3000UL);
static_assert(kmap_coherent_slot(0, true) == 0xfffd8000UL && kmap_coherent_slot(0x7000, true) == 0xfffdf000UL);

EXTERN_C {
extern pgd_t swapper_pg_dir[PTRS_PER_PGD];
extern pte_t invalid_pte_table[PTRS_PER_PTE];
extern pte_t *pkmap_page_table;
extern unsigned long empty_zero_page, zero_page_mask;
extern void *high_memory;

struct mm_struct;
pgd_t *pgd_alloc(struct mm_struct *mm);
void pgd_free(struct mm_struct *mm, pgd_t *pgd);
void pgd_init(void *addr);
void pagetable_init(void);
void fixrange_init(unsigned long start, unsigned long end, pgd_t *pgd_base);
void paging_init(void);
void mem_init(void);
void free_initmem(void);
void free_init_pages(const char *what, unsigned long begin, unsigned long end);
void prom_free_prom_memory(void);
void maar_init(void);
unsigned int platform_maar_init(unsigned int num_pairs);

/* The zone ends (in frames) for the given low/high memory ends; returns the
 * KiB of high memory that cannot be used because the D-cache aliases. */
unsigned long mips_zone_limits(unsigned long max_low, unsigned long highend, bool dc_aliases,
			       unsigned long *max_zone_pfns);

struct page;
void *kmap_coherent(struct page *page, unsigned long addr);
void *kmap_noncoherent(struct page *page, unsigned long addr);
void kunmap_coherent(void);
/* The same for a bare frame number, for memory without a page descriptor. */
void *__kmap_pfn_pgprot(unsigned long pfn, unsigned long addr, unsigned long prot);
}
