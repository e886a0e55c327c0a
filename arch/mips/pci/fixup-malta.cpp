/*
 * The board's PCI interrupt routing through the PIIX4 south bridge, and
 * the board's fix-ups of the PIIX4 functions and the on-board PCnet32.
 */
#include <vorix/init.h>
#include <vorix/kernel.h>

#include "../../../drivers/pci/pci.h"
#include "malta-pci.h"

extern "C" {
/* Entry 0: no interrupt; 1..4: PIRQA..PIRQD, 0 when not routed. Filled
 * when the PIIX4's ISA function passes its header fix-ups. */
constinit u8 malta_pci_irq[5];
}

namespace {

constexpr unsigned int PCI_SLOT_MAX = 22;

/* Per root-bus slot: the PIRQ line of pins none, INTA..INTD. */
constexpr u8 irq_tab[PCI_SLOT_MAX][5] = {
	{}, {}, {}, {}, {}, {}, {}, {}, {}, {},
	{0, 0, 0, 0, 4}, /* 10: PIIX4 USB */
	{0, 2, 0, 0, 0}, /* 11: PCnet32 */
	{0, 3, 0, 0, 0}, /* 12: audio */
	{}, {}, {}, {}, {},
	{0, 1, 2, 3, 4}, /* 18..21: the PCI slots */
	{0, 2, 3, 4, 1},
	{0, 3, 4, 1, 2},
	{0, 4, 1, 2, 3},
};

/* The PIIX4's route-control values as ISA interrupts; 0 for those it
 * cannot route to. */
constexpr u8 piixirqmap[16] = {0, 0, 0, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 0, 14, 15};

enum : int {
	PIIX4_FUNC0_PIRQRC = 0x60,
	PIIX4_FUNC0_PIRQRC_IRQ_ROUTING_DISABLE = 0x80,
	PIIX4_FUNC0_PIRQRC_IRQ_ROUTING_MASK = 0x0f,
	PIIX4_FUNC0_SERIRQC = 0x64,
	PIIX4_FUNC0_TOM = 0x69,
	PIIX4_FUNC0_DLC = 0x82,
	PIIX4_FUNC0_GENCFG = 0xb0,
	PIIX4_FUNC1_IDETIM_PRIMARY_HI = 0x41,
	PIIX4_FUNC1_IDETIM_SECONDARY_HI = 0x43,
	PIIX4_FUNC3_PMBA = 0x40,
	PIIX4_FUNC3_PMREGMISC = 0x80,
	PIIX4_PM_BASE = 0x1000,
};

} // namespace

extern "C" int pcibios_map_irq(const struct pci_dev *, u8 slot, u8 pin)
{
	/* The board wires slots 0..21 only; pins above INTD do not exist. */
	if (slot >= PCI_SLOT_MAX || pin > 4)
		return 0;
	return malta_pci_irq[irq_tab[slot][pin]];
}

extern "C" int pcibios_plat_dev_init(struct pci_dev *)
{
	return 0;
}

namespace {

void malta_piix_func3_base_fixup(struct pci_dev *dev)
{
	/* Put the power-management block at a known port and switch it on. */
	pci_write_config_word(dev, PIIX4_FUNC3_PMBA, PIIX4_PM_BASE);
	pci_write_config_byte(dev, PIIX4_FUNC3_PMREGMISC, 1);
}
DECLARE_PCI_FIXUP_EARLY(PCI_VENDOR_ID_INTEL, PCI_DEVICE_ID_INTEL_82371AB_3, malta_piix_func3_base_fixup);

void malta_piix_func1_fixup(struct pci_dev *pdev)
{
	if (pdev->devfn != PCI_DEVFN(10, 1))
		return;
	/* Both IDE channels decode their legacy ports. */
	u8 t;
	pci_read_config_byte(pdev, PIIX4_FUNC1_IDETIM_PRIMARY_HI, &t);
	pci_write_config_byte(pdev, PIIX4_FUNC1_IDETIM_PRIMARY_HI, t | 0x80);
	pci_read_config_byte(pdev, PIIX4_FUNC1_IDETIM_SECONDARY_HI, &t);
	pci_write_config_byte(pdev, PIIX4_FUNC1_IDETIM_SECONDARY_HI, t | 0x80);
}
DECLARE_PCI_FIXUP_HEADER(PCI_VENDOR_ID_INTEL, PCI_DEVICE_ID_INTEL_82371AB, malta_piix_func1_fixup);

void malta_piix_func0_fixup(struct pci_dev *pdev)
{
	for (int i = 0; i < 4; i++) {
		u8 reg;
		pci_read_config_byte(pdev, PIIX4_FUNC0_PIRQRC + i, &reg);
		malta_pci_irq[i + 1] = reg & PIIX4_FUNC0_PIRQRC_IRQ_ROUTING_DISABLE
					       ? 0
					       : piixirqmap[reg & PIIX4_FUNC0_PIRQRC_IRQ_ROUTING_MASK];
	}

	u8 b;
	if (pdev->devfn == PCI_DEVFN(10, 0)) {
		/* Top of memory: all of the first 16 MiB is ISA-visible RAM. */
		pci_read_config_byte(pdev, PIIX4_FUNC0_TOM, &b);
		pci_write_config_byte(pdev, PIIX4_FUNC0_TOM, b | 0xf0);
	}
	u32 gen;
	pci_read_config_dword(pdev, PIIX4_FUNC0_GENCFG, &gen);
	pci_write_config_dword(pdev, PIIX4_FUNC0_GENCFG, gen | (1u << 16));
	pci_read_config_byte(pdev, PIIX4_FUNC0_SERIRQC, &b);
	pci_write_config_byte(pdev, PIIX4_FUNC0_SERIRQC, b | 0xc0);
	/* Special cycles carry the power-off message. */
	u16 cmd;
	pci_read_config_word(pdev, PCI_COMMAND, &cmd);
	pci_write_config_word(pdev, PCI_COMMAND, cmd | PCI_COMMAND_SPECIAL);
}
DECLARE_PCI_FIXUP_HEADER(PCI_VENDOR_ID_INTEL, PCI_DEVICE_ID_INTEL_82371AB_0, malta_piix_func0_fixup);

void quirk_dlcsetup(struct pci_dev *dev)
{
	u8 odlc;
	pci_read_config_byte(dev, PIIX4_FUNC0_DLC, &odlc);
	pci_write_config_byte(dev, PIIX4_FUNC0_DLC, odlc | 0x07);
}
DECLARE_PCI_FIXUP_FINAL(PCI_VENDOR_ID_INTEL, PCI_DEVICE_ID_INTEL_82371AB_0, quirk_dlcsetup);

/*
 * The board's firmware and older software expect the PCnet32's ports at
 * 0x1060. Assignment has already placed it, linked in the port tree, and
 * another device may since hold 0x1060-0x107f: move it only when that range
 * is free, else keep the place it was given.
 */
void malta_pcnet32_ioports_fixup(struct pci_dev *pdev)
{
	constexpr resource_size_t start = 0x1060, end = 0x107f;
	struct resource *r = &pdev->resource[0];

	if (r->start != start || r->end != end) {
		struct resource moved = *r;
		moved.start = start;
		moved.end = end;
		moved.parent = moved.sibling = moved.child = nullptr;
		struct resource *window = pci_find_parent_resource(pdev, &moved);
		bool linked = r->parent != nullptr;
		struct resource saved = *r;
		if (linked)
			release_resource(r);
		r->start = start;
		r->end = end;
		if (!window || request_resource(window, r)) {
			*r = saved;
			r->parent = r->sibling = r->child = nullptr;
			if (linked && request_resource(saved.parent, r))
				pci_err(pdev, "BAR 0 %pR: lost its place\n", r);
			pci_warn(pdev, "pcnet32's BAR0 error updating (%#08x != %#08x)\n",
				 static_cast<unsigned>(r->start), static_cast<unsigned>(start));
			return;
		}
	}

	pci_write_config_dword(pdev, PCI_BASE_ADDRESS_0, start);
	u32 check;
	pci_read_config_dword(pdev, PCI_BASE_ADDRESS_0, &check);
	if ((check & ~3u) != start)
		pci_warn(pdev, "pcnet32's BAR0 error updating (%#08x != %#08x)\n", check,
			 static_cast<unsigned>(start));
	else
		pci_notice(pdev, "pcnet32's BAR0 updating is successful!\n");
}
DECLARE_PCI_FIXUP_FINAL(PCI_VENDOR_ID_AMD, PCI_DEVICE_ID_AMD_LANCE, malta_pcnet32_ioports_fixup);

} // namespace
