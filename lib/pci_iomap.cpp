/* Mapping a PCI function's BARs: ports through the host controller's I/O
 * window, memory through an uncached (or write-combining) mapping. */
#include <vorix/io.h>
#include <vorix/pci.h>

namespace {

/* The window [start + offset, ...) of the BAR, cut to maxlen; false when
 * there is nothing to map. */
bool bar_window(const struct pci_dev *dev, int bar, unsigned long offset, unsigned long maxlen,
		resource_size_t *start, resource_size_t *len)
{
	if (bar < 0 || bar >= PCI_STD_NUM_BARS)
		return false;
	const struct resource *r = &dev->resource[bar];
	if (!r->end || !r->start)
		return false;
	resource_size_t l = r->end - r->start + 1;
	if (l <= offset)
		return false;
	l -= offset;
	if (maxlen && maxlen < l)
		l = maxlen;
	*start = r->start + offset;
	*len = l;
	return true;
}

} // namespace

extern "C" {

void __iomem *pci_iomap_range(struct pci_dev *dev, int bar, unsigned long offset, unsigned long maxlen)
{
	resource_size_t start, len;
	if (!bar_window(dev, bar, offset, maxlen, &start, &len))
		return nullptr;
	unsigned long flags = dev->resource[bar].flags;
	if (flags & IORESOURCE_IO)
		return __pci_ioport_map(dev, start, len);
	if (flags & IORESOURCE_MEM)
		return ioremap(start, len);
	return nullptr;
}

void __iomem *pci_iomap_wc_range(struct pci_dev *dev, int bar, unsigned long offset, unsigned long maxlen)
{
	resource_size_t start, len;
	if (!bar_window(dev, bar, offset, maxlen, &start, &len))
		return nullptr;
	if (dev->resource[bar].flags & IORESOURCE_MEM)
		return ioremap_wc(start, len);
	return nullptr;
}

void __iomem *pci_iomap(struct pci_dev *dev, int bar, unsigned long maxlen)
{
	return pci_iomap_range(dev, bar, 0, maxlen);
}

void __iomem *pci_iomap_wc(struct pci_dev *dev, int bar, unsigned long maxlen)
{
	return pci_iomap_wc_range(dev, bar, 0, maxlen);
}

void pci_iounmap(struct pci_dev *, void __iomem *addr)
{
	iounmap(addr);
}

} // extern "C"
