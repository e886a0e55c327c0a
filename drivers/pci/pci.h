/* What the PCI core's files share and no one else uses. */
#pragma once

#include <vorix/pci.h>
#include <vorix/printk.h>
#include <vorix/rwsem.h>

/* Messages about a function or a bus, on its device in the driver model. */
#define pci_printk(level, pdev, fmt, ...) dev_printk(level, &(pdev)->dev, fmt, ##__VA_ARGS__)
#define pci_emerg(pdev, fmt, ...) dev_emerg(&(pdev)->dev, fmt, ##__VA_ARGS__)
#define pci_err(pdev, fmt, ...)   dev_err(&(pdev)->dev, fmt, ##__VA_ARGS__)
#define pci_warn(pdev, fmt, ...)  dev_warn(&(pdev)->dev, fmt, ##__VA_ARGS__)
#define pci_notice(pdev, fmt, ...) dev_notice(&(pdev)->dev, fmt, ##__VA_ARGS__)
#define pci_info(pdev, fmt, ...)  dev_info(&(pdev)->dev, fmt, ##__VA_ARGS__)
#define pci_dbg(pdev, fmt, ...)   dev_dbg(&(pdev)->dev, fmt, ##__VA_ARGS__)

#define pci_bus_printk(level, bus, fmt, ...) dev_printk(level, &(bus)->dev, fmt, ##__VA_ARGS__)
#define pci_bus_info(bus, fmt, ...) dev_info(&(bus)->dev, fmt, ##__VA_ARGS__)
#define pci_bus_warn(bus, fmt, ...) dev_warn(&(bus)->dev, fmt, ##__VA_ARGS__)
#define pci_bus_err(bus, fmt, ...)  dev_err(&(bus)->dev, fmt, ##__VA_ARGS__)

/* The wait for a reset's block on user configuration access; called and
 * left with pci_lock held. */
void pci_wait_cfg(struct pci_dev *dev) REQUIRES(pci_lock);

/* Whether an identifier row matches a function: each id the wildcard or
 * equal, and the class equal in the row's mask. */
static inline bool pci_match_one_device(const struct pci_device_id *id, const struct pci_dev *dev)
{
	return (id->vendor == PCI_ANY_ID || id->vendor == dev->vendor) &&
	       (id->device == PCI_ANY_ID || id->device == dev->device) &&
	       (id->subvendor == PCI_ANY_ID || id->subvendor == dev->subsystem_vendor) &&
	       (id->subdevice == PCI_ANY_ID || id->subdevice == dev->subsystem_device) &&
	       !((id->class_code ^ dev->class_code) & id->class_mask);
}

/* Records. */
struct pci_bus *pci_alloc_bus(struct pci_bus *parent);
void pci_release_dev(struct device *dev);
void pci_set_bus_speed(struct pci_bus *bus);
/* The PCI Express settings a function gets when it is added: payload size,
 * Extended Tags, Relaxed Ordering, LTR, SERR forwarding, completion boundary. */
void pci_configure_device(struct pci_dev *dev);
/* A scanned root bus's addresses: the firmware's claimed with
 * PCI_PROBE_ONLY, else windows sized and everything assigned, then the
 * payload sizes below each bridge set. */
void pci_assign_root_bus_resources(struct pci_bus *bus);
extern "C" const struct device_type pci_dev_type;

/* What the unmanaged calls tell the managed record of a device, if it has
 * one: a region taken or given back, the first INTx change, a disable. */
void pcim_note_region(struct pci_dev *pdev, int bar, bool taken);
void pcim_note_intx(struct pci_dev *pdev, int enable);
void pcim_note_disable(struct pci_dev *pdev);

/* Setup. */
void pci_read_bridge_io(struct pci_dev *dev, struct resource *res, bool log);
void pci_read_bridge_mmio(struct pci_dev *dev, struct resource *res, bool log);
void pci_read_bridge_mmio_pref(struct pci_dev *dev, struct resource *res, bool log);
void pci_msi_init(struct pci_dev *dev);
void pci_msix_init(struct pci_dev *dev);
void pci_ea_init(struct pci_dev *dev);
void pci_pm_init(struct pci_dev *dev);
/* Sleeps a function's D3hot transition delay. */
void pci_dev_d3_sleep(struct pci_dev *dev);
extern "C" void pci_init_reset_methods(struct pci_dev *dev);
/* The speed of a Link Status or Link Capabilities speed code. */
u8 pcie_link_speed(unsigned int code);
/* Retrains the link of a bridge that failed to come up: 0 when it did. */
extern "C" int pcie_failed_link_retrain(struct pci_dev *bridge);
void __pci_setup_bridge(struct pci_bus *bus, unsigned long type);

/* One entry of a sizing or assignment work list: a resource as it was when
 * the entry was made and, on a realloc list, the optional extra it would
 * like. The lists belong to the function that declares them. */
struct pci_dev_resource {
	struct list_head list;
	struct resource *res;
	struct pci_dev *dev;
	resource_size_t start, end;
	resource_size_t add_size;
	resource_size_t min_align;
	unsigned long flags;
};
void pci_dev_res_free_list(struct list_head *head);
/* Takes the address firmware had given resource resno of dev (0: none)
 * when the windows have no room: 0, -ENOMEM, -EBUSY or -ENXIO. */
int pci_revert_fw_address(struct pci_dev *dev, int resno, resource_size_t size, resource_size_t fw_addr);
/* The sizing pass below bus (extras optional with a realloc list), the
 * assignment pass over a bus's subtree, and the same for one bridge: its
 * own windows, its subtree, then the bridge programmed. */
void __pci_bus_size_bridges(struct pci_bus *bus, struct list_head *realloc_head);
void __pci_bus_assign_resources(const struct pci_bus *bus, struct list_head *realloc_head,
				struct list_head *fail_head);
void __pci_bridge_assign_resources(struct pci_dev *bridge, struct list_head *add_head, struct list_head *fail_head);

/* Fix-up tables, gathered by the linker script. */
extern "C" const struct pci_fixup __start_pci_fixups_early[], __end_pci_fixups_early[];
extern "C" const struct pci_fixup __start_pci_fixups_header[], __end_pci_fixups_header[];
extern "C" const struct pci_fixup __start_pci_fixups_final[], __end_pci_fixups_final[];
extern "C" const struct pci_fixup __start_pci_fixups_enable[], __end_pci_fixups_enable[];
