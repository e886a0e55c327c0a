/*
 * Configuration cycles of the GT-64120's PCI_0 interface: an address
 * register and a data register, with master and target aborts reported in
 * the interrupt cause register.
 */
#include <asm/io.h>
#include <asm/mips-boards/malta.h>
#include <vorix/compiler.h>
#include <vorix/pci.h>

#include "malta-pci.h"

namespace {

enum : unsigned {
	GT_INTRCAUSE_OFS = 0xc18,
	GT_PCI0_CFGADDR_OFS = 0xcf8,
	GT_PCI0_CFGDATA_OFS = 0xcfc,
	GT_INTRCAUSE_MASABORT0_BIT = 1u << 18,
	GT_INTRCAUSE_TARABORT0_BIT = 1u << 19,
	GT_PCI0_CFGADDR_CONFIGEN_BIT = 1u << 31,
};

void __iomem *gt_reg(unsigned off)
{
	return static_cast<u8 __iomem *>(_pcictrl_gt64120) + off;
}

/* Every controller register is little-endian. */
u32 gt_read(unsigned off)
{
	return le32_to_cpu(__raw_readl(gt_reg(off)));
}

void gt_write(unsigned off, u32 v)
{
	__raw_writel(cpu_to_le32(v), gt_reg(off));
}

/* The controller's byte swap of one data word. The empty volatile
 * statement keeps it behind its branch: without it the compiler computes
 * the swap on every cycle to pick one result without branching. */
__always_inline u32 self_data_swap(u32 v)
{
	asm volatile("" : "+r"(v));
	return le32_to_cpu(v);
}

/* The address register's value in the controller's little-endian order:
 * byte 0 the register, byte 1 the function, byte 2 the bus, byte 3 the
 * enable bit. Put together byte by byte in memory order it needs no swap. */
__always_inline u32 gt_cfgaddr(unsigned char busnum, unsigned int devfn, int where)
{
	const u8 bytes[4] = {static_cast<u8>(where & 0xfc), static_cast<u8>(devfn), busnum,
			     static_cast<u8>(GT_PCI0_CFGADDR_CONFIGEN_BIT >> 24)};
	u32 v;
	__builtin_memcpy(&v, bytes, sizeof(v));
	return v;
}

enum access_type { PCI_ACCESS_READ, PCI_ACCESS_WRITE };

/* One read or write cycle of the dword holding where; false on abort. */
bool gt64xxx_pci0_pcibios_config_access(access_type type, struct pci_bus *bus, unsigned int devfn,
					 int where, u32 *data)
{
	unsigned char busnum = bus->number;

	/* Device 31 of bus 0 would address the controller's special cycles. */
	if (busnum == 0 && devfn >= PCI_DEVFN(31, 0))
		return false;

	gt_write(GT_INTRCAUSE_OFS, ~(GT_INTRCAUSE_MASABORT0_BIT | GT_INTRCAUSE_TARABORT0_BIT));
	__raw_writel(gt_cfgaddr(busnum, devfn, where), gt_reg(GT_PCI0_CFGADDR_OFS));

	/* The controller's own registers are swapped like its others; every
	 * other function's data passes through as it is on the bus. */
	bool self = busnum == 0 && PCI_SLOT(devfn) == 0;
	if (type == PCI_ACCESS_WRITE) {
		u32 v = *data;
		if (unlikely(self))
			v = self_data_swap(v);
		__raw_writel(v, gt_reg(GT_PCI0_CFGDATA_OFS));
	} else {
		u32 v = __raw_readl(gt_reg(GT_PCI0_CFGDATA_OFS));
		if (unlikely(self))
			v = self_data_swap(v);
		*data = v;
	}

	u32 cause = gt_read(GT_INTRCAUSE_OFS);
	if (cause & (GT_INTRCAUSE_MASABORT0_BIT | GT_INTRCAUSE_TARABORT0_BIT)) {
		gt_write(GT_INTRCAUSE_OFS, ~(GT_INTRCAUSE_MASABORT0_BIT | GT_INTRCAUSE_TARABORT0_BIT));
		return false;
	}
	return true;
}

} // namespace

/* The data register delivers the dword in bus order: byte n of the dword is
 * bits 8n..8n+7 of the value read. */
extern "C" int gt64xxx_pci0_pcibios_read(struct pci_bus *bus, unsigned int devfn, int where, int size,
					 u32 *val)
{
	u32 data = 0;
	if (!gt64xxx_pci0_pcibios_config_access(PCI_ACCESS_READ, bus, devfn, where, &data))
		return PCIBIOS_DEVICE_NOT_FOUND;
	if (likely(size == 4))
		*val = data;
	else if (size == 1)
		*val = (data >> ((where & 3) << 3)) & 0xff;
	else
		*val = (data >> ((where & 3) << 3)) & 0xffff;
	return PCIBIOS_SUCCESSFUL;
}

extern "C" int gt64xxx_pci0_pcibios_write(struct pci_bus *bus, unsigned int devfn, int where, int size,
					  u32 val)
{
	u32 data = 0;
	if (size == 4) {
		data = val;
	} else {
		if (!gt64xxx_pci0_pcibios_config_access(PCI_ACCESS_READ, bus, devfn, where, &data))
			return PCIBIOS_DEVICE_NOT_FOUND;
		int shift = (where & 3) << 3;
		u32 mask = size == 1 ? 0xffu : 0xffffu;
		data = (data & ~(mask << shift)) | (val << shift);
	}
	if (!gt64xxx_pci0_pcibios_config_access(PCI_ACCESS_WRITE, bus, devfn, where, &data))
		return PCIBIOS_DEVICE_NOT_FOUND;
	return PCIBIOS_SUCCESSFUL;
}

struct pci_ops gt64xxx_pci0_ops = {
	.add_bus = nullptr,
	.remove_bus = nullptr,
	.map_bus = nullptr,
	.read = gt64xxx_pci0_pcibios_read,
	.write = gt64xxx_pci0_pcibios_write,
};
