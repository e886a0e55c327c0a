/*
 * The unflattened device tree: nodes with their property lists, the
 * lookups every driver and bus uses to find them, and the typed property
 * readers.
 *
 * The tree is built once at start-up into boot memory and never freed, so
 * taking and dropping node references does nothing and node pointers may be
 * handed out freely. Property names and values point into the flattened
 * blob the tree was built from, which stays in memory with it.
 */
#pragma once

#include <vorix/bitops.h>
#include <vorix/byteorder.h>
#include <vorix/compiler.h>
#include <vorix/errno.h>
#include <vorix/fwnode.h>
#include <vorix/kernel.h>
#include <vorix/kobject.h>
#include <vorix/spinlock_types.h>
#include <vorix/types.h>

typedef u32 phandle;

struct property {
	char *name;
	int length;  /* bytes of value; 0 for an empty property */
	void *value; /* big-endian cells or NUL-separated texts */
	struct property *next;
	struct bin_attribute attr; /* the file under the node's directory */
};

struct device_node {
	const char *name;      /* value of the "name" property, or "<NULL>" */
	phandle phandle;       /* 0 when the node has none */
	const char *full_name; /* own name with unit address; "" for the root */
	struct fwnode_handle fwnode;
	struct property *properties;
	struct property *deadprops; /* removed, kept for holders of their values */
	struct device_node *parent;
	struct device_node *child;
	struct device_node *sibling;
	struct kobject kobj; /* /sys/firmware/devicetree/base/... */
	unsigned long _flags; /* OF_* bit numbers */
	void *data;
};

/* Bit numbers in device_node::_flags. */
#define OF_DYNAMIC       1
#define OF_DETACHED      2 /* first node of a tree unflattened at run time */
#define OF_POPULATED     3
#define OF_POPULATED_BUS 4

#define OF_ROOT_NODE_ADDR_CELLS_DEFAULT 1
#define OF_ROOT_NODE_SIZE_CELLS_DEFAULT 1

#define MAX_PHANDLE_ARGS 16
struct of_phandle_args {
	struct device_node *np;
	int args_count;
	u32 args[MAX_PHANDLE_ARGS];
};
static_assert(sizeof(struct of_phandle_args) == 4 + 4 + 16 * 4);

/* State of a walk over one phandle list such as "clocks". */
struct of_phandle_iterator {
	const char *cells_name; /* provider's argument-count property, or null */
	int cell_count;         /* fixed or fallback argument count; < 0: none */
	const struct device_node *parent;
	const __be32 *list_end;
	const __be32 *phandle_end;
	const __be32 *cur;
	u32 cur_count;
	phandle phandle;
	struct device_node *node;
};

/* One row of a driver's match table; a table ends with a row whose three
 * texts are empty. */
struct of_device_id {
	char name[32];
	char type[32];
	char compatible[128];
	const void *data;
};
static_assert(sizeof(struct of_device_id) == 32 + 32 + 128 + sizeof(void *));

extern "C" {

extern struct device_node *of_root;
extern struct device_node *of_chosen;
extern struct device_node *of_aliases;
extern struct device_node *of_stdout;
/* Guards node links and property lists; taken with interrupts disabled. */
extern raw_spinlock_t devtree_lock;

/* Navigation. */
struct device_node *of_get_parent(const struct device_node *node);
struct device_node *of_get_next_parent(struct device_node *node);
struct device_node *of_get_next_child(const struct device_node *node, struct device_node *prev);
struct device_node *of_get_next_available_child(const struct device_node *node,
						struct device_node *prev);
struct device_node *of_get_child_by_name(const struct device_node *node, const char *name);
struct device_node *of_get_compatible_child(const struct device_node *parent,
					    const char *compatible);
struct device_node *of_find_all_nodes(struct device_node *prev);
struct device_node *__of_find_all_nodes(struct device_node *prev);

/* Node names and types. */
bool of_node_name_eq(const struct device_node *np, const char *name);
bool of_node_name_prefix(const struct device_node *np, const char *prefix);
bool __of_node_is_type(const struct device_node *np, const char *type);

/* Property records. */
struct property *of_find_property(const struct device_node *np, const char *name, int *lenp);
struct property *__of_find_property(const struct device_node *np, const char *name, int *lenp);
const void *of_get_property(const struct device_node *node, const char *name, int *lenp);
const void *__of_get_property(const struct device_node *np, const char *name, int *lenp);

int of_n_addr_cells(struct device_node *np);
int of_n_size_cells(struct device_node *np);
int of_bus_n_addr_cells(struct device_node *np);
int of_bus_n_size_cells(struct device_node *np);
bool of_device_is_big_endian(const struct device_node *device);
bool __of_device_is_available(const struct device_node *device);
bool of_device_is_available(const struct device_node *device);

/* Matching. */
int __of_device_is_compatible(const struct device_node *device, const char *compat,
			      const char *type, const char *name);
int of_device_is_compatible(const struct device_node *device, const char *compat);
int of_device_compatible_match(const struct device_node *device, const char *const *compat);
int of_machine_is_compatible(const char *compat);
const struct of_device_id *of_match_node(const struct of_device_id *matches,
					 const struct device_node *node);
int of_alias_from_compatible(const struct device_node *node, char *alias, int len);

/* Searches: each starts after `from` in pre-order, or at the root. */
struct device_node *of_find_node_by_name(struct device_node *from, const char *name);
struct device_node *of_find_node_by_type(struct device_node *from, const char *type);
struct device_node *of_find_compatible_node(struct device_node *from, const char *type,
					    const char *compatible);
struct device_node *of_find_node_with_property(struct device_node *from, const char *prop_name);
struct device_node *of_find_matching_node_and_match(struct device_node *from,
						    const struct of_device_id *matches,
						    const struct of_device_id **match);

/* Paths (absolute or starting with an alias) and phandles. */
struct device_node *of_find_node_opts_by_path(const char *path, const char **opts);
struct device_node *of_find_node_by_phandle(phandle handle);
void __of_phandle_cache_inv_entry(phandle handle) REQUIRES(&devtree_lock);

/* Aliases: stable numbers per kind of device (serial0, i2c1). */
void of_alias_scan(void *(*dt_alloc)(u64 size, u64 align));
int of_alias_get_id(const struct device_node *np, const char *stem);
int of_alias_get_highest_id(const char *stem);

/* Typed property readers. */
int of_property_count_elems_of_size(const struct device_node *np, const char *propname,
				    int elem_size);
int of_property_read_u32_index(const struct device_node *np, const char *propname, u32 index,
			       u32 *out_value);
int of_property_read_u64_index(const struct device_node *np, const char *propname, u32 index,
			       u64 *out_value);
int of_property_read_variable_u8_array(const struct device_node *np, const char *propname,
				       u8 *out_values, size_t sz_min, size_t sz_max);
int of_property_read_variable_u16_array(const struct device_node *np, const char *propname,
					u16 *out_values, size_t sz_min, size_t sz_max);
int of_property_read_variable_u32_array(const struct device_node *np, const char *propname,
					u32 *out_values, size_t sz_min, size_t sz_max);
int of_property_read_variable_u64_array(const struct device_node *np, const char *propname,
					u64 *out_values, size_t sz_min, size_t sz_max);
int of_property_read_u64(const struct device_node *np, const char *propname, u64 *out_value);
int of_property_read_string(const struct device_node *np, const char *propname,
			    const char **out_string);
int of_property_match_string(const struct device_node *np, const char *propname,
			     const char *string);
int of_property_read_string_helper(const struct device_node *np, const char *propname,
				   const char **out_strs, size_t sz, int skip);
const __be32 *of_prop_next_u32(const struct property *prop, const __be32 *cur, u32 *pu);
const char *of_prop_next_string(const struct property *prop, const char *cur);

/* Phandle lists: phandles each followed by the provider's argument cells. */
int of_phandle_iterator_init(struct of_phandle_iterator *it, const struct device_node *np,
			     const char *list_name, const char *cells_name, int cell_count);
int of_phandle_iterator_next(struct of_phandle_iterator *it);
int of_phandle_iterator_args(struct of_phandle_iterator *it, u32 *args, int size);
int __of_parse_phandle_with_args(const struct device_node *np, const char *list_name,
				 const char *cells_name, int cell_count, int index,
				 struct of_phandle_args *out_args);
int of_parse_phandle_with_args_map(const struct device_node *np, const char *list_name,
				   const char *stem_name, int index,
				   struct of_phandle_args *out_args);
int of_count_phandle_with_args(const struct device_node *np, const char *list_name,
			       const char *cells_name);
int of_map_id(const struct device_node *np, u32 id, const char *map_name, const char *map_mask_name,
	      struct device_node **target, u32 *id_out);
void of_print_phandle_args(const char *msg, const struct of_phandle_args *args);

} // extern "C"

/* A number of `size` cells, most significant first; only the last two
 * cells of a longer number count. */
static inline u64 of_read_number(const __be32 *cell, int size)
{
	u64 r = 0;
	for (; size > 0; size--, cell++)
		r = (r << 32) | be32_to_cpu(*cell);
	return r;
}

static inline unsigned long of_read_ulong(const __be32 *cell, int size)
{
	return static_cast<unsigned long>(of_read_number(cell, size));
}

/* Device-tree nodes as firmware nodes. */
extern "C" const struct fwnode_operations of_fwnode_ops;
static inline bool is_of_node(const struct fwnode_handle *fwnode)
{
	return fwnode && fwnode->ops == &of_fwnode_ops;
}
static inline struct device_node *to_of_node(const struct fwnode_handle *fwnode)
{
	return is_of_node(fwnode) ? container_of(const_cast<struct fwnode_handle *>(fwnode),
						 struct device_node, fwnode)
				  : nullptr;
}
static inline struct fwnode_handle *of_fwnode_handle(struct device_node *node)
{
	return node ? &node->fwnode : nullptr;
}

/* References cost nothing: the tree is never freed. */
extern "C" int of_core_init(void);
extern "C" bool of_node_is_attached(const struct device_node *node);

static inline struct device_node *of_node_get(struct device_node *node) { return node; }
static inline void of_node_put(struct device_node *) {}

static inline const char *of_node_full_name(const struct device_node *np)
{
	return np ? np->full_name : "<no-node>";
}

static inline bool of_node_check_flag(const struct device_node *n, unsigned long flag)
{
	return test_bit(flag, &n->_flags);
}

static inline bool of_node_is_root(const struct device_node *node)
{
	return node && !node->parent;
}

static inline bool of_have_populated_dt(void) { return of_root != nullptr; }

static inline struct device_node *of_find_node_by_path(const char *path)
{
	return of_find_node_opts_by_path(path, nullptr);
}

static inline struct device_node *of_find_matching_node(struct device_node *from,
							const struct of_device_id *matches)
{
	return of_find_matching_node_and_match(from, matches, nullptr);
}

static inline bool of_property_read_bool(const struct device_node *np, const char *propname)
{
	return of_find_property(np, propname, nullptr) != nullptr;
}
static inline bool of_property_present(const struct device_node *np, const char *propname)
{
	return of_property_read_bool(np, propname);
}

/* Fixed-size array readers: 0 or a negative error. */
static inline int of_property_read_u8_array(const struct device_node *np, const char *propname,
					    u8 *out_values, size_t sz)
{
	int ret = of_property_read_variable_u8_array(np, propname, out_values, sz, 0);
	return ret >= 0 ? 0 : ret;
}
static inline int of_property_read_u16_array(const struct device_node *np, const char *propname,
					     u16 *out_values, size_t sz)
{
	int ret = of_property_read_variable_u16_array(np, propname, out_values, sz, 0);
	return ret >= 0 ? 0 : ret;
}
static inline int of_property_read_u32_array(const struct device_node *np, const char *propname,
					     u32 *out_values, size_t sz)
{
	int ret = of_property_read_variable_u32_array(np, propname, out_values, sz, 0);
	return ret >= 0 ? 0 : ret;
}
static inline int of_property_read_u64_array(const struct device_node *np, const char *propname,
					     u64 *out_values, size_t sz)
{
	int ret = of_property_read_variable_u64_array(np, propname, out_values, sz, 0);
	return ret >= 0 ? 0 : ret;
}

static inline int of_property_read_u8(const struct device_node *np, const char *propname,
				      u8 *out_value)
{
	return of_property_read_u8_array(np, propname, out_value, 1);
}
static inline int of_property_read_u16(const struct device_node *np, const char *propname,
				       u16 *out_value)
{
	return of_property_read_u16_array(np, propname, out_value, 1);
}
static inline int of_property_read_u32(const struct device_node *np, const char *propname,
				       u32 *out_value)
{
	return of_property_read_u32_array(np, propname, out_value, 1);
}
static inline int of_property_read_s32(const struct device_node *np, const char *propname,
				       s32 *out_value)
{
	return of_property_read_u32(np, propname, reinterpret_cast<u32 *>(out_value));
}

static inline int of_property_count_u8_elems(const struct device_node *np, const char *propname)
{
	return of_property_count_elems_of_size(np, propname, sizeof(u8));
}
static inline int of_property_count_u16_elems(const struct device_node *np, const char *propname)
{
	return of_property_count_elems_of_size(np, propname, sizeof(u16));
}
static inline int of_property_count_u32_elems(const struct device_node *np, const char *propname)
{
	return of_property_count_elems_of_size(np, propname, sizeof(u32));
}
static inline int of_property_count_u64_elems(const struct device_node *np, const char *propname)
{
	return of_property_count_elems_of_size(np, propname, sizeof(u64));
}

static inline int of_property_read_string_array(const struct device_node *np,
						const char *propname, const char **out_strs,
						size_t sz)
{
	return of_property_read_string_helper(np, propname, out_strs, sz, 0);
}
static inline int of_property_count_strings(const struct device_node *np, const char *propname)
{
	return of_property_read_string_helper(np, propname, nullptr, 0, 0);
}
static inline int of_property_read_string_index(const struct device_node *np,
						const char *propname, int index,
						const char **output)
{
	int rc = of_property_read_string_helper(np, propname, output, 1, index);
	return rc < 0 ? rc : 0;
}

static inline struct device_node *of_parse_phandle(const struct device_node *np,
						   const char *phandle_name, int index)
{
	struct of_phandle_args args;
	if (__of_parse_phandle_with_args(np, phandle_name, nullptr, 0, index, &args))
		return nullptr;
	return args.np;
}
static inline int of_parse_phandle_with_args(const struct device_node *np, const char *list_name,
					     const char *cells_name, int index,
					     struct of_phandle_args *out_args)
{
	int cell_count = cells_name ? -1 : 0;
	return __of_parse_phandle_with_args(np, list_name, cells_name, cell_count, index, out_args);
}
static inline int of_parse_phandle_with_fixed_args(const struct device_node *np,
						   const char *list_name, int cell_count,
						   int index, struct of_phandle_args *out_args)
{
	return __of_parse_phandle_with_args(np, list_name, nullptr, cell_count, index, out_args);
}
/* A provider without its cells property takes no arguments. */
static inline int of_parse_phandle_with_optional_args(const struct device_node *np,
						      const char *list_name,
						      const char *cells_name, int index,
						      struct of_phandle_args *out_args)
{
	return __of_parse_phandle_with_args(np, list_name, cells_name, 0, index, out_args);
}

#define for_each_property_of_node(dn, pp) for (pp = (dn)->properties; pp; pp = pp->next)

#define for_each_of_allnodes_from(from, dn) \
	for (dn = __of_find_all_nodes(from); dn; dn = __of_find_all_nodes(dn))
#define for_each_of_allnodes(dn) for_each_of_allnodes_from(nullptr, dn)

#define for_each_child_of_node(parent, child) \
	for (child = of_get_next_child(parent, nullptr); child; child = of_get_next_child(parent, child))
#define for_each_available_child_of_node(parent, child)                   \
	for (child = of_get_next_available_child(parent, nullptr); child; \
	     child = of_get_next_available_child(parent, child))

#define for_each_node_by_name(dn, name) \
	for (dn = of_find_node_by_name(nullptr, name); dn; dn = of_find_node_by_name(dn, name))
#define for_each_node_by_type(dn, type) \
	for (dn = of_find_node_by_type(nullptr, type); dn; dn = of_find_node_by_type(dn, type))
#define for_each_compatible_node(dn, type, compatible)                 \
	for (dn = of_find_compatible_node(nullptr, type, compatible); dn; \
	     dn = of_find_compatible_node(dn, type, compatible))

#define of_for_each_phandle(it, err, np, ln, cn, cc)                             \
	for (of_phandle_iterator_init((it), (np), (ln), (cn), (cc)),             \
	     err = of_phandle_iterator_next(it);                                 \
	     err == 0; err = of_phandle_iterator_next(it))

#define of_property_for_each_u32(np, propname, prop, p, u)        \
	for (prop = of_find_property(np, propname, nullptr),      \
	     p = of_prop_next_u32(prop, nullptr, &u);             \
	     p; p = of_prop_next_u32(prop, p, &u))

#define of_property_for_each_string(np, propname, prop, s)        \
	for (prop = of_find_property(np, propname, nullptr),      \
	     s = of_prop_next_string(prop, nullptr);              \
	     s; s = of_prop_next_string(prop, s))
