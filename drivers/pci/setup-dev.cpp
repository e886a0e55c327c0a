/*
 * One function's set-up from its configuration header: header type and
 * class, PCI Express port type, interrupt pin, the size and kind of every
 * BAR and of the expansion ROM, a bridge's windows, the size of its
 * configuration space; then its addition to its bus and the driver model.
 */
#include <vorix/errno.h>
#include <vorix/kernel.h>
#include <vorix/sprintf.h>
#include <vorix/string_helpers.h>

#include "pci.h"

extern "C" bool pci_early_dump;

namespace {

enum pci_bar_type { pci_bar_unknown, pci_bar_io, pci_bar_mem32, pci_bar_mem64 };

void set_pcie_port_type(struct pci_dev *pdev)
{
	int pos = pci_find_capability(pdev, PCI_CAP_ID_EXP);
	if (!pos)
		return;
	pdev->pcie_cap = static_cast<u8>(pos);
	u16 reg16;
	pci_read_config_word(pdev, pos + PCI_EXP_FLAGS, &reg16);
	pdev->pcie_flags_reg = reg16;
	pci_read_config_dword(pdev, pos + PCI_EXP_DEVCAP, &pdev->devcap);
	pdev->pcie_mpss = pdev->devcap & 0x7;
	u32 linkcap;
	pcie_capability_read_dword(pdev, PCI_EXP_LNKCAP, &linkcap);
	pdev->link_active_reporting = !!(linkcap & (1u << 20));

	struct pci_dev *parent = pci_upstream_bridge(pdev);
	if (!parent || !pci_is_pcie(parent))
		return;
	int type = pci_pcie_type(pdev), ptype = pci_pcie_type(parent);
	auto set_type = [&](int t) {
		pdev->pcie_flags_reg = static_cast<u16>((pdev->pcie_flags_reg & ~PCI_EXP_FLAGS_TYPE) | (t << 4));
	};
	if (type == PCI_EXP_TYPE_DOWNSTREAM &&
	    (ptype == PCI_EXP_TYPE_ROOT_PORT || ptype == PCI_EXP_TYPE_DOWNSTREAM ||
	     ptype == PCI_EXP_TYPE_PCIE_BRIDGE)) {
		pci_info(pdev, "claims to be downstream port but is acting as upstream port, correcting type\n");
		set_type(PCI_EXP_TYPE_UPSTREAM);
	} else if (type == PCI_EXP_TYPE_UPSTREAM && ptype == PCI_EXP_TYPE_UPSTREAM) {
		pci_info(pdev, "claims to be upstream port but is acting as downstream port, correcting type\n");
		set_type(PCI_EXP_TYPE_DOWNSTREAM);
	}
}

void set_pcie_hotplug_bridge(struct pci_dev *pdev)
{
	u32 reg32;
	pcie_capability_read_dword(pdev, PCI_EXP_SLTCAP, &reg32);
	if (reg32 & (1u << 6)) {
		pdev->is_hotplug_bridge = 1;
		pdev->is_pciehp = 1;
	}
}

void pci_read_irq(struct pci_dev *dev)
{
	if (dev->is_virtfn) {
		dev->pin = 0;
		dev->irq = 0;
		return;
	}
	u8 irq;
	pci_read_config_byte(dev, PCI_INTERRUPT_PIN, &irq);
	dev->pin = irq;
	if (irq)
		pci_read_config_byte(dev, PCI_INTERRUPT_LINE, &irq);
	dev->irq = irq;
}

bool pci_intx_mask_broken(struct pci_dev *dev)
{
	u16 orig, toggle, now;
	pci_read_config_word(dev, PCI_COMMAND, &orig);
	toggle = orig ^ PCI_COMMAND_INTX_DISABLE;
	pci_write_config_word(dev, PCI_COMMAND, toggle);
	pci_read_config_word(dev, PCI_COMMAND, &now);
	pci_write_config_word(dev, PCI_COMMAND, orig);
	return now != toggle;
}

void pci_read_bases(struct pci_dev *dev, unsigned int howmany, int rom)
{
	if (dev->non_compliant_bars || dev->is_virtfn)
		return;
	for (unsigned int pos = 0; pos < howmany; pos++) {
		struct resource *res = &dev->resource[pos];
		unsigned int reg = PCI_BASE_ADDRESS_0 + (pos << 2);
		pos += static_cast<unsigned>(__pci_read_base(dev, pci_bar_unknown, res, reg));
	}
	if (rom) {
		struct resource *res = &dev->resource[PCI_ROM_RESOURCE];
		dev->rom_base_reg = static_cast<u8>(rom);
		res->flags = IORESOURCE_MEM | IORESOURCE_PREFETCH | IORESOURCE_READONLY | IORESOURCE_SIZEALIGN;
		__pci_read_base(dev, pci_bar_mem32, res, static_cast<unsigned>(rom));
	}
}

/* Region conversions through the host bridge's windows. */
void region_to_resource(struct pci_dev *dev, struct resource *res, u32 start, u32 end)
{
	struct pci_bus_region region = {start, end};
	pcibios_bus_to_resource(dev->bus, res, &region);
}

void pci_read_bridge_windows(struct pci_dev *bridge)
{
	u32 buses;
	pci_read_config_dword(bridge, PCI_PRIMARY_BUS, &buses);
	struct resource busn = {};
	busn.start = (buses >> 8) & 0xff;
	busn.end = (buses >> 16) & 0xff;
	busn.flags = IORESOURCE_BUS;
	pci_info(bridge, "PCI bridge to %pR%s\n", &busn, bridge->transparent ? " (subtractive decode)" : "");

	u16 io;
	pci_read_config_word(bridge, PCI_IO_BASE, &io);
	if (!io) {
		pci_write_config_word(bridge, PCI_IO_BASE, 0xe0f0);
		pci_read_config_word(bridge, PCI_IO_BASE, &io);
		pci_write_config_word(bridge, PCI_IO_BASE, 0x0);
	}
	struct resource res = {};
	if (io) {
		bridge->io_window = 1;
		pci_read_bridge_io(bridge, &res, true);
	}

	res = {};
	pci_read_bridge_mmio(bridge, &res, true);

	/* DECchip 21050 pass 2 errata: the bridge has no prefetchable window. */
	if (bridge->vendor == 0x1011 && bridge->device == 0x0001)
		return;

	u32 pmem;
	pci_read_config_dword(bridge, PCI_PREF_MEMORY_BASE, &pmem);
	if (!pmem) {
		pci_write_config_dword(bridge, PCI_PREF_MEMORY_BASE, 0xffe0fff0);
		pci_read_config_dword(bridge, PCI_PREF_MEMORY_BASE, &pmem);
		pci_write_config_dword(bridge, PCI_PREF_MEMORY_BASE, 0x0);
	}
	if (!pmem)
		return;
	bridge->pref_window = 1;
	if ((pmem & PCI_PREF_RANGE_TYPE_MASK) == PCI_PREF_RANGE_TYPE_64) {
		u32 mem_base_hi, tmp;
		pci_read_config_dword(bridge, PCI_PREF_BASE_UPPER32, &mem_base_hi);
		pci_write_config_dword(bridge, PCI_PREF_BASE_UPPER32, 0xffffffff);
		pci_read_config_dword(bridge, PCI_PREF_BASE_UPPER32, &tmp);
		pci_write_config_dword(bridge, PCI_PREF_BASE_UPPER32, mem_base_hi);
		if (tmp)
			bridge->pref_64_window = 1;
	}
	res = {};
	pci_read_bridge_mmio_pref(bridge, &res, true);
}

bool pci_ext_cfg_is_aliased(struct pci_dev *dev)
{
	u32 header, tmp;
	pci_read_config_dword(dev, PCI_VENDOR_ID, &header);
	for (int pos = PCI_CFG_SPACE_SIZE; pos < PCI_CFG_SPACE_EXP_SIZE; pos += PCI_CFG_SPACE_SIZE) {
		if (pci_read_config_dword(dev, pos, &tmp) != PCIBIOS_SUCCESSFUL || header != tmp)
			return false;
	}
	return true;
}

int pci_cfg_space_size_ext(struct pci_dev *dev)
{
	u32 status;
	if (pci_read_config_dword(dev, PCI_CFG_SPACE_SIZE, &status) != PCIBIOS_SUCCESSFUL)
		return PCI_CFG_SPACE_SIZE;
	if (status == 0xffffffff || pci_ext_cfg_is_aliased(dev))
		return PCI_CFG_SPACE_SIZE;
	return PCI_CFG_SPACE_EXP_SIZE;
}

} // namespace

extern "C" int pci_cfg_space_size(struct pci_dev *dev)
{
	if (dev->bus->bus_flags & PCI_BUS_FLAGS_NO_EXTCFG)
		return PCI_CFG_SPACE_SIZE;
	if ((dev->class_code >> 8) == PCI_CLASS_BRIDGE_HOST || pci_is_pcie(dev))
		return pci_cfg_space_size_ext(dev);
	int pos = pci_find_capability(dev, PCI_CAP_ID_PCIX);
	if (!pos)
		return PCI_CFG_SPACE_SIZE;
	u32 status;
	pci_read_config_dword(dev, pos + 4, &status);
	if (status & (3u << 30))
		return pci_cfg_space_size_ext(dev);
	return PCI_CFG_SPACE_SIZE;
}

void pci_read_bridge_io(struct pci_dev *dev, struct resource *res, bool log)
{
	unsigned long mask = ~0xfUL, granularity = 0x1000;
	if (dev->io_window_1k) {
		mask = ~0x3UL;
		granularity = 0x400;
	}
	u8 io_base_lo, io_limit_lo;
	pci_read_config_byte(dev, PCI_IO_BASE, &io_base_lo);
	pci_read_config_byte(dev, PCI_IO_LIMIT, &io_limit_lo);
	unsigned long base = (io_base_lo & mask) << 8;
	unsigned long limit = (io_limit_lo & mask) << 8;
	if ((io_base_lo & PCI_IO_RANGE_TYPE_MASK) == PCI_IO_RANGE_TYPE_32) {
		u16 io_base_hi, io_limit_hi;
		pci_read_config_word(dev, PCI_IO_BASE_UPPER16, &io_base_hi);
		pci_read_config_word(dev, PCI_IO_LIMIT_UPPER16, &io_limit_hi);
		base |= static_cast<unsigned long>(io_base_hi) << 16;
		limit |= static_cast<unsigned long>(io_limit_hi) << 16;
	}
	if (base <= limit) {
		res->flags = (io_base_lo & PCI_IO_RANGE_TYPE_MASK) | IORESOURCE_IO;
		region_to_resource(dev, res, static_cast<u32>(base), static_cast<u32>(limit + granularity - 1));
		if (log)
			pci_info(dev, "  bridge window %pR\n", res);
	}
}

void pci_read_bridge_mmio(struct pci_dev *dev, struct resource *res, bool log)
{
	u16 mem_base_lo, mem_limit_lo;
	pci_read_config_word(dev, PCI_MEMORY_BASE, &mem_base_lo);
	pci_read_config_word(dev, PCI_MEMORY_LIMIT, &mem_limit_lo);
	u32 base = static_cast<u32>(mem_base_lo & 0xfff0) << 16;
	u32 limit = static_cast<u32>(mem_limit_lo & 0xfff0) << 16;
	if (base <= limit) {
		res->flags = (mem_base_lo & 0xf) | IORESOURCE_MEM;
		region_to_resource(dev, res, base, limit + 0xfffff);
		if (log)
			pci_info(dev, "  bridge window %pR\n", res);
	}
}

void pci_read_bridge_mmio_pref(struct pci_dev *dev, struct resource *res, bool log)
{
	u16 mem_base_lo, mem_limit_lo;
	pci_read_config_word(dev, PCI_PREF_MEMORY_BASE, &mem_base_lo);
	pci_read_config_word(dev, PCI_PREF_MEMORY_LIMIT, &mem_limit_lo);
	u64 base64 = static_cast<u64>(mem_base_lo & 0xfff0) << 16;
	u64 limit64 = static_cast<u64>(mem_limit_lo & 0xfff0) << 16;
	if ((mem_base_lo & PCI_PREF_RANGE_TYPE_MASK) == PCI_PREF_RANGE_TYPE_64) {
		u32 mem_base_hi, mem_limit_hi;
		pci_read_config_dword(dev, PCI_PREF_BASE_UPPER32, &mem_base_hi);
		pci_read_config_dword(dev, PCI_PREF_LIMIT_UPPER32, &mem_limit_hi);
		if (mem_base_hi <= mem_limit_hi) {
			base64 |= static_cast<u64>(mem_base_hi) << 32;
			limit64 |= static_cast<u64>(mem_limit_hi) << 32;
		}
	}
	if (base64 >> 32) {
		pci_err(dev, "can't handle bridge window above 4GB (bus address %#010llx)\n",
			static_cast<unsigned long long>(base64));
		return;
	}
	if (base64 <= limit64) {
		res->flags = (mem_base_lo & PCI_PREF_RANGE_TYPE_MASK) | IORESOURCE_MEM | IORESOURCE_PREFETCH;
		if (res->flags & PCI_PREF_RANGE_TYPE_64)
			res->flags |= IORESOURCE_MEM_64;
		region_to_resource(dev, res, static_cast<u32>(base64), static_cast<u32>(limit64 + 0xfffff));
		if (log)
			pci_info(dev, "  bridge window %pR\n", res);
	}
}

extern "C" void pci_read_bridge_bases(struct pci_bus *child)
{
	struct pci_dev *dev = child->self;
	if (pci_is_root_bus(child))
		return;
	pci_info(dev, "PCI bridge to %pR%s\n", &child->busn_res, dev->transparent ? " (subtractive decode)" : "");
	pci_bus_remove_resources(child);
	for (int i = 0; i < PCI_BRIDGE_RESOURCE_NUM; i++)
		child->resource[i] = &dev->resource[PCI_BRIDGE_RESOURCES + i];
	pci_read_bridge_io(dev, child->resource[0], false);
	pci_read_bridge_mmio(dev, child->resource[1], false);
	pci_read_bridge_mmio_pref(dev, child->resource[2], false);

	if (dev->transparent) {
		for (int i = 0;; i++) {
			struct resource *res = pci_bus_resource_n(child->parent, i);
			if (!res)
				break;
			if (!res->flags)
				continue;
			pci_bus_add_resource(child, res, 1);
			pci_info(dev, "  bridge window %pR (subtractive decode)\n", res);
		}
	}
}

extern "C" int __pci_read_base(struct pci_dev *dev, int type, struct resource *res, unsigned int pos)
{
	u32 l = 0, sz = 0, mask;
	u64 l64, sz64, mask64;
	u16 orig_cmd = 0;
	struct pci_bus_region region, inverted_region;
	const char *res_name = pci_resource_name(dev, static_cast<unsigned>(res - dev->resource));

	mask = type ? PCI_ROM_ADDRESS_MASK : ~0u;

	/* Sizing writes all ones to the BAR: nothing may decode meanwhile. */
	if (!dev->mmio_always_on) {
		pci_read_config_word(dev, PCI_COMMAND, &orig_cmd);
		if (orig_cmd & (PCI_COMMAND_IO | PCI_COMMAND_MEMORY))
			pci_write_config_word(dev, PCI_COMMAND,
					      orig_cmd & ~(PCI_COMMAND_IO | PCI_COMMAND_MEMORY));
	}

	res->name = pci_name(dev);

	int ipos = static_cast<int>(pos);
	pci_read_config_dword(dev, ipos, &l);
	pci_write_config_dword(dev, ipos, l | mask);
	pci_read_config_dword(dev, ipos, &sz);
	pci_write_config_dword(dev, ipos, l);

	if (sz == 0xffffffff)
		sz = 0;
	if (l == 0xffffffff)
		l = 0;

	if (type == pci_bar_unknown) {
		if (l & PCI_BASE_ADDRESS_SPACE_IO) {
			res->flags = (l & 0x3) | IORESOURCE_IO | IORESOURCE_SIZEALIGN;
			l64 = l & PCI_BASE_ADDRESS_IO_MASK;
			sz64 = sz & PCI_BASE_ADDRESS_IO_MASK;
			mask64 = 0xfffc;
		} else {
			res->flags = (l & 0xf) | IORESOURCE_MEM | IORESOURCE_SIZEALIGN;
			if (l & PCI_BASE_ADDRESS_MEM_PREFETCH)
				res->flags |= IORESOURCE_PREFETCH;
			if ((l & PCI_BASE_ADDRESS_MEM_TYPE_MASK) == PCI_BASE_ADDRESS_MEM_TYPE_64)
				res->flags |= IORESOURCE_MEM_64;
			l64 = l & PCI_BASE_ADDRESS_MEM_MASK;
			sz64 = sz & PCI_BASE_ADDRESS_MEM_MASK;
			mask64 = static_cast<u32>(PCI_BASE_ADDRESS_MEM_MASK);
		}
	} else {
		if (l & PCI_ROM_ADDRESS_ENABLE)
			res->flags |= IORESOURCE_ROM_ENABLE;
		l64 = l & PCI_ROM_ADDRESS_MASK;
		sz64 = sz & PCI_ROM_ADDRESS_MASK;
		mask64 = PCI_ROM_ADDRESS_MASK;
	}

	if (res->flags & IORESOURCE_MEM_64) {
		pci_read_config_dword(dev, ipos + 4, &l);
		pci_write_config_dword(dev, ipos + 4, ~0u);
		pci_read_config_dword(dev, ipos + 4, &sz);
		pci_write_config_dword(dev, ipos + 4, l);
		l64 |= static_cast<u64>(l) << 32;
		sz64 |= static_cast<u64>(sz) << 32;
		mask64 |= static_cast<u64>(~0u) << 32;
	}

	if (!dev->mmio_always_on && (orig_cmd & (PCI_COMMAND_IO | PCI_COMMAND_MEMORY)))
		pci_write_config_word(dev, PCI_COMMAND, orig_cmd);

	if (!sz64)
		goto fail;

	{
		/* The size is the lowest bit that stuck. A BAR whose base reads
		 * like its size bits yet leaves bits of the mask unset cannot
		 * be sized either. */
		u64 size = sz64 & mask64;
		if (size)
			size &= ~(size - 1);
		if (!size || (l64 == sz64 && ((l64 | (size - 1)) & mask64) != mask64)) {
			pci_info(dev, "[Firmware Bug]: %s: invalid; can't size\n", res_name);
			goto fail;
		}
		sz64 = size;
	}

	if (res->flags & IORESOURCE_MEM_64) {
		if (sz64 > 0x100000000ULL) {
			res->flags |= IORESOURCE_UNSET | IORESOURCE_DISABLED;
			res->start = 0;
			res->end = 0xffffffff;
			pci_err(dev, "%s: can't handle BAR larger than 4GB (size %#010llx)\n", res_name,
				static_cast<unsigned long long>(sz64));
			goto out;
		}
		if (l64 >> 32) {
			res->flags |= IORESOURCE_UNSET;
			res->start = 0;
			res->end = static_cast<resource_size_t>(sz64 - 1);
			pci_info(dev, "%s: can't handle BAR above 4GB (bus address %#010llx)\n", res_name,
				 static_cast<unsigned long long>(l64));
			goto out;
		}
	}

	region.start = static_cast<u32>(l64);
	region.end = static_cast<u32>(l64 + sz64 - 1);
	pcibios_bus_to_resource(dev->bus, res, &region);
	pcibios_resource_to_bus(dev->bus, &inverted_region, res);
	/* The CPU cannot reach an address that does not convert back. */
	if (inverted_region.start != region.start) {
		res->flags |= IORESOURCE_UNSET;
		res->start = 0;
		res->end = static_cast<resource_size_t>(region.end - region.start);
		pci_info(dev, "%s: initial BAR value %#010llx invalid\n", res_name,
			 static_cast<unsigned long long>(l64));
	}
	goto out;

fail:
	res->flags = 0;
out:
	if (res->flags)
		pci_info(dev, "%s %pR\n", res_name, res);
	return (res->flags & IORESOURCE_MEM_64) ? 1 : 0;
}

extern "C" int pci_setup_device(struct pci_dev *dev)
{
	u8 hdr_type;
	if (pci_read_config_byte(dev, PCI_HEADER_TYPE, &hdr_type))
		return -EIO;

	dev->sysdata = dev->bus->sysdata;
	dev->hdr_type = hdr_type & PCI_HEADER_TYPE_MASK;
	dev->multifunction = !!(hdr_type & PCI_HEADER_TYPE_MFD);
	dev->error_state = pci_channel_io_normal;
	set_pcie_port_type(dev);

	/* CALL SITE: pci_set_of_node and pci_dev_assign_slot, once device-tree
	 * nodes of PCI and physical slots exist. */
	dev->dma_mask = 0xffffffff;
	snprintf(dev->name, sizeof(dev->name), "%04x:%02x:%02x.%d", pci_domain_nr(dev->bus),
		 dev->bus->number, PCI_SLOT(dev->devfn), PCI_FUNC(dev->devfn));

	u32 class_rev;
	pci_read_config_dword(dev, PCI_CLASS_REVISION, &class_rev);
	dev->revision = class_rev & 0xff;
	dev->class_code = class_rev >> 8;
	if (pci_early_dump) {
		u32 value[256 / 4];
		pci_info(dev, "config space:\n");
		for (int i = 0; i < 256; i += 4)
			pci_read_config_dword(dev, i, &value[i / 4]);
		print_hex_dump(KERN_INFO, "", DUMP_PREFIX_OFFSET, 16, 1, value, 256, false);
	}

	dev->cfg_size = pci_cfg_space_size(dev);
	/* CALL SITE: is_thunderbolt from the vendor-specific capability and
	 * untrusted from the bridge above, once their users exist. */
	dev->current_state = PCI_UNKNOWN;

	pci_fixup_device(pci_fixup_early, dev);

	u32 class_code = dev->class_code >> 8;
	pci_info(dev, "[%04x:%04x] type %02x class %#08x\n", dev->vendor, dev->device, dev->hdr_type,
		 dev->class_code);

	if (dev->non_compliant_bars && !dev->mmio_always_on) {
		u16 cmd;
		pci_read_config_word(dev, PCI_COMMAND, &cmd);
		if (cmd & (PCI_COMMAND_IO | PCI_COMMAND_MEMORY)) {
			pci_info(dev, "device has non-compliant BARs; disabling IO/MEM decoding\n");
			cmd &= ~(PCI_COMMAND_IO | PCI_COMMAND_MEMORY);
			pci_write_config_word(dev, PCI_COMMAND, cmd);
		}
	}

	dev->broken_intx_masking = pci_intx_mask_broken(dev);

	switch (dev->hdr_type) {
	case PCI_HEADER_TYPE_NORMAL:
		if (class_code == PCI_CLASS_BRIDGE_PCI)
			goto bad;
		pci_read_irq(dev);
		pci_read_bases(dev, 6, PCI_ROM_ADDRESS);
		pci_read_config_word(dev, PCI_SUBSYSTEM_VENDOR_ID, &dev->subsystem_vendor);
		pci_read_config_word(dev, PCI_SUBSYSTEM_ID, &dev->subsystem_device);

		/* An IDE controller in legacy mode decodes the ISA ports of its
		 * channels, whatever its BARs say. */
		if (class_code == PCI_CLASS_STORAGE_IDE) {
			u8 progif;
			pci_read_config_byte(dev, PCI_CLASS_PROG, &progif);
			struct {
				u8 bit, bar;
				u32 start, end;
			} const legacy[] = {
				{0x01, 0, 0x1f0, 0x1f7}, {0x01, 1, 0x3f6, 0x3f6},
				{0x04, 2, 0x170, 0x177}, {0x04, 3, 0x376, 0x376},
			};
			for (auto &l : legacy) {
				if (progif & l.bit)
					continue;
				struct resource *res = &dev->resource[l.bar];
				struct pci_bus_region region = {l.start, l.end};
				res->flags = IORESOURCE_IO | IORESOURCE_PCI_FIXED;
				pcibios_bus_to_resource(dev->bus, res, &region);
				pci_info(dev, "BAR %d %pR: legacy IDE quirk\n", l.bar, res);
			}
		}
		break;

	case PCI_HEADER_TYPE_BRIDGE:
		pci_read_irq(dev);
		dev->transparent = ((dev->class_code & 0xff) == 1);
		pci_read_bases(dev, 2, PCI_ROM_ADDRESS1);
		pci_read_bridge_windows(dev);
		set_pcie_hotplug_bridge(dev);
		if (int pos = pci_find_capability(dev, PCI_CAP_ID_SSVID)) {
			pci_read_config_word(dev, pos + 4, &dev->subsystem_vendor);
			pci_read_config_word(dev, pos + 6, &dev->subsystem_device);
		}
		break;

	case PCI_HEADER_TYPE_CARDBUS:
		if (class_code != PCI_CLASS_BRIDGE_CARDBUS)
			goto bad;
		pci_read_irq(dev);
		pci_read_bases(dev, 1, 0);
		pci_read_config_word(dev, PCI_CB_SUBSYSTEM_VENDOR_ID, &dev->subsystem_vendor);
		pci_read_config_word(dev, PCI_CB_SUBSYSTEM_ID, &dev->subsystem_device);
		break;

	default:
		pci_err(dev, "unknown header type %02x, ignoring device\n", dev->hdr_type);
		return -EIO;

	bad:
		pci_err(dev, "ignoring class %#08x (doesn't match header type %02x)\n", dev->class_code,
			dev->hdr_type);
		dev->class_code = 0;
	}
	return 0;
}

extern "C" void pci_device_add(struct pci_dev *dev, struct pci_bus *bus)
{
	/* CALL SITE: the PCI Express settings (Max Payload Size, Extended Tags,
	 * Relaxed Ordering, LTR, RCB) once PCI Express link services exist;
	 * the board's functions are conventional PCI. */
	if (dev->hdr_type == PCI_HEADER_TYPE_BRIDGE) {
		u16 ctl;
		pci_read_config_word(dev, PCI_BRIDGE_CONTROL, &ctl);
		if (!(ctl & PCI_BRIDGE_CTL_SERR))
			pci_write_config_word(dev, PCI_BRIDGE_CONTROL, ctl | PCI_BRIDGE_CTL_SERR);
	}

	pci_fixup_device(pci_fixup_header, dev);
	dev->state_saved = false;

	pci_ea_init(dev);
	pci_msi_init(dev);
	pci_msix_init(dev);
	pci_allocate_cap_save_buffers(dev);
	pci_pm_init(dev);
	pci_init_reset_methods(dev);

	down_write(&pci_bus_sem);
	list_add_tail(&dev->bus_list, &bus->devices);
	up_write(&pci_bus_sem);

	dev->match_driver = false;
	int ret = pci_register_dev(dev);
	WARN_ON(ret < 0);
}
