/*
 * Kernel objects: reference-counted, named objects shown as sysfs
 * directories. A kset is a kobject that also lists its members and decides
 * how their uevents are filtered and named; a kobj_type gives a kind of
 * kobject its release, attribute operations, default groups and namespace
 * behaviour.
 */
#pragma once

#include <stdarg.h>
#include <vorix/compiler.h>
#include <vorix/gfp_types.h>
#include <vorix/kernel.h>
#include <vorix/kobject_ns.h>
#include <vorix/kref.h>
#include <vorix/list.h>
#include <vorix/spinlock_types.h>
#include <vorix/sysfs.h>
#include <vorix/types.h>
#include <vorix/uidgid.h>

#define UEVENT_NUM_ENVP 64     /* variables per event */
#define UEVENT_BUFFER_SIZE 2048 /* bytes of variable text per event */

/* What a uevent announces; kobject_actions[] holds the words. */
enum kobject_action : int {
	KOBJ_ADD,
	KOBJ_REMOVE,
	KOBJ_CHANGE,
	KOBJ_MOVE,
	KOBJ_ONLINE,
	KOBJ_OFFLINE,
	KOBJ_BIND,
	KOBJ_UNBIND,
};

struct kset;
struct kernfs_node;

struct kobject {
	const char *name;
	struct list_head entry; /* in kset->list, under kset->list_lock */
	struct kobject *parent;
	struct kset *kset;
	const struct kobj_type *ktype;
	struct kernfs_node *sd; /* sysfs directory; referenced from add to delete */
	struct kref kref;
	unsigned int state_initialized : 1;
	unsigned int state_in_sysfs : 1;
	unsigned int state_add_uevent_sent : 1;
	unsigned int state_remove_uevent_sent : 1;
	unsigned int uevent_suppress : 1;
};

struct kobj_type {
	void (*release)(struct kobject *kobj);
	const struct sysfs_ops *sysfs_ops;
	const struct attribute_group **default_groups;
	const struct kobj_ns_type_operations *(*child_ns_type)(const struct kobject *kobj);
	const void *(*namespace_)(const struct kobject *kobj);
	void (*get_ownership)(const struct kobject *kobj, kuid_t *uid, kgid_t *gid);
};

/* The environment of one uevent under construction. */
struct kobj_uevent_env {
	char *argv[3];
	char *envp[UEVENT_NUM_ENVP];
	int envp_idx;
	char buf[UEVENT_BUFFER_SIZE];
	int buflen;
};

struct kset_uevent_ops {
	int (*const filter)(const struct kobject *kobj);
	const char *(*const name)(const struct kobject *kobj);
	int (*const uevent)(const struct kobject *kobj, struct kobj_uevent_env *env);
};

struct kobj_attribute {
	struct attribute attr;
	ssize_t (*show)(struct kobject *kobj, struct kobj_attribute *attr, char *buf);
	ssize_t (*store)(struct kobject *kobj, struct kobj_attribute *attr, const char *buf, size_t count);
};

struct kset {
	struct list_head list;
	spinlock_t list_lock; /* guards list and the members' entry links */
	struct kobject kobj;
	const struct kset_uevent_ops *uevent_ops;
};

extern "C" {
extern const struct sysfs_ops kobj_sysfs_ops;
extern const char *const kobject_actions[];
extern u64 uevent_seqnum; /* under uevent_sock_mutex */

/* The directories at the sysfs root that other areas hang off. */
extern struct kobject *kernel_kobj;   /* /sys/kernel */
extern struct kobject *mm_kobj;       /* /sys/kernel/mm */
extern struct kobject *firmware_kobj; /* /sys/firmware */
extern struct kobject *fs_kobj;       /* /sys/fs */

[[nodiscard]] __printf(2, 3) int kobject_set_name(struct kobject *kobj, const char *fmt, ...);
[[nodiscard]] __printf(2, 0) int kobject_set_name_vargs(struct kobject *kobj, const char *fmt, va_list vargs);

void kobject_init(struct kobject *kobj, const struct kobj_type *ktype);
[[nodiscard]] __printf(3, 4) int kobject_add(struct kobject *kobj, struct kobject *parent, const char *fmt, ...);
[[nodiscard]] __printf(4, 5) int kobject_init_and_add(struct kobject *kobj, const struct kobj_type *ktype,
						      struct kobject *parent, const char *fmt, ...);
void kobject_del(struct kobject *kobj);
[[nodiscard]] struct kobject *kobject_create_and_add(const char *name, struct kobject *parent);
[[nodiscard]] int kobject_rename(struct kobject *kobj, const char *new_name);
[[nodiscard]] int kobject_move(struct kobject *kobj, struct kobject *new_parent);

struct kobject *kobject_get(struct kobject *kobj);
[[nodiscard]] struct kobject *kobject_get_unless_zero(struct kobject *kobj);
void kobject_put(struct kobject *kobj);

const void *kobject_namespace(const struct kobject *kobj);
void kobject_get_ownership(const struct kobject *kobj, kuid_t *uid, kgid_t *gid);
[[nodiscard]] char *kobject_get_path(const struct kobject *kobj, gfp_t flag);

void kset_init(struct kset *kset);
[[nodiscard]] int kset_register(struct kset *kset);
void kset_unregister(struct kset *kset);
[[nodiscard]] struct kset *kset_create_and_add(const char *name, const struct kset_uevent_ops *u,
					       struct kobject *parent_kobj);
struct kobject *kset_find_obj(struct kset *kset, const char *name);

int kobject_uevent(struct kobject *kobj, enum kobject_action action);
int kobject_uevent_env(struct kobject *kobj, enum kobject_action action, char *envp[]);
[[nodiscard]] int kobject_synth_uevent(struct kobject *kobj, const char *buf, size_t count);
__printf(2, 3) int add_uevent_var(struct kobj_uevent_env *env, const char *format, ...);
}

static inline const char *kobject_name(const struct kobject *kobj) { return kobj->name; }

static inline struct kset *to_kset(struct kobject *kobj)
{
	return kobj ? container_of(kobj, struct kset, kobj) : nullptr;
}

static inline struct kset *kset_get(struct kset *k)
{
	return k ? to_kset(kobject_get(&k->kobj)) : nullptr;
}

static inline void kset_put(struct kset *k) { kobject_put(&k->kobj); }

static inline const struct kobj_type *get_ktype(const struct kobject *kobj) { return kobj->ktype; }
