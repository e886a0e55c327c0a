/*
 * Managed PCI device life: the enable, regions, INTx setting and
 * memory-write-and-invalidate a driver takes through the managed calls are
 * given back when it unbinds, newest first with its other managed
 * resources. Also the device-lifetime mappings of configuration windows.
 */
#include <asm/io.h>
#include <vorix/errno.h>
#include <vorix/io.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

#include "pci.h"

namespace {

/* One per managed device, found by its release function. */
struct pci_devres {
	bool enabled : 1;
	bool pinned : 1;
	bool orig_intx : 1;    /* INTx disable was set before the driver changed it */
	bool restore_intx : 1; /* orig_intx is valid */
	bool mwi : 1;
	u32 region_mask;       /* bit n: resource n is reserved */
};

void pcim_release(struct device *gendev, void *res)
{
	struct pci_dev *dev = to_pci_dev(gendev);
	auto *dr = static_cast<struct pci_devres *>(res);
	for (int i = 0; i < PCI_NUM_RESOURCES; i++)
		if (dr->region_mask & (1u << i))
			pci_release_region(dev, i);
	if (dr->mwi)
		pci_clear_mwi(dev);
	if (dr->restore_intx)
		pci_intx(dev, dr->orig_intx);
	if (dr->enabled && !dr->pinned)
		pci_disable_device(dev);
}

struct pci_devres *get_pci_dr(struct pci_dev *pdev)
{
	auto *dr = static_cast<struct pci_devres *>(devres_find(&pdev->dev, pcim_release, nullptr, nullptr));
	if (dr)
		return dr;
	auto *new_dr = static_cast<struct pci_devres *>(devres_alloc(pcim_release, sizeof(struct pci_devres), GFP_KERNEL));
	if (!new_dr)
		return nullptr;
	return static_cast<struct pci_devres *>(devres_get(&pdev->dev, new_dr, nullptr, nullptr));
}

struct pci_devres *find_pci_dr(struct pci_dev *pdev)
{
	if (!pdev->is_managed)
		return nullptr;
	return static_cast<struct pci_devres *>(devres_find(&pdev->dev, pcim_release, nullptr, nullptr));
}

/* A mapping of configuration space that goes with the device. */
void devm_pci_unmap_cfgspace(struct device *, void *res)
{
	iounmap(*static_cast<void __iomem **>(res));
}

/* A reservation of a memory range that goes with the device. */
struct region_devres {
	resource_size_t start, size;
};

void devm_pci_release_region(struct device *, void *res)
{
	auto *r = static_cast<struct region_devres *>(res);
	__release_region(&iomem_resource, r->start, r->size);
}

void devm_pci_free_name(void *name)
{
	kfree(name);
}

} // namespace

/* ---- Hooks of the unmanaged calls ------------------------------------------------ */

void pcim_note_region(struct pci_dev *pdev, int bar, bool taken)
{
	struct pci_devres *dr = find_pci_dr(pdev);
	if (!dr)
		return;
	if (taken)
		dr->region_mask |= 1u << bar;
	else
		dr->region_mask &= ~(1u << bar);
}

void pcim_note_intx(struct pci_dev *pdev, int enable)
{
	struct pci_devres *dr = find_pci_dr(pdev);
	if (dr && !dr->restore_intx) {
		dr->restore_intx = 1;
		dr->orig_intx = !enable;
	}
}

void pcim_note_disable(struct pci_dev *pdev)
{
	struct pci_devres *dr = find_pci_dr(pdev);
	if (dr)
		dr->enabled = 0;
}

/* ---- The managed calls ---------------------------------------------------------- */

extern "C" int pcim_enable_device(struct pci_dev *pdev)
{
	struct pci_devres *dr = get_pci_dr(pdev);
	if (!dr)
		return -ENOMEM;
	if (dr->enabled)
		return 0;
	int rc = pci_enable_device(pdev);
	if (!rc) {
		pdev->is_managed = 1;
		dr->enabled = 1;
	}
	return rc;
}

extern "C" void pcim_pin_device(struct pci_dev *pdev)
{
	struct pci_devres *dr = find_pci_dr(pdev);
	WARN_ON(!dr || !dr->enabled);
	if (dr)
		dr->pinned = 1;
}

extern "C" int pcim_set_mwi(struct pci_dev *dev)
{
	struct pci_devres *dr = find_pci_dr(dev);
	if (!dr)
		return -ENOMEM;
	dr->mwi = 1;
	return pci_set_mwi(dev);
}

extern "C" void __iomem *devm_pci_remap_cfgspace(struct device *dev, resource_size_t offset, resource_size_t size)
{
	auto **ptr = static_cast<void __iomem **>(devres_alloc(devm_pci_unmap_cfgspace, sizeof(void *), GFP_KERNEL));
	if (!ptr)
		return nullptr;
	void __iomem *addr = ioremap(offset, size);
	if (!addr) {
		devres_free(ptr);
		return nullptr;
	}
	*ptr = addr;
	devres_add(dev, ptr);
	return addr;
}

extern "C" void __iomem *devm_pci_remap_cfg_resource(struct device *dev, struct resource *res)
{
	if (!res || resource_type(res) != IORESOURCE_MEM) {
		dev_err(dev, "invalid resource\n");
		return static_cast<void __iomem *>(ERR_PTR(-EINVAL));
	}

	resource_size_t size = resource_size(res);
	char *name = res->name ? kasprintf(GFP_KERNEL, "%s %s", dev_name(dev), res->name)
			       : kstrdup(dev_name(dev), GFP_KERNEL);
	if (!name || devm_add_action_or_reset(dev, devm_pci_free_name, name))
		return static_cast<void __iomem *>(ERR_PTR(-ENOMEM));

	auto *region = static_cast<struct region_devres *>(
		devres_alloc(devm_pci_release_region, sizeof(struct region_devres), GFP_KERNEL));
	if (!region || !__request_region(&iomem_resource, res->start, size, name, 0)) {
		devres_free(region);
		dev_err(dev, "can't request region for resource %pR\n", res);
		return static_cast<void __iomem *>(ERR_PTR(-EBUSY));
	}
	region->start = res->start;
	region->size = size;
	devres_add(dev, region);

	void __iomem *dest_ptr = devm_pci_remap_cfgspace(dev, res->start, size);
	if (!dest_ptr) {
		dev_err(dev, "ioremap failed for resource %pR\n", res);
		devres_release(dev, devm_pci_release_region, nullptr, nullptr);
		return static_cast<void __iomem *>(ERR_PTR(-ENOMEM));
	}
	return dest_ptr;
}
