/*
 * Placing one resource of one function: claiming the address it has,
 * allocating a new one inside the windows above it, writing it to the BAR,
 * and turning on the decoding a driver asks for.
 */
#include <vorix/errno.h>

#include "pci.h"

extern "C" void pci_update_resource(struct pci_dev *dev, int resno)
{
	struct resource *res = &dev->resource[resno];
	const char *res_name = pci_resource_name(dev, static_cast<unsigned>(resno));
	if (resno > PCI_ROM_RESOURCE || dev->is_virtfn)
		return;
	if (!res->flags || (res->flags & (IORESOURCE_UNSET | IORESOURCE_PCI_FIXED)))
		return;

	struct pci_bus_region region;
	pcibios_resource_to_bus(dev->bus, &region, res);
	u32 new_val = region.start, mask;
	int reg;
	if (res->flags & IORESOURCE_IO) {
		mask = static_cast<u32>(PCI_BASE_ADDRESS_IO_MASK);
		new_val |= res->flags & 0x3;
	} else if (resno == PCI_ROM_RESOURCE) {
		mask = PCI_ROM_ADDRESS_MASK;
	} else {
		mask = static_cast<u32>(PCI_BASE_ADDRESS_MEM_MASK);
		new_val |= res->flags & 0xf;
	}

	if (resno < PCI_ROM_RESOURCE) {
		reg = PCI_BASE_ADDRESS_0 + 4 * resno;
	} else {
		if (!(res->flags & IORESOURCE_ROM_ENABLE) && !dev->rom_bar_overlap)
			return;
		if (res->flags & IORESOURCE_ROM_ENABLE)
			new_val |= PCI_ROM_ADDRESS_ENABLE;
		reg = dev->rom_base_reg;
	}

	/* A half-written 64-bit BAR must never decode. */
	bool disable = (res->flags & IORESOURCE_MEM_64) && !dev->mmio_always_on;
	u16 cmd = 0;
	if (disable) {
		pci_read_config_word(dev, PCI_COMMAND, &cmd);
		pci_write_config_word(dev, PCI_COMMAND, cmd & ~PCI_COMMAND_MEMORY);
	}

	u32 check;
	pci_write_config_dword(dev, reg, new_val);
	pci_read_config_dword(dev, reg, &check);
	if ((new_val ^ check) & mask)
		pci_err(dev, "%s: error updating (%#010x != %#010x)\n", res_name, new_val, check);

	if (res->flags & IORESOURCE_MEM_64) {
		pci_write_config_dword(dev, reg + 4, 0);
		pci_read_config_dword(dev, reg + 4, &check);
		if (check)
			pci_err(dev, "%s: error updating (high %#010x != %#010x)\n", res_name, 0u, check);
	}
	if (disable)
		pci_write_config_word(dev, PCI_COMMAND, cmd);
}

/* Closes a bridge's memory and prefetchable windows before they are laid
 * out again. */
extern "C" void pci_disable_bridge_window(struct pci_dev *dev)
{
	pci_write_config_dword(dev, PCI_MEMORY_BASE, 0x0000fff0);
	pci_write_config_dword(dev, PCI_PREF_LIMIT_UPPER32, 0);
	pci_write_config_dword(dev, PCI_PREF_MEMORY_BASE, 0x0000fff0);
	pci_write_config_dword(dev, PCI_PREF_BASE_UPPER32, 0xffffffff);
}

extern "C" int pci_claim_resource(struct pci_dev *dev, int resource)
{
	struct resource *res = &dev->resource[resource];
	const char *res_name = pci_resource_name(dev, static_cast<unsigned>(resource));

	if (res->flags & IORESOURCE_UNSET) {
		pci_info(dev, "%s %pR: can't claim; no address assigned\n", res_name, res);
		return -EINVAL;
	}
	/* A shadowed ROM lives in RAM, where the device does not answer. */
	if (res->flags & IORESOURCE_ROM_SHADOW)
		return 0;

	struct resource *root = pci_find_parent_resource(dev, res);
	if (!root) {
		pci_info(dev, "%s %pR: can't claim; no compatible bridge window\n", res_name, res);
		res->flags |= IORESOURCE_UNSET;
		return -EINVAL;
	}
	struct resource *conflict = request_resource_conflict(root, res);
	if (conflict) {
		pci_info(dev, "%s %pR: can't claim; address conflict with %s %pR\n", res_name, res,
			 conflict->name, conflict);
		res->flags |= IORESOURCE_UNSET;
		return -EBUSY;
	}
	return 0;
}

extern "C" resource_size_t pci_resource_alignment(struct pci_dev *dev, struct resource *res)
{
	if ((dev->class_code >> 8) == PCI_CLASS_BRIDGE_CARDBUS)
		return pci_cardbus_resource_alignment(res);
	return resource_alignment(res);
}

namespace {

int _pci_assign_resource(struct pci_dev *dev, int resno, resource_size_t size, resource_size_t min_align)
{
	struct pci_bus *bus = dev->bus;
	struct resource *res = &dev->resource[resno];
	resource_size_t min = (res->flags & IORESOURCE_IO) ? PCIBIOS_MIN_IO : PCIBIOS_MIN_MEM;

	for (;;) {
		/* First a window of exactly the BAR's kind, then a 32-bit
		 * prefetchable one for a 64-bit prefetchable BAR, then any
		 * memory window for a prefetchable or 64-bit BAR. */
		unsigned long type_mask = IORESOURCE_PREFETCH | IORESOURCE_MEM_64;
		int ret = pci_bus_alloc_resource(bus, res, size, min_align, min, type_mask,
						 pcibios_align_resource, dev);
		if (ret && (res->flags & IORESOURCE_PREFETCH) && (res->flags & IORESOURCE_MEM_64))
			ret = pci_bus_alloc_resource(bus, res, size, min_align, min, IORESOURCE_PREFETCH,
						     pcibios_align_resource, dev);
		if (ret && (res->flags & (IORESOURCE_PREFETCH | IORESOURCE_MEM_64)))
			ret = pci_bus_alloc_resource(bus, res, size, min_align, min, 0,
						     pcibios_align_resource, dev);
		if (!ret)
			return 0;
		if (!bus->self || !bus->self->transparent)
			return ret;
		bus = bus->parent;
	}
}

} // namespace

/*
 * The fallback when no window has room: the address firmware had given the
 * BAR, if any, taken as it is when nothing else sits there. A failure
 * leaves the resource as it was, unset.
 */
int pci_revert_fw_address(struct pci_dev *dev, int resno, resource_size_t size, resource_size_t fw_addr)
{
	struct resource *res = &dev->resource[resno];
	if (!fw_addr)
		return -ENOMEM;
	const char *res_name = pci_resource_name(dev, static_cast<unsigned>(resno));
	resource_size_t start = res->start, end = res->end;
	res->start = fw_addr;
	res->end = fw_addr + size - 1;
	res->flags &= ~IORESOURCE_UNSET;

	int ret = 0;
	struct resource *root = pci_find_parent_resource(dev, res);
	if (!root) {
		/* On a root bus anything the processor can address will do;
		 * behind a bridge only its windows are forwarded. */
		if (pci_is_root_bus(dev->bus))
			root = (res->flags & IORESOURCE_IO) ? &ioport_resource : &iomem_resource;
		else
			ret = -ENXIO;
	}
	if (root) {
		pci_info(dev, "%s: trying firmware assignment %pR\n", res_name, res);
		struct resource *conflict = request_resource_conflict(root, res);
		if (conflict) {
			pci_info(dev, "%s %pR: conflicts with %s %pR\n", res_name, res, conflict->name, conflict);
			ret = -EBUSY;
		}
	}
	if (ret) {
		res->start = start;
		res->end = end;
		res->flags |= IORESOURCE_UNSET;
	}
	return ret;
}

extern "C" int pci_assign_resource(struct pci_dev *dev, int resno)
{
	struct resource *res = &dev->resource[resno];
	const char *res_name = pci_resource_name(dev, static_cast<unsigned>(resno));

	if (res->flags & IORESOURCE_PCI_FIXED)
		return 0;
	res->flags |= IORESOURCE_UNSET;
	resource_size_t align = pci_resource_alignment(dev, res);
	if (!align) {
		pci_info(dev, "%s %pR: can't assign; bogus alignment\n", res_name, res);
		return -EINVAL;
	}
	resource_size_t size = resource_size(res);
	int ret = _pci_assign_resource(dev, resno, size, align);
	if (ret < 0) {
		pci_info(dev, "%s %pR: can't assign; no space\n", res_name, res);
		ret = pci_revert_fw_address(dev, resno, size, pcibios_retrieve_fw_addr(dev, resno));
	}
	if (ret < 0) {
		pci_info(dev, "%s %pR: failed to assign\n", res_name, res);
		return ret;
	}
	res->flags &= ~(IORESOURCE_UNSET | IORESOURCE_STARTALIGN);
	pci_info(dev, "%s %pR: assigned\n", res_name, res);
	if (resno < PCI_BRIDGE_RESOURCES)
		pci_update_resource(dev, resno);
	return 0;
}

extern "C" int pci_reassign_resource(struct pci_dev *dev, int resno, resource_size_t addsize,
				     resource_size_t min_align)
{
	struct resource *res = &dev->resource[resno];
	const char *res_name = pci_resource_name(dev, static_cast<unsigned>(resno));
	if (res->flags & IORESOURCE_PCI_FIXED)
		return 0;
	unsigned long flags = res->flags;
	res->flags |= IORESOURCE_UNSET;
	if (!res->parent) {
		pci_info(dev, "%s %pR: can't reassign; unassigned resource\n", res_name, res);
		return -EINVAL;
	}
	resource_size_t new_size = resource_size(res) + addsize;
	int ret = _pci_assign_resource(dev, resno, new_size, min_align);
	if (ret) {
		res->flags = flags;
		pci_info(dev, "%s %pR: failed to expand by %#llx\n", res_name, res,
			 static_cast<unsigned long long>(addsize));
		return ret;
	}
	res->flags &= ~(IORESOURCE_UNSET | IORESOURCE_STARTALIGN);
	pci_info(dev, "%s %pR: reassigned; expanded by %#llx\n", res_name, res,
		 static_cast<unsigned long long>(addsize));
	if (resno < PCI_BRIDGE_RESOURCES)
		pci_update_resource(dev, resno);
	return 0;
}

extern "C" void pci_release_resource(struct pci_dev *dev, int resno)
{
	struct resource *res = &dev->resource[resno];
	pci_info(dev, "%s %pR: releasing\n", pci_resource_name(dev, static_cast<unsigned>(resno)), res);
	if (!res->parent)
		return;
	release_resource(res);
	res->end = resource_size(res) - 1;
	res->start = 0;
	res->flags |= IORESOURCE_UNSET;
}

extern "C" int pci_enable_resources(struct pci_dev *dev, int mask)
{
	u16 cmd, old_cmd;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	old_cmd = cmd;
	for (int i = 0; i < PCI_NUM_RESOURCES; i++) {
		if (!(mask & (1 << i)))
			continue;
		struct resource *r = &dev->resource[i];
		const char *r_name = pci_resource_name(dev, static_cast<unsigned>(i));
		if (!(r->flags & (IORESOURCE_IO | IORESOURCE_MEM)))
			continue;
		if (i == PCI_ROM_RESOURCE && !(r->flags & IORESOURCE_ROM_ENABLE))
			continue;
		if (r->flags & IORESOURCE_UNSET) {
			pci_err(dev, "%s %pR: not assigned; can't enable device\n", r_name, r);
			return -EINVAL;
		}
		if (!r->parent) {
			pci_err(dev, "%s %pR: not claimed; can't enable device\n", r_name, r);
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
	return 0;
}
