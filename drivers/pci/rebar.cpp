/*
 * Resizable BARs: the capability's entries, changing a BAR's size with
 * everything that shares its window given back and placed again, and
 * writing the sizes back after a reset.
 */
#include <vorix/bitops.h>
#include <vorix/errno.h>
#include <vorix/kernel.h>
#include <vorix/rwsem.h>
#include <vorix/slab.h>

#include "pci.h"

namespace {

bool resource_sized(const struct resource *r)
{
	return r->end && r->end != r->start - 1;
}

int save_resource(struct list_head *saved, struct pci_dev *dev, struct resource *res)
{
	auto *s = static_cast<struct pci_dev_resource *>(kzalloc(sizeof(struct pci_dev_resource), GFP_KERNEL));
	if (!s)
		return -ENOMEM;
	s->dev = dev;
	s->res = res;
	s->start = res->start;
	s->end = res->end;
	s->flags = res->flags;
	list_add_tail(&s->list, saved);
	return 0;
}

/*
 * Puts every resource of the save list back where it was. The list holds
 * the device's BARs first and then the bridge windows from the device up:
 * walking it backwards puts each window back before what lies in it, so
 * every claim finds its parent.
 */
void restore_saved(struct list_head *saved)
{
	struct pci_dev_resource *s;
	list_for_each_entry_reverse(s, saved, list) {
		struct resource *res = s->res;
		int idx = static_cast<int>(res - &s->dev->resource[0]);
		if (res->parent) {
			release_child_resources(res);
			pci_release_resource(s->dev, idx);
		}
		res->start = s->start;
		res->end = s->end;
		res->flags = s->flags;
		if (pci_claim_resource(s->dev, idx))
			continue;
		if (idx <= PCI_ROM_RESOURCE) {
			pci_update_resource(s->dev, idx);
			pci_info(s->dev, "%s %pR: old value restored\n", pci_resource_name(s->dev, idx), res);
		}
		if (s->dev->subordinate)
			pci_setup_bridge(s->dev->subordinate);
	}
}

constexpr unsigned long window_type_mask = IORESOURCE_IO | IORESOURCE_MEM | IORESOURCE_PREFETCH | IORESOURCE_MEM_64;

/*
 * Gives back, from the bridge above the device towards the root, the one
 * window of each bridge that holds resources of res's kind and nothing
 * else any more; stops at the first bridge whose window is still in use.
 * Returns the topmost bridge handled, or nullptr when none was.
 */
struct pci_dev *release_bridge_windows(struct pci_dev *bridge, const struct resource *res, struct list_head *saved,
				       int *err)
{
	struct pci_dev *top = nullptr;
	for (; bridge; bridge = bridge->bus->self) {
		struct resource *window = nullptr;
		int idx;
		for (idx = PCI_BRIDGE_RESOURCES; idx < PCI_BRIDGE_RESOURCES + 3; idx++) {
			struct resource *r = &bridge->resource[idx];
			if ((r->flags & window_type_mask) == (res->flags & window_type_mask) && !r->child) {
				window = r;
				break;
			}
		}
		if (!window)
			break;
		*err = save_resource(saved, bridge, window);
		if (*err)
			return top;
		pci_info(bridge, "%s %pR: releasing\n", pci_resource_name(bridge, idx), window);
		if (window->parent)
			release_resource(window);
		window->start = 0;
		window->end = 0;
		top = bridge;
	}
	return top;
}

/* Sizes and places the windows of the bridge released last and everything
 * below it, then programs the bridges whose windows were given back. */
int reassign_bridge_windows(struct pci_dev *top, struct list_head *saved)
{
	LIST_HEAD(add_list);
	LIST_HEAD(fail_head);
	__pci_bus_size_bridges(top->subordinate, &add_list);
	__pci_bridge_assign_resources(top, &add_list, &fail_head);
	if (!list_empty(&fail_head)) {
		pci_dev_res_free_list(&fail_head);
		return -ENOSPC;
	}
	struct pci_dev *programmed = top;
	struct pci_dev_resource *s;
	list_for_each_entry(s, saved, list) {
		if (s->dev == programmed || !s->dev->subordinate)
			continue;
		pci_setup_bridge(s->dev->subordinate);
		programmed = s->dev;
	}
	return 0;
}

int pci_do_resource_release_and_resize(struct pci_dev *pdev, int resno, int size, int exclude_bars)
{
	struct resource *res = &pdev->resource[resno];
	int old = pci_rebar_get_current_size(pdev, resno);
	if (old < 0)
		return old;
	int ret = pci_rebar_set_size(pdev, resno, size);
	if (ret)
		return ret;

	LIST_HEAD(saved);
	/* What shares the BAR's window (or, unplaced, its kind) is decided
	 * before anything is given back: releasing the BAR clears both. */
	struct resource *window = res->parent;
	unsigned long flags = res->flags;
	down_read(&pci_bus_sem);
	for (int i = 0; i <= PCI_ROM_RESOURCE; i++) {
		struct resource *r = &pdev->resource[i];
		if ((exclude_bars & (1 << i)) || !resource_sized(r))
			continue;
		if (window ? r->parent != window : r->flags != flags)
			continue;
		ret = save_resource(&saved, pdev, r);
		if (ret)
			goto restore;
		pci_release_resource(pdev, i);
	}

	/* 2^(20 + size) bytes, in 32 bits: sizes from 12 up do not fit. */
	res->end = res->start + static_cast<u32>(1ULL << (20 + size)) - 1;

	if (pci_is_root_bus(pdev->bus)) {
		pci_bus_assign_resources(pdev->bus);
		struct pci_dev_resource *s;
		list_for_each_entry(s, &saved, list) {
			if (!s->res->parent) {
				ret = -ENOSPC;
				goto restore;
			}
		}
		ret = 0;
		goto out;
	}

	{
		struct pci_dev *top = release_bridge_windows(pdev->bus->self, res, &saved, &ret);
		if (ret)
			goto restore;
		if (!top) {
			ret = -ENOENT;
			goto restore;
		}
		ret = reassign_bridge_windows(top, &saved);
		if (ret)
			goto restore;
		goto out;
	}

restore:
	pci_rebar_set_size(pdev, resno, old);
	restore_saved(&saved);
out:
	up_read(&pci_bus_sem);
	pci_dev_res_free_list(&saved);
	return ret;
}

} // namespace

extern "C" {

int pci_rebar_find_pos(struct pci_dev *pdev, int bar)
{
	int pos = pci_find_ext_capability(pdev, PCI_EXT_CAP_ID_REBAR);
	if (!pos)
		return -ENOTSUPP;
	u32 ctrl;
	pci_read_config_dword(pdev, pos + PCI_REBAR_CTRL, &ctrl);
	unsigned int nbars = (ctrl & PCI_REBAR_CTRL_NBAR_MASK) >> PCI_REBAR_CTRL_NBAR_SHIFT;
	for (unsigned int i = 0; i < nbars; i++, pos += 8) {
		pci_read_config_dword(pdev, pos + PCI_REBAR_CTRL, &ctrl);
		if (static_cast<int>(ctrl & PCI_REBAR_CTRL_BAR_IDX) == bar)
			return pos;
	}
	return -ENOENT;
}

u32 pci_rebar_get_possible_sizes(struct pci_dev *pdev, int bar)
{
	int pos = pci_rebar_find_pos(pdev, bar);
	if (pos < 0)
		return 0;
	u32 cap;
	pci_read_config_dword(pdev, pos + PCI_REBAR_CAP, &cap);
	cap = (cap & PCI_REBAR_CAP_SIZES) >> 4;
	/* This device reports 2-8 GiB but also works from 256 MiB. */
	if (pdev->vendor == 0x1002 && pdev->device == 0x731f && bar == 0 && cap == 0x700)
		return 0x3f00;
	return cap;
}

int pci_rebar_get_current_size(struct pci_dev *pdev, int bar)
{
	int pos = pci_rebar_find_pos(pdev, bar);
	if (pos < 0)
		return pos;
	u32 ctrl;
	pci_read_config_dword(pdev, pos + PCI_REBAR_CTRL, &ctrl);
	return (ctrl & PCI_REBAR_CTRL_BAR_SIZE) >> PCI_REBAR_CTRL_BAR_SHIFT;
}

int pci_rebar_set_size(struct pci_dev *pdev, int bar, int size)
{
	int pos = pci_rebar_find_pos(pdev, bar);
	if (pos < 0)
		return pos;
	u32 ctrl;
	pci_read_config_dword(pdev, pos + PCI_REBAR_CTRL, &ctrl);
	ctrl &= ~PCI_REBAR_CTRL_BAR_SIZE;
	ctrl |= static_cast<u32>(size) << PCI_REBAR_CTRL_BAR_SHIFT;
	pci_write_config_dword(pdev, pos + PCI_REBAR_CTRL, ctrl);
	return 0;
}

int pci_resize_resource(struct pci_dev *dev, int resno, int size, int exclude_bars)
{
	struct pci_host_bridge *host = pci_find_host_bridge(dev->bus);
	if (host && host->preserve_config)
		return -ENOTSUPP;
	u16 cmd;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	if (cmd & PCI_COMMAND_MEMORY)
		return -EBUSY;
	u32 sizes = pci_rebar_get_possible_sizes(dev, resno);
	if (!sizes)
		return -ENOTSUPP;
	if (size < 0 || size > 31 || !(sizes & (1u << size)))
		return -EINVAL;
	return pci_do_resource_release_and_resize(dev, resno, size, exclude_bars);
}

void pci_restore_rebar_state(struct pci_dev *pdev)
{
	int pos = pci_find_ext_capability(pdev, PCI_EXT_CAP_ID_REBAR);
	if (!pos)
		return;
	u32 ctrl;
	pci_read_config_dword(pdev, pos + PCI_REBAR_CTRL, &ctrl);
	if (ctrl == PCI_ERROR_RESPONSE)
		return;
	unsigned int nbars = (ctrl & PCI_REBAR_CTRL_NBAR_MASK) >> PCI_REBAR_CTRL_NBAR_SHIFT;
	for (unsigned int i = 0; i < nbars; i++, pos += 8) {
		pci_read_config_dword(pdev, pos + PCI_REBAR_CTRL, &ctrl);
		if (ctrl == PCI_ERROR_RESPONSE)
			break;
		struct resource *res = &pdev->resource[ctrl & PCI_REBAR_CTRL_BAR_IDX];
		resource_size_t sz = resource_size(res);
		unsigned int lg = sz > 1 ? fls(static_cast<unsigned int>(sz - 1)) : 0; /* log2, rounded up */
		unsigned int n = max(lg, 20u) - 20;
		ctrl = (ctrl & ~PCI_REBAR_CTRL_BAR_SIZE) | (n << PCI_REBAR_CTRL_BAR_SHIFT);
		pci_write_config_dword(pdev, pos + PCI_REBAR_CTRL, ctrl);
	}
}

} // extern "C"
