/*
 * Malta firmware and system-controller set-up: identify the core card and
 * its system controller, map the PCI I/O window through which port I/O
 * goes, and derive the serial console from the firmware's "modetty0".
 */
#include <asm/addrspace.h>
#include <asm/fw/fw.h>
#include <asm/io.h>
#include <asm/mips-boards/malta.h>
#include <asm/smp-ops.h>
#include <vorix/init.h>
#include <vorix/kstrtox.h>
#include <vorix/printk.h>
#include <vorix/serial_core.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

extern "C" {
unsigned long mips_io_port_base;
int mips_revision_corid;
int mips_revision_sconid;
void __iomem *_pcictrl_bonito;
void __iomem *_pcictrl_bonito_pcicfg;
void __iomem *_pcictrl_gt64120;
void __iomem *_pcictrl_msc;
}

namespace {

constexpr phys_addr_t MIPS_REVISION_REG = 0x1fc00010;
constexpr phys_addr_t BONITO_REG_BASE = 0x1fe00000;
constexpr phys_addr_t BONITO_PCICFG_BASE = 0x1fe80000;
constexpr phys_addr_t GT64120_BASE = 0x1be00000;
constexpr phys_addr_t MSC01_PCI_BASE = 0x1bd00000;
constexpr phys_addr_t MSC01_PCI_BASE_SC = 0x1ff10000;

enum : int {
	MIPS_REVISION_CORID_CORE_EMUL = 6,
	MIPS_REVISION_CORID_CORE_EMUL_BON = -1,
	MIPS_REVISION_CORID_CORE_EMUL_MSC = -2,
};

constexpr unsigned GT_PCI0_CMD_OFS = 0xc00;
constexpr unsigned GT_PCI0IOLD_OFS = 0x048;
constexpr unsigned GT_PCI0IOREMAP_OFS = 0x0f0;

void __iomem *reg(void __iomem *base, unsigned off)
{
	return static_cast<u8 __iomem *>(base) + off;
}

void __init msc01_setup(phys_addr_t base)
{
	_pcictrl_msc = ioremap(base, 0x2000);
	auto *msc = _pcictrl_msc;
	iobarrier();
	u32 mask = __raw_readl(reg(msc, 0x2380));
	__raw_writel(mask & ~0x8000u, reg(msc, 0x2380));
	__raw_writel(0x00050001, reg(msc, 0x2388));
	__raw_writel(0xf0000008, reg(msc, 0x2220));
	__raw_writel(8, reg(msc, 0x2020));
	__raw_writel(0xf0000000, reg(msc, 0x308));
	__raw_writel(0, reg(msc, 0x318));
	if ((mask & 0xfff) == 0xfff)
		mask = (mask & ~0xfffu) | 0xffe;
	iobarrier();
	__raw_writel(mask, reg(msc, 0x2380));
	iobarrier();
	mips_io_port_base = reinterpret_cast<unsigned long>(
		ioremap(__raw_readl(reg(msc, 0x248)), 0x10000));
}

} // namespace

/* The serial console from the firmware's "modetty0": baud, parity, bits. */
extern "C" void __init console_config(void)
{
	char console_string[40];
	unsigned baud = 0;
	char parity = '\0', bits = '\0', flow = '\0';
	char *s = fw_getenv("modetty0");

	if (s) {
		while (*s >= '0' && *s <= '9')
			baud = baud * 10 + (*s++ - '0');
		if (*s == ',')
			s++;
		if (*s)
			parity = *s++;
		if (*s == ',')
			s++;
		if (*s)
			bits = *s++;
	}
	if (!baud)
		baud = 38400;
	if (parity != 'n' && parity != 'o' && parity != 'e')
		parity = 'n';
	if (bits != '7' && bits != '8')
		bits = '8';
	flow = 'r';

	if (!strstr(fw_getcmdline(), "earlycon=")) {
		snprintf(console_string, sizeof(console_string), "uart8250,io,0x3f8,%u%c%c", baud,
			 parity, bits);
		setup_earlycon(console_string);
	}
	if (!strstr(fw_getcmdline(), "console=")) {
		snprintf(console_string, sizeof(console_string), " console=ttyS0,%u%c%c%c", baud,
			 parity, bits, flow);
		strlcat(fw_getcmdline(), console_string, COMMAND_LINE_SIZE);
		pr_info("Config serial console:%s\n", console_string);
	}
}

extern "C" void __init prom_init(void)
{
	_pcictrl_bonito = ioremap(BONITO_REG_BASE, 0x40000);
	u32 revision = __raw_readl(ioremap(MIPS_REVISION_REG, 4));
	mips_revision_corid = (revision >> 10) & 0x3f;
	if (mips_revision_corid == MIPS_REVISION_CORID_CORE_EMUL) {
		u32 id = __raw_readl(_pcictrl_bonito);
		mips_revision_corid = (id == 0x0001df53 || id == 0x0003df53) ?
					      MIPS_REVISION_CORID_CORE_EMUL_BON :
					      MIPS_REVISION_CORID_CORE_EMUL_MSC;
	}

	mips_revision_sconid = (revision >> 24) & 0xff;
	if (mips_revision_sconid == 0) {
		switch (mips_revision_corid) {
		case 0: case 1: case 4: case 8:
			mips_revision_sconid = MIPS_REVISION_SCON_GT64120;
			break;
		case MIPS_REVISION_CORID_CORE_EMUL_BON: case 2: case 3:
			mips_revision_sconid = MIPS_REVISION_SCON_BONITO;
			break;
		case 5: case 7: case 10:
			mips_revision_sconid = MIPS_REVISION_SCON_SOCIT;
			break;
		default:
			mips_revision_sconid = MIPS_REVISION_SCON_ROCIT;
			break;
		}
	}

	switch (mips_revision_sconid) {
	case MIPS_REVISION_SCON_GT64120: {
		_pcictrl_gt64120 = ioremap(GT64120_BASE, 0x2000);
		/* The controller's registers are little-endian. */
		writel(0, reg(_pcictrl_gt64120, GT_PCI0_CMD_OFS));
		u32 start = readl(reg(_pcictrl_gt64120, GT_PCI0IOLD_OFS));
		u32 map = readl(reg(_pcictrl_gt64120, GT_PCI0IOREMAP_OFS));
		if ((start & map) != 0) {
			map &= ~start;
			__raw_writel(map, reg(_pcictrl_gt64120, GT_PCI0IOREMAP_OFS));
		}
		mips_io_port_base = reinterpret_cast<unsigned long>(ioremap(start << 21, 0x10000));
		break;
	}
	case MIPS_REVISION_SCON_BONITO:
		_pcictrl_bonito_pcicfg = ioremap(BONITO_PCICFG_BASE, 0x80000);
		__raw_writel(__raw_readl(reg(_pcictrl_bonito, 0x114)) & ~0x00400400u,
			     reg(_pcictrl_bonito, 0x114));
		__raw_writel(__raw_readl(reg(_pcictrl_bonito, 0x104)) | 0x4040u,
			     reg(_pcictrl_bonito, 0x104));
		mips_io_port_base = reinterpret_cast<unsigned long>(ioremap(0x1fd00000, 0x10000));
		break;
	case MIPS_REVISION_SCON_SOCIT:
	case MIPS_REVISION_SCON_ROCIT:
		msc01_setup(MSC01_PCI_BASE);
		break;
	case MIPS_REVISION_SCON_SOCITSC:
	case MIPS_REVISION_SCON_SOCITSCP:
		msc01_setup(MSC01_PCI_BASE_SC);
		break;
	default:
		/* An unknown controller leaves no way to reach the console. */
		for (;;)
			;
	}

	/* CALL SITE: board_nmi_handler_setup = mips_nmi_setup; board_ejtag_handler_setup =
	 * mips_ejtag_setup; once the exception set-up has its board hooks. */

	fw_init_cmdline();
	/* fw_meminit(): this board has no extended-addressing free hook to clear. */
	console_config();
	/* CALL SITE: mips_cpc_probe(); once the cluster power controller driver exists. */
	register_smp_ops(&up_smp_ops);
}
