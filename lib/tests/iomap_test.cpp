/* I/O accessors: byte order of each width, the _rep and copy forms, port
 * mapping, BAR mapping edge cases, and the logical port registry. Device
 * registers are modelled by ordinary memory, which the accessors reach
 * through the same single loads and stores. */
#include <vorix/errno.h>
#include <vorix/fwnode.h>
#include <vorix/io.h>
#include <vorix/kernel.h>
#include <vorix/ktest.h>
#include <vorix/logic_pio.h>
#include <vorix/pci.h>
#include <vorix/string.h>

namespace {

void accessors_swap_only_the_little_endian_forms(ktest *t)
{
	alignas(4) u8 reg[8] = {0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0};
	KEXPECT_EQ(t, ioread8(reg + 1), 0x34u);
	KEXPECT_EQ(t, ioread16(reg), 0x3412u);
	KEXPECT_EQ(t, ioread16be(reg), 0x1234u);
	KEXPECT_EQ(t, ioread32(reg), 0x78563412u);
	KEXPECT_EQ(t, ioread32be(reg), 0x12345678u);

	struct {
		const char *what;
		void (*write)(u8 *);
		u8 bytes[4];
	} const writes[] = {
		{"iowrite8", [](u8 *r) { iowrite8(0xa5, r); }, {0xa5, 0, 0, 0}},
		{"iowrite16", [](u8 *r) { iowrite16(0x1234, r); }, {0x34, 0x12, 0, 0}},
		{"iowrite16be", [](u8 *r) { iowrite16be(0x1234, r); }, {0x12, 0x34, 0, 0}},
		{"iowrite32", [](u8 *r) { iowrite32(0x12345678, r); }, {0x78, 0x56, 0x34, 0x12}},
		{"iowrite32be", [](u8 *r) { iowrite32be(0x12345678, r); }, {0x12, 0x34, 0x56, 0x78}},
	};
	for (auto &w : writes) {
		memset(reg, 0, sizeof(reg));
		w.write(reg);
		if (memcmp(reg, w.bytes, 4) != 0)
			ktest_fail(t, __FILE__, __LINE__, "%s: %*ph", w.what, 4, reg);
	}
}

void rep_forms_keep_device_order_and_one_register(ktest *t)
{
	alignas(4) u8 reg[4] = {0x12, 0x34, 0x56, 0x78};
	alignas(4) u8 buf[12];
	memset(buf, 0xee, sizeof(buf));
	ioread16_rep(reg, buf, 3);
	const u8 want16[] = {0x12, 0x34, 0x12, 0x34, 0x12, 0x34, 0xee};
	KEXPECT_MEMEQ(t, buf, want16, sizeof(want16));

	memset(buf, 0xee, sizeof(buf));
	ioread32_rep(reg, buf, 2);
	const u8 want32[] = {0x12, 0x34, 0x56, 0x78, 0x12, 0x34, 0x56, 0x78, 0xee};
	KEXPECT_MEMEQ(t, buf, want32, sizeof(want32));

	ioread8_rep(reg, buf, 0); /* a count of 0 touches nothing */
	KEXPECT_EQ(t, buf[0], 0x12u);

	/* Writes land one after another on the same register: the last stays. */
	const u8 src[] = {1, 2, 3, 4, 5, 6, 7, 8};
	iowrite16_rep(reg, src, 4);
	const u8 last16[] = {7, 8, 0x56, 0x78};
	KEXPECT_MEMEQ(t, reg, last16, 4);
	iowrite8_rep(reg, src, 3);
	KEXPECT_EQ(t, reg[0], 3u);
	iowrite32_rep(reg, src, 0);
	KEXPECT_EQ(t, reg[0], 3u);
	iowrite32_rep(reg, src, 2);
	KEXPECT_MEMEQ(t, reg, src + 4, 4);
}

void copies_move_raw_words_upwards(ktest *t)
{
	const u32 src[5] = {0x01020304, 0x05060708, 0x090a0b0c, 0x0d0e0f10, 0x11121314};
	u32 io[5] = {};
	__iowrite32_copy(io, src, 3);
	KEXPECT_MEMEQ(t, io, src, 12);
	KEXPECT_EQ(t, io[3], 0u);
	__iowrite64_copy(io, src, 2);
	KEXPECT_MEMEQ(t, io, src, 16);
	KEXPECT_EQ(t, io[4], 0u);

	u32 dst[5] = {};
	__ioread32_copy(dst, src, 5);
	KEXPECT_MEMEQ(t, dst, src, 20);
}

void port_map_covers_the_64k_window(ktest *t)
{
	KEXPECT_EQ(t, ioport_map(0xffff, 1), reinterpret_cast<void *>(mips_io_port_base + 0xffff));
	KEXPECT_EQ(t, ioport_map(0, 8), reinterpret_cast<void *>(mips_io_port_base));
	KEXPECT_TRUE(t, ioport_map(0x10000, 1) == nullptr);
}

void bar_mapping_edges(ktest *t)
{
	pci_controller ctrl = {};
	ctrl.io_map_base = 0xb8000000;
	pci_bus bus = {};
	bus.sysdata = &ctrl;
	pci_dev dev = {};
	dev.bus = &bus;

	/* BAR 0: 32 ports at 0x1060; BAR 1: 4 KiB of memory at 0x10001000;
	 * BAR 2 unassigned. */
	dev.resource[0] = {};
	dev.resource[0].start = 0x1060;
	dev.resource[0].end = 0x107f;
	dev.resource[0].flags = IORESOURCE_IO;
	dev.resource[1] = {};
	dev.resource[1].start = 0x10001000;
	dev.resource[1].end = 0x10001fff;
	dev.resource[1].flags = IORESOURCE_MEM;
	dev.resource[2] = {};
	dev.resource[2].flags = IORESOURCE_MEM;

	struct {
		const char *what;
		bool wc;
		int bar;
		unsigned long offset, maxlen, want;
	} const rows[] = {
		{"ports", false, 0, 0, 0, 0xb8001060},
		{"ports at an offset", false, 0, 0x10, 0, 0xb8001070},
		{"offset equal to the length", false, 0, 0x20, 0, 0},
		{"memory, uncached", false, 1, 0x100, 0x10, 0xb0001100},
		{"unassigned", false, 2, 0, 0, 0},
		{"no such BAR", false, 6, 0, 0, 0},
		{"write-combining refuses ports", true, 0, 0, 0, 0},
		{"write-combining memory", true, 1, 0, 0, 0xb0001000},
		{"write-combining past the end", true, 1, 0x1000, 0, 0},
	};
	for (auto &r : rows) {
		void __iomem *p = r.wc ? pci_iomap_wc_range(&dev, r.bar, r.offset, r.maxlen)
				       : pci_iomap_range(&dev, r.bar, r.offset, r.maxlen);
		if (reinterpret_cast<unsigned long>(p) != r.want)
			ktest_fail(t, __FILE__, __LINE__, "%s: %p, want %#lx", r.what, p, r.want);
		pci_iounmap(&dev, p);
	}
	KEXPECT_EQ(t, reinterpret_cast<unsigned long>(pci_iomap(&dev, 1, 0)), 0xb0001000ul);
	KEXPECT_TRUE(t, pci_iomap_wc(&dev, 0, 0) == nullptr);
}

u32 fake_in(void *, unsigned long, size_t) { return 0; }
void fake_out(void *, unsigned long, u32, size_t) {}
const logic_pio_host_ops fake_ops = {fake_in, fake_out, nullptr, nullptr};

void logic_pio_registry(ktest *t)
{
	fwnode_handle n[5] = {};
	logic_pio_hwaddr a = {}, b = {}, c = {}, big = {}, ind = {};

	/* Malformed records. */
	logic_pio_hwaddr bad = {};
	KEXPECT_EQ(t, logic_pio_register_range(nullptr), -EINVAL);
	KEXPECT_EQ(t, logic_pio_register_range(&bad), -EINVAL); /* no node */
	bad.fwnode = &n[4];
	KEXPECT_EQ(t, logic_pio_register_range(&bad), -EINVAL); /* size 0 */
	bad.size = 16;
	bad.flags = LOGIC_PIO_INDIRECT;
	KEXPECT_EQ(t, logic_pio_register_range(&bad), -EINVAL); /* indirect, no ops */
	bad.flags = 2;
	KEXPECT_EQ(t, logic_pio_register_range(&bad), -EINVAL);

	/* Two 4 KiB windows are placed one after the other. */
	a.fwnode = &n[0];
	a.hw_start = 0x1f000000;
	a.size = 0x1000;
	a.flags = LOGIC_PIO_CPU_MMIO;
	b = a;
	b.fwnode = &n[1];
	b.hw_start = 0x1f100000;
	KEXPECT_EQ(t, logic_pio_register_range(&a), 0);
	KEXPECT_EQ(t, logic_pio_register_range(&b), 0);
	KEXPECT_EQ(t, a.io_start, 0u);
	KEXPECT_EQ(t, b.io_start, 0x1000u);
	KEXPECT_TRUE(t, find_io_range_by_fwnode(&n[1]) == &b);
	KEXPECT_TRUE(t, find_io_range_by_fwnode(&n[4]) == nullptr);

	/* Same node again; an overlapping and a merely adjacent window. */
	c = a;
	KEXPECT_EQ(t, logic_pio_register_range(&c), -EEXIST);
	c.fwnode = &n[2];
	c.hw_start = 0x1f000800;
	KEXPECT_EQ(t, logic_pio_register_range(&c), -EFAULT);
	c.hw_start = 0x1f0ff000; /* ends where b starts */
	KEXPECT_EQ(t, logic_pio_register_range(&c), -EFAULT);

	/* Translations both ways. */
	KEXPECT_EQ(t, logic_pio_to_hwaddr(0x1010), 0x1f100010u);
	KEXPECT_EQ(t, logic_pio_trans_cpuaddr(0x1f000020), 0x20ul);
	KEXPECT_EQ(t, logic_pio_trans_cpuaddr(0x1f200000), ~0ul);
	KEXPECT_EQ(t, logic_pio_to_hwaddr(0x5000), static_cast<resource_size_t>(-1));
	KEXPECT_EQ(t, logic_pio_trans_hwaddr(&n[0], 0x1f000000, 4), ~0ul); /* memory-mapped */

	/* An indirect range fits only as the single byte at 0xffff. */
	ind.fwnode = &n[3];
	ind.hw_start = 0x100;
	ind.size = 2;
	ind.flags = LOGIC_PIO_INDIRECT;
	ind.ops = &fake_ops;
	KEXPECT_EQ(t, logic_pio_register_range(&ind), -E2BIG);
	ind.size = 1;
	KEXPECT_EQ(t, logic_pio_register_range(&ind), 0);
	KEXPECT_EQ(t, ind.io_start, 0xffffu);
	KEXPECT_EQ(t, logic_pio_trans_hwaddr(&n[3], 0x100, 1), 0xfffful);
	KEXPECT_EQ(t, logic_pio_trans_hwaddr(&n[3], 0x100, 2), ~0ul);
	KEXPECT_EQ(t, logic_pio_to_hwaddr(0xffff), 0x100u);

	logic_pio_unregister_range(&ind);
	logic_pio_unregister_range(&b);
	logic_pio_unregister_range(&a);

	/* 128 KiB into an empty registry shrinks to 64 KiB; then no room. */
	big.fwnode = &n[0];
	big.hw_start = 0x1e000000;
	big.size = 0x20000;
	big.flags = LOGIC_PIO_CPU_MMIO;
	KEXPECT_EQ(t, logic_pio_register_range(&big), 0);
	KEXPECT_EQ(t, big.size, 0x10000u);
	KEXPECT_EQ(t, big.io_start, 0u);
	b.io_start = 0;
	b.size = 0x1000;
	KEXPECT_EQ(t, logic_pio_register_range(&b), -E2BIG);
	logic_pio_unregister_range(&big);
	KEXPECT_TRUE(t, find_io_range_by_fwnode(&n[0]) == nullptr);
}

const ktest_case cases[] = {
	KTEST_CASE(accessors_swap_only_the_little_endian_forms),
	KTEST_CASE(rep_forms_keep_device_order_and_one_register),
	KTEST_CASE(copies_move_raw_words_upwards),
	KTEST_CASE(port_map_covers_the_64k_window),
	KTEST_CASE(bar_mapping_edges),
	KTEST_CASE(logic_pio_registry),
	{},
};

} // namespace

KTEST_SUITE(iomap, KTEST_LATE, cases);
