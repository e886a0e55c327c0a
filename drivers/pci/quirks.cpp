/*
 * The fix-up table: device corrections applied at fixed points of a
 * function's life, and the handlers for chipsets and legacy resources that
 * this system carries.
 */
#include <vorix/init.h>
#include <vorix/io.h>
#include <vorix/bug.h>
#include <vorix/ktime.h>
#include <vorix/sched.h>
#include <vorix/timekeeping.h>

#include "pci.h"

extern "C" {
/* Set once by the final pass: until then the final phase is skipped. */
constinit bool pci_apply_fixup_final_quirks;
/* PCIPCI_* and PCIAGP_FAIL errata of the chipsets found; read by drivers
 * doing peer-to-peer transfers, written only during enumeration. */
int pci_pci_problems;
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

/* ---- Legacy I/O ranges of south bridges ------------------------------- */

void quirk_ich4_lpc_acpi(struct pci_dev *dev)
{
	u8 enable;
	pci_read_config_byte(dev, 0x44, &enable);
	if (enable & 0x10)
		quirk_io_region(dev, 0x40, 128, PCI_BRIDGE_RESOURCES, "ICH4 ACPI/GPIO/TCO");
	pci_read_config_byte(dev, 0x5c, &enable);
	if (enable & 0x10)
		quirk_io_region(dev, 0x58, 64, PCI_BRIDGE_RESOURCES + 1, "ICH4 GPIO");
}
#define ICH4_ROW(d) DECLARE_PCI_FIXUP_HEADER(PCI_VENDOR_ID_INTEL, d, quirk_ich4_lpc_acpi)
ICH4_ROW(0x2410); ICH4_ROW(0x2420); ICH4_ROW(0x2440); ICH4_ROW(0x244c); ICH4_ROW(0x2480);
ICH4_ROW(0x248c); ICH4_ROW(0x24c0); ICH4_ROW(0x24cc); ICH4_ROW(0x24d0); ICH4_ROW(0x25a1);

void ich6_lpc_acpi_gpio(struct pci_dev *dev)
{
	u8 enable;
	pci_read_config_byte(dev, 0x44, &enable);
	if (enable & 0x80)
		quirk_io_region(dev, 0x40, 128, PCI_BRIDGE_RESOURCES, "ICH6 ACPI/GPIO/TCO");
	pci_read_config_byte(dev, 0x4c, &enable);
	if (enable & 0x10)
		quirk_io_region(dev, 0x48, 64, PCI_BRIDGE_RESOURCES + 1, "ICH6 GPIO");
}

void ich6_lpc_generic_decode(struct pci_dev *dev, int reg, const char *name, int dynsize)
{
	u32 val;
	pci_read_config_dword(dev, reg, &val);
	if (!(val & 1))
		return;
	u32 base, size;
	if (dynsize) {
		base = val & 0xff80;
		size = 128;
	} else {
		base = val & 0xfff0;
		size = 16;
	}
	pci_info(dev, "%s PIO at %04x-%04x\n", name, base, base + size - 1);
}

void quirk_ich6_lpc(struct pci_dev *dev)
{
	ich6_lpc_acpi_gpio(dev);
	ich6_lpc_generic_decode(dev, 0x84, "LPC Generic IO decode 1", 1);
	ich6_lpc_generic_decode(dev, 0x88, "LPC Generic IO decode 2", 0);
}
DECLARE_PCI_FIXUP_HEADER(PCI_VENDOR_ID_INTEL, 0x2641, quirk_ich6_lpc);
DECLARE_PCI_FIXUP_HEADER(PCI_VENDOR_ID_INTEL, 0x2640, quirk_ich6_lpc);

void ich7_lpc_generic_decode(struct pci_dev *dev, int reg, const char *name)
{
	u32 val;
	pci_read_config_dword(dev, reg, &val);
	if (!(val & 1))
		return;
	u32 base = val & 0xfffc;
	u32 mask = ((val >> 16) & 0xfc) | 3;
	pci_info(dev, "%s PIO at %04x (mask %04x)\n", name, base, mask);
}

void quirk_ich7_lpc(struct pci_dev *dev)
{
	ich6_lpc_acpi_gpio(dev);
	ich7_lpc_generic_decode(dev, 0x84, "ICH7 LPC Generic IO decode 1");
	ich7_lpc_generic_decode(dev, 0x88, "ICH7 LPC Generic IO decode 2");
	ich7_lpc_generic_decode(dev, 0x8c, "ICH7 LPC Generic IO decode 3");
	ich7_lpc_generic_decode(dev, 0x90, "ICH7 LPC Generic IO decode 4");
}
#define ICH7_ROW(d) DECLARE_PCI_FIXUP_HEADER(PCI_VENDOR_ID_INTEL, d, quirk_ich7_lpc)
ICH7_ROW(0x27b8); ICH7_ROW(0x27b9); ICH7_ROW(0x27bd); ICH7_ROW(0x2810); ICH7_ROW(0x2811);
ICH7_ROW(0x2812); ICH7_ROW(0x2814); ICH7_ROW(0x2815); ICH7_ROW(0x2912); ICH7_ROW(0x2914);
ICH7_ROW(0x2916); ICH7_ROW(0x2918); ICH7_ROW(0x3a16);

void quirk_vt8235_acpi(struct pci_dev *dev)
{
	quirk_io_region(dev, 0x88, 128, PCI_BRIDGE_RESOURCES, "vt8235 PM");
	quirk_io_region(dev, 0xd0, 16, PCI_BRIDGE_RESOURCES + 1, "vt8235 SMB");
}
DECLARE_PCI_FIXUP_HEADER(0x1106, 0x3177, quirk_vt8235_acpi);

void quirk_vt82c586_acpi(struct pci_dev *dev)
{
	if (dev->revision & 0x10)
		quirk_io_region(dev, 0x48, 256, PCI_BRIDGE_RESOURCES, "vt82c586 ACPI");
}
DECLARE_PCI_FIXUP_HEADER(0x1106, 0x3040, quirk_vt82c586_acpi);

void quirk_vt82c686_acpi(struct pci_dev *dev)
{
	quirk_vt82c586_acpi(dev);
	quirk_io_region(dev, 0x70, 128, PCI_BRIDGE_RESOURCES + 1, "vt82c686 HW-mon");
	quirk_io_region(dev, 0x90, 16, PCI_BRIDGE_RESOURCES + 2, "vt82c686 SMB");
}
DECLARE_PCI_FIXUP_HEADER(0x1106, 0x3057, quirk_vt82c686_acpi);

void quirk_ali7101_acpi(struct pci_dev *dev)
{
	quirk_io_region(dev, 0xe0, 64, PCI_BRIDGE_RESOURCES, "ali7101 ACPI");
	quirk_io_region(dev, 0xe2, 32, PCI_BRIDGE_RESOURCES + 1, "ali7101 SMB");
}
DECLARE_PCI_FIXUP_HEADER(0x10b9, 0x7101, quirk_ali7101_acpi);

/* ---- BAR corrections ---------------------------------------------------- */

/* Marks a BAR for fresh assignment with the given length. */
void bar_unset(struct resource *r, resource_size_t size)
{
	r->flags |= IORESOURCE_UNSET;
	r->start = 0;
	r->end = size - 1;
}

void quirk_s3_64M(struct pci_dev *dev)
{
	struct resource *r = &dev->resource[0];
	if ((r->start & 0x3ffffff) || r->end != r->start + 0x3ffffff)
		bar_unset(r, 0x4000000);
}
DECLARE_PCI_FIXUP_HEADER(0x5333, 0x88f0, quirk_s3_64M);
DECLARE_PCI_FIXUP_HEADER(0x5333, 0x8880, quirk_s3_64M);

void quirk_dunord(struct pci_dev *dev)
{
	bar_unset(&dev->resource[1], 0x1000000);
}
DECLARE_PCI_FIXUP_HEADER(0x5544, 0x0001, quirk_dunord);

void quirk_tc86c001_ide(struct pci_dev *dev)
{
	struct resource *r = &dev->resource[0];
	if (r->start & 0x8)
		bar_unset(r, 0x10);
}
DECLARE_PCI_FIXUP_HEADER(0x102f, 0x0105, quirk_tc86c001_ide);

void quirk_plx_pci9050(struct pci_dev *dev)
{
	/* Revisions 2 and later fixed the bit 7 bug. */
	if (dev->revision >= 2)
		return;
	for (unsigned int bar = 0; bar <= 1; bar++) {
		struct resource *r = &dev->resource[bar];
		if (pci_resource_len(dev, bar) == 0x80 && (r->start & 0x80)) {
			pci_info(dev, "Re-allocating PLX PCI 9050 BAR %u to length 256 to avoid bit 7 bug\n", bar);
			bar_unset(r, 0x100);
		}
	}
}
DECLARE_PCI_FIXUP_HEADER(0x1402, 0x2600, quirk_plx_pci9050);
DECLARE_PCI_FIXUP_HEADER(0x1402, 0x2000, quirk_plx_pci9050);
DECLARE_PCI_FIXUP_HEADER(0x10b5, 0x9050, quirk_plx_pci9050);

void quirk_extend_bar_to_page(struct pci_dev *dev)
{
	for (int i = 0; i < PCI_STD_NUM_BARS; i++) {
		struct resource *r = &dev->resource[i];
		if ((r->flags & IORESOURCE_MEM) && resource_size(r) < 0x1000) {
			bar_unset(r, 0x1000);
			pci_info(dev, "%s %pR: expanded to page size\n", pci_resource_name(dev, i), r);
		}
	}
}
DECLARE_PCI_FIXUP_HEADER(0x1014, 0x034a, quirk_extend_bar_to_page);

void quirk_intel_ntb(struct pci_dev *dev)
{
	u8 val;
	if (pci_read_config_byte(dev, 0x00d0, &val))
		return;
	dev->resource[2].end = dev->resource[2].start + (static_cast<resource_size_t>(1) << val) - 1;
	if (pci_read_config_byte(dev, 0x00d1, &val))
		return;
	dev->resource[4].end = dev->resource[4].start + (static_cast<resource_size_t>(1) << val) - 1;
}
DECLARE_PCI_FIXUP_HEADER(PCI_VENDOR_ID_INTEL, 0x0e0d, quirk_intel_ntb);
DECLARE_PCI_FIXUP_HEADER(PCI_VENDOR_ID_INTEL, 0x0e08, quirk_intel_ntb);

/* Rebuilds an I/O BAR that reports the wrong size as a fixed range. */
void quirk_io(struct pci_dev *dev, int pos, unsigned int size, const char *name)
{
	u32 region;
	pci_read_config_dword(dev, PCI_BASE_ADDRESS_0 + (pos << 2), &region);
	if (!region)
		return;
	struct resource *res = &dev->resource[pos];
	res->name = pci_name(dev);
	res->flags = (region & ~PCI_BASE_ADDRESS_IO_MASK) | IORESOURCE_IO | IORESOURCE_PCI_FIXED |
		     IORESOURCE_SIZEALIGN;
	region &= ~(size - 1);
	struct pci_bus_region bus_region = {region, region + size - 1};
	pcibios_bus_to_resource(dev->bus, res, &bus_region);
	pci_info(dev, "[Firmware Bug]: %s %pR: %s quirk\n", pci_resource_name(dev, pos), res, name);
}

void quirk_cs5536_vsa(struct pci_dev *dev)
{
	static const char name[] = "CS5536 ISA bridge";
	if (pci_resource_len(dev, 0) != 8) {
		quirk_io(dev, 0, 8, name);
		quirk_io(dev, 1, 256, name);
		quirk_io(dev, 2, 64, name);
		pci_info(dev, "%s bug detected (incorrect header); workaround applied\n", name);
	}
}
DECLARE_PCI_FIXUP_HEADER(PCI_VENDOR_ID_AMD, 0x2090, quirk_cs5536_vsa);

/* ---- Registers left in a harmful state --------------------------------- */

void quirk_passive_release(struct pci_dev *dev)
{
	struct pci_dev *d = nullptr;
	/* Every PIIX3 ISA bridge, not only the one behind this host bridge. */
	while ((d = pci_get_device(PCI_VENDOR_ID_INTEL, 0x7000, d))) {
		u8 dlc;
		pci_read_config_byte(d, 0x82, &dlc);
		if (!(dlc & 2)) {
			pci_info(d, "PIIX3: Enabling Passive Release\n");
			pci_write_config_byte(d, 0x82, dlc | 2);
		}
	}
	(void)dev;
}
DECLARE_PCI_FIXUP_FINAL(PCI_VENDOR_ID_INTEL, 0x1237, quirk_passive_release);

void quirk_mediagx_master(struct pci_dev *dev)
{
	u8 reg;
	pci_read_config_byte(dev, 0x41, &reg);
	if (reg & 2) {
		reg &= ~2;
		pci_info(dev, "Fixup for MediaGX/Geode Slave Disconnect Boundary (0x41=0x%02x)\n", reg);
		pci_write_config_byte(dev, 0x41, reg);
	}
}
DECLARE_PCI_FIXUP_FINAL(0x1078, 0x0001, quirk_mediagx_master);

void quirk_amd_ide_mode(struct pci_dev *dev)
{
	u8 tmp;
	pci_read_config_byte(dev, PCI_CLASS_DEVICE, &tmp);
	if (tmp == 0x01) {
		pci_read_config_byte(dev, 0x40, &tmp);
		pci_write_config_byte(dev, 0x40, tmp | 1);
		pci_write_config_byte(dev, PCI_CLASS_PROG, 0x01);
		pci_write_config_byte(dev, PCI_CLASS_DEVICE, 0x06);
		pci_write_config_byte(dev, 0x40, tmp);
		dev->class_code = 0x010601;
		pci_info(dev, "set SATA to AHCI mode\n");
	}
}
DECLARE_PCI_FIXUP_HEADER(PCI_VENDOR_ID_AMD, 0x7900, quirk_amd_ide_mode);
DECLARE_PCI_FIXUP_HEADER(PCI_VENDOR_ID_AMD, 0x7800, quirk_amd_ide_mode);
DECLARE_PCI_FIXUP_HEADER(0x1002, 0x4390, quirk_amd_ide_mode);
DECLARE_PCI_FIXUP_HEADER(0x1002, 0x4380, quirk_amd_ide_mode);

void quirk_svwks_csb5ide(struct pci_dev *dev)
{
	u8 prog;
	pci_read_config_byte(dev, PCI_CLASS_PROG, &prog);
	if (prog & 5) {
		prog &= ~5;
		dev->class_code &= ~5;
		pci_write_config_byte(dev, PCI_CLASS_PROG, prog);
	}
}
DECLARE_PCI_FIXUP_EARLY(0x1166, 0x0212, quirk_svwks_csb5ide);

void quirk_ide_samemode(struct pci_dev *dev)
{
	u8 prog;
	pci_read_config_byte(dev, PCI_CLASS_PROG, &prog);
	/* One channel native and the other legacy cannot be driven. */
	if (((prog & 1) && !(prog & 4)) || (!(prog & 1) && (prog & 4))) {
		pci_info(dev, "IDE mode mismatch; forcing legacy mode\n");
		prog &= ~5;
		dev->class_code &= ~5;
		pci_write_config_byte(dev, PCI_CLASS_PROG, prog);
	}
}
DECLARE_PCI_FIXUP_EARLY(PCI_VENDOR_ID_INTEL, 0x248a, quirk_ide_samemode);

void quirk_sis_96x_smbus(struct pci_dev *dev)
{
	u8 val = 0;
	pci_read_config_byte(dev, 0x77, &val);
	if (val & 0x10) {
		pci_info(dev, "Enabling SiS 96x SMBus\n");
		pci_write_config_byte(dev, 0x77, val & ~0x10);
	}
}
DECLARE_PCI_FIXUP_HEADER(0x1039, 0x0018, quirk_sis_96x_smbus);
DECLARE_PCI_FIXUP_HEADER(0x1039, 0x0961, quirk_sis_96x_smbus);
DECLARE_PCI_FIXUP_HEADER(0x1039, 0x0962, quirk_sis_96x_smbus);
DECLARE_PCI_FIXUP_HEADER(0x1039, 0x0963, quirk_sis_96x_smbus);

void quirk_sis_503(struct pci_dev *dev)
{
	u8 reg;
	u16 devid;
	pci_read_config_byte(dev, 0x40, &reg);
	pci_write_config_byte(dev, 0x40, reg | (1 << 6));
	pci_read_config_word(dev, PCI_DEVICE_ID, &devid);
	if ((devid & 0xfff0) != 0x0960 && devid != 0x0018) {
		pci_write_config_byte(dev, 0x40, reg);
		return;
	}
	dev->device = devid;
	quirk_sis_96x_smbus(dev);
}
DECLARE_PCI_FIXUP_HEADER(0x1039, 0x0008, quirk_sis_503);

void quirk_vt82c598_id(struct pci_dev *dev)
{
	pci_write_config_byte(dev, 0xfc, 0);
	pci_read_config_word(dev, PCI_DEVICE_ID, &dev->device);
}
DECLARE_PCI_FIXUP_HEADER(0x1106, 0x0597, quirk_vt82c598_id);

void quirk_nvidia_ck804_pcie_aer_ext_cap(struct pci_dev *dev)
{
	u8 b;
	if (pci_read_config_byte(dev, 0xf41, &b) == 0 && !(b & 0x20)) {
		pci_write_config_byte(dev, 0xf41, b | 0x20);
		pci_info(dev, "Linking AER extended capability\n");
	}
}
DECLARE_PCI_FIXUP_FINAL(0x10de, 0x005d, quirk_nvidia_ck804_pcie_aer_ext_cap);

void quirk_unhide_mch_dev6(struct pci_dev *dev)
{
	u8 reg;
	if (pci_read_config_byte(dev, 0xf4, &reg) == 0 && !(reg & 0x02)) {
		pci_info(dev, "Enabling MCH 'Overflow' Device\n");
		pci_write_config_byte(dev, 0xf4, reg | 0x02);
	}
}
DECLARE_PCI_FIXUP_EARLY(PCI_VENDOR_ID_INTEL, 0x2578, quirk_unhide_mch_dev6);
DECLARE_PCI_FIXUP_EARLY(PCI_VENDOR_ID_INTEL, 0x2570, quirk_unhide_mch_dev6);

void quirk_nvidia_hda(struct pci_dev *gpu)
{
	if (gpu->device < 0x08a0)
		return;
	u32 val;
	pci_read_config_dword(gpu, 0x488, &val);
	if (val & (1u << 25))
		return;
	pci_info(gpu, "Enabling HDA controller\n");
	pci_write_config_dword(gpu, 0x488, val | (1u << 25));
	u8 hdr_type;
	pci_read_config_byte(gpu, PCI_HEADER_TYPE, &hdr_type);
	gpu->multifunction = !!(hdr_type & 0x80);
}
DECLARE_PCI_FIXUP_CLASS_HEADER(0x10de, PCI_FIXUP_ANY, 0x03, 16, quirk_nvidia_hda);

void quirk_vialatency(struct pci_dev *dev)
{
	bool apply = false;
	struct pci_dev *p = pci_get_device(0x1106, 0x0686, nullptr);
	if (p) {
		apply = p->revision >= 0x40 && p->revision <= 0x42;
	} else {
		p = pci_get_device(0x1106, 0x8231, nullptr);
		apply = p && p->revision >= 0x10 && p->revision <= 0x12;
	}
	pci_dev_put(p);
	if (!apply)
		return;
	u8 busarb;
	pci_read_config_byte(dev, 0x76, &busarb);
	busarb &= ~(1 << 5);
	busarb |= 1 << 4;
	pci_write_config_byte(dev, 0x76, busarb);
	pci_info(dev, "Applying VIA southbridge workaround\n");
}
DECLARE_PCI_FIXUP_FINAL(0x1106, 0x0305, quirk_vialatency);
DECLARE_PCI_FIXUP_FINAL(0x1106, 0x3112, quirk_vialatency);
DECLARE_PCI_FIXUP_FINAL(0x1106, 0x8391, quirk_vialatency);

void quirk_via_cx700_pci_parking_caching(struct pci_dev *dev)
{
	/* Only with two of the VIA 3104 USB functions present. */
	int n = 0;
	struct pci_dev *p = nullptr;
	while ((p = pci_get_device(0x1106, 0x3104, p)))
		n++;
	if (n < 2)
		return;
	u8 b;
	if (pci_read_config_byte(dev, 0x76, &b) == 0 && (b & 0x40)) {
		pci_write_config_byte(dev, 0x76, b ^ 0x40);
		pci_info(dev, "Disabling VIA CX700 PCI parking\n");
	}
	if (pci_read_config_byte(dev, 0x72, &b) == 0 && b != 0) {
		pci_write_config_byte(dev, 0x72, 0x0);
		pci_write_config_byte(dev, 0x75, 0x1);
		pci_write_config_byte(dev, 0x77, 0x0);
		pci_info(dev, "Disabling VIA CX700 PCI caching\n");
	}
}
DECLARE_PCI_FIXUP_FINAL(0x1106, 0x324e, quirk_via_cx700_pci_parking_caching);

void quirk_disable_pxb(struct pci_dev *pdev)
{
	if (pdev->revision != 0x04)
		return;
	u16 config;
	pci_read_config_word(pdev, 0x40, &config);
	if (config & (1 << 6)) {
		config &= ~(1 << 6);
		pci_write_config_word(pdev, 0x40, config);
		pci_info(pdev, "C0 revision 450NX. Disabling PCI restreaming\n");
	}
}
DECLARE_PCI_FIXUP_FINAL(PCI_VENDOR_ID_INTEL, 0x84cb, quirk_disable_pxb);

void quirk_cardbus_legacy(struct pci_dev *dev)
{
	pci_write_config_dword(dev, 0x44, 0);
}
DECLARE_PCI_FIXUP_CLASS_FINAL(PCI_FIXUP_ANY, PCI_FIXUP_ANY, PCI_CLASS_BRIDGE_CARDBUS, 8, quirk_cardbus_legacy);

void quirk_amd_ordering(struct pci_dev *dev)
{
	u32 pcic;
	pci_read_config_dword(dev, 0x4c, &pcic);
	if ((pcic & 6) != 6) {
		pcic |= 6;
		pci_warn(dev, "BIOS failed to enable PCI standards compliance; fixing this error\n");
		pci_write_config_dword(dev, 0x4c, pcic);
		pci_read_config_dword(dev, 0x84, &pcic);
		pcic |= 1 << 23;
		pci_write_config_dword(dev, 0x84, pcic);
	}
}
DECLARE_PCI_FIXUP_FINAL(PCI_VENDOR_ID_AMD, 0x700c, quirk_amd_ordering);

void quirk_amd_8131_mmrbc(struct pci_dev *dev)
{
	if (dev->subordinate && dev->revision <= 0x12) {
		pci_info(dev, "AMD8131 rev %x detected; disabling PCI-X MMRBC\n", dev->revision);
		dev->subordinate->bus_flags |= PCI_BUS_FLAGS_NO_MMRBC;
	}
}
DECLARE_PCI_FIXUP_FINAL(PCI_VENDOR_ID_AMD, 0x7450, quirk_amd_8131_mmrbc);

void quirk_p64h2_1k_io(struct pci_dev *dev)
{
	u16 en1k;
	pci_read_config_word(dev, 0x40, &en1k);
	if (en1k & 0x200) {
		pci_info(dev, "Enable I/O Space to 1KB granularity\n");
		dev->io_window_1k = 1;
	}
}
DECLARE_PCI_FIXUP_HEADER(PCI_VENDOR_ID_INTEL, 0x1460, quirk_p64h2_1k_io);

void quirk_xio2000a(struct pci_dev *dev)
{
	pci_warn(dev, "TI XIO2000a quirk detected; secondary bus fast back-to-back transfers disabled\n");
	if (!dev->subordinate)
		return;
	struct pci_dev *pdev;
	list_for_each_entry(pdev, &dev->subordinate->devices, bus_list) {
		u16 command;
		pci_read_config_word(pdev, PCI_COMMAND, &command);
		if (command & PCI_COMMAND_FAST_BACK)
			pci_write_config_word(pdev, PCI_COMMAND, command & ~PCI_COMMAND_FAST_BACK);
	}
}
DECLARE_PCI_FIXUP_FINAL(0x104c, 0x8231, quirk_xio2000a);

void pci_fixup_pericom_acs_store_forward(struct pci_dev *pdev)
{
	if (!pci_is_pcie(pdev) || pci_pcie_type(pdev) != PCI_EXP_TYPE_DOWNSTREAM)
		return;
	int pos = pci_find_ext_capability(pdev, PCI_EXT_CAP_ID_ACS);
	if (!pos)
		return;
	u16 ctrl;
	pci_read_config_word(pdev, pos + PCI_ACS_CTRL, &ctrl);
	if (!(ctrl & PCI_ACS_RR))
		return;
	struct pci_dev *bridge = pci_is_root_bus(pdev->bus) ? nullptr : pci_upstream_bridge(pdev);
	if (!bridge)
		return;
	u16 val;
	pci_read_config_word(bridge, 0x74, &val);
	if (!(val & 1)) {
		pci_info(bridge, "Setting PI7C9X2Gxxx store-forward mode to avoid ACS erratum\n");
		pci_write_config_word(bridge, 0x74, val | 1);
	}
}
#define PERICOM_ROW(d) DECLARE_PCI_FIXUP_ENABLE(0x12d8, d, pci_fixup_pericom_acs_store_forward)
PERICOM_ROW(0x2303); PERICOM_ROW(0x2304); PERICOM_ROW(0x2404); PERICOM_ROW(0x2608); PERICOM_ROW(0xb404);

void quirk_ati_exploding_mce(struct pci_dev *dev)
{
	pci_info(dev, "ATI Northbridge, reserving I/O ports 0x3b0 to 0x3bb\n");
	/* The chip raises a machine check on accesses there: keep every
	 * other driver away from them. */
	(void)request_region(0x3b0, 0x0c, "RadeonIGP");
	(void)request_region(0x3d3, 0x01, "RadeonIGP");
}
DECLARE_PCI_FIXUP_FINAL(0x1002, 0xcab0, quirk_ati_exploding_mce);

/* ---- Chipset errata for peer-to-peer transfers ------------------------ */

void errata_flag(struct pci_dev *dev, int test, int set, const char *msg)
{
	if (pci_pci_problems & test)
		return;
	pci_info(dev, "%s", msg);
	pci_pci_problems |= set;
}

void quirk_nopcipci(struct pci_dev *dev)
{
	errata_flag(dev, PCIPCI_FAIL, PCIPCI_FAIL, "Disabling direct PCI/PCI transfers\n");
}
DECLARE_PCI_FIXUP_FINAL(0x1039, 0x0496, quirk_nopcipci);
DECLARE_PCI_FIXUP_FINAL(0x1039, 0x5597, quirk_nopcipci);

void quirk_nopciamd(struct pci_dev *dev)
{
	u8 rev;
	pci_read_config_byte(dev, 0x08, &rev);
	if (rev == 0x13) {
		pci_info(dev, "Chipset erratum: Disabling direct PCI/AGP transfers\n");
		pci_pci_problems |= PCIAGP_FAIL;
	}
}
DECLARE_PCI_FIXUP_FINAL(PCI_VENDOR_ID_AMD, 0x7454, quirk_nopciamd);

void quirk_triton(struct pci_dev *dev)
{
	errata_flag(dev, PCIPCI_TRITON, PCIPCI_TRITON, "Limiting direct PCI/PCI transfers\n");
}
DECLARE_PCI_FIXUP_FINAL(PCI_VENDOR_ID_INTEL, 0x122d, quirk_triton);
DECLARE_PCI_FIXUP_FINAL(PCI_VENDOR_ID_INTEL, 0x1250, quirk_triton);
DECLARE_PCI_FIXUP_FINAL(PCI_VENDOR_ID_INTEL, 0x7030, quirk_triton);
DECLARE_PCI_FIXUP_FINAL(PCI_VENDOR_ID_INTEL, 0x7100, quirk_triton);

void quirk_natoma(struct pci_dev *dev)
{
	errata_flag(dev, PCIPCI_NATOMA, PCIPCI_NATOMA, "Limiting direct PCI/PCI transfers\n");
}
DECLARE_PCI_FIXUP_FINAL(PCI_VENDOR_ID_INTEL, 0x1237, quirk_natoma);
DECLARE_PCI_FIXUP_FINAL(PCI_VENDOR_ID_INTEL, 0x7180, quirk_natoma);
DECLARE_PCI_FIXUP_FINAL(PCI_VENDOR_ID_INTEL, 0x7181, quirk_natoma);
DECLARE_PCI_FIXUP_FINAL(PCI_VENDOR_ID_INTEL, 0x7190, quirk_natoma);
DECLARE_PCI_FIXUP_FINAL(PCI_VENDOR_ID_INTEL, 0x7191, quirk_natoma);
DECLARE_PCI_FIXUP_FINAL(PCI_VENDOR_ID_INTEL, 0x7192, quirk_natoma);

void quirk_viaetbf(struct pci_dev *dev)
{
	errata_flag(dev, PCIPCI_VIAETBF, PCIPCI_VIAETBF, "Limiting direct PCI/PCI transfers\n");
}
DECLARE_PCI_FIXUP_FINAL(0x1106, 0x0597, quirk_viaetbf);

void quirk_vsfx(struct pci_dev *dev)
{
	errata_flag(dev, PCIPCI_VSFX, PCIPCI_VSFX, "Limiting direct PCI/PCI transfers\n");
}
DECLARE_PCI_FIXUP_FINAL(0x1106, 0x0576, quirk_vsfx);

void quirk_alimagik(struct pci_dev *dev)
{
	errata_flag(dev, PCIPCI_ALIMAGIK, PCIPCI_ALIMAGIK | PCIPCI_TRITON, "Limiting direct PCI/PCI transfers\n");
}
DECLARE_PCI_FIXUP_FINAL(0x10b9, 0x1651, quirk_alimagik);
DECLARE_PCI_FIXUP_FINAL(0x10b9, 0x1647, quirk_alimagik);

/* ---- Hidden SMBus and audio functions --------------------------------- */

int asus_hides_smbus; /* written only during enumeration */

struct asus_board {
	u16 subvendor, device, subdevice;
};

constexpr asus_board asus_hidden_smbus_boards[] = {
	{0x1043, 0x1a30, 0x1626}, {0x1043, 0x1a30, 0x8025}, {0x1043, 0x1a30, 0x8070},
	{0x1043, 0x1a30, 0x8088}, {0x1043, 0x2560, 0x80b1}, {0x1043, 0x2560, 0x80b2},
	{0x1043, 0x2560, 0x8093}, {0x1043, 0x2530, 0x8030}, {0x1043, 0x255d, 0x8070},
	{0x1043, 0x254c, 0x80c9}, {0x1043, 0x3580, 0x1751}, {0x1043, 0x3580, 0x1821},
	{0x1043, 0x3580, 0x1897}, {0x1043, 0x3340, 0x184b}, {0x1043, 0x3340, 0x186a},
	{0x1043, 0x2570, 0x80f2}, {0x1043, 0x2590, 0x1882}, {0x1043, 0x2590, 0x1977},
	{0x103c, 0x3340, 0x088c}, {0x103c, 0x3340, 0x0890}, {0x103c, 0x2570, 0x12bc},
	{0x103c, 0x2570, 0x12bd}, {0x103c, 0x2570, 0x006a}, {0x103c, 0x2578, 0x12bf},
	{0x144d, 0x3340, 0xc00c}, {0x0e11, 0x3340, 0x0058}, {0x0e11, 0x7123, 0xb16c},
	{0x0e11, 0x24c2, 0x00b8}, {0x0e11, 0x24c2, 0x00b9}, {0x0e11, 0x24c2, 0x00ba},
	{0x0e11, 0x1132, 0x001a},
};

void asus_hides_smbus_hostbridge(struct pci_dev *dev)
{
	for (const auto &b : asus_hidden_smbus_boards) {
		if (dev->subsystem_vendor == b.subvendor && dev->device == b.device &&
		    dev->subsystem_device == b.subdevice) {
			asus_hides_smbus = 1;
			return;
		}
	}
}
#define ASUS_HOST_ROW(d) DECLARE_PCI_FIXUP_HEADER(PCI_VENDOR_ID_INTEL, d, asus_hides_smbus_hostbridge)
ASUS_HOST_ROW(0x1132); ASUS_HOST_ROW(0x1a30); ASUS_HOST_ROW(0x24c2); ASUS_HOST_ROW(0x2530);
ASUS_HOST_ROW(0x254c); ASUS_HOST_ROW(0x255d); ASUS_HOST_ROW(0x2560); ASUS_HOST_ROW(0x2570);
ASUS_HOST_ROW(0x2578); ASUS_HOST_ROW(0x2590); ASUS_HOST_ROW(0x3340); ASUS_HOST_ROW(0x3580);
ASUS_HOST_ROW(0x7123);

void asus_hides_smbus_lpc(struct pci_dev *dev)
{
	if (!asus_hides_smbus)
		return;
	u16 val;
	pci_read_config_word(dev, 0xf2, &val);
	if (val & 0x8) {
		pci_write_config_word(dev, 0xf2, val & ~0x8);
		pci_read_config_word(dev, 0xf2, &val);
		if (val & 0x8)
			pci_info(dev, "i801 SMBus device continues to play 'hide and seek'! 0x%x\n", val);
		else
			pci_info(dev, "Enabled i801 SMBus device\n");
	}
}
#define ASUS_LPC_ROW(d) DECLARE_PCI_FIXUP_HEADER(PCI_VENDOR_ID_INTEL, d, asus_hides_smbus_lpc)
ASUS_LPC_ROW(0x2410); ASUS_LPC_ROW(0x2440); ASUS_LPC_ROW(0x2480); ASUS_LPC_ROW(0x248c);
ASUS_LPC_ROW(0x24c0); ASUS_LPC_ROW(0x24cc); ASUS_LPC_ROW(0x24d0);

void __iomem *asus_rcba_base; /* written only during enumeration */

void asus_hides_smbus_lpc_ich6_suspend(struct pci_dev *dev)
{
	if (!asus_hides_smbus)
		return;
	WARN_ON(asus_rcba_base);
	u32 rcba;
	pci_read_config_dword(dev, 0xf0, &rcba);
	asus_rcba_base = ioremap(rcba & 0xffffc000, 0x4000);
}

void asus_hides_smbus_lpc_ich6_resume_early(struct pci_dev *)
{
	if (!asus_hides_smbus || !asus_rcba_base)
		return;
	void __iomem *reg = static_cast<u8 __iomem *>(asus_rcba_base) + 0x3418;
	writel(readl(reg) & ~0x8u, reg);
}

void asus_hides_smbus_lpc_ich6_resume(struct pci_dev *dev)
{
	if (!asus_hides_smbus || !asus_rcba_base)
		return;
	iounmap(asus_rcba_base);
	asus_rcba_base = nullptr;
	pci_info(dev, "Enabled ICH6/i801 SMBus device\n");
}

void asus_hides_smbus_lpc_ich6(struct pci_dev *dev)
{
	asus_hides_smbus_lpc_ich6_suspend(dev);
	asus_hides_smbus_lpc_ich6_resume_early(dev);
	asus_hides_smbus_lpc_ich6_resume(dev);
}
DECLARE_PCI_FIXUP_HEADER(PCI_VENDOR_ID_INTEL, 0x2641, asus_hides_smbus_lpc_ich6);

void asus_hides_ac97_lpc(struct pci_dev *dev)
{
	if (dev->subsystem_vendor != 0x1043)
		return;
	u8 val;
	pci_read_config_byte(dev, 0x50, &val);
	if (val & 0xc0) {
		pci_write_config_byte(dev, 0x50, val & ~0xc0);
		pci_read_config_byte(dev, 0x50, &val);
		if (val & 0xc0)
			pci_info(dev, "Onboard AC97/MC97 devices continue to play 'hide and seek'! 0x%x\n", val);
		else
			pci_info(dev, "Enabled onboard AC97/MC97 devices\n");
	}
}
DECLARE_PCI_FIXUP_HEADER(0x1106, 0x3227, asus_hides_ac97_lpc);

/* ---- Interrupts and state left by firmware ----------------------------- */

bool e100_device_id(u16 id)
{
	static const struct {
		u16 first, last;
	} ids[] = {
		{0x1029, 0x1029}, {0x1030, 0x1034}, {0x1038, 0x103e}, {0x1050, 0x1057}, {0x1059, 0x1059},
		{0x1064, 0x106b}, {0x1091, 0x1095}, {0x1209, 0x1209}, {0x1229, 0x1229}, {0x2449, 0x2449},
		{0x2459, 0x2459}, {0x245d, 0x245d}, {0x27dc, 0x27dc},
	};
	for (const auto &r : ids)
		if (id >= r.first && id <= r.last)
			return true;
	return false;
}

void quirk_e100_interrupt(struct pci_dev *dev)
{
	if (!e100_device_id(dev->device))
		return;
	/* Firmware that used the device may leave its interrupt unmasked, a
	 * storm on a line nobody handles yet. */
	u16 command;
	pci_read_config_word(dev, PCI_COMMAND, &command);
	if (!(command & PCI_COMMAND_MEMORY) || !pci_resource_len(dev, 0) ||
	    (dev->resource[0].flags & IORESOURCE_UNSET))
		return;
	if (dev->pm_cap) {
		u16 pmcsr;
		pci_read_config_word(dev, dev->pm_cap + PCI_PM_CTRL, &pmcsr);
		if ((pmcsr & PCI_PM_CTRL_STATE_MASK) != PCI_D0)
			return;
	}
	u8 __iomem *csr = static_cast<u8 __iomem *>(ioremap(dev->resource[0].start, 8));
	if (!csr) {
		pci_warn(dev, "Can't map e100 registers\n");
		return;
	}
	if (readb(csr + 3) == 0) {
		pci_warn(dev, "Firmware left e100 interrupts enabled; disabling\n");
		writeb(1, csr + 3);
	}
	iounmap(csr);
}
DECLARE_PCI_FIXUP_CLASS_FINAL(PCI_VENDOR_ID_INTEL, PCI_FIXUP_ANY, 0x0200, 8, quirk_e100_interrupt);

void disable_igfx_irq(struct pci_dev *dev)
{
	void __iomem *regs = pci_iomap(dev, 0, 0);
	if (!regs) {
		pci_warn(dev, "igfx quirk: Can't iomap PCI device\n");
		return;
	}
	void __iomem *imr = static_cast<u8 __iomem *>(regs) + 0x4400c;
	if (readl(imr)) {
		pci_warn(dev, "BIOS left Intel GPU interrupts enabled; disabling\n");
		writel(0, imr);
	}
	pci_iounmap(dev, regs);
}
#define IGFX_ROW(d) DECLARE_PCI_FIXUP_FINAL(PCI_VENDOR_ID_INTEL, d, disable_igfx_irq)
IGFX_ROW(0x0042); IGFX_ROW(0x0046); IGFX_ROW(0x004a); IGFX_ROW(0x0102); IGFX_ROW(0x0106);
IGFX_ROW(0x010a); IGFX_ROW(0x0152);

void quirk_tigerpoint_bm_sts(struct pci_dev *dev)
{
	u32 pmbase;
	pci_read_config_dword(dev, 0x40, &pmbase);
	pmbase &= 0xff80;
	void __iomem *sts = ioport_map(pmbase, 2);
	if (!sts)
		return;
	u16 pm1a = ioread16(sts);
	if (pm1a & 0x10) {
		pci_info(dev, "[Firmware Bug]: Tiger Point LPC.BM_STS cleared\n");
		iowrite16(0x10, sts);
	}
}
DECLARE_PCI_FIXUP_HEADER(PCI_VENDOR_ID_INTEL, 0x27bc, quirk_tigerpoint_bm_sts);

void quirk_reset_lenovo_thinkpad_p50_nvgpu(struct pci_dev *pdev)
{
	if (pdev->subsystem_vendor != 0x17aa || pdev->subsystem_device != 0x222e)
		return;
	if (!pci_reset_supported(pdev))
		return;
	if (pci_enable_device_mem(pdev))
		return;
	void __iomem *map = pci_iomap(pdev, 0, 0x23000);
	if (!map) {
		pci_err(pdev, "Can't map MMIO space\n");
	} else {
		/* The EFI driver leaves the GPU running: reset it so the
		 * graphics driver starts from a clean state. */
		if (ioread32(static_cast<u8 __iomem *>(map) + 0x2240c) & 0x2) {
			pci_info(pdev, "[Firmware Bug]: GPU left initialized by EFI, resetting\n");
			int ret = pci_reset_bus(pdev);
			if (ret < 0)
				pci_err(pdev, "Failed to reset GPU: %d\n", ret);
		}
		pci_iounmap(pdev, map);
	}
	pci_disable_device(pdev);
}
DECLARE_PCI_FIXUP_CLASS_FINAL(0x10de, 0x13b1, 0x0300, 8, quirk_reset_lenovo_thinkpad_p50_nvgpu);

} // namespace
