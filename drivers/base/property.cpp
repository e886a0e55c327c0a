/*
 * Unified device properties: every query goes to the node's back end and,
 * where the primary node has no answer, to its secondary node.
 */
#include <vorix/device.h>
#include <vorix/kernel.h>
#include <vorix/property.h>
#include <vorix/slab.h>
#include <vorix/string.h>

/* A node given by the caller, or none (null or an error pointer). */
static inline bool fwnode_present(const struct fwnode_handle *fwnode)
{
	return !IS_ERR_OR_NULL(fwnode);
}

static inline bool fwnode_has_op(const struct fwnode_handle *fwnode, size_t offset)
{
	if (!fwnode_present(fwnode) || !fwnode->ops)
		return false;
	return *reinterpret_cast<void *const *>(reinterpret_cast<const char *>(fwnode->ops) + offset) != nullptr;
}

#define fwnode_has_op_(fwnode, op) fwnode_has_op(fwnode, offsetof(struct fwnode_operations, op))

extern "C" struct fwnode_handle *__dev_fwnode(struct device *dev)
{
	return dev_fwnode(dev);
}

extern "C" const struct fwnode_handle *__dev_fwnode_const(const struct device *dev)
{
	return dev_fwnode(dev);
}

extern "C" bool device_property_present(const struct device *dev, const char *propname)
{
	return fwnode_property_present(dev_fwnode(dev), propname);
}

extern "C" bool fwnode_property_present(const struct fwnode_handle *fwnode, const char *propname)
{
	if (!fwnode_present(fwnode))
		return false;
	if (fwnode_has_op_(fwnode, property_present) && fwnode->ops->property_present(fwnode, propname))
		return true;
	const struct fwnode_handle *sec = fwnode->secondary;
	return fwnode_present(sec) && fwnode_has_op_(sec, property_present) &&
	       sec->ops->property_present(sec, propname);
}

static int fwnode_property_read_int_array(const struct fwnode_handle *fwnode, const char *propname,
					  unsigned int elem_size, void *val, size_t nval)
{
	int ret;

	if (!fwnode_present(fwnode))
		return -EINVAL;
	if (!fwnode_has_op_(fwnode, property_read_int_array))
		return -ENXIO;
	ret = fwnode->ops->property_read_int_array(fwnode, propname, elem_size, val, nval);
	if (ret != -EINVAL)
		return ret;

	/* Absent here: the secondary may have it. */
	const struct fwnode_handle *sec = fwnode->secondary;
	if (!fwnode_present(sec))
		return -EINVAL;
	if (!fwnode_has_op_(sec, property_read_int_array))
		return -ENXIO;
	return sec->ops->property_read_int_array(sec, propname, elem_size, val, nval);
}

extern "C" int fwnode_property_read_u8_array(const struct fwnode_handle *fwnode, const char *propname, u8 *val,
					     size_t nval)
{
	return fwnode_property_read_int_array(fwnode, propname, sizeof(u8), val, nval);
}

extern "C" int fwnode_property_read_u16_array(const struct fwnode_handle *fwnode, const char *propname,
					      u16 *val, size_t nval)
{
	return fwnode_property_read_int_array(fwnode, propname, sizeof(u16), val, nval);
}

extern "C" int fwnode_property_read_u32_array(const struct fwnode_handle *fwnode, const char *propname,
					      u32 *val, size_t nval)
{
	return fwnode_property_read_int_array(fwnode, propname, sizeof(u32), val, nval);
}

extern "C" int fwnode_property_read_u64_array(const struct fwnode_handle *fwnode, const char *propname,
					      u64 *val, size_t nval)
{
	return fwnode_property_read_int_array(fwnode, propname, sizeof(u64), val, nval);
}

extern "C" int device_property_read_u8_array(const struct device *dev, const char *propname, u8 *val, size_t nval)
{
	return fwnode_property_read_u8_array(dev_fwnode(dev), propname, val, nval);
}

extern "C" int device_property_read_u16_array(const struct device *dev, const char *propname, u16 *val,
					      size_t nval)
{
	return fwnode_property_read_u16_array(dev_fwnode(dev), propname, val, nval);
}

extern "C" int device_property_read_u32_array(const struct device *dev, const char *propname, u32 *val,
					      size_t nval)
{
	return fwnode_property_read_u32_array(dev_fwnode(dev), propname, val, nval);
}

extern "C" int device_property_read_u64_array(const struct device *dev, const char *propname, u64 *val,
					      size_t nval)
{
	return fwnode_property_read_u64_array(dev_fwnode(dev), propname, val, nval);
}

extern "C" int fwnode_property_read_string_array(const struct fwnode_handle *fwnode, const char *propname,
						 const char **val, size_t nval)
{
	int ret;

	if (!fwnode_present(fwnode))
		return -EINVAL;
	if (!fwnode_has_op_(fwnode, property_read_string_array))
		return -ENXIO;
	ret = fwnode->ops->property_read_string_array(fwnode, propname, val, nval);
	if (ret != -EINVAL)
		return ret;

	const struct fwnode_handle *sec = fwnode->secondary;
	if (!fwnode_present(sec))
		return -EINVAL;
	if (!fwnode_has_op_(sec, property_read_string_array))
		return -ENXIO;
	return sec->ops->property_read_string_array(sec, propname, val, nval);
}

extern "C" int device_property_read_string_array(const struct device *dev, const char *propname, const char **val,
						 size_t nval)
{
	return fwnode_property_read_string_array(dev_fwnode(dev), propname, val, nval);
}

extern "C" int fwnode_property_read_string(const struct fwnode_handle *fwnode, const char *propname,
					   const char **val)
{
	int ret = fwnode_property_read_string_array(fwnode, propname, val, 1);
	return ret < 0 ? ret : 0;
}

extern "C" int device_property_read_string(const struct device *dev, const char *propname, const char **val)
{
	return fwnode_property_read_string(dev_fwnode(dev), propname, val);
}

extern "C" int fwnode_property_match_string(const struct fwnode_handle *fwnode, const char *propname,
					    const char *string)
{
	const char **values;
	int nval;
	int ret;

	nval = fwnode_property_read_string_array(fwnode, propname, nullptr, 0);
	if (nval < 0)
		return nval;
	if (nval == 0)
		return -ENODATA;

	values = static_cast<const char **>(kcalloc(nval, sizeof(*values), GFP_KERNEL));
	if (!values)
		return -ENOMEM;

	ret = fwnode_property_read_string_array(fwnode, propname, values, nval);
	if (ret < 0)
		goto out_free;

	ret = match_string(values, nval, string);
	if (ret < 0)
		ret = -ENODATA;
out_free:
	kfree(values);
	return ret;
}

extern "C" int device_property_match_string(const struct device *dev, const char *propname, const char *string)
{
	return fwnode_property_match_string(dev_fwnode(dev), propname, string);
}

extern "C" int fwnode_property_match_property_string(const struct fwnode_handle *fwnode, const char *propname,
						     const char *const *array, size_t n)
{
	const char *string;
	int ret;

	ret = fwnode_property_read_string(fwnode, propname, &string);
	if (ret)
		return ret;
	ret = match_string(array, n, string);
	if (ret < 0)
		ret = -ENOENT;
	return ret;
}

extern "C" int fwnode_property_get_reference_args(const struct fwnode_handle *fwnode, const char *prop,
						  const char *nargs_prop, unsigned int nargs, unsigned int index,
						  struct fwnode_reference_args *args)
{
	int ret;

	if (!fwnode_present(fwnode))
		return -ENOENT;
	if (!fwnode_has_op_(fwnode, get_reference_args))
		return -ENXIO;
	ret = fwnode->ops->get_reference_args(fwnode, prop, nargs_prop, nargs, index, args);
	if (ret == 0)
		return ret;

	const struct fwnode_handle *sec = fwnode->secondary;
	if (!fwnode_present(sec))
		return ret;
	if (!fwnode_has_op_(sec, get_reference_args))
		return -ENXIO;
	return sec->ops->get_reference_args(sec, prop, nargs_prop, nargs, index, args);
}

extern "C" struct fwnode_handle *fwnode_find_reference(const struct fwnode_handle *fwnode, const char *name,
						       unsigned int index)
{
	struct fwnode_reference_args args;
	int ret = fwnode_property_get_reference_args(fwnode, name, nullptr, 0, index, &args);

	return ret ? static_cast<struct fwnode_handle *>(ERR_PTR(ret)) : args.fwnode;
}

/* ---- nodes ---- */

extern "C" const char *fwnode_get_name(const struct fwnode_handle *fwnode)
{
	return fwnode_has_op_(fwnode, get_name) ? fwnode->ops->get_name(fwnode) : nullptr;
}

extern "C" const char *fwnode_get_name_prefix(const struct fwnode_handle *fwnode)
{
	return fwnode_has_op_(fwnode, get_name_prefix) ? fwnode->ops->get_name_prefix(fwnode) : nullptr;
}

extern "C" struct fwnode_handle *fwnode_get_parent(const struct fwnode_handle *fwnode)
{
	return fwnode_has_op_(fwnode, get_parent) ? fwnode->ops->get_parent(fwnode) : nullptr;
}

extern "C" struct fwnode_handle *fwnode_handle_get(struct fwnode_handle *fwnode)
{
	if (!fwnode_present(fwnode))
		return nullptr;
	if (!fwnode_has_op_(fwnode, get))
		return fwnode;
	return fwnode->ops->get(fwnode);
}

extern "C" void fwnode_handle_put(struct fwnode_handle *fwnode)
{
	if (fwnode_has_op_(fwnode, put))
		fwnode->ops->put(fwnode);
}

extern "C" struct fwnode_handle *fwnode_get_next_parent(struct fwnode_handle *fwnode)
{
	struct fwnode_handle *parent = fwnode_get_parent(fwnode);

	fwnode_handle_put(fwnode);
	return parent;
}

extern "C" struct device *fwnode_get_next_parent_dev(const struct fwnode_handle *fwnode)
{
	struct fwnode_handle *parent;
	struct device *dev;

	for (parent = fwnode_get_parent(fwnode); parent; parent = fwnode_get_next_parent(parent)) {
		dev = get_device(parent->dev);
		if (dev) {
			fwnode_handle_put(parent);
			return dev;
		}
	}
	return nullptr;
}

extern "C" unsigned int fwnode_count_parents(const struct fwnode_handle *fwnode)
{
	struct fwnode_handle *parent;
	unsigned int count = 0;

	for (parent = fwnode_get_parent(fwnode); parent; parent = fwnode_get_next_parent(parent))
		count++;
	return count;
}

extern "C" struct fwnode_handle *fwnode_get_nth_parent(struct fwnode_handle *fwnode, unsigned int depth)
{
	struct fwnode_handle *parent;

	if (depth == 0)
		return fwnode_handle_get(fwnode);

	for (parent = fwnode_get_parent(fwnode); parent; parent = fwnode_get_next_parent(parent)) {
		if (--depth == 0)
			return parent;
	}
	return nullptr;
}

extern "C" bool fwnode_is_ancestor_of(const struct fwnode_handle *ancestor, const struct fwnode_handle *child)
{
	struct fwnode_handle *parent;

	if (!fwnode_present(ancestor))
		return false;
	if (child == ancestor)
		return true;

	for (parent = fwnode_get_parent(child); parent; parent = fwnode_get_next_parent(parent)) {
		if (parent == ancestor) {
			fwnode_handle_put(parent);
			return true;
		}
	}
	return false;
}

extern "C" struct fwnode_handle *fwnode_get_next_child_node(const struct fwnode_handle *fwnode,
							    struct fwnode_handle *child)
{
	struct fwnode_handle *parent = nullptr;
	const struct fwnode_handle *node;
	struct fwnode_handle *next = nullptr;

	/* Continue in whichever of primary and secondary the child is in. */
	if (child) {
		if (IS_ERR(child))
			return nullptr;
		parent = fwnode_get_parent(child);
		if (!parent)
			return nullptr;
		node = parent;
	} else {
		if (!fwnode_present(fwnode))
			return nullptr;
		node = fwnode;
	}

	if (fwnode_has_op_(node, get_next_child_node))
		next = node->ops->get_next_child_node(node, child);
	if (!next && fwnode_present(node->secondary))
		next = fwnode_get_next_child_node(node->secondary, nullptr);

	fwnode_handle_put(parent);
	return next;
}

extern "C" bool fwnode_device_is_available(const struct fwnode_handle *fwnode)
{
	if (!fwnode_present(fwnode))
		return false;
	if (!fwnode_has_op_(fwnode, device_is_available))
		return true;
	return fwnode->ops->device_is_available(fwnode);
}

extern "C" struct fwnode_handle *fwnode_get_next_available_child_node(const struct fwnode_handle *fwnode,
								      struct fwnode_handle *child)
{
	struct fwnode_handle *next_child = child;

	if (!fwnode_present(fwnode))
		return nullptr;

	do {
		next_child = fwnode_get_next_child_node(fwnode, next_child);
		if (!next_child)
			return nullptr;
	} while (!fwnode_device_is_available(next_child));
	return next_child;
}

extern "C" struct fwnode_handle *device_get_next_child_node(const struct device *dev, struct fwnode_handle *child)
{
	return fwnode_get_next_child_node(dev_fwnode(dev), child);
}

extern "C" struct fwnode_handle *fwnode_get_named_child_node(const struct fwnode_handle *fwnode,
							     const char *childname)
{
	return fwnode_has_op_(fwnode, get_named_child_node) ? fwnode->ops->get_named_child_node(fwnode, childname)
							    : nullptr;
}

extern "C" struct fwnode_handle *device_get_named_child_node(const struct device *dev, const char *childname)
{
	return fwnode_get_named_child_node(dev_fwnode(dev), childname);
}

extern "C" unsigned int device_get_child_node_count(const struct device *dev)
{
	struct fwnode_handle *child;
	unsigned int count = 0;

	device_for_each_child_node(dev, child)
		count++;
	return count;
}

extern "C" bool device_dma_supported(const struct device *dev)
{
	const struct fwnode_handle *fwnode = dev_fwnode(dev);
	return fwnode_has_op_(fwnode, device_dma_supported) && fwnode->ops->device_dma_supported(fwnode);
}

extern "C" enum dev_dma_attr device_get_dma_attr(const struct device *dev)
{
	const struct fwnode_handle *fwnode = dev_fwnode(dev);

	if (!fwnode_has_op_(fwnode, device_get_dma_attr))
		return DEV_DMA_NOT_SUPPORTED;
	return fwnode->ops->device_get_dma_attr(fwnode);
}

extern "C" const void *device_get_match_data(const struct device *dev)
{
	const struct fwnode_handle *fwnode = dev_fwnode(dev);

	if (!fwnode_has_op_(fwnode, device_get_match_data))
		return nullptr;
	return fwnode->ops->device_get_match_data(fwnode, dev);
}

static const char *const phy_modes[] = {
	"", "internal", "mii", "gmii", "sgmii", "tbi", "rev-mii", "rmii", "rev-rmii", "rgmii", "rgmii-id",
	"rgmii-rxid", "rgmii-txid", "rtbi", "smii", "xgmii", "xlgmii", "moca", "psgmii", "qsgmii", "trgmii",
	"100base-x", "1000base-x", "2500base-x", "5gbase-r", "rxaui", "xaui", "10gbase-r", "25gbase-r",
	"usxgmii", "10gbase-kr", "qusgmii", "1000base-kx",
};
static_assert(ARRAY_SIZE(phy_modes) == 33);

extern "C" int fwnode_get_phy_mode(const struct fwnode_handle *fwnode)
{
	const char *pm;
	int err;

	err = fwnode_property_read_string(fwnode, "phy-mode", &pm);
	if (err < 0)
		err = fwnode_property_read_string(fwnode, "phy-connection-type", &pm);
	if (err < 0)
		return err;

	for (size_t i = 0; i < ARRAY_SIZE(phy_modes); i++)
		if (!strcasecmp(pm, phy_modes[i]))
			return i;
	return -ENODEV;
}

extern "C" int device_get_phy_mode(struct device *dev)
{
	return fwnode_get_phy_mode(dev_fwnode(dev));
}

extern "C" void *fwnode_iomap(struct fwnode_handle *fwnode, int index)
{
	return fwnode_has_op_(fwnode, iomap) ? fwnode->ops->iomap(fwnode, index) : nullptr;
}

extern "C" int fwnode_irq_get(const struct fwnode_handle *fwnode, unsigned int index)
{
	int ret;

	if (!fwnode_present(fwnode))
		return -EINVAL;
	if (!fwnode_has_op_(fwnode, irq_get))
		return -ENXIO;
	ret = fwnode->ops->irq_get(fwnode, index);
	/* 0 is never a valid interrupt. */
	if (ret == 0)
		ret = -EINVAL;
	return ret;
}

extern "C" int fwnode_irq_get_byname(const struct fwnode_handle *fwnode, const char *name)
{
	int index;

	if (!name)
		return -EINVAL;
	index = fwnode_property_match_string(fwnode, "interrupt-names", name);
	if (index < 0)
		return index;
	return fwnode_irq_get(fwnode, index);
}

/* ---- graphs ---- */

extern "C" struct fwnode_handle *fwnode_graph_get_next_endpoint(const struct fwnode_handle *fwnode,
								struct fwnode_handle *prev)
{
	struct fwnode_handle *ep;
	struct fwnode_handle *port_parent = nullptr;
	const struct fwnode_handle *parent;

	/* Continue in whichever of primary and secondary the endpoint is in. */
	if (prev) {
		port_parent = fwnode_graph_get_port_parent(prev);
		parent = port_parent;
	} else {
		parent = fwnode;
	}
	if (!fwnode_present(parent))
		return nullptr;

	ep = fwnode_has_op_(parent, graph_get_next_endpoint) ? parent->ops->graph_get_next_endpoint(parent, prev)
							     : nullptr;
	if (!ep && fwnode_present(parent->secondary))
		ep = fwnode_graph_get_next_endpoint(parent->secondary, nullptr);

	fwnode_handle_put(port_parent);
	return ep;
}

extern "C" struct fwnode_handle *fwnode_graph_get_port_parent(const struct fwnode_handle *endpoint)
{
	struct fwnode_handle *port;
	struct fwnode_handle *parent = nullptr;

	port = fwnode_get_parent(endpoint);
	if (fwnode_has_op_(port, graph_get_port_parent))
		parent = port->ops->graph_get_port_parent(port);
	fwnode_handle_put(port);
	return parent;
}

extern "C" struct fwnode_handle *fwnode_graph_get_remote_endpoint(const struct fwnode_handle *fwnode)
{
	return fwnode_has_op_(fwnode, graph_get_remote_endpoint) ? fwnode->ops->graph_get_remote_endpoint(fwnode)
								 : nullptr;
}

extern "C" struct fwnode_handle *fwnode_graph_get_remote_port_parent(const struct fwnode_handle *fwnode)
{
	struct fwnode_handle *endpoint = fwnode_graph_get_remote_endpoint(fwnode);
	struct fwnode_handle *parent = fwnode_graph_get_port_parent(endpoint);

	fwnode_handle_put(endpoint);
	return parent;
}

extern "C" struct fwnode_handle *fwnode_graph_get_remote_port(const struct fwnode_handle *fwnode)
{
	return fwnode_get_next_parent(fwnode_graph_get_remote_endpoint(fwnode));
}

static bool fwnode_graph_remote_available(struct fwnode_handle *ep)
{
	struct fwnode_handle *dev_node = fwnode_graph_get_remote_port_parent(ep);

	if (!dev_node)
		return false;
	bool available = fwnode_device_is_available(dev_node);
	fwnode_handle_put(dev_node);
	return available;
}

extern "C" int fwnode_graph_parse_endpoint(const struct fwnode_handle *fwnode, struct fwnode_endpoint *endpoint)
{
	memset(endpoint, 0, sizeof(*endpoint));
	if (!fwnode_present(fwnode))
		return -EINVAL;
	if (!fwnode_has_op_(fwnode, graph_parse_endpoint))
		return -ENXIO;
	return fwnode->ops->graph_parse_endpoint(fwnode, endpoint);
}

extern "C" struct fwnode_handle *fwnode_graph_get_endpoint_by_id(const struct fwnode_handle *fwnode, u32 port,
								 u32 endpoint, unsigned long flags)
{
	struct fwnode_handle *ep;
	struct fwnode_handle *best_ep = nullptr;
	unsigned int best_ep_id = 0;
	bool endpoint_next = flags & FWNODE_GRAPH_ENDPOINT_NEXT;
	bool enabled_only = !(flags & FWNODE_GRAPH_DEVICE_DISABLED);

	fwnode_graph_for_each_endpoint(fwnode, ep) {
		struct fwnode_endpoint fwnode_ep = {};
		int ret;

		if (enabled_only && !fwnode_graph_remote_available(ep))
			continue;

		ret = fwnode_graph_parse_endpoint(ep, &fwnode_ep);
		if (ret < 0)
			continue;
		if (fwnode_ep.port != port)
			continue;

		if (fwnode_ep.id == endpoint) {
			fwnode_handle_put(best_ep);
			return ep;
		}

		if (!endpoint_next)
			continue;

		/* The lowest id above the one asked for; a later equal one
		 * wins. */
		if (fwnode_ep.id < endpoint || (best_ep && best_ep_id < fwnode_ep.id))
			continue;

		fwnode_handle_put(best_ep);
		best_ep = fwnode_handle_get(ep);
		best_ep_id = fwnode_ep.id;
	}
	return best_ep;
}

extern "C" unsigned int fwnode_graph_get_endpoint_count(const struct fwnode_handle *fwnode, unsigned long flags)
{
	struct fwnode_handle *ep;
	unsigned int count = 0;

	fwnode_graph_for_each_endpoint(fwnode, ep) {
		if (flags & FWNODE_GRAPH_DEVICE_DISABLED || fwnode_graph_remote_available(ep))
			count++;
	}
	return count;
}

static unsigned int fwnode_graph_devcon_matches(const struct fwnode_handle *fwnode, const char *con_id,
						void *data, devcon_match_fn_t match, void **matches,
						unsigned int matches_len)
{
	struct fwnode_handle *node;
	struct fwnode_handle *ep;
	unsigned int count = 0;
	void *ret;

	fwnode_graph_for_each_endpoint(fwnode, ep) {
		if (matches && count >= matches_len) {
			fwnode_handle_put(ep);
			break;
		}
		node = fwnode_graph_get_remote_port_parent(ep);
		if (!fwnode_device_is_available(node)) {
			fwnode_handle_put(node);
			continue;
		}
		ret = match(node, con_id, data);
		fwnode_handle_put(node);
		if (ret) {
			if (matches)
				matches[count] = ret;
			count++;
		}
	}
	return count;
}

static unsigned int fwnode_devcon_matches(const struct fwnode_handle *fwnode, const char *con_id, void *data,
					  devcon_match_fn_t match, void **matches, unsigned int matches_len)
{
	struct fwnode_handle *node;
	unsigned int count = 0;
	void *ret;

	for (unsigned int i = 0;; i++) {
		if (matches && count >= matches_len)
			break;
		node = fwnode_find_reference(fwnode, con_id, i);
		if (IS_ERR(node))
			break;
		ret = match(node, nullptr, data);
		fwnode_handle_put(node);
		if (ret) {
			if (matches)
				matches[count] = ret;
			count++;
		}
	}
	return count;
}

extern "C" void *fwnode_connection_find_match(const struct fwnode_handle *fwnode, const char *con_id, void *data,
					      devcon_match_fn_t match)
{
	unsigned int count;
	void *ret;

	if (!fwnode || !match)
		return nullptr;

	count = fwnode_graph_devcon_matches(fwnode, con_id, data, match, &ret, 1);
	if (count)
		return ret;
	count = fwnode_devcon_matches(fwnode, con_id, data, match, &ret, 1);
	return count ? ret : nullptr;
}

extern "C" int fwnode_connection_find_matches(const struct fwnode_handle *fwnode, const char *con_id, void *data,
					      devcon_match_fn_t match, void **matches, unsigned int matches_len)
{
	unsigned int count_graph;
	unsigned int count_ref;

	if (!fwnode || !match)
		return -EINVAL;

	count_graph = fwnode_graph_devcon_matches(fwnode, con_id, data, match, matches, matches_len);
	if (matches) {
		matches += count_graph;
		matches_len -= count_graph;
	}
	count_ref = fwnode_devcon_matches(fwnode, con_id, data, match, matches, matches_len);
	return count_graph + count_ref;
}
