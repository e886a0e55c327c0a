/*
 * Device-tree lookups: navigation, searches by name, type, compatible text,
 * path, alias and phandle, match tables with their scores, and the alias
 * table. Readers walk the tree under devtree_lock, so lookups may run with
 * interrupts disabled.
 */
#include <vorix/mutex.h>
#include <vorix/ctype.h>
#include <vorix/errno.h>
#include <vorix/kstrtox.h>
#include <vorix/of.h>
#include <vorix/printk.h>
#include <vorix/spinlock.h>
#include <vorix/string.h>

#include "of_private.h"

extern "C" {

struct device_node *of_root;
struct device_node *of_chosen;
struct device_node *of_aliases;
struct device_node *of_stdout;
const char *of_stdout_options;

DEFINE_RAW_SPINLOCK(devtree_lock);

/* Serialises changes to the tree and readers of the alias table. */
constinit DEFINE_MUTEX(of_mutex);

/* Written once by of_alias_scan at start-up; read under of_mutex. */
LIST_HEAD(aliases_lookup);

struct device_node *phandle_cache[OF_PHANDLE_CACHE_SZ] GUARDED_BY(devtree_lock);

} // extern "C"

namespace {

int of_compat_cmp(const char *s1, const char *s2) { return strcasecmp(s1, s2); }

struct device_node *__of_get_next_child(const struct device_node *node, struct device_node *prev)
{
	if (!node)
		return nullptr;
	return prev ? prev->sibling : node->child;
}

/* The child whose own name, unit address included, is the path component
 * at the start of path (ending at the next '/' or ':'). */
struct device_node *__of_find_node_by_path(struct device_node *parent, const char *path)
{
	size_t len = strcspn(path, "/:");
	if (!len)
		return nullptr;

	for (struct device_node *child = parent->child; child; child = child->sibling) {
		const char *name = kbasename(child->full_name);
		if (strncmp(path, name, len) == 0 && strlen(name) == len)
			return child;
	}
	return nullptr;
}

struct device_node *__of_find_node_by_full_path(struct device_node *node, const char *path)
{
	const char *separator = strchr(path, ':');

	while (node && *path == '/') {
		path++;
		node = __of_find_node_by_path(node, path);
		path = strchrnul(path, '/');
		if (separator && separator < path)
			break;
	}
	return node;
}

const struct of_device_id *__of_match_node(const struct of_device_id *matches,
					   const struct device_node *node)
{
	const struct of_device_id *best_match = nullptr;
	int best_score = 0;

	if (!matches)
		return nullptr;
	for (; matches->name[0] || matches->type[0] || matches->compatible[0]; matches++) {
		int score = __of_device_is_compatible(node, matches->compatible, matches->type,
						      matches->name);
		if (score > best_score) {
			best_match = matches;
			best_score = score;
		}
	}
	return best_match;
}

void of_alias_add(struct alias_prop *ap, struct device_node *np, int id, const char *stem,
		  int stem_len)
{
	ap->np = np;
	ap->id = id;
	memcpy(ap->stem, stem, stem_len);
	ap->stem[stem_len] = 0;
	list_add_tail(&ap->link, &aliases_lookup);
}

} // namespace

extern "C" {

/* ---- names and properties -------------------------------------------- */

bool of_node_name_eq(const struct device_node *np, const char *name)
{
	if (!np)
		return false;
	const char *node_name = kbasename(np->full_name);
	size_t len = strchrnul(node_name, '@') - node_name;
	return strlen(name) == len && strncmp(node_name, name, len) == 0;
}

bool of_node_name_prefix(const struct device_node *np, const char *prefix)
{
	if (!np)
		return false;
	return strncmp(kbasename(np->full_name), prefix, strlen(prefix)) == 0;
}

bool __of_node_is_type(const struct device_node *np, const char *type)
{
	if (!type)
		return false;
	int len;
	const void *match = __of_get_property(np, "device_type", &len);
	return match && of_prop_val_eq(match, len, type);
}

struct property *__of_find_property(const struct device_node *np, const char *name, int *lenp)
{
	if (!np)
		return nullptr;
	for (struct property *pp = np->properties; pp; pp = pp->next) {
		if (strcmp(pp->name, name) == 0) {
			if (lenp)
				*lenp = pp->length;
			return pp;
		}
	}
	return nullptr;
}

struct property *of_find_property(const struct device_node *np, const char *name, int *lenp)
{
	raw_spin_lock_irqsave_guard guard(&devtree_lock);
	return __of_find_property(np, name, lenp);
}

const void *__of_get_property(const struct device_node *np, const char *name, int *lenp)
{
	struct property *pp = __of_find_property(np, name, lenp);
	return pp ? pp->value : nullptr;
}

const void *of_get_property(const struct device_node *np, const char *name, int *lenp)
{
	struct property *pp = of_find_property(np, name, lenp);
	return pp ? pp->value : nullptr;
}

int of_bus_n_addr_cells(struct device_node *np)
{
	u32 cells;
	for (; np; np = np->parent)
		if (!of_property_read_u32(np, "#address-cells", &cells))
			return static_cast<int>(cells);
	return OF_ROOT_NODE_ADDR_CELLS_DEFAULT;
}

int of_n_addr_cells(struct device_node *np)
{
	if (np && np->parent)
		np = np->parent;
	return of_bus_n_addr_cells(np);
}

int of_bus_n_size_cells(struct device_node *np)
{
	u32 cells;
	for (; np; np = np->parent)
		if (!of_property_read_u32(np, "#size-cells", &cells))
			return static_cast<int>(cells);
	return OF_ROOT_NODE_SIZE_CELLS_DEFAULT;
}

int of_n_size_cells(struct device_node *np)
{
	if (np && np->parent)
		np = np->parent;
	return of_bus_n_size_cells(np);
}

bool of_device_is_big_endian(const struct device_node *device)
{
	/* This processor is big-endian: "native-endian" means big-endian. */
	return of_property_read_bool(device, "big-endian") ||
	       of_property_read_bool(device, "native-endian");
}

bool __of_device_is_available(const struct device_node *device)
{
	if (!device)
		return false;
	int statlen;
	const void *status = __of_get_property(device, "status", &statlen);
	if (!status)
		return true;
	return of_prop_val_eq(status, statlen, "okay") || of_prop_val_eq(status, statlen, "ok");
}

bool of_device_is_available(const struct device_node *device)
{
	raw_spin_lock_irqsave_guard guard(&devtree_lock);
	return __of_device_is_available(device);
}

/* ---- matching --------------------------------------------------------- */

/*
 * The score of a node against a (compatible, type, name) triple, each part
 * optional: an earlier compatible entry outweighs everything after it, a
 * type outweighs a name, and any asked part that does not match gives 0.
 */
int __of_device_is_compatible(const struct device_node *device, const char *compat,
			      const char *type, const char *name)
{
	int score = 0;

	if (compat && compat[0]) {
		struct property *prop = __of_find_property(device, "compatible", nullptr);
		int index = 0;
		for (const char *cp = of_prop_next_string(prop, nullptr); cp;
		     cp = of_prop_next_string(prop, cp), index++) {
			if (of_compat_cmp(cp, compat) == 0) {
				score = 0x3FFFFFFF - (index << 2);
				break;
			}
		}
		if (!score)
			return 0;
	}
	if (type && type[0]) {
		if (!__of_node_is_type(device, type))
			return 0;
		score += 2;
	}
	if (name && name[0]) {
		if (!of_node_name_eq(device, name))
			return 0;
		score++;
	}
	return score;
}

int of_device_is_compatible(const struct device_node *device, const char *compat)
{
	raw_spin_lock_irqsave_guard guard(&devtree_lock);
	return __of_device_is_compatible(device, compat, nullptr, nullptr);
}

int of_device_compatible_match(const struct device_node *device, const char *const *compat)
{
	int score = 0;
	if (!compat)
		return 0;
	for (; *compat; compat++) {
		int tmp = of_device_is_compatible(device, *compat);
		if (tmp > score)
			score = tmp;
	}
	return score;
}

int of_machine_is_compatible(const char *compat)
{
	return of_device_is_compatible(of_root, compat);
}

const struct of_device_id *of_match_node(const struct of_device_id *matches,
					 const struct device_node *node)
{
	raw_spin_lock_irqsave_guard guard(&devtree_lock);
	return __of_match_node(matches, node);
}

int of_alias_from_compatible(const struct device_node *node, char *alias, int len)
{
	int cplen;
	const char *compatible = static_cast<const char *>(of_get_property(node, "compatible", &cplen));
	/* The first text must end inside the property. */
	if (!compatible || cplen <= 0 || strnlen(compatible, cplen) >= static_cast<size_t>(cplen))
		return -ENODEV;
	const char *p = strchr(compatible, ',');
	strscpy(alias, p ? p + 1 : compatible, len);
	return 0;
}

/* ---- navigation ------------------------------------------------------- */

struct device_node *of_get_parent(const struct device_node *node)
{
	if (!node)
		return nullptr;
	raw_spin_lock_irqsave_guard guard(&devtree_lock);
	return node->parent;
}

struct device_node *of_get_next_parent(struct device_node *node)
{
	return of_get_parent(node);
}

struct device_node *of_get_next_child(const struct device_node *node, struct device_node *prev)
{
	raw_spin_lock_irqsave_guard guard(&devtree_lock);
	return __of_get_next_child(node, prev);
}

struct device_node *of_get_next_available_child(const struct device_node *node,
						struct device_node *prev)
{
	if (!node)
		return nullptr;
	raw_spin_lock_irqsave_guard guard(&devtree_lock);
	struct device_node *next = prev ? prev->sibling : node->child;
	for (; next; next = next->sibling)
		if (__of_device_is_available(next))
			break;
	return next;
}

struct device_node *of_get_compatible_child(const struct device_node *parent,
					    const char *compatible)
{
	struct device_node *child;
	for_each_child_of_node(parent, child)
		if (of_device_is_compatible(child, compatible))
			break;
	return child;
}

struct device_node *of_get_child_by_name(const struct device_node *node, const char *name)
{
	struct device_node *child;
	for_each_child_of_node(node, child)
		if (of_node_name_eq(child, name))
			break;
	return child;
}

struct device_node *__of_find_all_nodes(struct device_node *prev)
{
	struct device_node *np;
	if (!prev) {
		np = of_root;
	} else if (prev->child) {
		np = prev->child;
	} else {
		/* The next sibling of prev or of its nearest ancestor that has
		 * one; null past the last node. */
		np = prev;
		while (np->parent && !np->sibling)
			np = np->parent;
		np = np->sibling;
	}
	return np;
}

struct device_node *of_find_all_nodes(struct device_node *prev)
{
	raw_spin_lock_irqsave_guard guard(&devtree_lock);
	return __of_find_all_nodes(prev);
}

/* ---- searches --------------------------------------------------------- */

struct device_node *of_find_node_by_name(struct device_node *from, const char *name)
{
	raw_spin_lock_irqsave_guard guard(&devtree_lock);
	struct device_node *np;
	for_each_of_allnodes_from(from, np)
		if (of_node_name_eq(np, name))
			break;
	return np;
}

struct device_node *of_find_node_by_type(struct device_node *from, const char *type)
{
	raw_spin_lock_irqsave_guard guard(&devtree_lock);
	struct device_node *np;
	for_each_of_allnodes_from(from, np)
		if (__of_node_is_type(np, type))
			break;
	return np;
}

struct device_node *of_find_compatible_node(struct device_node *from, const char *type,
					    const char *compatible)
{
	raw_spin_lock_irqsave_guard guard(&devtree_lock);
	struct device_node *np;
	for_each_of_allnodes_from(from, np)
		if (__of_device_is_compatible(np, compatible, type, nullptr))
			break;
	return np;
}

struct device_node *of_find_node_with_property(struct device_node *from, const char *prop_name)
{
	raw_spin_lock_irqsave_guard guard(&devtree_lock);
	struct device_node *np;
	for_each_of_allnodes_from(from, np)
		if (__of_find_property(np, prop_name, nullptr))
			break;
	return np;
}

struct device_node *of_find_matching_node_and_match(struct device_node *from,
						    const struct of_device_id *matches,
						    const struct of_device_id **match)
{
	if (match)
		*match = nullptr;

	raw_spin_lock_irqsave_guard guard(&devtree_lock);
	struct device_node *np;
	for_each_of_allnodes_from(from, np) {
		const struct of_device_id *m = __of_match_node(matches, np);
		if (m) {
			if (match)
				*match = m;
			break;
		}
	}
	return np;
}

/*
 * A node by path: "/isa/serial@3f8", or starting with an alias,
 * "serial0" or "serial0/child". Text after the first ':' is the options
 * ("serial0:115200"), returned through opts.
 */
struct device_node *of_find_node_opts_by_path(const char *path, const char **opts)
{
	struct device_node *np = nullptr;
	const char *separator = strchr(path, ':');

	if (opts)
		*opts = separator ? separator + 1 : nullptr;

	if (strcmp(path, "/") == 0)
		return of_root;

	if (*path != '/') {
		const char *p = strchrnul(path, '/');
		if (separator && separator < p)
			p = separator;
		size_t len = p - path;

		if (!of_aliases)
			return nullptr;

		struct property *pp;
		for_each_property_of_node(of_aliases, pp) {
			if (strlen(pp->name) != len || strncmp(pp->name, path, len))
				continue;
			/* Only an absolute path is followed: an alias naming
			 * another alias (or itself) would recurse without end. */
			const char *target = of_prop_text(pp);
			if (target && target[0] == '/')
				np = of_find_node_by_path(target);
			break;
		}
		if (!np)
			return nullptr;
		path = p;
	}

	raw_spin_lock_irqsave_guard guard(&devtree_lock);
	if (!np)
		np = of_root;
	return __of_find_node_by_full_path(np, path);
}

struct device_node *of_find_node_by_phandle(phandle handle)
{
	if (!handle)
		return nullptr;

	const u32 slot = of_phandle_cache_hash(handle);
	raw_spin_lock_irqsave_guard guard(&devtree_lock);

	struct device_node *np = phandle_cache[slot];
	if (np && np->phandle == handle)
		return np;

	for_each_of_allnodes(np) {
		if (np->phandle == handle && !of_node_check_flag(np, OF_DETACHED)) {
			phandle_cache[slot] = np;
			break;
		}
	}
	return np;
}

void __of_phandle_cache_inv_entry(phandle handle)
{
	if (!handle)
		return;
	const u32 slot = of_phandle_cache_hash(handle);
	struct device_node *np = phandle_cache[slot];
	if (np && handle == np->phandle)
		phandle_cache[slot] = nullptr;
}

/* ---- aliases ---------------------------------------------------------- */

void of_alias_scan(void *(*dt_alloc)(u64 size, u64 align))
{
	of_aliases = of_find_node_by_path("/aliases");
	of_chosen = of_find_node_by_path("/chosen");
	if (!of_chosen)
		of_chosen = of_find_node_by_path("/chosen@0");

	if (of_chosen) {
		const char *name = nullptr;
		if (of_property_read_string(of_chosen, "stdout-path", &name))
			of_property_read_string(of_chosen, "vorix,stdout-path", &name);
		if (name)
			of_stdout = of_find_node_opts_by_path(name, &of_stdout_options);
		if (of_stdout)
			of_stdout->fwnode.flags |= FWNODE_FLAG_BEST_EFFORT;
	}

	if (!of_aliases)
		return;

	struct property *pp;
	for_each_property_of_node(of_aliases, pp) {
		const char *start = pp->name;
		const char *end = start + strlen(start);

		if (!strcmp(pp->name, "name") || !strcmp(pp->name, "phandle") ||
		    !strcmp(pp->name, "vorix,phandle"))
			continue;

		const char *target = of_prop_text(pp);
		struct device_node *np = target ? of_find_node_by_path(target) : nullptr;
		if (!np)
			continue;

		/* The trailing decimal digits are the id, the rest the stem. */
		while (end > start && isdigit(static_cast<unsigned char>(end[-1])))
			end--;
		int len = static_cast<int>(end - start);
		int id;
		if (kstrtoint(end, 10, &id) < 0)
			continue;

		struct alias_prop *ap =
			static_cast<struct alias_prop *>(dt_alloc(sizeof(*ap) + len + 1, alignof(alias_prop)));
		if (!ap)
			continue;
		memset(ap, 0, sizeof(*ap) + len + 1);
		ap->alias = start;
		of_alias_add(ap, np, id, start, len);
	}
}

int of_alias_get_id(const struct device_node *np, const char *stem)
{
	int id = -ENODEV;
	mutex_lock(&of_mutex);
	struct alias_prop *app;
	list_for_each_entry(app, &aliases_lookup, link) {
		if (strcmp(app->stem, stem) != 0)
			continue;
		if (np == app->np) {
			id = app->id;
			break;
		}
	}
	mutex_unlock(&of_mutex);
	return id;
}

int of_alias_get_highest_id(const char *stem)
{
	int id = -ENODEV;
	mutex_lock(&of_mutex);
	struct alias_prop *app;
	list_for_each_entry(app, &aliases_lookup, link) {
		if (strcmp(app->stem, stem) != 0)
			continue;
		if (app->id > id)
			id = app->id;
	}
	mutex_unlock(&of_mutex);
	return id;
}

} // extern "C"
