/*
 * What a security module sees of the framework: the hook lists it
 * registers on, its table record, and the blob areas it shares with the
 * other modules.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/list.h>
#include <vorix/security.h>

/* The type of each hook, one member per list. */
union security_list_options {
#define LSM_HOOK(RET, DEFAULT, NAME, ...) RET (*NAME)(__VA_ARGS__);
#include <vorix/lsm_hook_defs.h>
#undef LSM_HOOK
	void *lsm_func_addr;
};

/* One list per hook. Filled at start-up, never changed afterwards, so
 * walks take no lock. */
struct security_hook_heads {
#define LSM_HOOK(RET, DEFAULT, NAME, ...) struct list_head NAME;
#include <vorix/lsm_hook_defs.h>
#undef LSM_HOOK
};

/* A module's entry on one hook list. */
struct security_hook_list {
	struct list_head list;
	struct list_head *head; /* the list it belongs on */
	union security_list_options hook;
	const char *lsm; /* the module's name, set at registration */
};

/* How many bytes of each object's blob a module needs; start-up rewrites
 * each non-zero field to the module's offset inside the blob. */
struct lsm_blob_sizes {
	int lbs_cred;
	int lbs_file;
	int lbs_backing_file;
	int lbs_inode;
	int lbs_sock;
	int lbs_superblock;
	int lbs_ipc;
	int lbs_msg_msg;
	int lbs_task;
	int lbs_xattr_count; /* attributes a module may add to a new inode */
};

enum lsm_order {
	LSM_ORDER_FIRST = -1, /* always ordered first */
	LSM_ORDER_MUTABLE = 0, /* placed by the order string */
	LSM_ORDER_LAST = 1, /* always ordered last */
};

#define LSM_FLAG_LEGACY_MAJOR 1 /* only one such module runs ("security=") */
#define LSM_FLAG_EXCLUSIVE    2 /* only the first enabled one runs */

/* One compiled-in module. */
struct lsm_info {
	const char *name;
	enum lsm_order order;
	unsigned long flags;
	int *enabled; /* none: not decided yet */
	int (*init)(void);
	struct lsm_blob_sizes *blobs;
};

#define LSM_HOOK_INIT(HEAD, HOOK) { .head = &security_hook_heads.HEAD, .hook = { .HEAD = HOOK } }

EXTERN_C {

extern struct security_hook_heads security_hook_heads;
/* The names of the modules that registered hooks, in order, comma-separated. */
extern char *lsm_names;
/* Each blob's total size, and the total attribute count. */
extern struct lsm_blob_sizes blob_sizes;

/* Puts a module's entries at the tail of their lists, in array order. */
void security_add_hooks(struct security_hook_list *hooks, int count, const char *lsm);

/*
 * The ordering of start-up, over any module table: fills `ordered` (one
 * slot per module plus an empty one) from the order string, as "lsm="
 * (`lsm`, or the built-in string when none) and "security=" (`major`)
 * ask, decides each module's enabled state and adds the blob needs of the
 * enabled ones to `sizes`. Returns the number of ordered modules.
 */
int lsm_order_modules(struct lsm_info *table, int count, const char *lsm, const char *major,
		      struct lsm_info **ordered, struct lsm_blob_sizes *sizes);
bool lsm_is_enabled(const struct lsm_info *lsm);

/* The modules' own start-up functions. */
int capability_init(void);
int integrity_iintcache_init(void);

}

/* A module's part of a blob. */
static inline void *lsm_blob_at(void *blob, int offset)
{
	return static_cast<char *>(blob) + offset;
}
