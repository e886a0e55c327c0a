/* The PCI core: configuration accessor rules, BAR sizing against a model
 * of a function's registers, the board's interrupt routing, pin swizzling,
 * identifier matching with dynamic identifiers, and the enable count. */
#include <vorix/errno.h>
#include <vorix/kernel.h>
#include <vorix/ktest.h>
#include <vorix/pci.h>
#include <vorix/reboot.h>
#include <vorix/string.h>

extern "C" u8 malta_pci_irq[5];

namespace {

/* A model function: 64 dwords of registers, with the bits of each BAR
 * that read back after an all-ones write. */
struct model_fn {
	u32 regs[64];
	u32 bar_mask[7]; /* BARs 0-5 and the ROM; 0 = not writable */
	bool aborts;     /* every cycle ends in a master abort */
};

model_fn model;

int model_read(struct pci_bus *, unsigned int devfn, int where, int size, u32 *val)
{
	if (model.aborts || devfn != 0)
		return PCIBIOS_DEVICE_NOT_FOUND;
	u32 v = model.regs[where / 4];
	*val = size == 4 ? v : (v >> (8 * (where & 3))) & (size == 1 ? 0xffu : 0xffffu);
	return 0;
}

int model_write(struct pci_bus *, unsigned int devfn, int where, int size, u32 val)
{
	if (model.aborts || devfn != 0)
		return PCIBIOS_DEVICE_NOT_FOUND;
	int reg = where / 4;
	if (size != 4) {
		int shift = 8 * (where & 3);
		u32 mask = (size == 1 ? 0xffu : 0xffffu) << shift;
		val = (model.regs[reg] & ~mask) | ((val << shift) & mask);
	}
	int bar = reg >= 4 && reg <= 9 ? reg - 4 : reg == 12 ? 6 : -1;
	if (bar >= 0) {
		/* Address bits stick where the mask has them; the type bits
		 * are read-only. */
		u32 ro = model.regs[reg] & ~model.bar_mask[bar];
		val = (val & model.bar_mask[bar]) | (ro & ~model.bar_mask[bar]);
	}
	model.regs[reg] = val;
	return 0;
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
		strscpy(dev.name, "ffff:00:00.0", sizeof(dev.name));
	}
};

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

void id_matching_and_dynamic_ids(ktest *t)
{
	fixture f;
	f.dev.vendor = 0x1af4;
	f.dev.device = 0x1000;
	f.dev.subsystem_vendor = 0x1af4;
	f.dev.subsystem_device = 1;
	f.dev.class_code = 0x020000;

	const pci_device_id table[] = {
		{0, PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, 0, 0, 0, 0},     /* vendor 0 is no wildcard */
		{PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, 0x0c0330, 0xffffff, 2, 0},
		{0x1af4, 0x1000, PCI_ANY_ID, PCI_ANY_ID, 0, 0, 3, 0},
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

	pci_driver drv = {};
	drv.name = "ktest-pci";
	drv.id_table = table;
	drv.probe = counting_probe;
	spin_lock_init(&drv.dynids.lock);
	INIT_LIST_HEAD(&drv.dynids.list);

	struct {
		const char *text;
		long result;
	} const rows[] = {
		{"1af4", -EINVAL},
		{"1af4 1000", -EEXIST},          /* the static table has it */
		{"1af4 1001 ffffffff ffffffff 0 0 7", -EINVAL}, /* driver_data not in the table */
		{"1af4 1001", 9},
		{"1af4 1001", -EEXIST},          /* duplicate dynamic id */
		{"1af4 1001 ffffffff ffffffff 0 0 3", 33}, /* all seven: no duplicate check */
	};
	for (auto &r : rows)
		if (new_id_store(&drv, r.text, strlen(r.text)) != r.result)
			ktest_fail(t, __FILE__, __LINE__, "new_id \"%s\": %ld, want %ld", r.text,
				   new_id_store(&drv, r.text, strlen(r.text)), r.result);

	f.dev.vendor = 0x1af4;
	f.dev.device = 0x1001;
	f.dev.match_driver = true;
	KEXPECT_EQ(t, pci_bus_match(&f.dev, &drv), 1);
	f.dev.match_driver = false;
	KEXPECT_EQ(t, pci_bus_match(&f.dev, &drv), 0);

	KEXPECT_EQ(t, remove_id_store(&drv, "1af4", 4), -EINVAL);
	KEXPECT_EQ(t, remove_id_store(&drv, "1af4 1001", 9), 9);
	KEXPECT_EQ(t, remove_id_store(&drv, "1af4 1001", 9), 9);
	KEXPECT_EQ(t, remove_id_store(&drv, "1af4 1001", 9), -ENODEV);

	/* An override naming the driver binds even without a matching row. */
	f.dev.match_driver = true;
	f.dev.device = 0x2222;
	f.dev.driver_override = "ktest-pci";
	KEXPECT_EQ(t, pci_bus_match(&f.dev, &drv), 1);
	f.dev.driver_override = "other";
	f.dev.device = 0x1000;
	KEXPECT_EQ(t, pci_bus_match(&f.dev, &drv), 0);
}

void probe_result_and_irq_assignment(ktest *t)
{
	fixture f;
	f.dev.vendor = 0x1af4;
	f.dev.device = 0x1000;
	f.dev.match_driver = true;
	kref_init(&f.dev.refcount);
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
	f.dev.driver = &drv;
	KEXPECT_EQ(t, pci_device_probe(&f.dev), 0); /* positive: bound, with a warning */
	KEXPECT_TRUE(t, f.dev.driver == &drv);
	KEXPECT_EQ(t, probed_data, 5ul);
	KEXPECT_EQ(t, kref_read(&f.dev.refcount), 2u);
	pci_device_remove(&f.dev);
	KEXPECT_TRUE(t, f.dev.driver == nullptr);
	KEXPECT_EQ(t, kref_read(&f.dev.refcount), 1u);

	probe_result = -ENOMEM;
	f.dev.driver = &drv;
	KEXPECT_EQ(t, pci_device_probe(&f.dev), -ENOMEM);
	KEXPECT_TRUE(t, f.dev.driver == nullptr);
	KEXPECT_EQ(t, kref_read(&f.dev.refcount), 1u);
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
 * final fix-ups: no two assigned I/O ranges overlap, and each movable
 * I/O BAR's register holds the start of its resource. */
void io_decoders_do_not_overlap(ktest *t)
{
	struct range {
		const struct pci_dev *dev;
		int bar;
		resource_size_t start, end;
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
						   dev->name, i, reg, r);
			}
			if (n < ARRAY_SIZE(ranges))
				ranges[n++] = {dev, i, r->start, r->end};
		}
	}
	KEXPECT_LT(t, n, ARRAY_SIZE(ranges));
	for (unsigned int a = 0; a < n; a++)
		for (unsigned int b = a + 1; b < n; b++)
			if (ranges[a].start <= ranges[b].end && ranges[b].start <= ranges[a].end)
				ktest_fail(t, __FILE__, __LINE__, "%s %d [%#x-%#x] overlaps %s %d [%#x-%#x]",
					   ranges[a].dev->name, ranges[a].bar, ranges[a].start, ranges[a].end,
					   ranges[b].dev->name, ranges[b].bar, ranges[b].start, ranges[b].end);
	KTEST_SKIP_UNLESS(t, n > 0, "the board has no assigned port ranges");
}

const ktest_case cases[] = {
	KTEST_CASE(accessors_check_alignment_and_failures),
	KTEST_CASE(board_bridge_refuses_device_31_of_bus_0),
	KTEST_CASE(bar_sizing_table),
	KTEST_CASE(board_routing_table),
	KTEST_CASE(swizzle_rotates_by_slot),
	KTEST_CASE(id_matching_and_dynamic_ids),
	KTEST_CASE(probe_result_and_irq_assignment),
	KTEST_CASE(enable_count_nests),
	KTEST_CASE(power_off_driver_bound_to_the_south_bridge),
	KTEST_CASE(io_decoders_do_not_overlap),
	{},
};

} // namespace

KTEST_SUITE(pci, KTEST_LATE, cases);
