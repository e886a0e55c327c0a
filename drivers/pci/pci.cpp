/*
 * Services drivers call on their functions: capability lookups, enabling
 * with a nesting count, bus mastering, cache line and MWI, INTx, pin
 * swizzling, and reserving BAR regions; with the capability set-up done
 * once per function as it is added.
 */
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/kernel.h>

#include "pci.h"

extern "C" {
constinit u8 pci_dfl_cache_line_size = 16;
constinit u8 pci_cache_line_size;
constinit unsigned int pcibios_max_latency = 255;
}

/* ---- Capabilities ------------------------------------------------------------- */

namespace {

u8 __pci_find_next_cap_ttl(struct pci_bus *bus, unsigned int devfn, u8 pos, int cap, int *ttl)
{
	pci_bus_read_config_byte(bus, devfn, pos, &pos);
	while ((*ttl)--) {
		if (pos < 0x40)
			break;
		pos &= ~3;
		u16 ent;
		pci_bus_read_config_word(bus, devfn, pos, &ent);
		u8 id = ent & 0xff;
		if (id == 0xff)
			break;
		if (id == cap)
			return pos;
		pos = static_cast<u8>(ent >> 8);
	}
	return 0;
}

u8 __pci_find_next_cap(struct pci_bus *bus, unsigned int devfn, u8 pos, int cap)
{
	int ttl = PCI_FIND_CAP_TTL;
	return __pci_find_next_cap_ttl(bus, devfn, pos, cap, &ttl);
}

u8 __pci_bus_find_cap_start(struct pci_bus *bus, unsigned int devfn, u8 hdr_type)
{
	u16 status;
	pci_bus_read_config_word(bus, devfn, PCI_STATUS, &status);
	if (!(status & PCI_STATUS_CAP_LIST))
		return 0;
	switch (hdr_type) {
	case PCI_HEADER_TYPE_NORMAL:
	case PCI_HEADER_TYPE_BRIDGE:
		return PCI_CAPABILITY_LIST;
	case PCI_HEADER_TYPE_CARDBUS:
		return PCI_CB_CAPABILITY_LIST;
	}
	return 0;
}

} // namespace

extern "C" u8 pci_find_next_capability(struct pci_dev *dev, u8 pos, int cap)
{
	return __pci_find_next_cap(dev->bus, dev->devfn, pos + PCI_CAP_LIST_NEXT, cap);
}

extern "C" u8 pci_find_capability(struct pci_dev *dev, int cap)
{
	u8 pos = __pci_bus_find_cap_start(dev->bus, dev->devfn, dev->hdr_type);
	if (pos)
		pos = __pci_find_next_cap(dev->bus, dev->devfn, pos, cap);
	return pos;
}

extern "C" u8 pci_bus_find_capability(struct pci_bus *bus, unsigned int devfn, int cap)
{
	u8 hdr_type;
	pci_bus_read_config_byte(bus, devfn, PCI_HEADER_TYPE, &hdr_type);
	u8 pos = __pci_bus_find_cap_start(bus, devfn, hdr_type & PCI_HEADER_TYPE_MASK);
	if (pos)
		pos = __pci_find_next_cap(bus, devfn, pos, cap);
	return pos;
}

extern "C" u16 pci_find_next_ext_capability(struct pci_dev *dev, u16 start, int cap)
{
	/* Each capability takes at least 8 bytes: a bounded walk. */
	int ttl = (PCI_CFG_SPACE_EXP_SIZE - PCI_CFG_SPACE_SIZE) / 8;
	if (dev->cfg_size <= PCI_CFG_SPACE_SIZE)
		return 0;
	u16 pos = start ? start : PCI_CFG_SPACE_SIZE;
	u32 header;
	if (pci_read_config_dword(dev, pos, &header) != PCIBIOS_SUCCESSFUL)
		return 0;
	if (header == 0)
		return 0;
	while (ttl-- > 0) {
		if (PCI_EXT_CAP_ID(header) == static_cast<u32>(cap) && pos != start)
			return pos;
		pos = static_cast<u16>(PCI_EXT_CAP_NEXT(header));
		if (pos < PCI_CFG_SPACE_SIZE)
			break;
		if (pci_read_config_dword(dev, pos, &header) != PCIBIOS_SUCCESSFUL)
			break;
	}
	return 0;
}

extern "C" u16 pci_find_ext_capability(struct pci_dev *dev, int cap)
{
	return pci_find_next_ext_capability(dev, 0, cap);
}

extern "C" u16 pci_find_vsec_capability(struct pci_dev *dev, u16 vendor, int cap)
{
	if (vendor != dev->vendor)
		return 0;
	u16 vsec = 0;
	while ((vsec = pci_find_next_ext_capability(dev, vsec, PCI_EXT_CAP_ID_VNDR))) {
		u32 header;
		if (pci_read_config_dword(dev, vsec + 4, &header) == PCIBIOS_SUCCESSFUL &&
		    (header & 0xffff) == static_cast<u32>(cap))
			return vsec;
	}
	return 0;
}

extern "C" u16 pci_find_dvsec_capability(struct pci_dev *dev, u16 vendor, u16 dvsec)
{
	u16 pos = 0;
	while ((pos = pci_find_next_ext_capability(dev, pos, PCI_EXT_CAP_ID_DVSEC))) {
		u16 v, id;
		pci_read_config_word(dev, pos + 4, &v);
		pci_read_config_word(dev, pos + 8, &id);
		if (vendor == v && dvsec == id)
			return pos;
	}
	return 0;
}

extern "C" u64 pci_get_dsn(struct pci_dev *dev)
{
	int pos = pci_find_ext_capability(dev, PCI_EXT_CAP_ID_DSN);
	if (!pos)
		return 0;
	u32 dword;
	pci_read_config_dword(dev, pos + 4, &dword);
	u64 dsn = dword;
	pci_read_config_dword(dev, pos + 8, &dword);
	return dsn | static_cast<u64>(dword) << 32;
}

void pci_msi_init(struct pci_dev *dev)
{
	dev->msi_cap = pci_find_capability(dev, PCI_CAP_ID_MSI);
	if (!dev->msi_cap)
		return;
	u16 ctrl;
	pci_read_config_word(dev, dev->msi_cap + 2, &ctrl);
	if (ctrl & 0x0001)
		pci_write_config_word(dev, dev->msi_cap + 2, ctrl & ~0x0001);
	if (!(ctrl & 0x0080))
		dev->no_64bit_msi = 1;
}

void pci_msix_init(struct pci_dev *dev)
{
	dev->msix_cap = pci_find_capability(dev, PCI_CAP_ID_MSIX);
	if (!dev->msix_cap)
		return;
	u16 ctrl;
	pci_read_config_word(dev, dev->msix_cap + 2, &ctrl);
	if (ctrl & 0x8000)
		pci_write_config_word(dev, dev->msix_cap + 2, ctrl & ~0x8000);
}

void pci_ea_init(struct pci_dev *dev)
{
	/* CALL SITE: reading Enhanced Allocation entries into the resources;
	 * no function of the board carries the capability. */
	(void)dev;
}


/* ---- Resources ----------------------------------------------------------------- */

extern "C" const char *pci_resource_name(struct pci_dev *dev, unsigned int i)
{
	static const char *const bar_name[] = {
		"BAR 0", "BAR 1", "BAR 2", "BAR 3", "BAR 4", "BAR 5", "ROM",
		"bridge window", "bridge window", "bridge window", "bridge window",
	};
	static const char *const cardbus_name[] = {
		"BAR 1", "unknown", "unknown", "unknown", "unknown", "unknown", "unknown",
		"CardBus bridge window 0", "CardBus bridge window 1",
		"CardBus bridge window 0", "CardBus bridge window 1",
	};
	if (dev->hdr_type == PCI_HEADER_TYPE_CARDBUS && i < ARRAY_SIZE(cardbus_name))
		return cardbus_name[i];
	if (i < ARRAY_SIZE(bar_name))
		return bar_name[i];
	return "unknown";
}

extern "C" struct resource *pci_find_parent_resource(const struct pci_dev *dev, struct resource *res)
{
	const struct pci_bus *bus = dev->bus;
	struct resource *r;
	for (int i = 0;; i++) {
		r = pci_bus_resource_n(bus, i);
		if (!r) {
			if (i < PCI_BRIDGE_RESOURCE_NUM)
				continue;
			break;
		}
		if (res->start && resource_contains(r, res)) {
			/* A non-prefetchable BAR never goes below a prefetchable
			 * window; a prefetchable one may use either kind. */
			if (r->flags & IORESOURCE_PREFETCH && !(res->flags & IORESOURCE_PREFETCH))
				continue;
			return r;
		}
	}
	return nullptr;
}

extern "C" int pci_select_bars(struct pci_dev *dev, unsigned long flags)
{
	int bars = 0;
	for (int i = 0; i < PCI_STD_NUM_BARS; i++)
		if (dev->resource[i].flags & flags)
			bars |= 1 << i;
	return bars;
}

namespace {

int __pci_request_region(struct pci_dev *pdev, int bar, const char *res_name, int exclusive)
{
	if (!pci_resource_len(pdev, bar))
		return 0;
	struct resource *r = &pdev->resource[bar];
	if (r->flags & IORESOURCE_IO) {
		if (!__request_region(&ioport_resource, r->start, pci_resource_len(pdev, bar), res_name, 0))
			goto err_out;
	} else if (r->flags & IORESOURCE_MEM) {
		if (!__request_region(&iomem_resource, r->start, pci_resource_len(pdev, bar), res_name,
				      exclusive ? IORES_FLAG_EXCLUSIVE : 0))
			goto err_out;
	}
	return 0;

err_out:
	pci_warn(pdev, "%s %pR: can't reserve\n", pci_resource_name(pdev, static_cast<unsigned>(bar)), r);
	return -EBUSY;
}

} // namespace

extern "C" int pci_request_region(struct pci_dev *pdev, int bar, const char *name)
{
	return __pci_request_region(pdev, bar, name, 0);
}

extern "C" void pci_release_region(struct pci_dev *pdev, int bar)
{
	if (!pci_resource_len(pdev, bar))
		return;
	struct resource *r = &pdev->resource[bar];
	if (r->flags & IORESOURCE_IO)
		__release_region(&ioport_resource, r->start, pci_resource_len(pdev, bar));
	else if (r->flags & IORESOURCE_MEM)
		__release_region(&iomem_resource, r->start, pci_resource_len(pdev, bar));
}

extern "C" int pci_request_selected_regions(struct pci_dev *pdev, int bars, const char *name)
{
	for (int i = 0; i < PCI_STD_NUM_BARS; i++) {
		if (!(bars & (1 << i)))
			continue;
		if (__pci_request_region(pdev, i, name, 0)) {
			while (--i >= 0)
				if (bars & (1 << i))
					pci_release_region(pdev, i);
			return -EBUSY;
		}
	}
	return 0;
}

extern "C" void pci_release_selected_regions(struct pci_dev *pdev, int bars)
{
	for (int i = 0; i < PCI_STD_NUM_BARS; i++)
		if (bars & (1 << i))
			pci_release_region(pdev, i);
}

extern "C" int pci_request_regions(struct pci_dev *pdev, const char *name)
{
	return pci_request_selected_regions(pdev, (1 << PCI_STD_NUM_BARS) - 1, name);
}

extern "C" void pci_release_regions(struct pci_dev *pdev)
{
	pci_release_selected_regions(pdev, (1 << PCI_STD_NUM_BARS) - 1);
}

extern "C" unsigned long pci_address_to_pio(phys_addr_t addr)
{
	return addr < 0x10000 ? addr : ~0UL;
}

/* ---- Enabling -------------------------------------------------------------------- */

namespace {

int do_pci_enable_device(struct pci_dev *dev, int bars)
{
	int retval = pci_set_power_state(dev, PCI_D0);
	if (retval < 0 && retval != -EIO)
		return retval;
	retval = pcibios_enable_device(dev, bars);
	if (retval < 0)
		return retval;
	pci_fixup_device(pci_fixup_enable, dev);
	if (dev->msi_enabled || dev->msix_enabled)
		return 0;
	if (dev->pin) {
		u16 cmd;
		pci_read_config_word(dev, PCI_COMMAND, &cmd);
		if (cmd & PCI_COMMAND_INTX_DISABLE)
			pci_write_config_word(dev, PCI_COMMAND, cmd & ~PCI_COMMAND_INTX_DISABLE);
	}
	return 0;
}

int pci_enable_device_flags(struct pci_dev *dev, unsigned long flags);

void pci_enable_bridge(struct pci_dev *dev)
{
	struct pci_dev *bridge = pci_upstream_bridge(dev);
	if (bridge)
		pci_enable_bridge(bridge);
	if (pci_is_enabled(dev)) {
		if (!dev->is_busmaster)
			pci_set_master(dev);
		return;
	}
	int retval = pci_enable_device_flags(dev, IORESOURCE_IO | IORESOURCE_MEM);
	if (retval)
		pci_err(dev, "Error enabling bridge (%d), continuing\n", retval);
	pci_set_master(dev);
}

int pci_enable_device_flags(struct pci_dev *dev, unsigned long flags)
{
	/* Firmware or a driver may have left the function in a low-power
	 * state without telling anyone. */
	if (dev->pm_cap)
		pci_update_current_state(dev, dev->current_state);
	if (atomic_inc_return(&dev->enable_cnt) > 1)
		return 0;

	struct pci_dev *bridge = pci_upstream_bridge(dev);
	if (bridge)
		pci_enable_bridge(bridge);

	int bars = 0;
	for (int i = 0; i < PCI_NUM_RESOURCES; i++)
		if (dev->resource[i].flags & flags)
			bars |= 1 << i;
	int err = do_pci_enable_device(dev, bars);
	if (err < 0)
		atomic_dec(&dev->enable_cnt);
	return err;
}

} // namespace

extern "C" int pci_enable_device(struct pci_dev *dev)
{
	return pci_enable_device_flags(dev, IORESOURCE_MEM | IORESOURCE_IO);
}

extern "C" int pci_enable_device_io(struct pci_dev *dev)
{
	return pci_enable_device_flags(dev, IORESOURCE_IO);
}

extern "C" int pci_enable_device_mem(struct pci_dev *dev)
{
	return pci_enable_device_flags(dev, IORESOURCE_MEM);
}

extern "C" int pci_reenable_device(struct pci_dev *dev)
{
	if (pci_is_enabled(dev))
		return do_pci_enable_device(dev, (1 << PCI_NUM_RESOURCES) - 1);
	return 0;
}

extern "C" void pci_disable_device(struct pci_dev *dev)
{
	if (atomic_read(&dev->enable_cnt) <= 0) {
		static bool warned;
		if (!warned) {
			warned = true;
			WARN(1, "%s %s: disabling already-disabled device", pci_dev_driver_string(dev),
			     pci_name(dev));
		}
	}
	if (atomic_dec_return(&dev->enable_cnt) != 0)
		return;
	u16 cmd;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	if (cmd & PCI_COMMAND_MASTER)
		pci_write_config_word(dev, PCI_COMMAND, cmd & ~PCI_COMMAND_MASTER);
	dev->is_busmaster = 0;
}

namespace {

void __pci_set_master(struct pci_dev *dev, bool enable)
{
	u16 old_cmd, cmd;
	pci_read_config_word(dev, PCI_COMMAND, &old_cmd);
	cmd = enable ? (old_cmd | PCI_COMMAND_MASTER) : (old_cmd & ~PCI_COMMAND_MASTER);
	if (cmd != old_cmd)
		pci_write_config_word(dev, PCI_COMMAND, cmd);
	dev->is_busmaster = enable;
}

} // namespace

extern "C" void pci_set_master(struct pci_dev *dev)
{
	__pci_set_master(dev, true);
	/* pcibios_set_master: a sane latency timer for conventional PCI. */
	if (pci_is_pcie(dev))
		return;
	u8 lat;
	pci_read_config_byte(dev, PCI_LATENCY_TIMER, &lat);
	if (lat < 16)
		lat = (64 <= pcibios_max_latency) ? 64 : static_cast<u8>(pcibios_max_latency);
	else if (lat > pcibios_max_latency)
		lat = static_cast<u8>(pcibios_max_latency);
	else
		return;
	pci_write_config_byte(dev, PCI_LATENCY_TIMER, lat);
}

extern "C" void pci_clear_master(struct pci_dev *dev)
{
	__pci_set_master(dev, false);
}

extern "C" int pci_set_cacheline_size(struct pci_dev *dev)
{
	if (!pci_cache_line_size)
		return -EINVAL;
	u8 cacheline_size;
	pci_read_config_byte(dev, PCI_CACHE_LINE_SIZE, &cacheline_size);
	if (cacheline_size >= pci_cache_line_size && (cacheline_size % pci_cache_line_size) == 0)
		return 0;
	pci_write_config_byte(dev, PCI_CACHE_LINE_SIZE, pci_cache_line_size);
	pci_read_config_byte(dev, PCI_CACHE_LINE_SIZE, &cacheline_size);
	return cacheline_size == pci_cache_line_size ? 0 : -EINVAL;
}

extern "C" int pci_set_mwi(struct pci_dev *dev)
{
	int rc = pci_set_cacheline_size(dev);
	if (rc)
		return rc;
	u16 cmd;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	if (!(cmd & PCI_COMMAND_INVALIDATE))
		pci_write_config_word(dev, PCI_COMMAND, cmd | PCI_COMMAND_INVALIDATE);
	return 0;
}

extern "C" int pci_try_set_mwi(struct pci_dev *dev)
{
	return pci_set_mwi(dev);
}

extern "C" void pci_clear_mwi(struct pci_dev *dev)
{
	u16 cmd;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	if (cmd & PCI_COMMAND_INVALIDATE)
		pci_write_config_word(dev, PCI_COMMAND, cmd & ~PCI_COMMAND_INVALIDATE);
}

extern "C" void pci_disable_parity(struct pci_dev *dev)
{
	u16 cmd;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	if (cmd & PCI_COMMAND_PARITY)
		pci_write_config_word(dev, PCI_COMMAND, cmd & ~PCI_COMMAND_PARITY);
}

extern "C" void pci_intx(struct pci_dev *pdev, int enable)
{
	u16 pci_command, new_cmd;
	pci_read_config_word(pdev, PCI_COMMAND, &pci_command);
	new_cmd = enable ? (pci_command & ~PCI_COMMAND_INTX_DISABLE) : (pci_command | PCI_COMMAND_INTX_DISABLE);
	if (new_cmd != pci_command)
		pci_write_config_word(pdev, PCI_COMMAND, new_cmd);
}

extern "C" u8 pci_swizzle_interrupt_pin(const struct pci_dev *dev, u8 pin)
{
	/* An ARI device's slot is 0: its function number takes the slot's
	 * place in the rotation. */
	int slot = PCI_SLOT(dev->devfn);
	return static_cast<u8>((((pin - 1) + slot) % 4) + 1);
}

extern "C" u8 pci_common_swizzle(struct pci_dev *dev, u8 *pinp)
{
	u8 pin = *pinp;
	while (!pci_is_root_bus(dev->bus)) {
		pin = pci_swizzle_interrupt_pin(dev, pin);
		dev = dev->bus->self;
	}
	*pinp = pin;
	return static_cast<u8>(PCI_SLOT(dev->devfn));
}
