/*
 * DMA for devices that do not snoop the caches: write back before the device
 * reads memory, invalidate before the processor reads what the device wrote.
 */
#include <asm/cacheflush.h>
#include <asm/cpu.h>
#include <asm/cpu-features.h>
#include <asm/cpu-info.h>
#include <asm/page.h>
#include <vorix/bug.h>
#include <vorix/dma-direction.h>
#include <vorix/highmem.h>
#include <vorix/kernel.h>
#include <vorix/memblock.h>
#include <vorix/mmzone.h>
#include <vorix/pfn.h>

/* Processors that may speculatively refill lines while a transfer runs. */
static bool cpu_needs_post_dma_flush(void)
{
	return cpu_data[0].cputype == CPU_XBURST || cpu_has_maar;
}

static void dma_sync_virt_for_device(unsigned long addr, size_t size, enum dma_data_direction dir)
{
	switch (dir) {
	case DMA_TO_DEVICE:
		dma_cache_wback(addr, size);
		break;
	case DMA_FROM_DEVICE:
		dma_cache_inv(addr, size);
		break;
	case DMA_BIDIRECTIONAL:
		if (cpu_needs_post_dma_flush())
			dma_cache_wback(addr, size);
		else
			dma_cache_wback_inv(addr, size);
		break;
	default:
		BUG();
	}
}

static void dma_sync_virt_for_cpu(unsigned long addr, size_t size, enum dma_data_direction dir)
{
	switch (dir) {
	case DMA_TO_DEVICE:
		break;
	case DMA_FROM_DEVICE:
	case DMA_BIDIRECTIONAL:
		dma_cache_inv(addr, size);
		break;
	default:
		BUG();
	}
}

static void dma_sync_phys(phys_addr_t paddr, size_t size, enum dma_data_direction dir, bool for_device)
{
	while (size) {
		const unsigned long offset = paddr & ~PAGE_MASK;
		size_t len = size;
		if (PFN_DOWN(paddr) >= max_low_pfn) {
			/* High memory has no permanent kernel address: map the page for
			 * the moment its lines are maintained. */
			len = min(len, static_cast<size_t>(PAGE_SIZE - offset));
			u8 *page_addr = static_cast<u8 *>(kmap_atomic(pfn_to_page(PFN_DOWN(paddr))));
			const unsigned long vaddr = reinterpret_cast<unsigned long>(page_addr + offset);
			if (for_device)
				dma_sync_virt_for_device(vaddr, len, dir);
			else
				dma_sync_virt_for_cpu(vaddr, len, dir);
			kunmap_atomic(page_addr);
		} else {
			/* Stop where the direct map ends; the rest is high memory. */
			len = min(len, static_cast<size_t>(PFN_PHYS(max_low_pfn) - paddr));
			const unsigned long vaddr = reinterpret_cast<unsigned long>(__va(paddr));
			if (for_device)
				dma_sync_virt_for_device(vaddr, len, dir);
			else
				dma_sync_virt_for_cpu(vaddr, len, dir);
		}
		paddr += len;
		size -= len;
	}
}

extern "C" {

void arch_sync_dma_for_device(phys_addr_t paddr, size_t size, enum dma_data_direction dir)
{
	dma_sync_phys(paddr, size, dir, true);
}

void arch_sync_dma_for_cpu(phys_addr_t paddr, size_t size, enum dma_data_direction dir)
{
	if (cpu_needs_post_dma_flush())
		dma_sync_phys(paddr, size, dir, false);
}

void arch_dma_prep_coherent(struct page *page, size_t size)
{
	dma_cache_wback_inv(reinterpret_cast<unsigned long>(__va(PFN_PHYS(page_to_pfn(page)))), size);
}

void *arch_dma_set_uncached(void *addr, size_t /*size*/)
{
	return reinterpret_cast<void *>((reinterpret_cast<unsigned long>(addr) & 0x1fffffffUL) | 0xa0000000UL);
}

} // extern "C"
