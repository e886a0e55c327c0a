/*
 * The Malta board's part of the memory-time set-up: the device tree, the
 * legacy I/O ports, DMA coherency and the PCI clock.
 */
#include <asm/pci.h>
#include <asm/addrspace.h>
#include <asm/bootinfo.h>
#include <asm/fw/fw.h>
#include <asm/io.h>
#include <vorix/init.h>
#include <vorix/ioport.h>
#include <vorix/kernel.h>
#include <vorix/printk.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

extern "C" {
extern int mips_revision_sconid;
extern void __iomem *_pcictrl_bonito;
extern const char __dtb_malta_begin[];
void *malta_dt_shim(void *fdt);
}

namespace {

constexpr int MIPS_REVISION_SCON_BONITO = -3;
constexpr phys_addr_t MALTA_JMPRS_REG = 0x1f000210;

constinit resource standard_io_resources[] = {
	{0x00, 0x1f, "dma1", IORES_TYPE_IO | IORES_FLAG_BUSY, 0, nullptr, nullptr, nullptr},
	{0x40, 0x5f, "timer", IORES_TYPE_IO | IORES_FLAG_BUSY, 0, nullptr, nullptr, nullptr},
	{0x60, 0x6f, "keyboard", IORES_TYPE_IO, 0, nullptr, nullptr, nullptr},
	{0x80, 0x8f, "dma page reg", IORES_TYPE_IO | IORES_FLAG_BUSY, 0, nullptr, nullptr, nullptr},
	{0xc0, 0xdf, "dma2", IORES_TYPE_IO | IORES_FLAG_BUSY, 0, nullptr, nullptr, nullptr},
};

/* PCI clock in MHz by bits 4..2 of the board's jumper register. */
constexpr int pciclocks[] = {33, 20, 25, 30, 12, 16, 37, 10};

void __iomem *bonito_reg(unsigned off)
{
	return static_cast<u8 __iomem *>(_pcictrl_bonito) + off;
}

void __init plat_setup_iocoherency(void)
{
	if (mips_revision_sconid == MIPS_REVISION_SCON_BONITO) {
		if (__raw_readl(bonito_reg(0x150)) & 0x400) {
			__raw_writel(__raw_readl(bonito_reg(0x150)) | 0x800, bonito_reg(0x150));
			pr_info("Enabled Bonito CPU coherency\n");
			dma_default_coherent = true;
		}
		if (strstr(fw_getcmdline(), "iobcuncached")) {
			__raw_writel(__raw_readl(bonito_reg(0x150)) & ~0x200u, bonito_reg(0x150));
			__raw_writel(__raw_readl(bonito_reg(0x114)) & ~0x00400400u, bonito_reg(0x114));
			pr_info("Disabled Bonito IOBC coherency\n");
		} else {
			__raw_writel(__raw_readl(bonito_reg(0x150)) | 0x200u, bonito_reg(0x150));
			__raw_writel(__raw_readl(bonito_reg(0x114)) | 0x00400400u, bonito_reg(0x114));
			pr_info("Enabled Bonito IOBC coherency\n");
		}
	} else {
		/* CALL SITE: mips_cps_numiocu(0) and the IOCU switch at 0x1f403000, once the
		 * coherence manager exists; without one there are no I/O coherence units. */
	}
	pr_info("%s DMA cache coherency enabled\n", dma_default_coherent ? "Hardware" : "Software");
}

void __init pci_clock_check(void)
{
	u32 jmpr = __raw_readl(reinterpret_cast<void __iomem *>(CKSEG1ADDR(MALTA_JMPRS_REG)));
	int pciclock = pciclocks[(jmpr >> 2) & 7];
	char *argptr = fw_getcmdline();

	if ((!strncmp(argptr, "pci_clock=", 10)) || strstr(argptr, " pci_clock="))
		return;
	if (pciclock != 33) {
		pr_warn("WARNING: PCI clock is %dMHz, setting pci_clock\n", pciclock);
		char buf[24];
		snprintf(buf, sizeof(buf), " pci_clock=%d", pciclock);
		strlcat(argptr, buf, COMMAND_LINE_SIZE);
		if (pciclock < 20 || pciclock > 66)
			pr_warn("WARNING: IDE timing calculations will be incorrect\n");
	}
}

} // namespace

extern "C" const char *get_system_type(void)
{
	return "MIPS Malta";
}

extern "C" void __init plat_mem_setup(void)
{
	void *fdt = malta_dt_shim(const_cast<char *>(__dtb_malta_begin));
	__dt_setup_arch(fdt);

	mips_pcibios_init();
	for (resource &res : standard_io_resources)
		request_resource(&ioport_resource, &res);

	/* Unmask the cascade channel of the second DMA controller. */
	outb(0, 0xd4);

	if (mips_revision_sconid == MIPS_REVISION_SCON_BONITO) {
		u32 v = __raw_readl(bonito_reg(0x104));
		if (strstr(fw_getcmdline(), "debug")) {
			__raw_writel(v | 1, bonito_reg(0x104));
			pr_info("Enabled Bonito debug mode\n");
		} else {
			__raw_writel(v & ~1u, bonito_reg(0x104));
		}
	}

	plat_setup_iocoherency();
	pci_clock_check();
	/* CALL SITE: the text screen's geometry (screen_info), once the VGA console exists. */
}
