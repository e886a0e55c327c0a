/* Records and helpers shared by the device-tree core's own files. */
#pragma once

#include <vorix/mutex.h>
#include <vorix/list.h>
#include <vorix/of.h>
#include <vorix/string.h>

/* One entry of the alias table: /aliases/serial0 = "/isa/serial@3f8" gives
 * stem "serial", id 0. The stem is stored behind the record. */
struct alias_prop {
	struct list_head link;
	const char *alias;
	struct device_node *np;
	int id;
	char stem[];
};

#define OF_PHANDLE_CACHE_BITS 7
#define OF_PHANDLE_CACHE_SZ   (1u << OF_PHANDLE_CACHE_BITS)

/* The phandle cache's slot of a handle: the top bits of a Fibonacci hash. */
static inline u32 of_phandle_cache_hash(phandle handle)
{
	return (handle * 0x61C88647u) >> (32 - OF_PHANDLE_CACHE_BITS);
}

extern "C" {

extern struct mutex of_mutex;
extern struct list_head aliases_lookup;
extern struct device_node *phandle_cache[OF_PHANDLE_CACHE_SZ] GUARDED_BY(devtree_lock);
extern const char *of_stdout_options;
/* Offset of the chosen node in the flattened blob, -1 until found. */
extern int chosen_node_offset;

} // extern "C"

/* A property value that is one NUL-terminated text within its length:
 * the text, else null. */
static inline const char *of_prop_text(const struct property *pp)
{
	if (!pp || !pp->value || pp->length <= 0)
		return nullptr;
	const char *s = static_cast<const char *>(pp->value);
	return memchr(s, 0, pp->length) ? s : nullptr;
}

/* Whether a property value holds the text s (as a comparison of C strings
 * would say), reading no byte beyond the value. */
static inline bool of_prop_val_eq(const void *val, int len, const char *s)
{
	size_t n = strlen(s) + 1;
	return val && len > 0 && static_cast<size_t>(len) >= n && memcmp(val, s, n) == 0;
}

/* Room for a node path in a message. */
#define OF_PATH_BUF 128
