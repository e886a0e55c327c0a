/*
 * The device-tree core on a test tree that the host's dtc compiled from
 * of_test.dts: unflattening, lookups, aliases, matching, every property
 * reader, phandle references, and the early scans of the flattened blob.
 *
 * Each case installs the test tree (or blob) in the globals the core works
 * on and puts the previous state back on the way out, so the running
 * kernel's own tree and boot memory are untouched.
 */
#include <asm/fw/fw.h>
#include <asm/page.h>
#include <vorix/crc32.h>
#include <vorix/errno.h>
#include <vorix/initrd.h>
#include <vorix/ktest.h>
#include <vorix/memblock.h>
#include <vorix/of.h>
#include <vorix/of_fdt.h>
#include <vorix/of_reserved_mem.h>
#include <vorix/slab.h>
#include <vorix/spinlock.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

#include <libfdt.h>

#include "../of_private.h"
#include "of_test_tree.h"

extern "C" const u8 of_test_dtb_end[];
extern "C" char boot_command_line[COMMAND_LINE_SIZE];

namespace {

using of_test::test_alloc;
using of_test::test_tree;
using of_test::tree_globals;

/* Boot memory with its own empty tables, for scans that add or reserve. */
constexpr unsigned MB_REGIONS = 16;
constinit memblock_region sandbox_memory[MB_REGIONS] = {};
constinit memblock_region sandbox_reserved[MB_REGIONS] = {};
constinit struct memblock saved_memblock = {};

class memblock_sandbox {
public:
	memblock_sandbox()
	{
		saved_memblock = memblock;
		memset(sandbox_memory, 0, sizeof(sandbox_memory));
		memset(sandbox_reserved, 0, sizeof(sandbox_reserved));
		memblock.bottom_up = false;
		memblock.current_limit = MEMBLOCK_ALLOC_ANYWHERE;
		memblock.memory = {1, MB_REGIONS, 0, sandbox_memory, "memory"};
		memblock.reserved = {1, MB_REGIONS, 0, sandbox_reserved, "reserved"};
	}
	~memblock_sandbox() { memblock = saved_memblock; }
	memblock_sandbox(const memblock_sandbox &) = delete;
	memblock_sandbox &operator=(const memblock_sandbox &) = delete;
};

/* A writable copy of the test blob with room to grow, installed as the
 * early-scan blob; the early-scan globals come back afterwards. */
class flat_blob {
public:
	explicit flat_blob(int extra = 8192)
	{
		size_ = fdt_totalsize(of_test_dtb) + extra;
		blob_ = kmalloc(size_, GFP_KERNEL);
		if (blob_ && fdt_open_into(of_test_dtb, blob_, size_)) {
			kfree(blob_);
			blob_ = nullptr;
		}
		save_params_ = initial_boot_params;
		save_pa_ = initial_boot_params_pa;
		save_crc_ = of_fdt_crc32;
		save_addr_ = dt_root_addr_cells;
		save_size_ = dt_root_size_cells;
		save_chosen_ = chosen_node_offset;
		save_initrd_[0] = initrd_start;
		save_initrd_[1] = initrd_end;
		save_initrd_[2] = phys_initrd_size;
		save_phys_ = phys_initrd_start;
		save_below_ = initrd_below_start_ok;
		initrd_start = initrd_end = phys_initrd_size = 0;
		phys_initrd_start = 0;
		initrd_below_start_ok = 0;
		chosen_node_offset = -1;
	}
	~flat_blob()
	{
		initial_boot_params = save_params_;
		initial_boot_params_pa = save_pa_;
		of_fdt_crc32 = save_crc_;
		dt_root_addr_cells = save_addr_;
		dt_root_size_cells = save_size_;
		chosen_node_offset = save_chosen_;
		initrd_start = save_initrd_[0];
		initrd_end = save_initrd_[1];
		phys_initrd_size = save_initrd_[2];
		phys_initrd_start = save_phys_;
		initrd_below_start_ok = save_below_;
		kfree(blob_);
	}
	void *blob() const { return blob_; }
	/* Installs the blob as the early scans' blob. */
	bool verify() { return early_init_dt_verify(blob_, 0x1234000); }

	flat_blob(const flat_blob &) = delete;
	flat_blob &operator=(const flat_blob &) = delete;

private:
	void *blob_;
	int size_;
	void *save_params_;
	phys_addr_t save_pa_, save_phys_;
	u32 save_crc_;
	int save_addr_, save_size_, save_chosen_, save_below_;
	unsigned long save_initrd_[3];
};

device_node *node(const char *path) { return of_find_node_by_path(path); }

/* ---- unflattening ------------------------------------------------------- */

void unflatten_builds_nodes_in_blob_order(ktest *t)
{
	test_tree tree;
	KASSERT_TRUE(t, tree.ok());

	KEXPECT_STREQ(t, of_root->full_name, "");
	int len = -1;
	const char *root_name = static_cast<const char *>(of_get_property(of_root, "name", &len));
	KASSERT_TRUE(t, root_name != nullptr);
	KEXPECT_EQ(t, len, 1);
	KEXPECT_STREQ(t, root_name, "");

	device_node *isa = node("/isa");
	KASSERT_TRUE(t, isa != nullptr);
	const char *const order[] = {"serial@3f8", "serial@2f8", "serial@3e8"};
	device_node *child;
	unsigned i = 0;
	for_each_child_of_node(isa, child) {
		KASSERT_TRUE(t, i < ARRAY_SIZE(order));
		KEXPECT_STREQ(t, child->full_name, order[i]);
		KEXPECT_EQ(t, child->parent, isa);
		i++;
	}
	KEXPECT_EQ(t, i, ARRAY_SIZE(order));

	/* Root children in blob order too. */
	const char *const top[] = {"aliases", "chosen", "memory@0", "memory@40000000"};
	child = of_root->child;
	for (const char *name : top) {
		KASSERT_TRUE(t, child != nullptr);
		KEXPECT_STREQ(t, child->full_name, name);
		child = child->sibling;
	}
}

void unflatten_names_nodes_without_name_property(ktest *t)
{
	test_tree tree;
	KASSERT_TRUE(t, tree.ok());

	static const struct {
		const char *path, *name;
	} cases[] = {
		{"/isa/serial@3f8", "serial"},
		{"/compat/uart@1000", "uart"},
		{"/compat/plain", "plain"},
		{"/mmc@1000", "sdhci"}, /* its own "name" property wins */
	};
	for (const auto &c : cases) {
		device_node *np = node(c.path);
		KASSERT_TRUE(t, np != nullptr);
		KEXPECT_STREQ(t, np->name, c.name);
	}
	int len = 0;
	of_get_property(node("/compat/uart@1000"), "name", &len);
	KEXPECT_EQ(t, len, 5);
}

void unflatten_takes_first_phandle_and_ibm_overrides(ktest *t)
{
	test_tree tree;
	KASSERT_TRUE(t, tree.ok());
	KEXPECT_EQ(t, node("/handles/vorix-first")->phandle, 0x50u);
	KEXPECT_EQ(t, node("/handles/ibm-last")->phandle, 0x91u);
	KEXPECT_EQ(t, of_find_node_by_phandle(0x50), node("/handles/vorix-first"));
	KEXPECT_EQ(t, of_find_node_by_phandle(0x91), node("/handles/ibm-last"));
	/* Served again from the cache, and still right after invalidation. */
	KEXPECT_EQ(t, phandle_cache[of_phandle_cache_hash(0x91)], node("/handles/ibm-last"));
	{
		raw_spin_lock_irqsave_guard g(&devtree_lock);
		__of_phandle_cache_inv_entry(0x91);
	}
	KEXPECT_EQ(t, phandle_cache[of_phandle_cache_hash(0x91)], nullptr);
	KEXPECT_EQ(t, of_find_node_by_phandle(0x91), node("/handles/ibm-last"));
	KEXPECT_EQ(t, of_find_node_by_phandle(0x70), nullptr);
	KEXPECT_EQ(t, of_find_node_by_phandle(0), nullptr);
	KEXPECT_EQ(t, of_find_node_by_phandle(0x7777), nullptr);
}

void unflatten_rejects_bad_blobs(ktest *t)
{
	static const u32 garbage[16] = {0x12345678};
	device_node *np = reinterpret_cast<device_node *>(1);
	KEXPECT_EQ(t, __unflatten_device_tree(garbage, nullptr, &np, test_alloc, false), nullptr);
	KEXPECT_EQ(t, np, nullptr);
	KEXPECT_EQ(t, __unflatten_device_tree(nullptr, nullptr, &np, test_alloc, false), nullptr);
	KEXPECT_FALSE(t, early_init_dt_verify(nullptr, 0));
	KEXPECT_FALSE(t, early_init_dt_verify(const_cast<u32 *>(garbage), 0));
}

/* A chain of nodes 70 levels deep: those at depth 63 and below are left
 * out (with one warning), the rest is intact. */
void unflatten_leaves_out_nodes_deeper_than_62(ktest *t)
{
	constexpr int SIZE = 8192;
	void *blob = kzalloc(SIZE, GFP_KERNEL);
	KASSERT_TRUE(t, blob != nullptr);
	KASSERT_EQ(t, fdt_create_empty_tree(blob, SIZE), 0);
	int parent = 0;
	for (int depth = 1; depth <= 70 && parent >= 0; depth++)
		parent = fdt_add_subnode(blob, parent, "n");
	KASSERT_TRUE(t, parent >= 0);

	device_node *root = nullptr;
	void *mem = of_fdt_unflatten_tree(static_cast<unsigned long *>(blob), nullptr, &root);
	KASSERT_TRUE(t, mem != nullptr);
	KASSERT_TRUE(t, root != nullptr);
	KEXPECT_TRUE(t, of_node_check_flag(root, OF_DETACHED));
	int levels = 0;
	for (device_node *np = root->child; np; np = np->child)
		levels++;
	KEXPECT_EQ(t, levels, 62);
	kfree(mem);
	kfree(blob);
}

/* A subtree unflattened below an existing node hangs off that node. */
void unflatten_subtree_below_parent(ktest *t)
{
	device_node dad = {};
	dad.full_name = "dad";
	device_node *first = nullptr;
	void *mem = __unflatten_device_tree(of_test_dtb, &dad, &first, test_alloc, true);
	KASSERT_TRUE(t, mem != nullptr);
	KEXPECT_EQ(t, first, dad.child);
	KEXPECT_EQ(t, first->parent, &dad);
	KEXPECT_TRUE(t, of_node_check_flag(first, OF_DETACHED));
	KEXPECT_STREQ(t, first->child->full_name, "aliases");
	kfree(mem);
}

/* ---- paths, aliases, searches ------------------------------------------- */

void paths_find_nodes_and_options(ktest *t)
{
	test_tree tree;
	KASSERT_TRUE(t, tree.ok());
	device_node *s3f8 = node("/isa/serial@3f8");
	KASSERT_TRUE(t, s3f8 != nullptr);

	static const struct {
		const char *path, *target, *opts;
	} cases[] = {
		{"/", "/", nullptr},
		{"/isa/serial@3f8", "/isa/serial@3f8", nullptr},
		{"/isa/serial@3f8:9600", "/isa/serial@3f8", "9600"},
		{"serial0", "/isa/serial@3f8", nullptr},
		{"serial0:115200", "/isa/serial@3f8", "115200"},
		{"serial1", "/isa/serial@2f8", nullptr},
		{"mmc10", "/mmc@1000", nullptr},
		{"/isa/serial", nullptr, nullptr},   /* the unit address is part of the name */
		{"/isa/serial@3f8/x", nullptr, nullptr},
		{"/nosuch", nullptr, nullptr},
		{"serial9", nullptr, nullptr},
		{"self7", nullptr, nullptr},         /* not an absolute path: not followed */
		{"i2c3", nullptr, nullptr},
	};
	for (const auto &c : cases) {
		const char *opts = "unset";
		device_node *np = of_find_node_opts_by_path(c.path, &opts);
		if (c.target) {
			KEXPECT_EQ(t, np, node(c.target));
			KEXPECT_TRUE(t, np != nullptr);
		} else {
			KEXPECT_EQ(t, np, nullptr);
		}
		if (c.opts)
			KEXPECT_STREQ(t, opts, c.opts);
		else if (!strchr(c.path, ':'))
			KEXPECT_EQ(t, opts, nullptr);
	}
	char buf[OF_PATH_BUF];
	snprintf(buf, sizeof(buf), "%pOF", s3f8);
	KEXPECT_STREQ(t, buf, "/isa/serial@3f8");
}

void aliases_give_stems_and_ids(ktest *t)
{
	test_tree tree;
	KASSERT_TRUE(t, tree.ok());
	KEXPECT_EQ(t, of_aliases, node("/aliases"));
	KEXPECT_EQ(t, of_chosen, node("/chosen"));

	static const struct {
		const char *path, *stem;
		int id;
	} cases[] = {
		{"/isa/serial@3f8", "serial", 0},
		{"/isa/serial@2f8", "serial", 1},
		{"/mmc@1000", "mmc", 10},
		{"/isa/serial@3e8", "ethernet", -ENODEV}, /* no digits: not recorded */
		{"/isa/serial@3e8", "serial", -ENODEV},
		{"/isa/serial@3f8", "mmc", -ENODEV},
	};
	for (const auto &c : cases)
		KEXPECT_EQ(t, of_alias_get_id(node(c.path), c.stem), c.id);
	KEXPECT_EQ(t, of_alias_get_highest_id("serial"), 1);
	KEXPECT_EQ(t, of_alias_get_highest_id("mmc"), 10);
	KEXPECT_EQ(t, of_alias_get_highest_id("i2c"), -ENODEV);
	KEXPECT_EQ(t, of_alias_get_highest_id("self"), -ENODEV);

	/* The chosen node's stdout path, through an alias with options. */
	KEXPECT_EQ(t, of_stdout, node("/isa/serial@3f8"));
	KEXPECT_STREQ(t, of_stdout_options, "115200n8");
	KEXPECT_TRUE(t, of_stdout->fwnode.flags & FWNODE_FLAG_BEST_EFFORT);
}

void searches_walk_in_preorder(ktest *t)
{
	test_tree tree;
	KASSERT_TRUE(t, tree.ok());

	const char *const ns16550[] = {"serial@3f8", "serial@2f8", "serial@3e8", "dev1"};
	device_node *np;
	unsigned i = 0;
	for_each_compatible_node(np, nullptr, "ns16550a") {
		KASSERT_TRUE(t, i < ARRAY_SIZE(ns16550));
		KEXPECT_STREQ(t, np->full_name, ns16550[i]);
		i++;
	}
	KEXPECT_EQ(t, i, ARRAY_SIZE(ns16550));
	KEXPECT_EQ(t, of_find_compatible_node(nullptr, "serial", "vorix,uart"), node("/isa/serial@2f8"));
	KEXPECT_EQ(t, of_find_compatible_node(nullptr, "memory", "vorix,uart"), nullptr);

	const char *const memories[] = {"memory@0", "memory@40000000", "memory@50000000"};
	i = 0;
	for_each_node_by_type(np, "memory") {
		KASSERT_TRUE(t, i < ARRAY_SIZE(memories));
		KEXPECT_STREQ(t, np->full_name, memories[i]);
		i++;
	}
	KEXPECT_EQ(t, i, ARRAY_SIZE(memories));

	i = 0;
	for_each_node_by_name(np, "serial")
		i++;
	KEXPECT_EQ(t, i, 3u);
	KEXPECT_EQ(t, of_find_node_by_name(nullptr, "sdhci"), nullptr); /* names come from full_name */
	KEXPECT_EQ(t, of_find_node_by_name(nullptr, "mmc"), node("/mmc@1000"));
	KEXPECT_EQ(t, of_find_node_with_property(nullptr, "hotpluggable"), node("/memory@50000000"));
	KEXPECT_EQ(t, of_find_node_with_property(node("/memory@50000000"), "hotpluggable"), nullptr);

	/* The whole tree in pre-order: the root first, null at the end. */
	unsigned count = 0;
	device_node *last = nullptr;
	for (np = of_find_all_nodes(nullptr); np; np = of_find_all_nodes(np)) {
		if (!count)
			KEXPECT_EQ(t, np, of_root);
		last = np;
		count++;
	}
	KEXPECT_EQ(t, last, node("/reserved-memory/off@4000"));
	KEXPECT_EQ(t, count, 41u);
}

void children_iterate_and_filter(ktest *t)
{
	test_tree tree;
	KASSERT_TRUE(t, tree.ok());
	device_node *isa = node("/isa");

	unsigned all = 0, available = 0;
	device_node *child;
	for_each_child_of_node(isa, child)
		all++;
	for_each_available_child_of_node(isa, child) {
		KEXPECT_NE(t, child, node("/isa/serial@2f8"));
		available++;
	}
	KEXPECT_EQ(t, all, 3u);
	KEXPECT_EQ(t, available, 2u);
	KEXPECT_EQ(t, of_get_next_child(nullptr, nullptr), nullptr);
	KEXPECT_EQ(t, of_get_next_available_child(nullptr, nullptr), nullptr);

	KEXPECT_EQ(t, of_get_child_by_name(isa, "serial"), node("/isa/serial@3f8"));
	KEXPECT_EQ(t, of_get_child_by_name(isa, "seria"), nullptr);
	KEXPECT_EQ(t, of_get_compatible_child(isa, "vorix,uart"), node("/isa/serial@2f8"));
	KEXPECT_EQ(t, of_get_compatible_child(isa, "nothing"), nullptr);
	KEXPECT_EQ(t, of_get_parent(node("/isa/serial@3e8")), isa);
	KEXPECT_EQ(t, of_get_next_parent(isa), of_root);
	KEXPECT_EQ(t, of_get_parent(of_root), nullptr);
	KEXPECT_EQ(t, of_get_parent(nullptr), nullptr);

	KEXPECT_TRUE(t, of_node_name_eq(node("/isa/serial@3f8"), "serial"));
	KEXPECT_FALSE(t, of_node_name_eq(node("/isa/serial@3f8"), "serial@3f8"));
	KEXPECT_FALSE(t, of_node_name_eq(nullptr, "serial"));
	KEXPECT_TRUE(t, of_node_name_prefix(node("/isa/serial@3f8"), "ser"));
	KEXPECT_FALSE(t, of_node_name_prefix(node("/isa/serial@3f8"), "isa"));
}

void cells_and_availability(ktest *t)
{
	test_tree tree;
	KASSERT_TRUE(t, tree.ok());
	device_node *serial = node("/isa/serial@3f8");
	KEXPECT_EQ(t, of_n_addr_cells(serial), 2);
	KEXPECT_EQ(t, of_n_size_cells(serial), 1);
	KEXPECT_EQ(t, of_bus_n_addr_cells(node("/isa")), 2);
	KEXPECT_EQ(t, of_n_addr_cells(node("/isa")), 1);
	KEXPECT_EQ(t, of_n_addr_cells(of_root), 1);
	KEXPECT_EQ(t, of_bus_n_addr_cells(nullptr), 1);

	KEXPECT_TRUE(t, of_device_is_available(serial));
	KEXPECT_FALSE(t, of_device_is_available(node("/isa/serial@2f8")));
	KEXPECT_TRUE(t, of_device_is_available(node("/isa/serial@3e8")));
	KEXPECT_FALSE(t, of_device_is_available(nullptr));
	KEXPECT_TRUE(t, of_device_is_big_endian(node("/props")));
	KEXPECT_FALSE(t, of_device_is_big_endian(serial));
}

/* ---- matching ----------------------------------------------------------- */

void compatible_scores_order_entries_type_and_name(ktest *t)
{
	test_tree tree;
	KASSERT_TRUE(t, tree.ok());
	device_node *dev1 = node("/compat/dev1");

	static const struct {
		const char *compat, *type, *name;
		int score;
	} cases[] = {
		{"acme,special-uart", nullptr, nullptr, 0x3FFFFFFF},
		{"NS16550A", nullptr, nullptr, 0x3FFFFFFB}, /* second entry, case ignored */
		{"ns16550a", "serial", nullptr, 0x3FFFFFFD},
		{"ns16550a", "serial", "dev1", 0x3FFFFFFE},
		{"ns16550a", "memory", nullptr, 0},
		{nullptr, nullptr, "dev1", 1},
		{"", "serial", "", 2},
		{"ns16550", nullptr, nullptr, 0},
		{nullptr, nullptr, "dev", 0},
	};
	for (const auto &c : cases)
		KEXPECT_EQ(t, __of_device_is_compatible(dev1, c.compat, c.type, c.name), c.score);

	KEXPECT_EQ(t, of_device_is_compatible(dev1, "ns16550a"), 0x3FFFFFFB);
	const char *const list[] = {"nothing", "ns16550a", "acme,special-uart", nullptr};
	KEXPECT_EQ(t, of_device_compatible_match(dev1, list), 0x3FFFFFFF);
	KEXPECT_EQ(t, of_device_compatible_match(dev1, nullptr), 0);
	KEXPECT_EQ(t, of_machine_is_compatible("vorix,generic-board"), 0x3FFFFFFB);
	KEXPECT_EQ(t, of_machine_is_compatible("mti,malta"), 0);

	char alias[16];
	KEXPECT_EQ(t, of_alias_from_compatible(dev1, alias, sizeof(alias)), 0);
	KEXPECT_STREQ(t, alias, "special-uart");
	KEXPECT_EQ(t, of_alias_from_compatible(node("/compat/plain"), alias, sizeof(alias)), -ENODEV);
}

void match_table_takes_best_row_first_on_tie(ktest *t)
{
	test_tree tree;
	KASSERT_TRUE(t, tree.ok());
	device_node *dev1 = node("/compat/dev1");

	static const of_device_id table[] = {
		{.name = "dev1"},
		{.compatible = "ns16550a"},
		{.type = "serial", .compatible = "ns16550a"},
		{.type = "serial", .compatible = "ns16550a", .data = &table},
		{.compatible = "vorix,mmc"},
		{},
	};
	KEXPECT_EQ(t, of_match_node(table, dev1), &table[2]);
	KEXPECT_EQ(t, of_match_node(table, node("/compat/plain")), nullptr);
	KEXPECT_EQ(t, of_match_node(nullptr, dev1), nullptr);

	const of_device_id *m = &table[0];
	KEXPECT_EQ(t, of_find_matching_node_and_match(nullptr, table, &m), node("/isa/serial@3f8"));
	KEXPECT_EQ(t, m, &table[2]);
	KEXPECT_EQ(t, of_find_matching_node_and_match(node("/compat/dev1"), &table[4], &m), nullptr);
	KEXPECT_EQ(t, m, nullptr);
	KEXPECT_EQ(t, of_find_matching_node(nullptr, &table[4]), node("/mmc@1000"));
}

/* ---- property readers --------------------------------------------------- */

void number_arrays_check_length(ktest *t)
{
	test_tree tree;
	KASSERT_TRUE(t, tree.ok());
	device_node *np = node("/props");

	static const struct {
		const char *prop;
		size_t min, max;
		int ret;
	} u32_cases[] = {
		{"u32s", 2, 4, 3},
		{"u32x5", 2, 4, -EOVERFLOW},
		{"u32s", 2, 0, 2},
		{"u32s", 4, 0, -EOVERFLOW},
		{"u32s", 3, 3, 3},
		{"empty", 1, 0, -EOVERFLOW},
		{"missing", 1, 0, -EINVAL},
		{"odd", 1, 2, 1},
		/* A count whose byte size would wrap 32 bits. */
		{"u32s", 0x40000001, 0, -EOVERFLOW},
	};
	for (const auto &c : u32_cases) {
		u32 out[5] = {};
		KEXPECT_EQ(t, of_property_read_variable_u32_array(np, c.prop, out, c.min, c.max), c.ret);
		if (c.ret == 3)
			KEXPECT_EQ(t, out[2], 0x33u);
	}

	u8 b[4] = {};
	KEXPECT_EQ(t, of_property_read_variable_u8_array(np, "u8s", b, 1, 4), 3);
	KEXPECT_EQ(t, b[0] + 10 * b[1] + 100 * b[2], 321);
	u16 h[3] = {};
	KEXPECT_EQ(t, of_property_read_u16_array(np, "u16s", h, 3), 0);
	KEXPECT_EQ(t, h[2], 0x9abcu);
	KEXPECT_EQ(t, of_property_read_u16_array(np, "u16s", h, 4), -EOVERFLOW);
	u64 q[2] = {};
	KEXPECT_EQ(t, of_property_read_u64_array(np, "u64s", q, 2), 0);
	KEXPECT_EQ(t, q[0], 0x100000002ull);
	KEXPECT_EQ(t, q[1], 0x300000004ull);
	KEXPECT_EQ(t, of_property_read_variable_u64_array(np, "u64s", q, 1, 1), -EOVERFLOW);

	u32 v = 0;
	KEXPECT_EQ(t, of_property_read_u32(np, "u32s", &v), 0);
	KEXPECT_EQ(t, v, 0x11u);
	KEXPECT_EQ(t, of_property_read_u32_index(np, "u32s", 2, &v), 0);
	KEXPECT_EQ(t, v, 0x33u);
	v = 7;
	KEXPECT_EQ(t, of_property_read_u32_index(np, "u32s", 3, &v), -EOVERFLOW);
	KEXPECT_EQ(t, of_property_read_u32_index(np, "u32s", 0xFFFFFFFF, &v), -EOVERFLOW);
	KEXPECT_EQ(t, v, 7u);
	KEXPECT_EQ(t, of_property_read_u32(np, "missing", &v), -EINVAL);
	KEXPECT_EQ(t, of_property_read_u32(np, "empty", &v), -EOVERFLOW);
	KEXPECT_EQ(t, of_property_read_u32(nullptr, "u32s", &v), -EINVAL);

	u64 w = 0;
	KEXPECT_EQ(t, of_property_read_u64(np, "u64s", &w), 0);
	KEXPECT_EQ(t, w, 0x100000002ull);
	KEXPECT_EQ(t, of_property_read_u64_index(np, "u64s", 1, &w), 0);
	KEXPECT_EQ(t, w, 0x300000004ull);
	KEXPECT_EQ(t, of_property_read_u64_index(np, "u64s", 2, &w), -EOVERFLOW);
	KEXPECT_EQ(t, of_property_read_u64(np, "str", &w), -EOVERFLOW);

	KEXPECT_EQ(t, of_property_count_u32_elems(np, "u32x5"), 5);
	KEXPECT_EQ(t, of_property_count_u16_elems(np, "u16s"), 3);
	KEXPECT_EQ(t, of_property_count_u32_elems(np, "odd"), -EINVAL);
	KEXPECT_EQ(t, of_property_count_u8_elems(np, "odd"), 5);
	KEXPECT_EQ(t, of_property_count_u32_elems(np, "missing"), -EINVAL);
	KEXPECT_EQ(t, of_property_count_u32_elems(np, "empty"), 0);
	KEXPECT_EQ(t, of_property_count_elems_of_size(np, "u32s", 0), -EINVAL);

	KEXPECT_TRUE(t, of_property_read_bool(np, "empty"));
	KEXPECT_FALSE(t, of_property_read_bool(np, "missing"));
}

/* A property record without a value (as run-time changes can make). */
void property_without_value_reads_enodata(ktest *t)
{
	test_tree tree;
	KASSERT_TRUE(t, tree.ok());
	device_node *np = node("/compat/plain");
	property novalue = {};
	novalue.name = const_cast<char *>("novalue");
	novalue.length = 4;
	property *saved = np->properties;
	novalue.next = saved;
	np->properties = &novalue;

	u32 v;
	u64 w;
	const char *s;
	KEXPECT_EQ(t, of_property_read_u32(np, "novalue", &v), -ENODATA);
	KEXPECT_EQ(t, of_property_read_u64(np, "novalue", &w), -ENODATA);
	KEXPECT_EQ(t, of_property_count_u32_elems(np, "novalue"), -ENODATA);
	KEXPECT_EQ(t, of_property_read_string(np, "novalue", &s), -ENODATA);
	KEXPECT_EQ(t, of_property_match_string(np, "novalue", "x"), -ENODATA);
	KEXPECT_EQ(t, of_property_count_strings(np, "novalue"), -ENODATA);
	KEXPECT_EQ(t, of_prop_next_string(&novalue, nullptr), nullptr);
	KEXPECT_EQ(t, of_prop_next_u32(&novalue, nullptr, &v), nullptr);

	np->properties = saved;
}

void strings_read_match_and_count(ktest *t)
{
	test_tree tree;
	KASSERT_TRUE(t, tree.ok());
	device_node *np = node("/props");

	static const struct {
		const char *prop;
		int ret;
		const char *value;
	} reads[] = {
		{"str", 0, "hello"},
		{"strs", 0, "one"},
		{"missing", -EINVAL, nullptr},
		{"empty", -ENODATA, nullptr},
		{"unterminated", -EILSEQ, nullptr},
	};
	for (const auto &c : reads) {
		const char *out = "untouched";
		KEXPECT_EQ(t, of_property_read_string(np, c.prop, &out), c.ret);
		KEXPECT_STREQ(t, out, c.value ? c.value : "untouched");
	}

	static const struct {
		const char *prop, *text;
		int ret;
	} matches[] = {
		{"strs", "one", 0},   {"strs", "three", 2},         {"strs", "TWO", -ENODATA},
		{"strs", "", -ENODATA}, {"missing", "one", -EINVAL}, {"badlist", "ok", 0},
		{"badlist", "xy", -EILSEQ}, {"empty", "x", -ENODATA}, {"unterminated", "abc", -EILSEQ},
	};
	for (const auto &c : matches)
		KEXPECT_EQ(t, of_property_match_string(np, c.prop, c.text), c.ret);

	const char *out[3] = {};
	KEXPECT_EQ(t, of_property_read_string_helper(np, "strs", out, 2, 1), 2);
	KEXPECT_STREQ(t, out[0], "two");
	KEXPECT_STREQ(t, out[1], "three");
	KEXPECT_EQ(t, out[2], nullptr);
	KEXPECT_EQ(t, of_property_read_string_helper(np, "single", out, 2, 1), -ENODATA);
	KEXPECT_EQ(t, of_property_count_strings(np, "strs"), 3);
	KEXPECT_EQ(t, of_property_count_strings(np, "badlist"), -EILSEQ);
	KEXPECT_EQ(t, of_property_count_strings(np, "empty"), -ENODATA);
	KEXPECT_EQ(t, of_property_count_strings(np, "missing"), -EINVAL);
	KEXPECT_EQ(t, of_property_read_string_array(np, "strs", out, 3), 3);
	const char *one = nullptr;
	KEXPECT_EQ(t, of_property_read_string_index(np, "strs", 1, &one), 0);
	KEXPECT_STREQ(t, one, "two");
	KEXPECT_EQ(t, of_property_read_string_index(np, "strs", 3, &one), -ENODATA);

	/* Walking texts and cells never leaves the value. */
	property *pp;
	const char *s;
	unsigned n = 0;
	of_property_for_each_string(np, "strs", pp, s)
		n++;
	KEXPECT_EQ(t, n, 3u);
	n = 0;
	of_property_for_each_string(np, "badlist", pp, s)
		n++;
	KEXPECT_EQ(t, n, 1u);
	n = 0;
	of_property_for_each_string(np, "unterminated", pp, s)
		n++;
	KEXPECT_EQ(t, n, 0u);

	const __be32 *p;
	u32 u, sum = 0;
	of_property_for_each_u32(np, "u32s", pp, p, u)
		sum += u;
	KEXPECT_EQ(t, sum, 0x66u);
	n = 0;
	of_property_for_each_u32(np, "odd", pp, p, u)
		n++;
	KEXPECT_EQ(t, n, 1u);
	n = 0;
	of_property_for_each_u32(np, "u8s", pp, p, u)
		n++;
	KEXPECT_EQ(t, n, 0u);
}

/* ---- phandle references -------------------------------------------------- */

void phandle_lists_resolve_with_argument_cells(ktest *t)
{
	test_tree tree;
	KASSERT_TRUE(t, tree.ok());
	device_node *np = node("/phandles/consumer");
	device_node *a = node("/phandles/provider-a"), *b = node("/phandles/provider-b");
	device_node *c = node("/phandles/provider-c");

	static const struct {
		const char *list;
		int index;
		const char *provider; /* under /phandles */
		int count;
		u32 arg0;
		int ret;
	} cases[] = {
		{"clocks", 0, "provider-a", 1, 1, 0},
		{"clocks", 1, "provider-b", 0, 0, 0},
		{"clocks", 2, nullptr, 0, 0, -ENOENT},
		{"clocks", -1, nullptr, 0, 0, -EINVAL},
		{"holes", 0, "provider-a", 1, 5, 0},
		{"holes", 1, nullptr, 0, 0, -ENOENT}, /* a phandle-0 entry */
		{"holes", 2, "provider-b", 0, 0, 0},
		{"nocells", 0, nullptr, 0, 0, -EINVAL}, /* provider lacks #clock-cells */
		{"short", 0, nullptr, 0, 0, -EINVAL},   /* argument missing */
		{"bad", 0, nullptr, 0, 0, -EINVAL},     /* no such phandle */
		{"missing", 0, nullptr, 0, 0, -ENOENT},
	};
	for (const auto &k : cases) {
		of_phandle_args args = {};
		KEXPECT_EQ(t, of_parse_phandle_with_args(np, k.list, "#clock-cells", k.index, &args), k.ret);
		if (k.ret)
			continue;
		char path[OF_PATH_BUF];
		snprintf(path, sizeof(path), "/phandles/%s", k.provider);
		KEXPECT_EQ(t, args.np, node(path));
		KEXPECT_EQ(t, args.args_count, k.count);
		if (k.count)
			KEXPECT_EQ(t, args.args[0], k.arg0);
	}

	KEXPECT_EQ(t, of_count_phandle_with_args(np, "clocks", "#clock-cells"), 2);
	KEXPECT_EQ(t, of_count_phandle_with_args(np, "holes", "#clock-cells"), 3);
	KEXPECT_EQ(t, of_count_phandle_with_args(np, "short", "#clock-cells"), -EINVAL);
	KEXPECT_EQ(t, of_count_phandle_with_args(np, "clocks", nullptr), 3);
	KEXPECT_EQ(t, of_count_phandle_with_args(np, "missing", nullptr), -ENOENT);

	/* With a fallback count the provider's missing property is no error. */
	of_phandle_args args = {};
	KEXPECT_EQ(t, of_parse_phandle_with_optional_args(np, "nocells", "#clock-cells", 0, &args), 0);
	KEXPECT_EQ(t, args.np, c);
	KEXPECT_EQ(t, args.args_count, 0);
	KEXPECT_EQ(t, of_parse_phandle_with_fixed_args(np, "holes", 1, 0, &args), 0);
	KEXPECT_EQ(t, args.np, a);
	KEXPECT_EQ(t, args.args[0], 5u);

	KEXPECT_EQ(t, of_parse_phandle(np, "plain", 0), a);
	KEXPECT_EQ(t, of_parse_phandle(np, "plain", 1), b);
	KEXPECT_EQ(t, of_parse_phandle(np, "plain", 2), nullptr);
	KEXPECT_EQ(t, __of_parse_phandle_with_args(np, "plain", nullptr, -1, 0, &args), -ENOENT);

	of_phandle_iterator it;
	KEXPECT_EQ(t, of_phandle_iterator_init(&it, np, "clocks", nullptr, -1), -EINVAL);
	KEXPECT_EQ(t, of_phandle_iterator_init(&it, np, "missing", "#clock-cells", -1), -ENOENT);
}

/* An entry with more arguments than a reference holds keeps the first 16,
 * with a warning. */
void phandle_args_cut_at_sixteen(ktest *t)
{
	test_tree tree;
	KASSERT_TRUE(t, tree.ok());
	of_phandle_args args = {};
	KEXPECT_EQ(t, of_parse_phandle_with_args(node("/phandles/consumer"), "toomany", "#clock-cells", 0,
						 &args),
		   0);
	KEXPECT_EQ(t, args.np, node("/phandles/provider-wide"));
	KEXPECT_EQ(t, args.args_count, 16);
	KEXPECT_EQ(t, args.args[15], 16u);
}

void nexus_map_translates_specifiers(ktest *t)
{
	test_tree tree;
	KASSERT_TRUE(t, tree.ok());
	device_node *user = node("/nexus/gpio-user");
	device_node *gpio0 = node("/nexus/gpio-controller");

	static const struct {
		int index, ret;
		u32 a0, a1;
	} cases[] = {
		{0, 0, 7, 1},      /* mapped, bit 0 of cell 1 passed through */
		{1, 0, 4, 0},      /* the controller itself has no map */
		{2, -EINVAL, 0, 0}, /* the entry's parent is disabled */
		{3, -EINVAL, 0, 0}, /* no entry matches */
		{4, -ENOENT, 0, 0},
		{-1, -EINVAL, 0, 0},
	};
	for (const auto &c : cases) {
		of_phandle_args args = {};
		KEXPECT_EQ(t, of_parse_phandle_with_args_map(user, "foo-gpios", "gpio", c.index, &args),
			   c.ret);
		if (c.ret)
			continue;
		KEXPECT_EQ(t, args.np, gpio0);
		KEXPECT_EQ(t, args.args_count, 2);
		KEXPECT_EQ(t, args.args[0], c.a0);
		KEXPECT_EQ(t, args.args[1], c.a1);
	}
}

void id_map_translates_bus_identifiers(ktest *t)
{
	test_tree tree;
	KASSERT_TRUE(t, tree.ok());
	device_node *bus = node("/ids/bus");
	device_node *msi = node("/ids/msi-controller");
	device_node *other = node("/ids/other-controller");

	static const struct {
		const char *map;
		u32 id;
		bool want_target;
		int ret;
		u32 out;
		const char *target;
	} cases[] = {
		{"msi-map", 0x1ff, true, 0, 0xff, "/ids/msi-controller"},
		{"msi-map", 0x100, true, 0, 0x0, "/ids/msi-controller"},
		{"msi-map", 0x10305, true, 0, 0x1005, "/ids/other-controller"}, /* masked first */
		{"msi-map", 0x200, false, 0, 0x200, nullptr},                   /* no translation */
		{"no-map", 0x5, false, 0, 0x5, nullptr},
		{"no-map", 0x5, true, -ENODEV, 0, nullptr},
		{"bad-map", 0x5, false, -EINVAL, 0, nullptr},
		{"loose-map", 0x5, false, -EFAULT, 0, nullptr},
	};
	for (const auto &c : cases) {
		device_node *target = nullptr;
		u32 out = 0xdead;
		int ret = of_map_id(bus, c.id, c.map, "msi-map-mask", c.want_target ? &target : nullptr,
				    &out);
		KEXPECT_EQ(t, ret, c.ret);
		if (ret)
			continue;
		KEXPECT_EQ(t, out, c.out);
		if (c.target)
			KEXPECT_EQ(t, target, node(c.target));
	}

	/* A target given in advance filters the entries. */
	device_node *target = other;
	u32 out = 0;
	KEXPECT_EQ(t, of_map_id(bus, 0x150, "msi-map", "msi-map-mask", &target, &out), 0);
	KEXPECT_EQ(t, out, 0x150u); /* the msi entry is skipped: untranslated */
	target = msi;
	KEXPECT_EQ(t, of_map_id(bus, 0x150, "msi-map", "msi-map-mask", &target, &out), 0);
	KEXPECT_EQ(t, out, 0x50u);
	KEXPECT_EQ(t, of_map_id(nullptr, 1, "msi-map", nullptr, &target, &out), -EINVAL);
	KEXPECT_EQ(t, of_map_id(bus, 1, "msi-map", nullptr, nullptr, nullptr), -EINVAL);
}

/* ---- early scans of the flattened blob ----------------------------------- */

void early_flat_access_reads_the_blob(ktest *t)
{
	flat_blob fb;
	KASSERT_TRUE(t, fb.blob() != nullptr);
	KASSERT_TRUE(t, fb.verify());
	KEXPECT_EQ(t, initial_boot_params, fb.blob());
	KEXPECT_EQ(t, initial_boot_params_pa, 0x1234000u);
	KEXPECT_EQ(t, of_fdt_crc32,
		   crc32_be(~0u, static_cast<const u8 *>(fb.blob()), fdt_totalsize(fb.blob())));

	KEXPECT_STREQ(t, of_flat_dt_get_machine_name(), "vorix of test board");
	KEXPECT_EQ(t, of_flat_dt_is_compatible(0, "vorix,of-test"), 1);
	KEXPECT_EQ(t, of_flat_dt_is_compatible(0, "VORIX,generic-board"), 2);
	KEXPECT_EQ(t, of_flat_dt_is_compatible(0, "vorix,generic"), 0);
	int isa = of_get_flat_dt_subnode_by_name(0, "isa");
	KASSERT_TRUE(t, isa > 0);
	int s2f8 = fdt_subnode_offset(fb.blob(), isa, "serial@2f8");
	KEXPECT_FALSE(t, of_fdt_device_is_available(fb.blob(), s2f8));
	KEXPECT_TRUE(t, of_fdt_device_is_available(fb.blob(), fdt_subnode_offset(fb.blob(), isa, "serial@3e8")));
	KEXPECT_EQ(t, of_get_flat_dt_phandle(s2f8), 0u);
	int pa = fdt_path_offset(fb.blob(), "/phandles/provider-a");
	KEXPECT_TRUE(t, of_get_flat_dt_phandle(pa) != 0);
	KEXPECT_EQ(t, fdt_node_offset_by_phandle(fb.blob(), of_get_flat_dt_phandle(pa)), pa);
	int len = 0;
	KEXPECT_TRUE(t, of_get_flat_dt_prop(0, "model", &len) != nullptr);
	KEXPECT_EQ(t, len, 20);

	/* Every node in blob order until the callback stops the walk. */
	struct visit {
		int nodes, max_depth;
	} v = {0, 0};
	KEXPECT_EQ(t, of_scan_flat_dt(
			      [](unsigned long, const char *uname, int depth, void *data) {
				      visit *vp = static_cast<visit *>(data);
				      vp->nodes++;
				      if (depth > vp->max_depth)
					      vp->max_depth = depth;
				      return strcmp(uname, "mmc@1000") ? 0 : 42;
			      },
			      &v),
		   42);
	KEXPECT_EQ(t, v.nodes, 12);
	KEXPECT_EQ(t, v.max_depth, 2);
	int children = 0;
	KEXPECT_EQ(t, of_scan_flat_dt_subnodes(
			      isa, [](unsigned long, const char *, void *data) {
				      ++*static_cast<int *>(data);
				      return 0;
			      },
			      &children),
		   0);
	KEXPECT_EQ(t, children, 3);
}

constinit int machine_index = 0;
const char *const machine_a[] = {"acme,board", nullptr};
const char *const machine_b[] = {"vorix,generic-board", nullptr};
const char *const machine_c[] = {"x", "vorix,of-test", nullptr};
const char *const machine_d[] = {"vorix,of-test", nullptr};
const char *const *const machines[] = {machine_a, machine_b, machine_c, machine_d};

const void *next_machine(const char *const **compat)
{
	if (machine_index >= static_cast<int>(ARRAY_SIZE(machines)))
		return nullptr;
	*compat = machines[machine_index];
	return machines[machine_index++];
}

void early_machine_match_prefers_earliest_entry(ktest *t)
{
	flat_blob fb;
	KASSERT_TRUE(t, fb.verify());
	machine_index = 0;
	KEXPECT_EQ(t, of_flat_dt_match_machine(nullptr, next_machine), static_cast<const void *>(machine_c));
	/* Without a match the default stands. */
	static const int fallback = 0;
	machine_index = 3;
	KEXPECT_EQ(t, of_flat_dt_match_machine(&fallback, next_machine), static_cast<const void *>(machine_d));
	machine_index = 4;
	KEXPECT_EQ(t, of_flat_dt_match_machine(&fallback, next_machine), &fallback);
	machine_index = 4;
	KEXPECT_EQ(t, of_flat_dt_match_machine(nullptr, next_machine), nullptr);
}

void early_scan_reads_root_and_chosen(ktest *t)
{
	flat_blob fb;
	KASSERT_TRUE(t, fb.verify());
	dt_root_addr_cells = dt_root_size_cells = 9;
	KEXPECT_EQ(t, early_init_dt_scan_root(), 0);
	KEXPECT_EQ(t, dt_root_addr_cells, 1);
	KEXPECT_EQ(t, dt_root_size_cells, 1);

	static char cmdline[COMMAND_LINE_SIZE];
	strscpy(cmdline, "previous", sizeof(cmdline));
	int chosen = fdt_path_offset(fb.blob(), "/chosen");
	KEXPECT_TRUE(t, fdt_getprop(fb.blob(), chosen, "rng-seed", nullptr) != nullptr);
	KEXPECT_EQ(t, early_init_dt_scan_chosen(cmdline), 0);
	KEXPECT_STREQ(t, cmdline, "console=ttyS0,38400 root=/dev/ram0");
	KEXPECT_EQ(t, chosen_node_offset, chosen);
	KEXPECT_EQ(t, initrd_start, 0x81000000ul);
	KEXPECT_EQ(t, initrd_end, 0x81040000ul);
	KEXPECT_EQ(t, phys_initrd_start, 0x1000000u);
	KEXPECT_EQ(t, phys_initrd_size, 0x40000ul);
	KEXPECT_EQ(t, initrd_below_start_ok, 1);
	/* The seed is gone from the blob and the checksum follows the change. */
	KEXPECT_EQ(t, fdt_getprop(fb.blob(), chosen, "rng-seed", nullptr), nullptr);
	KEXPECT_EQ(t, of_fdt_crc32,
		   crc32_be(~0u, static_cast<const u8 *>(fb.blob()), fdt_totalsize(fb.blob())));
}

void early_scan_chosen_edge_cases(ktest *t)
{
	static char cmdline[COMMAND_LINE_SIZE];
	static char longargs[5000];

	/* "chosen@0" serves when "chosen" is missing; a long command line is cut
	 * to 4095 characters; an archive that ends before it starts is none. */
	{
		flat_blob fb;
		KASSERT_TRUE(t, fb.blob() != nullptr);
		int chosen = fdt_path_offset(fb.blob(), "/chosen");
		KASSERT_EQ(t, fdt_set_name(fb.blob(), chosen, "chosen@0"), 0);
		memset(longargs, 'a', sizeof(longargs) - 1);
		longargs[sizeof(longargs) - 1] = 0;
		KASSERT_EQ(t, fdt_setprop_string(fb.blob(), chosen, "bootargs", longargs), 0);
		KASSERT_EQ(t, fdt_setprop_u32(fb.blob(), chosen, "vorix,initrd-start", 0x2000000), 0);
		KASSERT_TRUE(t, fb.verify());
		KEXPECT_EQ(t, early_init_dt_scan_chosen(cmdline), 0);
		KEXPECT_EQ(t, strlen(cmdline), COMMAND_LINE_SIZE - 1u);
		KEXPECT_EQ(t, initrd_start, 0ul);
		KEXPECT_EQ(t, phys_initrd_size, 0ul);
		KEXPECT_EQ(t, initrd_below_start_ok, 0);
	}
	/* Without a chosen node nothing changes; two-cell initrd bounds. */
	{
		flat_blob fb;
		KASSERT_TRUE(t, fb.blob() != nullptr);
		int chosen = fdt_path_offset(fb.blob(), "/chosen");
		KASSERT_EQ(t, fdt_setprop_u64(fb.blob(), chosen, "vorix,initrd-start", 0x3000000), 0);
		KASSERT_EQ(t, fdt_setprop_u64(fb.blob(), chosen, "vorix,initrd-end", 0x3000100), 0);
		KASSERT_TRUE(t, fb.verify());
		KEXPECT_EQ(t, early_init_dt_scan_chosen(cmdline), 0);
		KEXPECT_EQ(t, phys_initrd_start, 0x3000000u);
		KEXPECT_EQ(t, phys_initrd_size, 0x100ul);

		KASSERT_EQ(t, fdt_del_node(fb.blob(), fdt_path_offset(fb.blob(), "/chosen")), 0);
		strscpy(cmdline, "kept", sizeof(cmdline));
		KASSERT_TRUE(t, fb.verify());
		chosen_node_offset = -1;
		KEXPECT_EQ(t, early_init_dt_scan_chosen(cmdline), -ENOENT);
		KEXPECT_STREQ(t, cmdline, "kept");
		KEXPECT_EQ(t, chosen_node_offset, -1);
	}
}

u32 nr_regions(const memblock_type &type) { return type.total_size ? type.cnt : 0; }

void early_scan_memory_adds_available_ranges(ktest *t)
{
	flat_blob fb;
	KASSERT_TRUE(t, fb.verify());
	KASSERT_EQ(t, early_init_dt_scan_root(), 0);
	memblock_sandbox mb;

	KEXPECT_TRUE(t, early_init_dt_scan_memory());
	static const struct {
		phys_addr_t base, size;
		memblock_flags flags;
	} want[] = {
		{0x0, 0x4000000, MEMBLOCK_NONE},
		{0x20000000, 0x100000, MEMBLOCK_NONE},
		{0x50000000, 0x200000, MEMBLOCK_HOTPLUG}, /* usable-memory, not reg */
	};
	KASSERT_EQ(t, nr_regions(memblock.memory), ARRAY_SIZE(want));
	for (unsigned i = 0; i < ARRAY_SIZE(want); i++) {
		KEXPECT_EQ(t, memblock.memory.regions[i].base, want[i].base);
		KEXPECT_EQ(t, memblock.memory.regions[i].size, want[i].size);
		KEXPECT_EQ(t, memblock.memory.regions[i].flags, want[i].flags);
	}

	/* The chosen node's usable range caps memory to its first range. */
	static char cmdline[COMMAND_LINE_SIZE];
	KEXPECT_EQ(t, early_init_dt_scan_chosen(cmdline), 0);
	early_init_dt_check_for_usable_mem_range();
	KASSERT_EQ(t, nr_regions(memblock.memory), 1u);
	KEXPECT_EQ(t, memblock.memory.regions[0].base, 0u);
	KEXPECT_EQ(t, memblock.memory.regions[0].size, 0x2000000u);

	/* Root cell counts that make no entry cannot loop forever. */
	dt_root_addr_cells = dt_root_size_cells = 0;
	KEXPECT_FALSE(t, early_init_dt_scan_memory());
}

void early_add_memory_trims_to_pages_and_4g(ktest *t)
{
	static const struct {
		u64 base, size;
		bool added;
		phys_addr_t rbase, rsize;
	} cases[] = {
		{0x1800, 0x7ff, false, 0, 0},           /* ignored: less than the page rest */
		{0x1800, 0x1000, true, 0x2000, 0},      /* rounded to an empty range */
		{0x1800, 0x2800, true, 0x2000, 0x2000},
		/* Cut at 4 GiB; boot memory itself keeps the very last byte out. */
		{0xFFFFF000, 0x2000, true, 0xFFFFF000, 0xFFF},
		{0x100000000ull, 0x1000, false, 0, 0},  /* above 4 GiB */
		{0x1000, 0xFFFFFFFFFFFFF000ull, true, 0x1000, 0xFFFFEFFF}, /* end wraps 2^64 */
		{0x10000, 0x10fff, true, 0x10000, 0x10000},
	};
	for (const auto &c : cases) {
		memblock_sandbox mb;
		early_init_dt_add_memory_arch(c.base, c.size);
		if (!c.added || !c.rsize) {
			KEXPECT_EQ(t, memblock.memory.total_size, 0u);
			continue;
		}
		KEXPECT_EQ(t, nr_regions(memblock.memory), 1u);
		KEXPECT_EQ(t, memblock.memory.regions[0].base, c.rbase);
		KEXPECT_EQ(t, memblock.memory.regions[0].size, c.rsize);
	}
}

/* The start-up path: verify and scan, reserve the blob, copy it into boot
 * memory and unflatten it there. */
void early_scan_then_copy_and_unflatten(ktest *t)
{
	alignas(4096) static u8 arena[64 * 1024];
	flat_blob fb;
	KASSERT_TRUE(t, fb.blob() != nullptr);
	memblock_sandbox mb;
	static char saved_cmdline[COMMAND_LINE_SIZE];
	memcpy(saved_cmdline, boot_command_line, sizeof(saved_cmdline));

	/* Boot memory is the arena, whatever the blob's memory nodes say. */
	KASSERT_EQ(t, fdt_del_node(fb.blob(), fdt_path_offset(fb.blob(), "/memory@0")), 0);
	KASSERT_EQ(t, fdt_del_node(fb.blob(), fdt_path_offset(fb.blob(), "/memory@50000000")), 0);
	KASSERT_EQ(t, fdt_delprop(fb.blob(), fdt_path_offset(fb.blob(), "/chosen"),
				  "vorix,usable-memory-range"),
		   0);
	KASSERT_EQ(t, memblock_add(__pa(arena), sizeof(arena)), 0);

	KEXPECT_TRUE(t, early_init_dt_scan(fb.blob(), __pa(fb.blob())));
	KEXPECT_STREQ(t, boot_command_line, "console=ttyS0,38400 root=/dev/ram0");
	memcpy(boot_command_line, saved_cmdline, sizeof(saved_cmdline));

	early_init_fdt_reserve_self();
	KEXPECT_TRUE(t, memblock_is_region_reserved(__pa(fb.blob()), fdt_totalsize(fb.blob())));

	tree_globals restore;
	unflatten_and_copy_device_tree();
	const u8 *copy = static_cast<const u8 *>(initial_boot_params);
	KEXPECT_TRUE(t, copy >= arena && copy < arena + sizeof(arena));
	KEXPECT_EQ(t, reinterpret_cast<uintptr_t>(copy) % 64, 0u);
	KASSERT_TRUE(t, of_root != nullptr);
	device_node *s = of_find_node_by_path("serial0");
	KASSERT_TRUE(t, s != nullptr);
	KEXPECT_STREQ(t, s->full_name, "serial@3f8");
	/* Names and values point into the copy. */
	KEXPECT_TRUE(t, reinterpret_cast<const u8 *>(of_root->properties->value) >= copy);
	KEXPECT_EQ(t, of_alias_get_id(s, "serial"), 0);
}

void early_unflatten_without_blob_continues(ktest *t)
{
	flat_blob fb;
	initial_boot_params = nullptr;
	tree_globals restore;
	unflatten_and_copy_device_tree();
	KEXPECT_EQ(t, of_root, nullptr);
	KEXPECT_FALSE(t, early_init_dt_scan(nullptr, 0));
}

/* The reserved-memory children and the reservation block, with the arena
 * as boot memory: a fixed no-map range, an allocated pool, and malformed
 * nodes that are reported and skipped. */
void early_reserved_mem_reserves_and_allocates(ktest *t)
{
	alignas(4096) static u8 arena[64 * 1024];
	static struct reserved_mem saved[MAX_RESERVED_REGIONS];
	flat_blob fb;
	KASSERT_TRUE(t, fb.verify());
	KASSERT_EQ(t, early_init_dt_scan_root(), 0);
	memblock_sandbox mb;
	KASSERT_EQ(t, memblock_add(__pa(arena), sizeof(arena)), 0);

	const phys_addr_t fixed_base = __pa(arena);
	int fixed = fdt_path_offset(fb.blob(), "/reserved-memory/fixed@0");
	KASSERT_TRUE(t, fixed > 0);
	const fdt32_t reg[2] = {cpu_to_fdt32(fixed_base), cpu_to_fdt32(0x2000)};
	KASSERT_EQ(t, fdt_setprop_inplace(fb.blob(), fixed, "reg", reg, sizeof(reg)), 0);

	memcpy(saved, reserved_mem, sizeof(saved));
	const int saved_count = reserved_mem_count;
	reserved_mem_count = 0;

	early_init_fdt_scan_reserved_mem();

	/* Sorted: the two dynamic regions (base 0 at the time) first. */
	KEXPECT_EQ(t, reserved_mem_count, 3);
	KEXPECT_STREQ(t, reserved_mem[0].name, "pool");
	KEXPECT_STREQ(t, reserved_mem[1].name, "badsize");
	KEXPECT_STREQ(t, reserved_mem[2].name, "fixed@0");

	const struct reserved_mem &pool = reserved_mem[0];
	KEXPECT_EQ(t, pool.size, 0x1000u);
	KEXPECT_EQ(t, pool.base % 0x1000, 0u);
	KEXPECT_TRUE(t, pool.base >= fixed_base + 0x2000 && pool.base < fixed_base + sizeof(arena));
	KEXPECT_TRUE(t, memblock_is_region_reserved(pool.base, pool.size));
	KEXPECT_EQ(t, reserved_mem[1].size, 0u); /* invalid size: never allocated */
	KEXPECT_EQ(t, reserved_mem[2].base, fixed_base);
	KEXPECT_EQ(t, reserved_mem[2].size, 0x2000u);
	KEXPECT_FALSE(t, memblock_is_map_memory(fixed_base));
	KEXPECT_TRUE(t, memblock_is_map_memory(fixed_base + 0x2000));
	KEXPECT_FALSE(t, memblock_is_region_reserved(fixed_base, 0x2000));
	KEXPECT_TRUE(t, memblock_is_region_reserved(0x7f00000, 0x10000));
	KEXPECT_FALSE(t, memblock_is_reserved(0x4000)); /* the disabled child */

	{
		test_tree tree;
		KASSERT_TRUE(t, tree.ok());
		KEXPECT_EQ(t, of_reserved_mem_lookup(node("/reserved-memory/pool")), &reserved_mem[0]);
		KEXPECT_EQ(t, of_reserved_mem_lookup(node("/reserved-memory/badreg")), nullptr);
		KEXPECT_EQ(t, of_reserved_mem_lookup(nullptr), nullptr);
	}

	memcpy(reserved_mem, saved, sizeof(saved));
	reserved_mem_count = saved_count;
}

const ktest_case cases[] = {
	KTEST_CASE(unflatten_builds_nodes_in_blob_order),
	KTEST_CASE(unflatten_names_nodes_without_name_property),
	KTEST_CASE(unflatten_takes_first_phandle_and_ibm_overrides),
	KTEST_CASE(unflatten_rejects_bad_blobs),
	KTEST_CASE(unflatten_leaves_out_nodes_deeper_than_62),
	KTEST_CASE(unflatten_subtree_below_parent),
	KTEST_CASE(paths_find_nodes_and_options),
	KTEST_CASE(aliases_give_stems_and_ids),
	KTEST_CASE(searches_walk_in_preorder),
	KTEST_CASE(children_iterate_and_filter),
	KTEST_CASE(cells_and_availability),
	KTEST_CASE(compatible_scores_order_entries_type_and_name),
	KTEST_CASE(match_table_takes_best_row_first_on_tie),
	KTEST_CASE(number_arrays_check_length),
	KTEST_CASE(property_without_value_reads_enodata),
	KTEST_CASE(strings_read_match_and_count),
	KTEST_CASE(phandle_lists_resolve_with_argument_cells),
	KTEST_CASE(phandle_args_cut_at_sixteen),
	KTEST_CASE(nexus_map_translates_specifiers),
	KTEST_CASE(id_map_translates_bus_identifiers),
	KTEST_CASE(early_flat_access_reads_the_blob),
	KTEST_CASE(early_machine_match_prefers_earliest_entry),
	KTEST_CASE(early_scan_reads_root_and_chosen),
	KTEST_CASE(early_scan_chosen_edge_cases),
	KTEST_CASE(early_scan_memory_adds_available_ranges),
	KTEST_CASE(early_add_memory_trims_to_pages_and_4g),
	KTEST_CASE(early_reserved_mem_reserves_and_allocates),
	KTEST_CASE(early_scan_then_copy_and_unflatten),
	KTEST_CASE(early_unflatten_without_blob_continues),
	{},
};

} // namespace

KTEST_SUITE(of, KTEST_EARLY, cases);
