/*
 * Configuration-space access: sizes and alignment, the global
 * configuration lock, the all-ones answer of a failed or disconnected
 * function, and the block on user access while a function is reset.
 */
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/sched.h>
#include <vorix/wait.h>

#include "pci.h"

extern "C" {
/* Serialises every configuration cycle and block_cfg_access. */
DEFINE_RAW_SPINLOCK(pci_lock);
}

namespace {

DECLARE_WAIT_QUEUE_HEAD(pci_cfg_wait);

constexpr bool misaligned(int where, int size)
{
	return where & (size - 1);
}

constexpr u32 all_ones(int size)
{
	return size == 4 ? 0xffffffffu : (1u << (8 * size)) - 1;
}

/*
 * One configuration cycle of sizeof(T) bytes under the configuration lock.
 * Interrupts are off while the lock is held, so the task can be neither
 * preempted nor moved: the lock word alone is taken, without the
 * preemption count the lock's general forms raise. A lock held elsewhere
 * is waited for in a function of its own, which the caller's state is
 * handed to whole: on the common path nothing has to survive a call but
 * the board's operation.
 *
 * A misaligned register leaves *val untouched; a failed cycle gives all
 * ones.
 */
template <typename T>
__always_inline int read_cycle(struct pci_bus *bus, unsigned int devfn, int where, T *val)
{
	u32 data = 0;
	int res = bus->ops->read(bus, devfn, where, sizeof(T), &data);
	*val = static_cast<T>(res ? all_ones(sizeof(T)) : data);
	return res;
}

template <typename T>
noinline int bus_read_contended(struct pci_bus *bus, unsigned int devfn, int where, T *val,
				unsigned long flags)
{
	do_raw_spin_lock(&pci_lock);
	int res = read_cycle(bus, devfn, where, val);
	do_raw_spin_unlock(&pci_lock);
	local_irq_restore(flags);
	return res;
}

template <typename T>
noinline int bus_write_contended(struct pci_bus *bus, unsigned int devfn, int where, T value,
				 unsigned long flags)
{
	do_raw_spin_lock(&pci_lock);
	int res = bus->ops->write(bus, devfn, where, sizeof(T), value);
	do_raw_spin_unlock(&pci_lock);
	local_irq_restore(flags);
	return res;
}

/* Always expanded in the caller: the size folds to a constant, and a read,
 * on the path of every driver and of the scan, costs one call frame and
 * the board's operation. */
template <typename T>
__always_inline int bus_read(struct pci_bus *bus, unsigned int devfn, int where, T *val)
{
	if (misaligned(where, sizeof(T)))
		return PCIBIOS_BAD_REGISTER_NUMBER;
	unsigned long flags;
	local_irq_save(flags);
	if (unlikely(!do_raw_spin_trylock(&pci_lock)))
		return bus_read_contended(bus, devfn, where, val, flags);
	int res = read_cycle(bus, devfn, where, val);
	do_raw_spin_unlock(&pci_lock);
	local_irq_restore(flags);
	return res;
}

template <typename T>
__always_inline int bus_write(struct pci_bus *bus, unsigned int devfn, int where, T value)
{
	if (misaligned(where, sizeof(T)))
		return PCIBIOS_BAD_REGISTER_NUMBER;
	unsigned long flags;
	local_irq_save(flags);
	if (unlikely(!do_raw_spin_trylock(&pci_lock)))
		return bus_write_contended(bus, devfn, where, value, flags);
	int res = bus->ops->write(bus, devfn, where, sizeof(T), value);
	do_raw_spin_unlock(&pci_lock);
	local_irq_restore(flags);
	return res;
}

} // namespace

extern "C" int pci_bus_read_config_byte(struct pci_bus *bus, unsigned int devfn, int where, u8 *val)
{
	return bus_read(bus, devfn, where, val);
}

extern "C" int pci_bus_read_config_word(struct pci_bus *bus, unsigned int devfn, int where, u16 *val)
{
	return bus_read(bus, devfn, where, val);
}

extern "C" int pci_bus_read_config_dword(struct pci_bus *bus, unsigned int devfn, int where, u32 *val)
{
	return bus_read(bus, devfn, where, val);
}

extern "C" int pci_bus_write_config_byte(struct pci_bus *bus, unsigned int devfn, int where, u8 val)
{
	return bus_write(bus, devfn, where, val);
}

extern "C" int pci_bus_write_config_word(struct pci_bus *bus, unsigned int devfn, int where, u16 val)
{
	return bus_write(bus, devfn, where, val);
}

extern "C" int pci_bus_write_config_dword(struct pci_bus *bus, unsigned int devfn, int where, u32 val)
{
	return bus_write(bus, devfn, where, val);
}

extern "C" struct pci_ops *pci_bus_set_ops(struct pci_bus *bus, struct pci_ops *ops)
{
	unsigned long flags;
	raw_spin_lock_irqsave(&pci_lock, flags);
	struct pci_ops *old = bus->ops;
	bus->ops = ops;
	raw_spin_unlock_irqrestore(&pci_lock, flags);
	return old;
}

/* ---- Function level ----------------------------------------------------- */

#define PCI_DEV_READ(size, type, width)                                                          \
	extern "C" int pci_read_config_##size(const struct pci_dev *dev, int where, type *val)  \
	{                                                                                       \
		if (pci_dev_is_disconnected(dev)) {                                             \
			*val = static_cast<type>(all_ones(width));                              \
			return PCIBIOS_DEVICE_NOT_FOUND;                                        \
		}                                                                               \
		return bus_read(dev->bus, dev->devfn, where, val);                              \
	}                                                                                       \
	extern "C" int pci_write_config_##size(const struct pci_dev *dev, int where, type val)  \
	{                                                                                       \
		if (pci_dev_is_disconnected(dev))                                               \
			return PCIBIOS_DEVICE_NOT_FOUND;                                        \
		return bus_write(dev->bus, dev->devfn, where, val);                             \
	}

PCI_DEV_READ(byte, u8, 1)
PCI_DEV_READ(word, u16, 2)
PCI_DEV_READ(dword, u32, 4)

/* ---- User level ---------------------------------------------------------- */

extern "C" int pcibios_err_to_errno(int err)
{
	if (err <= PCIBIOS_SUCCESSFUL)
		return err;
	switch (err) {
	case PCIBIOS_FUNC_NOT_SUPPORTED:
		return -ENOENT;
	case PCIBIOS_BAD_VENDOR_ID:
		return -ENOTTY;
	case PCIBIOS_DEVICE_NOT_FOUND:
		return -ENODEV;
	case PCIBIOS_BAD_REGISTER_NUMBER:
		return -EFAULT;
	case PCIBIOS_SET_FAILED:
		return -EIO;
	case PCIBIOS_BUFFER_TOO_SMALL:
		return -ENOSPC;
	}
	return -ERANGE;
}

/* Entered and left with pci_lock held, interrupts off. */
void pci_wait_cfg(struct pci_dev *dev) REQUIRES(pci_lock)
{
	do {
		raw_spin_unlock_irq(&pci_lock);
		wait_event(pci_cfg_wait, !dev->block_cfg_access);
		raw_spin_lock_irq(&pci_lock);
	} while (dev->block_cfg_access);
}

namespace {

int user_read(struct pci_dev *dev, int where, int size, u32 *out)
{
	if (size > 1 && misaligned(where, size))
		return -EINVAL;
	u32 data = all_ones(size);
	raw_spin_lock_irq(&pci_lock);
	if (unlikely(dev->block_cfg_access))
		pci_wait_cfg(dev);
	int ret = dev->bus->ops->read(dev->bus, dev->devfn, where, size, &data);
	raw_spin_unlock_irq(&pci_lock);
	*out = ret ? all_ones(size) : data & all_ones(size);
	return pcibios_err_to_errno(ret);
}

int user_write(struct pci_dev *dev, int where, int size, u32 val)
{
	if (size > 1 && misaligned(where, size))
		return -EINVAL;
	raw_spin_lock_irq(&pci_lock);
	if (unlikely(dev->block_cfg_access))
		pci_wait_cfg(dev);
	int ret = dev->bus->ops->write(dev->bus, dev->devfn, where, size, val);
	raw_spin_unlock_irq(&pci_lock);
	return pcibios_err_to_errno(ret);
}

} // namespace

#define PCI_USER_ACCESS(size, type, width)                                                          \
	extern "C" int pci_user_read_config_##size(struct pci_dev *dev, int where, type *val)      \
	{                                                                                          \
		if ((width) > 1 && misaligned(where, width))                                       \
			return -EINVAL;                                                            \
		u32 v;                                                                             \
		int ret = user_read(dev, where, width, &v);                                        \
		*val = static_cast<type>(v);                                                       \
		return ret;                                                                        \
	}                                                                                          \
	extern "C" int pci_user_write_config_##size(struct pci_dev *dev, int where, type val)      \
	{                                                                                          \
		return user_write(dev, where, width, val);                                         \
	}

PCI_USER_ACCESS(byte, u8, 1)
PCI_USER_ACCESS(word, u16, 2)
PCI_USER_ACCESS(dword, u32, 4)

extern "C" void pci_cfg_access_lock(struct pci_dev *dev)
{
	might_sleep();
	raw_spin_lock_irq(&pci_lock);
	if (dev->block_cfg_access)
		pci_wait_cfg(dev);
	dev->block_cfg_access = 1;
	raw_spin_unlock_irq(&pci_lock);
}

extern "C" bool pci_cfg_access_trylock(struct pci_dev *dev)
{
	unsigned long flags;
	bool locked = true;
	raw_spin_lock_irqsave(&pci_lock, flags);
	if (dev->block_cfg_access)
		locked = false;
	else
		dev->block_cfg_access = 1;
	raw_spin_unlock_irqrestore(&pci_lock, flags);
	return locked;
}

extern "C" void pci_cfg_access_unlock(struct pci_dev *dev)
{
	unsigned long flags;
	raw_spin_lock_irqsave(&pci_lock, flags);
	WARN_ON(!dev->block_cfg_access);
	dev->block_cfg_access = 0;
	raw_spin_unlock_irqrestore(&pci_lock, flags);
	wake_up_all(&pci_cfg_wait);
}

/* ---- Memory-mapped configuration windows ---------------------------------- */

extern "C" int pci_generic_config_read(struct pci_bus *bus, unsigned int devfn, int where, int size,
				       u32 *val)
{
	void __iomem *addr = bus->ops->map_bus(bus, devfn, where);
	if (!addr)
		return PCIBIOS_DEVICE_NOT_FOUND;
	if (size == 1)
		*val = readb(addr);
	else if (size == 2)
		*val = readw(addr);
	else
		*val = readl(addr);
	return PCIBIOS_SUCCESSFUL;
}

extern "C" int pci_generic_config_write(struct pci_bus *bus, unsigned int devfn, int where, int size,
					u32 val)
{
	void __iomem *addr = bus->ops->map_bus(bus, devfn, where);
	if (!addr)
		return PCIBIOS_DEVICE_NOT_FOUND;
	if (size == 1)
		writeb(static_cast<u8>(val), addr);
	else if (size == 2)
		writew(static_cast<u16>(val), addr);
	else
		writel(val, addr);
	return PCIBIOS_SUCCESSFUL;
}

extern "C" int pci_generic_config_read32(struct pci_bus *bus, unsigned int devfn, int where, int size,
					 u32 *val)
{
	void __iomem *addr = bus->ops->map_bus(bus, devfn, where & ~0x3);
	if (!addr)
		return PCIBIOS_DEVICE_NOT_FOUND;
	*val = readl(addr);
	if (size <= 2)
		*val = (*val >> (8 * (where & 3))) & ((1u << (size * 8)) - 1);
	return PCIBIOS_SUCCESSFUL;
}

extern "C" int pci_generic_config_write32(struct pci_bus *bus, unsigned int devfn, int where, int size,
					  u32 val)
{
	void __iomem *addr = bus->ops->map_bus(bus, devfn, where & ~0x3);
	if (!addr)
		return PCIBIOS_DEVICE_NOT_FOUND;
	if (size == 4) {
		writel(val, addr);
		return PCIBIOS_SUCCESSFUL;
	}
	/* A read-modify-write of the whole register may clear write-one-to-
	 * clear bits next to the ones written: say so, once per bus. */
	if (!bus->unsafe_warn) {
		pci_bus_warn(bus, "%d-byte config write to %04x:%02x:%02x.%d offset %#x may corrupt adjacent RW1C bits\n",
			     size, pci_domain_nr(bus), bus->number, PCI_SLOT(devfn), PCI_FUNC(devfn), where);
		bus->unsafe_warn = 1;
	}
	u32 mask = ~(((1u << (size * 8)) - 1) << ((where & 0x3) * 8));
	u32 tmp = readl(addr) & mask;
	tmp |= val << ((where & 0x3) * 8);
	writel(tmp, addr);
	return PCIBIOS_SUCCESSFUL;
}

/* ---- PCI Express capability ----------------------------------------------- */

namespace {

int pcie_cap_version(const struct pci_dev *dev)
{
	return dev->pcie_flags_reg & PCI_EXP_FLAGS_VERS;
}

bool pcie_cap_has_lnkctl(const struct pci_dev *dev)
{
	int type = pci_pcie_type(dev);
	return type == PCI_EXP_TYPE_ENDPOINT || type == PCI_EXP_TYPE_LEG_END ||
	       type == PCI_EXP_TYPE_ROOT_PORT || type == PCI_EXP_TYPE_UPSTREAM ||
	       type == PCI_EXP_TYPE_DOWNSTREAM || type == PCI_EXP_TYPE_PCI_BRIDGE ||
	       type == PCI_EXP_TYPE_PCIE_BRIDGE;
}

bool pcie_cap_has_lnkctl2(const struct pci_dev *dev)
{
	return pcie_cap_has_lnkctl(dev) && pcie_cap_version(dev) > 1;
}

bool pcie_downstream_port(const struct pci_dev *dev)
{
	int type = pci_pcie_type(dev);
	return type == PCI_EXP_TYPE_ROOT_PORT || type == PCI_EXP_TYPE_DOWNSTREAM ||
	       type == PCI_EXP_TYPE_PCIE_BRIDGE;
}

bool pcie_cap_has_sltctl(const struct pci_dev *dev)
{
	return pcie_downstream_port(dev) && (dev->pcie_flags_reg & PCI_EXP_FLAGS_SLOT);
}

bool pcie_cap_has_rtctl(const struct pci_dev *dev)
{
	int type = pci_pcie_type(dev);
	return type == PCI_EXP_TYPE_ROOT_PORT || type == PCI_EXP_TYPE_RC_EC;
}

} // namespace

extern "C" bool pcie_capability_reg_implemented(struct pci_dev *dev, int pos)
{
	if (!pci_is_pcie(dev))
		return false;
	switch (pos) {
	case PCI_EXP_FLAGS:
	case PCI_EXP_DEVCAP:
	case PCI_EXP_DEVCTL:
	case PCI_EXP_DEVSTA:
		return true;
	case PCI_EXP_LNKCAP:
	case PCI_EXP_LNKCTL:
	case PCI_EXP_LNKSTA:
		return pcie_cap_has_lnkctl(dev);
	case PCI_EXP_SLTCAP:
	case PCI_EXP_SLTCTL:
	case PCI_EXP_SLTSTA:
		return pcie_cap_has_sltctl(dev);
	case PCI_EXP_RTCTL:
	case PCI_EXP_RTCAP:
	case PCI_EXP_RTSTA:
		return pcie_cap_has_rtctl(dev);
	case PCI_EXP_DEVCAP2:
	case PCI_EXP_DEVCTL2:
		return pcie_cap_version(dev) > 1;
	case PCI_EXP_LNKCAP2:
	case PCI_EXP_LNKCTL2:
	case PCI_EXP_LNKSTA2:
		return pcie_cap_has_lnkctl2(dev);
	default:
		return false;
	}
}

extern "C" int pcie_capability_read_word(struct pci_dev *dev, int pos, u16 *val)
{
	*val = 0;
	if (pos & 1)
		return PCIBIOS_BAD_REGISTER_NUMBER;
	if (pcie_capability_reg_implemented(dev, pos)) {
		int ret = pci_read_config_word(dev, dev->pcie_cap + pos, val);
		if (ret)
			*val = 0;
		return ret;
	}
	/* A downstream port without a slot reports presence, so callers see
	 * a device behind it. */
	if (pci_is_pcie(dev) && pcie_downstream_port(dev) && pos == PCI_EXP_SLTSTA)
		*val = PCI_EXP_SLTSTA_PDS;
	return 0;
}

extern "C" int pcie_capability_read_dword(struct pci_dev *dev, int pos, u32 *val)
{
	*val = 0;
	if (pos & 3)
		return PCIBIOS_BAD_REGISTER_NUMBER;
	if (pcie_capability_reg_implemented(dev, pos)) {
		int ret = pci_read_config_dword(dev, dev->pcie_cap + pos, val);
		if (ret)
			*val = 0;
		return ret;
	}
	if (pci_is_pcie(dev) && pcie_downstream_port(dev) && pos == PCI_EXP_SLTSTA)
		*val = PCI_EXP_SLTSTA_PDS;
	return 0;
}

extern "C" int pcie_capability_write_word(struct pci_dev *dev, int pos, u16 val)
{
	if (pos & 1)
		return PCIBIOS_BAD_REGISTER_NUMBER;
	if (!pcie_capability_reg_implemented(dev, pos))
		return 0;
	return pci_write_config_word(dev, dev->pcie_cap + pos, val);
}

extern "C" int pcie_capability_write_dword(struct pci_dev *dev, int pos, u32 val)
{
	if (pos & 3)
		return PCIBIOS_BAD_REGISTER_NUMBER;
	if (!pcie_capability_reg_implemented(dev, pos))
		return 0;
	return pci_write_config_dword(dev, dev->pcie_cap + pos, val);
}

extern "C" int pcie_capability_clear_and_set_word_unlocked(struct pci_dev *dev, int pos, u16 clear,
							   u16 set)
{
	u16 val;
	int ret = pcie_capability_read_word(dev, pos, &val);
	if (ret)
		return ret;
	return pcie_capability_write_word(dev, pos, static_cast<u16>((val & ~clear) | set));
}

extern "C" int pcie_capability_clear_and_set_word_locked(struct pci_dev *dev, int pos, u16 clear,
							 u16 set)
{
	unsigned long flags;
	spin_lock_irqsave(&dev->pcie_cap_lock, flags);
	int ret = pcie_capability_clear_and_set_word_unlocked(dev, pos, clear, set);
	spin_unlock_irqrestore(&dev->pcie_cap_lock, flags);
	return ret;
}

extern "C" int pcie_capability_clear_and_set_dword(struct pci_dev *dev, int pos, u32 clear, u32 set)
{
	u32 val;
	int ret = pcie_capability_read_dword(dev, pos, &val);
	if (ret)
		return ret;
	return pcie_capability_write_dword(dev, pos, (val & ~clear) | set);
}
