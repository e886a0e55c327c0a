/*
 * Device properties: configuration read through one interface whatever
 * described the device (the device tree or software nodes), and the
 * software nodes that describe devices from tables.
 */
#pragma once

#include <vorix/device.h>
#include <vorix/fwnode.h>
#include <vorix/of.h>
#include <vorix/types.h>

/* A device's firmware node: its device-tree node's, else its own. */
static inline struct fwnode_handle *dev_fwnode(const struct device *dev)
{
	return dev->of_node ? of_fwnode_handle(dev->of_node) : dev->fwnode;
}

enum dev_prop_type : int {
	DEV_PROP_U8,
	DEV_PROP_U16,
	DEV_PROP_U32,
	DEV_PROP_U64,
	DEV_PROP_STRING,
	DEV_PROP_REF,
};

struct software_node;

struct software_node_ref_args {
	const struct software_node *node;
	unsigned int nargs;
	u64 args[NR_FWNODE_REFERENCE_ARGS];
};

/* One property of a software node; a table ends with a null name. */
struct property_entry {
	const char *name;
	size_t length;
	bool is_inline;
	enum dev_prop_type type;
	union {
		const void *pointer;
		union {
			u8 u8_data[sizeof(u64) / sizeof(u8)];
			u16 u16_data[sizeof(u64) / sizeof(u16)];
			u32 u32_data[sizeof(u64) / sizeof(u32)];
			u64 u64_data[sizeof(u64) / sizeof(u64)];
			const char *str[sizeof(u64) / sizeof(char *)];
		} value;
	};
};

#define __PROPERTY_ENTRY_ARRAY_LEN(_name_, _elsize_, _Type_, _val_, _len_) \
	property_entry { .name = _name_, .length = (_len_) * (_elsize_), .is_inline = false, \
			 .type = DEV_PROP_##_Type_, .pointer = _val_ }
#define PROPERTY_ENTRY_U32_ARRAY(_name_, _val_) \
	__PROPERTY_ENTRY_ARRAY_LEN(_name_, sizeof(u32), U32, _val_, ARRAY_SIZE(_val_))
#define PROPERTY_ENTRY_U8_ARRAY(_name_, _val_) \
	__PROPERTY_ENTRY_ARRAY_LEN(_name_, sizeof(u8), U8, _val_, ARRAY_SIZE(_val_))
#define PROPERTY_ENTRY_STRING_ARRAY(_name_, _val_) \
	__PROPERTY_ENTRY_ARRAY_LEN(_name_, sizeof(const char *), STRING, _val_, ARRAY_SIZE(_val_))
#define PROPERTY_ENTRY_REF_ARRAY(_name_, _val_) \
	__PROPERTY_ENTRY_ARRAY_LEN(_name_, sizeof(struct software_node_ref_args), REF, _val_, ARRAY_SIZE(_val_))

/* A table's description of one node; registered, it gets a fwnode_handle. */
struct software_node {
	const char *name;
	const struct software_node *parent;
	const struct property_entry *properties;
};

#define SOFTWARE_NODE(_name_, _properties_, _parent_) \
	software_node { .name = _name_, .parent = _parent_, .properties = _properties_ }

/* fwnode_graph_get_endpoint_by_id flags. */
#define FWNODE_GRAPH_ENDPOINT_NEXT BIT(0)
#define FWNODE_GRAPH_DEVICE_DISABLED BIT(1)

typedef void *(*devcon_match_fn_t)(const struct fwnode_handle *fwnode, const char *id, void *data);

extern "C" {
extern const struct fwnode_operations software_node_ops;

struct fwnode_handle *__dev_fwnode(struct device *dev);
const struct fwnode_handle *__dev_fwnode_const(const struct device *dev);

bool device_property_present(const struct device *dev, const char *propname);
int device_property_read_u8_array(const struct device *dev, const char *propname, u8 *val, size_t nval);
int device_property_read_u16_array(const struct device *dev, const char *propname, u16 *val, size_t nval);
int device_property_read_u32_array(const struct device *dev, const char *propname, u32 *val, size_t nval);
int device_property_read_u64_array(const struct device *dev, const char *propname, u64 *val, size_t nval);
int device_property_read_string_array(const struct device *dev, const char *propname, const char **val,
				      size_t nval);
int device_property_read_string(const struct device *dev, const char *propname, const char **val);
int device_property_match_string(const struct device *dev, const char *propname, const char *string);

bool fwnode_property_present(const struct fwnode_handle *fwnode, const char *propname);
int fwnode_property_read_u8_array(const struct fwnode_handle *fwnode, const char *propname, u8 *val,
				  size_t nval);
int fwnode_property_read_u16_array(const struct fwnode_handle *fwnode, const char *propname, u16 *val,
				   size_t nval);
int fwnode_property_read_u32_array(const struct fwnode_handle *fwnode, const char *propname, u32 *val,
				   size_t nval);
int fwnode_property_read_u64_array(const struct fwnode_handle *fwnode, const char *propname, u64 *val,
				   size_t nval);
int fwnode_property_read_string_array(const struct fwnode_handle *fwnode, const char *propname,
				      const char **val, size_t nval);
int fwnode_property_read_string(const struct fwnode_handle *fwnode, const char *propname, const char **val);
int fwnode_property_match_string(const struct fwnode_handle *fwnode, const char *propname, const char *string);
int fwnode_property_match_property_string(const struct fwnode_handle *fwnode, const char *propname,
					  const char *const *array, size_t n);
int fwnode_property_get_reference_args(const struct fwnode_handle *fwnode, const char *prop,
				       const char *nargs_prop, unsigned int nargs, unsigned int index,
				       struct fwnode_reference_args *args);
struct fwnode_handle *fwnode_find_reference(const struct fwnode_handle *fwnode, const char *name,
					    unsigned int index);

const char *fwnode_get_name(const struct fwnode_handle *fwnode);
const char *fwnode_get_name_prefix(const struct fwnode_handle *fwnode);
bool fwnode_name_eq(const struct fwnode_handle *fwnode, const char *name);
struct fwnode_handle *fwnode_get_parent(const struct fwnode_handle *fwnode);
struct fwnode_handle *fwnode_get_next_parent(struct fwnode_handle *fwnode);
unsigned int fwnode_count_parents(const struct fwnode_handle *fwn);
struct fwnode_handle *fwnode_get_nth_parent(struct fwnode_handle *fwn, unsigned int depth);
bool fwnode_is_ancestor_of(const struct fwnode_handle *ancestor, const struct fwnode_handle *child);
struct device *fwnode_get_next_parent_dev(const struct fwnode_handle *fwnode);
struct fwnode_handle *fwnode_get_next_child_node(const struct fwnode_handle *fwnode,
						 struct fwnode_handle *child);
struct fwnode_handle *fwnode_get_next_available_child_node(const struct fwnode_handle *fwnode,
							   struct fwnode_handle *child);
struct fwnode_handle *device_get_next_child_node(const struct device *dev, struct fwnode_handle *child);
struct fwnode_handle *fwnode_get_named_child_node(const struct fwnode_handle *fwnode, const char *childname);
struct fwnode_handle *device_get_named_child_node(const struct device *dev, const char *childname);
struct fwnode_handle *fwnode_handle_get(struct fwnode_handle *fwnode);
void fwnode_handle_put(struct fwnode_handle *fwnode);
bool fwnode_device_is_available(const struct fwnode_handle *fwnode);
unsigned int device_get_child_node_count(const struct device *dev);
bool device_dma_supported(const struct device *dev);
enum dev_dma_attr device_get_dma_attr(const struct device *dev);
const void *device_get_match_data(const struct device *dev);
int fwnode_get_phy_mode(const struct fwnode_handle *fwnode);
int device_get_phy_mode(struct device *dev);
void *fwnode_iomap(struct fwnode_handle *fwnode, int index);
int fwnode_irq_get(const struct fwnode_handle *fwnode, unsigned int index);
int fwnode_irq_get_byname(const struct fwnode_handle *fwnode, const char *name);

struct fwnode_handle *fwnode_graph_get_next_endpoint(const struct fwnode_handle *fwnode,
						     struct fwnode_handle *prev);
struct fwnode_handle *fwnode_graph_get_port_parent(const struct fwnode_handle *fwnode);
struct fwnode_handle *fwnode_graph_get_remote_port_parent(const struct fwnode_handle *fwnode);
struct fwnode_handle *fwnode_graph_get_remote_port(const struct fwnode_handle *fwnode);
struct fwnode_handle *fwnode_graph_get_remote_endpoint(const struct fwnode_handle *fwnode);
struct fwnode_handle *fwnode_graph_get_endpoint_by_id(const struct fwnode_handle *fwnode, u32 port, u32 endpoint,
						      unsigned long flags);
unsigned int fwnode_graph_get_endpoint_count(const struct fwnode_handle *fwnode, unsigned long flags);
int fwnode_graph_parse_endpoint(const struct fwnode_handle *fwnode, struct fwnode_endpoint *endpoint);
void *fwnode_connection_find_match(const struct fwnode_handle *fwnode, const char *con_id, void *data,
				   devcon_match_fn_t match);
int fwnode_connection_find_matches(const struct fwnode_handle *fwnode, const char *con_id, void *data,
				   devcon_match_fn_t match, void **matches, unsigned int matches_len);

/* Software nodes. */
bool is_software_node(const struct fwnode_handle *fwnode);
const struct software_node *to_software_node(const struct fwnode_handle *fwnode);
struct fwnode_handle *software_node_fwnode(const struct software_node *node);
const struct software_node *software_node_find_by_name(const struct software_node *parent, const char *name);
[[nodiscard]] int software_node_register(const struct software_node *node);
void software_node_unregister(const struct software_node *node);
[[nodiscard]] int software_node_register_node_group(const struct software_node **node_group);
void software_node_unregister_node_group(const struct software_node **node_group);
struct fwnode_handle *fwnode_create_software_node(const struct property_entry *properties,
						  const struct fwnode_handle *parent);
void fwnode_remove_software_node(struct fwnode_handle *fwnode);
[[nodiscard]] int device_add_software_node(struct device *dev, const struct software_node *node);
void device_remove_software_node(struct device *dev);
[[nodiscard]] int device_create_managed_software_node(struct device *dev, const struct property_entry *properties,
						      const struct software_node *parent);
struct property_entry *property_entries_dup(const struct property_entry *properties);
void property_entries_free(const struct property_entry *properties);
int software_node_notify(struct device *dev);
void software_node_notify_remove(struct device *dev);
}

#define fwnode_for_each_child_node(fwnode, child) \
	for (child = fwnode_get_next_child_node(fwnode, nullptr); child; child = fwnode_get_next_child_node(fwnode, child))
#define device_for_each_child_node(dev, child) \
	for (child = device_get_next_child_node(dev, nullptr); child; child = device_get_next_child_node(dev, child))
#define fwnode_graph_for_each_endpoint(fwnode, child) \
	for (child = fwnode_graph_get_next_endpoint(fwnode, nullptr); child; \
	     child = fwnode_graph_get_next_endpoint(fwnode, child))

static inline int device_property_read_u32(const struct device *dev, const char *propname, u32 *val)
{
	return device_property_read_u32_array(dev, propname, val, 1);
}

static inline int fwnode_property_read_u32(const struct fwnode_handle *fwnode, const char *propname, u32 *val)
{
	return fwnode_property_read_u32_array(fwnode, propname, val, 1);
}

static inline int device_property_count_u32(const struct device *dev, const char *propname)
{
	return device_property_read_u32_array(dev, propname, nullptr, 0);
}

static inline int fwnode_property_string_array_count(const struct fwnode_handle *fwnode, const char *propname)
{
	return fwnode_property_read_string_array(fwnode, propname, nullptr, 0);
}
