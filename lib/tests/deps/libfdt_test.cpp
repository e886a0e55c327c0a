/* libfdt: lookups and property reads on a blob the host's dtc compiled, an
 * edit through the read-write interface, and malformed blobs. */
#include <vorix/ktest.h>
#include <vorix/slab.h>
#include <vorix/string.h>

#include <libfdt.h>

#include "deps_testdata.h"

namespace {

const void *tree() { return deps_tree_dtb; }

u32 be32_at(const void *p, int i) { return fdt32_to_cpu(static_cast<const fdt32_t *>(p)[i]); }

void header_and_root_are_valid(ktest *t)
{
	KEXPECT_EQ(t, fdt_check_header(tree()), 0);
	KEXPECT_EQ(t, fdt_totalsize(tree()), deps_tree_dtb_len);
	KEXPECT_EQ(t, fdt_node_check_compatible(tree(), 0, "mti,malta"), 0);
	KEXPECT_EQ(t, fdt_address_cells(tree(), 0), 1);
	KEXPECT_EQ(t, fdt_size_cells(tree(), 0), 1);
	int len = 0;
	const char *model = static_cast<const char *>(fdt_getprop(tree(), 0, "model", &len));
	KASSERT_TRUE(t, model != nullptr);
	KEXPECT_STREQ(t, model, "vorix test board");
	KEXPECT_EQ(t, len, static_cast<int>(sizeof("vorix test board")));
}

void paths_aliases_and_phandles_find_nodes(ktest *t)
{
	int serial = fdt_path_offset(tree(), "/soc/serial@3f8");
	KASSERT_TRUE(t, serial > 0);
	KEXPECT_STREQ(t, fdt_get_name(tree(), serial, nullptr), "serial@3f8");
	KEXPECT_EQ(t, fdt_path_offset(tree(), "serial0"), serial);
	KEXPECT_STREQ(t, fdt_get_alias(tree(), "serial0"), "/soc/serial@3f8");
	KEXPECT_EQ(t, fdt_get_phandle(tree(), serial), 0x11u);
	KEXPECT_EQ(t, fdt_node_offset_by_phandle(tree(), 0x11), serial);

	int rtc = fdt_node_offset_by_compatible(tree(), -1, "motorola,mc146818");
	KASSERT_TRUE(t, rtc > 0);
	KEXPECT_STREQ(t, fdt_get_name(tree(), rtc, nullptr), "rtc@70");
	KEXPECT_EQ(t, fdt_parent_offset(tree(), rtc), fdt_path_offset(tree(), "/soc"));

	int mem = fdt_path_offset(tree(), "/memory@0");
	KASSERT_TRUE(t, mem > 0);
	int len = 0;
	const void *reg = fdt_getprop(tree(), mem, "reg", &len);
	KASSERT_TRUE(t, reg != nullptr);
	KEXPECT_EQ(t, len, 8);
	KEXPECT_EQ(t, be32_at(reg, 0), 0u);
	KEXPECT_EQ(t, be32_at(reg, 1), 0x8000000u);
	const void *clk = fdt_getprop(tree(), serial, "clock-frequency", &len);
	KASSERT_TRUE(t, clk != nullptr);
	KEXPECT_EQ(t, be32_at(clk, 0), 1843200u);
}

void missing_nodes_and_properties_report_not_found(ktest *t)
{
	int len = 0;
	KEXPECT_EQ(t, fdt_path_offset(tree(), "/soc/nothing@0"), -FDT_ERR_NOTFOUND);
	KEXPECT_EQ(t, fdt_getprop(tree(), 0, "no-such-property", &len), nullptr);
	KEXPECT_EQ(t, len, -FDT_ERR_NOTFOUND);
	KEXPECT_EQ(t, fdt_node_offset_by_phandle(tree(), 0x99), -FDT_ERR_NOTFOUND);
	KEXPECT_EQ(t, fdt_path_offset(tree(), "nosuchalias"), -FDT_ERR_BADPATH);
}

void edits_through_read_write_interface(ktest *t)
{
	int size = deps_tree_dtb_len + 256;
	void *fdt = kmalloc(size, GFP_KERNEL);
	KASSERT_TRUE(t, fdt != nullptr);
	KASSERT_EQ(t, fdt_open_into(tree(), fdt, size), 0);

	int chosen = fdt_path_offset(fdt, "/chosen");
	KASSERT_TRUE(t, chosen > 0);
	KEXPECT_EQ(t, fdt_setprop_string(fdt, chosen, "bootargs", "console=ttyS0,115200 rw"), 0);
	int mem = fdt_path_offset(fdt, "/memory@0");
	KEXPECT_EQ(t, fdt_setprop_u32(fdt, mem, "vorix,usable-memory", 0x7f00000), 0);
	int node = fdt_add_subnode(fdt, 0, "extra");
	KEXPECT_TRUE(t, node > 0);
	KEXPECT_EQ(t, fdt_pack(fdt), 0);
	KEXPECT_EQ(t, fdt_check_header(fdt), 0);

	/* Offsets move with edits: look everything up again. */
	chosen = fdt_path_offset(fdt, "/chosen");
	int len = 0;
	const char *args = static_cast<const char *>(fdt_getprop(fdt, chosen, "bootargs", &len));
	KASSERT_TRUE(t, args != nullptr);
	KEXPECT_STREQ(t, args, "console=ttyS0,115200 rw");
	mem = fdt_path_offset(fdt, "/memory@0");
	const void *usable = fdt_getprop(fdt, mem, "vorix,usable-memory", &len);
	KASSERT_TRUE(t, usable != nullptr);
	KEXPECT_EQ(t, len, 4);
	KEXPECT_EQ(t, be32_at(usable, 0), 0x7f00000u);
	KEXPECT_TRUE(t, fdt_path_offset(fdt, "/extra") > 0);
	KEXPECT_TRUE(t, fdt_path_offset(fdt, "/soc/serial@3f8") > 0);

	/* A packed tree has no room left to grow. */
	static const char big[300] = "x";
	KEXPECT_EQ(t, fdt_setprop(fdt, 0, "filler", big, sizeof(big)), -FDT_ERR_NOSPACE);
	kfree(fdt);
}

void malformed_blobs_are_refused(ktest *t)
{
	auto *fdt = static_cast<u8 *>(kmalloc(deps_tree_dtb_len, GFP_KERNEL));
	KASSERT_TRUE(t, fdt != nullptr);
	memcpy(fdt, deps_tree_dtb, deps_tree_dtb_len);
	fdt[0] ^= 0xff;
	KEXPECT_EQ(t, fdt_check_header(fdt), -FDT_ERR_BADMAGIC);
	KEXPECT_EQ(t, fdt_path_offset(fdt, "/soc"), -FDT_ERR_BADMAGIC);
	fdt[0] ^= 0xff;
	/* A version newer than the library reads, and an older one it cannot. */
	fdt_set_last_comp_version(fdt, 0x7f);
	KEXPECT_EQ(t, fdt_check_header(fdt), -FDT_ERR_BADVERSION);
	fdt_set_last_comp_version(fdt, 16);
	/* A structure block that runs past the blob's end. */
	fdt_set_size_dt_struct(fdt, deps_tree_dtb_len * 4);
	KEXPECT_EQ(t, fdt_check_header(fdt), -FDT_ERR_TRUNCATED);
	kfree(fdt);
}

const ktest_case libfdt_cases[] = {
	KTEST_CASE(header_and_root_are_valid),
	KTEST_CASE(paths_aliases_and_phandles_find_nodes),
	KTEST_CASE(missing_nodes_and_properties_report_not_found),
	KTEST_CASE(edits_through_read_write_interface),
	KTEST_CASE(malformed_blobs_are_refused),
	{},
};

} // namespace

KTEST_SUITE(libfdt, KTEST_LATE, libfdt_cases);
