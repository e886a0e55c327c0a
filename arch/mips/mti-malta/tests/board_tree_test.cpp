/*
 * The board's own device tree as start-up left it: built in, completed with
 * the memory the firmware reported, and unflattened. The QEMU test runs give
 * the board 128 MiB unless a group asks for more.
 */
#include <vorix/kernel.h>
#include <vorix/ktest.h>
#include <vorix/of.h>
#include <vorix/string.h>

extern "C" unsigned long physical_memsize;

namespace {

void root_names_the_board(ktest *t)
{
	KASSERT_TRUE(t, of_root != nullptr);
	KEXPECT_TRUE(t, of_machine_is_compatible("mti,malta") > 0);
	KEXPECT_EQ(t, of_n_addr_cells(of_root), 1);
	KEXPECT_EQ(t, of_n_size_cells(of_root), 1);
}

void memory_node_holds_the_firmware_size(ktest *t)
{
	device_node *mem = of_find_node_by_path("/memory");
	KASSERT_TRUE(t, mem != nullptr);
	const char *type = nullptr;
	KEXPECT_EQ(t, of_property_read_string(mem, "device_type", &type), 0);
	KEXPECT_STREQ(t, type, "memory");
	/* The firmware reports whole MiB; the board code keeps back a page. */
	const unsigned long size = physical_memsize;
	KEXPECT_EQ(t, (size + 4096) % (1UL << 20), 0ul);
	/* The first 256 MiB at 0, the rest at the alias above 0x90000000. */
	u32 reg[4] = {};
	const int pairs = size > (256UL << 20) ? 2 : 1;
	KEXPECT_EQ(t, of_property_count_elems_of_size(mem, "reg", sizeof(u32)), 2 * pairs);
	KASSERT_EQ(t, of_property_read_u32_array(mem, "reg", reg, 2 * pairs), 0);
	KEXPECT_EQ(t, reg[0], 0u);
	KEXPECT_EQ(t, reg[1], min(size, 256UL << 20));
	if (pairs == 2) {
		KEXPECT_EQ(t, reg[2], 0x90000000u);
		KEXPECT_EQ(t, reg[3], size - (256UL << 20));
	}
}

void restart_node_points_at_the_board_registers(ktest *t)
{
	device_node *reboot = of_find_compatible_node(nullptr, nullptr, "syscon-reboot");
	KASSERT_TRUE(t, reboot != nullptr);
	u32 offset = 0, mask = 0;
	KEXPECT_EQ(t, of_property_read_u32(reboot, "offset", &offset), 0);
	KEXPECT_EQ(t, of_property_read_u32(reboot, "mask", &mask), 0);
	KEXPECT_EQ(t, offset, 0x500u);
	KEXPECT_EQ(t, mask, 0x42u);

	device_node *regs = of_parse_phandle(reboot, "regmap", 0);
	KASSERT_TRUE(t, regs != nullptr);
	KEXPECT_TRUE(t, of_device_is_compatible(regs, "syscon") > 0);
	u32 reg[2] = {};
	KEXPECT_EQ(t, of_property_read_u32_array(regs, "reg", reg, 2), 0);
	KEXPECT_EQ(t, reg[0], 0x1f000000u);
	KEXPECT_EQ(t, reg[1], 0x1000u);
}

void rtc_interrupt_goes_to_the_i8259(ktest *t)
{
	device_node *rtc = of_find_compatible_node(nullptr, nullptr, "motorola,mc146818");
	KASSERT_TRUE(t, rtc != nullptr);
	device_node *parent = of_parse_phandle(rtc, "interrupt-parent", 0);
	KASSERT_TRUE(t, parent != nullptr);
	KEXPECT_TRUE(t, of_device_is_compatible(parent, "intel,i8259") > 0);
	u32 irq = 0;
	KEXPECT_EQ(t, of_property_read_u32(rtc, "interrupts", &irq), 0);
	KEXPECT_EQ(t, irq, 8u);
	KEXPECT_EQ(t, of_n_addr_cells(rtc), 2);
}

void flash_partitions_are_read_in_order(ktest *t)
{
	device_node *parts = of_find_compatible_node(nullptr, nullptr, "fixed-partitions");
	KASSERT_TRUE(t, parts != nullptr);
	static const char *const labels[] = {"YAMON", "User FS", "Board Config"};
	unsigned n = 0;
	for (device_node *child = of_get_next_child(parts, nullptr); child;
	     child = of_get_next_child(parts, child)) {
		const char *label = nullptr;
		KEXPECT_EQ(t, of_property_read_string(child, "label", &label), 0);
		if (n < ARRAY_SIZE(labels))
			KEXPECT_STREQ(t, label, labels[n]);
		n++;
	}
	KEXPECT_EQ(t, n, 3u);
	KEXPECT_TRUE(t, of_find_node_by_path("/flash@1e000000/partitions/partition@0") != nullptr);
	KEXPECT_EQ(t, of_find_node_by_path("/flash@1e000000/partitions/nothing"), nullptr);
}

const ktest_case cases[] = {
	KTEST_CASE(root_names_the_board),
	KTEST_CASE(memory_node_holds_the_firmware_size),
	KTEST_CASE(restart_node_points_at_the_board_registers),
	KTEST_CASE(rtc_interrupt_goes_to_the_i8259),
	KTEST_CASE(flash_partitions_are_read_in_order),
	{},
};

} // namespace

KTEST_SUITE(of_board, KTEST_LATE, cases);
