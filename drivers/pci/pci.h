/* What the PCI core's files share and no one else uses. */
#pragma once

#include <vorix/pci.h>
#include <vorix/printk.h>
#include <vorix/rwsem.h>

/*
 * Messages about a function or a bus, prefixed as the driver core prefixes
 * device messages: the bound driver's name (else the bus or class name)
 * and the device's name.
 *
 * CALL SITE: dev_printk on the embedded device record once the driver core
 * exists.
 */
const char *pci_dev_driver_string(const struct pci_dev *dev);

#define pci_printk(level, pdev, fmt, ...) \
	printk(level "%s %s: " fmt, pci_dev_driver_string(pdev), pci_name(pdev), ##__VA_ARGS__)
#define pci_emerg(pdev, fmt, ...) pci_printk(KERN_EMERG, pdev, fmt, ##__VA_ARGS__)
#define pci_err(pdev, fmt, ...)   pci_printk(KERN_ERR, pdev, fmt, ##__VA_ARGS__)
#define pci_warn(pdev, fmt, ...)  pci_printk(KERN_WARNING, pdev, fmt, ##__VA_ARGS__)
#define pci_notice(pdev, fmt, ...) pci_printk(KERN_NOTICE, pdev, fmt, ##__VA_ARGS__)
#define pci_info(pdev, fmt, ...)  pci_printk(KERN_INFO, pdev, fmt, ##__VA_ARGS__)
#define pci_dbg(pdev, fmt, ...)   pci_printk(KERN_DEBUG, pdev, fmt, ##__VA_ARGS__)

#define pci_bus_printk(level, bus, fmt, ...) \
	printk(level "pci_bus %s: " fmt, (bus)->dev_name, ##__VA_ARGS__)
#define pci_bus_info(bus, fmt, ...) pci_bus_printk(KERN_INFO, bus, fmt, ##__VA_ARGS__)
#define pci_bus_warn(bus, fmt, ...) pci_bus_printk(KERN_WARNING, bus, fmt, ##__VA_ARGS__)
#define pci_bus_err(bus, fmt, ...)  pci_bus_printk(KERN_ERR, bus, fmt, ##__VA_ARGS__)

/* The wait for a reset's block on user configuration access; called and
 * left with pci_lock held. */
void pci_wait_cfg(struct pci_dev *dev);

/* Records. */
struct pci_bus *pci_alloc_bus(struct pci_bus *parent);
void pci_release_dev(struct pci_dev *dev);
void pci_set_bus_speed(struct pci_bus *bus);

/*
 * The bus type's lists until the driver core keeps them: every function
 * added to the driver model, in the order of addition, and every
 * registered PCI driver. Both are guarded by pci_bus_sem.
 */
extern struct list_head pci_devices;
extern struct list_head pci_drivers;
/* Adds the function to the bus type's device list (device_add). */
int pci_register_dev(struct pci_dev *dev);
void pci_unregister_dev(struct pci_dev *dev);
/* Offers the function to every registered driver until one binds. */
int pci_attach_driver(struct pci_dev *dev);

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

/* Fix-up tables, gathered by the linker script. */
extern "C" const struct pci_fixup __start_pci_fixups_early[], __end_pci_fixups_early[];
extern "C" const struct pci_fixup __start_pci_fixups_header[], __end_pci_fixups_header[];
extern "C" const struct pci_fixup __start_pci_fixups_final[], __end_pci_fixups_final[];
extern "C" const struct pci_fixup __start_pci_fixups_enable[], __end_pci_fixups_enable[];
