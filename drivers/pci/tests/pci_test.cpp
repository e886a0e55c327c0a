/* The PCI core: configuration accessor rules, BAR sizing against a model
 * of a function's registers, the board's interrupt routing, pin swizzling,
 * identifier matching with dynamic identifiers, and the enable count. */
#include <vorix/bitmap.h>
#include <vorix/errno.h>
#include <vorix/gfp.h>
#include <vorix/kernel.h>
#include <vorix/kernfs.h>
#include <vorix/kobject.h>
#include <vorix/ktest.h>
#include <vorix/pci.h>
#include <vorix/reboot.h>
#include <vorix/slab.h>
#include <vorix/timekeeping.h>
#include <vorix/string.h>

#include "../pci.h"
#include "../../base/tests/sysfs_access.h"

extern "C" u8 malta_pci_irq[5];

namespace {

/* A model function: 4 KiB of registers (extended space included), with
 * the bits of each BAR that read back after an all-ones write. */
struct model_fn {
	u32 regs[1024];
	u32 bar_mask[7]; /* BARs 0-5 and the ROM; 0 = not writable */
	bool aborts;     /* every cycle ends in a master abort */
	unsigned int writes[1024]; /* writes seen by each dword */
	unsigned int lose[1024];   /* writes to drop before one sticks */
};

model_fn model;

int fn_read(const model_fn &m, int where, int size, u32 *val)
{
	if (m.aborts)
		return PCIBIOS_DEVICE_NOT_FOUND;
	u32 v = m.regs[where / 4];
	*val = size == 4 ? v : (v >> (8 * (where & 3))) & (size == 1 ? 0xffu : 0xffffu);
	return 0;
}

/* A bridge (type1) has BARs 0-1 and its ROM register at 0x38; its window
 * registers in between are plain. */
int fn_write(model_fn &m, int where, int size, u32 val, bool type1 = false)
{
	if (m.aborts)
		return PCIBIOS_DEVICE_NOT_FOUND;
	int reg = where / 4;
	m.writes[reg]++;
	if (m.lose[reg]) {
		m.lose[reg]--;
		return 0;
	}
	if (size != 4) {
		int shift = 8 * (where & 3);
		u32 mask = (size == 1 ? 0xffu : 0xffffu) << shift;
		val = (m.regs[reg] & ~mask) | ((val << shift) & mask);
	}
	int bar = reg >= 4 && reg <= (type1 ? 5 : 9) ? reg - 4 : reg == (type1 ? 14 : 12) ? 6 : -1;
	if (bar >= 0) {
		/* Address bits stick where the mask has them; the type bits
		 * are read-only. */
		u32 ro = m.regs[reg] & ~m.bar_mask[bar];
		val = (val & m.bar_mask[bar]) | (ro & ~m.bar_mask[bar]);
	}
	m.regs[reg] = val;
	return 0;
}

int model_read(struct pci_bus *, unsigned int devfn, int where, int size, u32 *val)
{
	if (devfn != 0)
		return PCIBIOS_DEVICE_NOT_FOUND;
	return fn_read(model, where, size, val);
}

int model_write(struct pci_bus *, unsigned int devfn, int where, int size, u32 val)
{
	if (devfn != 0)
		return PCIBIOS_DEVICE_NOT_FOUND;
	return fn_write(model, where, size, val);
}

pci_ops model_ops = {nullptr, nullptr, nullptr, model_read, model_write};
pci_controller model_ctrl = {};

struct fixture {
	pci_bus bus = {};
	pci_dev dev = {};
	fixture()
	{
		memset(&model, 0, sizeof(model));
		INIT_LIST_HEAD(&bus.devices);
		INIT_LIST_HEAD(&bus.resources);
		INIT_LIST_HEAD(&bus.children);
		bus.ops = &model_ops;
		bus.sysdata = &model_ctrl;
		dev.bus = &bus;
		dev.devfn = 0;
		dev.error_state = pci_channel_io_normal;
		INIT_LIST_HEAD(&dev.saved_cap_space);
		/* Initialised but never added: its one reference is never
		 * dropped, so the record on the stack is never released. */
		device_initialize(&dev.dev);
		dev.dev.init_name = "ffff:00:00.0";
		dev.dev.bus = &pci_bus_type;
	}
	~fixture() { pci_free_cap_save_buffers(&dev); }
};

/* Puts a capability list in the model: capability ids[i] at offsets[i],
 * chained in that order. */
void model_caps(const u8 *ids, const u8 *offsets, unsigned int n)
{
	model.regs[PCI_STATUS / 4] |= PCI_STATUS_CAP_LIST << 16;
	model.regs[PCI_CAPABILITY_LIST / 4] = n ? offsets[0] : 0;
	for (unsigned int i = 0; i < n; i++) {
		u32 next = i + 1 < n ? offsets[i + 1] : 0;
		u32 &r = model.regs[offsets[i] / 4];
		r = (r & ~0xffffu) | (next << 8) | ids[i];
	}
}

/* HyperTransport capabilities: host and slave types by the top three bits
 * of their type byte, the others by five. */
void hypertransport_capabilities_by_type(ktest *t)
{
	fixture f;
	const u8 ids[] = {PCI_CAP_ID_HT, PCI_CAP_ID_PM, PCI_CAP_ID_HT};
	const u8 offs[] = {0x40, 0x50, 0x60};
	model_caps(ids, offs, 3);
	model.regs[0x40 / 4] |= 0x3fu << 24; /* host, low bits set */
	model.regs[0x60 / 4] |= 0x83u << 24; /* interrupt, low bits set */
	struct {
		int type;
		u8 first, after_first;
	} const rows[] = {
		{HT_CAPTYPE_HOST, 0x40, 0},
		{HT_CAPTYPE_IRQ, 0x60, 0x60},
		{HT_CAPTYPE_SLAVE, 0, 0},
	};
	for (auto &r : rows) {
		KEXPECT_EQ(t, pci_find_ht_capability(&f.dev, r.type), r.first);
		KEXPECT_EQ(t, pci_find_next_ht_capability(&f.dev, 0x40, r.type), r.after_first);
	}
}

void accessors_check_alignment_and_failures(ktest *t)
{
	fixture f;
	model.regs[0] = 0x12345678;
	u16 w = 0xabcd;
	u32 d = 0xabcdabcd;
	u8 b = 0;
	KEXPECT_EQ(t, pci_bus_read_config_word(&f.bus, 0, 3, &w), PCIBIOS_BAD_REGISTER_NUMBER);
	KEXPECT_EQ(t, w, 0xabcd); /* untouched */
	KEXPECT_EQ(t, pci_bus_read_config_dword(&f.bus, 0, 2, &d), PCIBIOS_BAD_REGISTER_NUMBER);
	KEXPECT_EQ(t, pci_bus_read_config_byte(&f.bus, 0, 3, &b), 0);
	KEXPECT_EQ(t, b, 0x12);
	KEXPECT_EQ(t, pci_bus_read_config_word(&f.bus, 0, 2, &w), 0);
	KEXPECT_EQ(t, w, 0x1234);

	/* A failed cycle reads as all ones with the bridge's status. */
	KEXPECT_EQ(t, pci_bus_read_config_word(&f.bus, 8, 0, &w), PCIBIOS_DEVICE_NOT_FOUND);
	KEXPECT_EQ(t, w, 0xffff);

	/* A disconnected function is never accessed. */
	f.dev.error_state = pci_channel_io_perm_failure;
	KEXPECT_EQ(t, pci_read_config_dword(&f.dev, 0, &d), PCIBIOS_DEVICE_NOT_FOUND);
	KEXPECT_EQ(t, d, 0xffffffffu);
	KEXPECT_EQ(t, pci_write_config_dword(&f.dev, 0, 0), PCIBIOS_DEVICE_NOT_FOUND);
	KEXPECT_EQ(t, model.regs[0], 0x12345678u);

	/* User accessors speak error numbers. */
	f.dev.error_state = pci_channel_io_normal;
	KEXPECT_EQ(t, pci_user_read_config_word(&f.dev, 1, &w), -EINVAL);
	model.aborts = true;
	KEXPECT_EQ(t, pci_user_read_config_dword(&f.dev, 0, &d), -ENODEV);
	KEXPECT_EQ(t, d, 0xffffffffu);

	struct {
		int status, err;
	} const conv[] = {{0, 0}, {0x81, -ENOENT}, {0x83, -ENOTTY}, {0x84, -ERANGE}, {0x86, -ENODEV},
			  {0x87, -EFAULT}, {0x88, -EIO}, {0x89, -ENOSPC}, {0x90, -ERANGE}, {-1, -1}};
	for (auto &c : conv)
		KEXPECT_EQ(t, pcibios_err_to_errno(c.status), c.err);
}

void board_bridge_refuses_device_31_of_bus_0(ktest *t)
{
	struct pci_bus *root = pci_find_bus(0, 0);
	KTEST_SKIP_UNLESS(t, root != nullptr, "the board has no PCI bus");
	u32 v = 0;
	KEXPECT_EQ(t, pci_bus_read_config_dword(root, PCI_DEVFN(31, 7), 0, &v), PCIBIOS_DEVICE_NOT_FOUND);
	KEXPECT_EQ(t, v, 0xffffffffu);
	/* An empty slot reads as all ones. */
	pci_bus_read_config_dword(root, PCI_DEVFN(5, 0), 0, &v);
	KEXPECT_EQ(t, v, 0xffffffffu);
	/* The south bridge answers. */
	KEXPECT_EQ(t, pci_bus_read_config_dword(root, PCI_DEVFN(10, 3), 0, &v), 0);
	KEXPECT_EQ(t, v, 0x71138086u);
}

void bar_sizing_table(ktest *t)
{
	struct {
		const char *what;
		u32 value, mask; /* BAR 0 register, and its writable bits */
		unsigned long flags;
		resource_size_t start, end;
		int ret;
	} const rows[] = {
		{"1 MiB memory", 0x10000000, 0xfff00000, IORESOURCE_MEM | IORESOURCE_SIZEALIGN, 0x10000000,
		 0x100fffff, 0},
		{"32 ports", 0x00001041, 0xffffffe0, IORESOURCE_IO | IORESOURCE_SIZEALIGN | 1, 0x1040, 0x105f, 0},
		{"prefetchable 32 MiB", 0x00000008, 0xfe000000,
		 IORESOURCE_MEM | IORESOURCE_PREFETCH | IORESOURCE_SIZEALIGN | 8, 0, 0x1ffffff, 0},
		{"64-bit 4 KiB", 0x00000004, 0xfffff000,
		 IORESOURCE_MEM | IORESOURCE_MEM_64 | IORESOURCE_SIZEALIGN | 4, 0, 0xfff, 1},
		{"not implemented", 0, 0, 0, 0, 0, 0},
	};
	for (auto &r : rows) {
		fixture f;
		model.regs[4] = r.value;
		model.bar_mask[0] = r.mask;
		if (r.flags & IORESOURCE_MEM_64)
			model.bar_mask[1] = 0xffffffff;
		model.regs[1] = PCI_COMMAND_MEMORY | PCI_COMMAND_IO;
		struct resource *res = &f.dev.resource[0];
		int ret = __pci_read_base(&f.dev, 0, res, PCI_BASE_ADDRESS_0);
		if (ret != r.ret || res->flags != r.flags || (r.flags && (res->start != r.start || res->end != r.end)))
			ktest_fail(t, __FILE__, __LINE__, "%s: ret %d flags %#lx [%#x-%#x]", r.what, ret, res->flags,
				   res->start, res->end);
		/* The register and decoding are as they were. */
		KEXPECT_EQ(t, model.regs[4], r.value);
		KEXPECT_EQ(t, model.regs[1], static_cast<u32>(PCI_COMMAND_MEMORY | PCI_COMMAND_IO));
	}
}

void board_routing_table(ktest *t)
{
	u8 saved[5];
	memcpy(saved, malta_pci_irq, sizeof(saved));
	/* PIIX4 routing bytes 0x0a 0x0a 0x0b 0x0b. */
	const u8 routed[5] = {0, 10, 10, 11, 11};
	memcpy(malta_pci_irq, routed, sizeof(routed));
	struct {
		u8 slot, pin;
		int irq;
	} const rows[] = {
		{18, 1, 10}, {18, 3, 11}, {20, 1, 11}, {11, 1, 10}, {10, 4, 11},
		{10, 1, 0},  {18, 0, 0},  {21, 2, 10}, {22, 1, 0},  {255, 1, 0},
	};
	for (auto &r : rows)
		if (pcibios_map_irq(nullptr, r.slot, r.pin) != r.irq)
			ktest_fail(t, __FILE__, __LINE__, "slot %u pin %u: %d, want %d", r.slot, r.pin,
				   pcibios_map_irq(nullptr, r.slot, r.pin), r.irq);
	memcpy(malta_pci_irq, saved, sizeof(saved));

	/* The board's own devices got PCnet 10 and UHCI 11 at binding time;
	 * check the live routing the PIIX4 reported. */
	struct pci_bus *root = pci_find_bus(0, 0);
	KTEST_SKIP_UNLESS(t, root != nullptr, "the board has no PCI bus");
	KEXPECT_EQ(t, pcibios_map_irq(nullptr, 11, 1), 10);
	KEXPECT_EQ(t, pcibios_map_irq(nullptr, 10, 4), 11);
}

void swizzle_rotates_by_slot(ktest *t)
{
	fixture f;
	for (unsigned slot = 0; slot < 6; slot++) {
		f.dev.devfn = PCI_DEVFN(slot, 0);
		for (u8 pin = 1; pin <= 4; pin++)
			KEXPECT_EQ(t, pci_swizzle_interrupt_pin(&f.dev, pin), ((pin - 1 + slot) % 4) + 1);
	}
	/* On a root bus the slot is the device's own, the pin unchanged. */
	f.dev.devfn = PCI_DEVFN(18, 0);
	u8 pin = 2;
	KEXPECT_EQ(t, pci_common_swizzle(&f.dev, &pin), 18);
	KEXPECT_EQ(t, pin, 2);
}

int probes;
int probe_result;
unsigned long probed_data;
int counting_probe(struct pci_dev *, const struct pci_device_id *id)
{
	probes++;
	probed_data = id->driver_data;
	return probe_result;
}

/* Identifiers no function of the board or of the test machines uses, so a
 * registered test driver binds nothing real. */
constexpr u16 TEST_VENDOR = 0x1b36, TEST_DEVICE = 0x00f0, TEST_DYN_DEVICE = 0x00f1;

void id_matching_and_dynamic_ids(ktest *t)
{
	fixture f;
	f.dev.vendor = TEST_VENDOR;
	f.dev.device = TEST_DEVICE;
	f.dev.subsystem_vendor = 0x1af4;
	f.dev.subsystem_device = 1;
	f.dev.class_code = 0x020000;

	const pci_device_id table[] = {
		{0, PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, 0, 0, 0, 0},     /* vendor 0 is no wildcard */
		{PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, 0x0c0330, 0xffffff, 2, 0},
		{TEST_VENDOR, TEST_DEVICE, PCI_ANY_ID, PCI_ANY_ID, 0, 0, 3, 0},
		{},
	};
	KEXPECT_EQ(t, pci_match_id(table, &f.dev), &table[2]);
	f.dev.class_code = 0x0c0330;
	f.dev.vendor = 0x8086;
	KEXPECT_EQ(t, pci_match_id(table, &f.dev), &table[1]);
	f.dev.vendor = 0;
	f.dev.class_code = 0;
	KEXPECT_EQ(t, pci_match_id(table, &f.dev), &table[0]);
	KEXPECT_TRUE(t, pci_match_id(nullptr, &f.dev) == nullptr);

	/* Registered, so that new_id can offer it the bus's functions; a
	 * probe that refuses keeps anything real from binding. */
	pci_driver drv = {};
	drv.name = "ktest-pci";
	drv.id_table = table;
	drv.probe = counting_probe;
	probe_result = -ENODEV;
	KASSERT_EQ(t, pci_register_driver(&drv), 0);

	struct {
		const char *text;
		long result;
	} const rows[] = {
		{"1b36", -EINVAL},
		{"1b36 f0", -EEXIST},          /* the static table has it */
		{"1b36 f1 ffffffff ffffffff 0 0 7", -EINVAL}, /* driver_data not in the table */
		{"1b36 f1", 7},
		{"1b36 f1", -EEXIST},          /* duplicate dynamic id */
		{"1b36 f1 ffffffff ffffffff 0 0 3", 31}, /* all seven: no duplicate check */
	};
	for (auto &r : rows) {
		long ret = new_id_store(&drv, r.text, strlen(r.text));
		if (ret != r.result)
			ktest_fail(t, __FILE__, __LINE__, "new_id \"%s\": %ld, want %ld", r.text, ret, r.result);
	}

	f.dev.vendor = TEST_VENDOR;
	f.dev.device = TEST_DYN_DEVICE;
	f.dev.match_driver = true;
	KEXPECT_EQ(t, pci_bus_match(&f.dev.dev, &drv.driver), 1);
	f.dev.match_driver = false;
	KEXPECT_EQ(t, pci_bus_match(&f.dev.dev, &drv.driver), 0);

	KEXPECT_EQ(t, remove_id_store(&drv, "1b36", 4), -EINVAL);
	KEXPECT_EQ(t, remove_id_store(&drv, "1b36 f1", 7), 7);
	KEXPECT_EQ(t, remove_id_store(&drv, "1b36 f1", 7), 7);
	KEXPECT_EQ(t, remove_id_store(&drv, "1b36 f1", 7), -ENODEV);

	/* An override naming the driver binds even without a matching row. */
	f.dev.match_driver = true;
	f.dev.device = 0x2222;
	f.dev.dev.driver_override.name = "ktest-pci";
	KEXPECT_EQ(t, pci_bus_match(&f.dev.dev, &drv.driver), 1);
	f.dev.dev.driver_override.name = "other";
	f.dev.device = TEST_DEVICE;
	KEXPECT_EQ(t, pci_bus_match(&f.dev.dev, &drv.driver), 0);
	f.dev.dev.driver_override.name = nullptr;

	/* Unregistering frees the dynamic ids left. */
	KEXPECT_EQ(t, new_id_store(&drv, "1b36 f1", 7), 7);
	pci_unregister_driver(&drv);
	KEXPECT_TRUE(t, list_empty(&drv.dynids.list));
}

void probe_result_and_irq_assignment(ktest *t)
{
	fixture f;
	f.dev.vendor = 0x1af4;
	f.dev.device = 0x1000;
	f.dev.match_driver = true;
	model.regs[15] = 0x00000700; /* interrupt pin 7: treated as INTA */
	const pci_device_id table[] = {{0x1af4, 0x1000, PCI_ANY_ID, PCI_ANY_ID, 0, 0, 5, 0}, {}};
	pci_driver drv = {};
	drv.name = "ktest-pci";
	drv.id_table = table;
	drv.probe = counting_probe;
	spin_lock_init(&drv.dynids.lock);
	INIT_LIST_HEAD(&drv.dynids.list);

	probes = 0;
	probe_result = 1;
	f.dev.dev.driver = &drv.driver;
	KEXPECT_EQ(t, pci_device_probe(&f.dev.dev), 0); /* positive: bound, with a warning */
	KEXPECT_TRUE(t, f.dev.driver == &drv);
	KEXPECT_EQ(t, probed_data, 5ul);
	KEXPECT_EQ(t, kref_read(&f.dev.dev.kobj.kref), 2u);
	pci_device_remove(&f.dev.dev);
	KEXPECT_TRUE(t, f.dev.driver == nullptr);
	KEXPECT_EQ(t, kref_read(&f.dev.dev.kobj.kref), 1u);

	probe_result = -ENOMEM;
	KEXPECT_EQ(t, pci_device_probe(&f.dev.dev), -ENOMEM);
	KEXPECT_TRUE(t, f.dev.driver == nullptr);
	KEXPECT_EQ(t, kref_read(&f.dev.dev.kobj.kref), 1u);
}

void enable_count_nests(ktest *t)
{
	fixture f;
	f.dev.resource[0].flags = IORESOURCE_IO;
	f.dev.resource[0].start = 0x2000;
	f.dev.resource[0].end = 0x201f;
	model.regs[1] = 0;
	KEXPECT_EQ(t, pci_enable_device(&f.dev), 0);
	KEXPECT_EQ(t, model.regs[1] & 0xffff, static_cast<u32>(PCI_COMMAND_IO));
	KEXPECT_EQ(t, pci_enable_device(&f.dev), 0);
	KEXPECT_EQ(t, atomic_read(&f.dev.enable_cnt), 2);
	pci_set_master(&f.dev);
	KEXPECT_TRUE(t, model.regs[1] & PCI_COMMAND_MASTER);
	pci_disable_device(&f.dev);
	KEXPECT_TRUE(t, model.regs[1] & PCI_COMMAND_MASTER); /* still enabled once */
	pci_disable_device(&f.dev);
	KEXPECT_FALSE(t, model.regs[1] & PCI_COMMAND_MASTER);
	KEXPECT_EQ(t, atomic_read(&f.dev.enable_cnt), 0);

	/* A resource with start 0 and a size collides: enabling fails and
	 * the count goes back. */
	f.dev.resource[0].start = 0;
	KEXPECT_EQ(t, pci_enable_device(&f.dev), -EINVAL);
	KEXPECT_EQ(t, atomic_read(&f.dev.enable_cnt), 0);
}

void power_off_driver_bound_to_the_south_bridge(ktest *t)
{
	struct pci_dev *dev = pci_get_device(PCI_VENDOR_ID_INTEL, PCI_DEVICE_ID_INTEL_82371AB_3, nullptr);
	KTEST_SKIP_UNLESS(t, dev != nullptr, "no PIIX4 power-management function");
	KEXPECT_TRUE(t, dev->driver != nullptr);
	if (dev->driver)
		KEXPECT_STREQ(t, dev->driver->name, "piix4-poweroff");
	KEXPECT_TRUE(t, kernel_can_power_off());
	/* The block it uses is claimed by the fix-up, and only 0x1000 on. */
	KEXPECT_EQ(t, dev->resource[PCI_BRIDGE_RESOURCES].start, 0x1000u);
	KEXPECT_TRUE(t, dev->resource[PCI_BRIDGE_RESOURCES].parent != nullptr);
	pci_dev_put(dev);
}

/* Every function's port decoders, as the hardware has them after the
 * final fix-ups: no two assigned I/O ranges overlap (but for what a bridge
 * window holds), and each movable I/O BAR's register holds the start of
 * its resource. */
void io_decoders_do_not_overlap(ktest *t)
{
	struct range {
		const struct pci_dev *dev;
		int bar;
		resource_size_t start, end;
		const struct resource *res;
	} ranges[64];
	unsigned int n = 0;
	struct pci_dev *dev = nullptr;

	while ((dev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, dev)) != nullptr) {
		for (int i = 0; i < PCI_NUM_RESOURCES; i++) {
			const struct resource *r = &dev->resource[i];
			if (!(r->flags & IORESOURCE_IO) || (r->flags & IORESOURCE_UNSET) || !r->parent)
				continue;
			if (i < PCI_STD_NUM_BARS && !(r->flags & IORESOURCE_PCI_FIXED)) {
				u32 reg = 0;
				pci_read_config_dword(dev, PCI_BASE_ADDRESS_0 + 4 * i, &reg);
				if ((reg & PCI_BASE_ADDRESS_IO_MASK) != r->start)
					ktest_fail(t, __FILE__, __LINE__, "%s BAR %d: register %#x, resource %pR",
						   pci_name(dev), i, reg, r);
			}
			if (n < ARRAY_SIZE(ranges))
				ranges[n++] = {dev, i, r->start, r->end, r};
		}
	}
	KEXPECT_LT(t, n, ARRAY_SIZE(ranges));
	/* A bridge window holds what lies behind it: only ranges that are not
	 * nested in the resource tree must stay apart. */
	auto nested = [](const struct resource *inner, const struct resource *outer) {
		for (const struct resource *p = inner->parent; p; p = p->parent)
			if (p == outer)
				return true;
		return false;
	};
	for (unsigned int a = 0; a < n; a++)
		for (unsigned int b = a + 1; b < n; b++)
			if (ranges[a].start <= ranges[b].end && ranges[b].start <= ranges[a].end &&
			    !nested(ranges[a].res, ranges[b].res) && !nested(ranges[b].res, ranges[a].res))
				ktest_fail(t, __FILE__, __LINE__, "%s %d [%#x-%#x] overlaps %s %d [%#x-%#x]",
					   pci_name(ranges[a].dev), ranges[a].bar, ranges[a].start, ranges[a].end,
					   pci_name(ranges[b].dev), ranges[b].bar, ranges[b].start, ranges[b].end);
	KTEST_SKIP_UNLESS(t, n > 0, "the board has no assigned port ranges");
}

void restore_writes_what_changed_bars_with_retries(ktest *t)
{
	fixture f;
	model.bar_mask[0] = 0xfffff000;
	model.regs[1] = 0x02000007;  /* Command: memory, I/O, master */
	model.regs[4] = 0x10001000;  /* BAR 0 */
	model.regs[15] = 0x0100010b; /* line 11, pin A */
	KEXPECT_EQ(t, pci_save_state(&f.dev), 0);
	KEXPECT_TRUE(t, f.dev.state_saved);

	/* A reset wipes them; BAR 0 takes three writes to stick. */
	model.regs[1] = 0x02000000;
	model.regs[4] = 0;
	model.regs[15] = 0x01000100;
	memset(model.writes, 0, sizeof(model.writes));
	model.lose[4] = 3;
	pci_restore_state(&f.dev);
	KEXPECT_EQ(t, model.regs[4], 0x10001000u);
	KEXPECT_EQ(t, model.writes[4], 4u);
	KEXPECT_EQ(t, model.regs[1], 0x02000007u);
	KEXPECT_EQ(t, model.writes[1], 1u);
	KEXPECT_EQ(t, model.writes[15], 1u);
	KEXPECT_EQ(t, model.writes[0] + model.writes[2] + model.writes[5], 0u); /* unchanged: untouched */
	KEXPECT_FALSE(t, f.dev.state_saved);

	/* Without a new save, nothing is written. */
	model.regs[1] = 0;
	memset(model.writes, 0, sizeof(model.writes));
	pci_restore_state(&f.dev);
	KEXPECT_EQ(t, model.writes[1], 0u);

	/* A BAR that never takes the value is written eleven times. */
	model.regs[1] = 0x02000007;
	KEXPECT_EQ(t, pci_save_state(&f.dev), 0);
	model.regs[4] = 0;
	model.lose[4] = 100;
	pci_restore_state(&f.dev);
	KEXPECT_EQ(t, model.writes[4], 11u);
	model.lose[4] = 0;

	/* A bridge's dwords 9-11 are written even when they read back equal. */
	f.dev.hdr_type = PCI_HEADER_TYPE_BRIDGE;
	KEXPECT_EQ(t, pci_save_state(&f.dev), 0);
	memset(model.writes, 0, sizeof(model.writes));
	pci_restore_state(&f.dev);
	for (int i = 0; i < 16; i++)
		KEXPECT_EQ(t, model.writes[i], i >= 9 && i <= 11 ? 1u : 0u);
}

void saved_state_blocks_carry_capabilities(ktest *t)
{
	struct pci_saved_state *block;
	{
		fixture f;
		const u8 ids[] = {PCI_CAP_ID_PM, PCI_CAP_ID_PCIX};
		const u8 offs[] = {0x40, 0x48};
		model_caps(ids, offs, 2);
		model.regs[0x48 / 4] |= 0x1234u << 16; /* PCI-X Command */
		pci_allocate_cap_save_buffers(&f.dev);
		KEXPECT_TRUE(t, pci_find_saved_cap(&f.dev, PCI_CAP_ID_PCIX) != nullptr);
		KEXPECT_TRUE(t, pci_find_saved_cap(&f.dev, PCI_CAP_ID_EXP) == nullptr);
		KEXPECT_TRUE(t, pci_store_saved_state(&f.dev) == nullptr); /* nothing saved yet */

		KEXPECT_EQ(t, pci_save_state(&f.dev), 0);
		block = pci_store_saved_state(&f.dev);
		KASSERT_TRUE(t, block != nullptr);
		KEXPECT_EQ(t, block->cap[0].cap_nr, PCI_CAP_ID_PCIX);
		KEXPECT_EQ(t, block->cap[0].size, 2u);

		/* Load it back into the same function: the command returns. */
		model.regs[0x48 / 4] &= 0xffff;
		struct pci_saved_state *copy = pci_store_saved_state(&f.dev);
		KEXPECT_EQ(t, pci_load_and_free_saved_state(&f.dev, &copy), 0);
		KEXPECT_TRUE(t, copy == nullptr);
		KEXPECT_TRUE(t, f.dev.state_saved);
		pci_restore_state(&f.dev);
		KEXPECT_EQ(t, model.regs[0x48 / 4] >> 16, 0x1234u);
	}
	{
		/* A function without PCI-X refuses the block. */
		fixture g;
		pci_allocate_cap_save_buffers(&g.dev);
		KEXPECT_EQ(t, pci_load_saved_state(&g.dev, block), -EINVAL);
		KEXPECT_FALSE(t, g.dev.state_saved);
		KEXPECT_EQ(t, pci_load_saved_state(&g.dev, nullptr), 0);
	}
	kfree(block);
}

/* A function with a power-management capability at 0x40: PMC at 0x42,
 * PMCSR at 0x44. */
void model_pm(u16 pmc)
{
	const u8 ids[] = {PCI_CAP_ID_PM};
	const u8 offs[] = {0x40};
	model_caps(ids, offs, 1);
	model.regs[0x40 / 4] |= static_cast<u32>(pmc) << 16;
}

u16 model_pmcsr()
{
	return model.regs[0x44 / 4] & 0xffff;
}

void power_state_transitions(ktest *t)
{
	fixture f;
	model_pm(0x0003 | PCI_PM_CAP_D1 | PCI_PM_CAP_D2 | 0x4000 /* PME# from D3hot */);
	model.regs[PCI_STATUS / 4] |= PCI_STATUS_IMM_READY << 16;
	pci_pm_init(&f.dev);
	KEXPECT_EQ(t, f.dev.pm_cap, 0x40u);
	KEXPECT_TRUE(t, f.dev.d1_support && f.dev.d2_support);
	KEXPECT_EQ(t, f.dev.pme_support, 0x08u);
	KEXPECT_TRUE(t, f.dev.pme_poll && f.dev.wakeup_capable && f.dev.imm_ready);
	KEXPECT_EQ(t, f.dev.d3hot_delay, 10u);
	KEXPECT_EQ(t, f.dev.d3cold_delay, 100u);
	f.dev.current_state = PCI_D0;

	/* D0 to D3hot sleeps the 10 ms delay (plus a margin). */
	ktime_t start = ktime_get();
	KEXPECT_EQ(t, pci_set_power_state(&f.dev, PCI_D3hot), 0);
	KEXPECT_GE(t, ktime_ms_delta(ktime_get(), start), 10);
	KEXPECT_EQ(t, f.dev.current_state, PCI_D3hot);
	KEXPECT_EQ(t, model_pmcsr() & 3, 3u);

	/* Only deeper from a low-power state; D0 first, then D1. */
	KEXPECT_EQ(t, pci_set_power_state(&f.dev, PCI_D1), -EINVAL);
	KEXPECT_EQ(t, pci_set_power_state(&f.dev, PCI_D0), 0);
	KEXPECT_EQ(t, f.dev.current_state, PCI_D0);
	KEXPECT_EQ(t, model_pmcsr(), 0u);
	KEXPECT_EQ(t, pci_set_power_state(&f.dev, PCI_D1), 0);
	KEXPECT_EQ(t, f.dev.current_state, PCI_D1);
	KEXPECT_EQ(t, pci_set_power_state(&f.dev, PCI_D0), 0);

	/* D1 and D2 refused by the function: the request is ignored. */
	f.dev.no_d1d2 = true;
	KEXPECT_EQ(t, pci_set_power_state(&f.dev, PCI_D2), 0);
	KEXPECT_EQ(t, f.dev.current_state, PCI_D0);
	f.dev.no_d1d2 = false;

	/* A function that must not enter D3 stays in D0. */
	f.dev.dev_flags = PCI_DEV_FLAGS_NO_D3;
	KEXPECT_EQ(t, pci_set_power_state(&f.dev, PCI_D3hot), 0);
	KEXPECT_EQ(t, f.dev.current_state, PCI_D0);
	f.dev.dev_flags = 0;

	/* PMCSR reading all ones: D3cold, and no transition. */
	model.aborts = true;
	KEXPECT_EQ(t, pci_set_power_state(&f.dev, PCI_D3hot), -EIO);
	KEXPECT_EQ(t, f.dev.current_state, PCI_D3cold);
	model.aborts = false;

	/* Without the capability a function is always in D0. */
	fixture g;
	pci_pm_init(&g.dev);
	g.dev.current_state = PCI_D0;
	KEXPECT_EQ(t, pci_set_power_state(&g.dev, PCI_D3hot), -EIO);
	KEXPECT_EQ(t, g.dev.current_state, PCI_D0);
	KEXPECT_EQ(t, pci_target_state(&g.dev, true), PCI_D0);
}

void wake_up_targets_and_port_d3(ktest *t)
{
	struct {
		u16 pme;    /* PMC bits 15-11 */
		bool wakeup;
		int target;
	} const rows[] = {
		{0x4000, true, PCI_D3hot}, /* from D3hot only */
		{0x0800, true, PCI_D0},    /* from D0 only */
		{0x1800, true, PCI_D1},    /* D0 and D1: the deepest */
		{0x0000, true, PCI_D3hot}, /* no PME# at all */
		{0x4000, false, PCI_D3hot},
	};
	for (auto &r : rows) {
		fixture f;
		model_pm(0x0003 | r.pme);
		pci_pm_init(&f.dev);
		f.dev.current_state = PCI_D0;
		int got = pci_target_state(&f.dev, r.wakeup);
		if (got != r.target)
			ktest_fail(t, __FILE__, __LINE__, "PME# %#x wakeup %d: target %d, want %d", r.pme, r.wakeup,
				   got, r.target);
		pci_pme_active(&f.dev, false); /* leaves the poll list as found */
	}

	/* Arming follows the PME# states; refusing it without wake-up. */
	fixture f;
	model_pm(0x0003 | 0x4000);
	pci_pm_init(&f.dev);
	f.dev.current_state = PCI_D0;
	KEXPECT_EQ(t, pci_enable_wake(&f.dev, PCI_D3hot, true), -EINVAL); /* not enabled to wake */
	f.dev.wakeup_enabled = true;
	KEXPECT_EQ(t, pci_enable_wake(&f.dev, PCI_D1, true), -ENODEV);
	KEXPECT_EQ(t, pci_enable_wake(&f.dev, PCI_D3hot, true), 0);
	KEXPECT_TRUE(t, model_pmcsr() & PCI_PM_CTRL_PME_ENABLE);
	KEXPECT_EQ(t, pci_enable_wake(&f.dev, PCI_D3hot, false), 0);
	KEXPECT_FALSE(t, model_pmcsr() & PCI_PM_CTRL_PME_ENABLE);

	/* "pcie_port_pm=off" wins over "force". */
	bool disable = pci_bridge_d3_disable, force = pci_bridge_d3_force;
	f.dev.pcie_cap = 0x80;
	f.dev.pcie_flags_reg = PCI_EXP_TYPE_ROOT_PORT << 4;
	pci_bridge_d3_disable = false;
	pci_bridge_d3_force = false;
	KEXPECT_FALSE(t, pci_bridge_d3_possible(&f.dev));
	pci_bridge_d3_force = true;
	KEXPECT_TRUE(t, pci_bridge_d3_possible(&f.dev));
	pci_bridge_d3_disable = true;
	KEXPECT_FALSE(t, pci_bridge_d3_possible(&f.dev));
	f.dev.pcie_flags_reg = PCI_EXP_TYPE_ENDPOINT << 4;
	pci_bridge_d3_disable = false;
	KEXPECT_FALSE(t, pci_bridge_d3_possible(&f.dev));
	pci_bridge_d3_disable = disable;
	pci_bridge_d3_force = force;
	f.dev.pcie_cap = 0;
}

/* PM capability at 0x40 and a PCI Express endpoint capability at 0x50
 * whose Device Capabilities offer function-level reset. */
void model_pm_and_flr(fixture &f)
{
	const u8 ids[] = {PCI_CAP_ID_PM, PCI_CAP_ID_EXP};
	const u8 offs[] = {0x40, 0x50};
	model_caps(ids, offs, 2);
	model.regs[0x40 / 4] |= 0x0003u << 16;
	model.regs[0x50 / 4] |= 0x0002u << 16; /* version 2, endpoint */
	model.regs[0x54 / 4] = PCI_EXP_DEVCAP_FLR;
	f.dev.pcie_cap = 0x50;
	f.dev.pcie_flags_reg = 0x0002;
	f.dev.devcap = PCI_EXP_DEVCAP_FLR;
	pci_pm_init(&f.dev);
	f.dev.current_state = PCI_D0;
}

/* Attribute text is shown into a whole page, as sysfs hands it over. */
struct show_page {
	char *buf = reinterpret_cast<char *>(get_zeroed_page(GFP_KERNEL));
	~show_page() { free_page(reinterpret_cast<unsigned long>(buf)); }
};

void reset_methods_in_order_with_fallback(ktest *t)
{
	fixture f;
	model_pm_and_flr(f);
	pci_init_reset_methods(&f.dev);
	show_page page;
	KASSERT_TRUE(t, page.buf != nullptr);
	KEXPECT_EQ(t, reset_method_show(&f.dev, page.buf), 7);
	KEXPECT_STREQ(t, page.buf, "flr pm\n");

	/* FLR: the initiate bit, and the Command register back afterwards. */
	model.regs[1] = 0x02000007;
	memset(model.writes, 0, sizeof(model.writes));
	KEXPECT_EQ(t, pci_reset_function(&f.dev), 0);
	KEXPECT_TRUE(t, model.regs[0x58 / 4] & PCI_EXP_DEVCTL_BCR_FLR);
	KEXPECT_EQ(t, model.writes[0x44 / 4], 0u); /* no PM reset */
	KEXPECT_EQ(t, model.regs[1] & 0xffff, 0x0007u);
	KEXPECT_EQ(t, model.writes[1], 2u); /* disabled, then restored */

	/* FLR gone at run time: the PM reset (D3hot, then D0) follows. */
	f.dev.devcap = 0;
	model.regs[0x58 / 4] = 0;
	memset(model.writes, 0, sizeof(model.writes));
	KEXPECT_EQ(t, pci_reset_function(&f.dev), 0);
	KEXPECT_EQ(t, model.writes[0x58 / 4], 0u);
	KEXPECT_EQ(t, model.writes[0x44 / 4], 2u);
	KEXPECT_EQ(t, model.regs[0x44 / 4] & 3, 0u);

	/* Taken lock: the try variant refuses. */
	device_lock(&f.dev.dev);
	KEXPECT_EQ(t, pci_try_reset_function(&f.dev), -EAGAIN);
	device_unlock(&f.dev.dev);

	/* No method at all. */
	fixture g;
	pci_init_reset_methods(&g.dev);
	KEXPECT_FALSE(t, pci_reset_supported(&g.dev));
	KEXPECT_EQ(t, pci_reset_function(&g.dev), -ENOTTY);
	KEXPECT_EQ(t, reset_method_show(&g.dev, page.buf), 0);
}

void reset_method_attribute(ktest *t)
{
	fixture f;
	model_pm_and_flr(f);
	/* A bus below a bridge, shared with a sibling function. */
	pci_bus root = {};
	pci_dev bridge = {};
	pci_dev sibling = {};
	f.bus.parent = &root;
	f.bus.self = &bridge;
	list_add_tail(&f.dev.bus_list, &f.bus.devices);
	list_add_tail(&sibling.bus_list, &f.bus.devices);
	pci_init_reset_methods(&f.dev);
	u64 mark = ktest_log_mark();

	struct {
		const char *text;
		long ret;
		const char *after;
	} const rows[] = {
		{"pm flr\n", 7, "pm flr\n"},
		{"pm pm pm pm pm pm", 17, "pm pm pm pm pm pm\n"},
		{"pm pm pm pm pm pm pm", -EINVAL, "pm pm pm pm pm pm\n"}, /* a seventh */
		{"flr bogus", -EINVAL, "pm pm pm pm pm pm\n"},
		{"bus", -EINVAL, "pm pm pm pm pm pm\n"}, /* a sibling shares the bus */
		{"  flr   pm ", 11, "flr pm\n"},
		{"\n", 1, ""},
		{"default", 7, "flr pm\n"},
	};
	show_page page;
	KASSERT_TRUE(t, page.buf != nullptr);
	for (auto &r : rows) {
		long ret = reset_method_store(&f.dev, r.text, strlen(r.text));
		memset(page.buf, 0, 64);
		reset_method_show(&f.dev, page.buf);
		if (ret != r.ret || strcmp(page.buf, r.after))
			ktest_fail(t, __FILE__, __LINE__, "'%s': %ld '%s', want %ld '%s'", r.text, ret, page.buf,
				   r.ret, r.after);
	}
	KEXPECT_TRUE(t, ktest_logged_since(mark, "Unsupported reset method 'bus'"));
	KEXPECT_TRUE(t, ktest_logged_since(mark, "Invalid reset method 'bogus'"));
	KEXPECT_TRUE(t, ktest_logged_since(mark, "Too many reset methods"));

	/* Alone on its bus, the function may take the bus method. */
	list_del(&sibling.bus_list);
	KEXPECT_EQ(t, reset_method_store(&f.dev, "bus", 3), 3);
	list_del(&f.dev.bus_list);
}

void readiness_waits(ktest *t)
{
	fixture f;
	/* A function that never answers gives up past the limit. */
	model.aborts = true;
	u64 mark = ktest_log_mark();
	KEXPECT_EQ(t, pci_dev_wait(&f.dev, "test", 3), -ENOTTY);
	KEXPECT_TRUE(t, ktest_logged_since(mark, "not ready 3ms after test; giving up"));
	model.aborts = false;
	KEXPECT_EQ(t, pci_dev_wait(&f.dev, "test", 3), 0);

	/* A bridge whose secondary devices have no D3cold delay returns at once. */
	pci_bus sec = {};
	INIT_LIST_HEAD(&sec.devices);
	pci_dev child = {};
	list_add_tail(&child.bus_list, &sec.devices);
	f.dev.hdr_type = PCI_HEADER_TYPE_BRIDGE;
	f.dev.subordinate = &sec;
	ktime_t start = ktime_get();
	KEXPECT_EQ(t, pci_bridge_wait_for_secondary_bus(&f.dev, "bus reset"), 0);
	KEXPECT_LT(t, ktime_ms_delta(ktime_get(), start), 500);
	f.dev.subordinate = nullptr;
}

/* Runs one phase's fix-ups on the model function as vendor:device. */
void model_fixups(fixture &f, enum pci_fixup_pass pass, u16 vendor, u16 device, u8 revision = 0)
{
	f.dev.vendor = vendor;
	f.dev.device = device;
	f.dev.revision = revision;
	f.dev.class_code = 0x068000;
	pci_fixup_device(pass, &f.dev);
}

void chipset_fixups(ktest *t)
{
	{
		/* A range that cannot be claimed (no window here) is filled in,
		 * left unclaimed, and not reported. */
		fixture f;
		model.regs[0x88 / 4] = 0x4001; /* vt8235 PM base */
		u64 mark = ktest_log_mark();
		model_fixups(f, pci_fixup_header, 0x1106, 0x3177);
		KEXPECT_EQ(t, f.dev.resource[PCI_BRIDGE_RESOURCES].start, 0x4000u);
		KEXPECT_EQ(t, f.dev.resource[PCI_BRIDGE_RESOURCES].end, 0x407fu);
		KEXPECT_TRUE(t, f.dev.resource[PCI_BRIDGE_RESOURCES].parent == nullptr);
		KEXPECT_TRUE(t, f.dev.resource[PCI_BRIDGE_RESOURCES + 1].flags == 0); /* SMB base 0 */
		KEXPECT_FALSE(t, ktest_logged_since(mark, "claimed by"));
	}
	{
		/* PIIX4 device resources: a partly set enable reports nothing. */
		fixture f;
		model.regs[0x60 / 4] = (1u << 21) | 0x0f0300;
		model.regs[0x64 / 4] = (3u << 21) | 0x0f0300;
		u64 mark = ktest_log_mark();
		model_fixups(f, pci_fixup_header, PCI_VENDOR_ID_INTEL, PCI_DEVICE_ID_INTEL_82371AB_3);
		KEXPECT_FALSE(t, ktest_logged_since(mark, "PIIX4 devres B"));
		KEXPECT_TRUE(t, ktest_logged_since(mark, "PIIX4 devres C PIO at 0300-030f"));
	}

	/* PLX 9050: revisions 0 and 1 get 256-byte BARs; 2 keeps its own. */
	const u8 revisions[] = {1, 2};
	for (u8 rev : revisions) {
		fixture f;
		f.dev.resource[0].start = 0x1080;
		f.dev.resource[0].end = 0x10ff;
		f.dev.resource[0].flags = IORESOURCE_MEM;
		model_fixups(f, pci_fixup_header, 0x10b5, 0x9050, rev);
		bool moved = f.dev.resource[0].flags & IORESOURCE_UNSET;
		KEXPECT_EQ(t, moved, rev == 1);
		KEXPECT_EQ(t, f.dev.resource[0].end, rev == 1 ? 0xffu : 0x10ffu);
	}

	/* IDE channels in different modes are forced to legacy; equal ones
	 * are left alone. */
	struct {
		u8 prog, want;
	} const ide[] = {{0x8a, 0x8a}, {0x8f, 0x8f}, {0x8b, 0x8a}, {0x8e, 0x8a}};
	for (auto &r : ide) {
		fixture f;
		model.regs[2] = (0x0101u << 16) | (static_cast<u32>(r.prog) << 8);
		model_fixups(f, pci_fixup_early, PCI_VENDOR_ID_INTEL, 0x248a);
		u8 prog = (model.regs[2] >> 8) & 0xff;
		if (prog != r.want)
			ktest_fail(t, __FILE__, __LINE__, "prog %#x: %#x, want %#x", r.prog, prog, r.want);
	}

	/* An erratum is reported once, however many chipsets carry it. */
	int saved = pci_pci_problems;
	pci_pci_problems = 0;
	{
		fixture f;
		u64 mark = ktest_log_mark();
		model_fixups(f, pci_fixup_final, PCI_VENDOR_ID_INTEL, 0x7100);
		KEXPECT_TRUE(t, ktest_logged_since(mark, "Limiting direct PCI/PCI transfers"));
		mark = ktest_log_mark();
		model_fixups(f, pci_fixup_final, PCI_VENDOR_ID_INTEL, 0x122d);
		KEXPECT_FALSE(t, ktest_logged_since(mark, "Limiting direct PCI/PCI transfers"));
		KEXPECT_EQ(t, pci_pci_problems, PCIPCI_TRITON);
		model_fixups(f, pci_fixup_final, 0x10b9, 0x1651); /* ALi Magik: its own bit */
		KEXPECT_EQ(t, pci_pci_problems, PCIPCI_TRITON | PCIPCI_ALIMAGIK);
	}
	pci_pci_problems = saved;
}

void link_and_transfer_sizes(ktest *t)
{
	fixture f;
	const u8 ids[] = {PCI_CAP_ID_EXP, PCI_CAP_ID_PCIX};
	const u8 offs[] = {0x50, 0x90};
	model_caps(ids, offs, 2);
	model.regs[0x50 / 4] |= 0x0002u << 16;
	f.dev.pcie_cap = 0x50;
	f.dev.pcie_flags_reg = 0x0002;

	/* Speeds from the Link Capabilities 2 vector, else the old field. */
	model.regs[(0x50 + PCI_EXP_LNKCAP2) / 4] = 0x0e; /* 2.5, 5, 8 GT/s */
	KEXPECT_EQ(t, pcie_get_speed_cap(&f.dev), PCIE_SPEED_8_0GT);
	model.regs[(0x50 + PCI_EXP_LNKCAP2) / 4] = 0;
	model.regs[(0x50 + PCI_EXP_LNKCAP) / 4] = 0x42; /* x4, 5 GT/s */
	KEXPECT_EQ(t, pcie_get_speed_cap(&f.dev), PCIE_SPEED_5_0GT);
	KEXPECT_EQ(t, pcie_get_width_cap(&f.dev), 4u);
	KEXPECT_EQ(t, pcie_bandwidth_capable(&f.dev, nullptr, nullptr), 16000u);

	/* Payload sizes: only what the function supports (128 here). */
	f.dev.pcie_mpss = 0;
	KEXPECT_EQ(t, pcie_set_mps(&f.dev, 256), -EINVAL);
	KEXPECT_EQ(t, pcie_set_mps(&f.dev, 384), -EINVAL);
	KEXPECT_EQ(t, pcie_set_mps(&f.dev, 128), 0);
	KEXPECT_EQ(t, pcie_get_mps(&f.dev), 128);
	KEXPECT_EQ(t, pcie_set_readrq(&f.dev, 512), 0);
	KEXPECT_EQ(t, pcie_get_readrq(&f.dev), 512);
	KEXPECT_EQ(t, pcie_set_readrq(&f.dev, 100), -EINVAL);

	/* PCI-X read byte count against a 2048-byte design. */
	model.regs[(0x90 + PCI_X_STATUS) / 4] = 2u << 21;
	KEXPECT_EQ(t, pcix_get_max_mmrbc(&f.dev), 2048);
	KEXPECT_EQ(t, pcix_set_mmrbc(&f.dev, 4096), -E2BIG);
	KEXPECT_EQ(t, pcix_set_mmrbc(&f.dev, 1024), 0);
	KEXPECT_EQ(t, pcix_get_mmrbc(&f.dev), 1024);
	KEXPECT_EQ(t, pcix_set_mmrbc(&f.dev, 1000), -EINVAL);

	/* A training bit that never clears: -ETIMEDOUT, Link Control untouched. */
	model.regs[(0x50 + PCI_EXP_LNKCTL) / 4] = PCI_EXP_LNKSTA_LT << 16;
	memset(model.writes, 0, sizeof(model.writes));
	KEXPECT_EQ(t, pcie_retrain_link(&f.dev, true), -ETIMEDOUT);
	KEXPECT_EQ(t, model.writes[(0x50 + PCI_EXP_LNKCTL) / 4], 0u);

	/* DMA aliases stop at devfn 255. */
	u64 mark = ktest_log_mark();
	pci_add_dma_alias(&f.dev, 0xfe, 5);
	KEXPECT_TRUE(t, ktest_logged_since(mark, "Enabling fixed DMA alias for devfn range from 1f.6 to 1f.7"));
	KEXPECT_EQ(t, bitmap_weight(f.dev.dma_alias_mask, 256), 2u);
	pci_dev other = {};
	other.devfn = 0xff;
	KEXPECT_TRUE(t, pci_devs_are_dma_aliases(&f.dev, &other));
	other.devfn = 0xfd;
	KEXPECT_FALSE(t, pci_devs_are_dma_aliases(&f.dev, &other));
	bitmap_free(f.dev.dma_alias_mask);
}

void uevent_of_the_south_bridge(ktest *t)
{
	struct pci_dev *dev = pci_get_device(PCI_VENDOR_ID_INTEL, PCI_DEVICE_ID_INTEL_82371AB_3, nullptr);
	KTEST_SKIP_UNLESS(t, dev != nullptr, "no PIIX4 power-management function");
	auto *env = static_cast<struct kobj_uevent_env *>(kzalloc(sizeof(struct kobj_uevent_env), GFP_KERNEL));
	KASSERT_TRUE(t, env != nullptr);
	KEXPECT_EQ(t, pci_uevent(&dev->dev, env), 0);
	const char *const want[] = {
		"PCI_CLASS=68000",
		"PCI_ID=8086:7113",
		"PCI_SUBSYS_ID=1AF4:1100",
		"PCI_SLOT_NAME=0000:00:0a.3",
		"MODALIAS=pci:v00008086d00007113sv00001AF4sd00001100bc06sc80i00",
	};
	KEXPECT_EQ(t, env->envp_idx, static_cast<int>(ARRAY_SIZE(want)));
	for (int i = 0; i < env->envp_idx && i < static_cast<int>(ARRAY_SIZE(want)); i++)
		KEXPECT_STREQ(t, env->envp[i], want[i]);

	/* A full environment. */
	env->envp_idx = UEVENT_NUM_ENVP;
	KEXPECT_EQ(t, pci_uevent(&dev->dev, env), -ENOMEM);
	KEXPECT_EQ(t, pci_uevent(nullptr, env), -ENODEV);
	kfree(env);
	pci_dev_put(dev);
}

/* Acceptance: the south bridge's power-management function in sysfs, with
 * the driver that binds it and the module that driver belongs to. */
void functions_show_in_sysfs_with_their_driver(ktest *t)
{
	KEXPECT_FALSE(t, no_pci_devices());
	/* Every bridge function of the board: the host bridge, the ISA
	 * bridge and the power-management function at least. */
	unsigned int bridges = 0;
	bool pm_seen = false;
	struct pci_dev *d = nullptr;
	while ((d = pci_get_base_class(PCI_BASE_CLASS_BRIDGE, d)) != nullptr) {
		bridges++;
		if ((d->class_code >> 16) != PCI_BASE_CLASS_BRIDGE)
			ktest_fail(t, __FILE__, __LINE__, "%s has class %#x", pci_name(d), d->class_code);
		pm_seen = pm_seen || (d->vendor == PCI_VENDOR_ID_INTEL && d->device == PCI_DEVICE_ID_INTEL_82371AB_3);
	}
	KEXPECT_GE(t, bridges, 3u);
	KEXPECT_TRUE(t, pm_seen);

	using namespace sysfs_access;
	KTEST_SKIP_UNLESS(t, sysfs_exists("devices/pci0000:00/0000:00:0a.3"), "no PIIX4 power-management function");
	page_buf buf;
	KEXPECT_GT(t, sysfs_read("devices/pci0000:00/0000:00:0a.3/uevent", buf), 0);
	KEXPECT_STREQ(t, buf.p,
		      "DRIVER=piix4-poweroff\n"
		      "PCI_CLASS=68000\n"
		      "PCI_ID=8086:7113\n"
		      "PCI_SUBSYS_ID=1AF4:1100\n"
		      "PCI_SLOT_NAME=0000:00:0a.3\n"
		      "MODALIAS=pci:v00008086d00007113sv00001AF4sd00001100bc06sc80i00\n");

	struct kernfs_node *kn = kernfs_walk_and_get(sysfs_root_kn, "module/piix4_poweroff/drivers/pci:piix4-poweroff");
	KEXPECT_TRUE(t, kn && kernfs_type(kn) == KERNFS_LINK);
	kernfs_put(kn);

	static const char *const present[] = {
		"bus/pci/devices/0000:00:0a.3",
		"bus/pci/drivers/piix4-poweroff/0000:00:0a.3",
		"bus/pci/drivers/piix4-poweroff/new_id",
		"bus/pci/drivers/piix4-poweroff/remove_id",
		"devices/pci0000:00/0000:00:0a.3/driver",
		"devices/pci0000:00/0000:00:0a.3/driver_override",
		"devices/pci0000:00/pci_bus/0000:00",
		"class/pci_bus/0000:00",
	};
	for (const char *path : present)
		if (!sysfs_exists(path))
			ktest_fail(t, __FILE__, __LINE__, "%s is missing", path);
}

/* A second host bridge over the model function: scanned, announced,
 * bound by a driver registered afterwards, unbound when stopped, and gone
 * from sysfs once removed. */
int model_probes, model_removes;

/* The probe takes the function through the managed calls: enabled,
 * INTx masked, memory-write-and-invalidate on; unbinding undoes all. */
int model_probe(struct pci_dev *dev, const struct pci_device_id *)
{
	model_probes++;
	int ret = pcim_enable_device(dev);
	if (ret)
		return ret;
	pci_intx(dev, 0);
	return pcim_set_mwi(dev);
}

void model_remove(struct pci_dev *)
{
	model_removes++;
}

void model_bus_binds_unbinds_and_goes_away(ktest *t)
{
	using namespace sysfs_access;
	memset(&model, 0, sizeof(model));
	model.regs[0] = 0x00051b36;   /* an unquirked vendor and device */
	model.regs[2] = 0xff000001;   /* class 0xff0000, revision 1 */
	model.regs[11] = 0x00021b36;  /* subsystem ids */
	static pci_controller ctrl = {};
	ctrl.index = 7;
	struct pci_host_bridge *host = pci_alloc_host_bridge(0);
	KASSERT_TRUE(t, host != nullptr);
	host->sysdata = &ctrl;
	host->ops = &model_ops;
	u64 mark = ktest_log_mark();
	KASSERT_EQ(t, pci_host_probe(host), 0);
	struct pci_bus *bus = host->bus;
	KEXPECT_STREQ(t, dev_name(&host->dev), "pci0007:00");
	KEXPECT_TRUE(t, pci_find_host_bridge(bus) == host);
	KEXPECT_EQ(t, ktest_logged_since(mark, "pci_bus 0007:00: No busn resource found for root bus, will use [bus 00-ff]"), 1);
	KEXPECT_EQ(t, ktest_logged_since(mark, "pci 0007:00:00.0: [1b36:0005] type 00 class 0xff0000"), 1);
	/* A rescan finds nothing new and announces nothing twice. */
	KEXPECT_EQ(t, pci_rescan_bus(bus), 0u);

	struct pci_dev *dev = pci_get_domain_bus_and_slot(7, 0, 0);
	KASSERT_TRUE(t, dev != nullptr);
	KEXPECT_TRUE(t, pci_dev_is_added(dev));
	KEXPECT_TRUE(t, dev->driver == nullptr);
	KEXPECT_TRUE(t, sysfs_exists("devices/pci0007:00/0007:00:00.0"));
	KEXPECT_TRUE(t, sysfs_exists("bus/pci/devices/0007:00:00.0"));
	KEXPECT_TRUE(t, sysfs_exists("class/pci_bus/0007:00"));

	const pci_device_id ids[] = {{PCI_DEVICE(0x1b36, 0x0005)}, {}};
	pci_driver drv = {};
	drv.name = "ktest-pci-model";
	drv.id_table = ids;
	drv.probe = model_probe;
	drv.remove = model_remove;
	model_probes = model_removes = 0;
	KEXPECT_EQ(t, pci_register_driver(&drv), 0);
	KEXPECT_EQ(t, model_probes, 1);
	KEXPECT_TRUE(t, dev->driver == &drv);
	KEXPECT_TRUE(t, dev->is_managed);
	KEXPECT_EQ(t, atomic_read(&dev->enable_cnt), 1);
	KEXPECT_EQ(t, model.regs[1] & (PCI_COMMAND_INTX_DISABLE | PCI_COMMAND_INVALIDATE),
		   static_cast<u32>(PCI_COMMAND_INTX_DISABLE | PCI_COMMAND_INVALIDATE));
	KEXPECT_TRUE(t, pci_dev_driver(dev) == &drv);
	KEXPECT_TRUE(t, sysfs_exists("bus/pci/drivers/ktest-pci-model/0007:00:00.0"));
	page_buf buf;
	KEXPECT_GT(t, sysfs_read("devices/pci0007:00/0007:00:00.0/uevent", buf), 0);
	const char *head = "DRIVER=ktest-pci-model\nPCI_CLASS=FF0000\n";
	KEXPECT_EQ(t, strncmp(buf.p, head, strlen(head)), 0);

	/* Dynamic ids through the driver's own file. */
	KEXPECT_EQ(t, sysfs_write("bus/pci/drivers/ktest-pci-model/new_id", "1b36 0005"), -EEXIST);
	KEXPECT_EQ(t, sysfs_write("bus/pci/drivers/ktest-pci-model/new_id", "1b36 0099"), 9);
	KEXPECT_EQ(t, sysfs_write("bus/pci/drivers/ktest-pci-model/remove_id", "1b36 0099"), 9);
	KEXPECT_EQ(t, sysfs_write("bus/pci/drivers/ktest-pci-model/remove_id", "1b36 0099"), -ENODEV);

	/* Stopping unbinds; removal takes every record out of sysfs. */
	pci_dev_put(dev);
	pci_stop_root_bus(bus);
	KEXPECT_EQ(t, model_removes, 1);
	KEXPECT_EQ(t, atomic_read(&dev->enable_cnt), 0);
	KEXPECT_EQ(t, model.regs[1] & (PCI_COMMAND_INTX_DISABLE | PCI_COMMAND_INVALIDATE), 0u);
	pci_remove_root_bus(bus);
	pci_free_host_bridge(host);
	KEXPECT_FALSE(t, sysfs_exists("devices/pci0007:00"));
	KEXPECT_FALSE(t, sysfs_exists("bus/pci/devices/0007:00:00.0"));
	KEXPECT_FALSE(t, sysfs_exists("class/pci_bus/0007:00"));
	KEXPECT_TRUE(t, pci_find_bus(7, 0) == nullptr);
	KEXPECT_TRUE(t, pci_get_domain_bus_and_slot(7, 0, 0) == nullptr);

	pci_unregister_driver(&drv);
	KEXPECT_EQ(t, model_removes, 1);
	KEXPECT_FALSE(t, sysfs_exists("bus/pci/drivers/ktest-pci-model"));
}

/* The PCI Express settings a function gets when it is added, one row per
 * kind of function and host bridge; Device Control and Device Control 2
 * as the model holds them afterwards. */
void pcie_settings_at_addition(ktest *t)
{
	constexpr u16 EXT = PCI_EXP_DEVCTL_EXT_TAG, RO = PCI_EXP_DEVCTL_RELAX_EN, LTR = PCI_EXP_DEVCTL2_LTR_EN;
	struct {
		const char *what;
		int type;
		u16 dev_flags;
		bool no_ext_tags, native_ltr;
		u16 devctl, devctl2;         /* before */
		u16 want_devctl, want_devctl2;
		bool ltr_path;
		const char *message;         /* logged, or null */
	} const rows[] = {
		{"endpoint gets Extended Tags", PCI_EXP_TYPE_ENDPOINT, 0, false, true, 0, 0, EXT, 0, false,
		 "enabling Extended Tags"},
		{"host bridge refuses them", PCI_EXP_TYPE_ENDPOINT, 0, true, true, EXT, 0, 0, 0, false,
		 "disabling Extended Tags"},
		{"root port turns LTR on", PCI_EXP_TYPE_ROOT_PORT, 0, false, true, EXT, 0, EXT, LTR, true, nullptr},
		{"LTR only if the system owns it", PCI_EXP_TYPE_ROOT_PORT, 0, false, false, EXT, 0, EXT, 0, false,
		 nullptr},
		{"endpoint without a path keeps LTR off", PCI_EXP_TYPE_ENDPOINT, 0, false, true, EXT, 0, EXT, 0, false,
		 nullptr},
		{"LTR already on marks the path", PCI_EXP_TYPE_ROOT_PORT, 0, false, false, EXT, LTR, EXT, LTR, true,
		 nullptr},
		{"root port without Relaxed Ordering", PCI_EXP_TYPE_ROOT_PORT, PCI_DEV_FLAGS_NO_RELAXED_ORDERING, false,
		 false, EXT | RO, 0, EXT, 0, false, "Relaxed Ordering disabled because the Root Port didn't support it"},
		{"integrated endpoint takes its largest payload", PCI_EXP_TYPE_RC_END, 0, false, false, EXT, 0,
		 EXT | (2u << 5), 0, false, nullptr},
	};
	for (auto &r : rows) {
		fixture f;
		pci_host_bridge host = {};
		host.no_ext_tags = r.no_ext_tags;
		host.native_ltr = r.native_ltr;
		f.bus.bridge = &host.dev;
		const u8 ids[] = {PCI_CAP_ID_EXP};
		const u8 offs[] = {0x40};
		model_caps(ids, offs, 1);
		u16 flags = static_cast<u16>((r.type << 4) | 2);
		model.regs[0x40 / 4] |= static_cast<u32>(flags) << 16;
		model.regs[(0x40 + PCI_EXP_DEVCAP) / 4] = PCI_EXP_DEVCAP_EXT_TAG | 2; /* 512-byte payloads */
		model.regs[(0x40 + PCI_EXP_DEVCTL) / 4] = r.devctl;
		model.regs[(0x40 + PCI_EXP_DEVCAP2) / 4] = PCI_EXP_DEVCAP2_LTR;
		model.regs[(0x40 + PCI_EXP_DEVCTL2) / 4] = r.devctl2;
		f.dev.pcie_cap = 0x40;
		f.dev.pcie_flags_reg = flags;
		f.dev.pcie_mpss = 2;
		f.dev.dev_flags = r.dev_flags;
		u64 mark = ktest_log_mark();
		pci_configure_device(&f.dev);
		u16 devctl = model.regs[(0x40 + PCI_EXP_DEVCTL) / 4] & 0xffff;
		u16 devctl2 = model.regs[(0x40 + PCI_EXP_DEVCTL2) / 4] & 0xffff;
		if (devctl != r.want_devctl || devctl2 != r.want_devctl2 || f.dev.ltr_path != r.ltr_path)
			ktest_fail(t, __FILE__, __LINE__, "%s: Device Control %#x/%#x, LTR path %d", r.what, devctl,
				   devctl2, f.dev.ltr_path);
		if (r.message && !ktest_logged_since(mark, r.message))
			ktest_fail(t, __FILE__, __LINE__, "%s: \"%s\" not logged", r.what, r.message);
	}

	/* The bus-wide pass in performance mode: a root port takes its largest
	 * payload, and read requests follow it. */
	fixture f;
	const u8 ids[] = {PCI_CAP_ID_EXP};
	const u8 offs[] = {0x40};
	model_caps(ids, offs, 1);
	u16 flags = (PCI_EXP_TYPE_ROOT_PORT << 4) | 2;
	model.regs[0x40 / 4] |= static_cast<u32>(flags) << 16;
	model.regs[(0x40 + PCI_EXP_DEVCAP) / 4] = 2;
	f.dev.pcie_cap = 0x40;
	f.dev.pcie_flags_reg = flags;
	f.dev.pcie_mpss = 2;
	pci_bus below = {};
	INIT_LIST_HEAD(&below.devices);
	below.self = &f.dev;
	u64 mark = ktest_log_mark();
	pcie_bus_config = PCIE_BUS_PERFORMANCE;
	pcie_bus_configure_settings(&below);
	pcie_bus_config = PCIE_BUS_DEFAULT;
	KEXPECT_EQ(t, pcie_get_mps(&f.dev), 512);
	KEXPECT_EQ(t, pcie_get_readrq(&f.dev), 512);
	KEXPECT_TRUE(t, ktest_logged_since(mark, "Max Payload Size set to  512/ 512 (was  128), Max Read Rq  512"));
	/* The default mode leaves sizes to each function's addition. */
	pcie_bus_configure_settings(&below);
	KEXPECT_EQ(t, pcie_get_mps(&f.dev), 512);
}

/* The requester ids a function's DMA may carry, in the order they are
 * offered: its own, its fixed aliases, then what each bridge above puts
 * in their place. */
struct alias_list {
	u16 ids[8];
	unsigned int n;
	unsigned int stop_after; /* nonzero: the callback ends the walk there */
};

int collect_alias(struct pci_dev *, u16 alias, void *data)
{
	auto *l = static_cast<alias_list *>(data);
	if (l->n < ARRAY_SIZE(l->ids))
		l->ids[l->n] = alias;
	l->n++;
	return l->stop_after && l->n == l->stop_after ? 7 : 0;
}

void dma_aliases_follow_the_bridges(ktest *t)
{
	fixture f;
	f.bus.number = 2;
	f.dev.devfn = PCI_DEVFN(3, 1);
	pci_bus root = {}, mid = {};
	KEXPECT_TRUE(t, pci_bus_get(nullptr) == nullptr);
	pci_bus_put(nullptr);
	pci_dev conv = {}, exp_bridge = {};
	/* bus 2 sits behind a conventional bridge 01:04.0 on bus 1, itself
	 * behind a PCI Express to PCI bridge 00:1c.0 on the root bus. */
	f.bus.parent = &mid;
	f.bus.self = &conv;
	conv.bus = &mid;
	conv.devfn = PCI_DEVFN(4, 0);
	conv.subordinate = &f.bus;
	mid.number = 1;
	mid.parent = &root;
	mid.self = &exp_bridge;
	exp_bridge.bus = &root;
	exp_bridge.devfn = PCI_DEVFN(0x1c, 0);
	exp_bridge.subordinate = &mid;
	exp_bridge.pcie_cap = 0x40;
	exp_bridge.pcie_flags_reg = PCI_EXP_TYPE_PCI_BRIDGE << 4;

	struct {
		const char *what;
		u16 conv_flags;
		unsigned int stop_after;
		int ret;
		unsigned int n;
		u16 ids[4];
	} const rows[] = {
		{"each bridge adds its id", 0, 0, 0, 3, {0x0219, 0x0120, 0x0100}},
		{"a bridge that aliases its bus", PCI_DEV_FLAG_PCIE_BRIDGE_ALIAS, 0, 0, 3, {0x0219, 0x0200, 0x0100}},
		{"translation at a bridge ends the walk", PCI_DEV_FLAGS_BRIDGE_XLATE_ROOT, 0, 0, 1, {0x0219}},
		{"a nonzero result ends it", 0, 2, 7, 2, {0x0219, 0x0120}},
	};
	for (auto &r : rows) {
		conv.dev_flags = r.conv_flags;
		alias_list l = {};
		l.stop_after = r.stop_after;
		int ret = pci_for_each_dma_alias(&f.dev, collect_alias, &l);
		bool same = ret == r.ret && l.n == r.n;
		for (unsigned int i = 0; same && i < r.n; i++)
			same = l.ids[i] == r.ids[i];
		if (!same)
			ktest_fail(t, __FILE__, __LINE__, "%s: %d, %u ids, first %#x %#x %#x", r.what, ret, l.n, l.ids[0],
				   l.ids[1], l.ids[2]);
	}

	/* Fixed aliases come second, on the function's own bus. */
	conv.dev_flags = 0;
	pci_add_dma_alias(&f.dev, PCI_DEVFN(3, 0), 1);
	alias_list l = {};
	pci_for_each_dma_alias(&f.dev, collect_alias, &l);
	KEXPECT_EQ(t, l.n, 4u);
	KEXPECT_EQ(t, l.ids[1], 0x0218);
	bitmap_free(f.dev.dma_alias_mask);
	f.dev.dma_alias_mask = nullptr;
}

/* Status errors are written back to clear them; INTx is masked on a
 * shared line only while the function asserts it. */
void status_errors_and_shared_intx(ktest *t)
{
	fixture f;
	struct {
		u16 status;
		int ret;
		bool written;
	} const errs[] = {{0x0010, 0, false}, {0xf910, 0xf900, true}, {0x8000, 0x8000, true}};
	for (auto &r : errs) {
		model.regs[1] = static_cast<u32>(r.status) << 16;
		memset(model.writes, 0, sizeof(model.writes));
		KEXPECT_EQ(t, pci_status_get_and_clear_errors(&f.dev), r.ret);
		KEXPECT_EQ(t, model.writes[1] != 0, r.written);
	}

	struct {
		u16 status, command;
		bool mask;
		bool ret;
		u16 want_command;
	} const intx[] = {
		{PCI_STATUS_INTERRUPT, 0, true, true, PCI_COMMAND_INTX_DISABLE},
		{0, 0, true, false, 0},
		{0, PCI_COMMAND_INTX_DISABLE, false, true, 0},
		{PCI_STATUS_INTERRUPT, PCI_COMMAND_INTX_DISABLE, false, false, PCI_COMMAND_INTX_DISABLE},
	};
	for (auto &r : intx) {
		model.regs[1] = (static_cast<u32>(r.status) << 16) | r.command;
		bool ret = r.mask ? pci_check_and_mask_intx(&f.dev) : pci_check_and_unmask_intx(&f.dev);
		if (ret != r.ret || (model.regs[1] & 0xffff) != r.want_command)
			ktest_fail(t, __FILE__, __LINE__, "status %#x command %#x %s: %d, command %#x", r.status, r.command,
				   r.mask ? "mask" : "unmask", ret, model.regs[1] & 0xffff);
	}
}

void resizable_bar(ktest *t)
{
	fixture f;
	f.dev.cfg_size = PCI_CFG_SPACE_EXP_SIZE;
	KEXPECT_EQ(t, pci_rebar_find_pos(&f.dev, 0), -ENOTSUPP);
	KEXPECT_EQ(t, pci_rebar_get_possible_sizes(&f.dev, 0), 0u);

	/* One entry for BAR 0: 1 MiB to 16 MiB, now 1 MiB. */
	model.regs[0x100 / 4] = PCI_EXT_CAP_ID_REBAR | (1u << 16);
	model.regs[0x104 / 4] = 0x1f0;
	model.regs[0x108 / 4] = 1u << PCI_REBAR_CTRL_NBAR_SHIFT;
	KEXPECT_EQ(t, pci_rebar_find_pos(&f.dev, 0), 0x100);
	KEXPECT_EQ(t, pci_rebar_find_pos(&f.dev, 2), -ENOENT);
	KEXPECT_EQ(t, pci_rebar_get_possible_sizes(&f.dev, 0), 0x1fu);
	KEXPECT_EQ(t, pci_rebar_get_current_size(&f.dev, 0), 0);
	KEXPECT_EQ(t, pci_rebar_set_size(&f.dev, 0, 3), 0);
	KEXPECT_EQ(t, pci_rebar_get_current_size(&f.dev, 0), 3);

	/* After a reset the size follows the resource: 4 MiB is size 2. */
	f.dev.resource[0].start = 0x10000000;
	f.dev.resource[0].end = 0x103fffff;
	f.dev.resource[0].flags = IORESOURCE_MEM;
	pci_restore_rebar_state(&f.dev);
	KEXPECT_EQ(t, pci_rebar_get_current_size(&f.dev, 0), 2);

	/* Resizing: never while memory decodes, only offered sizes, and a
	 * layout that cannot be placed puts everything back. */
	model.regs[1] = PCI_COMMAND_MEMORY;
	KEXPECT_EQ(t, pci_resize_resource(&f.dev, 0, 3, 0), -EBUSY);
	model.regs[1] = 0;
	KEXPECT_EQ(t, pci_resize_resource(&f.dev, 0, 6, 0), -EINVAL);
	KEXPECT_EQ(t, pci_resize_resource(&f.dev, 0, 3, 0), -ENOSPC);
	KEXPECT_EQ(t, pci_rebar_get_current_size(&f.dev, 0), 2);
	KEXPECT_EQ(t, f.dev.resource[0].start, 0x10000000u);
	KEXPECT_EQ(t, f.dev.resource[0].end, 0x103fffffu);

	/* The one device whose bitmap understates its sizes. */
	f.dev.vendor = 0x1002;
	f.dev.device = 0x731f;
	model.regs[0x104 / 4] = 0x700 << 4;
	KEXPECT_EQ(t, pci_rebar_get_possible_sizes(&f.dev, 0), 0x3f00u);
}

/*
 * A chain of bridges in front of a function, each at device 0 of its bus:
 * bus 0 (the root, with one memory window) holds bridge A, bus 1 holds
 * bridge B when the chain is two deep, and the last bus holds the
 * function. Each bus number has its own model registers.
 */
model_fn tree_fns[3];

int tree_read(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 *val)
{
	if (devfn != 0 || bus->number >= ARRAY_SIZE(tree_fns))
		return PCIBIOS_DEVICE_NOT_FOUND;
	return fn_read(tree_fns[bus->number], where, size, val);
}

struct bridge_tree;
bridge_tree *the_tree;

int tree_write(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 val);

pci_ops tree_ops = {nullptr, nullptr, nullptr, tree_read, tree_write};

struct bridge_tree {
	pci_bus bus[3];
	pci_dev bridge[2];
	pci_dev fn;
	struct resource mem_root, io_root, window;
	pci_controller ctrl;
	unsigned int depth;

	static void init_dev(pci_dev &d, pci_bus *bus, const char *name, pci_controller *ctrl)
	{
		d.bus = bus;
		d.sysdata = ctrl;
		d.error_state = pci_channel_io_normal;
		INIT_LIST_HEAD(&d.saved_cap_space);
		device_initialize(&d.dev);
		d.dev.init_name = name;
		d.dev.bus = &pci_bus_type;
		list_add_tail(&d.bus_list, &bus->devices);
	}

	/* Places r at [start, start + size) inside parent, as firmware
	 * would have left it. */
	static void place(struct resource *r, struct resource *parent, resource_size_t start, resource_size_t size,
			  unsigned long flags)
	{
		r->start = start;
		r->end = start + size - 1;
		r->flags = flags;
		(void)request_resource(parent, r);
	}

	/* Sets everything up; the records are static (too large for the
	 * stack), so this runs once per row on zeroed storage. */
	void setup(unsigned int chain, resource_size_t window_size)
	{
		memset(tree_fns, 0, sizeof(tree_fns));
		depth = chain;
		the_tree = this;
		mem_root.flags = IORESOURCE_MEM;
		io_root.flags = IORESOURCE_IO;
		ctrl.mem_resource = &mem_root;
		ctrl.io_resource = &io_root;
		static const char *const names[] = {"ffff:00:00.0", "ffff:01:00.0", "ffff:02:00.0"};
		for (unsigned int i = 0; i <= depth; i++) {
			pci_bus &b = bus[i];
			INIT_LIST_HEAD(&b.devices);
			INIT_LIST_HEAD(&b.resources);
			INIT_LIST_HEAD(&b.children);
			b.ops = &tree_ops;
			b.sysdata = &ctrl;
			b.number = static_cast<unsigned char>(i);
			b.busn_res.start = b.busn_res.end = i;
			b.busn_res.flags = IORESOURCE_BUS;
			if (i) {
				pci_dev &up = bridge[i - 1];
				b.parent = &bus[i - 1];
				b.self = &up;
				up.subordinate = &b;
				for (int w = 0; w < PCI_BRIDGE_RESOURCE_NUM; w++)
					b.resource[w] = &up.resource[PCI_BRIDGE_RESOURCES + w];
			}
		}
		window.start = 0x20000000;
		window.end = 0x20000000 + window_size - 1;
		window.flags = IORESOURCE_MEM;
		window.name = "ktest window";
		pci_bus_add_resource(&bus[0], &window, 0);

		struct resource *parent = &window;
		for (unsigned int i = 0; i < depth; i++) {
			pci_dev &br = bridge[i];
			init_dev(br, &bus[i], names[i], &ctrl);
			br.hdr_type = PCI_HEADER_TYPE_BRIDGE;
			br.class_code = PCI_CLASS_BRIDGE_PCI << 8;
			/* A 1 MiB memory window, no I/O or prefetchable one. */
			place(&br.resource[PCI_BRIDGE_RESOURCES + 1], parent, 0x20000000, 0x200000, IORESOURCE_MEM);
			tree_fns[i].regs[PCI_MEMORY_BASE / 4] = 0x20102000;
			parent = &br.resource[PCI_BRIDGE_RESOURCES + 1];
		}

		/* The function: a 32-bit BAR 0 of 1 MiB (resizable from 1 to
		 * 16 MiB) and a 1 MiB BAR 2 beside it in the same window. */
		init_dev(fn, &bus[depth], names[depth], &ctrl);
		fn.cfg_size = PCI_CFG_SPACE_EXP_SIZE;
		fn.class_code = 0x030000;
		model_fn &m = tree_fns[depth];
		m.bar_mask[0] = m.bar_mask[2] = 0xfffffff0;
		m.regs[0x100 / 4] = PCI_EXT_CAP_ID_REBAR | (1u << 16);
		m.regs[0x104 / 4] = 0x1f0;
		m.regs[0x108 / 4] = 1u << PCI_REBAR_CTRL_NBAR_SHIFT;
		place(&fn.resource[0], parent, 0x20000000, 0x100000, IORESOURCE_MEM | IORESOURCE_SIZEALIGN);
		place(&fn.resource[2], parent, 0x20100000, 0x100000, IORESOURCE_MEM | IORESOURCE_SIZEALIGN);
		m.regs[PCI_BASE_ADDRESS_0 / 4] = 0x20000000;
		m.regs[PCI_BASE_ADDRESS_2 / 4] = 0x20100000;
	}

	void teardown()
	{
		release_child_resources(&window);
		pci_bus_remove_resources(&bus[0]);
		the_tree = nullptr;
	}

	struct resource *bridge_mem(unsigned int i) { return &bridge[i].resource[PCI_BRIDGE_RESOURCES + 1]; }
};

int tree_write(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 val)
{
	if (devfn != 0 || bus->number >= ARRAY_SIZE(tree_fns))
		return PCIBIOS_DEVICE_NOT_FOUND;
	return fn_write(tree_fns[bus->number], where, size, val, bus->number < the_tree->depth);
}

bridge_tree tree;

/*
 * Growing a BAR behind bridges gives back every window of its kind from
 * the function up to the first bridge whose window is still in use, sizes
 * and places them again from there, and programs each bridge; when the
 * new layout does not fit, every window and BAR goes back to its place.
 */
void resizable_bar_behind_bridges(ktest *t)
{
	struct {
		const char *what;
		unsigned int chain;
		resource_size_t window_size;
		int exclude;
		int ret;
		resource_size_t bar0_start, bar0_end, bar2_start;
		resource_size_t win_start, win_end; /* every bridge's memory window */
		u32 win_reg;
		int rebar_size;
	} const rows[] = {
		{"one bridge: its window grows", 1, 0x1000000, 0, 0, 0x20000000, 0x203fffff, 0x20400000, 0x20000000,
		 0x205fffff, 0x20502000, 2},
		{"two bridges: both windows grow", 2, 0x1000000, 0, 0, 0x20000000, 0x203fffff, 0x20400000, 0x20000000,
		 0x205fffff, 0x20502000, 2},
		{"no room above: all goes back", 2, 0x400000, 0, -ENOSPC, 0x20000000, 0x200fffff, 0x20100000, 0x20000000,
		 0x201fffff, 0x20102000, 0},
		{"a BAR left in the window keeps it", 1, 0x1000000, 1 << 2, -ENOENT, 0x20000000, 0x200fffff, 0x20100000,
		 0x20000000, 0x201fffff, 0x20102000, 0},
	};
	for (auto &r : rows) {
		memset(&tree, 0, sizeof(tree));
		tree.setup(r.chain, r.window_size);
		u64 mark = ktest_log_mark();
		int ret = pci_resize_resource(&tree.fn, 0, 2, r.exclude);
		struct resource *bar0 = &tree.fn.resource[0], *bar2 = &tree.fn.resource[2];
		const model_fn &m = tree_fns[r.chain];
		if (ret != r.ret || bar0->start != r.bar0_start || bar0->end != r.bar0_end || !bar0->parent ||
		    bar2->start != r.bar2_start || !bar2->parent || m.regs[PCI_BASE_ADDRESS_0 / 4] != r.bar0_start ||
		    m.regs[PCI_BASE_ADDRESS_2 / 4] != r.bar2_start ||
		    pci_rebar_get_current_size(&tree.fn, 0) != r.rebar_size)
			ktest_fail(t, __FILE__, __LINE__, "%s: %d, BAR 0 %pR (register %#x), BAR 2 %pR, size %d", r.what,
				   ret, bar0, m.regs[PCI_BASE_ADDRESS_0 / 4], bar2,
				   pci_rebar_get_current_size(&tree.fn, 0));
		for (unsigned int i = 0; i < r.chain; i++) {
			struct resource *w = tree.bridge_mem(i);
			u32 reg = tree_fns[i].regs[PCI_MEMORY_BASE / 4];
			if (w->start != r.win_start || w->end != r.win_end || !w->parent || reg != r.win_reg)
				ktest_fail(t, __FILE__, __LINE__, "%s: bridge %u window %pR, register %#x", r.what, i, w,
					   reg);
		}
		if (r.ret == -ENOENT)
			KEXPECT_FALSE(t, ktest_logged_since(mark, "bridge window [mem 0x20000000-0x201fffff]: releasing"));
		else
			KEXPECT_TRUE(t, ktest_logged_since(mark, "bridge window [mem 0x20000000-0x201fffff]: releasing"));
		if (r.ret == -ENOSPC)
			KEXPECT_TRUE(t, ktest_logged_since(mark, "BAR 0 [mem 0x20000000-0x200fffff]: old value restored"));
		tree.teardown();
	}
}

/* A hot-plug bridge with nothing behind it yet: its extras are optional,
 * placed together with the (empty) required size when the window above
 * has room, and given up without failing anything when it has not. */
void hotplug_extras_are_optional(ktest *t)
{
	struct {
		const char *what;
		resource_size_t window_size;
		resource_size_t want_start, want_end;
		unsigned long want_flags;
	} const rows[] = {
		{"room for the extras", 0x400000, 0x20000000, 0x203fffff, IORESOURCE_MEM},
		{"too little room", 0x200000, 0, 0, 0},
	};
	for (auto &r : rows) {
		fixture f;
		struct resource mem_root = {}, io_root = {};
		mem_root.flags = IORESOURCE_MEM;
		io_root.flags = IORESOURCE_IO;
		pci_controller ctrl = {};
		ctrl.mem_resource = &mem_root;
		ctrl.io_resource = &io_root;
		f.bus.sysdata = &ctrl;
		f.dev.sysdata = &ctrl;
		struct resource window = {};
		window.start = 0x20000000;
		window.end = 0x20000000 + r.window_size - 1;
		window.flags = IORESOURCE_MEM;
		window.name = "ktest window";
		pci_bus_add_resource(&f.bus, &window, 0);

		/* The bridge 0000:00:00.0 and the empty bus 01 behind it. */
		pci_bus sub = {};
		INIT_LIST_HEAD(&sub.devices);
		INIT_LIST_HEAD(&sub.resources);
		INIT_LIST_HEAD(&sub.children);
		sub.parent = &f.bus;
		sub.self = &f.dev;
		sub.ops = &model_ops;
		sub.sysdata = &ctrl;
		sub.number = 1;
		sub.busn_res.start = sub.busn_res.end = 1;
		sub.busn_res.flags = IORESOURCE_BUS;
		for (int i = 0; i < PCI_BRIDGE_RESOURCE_NUM; i++)
			sub.resource[i] = &f.dev.resource[PCI_BRIDGE_RESOURCES + i];
		f.dev.hdr_type = PCI_HEADER_TYPE_BRIDGE;
		f.dev.class_code = PCI_CLASS_BRIDGE_PCI << 8;
		f.dev.is_hotplug_bridge = true;
		f.dev.subordinate = &sub;
		list_add_tail(&f.dev.bus_list, &f.bus.devices);

		u64 mark = ktest_log_mark();
		pci_assign_unassigned_bus_resources(&f.bus);
		struct resource *w = &f.dev.resource[PCI_BRIDGE_RESOURCES + 1];
		if (w->start != r.want_start || w->end != r.want_end || (w->flags & ~IORESOURCE_STARTALIGN) != r.want_flags)
			ktest_fail(t, __FILE__, __LINE__, "%s: window %pR", r.what, w);
		/* The prefetchable extra joins the memory one: the bridge has no
		 * prefetchable window. */
		KEXPECT_TRUE(t, ktest_logged_since(mark, "add_size 400000 add_align 100000"));

		if (w->parent)
			release_resource(w);
		list_del(&f.dev.bus_list);
		pci_bus_remove_resources(&f.bus);
	}
}

/* A CardBus bridge's windows are fixed: two I/O windows of
 * pci_cardbus_io_size, a prefetchable and a plain memory window of
 * pci_cardbus_mem_size each once the bridge takes prefetching on window 0,
 * each aligned to its size. */
void cardbus_windows_are_fixed(ktest *t)
{
	fixture f;
	pci_bus sub = {};
	INIT_LIST_HEAD(&sub.devices);
	sub.parent = &f.bus;
	sub.self = &f.dev;
	for (int i = 0; i < PCI_BRIDGE_RESOURCE_NUM; i++)
		sub.resource[i] = &f.dev.resource[PCI_BRIDGE_RESOURCES + i];
	f.dev.hdr_type = PCI_HEADER_TYPE_CARDBUS;
	f.dev.class_code = PCI_CLASS_BRIDGE_CARDBUS << 8;
	f.dev.subordinate = &sub;
	list_add_tail(&f.dev.bus_list, &f.bus.devices);
	model.regs[PCI_CB_BRIDGE_CONTROL / 4] = static_cast<u32>(PCI_CB_BRIDGE_CTL_PREFETCH_MEM1) << 16;

	pci_bus_size_bridges(&f.bus);
	const unsigned long io = IORESOURCE_IO | IORESOURCE_STARTALIGN, mem = IORESOURCE_MEM | IORESOURCE_STARTALIGN;
	struct {
		resource_size_t start, end;
		unsigned long flags;
	} const want[] = {
		{0x100, 0x1ff, io},
		{0x100, 0x1ff, io},
		{0x4000000, 0x7ffffff, mem | IORESOURCE_PREFETCH},
		{0x4000000, 0x7ffffff, mem},
	};
	for (int i = 0; i < 4; i++) {
		struct resource *r = &f.dev.resource[PCI_BRIDGE_RESOURCES + i];
		if (r->start != want[i].start || r->end != want[i].end || r->flags != want[i].flags)
			ktest_fail(t, __FILE__, __LINE__, "window %d: [%#x-%#x] flags %#lx", i, r->start, r->end,
				   r->flags);
		KEXPECT_EQ(t, pci_resource_alignment(&f.dev, r), want[i].flags & IORESOURCE_IO ? 0x100u : 0x4000000u);
	}
	/* Prefetching moved to window 0. */
	KEXPECT_EQ(t, model.regs[PCI_CB_BRIDGE_CONTROL / 4] >> 16, static_cast<u32>(PCI_CB_BRIDGE_CTL_PREFETCH_MEM0));
	list_del(&f.dev.bus_list);
}

void assignment_retry_keeps_placed_resources(ktest *t)
{
	/* "pci=realloc" values. */
	int saved = pci_realloc_enable;
	struct {
		const char *text;
		int want;
	} const opts[] = {{"off", 0}, {"on", 2}, {"offset", 0}, {"bogus", 0}, {"on", 2}};
	pci_realloc_enable = -1;
	for (auto &o : opts) {
		pci_realloc_get_opt(o.text);
		if (pci_realloc_enable != o.want)
			ktest_fail(t, __FILE__, __LINE__, "'%s': %d, want %d", o.text, pci_realloc_enable, o.want);
	}
	pci_realloc_enable = saved;

	/* Everything already has its place: another pass moves nothing. */
	struct pci_bus *root = pci_find_bus(0, 0);
	KTEST_SKIP_UNLESS(t, root != nullptr, "the board has no PCI bus");
	resource_size_t before[32];
	unsigned int n = 0;
	struct pci_dev *dev = nullptr;
	while ((dev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, dev)) != nullptr)
		if (n < ARRAY_SIZE(before))
			before[n++] = dev->resource[0].start;
	pci_assign_unassigned_root_bus_resources(root);
	unsigned int i = 0;
	while ((dev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, dev)) != nullptr)
		if (i < n)
			KEXPECT_EQ(t, dev->resource[0].start, before[i++]);
}

const ktest_case cases[] = {
	KTEST_CASE(accessors_check_alignment_and_failures),
	KTEST_CASE(hypertransport_capabilities_by_type),
	KTEST_CASE(board_bridge_refuses_device_31_of_bus_0),
	KTEST_CASE(bar_sizing_table),
	KTEST_CASE(board_routing_table),
	KTEST_CASE(swizzle_rotates_by_slot),
	KTEST_CASE(id_matching_and_dynamic_ids),
	KTEST_CASE(probe_result_and_irq_assignment),
	KTEST_CASE(enable_count_nests),
	KTEST_CASE(status_errors_and_shared_intx),
	KTEST_CASE(power_off_driver_bound_to_the_south_bridge),
	KTEST_CASE(io_decoders_do_not_overlap),
	KTEST_CASE(restore_writes_what_changed_bars_with_retries),
	KTEST_CASE(saved_state_blocks_carry_capabilities),
	KTEST_CASE(power_state_transitions),
	KTEST_CASE(wake_up_targets_and_port_d3),
	KTEST_CASE(reset_methods_in_order_with_fallback),
	KTEST_CASE(reset_method_attribute),
	KTEST_CASE(readiness_waits),
	KTEST_CASE(chipset_fixups),
	KTEST_CASE(link_and_transfer_sizes),
	KTEST_CASE(pcie_settings_at_addition),
	KTEST_CASE(dma_aliases_follow_the_bridges),
	KTEST_CASE(uevent_of_the_south_bridge),
	KTEST_CASE(functions_show_in_sysfs_with_their_driver),
	KTEST_CASE(model_bus_binds_unbinds_and_goes_away),
	KTEST_CASE(resizable_bar),
	KTEST_CASE(resizable_bar_behind_bridges),
	KTEST_CASE(assignment_retry_keeps_placed_resources),
	KTEST_CASE(hotplug_extras_are_optional),
	KTEST_CASE(cardbus_windows_are_fixed),
	{},
};

} // namespace

KTEST_SUITE(pci, KTEST_LATE, cases);
