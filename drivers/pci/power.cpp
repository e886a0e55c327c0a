/*
 * Power states of a function through its power-management capability:
 * D0-D3hot transitions with their delays, the cached state, PME# arming
 * and polling, and whether ports may go to D3. There is no platform power
 * control here: D3cold is never entered, and a function without the
 * capability is always in D0.
 */
#include <asm/delay.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/kernel.h>
#include <vorix/mutex.h>
#include <vorix/ratelimit.h>
#include <vorix/sched.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/timer.h>
#include <vorix/workqueue.h>

#include "pci.h"

extern "C" {

const char *const pci_power_names[] = {
	"error", "D0", "D1", "D2", "D3hot", "D3cold", "unknown",
};

unsigned int pci_pm_d3hot_delay;
bool pci_bridge_d3_disable;
bool pci_bridge_d3_force;

} // extern "C"

namespace {

constexpr int PCI_POWER_ERROR = -1;
constexpr unsigned int PME_POLL_INTERVAL = HZ; /* one second */

struct pci_pme_device {
	struct list_head list;
	struct pci_dev *dev;
};

LIST_HEAD(pci_pme_list); /* pci_pme_list_mutex */
DEFINE_MUTEX(pci_pme_list_mutex);

void pci_pme_list_scan(struct work_struct *work);
DECLARE_DELAYED_WORK(pci_pme_work, pci_pme_list_scan);

const char *state_name(int state)
{
	if (state < PCI_POWER_ERROR || state > PCI_UNKNOWN)
		state = PCI_UNKNOWN;
	return pci_power_names[state + 1];
}

/* The device's or its upstream bridge's refusal of D1 and D2. */
bool no_d1d2(struct pci_dev *dev)
{
	struct pci_dev *bridge = pci_upstream_bridge(dev);
	return dev->no_d1d2 || (bridge && bridge->no_d1d2);
}

bool may_wakeup(const struct pci_dev *dev)
{
	return dev->wakeup_capable && dev->wakeup_enabled;
}

int pci_set_low_power_state(struct pci_dev *dev, int state)
{
	if (!dev->pm_cap)
		return -EIO;

	/* A function in a low-power state only goes deeper; it comes back
	 * through D0. */
	if (dev->current_state <= PCI_D3cold && dev->current_state > state) {
		pci_dbg(dev, "Invalid power transition (from %s to %s)\n", state_name(dev->current_state),
			state_name(state));
		return -EINVAL;
	}
	if ((state == PCI_D1 && !dev->d1_support) || (state == PCI_D2 && !dev->d2_support))
		return -EIO;
	if (dev->current_state <= PCI_D3cold && dev->current_state == state)
		return 0;

	u16 pmcsr;
	pci_read_config_word(dev, dev->pm_cap + PCI_PM_CTRL, &pmcsr);
	if (pmcsr == 0xffff) {
		pci_err(dev, "Unable to change power state from %s to %s, device inaccessible\n",
			state_name(dev->current_state), state_name(state));
		dev->current_state = PCI_D3cold;
		return -EIO;
	}
	pmcsr = (pmcsr & ~PCI_PM_CTRL_STATE_MASK) | state;
	pci_write_config_word(dev, dev->pm_cap + PCI_PM_CTRL, pmcsr);

	if (state == PCI_D3hot)
		pci_dev_d3_sleep(dev);
	else if (state == PCI_D2)
		udelay(200);

	pci_read_config_word(dev, dev->pm_cap + PCI_PM_CTRL, &pmcsr);
	dev->current_state = pmcsr & PCI_PM_CTRL_STATE_MASK;
	if (dev->current_state != state) {
		static DEFINE_RATELIMIT_STATE(rs, DEFAULT_RATELIMIT_INTERVAL, 10);
		if (__ratelimit(&rs))
			pci_info(dev, "Refused to change power state from %s to %s\n",
				 state_name(dev->current_state), state_name(state));
	}
	return 0;
}

void pci_restore_bars(struct pci_dev *dev)
{
	for (int i = 0; i < PCI_BRIDGE_RESOURCES; i++)
		pci_update_resource(dev, i);
}

int pci_set_full_power_state(struct pci_dev *dev, bool locked)
{
	int ret = pci_power_up(dev);
	if (ret < 0) {
		if (dev->current_state == PCI_D0)
			return 0;
		return ret;
	}

	u16 pmcsr;
	pci_read_config_word(dev, dev->pm_cap + PCI_PM_CTRL, &pmcsr);
	dev->current_state = pmcsr & PCI_PM_CTRL_STATE_MASK;
	if (dev->current_state != PCI_D0) {
		static DEFINE_RATELIMIT_STATE(rs, DEFAULT_RATELIMIT_INTERVAL, 10);
		if (__ratelimit(&rs))
			pci_info(dev, "Refused to change power state from %s to D0\n",
				 state_name(dev->current_state));
	} else if (ret > 0) {
		/* Coming out of D3hot without No_Soft_Reset: the BARs are
		 * gone. */
		pci_restore_bars(dev);
	}
	/* CALL SITE: pcie_aspm_pm_state_change(bridge, locked) for a function
	 * with an upstream bridge, once link power management is built. */
	(void)locked;
	return 0;
}

int __pci_set_power_state(struct pci_dev *dev, int state, bool locked)
{
	if (state > PCI_D3cold)
		state = PCI_D3cold;
	else if (state < PCI_D0)
		state = PCI_D0;
	else if ((state == PCI_D1 || state == PCI_D2) && no_d1d2(dev))
		return 0;

	if (dev->current_state == state)
		return 0;
	if (state == PCI_D0)
		return pci_set_full_power_state(dev, locked);

	if (state >= PCI_D3hot) {
		if (dev->dev_flags & PCI_DEV_FLAGS_NO_D3)
			return 0;
		/* No platform power control: D3cold is D3hot here. */
		state = PCI_D3hot;
	}
	int error = pci_set_low_power_state(dev, state);
	if (!dev->pm_cap)
		dev->current_state = PCI_D0;
	return error;
}

/* ---- Wake-up ------------------------------------------------------------ */

void pci_pme_list_scan(struct work_struct *)
{
	mutex_guard guard(&pci_pme_list_mutex);
	struct pci_pme_device *pme_dev, *n;
	list_for_each_entry_safe(pme_dev, n, &pci_pme_list, list) {
		/* No function is ever runtime-suspended here, so none is
		 * woken: only entries that stopped polling go. */
		if (!pme_dev->dev->pme_poll) {
			list_del(&pme_dev->list);
			kfree(pme_dev);
		}
	}
	if (!list_empty(&pci_pme_list))
		queue_delayed_work(system_freezable_wq, &pci_pme_work, PME_POLL_INTERVAL);
}

void __pci_pme_active(struct pci_dev *dev, bool enable)
{
	if (!dev->pme_support)
		return;
	u16 pmcsr;
	pci_read_config_word(dev, dev->pm_cap + PCI_PM_CTRL, &pmcsr);
	/* Writing PME status clears it. */
	pmcsr |= PCI_PM_CTRL_PME_STATUS;
	if (enable)
		pmcsr |= PCI_PM_CTRL_PME_ENABLE;
	else
		pmcsr &= ~PCI_PM_CTRL_PME_ENABLE;
	pci_write_config_word(dev, dev->pm_cap + PCI_PM_CTRL, pmcsr);
}

int __pci_enable_wake(struct pci_dev *dev, int state, bool enable)
{
	if (dev->subordinate && !dev->bridge_d3)
		return 0;
	if (enable == dev->wakeup_prepared)
		return 0;
	if (enable) {
		if (!pci_pme_capable(dev, state) && !pci_pme_capable(dev, PCI_D3cold))
			return -ENODEV;
		pci_pme_active(dev, true);
		dev->wakeup_prepared = true;
		return 0;
	}
	pci_pme_active(dev, false);
	dev->wakeup_prepared = false;
	return 0;
}

int pci_pme_wakeup(struct pci_dev *dev, void *)
{
	dev->pme_poll = false;
	pci_check_pme_status(dev);
	return 0;
}

int pci_set_current_state_cb(struct pci_dev *dev, void *data)
{
	dev->current_state = *static_cast<int *>(data);
	return 0;
}

int pci_resume_one(struct pci_dev *, void *)
{
	return 0;
}

/* ---- Ports in D3 -------------------------------------------------------- */

struct d3cold_walk {
	bool ok;
};

int pci_dev_check_d3cold(struct pci_dev *dev, void *data)
{
	auto *w = static_cast<d3cold_walk *>(data);
	if (dev->no_d3cold || !dev->d3cold_allowed ||
	    (may_wakeup(dev) && !pci_pme_capable(dev, PCI_D3cold)) || (dev->subordinate && !dev->bridge_d3)) {
		w->ok = false;
		return 1;
	}
	return 0;
}

int __init pcie_port_pm_setup(char *str)
{
	if (!strcmp(str, "off"))
		pci_bridge_d3_disable = true;
	else if (!strcmp(str, "force"))
		pci_bridge_d3_force = true;
	return 1;
}
__setup("pcie_port_pm=", pcie_port_pm_setup);

} // namespace

/* Sleeps the D3 delay, with a margin of a fifth (at least 1 ms). */
void pci_dev_d3_sleep(struct pci_dev *dev)
{
	unsigned int delay = max(dev->d3hot_delay, pci_pm_d3hot_delay);
	if (delay) {
		unsigned int upper = delay + max((delay + 2) / 5, 1u);
		usleep_range_state(delay * 1000UL, upper * 1000UL, TASK_UNINTERRUPTIBLE);
	}
}

void pci_pm_init(struct pci_dev *dev)
{
	/* CALL SITE: device_enable_async_suspend of the embedded device record
	 * once the driver core's power fields exist. */
	dev->wakeup_prepared = false;
	dev->pm_cap = 0;
	dev->pme_support = 0;

	int pm = pci_find_capability(dev, PCI_CAP_ID_PM);
	if (!pm)
		return;
	u16 pmc;
	pci_read_config_word(dev, pm + PCI_PM_PMC, &pmc);
	if ((pmc & PCI_PM_CAP_VER_MASK) > 3) {
		pci_err(dev, "unsupported PM cap regs version (%u)\n", pmc & PCI_PM_CAP_VER_MASK);
		return;
	}

	dev->pm_cap = pm;
	dev->d3hot_delay = 10;
	dev->d3cold_delay = 100;
	dev->bridge_d3 = pci_bridge_d3_possible(dev);
	dev->d3cold_allowed = true;

	dev->d1_support = false;
	dev->d2_support = false;
	if (!no_d1d2(dev)) {
		if (pmc & PCI_PM_CAP_D1)
			dev->d1_support = true;
		if (pmc & PCI_PM_CAP_D2)
			dev->d2_support = true;
		if (dev->d1_support || dev->d2_support)
			pci_info(dev, "supports%s%s\n", dev->d1_support ? " D1" : "", dev->d2_support ? " D2" : "");
	}

	pmc &= PCI_PM_CAP_PME_MASK;
	if (pmc) {
		pci_info(dev, "PME# supported from%s%s%s%s%s\n", (pmc & 0x0800) ? " D0" : "",
			 (pmc & 0x1000) ? " D1" : "", (pmc & 0x2000) ? " D2" : "",
			 (pmc & 0x4000) ? " D3hot" : "", (pmc & 0x8000) ? " D3cold" : "");
		dev->pme_support = pmc >> PCI_PM_CAP_PME_SHIFT;
		dev->pme_poll = true;
		dev->wakeup_capable = true;
		pci_pme_active(dev, false);
	}

	u16 status;
	pci_read_config_word(dev, PCI_STATUS, &status);
	if (status & PCI_STATUS_IMM_READY)
		dev->imm_ready = true;
}

extern "C" {

int pci_power_up(struct pci_dev *dev)
{
	if (!dev->pm_cap) {
		dev->current_state = PCI_D0;
		return -EIO;
	}
	if (dev->error_state == pci_channel_io_perm_failure) {
		dev->current_state = PCI_D3cold;
		return -EIO;
	}

	u16 pmcsr;
	pci_read_config_word(dev, dev->pm_cap + PCI_PM_CTRL, &pmcsr);
	if (pmcsr == 0xffff) {
		pci_err(dev, "Unable to change power state from %s to D0, device inaccessible\n",
			state_name(dev->current_state));
		dev->current_state = PCI_D3cold;
		return -EIO;
	}

	int state = pmcsr & PCI_PM_CTRL_STATE_MASK;
	bool need_restore = (state == PCI_D3hot || dev->current_state >= PCI_D3hot) &&
			    !(pmcsr & PCI_PM_CTRL_NO_SOFT_RESET);
	if (state != PCI_D0) {
		/* Clears PME enable, leaves PME status, selects D0. */
		pci_write_config_word(dev, dev->pm_cap + PCI_PM_CTRL, 0);
		if (state == PCI_D3hot) {
			pci_dev_d3_sleep(dev);
			if (!(pmcsr & PCI_PM_CTRL_NO_SOFT_RESET) &&
			    pci_dev_wait(dev, "power up D3hot->D0uninitialized", PCI_RESET_WAIT)) {
				dev->current_state = PCI_D3cold;
				return -EIO;
			}
		} else if (state == PCI_D2) {
			udelay(200);
		}
	}
	dev->current_state = PCI_D0;
	return need_restore ? 1 : 0;
}

int pci_set_power_state(struct pci_dev *dev, int state)
{
	return __pci_set_power_state(dev, state, false);
}

int pci_set_power_state_locked(struct pci_dev *dev, int state)
{
	return __pci_set_power_state(dev, state, true);
}

void pci_update_current_state(struct pci_dev *dev, int state)
{
	if (dev->pm_cap) {
		u16 pmcsr;
		pci_read_config_word(dev, dev->pm_cap + PCI_PM_CTRL, &pmcsr);
		dev->current_state = pmcsr == 0xffff ? PCI_D3cold : (pmcsr & PCI_PM_CTRL_STATE_MASK);
	} else {
		dev->current_state = state;
	}
}

void pci_refresh_power_state(struct pci_dev *dev)
{
	if (dev->pm_cap)
		pci_update_current_state(dev, dev->current_state);
}

int pci_platform_power_transition(struct pci_dev *dev, int)
{
	if (!dev->pm_cap)
		dev->current_state = PCI_D0;
	return -ENODEV;
}

bool pci_pme_capable(struct pci_dev *dev, int state)
{
	if (!dev->pm_cap || state < PCI_D0 || state > PCI_D3cold)
		return false;
	return dev->pme_support & (1u << state);
}

void pci_pme_active(struct pci_dev *dev, bool enable)
{
	__pci_pme_active(dev, enable);

	if (!dev->pme_poll)
		return;
	mutex_guard guard(&pci_pme_list_mutex);
	if (enable) {
		auto *pme_dev = static_cast<struct pci_pme_device *>(kmalloc(sizeof(struct pci_pme_device), GFP_KERNEL));
		if (!pme_dev) {
			pci_warn(dev, "can't enable PME#\n");
			return;
		}
		pme_dev->dev = dev;
		list_add(&pme_dev->list, &pci_pme_list);
		if (list_is_singular(&pci_pme_list))
			queue_delayed_work(system_freezable_wq, &pci_pme_work, PME_POLL_INTERVAL);
	} else {
		struct pci_pme_device *pme_dev, *n;
		list_for_each_entry_safe(pme_dev, n, &pci_pme_list, list) {
			if (pme_dev->dev == dev) {
				list_del(&pme_dev->list);
				kfree(pme_dev);
				break;
			}
		}
	}
}

int pci_enable_wake(struct pci_dev *dev, int state, bool enable)
{
	if (enable && !may_wakeup(dev))
		return -EINVAL;
	return __pci_enable_wake(dev, state, enable);
}

int pci_wake_from_d3(struct pci_dev *dev, bool enable)
{
	return pci_pme_capable(dev, PCI_D3cold) ? pci_enable_wake(dev, PCI_D3cold, enable)
						: pci_enable_wake(dev, PCI_D3hot, enable);
}

int pci_target_state(struct pci_dev *dev, bool wakeup)
{
	if (dev->current_state == PCI_D3cold)
		return PCI_D3cold;
	if (!dev->pm_cap)
		return PCI_D0;
	if (wakeup && dev->pme_support) {
		int state = PCI_D3hot;
		/* The deepest state from which the function signals PME#. */
		while (state && !(dev->pme_support & (1u << state)))
			state--;
		if (state)
			return state;
		if (dev->pme_support & 1)
			return PCI_D0;
	}
	return PCI_D3hot;
}

int pci_choose_state(struct pci_dev *dev, int event)
{
	if (event == PM_EVENT_ON)
		return PCI_D0;
	return pci_target_state(dev, false);
}

int pci_prepare_to_sleep(struct pci_dev *dev)
{
	bool wakeup = may_wakeup(dev);
	int target = pci_target_state(dev, wakeup);
	__pci_enable_wake(dev, target, wakeup);
	int error = pci_set_power_state(dev, target);
	if (error)
		__pci_enable_wake(dev, target, false);
	return error;
}

int pci_back_from_sleep(struct pci_dev *dev)
{
	int ret = pci_set_power_state(dev, PCI_D0);
	if (ret)
		return ret;
	__pci_enable_wake(dev, PCI_D0, false);
	return 0;
}

int pci_finish_runtime_suspend(struct pci_dev *dev)
{
	int target = pci_target_state(dev, dev->wakeup_capable);
	__pci_enable_wake(dev, target, pci_dev_run_wake(dev));
	int error = pci_set_power_state(dev, target);
	if (error)
		__pci_enable_wake(dev, target, false);
	return error;
}

bool pci_dev_run_wake(struct pci_dev *dev)
{
	if (!dev->pme_support)
		return false;
	if (!pci_pme_capable(dev, pci_target_state(dev, true)))
		return false;
	if (dev->wakeup_capable)
		return true;
	for (struct pci_bus *bus = dev->bus; bus; bus = bus->parent) {
		struct pci_dev *bridge = bus->self;
		if (bridge && bridge->wakeup_capable)
			return true;
	}
	/* CALL SITE: the host bridge device's wake-up capability, once the
	 * host bridge has a device record. */
	return false;
}

bool pci_check_pme_status(struct pci_dev *dev)
{
	if (!dev->pm_cap)
		return false;
	int pmcsr_pos = dev->pm_cap + PCI_PM_CTRL;
	u16 pmcsr;
	pci_read_config_word(dev, pmcsr_pos, &pmcsr);
	if (!(pmcsr & PCI_PM_CTRL_PME_STATUS))
		return false;
	/* Writing the status back clears it; stop signalling too. */
	pmcsr &= ~PCI_PM_CTRL_PME_ENABLE;
	pci_write_config_word(dev, pmcsr_pos, pmcsr);
	return true;
}

void pci_pme_wakeup_bus(struct pci_bus *bus)
{
	if (bus)
		pci_walk_bus(bus, pci_pme_wakeup, nullptr);
}

void pci_pme_restore(struct pci_dev *dev)
{
	if (!dev->pme_support)
		return;
	u16 pmcsr;
	pci_read_config_word(dev, dev->pm_cap + PCI_PM_CTRL, &pmcsr);
	if (dev->wakeup_prepared) {
		pmcsr |= PCI_PM_CTRL_PME_ENABLE;
		pmcsr &= ~PCI_PM_CTRL_PME_STATUS;
	} else {
		pmcsr &= ~PCI_PM_CTRL_PME_ENABLE;
		pmcsr |= PCI_PM_CTRL_PME_STATUS;
	}
	pci_write_config_word(dev, dev->pm_cap + PCI_PM_CTRL, pmcsr);
}

void pcie_clear_root_pme_status(struct pci_dev *dev)
{
	pcie_capability_clear_and_set_dword(dev, PCI_EXP_RTSTA, 0, PCI_EXP_RTSTA_PME);
}

bool pci_bridge_d3_possible(struct pci_dev *bridge)
{
	if (!pci_is_pcie(bridge))
		return false;
	switch (pci_pcie_type(bridge)) {
	case PCI_EXP_TYPE_ROOT_PORT:
	case PCI_EXP_TYPE_UPSTREAM:
	case PCI_EXP_TYPE_DOWNSTREAM:
		if (pci_bridge_d3_disable)
			return false;
		if (pci_bridge_d3_force)
			return true;
		return bridge->is_thunderbolt;
	default:
		return false;
	}
}

void pci_bridge_d3_update(struct pci_dev *dev)
{
	bool remove = !dev->registered;
	struct pci_dev *bridge = pci_upstream_bridge(dev);
	if (!bridge || !pci_bridge_d3_possible(bridge))
		return;
	/* A removed function no longer holds the bridge back. */
	if (remove && bridge->bridge_d3)
		return;

	d3cold_walk w = {true};
	if (!remove)
		pci_dev_check_d3cold(dev, &w);
	if (w.ok && !bridge->bridge_d3 && bridge->subordinate)
		pci_walk_bus(bridge->subordinate, pci_dev_check_d3cold, &w);

	if (bridge->bridge_d3 != w.ok) {
		bridge->bridge_d3 = w.ok;
		pci_bridge_d3_update(bridge);
	}
}

void pci_d3cold_enable(struct pci_dev *dev)
{
	if (dev->no_d3cold) {
		dev->no_d3cold = false;
		pci_bridge_d3_update(dev);
	}
}

void pci_d3cold_disable(struct pci_dev *dev)
{
	if (!dev->no_d3cold) {
		dev->no_d3cold = true;
		pci_bridge_d3_update(dev);
	}
}

void pci_bus_set_current_state(struct pci_bus *bus, int state)
{
	if (bus)
		pci_walk_bus(bus, pci_set_current_state_cb, &state);
}

void pci_resume_bus(struct pci_bus *bus)
{
	if (bus)
		pci_walk_bus(bus, pci_resume_one, nullptr);
}

bool pci_dev_need_resume(struct pci_dev *)
{
	return true;
}

void pci_dev_adjust_pme(struct pci_dev *)
{
	/* CALL SITE: the device's power lock taken and released, once the
	 * driver core's power fields exist. */
}

void pci_dev_complete_resume(struct pci_dev *)
{
	/* CALL SITE: as pci_dev_adjust_pme. */
}

void pci_config_pm_runtime_get(struct pci_dev *) {}
void pci_config_pm_runtime_put(struct pci_dev *) {}

} // extern "C"
