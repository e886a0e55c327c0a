/*
 * The board's PCI controllers as hosts: their registration, the scan of
 * each at the subsys level (bus scan, resource assignment, announcement),
 * and the hooks the generic PCI code asks of the board.
 */
#include <asm/cpu-info.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/mutex.h>
#include <vorix/printk.h>
#include <vorix/resource_ext.h>

#include "../../../drivers/pci/pci.h"

extern "C" {
constinit resource_size_t PCIBIOS_MIN_IO;
constinit resource_size_t PCIBIOS_MIN_MEM;
}

namespace {

LIST_HEAD(controllers);
DEFINE_MUTEX(pci_scan_mutex);
constinit bool pci_initialized;
constinit int next_busno;
constinit int need_domain_info;

u8 swizzle(struct pci_dev *dev, u8 *pin)
{
	return pci_common_swizzle(dev, pin);
}

void pcibios_scanbus(struct pci_controller *hose)
{
	struct pci_host_bridge *bridge = pci_alloc_host_bridge(0);
	if (!bridge)
		return;

	if (hose->get_busno && (pci_flags & PCI_PROBE_ONLY))
		next_busno = hose->get_busno();

	pci_add_resource_offset(&bridge->windows, hose->mem_resource, hose->mem_offset);
	pci_add_resource_offset(&bridge->windows, hose->io_resource, hose->io_offset);
	bridge->sysdata = hose;
	bridge->busnr = next_busno;
	bridge->ops = hose->pci_ops;
	bridge->swizzle_irq = swizzle;
	bridge->map_irq = pcibios_map_irq;
	if (pci_scan_root_bus_bridge(bridge)) {
		pci_free_host_bridge(bridge);
		return;
	}

	struct pci_bus *bus = bridge->bus;
	hose->bus = bus;
	need_domain_info = need_domain_info || pci_domain_nr(bus);
	hose->need_domain_info = need_domain_info;

	next_busno = static_cast<int>(bus->busn_res.end) + 1;
	/* Keep bus numbers below 256 in every domain. */
	if (next_busno > 224) {
		next_busno = 0;
		need_domain_info = 1;
	}

	pci_assign_root_bus_resources(bus);
	pci_bus_add_devices(bus);
}

} // namespace

extern "C" void register_pci_controller(struct pci_controller *hose)
{
	struct resource *parent = hose->mem_resource->parent;
	if (!parent)
		parent = &iomem_resource;
	if (request_resource(parent, hose->mem_resource) < 0)
		goto out;
	parent = hose->io_resource->parent;
	if (!parent)
		parent = &ioport_resource;
	if (request_resource(parent, hose->io_resource) < 0) {
		release_resource(hose->mem_resource);
		goto out;
	}

	INIT_LIST_HEAD(&hose->list);
	list_add_tail(&hose->list, &controllers);
	if (!hose->io_map_base)
		pr_warn("registering PCI controller with io_map_base unset\n");

	/* A controller that comes after the boot scan is scanned at once. */
	if (pci_initialized) {
		mutex_lock(&pci_scan_mutex);
		pcibios_scanbus(hose);
		mutex_unlock(&pci_scan_mutex);
	}
	return;

out:
	pr_warn("Skipping PCI bus scan due to resource conflict\n");
}

extern "C" unsigned int pci_controller_count(void)
{
	unsigned int n = 0;
	struct pci_controller *hose;
	list_for_each_entry(hose, &controllers, list)
		n++;
	return n;
}

namespace {

int __init pcibios_set_cache_line_size(void)
{
	unsigned int lsize = cpu_data[0].tcache.linesz;
	if (!lsize)
		lsize = cpu_data[0].scache.linesz;
	if (!lsize)
		lsize = cpu_data[0].dcache.linesz;
	/* Without a reported line the default of 16 words stays. */
	if (lsize)
		pci_dfl_cache_line_size = static_cast<u8>(lsize >> 2);
	return 0;
}
arch_initcall(pcibios_set_cache_line_size);

int __init pcibios_init(void)
{
	struct pci_controller *hose;
	list_for_each_entry(hose, &controllers, list)
		pcibios_scanbus(hose);
	pci_initialized = true;
	return 0;
}
subsys_initcall(pcibios_init);

} // namespace

extern "C" void pcibios_fixup_bus(struct pci_bus *bus)
{
	struct pci_dev *dev = bus->self;
	if ((pci_flags & PCI_PROBE_ONLY) && dev && (dev->class_code >> 8) == PCI_CLASS_BRIDGE_PCI)
		pci_read_bridge_bases(bus);
}

/* Bridge windows need no alignment beyond the bus's own rules here. */
extern "C" resource_size_t pcibios_window_alignment(struct pci_bus *, unsigned long)
{
	return 1;
}

/* Nothing of the board's changes before a bridge's windows are written. */
extern "C" void pcibios_setup_bridge(struct pci_bus *, unsigned long) {}

/* The board's firmware leaves no addresses in the BARs worth keeping. */
extern "C" resource_size_t pcibios_retrieve_fw_addr(struct pci_dev *, int)
{
	return 0;
}

extern "C" resource_size_t pcibios_align_resource(void *data, const struct resource *res,
						  resource_size_t size, resource_size_t align)
{
	auto *dev = static_cast<struct pci_dev *>(data);
	auto *hose = static_cast<struct pci_controller *>(dev->sysdata);
	resource_size_t start = res->start;

	if (res->flags & IORESOURCE_IO) {
		if (start < PCIBIOS_MIN_IO + hose->io_resource->start)
			start = PCIBIOS_MIN_IO + hose->io_resource->start;
		/* Keep clear of the ISA aliases of 10-bit decoders. */
		if (start & 0x300)
			start = (start + 0x3ff) & ~0x3ffu;
	} else if (res->flags & IORESOURCE_MEM) {
		if (start < PCIBIOS_MIN_MEM + hose->mem_resource->start)
			start = PCIBIOS_MIN_MEM + hose->mem_resource->start;
	}
	return start;
}

extern "C" int pcibios_enable_device(struct pci_dev *dev, int mask)
{
	u16 cmd, old_cmd;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	old_cmd = cmd;
	for (int idx = 0; idx < PCI_NUM_RESOURCES; idx++) {
		if (!(mask & (1 << idx)))
			continue;
		struct resource *r = &dev->resource[idx];
		if (!(r->flags & (IORESOURCE_IO | IORESOURCE_MEM)))
			continue;
		if (idx == PCI_ROM_RESOURCE && !(r->flags & IORESOURCE_ROM_ENABLE))
			continue;
		if (!r->start && r->end) {
			pci_err(dev, "can't enable device: resource collisions\n");
			return -EINVAL;
		}
		if (r->flags & IORESOURCE_IO)
			cmd |= PCI_COMMAND_IO;
		if (r->flags & IORESOURCE_MEM)
			cmd |= PCI_COMMAND_MEMORY;
	}
	if (cmd != old_cmd) {
		pci_info(dev, "enabling device (%04x -> %04x)\n", old_cmd, cmd);
		pci_write_config_word(dev, PCI_COMMAND, cmd);
	}
	return pcibios_plat_dev_init(dev);
}
