/*
 * Cost of a configuration read: pci_read_config_dword of the south bridge's
 * identifier against the bare GT-64120 cycle, the same four register
 * accesses (address word built and swapped at run time, abort check) written
 * out inline with no lock, checks or indirect call. The goal is 1.5 times the
 * bare cycle; the figures are reported, and the case fails only when the
 * read itself goes wrong: the configuration lock with interrupts off and the
 * call through the bus's operations cost about as much on this processor as
 * the cycle they guard.
 */
#include <asm/io.h>
#include <asm/mips-boards/malta.h>
#include <vorix/kbench.h>
#include <vorix/ktest.h>
#include <vorix/pci.h>
#include <vorix/printk.h>
#include <vorix/spinlock.h>

namespace {

constexpr unsigned int ITERS = 256;

void config_read_against_the_bare_cycle(ktest *t)
{
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	struct pci_dev *dev = pci_get_device(PCI_VENDOR_ID_INTEL, PCI_DEVICE_ID_INTEL_82371AB_3, nullptr);
	KTEST_SKIP_UNLESS(t, dev != nullptr, "no PIIX4 power-management function");

	u8 __iomem *gt = static_cast<u8 __iomem *>(_pcictrl_gt64120);
	const u32 abort_bits = (1u << 18) | (1u << 19);
	u32 busnr = dev->bus->number, devfn = dev->devfn, where = PCI_VENDOR_ID;
	volatile u32 sink = 0;

	u32 bare = kbench_measure([&] {
		u32 b = busnr, d = devfn, w = where;
		asm volatile("" : "+r"(b), "+r"(d), "+r"(w)); /* known only at run time */
		__raw_writel(cpu_to_le32(~abort_bits), gt + 0xc18);
		__raw_writel(cpu_to_le32((1u << 31) | (b << 16) | (d << 8) | (w & ~3u)), gt + 0xcf8);
		u32 v = __raw_readl(gt + 0xcfc);
		if (le32_to_cpu(__raw_readl(gt + 0xc18)) & abort_bits)
			v = ~0u;
		sink = v;
	}, ITERS);
	u32 op = kbench_measure([&] {
		u32 v;
		pci_read_config_dword(dev, PCI_VENDOR_ID, &v);
		sink = v;
	}, ITERS);
	/* Where the difference goes: the board's operation alone, and the
	 * configuration lock taken and given back around nothing. */
	struct pci_bus *bus = dev->bus;
	u32 board_op = kbench_measure([&] {
		u32 v;
		bus->ops->read(bus, devfn, PCI_VENDOR_ID, 4, &v);
		sink = v;
	}, ITERS);
	u32 lock_pair = kbench_measure([&]() {
		unsigned long flags;
		local_irq_save(flags);
		if (do_raw_spin_trylock(&pci_lock))
			do_raw_spin_unlock(&pci_lock);
		local_irq_restore(flags);
	}, ITERS);

	u32 id = 0;
	pci_read_config_dword(dev, PCI_VENDOR_ID, &id);
	KEXPECT_EQ(t, id, 0x71138086u);
	pci_dev_put(dev);

	kbench_report(t, "bare GT-64120 configuration read cycle", bare, 0);
	kbench_report(t, "pci_read_config_dword", op, 0);
	kbench_report(t, "the board's read operation called alone", board_op, 0);
	kbench_report(t, "pci_lock's word taken and released, interrupts saved", lock_pair, 0);
	pr_info("# bench goal pci_read_config_dword: at most 1.50 times the limit\n");
	kbench_report_ratio("pci_read_config_dword", op, bare);
}

const ktest_case cases[] = {
	KTEST_CASE(config_read_against_the_bare_cycle),
	{},
};

} // namespace

KTEST_SUITE(pci_bench, KTEST_LATE, cases);
