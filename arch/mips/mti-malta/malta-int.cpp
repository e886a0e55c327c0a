/*
 * The Malta board's interrupts: the i8259 pair read by the system
 * controller's PCI interrupt-acknowledge cycle, and the system controller's
 * error interrupt "CoreHi", from which the system cannot continue.
 */
#include <asm/i8259.h>
#include <asm/io.h>
#include <asm/irq.h>
#include <asm/mips-boards/malta.h>
#include <asm/ptrace.h>
#include <vorix/bug.h>
#include <vorix/init.h>
#include <vorix/interrupt.h>
#include <vorix/irq.h>
#include <vorix/irqchip.h>
#include <vorix/irqdesc.h>
#include <vorix/printk.h>
#include <vorix/sched.h>

namespace {

/* System-controller registers read here. */
constexpr unsigned GT_PCI0_IACK_OFS = 0xc34;
constexpr unsigned GT_INTRCAUSE_OFS = 0xc18;
constexpr unsigned GT_CPUERR_ADDRLO_OFS = 0x70;
constexpr unsigned GT_CPUERR_ADDRHI_OFS = 0x78;
constexpr unsigned MSC01_PCI_IACK = 0x620;
constexpr unsigned BONITO_PCIMAP_CFG = 0x118;

/* CoreHi is CPU interrupt line 5. */
constexpr unsigned int MIPSCPU_INT_COREHI = 5;

void __iomem *reg(void __iomem *base, unsigned off)
{
	return static_cast<u8 __iomem *>(base) + off;
}

bool scon_is_msc01(int scon)
{
	return scon == MIPS_REVISION_SCON_SOCIT || scon == MIPS_REVISION_SCON_ROCIT ||
	       scon == MIPS_REVISION_SCON_SOCITSC || scon == MIPS_REVISION_SCON_SOCITSCP;
}

/* The vector of the i8259 pair's pending interrupt, from the system
 * controller's PCI interrupt-acknowledge cycle. */
int mips_pcibios_iack(void)
{
	int irq;

	switch (mips_revision_sconid) {
	case MIPS_REVISION_SCON_SOCIT:
	case MIPS_REVISION_SCON_ROCIT:
	case MIPS_REVISION_SCON_SOCITSC:
	case MIPS_REVISION_SCON_SOCITSCP:
		irq = static_cast<int>(__raw_readl(reg(_pcictrl_msc, MSC01_PCI_IACK)) & 0xff);
		break;
	case MIPS_REVISION_SCON_GT64120:
		/* The little-endian register's low byte. */
		irq = static_cast<int>(__raw_readl(reg(_pcictrl_gt64120, GT_PCI0_IACK_OFS)) >> 24);
		break;
	case MIPS_REVISION_SCON_BONITO:
		/* An acknowledge cycle through the configuration window. */
		__raw_writel(0x20000, reg(_pcictrl_bonito, BONITO_PCIMAP_CFG));
		(void)__raw_readl(reg(_pcictrl_bonito, BONITO_PCIMAP_CFG));
		iobarrier();
		(void)__raw_readl(reinterpret_cast<void __iomem *>(0xa0000000));
		irq = static_cast<int>(__raw_readl(_pcictrl_bonito_pcicfg) & 0xff);
		iobarrier();
		(void)__raw_readl(reinterpret_cast<void __iomem *>(0xa0000000));
		__raw_writel(0, reg(_pcictrl_bonito, BONITO_PCIMAP_CFG));
		break;
	default:
		pr_emerg("Unknown system controller.\n");
		return -1;
	}
	return irq;
}

__noreturn void corehi_irqdispatch(void)
{
	struct pt_regs *regs = current_thread_info()->regs;

	pr_emerg("CoreHI interrupt, shouldn't happen, we die here!\n");
	pr_emerg("epc\t : %08lx\nStatus: %08lx\nCause : %08lx\nbadVaddr : %08lx\n",
		 static_cast<unsigned long>(regs->cp0_epc), static_cast<unsigned long>(regs->cp0_status),
		 static_cast<unsigned long>(regs->cp0_cause), static_cast<unsigned long>(regs->cp0_badvaddr));

	switch (mips_revision_sconid) {
	case MIPS_REVISION_SCON_GT64120: {
		u32 intrcause = readl(reg(_pcictrl_gt64120, GT_INTRCAUSE_OFS));
		u32 datahi = readl(reg(_pcictrl_gt64120, GT_CPUERR_ADDRHI_OFS));
		u32 datalo = readl(reg(_pcictrl_gt64120, GT_CPUERR_ADDRLO_OFS));
		pr_emerg("GT_INTRCAUSE = %08x\n", intrcause);
		pr_emerg("GT_CPUERR_ADDR = %02x%08x\n", datahi, datalo);
		break;
	}
	case MIPS_REVISION_SCON_BONITO: {
		static const struct {
			const char *name;
			unsigned int off;
		} regs_to_show[] = {
			{"BONITO_INTISR", 0x13c},   {"BONITO_INTEN", 0x138},     {"BONITO_INTPOL", 0x12c},
			{"BONITO_INTEDGE", 0x124},  {"BONITO_INTSTEER", 0x128},  {"BONITO_PCICMD", 0x4},
			{"BONITO_PCIBADADDR", 0x158}, {"BONITO_PCIMSTAT", 0x15c},
		};
		for (const auto &r : regs_to_show)
			pr_emerg("%s = %08x\n", r.name, __raw_readl(reg(_pcictrl_bonito, r.off)));
		break;
	}
	default:
		/* CALL SITE: ll_msc_irq() for the MSC01 controllers once their
		 * interrupt controller is driven. */
		break;
	}
	die("CoreHi interrupt", regs);
}

irqreturn_t corehi_handler(int, void *)
{
	corehi_irqdispatch();
}

} // namespace

extern "C" void __init arch_init_irq(void)
{
	int irqbase = __irq_alloc_descs(0, 0, 16, 0, nullptr, nullptr);
	if (irqbase < 0)
		WARN(1, "Cannot reserve i8259 virqs at IRQ%d\n", 0);

	i8259_set_poll(mips_pcibios_iack);
	irqchip_init();

	/* CALL SITE: init_msc_irqs() at 0x1bc40000 or 0x1ffa0000 with first
	 * interrupt 96 for the MSC01 system controllers, once their interrupt
	 * controller is driven; the emulated board has a GT-64120. */
	if (scon_is_msc01(mips_revision_sconid))
		pr_warn("Malta: the MSC01 interrupt controller is not driven\n");

	unsigned int corehi_irq = MIPS_CPU_IRQ_BASE + MIPSCPU_INT_COREHI;
	if (request_irq(corehi_irq, corehi_handler, IRQRF_NO_THREAD, "CoreHi", nullptr))
		pr_err("Failed to request irq %d (CoreHi)\n", corehi_irq);
}
