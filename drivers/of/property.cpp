/*
 * Typed property readers and phandle references.
 *
 * Values are big-endian cells and NUL-separated texts. A missing property
 * is -EINVAL, one without value -ENODATA, a length outside what the caller
 * asked -EOVERFLOW and a malformed text list -EILSEQ. No reader looks at a
 * byte beyond the property's length.
 */
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/of.h>
#include <vorix/printk.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

#include "of_private.h"

namespace {

/* The value of a property whose length lies in [min, max] bytes (no upper
 * bound for max 0). The bounds are 64-bit so that element counts times
 * element sizes cannot wrap. */
const void *of_find_property_value_of_size(const struct device_node *np, const char *propname,
					   u64 min, u64 max, size_t *len)
{
	struct property *prop = of_find_property(np, propname, nullptr);
	if (!prop)
		return ERR_PTR(-EINVAL);
	if (!prop->value)
		return ERR_PTR(-ENODATA);
	const u64 length = static_cast<u64>(prop->length);
	if (prop->length < 0 || length < min)
		return ERR_PTR(-EOVERFLOW);
	if (max && length > max)
		return ERR_PTR(-EOVERFLOW);
	if (len)
		*len = prop->length;
	return prop->value;
}

/* Walks a text list: the index of s, -ENODATA when it is not there, or
 * -EILSEQ when an entry runs past the end. */
template <typename Visit>
int walk_strings(const struct property *prop, Visit visit)
{
	const char *p = static_cast<const char *>(prop->value);
	const char *end = p + prop->length;
	int i = 0;
	for (; p < end; i++) {
		size_t l = strnlen(p, end - p) + 1;
		if (p + l > end)
			return -EILSEQ;
		if (visit(i, p))
			return i;
		p += l;
	}
	return -ENODATA;
}

} // namespace

extern "C" {

/* ---- numbers ---------------------------------------------------------- */

int of_property_count_elems_of_size(const struct device_node *np, const char *propname,
				    int elem_size)
{
	struct property *prop = of_find_property(np, propname, nullptr);
	if (!prop)
		return -EINVAL;
	if (!prop->value)
		return -ENODATA;
	if (elem_size <= 0)
		return -EINVAL;
	if (prop->length % elem_size != 0) {
		pr_err("OF: size of %s in node %pOF is not a multiple of %d\n", propname, np,
		       elem_size);
		return -EINVAL;
	}
	return prop->length / elem_size;
}

int of_property_read_u32_index(const struct device_node *np, const char *propname, u32 index,
			       u32 *out_value)
{
	const void *val = of_find_property_value_of_size(
		np, propname, (static_cast<u64>(index) + 1) * sizeof(*out_value), 0, nullptr);
	if (IS_ERR(val))
		return PTR_ERR(val);
	*out_value = be32_to_cpu(static_cast<const __be32 *>(val)[index]);
	return 0;
}

int of_property_read_u64_index(const struct device_node *np, const char *propname, u32 index,
			       u64 *out_value)
{
	const void *val = of_find_property_value_of_size(
		np, propname, (static_cast<u64>(index) + 1) * sizeof(*out_value), 0, nullptr);
	if (IS_ERR(val))
		return PTR_ERR(val);
	*out_value = of_read_number(static_cast<const __be32 *>(val) + index * 2, 2);
	return 0;
}

int of_property_read_variable_u8_array(const struct device_node *np, const char *propname,
				       u8 *out_values, size_t sz_min, size_t sz_max)
{
	size_t sz;
	const void *val = of_find_property_value_of_size(np, propname, sz_min, sz_max, &sz);
	if (IS_ERR(val))
		return PTR_ERR(val);
	sz = sz_max ? sz : sz_min;
	memcpy(out_values, val, sz);
	return static_cast<int>(sz);
}

/* The 16- and 32-bit array readers: big-endian cells converted one by one. */
extern "C++" {
static inline u16 be_cell_to_cpu(__be16 v) { return be16_to_cpu(v); }
static inline u32 be_cell_to_cpu(__be32 v) { return be32_to_cpu(v); }

template <typename T>
static int read_variable_be_array(const struct device_node *np, const char *propname,
				  T *out_values, size_t sz_min, size_t sz_max)
{
	size_t sz;
	const void *val = of_find_property_value_of_size(np, propname, sz_min * 1ull * sizeof(T),
							 sz_max * 1ull * sizeof(T), &sz);
	if (IS_ERR(val))
		return PTR_ERR(val);
	sz = sz_max ? sz / sizeof(T) : sz_min;
	const T *p = static_cast<const T *>(val);
	for (size_t i = 0; i < sz; i++)
		out_values[i] = be_cell_to_cpu(p[i]);
	return static_cast<int>(sz);
}
}

int of_property_read_variable_u16_array(const struct device_node *np, const char *propname,
					u16 *out_values, size_t sz_min, size_t sz_max)
{
	return read_variable_be_array(np, propname, out_values, sz_min, sz_max);
}

int of_property_read_variable_u32_array(const struct device_node *np, const char *propname,
					u32 *out_values, size_t sz_min, size_t sz_max)
{
	return read_variable_be_array(np, propname, out_values, sz_min, sz_max);
}

int of_property_read_variable_u64_array(const struct device_node *np, const char *propname,
					u64 *out_values, size_t sz_min, size_t sz_max)
{
	size_t sz;
	const void *val = of_find_property_value_of_size(np, propname, sz_min * 8ull,
							 sz_max * 8ull, &sz);
	if (IS_ERR(val))
		return PTR_ERR(val);
	sz = sz_max ? sz / sizeof(*out_values) : sz_min;
	const __be32 *p = static_cast<const __be32 *>(val);
	for (size_t i = 0; i < sz; i++)
		out_values[i] = of_read_number(p + 2 * i, 2);
	return static_cast<int>(sz);
}

int of_property_read_u64(const struct device_node *np, const char *propname, u64 *out_value)
{
	const void *val = of_find_property_value_of_size(np, propname, sizeof(*out_value), 0, nullptr);
	if (IS_ERR(val))
		return PTR_ERR(val);
	*out_value = of_read_number(static_cast<const __be32 *>(val), 2);
	return 0;
}

const __be32 *of_prop_next_u32(const struct property *prop, const __be32 *cur, u32 *pu)
{
	if (!prop || !prop->value)
		return nullptr;
	const __be32 *first = static_cast<const __be32 *>(prop->value);
	const __be32 *next = cur ? cur + 1 : first;
	/* Only whole cells inside the value. */
	if (prop->length < 0 ||
	    static_cast<size_t>(next + 1 - first) * sizeof(__be32) > static_cast<size_t>(prop->length))
		return nullptr;
	*pu = be32_to_cpu(*next);
	return next;
}

/* ---- texts ------------------------------------------------------------ */

int of_property_read_string(const struct device_node *np, const char *propname,
			    const char **out_string)
{
	struct property *prop = of_find_property(np, propname, nullptr);
	if (!prop)
		return -EINVAL;
	if (!prop->value || prop->length <= 0)
		return -ENODATA;
	if (strnlen(static_cast<const char *>(prop->value), prop->length) >=
	    static_cast<size_t>(prop->length))
		return -EILSEQ;
	*out_string = static_cast<const char *>(prop->value);
	return 0;
}

int of_property_match_string(const struct device_node *np, const char *propname,
			     const char *string)
{
	struct property *prop = of_find_property(np, propname, nullptr);
	if (!prop)
		return -EINVAL;
	if (!prop->value)
		return -ENODATA;
	return walk_strings(prop, [string](int, const char *p) { return strcmp(string, p) == 0; });
}

int of_property_read_string_helper(const struct device_node *np, const char *propname,
				   const char **out_strs, size_t sz, int skip)
{
	struct property *prop = of_find_property(np, propname, nullptr);
	if (!prop)
		return -EINVAL;
	if (!prop->value)
		return -ENODATA;

	const char *p = static_cast<const char *>(prop->value);
	const char *end = p + prop->length;
	long long i = 0;
	for (; p < end && (!out_strs || i < skip + static_cast<long long>(sz)); i++) {
		size_t l = strnlen(p, end - p) + 1;
		if (p + l > end)
			return -EILSEQ;
		if (out_strs && i >= skip)
			*out_strs++ = p;
		p += l;
	}
	i -= skip;
	return i <= 0 ? -ENODATA : static_cast<int>(i);
}

const char *of_prop_next_string(const struct property *prop, const char *cur)
{
	if (!prop || !prop->value || prop->length <= 0)
		return nullptr;
	const char *first = static_cast<const char *>(prop->value);
	const char *end = first + prop->length;
	const char *next = cur ? cur + strnlen(cur, end - cur) + 1 : first;
	/* Only texts that end inside the value. */
	if (next >= end || !memchr(next, 0, end - next))
		return nullptr;
	return next;
}

/* ---- phandle lists ---------------------------------------------------- */

int of_phandle_iterator_init(struct of_phandle_iterator *it, const struct device_node *np,
			     const char *list_name, const char *cells_name, int cell_count)
{
	memset(it, 0, sizeof(*it));

	/* Either the provider says how many arguments follow, or the caller. */
	if (cell_count < 0 && !cells_name)
		return -EINVAL;

	int size;
	const __be32 *list = static_cast<const __be32 *>(of_get_property(np, list_name, &size));
	if (!list)
		return -ENOENT;

	it->cells_name = cells_name;
	it->cell_count = cell_count;
	it->parent = np;
	it->list_end = list + size / sizeof(*list);
	it->phandle_end = list;
	it->cur = list;
	return 0;
}

int of_phandle_iterator_next(struct of_phandle_iterator *it)
{
	u32 count = 0;

	it->node = nullptr;
	if (!it->cur || it->phandle_end >= it->list_end)
		return -ENOENT;

	it->cur = it->phandle_end;
	it->phandle = be32_to_cpu(*it->cur++);

	if (it->phandle) {
		it->node = of_find_node_by_phandle(it->phandle);

		if (it->cells_name) {
			if (!it->node) {
				pr_err("OF: %pOF: could not find phandle %d\n", it->parent, it->phandle);
				goto err;
			}
			if (of_property_read_u32(it->node, it->cells_name, &count)) {
				if (it->cell_count >= 0) {
					count = it->cell_count;
				} else {
					pr_err("OF: %pOF: could not get %s for %pOF\n", it->parent,
					       it->cells_name, it->node);
					goto err;
				}
			}
		} else {
			count = it->cell_count;
		}

		/* Compared as a count: a huge one must not wrap the pointer. */
		const ptrdiff_t left = it->list_end - it->cur;
		if (count > static_cast<u32>(left)) {
			if (it->cells_name)
				pr_err("OF: %pOF: %s = %d found %td\n", it->parent, it->cells_name,
				       count, left);
			else
				pr_err("OF: %pOF: phandle %s needs %d, found %td\n", it->parent,
				       of_node_full_name(it->node), count, left);
			goto err;
		}
	}

	it->phandle_end = it->cur + count;
	it->cur_count = count;
	return 0;

err:
	it->node = nullptr;
	return -EINVAL;
}

int of_phandle_iterator_args(struct of_phandle_iterator *it, u32 *args, int size)
{
	int count = static_cast<int>(it->cur_count);
	if (WARN_ON(size < count))
		count = size;
	for (int i = 0; i < count; i++)
		args[i] = be32_to_cpu(*it->cur++);
	return count;
}

int __of_parse_phandle_with_args(const struct device_node *np, const char *list_name,
				 const char *cells_name, int cell_count, int index,
				 struct of_phandle_args *out_args)
{
	struct of_phandle_iterator it;
	int rc, cur_index = 0;

	if (index < 0)
		return -EINVAL;

	of_for_each_phandle(&it, rc, np, list_name, cells_name, cell_count) {
		if (cur_index == index) {
			/* An empty entry (phandle 0) holds the place of a
			 * reference that is not there. */
			if (!it.phandle)
				return -ENOENT;
			if (out_args) {
				int c = of_phandle_iterator_args(&it, out_args->args, MAX_PHANDLE_ARGS);
				out_args->np = it.node;
				out_args->args_count = c;
			}
			return 0;
		}
		cur_index++;
	}
	return rc;
}

int of_count_phandle_with_args(const struct device_node *np, const char *list_name,
			       const char *cells_name)
{
	if (!cells_name) {
		int size;
		const __be32 *list = static_cast<const __be32 *>(of_get_property(np, list_name, &size));
		if (!list)
			return -ENOENT;
		return size / static_cast<int>(sizeof(*list));
	}

	struct of_phandle_iterator it;
	int rc = of_phandle_iterator_init(&it, np, list_name, cells_name, -1);
	if (rc)
		return rc;
	int cur_index = 0;
	while ((rc = of_phandle_iterator_next(&it)) == 0)
		cur_index++;
	if (rc != -ENOENT)
		return rc;
	return cur_index;
}

/*
 * Follows a reference through nexus nodes: while the node a specifier
 * points at has a "<stem>-map", the specifier (under "<stem>-map-mask") is
 * looked up there and replaced by the parent specifier of the matching
 * entry, with the "<stem>-map-pass-thru" bits kept from the child.
 */
int of_parse_phandle_with_args_map(const struct device_node *np, const char *list_name,
				   const char *stem_name, int index,
				   struct of_phandle_args *out_args)
{
	static const __be32 dummy_mask[MAX_PHANDLE_ARGS] = {
		0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff,
		0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff,
		0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff};
	static const __be32 dummy_pass[MAX_PHANDLE_ARGS] = {};
	__be32 initial_match_array[MAX_PHANDLE_ARGS];
	const __be32 *match_array = initial_match_array;
	struct device_node *cur, *new_node = nullptr;
	const __be32 *map, *mask, *pass;
	char *cells_name = nullptr, *map_name = nullptr, *mask_name = nullptr, *pass_name = nullptr;
	u32 list_size, new_size = 0;
	int i, ret, map_len, mask_len, pass_len, match;

	if (index < 0)
		return -EINVAL;

	ret = -ENOMEM;
	cells_name = kasprintf(GFP_KERNEL, "#%s-cells", stem_name);
	if (!cells_name)
		goto free;
	map_name = kasprintf(GFP_KERNEL, "%s-map", stem_name);
	if (!map_name)
		goto free;
	mask_name = kasprintf(GFP_KERNEL, "%s-map-mask", stem_name);
	if (!mask_name)
		goto free;
	pass_name = kasprintf(GFP_KERNEL, "%s-map-pass-thru", stem_name);
	if (!pass_name)
		goto free;

	ret = __of_parse_phandle_with_args(np, list_name, cells_name, -1, index, out_args);
	if (ret)
		goto free;

	cur = out_args->np;
	ret = of_property_read_u32(cur, cells_name, &list_size);
	if (ret < 0)
		goto free;
	/* The entry's arguments were cut to MAX_PHANDLE_ARGS. */
	if (list_size > static_cast<u32>(out_args->args_count)) {
		ret = -EINVAL;
		goto free;
	}
	for (i = 0; i < static_cast<int>(list_size); i++)
		initial_match_array[i] = cpu_to_be32(out_args->args[i]);

	ret = -EINVAL;
	while (cur) {
		map = static_cast<const __be32 *>(of_get_property(cur, map_name, &map_len));
		if (!map) {
			ret = 0;
			goto free;
		}
		map_len /= sizeof(u32);

		/* A mask or pass-through shorter than the specifier would be
		 * read past its end: such a table counts as absent. */
		mask = static_cast<const __be32 *>(of_get_property(cur, mask_name, &mask_len));
		if (!mask || mask_len < static_cast<int>(list_size * sizeof(u32)))
			mask = dummy_mask;

		match = 0;
		while (map_len > static_cast<int>(list_size + 1) && !match) {
			match = 1;
			for (i = 0; i < static_cast<int>(list_size); i++, map_len--)
				match &= !((match_array[i] ^ *map++) & mask[i]);

			of_node_put(new_node);
			new_node = of_find_node_by_phandle(be32_to_cpu(*map));
			map++;
			map_len--;

			if (!new_node)
				goto put;
			if (!__of_device_is_available(new_node))
				match = 0;

			ret = of_property_read_u32(new_node, cells_name, &new_size);
			if (ret)
				goto put;

			if (WARN_ON(new_size > MAX_PHANDLE_ARGS)) {
				ret = -EINVAL;
				goto put;
			}
			if (map_len < static_cast<int>(new_size)) {
				ret = -EINVAL;
				goto put;
			}

			map += new_size;
			map_len -= new_size;
		}
		if (!match) {
			ret = -EINVAL;
			goto put;
		}

		pass = static_cast<const __be32 *>(of_get_property(cur, pass_name, &pass_len));
		if (!pass || pass_len < static_cast<int>(min(list_size, new_size) * sizeof(u32)))
			pass = dummy_pass;

		/* The matched entry's parent specifier, with the pass-through
		 * bits taken from the child specifier. */
		for (i = 0; i < static_cast<int>(new_size); i++) {
			__be32 val = *(map - new_size + i);
			if (i < static_cast<int>(list_size)) {
				val &= ~pass[i];
				val |= cpu_to_be32(out_args->args[i]) & pass[i];
			}
			initial_match_array[i] = val;
			out_args->args[i] = be32_to_cpu(val);
		}
		out_args->args_count = list_size = new_size;
		match_array = initial_match_array;
		out_args->np = new_node;
		cur = new_node;
		new_node = nullptr;
	}
put:
	of_node_put(new_node);
free:
	kfree(mask_name);
	kfree(map_name);
	kfree(cells_name);
	kfree(pass_name);
	return ret;
}

/*
 * Translates a bus identifier through a "msi-map"-style table of
 * (id-base, phandle, out-base, length) entries, after the optional mask.
 */
int of_map_id(const struct device_node *np, u32 id, const char *map_name, const char *map_mask_name,
	      struct device_node **target, u32 *id_out)
{
	u32 map_mask, masked_id;
	int map_len;
	const __be32 *map = nullptr;

	if (!np || !map_name || (!target && !id_out))
		return -EINVAL;

	map = static_cast<const __be32 *>(of_get_property(np, map_name, &map_len));
	if (!map) {
		if (target)
			return -ENODEV;
		*id_out = id;
		return 0;
	}

	if (!map_len || map_len % (4 * sizeof(*map))) {
		pr_err("OF: %pOF: Error: Bad %s length: %d\n", np, map_name, map_len);
		return -EINVAL;
	}

	map_mask = 0xffffffff;
	if (map_mask_name)
		of_property_read_u32(np, map_mask_name, &map_mask);

	masked_id = map_mask & id;
	for (; map_len > 0; map_len -= 4 * sizeof(*map), map += 4) {
		struct device_node *phandle_node;
		u32 id_base = be32_to_cpu(*map);
		u32 phandle = be32_to_cpu(*(map + 1));
		u32 out_base = be32_to_cpu(*(map + 2));
		u32 id_len = be32_to_cpu(*(map + 3));

		if (id_base & ~map_mask) {
			pr_err("OF: %pOF: Invalid %s translation - %s-mask (0x%x) ignores id-base "
			       "(0x%x)\n",
			       np, map_name, map_name, map_mask, id_base);
			return -EFAULT;
		}

		/* 64-bit, so that a range reaching 2^32 does not wrap. */
		if (masked_id < id_base || static_cast<u64>(masked_id) >= static_cast<u64>(id_base) + id_len)
			continue;

		phandle_node = of_find_node_by_phandle(phandle);
		if (!phandle_node)
			return -ENODEV;

		if (target) {
			if (*target)
				of_node_put(phandle_node);
			else
				*target = phandle_node;
			if (*target != phandle_node)
				continue;
		}

		if (id_out)
			*id_out = masked_id - id_base + out_base;
		return 0;
	}

	pr_info("OF: %pOF: no %s translation for id 0x%x on %pOF\n", np, map_name, id,
		target ? *target : nullptr);

	/* Without a translation the identifier passes unchanged. */
	if (id_out)
		*id_out = id;
	return 0;
}

void of_print_phandle_args(const char *msg, const struct of_phandle_args *args)
{
	printk(KERN_DEFAULT "%s %pOF", msg, args->np);
	for (int i = 0; i < args->args_count; i++) {
		const char delim = i ? ',' : ':';
		printk(KERN_CONT "%c%08x", delim, args->args[i]);
	}
	printk(KERN_CONT "\n");
}

} // extern "C"

namespace {

/* A node's full_name is its own name with the unit address. */
const char *of_fwnode_get_name(const struct fwnode_handle *fwnode)
{
	return to_of_node(fwnode)->full_name;
}

} // namespace

extern "C" constinit const struct fwnode_operations of_fwnode_ops = {
	.get_name = of_fwnode_get_name,
};
