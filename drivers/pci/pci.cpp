/*
 * Services drivers call on their functions: capability lookups, enabling
 * with a nesting count, bus mastering, cache line and MWI, INTx, pin
 * swizzling, interrupts, reserving and mapping BAR regions, the fixed
 * port-space services; with the capability set-up done once per function
 * as it is added.
 */
#include <stdarg.h>
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/interrupt.h>
#include <vorix/io.h>
#include <vorix/kernel.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>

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

namespace {

/* HyperTransport capabilities share id 8 and differ in their type byte:
 * slave and host types are told apart by its top three bits, the others
 * by five. One budget of steps covers the whole search. */
u8 __pci_find_next_ht_cap(struct pci_dev *dev, u8 pos, int ht_cap)
{
	int ttl = PCI_FIND_CAP_TTL;
	u8 mask = (ht_cap == HT_CAPTYPE_SLAVE || ht_cap == HT_CAPTYPE_HOST) ? HT_3BIT_CAP_MASK : HT_5BIT_CAP_MASK;
	pos = __pci_find_next_cap_ttl(dev->bus, dev->devfn, pos, PCI_CAP_ID_HT, &ttl);
	while (pos) {
		u8 cap;
		if (pci_read_config_byte(dev, pos + 3, &cap) != PCIBIOS_SUCCESSFUL)
			return 0;
		if ((cap & mask) == ht_cap)
			return pos;
		pos = __pci_find_next_cap_ttl(dev->bus, dev->devfn, pos + PCI_CAP_LIST_NEXT, PCI_CAP_ID_HT, &ttl);
	}
	return 0;
}

} // namespace

extern "C" u8 pci_find_next_ht_capability(struct pci_dev *dev, u8 pos, int ht_cap)
{
	return __pci_find_next_ht_cap(dev, pos + PCI_CAP_LIST_NEXT, ht_cap);
}

extern "C" u8 pci_find_ht_capability(struct pci_dev *dev, int ht_cap)
{
	u8 pos = __pci_bus_find_cap_start(dev->bus, dev->devfn, dev->hdr_type);
	return pos ? __pci_find_next_ht_cap(dev, pos, ht_cap) : 0;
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
	for (int i = 0; i < PCI_NUM_RESOURCES; i++)
		if (dev->resource[i].flags & flags)
			bars |= 1 << i;
	return bars;
}

extern "C" struct resource *pci_find_resource(struct pci_dev *dev, struct resource *res)
{
	for (int i = 0; i < PCI_STD_NUM_BARS; i++) {
		struct resource *r = &dev->resource[i];
		if (r->start && resource_contains(r, res))
			return r;
	}
	return nullptr;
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

	pcim_note_region(pdev, bar, true);
	return 0;

err_out:
	pci_warn(pdev, "%s %pR: can't reserve\n", pci_resource_name(pdev, static_cast<unsigned>(bar)), r);
	return -EBUSY;
}

int __pci_request_selected_regions(struct pci_dev *pdev, int bars, const char *name, int excl)
{
	for (int i = 0; i < PCI_STD_NUM_BARS; i++) {
		if (!(bars & (1 << i)))
			continue;
		if (__pci_request_region(pdev, i, name, excl)) {
			while (--i >= 0)
				if (bars & (1 << i))
					pci_release_region(pdev, i);
			return -EBUSY;
		}
	}
	return 0;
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
	pcim_note_region(pdev, bar, false);
}

extern "C" int pci_request_selected_regions(struct pci_dev *pdev, int bars, const char *name)
{
	return __pci_request_selected_regions(pdev, bars, name, 0);
}

extern "C" int pci_request_selected_regions_exclusive(struct pci_dev *pdev, int bars, const char *name)
{
	return __pci_request_selected_regions(pdev, bars, name, 1);
}

extern "C" int pci_request_regions_exclusive(struct pci_dev *pdev, const char *name)
{
	return pci_request_selected_regions_exclusive(pdev, (1 << PCI_STD_NUM_BARS) - 1, name);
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

namespace {

void devm_pci_iospace_release(struct device *, void *) {}

} // namespace

/* This board's port space is one fixed window: nothing to register or
 * map. */
extern "C" int pci_register_io_range(struct fwnode_handle *, phys_addr_t, resource_size_t)
{
	return 0;
}

extern "C" phys_addr_t pci_pio_to_address(unsigned long)
{
	return ~static_cast<phys_addr_t>(0);
}

extern "C" int pci_remap_iospace(const struct resource *, phys_addr_t)
{
	WARN_ONCE(1, "This architecture does not support memory mapped I/O\n");
	return -ENODEV;
}

extern "C" void pci_unmap_iospace(struct resource *) {}

extern "C" int devm_pci_remap_iospace(struct device *dev, const struct resource *res, phys_addr_t phys_addr)
{
	/* The record a mapping would have lived in goes at once. */
	void *ptr = devres_alloc(devm_pci_iospace_release, sizeof(void *), GFP_KERNEL);
	if (!ptr)
		return -ENOMEM;
	int error = pci_remap_iospace(res, phys_addr);
	devres_free(ptr);
	(void)dev;
	return error;
}

extern "C" void devm_pci_unmap_iospace(struct device *, struct resource *) {}

/* ---- Mapping BARs ------------------------------------------------------------------ */

extern "C" void __iomem *pci_ioremap_bar(struct pci_dev *pdev, int bar)
{
	struct resource *res = &pdev->resource[bar];
	if (!(res->flags & IORESOURCE_MEM) || (res->flags & IORESOURCE_UNSET)) {
		pci_err(pdev, "can't ioremap BAR %d: %pR\n", bar, res);
		return nullptr;
	}
	return ioremap(res->start, resource_size(res));
}

extern "C" void __iomem *pci_ioremap_wc_bar(struct pci_dev *pdev, int bar)
{
	struct resource *res = &pdev->resource[bar];
	if (!(res->flags & IORESOURCE_MEM) || (res->flags & IORESOURCE_UNSET)) {
		pci_err(pdev, "can't ioremap BAR %d: %pR\n", bar, res);
		return nullptr;
	}
	return ioremap_wc(res->start, resource_size(res));
}

/* ---- Errors ------------------------------------------------------------------------ */

extern "C" int pci_status_get_and_clear_errors(struct pci_dev *pdev)
{
	u16 status;
	if (pci_read_config_word(pdev, PCI_STATUS, &status) != PCIBIOS_SUCCESSFUL)
		return -EIO;
	status &= PCI_STATUS_ERROR_BITS;
	if (status)
		pci_write_config_word(pdev, PCI_STATUS, status);
	return status;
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
	pcim_note_disable(dev);
	if (atomic_read(&dev->enable_cnt) <= 0) {
		static bool warned;
		if (!warned) {
			warned = true;
			WARN(1, "%s %s: disabling already-disabled device", dev_driver_string(&dev->dev),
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

/* Bus mastering off, the enable count left as it is. */
extern "C" void pci_disable_enabled_device(struct pci_dev *dev)
{
	if (pci_is_enabled(dev))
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
	if (new_cmd != pci_command) {
		pci_write_config_word(pdev, PCI_COMMAND, new_cmd);
		pcim_note_intx(pdev, enable);
	}
}

namespace {

/* For a shared line: mask INTx only while the function asserts it, unmask
 * only while it does not. Command and Status come in one read so that no
 * other access falls between them. */
bool pci_check_and_set_intx_mask(struct pci_dev *dev, bool mask)
{
	struct pci_bus *bus = dev->bus;
	bool mask_updated = true;
	unsigned long flags;
	raw_spin_lock_irqsave(&pci_lock, flags);

	u32 cmd_status_dword;
	bus->ops->read(bus, dev->devfn, PCI_COMMAND, 4, &cmd_status_dword);
	bool irq_pending = (cmd_status_dword >> 16) & PCI_STATUS_INTERRUPT;
	if (mask != irq_pending) {
		mask_updated = false;
	} else {
		u16 origcmnd = static_cast<u16>(cmd_status_dword);
		u16 newcmnd = origcmnd & ~PCI_COMMAND_INTX_DISABLE;
		if (mask)
			newcmnd |= PCI_COMMAND_INTX_DISABLE;
		if (newcmnd != origcmnd)
			bus->ops->write(bus, dev->devfn, PCI_COMMAND, 2, newcmnd);
	}

	raw_spin_unlock_irqrestore(&pci_lock, flags);
	return mask_updated;
}

} // namespace

extern "C" bool pci_check_and_mask_intx(struct pci_dev *dev)
{
	return pci_check_and_set_intx_mask(dev, true);
}

extern "C" bool pci_check_and_unmask_intx(struct pci_dev *dev)
{
	return pci_check_and_set_intx_mask(dev, false);
}

extern "C" int pci_request_irq(struct pci_dev *dev, unsigned int nr, irq_handler_t handler, irq_handler_t thread_fn,
			       void *dev_id, const char *fmt, ...)
{
	unsigned long irqflags = IRQRF_SHARED;
	if (!handler)
		irqflags |= IRQRF_ONESHOT;

	va_list ap;
	va_start(ap, fmt);
	char *devname = kvasprintf(GFP_KERNEL, fmt, ap);
	va_end(ap);
	if (!devname)
		return -ENOMEM;

	/* Vector 0 is the legacy line; there is no MSI to give others. */
	int irq = nr == 0 ? static_cast<int>(dev->irq) : -EINVAL;
	WARN_ON_ONCE(nr != 0);
	int ret = irq < 0 ? irq : request_threaded_irq(static_cast<unsigned int>(irq), handler, thread_fn, irqflags,
						       devname, dev_id);
	if (ret)
		kfree(devname);
	return ret;
}

extern "C" void pci_free_irq(struct pci_dev *dev, unsigned int nr, void *dev_id)
{
	if (WARN_ON_ONCE(nr != 0))
		return;
	kfree(free_irq(dev->irq, dev_id));
}

extern "C" int pci_get_interrupt_pin(struct pci_dev *dev, struct pci_dev **bridge)
{
	u8 pin = dev->pin;
	if (!pin)
		return -1;
	while (!pci_is_root_bus(dev->bus)) {
		pin = pci_swizzle_interrupt_pin(dev, pin);
		dev = dev->bus->self;
	}
	*bridge = dev;
	return pin;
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
