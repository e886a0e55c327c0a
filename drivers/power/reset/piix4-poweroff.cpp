/*
 * Power-off through the PIIX4 south bridge: clear the power-button status,
 * arm the soft-off suspend state, and send the special cycle that makes the
 * chip enter it.
 */
#include <asm/delay.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/reboot.h>

#include "../../pci/pci.h"

namespace {

constinit struct pci_dev *pm_dev;
constinit resource_size_t io_offset;

enum : unsigned {
	PIIX4_FUNC3IO_PMSTS = 0x00,
	PIIX4_FUNC3IO_PMSTS_PWRBTN_STS = 1u << 8,
	PIIX4_FUNC3IO_PMCNTRL = 0x04,
	PIIX4_FUNC3IO_PMCNTRL_SUS_EN = 1u << 13,
	PIIX4_FUNC3IO_PMCNTRL_SUS_TYP_SOFF = 0x0u << 10,
	/* The suspend message's special-cycle data. */
	PIIX4_SUSPEND_MAGIC = 0x00120002,
};

/* The block's 16-bit registers are little-endian ports. */
u16 pm_read(unsigned reg)
{
	return le16_to_cpu(*reinterpret_cast<volatile u16 *>(mips_io_port_base + io_offset + reg));
}

void pm_write(u16 v, unsigned reg)
{
	iobarrier();
	*reinterpret_cast<volatile u16 *>(mips_io_port_base + io_offset + reg) = cpu_to_le16(v);
	iobarrier();
}

void piix4_poweroff(void)
{
	u16 sts;
	while ((sts = pm_read(PIIX4_FUNC3IO_PMSTS)) & PIIX4_FUNC3IO_PMSTS_PWRBTN_STS)
		pm_write(sts, PIIX4_FUNC3IO_PMSTS);

	pm_write(PIIX4_FUNC3IO_PMCNTRL_SUS_EN | PIIX4_FUNC3IO_PMCNTRL_SUS_TYP_SOFF, PIIX4_FUNC3IO_PMCNTRL);
	for (int i = 0; i < 10; i++)
		udelay(1000);

	/* Slot 31 function 7 of the bus is the special-cycle address. The
	 * host bridge may refuse to address device 31 at all (the GT-64120
	 * does): the chip then already acted on the control write. */
	(void)pci_bus_write_config_dword(pm_dev->bus, PCI_DEVFN(31, 7), 0, PIIX4_SUSPEND_MAGIC);
	for (int i = 0; i < 1000; i++)
		udelay(1000);
	pr_emerg("Unable to poweroff system\n");
}

int piix4_poweroff_probe(struct pci_dev *dev, const struct pci_device_id *)
{
	if (pm_dev)
		return -EINVAL;
	int res = pci_request_region(dev, PCI_BRIDGE_RESOURCES, "PIIX4 PM IO registers");
	if (res) {
		pci_err(dev, "failed to request PM IO registers: %d\n", res);
		return res;
	}
	pm_dev = dev;
	io_offset = dev->resource[PCI_BRIDGE_RESOURCES].start;
	pm_power_off = piix4_poweroff;
	return 0;
}

void piix4_poweroff_remove(struct pci_dev *)
{
	if (pm_power_off == piix4_poweroff)
		pm_power_off = nullptr;
	pci_release_region(pm_dev, PCI_BRIDGE_RESOURCES);
	pm_dev = nullptr;
}

const struct pci_device_id piix4_poweroff_ids[] = {
	{PCI_DEVICE(PCI_VENDOR_ID_INTEL, PCI_DEVICE_ID_INTEL_82371AB_3)},
	{},
};

struct pci_driver piix4_poweroff_driver = {
	.node = {},
	.name = "piix4-poweroff",
	.id_table = piix4_poweroff_ids,
	.probe = piix4_poweroff_probe,
	.remove = piix4_poweroff_remove,
	.shutdown = nullptr,
	.err_handler = nullptr,
	.groups = nullptr,
	.dev_groups = nullptr,
	.driver = {},
	.dynids = {},
	.driver_managed_dma = false,
};

int __init piix4_poweroff_driver_init(void)
{
	return __pci_register_driver(&piix4_poweroff_driver, nullptr, "piix4_poweroff");
}
device_initcall(piix4_poweroff_driver_init);

} // namespace
