/*
 * The Malta board's PCI host: the system controller's windows onto PCI
 * memory and I/O space, derived from its address-decode registers at
 * start-up, and the controller's registration.
 */
#include <asm/io.h>
#include <asm/mips-boards/malta.h>
#include <vorix/init.h>
#include <vorix/ioport.h>
#include <vorix/printk.h>

#include "malta-pci.h"

namespace {

constinit struct resource gt64120_mem_resource = {
	.start = 0, .end = 0, .name = "GT-64120 PCI MEM", .flags = IORES_TYPE_MEM,
	.desc = 0, .parent = nullptr, .sibling = nullptr, .child = nullptr,
};
constinit struct resource gt64120_io_resource = {
	.start = 0, .end = 0, .name = "GT-64120 PCI I/O", .flags = IORES_TYPE_IO,
	.desc = 0, .parent = nullptr, .sibling = nullptr, .child = nullptr,
};

constinit struct pci_controller gt64120_controller = {
	.list = {}, .bus = nullptr, .of_node = nullptr, .pci_ops = &gt64xxx_pci0_ops,
	.mem_resource = &gt64120_mem_resource, .mem_offset = 0,
	.io_resource = &gt64120_io_resource, .io_offset = 0, .io_map_base = 0,
	.index = 0, .need_domain_info = 0, .get_busno = nullptr, .set_busno = nullptr,
};

enum : unsigned {
	GT_PCI0IOLD_OFS = 0x048,
	GT_PCI0IOHD_OFS = 0x050,
	GT_PCI0M0LD_OFS = 0x058,
	GT_PCI0M0HD_OFS = 0x060,
	GT_PCI0M1LD_OFS = 0x080,
	GT_PCI0M1HD_OFS = 0x088,
	GT_PCI0IOREMAP_OFS = 0x0f0,
	GT_PCI0M0REMAP_OFS = 0x0f8,
	GT_PCI0M1REMAP_OFS = 0x100,
	GT_PCI0_CFGADDR_OFS = 0xcf8,
	GT_PCI0_CFGDATA_OFS = 0xcfc,
	GT_DEF_BASE = 0x1be00000,
};

u32 gt_read(unsigned off)
{
	return readl(static_cast<u8 __iomem *>(_pcictrl_gt64120) + off);
}

void gt_write(unsigned off, u32 v)
{
	writel(v, static_cast<u8 __iomem *>(_pcictrl_gt64120) + off);
}

/* A window in 2 MiB units: the high decode register replaces the low seven
 * bits of the low one. */
struct gt_window {
	u32 start, end, map;
};

gt_window gt_read_window(unsigned lo, unsigned hi, unsigned remap)
{
	u32 start = gt_read(lo);
	return {start, (gt_read(hi) & 0x7f) | (start & ~0x7fu), gt_read(remap)};
}

/* The remap register can only move the window by whole multiples of its
 * own aligned size; anything else cannot be expressed. */
bool gt_remap_ok(const gt_window &w, u32 mask)
{
	return (w.start & 0x7f) == (w.map & 0x7f) || mask == -(mask & -mask);
}

bool __init gt64120_windows(void)
{
	/* The controller answers configuration cycles as bus 0 device 0; put
	 * its own register block in its BAR 4. */
	gt_write(GT_PCI0_CFGADDR_OFS, 0x80000020);
	gt_write(GT_PCI0_CFGDATA_OFS, GT_DEF_BASE);

	gt_window m0 = gt_read_window(GT_PCI0M0LD_OFS, GT_PCI0M0HD_OFS, GT_PCI0M0REMAP_OFS);
	gt_window m1 = gt_read_window(GT_PCI0M1LD_OFS, GT_PCI0M1HD_OFS, GT_PCI0M1REMAP_OFS);
	/* Only one memory window is used: the larger. */
	gt_window m = m1.end - m1.start > m0.end - m0.start ? m1 : m0;
	u32 mask = ~(m.start ^ m.end);
	if (!gt_remap_ok(m, mask)) {
		pr_err("PCI: GT-64120 memory window remap cannot be expressed; no PCI\n");
		return false;
	}
	gt64120_mem_resource.start = m.start << 21;
	gt64120_mem_resource.end = (m.end << 21) | 0x1fffff;
	gt64120_controller.mem_offset = ((m.start & mask) - (m.map & mask)) << 21;

	gt_window io = gt_read_window(GT_PCI0IOLD_OFS, GT_PCI0IOHD_OFS, GT_PCI0IOREMAP_OFS);
	mask = ~(io.start ^ io.end);
	if (!gt_remap_ok(io, mask)) {
		pr_err("PCI: GT-64120 I/O window remap cannot be expressed; no PCI\n");
		return false;
	}
	/* In port numbers, as the bus sees them. */
	gt64120_io_resource.start = (io.map & mask) << 21;
	gt64120_io_resource.end = ((io.map | ~mask) << 21) | 0x1fffff;
	gt64120_controller.io_offset = 0;
	return true;
}

} // namespace

extern "C" void __init mips_pcibios_init(void)
{
	struct pci_controller *controller;

	switch (mips_revision_sconid) {
	case MIPS_REVISION_SCON_GT64120:
		if (!gt64120_windows())
			return;
		controller = &gt64120_controller;
		break;
	default:
		/* CALL SITE: the Bonito64 and MSC01 windows and accessors; the
		 * emulated board carries a GT-64120. Other controllers have no
		 * PCI until they are built. */
		return;
	}

	/* The legacy ISA ports below 0x1000 are the south bridge's. */
	if (controller->io_resource->start < 0x1000)
		controller->io_resource->start = 0x1000;
	controller->io_map_base = mips_io_port_base;
	ioport_resource.end = controller->io_resource->end;
	register_pci_controller(controller);
}
