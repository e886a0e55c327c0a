/* Device properties and software nodes. */
#include <vorix/device.h>
#include <vorix/kernfs.h>
#include <vorix/ktest.h>
#include <vorix/platform_device.h>
#include <vorix/property.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/sysfs.h>

#include "sysfs_access.h"

namespace {

using sysfs_access::sysfs_exists;

const u32 two_words[] = { 7, 9 };
const char *const colours[] = { "red", "green", "blue" };
const u32 cells_one[] = { 1 };

const struct property_entry supplier_props[] = {
	PROPERTY_ENTRY_U32_ARRAY("#vorix-cells", cells_one),
	{},
};
const struct software_node supplier = { .name = "vorix-supplier", .properties = supplier_props };

const struct software_node_ref_args refs[] = { { .node = &supplier, .nargs = 1, .args = { 42 } } };

const struct property_entry props[] = {
	PROPERTY_ENTRY_U32_ARRAY("words", two_words),
	PROPERTY_ENTRY_STRING_ARRAY("colours", colours),
	PROPERTY_ENTRY_REF_ARRAY("supplies", refs),
	{},
};

const struct software_node parent_node = { .name = "vorix-parent", .properties = props };
const struct software_node child_a = { .name = nullptr, .parent = &parent_node };
const struct software_node child_b = { .name = nullptr, .parent = &parent_node };
const struct software_node orphan = { .name = "vorix-orphan", .parent = &child_a };
const struct software_node never_registered = { .name = "vorix-none" };
const struct software_node stray = { .name = "vorix-stray", .parent = &never_registered };

void software_nodes_register_and_read(ktest *t)
{
	KEXPECT_EQ(t, software_node_register(&stray), -EINVAL);
	const struct software_node *group[] = { &supplier, &parent_node, &child_a, &child_b, nullptr };
	KTEST_SKIP_UNLESS(t, software_node_register_node_group(group) == 0, "node group not registered");
	KEXPECT_EQ(t, software_node_register(&parent_node), -EEXIST);

	/* Unnamed children are numbered among their siblings. */
	KEXPECT_TRUE(t, sysfs_exists("kernel/software_nodes/vorix-parent/node0"));
	KEXPECT_TRUE(t, sysfs_exists("kernel/software_nodes/vorix-parent/node1"));

	struct fwnode_handle *fw = software_node_fwnode(&parent_node);
	u32 three[3];
	u32 two[2] = {};
	KEXPECT_EQ(t, fwnode_property_read_u32_array(fw, "words", three, 3), -EOVERFLOW);
	KEXPECT_EQ(t, fwnode_property_read_u32_array(fw, "words", nullptr, 0), 2);
	KEXPECT_EQ(t, fwnode_property_read_u32_array(fw, "words", two, 2), 0);
	KEXPECT_EQ(t, two[1], 9u);
	KEXPECT_EQ(t, fwnode_property_read_u32_array(fw, "absent", two, 1), -EINVAL);

	const char *first = nullptr;
	KEXPECT_EQ(t, fwnode_property_read_string_array(fw, "colours", &first, 1), 1);
	KEXPECT_STREQ(t, first, "red");
	KEXPECT_EQ(t, fwnode_property_string_array_count(fw, "colours"), 3);
	KEXPECT_EQ(t, fwnode_property_match_string(fw, "colours", "blue"), 2);
	KEXPECT_EQ(t, fwnode_property_match_string(fw, "colours", "pink"), -ENODATA);

	struct fwnode_reference_args args;
	KEXPECT_EQ(t, fwnode_property_get_reference_args(fw, "supplies", "#vorix-cells", 0, 0, &args), 0);
	KEXPECT_EQ(t, args.fwnode, software_node_fwnode(&supplier));
	KEXPECT_EQ(t, args.nargs, 1u);
	KEXPECT_EQ(t, args.args[0], 42ull);
	fwnode_handle_put(args.fwnode);
	KEXPECT_EQ(t, fwnode_property_get_reference_args(fw, "supplies", nullptr, 0, 1, &args), -ENOENT);
	KEXPECT_EQ(t, fwnode_property_get_reference_args(fw, "words", nullptr, 0, 0, &args), -EINVAL);

	/* Children in registration order, then none; names print in full. */
	struct fwnode_handle *c1 = fwnode_get_next_child_node(fw, nullptr);
	KEXPECT_EQ(t, c1, software_node_fwnode(&child_a));
	char name[64];
	snprintf(name, sizeof(name), "%pfw %pfwP", c1, c1);
	KEXPECT_STREQ(t, name, "vorix-parent/node0 node0");
	struct fwnode_handle *c2 = fwnode_get_next_child_node(fw, c1);
	KEXPECT_EQ(t, c2, software_node_fwnode(&child_b));
	KEXPECT_EQ(t, fwnode_get_next_child_node(fw, c2), nullptr);

	KEXPECT_EQ(t, software_node_find_by_name(nullptr, "vorix-parent"), &parent_node);
	software_node_unregister(&parent_node); /* the find's reference */
	KEXPECT_EQ(t, software_node_register(&orphan), 0);
	software_node_unregister(&orphan);

	software_node_unregister_node_group(group);
	KEXPECT_FALSE(t, sysfs_exists("kernel/software_nodes/vorix-parent"));
	KEXPECT_EQ(t, software_node_fwnode(&parent_node), nullptr);
}

void devices_read_their_secondary_node(ktest *t)
{
	static const u32 speed[] = { 115200 };
	static const struct property_entry pprops[] = {
		PROPERTY_ENTRY_U32_ARRAY("current-speed", speed),
		{},
	};
	struct platform_device_info info = {};
	info.name = "vorix-props";
	info.id = PLATFORM_DEVID_NONE;
	info.properties = pprops;

	struct platform_device *p = platform_device_register_full(&info);
	KTEST_SKIP_UNLESS(t, !IS_ERR(p), "device not registered");

	u32 v = 0;
	KEXPECT_EQ(t, device_property_read_u32(&p->dev, "current-speed", &v), 0);
	KEXPECT_EQ(t, v, 115200u);
	KEXPECT_TRUE(t, device_property_present(&p->dev, "current-speed"));
	KEXPECT_FALSE(t, device_property_present(&p->dev, "absent"));
	KEXPECT_TRUE(t, sysfs_exists("devices/platform/vorix-props/software_node"));

	/* One software node per device. */
	KEXPECT_EQ(t, device_add_software_node(&p->dev, &never_registered), -EBUSY);

	/* The managed node goes with the device. */
	struct fwnode_handle *fw = dev_fwnode(&p->dev);
	KEXPECT_TRUE(t, is_software_node(fw));
	platform_device_unregister(p);

	/* Copies of tables are deep: the strings are the copy's own. */
	static const char *const names[] = { "one", "two" };
	static const struct property_entry sprops[] = {
		PROPERTY_ENTRY_STRING_ARRAY("names", names),
		{},
	};
	struct property_entry *dup = property_entries_dup(sprops);
	KTEST_SKIP_UNLESS(t, !IS_ERR(dup), "no memory for the copy");
	KEXPECT_TRUE(t, dup[0].is_inline);
	KEXPECT_STREQ(t, dup[0].value.str[1], "two");
	KEXPECT_NE(t, dup[0].value.str[1], names[1]);
	property_entries_free(dup);
}

const ktest_case cases[] = {
	KTEST_CASE(software_nodes_register_and_read),
	KTEST_CASE(devices_read_their_secondary_node),
	{},
};

} // namespace

KTEST_SUITE(property, KTEST_LATE, cases);
