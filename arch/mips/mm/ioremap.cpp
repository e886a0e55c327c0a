/*
 * Device memory mapping. Registers below 512 MiB are reached uncached through
 * KSEG1 without any mapping; the rest goes through the mapped kernel area.
 */
#include <asm/io.h>
#include <asm/pgtable-32.h>
#include <vorix/bug.h>
#include <vorix/mmzone.h>
#include <vorix/page-flags.h>
#include <vorix/pfn.h>
#include <vorix/printk.h>
#include <vorix/vmalloc.h>

namespace {

/* Ordinary RAM: a frame with a descriptor that is not reserved. */
bool range_has_ram(unsigned long start_pfn, unsigned long nr)
{
	if (!mem_map)
		return false;
	for (unsigned long pfn = start_pfn; pfn < start_pfn + nr; pfn++)
		if (pfn_valid(pfn) && !PageReserved(pfn_to_page(pfn)))
			return true;
	return false;
}

} // namespace

void __iomem *ioremap_prot(phys_addr_t phys_addr, phys_addr_t size, unsigned long prot_val)
{
	const unsigned long flags = prot_val & _CACHE_MASK;
	const phys_addr_t last_addr = phys_addr + size - 1;

	if (!size || last_addr < phys_addr)
		return nullptr;

	if (last_addr < 0x20000000 && flags == _CACHE_UNCACHED)
		return reinterpret_cast<void __iomem *>(CKSEG1ADDR(static_cast<u32>(phys_addr)));

	const unsigned long pfn = PFN_DOWN(phys_addr);
	const unsigned long last_pfn = PFN_DOWN(last_addr);
	if (range_has_ram(pfn, last_pfn - pfn + 1)) {
		const phys_addr_t end = last_addr;
		WARN_ONCE(true, "ioremap on RAM at %pa - %pa\n", &phys_addr, &end);
		return nullptr;
	}

	/* Whole pages from the one holding the first byte to the one holding
	 * the last; the caller gets the same offset into the first page. */
	const unsigned long offset = static_cast<unsigned long>(phys_addr) & ~PAGE_MASK;
	const phys_addr_t base = phys_addr & PAGE_MASK;
	const unsigned long map_size = (last_pfn - pfn + 1) << PAGE_SHIFT;

	struct vm_struct *area = get_vm_area(map_size, VM_IOREMAP);
	if (!area)
		return nullptr;
	area->phys_addr = base;
	const unsigned long vaddr = reinterpret_cast<unsigned long>(area->addr);
	if (ioremap_page_range(vaddr, vaddr + map_size, base, flags | __PAGE_KERNEL_BITS)) {
		free_vm_area(area);
		return nullptr;
	}
	return reinterpret_cast<void __iomem *>(vaddr + offset);
}

void iounmap(const volatile void __iomem *addr)
{
	const unsigned long a = reinterpret_cast<unsigned long>(addr);
	if ((a >> 29) == 5)
		return;
	vunmap(reinterpret_cast<const void *>(a & PAGE_MASK));
}
