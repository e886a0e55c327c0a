/*
 * Cache maintenance. Each operation is a pointer filled once by
 * cpu_cache_init for the probed processor; callers never issue CACHE
 * instructions themselves.
 */
#pragma once

#include <asm/cpu-info.h>
#include <vorix/compiler.h>
#include <vorix/types.h>

struct mm_struct;
struct vm_area_struct;
struct page;

typedef unsigned long pgprot_t;

EXTERN_C {
extern void (*flush_cache_all)(void);
extern void (*__flush_cache_all)(void);
extern void (*flush_cache_mm)(struct mm_struct *mm);
extern void (*flush_cache_range)(struct vm_area_struct *vma, unsigned long start, unsigned long end);
extern void (*flush_cache_page)(struct vm_area_struct *vma, unsigned long page, unsigned long pfn);
extern void (*flush_icache_range)(unsigned long start, unsigned long end);
extern void (*local_flush_icache_range)(unsigned long start, unsigned long end);
extern void (*__flush_icache_user_range)(unsigned long start, unsigned long end);
extern void (*__local_flush_icache_user_range)(unsigned long start, unsigned long end);
extern void (*__flush_kernel_vmap_range)(unsigned long vaddr, int size);
extern void (*__flush_cache_vmap)(void);
extern void (*__flush_cache_vunmap)(void);
extern void (*flush_icache_all)(void);
extern void (*flush_data_cache_page)(unsigned long addr);
extern void (*_dma_cache_wback_inv)(unsigned long start, unsigned long size);
extern void (*_dma_cache_wback)(unsigned long start, unsigned long size);
extern void (*_dma_cache_inv)(unsigned long start, unsigned long size);

void cache_noop(void);
void cpu_cache_init(void);
void r4k_cache_init(void);
/* The protection for an area's read, write, exec and shared flag bits. */
pgprot_t vm_get_page_prot(unsigned long vm_flags);
long sys_cacheflush(unsigned long addr, unsigned long bytes, unsigned int cache);

extern pgprot_t protection_map[16];
extern int cca;
extern unsigned long _page_cachable_default;
extern unsigned long shm_align_mask;
extern unsigned long icache_size, dcache_size, scache_size;
}

static inline void dma_cache_wback_inv(unsigned long start, unsigned long size) { _dma_cache_wback_inv(start, size); }
static inline void dma_cache_wback(unsigned long start, unsigned long size) { _dma_cache_wback(start, size); }
static inline void dma_cache_inv(unsigned long start, unsigned long size) { _dma_cache_inv(start, size); }

static inline bool cpu_has_dc_aliases() { return (cpu_data[0].dcache.flags & MIPS_CACHE_ALIASES) != 0; }
static inline bool cpu_has_ic_fills_f_dc() { return (cpu_data[0].icache.flags & MIPS_CACHE_IC_F_DC) != 0; }
static inline bool cpu_has_vtag_icache() { return (cpu_data[0].icache.flags & MIPS_CACHE_VTAG) != 0; }

/* After the kernel wrote a page through a kernel address: an aliasing data
 * cache has the page's lines written back now; otherwise, unless the
 * instruction cache fills from the data cache, the page is marked
 * (PG_arch_1) so its lines are written back before it is used again. */
EXTERN_C void flush_dcache_page(struct page *page);

/*
 * The primary-cache geometry a Config1 value encodes (Config supplies the
 * virtually-tagged I-cache bit). Returns null or the reason the geometry
 * cannot be used; the boot probe panics with that reason.
 */
EXTERN_C const char *r4k_decode_config1(u32 config, u32 config1, struct cache_desc *ic,
					struct cache_desc *dc);
/* The architecture's side of DMA for devices that do not snoop the caches. */
enum dma_data_direction : int;
EXTERN_C {
void arch_sync_dma_for_device(phys_addr_t paddr, size_t size, enum dma_data_direction dir);
void arch_sync_dma_for_cpu(phys_addr_t paddr, size_t size, enum dma_data_direction dir);
void arch_dma_prep_coherent(struct page *page, size_t size);
void *arch_dma_set_uncached(void *addr, size_t size);
}

EXTERN_C const char *way_string(unsigned int ways);
