/*
 * PCI Express link services (speeds, widths, bandwidth, link waits and
 * retraining), payload and read-request sizes, the PCI-X read byte count,
 * AtomicOp routing, DMA aliases and VGA routing. The board's functions are
 * conventional PCI: most of this answers for cards behind future bridges.
 */
#include <vorix/bitmap.h>
#include <vorix/bitops.h>
#include <vorix/errno.h>
#include <vorix/jiffies.h>
#include <vorix/kernel.h>
#include <vorix/slab.h>
#include <vorix/timer.h>

#include "pci.h"

namespace {

constexpr bool is_power_of_2(int n)
{
	return n > 0 && (n & (n - 1)) == 0;
}

unsigned int ilog2(unsigned int n)
{
	return __fls(n);
}

/* Usable Mb/s per lane of a link speed, after encoding. */
u32 pcie_speed_mbps(enum pci_bus_speed speed)
{
	switch (speed) {
	case PCIE_SPEED_2_5GT:
		return 2000;
	case PCIE_SPEED_5_0GT:
		return 4000;
	case PCIE_SPEED_8_0GT:
		return 7876;
	case PCIE_SPEED_16_0GT:
		return 15753;
	case PCIE_SPEED_32_0GT:
		return 31507;
	case PCIE_SPEED_64_0GT:
		return 64000;
	default:
		return 0;
	}
}

int (*arch_set_vga_state)(struct pci_dev *dev, bool decode, unsigned int command_bits, u32 flags);

} // namespace

extern "C" {
int pcie_bus_config = PCIE_BUS_DEFAULT;
}

u8 pcie_link_speed(unsigned int code)
{
	return code >= 1 && code <= 6 ? static_cast<u8>(PCIE_SPEED_2_5GT + code - 1) : PCI_SPEED_UNKNOWN;
}

extern "C" {

/* CALL SITE: the failed-link retrain of the link fix-ups, once they are
 * built; until then no retrain succeeds. */
__weak int pcie_failed_link_retrain(struct pci_dev *)
{
	return -ENOTTY;
}

enum pci_bus_speed pcie_get_speed_cap(struct pci_dev *dev)
{
	u32 lnkcap2 = 0, lnkcap = 0;
	pcie_capability_read_dword(dev, PCI_EXP_LNKCAP2, &lnkcap2);
	if (lnkcap2) {
		static const enum pci_bus_speed by_bit[] = {PCIE_SPEED_2_5GT, PCIE_SPEED_5_0GT, PCIE_SPEED_8_0GT,
							    PCIE_SPEED_16_0GT, PCIE_SPEED_32_0GT, PCIE_SPEED_64_0GT};
		for (int bit = 6; bit >= 1; bit--)
			if (lnkcap2 & (1u << bit))
				return by_bit[bit - 1];
		return PCI_SPEED_UNKNOWN;
	}
	pcie_capability_read_dword(dev, PCI_EXP_LNKCAP, &lnkcap);
	switch (lnkcap & PCI_EXP_LNKCAP_SLS) {
	case 2:
		return PCIE_SPEED_5_0GT;
	case 1:
		return PCIE_SPEED_2_5GT;
	default:
		return PCI_SPEED_UNKNOWN;
	}
}

unsigned int pcie_get_width_cap(struct pci_dev *dev)
{
	u32 lnkcap = 0;
	pcie_capability_read_dword(dev, PCI_EXP_LNKCAP, &lnkcap);
	return lnkcap ? (lnkcap & PCI_EXP_LNKCAP_MLW) >> 4 : PCIE_LNK_WIDTH_UNKNOWN;
}

u32 pcie_bandwidth_capable(struct pci_dev *dev, enum pci_bus_speed *speed, unsigned int *width)
{
	enum pci_bus_speed s = pcie_get_speed_cap(dev);
	unsigned int w = pcie_get_width_cap(dev);
	if (speed)
		*speed = s;
	if (width)
		*width = w;
	if (w == PCIE_LNK_WIDTH_UNKNOWN)
		return 0;
	return w * pcie_speed_mbps(s);
}

u32 pcie_bandwidth_available(struct pci_dev *dev, struct pci_dev **limiting_dev, enum pci_bus_speed *speed,
			     unsigned int *width)
{
	u32 bw = 0;
	if (speed)
		*speed = PCI_SPEED_UNKNOWN;
	if (width)
		*width = PCIE_LNK_WIDTH_UNKNOWN;
	while (dev) {
		u16 lnksta;
		pcie_capability_read_word(dev, PCI_EXP_LNKSTA, &lnksta);
		auto next_speed = static_cast<enum pci_bus_speed>(pcie_link_speed(lnksta & PCI_EXP_LNKSTA_CLS));
		unsigned int next_width = (lnksta & PCI_EXP_LNKSTA_NLW) >> 4;
		u32 next_bw = next_width * pcie_speed_mbps(next_speed);
		if (!bw || next_bw <= bw) {
			bw = next_bw;
			if (limiting_dev)
				*limiting_dev = dev;
			if (speed)
				*speed = next_speed;
			if (width)
				*width = next_width;
		}
		dev = pci_is_root_bus(dev->bus) ? nullptr : pci_upstream_bridge(dev);
	}
	return bw;
}

void __pcie_print_link_status(struct pci_dev *dev, bool verbose)
{
	enum pci_bus_speed speed, speed_cap;
	struct pci_dev *limiting_dev = nullptr;
	unsigned int width, width_cap;
	u32 bw_cap = pcie_bandwidth_capable(dev, &speed_cap, &width_cap);
	u32 bw_avail = pcie_bandwidth_available(dev, &limiting_dev, &speed, &width);

	if (bw_avail >= bw_cap && verbose)
		pci_info(dev, "%u.%03u Gb/s available PCIe bandwidth (%s x%d link)\n", bw_cap / 1000, bw_cap % 1000,
			 pci_speed_string(speed_cap), width_cap);
	else if (bw_avail < bw_cap)
		pci_info(dev,
			 "%u.%03u Gb/s available PCIe bandwidth, limited by %s x%d link at %s (capable of %u.%03u Gb/s with %s x%d link)\n",
			 bw_avail / 1000, bw_avail % 1000, pci_speed_string(speed), width,
			 limiting_dev ? pci_name(limiting_dev) : "<unknown>", bw_cap / 1000, bw_cap % 1000,
			 pci_speed_string(speed_cap), width_cap);
}

void pcie_print_link_status(struct pci_dev *dev)
{
	__pcie_print_link_status(dev, true);
}

int pcie_wait_for_link_status(struct pci_dev *dev, bool use_lt, bool active)
{
	u16 bit = use_lt ? PCI_EXP_LNKSTA_LT : PCI_EXP_LNKSTA_DLLLA;
	u16 want = active ? bit : 0;
	unsigned long end = jiffies + HZ;
	for (;;) {
		u16 sta;
		pcie_capability_read_word(dev, PCI_EXP_LNKSTA, &sta);
		if ((sta & bit) == want)
			return 0;
		if (time_after(jiffies, end))
			return -ETIMEDOUT;
		msleep(1);
	}
}

int pcie_retrain_link(struct pci_dev *dev, bool use_lt)
{
	/* A training already under way would use the old parameters. */
	int rc = pcie_wait_for_link_status(dev, true, false);
	if (rc)
		return rc;
	pcie_capability_clear_and_set_word_locked(dev, PCI_EXP_LNKCTL, 0, PCI_EXP_LNKCTL_RL);
	if (dev->clear_retrain_link)
		pcie_capability_clear_and_set_word_locked(dev, PCI_EXP_LNKCTL, PCI_EXP_LNKCTL_RL, 0);
	rc = pcie_wait_for_link_status(dev, use_lt, !use_lt);
	/* Later bandwidth changes by the hardware show from here on. */
	pcie_capability_write_word(dev, PCI_EXP_LNKSTA, PCI_EXP_LNKSTA_LBMS);
	return rc;
}

bool pcie_wait_for_link(struct pci_dev *dev, bool active)
{
	if (!dev->link_active_reporting) {
		msleep(1100);
		return true;
	}
	if (!active)
		return pcie_wait_for_link_status(dev, false, false) == 0;
	msleep(20);
	if (pcie_wait_for_link_status(dev, false, true) && pcie_failed_link_retrain(dev))
		return false;
	msleep(100);
	return true;
}

int pcie_get_mps(struct pci_dev *dev)
{
	u16 ctl = 0;
	pcie_capability_read_word(dev, PCI_EXP_DEVCTL, &ctl);
	return 128 << ((ctl & PCI_EXP_DEVCTL_PAYLOAD) >> 5);
}

int pcie_set_mps(struct pci_dev *dev, int mps)
{
	if (mps < 128 || mps > 4096 || !is_power_of_2(mps))
		return -EINVAL;
	unsigned int v = ilog2(mps) - 7;
	if (v > dev->pcie_mpss)
		return -EINVAL;
	return pcibios_err_to_errno(
		pcie_capability_clear_and_set_word_unlocked(dev, PCI_EXP_DEVCTL, PCI_EXP_DEVCTL_PAYLOAD, v << 5));
}

int pcie_get_readrq(struct pci_dev *dev)
{
	u16 ctl = 0;
	pcie_capability_read_word(dev, PCI_EXP_DEVCTL, &ctl);
	return 128 << ((ctl & PCI_EXP_DEVCTL_READRQ) >> 12);
}

int pcie_set_readrq(struct pci_dev *dev, int rq)
{
	if (rq < 128 || rq > 4096 || !is_power_of_2(rq))
		return -EINVAL;
	/* With the performance setting a read request never exceeds the
	 * payload size, so no completion is split. */
	if (pcie_bus_config == PCIE_BUS_PERFORMANCE) {
		int mps = pcie_get_mps(dev);
		if (mps < rq)
			rq = mps;
	}
	struct pci_host_bridge *bridge = pci_find_host_bridge(dev->bus);
	if (bridge && bridge->no_inc_mrrs) {
		int max_mrrs = pcie_get_readrq(dev);
		if (rq > max_mrrs) {
			pci_info(dev, "can't set Max_Read_Request_Size to %d; max is %d\n", rq, max_mrrs);
			return -EINVAL;
		}
	}
	unsigned int v = ilog2(rq) - 7;
	return pcibios_err_to_errno(
		pcie_capability_clear_and_set_word_unlocked(dev, PCI_EXP_DEVCTL, PCI_EXP_DEVCTL_READRQ, v << 12));
}

int pcix_get_max_mmrbc(struct pci_dev *dev)
{
	int cap = pci_find_capability(dev, PCI_CAP_ID_PCIX);
	if (!cap)
		return -EINVAL;
	u32 stat;
	if (pci_read_config_dword(dev, cap + PCI_X_STATUS, &stat))
		return -EINVAL;
	return 512 << ((stat & PCI_X_STATUS_MAX_READ) >> 21);
}

int pcix_get_mmrbc(struct pci_dev *dev)
{
	int cap = pci_find_capability(dev, PCI_CAP_ID_PCIX);
	if (!cap)
		return -EINVAL;
	u16 cmd;
	if (pci_read_config_word(dev, cap + PCI_X_CMD, &cmd))
		return -EINVAL;
	return 512 << ((cmd & PCI_X_CMD_MAX_READ) >> 2);
}

int pcix_set_mmrbc(struct pci_dev *dev, int mmrbc)
{
	if (mmrbc < 512 || mmrbc > 4096 || !is_power_of_2(mmrbc))
		return -EINVAL;
	unsigned int v = ilog2(mmrbc) - 9;
	int cap = pci_find_capability(dev, PCI_CAP_ID_PCIX);
	if (!cap)
		return -EINVAL;
	u32 stat;
	if (pci_read_config_dword(dev, cap + PCI_X_STATUS, &stat))
		return -EINVAL;
	if (v > (stat & PCI_X_STATUS_MAX_READ) >> 21)
		return -E2BIG;
	u16 cmd;
	if (pci_read_config_word(dev, cap + PCI_X_CMD, &cmd))
		return -EINVAL;
	unsigned int o = (cmd & PCI_X_CMD_MAX_READ) >> 2;
	if (o == v)
		return 0;
	if (v > o && (dev->bus->bus_flags & PCI_BUS_FLAGS_NO_MMRBC))
		return -EIO;
	cmd = (cmd & ~PCI_X_CMD_MAX_READ) | (v << 2);
	if (pci_write_config_word(dev, cap + PCI_X_CMD, cmd))
		return -EIO;
	return 0;
}

int pci_enable_atomic_ops_to_root(struct pci_dev *dev, u32 cap_mask)
{
	if (dev->is_virtfn || !pci_is_pcie(dev))
		return -EINVAL;
	switch (pci_pcie_type(dev)) {
	case PCI_EXP_TYPE_ENDPOINT:
	case PCI_EXP_TYPE_LEG_END:
	case PCI_EXP_TYPE_RC_END:
		break;
	default:
		return -EINVAL;
	}

	struct pci_dev *root = nullptr;
	for (struct pci_bus *bus = dev->bus; bus && bus->self; bus = bus->parent) {
		struct pci_dev *bridge = bus->self;
		u32 cap;
		pcie_capability_read_dword(bridge, PCI_EXP_DEVCAP2, &cap);
		int type = pci_pcie_type(bridge);
		if (type == PCI_EXP_TYPE_ROOT_PORT) {
			root = bridge;
			if ((cap & cap_mask) != cap_mask)
				return -EINVAL;
			break;
		}
		if (type == PCI_EXP_TYPE_UPSTREAM || type == PCI_EXP_TYPE_DOWNSTREAM) {
			if (!(cap & PCI_EXP_DEVCAP2_ATOMIC_ROUTE))
				return -EINVAL;
			if (type == PCI_EXP_TYPE_UPSTREAM) {
				u16 ctl2;
				pcie_capability_read_word(bridge, PCI_EXP_DEVCTL2, &ctl2);
				if (ctl2 & PCI_EXP_DEVCTL2_ATOMIC_EGRESS_BLOCK)
					return -EINVAL;
			}
		}
	}
	if (!root) {
		/* An integrated endpoint: only what firmware enabled. */
		u16 ctl2;
		pcie_capability_read_word(dev, PCI_EXP_DEVCTL2, &ctl2);
		return (ctl2 & PCI_EXP_DEVCTL2_ATOMIC_REQ) ? 0 : -EINVAL;
	}
	pcie_capability_clear_and_set_word_unlocked(dev, PCI_EXP_DEVCTL2, 0, PCI_EXP_DEVCTL2_ATOMIC_REQ);
	return 0;
}

void pci_add_dma_alias(struct pci_dev *dev, u8 devfn_from, unsigned int nr_devfns)
{
	nr_devfns = min(nr_devfns, 256u - devfn_from);
	unsigned int devfn_to = devfn_from + nr_devfns - 1;
	if (!dev->dma_alias_mask)
		dev->dma_alias_mask = bitmap_zalloc(256, GFP_KERNEL);
	if (!dev->dma_alias_mask) {
		pci_warn(dev, "Unable to allocate DMA alias mask\n");
		return;
	}
	bitmap_set(dev->dma_alias_mask, devfn_from, nr_devfns);
	if (nr_devfns == 1)
		pci_info(dev, "Enabling fixed DMA alias to %02x.%d\n", PCI_SLOT(devfn_from), PCI_FUNC(devfn_from));
	else if (nr_devfns > 1)
		pci_info(dev, "Enabling fixed DMA alias for devfn range from %02x.%d to %02x.%d\n",
			 PCI_SLOT(devfn_from), PCI_FUNC(devfn_from), PCI_SLOT(devfn_to), PCI_FUNC(devfn_to));
}

struct pci_dev *pci_real_dma_dev(struct pci_dev *dev)
{
	return dev;
}

bool pci_devs_are_dma_aliases(struct pci_dev *dev1, struct pci_dev *dev2)
{
	return (dev1->dma_alias_mask && test_bit(dev2->devfn, dev1->dma_alias_mask)) ||
	       (dev2->dma_alias_mask && test_bit(dev1->devfn, dev2->dma_alias_mask)) ||
	       pci_real_dma_dev(dev1) == dev2 || pci_real_dma_dev(dev2) == dev1;
}

void pci_register_set_vga_state(int (*func)(struct pci_dev *, bool, unsigned int, u32))
{
	arch_set_vga_state = func;
}

int pci_set_vga_state(struct pci_dev *dev, bool decode, unsigned int command_bits, u32 flags)
{
	WARN_ON((flags & PCI_VGA_STATE_CHANGE_DECODES) &&
		(command_bits & ~(PCI_COMMAND_IO | PCI_COMMAND_MEMORY)));
	if (arch_set_vga_state) {
		int rc = arch_set_vga_state(dev, decode, command_bits, flags);
		if (rc)
			return rc;
	}
	if (flags & PCI_VGA_STATE_CHANGE_DECODES) {
		u16 cmd;
		pci_read_config_word(dev, PCI_COMMAND, &cmd);
		if (decode)
			cmd |= command_bits;
		else
			cmd &= ~command_bits;
		pci_write_config_word(dev, PCI_COMMAND, cmd);
	}
	if (!(flags & PCI_VGA_STATE_CHANGE_BRIDGE))
		return 0;
	for (struct pci_bus *bus = dev->bus; bus; bus = bus->parent) {
		struct pci_dev *bridge = bus->self;
		if (!bridge)
			continue;
		u16 ctl;
		pci_read_config_word(bridge, PCI_BRIDGE_CONTROL, &ctl);
		if (decode)
			ctl |= PCI_BRIDGE_CTL_VGA;
		else
			ctl &= ~PCI_BRIDGE_CTL_VGA;
		pci_write_config_word(bridge, PCI_BRIDGE_CONTROL, ctl);
	}
	return 0;
}

unsigned char pci_bus_max_busnr(struct pci_bus *bus)
{
	unsigned char max = static_cast<unsigned char>(bus->busn_res.end);
	struct pci_bus *child;
	list_for_each_entry(child, &bus->children, node) {
		unsigned char n = pci_bus_max_busnr(child);
		if (n > max)
			max = n;
	}
	return max;
}

void pci_ignore_hotplug(struct pci_dev *dev)
{
	struct pci_dev *bridge = dev->bus->self;
	dev->ignore_hotplug = 1;
	if (bridge)
		bridge->ignore_hotplug = 1;
}

bool pci_device_is_present(struct pci_dev *pdev)
{
	if (pci_dev_is_disconnected(pdev))
		return false;
	u32 v;
	return pci_bus_read_dev_vendor_id(pdev->bus, pdev->devfn, &v, 0);
}

bool pci_ext_cfg_avail(void)
{
	return true;
}

} // extern "C"
