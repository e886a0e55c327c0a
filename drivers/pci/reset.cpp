/*
 * Resetting a function or everything below a bridge, and waiting for
 * devices to answer again afterwards.
 */
#include <vorix/jiffies.h>
#include <vorix/kernel.h>
#include <vorix/mutex.h>
#include <vorix/rwsem.h>
#include <vorix/sched.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/sysfs.h>
#include <vorix/timer.h>
#include <vorix/errno.h>

#include "pci.h"

namespace {

constexpr int PCI_RESET_WAIT_REPORT = 1000; /* ms after which waiting is reported */

} // namespace

extern "C" {

int pci_dev_wait(struct pci_dev *dev, const char *reset_type, int timeout)
{
	struct pci_dev *bridge = pci_upstream_bridge(dev);
	bool retrain = pci_is_pcie(dev) && bridge;
	int delay = 1;

	for (;;) {
		if (pci_dev_is_disconnected(dev))
			return -ENOTTY;
		u32 id;
		pci_read_config_dword(dev, PCI_COMMAND, &id);
		if (id != PCI_ERROR_RESPONSE) {
			if (delay > PCI_RESET_WAIT_REPORT)
				pci_info(dev, "ready %dms after %s\n", delay - 1, reset_type);
			return 0;
		}
		if (delay > timeout) {
			pci_warn(dev, "not ready %dms after %s; giving up\n", delay - 1, reset_type);
			return -ENOTTY;
		}
		if (delay > PCI_RESET_WAIT_REPORT) {
			if (retrain) {
				retrain = false;
				if (pcie_failed_link_retrain(bridge) == 0) {
					delay = 1;
					continue;
				}
			}
			pci_info(dev, "not ready %dms after %s; waiting\n", delay - 1, reset_type);
		}
		msleep(delay);
		delay *= 2;
	}
}

int pci_wait_for_pending(struct pci_dev *dev, int pos, u16 mask)
{
	/* Reads at 0, 100, 300 and 700 ms. */
	for (int i = 0; i < 4; i++) {
		if (i)
			msleep((1 << (i - 1)) * 100);
		u16 status;
		pci_read_config_word(dev, pos, &status);
		if (!(status & mask))
			return 1;
	}
	return 0;
}

} // extern "C"

namespace {

/* ---- Locks ----------------------------------------------------------------- */

void pci_dev_lock_(struct pci_dev *dev) ACQUIRE(&dev->dev.mutex)
{
	device_lock(&dev->dev);
	pci_cfg_access_lock(dev);
}

bool pci_dev_trylock_(struct pci_dev *dev) TRY_ACQUIRE(true, &dev->dev.mutex)
{
	if (!device_trylock(&dev->dev))
		return false;
	if (pci_cfg_access_trylock(dev))
		return true;
	device_unlock(&dev->dev);
	return false;
}

void pci_dev_unlock_(struct pci_dev *dev) RELEASE(&dev->dev.mutex)
{
	pci_cfg_access_unlock(dev);
	device_unlock(&dev->dev);
}

/* Top-down in list order, each subordinate bus before the next device;
 * bottom-up to unlock. One lock per device of the subtree is a set known
 * only at run time, which the analysis cannot name: these three are not
 * checked, their callers take and drop the whole set through them. */
void pci_bus_unlock(struct pci_bus *bus);

void pci_bus_lock(struct pci_bus *bus) NO_THREAD_SAFETY_ANALYSIS /* a lock per device of the subtree */
{
	pci_dev_lock_(bus->self);
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		if (dev->subordinate)
			pci_bus_lock(dev->subordinate);
		else
			pci_dev_lock_(dev);
	}
}

void pci_bus_unlock(struct pci_bus *bus) NO_THREAD_SAFETY_ANALYSIS /* a lock per device of the subtree */
{
	struct pci_dev *dev;
	list_for_each_entry_reverse(dev, &bus->devices, bus_list) {
		if (dev->subordinate)
			pci_bus_unlock(dev->subordinate);
		else
			pci_dev_unlock_(dev);
	}
	pci_dev_unlock_(bus->self);
}

bool pci_bus_trylock(struct pci_bus *bus) NO_THREAD_SAFETY_ANALYSIS /* a lock per device of the subtree */
{
	if (!pci_dev_trylock_(bus->self))
		return false;
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		bool ok = dev->subordinate ? pci_bus_trylock(dev->subordinate) : pci_dev_trylock_(dev);
		if (ok)
			continue;
		/* Undo what was taken, in reverse. */
		list_for_each_entry_continue_reverse(dev, &bus->devices, bus_list) {
			if (dev->subordinate)
				pci_bus_unlock(dev->subordinate);
			else
				pci_dev_unlock_(dev);
		}
		pci_dev_unlock_(bus->self);
		return false;
	}
	return true;
}

/* ---- Save and restore around a reset ---------------------------------- */

void pci_dev_save_and_disable(struct pci_dev *dev)
{
	const struct pci_error_handlers *err = dev->driver ? dev->driver->err_handler : nullptr;
	if (err && err->reset_prepare)
		err->reset_prepare(dev);
	/* A function in D3hot would lose what is saved; wake it first. */
	pci_set_power_state(dev, PCI_D0);
	(void)pci_save_state(dev); /* a failed capability save keeps the header */
	/* Nothing decodes and no interrupt is raised until the restore. */
	pci_write_config_word(dev, PCI_COMMAND, PCI_COMMAND_INTX_DISABLE);
}

void pci_dev_restore(struct pci_dev *dev)
{
	pci_restore_state(dev);
	const struct pci_error_handlers *err = dev->driver ? dev->driver->err_handler : nullptr;
	if (err && err->reset_done)
		err->reset_done(dev);
}

void pci_bus_save_and_disable_locked(struct pci_bus *bus)
{
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		pci_dev_save_and_disable(dev);
		if (dev->subordinate)
			pci_bus_save_and_disable_locked(dev->subordinate);
	}
}

void pci_bus_restore_locked(struct pci_bus *bus)
{
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		pci_dev_restore(dev);
		if (dev->subordinate) {
			pci_bridge_wait_for_secondary_bus(dev, "bus reset");
			pci_bus_restore_locked(dev->subordinate);
		}
	}
}

bool pci_bus_resettable(struct pci_bus *bus)
{
	if (bus->self && (bus->self->dev_flags & PCI_DEV_FLAGS_NO_BUS_RESET))
		return false;
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		if ((dev->dev_flags & PCI_DEV_FLAGS_NO_BUS_RESET) ||
		    (dev->subordinate && !pci_bus_resettable(dev->subordinate)))
			return false;
	}
	return true;
}

/* ---- Methods ----------------------------------------------------------- */

int pci_dev_acpi_reset(struct pci_dev *, bool)
{
	return -ENOTTY; /* no platform firmware */
}

int pcie_reset_flr(struct pci_dev *dev, bool probe)
{
	if (dev->dev_flags & PCI_DEV_FLAGS_NO_FLR_RESET)
		return -ENOTTY;
	if (!(dev->devcap & PCI_EXP_DEVCAP_FLR))
		return -ENOTTY;
	if (probe)
		return 0;
	return pcie_flr(dev);
}

int pci_af_flr(struct pci_dev *dev, bool probe)
{
	int pos = pci_find_capability(dev, PCI_CAP_ID_AF);
	if (!pos || (dev->dev_flags & PCI_DEV_FLAGS_NO_FLR_RESET))
		return -ENOTTY;
	u8 cap;
	pci_read_config_byte(dev, pos + PCI_AF_CAP, &cap);
	if (!(cap & PCI_AF_CAP_TP) || !(cap & PCI_AF_CAP_FLR))
		return -ENOTTY;
	if (probe)
		return 0;

	/* The status byte follows the control byte: bit 8 of their word. */
	if (!pci_wait_for_pending(dev, pos + PCI_AF_CTRL, PCI_AF_STATUS_TP << 8))
		pci_err(dev, "timed out waiting for pending transaction; performing AF function level reset anyway\n");
	pci_write_config_byte(dev, pos + PCI_AF_CTRL, PCI_AF_CTRL_FLR);
	if (dev->imm_ready)
		return 0;
	msleep(100);
	return pci_dev_wait(dev, "AF_FLR", PCI_RESET_WAIT);
}

int pci_pm_reset(struct pci_dev *dev, bool probe)
{
	if (!dev->pm_cap || (dev->dev_flags & PCI_DEV_FLAGS_NO_PM_RESET))
		return -ENOTTY;
	u16 csr;
	pci_read_config_word(dev, dev->pm_cap + PCI_PM_CTRL, &csr);
	if (csr & PCI_PM_CTRL_NO_SOFT_RESET)
		return -ENOTTY;
	if (probe)
		return 0;
	if (dev->current_state != PCI_D0)
		return -EINVAL;

	csr = (csr & ~PCI_PM_CTRL_STATE_MASK) | PCI_D3hot;
	pci_write_config_word(dev, dev->pm_cap + PCI_PM_CTRL, csr);
	pci_dev_d3_sleep(dev);
	csr &= ~PCI_PM_CTRL_STATE_MASK;
	pci_write_config_word(dev, dev->pm_cap + PCI_PM_CTRL, csr);
	pci_dev_d3_sleep(dev);
	return pci_dev_wait(dev, "PM D3hot->D0", PCI_RESET_WAIT);
}

/* No hot-plug slot drivers exist here: every slot reset ends in -ENOTTY,
 * and resets fall back to the bus. */
int pci_reset_hotplug_slot(void *, bool)
{
	return -ENOTTY;
}

int pci_parent_bus_reset(struct pci_dev *dev, bool probe)
{
	if (pci_is_root_bus(dev->bus) || dev->subordinate || !dev->bus->self ||
	    (dev->dev_flags & PCI_DEV_FLAGS_NO_BUS_RESET))
		return -ENOTTY;
	struct pci_dev *pdev;
	list_for_each_entry(pdev, &dev->bus->devices, bus_list)
		if (pdev != dev)
			return -ENOTTY;
	if (probe)
		return 0;
	return pci_bridge_secondary_bus_reset(dev->bus->self);
}

int pci_reset_bus_function(struct pci_dev *dev, bool probe)
{
	if (dev->subordinate)
		return -ENOTTY;
	/* CALL SITE: the function's hot-plug slot (pci_dev_reset_slot_function)
	 * once slot records exist; it is tried before the parent bus. */
	int rc = pci_reset_hotplug_slot(nullptr, probe);
	if (rc != -ENOTTY)
		return rc;
	return pci_parent_bus_reset(dev, probe);
}

int pci_dev_specific_reset_fn(struct pci_dev *dev, bool probe)
{
	/* CALL SITE: pci_dev_specific_reset and its device table once the
	 * device-specific resets are built. */
	(void)dev;
	(void)probe;
	return -ENOTTY;
}

struct reset_method {
	int (*reset_fn)(struct pci_dev *dev, bool probe);
	const char *name;
};

const reset_method pci_reset_fn_methods[] = {
	{nullptr, nullptr},
	{pci_dev_specific_reset_fn, "device_specific"},
	{pci_dev_acpi_reset, "acpi"},
	{pcie_reset_flr, "flr"},
	{pci_af_flr, "af_flr"},
	{pci_pm_reset, "pm"},
	{pci_reset_bus_function, "bus"},
};
constexpr int PCI_NUM_RESET_METHODS = ARRAY_SIZE(pci_reset_fn_methods);
static_assert(PCI_NUM_RESET_METHODS == 7);

} // namespace

extern "C" {

int pci_wait_for_pending_transaction(struct pci_dev *dev)
{
	if (!pci_is_pcie(dev))
		return 1;
	return pci_wait_for_pending(dev, dev->pcie_cap + PCI_EXP_DEVSTA, PCI_EXP_DEVSTA_TRPND);
}

int pcie_flr(struct pci_dev *dev)
{
	if (!pci_wait_for_pending_transaction(dev))
		pci_err(dev, "timed out waiting for pending transaction; performing function level reset anyway\n");
	pcie_capability_clear_and_set_word_unlocked(dev, PCI_EXP_DEVCTL, 0, PCI_EXP_DEVCTL_BCR_FLR);
	if (dev->imm_ready)
		return 0;
	/* The function may not answer for 100 ms after the reset starts. */
	msleep(100);
	return pci_dev_wait(dev, "FLR", PCI_RESET_WAIT);
}

void pci_reset_secondary_bus(struct pci_dev *dev)
{
	u16 ctrl;
	pci_read_config_word(dev, PCI_BRIDGE_CONTROL, &ctrl);
	pci_write_config_word(dev, PCI_BRIDGE_CONTROL, ctrl | PCI_BRIDGE_CTL_BUS_RESET);
	/* Devices behind the bridge need the reset held for at least a
	 * millisecond; two leave a margin. */
	msleep(2);
	pci_write_config_word(dev, PCI_BRIDGE_CONTROL, ctrl & ~PCI_BRIDGE_CTL_BUS_RESET);
}

void pcibios_reset_secondary_bus(struct pci_dev *dev)
{
	pci_reset_secondary_bus(dev);
}

int pci_bridge_secondary_bus_reset(struct pci_dev *dev)
{
	pcibios_reset_secondary_bus(dev);
	return pci_bridge_wait_for_secondary_bus(dev, "bus reset");
}

int pci_bridge_wait_for_secondary_bus(struct pci_dev *dev, const char *reset_type)
{
	if (pci_dev_is_disconnected(dev))
		return 0;
	int hdr = dev->hdr_type & PCI_HEADER_TYPE_MASK;
	if (hdr != PCI_HEADER_TYPE_BRIDGE && hdr != PCI_HEADER_TYPE_CARDBUS)
		return 0;

	struct pci_dev *child;
	int delay = 0;
	{
		down_read(&pci_bus_sem);
		if (!dev->subordinate || list_empty(&dev->subordinate->devices)) {
			up_read(&pci_bus_sem);
			return 0;
		}
		list_for_each_entry(child, &dev->subordinate->devices, bus_list)
			delay = max(static_cast<int>(child->d3cold_delay), delay);
		if (!delay) {
			up_read(&pci_bus_sem);
			return 0;
		}
		child = pci_dev_get(list_first_entry(&dev->subordinate->devices, struct pci_dev, bus_list));
		up_read(&pci_bus_sem);
	}

	int ret = 0;
	if (!pci_is_pcie(dev)) {
		/* Conventional PCI: a second before configuration cycles. */
		msleep(1000 + delay);
	} else if (pci_pcie_type(dev) != PCI_EXP_TYPE_ROOT_PORT &&
		   pci_pcie_type(dev) != PCI_EXP_TYPE_DOWNSTREAM &&
		   pci_pcie_type(dev) != PCI_EXP_TYPE_PCI_BRIDGE) {
		ret = 0;
	} else if (pcie_get_speed_cap(dev) <= PCIE_SPEED_5_0GT) {
		msleep(delay);
		if (pci_dev_wait(child, reset_type, 1000 - delay)) {
			if (!dev->link_active_reporting) {
				ret = -ENOTTY;
			} else {
				u16 status;
				pcie_capability_read_word(dev, PCI_EXP_LNKSTA, &status);
				ret = (status & PCI_EXP_LNKSTA_DLLLA)
					      ? pci_dev_wait(child, reset_type, PCI_RESET_WAIT - 1000)
					      : -ENOTTY;
			}
		}
	} else if (dev->link_active_reporting) {
		msleep(20);
		if (pcie_wait_for_link_status(dev, false, true) && pcie_failed_link_retrain(dev)) {
			pci_info(dev, "Data Link Layer Link Active not set in %d msec\n", delay);
			ret = -ENOTTY;
		} else {
			msleep(delay);
			ret = pci_dev_wait(child, reset_type, PCI_RESET_WAIT - delay);
		}
	} else {
		msleep(1000 + delay);
		ret = pci_dev_wait(child, reset_type, PCI_RESET_WAIT - delay);
	}
	pci_dev_put(child);
	return ret;
}

void pci_init_reset_methods(struct pci_dev *dev)
{
	int n = 0;
	might_sleep();
	for (int m = 1; m < PCI_NUM_RESET_METHODS; m++) {
		int rc = pci_reset_fn_methods[m].reset_fn(dev, true);
		if (!rc)
			dev->reset_methods[n++] = m;
		else if (rc != -ENOTTY)
			break;
	}
	dev->reset_methods[n] = 0;
}

bool pci_reset_supported(struct pci_dev *dev)
{
	return dev->reset_methods[0] != 0;
}

int __pci_reset_function_locked(struct pci_dev *dev)
{
	might_sleep();
	for (int i = 0; i < PCI_NUM_RESET_METHODS - 1; i++) {
		int m = dev->reset_methods[i];
		if (!m)
			return -ENOTTY;
		int rc = pci_reset_fn_methods[m].reset_fn(dev, false);
		if (!rc)
			return 0;
		if (rc != -ENOTTY)
			return rc;
	}
	return -ENOTTY;
}

int pci_reset_function_locked(struct pci_dev *dev)
{
	if (!pci_reset_supported(dev))
		return -ENOTTY;
	pci_dev_save_and_disable(dev);
	int rc = __pci_reset_function_locked(dev);
	pci_dev_restore(dev);
	return rc;
}

int pci_reset_function(struct pci_dev *dev)
{
	if (!pci_reset_supported(dev))
		return -ENOTTY;
	pci_dev_lock_(dev);
	int rc = pci_reset_function_locked(dev);
	pci_dev_unlock_(dev);
	return rc;
}

int pci_try_reset_function(struct pci_dev *dev)
{
	if (!pci_reset_supported(dev))
		return -ENOTTY;
	if (!pci_dev_trylock_(dev))
		return -EAGAIN;
	int rc = pci_reset_function_locked(dev);
	pci_dev_unlock_(dev);
	return rc;
}

void pci_dev_lock(struct pci_dev *dev) ACQUIRE(&dev->dev.mutex)
{
	pci_dev_lock_(dev);
}

int pci_dev_trylock(struct pci_dev *dev) TRY_ACQUIRE(1, &dev->dev.mutex)
{
	return pci_dev_trylock_(dev);
}

void pci_dev_unlock(struct pci_dev *dev) RELEASE(&dev->dev.mutex)
{
	pci_dev_unlock_(dev);
}

int pci_probe_reset_bus(struct pci_bus *bus)
{
	if (!bus->self || !pci_bus_resettable(bus))
		return -ENOTTY;
	return 0;
}

int pci_probe_reset_slot(void *slot)
{
	(void)slot;
	return -ENOTTY;
}

int pci_reset_bus(struct pci_dev *pdev)
{
	/* CALL SITE: the slot of pdev (pci_probe_reset_slot, then the slot
	 * reset) once slot records exist; the bus is used until then. */
	struct pci_bus *bus = pdev->bus;
	if (pci_probe_reset_bus(bus))
		return -ENOTTY;
	if (!pci_bus_trylock(bus))
		return -EAGAIN;
	pci_bus_save_and_disable_locked(bus);
	might_sleep();
	int rc = pci_bridge_secondary_bus_reset(bus->self);
	pci_bus_restore_locked(bus);
	pci_bus_unlock(bus);
	return rc;
}

int pci_bus_error_reset(struct pci_dev *bridge)
{
	struct pci_bus *bus = bridge->subordinate;
	if (!bus)
		return -ENOTTY;
	/* No hot-plug slots: the bus itself. */
	if (!bus->self || !pci_bus_resettable(bus))
		return -ENOTTY;
	pci_bus_lock(bus);
	int rc = pci_bridge_secondary_bus_reset(bus->self);
	pci_bus_unlock(bus);
	return rc;
}

int pci_set_pcie_reset_state(struct pci_dev *, int)
{
	return -EINVAL; /* the board refuses every state */
}

bool pci_dev_reset_method_attr_is_visible(struct pci_dev *dev)
{
	return pci_reset_supported(dev);
}

ssize_t reset_method_show(struct pci_dev *dev, char *buf)
{
	ssize_t len = 0;
	for (int i = 0; i < PCI_NUM_RESET_METHODS - 1 && dev->reset_methods[i]; i++)
		len += sysfs_emit_at(buf, len, "%s%s", len ? " " : "",
				     pci_reset_fn_methods[dev->reset_methods[i]].name);
	if (len)
		len += sysfs_emit_at(buf, len, "\n");
	return len;
}

ssize_t reset_method_store(struct pci_dev *dev, const char *buf, size_t count)
{
	char *options = kstrndup(buf, count, GFP_KERNEL);
	if (!options)
		return -ENOMEM;
	struct kfree_on_exit {
		char *p;
		~kfree_on_exit() { kfree(p); }
	} guard{options};

	char *name = strim(options);
	u8 new_methods[PCI_NUM_RESET_METHODS] = {};

	if (sysfs_streq(name, "")) {
		memset(dev->reset_methods, 0, sizeof(dev->reset_methods));
		pci_warn(dev, "All device reset methods disabled by user");
		return count;
	}
	if (sysfs_streq(name, "default")) {
		pci_init_reset_methods(dev);
		return count;
	}

	int n = 0;
	char *rest = name;
	char *tok;
	while ((tok = strsep(&rest, " ")) != nullptr) {
		if (!*tok)
			continue;
		tok = strim(tok);
		int m;
		for (m = 1; m < PCI_NUM_RESET_METHODS; m++)
			if (sysfs_streq(tok, pci_reset_fn_methods[m].name))
				break;
		if (m == PCI_NUM_RESET_METHODS) {
			pci_err(dev, "Invalid reset method '%s'", tok);
			return -EINVAL;
		}
		if (pci_reset_fn_methods[m].reset_fn(dev, true)) {
			pci_err(dev, "Unsupported reset method '%s'", tok);
			return -EINVAL;
		}
		if (n == PCI_NUM_RESET_METHODS - 1) {
			pci_err(dev, "Too many reset methods\n");
			return -EINVAL;
		}
		new_methods[n++] = m;
	}

	if (pci_reset_fn_methods[1].reset_fn(dev, true) == 0 && new_methods[0] != 1)
		pci_warn(dev, "Device-specific reset disabled/de-prioritized by user");
	memcpy(dev->reset_methods, new_methods, sizeof(new_methods));
	return count;
}

} // extern "C"
