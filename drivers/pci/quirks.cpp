/*
 * The fix-up table: device corrections applied at fixed points of a
 * function's life, and the handlers for chipsets and legacy resources that
 * this system carries.
 */
#include <vorix/init.h>
#include <vorix/ktime.h>
#include <vorix/sched.h>
#include <vorix/timekeeping.h>

#include "pci.h"

extern "C" {
/* Set once by the final pass: until then the final phase is skipped. */
constinit bool pci_apply_fixup_final_quirks;
}

namespace {

void pci_do_fixups(struct pci_dev *dev, const struct pci_fixup *f, const struct pci_fixup *end)
{
	for (; f < end; f++) {
		if ((f->class_code == static_cast<u32>(dev->class_code >> f->class_shift) ||
		     f->class_code == PCI_CLASS_ANY) &&
		    (f->vendor == dev->vendor || f->vendor == PCI_FIXUP_ANY) &&
		    (f->device == dev->device || f->device == PCI_FIXUP_ANY)) {
			if (initcall_debug)
				pci_info(dev, "calling  %pS @ %i\n", reinterpret_cast<void *>(f->hook),
					 task_pid_nr(current));
			ktime_t calltime = ktime_get();
			f->hook(dev);
			long long duration = ktime_to_ns(ktime_sub(ktime_get(), calltime)) >> 10;
			if (initcall_debug || duration > 10000)
				pci_info(dev, "%pS took %lld usecs\n", reinterpret_cast<void *>(f->hook), duration);
		}
	}
}

} // namespace

extern "C" void pci_fixup_device(enum pci_fixup_pass pass, struct pci_dev *dev)
{
	switch (pass) {
	case pci_fixup_early:
		pci_do_fixups(dev, __start_pci_fixups_early, __end_pci_fixups_early);
		break;
	case pci_fixup_header:
		pci_do_fixups(dev, __start_pci_fixups_header, __end_pci_fixups_header);
		break;
	case pci_fixup_final:
		if (!pci_apply_fixup_final_quirks)
			return;
		pci_do_fixups(dev, __start_pci_fixups_final, __end_pci_fixups_final);
		break;
	case pci_fixup_enable:
		pci_do_fixups(dev, __start_pci_fixups_enable, __end_pci_fixups_enable);
		break;
	default:
		/* No caller walks the sleep-state phases in this system. */
		break;
	}
}

namespace {

int __init pci_apply_final_quirks(void)
{
	if (pci_cache_line_size)
		pr_info("PCI: CLS %u bytes\n", pci_cache_line_size << 2);

	pci_apply_fixup_final_quirks = true;
	u8 cls = 0, tmp = 0;
	struct pci_dev *dev = nullptr;
	while ((dev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, dev)) != nullptr) {
		pci_fixup_device(pci_fixup_final, dev);
		/* Settle the cache-line size the devices agree on. */
		if (!pci_cache_line_size) {
			pci_read_config_byte(dev, PCI_CACHE_LINE_SIZE, &tmp);
			if (!cls)
				cls = tmp;
			if (!tmp || cls == tmp)
				continue;
			pci_info(dev, "CLS mismatch (%u != %u), using %u bytes\n", cls << 2, tmp << 2,
				 pci_dfl_cache_line_size << 2);
			pci_cache_line_size = pci_dfl_cache_line_size;
		}
	}
	if (!pci_cache_line_size) {
		pr_info("PCI: CLS %u bytes, default %u\n", cls << 2, pci_dfl_cache_line_size << 2);
		pci_cache_line_size = cls ? cls : pci_dfl_cache_line_size;
	}
	return 0;
}
fs_initcall_sync(pci_apply_final_quirks);

/* Host bridges: switching off their decoding would cut the CPU off. */
void quirk_mmio_always_on(struct pci_dev *dev)
{
	dev->mmio_always_on = 1;
}
DECLARE_PCI_FIXUP_CLASS_EARLY(PCI_FIXUP_ANY, PCI_FIXUP_ANY, PCI_CLASS_BRIDGE_HOST, 8, quirk_mmio_always_on);

/* Claims an I/O range the device decodes without a BAR, into one of the
 * resource slots after the ROM. */
void quirk_io_region(struct pci_dev *dev, int port, unsigned int size, int nr, const char *name)
{
	u16 region;
	pci_read_config_word(dev, port, &region);
	region &= static_cast<u16>(~(size - 1));
	if (!region)
		return;

	struct resource *res = &dev->resource[nr];
	res->name = pci_name(dev);
	res->flags = IORESOURCE_IO;
	struct pci_bus_region bus_region = {region, region + size - 1};
	pcibios_bus_to_resource(dev->bus, res, &bus_region);
	if (!pci_claim_resource(dev, nr))
		pci_info(dev, "quirk: %pR claimed by %s\n", res, name);
}

void piix4_io_quirk(struct pci_dev *dev, const char *name, unsigned int port, unsigned int enable)
{
	u32 devres;
	pci_read_config_dword(dev, static_cast<int>(port), &devres);
	if ((devres & enable) != enable)
		return;
	u32 mask = (devres >> 16) & 15;
	u32 base = devres & 0xffff;
	u32 size = 16;
	for (;;) {
		unsigned int bit = size >> 1;
		if ((bit & mask) == bit)
			break;
		size = bit;
	}
	base &= -size;
	pci_info(dev, "%s PIO at %04x-%04x\n", name, base, base + size - 1);
}

void piix4_mem_quirk(struct pci_dev *dev, const char *name, unsigned int port, unsigned int enable)
{
	u32 devres;
	pci_read_config_dword(dev, static_cast<int>(port), &devres);
	if ((devres & enable) != enable)
		return;
	u32 mask = (devres & 0x3f) << 16;
	u32 base = (devres & 0xffff0000u);
	u32 size = 128 << 16;
	for (;;) {
		unsigned int bit = size >> 1;
		if ((bit & mask) == bit)
			break;
		size = bit;
	}
	base &= -size;
	pci_info(dev, "%s MMIO at %04x-%04x\n", name, base, base + size - 1);
}

/* The PIIX4's power-management and SMBus blocks and its device-resource
 * decodes. */
void quirk_piix4_acpi(struct pci_dev *dev)
{
	quirk_io_region(dev, 0x40, 64, PCI_BRIDGE_RESOURCES, "PIIX4 ACPI");
	quirk_io_region(dev, 0x90, 16, PCI_BRIDGE_RESOURCES + 1, "PIIX4 SMB");

	u32 res_a;
	pci_read_config_dword(dev, 0x5c, &res_a);
	piix4_io_quirk(dev, "PIIX4 devres B", 0x60, 3 << 21);
	piix4_io_quirk(dev, "PIIX4 devres C", 0x64, 3 << 21);
	if (res_a & (1 << 29)) {
		piix4_io_quirk(dev, "PIIX4 devres E", 0x68, 1 << 20);
		piix4_mem_quirk(dev, "PIIX4 devres F", 0x6c, 1 << 7);
	}
	if (res_a & (1 << 30)) {
		piix4_io_quirk(dev, "PIIX4 devres G", 0x70, 1 << 20);
		piix4_mem_quirk(dev, "PIIX4 devres H", 0x74, 1 << 7);
	}
	piix4_io_quirk(dev, "PIIX4 devres I", 0x78, 1 << 20);
	piix4_io_quirk(dev, "PIIX4 devres J", 0x7c, 1 << 20);
}
DECLARE_PCI_FIXUP_HEADER(PCI_VENDOR_ID_INTEL, 0x719b, quirk_piix4_acpi);
DECLARE_PCI_FIXUP_HEADER(PCI_VENDOR_ID_INTEL, PCI_DEVICE_ID_INTEL_82371AB_3, quirk_piix4_acpi);

} // namespace
