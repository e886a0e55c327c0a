/*
 * PCI: functions, buses and host bridges, configuration access, the bus
 * scan, resource assignment, the fix-up table and driver binding.
 */
#pragma once

#include <asm/io.h>
#include <asm/pci.h>
#include <vorix/atomic.h>
#include <vorix/compiler.h>
#include <vorix/device.h>
#include <vorix/ioport.h>
#include <vorix/irqreturn.h>
#include <vorix/list.h>
#include <vorix/mutex.h>
#include <vorix/pci_regs.h>
#include <vorix/spinlock.h>
#include <vorix/types.h>

struct fwnode_handle;
struct kobj_uevent_env;
struct pci_bus;
struct pci_dev;
struct pci_driver;

/* Names: "%04x:%02x:%02x.%d" for a function. */
#define PCI_DEVFN(slot, func) ((((slot) & 0x1f) << 3) | ((func) & 0x07))
#define PCI_SLOT(devfn)       (((devfn) >> 3) & 0x1f)
#define PCI_FUNC(devfn)       ((devfn) & 0x07)

#define PCI_ANY_ID (~0u)

/* A requester id: bus number and devfn. */
#define PCI_DEVID(bus, devfn) ((((u16)(bus)) << 8) | (devfn))

/* Configuration accessor status: the PCI BIOS return codes. */
#define PCIBIOS_SUCCESSFUL          0x00
#define PCIBIOS_FUNC_NOT_SUPPORTED  0x81
#define PCIBIOS_BAD_VENDOR_ID       0x83
#define PCIBIOS_DEVICE_NOT_FOUND    0x86
#define PCIBIOS_BAD_REGISTER_NUMBER 0x87
#define PCIBIOS_SET_FAILED          0x88
#define PCIBIOS_BUFFER_TOO_SMALL    0x89

/* The all-ones answer of a failed read of each size. */
#define PCI_ERROR_RESPONSE (~0u)

/* Resource indices of a function. */
enum : int {
	PCI_STD_RESOURCES = 0,
	PCI_STD_RESOURCE_END = 5,
	PCI_ROM_RESOURCE = 6,
	PCI_BRIDGE_RESOURCES = 7,
	PCI_BRIDGE_RESOURCE_END = 10,
	PCI_NUM_RESOURCES = 11,
	PCI_BRIDGE_RESOURCE_NUM = 4,
	PCI_STD_NUM_BARS = 6,
};

/* Resource flag bits PCI adds to the resource record's. */
#define IORESOURCE_ROM_ENABLE  0x00000001UL
#define IORESOURCE_ROM_SHADOW  0x00000002UL
#define IORESOURCE_PCI_FIXED   0x00000010UL
#define IORESOURCE_PCI_EA_BEI  0x00000020UL
#define IORESOURCE_READONLY    0x00004000UL
#define IORESOURCE_BITS        0x000000ffUL
#define IORESOURCE_IO          IORES_TYPE_IO
#define IORESOURCE_MEM         IORES_TYPE_MEM
#define IORESOURCE_BUS         IORES_TYPE_BUS
#define IORESOURCE_TYPE_BITS   IORES_TYPE_MASK
#define IORESOURCE_PREFETCH    IORES_FLAG_PREFETCH
#define IORESOURCE_SIZEALIGN   IORES_FLAG_SIZEALIGN
#define IORESOURCE_STARTALIGN  IORES_FLAG_STARTALIGN
#define IORESOURCE_MEM_64      IORES_FLAG_MEM_64
#define IORESOURCE_DISABLED    IORES_FLAG_DISABLED
#define IORESOURCE_UNSET       IORES_FLAG_UNSET
#define IORESOURCE_BUSY        IORES_FLAG_BUSY

static_assert(IORESOURCE_READONLY == 0x4000 && IORESOURCE_PCI_FIXED == 0x10);

/* Error states of a function; a disconnected one is never accessed. */
enum pci_channel_state : u32 {
	pci_channel_io_normal = 1,
	pci_channel_io_frozen = 2,
	pci_channel_io_perm_failure = 3,
};

/* Power states; PCI_UNKNOWN until the power-management code reads it. */
enum : int {
	PCI_D0 = 0,
	PCI_D1 = 1,
	PCI_D2 = 2,
	PCI_D3hot = 3,
	PCI_D3cold = 4,
	PCI_UNKNOWN = 5,
};

/* Bus speeds. */
enum pci_bus_speed : u8 {
	PCI_SPEED_33MHz = 0,
	PCI_SPEED_66MHz = 1,
	PCI_SPEED_66MHz_PCIX = 2,
	PCI_SPEED_100MHz_PCIX = 3,
	PCI_SPEED_133MHz_PCIX = 4,
	PCI_SPEED_66MHz_PCIX_ECC = 5,
	PCI_SPEED_100MHz_PCIX_ECC = 6,
	PCI_SPEED_133MHz_PCIX_ECC = 7,
	PCI_SPEED_66MHz_PCIX_266 = 9,
	PCI_SPEED_100MHz_PCIX_266 = 10,
	PCI_SPEED_133MHz_PCIX_266 = 11,
	AGP_UNKNOWN = 12,
	AGP_1X = 13,
	AGP_2X = 14,
	AGP_4X = 15,
	AGP_8X = 16,
	PCI_SPEED_66MHz_PCIX_533 = 17,
	PCI_SPEED_100MHz_PCIX_533 = 18,
	PCI_SPEED_133MHz_PCIX_533 = 19,
	PCIE_SPEED_2_5GT = 20,
	PCIE_SPEED_5_0GT = 21,
	PCIE_SPEED_8_0GT = 22,
	PCIE_SPEED_16_0GT = 23,
	PCIE_SPEED_32_0GT = 24,
	PCIE_SPEED_64_0GT = 25,
	PCI_SPEED_UNKNOWN = 255,
};

/* Bus flags, inherited by child buses. */
#define PCI_BUS_FLAGS_NO_MSI    0x1
#define PCI_BUS_FLAGS_NO_MMRBC  0x2
#define PCI_BUS_FLAGS_NO_AERSID 0x4
#define PCI_BUS_FLAGS_NO_EXTCFG 0x8

/* Quirk flags of a function. */
#define PCI_DEV_FLAGS_MSI_INTX_DISABLE_BUG 0x1
#define PCI_DEV_FLAGS_NO_D3                0x2
#define PCI_DEV_FLAGS_ASSIGNED             0x4
#define PCI_DEV_FLAG_PCIE_BRIDGE_ALIAS     0x20
#define PCI_DEV_FLAGS_NO_BUS_RESET         0x40
#define PCI_DEV_FLAGS_NO_PM_RESET          0x80
#define PCI_DEV_FLAGS_BRIDGE_XLATE_ROOT    0x200
#define PCI_DEV_FLAGS_NO_FLR_RESET         0x400
#define PCI_DEV_FLAGS_NO_RELAXED_ORDERING  0x800

/* Global scan flags ("pci=" options). */
#define PCI_PROBE_ONLY          0x00000004
#define PCI_SCAN_ALL_PCIE_DEVS  0x00000040

/* Configuration accessors of a bus. The board's tables fill read and
 * write; every slot is tested before it is called. */
struct pci_ops {
	int (*add_bus)(struct pci_bus *bus);
	void (*remove_bus)(struct pci_bus *bus);
	void __iomem *(*map_bus)(struct pci_bus *bus, unsigned int devfn, int where);
	int (*read)(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 *val);
	int (*write)(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 val);
};

/* A bus-side address range. */
struct pci_bus_region {
	u32 start;
	u32 end;
};

/* An extra window of a bus (root-bus windows, subtractive decode). */
struct pci_bus_resource {
	struct list_head list;
	struct resource *res;
	unsigned int flags; /* 1: subtractive decode */
};

/* One PCI function: its device in the driver model is dev, named
 * "%04x:%02x:%02x.%d" and counted through it. */
struct pci_dev {
	struct list_head bus_list; /* on bus->devices; pci_bus_sem */
	struct pci_bus *bus;       /* holds a reference on it */
	struct pci_bus *subordinate;
	void *sysdata;
	unsigned int devfn;
	u16 vendor, device;
	u16 subsystem_vendor, subsystem_device;
	u32 class_code; /* 24 bits: base class, sub-class, interface */
	u8 revision;
	u8 hdr_type;
	u32 devcap;
	u8 pcie_cap;
	u8 msi_cap, msix_cap;
	u8 pcie_mpss;
	u8 rom_base_reg;
	u8 pin;
	u16 pcie_flags_reg;
	struct pci_driver *driver;
	u64 dma_mask;
	int current_state;       /* PCI_D0.. ; -1 error, PCI_UNKNOWN until read */
	u8 pm_cap;
	u8 pme_support : 5;      /* PME# from D0, D1, D2, D3hot, D3cold */
	bool pme_poll : 1;
	bool d1_support : 1;
	bool d2_support : 1;
	bool no_d1d2 : 1;
	bool no_d3cold : 1;
	bool bridge_d3 : 1;
	bool d3cold_allowed : 1;
	bool wakeup_prepared : 1;
	bool imm_ready : 1;
	bool ltr_path : 1;
	/* CALL SITE: device_set_wakeup_capable and device_may_wakeup of the
	 * power-management core replace these two once it is built. */
	bool wakeup_capable : 1; /* may signal wake-up at all */
	bool wakeup_enabled : 1; /* and is allowed to wake the system */
	bool is_thunderbolt : 1;
	bool clear_retrain_link : 1; /* erratum: clear Retrain Link by hand */
	bool ignore_hotplug : 1;
	u16 l1ss;                /* L1 PM Substates capability, 0 if none */
	unsigned long *dma_alias_mask; /* devfns of this bus that DMA as this one */
	unsigned int d3hot_delay; /* ms */
	unsigned int d3cold_delay; /* ms */
	u8 reset_methods[8];     /* method numbers in order, ended by 0 */
	u32 saved_config_space[16];
	struct list_head saved_cap_space; /* of pci_cap_saved_state, newest first */
	bool mmio_always_on : 1; /* decoding is never switched off */
	enum pci_channel_state error_state;
	struct device dev;
	struct device_dma_parameters dma_parms;
	int cfg_size;
	unsigned int irq;
	struct resource resource[PCI_NUM_RESOURCES];
	struct resource driver_exclusive_resource;
	bool match_driver; /* drivers are matched only once announced */
	/* Device flags. */
	bool transparent : 1;
	bool io_window : 1;
	bool pref_window : 1;
	bool pref_64_window : 1;
	bool multifunction : 1;
	bool is_busmaster : 1;
	bool no_64bit_msi : 1;
	bool block_cfg_access : 1; /* pci_lock */
	bool is_managed : 1;
	bool state_saved : 1;
	bool is_virtfn : 1;
	bool is_hotplug_bridge : 1;
	bool is_pciehp : 1;
	bool broken_intx_masking : 1;
	bool io_window_1k : 1;
	bool non_compliant_bars : 1;
	bool is_probed : 1;
	bool link_active_reporting : 1;
	bool rom_bar_overlap : 1;
	bool untrusted : 1;
	bool msi_enabled : 1;
	bool msix_enabled : 1;
	u16 dev_flags;
	atomic_t enable_cnt;
	spinlock_t pcie_cap_lock;
	unsigned long priv_flags; /* bit 0: announced; atomic bit operations */
};

#define PCI_DEV_ADDED 0 /* bit of priv_flags */

/* A saved capability: its registers in the order they are restored. */
struct pci_cap_saved_data {
	u16 cap_nr;
	bool cap_extended;
	unsigned int size; /* bytes of data */
	u32 data[];
};
static_assert(sizeof(struct pci_cap_saved_data) == 8);

struct pci_cap_saved_state {
	struct list_head next;
	struct pci_cap_saved_data cap; /* last: its data follows */
};

/* The saved state handed to a driver as one block: the header dwords, then
 * records, ended by one whose size is 0. */
struct pci_saved_state {
	u32 config_space[16];
	struct pci_cap_saved_data cap[];
};

/* One bus. */
struct pci_bus {
	struct list_head node;     /* pci_root_buses or parent->children */
	struct pci_bus *parent;    /* null for a root bus */
	struct list_head children;
	struct list_head devices;
	struct pci_dev *self;      /* the bridge leading here; null for a root bus */
	struct list_head slots;
	struct resource *resource[PCI_BRIDGE_RESOURCE_NUM];
	struct list_head resources; /* of pci_bus_resource */
	struct resource busn_res;
	struct pci_ops *ops;
	void *sysdata;             /* the board controller record */
	unsigned char number;
	unsigned char primary;
	unsigned char max_bus_speed;
	unsigned char cur_bus_speed;
	char name[48];
	unsigned short bridge_ctl;
	unsigned short bus_flags;
	struct device *bridge; /* parent of dev, referenced: host bridge or bridge function */
	struct device dev;     /* class "pci_bus", named "%04x:%02x" */
	bool is_added : 1;
	bool unsafe_warn : 1;
};

/* The owner of one root bus. */
struct pci_host_bridge {
	struct device dev; /* "pci%04x:%02x", parent of the root bus's device */
	struct pci_bus *bus;
	struct pci_ops *ops;
	struct pci_ops *child_ops;
	void *sysdata;
	int busnr;
	int domain_nr;
	struct list_head windows;    /* of resource_entry */
	struct list_head dma_ranges;
	u8 (*swizzle_irq)(struct pci_dev *dev, u8 *pin);
	int (*map_irq)(const struct pci_dev *dev, u8 slot, u8 pin);
	void (*release_fn)(struct pci_host_bridge *bridge);
	void *release_data;
	bool ignore_reset_delay : 1;
	bool no_ext_tags : 1;
	bool native_aer : 1;
	bool native_pcie_hotplug : 1;
	bool native_shpc_hotplug : 1;
	bool native_pme : 1;
	bool native_ltr : 1;
	bool native_dpc : 1;
	bool native_cxl_error : 1;
	bool preserve_config : 1;
	bool size_windows : 1;
	bool msi_domain : 1;
	bool no_inc_mrrs : 1; /* read request size may not grow */
	resource_size_t (*align_resource)(struct pci_dev *dev, const struct resource *res,
					  resource_size_t start, resource_size_t size,
					  resource_size_t align);
};

/* One row of a driver's identifier table. */
struct pci_device_id {
	u32 vendor, device;
	u32 subvendor, subdevice;
	u32 class_code, class_mask;
	unsigned long driver_data;
	u32 override_only;
};
static_assert(sizeof(struct pci_device_id) == 32);

#define PCI_DEVICE(vend, dev) \
	.vendor = (vend), .device = (dev), .subvendor = PCI_ANY_ID, .subdevice = PCI_ANY_ID

struct pci_dynid {
	struct list_head node;
	struct pci_device_id id;
};

struct pci_dynids {
	spinlock_t lock;
	struct list_head list;
};

struct pci_error_handlers {
	int (*error_detected)(struct pci_dev *dev, int error);
	int (*mmio_enabled)(struct pci_dev *dev);
	int (*slot_reset)(struct pci_dev *dev);
	void (*reset_prepare)(struct pci_dev *dev);
	void (*reset_done)(struct pci_dev *dev);
	void (*resume)(struct pci_dev *dev);
	void (*cor_error_detected)(struct pci_dev *dev);
};

struct pci_driver {
	struct list_head node; /* the core does not use it */
	const char *name;
	const struct pci_device_id *id_table;
	int (*probe)(struct pci_dev *dev, const struct pci_device_id *id);
	void (*remove)(struct pci_dev *dev);
	void (*shutdown)(struct pci_dev *dev);
	const struct pci_error_handlers *err_handler;
	const struct attribute_group **groups;
	const struct attribute_group **dev_groups;
	struct device_driver driver;
	struct pci_dynids dynids;
	bool driver_managed_dma;
};

static inline struct pci_dev *to_pci_dev(struct device *dev) { return container_of(dev, struct pci_dev, dev); }
static inline const struct pci_dev *to_pci_dev(const struct device *dev)
{
	return container_of(dev, const struct pci_dev, dev);
}
static inline struct pci_bus *to_pci_bus(struct device *dev) { return container_of(dev, struct pci_bus, dev); }
static inline struct pci_host_bridge *to_pci_host_bridge(struct device *dev)
{
	return container_of(dev, struct pci_host_bridge, dev);
}
static inline struct pci_driver *to_pci_driver(struct device_driver *drv)
{
	return drv ? container_of(drv, struct pci_driver, driver) : nullptr;
}

/* Fix-up phases. */
enum pci_fixup_pass : int {
	pci_fixup_early,
	pci_fixup_header,
	pci_fixup_final,
	pci_fixup_enable,
	pci_fixup_resume,
	pci_fixup_suspend,
	pci_fixup_resume_early,
	pci_fixup_suspend_late,
};

/* One fix-up row. */
struct pci_fixup {
	u16 vendor;     /* 0xffff: any */
	u16 device;     /* 0xffff: any */
	u32 class_code; /* 0xffffffff: any */
	unsigned int class_shift;
	void (*hook)(struct pci_dev *dev);
};

#define PCI_FIXUP_ANY 0xffff
#define PCI_CLASS_ANY 0xffffffffu

/* Rows are gathered per phase into .pci_fixup_<phase> sections. */
#define __DECLARE_PCI_FIXUP(sec, name, vend, dev, cls, shift, fn)                              \
	static const struct pci_fixup __pci_fixup_##name##_##fn __used __section(sec) \
		__aligned(4) = {vend, dev, cls, shift, fn}
#define DECLARE_PCI_FIXUP_CLASS_EARLY(v, d, c, s, fn) \
	__DECLARE_PCI_FIXUP(".pci_fixup_early", early_##v##_##d, v, d, c, s, fn)
#define DECLARE_PCI_FIXUP_CLASS_HEADER(v, d, c, s, fn) \
	__DECLARE_PCI_FIXUP(".pci_fixup_header", header_##v##_##d, v, d, c, s, fn)
#define DECLARE_PCI_FIXUP_CLASS_FINAL(v, d, c, s, fn) \
	__DECLARE_PCI_FIXUP(".pci_fixup_final", final_##v##_##d, v, d, c, s, fn)
#define DECLARE_PCI_FIXUP_CLASS_ENABLE(v, d, c, s, fn) \
	__DECLARE_PCI_FIXUP(".pci_fixup_enable", enable_##v##_##d, v, d, c, s, fn)
#define DECLARE_PCI_FIXUP_EARLY(v, d, fn) DECLARE_PCI_FIXUP_CLASS_EARLY(v, d, PCI_CLASS_ANY, 0, fn)
#define DECLARE_PCI_FIXUP_ENABLE(v, d, fn) DECLARE_PCI_FIXUP_CLASS_ENABLE(v, d, PCI_CLASS_ANY, 0, fn)
#define DECLARE_PCI_FIXUP_HEADER(v, d, fn) DECLARE_PCI_FIXUP_CLASS_HEADER(v, d, PCI_CLASS_ANY, 0, fn)
#define DECLARE_PCI_FIXUP_FINAL(v, d, fn) DECLARE_PCI_FIXUP_CLASS_FINAL(v, d, PCI_CLASS_ANY, 0, fn)

/* Chipset errata bits of pci_pci_problems, for drivers doing peer-to-peer
 * transfers. */
#define PCIPCI_FAIL       1
#define PCIPCI_TRITON     2
#define PCIPCI_NATOMA     4
#define PCIPCI_VIAETBF    8
#define PCIPCI_VSFX       16
#define PCIPCI_ALIMAGIK   32
#define PCIAGP_FAIL       64
EXTERN_C int pci_pci_problems;

/* Class codes used by the core. */
#define PCI_CLASS_NOT_DEFINED        0x0000
#define PCI_CLASS_STORAGE_IDE        0x0101
#define PCI_CLASS_BRIDGE_HOST        0x0600
#define PCI_CLASS_BRIDGE_PCI         0x0604
#define PCI_CLASS_BRIDGE_CARDBUS     0x0607
#define PCI_CLASS_SYSTEM_PIC         0x0800
#define PCI_BASE_CLASS_BRIDGE        0x06

/* Vendors and devices of the board. */
#define PCI_VENDOR_ID_INTEL          0x8086
#define PCI_DEVICE_ID_INTEL_82371AB_0 0x7110
#define PCI_DEVICE_ID_INTEL_82371AB  0x7111
#define PCI_DEVICE_ID_INTEL_82371AB_2 0x7112
#define PCI_DEVICE_ID_INTEL_82371AB_3 0x7113
#define PCI_VENDOR_ID_AMD            0x1022
#define PCI_DEVICE_ID_AMD_LANCE      0x2000
#define PCI_VENDOR_ID_MARVELL        0x11ab

extern "C" {

/* Global state. */
extern struct list_head pci_root_buses;
extern struct rw_semaphore pci_bus_sem;
extern raw_spinlock_t pci_lock;
extern unsigned int pci_flags;
extern unsigned long pci_hotplug_bus_size;
extern u8 pci_dfl_cache_line_size;
extern u8 pci_cache_line_size;
extern unsigned int pcibios_max_latency;
extern bool pci_apply_fixup_final_quirks;
extern resource_size_t PCIBIOS_MIN_IO;
extern resource_size_t PCIBIOS_MIN_MEM;

/* Records. */
[[nodiscard]] struct pci_dev *pci_alloc_dev(struct pci_bus *bus);
struct pci_dev *pci_dev_get(struct pci_dev *dev);
void pci_dev_put(struct pci_dev *dev);
struct pci_bus *pci_bus_get(struct pci_bus *bus);
void pci_bus_put(struct pci_bus *bus);
[[nodiscard]] struct pci_host_bridge *pci_alloc_host_bridge(size_t priv);
void pci_free_host_bridge(struct pci_host_bridge *bridge);
struct pci_host_bridge *pci_find_host_bridge(struct pci_bus *bus);
const char *pci_speed_string(unsigned int speed);

extern const struct bus_type pci_bus_type;
extern const struct class_ pcibus_class;

static inline const char *pci_name(const struct pci_dev *dev) { return dev_name(&dev->dev); }
static inline bool pci_is_root_bus(const struct pci_bus *bus) { return !bus->parent; }
static inline u16 pci_dev_id(const struct pci_dev *dev) { return PCI_DEVID(dev->bus->number, dev->devfn); }
static inline bool pci_is_bridge(const struct pci_dev *dev)
{
	return dev->hdr_type == PCI_HEADER_TYPE_BRIDGE || dev->hdr_type == PCI_HEADER_TYPE_CARDBUS;
}
static inline bool pci_is_pcie(const struct pci_dev *dev) { return dev->pcie_cap != 0; }
static inline int pci_pcie_type(const struct pci_dev *dev) { return (dev->pcie_flags_reg & PCI_EXP_FLAGS_TYPE) >> 4; }
static inline struct pci_dev *pci_upstream_bridge(struct pci_dev *dev)
{
	return pci_is_root_bus(dev->bus) ? nullptr : dev->bus->self;
}
static inline bool pci_dev_is_added(const struct pci_dev *dev)
{
	return dev->priv_flags & (1UL << PCI_DEV_ADDED);
}
static inline bool pci_dev_is_disconnected(const struct pci_dev *dev)
{
	return dev->error_state == pci_channel_io_perm_failure;
}
static inline int pci_domain_nr(const struct pci_bus *bus)
{
	return static_cast<int>(static_cast<const pci_controller *>(bus->sysdata)->index);
}
static inline resource_size_t pci_resource_len(const struct pci_dev *dev, int bar)
{
	const struct resource *r = &dev->resource[bar];
	return r->end == 0 && r->start == 0 ? 0 : r->end - r->start + 1;
}
static inline bool pci_is_enabled(struct pci_dev *dev) { return atomic_read(&dev->enable_cnt) > 0; }

/* Configuration access: PCIBIOS status codes. */
int pci_bus_read_config_byte(struct pci_bus *bus, unsigned int devfn, int where, u8 *val);
int pci_bus_read_config_word(struct pci_bus *bus, unsigned int devfn, int where, u16 *val);
int pci_bus_read_config_dword(struct pci_bus *bus, unsigned int devfn, int where, u32 *val);
int pci_bus_write_config_byte(struct pci_bus *bus, unsigned int devfn, int where, u8 val);
int pci_bus_write_config_word(struct pci_bus *bus, unsigned int devfn, int where, u16 val);
int pci_bus_write_config_dword(struct pci_bus *bus, unsigned int devfn, int where, u32 val);
struct pci_ops *pci_bus_set_ops(struct pci_bus *bus, struct pci_ops *ops);
int pci_read_config_byte(const struct pci_dev *dev, int where, u8 *val);
int pci_read_config_word(const struct pci_dev *dev, int where, u16 *val);
int pci_read_config_dword(const struct pci_dev *dev, int where, u32 *val);
int pci_write_config_byte(const struct pci_dev *dev, int where, u8 val);
int pci_write_config_word(const struct pci_dev *dev, int where, u16 val);
int pci_write_config_dword(const struct pci_dev *dev, int where, u32 val);
/* User access: 0 or a negative error; waits while a reset blocks access. */
int pci_user_read_config_byte(struct pci_dev *dev, int where, u8 *val);
int pci_user_read_config_word(struct pci_dev *dev, int where, u16 *val);
int pci_user_read_config_dword(struct pci_dev *dev, int where, u32 *val);
int pci_user_write_config_byte(struct pci_dev *dev, int where, u8 val);
int pci_user_write_config_word(struct pci_dev *dev, int where, u16 val);
int pci_user_write_config_dword(struct pci_dev *dev, int where, u32 val);
void pci_cfg_access_lock(struct pci_dev *dev);
bool pci_cfg_access_trylock(struct pci_dev *dev);
void pci_cfg_access_unlock(struct pci_dev *dev);
int pcibios_err_to_errno(int err);
int pci_generic_config_read(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 *val);
int pci_generic_config_write(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 val);
int pci_generic_config_read32(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 *val);
int pci_generic_config_write32(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 val);
bool pcie_capability_reg_implemented(struct pci_dev *dev, int pos);
int pcie_capability_read_word(struct pci_dev *dev, int pos, u16 *val);
int pcie_capability_read_dword(struct pci_dev *dev, int pos, u32 *val);
int pcie_capability_write_word(struct pci_dev *dev, int pos, u16 val);
int pcie_capability_write_dword(struct pci_dev *dev, int pos, u32 val);
int pcie_capability_clear_and_set_word_unlocked(struct pci_dev *dev, int pos, u16 clear, u16 set);
int pcie_capability_clear_and_set_word_locked(struct pci_dev *dev, int pos, u16 clear, u16 set);
int pcie_capability_clear_and_set_dword(struct pci_dev *dev, int pos, u32 clear, u32 set);

/* Capabilities. */
u8 pci_find_capability(struct pci_dev *dev, int cap);
u8 pci_find_next_capability(struct pci_dev *dev, u8 pos, int cap);
u8 pci_bus_find_capability(struct pci_bus *bus, unsigned int devfn, int cap);
u16 pci_find_ext_capability(struct pci_dev *dev, int cap);
u16 pci_find_next_ext_capability(struct pci_dev *dev, u16 start, int cap);
u16 pci_find_vsec_capability(struct pci_dev *dev, u16 vendor, int cap);
u16 pci_find_dvsec_capability(struct pci_dev *dev, u16 vendor, u16 dvsec);
u64 pci_get_dsn(struct pci_dev *dev);
u8 pci_find_ht_capability(struct pci_dev *dev, int ht_cap);
u8 pci_find_next_ht_capability(struct pci_dev *dev, u8 pos, int ht_cap);

/* Scanning. */
extern struct resource busn_resource;
struct pci_bus *pci_create_root_bus(void *parent, int bus, struct pci_ops *ops, void *sysdata,
				    struct list_head *resources);
struct pci_bus *pci_scan_root_bus(void *parent, int bus, struct pci_ops *ops, void *sysdata,
				  struct list_head *resources);
struct pci_bus *pci_scan_bus(int bus, struct pci_ops *ops, void *sysdata);
int pci_scan_root_bus_bridge(struct pci_host_bridge *bridge);
/* Scan, size and assign, then announce: a whole host bridge. */
int pci_host_probe(struct pci_host_bridge *bridge);
/* The highest bus number found below. */
unsigned int pci_rescan_bus(struct pci_bus *bus);
unsigned int pci_rescan_bus_bridge_resize(struct pci_dev *bridge);
int pci_hp_add_bridge(struct pci_dev *dev);
bool no_pci_devices(void);
void pci_sort_breadthfirst(void);
void pci_set_host_bridge_release(struct pci_host_bridge *bridge, void (*release_fn)(struct pci_host_bridge *),
				 void *release_data);
[[nodiscard]] struct pci_host_bridge *devm_pci_alloc_host_bridge(struct device *dev, size_t priv);
unsigned int pci_scan_child_bus(struct pci_bus *bus);
int pci_scan_slot(struct pci_bus *bus, int devfn);
struct pci_dev *pci_scan_single_device(struct pci_bus *bus, int devfn);
bool pci_bus_read_dev_vendor_id(struct pci_bus *bus, int devfn, u32 *l, int timeout);
bool pci_bus_generic_read_dev_vendor_id(struct pci_bus *bus, int devfn, u32 *l, int timeout);
int pci_setup_device(struct pci_dev *dev);
void pci_device_add(struct pci_dev *dev, struct pci_bus *bus);
int __pci_read_base(struct pci_dev *dev, int type, struct resource *res, unsigned int reg);
void pci_read_bridge_bases(struct pci_bus *child);
int pci_cfg_space_size(struct pci_dev *dev);
bool pcie_relaxed_ordering_enabled(struct pci_dev *dev);
int pci_configure_extended_tags(struct pci_dev *dev, void *unused);
/* The payload and read request sizes of every function below a bridge,
 * by pcie_bus_config, once its resources are assigned. */
void pcie_bus_configure_settings(struct pci_bus *bus);
int pci_scan_bridge(struct pci_bus *bus, struct pci_dev *dev, int max, int pass);
struct pci_bus *pci_add_new_bus(struct pci_bus *parent, struct pci_dev *dev, int busnr);
bool pci_bus_insert_busn_res(struct pci_bus *b, int bus, int busmax);
int pci_bus_update_busn_res_end(struct pci_bus *b, int busmax);
void pci_bus_release_busn_res(struct pci_bus *b);

/* Windows, addresses, announcement, searches. */
void pci_add_resource_offset(struct list_head *resources, struct resource *res, resource_size_t offset);
void pci_add_resource(struct list_head *resources, struct resource *res);
void pci_free_resource_list(struct list_head *resources);
void pci_bus_add_resource(struct pci_bus *bus, struct resource *res, unsigned int flags);
struct resource *pci_bus_resource_n(const struct pci_bus *bus, int n);
void pci_bus_remove_resource(struct pci_bus *bus, struct resource *res);
void pci_bus_remove_resources(struct pci_bus *bus);
bool pci_bus_clip_resource(struct pci_dev *dev, int idx);
int pci_bus_alloc_resource(struct pci_bus *bus, struct resource *res, resource_size_t size,
			   resource_size_t align, resource_size_t min, unsigned long type_mask,
			   resource_alignf alignf, void *alignf_data);
void pcibios_resource_to_bus(struct pci_bus *bus, struct pci_bus_region *region, struct resource *res);
void pcibios_bus_to_resource(struct pci_bus *bus, struct resource *res, struct pci_bus_region *region);
void pci_walk_bus(struct pci_bus *top, int (*cb)(struct pci_dev *, void *), void *userdata);
/* As pci_walk_bus for a caller that holds pci_bus_sem. */
void pci_walk_bus_locked(struct pci_bus *top, int (*cb)(struct pci_dev *, void *), void *userdata);
/* Calls fn for every requester id the function's DMA may carry: its own,
 * its fixed aliases, and those bridges above it substitute; the first
 * nonzero result ends the walk and is returned. */
int pci_for_each_dma_alias(struct pci_dev *pdev, int (*fn)(struct pci_dev *pdev, u16 alias, void *data),
			   void *data);
void pci_bus_add_devices(const struct pci_bus *bus);
void pci_bus_add_device(struct pci_dev *dev);
struct pci_bus *pci_find_next_bus(const struct pci_bus *from);
struct pci_bus *pci_find_bus(int domain, int busnr);
struct pci_dev *pci_get_slot(struct pci_bus *bus, unsigned int devfn);
struct pci_dev *pci_get_subsys(unsigned int vendor, unsigned int device, unsigned int ss_vendor,
			       unsigned int ss_device, struct pci_dev *from);
struct pci_dev *pci_get_device(unsigned int vendor, unsigned int device, struct pci_dev *from);
struct pci_dev *pci_get_class(unsigned int class_code, struct pci_dev *from);
struct pci_dev *pci_get_base_class(unsigned int base_class, struct pci_dev *from);
struct pci_dev *pci_get_domain_bus_and_slot(int domain, unsigned int bus, unsigned int devfn);
/* Removal: drivers below a function unbound, then its records and those
 * below it unlinked; callers outside start-up hold the rescan lock. */
extern struct mutex pci_rescan_remove_lock;
void pci_lock_rescan_remove(void) ACQUIRE(pci_rescan_remove_lock);
void pci_unlock_rescan_remove(void) RELEASE(pci_rescan_remove_lock);
void pci_stop_and_remove_bus_device(struct pci_dev *dev);
void pci_stop_and_remove_bus_device_locked(struct pci_dev *dev);
void pci_remove_bus(struct pci_bus *bus);
void pci_stop_root_bus(struct pci_bus *bus);
void pci_remove_root_bus(struct pci_bus *bus);
int pci_dev_present(const struct pci_device_id *ids);

/* Resources. */
int pci_claim_resource(struct pci_dev *dev, int resource);
void pci_disable_bridge_window(struct pci_dev *dev);
int pci_assign_resource(struct pci_dev *dev, int resno);
int pci_reassign_resource(struct pci_dev *dev, int resno, resource_size_t addsize,
			  resource_size_t min_align);
void pci_release_resource(struct pci_dev *dev, int resno);
void pci_update_resource(struct pci_dev *dev, int resno);
int pci_enable_resources(struct pci_dev *dev, int mask);
resource_size_t pci_resource_alignment(struct pci_dev *dev, struct resource *res);
struct resource *pci_find_parent_resource(const struct pci_dev *dev, struct resource *res);
void pci_bus_size_bridges(struct pci_bus *bus);
extern unsigned long pci_cardbus_io_size, pci_cardbus_mem_size;
extern unsigned long pci_hotplug_io_size, pci_hotplug_mmio_size, pci_hotplug_mmio_pref_size;
resource_size_t pcibios_window_alignment(struct pci_bus *bus, unsigned long type);
/* Board hooks: called before a bridge's windows are programmed; the
 * address firmware had put in a BAR, 0 for none. */
void pcibios_setup_bridge(struct pci_bus *bus, unsigned long type);
resource_size_t pcibios_retrieve_fw_addr(struct pci_dev *dev, int idx);
extern int pci_realloc_enable;
void pci_realloc_get_opt(const char *str);
/* Sizing and assignment with retries: failed resources get their bridge
 * windows given back and the pass is run again. */
void pci_assign_unassigned_root_bus_resources(struct pci_bus *bus);
void pci_assign_unassigned_resources(void);
void pci_assign_unassigned_bus_resources(struct pci_bus *bus);
void pci_bus_assign_resources(const struct pci_bus *bus);
void pci_bus_claim_resources(struct pci_bus *bus);
int pci_claim_bridge_resource(struct pci_dev *bridge, int i);
/* Sizing, sharing of spare space and assignment for one bridge's subtree,
 * with one retry; then the bridge is enabled again as bus master. */
void pci_assign_unassigned_bridge_resources(struct pci_dev *bridge);
void pci_setup_bridge(struct pci_bus *bus);
void pci_setup_cardbus(struct pci_bus *bus);
resource_size_t pci_cardbus_resource_alignment(struct resource *res);
const char *pci_resource_name(struct pci_dev *dev, unsigned int i);

/* Fix-ups. */
void pci_fixup_device(enum pci_fixup_pass pass, struct pci_dev *dev);

/* Enabling and regions. */
int pci_enable_device(struct pci_dev *dev);
int pci_enable_device_io(struct pci_dev *dev);
int pci_enable_device_mem(struct pci_dev *dev);
int pci_reenable_device(struct pci_dev *dev);
void pci_disable_device(struct pci_dev *dev);
void pci_set_master(struct pci_dev *dev);
void pci_clear_master(struct pci_dev *dev);
int pci_set_cacheline_size(struct pci_dev *dev);
int pci_set_mwi(struct pci_dev *dev);
int pci_try_set_mwi(struct pci_dev *dev);
void pci_clear_mwi(struct pci_dev *dev);
void pci_disable_parity(struct pci_dev *dev);
void pci_intx(struct pci_dev *dev, int enable);
u8 pci_swizzle_interrupt_pin(const struct pci_dev *dev, u8 pin);
u8 pci_common_swizzle(struct pci_dev *dev, u8 *pinp);
int pci_request_region(struct pci_dev *dev, int bar, const char *name);
void pci_release_region(struct pci_dev *dev, int bar);
int pci_request_selected_regions(struct pci_dev *dev, int bars, const char *name);
void pci_release_selected_regions(struct pci_dev *dev, int bars);
int pci_request_regions(struct pci_dev *dev, const char *name);
void pci_release_regions(struct pci_dev *dev);
int pci_select_bars(struct pci_dev *dev, unsigned long flags);
int pci_request_selected_regions_exclusive(struct pci_dev *dev, int bars, const char *name);
int pci_request_regions_exclusive(struct pci_dev *dev, const char *name);
struct resource *pci_find_resource(struct pci_dev *dev, struct resource *res);
[[nodiscard]] void __iomem *pci_ioremap_bar(struct pci_dev *pdev, int bar);
[[nodiscard]] void __iomem *pci_ioremap_wc_bar(struct pci_dev *pdev, int bar);
/* The error bits of Status, cleared; 0 when none, -EIO if unreadable. */
int pci_status_get_and_clear_errors(struct pci_dev *pdev);
void pci_disable_enabled_device(struct pci_dev *dev);
bool pci_check_and_mask_intx(struct pci_dev *dev);
bool pci_check_and_unmask_intx(struct pci_dev *dev);
int pci_get_interrupt_pin(struct pci_dev *dev, struct pci_dev **bridge);
/* The function's interrupt vector nr (only 0, its legacy line) with a
 * name formatted from fmt; the line is always shared. */
__printf(6, 7) int pci_request_irq(struct pci_dev *dev, unsigned int nr, irqreturn_t (*handler)(int, void *),
				  irqreturn_t (*thread_fn)(int, void *), void *dev_id, const char *fmt, ...);
void pci_free_irq(struct pci_dev *dev, unsigned int nr, void *dev_id);
/* Managed: undone when the driver unbinds. */
int pcim_enable_device(struct pci_dev *pdev);
void pcim_pin_device(struct pci_dev *pdev);
int pcim_set_mwi(struct pci_dev *dev);
[[nodiscard]] void __iomem *devm_pci_remap_cfgspace(struct device *dev, resource_size_t offset, resource_size_t size);
void __iomem *devm_pci_remap_cfg_resource(struct device *dev, struct resource *res);
/* The port space is one fixed window on this board. */
int pci_register_io_range(struct fwnode_handle *fwnode, phys_addr_t addr, resource_size_t size);
phys_addr_t pci_pio_to_address(unsigned long pio);
int pci_remap_iospace(const struct resource *res, phys_addr_t phys_addr);
void pci_unmap_iospace(struct resource *res);
int devm_pci_remap_iospace(struct device *dev, const struct resource *res, phys_addr_t phys_addr);
void devm_pci_unmap_iospace(struct device *dev, struct resource *res);
unsigned long pci_address_to_pio(phys_addr_t addr);

/* Driver binding. */
int __pci_register_driver(struct pci_driver *drv, void *owner, const char *mod_name);
#define pci_register_driver(drv) __pci_register_driver(drv, nullptr, nullptr)
void pci_unregister_driver(struct pci_driver *drv);
const struct pci_device_id *pci_match_id(const struct pci_device_id *ids, struct pci_dev *dev);
int pci_add_dynid(struct pci_driver *drv, unsigned int vendor, unsigned int device,
		  unsigned int subvendor, unsigned int subdevice, unsigned int class_code,
		  unsigned int class_mask, unsigned long driver_data);
struct pci_driver *pci_dev_driver(const struct pci_dev *dev);
/* The bus type's operations, called by the driver core. */
int pci_bus_match(struct device *dev, struct device_driver *drv);
int pci_uevent(const struct device *dev, struct kobj_uevent_env *env);
int pci_device_probe(struct device *dev);
void pci_device_remove(struct device *dev);
void pci_device_shutdown(struct device *dev);
int pci_dma_configure(struct device *dev);
long new_id_store(struct pci_driver *drv, const char *buf, size_t count);
long remove_id_store(struct pci_driver *drv, const char *buf, size_t count);
void pci_assign_irq(struct pci_dev *dev);

/* Board hooks. */
int pcibios_enable_device(struct pci_dev *dev, int mask);
resource_size_t pcibios_align_resource(void *data, const struct resource *res, resource_size_t size,
				       resource_size_t align);
void pcibios_fixup_bus(struct pci_bus *bus);
int pcibios_plat_dev_init(struct pci_dev *dev);
int pcibios_map_irq(const struct pci_dev *dev, u8 slot, u8 pin);

} // extern "C"

/* Power states and wake-up. */
#define PM_EVENT_ON 0            /* the event that asks for full power */
#define PCI_RESET_WAIT 60000     /* ms a function may take to answer again */
extern "C" {
extern const char *const pci_power_names[]; /* by state + 1 */
extern unsigned int pci_pm_d3hot_delay;
extern bool pci_bridge_d3_disable, pci_bridge_d3_force;
int pci_set_power_state(struct pci_dev *dev, int state);
int pci_set_power_state_locked(struct pci_dev *dev, int state);
/* 1 when the BARs had to be written back, 0, or -EIO. */
int pci_power_up(struct pci_dev *dev);
void pci_update_current_state(struct pci_dev *dev, int state);
void pci_refresh_power_state(struct pci_dev *dev);
int pci_platform_power_transition(struct pci_dev *dev, int state);
int pci_choose_state(struct pci_dev *dev, int event);
int pci_target_state(struct pci_dev *dev, bool wakeup);
int pci_prepare_to_sleep(struct pci_dev *dev);
int pci_back_from_sleep(struct pci_dev *dev);
int pci_finish_runtime_suspend(struct pci_dev *dev);
bool pci_pme_capable(struct pci_dev *dev, int state);
void pci_pme_active(struct pci_dev *dev, bool enable);
int pci_enable_wake(struct pci_dev *dev, int state, bool enable);
int pci_wake_from_d3(struct pci_dev *dev, bool enable);
bool pci_dev_run_wake(struct pci_dev *dev);
bool pci_check_pme_status(struct pci_dev *dev);
void pci_pme_wakeup_bus(struct pci_bus *bus);
void pci_pme_restore(struct pci_dev *dev);
void pcie_clear_root_pme_status(struct pci_dev *dev);
bool pci_bridge_d3_possible(struct pci_dev *bridge);
void pci_bridge_d3_update(struct pci_dev *dev);
void pci_d3cold_enable(struct pci_dev *dev);
void pci_d3cold_disable(struct pci_dev *dev);
void pci_bus_set_current_state(struct pci_bus *bus, int state);
void pci_resume_bus(struct pci_bus *bus);
bool pci_dev_need_resume(struct pci_dev *dev);
void pci_dev_adjust_pme(struct pci_dev *dev);
void pci_dev_complete_resume(struct pci_dev *dev);
void pci_config_pm_runtime_get(struct pci_dev *dev);
void pci_config_pm_runtime_put(struct pci_dev *dev);
/* Polls until the function answers configuration reads: 0, or -ENOTTY
 * after timeout ms or when it has failed for good. Sleeps. */
int pci_dev_wait(struct pci_dev *dev, const char *reset_type, int timeout);
} // extern "C"

/* Resizable BARs: sizes are powers of two from 1 MiB (0) up. */
extern "C" {
int pci_rebar_find_pos(struct pci_dev *pdev, int bar);
u32 pci_rebar_get_possible_sizes(struct pci_dev *pdev, int bar);
int pci_rebar_get_current_size(struct pci_dev *pdev, int bar);
int pci_rebar_set_size(struct pci_dev *pdev, int bar, int size);
int pci_resize_resource(struct pci_dev *dev, int resno, int size, int exclude_bars);
void pci_restore_rebar_state(struct pci_dev *pdev);
} // extern "C"

/* Link services, transfer sizes, DMA aliases, VGA routing. */
#define PCIE_LNK_WIDTH_UNKNOWN 0xff
#define PCI_VGA_STATE_CHANGE_BRIDGE  0x1
#define PCI_VGA_STATE_CHANGE_DECODES 0x2
enum pcie_bus_config_types {
	PCIE_BUS_TUNE_OFF,
	PCIE_BUS_DEFAULT,
	PCIE_BUS_SAFE,
	PCIE_BUS_PERFORMANCE,
	PCIE_BUS_PEER2PEER,
};
extern "C" {
extern int pcie_bus_config;
unsigned int pcie_get_width_cap(struct pci_dev *dev);
/* The bus's current speed from a Link Status value. */
void pcie_update_link_speed(struct pci_bus *bus, u16 linksta);
u32 pcie_bandwidth_capable(struct pci_dev *dev, enum pci_bus_speed *speed, unsigned int *width);
u32 pcie_bandwidth_available(struct pci_dev *dev, struct pci_dev **limiting_dev, enum pci_bus_speed *speed,
			     unsigned int *width);
void __pcie_print_link_status(struct pci_dev *dev, bool verbose);
void pcie_print_link_status(struct pci_dev *dev);
int pcie_retrain_link(struct pci_dev *dev, bool use_lt);
int pcie_get_mps(struct pci_dev *dev);
int pcie_set_mps(struct pci_dev *dev, int mps);
int pcie_get_readrq(struct pci_dev *dev);
int pcie_set_readrq(struct pci_dev *dev, int rq);
int pcix_get_max_mmrbc(struct pci_dev *dev);
int pcix_get_mmrbc(struct pci_dev *dev);
int pcix_set_mmrbc(struct pci_dev *dev, int mmrbc);
int pci_enable_atomic_ops_to_root(struct pci_dev *dev, u32 cap_mask);
void pci_add_dma_alias(struct pci_dev *dev, u8 devfn_from, unsigned int nr_devfns);
bool pci_devs_are_dma_aliases(struct pci_dev *dev1, struct pci_dev *dev2);
struct pci_dev *pci_real_dma_dev(struct pci_dev *dev);
int pci_set_vga_state(struct pci_dev *dev, bool decode, unsigned int command_bits, u32 flags);
void pci_register_set_vga_state(int (*func)(struct pci_dev *dev, bool decode, unsigned int command_bits,
					    u32 flags));
unsigned char pci_bus_max_busnr(struct pci_bus *bus);
void pci_ignore_hotplug(struct pci_dev *dev);
bool pci_device_is_present(struct pci_dev *pdev);
bool pci_ext_cfg_avail(void);
} // extern "C"

/* Resets. */
extern "C" {
bool pci_reset_supported(struct pci_dev *dev);
int pci_reset_function(struct pci_dev *dev);
int pci_try_reset_function(struct pci_dev *dev);
int pci_reset_function_locked(struct pci_dev *dev);
int __pci_reset_function_locked(struct pci_dev *dev);
int pci_reset_bus(struct pci_dev *dev);
int pci_probe_reset_bus(struct pci_bus *bus);
int pci_probe_reset_slot(void *slot);
int pci_bus_error_reset(struct pci_dev *bridge);
int pci_bridge_secondary_bus_reset(struct pci_dev *dev);
void pci_reset_secondary_bus(struct pci_dev *dev);
void pcibios_reset_secondary_bus(struct pci_dev *dev);
int pci_bridge_wait_for_secondary_bus(struct pci_dev *dev, const char *reset_type);
int pci_wait_for_pending_transaction(struct pci_dev *dev);
int pcie_flr(struct pci_dev *dev);
void pci_dev_lock(struct pci_dev *dev) ACQUIRE(&dev->dev.mutex);
int pci_dev_trylock(struct pci_dev *dev) TRY_ACQUIRE(1, &dev->dev.mutex);
void pci_dev_unlock(struct pci_dev *dev) RELEASE(&dev->dev.mutex);
int pci_set_pcie_reset_state(struct pci_dev *dev, int state);
bool pci_dev_reset_method_attr_is_visible(struct pci_dev *dev);
/* The attribute "reset_method": method names, space separated. */
ssize_t reset_method_show(struct pci_dev *dev, char *buf);
ssize_t reset_method_store(struct pci_dev *dev, const char *buf, size_t count);
enum pci_bus_speed pcie_get_speed_cap(struct pci_dev *dev);
int pcie_wait_for_link_status(struct pci_dev *dev, bool use_lt, bool active);
bool pcie_wait_for_link(struct pci_dev *dev, bool active);
} // extern "C"

/* Saving and restoring configuration. */
extern "C" {
[[nodiscard]] int pci_save_state(struct pci_dev *dev);
void pci_restore_state(struct pci_dev *dev);
[[nodiscard]] struct pci_saved_state *pci_store_saved_state(struct pci_dev *dev);
int pci_load_saved_state(struct pci_dev *dev, struct pci_saved_state *state);
int pci_load_and_free_saved_state(struct pci_dev *dev, struct pci_saved_state **state);
struct pci_cap_saved_state *pci_find_saved_cap(struct pci_dev *dev, char cap);
struct pci_cap_saved_state *pci_find_saved_ext_cap(struct pci_dev *dev, u16 cap);
[[nodiscard]] int pci_add_cap_save_buffer(struct pci_dev *dev, char cap, unsigned int size);
[[nodiscard]] int pci_add_ext_cap_save_buffer(struct pci_dev *dev, u16 cap, unsigned int size);
void pci_allocate_cap_save_buffers(struct pci_dev *dev);
void pci_free_cap_save_buffers(struct pci_dev *dev);
int pci_save_vc_state(struct pci_dev *dev);
void pci_restore_vc_state(struct pci_dev *dev);
void pci_allocate_vc_save_buffers(struct pci_dev *dev);
void pci_restore_config_space_range(struct pci_dev *dev, int start, int end, int retry, bool force);
void pci_bridge_reconfigure_ltr(struct pci_dev *dev);
/* 1 once no bit of mask is set in the 16-bit register at pos, 0 if still
 * set after about 700 ms; sleeps. */
int pci_wait_for_pending(struct pci_dev *dev, int pos, u16 mask);
} // extern "C"

/* Port and BAR mapping. */
EXTERN_C void __iomem *__pci_ioport_map(struct pci_dev *dev, unsigned long port, unsigned int nr);
/* Cookies for [start + offset, end] of a BAR, cut to maxlen when that is
 * nonzero; null for an empty BAR or an offset past its end. The _wc forms
 * map memory write-combining and refuse port BARs. */
EXTERN_C [[nodiscard]] void __iomem *pci_iomap_range(struct pci_dev *dev, int bar, unsigned long offset,
						     unsigned long maxlen);
EXTERN_C [[nodiscard]] void __iomem *pci_iomap_wc_range(struct pci_dev *dev, int bar, unsigned long offset,
							unsigned long maxlen);
EXTERN_C [[nodiscard]] void __iomem *pci_iomap(struct pci_dev *dev, int bar, unsigned long maxlen);
EXTERN_C [[nodiscard]] void __iomem *pci_iomap_wc(struct pci_dev *dev, int bar, unsigned long maxlen);
EXTERN_C void pci_iounmap(struct pci_dev *dev, void __iomem *addr);
