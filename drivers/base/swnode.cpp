/*
 * Software nodes: devices described by property tables in code, answering
 * the property interface like device-tree nodes do. Each registered node
 * is a directory under /sys/kernel/software_nodes.
 */
#include <vorix/device.h>
#include <vorix/idr.h>
#include <vorix/init.h>
#include <vorix/kobject.h>
#include <vorix/kstrtox.h>
#include <vorix/property.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/sysfs.h>

struct swnode {
	struct kobject kobj;
	struct fwnode_handle fwnode;
	const struct software_node *node;
	int id;

	/* hierarchy */
	struct ida child_ids;
	struct list_head entry;    /* in the parent's children */
	struct list_head children; /* registration order */
	struct swnode *parent;

	unsigned int allocated : 1; /* node and table are ours to free */
	unsigned int managed : 1;   /* made for one device, gone with it */
};

static DEFINE_IDA(swnode_root_ids);
static struct kset *swnode_kset;

#define kobj_to_swnode(_kobj_) container_of(_kobj_, struct swnode, kobj)

static inline struct swnode *to_swnode(const struct fwnode_handle *fwnode)
{
	return is_software_node(fwnode) ? container_of(const_cast<struct fwnode_handle *>(fwnode), struct swnode, fwnode)
					: nullptr;
}

static struct swnode *software_node_to_swnode(const struct software_node *node)
{
	struct swnode *swnode = nullptr;
	struct kobject *k;

	if (!node || !swnode_kset)
		return nullptr;

	spin_lock(&swnode_kset->list_lock);
	list_for_each_entry(k, &swnode_kset->list, entry) {
		swnode = kobj_to_swnode(k);
		if (swnode->node == node)
			break;
		swnode = nullptr;
	}
	spin_unlock(&swnode_kset->list_lock);
	return swnode;
}

extern "C" bool is_software_node(const struct fwnode_handle *fwnode)
{
	return !IS_ERR_OR_NULL(fwnode) && fwnode->ops == &software_node_ops;
}

extern "C" const struct software_node *to_software_node(const struct fwnode_handle *fwnode)
{
	const struct swnode *swnode = to_swnode(fwnode);
	return swnode ? swnode->node : nullptr;
}

extern "C" struct fwnode_handle *software_node_fwnode(const struct software_node *node)
{
	struct swnode *swnode = software_node_to_swnode(node);
	return swnode ? &swnode->fwnode : nullptr;
}

/* ---- property tables ---- */

static const struct property_entry *property_entry_get(const struct property_entry *prop, const char *name)
{
	if (!prop)
		return nullptr;
	for (; prop->name; prop++)
		if (!strcmp(name, prop->name))
			return prop;
	return nullptr;
}

static const void *property_get_pointer(const struct property_entry *prop)
{
	if (!prop->length)
		return nullptr;
	return prop->is_inline ? &prop->value : prop->pointer;
}

static const void *property_entry_find(const struct property_entry *props, const char *propname, size_t length)
{
	const struct property_entry *prop;
	const void *pointer;

	prop = property_entry_get(props, propname);
	if (!prop)
		return ERR_PTR(-EINVAL);
	pointer = property_get_pointer(prop);
	if (!pointer)
		return ERR_PTR(-ENODATA);
	if (length > prop->length)
		return ERR_PTR(-EOVERFLOW);
	return pointer;
}

static int property_entry_count_elems_of_size(const struct property_entry *props, const char *propname,
					      size_t length)
{
	const struct property_entry *prop = property_entry_get(props, propname);

	if (!prop)
		return -EINVAL;
	return prop->length / length;
}

static int property_entry_read_int_array(const struct property_entry *props, const char *name,
					 unsigned int elem_size, void *val, size_t nval)
{
	const void *pointer;
	size_t length;

	if (!val)
		return property_entry_count_elems_of_size(props, name, elem_size);

	if (elem_size != sizeof(u8) && elem_size != sizeof(u16) && elem_size != sizeof(u32) &&
	    elem_size != sizeof(u64))
		return -ENXIO;

	length = nval * elem_size;
	pointer = property_entry_find(props, name, length);
	if (IS_ERR(pointer))
		return PTR_ERR(pointer);

	memcpy(val, pointer, length);
	return 0;
}

static int property_entry_read_string_array(const struct property_entry *props, const char *propname,
					    const char **strings, size_t nval)
{
	const void *pointer;
	size_t length;
	int array_len;

	array_len = property_entry_count_elems_of_size(props, propname, sizeof(const char *));
	if (array_len < 0)
		return array_len;

	if (!strings)
		return array_len;

	array_len = min_t(size_t, nval, array_len);
	length = array_len * sizeof(*strings);

	pointer = property_entry_find(props, propname, length);
	if (IS_ERR(pointer))
		return PTR_ERR(pointer);

	memcpy(strings, pointer, length);
	return array_len;
}

static void property_entry_free_data(const struct property_entry *p)
{
	const char *const *src_str;
	size_t i, nval;

	if (p->type == DEV_PROP_STRING) {
		src_str = static_cast<const char *const *>(property_get_pointer(p));
		nval = p->length / sizeof(*src_str);
		for (i = 0; i < nval; i++)
			kfree(src_str[i]);
	}

	if (!p->is_inline)
		kfree(p->pointer);

	kfree(p->name);
}

static bool property_copy_string_array(const char **dst_ptr, const char *const *src_ptr, size_t nval)
{
	for (size_t i = 0; i < nval; i++) {
		if (!src_ptr[i]) {
			dst_ptr[i] = nullptr;
			continue;
		}
		dst_ptr[i] = kstrdup(src_ptr[i], GFP_KERNEL);
		if (!dst_ptr[i] && src_ptr[i]) {
			while (i--)
				kfree(dst_ptr[i]);
			return false;
		}
	}
	return true;
}

static int property_entry_copy_data(struct property_entry *dst, const struct property_entry *src)
{
	const void *pointer = property_get_pointer(src);
	void *dst_ptr;
	size_t nval;

	/* Something must be there, and references are never inline. */
	if (!pointer)
		return -ENODATA;
	if (src->type == DEV_PROP_REF && src->is_inline)
		return -EINVAL;

	if (src->length <= sizeof(dst->value)) {
		dst_ptr = &dst->value;
		dst->is_inline = true;
	} else {
		dst_ptr = kmalloc(src->length, GFP_KERNEL);
		if (!dst_ptr)
			return -ENOMEM;
		dst->pointer = dst_ptr;
	}

	if (src->type == DEV_PROP_STRING) {
		nval = src->length / sizeof(const char *);
		if (!property_copy_string_array(static_cast<const char **>(dst_ptr),
						static_cast<const char *const *>(pointer), nval)) {
			if (!dst->is_inline)
				kfree(dst->pointer);
			return -ENOMEM;
		}
	} else {
		memcpy(dst_ptr, pointer, src->length);
	}

	dst->length = src->length;
	dst->type = src->type;
	dst->name = kstrdup(src->name, GFP_KERNEL);
	if (!dst->name) {
		property_entry_free_data(dst);
		return -ENOMEM;
	}
	return 0;
}

extern "C" struct property_entry *property_entries_dup(const struct property_entry *properties)
{
	struct property_entry *p;
	int i, n = 0;
	int ret;

	if (!properties)
		return nullptr;

	while (properties[n].name)
		n++;

	p = static_cast<struct property_entry *>(kcalloc(n + 1, sizeof(*p), GFP_KERNEL));
	if (!p)
		return static_cast<struct property_entry *>(ERR_PTR(-ENOMEM));

	for (i = 0; i < n; i++) {
		ret = property_entry_copy_data(&p[i], &properties[i]);
		if (ret) {
			while (--i >= 0)
				property_entry_free_data(&p[i]);
			kfree(p);
			return static_cast<struct property_entry *>(ERR_PTR(ret));
		}
	}
	return p;
}

extern "C" void property_entries_free(const struct property_entry *properties)
{
	const struct property_entry *p;

	if (!properties)
		return;
	for (p = properties; p->name; p++)
		property_entry_free_data(p);
	kfree(properties);
}

/* ---- fwnode operations ---- */

static struct fwnode_handle *software_node_get(struct fwnode_handle *fwnode)
{
	struct swnode *swnode = to_swnode(fwnode);
	kobject_get(&swnode->kobj);
	return &swnode->fwnode;
}

static void software_node_put(struct fwnode_handle *fwnode)
{
	struct swnode *swnode = to_swnode(fwnode);
	kobject_put(&swnode->kobj);
}

static bool software_node_property_present(const struct fwnode_handle *fwnode, const char *propname)
{
	struct swnode *swnode = to_swnode(fwnode);
	return !!property_entry_get(swnode->node->properties, propname);
}

static int software_node_read_int_array(const struct fwnode_handle *fwnode, const char *propname,
					unsigned int elem_size, void *val, size_t nval)
{
	struct swnode *swnode = to_swnode(fwnode);
	return property_entry_read_int_array(swnode->node->properties, propname, elem_size, val, nval);
}

static int software_node_read_string_array(const struct fwnode_handle *fwnode, const char *propname,
					   const char **val, size_t nval)
{
	struct swnode *swnode = to_swnode(fwnode);
	return property_entry_read_string_array(swnode->node->properties, propname, val, nval);
}

static const char *software_node_get_name(const struct fwnode_handle *fwnode)
{
	const struct swnode *swnode = to_swnode(fwnode);
	return kobject_name(&swnode->kobj);
}

static const char *software_node_get_name_prefix(const struct fwnode_handle *fwnode)
{
	struct fwnode_handle *parent;
	const char *prefix;

	parent = fwnode_get_parent(fwnode);
	if (!parent)
		return "";

	/* The first ancestor that is not a software node decides. */
	while (is_software_node(parent))
		parent = fwnode_get_next_parent(parent);

	prefix = fwnode_get_name_prefix(parent);
	fwnode_handle_put(parent);

	return prefix ?: "/";
}

static struct fwnode_handle *software_node_get_parent(const struct fwnode_handle *fwnode)
{
	struct swnode *swnode = to_swnode(fwnode);

	if (!swnode || !swnode->parent)
		return nullptr;
	return fwnode_handle_get(&swnode->parent->fwnode);
}

static struct fwnode_handle *software_node_get_next_child(const struct fwnode_handle *fwnode,
							  struct fwnode_handle *child)
{
	struct swnode *p = to_swnode(fwnode);
	struct swnode *c = to_swnode(child);

	if (!p || list_empty(&p->children) || (c && list_is_last(&c->entry, &p->children))) {
		fwnode_handle_put(child);
		return nullptr;
	}

	if (c)
		c = list_next_entry(c, entry);
	else
		c = list_first_entry(&p->children, struct swnode, entry);

	fwnode_handle_put(child);
	return fwnode_handle_get(&c->fwnode);
}

static struct fwnode_handle *software_node_get_named_child_node(const struct fwnode_handle *fwnode,
								const char *childname)
{
	struct swnode *swnode = to_swnode(fwnode);
	struct swnode *child;

	if (!swnode || list_empty(&swnode->children))
		return nullptr;

	list_for_each_entry(child, &swnode->children, entry) {
		if (!strcmp(childname, kobject_name(&child->kobj))) {
			kobject_get(&child->kobj);
			return &child->fwnode;
		}
	}
	return nullptr;
}

static int software_node_get_reference_args(const struct fwnode_handle *fwnode, const char *propname,
					    const char *nargs_prop, unsigned int nargs, unsigned int index,
					    struct fwnode_reference_args *args)
{
	struct swnode *swnode = to_swnode(fwnode);
	const struct software_node_ref_args *ref_array;
	const struct software_node_ref_args *ref;
	const struct property_entry *prop;
	struct fwnode_handle *refnode;
	u32 nargs_prop_val;
	int error;

	prop = property_entry_get(swnode->node->properties, propname);
	if (!prop)
		return -ENOENT;
	if (prop->type != DEV_PROP_REF)
		return -EINVAL;
	/* References are never inline: a reference array too large for an
	 * inline value is what is expected here. */
	if (prop->is_inline)
		return -EINVAL;

	if (index * sizeof(*ref) >= prop->length)
		return -ENOENT;

	ref_array = static_cast<const struct software_node_ref_args *>(prop->pointer);
	ref = &ref_array[index];

	refnode = software_node_fwnode(ref->node);
	if (!refnode)
		return -ENOENT;

	if (nargs_prop) {
		error = property_entry_read_int_array(ref->node->properties, nargs_prop, sizeof(u32),
						      &nargs_prop_val, 1);
		if (error)
			return error;
		nargs = nargs_prop_val;
	}

	if (nargs > NR_FWNODE_REFERENCE_ARGS)
		return -EINVAL;

	if (!args)
		return 0;

	args->fwnode = software_node_get(refnode);
	args->nargs = nargs;
	for (unsigned int i = 0; i < nargs; i++)
		args->args[i] = ref->args[i];
	return 0;
}

/* The port after "port" among the parent's children, from "port". */
static struct swnode *swnode_next_port_after(const struct swnode *parent, struct swnode *port)
{
	struct fwnode_handle *child = port ? &port->fwnode : nullptr;

	if (!parent)
		return nullptr;
	/* The iteration drops the reference of the child it is given. */
	while ((child = software_node_get_next_child(&parent->fwnode, child))) {
		if (!strncmp(to_swnode(child)->node->name ?: "", "port@", 5))
			return to_swnode(child);
	}
	return nullptr;
}

static struct fwnode_handle *software_node_graph_get_next_endpoint(const struct fwnode_handle *fwnode,
								   struct fwnode_handle *endpoint)
{
	struct swnode *swnode = to_swnode(fwnode);
	struct swnode *parent;
	struct swnode *port;
	struct fwnode_handle *old = endpoint;

	if (!swnode)
		return nullptr;

	if (endpoint) {
		port = to_swnode(software_node_get_parent(endpoint));
		parent = to_swnode(software_node_get_parent(&port->fwnode));
	} else {
		parent = to_swnode(software_node_get_named_child_node(&swnode->fwnode, "ports"));
		if (!parent)
			parent = to_swnode(software_node_get(&swnode->fwnode));
		port = swnode_next_port_after(parent, nullptr);
	}

	for (; port; port = swnode_next_port_after(parent, port)) {
		endpoint = software_node_get_next_child(&port->fwnode, old);
		old = nullptr;
		if (endpoint) {
			fwnode_handle_put(&port->fwnode);
			break;
		}
	}
	if (parent)
		fwnode_handle_put(&parent->fwnode);
	return port ? endpoint : nullptr;
}

static struct fwnode_handle *software_node_graph_get_remote_endpoint(const struct fwnode_handle *fwnode)
{
	struct swnode *swnode = to_swnode(fwnode);
	const struct software_node_ref_args *ref;
	const struct property_entry *prop;

	if (!swnode)
		return nullptr;

	prop = property_entry_get(swnode->node->properties, "remote-endpoint");
	if (!prop || prop->type != DEV_PROP_REF || prop->is_inline)
		return nullptr;

	ref = static_cast<const struct software_node_ref_args *>(prop->pointer);
	struct fwnode_handle *remote = software_node_fwnode(ref[0].node);
	return remote ? software_node_get(remote) : nullptr;
}

static struct fwnode_handle *software_node_graph_get_port_parent(struct fwnode_handle *fwnode)
{
	struct swnode *swnode = to_swnode(fwnode);

	swnode = swnode ? swnode->parent : nullptr;
	if (swnode && swnode->node->name && !strcmp(swnode->node->name, "ports"))
		swnode = swnode->parent;

	return swnode ? software_node_get(&swnode->fwnode) : nullptr;
}

static int software_node_graph_parse_endpoint(const struct fwnode_handle *fwnode,
					      struct fwnode_endpoint *endpoint)
{
	struct swnode *swnode = to_swnode(fwnode);
	const char *parent_name = swnode->parent->node->name;
	int ret;

	if (!parent_name || strlen("port@") >= strlen(parent_name) || strncmp(parent_name, "port@", strlen("port@")))
		return -EINVAL;

	ret = kstrtouint(parent_name + strlen("port@"), 10, &endpoint->port);
	if (ret)
		return ret;

	endpoint->id = swnode->id;
	endpoint->local_fwnode = fwnode;
	return 0;
}

extern "C" const struct fwnode_operations software_node_ops = {
	.get = software_node_get,
	.put = software_node_put,
	.property_present = software_node_property_present,
	.property_read_int_array = software_node_read_int_array,
	.property_read_string_array = software_node_read_string_array,
	.get_name = software_node_get_name,
	.get_name_prefix = software_node_get_name_prefix,
	.get_parent = software_node_get_parent,
	.get_next_child_node = software_node_get_next_child,
	.get_named_child_node = software_node_get_named_child_node,
	.get_reference_args = software_node_get_reference_args,
	.graph_get_next_endpoint = software_node_graph_get_next_endpoint,
	.graph_get_remote_endpoint = software_node_graph_get_remote_endpoint,
	.graph_get_port_parent = software_node_graph_get_port_parent,
	.graph_parse_endpoint = software_node_graph_parse_endpoint,
};

/* ---- registration ---- */

extern "C" const struct software_node *software_node_find_by_name(const struct software_node *parent,
								  const char *name)
{
	struct swnode *swnode = nullptr;
	struct kobject *k;

	if (!name || !swnode_kset)
		return nullptr;

	spin_lock(&swnode_kset->list_lock);
	list_for_each_entry(k, &swnode_kset->list, entry) {
		swnode = kobj_to_swnode(k);
		if (parent == swnode->node->parent && swnode->node->name && !strcmp(name, swnode->node->name)) {
			kobject_get(&swnode->kobj);
			break;
		}
		swnode = nullptr;
	}
	spin_unlock(&swnode_kset->list_lock);
	return swnode ? swnode->node : nullptr;
}

static void software_node_free(const struct software_node *node)
{
	property_entries_free(node->properties);
	kfree(node);
}

static void software_node_release(struct kobject *kobj)
{
	struct swnode *swnode = kobj_to_swnode(kobj);

	if (swnode->parent) {
		ida_free(&swnode->parent->child_ids, swnode->id);
		list_del(&swnode->entry);
	} else {
		ida_free(&swnode_root_ids, swnode->id);
	}

	if (swnode->allocated)
		software_node_free(swnode->node);

	ida_destroy(&swnode->child_ids);
	kfree(swnode);
}

static const struct kobj_type software_node_type = {
	.release = software_node_release,
	.sysfs_ops = &kobj_sysfs_ops,
};

static struct fwnode_handle *swnode_register(const struct software_node *node, struct swnode *parent,
					     unsigned int allocated)
{
	struct swnode *swnode;
	int ret;

	swnode = static_cast<struct swnode *>(kzalloc(sizeof(struct swnode), GFP_KERNEL));
	if (!swnode)
		return static_cast<struct fwnode_handle *>(ERR_PTR(-ENOMEM));

	ret = ida_alloc(parent ? &parent->child_ids : &swnode_root_ids, GFP_KERNEL);
	if (ret < 0) {
		kfree(swnode);
		return static_cast<struct fwnode_handle *>(ERR_PTR(ret));
	}

	swnode->id = ret;
	swnode->node = node;
	swnode->parent = parent;
	swnode->kobj.kset = swnode_kset;
	fwnode_init(&swnode->fwnode, &software_node_ops);

	ida_init(&swnode->child_ids);
	INIT_LIST_HEAD(&swnode->entry);
	INIT_LIST_HEAD(&swnode->children);

	if (node->name)
		ret = kobject_init_and_add(&swnode->kobj, &software_node_type, parent ? &parent->kobj : nullptr,
					   "%s", node->name);
	else
		ret = kobject_init_and_add(&swnode->kobj, &software_node_type, parent ? &parent->kobj : nullptr,
					   "node%d", swnode->id);
	if (ret) {
		kobject_put(&swnode->kobj);
		return static_cast<struct fwnode_handle *>(ERR_PTR(ret));
	}

	/* Only now: a failed registration must not free the caller's node. */
	swnode->allocated = allocated;

	if (parent)
		list_add_tail(&swnode->entry, &parent->children);

	kobject_uevent(&swnode->kobj, KOBJ_ADD);
	return &swnode->fwnode;
}

extern "C" int software_node_register(const struct software_node *node)
{
	struct swnode *parent = software_node_to_swnode(node->parent);

	if (software_node_to_swnode(node))
		return -EEXIST;
	if (node->parent && !parent)
		return -EINVAL;

	return PTR_ERR_OR_ZERO(swnode_register(node, parent, 0));
}

extern "C" void software_node_unregister(const struct software_node *node)
{
	struct swnode *swnode = software_node_to_swnode(node);

	if (swnode)
		fwnode_remove_software_node(&swnode->fwnode);
}

extern "C" int software_node_register_node_group(const struct software_node **node_group)
{
	unsigned int i;
	int ret;

	if (!node_group)
		return 0;

	for (i = 0; node_group[i]; i++) {
		ret = software_node_register(node_group[i]);
		if (ret) {
			software_node_unregister_node_group(node_group);
			return ret;
		}
	}
	return 0;
}

extern "C" void software_node_unregister_node_group(const struct software_node **node_group)
{
	unsigned int i = 0;

	if (!node_group)
		return;

	while (node_group[i])
		i++;
	while (i--)
		software_node_unregister(node_group[i]);
}

extern "C" struct fwnode_handle *fwnode_create_software_node(const struct property_entry *properties,
							     const struct fwnode_handle *parent)
{
	struct fwnode_handle *fwnode;
	struct software_node *node;
	struct swnode *p;

	if (IS_ERR(parent))
		return const_cast<struct fwnode_handle *>(parent);

	p = to_swnode(parent);
	if (parent && !p)
		return static_cast<struct fwnode_handle *>(ERR_PTR(-EINVAL));

	struct property_entry *props = property_entries_dup(properties);
	if (IS_ERR(props))
		return static_cast<struct fwnode_handle *>(static_cast<void *>(props));

	node = static_cast<struct software_node *>(kzalloc(sizeof(*node), GFP_KERNEL));
	if (!node) {
		property_entries_free(props);
		return static_cast<struct fwnode_handle *>(ERR_PTR(-ENOMEM));
	}
	node->properties = props;
	if (p)
		node->parent = p->node;

	fwnode = swnode_register(node, p, 1);
	if (IS_ERR(fwnode))
		software_node_free(node);
	return fwnode;
}

extern "C" void fwnode_remove_software_node(struct fwnode_handle *fwnode)
{
	struct swnode *swnode = to_swnode(fwnode);

	if (!swnode)
		return;
	kobject_put(&swnode->kobj);
}

/* ---- devices ---- */

extern "C" int device_add_software_node(struct device *dev, const struct software_node *node)
{
	struct swnode *swnode;
	int ret;

	/* Only one software node per device. */
	if (dev_fwnode(dev) && (is_software_node(dev_fwnode(dev)) || is_software_node(dev_fwnode(dev)->secondary)))
		return -EBUSY;

	swnode = software_node_to_swnode(node);
	if (swnode) {
		kobject_get(&swnode->kobj);
	} else {
		ret = software_node_register(node);
		if (ret)
			return ret;
		swnode = software_node_to_swnode(node);
	}

	set_secondary_fwnode(dev, &swnode->fwnode);

	/* A registered device would otherwise miss its links. */
	if (device_is_registered(dev))
		software_node_notify(dev);
	return 0;
}

extern "C" void device_remove_software_node(struct device *dev)
{
	struct swnode *swnode = to_swnode(dev_fwnode(dev));

	if (!swnode && dev_fwnode(dev))
		swnode = to_swnode(dev_fwnode(dev)->secondary);
	if (!swnode)
		return;

	if (device_is_registered(dev))
		software_node_notify_remove(dev);

	set_secondary_fwnode(dev, nullptr);
	kobject_put(&swnode->kobj);
}

extern "C" int device_create_managed_software_node(struct device *dev, const struct property_entry *properties,
						   const struct software_node *parent)
{
	struct fwnode_handle *p = software_node_fwnode(parent);
	struct fwnode_handle *fwnode;

	if (parent && !p)
		return -EINVAL;

	fwnode = fwnode_create_software_node(properties, p);
	if (IS_ERR(fwnode))
		return PTR_ERR(fwnode);

	to_swnode(fwnode)->managed = true;
	set_secondary_fwnode(dev, fwnode);

	if (device_is_registered(dev))
		software_node_notify(dev);
	return 0;
}

/* The device's software node, primary or secondary. */
static struct swnode *dev_to_swnode(struct device *dev)
{
	struct fwnode_handle *fwnode = dev_fwnode(dev);

	if (!fwnode)
		return nullptr;
	if (!is_software_node(fwnode))
		fwnode = fwnode->secondary;
	return to_swnode(fwnode);
}

extern "C" int software_node_notify(struct device *dev)
{
	struct swnode *swnode = dev_to_swnode(dev);
	int ret;

	if (!swnode)
		return 0;

	ret = sysfs_create_link(&dev->kobj, &swnode->kobj, "software_node");
	if (ret)
		return ret;

	ret = sysfs_create_link(&swnode->kobj, &dev->kobj, dev_name(dev));
	if (ret) {
		sysfs_remove_link(&dev->kobj, "software_node");
		return ret;
	}

	kobject_get(&swnode->kobj);
	return 0;
}

extern "C" void software_node_notify_remove(struct device *dev)
{
	struct swnode *swnode = dev_to_swnode(dev);

	if (!swnode)
		return;

	sysfs_remove_link(&swnode->kobj, dev_name(dev));
	sysfs_remove_link(&dev->kobj, "software_node");
	kobject_put(&swnode->kobj);

	if (swnode->managed) {
		set_secondary_fwnode(dev, nullptr);
		kobject_put(&swnode->kobj);
	}
}

static int __init software_node_init(void)
{
	swnode_kset = kset_create_and_add("software_nodes", nullptr, kernel_kobj);
	if (!swnode_kset)
		return -ENOMEM;
	return 0;
}
postcore_initcall(software_node_init);
