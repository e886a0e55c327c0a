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

	/* CALL SITE: area = get_vm_area(PAGE_ALIGN(size + offset), VM_IOREMAP);
	 * ioremap_page_range(area, phys_addr & PAGE_MASK, flags | 0x1dd); return
	 * area + offset (freeing the area on failure) once the virtual-area
	 * allocator exists. Until then nothing outside KSEG1 can be mapped. */
	return nullptr;
}

void iounmap(const volatile void __iomem *addr)
{
	const unsigned long a = reinterpret_cast<unsigned long>(addr);
	if ((a >> 29) == 5)
		return;
	/* CALL SITE: vunmap(addr & PAGE_MASK); once the virtual-area allocator
	 * exists (no other address can have come from ioremap_prot yet). */
}
